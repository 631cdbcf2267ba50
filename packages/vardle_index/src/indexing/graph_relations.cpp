/*
 * Reads relations out of the index database and passes each one to a callback as a kind, a source
 * id and a target id; it also reduces a web address to the name of its site. A full read runs one
 * query per kind, while a read for given ids fills them into the outgoing queries chunk by chunk
 * and then, on request, into the incoming ones. Each read opens its own read-only connection and
 * returns the number of relations reported. The address side works inward from the trimmed address
 * to its authority, then to the decoded host and the port.
 */
#include "vardle_index/graph_relations.h"

#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "vardle_domain/outside_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/db/sqlite.h"

namespace vardle::graph_relations {
namespace {

// --- The address reader ------------------------------------------------------------

bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSchemeChar(char c) {
  return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A registered name with its escapes decoded; none for a malformed escape,
// bytes that are no UTF-8 text, or a character a host cannot hold.
std::optional<std::string> decodedHostName(std::string_view text) {
  // This pass looks at the raw text, before any escape is decoded. Colons and at signs are refused
  // because the caller has already cut off the user part and the port: "a:b:80" arrives here as
  // "a:b" and gives none.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Steps over the two digits unchecked, since percentDecodeBytes reads them below. A cut-off
      // escape at the end only moves the index past the size, which ends the loop.
      i += 2;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}' || c == '[' || c == ']' || c == '@' || c == ':')
      return std::nullopt;
  }
  std::optional<std::string> decoded = vardle::text::percentDecodeBytes(text);
  if (!decoded || !db::isSqliteText(*decoded)) return std::nullopt;
  // Decoding can bring in characters the first pass never saw, as %2F becomes a slash, so the
  // result is checked again.
  for (const char c : *decoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '?' || c == '#' || c == '@' || c == ' ')
      return std::nullopt;
  return decoded;
}

bool isIpv6Char(char c) { return vardle::text::hexDigitValue(c) >= 0 || c == ':' || c == '.'; }

// The host is in lower case and keeps its brackets when it is an IPv6 literal. The port is empty
// both when none is written and when nothing follows the colon.
struct WebAuthority {
  std::string host;
  std::optional<long> port;
};

// The host and port of an http(s) address; none when it has none or cannot
// be read.
std::optional<WebAuthority> webAuthorityOf(std::string_view address, std::string& scheme) {
  if (address.empty() || !isSchemeStart(address.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < address.size() && isSchemeChar(address[colon]))
    ++colon;
  if (colon >= address.size() || address[colon] != ':') return std::nullopt;
  // The scheme is handed out before the rest is checked, so it may be set even when the result is
  // none. Schemes other than http and https are not refused here; webSiteOf does that.
  scheme = text::lowerCase(address.substr(0, colon));
  std::string_view rest = address.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The user part goes before the port is looked for; otherwise the colon in "user:word@host"
  // would be taken for the start of a port.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  WebAuthority result;
  std::string_view portText;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8080" the closing bracket is at 4, so the literal is the 3 characters "::1" and
    // ":8080" is left for the port.
    const std::string_view literal = authority.substr(1, close - 1);
    if (literal.empty()) return std::nullopt;
    for (const char c : literal)
      if (!isIpv6Char(c)) return std::nullopt;
    result.host = "[" + text::lowerCase(literal) + "]";
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    const std::size_t portColon = authority.rfind(':');
    std::string_view name = authority;
    if (portColon != std::string_view::npos) {
      name = authority.substr(0, portColon);
      portText = authority.substr(portColon + 1);
    }
    const std::optional<std::string> decoded = decodedHostName(name);
    if (!decoded) return std::nullopt;
    // Lower-casing comes after decoding so that an escaped capital is folded too: %41 becomes "A"
    // and then "a".
    result.host = text::lowerCase(*decoded);
  }
  if (!portText.empty()) {
    // Five digits bound the sum to 99999, which a long holds, so the range check can wait until
    // after the loop. Leading zeros count as digits: "00080" is port 80, "000080" is refused.
    if (portText.size() > 5) return std::nullopt;
    long port = 0;
    for (const char c : portText) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    result.port = port;
  }
  return result;
}

// --- The relation readers -----------------------------------------------------------

struct RelationQuery {
  // The query must select the source id first and the target id second, as the row reader takes
  // them by position.
  int kind;
  const char* sql;
};

// The conditions on participants and ignored mentions are repeated in the two tables below. Change
// them together, or a full read and a read by ids will disagree on which relations exist.
constexpr RelationQuery kAllRelationQueries[] = {
    {reference, "SELECT source_document_id, target_id FROM indexed_references"},
    {person, "SELECT document_id, person_id FROM indexed_document_people WHERE relation <> 'participant'"},
    {termMention, "SELECT document_id, term_id FROM indexed_mentions WHERE ignored = 0"},
    {webSite, "SELECT document_id, 'web:' || site FROM indexed_web_links"},
};

constexpr RelationQuery kOutgoingRelationQueries[] = {
    {reference,
     "SELECT source_document_id, target_id FROM indexed_references WHERE source_document_id IN (?)"},
    {person,
     "SELECT document_id, person_id FROM indexed_document_people WHERE document_id IN (?) AND relation <> "
     "'participant'"},
    {termMention,
     "SELECT document_id, term_id FROM indexed_mentions WHERE document_id IN (?) AND ignored = 0"},
    {webSite, "SELECT document_id, 'web:' || site FROM indexed_web_links WHERE document_id IN (?)"},
};

// These match the target column instead of the source. There is no entry for web sites, so a
// site's id does not lead back to the documents that link to it.
constexpr RelationQuery kIncomingRelationQueries[] = {
    {reference, "SELECT source_document_id, target_id FROM indexed_references WHERE target_id IN (?)"},
    {person,
     "SELECT document_id, person_id FROM indexed_document_people WHERE person_id IN (?) AND relation <> "
     "'participant'"},
    {termMention, "SELECT document_id, term_id FROM indexed_mentions WHERE term_id IN (?) AND ignored = 0"},
};

// The read-only connection of one read waits for a writer's lock.
void prepareRelationReader(db::Connection& connection) { connection.execute("PRAGMA busy_timeout = 5000"); }

// A null id ends the whole read with an exception; rows before it have already been reported.
std::string relationText(const db::Statement& statement, int column) {
  if (statement.isNull(column)) throw std::runtime_error("Graph relation column is not a text");
  return statement.text(column);
}

bool indexFileExists(const std::filesystem::path& indexFile) {
  std::error_code error;
  // With the error code passed in, a failed check returns false instead of throwing, so a file
  // that cannot be examined counts as missing.
  return std::filesystem::exists(indexFile, error);
}

// Steps the rows of `statement`, reporting those whose source is not in
// `skip`; the statement is finalised when it goes out of scope, also when
// the callback throws.
std::int64_t reportRelationRows(db::Statement& statement, int kind, const RelationCallback& report,
                                const std::unordered_set<std::string>* skip) {
  std::int64_t count = 0;
  while (statement.step()) {
    std::string source = relationText(statement, 0);
    if (skip && skip->contains(source)) continue;
    report(kind, source, relationText(statement, 1));
    ++count;
  }
  return count;
}

// Widens the first "(?)" of the query to the wanted count, so 3 gives "(?,?,?)". The query must
// contain that exact text, since replacing at a position that was not found throws.
std::string withPlaceholders(std::string_view sql, std::size_t count) {
  std::string list = "(";
  for (std::size_t i = 0; i < count; ++i)
    list += i == 0 ? "?" : ",?";
  list += ")";
  std::string result(sql);
  const std::size_t at = result.find("(?)");
  result.replace(at, 3, list);
  return result;
}

std::int64_t readRelationChunks(db::Connection& connection, const RelationQuery& query,
                                const std::vector<std::string>& ids, const RelationCallback& report,
                                const std::unordered_set<std::string>* skip) {
  std::int64_t count = 0;
  // If a chunk were 2 ids, 5 ids would run as statements of 2, 2 and 1 placeholders. An id
  // repeated within one chunk matches its rows once, but repeated across chunks it reports them
  // again.
  for (std::size_t first = 0; first < ids.size(); first += kRelationIdChunk) {
    const std::size_t size = std::min(kRelationIdChunk, ids.size() - first);
    db::Statement statement = connection.prepare(withPlaceholders(query.sql, size));
    for (std::size_t i = 0; i < size; ++i)
      statement.bind(static_cast<int>(i + 1), ids[first + i]);
    count += reportRelationRows(statement, query.kind, report, skip);
  }
  return count;
}

}  // namespace

