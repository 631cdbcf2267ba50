/*
 * Splits an address into normalised text, lower-case scheme, host and optional fragment by means
 * of uriparser, and resolves references against such an address. Text without a scheme is refused,
 * so a parsed address can serve as an absolute base. Resolving writes the joined address out as
 * text and parses that again, so the fields are filled in one place.
 */
#include "vardle_storage/page_capture/page_address.h"

#include <uriparser/Uri.h>

#include <memory>

#include "vardle_domain/outside_text.h"

namespace vardle::page_capture {
namespace {

// One parsed uriparser value, released with its members.
struct ParsedUri {
  UriUriA uri{};
  bool parsed = false;

  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (parsed) uriFreeUriMembersA(&uri);
  }

  // The parsed ranges may point into text, so its characters must outlive this value.
  bool parse(std::string_view text) {
    const char* errorAt = nullptr;
    parsed = uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorAt) == URI_SUCCESS;
    return parsed;
  }
};

std::string rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

std::optional<std::string> uriText(const UriUriA& uri) {
  int required = 0;
  if (uriToStringCharsRequiredA(&uri, &required) != URI_SUCCESS) return std::nullopt;
  std::string out(static_cast<std::size_t>(required) + 1, '\0');
  int written = 0;
  if (uriToStringA(out.data(), &uri, required + 1, &written) != URI_SUCCESS) return std::nullopt;
  // The required count leaves out the terminating zero while written includes it: for "a:b" they
  // are 3 and 4, and out ends at 3 characters.
  out.resize(written > 0 ? static_cast<std::size_t>(written - 1) : 0);
  return out;
}

}  // namespace

std::optional<PageAddress> PageAddress::parse(std::string_view text) {
  ParsedUri parsed;
  if (!parsed.parse(text) || parsed.uri.scheme.first == nullptr) return std::nullopt;
  uriNormalizeSyntaxA(&parsed.uri);
  const std::optional<std::string> normalised = uriText(parsed.uri);
  if (!normalised) return std::nullopt;
  PageAddress address;
  address.text_ = *normalised;
  address.scheme_ = rangeText(parsed.uri.scheme);
  for (char& c : address.scheme_)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // An address without a host, such as a mailto one, gives an empty string here.
  address.host_ = rangeText(parsed.uri.hostText);
  // uriparser marks an empty fragment ("…#") with a range of its own.
  if (parsed.uri.fragment.first != nullptr) address.fragment_ = rangeText(parsed.uri.fragment);
  return address;
}

std::optional<PageAddress> PageAddress::resolve(std::string_view reference) const {
  ParsedUri base;
  ParsedUri relative;
  if (!base.parse(text_) || !relative.parse(reference)) return std::nullopt;
  ParsedUri resolved;
  if (uriAddBaseUriA(&resolved.uri, &relative.uri, &base.uri) != URI_SUCCESS) return std::nullopt;
  resolved.parsed = true;
  uriNormalizeSyntaxA(&resolved.uri);
  const std::optional<std::string> text = uriText(resolved.uri);
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<std::string> fragmentIdentifier(std::string_view fragment) {
  // Cuts off a text directive: "sec2:~:text=x" gives "sec2", while ":~:text=x" leaves nothing and
  // gives none. If decoding fails, the raw part is returned.
  const std::size_t directive = fragment.find(":~:");
  const std::string_view part =
      directive == std::string_view::npos ? fragment : fragment.substr(0, directive);
  if (part.empty()) return std::nullopt;
  if (std::optional<std::string> decoded = text::percentDecodeUtf8(part)) return decoded;
  return std::string(part);
}

}  // namespace vardle::page_capture
