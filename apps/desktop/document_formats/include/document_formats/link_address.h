#pragma once

// Which link addresses the note writers turn into links: those that parse,
// once every byte a URI cannot hold is percent-encoded (spaces, parentheses,
// quotes, non-ASCII), as absolute URIs whose scheme is one of the allowed
// ones. Any other address (javascript:, file:, data:, relative or broken
// ones) is written as text only, never as a link.

#include <optional>
#include <string>
#include <string_view>

namespace qavro::document_formats {

enum class LinkSchemes { web, webAndMail };

// The address in its normalised URI text, or none when it is no link of
// the allowed schemes (http and https, and mailto for webAndMail).
std::optional<std::string> linkAddress(std::string_view url, LinkSchemes schemes);

// Every UTF-8 byte other than ASCII letters, digits and `keep` as "%XX"
// (upper-case hex digits).
std::string percentEncoded(std::string_view text, std::string_view keep);
// The address as a link destination: `percentEncoded` keeping
// "-._~:/?#[]@!$&'*+,;=%", so that existing escapes stay as they are.
std::string linkDestination(std::string_view url);

}  // namespace qavro::document_formats
