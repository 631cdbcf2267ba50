// qavro-pdf-text: reads one PDF from standard input and writes its page texts
// to standard output, in the reply format of vardle_index/pdf_text.h. The
// window never parses a PDF itself: it starts this program for each one,
// with a time and a memory limit, so a PDF that crashes or stalls the engine
// costs only this process.
//
// With the arguments "--pages FIRST COUNT" it draws pages instead: COUNT
// pages (at most 8) from the 1-based page FIRST on, each 800 pixels wide, as
// PNG pictures in the same reply format (the status, the number of pages,
// then each picture's length and bytes). The preview of a PDF attachment
// shows them, so the window never renders a PDF itself either.
//
// Exit status 0 whenever a reply was written (refusals included); anything
// else means the parse did not finish.

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vardle_index/pdf_text.h"

namespace {

namespace limits = vardle::pdf_text;

// At most one byte more than the largest PDF: enough to tell it is too large.
bool readInput(std::string& bytes) {
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > limits::kLargestPdf) return false;
  }
  return !std::ferror(stdin);
}

void writeReply(const char* status, const std::vector<QByteArray>& pages = {}) {
  std::string reply = std::string(status) + "\n" + std::to_string(pages.size()) + "\n";
  for (const QByteArray& page : pages) {
    reply += std::to_string(page.size()) + "\n";
    reply.append(page.constData(), static_cast<std::size_t>(page.size()));
  }
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  std::fflush(stdout);
}

int refuse(const char* status) {
  writeReply(status);
  return 0;
}

constexpr int kPageWidth = 800;
constexpr int kMostDrawnPages = 8;

// The pictures of pages first .. first + count - 1 (1-based) that exist.
std::vector<QByteArray> drawnPages(QPdfDocument& document, int first, int count) {
  std::vector<QByteArray> pages;
  const int from = std::max(first, 1) - 1;
  const int to = std::min(document.pageCount(), from + std::clamp(count, 1, kMostDrawnPages));
  for (int page = from; page < to; ++page) {
    const QSizeF points = document.pagePointSize(page);
    const double ratio = points.width() > 0 ? points.height() / points.width() : 1.414;
    const QSize size(kPageWidth, std::clamp(static_cast<int>(kPageWidth * ratio), 1, 4 * kPageWidth));
    QImage picture = document.render(page, size);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    pages.push_back(png);
  }
  return pages;
}

}  // namespace

// A sanitizer build of this program exits cleanly: the PDF engine keeps
// allocations of its own until exit, and the platform libdbus a buffer.
// Only a sanitizer build asks for this function.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libQt6Pdf.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string bytes;
  if (!readInput(bytes)) return refuse("invalid");

  QCoreApplication application(argc, argv);
  // The engine reads from a private file of this process (only its owner
  // may open it), removed when the program ends.
  QTemporaryFile file;
  if (!file.open() ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.flush())
    return 3;
  bytes.clear();

  QPdfDocument document;
  const QPdfDocument::Error error = document.load(file.fileName());
  if (error == QPdfDocument::Error::IncorrectPassword) return refuse("password_protected");
  if (error != QPdfDocument::Error::None) return refuse("invalid");
  if (document.pageCount() < 0) return refuse("invalid");
  if (static_cast<std::size_t>(document.pageCount()) > limits::kMostPdfPages) return refuse("too_many_pages");

  if (argc >= 4 && std::string(argv[1]) == "--pages") {
    const std::vector<QByteArray> pictures = drawnPages(document, std::atoi(argv[2]), std::atoi(argv[3]));
    document.close();
    writeReply("ready", pictures);
    return 0;
  }

  std::vector<QByteArray> pages;
  std::size_t budget = limits::kLongestPdfText;
  for (int page = 0; page < document.pageCount(); ++page) {
    const QString text = document.getAllText(page).text();
    const auto units = static_cast<std::size_t>(text.size());
    if (units > limits::kLongestPdfPage || units > budget) return refuse("too_much_text");
    budget -= units;
    pages.push_back(text.toUtf8());
  }
  document.close();
  writeReply("ready", pages);
  return 0;
}
