// Attachment text against its floors, each measured in the same iteration:
//
//   BM_WordTextAgainstInflate  the text of a generated 5 MB document.xml
//                              (paragraphs of 1.3 KB, well within the events)
//                              against inflating the same entry with zlib in
//                              64 KiB slices plus one UTF-8 validation pass;
//   BM_PdfTextAgainstPdftotext the page texts of a generated 100-page PDF
//                              through qavro-pdf-text against pdftotext over
//                              the same file, process start in both;
//   BM_VerifiedReadAgainstReadAndHash
//                              the verified read of a 24 MiB asset against
//                              reading the file in 64 KiB pieces and hashing
//                              it with SHA-256.
//
// Counters: `ms` and `floor_ms` per iteration and their `ratio`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "desktop_host/attachment_text_wiring.h"
#include "docx_builder.h"
#include "hand_written_pdf.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/json_reader.h"
#include "vardle_index/asset_text.h"
#include "vardle_index/docx_text.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `work` exactly once and returns the elapsed time on the steady clock. Wall time is needed
// here because the PDF comparison waits for child processes, whose processor time this process
// does not spend itself.
template <typename Work>
double millisecondsOf(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Call it once, after the loop, with sums over all iterations. The ratio divides the two sums, so
// the iteration count cancels out: totals of 600 ms and 300 ms over 30 iterations give `ms` 20,
// `floor_ms` 10 and `ratio` 2.
void report(benchmark::State& state, double total, double floor) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = total / iterations;
  state.counters["floor_ms"] = floor / iterations;
  state.counters["ratio"] = total / floor;
}

// Adds whole paragraphs until the body holds at least `bytes`, so the result runs over by up to
// one paragraph plus the wrapper that `documentXml` adds.
std::string generatedDocumentXml(std::size_t bytes) {
  std::string body;
  for (std::size_t i = 0; body.size() < bytes; ++i) {
    body +=
        "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t "
        "xml:space=\"preserve\">";
    body += "Paragraph " + std::to_string(i);
    // Each sentence is 62 bytes, so twenty give 1,240 bytes of the paragraph. The two-byte letter
    // and the `&amp;` entity keep the text from being plain ASCII that could be copied through
    // unchanged.
    for (int sentence = 0; sentence < 20; ++sentence)
      body += " speaks of r\xC3\xA4tselhafte Dinge &amp; more words to fill a line.";
    body += "</w:t></w:r><w:r><w:tab/><w:t>second run with text</w:t></w:r></w:p>";
  }
  return vardle::docx_builder::documentXml(body);
}

// `expected` must be the full inflated size: the output buffer is allocated once and never grows.
std::size_t inflateFloor(std::string_view data, std::size_t expected) {
  z_stream stream{};
  // Negative window bits select raw deflate data without a zlib header or trailer, the form that
  // `rawDeflate` supplies.
  inflateInit2(&stream, -MAX_WBITS);
  std::string out(expected, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Each round points `next_in` at a fresh slice and carries no unread input over, which works
  // because the output has room for everything a slice yields. For 150,000 bytes the slices are
  // 65,536, 65,536 and 18,928.
  for (std::size_t fed = 0; fed < data.size(); fed += 65'536) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(65'536, data.size() - fed));
    if (inflate(&stream, Z_NO_FLUSH) == Z_STREAM_END) break;
  }
  // Cuts off the zero filling beyond what was really produced, so the UTF-8 pass and the returned
  // size cover inflated bytes only.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  benchmark::DoNotOptimize(vardle::json_reader::isValidUtf8(out));
  return out.size();
}

