#pragma once

// Which web addresses the page capture program may contact.
//
// `judge` checks the form of a URL first (scheme "http" or "https", a host,
// no user name or password, no local-only host name, no single-label host,
// the port absent, 80, 443 or above 1023), then looks the host up once and
// requires every address it yields to be public. The judgement carries the
// addresses that were checked: the fetch connects to those and to no other
// (the name is never looked up a second time for that connection), and
// `connectable` checks each address again when the socket is opened.
//
// Public means none of the loopback, private, shared, link-local, multicast,
// reserved or special-purpose ranges of IPv4; for IPv6 none of unique local,
// multicast, link-local, site-local (fec0::/10), unspecified, loopback,
// IPv4-compatible (::/96), IPv4-mapped (::ffff:0:0/96) and Teredo
// (2001::/32), and for NAT64 (64:ff9b::/96, 64:ff9b:1::/48) and 6to4
// (2002::/16) addresses the embedded IPv4 address must be public.
//
// A name that does not resolve is refused as `unknownHost`; a lookup that
// cannot reach the resolver as `resolverUnreachable`.
//
// Threads: stateless apart from its settings; every call may come from any
// thread. `judge` blocks for the duration of the lookup.

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::page_capture {

// The outcome of one host-name lookup: `status` 0 with the addresses, or the
// resolver's error code (EAI_*).
struct HostLookup {
  int status = 0;
  std::vector<sockaddr_storage> addresses;
};

// Looks a name or an address literal up; never throws.
using HostResolver = std::function<HostLookup(const std::string& host)>;

// getaddrinfo with no service, any family, stream sockets.
HostLookup systemLookup(const std::string& host);

enum class AddressVerdict { allowed, refused, unknownHost, resolverUnreachable };

// The parts of a URL the policy reads, as the URL parser gave them.
struct UrlParts {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased; IPv6 literals in brackets; IDN as punycode
  std::optional<int> port;
  bool hasUserInfo = false;
};

// Parses an absolute URL; nothing when it does not parse.
std::optional<UrlParts> parseUrl(std::string_view url);

// `base` with `reference` (absolute or relative) applied; nothing when the
// result does not parse.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

struct AddressJudgement {
  AddressVerdict verdict = AddressVerdict::refused;
  UrlParts url;
  int port = 0;                             // the port that will be connected
  std::vector<sockaddr_storage> addresses;  // checked, when allowed
};

struct AddressPolicySettings {
  HostResolver resolver = systemLookup;
  // Only test builds of the program set it: 127.0.0.1 at exactly this port
  // counts as public.
  std::optional<std::uint16_t> admittedLoopbackPort;
};

class AddressPolicy {
 public:
  explicit AddressPolicy(AddressPolicySettings settings = {});

  AddressJudgement judge(std::string_view url) const;
  bool allowed(std::string_view url) const { return judge(url).verdict == AddressVerdict::allowed; }
  // The checks of `judge` that need no lookup: the form of the URL, and an
  // address literal as host must be connectable. A name passes; whoever
  // connects to it checks its addresses then.
  bool allowedWithoutLookup(std::string_view url) const;
  // Whether a socket may be connected to `address` (family, address and port).
  bool connectable(const sockaddr* address) const;

  // Whether one resolved address is public (its port is not read).
  static bool publicAddress(const sockaddr* address);
  // Whether a host is refused by its name alone (local-only names and
  // single labels), without a lookup.
  static bool refusedByName(std::string_view lowerHost);

 private:
  // The form checks of `judge`: the judgement with its URL and port (not yet
  // allowed), or nothing when the form is refused.
  std::optional<AddressJudgement> judgeForm(std::string_view url) const;
  bool admitted(const sockaddr* address) const;
  AddressPolicySettings settings_;
};

// An address as text ("203.0.113.7", "2001:db8::1").
std::string addressText(const sockaddr* address);

}  // namespace qavro::page_capture
