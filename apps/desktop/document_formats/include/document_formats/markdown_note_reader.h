#pragma once

// The Markdown note reader and the file entry point of the Markdown and
// Word imports.
//
// `parseMarkdownNote` reads the common block constructs line by line
// (front matter title, "#" headings, fenced code, rules, pipe tables, task,
// bullet and numbered items, quotes, paragraphs) and strips the inline
// syntax, so everything arrives as plain-text blocks without marks. It is
// not a CommonMark parser: items are single lines without nesting, table
// rows become paragraphs of cells joined by " · ", there are no indented
// code blocks or underlined headings. A title comes from the front matter's
// "title:" or from a first "#" line before any block; the other headings
// move one level up when there is a title, clamped to 1..3.
//
// Failures are FormatErrors: "Markdown-Datei ist zu groß" (more than
// 16,777,216 UTF-16 code units), "Zu viele Absätze" (a 2001st block). A
// block longer than 100,000 code units is cut, never split in a pair.
// Front matter that is unknown or malformed never fails the read.
//
// `readDocumentNotePreview` reads a ".md", ".markdown" or ".docx" file:
// more than 67,108,864 bytes fail with "Datei ist zu groß" before anything
// is read; ".docx" (in any letter case) goes to `docx`, everything else is
// decoded leniently as UTF-8 (ill-formed bytes become U+FFFD) and read as
// Markdown. A file that cannot be read fails with the file system's error;
// something other than a regular file with FileSystemError "Keine Datei".
// Without a Word reader a ".docx" fails with "Word-Dateien können hier nicht
// gelesen werden".
//
// Pure functions of their input; they run in workers, never on the
// user-interface thread.

#include <functional>
#include <string>
#include <string_view>

#include "document_formats/imported_note.h"

namespace vardle {
class FileSystem;
}

namespace qavro::document_formats {

inline constexpr std::size_t kMaxNoteFileBytes = 67108864;
inline constexpr std::size_t kMaxMarkdownUnits = 16777216;

using html_note_import::ParsedNote;

// Reads the bytes of a Word file as a note.
using DocxNoteReader = std::function<ParsedNote(std::string_view bytes)>;

ParsedNote readDocumentNotePreview(vardle::FileSystem& fileSystem, const std::string& path,
                                   const DocxNoteReader& docx);

ParsedNote parseMarkdownNote(std::string_view text);

// The text with Markdown's inline syntax removed (UTF-8 in and out).
std::string markdownInlineText(std::string_view text);

}  // namespace qavro::document_formats
