/*
 * Turns a page's raw bytes into text by working out which of two decoders to use. A byte order
 * mark decides first, then a charset in the content type, then one in a `meta` tag near the start.
 * Both charset searches share one matcher and differ in the quotes they accept and in which match
 * they take.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/outside_text.h"
#include "vardle_storage/page_capture/web_page.h"

namespace vardle::page_capture {
namespace {

// Counted in bytes; a `meta` tag that starts beyond this is not seen.
constexpr std::size_t kCharsetSniffWindow = 4096;

// The texts are read byte for byte as Latin-1 characters, so white space is
// ECMAScript's `\s` below U+0100.
bool isSniffSpace(unsigned char c) noexcept { return text::isEcmaSpace(c); }

bool isCharsetNameChar(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char sniffLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lower-cased, so `word` must already be in lower case.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (sniffLower(text[at + i]) != word[i]) return false;
  return true;
}

// The charset name when `charset\s*=\s*<quote>?[\w-]+` starts at `at`.
std::optional<std::string> charsetAt(std::string_view text, std::size_t at, std::string_view quotes) {
  if (!startsWithIgnoringCase(text, at, "charset")) return std::nullopt;
  std::size_t i = at + 7;
  while (i < text.size() && isSniffSpace(static_cast<unsigned char>(text[i])))
    ++i;
  if (i >= text.size() || text[i] != '=') return std::nullopt;
  ++i;
  while (i < text.size() && isSniffSpace(static_cast<unsigned char>(text[i])))
    ++i;
  // At most one opening quote is skipped and no closing one is required. In `charset = "UTF-8"`
  // the name simply stops at the second quote, giving "UTF-8".
  if (i < text.size() && quotes.find(text[i]) != std::string_view::npos) ++i;
  const std::size_t start = i;
  while (i < text.size() && isCharsetNameChar(static_cast<unsigned char>(text[i])))
    ++i;
  if (i == start) return std::nullopt;
  return std::string(text.substr(start, i - start));
}

std::optional<std::string> contentTypeCharset(std::string_view contentType) {
  // The first match wins. Only a double quote is skipped here, so `charset='utf-8'` yields no
  // name.
  for (std::size_t at = 0; at < contentType.size(); ++at)
    if (auto found = charsetAt(contentType, at, "\"")) return found;
  return std::nullopt;
}

// `<meta[^>]+charset…`: the first `<meta` that has one, and within it the
// last `charset` before its `>` that is followed by a name, as the greedy
// pattern finds it.
std::optional<std::string> metaCharset(std::string_view window) {
  for (std::size_t meta = 0; meta + 5 <= window.size(); ++meta) {
    if (window[meta] != '<' || !startsWithIgnoringCase(window, meta, "<meta")) continue;
    std::size_t close = window.find('>', meta + 5);
    // A tag cut off by the end of the window is searched as far as the window goes.
    if (close == std::string_view::npos) close = window.size();
    std::optional<std::string> last;
    // Starts at 6 because the pattern wants at least one character after `<meta`: in `<meta
    // charset=x>` that is the space at 5. A match cannot run past the `>`, as that is not a space,
    // a quote, an equals sign or a name character.
    for (std::size_t at = meta + 6; at < close; ++at)
      if (auto found = charsetAt(window, at, "\"'")) last = std::move(found);
    if (last) return last;
  }
  return std::nullopt;
}

// The names that select the Latin-1 decoder. Other names, known or not, end in lenient UTF-8.
bool isLatin1Family(std::string_view name) {
  const std::string charset = text::asciiLowerCase(name);
  return charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "cp1252" ||
         charset == "us-ascii";
}

}  // namespace

std::string decodeWebPage(std::string_view bytes, std::string_view contentType) {
  // The mark is cut off before decoding and overrides any declared charset.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return text::decodeUtf8Lenient(bytes.substr(3));
  std::optional<std::string> charset = contentTypeCharset(contentType);
  // Consulted only when the content type gave no name at all. A name there that is outside the
  // Latin-1 family still stops the search, and the page is read as UTF-8.
  if (!charset) charset = metaCharset(bytes.substr(0, kCharsetSniffWindow));
  if (charset && isLatin1Family(*charset)) return text::decodeLatin1(bytes);
  return text::decodeUtf8Lenient(bytes);
}

}  // namespace vardle::page_capture
