#pragma once

// The Word note reader: the bytes of a ".docx" package as an optional title
// and plain-text blocks (paragraphs, headings of levels 1 to 3, bullet and
// numbered items, quotes; table rows as paragraphs of their cells joined by
// " · "). Formatting, fields, macros, comments, notes and linked content are
// neither read nor run; pictures become "[Bild: description]" or "[Bild]".
//
// Only "word/document.xml" (required), "word/numbering.xml" and
// "word/styles.xml" are read, each decoded leniently as UTF-8. Elements are
// matched by their qualified names as written ("w:", "wp:"). Nothing of the
// package ever becomes a path: entries are found by exact name in memory.
//
// Failures are FormatErrors: "Word-Datei ist zu groß" (a package, or the
// bytes a part inflates to, over 64 MiB, whatever its header declares),
// "Keine gültige Word-Datei (.docx)" (no readable archive, no document
// part), "Word-Datei enthält eine Dokumenttypdefinition" (a part holding
// "<!DOCTYPE" or "<!ENTITY", refused before parsing), the XML parser's own
// message for a part that is not well-formed, "Zu viele Absätze" (a 2001st
// block). A text longer than 100,000 UTF-16 code units is cut.
//
// A pure function of its input; it runs in workers.

#include <string_view>

#include "document_formats/imported_note.h"

namespace qavro::document_formats {

inline constexpr std::size_t kMaxDocxBytes = 67108864;

html_note_import::ParsedNote parseDocxNote(std::string_view bytes);

}  // namespace qavro::document_formats
