#pragma once

// A PDF program for tests: answers with the pages it was given, or as a
// program that crashed, and counts its runs.

#include <functional>
#include <string>
#include <vector>

#include "vardle_index/pdf_text.h"

namespace vardle::pdf_text {

inline std::string replyOf(std::string_view status, const std::vector<std::string>& pages = {}) {
  std::string reply = std::string(status) + "\n" + std::to_string(pages.size()) + "\n";
  for (const std::string& page : pages)
    reply += std::to_string(page.size()) + "\n" + page;
  return reply;
}

class FakePdfProgram final : public PdfTextProgram {
 public:
  PdfProgramRun run(std::string_view pdfBytes) override {
    ++runs;
    lastInput = std::string(pdfBytes);
    if (onRun) onRun();
    return PdfProgramRun{finishes, reply};
  }

  bool finishes = true;
  std::string reply = replyOf("ready", {"page one"});
  std::function<void()> onRun;
  int runs = 0;
  std::string lastInput;
};

}  // namespace vardle::pdf_text
