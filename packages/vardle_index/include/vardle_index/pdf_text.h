#pragma once

// The text layer of a PDF file, page by page.
//
// PDF engines are large and parse hostile input, so no PDF is ever parsed in
// this process: a separate program reads the bytes and answers with its
// page texts (`PdfTextProgram`, the seam; the program's wiring starts
// `qavro-pdf-text` with a time and a memory limit, tests give a fake). What
// it answers is checked again here against the limits, so a program that
// misbehaves can only make a PDF "invalid".
//
// The program's answer on standard output ("reply"): a status word and a
// page count, each on a line of its own, then per page the length of its
// UTF-8 text in bytes on a line and the text itself:
//   "ready\n2\n5\nHello3\nyou"
// The status is one of "ready" (the pages follow), "password_protected",
// "too_many_pages", "too_much_text" or "invalid" (no pages for those).
//
// Threads: extractPdfText on any thread; it blocks while the program runs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::pdf_text {

inline constexpr std::size_t kLargestPdf = 25'165'824;  // bytes
inline constexpr std::size_t kMostPdfPages = 512;
inline constexpr std::size_t kLongestPdfPage = 100'000;    // UTF-16 code units
inline constexpr std::size_t kLongestPdfText = 2'097'152;  // UTF-16 code units, all pages

struct PdfTextLayer {
  std::string status;              // a status word of asset_text.h
  std::vector<std::string> pages;  // "ready" and "no_text_layer" only
  bool operator==(const PdfTextLayer&) const = default;
};

// What a run of the PDF program gave back.
struct PdfProgramRun {
  // True when the program ended by itself with exit status 0; false when it
  // crashed, was stopped at its time or memory limit, or failed otherwise.
  bool finished = false;
  std::string reply;
};

// Runs the PDF program over the bytes of one PDF. Implementations report a
// program that could not be started as a run that did not finish; they
// throw only std::bad_alloc.
class PdfTextProgram {
 public:
  virtual ~PdfTextProgram() = default;
  virtual PdfProgramRun run(std::string_view pdfBytes) = 0;
};

// One parse: the layer and whether the program finished (a parse that did
// not finish leaves its crash-guard marker behind).
struct PdfParse {
  PdfTextLayer layer;
  bool finished = false;
};

// More than kLargestPdf bytes: "too_large" without running the program.
// Otherwise the program's reply, checked: "too_many_pages" above
// kMostPdfPages, "too_much_text" for a page above kLongestPdfPage or pages
// above kLongestPdfText together, "no_text_layer" when every page is blank
// after trimming white space (or there are none), else "ready"; a program
// that did not finish, a reply that is not well-formed or a page text that
// is not strict UTF-8 give "invalid".
PdfParse parsePdf(std::string_view bytes, PdfTextProgram& program);
inline PdfTextLayer extractPdfText(std::string_view bytes, PdfTextProgram& program) {
  return parsePdf(bytes, program).layer;
}

// The layer a reply stands for, by the rules of parsePdf.
PdfTextLayer decodeReply(std::string_view reply);

}  // namespace vardle::pdf_text
