/*
 * Runs the separate PDF program for two purposes, reading text and drawing pages, and reduces its
 * outcome to a plain result. Both uses start from pdfTextCommand, which sets the limits for time,
 * output and address space, and pass the PDF through standard input. A program that does not
 * start, hits a limit or exits with an error becomes an unfinished run or nullopt instead of an
 * exception. Drawn pages come back in one framed reply that is accepted only if it matches to the
 * last byte.
 */
#include "desktop_host/attachment_text_wiring.h"

#include <chrono>

namespace qavro::host {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The test for __has_feature sits in an #if of its own below, because a preprocessor without it
// could not parse the call even behind a defined() in the same condition.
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

// Thirty seconds, 2 GiB of address space and 16 MiB of reply for one run.
constexpr std::chrono::milliseconds kPdfTimeLimit{30'000};
constexpr std::uint64_t kPdfAddressSpace = 2ull << 30;
constexpr std::size_t kPdfReplyBytes = 16u << 20;

}  // namespace

vardle::pdf_text::PdfProgramRun ProcessPdfTextProgram::run(std::string_view pdfBytes) {
  // A copy, so the bytes of one PDF do not stay behind in command_ for the next run.
  vardle::bridge::ProcessCommand command = command_;
  command.standardInput = std::string(pdfBytes);
  try {
    vardle::bridge::ProcessResult result = vardle::bridge::PosixProcessRunner::runAndWait(command);
    // Output from a run cut off at a limit may be incomplete, so a zero exit status alone does not
    // count as finished.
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
  // AddressSanitizer reserves far more address space for its shadow memory than this limit allows,
  // so a program built with it could not start under the limit.
  if (!kAddressSanitizer) command.limits.addressSpaceBytes = kPdfAddressSpace;
  return command;
}

namespace {

// "ready", the count and each picture as its length and bytes, nothing after.
std::optional<std::vector<std::string>> decodePageReply(std::string_view reply) {
  // Both helpers consume the reply from the front, so their calls have to follow the order of the
  // format. A line needs its closing newline; without one the reply is refused.
  auto line = [&reply]() -> std::optional<std::string_view> {
    const std::size_t end = reply.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = reply.substr(0, end);
    reply.remove_prefix(end + 1);
    return text;
  };
  auto number = [&line]() -> std::optional<std::size_t> {
    const std::optional<std::string_view> text = line();
    // Nine digits give at most 999999999, which keeps the multiplication below from overflowing.
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (const char digit : *text) {
      if (digit < '0' || digit > '9') return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(digit - '0');
    }
    return value;
  };
  if (line() != std::optional<std::string_view>("ready")) return std::nullopt;
  const std::optional<std::size_t> count = number();
  if (!count || *count > 8) return std::nullopt;
  std::vector<std::string> pages;
  // The length line ends with a newline but the picture does not: in "ready", "2", "3", "abc1",
  // "x" on separate lines, the first picture is "abc", the next length line is "1" and the second
  // picture is "x". Checking the length against the rest first keeps a short reply from passing as
  // a whole picture.
  for (std::size_t i = 0; i < *count; ++i) {
    const std::optional<std::size_t> length = number();
    if (!length || *length > reply.size()) return std::nullopt;
    pages.emplace_back(reply.substr(0, *length));
    reply.remove_prefix(*length);
  }
  if (!reply.empty()) return std::nullopt;
  return pages;
}

}  // namespace

// Asks for up to count pages beginning at first. A refused start, a limit, a failing exit and a
// malformed reply all give nullopt, so the caller cannot tell them apart.
std::optional<std::vector<std::string>> drawPdfPages(const std::string& programDirectory,
                                                     std::string_view pdfBytes, int first, int count) {
  vardle::bridge::ProcessCommand command = pdfTextCommand(programDirectory);
  command.arguments = {"--pages", std::to_string(first), std::to_string(count)};
  command.standardInput = std::string(pdfBytes);
  try {
    vardle::bridge::ProcessResult result = vardle::bridge::PosixProcessRunner::runAndWait(command);
    if (result.stoppedAtLimit || result.exitStatus != 0) return std::nullopt;
    return decodePageReply(result.standardOutput);
  } catch (const vardle::Error&) {
    return std::nullopt;
  }
}

}  // namespace qavro::host
