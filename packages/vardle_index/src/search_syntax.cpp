/*
 * Turns a typed search line into a query group, and tells whether a line uses the key syntax at
 * all. The text is first cut into tokens, each a plain word or a known key with its value, such as
 * `tag:x`. The parser then maps each key to a field through the key table, checks or resolves the
 * values and builds filters. Task conditions are gathered across tokens into one filter at the
 * end. Bad input ends in a SearchSyntaxError that carries a code, the offending text and the
 * token's start in UTF-16 units.
 */
#include "vardle_index/search_syntax.h"

#include <array>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"

namespace vardle::search_syntax {
namespace {

using search_query::QueryFilter;
using search_query::QueryGroup;
using search_query::QueryText;

// `typed` must be lower case, since it is compared with lowered text.
struct KeyRow {
  std::string_view typed;
  std::string_view field;
};

// Several typed words may share a field. A new field also needs its own branch in
// parseSearchSyntax, whose last branch handles whatever is left as a due date.
constexpr std::array<KeyRow, 29> kKeys = {{
    {"typ", "documentType"},
    {"type", "documentType"},
    {"tag", "tag"},
    {"projekt", "projectId"},
    {"project", "projectId"},
    {"thema", "topicId"},
    {"topic", "topicId"},
    {"person", "personId"},
    {"teilnehmer", "participantId"},
    {"participant", "participantId"},
    {"zust\xC3\xA4ndig", "assigneeId"},
    {"zustaendig", "assigneeId"},
    {"assignee", "assigneeId"},
    {"erw\xC3\xA4hnt", "mentionedId"},
    {"erwaehnt", "mentionedId"},
    {"mentioned", "mentionedId"},
    {"ge\xC3\xA4ndert", "modified"},
    {"geaendert", "modified"},
    {"modified", "modified"},
    {"erstellt", "created"},
    {"created", "created"},
    {"termin", "eventStart"},
    {"event", "eventStart"},
    {"archiv", "includeArchived"},
    {"archived", "includeArchived"},
    {"status", "status"},
    {"f\xC3\xA4llig", "due"},
    {"faellig", "due"},
    {"due", "due"},
}};

// Keys and the status and archive words are short: a longer text is none of
// them, and an ASCII one lower-cases without the full case mapping.
constexpr std::size_t kLongestWord = 16;

std::string loweredWord(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered) {
    // The copy may already be partly lowered here, so it is dropped and the case mapping starts
    // again from the original word.
    if (static_cast<unsigned char>(c) >= 0x80) return text::lowerCase(word);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The result views a literal of the table, so it outlives the argument.
std::optional<std::string_view> fieldOfKey(std::string_view lowered) {
  if (lowered.empty()) return std::nullopt;
  for (const auto& row : kKeys)
    if (row.typed == lowered) return row.field;
  return std::nullopt;
}

std::optional<std::string_view> statusOfWord(std::string_view lowered) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kStatuses = {{
      {"offen", "todo"},
      {"todo", "todo"},
      {"in_arbeit", "in_progress"},
      {"in_progress", "in_progress"},
      {"blockiert", "blocked"},
      {"blocked", "blocked"},
      {"erledigt", "done"},
      {"done", "done"},
      {"abgebrochen", "cancelled"},
      {"cancelled", "cancelled"},
  }};
  for (const auto& [word, status] : kStatuses)
    if (word == lowered) return status;
  return std::nullopt;
}

// An empty result means an unknown word and must be kept apart from false, which is a valid
// answer.
std::optional<bool> archiveWord(std::string_view lowered) {
  for (const auto word : {"ja", "yes", "true", "mit"})
    if (lowered == word) return true;
  for (const auto word : {"nein", "no", "false", "ohne"})
    if (lowered == word) return false;
  return std::nullopt;
}

// Bytes of the UTF-8 character at `at` (a generalised surrogate is three),
// never past the end.
std::size_t characterBytes(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text yields just the bytes left, so callers can advance
  // by the result without passing the end.
  return std::min(length, text.size() - at);
}

// UTF-16 units of the UTF-8 character that starts with `lead`.
std::size_t unitsOf(std::size_t bytes) { return bytes == 4 ? 2 : 1; }

bool isValidDay(std::string_view day) {
  try {
    search_query::checkedDay(Json(day));
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

struct DateCondition {
  std::string op;  // "before", "after", "between"
  // One day as a string for "before" and "after", an array of two days for "between".
  Json value;
};

// "<day", ">day", "a..b" or "day"; positions of errors are the token's.
DateCondition dateCondition(const std::string& value, std::size_t position) {
  const auto day = [&](std::string_view text) {
    if (!isValidDay(text)) throw SearchSyntaxError("bad_date", std::string(text), position);
    return std::string(text);
  };
  // The sign is tested before the range, so in `<a..b` the whole `a..b` is checked as one day.
  if (!value.empty() && value[0] == '<') return {"before", Json(day(std::string_view(value).substr(1)))};
  if (!value.empty() && value[0] == '>') return {"after", Json(day(std::string_view(value).substr(1)))};
  const auto range = value.find("..");
  if (range != std::string::npos) {
    // The search resumes behind the first two dots, so `a..b..c` is refused as a range before its
    // days are checked.
    if (value.find("..", range + 2) != std::string::npos)
      throw SearchSyntaxError("bad_range", value, position);
    const std::string from = day(std::string_view(value).substr(0, range));
    const std::string to = day(std::string_view(value).substr(range + 2));
    // The ends are compared as text, which matches date order only for days written at fixed width
    // with the year first. Equal ends pass.
    if (from > to) throw SearchSyntaxError("bad_range", value, position);
    return {"between", Json::array({Json(from), Json(to)})};
  }
  const std::string only = day(value);
  // A single day becomes a range with equal ends, so it needs no operator of its own.
  return {"between", Json::array({Json(only), Json(only)})};
}

}  // namespace

// The base class is initialised first, so the message is built from `code` and `value` before they
// are moved into the members.
SearchSyntaxError::SearchSyntaxError(std::string code, std::string value, std::size_t position)
    : std::runtime_error("SearchSyntaxError(" + code + ", " + value + ", at " + std::to_string(position) +
                         ")"),
      code_(std::move(code)),
      value_(std::move(value)),
      position_(position) {}

std::vector<Token> tokens(std::string_view text, bool lenient) {
  std::vector<Token> result;
  std::size_t at = 0;
  std::size_t units = 0;  // UTF-16 index of `at`
  // Takes one character at a time, because the units follow from its byte count: "ä" adds 2 bytes
  // and 1 unit, a four-byte character adds 2 units. Moving `at` in any other way would shift later
  // error positions.
  const auto advance = [&](std::size_t bytes) {
    units += unitsOf(bytes);
    at += bytes;
  };
  while (at < text.size()) {
    if (text[at] == ' ') {
      advance(1);
      continue;
    }
    if (const std::size_t space = text::leadingSpace(text.substr(at))) {
      advance(space);
      continue;
    }
    Token token;
    token.start = units;
    const std::size_t startByte = at;
    std::string buffer;
    bool ended = false;
    while (at < text.size() && !ended) {
      const char c = text[at];
      if (c == '"') {
        token.quoted = true;
        advance(1);
        bool closed = false;
        while (at < text.size()) {
          const char inner = text[at];
          if (inner == '"') {
            advance(1);
            closed = true;
            break;
          }
          // A backslash makes the next character literal, so `\"` does not close the quote. As the
          // last byte of the text it has nothing to escape and is kept as it is.
          if (inner == '\\' && at + 1 < text.size()) {
            advance(1);
            const std::size_t bytes = characterBytes(text, at);
            buffer.append(text.substr(at, bytes));
            advance(bytes);
            continue;
          }
          const std::size_t bytes = characterBytes(text, at);
          buffer.append(text.substr(at, bytes));
          advance(bytes);
        }
        if (!closed) {
          // The reported value is the raw rest of the input from the token's start, including its
          // key and quote.
          if (!lenient)
            throw SearchSyntaxError("unterminated_quote", std::string(text.substr(startByte)), token.start);
          ended = true;
        }
        // A closing quote does not end the token: `"a b"c` becomes the single value `a bc`.
        continue;
      }
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x80) {
        // ASCII: white space is the space and the controls 9 to 13.
        if (byte == ' ' || (byte >= 9 && byte <= 13)) break;
        if (c != ':') {
          buffer.push_back(c);
          advance(1);
          continue;
        }
      } else if (text::leadingSpace(text.substr(at)) != 0) {
        break;
      }
      // Only the first known word before a colon becomes the key, so `tag:a:b` has the value
      // `a:b`. With an unknown word, after a quote or at the start of a token, the colon stays
      // ordinary text.
      if (c == ':' && !token.key && !token.quoted && !buffer.empty() && buffer.size() <= kLongestWord) {
        const std::string lowered = loweredWord(buffer);
        if (fieldOfKey(lowered)) {
          // Keeps the lowered word rather than its field, so errors can name the key much as it
          // was typed.
          token.key = lowered;
          buffer.clear();
          advance(1);
          continue;
        }
      }
      const std::size_t bytes = characterBytes(text, at);
      buffer.append(text.substr(at, bytes));
      advance(bytes);
    }
    token.value = std::move(buffer);
    // Tokens with an empty value are kept too, so that the parser can report a bare `tag:`.
    result.push_back(std::move(token));
  }
  return result;
}

// Reads leniently, so a half-typed `tag:"ab` already counts. Any exception gives false, as none
// may leave a noexcept function.
bool usesSearchSyntax(std::string_view text) noexcept {
  try {
    for (const auto& token : tokens(text, true))
      if (token.key) return true;
  } catch (...) {
  }
  return false;
}

QueryGroup parseSearchSyntax(std::string_view text, const NameResolver& resolver) {
  std::vector<std::string> words;
  std::vector<search_query::QueryNode> filters;
  JsonObject task;
  for (const Token& token : tokens(text)) {
    if (!token.key) {
      words.push_back(token.value);
      continue;
    }
    const std::string& key = *token.key;
    // Has a value for every token with a key, since tokens() sets `key` only to a word that
    // fieldOfKey found.
    const std::string_view field = *fieldOfKey(key);
    if (token.value.empty()) throw SearchSyntaxError("empty_value", key, token.start);
    std::vector<std::string> values;
    // One quote anywhere makes the whole value a single entry, so `tag:a,"b"` gives `a,b` and not
    // two tags.
    if (token.quoted) {
      values.push_back(token.value);
    } else {
      std::size_t from = 0;
      while (from <= token.value.size()) {
        // Capping at the size makes the last part end the loop; npos + 1 would wrap to 0 and start
        // over. In `a,,b` the commas are at 1 and 2, so `a` and `b` are kept and the empty part
        // between them is skipped.
        const std::size_t comma = std::min(token.value.find(',', from), token.value.size());
        if (comma > from) values.push_back(token.value.substr(from, comma - from));
        from = comma + 1;
      }
    }
    // Reached by a value of commas alone, such as `tag:,`.
    if (values.empty()) throw SearchSyntaxError("empty_value", key, token.start);

    const auto resolved = [&](SearchNameKind kind) {
      JsonArray ids;
      for (const auto& name : values) {
        // Without a resolver every name counts as unknown. One unknown name fails the whole parse,
        // so no filter is built from part of the names.
        const auto id = resolver ? resolver(kind, name) : std::nullopt;
        if (!id) throw SearchSyntaxError("unknown_name", name, token.start);
        ids.emplace_back(*id);
      }
      return Json(std::move(ids));
    };
    const auto addFilter = [&](std::string_view name, std::string_view op, Json value) {
      filters.emplace_back(QueryFilter{std::string(name), std::string(op), std::move(value)});
    };
    if (field == "documentType" || field == "projectId" || field == "topicId") {
      const auto kind = field == "documentType" ? SearchNameKind::documentType
                        : field == "projectId"  ? SearchNameKind::project
                                                : SearchNameKind::topic;
      addFilter(field, "in", resolved(kind));
    } else if (field == "personId" || field == "participantId" || field == "assigneeId" ||
               field == "mentionedId") {
      addFilter(field, "in", resolved(SearchNameKind::person));
    } else if (field == "tag") {
      JsonArray tags(values.begin(), values.end());
      addFilter(field, "in", Json(std::move(tags)));
    } else if (field == "includeArchived") {
      // Exactly one word is allowed, so `archiv:ja,nein` is refused with both words in the error.
      const auto word = values.size() == 1 ? archiveWord(loweredWord(values.front())) : std::nullopt;
      if (!word) {
        std::string joined;
        for (const auto& value : values)
          joined += (joined.empty() ? "" : ",") + value;
        throw SearchSyntaxError("bad_status", joined, token.start);
      }
      addFilter(field, "eq", Json(*word));
    } else if (field == "modified" || field == "created" || field == "eventStart") {
      if (values.size() != 1) throw SearchSyntaxError("bad_range", token.value, token.start);
      auto condition = dateCondition(values.front(), token.start);
      addFilter(field, condition.op, std::move(condition.value));
    } else if (field == "status") {
      JsonArray statuses;
      for (const auto& value : values) {
        const auto status = value.size() <= kLongestWord ? statusOfWord(loweredWord(value)) : std::nullopt;
        if (!status) throw SearchSyntaxError("bad_status", value, token.start);
        statuses.emplace_back(*status);
      }
      // Goes into the shared task object, so `status:offen` and a due date end up in the same
      // filter.
      task.set("status", Json(std::move(statuses)));
    } else {  // "due"
      // The three due members all start with "due", so this finds an earlier due token under any
      // of its keys. A second one is refused, even with another operator.
      bool dueGiven = false;
      for (const auto& member : task)
        dueGiven = dueGiven || member.first.starts_with("due");
      if (values.size() != 1 || dueGiven) throw SearchSyntaxError("bad_range", token.value, token.start);
      auto condition = dateCondition(values.front(), token.start);
      const char* name = condition.op == "before"  ? "dueBefore"
                         : condition.op == "after" ? "dueAfter"
                                                   : "dueBetween";
      task.set(name, std::move(condition.value));
    }
  }
  // Added after the loop, so the task filter follows all others wherever its keys were typed.
  if (!task.empty()) filters.emplace_back(QueryFilter{"task", "contains", Json(std::move(task))});

  // Blank input returns this group without children.
  QueryGroup root{search_query::SearchGroupMode::all, {}};
  // Plain words are joined across the keys between them: `a tag:x b` searches for `a b`. The text
  // comes before the filters.
  if (!words.empty()) {
    std::string joined;
    for (const auto& word : words)
      joined += (joined.empty() ? "" : " ") + word;
    root.children.emplace_back(QueryText{std::move(joined), false});
  }
  for (auto& filter : filters)
    root.children.push_back(std::move(filter));
  return root;
}

}  // namespace vardle::search_syntax
