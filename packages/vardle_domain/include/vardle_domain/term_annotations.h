#pragma once

// Marks that say "this recognised mention does not mean that term", stored in
// a block's extensions so that they travel with the document. A mark holds
// the hash of the block's visible text when it was made: once the text
// changes, offsets may point at other words, so such marks are disregarded
// rather than moved.
//
// Occurrences are counted on a block's visible text: its text and link runs
// as written, and each reference run by its shown label. Offsets count UTF-16
// code units.
//
// Failures of the operations below are FormatError with the texts named
// here; a state that is not an object, a `data` without a `blocksById`
// object or a block without an `extensions` object fail with TypeError. The
// callers treat all of them alike and keep the document unchanged.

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

inline constexpr char kUnsupportedRun[] = "Unsupported rich-text run";
inline constexpr char kNotADocument[] = "Not a document";
inline constexpr char kUnknownBlock[] = "Unknown block";
inline constexpr char kStaleOccurrence[] = "Stale alias occurrence";
inline constexpr char kUnsupportedAnnotations[] = "Unsupported ignore annotations";

// The text on which term occurrences are counted: per run, in order and
// without separators, the `text` of "text" and "external_link" runs, and of a
// "reference" run its `label` when `labelMode` is "custom" and the label is a
// string, else its `fallbackLabel`. kUnsupportedRun for any other run kind;
// TypeError when `runs` is not a list of objects or a piece is not a string.
std::string visibleBlockText(const Json& block);

// True when the block holds a mark of this occurrence made for `text`.
bool isTermMentionIgnored(const Json& block, std::string_view text, std::string_view aliasId,
                          std::int64_t end, std::int64_t start, std::string_view termId);

// One recognised occurrence of a term's alias in a block.
struct TermMention {
  std::string aliasId;
  std::string blockId;
  std::int64_t end = 0;  // exclusive
  std::string expectedText;
  std::int64_t start = 0;
  std::string termId;
};

// Marks the occurrence as not meaning the term, in the document state itself.
// Returns false (and changes nothing) when it is marked already. Checks in
// order: the state is a document (kNotADocument); the block is an object in
// `data.blocksById` (kUnknownBlock); 0 <= start < end <= length of the
// visible text and the text there equals `expectedText` when both are
// lower-cased (kStaleOccurrence); the block's current marks, when present,
// are a list (kUnsupportedAnnotations). The mark appended is {termId,
// aliasId, startOffset, endOffset, textHash} with the hash of the visible
// text as a JSON string.
bool ignoreTermMention(Json& documentState, const TermMention& mention);

// Takes the mark back: removes every record equal to it in all five members
// (the list goes when it ends up empty). Returns false (and changes nothing)
// when the occurrence is not marked. Checks as `ignoreTermMention`.
bool restoreIgnoredTermMention(Json& documentState, const TermMention& mention);

}  // namespace vardle::term_annotations
