#pragma once

// Suggestions of new terms from the abbreviation candidates that document
// indexing stores (`indexed_term_candidates`, one row per document and
// candidate key): keys that some document writes out, or that occur in at
// least 3 documents, which the user has not dismissed and which are not yet
// an alias of a term or the name of an entity.
//
// Order: keys written out somewhere first, then more documents, then more
// occurrences, then the key in ascending UTF-16 code-unit order; at most 100.
// Each suggestion carries the long form written out in the most documents
// (on equal counts the one first in code-unit order), the existing term
// whose alias (of a policy other than "exact") is that long form lower-cased
// (the lowest term id when several), and up to 3 samples from indexed
// documents: those that write the key out first, then more occurrences,
// then by title key and document id.
//
// A key is not suggested when it equals the text of an "exact" alias as
// stored, or when its lower-cased form equals a folded alias key or an
// entity's name key. Names are looked up 500 keys per statement, in the
// order above, until 100 candidates have survived.
//
// Failures: database failures end the call with that failure (no partial
// result); an empty result at any step gives an empty list. Reads only.
// Threads: the connection's.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vardle_index/db/sqlite.h"

namespace vardle::search_index {

inline constexpr int kTermSuggestionLimit = 100;
inline constexpr int kTermSuggestionSamples = 3;
// Documents a key without a long form needs to be suggested.
inline constexpr int kTermSuggestionMinDocuments = 3;

// One occurrence of a suggested key, from its candidate row and document.
struct TermSuggestionSample {
  std::string documentId;
  // The document's title.
  std::string title;
  std::string blockId;
  // UTF-16 code units of the block's visible text; the end is exclusive.
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;
  std::string sourceExcerpt;
  friend bool operator==(const TermSuggestionSample&, const TermSuggestionSample&) = default;
};

struct TermSuggestion {
  // As stored.
  std::string candidateKey;
  // None when no document writes the key out.
  std::optional<std::string> longForm;
  // Documents with the candidate, and the sum of their occurrence counts.
  std::int64_t documents = 0;
  std::int64_t occurrences = 0;
  // The existing term with the long form as an alias, and its name.
  std::optional<std::string> termId;
  std::optional<std::string> termName;
  std::vector<TermSuggestionSample> samples;
  friend bool operator==(const TermSuggestion&, const TermSuggestion&) = default;
};

namespace reads {

// The suggestions (see above); `dismissed` keys are compared exactly.
std::vector<TermSuggestion> termSuggestions(db::Connection& connection,
                                            const std::set<std::string>& dismissed);

}  // namespace reads
}  // namespace vardle::search_index
