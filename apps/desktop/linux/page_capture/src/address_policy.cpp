/*
 * Decides whether a URL may be fetched, so that captures reach public web hosts and not the local
 * machine or private networks. A URL is first split by libcurl's URL API and judged on its form:
 * scheme, host name, user information and port. `judge` then resolves the host through the
 * configured resolver and tests the addresses it returns, while `allowedWithoutLookup` stops short
 * of DNS and tests only address literals. Both end in `connectable`, which accepts a public
 * address or the one loopback port the settings may admit. Addresses are handed back only with an
 * allowed verdict.
 */
#include "page_capture_service/address_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qavro::page_capture {

namespace {

// Changes only ASCII letters, whatever the locale, so the bytes of a UTF-8 host name pass through
// untouched.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Ties the curl handle to its scope, so that the early returns in `parseUrl` and
// `resolveReference` still release it.
struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// Copies the part out before releasing curl's own string. A part the URL does not have gives
// nothing, which lets callers tell "absent" from "empty".
std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// The host as written between "//" and the path, without user information
// and port, lower-cased (the URL parser rewrites numbers such as "12345" as
// dotted addresses, which must not make a bare number pass as a name).
std::string writtenHost(std::string_view url) {
  const auto start = url.find("//");
  if (start == std::string_view::npos) return {};
  std::string_view authority = url.substr(start + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" ends the user information, so "a@b@host" yields "host" and not "b@host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  // An IPv6 literal has colons of its own, so it is cut after "]" instead of at the first colon.
  // With no "]" the result is empty, because `npos + 1` wraps to 0.
  if (!authority.empty() && authority.front() == '[')
    return lowered(std::string(authority.substr(0, authority.find(']') + 1)));
  return lowered(std::string(authority.substr(0, authority.find(':'))));
}

// An international name in its ASCII (punycode) form; nothing when it has none.
std::optional<std::string> asciiHost(const std::string& host) {
  // An empty host also returns here unchanged; `judgeForm` refuses it later.
  if (std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; })) return host;
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK || ascii == nullptr)
    return std::nullopt;
  std::string converted(ascii);
  idn2_free(ascii);
  return converted;
}

// Takes four bytes in network order, so `x[0]` is the first number of the dotted form. An address
// is public unless one of the ranges below holds it.
bool publicIpv4(const std::uint8_t* x) {
  const unsigned a = x[0], b = x[1], c = x[2];
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && b == 168) return false;
  if (a == 192 && b == 0 && c == 0) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  return true;
}

bool allZero(const std::uint8_t* x, int count) {
  return std::all_of(x, x + count, [](std::uint8_t byte) { return byte == 0; });
}

// Takes sixteen bytes in network order. Forms that carry an IPv4 address inside are either refused
// outright or judged by that inner address, so that an IPv6 spelling does not open an IPv4 range
// refused above.
bool publicIpv6(const std::uint8_t* x) {
  if (x[0] == 0xFC || x[0] == 0xFD || x[0] == 0xFF) return false;
  if (x[0] == 0xFE && x[1] >= 0x80) return false;  // link-local fe80::/10 and site-local fec0::/10
  if (allZero(x, 12)) return false;                // ::, ::1 and IPv4-compatible ::/96
  if (allZero(x, 10) && x[10] == 0xFF && x[11] == 0xFF) return false;        // IPv4-mapped
  if (x[0] == 0x20 && x[1] == 0x01 && x[2] == 0 && x[3] == 0) return false;  // Teredo 2001::/32
  if (x[0] == 0x20 && x[1] == 0x02) return publicIpv4(x + 2);                // 6to4 2002::/16
  const bool nat64 = x[0] == 0x00 && x[1] == 0x64 && x[2] == 0xFF && x[3] == 0x9B;
  if (nat64 && allZero(x + 4, 8)) return publicIpv4(x + 12);             // 64:ff9b::/96
  if (nat64 && x[4] == 0x00 && x[5] == 0x01) return publicIpv4(x + 12);  // 64:ff9b:1::/48
  return true;
}

