#pragma once

// One document as a Word document: an Office Open XML (ECMA-376,
// transitional) WordprocessingML package in a ZIP archive, built in memory.
//
// The package holds, in this order, "[Content_Types].xml", "_rels/.rels",
// "docProps/core.xml", "word/_rels/document.xml.rels", "word/document.xml",
// "word/styles.xml" (13 fixed styles), "word/numbering.xml" (bullets and
// numbers over nine levels, each numbered list restarting from 1), then one
// "word/media/<hash>.<png|jpeg|gif>" per image shown, each deflated. Every
// part is UTF-8 XML without white space between elements; the page is A4
// portrait. Hyperlinks (http, https, mailto) and images share relationship
// ids from "rId10" on.
//
// The writer does no input or output: the caller passes the bytes of the
// images it has read and checked (asset hash to bytes). An image without
// bytes, or not PNG, JPEG or GIF, is written as "[Bild: <name>]". Text is
// written without any character XML forbids (C0 controls other than tab,
// line feed and carriage return, U+FFFE, U+FFFF, lone surrogates, bytes
// that are not UTF-8). The words it inserts are German whatever the
// interface language ("Anhang", "Datei", "Bild", "Referenz").
//
// Failures: FormatError "Word package could not be written: <reason>" when
// the ZIP library fails (out of memory). Threads: any; nothing is shared.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "document_formats/document_view.h"
#include "vardle_domain/image_header.h"
#include "vardle_domain/json.h"

namespace qavro::document_formats {

// Asset hash to the bytes of that image.
using ImageTable = std::map<std::string, std::string, std::less<>>;

std::string documentToDocx(const vardle::Json& data, const ImageTable& images, const NamesTable& names);

using ImageSize = vardle::image_header::PixelSize;

// Width and height in pixels from a PNG, GIF, WebP or JPEG header, or none
// (the domain's one header reader: sides of 1..65535 only, so a header that
// claims no area or an absurd size gives none and the picture is placed at
// 640 × 480).
std::optional<ImageSize> imageSize(std::string_view bytes);
// "png", "jpeg" or "gif" by the first bytes, or empty.
std::string_view _imageExtension(std::string_view bytes);
// One `w:abstractNum` of nine levels: bullets (•, ◦, ▪) or numbers
// (decimal, lowerLetter, lowerRoman), indented 720 + 360 per level.
std::string _abstractNumbering(int id, bool bullet);
// The text escaped for XML (&, <, >, ") without the characters XML forbids.
std::string _xml(std::string_view text);

// The parts of a package in their order, before zipping (for tests and the
// benchmark's floor).
struct DocxPart {
  std::string name;
  std::string bytes;
};
std::vector<DocxPart> documentToDocxParts(const vardle::Json& data, const ImageTable& images,
                                          const NamesTable& names);
// The parts deflated into one ZIP archive, in order.
std::string zipDocxParts(const std::vector<DocxPart>& parts);

}  // namespace qavro::document_formats
