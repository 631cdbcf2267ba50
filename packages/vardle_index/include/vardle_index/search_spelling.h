#pragma once

// Spelling correction of search texts against the index's vocabulary, the
// bounded edit distance it ranks candidates with, and the key range of a
// prefix.
//
// Threads: `correctSpelling` runs on the thread that owns the connection;
// the other two are pure and safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_index/db/sqlite.h"

namespace vardle::search_index {

// Words of a search text corrected at most; longer texts get no correction.
inline constexpr std::size_t kMostCorrectedWords = 6;
// Words shorter than this (UTF-16 code units) are never corrected.
inline constexpr std::size_t kShortestCorrectedWord = 4;
// Vocabulary rows one word's candidate query reads at most.
inline constexpr int kMostSpellingCandidates = 20000;

struct SpellingCorrection {
  // The folded words of the text in order, each unchanged or replaced.
  std::vector<std::string> words;
  // One entry per replaced word, "word → term", joined by ", ".
  std::string text;
  friend bool operator==(const SpellingCorrection&, const SpellingCorrection&) = default;
};

// The correction of `text` from `indexed_vocab`, or none: no word, more than
// 6 words, every word known or shorter than 4 units, or a word with no
// vocabulary term within its bound (1 for 4 to 6 units, 2 beyond), in which
// case nothing is corrected at all. Among candidates the smallest distance
// wins, then the larger `doc`, then the row read first. Reads only; throws
// db::SqliteError.
std::optional<SpellingCorrection> correctSpelling(db::Connection& connection, std::string_view text);

// The pieces a word of `codePoints` code points is cut into for bound `n`:
// n + 1 consecutive runs, run j from c·j/(n+1) to c·(j+1)/(n+1). Every text
// within n edits of the word holds one of them unchanged.
std::vector<std::string> spellingPieces(std::string_view word, int bound);

// Levenshtein distance over UTF-16 code units (no transpositions) when it is
// at most `bound`, else a value greater than `bound` (bound + 1 when it
// stops early: lengths differing by more than the bound, or a row whose
// smallest entry exceeds it).
std::size_t boundedEditDistance(std::string_view a, std::string_view b, std::size_t bound);

// (low, high) such that a key starts with `text` exactly when low <= key <
// high in code-point (UTF-8 byte) order: high is `text` with its last code
// point raised by one (U+D7FF to U+E000). None for an empty text, a text
// with a lone surrogate and a text ending in U+10FFFF.
std::optional<std::pair<std::string, std::string>> searchPrefixRange(std::string_view text);

}  // namespace vardle::search_index
