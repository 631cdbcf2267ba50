#pragma once

// Marks that say "this recognised mention does not mean that term", stored in
// a block's extensions so that they travel with the document. A mark holds
// the hash of the block's visible text when it was made: once the text
// changes, offsets may point at other words, so such marks are disregarded
// rather than moved.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "vardle_domain/json.h"

namespace vardle::term_annotations {

// The block extension that holds the list of marks ({termId, aliasId,
// startOffset, endOffset, textHash}; offsets in UTF-16 code units).
inline constexpr std::string_view kIgnoredMentionsExtension = "vardleIgnoredTermMentions";

class TermMentionIgnores {
 public:
  // The marks of `block` that were made for exactly this visible text. Odd
  // data never fails: a missing or non-list extension, non-object entries and
  // records with missing members simply ignore nothing.
  static TermMentionIgnores forBlock(const Json& block, std::string_view text);

  // The shared instance that ignores nothing.
  static const TermMentionIgnores& none();

  bool contains(std::string_view termId, std::string_view aliasId, std::int64_t start,
                std::int64_t end) const;
  bool empty() const noexcept { return keys_.empty(); }
  std::size_t size() const noexcept { return keys_.size(); }

  // termId, U+0000, aliasId, U+0000, start, U+0000, end (decimal offsets).
  static std::string key(std::string_view termId, std::string_view aliasId, std::int64_t start,
                         std::int64_t end);

 private:
  std::unordered_set<std::string> keys_;
};

}  // namespace vardle::term_annotations
