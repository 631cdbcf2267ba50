#pragma once

// What the PDF tests share: the Qt application the layout needs, pictures
// made on the spot, the system's faces, and the outside readers (poppler's
// pdftotext, pdfinfo, pdffonts, and qpdf) through the formats' test helpers.
// Under CI a missing reader fails the test.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <iterator>
#include <string>

#include "../../document_formats/tests/note_fixtures.h"
#include "../../document_formats/tests/outside_readers.h"
#include "desktop_ui_testing/harness.h"
#include "note_pdf/note_pdf.h"

namespace qavro::note_pdf::testing {

using document_formats::outside::OutsideFile;
using document_formats::outside::runCommand;

// A picture of one colour in `format` ("PNG", "JPEG").
inline std::string pictureBytes(int width, int height, const char* format = "PNG", QColor colour = Qt::red) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An outside program's standard output (empty when it failed).
inline std::string outputOf(const std::string& command) {
  std::string output;
  return runCommand(command, output) ? output : std::string();
}

inline std::string pdfText(const std::string& path) {
  return outputOf("/usr/bin/pdftotext -enc UTF-8 '" + path + "' -");
}

// The faces of this system for a document that shows `wanted`.
inline PdfFontFiles systemFaces(const CodePoints& wanted = {}) {
  auto locator = systemFontLocator();
  return loadSystemPdfFonts(
      *vardle::FileSystem::posix(), *locator,
      [&](std::string_view font) { return fontMissesAny(font, wanted); }, wanted);
}

}  // namespace qavro::note_pdf::testing