void BM_WordTextAgainstInflate(benchmark::State& state) {
  const std::string xml = generatedDocumentXml(5'000'000);
  const std::string docx = vardle::docx_builder::zipOf({vardle::docx_builder::mainPart(xml)});
  const std::string deflated = vardle::docx_builder::rawDeflate(xml);
  double total = 0;
  double floor = 0;
  for (auto _ : state) {
    // Floor and extraction alternate within one iteration, so a slow phase of the machine weighs
    // on both sums. Both inputs were built from the same `xml` before the loop and cost no
    // measured time.
    floor += millisecondsOf([&] { benchmark::DoNotOptimize(inflateFloor(deflated, xml.size())); });
    total += millisecondsOf([&] { benchmark::DoNotOptimize(vardle::docx_text::extractDocxText(docx)); });
  }
  report(state, total, floor);
}
// The library's own time column covers floor and extraction together; only the counters tell them
// apart.
BENCHMARK(BM_WordTextAgainstInflate)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PdfTextAgainstPdftotext(benchmark::State& state) {
  std::vector<std::string> pages;
  for (int page = 0; page < 100; ++page)
    pages.push_back("Page " + std::to_string(page) +
                    " holds a line of generated text for the benchmark to read");
  const std::string pdf = qavro::testing_pdf::pdfOf(pages);
  const vardle::testkit::ScratchDirectory scratch;
  const std::string file = scratch / "generated.pdf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before pdftotext opens it.
  std::ofstream(file, std::ios::binary) << pdf;
  qavro::host::ProcessPdfTextProgram program(qavro::host::pdfTextCommand(QAVRO_PDF_TEXT_DIRECTORY));
  // The final `-` sends the text to standard output instead of a file beside the PDF.
  const vardle::bridge::ProcessCommand pdftotext{"/usr/bin/pdftotext", {"-q", file, "-"}};
  double total = 0;
  double floor = 0;
  for (auto _ : state) {
    floor += millisecondsOf(
        [&] { benchmark::DoNotOptimize(vardle::bridge::PosixProcessRunner::runAndWait(pdftotext)); });
    total += millisecondsOf([&] {
      const vardle::pdf_text::PdfTextLayer layer = vardle::pdf_text::extractPdfText(pdf, program);
      // A run that failed early or lost pages would look fast, so the status and the page count
      // are both checked.
      if (layer.status != "ready" || layer.pages.size() != 100) state.SkipWithError("the PDF program failed");
    });
  }
  report(state, total, floor);
}
BENCHMARK(BM_PdfTextAgainstPdftotext)->Unit(benchmark::kMillisecond)->Iterations(10);

std::size_t readAndHash(const std::string& path) {
  std::string bytes;
  vardle::digest::Sha256 sha;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65'536];
  ssize_t got = 0;
  // A read may return fewer bytes than asked for, so only `got` bytes are appended and hashed;
  // zero at the end of the file stops the loop.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    sha.update(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  benchmark::DoNotOptimize(sha.finishHex());
  return bytes.size();
}

void BM_VerifiedReadAgainstReadAndHash(benchmark::State& state) {
  const vardle::testkit::ScratchDirectory scratch;
  std::string content(24u << 20, '\0');
  // A fixed multiplicative pattern gives the same varied bytes, and so the same hash, on every
  // run: index 0 gives 0x00 and index 1 gives 0xBB.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The asset's path is derived from its hash, so the content must be complete before the file can
  // be placed.
  const std::string hash = vardle::digest::sha256Hex(content);
  const std::string path = vardle::vault_asset::assetFile(scratch.path(), hash);
  // An output stream does not create missing directories, so the parent must exist before the
  // write.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  vardle::FileSystem& files = *vardle::FileSystem::posix();
  const auto length = static_cast<std::int64_t>(content.size());
  double total = 0;
  double floor = 0;
  for (auto _ : state) {
    floor += millisecondsOf([&] { benchmark::DoNotOptimize(readAndHash(path)); });
    total += millisecondsOf([&] {
      const auto read = vardle::asset_text::readVerifiedAssetBytes(files, scratch.path(), hash, length,
                                                                   vardle::asset_text::kLargestDocumentAsset);
      if (read.status != "ready") state.SkipWithError("the verified read failed");
    });
  }
  report(state, total, floor);
}
BENCHMARK(BM_VerifiedReadAgainstReadAndHash)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
