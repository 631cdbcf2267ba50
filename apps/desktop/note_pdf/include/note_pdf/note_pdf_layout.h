#pragma once

// One document laid out as a paged PDF: the title and the header facts at
// the top of the first page, the blocks in reading order, and on every page
// a footer with the title and "Seite {0} von {1}".
//
// The layout walks the tree from `rootBlockIds` (each block once, at its
// first place; at most 64 levels below the roots) and turns each block into
// flow elements: runs of text lines that may continue on the next page
// (paragraphs, headings, quotes; tables between their rows), and whole
// elements moved to the next page when they do not fit (list and task rows,
// code lines, callouts, boxes, rules, pictures). The flow assigns them to
// pages first; then every page is painted, so the footer knows the count.
//
// Pages: `page` in points, margins 50 at the top, left and right, 46 at the
// bottom. Pictures keep their stored orientation and are scaled down, never
// up, to fit (page width − 100) × (page height / 2); one that is missing,
// beyond pdfImageWithinLimits or that cannot be decoded shows the line
// "[Bild: name]" instead.
//
// Info: Title the trimmed title, Creator "Qavro", the creation time
// `createdMicros` (microseconds since 1970, UTC). The writer names itself as
// Producer ("Qt 6.x"). The same inputs give the same bytes.
//
// Failures: FormatError "PDF element taller than a page" for a whole
// element (a row, a box, a picture's column) higher than a page's
// printable height; the writer's failures pass through.
//
// Threads: any thread of a program that has a QGuiApplication. Faces the
// system's fonts hold are used by their family names; any other is added
// to the application's fonts for the call and removed after it.

#include <cstdint>
#include <string>

#include "note_pdf/note_pdf.h"
#include "vardle_domain/json.h"

namespace qavro::note_pdf {

inline constexpr char kElementTallerThanPage[] = "PDF element taller than a page";

std::string documentToPdf(const vardle::Json& data, const ImageTable& images, const PdfFontFiles& fonts,
                          PageFormat page, const PdfLabels& labels, const NamesTable& names,
                          std::int64_t createdMicros);

}  // namespace qavro::note_pdf
