/*
 * Finds stored term mentions again in a text, which need not be the one they were recorded in.
 * relocateTermMentions takes the hits in order and asks one MentionPlacer, made for the call,
 * where each alias stands: at its stored start if it still matches there, else at the nearest free
 * whole-word occurrence. The placer remembers its answers and the spans it has given out, so
 * earlier hits decide what is left for later ones. Places that overlap a blocked range are dropped
 * last.
 */
#include "desktop_typing/term_marks.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "typing_text.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"

namespace qavro::typing::term_marks {

namespace {

bool isMentionWordCharacter(const typing_text::CodePoint& point) {
  return point.units != 0 && (point.value == u'_' || typing_text::isLetterOrNumber(point.value));
}

// One call's texts, memo and claimed spans.
class MentionPlacer {
 public:
  explicit MentionPlacer(std::u16string_view text) : text_(text) {
    lowered_ = vardle::text::lowerCase(text);
    // Offsets found in the lower-cased copy are used on text_, so folding needs equal lengths. A
    // mapping that grows, such as U+0130 to i plus U+0307, would shift them; a text whose length
    // changes is compared case-sensitively instead.
    folded_ = lowered_.size() == text.size();
    // This can view the object's own lowered_, so a placer must stay where it was built.
    haystack_ = folded_ ? std::u16string_view(lowered_) : text_;
  }

  std::u16string needleOf(const std::string& aliasText) const {
    const std::u16string units = vardle::utf16::fromUtf8(aliasText);
    return folded_ ? vardle::text::lowerCase(std::u16string_view(units)) : units;
  }

  // The place of a stored span's needle, or none.
  std::optional<std::size_t> place(std::int64_t start, std::int64_t end, const std::u16string& needle) {
    // Hits with the same start, end and needle share one answer instead of claiming a second
    // occurrence.
    auto key = std::make_tuple(start, end, needle);
    if (const auto known = memo_.find(key); known != memo_.end()) return known->second;
    // inPlace ignores claims, so a stored span that still matches stays put even when an earlier
    // hit took it.
    std::optional<std::size_t> found =
        inPlace(start, needle) ? std::optional<std::size_t>(std::size_t(start)) : nearest(start, needle);
    if (found) claimed_.emplace(*found, *found + needle.size());
    memo_.emplace(std::move(key), found);
    return found;
  }

  std::string spanText(std::size_t start, std::size_t length) const {
    return vardle::utf16::toUtf8(text_.substr(start, length));
  }

 private:
  bool wholeWordAt(std::size_t at, std::size_t length) const {
    return !isMentionWordCharacter(typing_text::codePointBefore(text_, at)) &&
           !isMentionWordCharacter(typing_text::codePointAt(text_, at + length));
  }

  bool inPlace(std::int64_t start, const std::u16string& needle) const {
    // Once start is known not to be negative, the unsigned sum cannot wrap, and compare below gets
    // no position past the end.
    if (start < 0 || std::uint64_t(start) + needle.size() > haystack_.size()) return false;
    const auto at = std::size_t(start);
    return haystack_.compare(at, needle.size(), needle) == 0 && wholeWordAt(at, needle.size());
  }

  // The free whole-word occurrence nearest to `start` (the earlier on a tie),
  // overlapping occurrences included.
  std::optional<std::size_t> nearest(std::int64_t start, const std::u16string& needle) const {
    std::optional<std::size_t> best;
    std::uint64_t bestDistance = 0;
    // With start 10 and free places at 4, 13 and 20, the 4 is best at distance 6, 13 replaces it
    // at distance 3, and 20 ends the search.
    for (std::size_t at = haystack_.find(needle); at != std::u16string_view::npos;
         at = haystack_.find(needle, at + 1)) {
      const std::int64_t signedAt = std::int64_t(at);
      // In unsigned arithmetic: a stored start far below 0 must not overflow.
      const std::uint64_t distance = signedAt >= start ? std::uint64_t(signedAt) - std::uint64_t(start)
                                                       : std::uint64_t(start) - std::uint64_t(signedAt);
      // Later occurrences only move away once past the stored start.
      if (best && signedAt > start && distance >= bestDistance) break;
      if (best && distance >= bestDistance) continue;
      if (!wholeWordAt(at, needle.size()) || claimed_.contains({at, at + needle.size()})) continue;
      best = at;
      bestDistance = distance;
    }
    return best;
  }

  std::u16string_view text_;
  std::u16string lowered_;
  bool folded_ = false;
  std::u16string_view haystack_;
  std::map<std::tuple<std::int64_t, std::int64_t, std::u16string>, std::optional<std::size_t>> memo_;
  // Exact spans only: a claim on [0, 2) does not bar [0, 5).
  std::set<std::pair<std::size_t, std::size_t>> claimed_;
};

// Ranges are half-open: [0, 4) and [4, 6) only touch and do not overlap.
bool overlapsAny(std::size_t start, std::size_t end, const std::vector<TextRange>& ranges) {
  for (const TextRange& range : ranges)
    if (start < range.end && range.start < end) return true;
  return false;
}

}  // namespace

std::vector<SharedMentionHit> relocateTermMentions(std::u16string_view text,
                                                   const std::vector<SharedMentionHit>& hits,
                                                   const std::vector<TextRange>& blocked) {
  std::vector<SharedMentionHit> placed;
  if (hits.empty()) return placed;
  MentionPlacer placer(text);
  for (const SharedMentionHit& hit : hits) {
    if (!hit || hit->aliasText.empty()) continue;
    const std::u16string needle = placer.needleOf(hit->aliasText);
    if (needle.empty()) continue;
    const std::optional<std::size_t> at = placer.place(hit->startOffset, hit->endOffset, needle);
    // A hit whose place is blocked is dropped, not moved on to another place, and its claim
    // stands.
    if (!at || overlapsAny(*at, *at + needle.size(), blocked)) continue;
    if (std::int64_t(*at) == hit->startOffset && std::int64_t(*at + needle.size()) == hit->endOffset) {
      placed.push_back(hit);
      continue;
    }
    // Copied, so that the caller's hit keeps its old offsets and text.
    auto moved = std::make_shared<TermMentionHit>(*hit);
    moved->startOffset = std::int64_t(*at);
    moved->endOffset = std::int64_t(*at + needle.size());
    moved->aliasText = placer.spanText(*at, needle.size());
    placed.push_back(std::move(moved));
  }
  return placed;
}

}  // namespace qavro::typing::term_marks
