/*
 * Builds the pieces of search text that go into full-text MATCH expressions and LIKE patterns.
 * User text is spelled in several ways for ß and ss, each spelling is quoted as a phrase, and the
 * phrases are joined with OR.
 */
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/ranked_search.h"

namespace vardle::search_index {
namespace {

// Replacements are not scanned again: "sss" with "ss" to "ß" gives "ßs". `from` must not be empty,
// or the loop would never advance.
std::string sharpSReplaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string joinedVariantPhrases(std::string_view text, std::string_view suffix) {
  std::string expression;
  for (const std::string& variant : sharpSVariants(text)) {
    if (!expression.empty()) expression += " OR ";
    expression += phrase(variant);
    expression += suffix;
  }
  return expression;
}

}  // namespace

// The original spelling comes first and repeats are dropped: "Straße" gives "Straße" and
// "Strasse", and a text without any of these letters gives just itself.
std::vector<std::string> sharpSVariants(std::string_view text) {
  std::vector<std::string> variants;
  for (std::string variant :
       {std::string(text), sharpSReplaced(text, "\xC3\x9F", "ss"), sharpSReplaced(text, "ss", "\xC3\x9F"),
        sharpSReplaced(text, "SS", "\xE1\xBA\x9E")}) {
    bool repeated = false;
    for (const std::string& earlier : variants)
      repeated = repeated || earlier == variant;
    if (!repeated) variants.push_back(std::move(variant));
  }
  return variants;
}

// Quotes are doubled, so say "hi" becomes "say ""hi""" and cannot end the phrase early.
std::string phrase(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"')
      quoted += "\"\"";
    else
      quoted += c == '\0' ? ' ' : c;
  }
  quoted += '"';
  return quoted;
}

std::string literalExpression(std::string_view text) { return joinedVariantPhrases(text, ""); }

std::string prefixExpression(std::string_view text) { return joinedVariantPhrases(text, "*"); }

// The parentheses make the column apply to all variants, not just the first.
std::string columnExpression(std::string_view column, std::string_view text) {
  return std::string(column) + " : (" + literalExpression(text) + ")";
}

// The backslash must be escaped first, or the ones added for % and _ would be doubled. "50%"
// becomes "50\%".
std::string likePatternBase(std::string_view key) {
  return sharpSReplaced(sharpSReplaced(sharpSReplaced(key, "\\", "\\\\"), "%", "\\%"), "_", "\\_");
}

}  // namespace vardle::search_index
