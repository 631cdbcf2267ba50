#include "desktop_host/attachment_text_wiring.h"

#include <chrono>

namespace qavro::host {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr std::chrono::milliseconds kPdfTimeLimit{30'000};
constexpr std::uint64_t kPdfAddressSpace = 2ull << 30;
constexpr std::size_t kPdfReplyBytes = 16u << 20;

}  // namespace

vardle::pdf_text::PdfProgramRun ProcessPdfTextProgram::run(std::string_view pdfBytes) {
  vardle::bridge::ProcessCommand command = command_;
  command.standardInput = std::string(pdfBytes);
  try {
    vardle::bridge::ProcessResult result = vardle::bridge::PosixProcessRunner::runAndWait(command);
    const bool finished = !result.stoppedAtLimit && result.exitStatus == 0;
    return vardle::pdf_text::PdfProgramRun{finished, std::move(result.standardOutput)};
  } catch (const vardle::Error&) {  // not started: missing, not executable, a relative path
    return vardle::pdf_text::PdfProgramRun{false, {}};
  }
}

vardle::bridge::ProcessCommand pdfTextCommand(const std::string& programDirectory) {
  vardle::bridge::ProcessCommand command{programDirectory + "/qavro-pdf-text", {}};
  command.limits.time = kPdfTimeLimit;
  command.limits.outputBytes = kPdfReplyBytes;
  if (!kAddressSanitizer) command.limits.addressSpaceBytes = kPdfAddressSpace;
  return command;
}

}  // namespace qavro::host
