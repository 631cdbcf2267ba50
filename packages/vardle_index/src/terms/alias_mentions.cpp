/*
 * Turns a JSON block into one UTF-16 text in which whatever may not hold a mention is replaced by
 * a mask unit. The runs are taken in order, each is judged eligible or not, and path-like tokens
 * are masked last, over the joined text. A run of an unsupported shape ends the whole call with
 * FormatError instead of being skipped.
 */
#include "vardle_index/alias_mentions.h"

#include <algorithm>

#include "terms/word_characters.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/white_space.h"

namespace vardle::alias_mentions {
namespace {

// U+FFFC is a symbol, neither letter, digit nor mark, so the word scan neither starts nor
// continues a word on it, and words on both sides of a masked stretch stay apart.
constexpr char16_t kMentionMaskUnit = u'\uFFFC';

// The piece a run contributes to the visible text, and whether it may hold
// mentions.
struct EligiblePiece {
  // Not owned: points at a string inside the run, so the block must outlive the piece.
  const std::string* text;
  bool eligible;
};

const std::string& indexedRunText(const Json& value) {
  if (!value.isString()) throw FormatError(kUnsupportedIndexedRun);
  return value.asString();
}

EligiblePiece eligiblePieceOf(const Json& run, bool codeBlock) {
  if (!run.isObject()) throw FormatError(kUnsupportedIndexedRun);
  const Json& kind = run["kind"];
  if (kind == Json("text")) {
    const Json* marks = run.find("marks");
    if (marks == nullptr || !marks->isObject()) throw FormatError(kUnsupportedIndexedRun);
    const bool inlineCode = (*marks)["inline_code"] == Json(true);
    return {&indexedRunText(run["text"]), !codeBlock && !inlineCode};
  }
  if (kind == Json("external_link")) return {&indexedRunText(run["text"]), false};
  if (kind == Json("reference")) {
    const Json& label = run["label"];
    // A custom label counts only when it is a string; otherwise fallbackLabel is used, and that
    // one must be a string or the call throws.
    if (run["labelMode"] == Json("custom") && label.isString()) return {&label.asString(), false};
    return {&indexedRunText(run["fallbackLabel"]), false};
  }
  throw FormatError(kUnsupportedIndexedRun);
}

bool isPathSeparatorUnit(char16_t unit) noexcept { return unit == u'/' || unit == u'\\'; }

// Masks every maximal run of non-white-space units that holds a separator
// followed by a further unit of the run: what the pattern \S*[/\\]\S+ matches
// when it is replaced left to right. One pass, no backtracking.
void maskPathTokens(std::u16string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text::isWhiteSpace(text[i])) {
      ++i;
      continue;
    }
    const std::size_t runStart = i;
    bool path = false;
    while (i < n && !text::isWhiteSpace(text[i])) {
      // A separator that ends its run does not count: "src/a.txt" becomes nine mask units, while
      // "either/ or" stays as it is.
      path = path || (isPathSeparatorUnit(text[i]) && i + 1 < n && !text::isWhiteSpace(text[i + 1]));
      ++i;
    }
    if (path)
      std::fill(text.begin() + std::ptrdiff_t(runStart), text.begin() + std::ptrdiff_t(i), kMentionMaskUnit);
  }
}

}  // namespace

AliasWords::Iterator& AliasWords::Iterator::operator++() {
  // nextWord writes the span only when it finds a word, so at the end word_ still holds the last
  // one.
  atEnd_ = !term_text::nextWord(text_, next_, word_.start, word_.end);
  if (!atEnd_) next_ = word_.end;
  return *this;
}

std::u16string mentionEligibleText(const Json& block) {
  if (!block.isObject()) throw FormatError(kUnsupportedIndexedRun);
  const bool codeBlock = block["type"] == Json("code");
  const Json* runs = block.find("runs");
  if (runs == nullptr || !runs->isArray()) throw FormatError(kUnsupportedIndexedRun);
  std::u16string text;
  bool separators = false;
  for (const Json& run : runs->asArray()) {
    const EligiblePiece piece = eligiblePieceOf(run, codeBlock);
    if (piece.eligible) {
      const std::size_t from = text.size();
      text += utf16::fromUtf8(*piece.text);
      separators =
          separators || std::any_of(text.begin() + std::ptrdiff_t(from), text.end(), isPathSeparatorUnit);
    } else {
      // One mask unit per UTF-16 unit, not one per piece, keeps the length of the visible text.
      text.append(utf16::length(*piece.text), kMentionMaskUnit);
    }
  }
  // Done after joining because a token can span runs: "src" followed by "/main" is masked as a
  // whole.
  if (separators) maskPathTokens(text);
  return text;
}

}  // namespace vardle::alias_mentions
