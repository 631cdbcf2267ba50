/*
 * Percent-encodes link text and accepts an address only if it parses and has a permitted scheme.
 */
#include "document_formats/link_address.h"

#include "vardle_storage/page_capture/page_address.h"

namespace qavro::document_formats {
std::string percentEncoded(std::string_view text, std::string_view keep) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Without the unsigned type, bytes from 0x80 on could be negative and index outside the digit
    // table. "ä" in UTF-8 becomes "%C3%A4".
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || (byte < 0x80 && keep.find(c) != std::string_view::npos)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return out;
}

// '%' is kept so that existing escapes are not encoded twice: "a%20b" stays as it is. Parentheses
// are encoded.
std::string linkDestination(std::string_view url) { return percentEncoded(url, "-._~:/?#[]@!$&'*+,;=%"); }

// Returns the address as the parser writes it; mailto passes only with webAndMail.
std::optional<std::string> linkAddress(std::string_view url, LinkSchemes schemes) {
  const auto parsed = vardle::page_capture::PageAddress::parse(linkDestination(url));
  if (!parsed) return std::nullopt;
  const std::string& scheme = parsed->scheme();
  const bool allowed =
      scheme == "http" || scheme == "https" || (schemes == LinkSchemes::webAndMail && scheme == "mailto");
  if (!allowed) return std::nullopt;
  return parsed->text();
}

}  // namespace qavro::document_formats
