#include "vardle_editor_core/web_link.h"

#include <algorithm>
#include <cctype>

#include "vardle_domain/utf16.h"
#include "white_space.h"

namespace vardle::web_link {

namespace {

constexpr std::size_t kMaxLength = 2000;

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, and bytes of UTF-8 text are negative where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The length of a leading "scheme:" (letter, then letters, digits, "+", "."
// or "-"), without the colon; 0 when there is none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() &&
         (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '.' || text[i] == '-'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

// "host:port" followed by "/" or the end: letters, digits, "." and "-", a
// colon and one to five digits.
bool isHostAndPort(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '.' || text[i] == '-'))
    ++i;
  if (i == 0 || i >= text.size() || text[i] != ':') return false;
  std::size_t digits = 0;
  while (i + 1 + digits < text.size() && isDigit(text[i + 1 + digits]))
    ++digits;
  const std::size_t end = i + 1 + digits;
  return digits >= 1 && digits <= 5 && (end == text.size() || text[end] == '/');
}

bool hasBadText(std::u16string_view text) {
  for (char16_t c : text) {
    if (c <= 0x1F || c == 0x7F || editor::isWhiteSpace(c)) return true;
  }
  return false;
}

bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Two characters must follow the percent sign: "%4" has size 2, so 0 + 2 >= 2 refuses it,
    // while "%41" passes.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool validHostCharacter(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // an international name
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// The host of an http or https address, or nullopt when the authority does
// not parse.
std::optional<std::string> hostOf(std::string_view rest) {
  // Without "//" there is no authority; acceptable turns the empty host down.
  if (!rest.starts_with("//")) return std::string();
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // For "a:b:80" the last colon leaves the host "a:b", whose own colon fails this check.
    if (!std::all_of(host.begin(), host.end(), validHostCharacter)) return std::nullopt;
  } else if (!std::all_of(host.begin(), host.end(), validHostCharacter)) {
    return std::nullopt;
  }
  // An empty port passes, because all_of is true for an empty range.
  if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
  return lower(host);
}

bool acceptable(std::string_view address) {
  const std::size_t length = schemeLength(address);
  if (length == 0 || !validEscapes(address)) return false;
  const std::string scheme = lower(address.substr(0, length));
  const std::string_view rest = address.substr(length + 1);
  if (scheme == "mailto") return rest.substr(0, rest.find_first_of("?#")).find('@') != std::string_view::npos;
  if (scheme != "http" && scheme != "https") return false;
  const std::optional<std::string> host = hostOf(rest);
  return host && !host->empty() && (host->find('.') != std::string::npos || *host == "localhost");
}

}  // namespace

std::optional<std::string> normalizeWebLink(std::string_view text) {
  std::u16string units = utf16::fromUtf8(text);
  std::size_t begin = 0;
  std::size_t end = units.size();
  while (begin < end && editor::isWhiteSpace(units[begin]))
    ++begin;
  while (end > begin && editor::isWhiteSpace(units[end - 1]))
    --end;
  const std::u16string_view trimmed = std::u16string_view(units).substr(begin, end - begin);
  if (trimmed.empty() || trimmed.size() > kMaxLength || hasBadText(trimmed)) return std::nullopt;
  std::string address = utf16::toUtf8(trimmed);

  const std::size_t length = schemeLength(address);
  if (length == 0) {
    address = "https://" + address;
  } else {
    const std::string scheme = lower(std::string_view(address).substr(0, length));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
      // "example.com:8080/x" reads as the scheme "example.com", but the port after the colon marks
      // it as a host, so it gets the prefix. "mystery:x" has no digits there and stops here.
      // "tel:12345" passes this test too, and is refused by acceptable because the host "tel" has
      // no dot.
      if (!isHostAndPort(address)) return std::nullopt;
      address = "https://" + address;
    }
  }
  if (!acceptable(address)) return std::nullopt;
  return address;
}

}  // namespace vardle::web_link
