#pragma once

// The HTML note reader: an HTML file, or HTML text from the clipboard, as
// an optional title and a flat list of plain-text blocks (paragraphs,
// headings h1 to h3, list items, quotes, code, tables).
//
// The input is untrusted: size, nesting, nodes, blocks and text lengths
// are bounded; scripts, styles, frames, forms, media and embedded objects
// yield nothing; nothing linked is ever loaded and links are not kept;
// images become "[Bild: alt]" or "[Bild]". Text nodes that stand outside a
// block element become paragraphs of their own.
//
// Failures are FormatErrors, checked in this order: "HTML-Datei ist größer
// als 2 MiB" (more than 2,097,152 bytes), "HTML ist zu tief verschachtelt"
// (a rough scan of the tags finds more than 400 open before parsing),
// "HTML-Titel ist zu lang" (more than 200 characters), "HTML-Struktur ist zu
// groß oder zu tief" (more than 50,000 nodes entered or a node deeper than
// 64), "Zu lange Tabellenzelle", "Zu viele oder zu lange HTML-Absätze" (a
// block over 100,000 characters or a 2001st block), "HTML-Datei enthält
// keinen importierbaren Text". A file that is not UTF-8 fails with
// "HTML-Datei ist kein gültiges UTF-8"; a file that cannot be read with the
// file system's error (FileSystemError "Keine Datei" for anything but a
// regular file). A failed read returns nothing partial.
//
// Pure functions of their input; they run in workers.

#include <cstddef>
#include <string>
#include <string_view>

#include "document_formats/imported_note.h"

namespace vardle {
class FileSystem;
}

namespace qavro::html_note_import {

inline constexpr std::size_t kMaxHtmlBytes = 2097152;
inline constexpr std::size_t kHtmlReadChunk = 65536;

// Reads the file in chunks of 64 KiB, stopping as soon as it passes 2 MiB.
ParsedNote readHtmlNotePreview(vardle::FileSystem& fileSystem, const std::string& path);

ParsedNote parseHtmlNote(std::string_view html);

// The deepest nesting of start tags a scan of the raw text finds (closing
// tags lower it, self-closed and void tags, "p" and "li" do not count).
int roughNestingDepth(std::string_view html) noexcept;

}  // namespace qavro::html_note_import
