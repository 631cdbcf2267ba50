#pragma once

// The PDF program of attachment text: `qavro-pdf-text`, beside the running
// program, started through the process runner for each PDF with the PDF's
// verified bytes on its standard input, killed after 30 s or 16 MiB of
// output, and limited to 2 GiB of address space (not in a build with
// AddressSanitizer, whose shadow memory alone is larger). A program that
// cannot be started, crashes, is killed or ends with another status than 0
// is a parse that did not finish.
//
// Threads: `run` blocks until the program ends; call it on the indexing
// worker. Several runs may go on at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/pdf_text.h"
#include "vardle_platform_bridge/process_runner.h"

namespace qavro::host {

class ProcessPdfTextProgram final : public vardle::pdf_text::PdfTextProgram {
 public:
  // `command` names the program, its arguments and its limits; each run
  // gives it the PDF as its standard input.
  explicit ProcessPdfTextProgram(vardle::bridge::ProcessCommand command) : command_(std::move(command)) {}

  vardle::pdf_text::PdfProgramRun run(std::string_view pdfBytes) override;

 private:
  vardle::bridge::ProcessCommand command_;
};

// The command of `qavro-pdf-text` in `programDirectory`, with its limits.
vardle::bridge::ProcessCommand pdfTextCommand(const std::string& programDirectory);

// The PNG pictures of `count` pages (at most 8) from the 1-based page
// `first` on, drawn by `qavro-pdf-text --pages` under the same limits; none
// when the program cannot start, fails, is stopped or answers anything but
// a well-formed "ready" reply. Blocks: call it in a one-shot job.
std::optional<std::vector<std::string>> drawPdfPages(const std::string& programDirectory,
                                                     std::string_view pdfBytes, int first, int count);

}  // namespace qavro::host
