#pragma once

// A parsed absolute web address (RFC 3986, through uriparser): the address a
// page was read from, against which its links and image sources resolve.
//
// Immutable once made; may be copied to any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vardle::page_capture {

class PageAddress {
 public:
  // None unless the text is an absolute URI (with a scheme).
  static std::optional<PageAddress> parse(std::string_view text);

  // The address in its normalised text form.
  const std::string& text() const noexcept { return text_; }
  // Lower-case scheme ("https"); host as written in the address (empty when
  // none); fragment without "#" (none when the address has no "#").
  const std::string& scheme() const noexcept { return scheme_; }
  const std::string& host() const noexcept { return host_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // `reference` (a URI reference, absolute or relative) resolved against
  // this address and normalised; none when it is not a valid reference.
  std::optional<PageAddress> resolve(std::string_view reference) const;

 private:
  PageAddress() = default;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::string> fragment_;
};

// The fragment identifier of an address fragment: the part before the first
// ":~:" (a text directive); none when that part is empty. It is
// percent-decoded as UTF-8 (a plus sign stays); a part that does not decode
// is used as it stands.
std::optional<std::string> fragmentIdentifier(std::string_view fragment);

}  // namespace vardle::page_capture
