#pragma once

// The typed search syntax: free words mixed with key:value conditions with
// German and English keys (projekt:Alpha status:offen fällig:<2026-12-31),
// turned into a query tree whose root is an `all` group.
//
// Names of projects, topics, people and document types become ids through a
// resolver the caller gives; it is called with the name as typed (neither
// trimmed nor folded) and answers none for an unknown or ambiguous name.
//
// Positions count UTF-16 code units of the typed text. Texts are UTF-8; a
// lone surrogate (in its generalised form) is one ordinary character.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/search_query.h"

namespace vardle::search_syntax {

enum class SearchNameKind { project, topic, person, documentType };

using NameResolver = std::function<std::optional<std::string>(SearchNameKind kind, std::string_view name)>;

// A typed search that cannot be read: `code` is one of "unterminated_quote",
// "empty_value", "unknown_name", "bad_date", "bad_status", "bad_range";
// `value` the offending part; `position` the start of its token. Its text is
// "SearchSyntaxError(<code>, <value>, at <position>)".
class SearchSyntaxError : public std::runtime_error {
 public:
  SearchSyntaxError(std::string code, std::string value, std::size_t position);
  const std::string& code() const noexcept { return code_; }
  const std::string& value() const noexcept { return value_; }
  std::size_t position() const noexcept { return position_; }

 private:
  std::string code_;
  std::string value_;
  std::size_t position_;
};

// One token of a typed text.
struct Token {
  std::size_t start = 0;           // UTF-16 index of its first character
  std::optional<std::string> key;  // the recognised key, lower-cased
  std::string value;               // after the key, quotes removed, escapes applied
  bool quoted = false;

  friend bool operator==(const Token&, const Token&) = default;
};

// The tokeniser. Outside lenient mode an unclosed quote throws
// "unterminated_quote"; in lenient mode the token ends with the text.
std::vector<Token> tokens(std::string_view text, bool lenient = false);

// The root group of the typed text, or SearchSyntaxError (the first error
// ends the parse).
search_query::QueryGroup parseSearchSyntax(std::string_view text, const NameResolver& resolver);

// True when lenient tokenising finds a token with a key. Never throws.
bool usesSearchSyntax(std::string_view text) noexcept;

}  // namespace vardle::search_syntax
