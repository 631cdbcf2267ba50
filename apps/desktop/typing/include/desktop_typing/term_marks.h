#pragma once

// Stored term mentions placed on the current text of their block. The search
// index knows where the aliases of terms stood in a block as of the revision
// it indexed; while the user edits, each mention is looked for again as a
// whole word: kept in place, moved to the nearest free occurrence, or
// dropped.
//
// Offsets are UTF-16 code units of the block's plain text. A word character
// is a Unicode letter or number or the underscore. Comparisons ignore case
// (the Unicode default full lower-case mapping of the root locale) unless
// lower-casing would change the text's length; then they are exact for the
// whole call. Word boundaries are tested on the text as given.
//
// Pure; any thread. Hits are shared immutable values: an unchanged hit comes
// back as the same object.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "vardle_index/index_reads.h"

namespace qavro::typing {

using TermMentionHit = vardle::search_index::TermMentionHit;
using SharedMentionHit = std::shared_ptr<const TermMentionHit>;

// A span of text; the end is exclusive.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

namespace term_marks {

// The hits that can be placed on `text`, in input order. A hit at its old
// place (its alias text there as a whole word) is the same object; a moved
// hit is a copy with the new offsets and the alias text as it now stands.
// Hits with an empty alias text, null hits, hits without a free whole-word
// occurrence and hits that would overlap a blocked range are dropped. Hits
// with equal stored start, end and alias text share one place.
std::vector<SharedMentionHit> relocateTermMentions(std::u16string_view text,
                                                   const std::vector<SharedMentionHit>& hits,
                                                   const std::vector<TextRange>& blocked);

}  // namespace term_marks
}  // namespace qavro::typing
