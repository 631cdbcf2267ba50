#pragma once

// Links to one object of one vault, "vardle://vault/<vaultId>/object/<objectId>",
// and the redirects that lead from a moved object's old id to where its
// content lives now.
//
// Links arrive from outside the program (launch arguments, the operating
// system, reminder notifications), so parsing is strict: a link that deviates
// in any detail is refused, and a crafted link cannot carry a path, a host,
// credentials or parameters into the program.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::bridge {

class VaultDeepLink {
 public:
  // The longest link text accepted, in UTF-16 code units.
  static constexpr std::size_t kMaxLength = 256;

  // Both ids must be lower-case UUIDs; ArgumentError "Invalid deep link id"
  // otherwise.
  VaultDeepLink(std::string vaultId, std::string objectId);

  // The link named by `text`, or none. Never throws (but for allocation). The
  // text is read as a URI: the scheme must be "vardle" and the host "vault"
  // (either in any case); no user information, port, query or fragment (not
  // even an empty "?" or "#"); the path exactly "/<vaultId>/object/<objectId>"
  // after percent-decoding, both ids lower-case UUIDs. Texts longer than
  // kMaxLength and texts with a malformed percent escape are refused.
  static std::optional<VaultDeepLink> parse(std::string_view text);

  const std::string& vaultId() const noexcept { return vaultId_; }
  const std::string& objectId() const noexcept { return objectId_; }

  // "vardle://vault/<vaultId>/object/<objectId>".
  std::string toString() const;

  friend bool operator==(const VaultDeepLink&, const VaultDeepLink&) = default;

 private:
  std::string vaultId_;
  std::string objectId_;
};

namespace deep_link {

// The longest chain of redirects that is followed.
inline constexpr int kMaxRedirects = 15;

// Follows the live "link_redirect" records among `states` from `start` to the
// id where the content lives now; none when `start` itself has no redirect.
//
// `states` are the current states of the vault's objects that have a single
// head; `conflicted` the `fromId`s of redirect objects with several heads.
// A record counts when its `kind` is "link_redirect" and its `deletedAt` is
// absent or null. Fails with FormatError:
//   "Invalid redirect"                a live record without text `data.fromId`
//                                     and `data.toId`;
//   "Competing redirects"             two live records from one id to
//                                     different ids (the same pair twice is
//                                     fine);
//   "Conflicting redirect revisions"  the walk reaches a conflicted id;
//   "Redirect cycle"                  the walk comes back to an id;
//   "Redirect chain too long"         more than kMaxRedirects redirects.
std::optional<std::string> resolveRedirect(const std::vector<Json>& states, const std::string& start,
                                           const std::set<std::string>& conflicted);

}  // namespace deep_link
}  // namespace vardle::bridge
