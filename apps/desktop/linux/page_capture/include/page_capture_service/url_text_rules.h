#pragma once

// The text-only filter in front of every request of the page renderer: 16
// regular expressions over the URL as written, which refuse the host
// localhost, the loopback, private, unspecified and link-local IPv4 ranges
// written as numbers, every bracketed IPv6 literal, hosts ending in .local,
// .localhost, .internal or .lan, and file: and ftp: URLs. They do not resolve
// names; the connect-time check of the render's proxy (filtering_proxy.h)
// is the wall, these only spare it the obvious cases.
//
// Threads: a compiled list is immutable and may be read from any thread.

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::page_capture {

class UrlTextRules {
 public:
  // The 16 patterns, in order.
  static const std::vector<std::string>& blockedPatterns();

  // Nothing when one of `patterns` is no valid regular expression.
  static std::optional<UrlTextRules> compile(const std::vector<std::string>& patterns = blockedPatterns());

  // Whether some rule matches `url` (its text, scheme and host lower-cased
  // as the engine writes them).
  bool blocks(std::string_view url) const;

 private:
  std::vector<std::regex> rules_;
};

}  // namespace qavro::page_capture
