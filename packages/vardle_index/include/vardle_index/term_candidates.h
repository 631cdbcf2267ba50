#pragma once

// Abbreviations that a block's text uses, each with the long form the text
// itself spells out beside it ("Long Form Words (LFW)" or "LFW (Long Form
// Words)"), for suggesting new terms.
//
// The text is a block's eligible text (alias_mentions::mentionEligibleText),
// in UTF-16; offsets count code units. Words are those of
// alias_mentions::aliasWords. Letter classes go by code unit: capitals are
// A-Z, Ä, Ö and Ü; small letters a-z, ä, ö, ü and ß; other letters are
// neither.
//
// A block is rejected (no candidates) unless it holds two capitals in a row;
// it is rejected when a word of capitals only is longer than 6 units, and
// when it holds no small letter and at least three words of 2 to 6 capitals
// (shouting, headings in capitals, lists of codes). Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::term_candidates {

struct TermCandidate {
  // The abbreviation (UTF-8), without a plural "s".
  std::string text;
  // The whole word, plural "s" included (end exclusive).
  std::int64_t start = 0;
  std::int64_t end = 0;
  // The spelled-out form as it stands in the text (UTF-8), if any.
  std::optional<std::string> longForm;
  friend bool operator==(const TermCandidate&, const TermCandidate&) = default;
};

// The candidates of one block in the order of their words. A word is a
// candidate when, after dropping a final small "s" from a word of 3 units or
// more, it is 2 to 6 units of capitals and digits 0-9 starting with a capital
// and holding at least 2 capitals, is not on the stop list (OK, ID, TODO,
// PDF, ... ), is not preceded by one of . @ # _ / \ and not followed by one
// of @ _ / \ or by a full stop that neither ends the text nor stands before a
// space. Abbreviations of capitals alone get a long form: from the words
// before "(" right before the abbreviation (at most 2 units of white space
// between the last of them and the parenthesis), else from the words between
// a "(" after it (spaces only before the parenthesis) and the next ")" at
// most 120 units on. Long-form words are joined by 1 to 3 spaces, hyphens or
// no-break spaces, take the abbreviation's letters by their first letters in
// order, and may hold filler words (of, and, für, der, ...) except at their
// ends. Never fails.
std::vector<TermCandidate> findTermCandidates(std::u16string_view text);

}  // namespace vardle::term_candidates