std::optional<std::string> webSiteOf(std::string_view address) {
  try {
    std::string scheme;
    const std::optional<WebAuthority> authority = webAuthorityOf(text::trimmed(address), scheme);
    if (!authority || (scheme != "http" && scheme != "https")) return std::nullopt;
    std::string host = authority->host;
    if (host.ends_with('.')) host.pop_back();
    if (host.starts_with("www.") && utf16::length(host) > 4) host.erase(0, 4);
    if (host.empty()) return std::nullopt;
    const long defaultPort = scheme == "http" ? 80 : 443;
    if (authority->port && *authority->port != defaultPort)
      return host + ":" + std::to_string(*authority->port);
    return host;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> webSiteOf(const Json& value) {
  if (!value.isString()) return std::nullopt;
  return webSiteOf(std::string_view(value.asString()));
}

std::int64_t readGraphRelations(const std::filesystem::path& indexFile, const RelationCallback& report) {
  if (!indexFileExists(indexFile)) return 0;
  db::Connection connection(indexFile, db::OpenMode::readOnly);
  prepareRelationReader(connection);
  std::int64_t count = 0;
  for (const RelationQuery& query : kAllRelationQueries) {
    db::Statement statement = connection.prepare(query.sql);
    count += reportRelationRows(statement, query.kind, report, nullptr);
  }
  return count;
}

std::int64_t readGraphRelationsOf(const std::filesystem::path& indexFile, const std::vector<std::string>& ids,
                                  const RelationCallback& report, bool alsoIncoming) {
  if (ids.empty() || !indexFileExists(indexFile)) return 0;
  db::Connection connection(indexFile, db::OpenMode::readOnly);
  prepareRelationReader(connection);
  std::unordered_set<std::string> skip;
  // With ids A and B, a relation from A to B is already reported as outgoing from A, so the
  // incoming pass leaves out sources among the ids. A relation from C to B is still reported.
  if (alsoIncoming) skip.insert(ids.begin(), ids.end());
  std::int64_t count = 0;
  for (const RelationQuery& query : kOutgoingRelationQueries)
    count += readRelationChunks(connection, query, ids, report, nullptr);
  if (alsoIncoming)
    for (const RelationQuery& query : kIncomingRelationQueries)
      count += readRelationChunks(connection, query, ids, report, &skip);
  return count;
}

}  // namespace vardle::graph_relations
