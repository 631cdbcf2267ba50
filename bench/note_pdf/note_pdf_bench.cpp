// A note of about 100 pages with 50 pictures (800 × 600 PNG) as a PDF,
// against laying out and painting the same paragraphs as plain text, one
// QTextLayout each, with the same writer (the floor, measured in the same
// run): at most 3x. The peak resident size of the process after the export
// is reported as peak_MiB (at most 1024).
//
// Rows: BM_PlainParagraphsPdfFloor, BM_NotePdfLayout.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "note_pdf/note_pdf.h"
#include "note_pdf/note_pdf_layout.h"

namespace {

using vardle::Json;
using namespace qavro::note_pdf;

// With 460 paragraphs and 50 pictures the integer step is 9, so pictures follow paragraphs 0, 9,
// and so on up to 441.
constexpr int kParagraphs = 460;
constexpr int kPictures = 50;

// QGuiApplication keeps references to argc and argv, so both are static and outlive the call. The
// application is created on the first call and never deleted, so no destructor runs at exit.
QGuiApplication& pdfBenchApplication() {
  static int argc = 1;
  static char name[] = "qavro_bench_note_pdf";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    // The zero leaves a platform already set in the environment in force.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// The leading number makes each paragraph's text distinct.
std::string paragraphText(int n) {
  std::string text = std::to_string(n) + " ";
  for (int word = 0; word < 9; ++word)
    text +=
        "Ein Absatz mit vielen Wörtern, der über mehrere Zeilen läuft und die Seiten füllt, bis sie voll "
        "sind. ";
  return text;
}

struct PdfBenchNote {
  Json data;
  ImageTable images;
  PdfFontFiles fonts;

  PdfBenchNote() {
    pdfBenchApplication();
    vardle::JsonObject blocks;
    vardle::JsonArray roots;
    // Stores the block and appends its id to the roots together, so call order becomes document
    // order.
    const auto add = [&](const std::string& id, Json block) {
      blocks.set(id, std::move(block));
      roots.emplace_back(id);
    };
    for (int n = 0; n < kParagraphs; ++n) {
      add("p" + std::to_string(n),
          Json::object({{"type", Json("paragraph")},
                        {"runs", Json::array({Json::object(
                                     {{"kind", Json("text")}, {"text", Json(paragraphText(n))}})})},
                        {"children", Json::array()}}));
      // The second test caps the count: 450 is a multiple of 9, but 450 / 9 = 50, so it gets no
      // picture.
      if (n % (kParagraphs / kPictures) != 0 || n / (kParagraphs / kPictures) >= kPictures) continue;
      QImage image(800, 600, QImage::Format_RGB32);
      // The remainder keeps the hue within 0 to 359.
      image.fill(QColor::fromHsv((n * 7) % 360, 160, 200));
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      // A made-up key, not computed from the PNG. The appended number keeps it unique, since n % 6
      // is only 0 or 3 for multiples of 9.
      const std::string hash = std::string(63, 'a') + static_cast<char>('a' + n % 6) + std::to_string(n);
      images[hash] = std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
      add("i" + std::to_string(n),
          Json::object(
              {{"type", Json("image")},
               {"attrs",
                Json::object({{"asset", Json::object({{"hash", Json(hash)}, {"name", Json("b.png")}})}})},
               {"children", Json::array()}}));
    }
    data = Json::object({{"title", Json("Langer Bericht")},
                         {"blocksById", Json(std::move(blocks))},
                         {"rootBlockIds", Json(std::move(roots))}});
    // Needs the finished data, because the fonts are chosen by the characters collected here.
    const CodePoints wanted = pdfCodePoints(data, {});
    auto locator = systemFontLocator();
    fonts = loadSystemPdfFonts(
        *vardle::FileSystem::posix(), *locator,
        [&](std::string_view font) { return fontMissesAny(font, wanted); }, wanted);
  }
};

// Built once on first use, so callers fetch it before their timed loop.
const PdfBenchNote& pdfBenchNote() {
  static const PdfBenchNote note;
  return note;
}

// Reads the high-water mark of the whole process in KiB, including set-up and earlier rows; 0 when
// the field is absent.
long residentPeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The same paragraphs, broken into lines and painted one after another.
std::size_t plainParagraphsPdf() {
  QByteArray output;
  QBuffer buffer(&output);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  // At 72 dots per inch one painter unit is one point, so the page size and margins below need no
  // conversion.
  writer.setResolution(72);
  writer.setPageLayout(QPageLayout(QPageSize(QSizeF(kA4.width, kA4.height), QPageSize::Point),
                                   QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
  QFont font("Liberation Sans");
  font.setPointSizeF(10.5);
  QPainter painter(&writer);
  double y = 50;
  for (int n = 0; n < kParagraphs; ++n) {
    // Passing the writer makes the line metrics those of the PDF device.
    QTextLayout layout(QString::fromStdString(paragraphText(n)), font, &writer);
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width must be set before height() is read, as it decides which text the line holds.
      line.setLineWidth(kA4.width - 100);
      line.setPosition(QPointF(0, height));
      height += line.height() + 2.5;
    }
    layout.endLayout();
    for (int index = 0; index < layout.lineCount(); ++index) {
      const QTextLine line = layout.lineAt(index);
      if (y + line.height() > kA4.height - 70) {
        writer.newPage();
        y = 50;
      }
      line.draw(&painter, QPointF(50, y - line.y()));
      y += line.height() + 2.5;
    }
  }
  // Ending the painter completes the PDF in the buffer; the size read earlier would be short.
  painter.end();
  return static_cast<std::size_t>(output.size());
}

void BM_PlainParagraphsPdfFloor(benchmark::State& state) {
  // Creates the application that fonts and text layout need, and keeps that set-up out of the
  // timing.
  pdfBenchNote();
  for (auto _ : state)
    benchmark::DoNotOptimize(plainParagraphsPdf());
}
BENCHMARK(BM_PlainParagraphsPdfFloor)->Unit(benchmark::kMillisecond);

void BM_NotePdfLayout(benchmark::State& state) {
  const PdfBenchNote& note = pdfBenchNote();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = documentToPdf(note.data, note.images, note.fonts, kA4, PdfLabels{}, {}, 0).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pdf_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(residentPeakKiB()) / 1024;
}
BENCHMARK(BM_NotePdfLayout)->Unit(benchmark::kMillisecond);

}  // namespace
