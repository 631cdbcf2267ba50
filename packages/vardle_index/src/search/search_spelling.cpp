/*
 * Finds likely corrections for misspelled search words and the text range that covers a prefix.
 * correctSpelling folds the text into words, looks each one up in the index vocabulary and passes
 * the unknown ones to nearestVocabularyTerm. That function lets SQL preselect terms sharing a
 * piece of the word, then ranks them by boundedEditDistance. searchPrefixRange is independent of
 * this path and works on its argument alone.
 */
#include "vardle_index/search_spelling.h"

#include <algorithm>
#include <cstdint>

#include "vardle_domain/utf16.h"
#include "vardle_index/search_words.h"

namespace vardle::search_index {
namespace {

constexpr const char* kKnownSpellingWordQuery = "SELECT 1 FROM indexed_vocab WHERE term = ? LIMIT 1";

// The code points of a well-formed text, each as its UTF-8 bytes.
std::vector<std::string_view> spellingCodePoints(std::string_view word) {
  std::vector<std::string_view> points;
  std::size_t at = 0;
  while (at < word.size()) {
    const auto lead = static_cast<unsigned char>(word[at]);
    // The lead byte alone gives the width, so the input must be well-formed: 0xE2 lies below 0xF0
    // and takes three bytes.
    const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    points.push_back(word.substr(at, width));
    at += width;
  }
  return points;
}

std::string spellingCandidateQuery(std::size_t pieces) {
  std::string sql = "SELECT term, doc FROM indexed_vocab WHERE length(term) BETWEEN ? AND ? AND (";
  // Parameters 1 and 2 are the length limits, so the pieces start at parameter 3. The SQL depends
  // on the number of pieces, which must equal the number bound later.
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    if (piece > 0) sql += " OR ";
    sql += "instr(term, ?) > 0";
  }
  sql += ") LIMIT " + std::to_string(kMostSpellingCandidates);
  return sql;
}

// The vocabulary term nearest to `word` within its bound, or none.
std::optional<std::string> nearestVocabularyTerm(db::Connection& connection, const std::string& word) {
  const auto length = static_cast<std::int64_t>(utf16::length(word));
  // Words of seven or more UTF-16 units may differ by two edits, shorter ones by one.
  const int bound = length > 6 ? 2 : 1;
  const std::vector<std::string> pieces = spellingPieces(word, bound);
  db::Statement candidates = connection.prepare(spellingCandidateQuery(pieces.size()));
  candidates.bind(1, length - bound).bind(2, length + bound);
  for (std::size_t piece = 0; piece < pieces.size(); ++piece)
    candidates.bind(int(piece) + 3, pieces[piece]);
  // Starting one past the bound lets the first acceptable term win whatever its count.
  std::size_t bestDistance = std::size_t(bound) + 1;
  std::int64_t bestCount = -1;
  std::optional<std::string> best;
  while (candidates.step()) {
    const std::string term = candidates.text(0);
    const std::size_t distance = boundedEditDistance(word, term, std::size_t(bound));
    if (distance > std::size_t(bound)) continue;
    const std::int64_t count = candidates.integer(1);
    // Smaller distance wins, then the larger count; on a full tie the term read first stays.
    if (distance < bestDistance || (distance == bestDistance && count > bestCount)) {
      bestDistance = distance;
      bestCount = count;
      best = term;
    }
  }
  return best;
}

}  // namespace

