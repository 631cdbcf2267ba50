/*
 * Runs the PDF program on a file's bytes and decodes its reply into pages. A reply is a status
 * line and a page count line, then for each page a line with its byte length followed by that many
 * bytes. The decoder demands an exact fit, so a cut-off or overlong reply becomes "invalid" rather
 * than partial text. `parsePdf` also tells its caller whether the program finished, apart from
 * what the reply says.
 */
#include "vardle_index/pdf_text.h"

#include <charconv>
#include <optional>

#include "vardle_domain/json_reader.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace vardle::pdf_text {
namespace {

// Reads the reply front to back; any surprise makes it unreadable.
class ReplyReader {
 public:
  explicit ReplyReader(std::string_view reply) : rest_(reply) {}

  // A last line without its line break counts as missing, which is how a cut-off reply shows.
  std::optional<std::string_view> line() {
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return text;
  }

  std::optional<std::size_t> number() {
    const std::optional<std::string_view> text = line();
    std::size_t value = 0;
    // At most 9 digits, so the value is below a billion and cannot overflow.
    if (!text || text->empty() || text->size() > 9) return std::nullopt;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
  }

  // Counts bytes, not characters, and returns a view into the reply, which must outlive it.
  std::optional<std::string_view> bytes(std::size_t count) {
    if (count > rest_.size()) return std::nullopt;
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(count);
    return taken;
  }

  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

PdfTextLayer layer(std::string_view status) { return PdfTextLayer{std::string(status), {}}; }

bool isRefusal(std::string_view status) {
  return status == "password_protected" || status == "too_many_pages" || status == "too_much_text" ||
         status == "invalid";
}

}  // namespace

PdfTextLayer decodeReply(std::string_view reply) {
  ReplyReader reader(reply);
  const std::optional<std::string_view> status = reader.line();
  const std::optional<std::size_t> count = reader.number();
  if (!status || !count) return layer("invalid");
  // A refusal has to come with a count of 0 and nothing after it; otherwise the reply itself is
  // unreadable.
  if (isRefusal(*status)) return layer(*count == 0 && reader.atEnd() ? *status : "invalid");
  if (*status != "ready") return layer("invalid");
  if (*count > kMostPdfPages) return layer("too_many_pages");

  // Stays "no_text_layer" until a page holds more than white space, so a document of blank pages,
  // or of none, ends with that status. For example, "ready\n2\n5\nHello0\n" gives the pages
  // "Hello" and "" and the status "ready".
  PdfTextLayer pages{"no_text_layer", {}};
  std::size_t budget = kLongestPdfText;
  for (std::size_t page = 0; page < *count; ++page) {
    const std::optional<std::size_t> length = reader.number();
    const std::optional<std::string_view> text = length ? reader.bytes(*length) : std::nullopt;
    if (!text || !json_reader::isValidUtf8(*text)) return layer("invalid");
    const std::size_t units = utf16::length(*text);
    // Compared before the subtraction below, so the unsigned budget cannot wrap. Both limits count
    // UTF-16 units, while the reply's lengths are bytes.
    if (units > kLongestPdfPage || units > budget) return layer("too_much_text");
    budget -= units;
    if (!text::trimmed(*text).empty()) pages.status = "ready";
    // Blank pages are kept too, so a page's position in the list matches its place in the reply.
    pages.pages.emplace_back(*text);
  }
  if (!reader.atEnd()) return layer("invalid");
  return pages;
}

PdfParse parsePdf(std::string_view bytes, PdfTextProgram& program) {
  // Counts as finished because the program was never started, so a guarded caller removes its
  // marker.
  if (bytes.size() > kLargestPdf) return PdfParse{layer("too_large"), true};
  PdfProgramRun run = program.run(bytes);
  // Only this case reports an unfinished parse, which makes a guarded caller keep its marker; an
  // unreadable reply still counts as finished.
  if (!run.finished) return PdfParse{layer("invalid"), false};
  return PdfParse{decodeReply(run.reply), true};
}

}  // namespace vardle::pdf_text