// Separates a name that does not resolve from a resolver that gave no answer for now. Any other
// status counts as a refusal.
AddressVerdict lookupVerdict(int status) {
  switch (status) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // Guarded because some systems' headers do not define this code.
    case EAI_NODATA:
#endif
    case EAI_FAIL:
      return AddressVerdict::unknownHost;
    case EAI_AGAIN:
      return AddressVerdict::resolverUnreachable;
    default:
      return AddressVerdict::refused;
  }
}

}  // namespace

HostLookup systemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = 0;
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* found = nullptr;
  HostLookup lookup;
  lookup.status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (lookup.status != 0) return lookup;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The size test must come before the copy, which would otherwise write past `address`.
    if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    lookup.addresses.push_back(address);
  }
  freeaddrinfo(found);
  return lookup;
}

std::optional<UrlParts> parseUrl(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // The flag lets schemes unknown to libcurl through the parser; `judgeForm` refuses them by name.
  // No default scheme is supplied, so "example.com/a" alone does not parse.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  UrlParts parts;
  parts.scheme = lowered(urlPart(handle.get(), CURLUPART_SCHEME).value_or(""));
  const auto host = asciiHost(urlPart(handle.get(), CURLUPART_HOST).value_or(""));
  if (!host) return std::nullopt;
  parts.host = lowered(*host);
  parts.hasUserInfo = urlPart(handle.get(), CURLUPART_USER).has_value() ||
                      urlPart(handle.get(), CURLUPART_PASSWORD).has_value() ||
                      urlPart(handle.get(), CURLUPART_OPTIONS).has_value();
  // The port is present only if the URL spells it out. `judgeForm` fills in the default.
  if (const auto port = urlPart(handle.get(), CURLUPART_PORT)) {
    try {
      parts.port = std::stoi(*port);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return parts;
}

std::optional<std::string> resolveReference(std::string_view base, std::string_view reference) {
  UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string baseText(base), referenceText(reference);
  if (curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, referenceText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return urlPart(handle.get(), CURLUPART_URL);
}

AddressPolicy::AddressPolicy(AddressPolicySettings settings) : settings_(std::move(settings)) {
  // Guarantees a callable resolver, so `judge` can use it without a test.
  if (!settings_.resolver) settings_.resolver = systemLookup;
}

// Expects a lower-case host, as `parseUrl` and `writtenHost` produce.
bool AddressPolicy::refusedByName(std::string_view host) {
  if (host == "localhost") return true;
  for (const std::string_view tail : {".localhost", ".local", ".internal", ".lan", ".home.arpa"})
    if (endsWith(host, tail)) return true;
  // A name with neither dot nor colon, such as "printer", would be a local one. The colon test
  // lets IPv6 literals through to the address checks.
  return host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos;
}

namespace {

// The host without the brackets of an IPv6 literal.
std::string bareHost(const std::string& host) {
  // "[::1]" becomes "::1", the form that `inet_pton` and the resolver take.
  if (host.empty() || host.front() != '[') return host;
  return host.size() >= 2 ? host.substr(1, host.size() - 2) : "";
}

// An address literal as a socket address with `port`; nothing for a name.
std::optional<sockaddr_storage> literalAddress(const std::string& host, int port) {
  // Both views share this storage, and the family is set only after a successful parse. The port
  // matters because `admitted` compares it.
  sockaddr_storage address{};
  auto* inet = reinterpret_cast<sockaddr_in*>(&address);
  auto* inet6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &inet->sin_addr) == 1) {
    inet->sin_family = AF_INET;
    inet->sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  if (inet_pton(AF_INET6, host.c_str(), &inet6->sin6_addr) == 1) {
    inet6->sin6_family = AF_INET6;
    inet6->sin6_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AddressJudgement> AddressPolicy::judgeForm(std::string_view url) const {
  AddressJudgement judgement;
  const auto parts = parseUrl(url);
  if (!parts) return std::nullopt;
  judgement.url = *parts;
  if (parts->scheme != "https" && parts->scheme != "http") return std::nullopt;
  if (parts->host.empty() || parts->hasUserInfo || refusedByName(parts->host)) return std::nullopt;
  // Checks the name a second time as it was written, since the parser may already have turned it
  // into something that passes.
  if (const std::string written = writtenHost(url); !written.empty() && refusedByName(written))
    return std::nullopt;
  // Other ports up to 1023 are refused: 22 fails, 8080 passes.
  if (parts->port && *parts->port != 80 && *parts->port != 443 && *parts->port <= 1023) return std::nullopt;
  judgement.port = parts->port.value_or(parts->scheme == "https" ? 443 : 80);
  return judgement;
}

// A true result for a name means only that its form is acceptable; `judge` must still resolve it.
bool AddressPolicy::allowedWithoutLookup(std::string_view url) const {
  const auto judgement = judgeForm(url);
  if (!judgement) return false;
  const auto literal = literalAddress(bareHost(judgement->url.host), judgement->port);
  return !literal || connectable(reinterpret_cast<const sockaddr*>(&*literal));
}

AddressJudgement AddressPolicy::judge(std::string_view url) const {
  auto form = judgeForm(url);
  if (!form) {
    AddressJudgement refused;
    // Parses again so that even a refusal reports the URL's parts whenever they can be read.
    if (auto parts = parseUrl(url)) refused.url = std::move(*parts);
    return refused;
  }
  AddressJudgement judgement = std::move(*form);
  HostLookup lookup = settings_.resolver(bareHost(judgement.url.host));
  if (lookup.status != 0) {
    judgement.verdict = lookupVerdict(lookup.status);
    return judgement;
  }
  if (lookup.addresses.empty()) {
    judgement.verdict = AddressVerdict::unknownHost;
    return judgement;
  }
  for (sockaddr_storage& address : lookup.addresses) {
    // The port the connection will use, so that the test build's one
    // admitted loopback port is judged like the connect-time check does.
    if (address.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<std::uint16_t>(judgement.port));
    else if (address.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port =
          htons(static_cast<std::uint16_t>(judgement.port));
    // One address that is not connectable rejects the whole host, even if others are public.
    // Otherwise a name could mix a public address with a private one, and the connection might
    // pick the latter.
    if (!connectable(reinterpret_cast<const sockaddr*>(&address))) return judgement;
  }
  judgement.verdict = AddressVerdict::allowed;
  judgement.addresses = std::move(lookup.addresses);
  return judgement;
}

// Null and families other than IPv4 and IPv6 count as not public.
bool AddressPolicy::publicAddress(const sockaddr* address) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
    return publicIpv4(reinterpret_cast<const std::uint8_t*>(&inet->sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* inet6 = reinterpret_cast<const sockaddr_in6*>(address);
    return publicIpv6(reinterpret_cast<const std::uint8_t*>(&inet6->sin6_addr));
  }
  return false;
}

bool AddressPolicy::admitted(const sockaddr* address) const {
  if (!settings_.admittedLoopbackPort || address == nullptr || address->sa_family != AF_INET) return false;
  const auto* inet = reinterpret_cast<const sockaddr_in*>(address);
  return ntohl(inet->sin_addr.s_addr) == INADDR_LOOPBACK &&
         ntohs(inet->sin_port) == *settings_.admittedLoopbackPort;
}

bool AddressPolicy::connectable(const sockaddr* address) const {
  return publicAddress(address) || admitted(address);
}

std::string addressText(const sockaddr* address) {
  // Starts zero-filled, so another family yields an empty string. The pointer itself must not be
  // null.
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text.data(), text.size());
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text.data(), text.size());
  return text.data();
}

}  // namespace qavro::page_capture