// Cuts the word into bound + 1 nearly equal runs of code points. Each edit can spoil at most one
// run, so a term within the bound still contains at least one of them unchanged. With seven
// letters and bound 2 the cuts fall at 0, 2, 4 and 7.
std::vector<std::string> spellingPieces(std::string_view word, int bound) {
  const std::vector<std::string_view> points = spellingCodePoints(word);
  const std::size_t count = points.size();
  const std::size_t parts = std::size_t(bound) + 1;
  std::vector<std::string> pieces;
  for (std::size_t j = 0; j < parts; ++j) {
    std::string piece;
    for (std::size_t at = count * j / parts; at < count * (j + 1) / parts; ++at)
      piece += points[at];
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Returns a correction only if at least one word was replaced and every unknown word found a term.
// The words list keeps all words in order, while the text names just the replaced ones.
std::optional<SpellingCorrection> correctSpelling(db::Connection& connection, std::string_view text) {
  const std::vector<std::string> folded = foldSearchWords(text);
  if (folded.empty() || folded.size() > kMostCorrectedWords) return std::nullopt;
  db::Statement known = connection.prepare(kKnownSpellingWordQuery);
  SpellingCorrection correction;
  for (const std::string& word : folded) {
    // Words below the minimum length count as known and are never looked up or changed.
    bool isKnown = utf16::length(word) < kShortestCorrectedWord;
    if (!isKnown) {
      // The statement is reused for each word, and SQLite refuses new bindings on a statement that
      // has been stepped and not reset.
      known.reset();
      known.bind(1, word);
      isKnown = known.step();
    }
    if (isKnown) {
      correction.words.push_back(word);
      continue;
    }
    std::optional<std::string> term = nearestVocabularyTerm(connection, word);
    if (!term) return std::nullopt;
    if (!correction.text.empty()) correction.text += ", ";
    correction.text += word + " \xE2\x86\x92 " + *term;
    correction.words.push_back(std::move(*term));
  }
  if (correction.text.empty()) return std::nullopt;
  return correction;
}

// Levenshtein distance over UTF-16 units, keeping two rows of the table. A result above the bound
// only means too far, not the exact distance.
std::size_t boundedEditDistance(std::string_view a, std::string_view b, std::size_t bound) {
  const std::u16string left = utf16::fromUtf8(a);
  const std::u16string right = utf16::fromUtf8(b);
  const std::size_t difference =
      left.size() > right.size() ? left.size() - right.size() : right.size() - left.size();
  // Every unit of length difference costs at least one edit, so the table can be skipped.
  if (difference > bound) return bound + 1;
  std::vector<std::uint32_t> previous(right.size() + 1);
  std::vector<std::uint32_t> current(right.size() + 1);
  for (std::size_t j = 0; j <= right.size(); ++j)
    previous[j] = std::uint32_t(j);
  for (std::size_t i = 1; i <= left.size(); ++i) {
    current[0] = std::uint32_t(i);
    std::uint32_t smallest = current[0];
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::uint32_t substitution = previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1);
      current[j] = std::min({substitution, current[j - 1] + 1, previous[j] + 1});
      smallest = std::min(smallest, current[j]);
    }
    // Later rows can't fall below the minimum of this one, so the bound is already lost.
    if (smallest > bound) return bound + 1;
    std::swap(previous, current);
  }
  // The swap left the last finished row in previous; for an empty left text it is still the
  // initial row.
  return previous[right.size()];
}

// Gives a half-open range, from the text itself up to the same text with its last code point
// raised by one: "abc" gives "abc" to "abd". There is no range for an empty text, an unpaired
// surrogate or a last code point of U+10FFFF.
std::optional<std::pair<std::string, std::string>> searchPrefixRange(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::u16string units = utf16::fromUtf8(text);
  std::size_t lastStart = 0;
  for (std::size_t at = 0; at < units.size(); ++at) {
    lastStart = at;
    if (utf16::isHighSurrogate(units[at]) && at + 1 < units.size() && utf16::isLowSurrogate(units[at + 1])) {
      ++at;
      continue;
    }
    if (utf16::isHighSurrogate(units[at]) || utf16::isLowSurrogate(units[at])) return std::nullopt;
  }
  std::uint32_t last = units[lastStart];
  // A second unit after lastStart means a surrogate pair: D83D DE00 becomes 0x10000 + 0xF400 +
  // 0x200 = 0x1F600.
  if (lastStart + 1 < units.size())
    last = 0x10000 + ((std::uint32_t(units[lastStart]) - 0xD800) << 10) + (units[lastStart + 1] - 0xDC00);
  // Surrogates aren't characters and have no valid UTF-8 form, so the successor of U+D7FF is
  // U+E000.
  const std::uint32_t next = last == 0xD7FF ? 0xE000 : last + 1;
  if (next > 0x10FFFF) return std::nullopt;
  std::string high = utf16::toUtf8(std::u16string_view(units).substr(0, lastStart));
  utf16::appendCodePoint(high, next);
  return std::pair<std::string, std::string>{std::string(text), std::move(high)};
}

}  // namespace vardle::search_index
