/*
 * Turns a source excerpt and the offsets of a match into one line of text with the match between
 * two marks. The excerpt's white space is collapsed first, with a table that carries the offsets
 * over to the shorter text. The parts before and after the match are then clipped at word borders
 * where the excerpt was cut. plainPassage takes the marks out again.
 */
#include "desktop_people/occurrence_text.h"

#include <vector>

#include "vardle_domain/utf16.h"

namespace qavro::people::occurrence_list {

namespace {

// The marks are private-use characters. collapse replaces any that occur in the source, so those
// in the result come only from markedExcerpt.
constexpr char16_t kOpenMark = u'\uE000';
constexpr char16_t kCloseMark = u'\uE001';
constexpr char16_t kReplacement = u'\uFFFD';
// A cut word is dropped only if its space lies within this many units of the edge; a longer one
// stays as a fragment.
constexpr std::size_t kFragmentReach = 20;

bool isWhiteSpaceUnit(char16_t unit) {
  switch (unit) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case u'\u0085':
    case u'\u00A0':
    case u'\u1680':
    case u'\u2028':
    case u'\u2029':
    case u'\u202F':
    case u'\u205F':
    case u'\u3000':
      return true;
    default:
      return unit >= u'\u2000' && unit <= u'\u200A';
  }
}

// The excerpt with each white-space run as one space, and for every unit
// position of the original (its length included) the position it lands on.
struct CollapsedText {
  std::u16string text;
  std::vector<std::size_t> positionOf;
};

// For "a  b" with two spaces the text is "a b" and the positions are 0, 1, 1, 2, 3.
CollapsedText collapse(const std::u16string& original) {
  CollapsedText out;
  out.positionOf.reserve(original.size() + 1);
  bool inRun = false;
  for (char16_t unit : original) {
    if (isWhiteSpaceUnit(unit)) {
      if (inRun) {
        out.positionOf.push_back(out.text.size() - 1);
        continue;
      }
      inRun = true;
      out.positionOf.push_back(out.text.size());
      out.text.push_back(u' ');
      continue;
    }
    inRun = false;
    out.positionOf.push_back(out.text.size());
    out.text.push_back(unit == kOpenMark || unit == kCloseMark ? kReplacement : unit);
  }
  // The extra entry lets an end offset equal to the length be looked up as well.
  out.positionOf.push_back(out.text.size());
  return out;
}

// Only the plain space is tested, because collapse has already turned other white space into it.
std::u16string trimmed(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == u' ')
    ++begin;
  while (end > begin && text[end - 1] == u' ')
    --end;
  return std::u16string(text.substr(begin, end - begin));
}

// Drops the word fragment at the start: "ject plan for " becomes "…plan for ".
std::u16string clippedBefore(std::u16string before) {
  const std::size_t space = before.find(u' ');
  if (space != std::u16string::npos && space < kFragmentReach) before.erase(0, space + 1);
  std::size_t lead = 0;
  while (lead < before.size() && before[lead] == u' ')
    ++lead;
  return u"…" + before.substr(lead);
}

// Drops the word fragment at the end: " is due tomor" becomes " is due…".
std::u16string clippedAfter(std::u16string after) {
  const std::size_t space = after.rfind(u' ');
  if (space != std::u16string::npos && space + kFragmentReach > after.size()) after.resize(space);
  while (!after.empty() && after.back() == u' ')
    after.pop_back();
  return after + u"…";
}

}  // namespace

std::string markedExcerpt(std::string_view sourceExcerpt, std::int64_t startOffset, std::int64_t endOffset) {
  const std::u16string original = vardle::utf16::fromUtf8(sourceExcerpt);
  const CollapsedText collapsed = collapse(original);
  // The excerpt starts at most kExcerptBefore units ahead of the match, so a match near the start
  // of the source lies at its own offset.
  const std::int64_t begin = std::min(startOffset, kExcerptBefore);
  const std::int64_t length = endOffset - startOffset;
  // A negative start, an empty match or one that reaches past the excerpt yields the trimmed text
  // without marks.
  if (begin < 0 || length <= 0 || length > std::int64_t(original.size()) - begin)
    return vardle::utf16::toUtf8(trimmed(collapsed.text));
  const std::size_t from = collapsed.positionOf[std::size_t(begin)];
  const std::size_t to = collapsed.positionOf[std::size_t(begin + length)];
  std::u16string before = collapsed.text.substr(0, from);
  const std::u16string match = collapsed.text.substr(from, to - from);
  std::u16string after = collapsed.text.substr(to);
  // A larger offset means that source text ahead of the excerpt was left out.
  if (startOffset > kExcerptBefore) before = clippedBefore(std::move(before));
  if (after.size() >= std::size_t(kExcerptAfter)) after = clippedAfter(std::move(after));
  std::u16string out = std::move(before);
  out.push_back(kOpenMark);
  out += match;
  out.push_back(kCloseMark);
  out += after;
  return vardle::utf16::toUtf8(out);
}

std::string plainPassage(std::string_view marked) {
  std::string out;
  out.reserve(marked.size());
  // U+E000 and U+E001 are EE 80 80 and EE 80 81 in UTF-8.
  for (std::size_t i = 0; i < marked.size(); ++i) {
    // The bound keeps the three-byte test inside the text; an incomplete sequence at the end is
    // copied as it is.
    if (i + 2 < marked.size() && static_cast<unsigned char>(marked[i]) == 0xEE &&
        static_cast<unsigned char>(marked[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(marked[i + 2]) == 0x80 ||
         static_cast<unsigned char>(marked[i + 2]) == 0x81)) {
      i += 2;
      continue;
    }
    out.push_back(marked[i]);
  }
  return out;
}

}  // namespace qavro::people::occurrence_list
