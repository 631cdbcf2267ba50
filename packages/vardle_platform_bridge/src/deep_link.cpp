#include "vardle_platform_bridge/deep_link.h"

#include <cctype>
#include <map>

#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/outside_text.h"
#include "vardle_domain/utf16.h"

namespace vardle::bridge {

namespace {

constexpr std::string_view kScheme = "vardle";
constexpr std::string_view kHost = "vault";
constexpr std::string_view kObjectSegment = "object";

bool isSchemeText(std::string_view text) {
  // The cast matters: passing a negative char to the <cctype> functions is undefined.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The parts of a link text read as a hierarchical URI; none when it is not
// one, has user information, a port, a query or a fragment.
struct LinkParts {
  std::string scheme;                 // lower case
  std::string host;                   // decoded, lower case
  std::vector<std::string> segments;  // decoded path segments
};

std::optional<LinkParts> readLink(std::string_view text) {
  // Looks at the raw text, so even a bare trailing "?" is refused, while an encoded "%3F" gets
  // past this check.
  if (text.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !isSchemeText(text.substr(0, colon))) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::size_t pathStart = rest.find('/');
  // Without a "/" pathStart is npos and the authority is the whole rest; such a link is refused
  // below for having no path.
  std::string_view authority = rest.substr(0, pathStart);
  // "@" brings user information and ":" a port, even an empty one.
  if (authority.find_first_of("@:") != std::string_view::npos) return std::nullopt;
  auto host = text::percentDecodeBytes(authority);
  if (!host || pathStart == std::string_view::npos) return std::nullopt;
  LinkParts parts{lowerAscii(std::string(text.substr(0, colon))), lowerAscii(*host), {}};
  // The path is split before decoding, so "a%2Fb" stays one segment instead of becoming two. A
  // trailing "/" adds an empty last segment.
  std::string_view path = rest.substr(pathStart + 1);
  while (true) {
    std::size_t slash = path.find('/');
    auto segment = text::percentDecodeBytes(path.substr(0, slash));
    if (!segment) return std::nullopt;
    parts.segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

VaultDeepLink::VaultDeepLink(std::string vaultId, std::string objectId)
    : vaultId_(std::move(vaultId)), objectId_(std::move(objectId)) {
  // Tests the members because the parameters have already been moved from. toString relies on this
  // check, as it appends the ids without encoding them.
  if (!ids::isLowerUuid(vaultId_) || !ids::isLowerUuid(objectId_))
    throw ArgumentError("Invalid deep link id");
}

std::optional<VaultDeepLink> VaultDeepLink::parse(std::string_view text) {
  // The length is counted in UTF-16 units and tested before any parsing, which bounds the work on
  // long input.
  if (utf16::length(text) > kMaxLength) return std::nullopt;
  auto parts = readLink(text);
  if (!parts || parts->scheme != kScheme || parts->host != kHost) return std::nullopt;
  const auto& segments = parts->segments;
  // With ids A and B the path "A/object/B" gives exactly three segments; "A/object/B/" gives four
  // and is refused.
  if (segments.size() != 3 || segments[1] != kObjectSegment) return std::nullopt;
  if (!ids::isLowerUuid(segments[0]) || !ids::isLowerUuid(segments[2])) return std::nullopt;
  return VaultDeepLink(segments[0], segments[2]);
}

std::string VaultDeepLink::toString() const {
  std::string text(kScheme);
  text.append("://").append(kHost).append("/").append(vaultId_).append("/");
  text.append(kObjectSegment).append("/").append(objectId_);
  return text;
}

namespace deep_link {

namespace {

// A redirect is live when `deletedAt` is absent or null; any other value there takes it out of the
// map.
bool isLiveRedirect(const Json& state) {
  if (!state.isObject()) return false;
  const Json* kind = state.find("kind");
  const Json* deletedAt = state.find("deletedAt");
  return kind && kind->isString() && kind->asString() == "link_redirect" &&
         (!deletedAt || deletedAt->isNull());
}

// Every live redirect is checked, so a malformed or competing one fails the resolution even when
// it is not on the path from the start.
std::map<std::string, std::string> redirectMap(const std::vector<Json>& states) {
  std::map<std::string, std::string> redirects;
  for (const Json& state : states) {
    if (!isLiveRedirect(state)) continue;
    const Json* data = state.find("data");
    const Json* from = data && data->isObject() ? data->find("fromId") : nullptr;
    const Json* to = data && data->isObject() ? data->find("toId") : nullptr;
    if (!from || !to || !from->isString() || !to->isString()) throw FormatError("Invalid redirect");
    auto [entry, added] = redirects.emplace(from->asString(), to->asString());
    // A repeated pair with the same target is harmless; only a different target for the same
    // source fails.
    if (!added && entry->second != to->asString()) throw FormatError("Competing redirects");
  }
  return redirects;
}

}  // namespace

std::optional<std::string> resolveRedirect(const std::vector<Json>& states, const std::string& start,
                                           const std::set<std::string>& conflicted) {
  const auto redirects = redirectMap(states);
  std::set<std::string> visited;
  std::string current = start;
  // A chain of n redirects needs n + 1 lookups, the last one finding no entry, hence `<=`. With a
  // limit of 2, a to b to c passes on the third lookup, and one more redirect would fail.
  for (int lookup = 0; lookup <= kMaxRedirects; ++lookup) {
    // Tested before the lookup, so a conflicted id fails even at the end of the chain, where no
    // redirect leaves it.
    if (conflicted.count(current)) throw FormatError("Conflicting redirect revisions");
    auto entry = redirects.find(current);
    if (entry == redirects.end()) {
      // Only the first lookup can end here: a later return to the start would find its entry again
      // and be reported as a cycle.
      if (current == start) return std::nullopt;
      return current;
    }
    if (!visited.insert(current).second) throw FormatError("Redirect cycle");
    current = entry->second;
  }
  throw FormatError("Redirect chain too long");
}

}  // namespace deep_link
}  // namespace vardle::bridge
