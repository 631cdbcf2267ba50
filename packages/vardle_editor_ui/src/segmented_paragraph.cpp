/*
 * Lays out one paragraph as a chain of segments, each with its own TextPainter, so that an edit
 * can leave distant segments as they are. `setText` only stores the text; `layout` must follow,
 * and it starts afresh, keeps the old cuts for a new width, or has `relayout` reuse the segments
 * outside the change. Segments cut without checking that a line starts there are marked stale, and
 * `heal` replaces them one call at a time. Queries and painting find a segment by offset or y, ask
 * its painter, and shift the answer by the segment's start and top.
 */
#include "vardle_editor_ui/segmented_paragraph.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

namespace vardle::editor {

// Covers [start, end) of the plain text. Segments follow each other without gaps, in ascending
// order, which the binary searches rely on.
struct SegmentedParagraph::Segment {
  int start = 0;
  int end = 0;
  // May have been given text past `end`, so that the lines before the cut break as they do in the
  // whole paragraph. Its answers therefore have to be limited to the segment.
  std::unique_ptr<TextPainter> painter;
  // Counts only the lines up to `end`, not the lookahead lines the painter also holds.
  double height = 0;
  // Counted from `start`, not from the paragraph's beginning.
  int firstLineEnd = 0;
  bool stale = false;
  // Stays 0 until positionSegments runs.
  double top = 0;
};

namespace segmented_paragraph {
namespace {

// `offset` is the running position in the whole tree, with a span's own text counted before its
// children. A span whose own text falls away is still kept when a child remains, so that the child
// stays under its style.
SpanPtr sliceInner(const SpanPtr& span, std::int64_t start, std::int64_t end, std::int64_t& offset) {
  const std::int64_t from = offset;
  if (from >= start && from + span->length() <= end) {
    offset += span->length();
    return span;  // wholly inside: the same span serves
  }
  if (span->kind() == Span::Kind::placeholder) {
    offset += 1;
    return nullptr;  // a placeholder wholly outside (inside was handled above)
  }
  const std::u16string& own = span->ownText();
  const auto ownLength = static_cast<std::int64_t>(own.size());
  offset += ownLength;
  // For 10 units of own text starting at 20 and a slice from 25 to 40, keepFrom is 5 and keepTo is
  // 10, so the last five units are kept.
  const std::int64_t keepFrom = std::clamp(start - from, std::int64_t{0}, ownLength);
  const std::int64_t keepTo = std::clamp(end - from, std::int64_t{0}, ownLength);
  std::u16string kept = keepFrom < keepTo ? own.substr(static_cast<std::size_t>(keepFrom),
                                                       static_cast<std::size_t>(keepTo - keepFrom))
                                          : std::u16string();
  std::vector<SpanPtr> children;
  for (const SpanPtr& child : span->children()) {
    // Stopping leaves `offset` short of this span's real end. That is enough, because it has
    // reached `end` and the loops of the enclosing calls stop too.
    if (offset >= end) break;
    if (offset + child->length() <= start) {
      offset += child->length();
      continue;
    }
    if (SpanPtr sliced = sliceInner(child, start, end, offset)) children.push_back(std::move(sliced));
  }
  if (kept.empty() && children.empty()) return nullptr;
  std::optional<std::u16string> label;
  // A label speaks for the whole text, so it is dropped as soon as part of the text is cut off.
  if (kept.size() == own.size()) label = span->semanticsLabel();
  return Span::text(std::move(kept), span->style(), std::move(children), std::move(label));
}

}  // namespace

SpanPtr sliceSpan(const SpanPtr& span, std::int64_t start, std::int64_t end) {
  if (!span) return Span::text(u"");
  std::int64_t offset = 0;
  if (SpanPtr sliced = sliceInner(span, start, end, offset)) return sliced;
  // A range without content still gives a span with the root's style, so an empty slice is laid
  // out in that style.
  return Span::text(u"", span->style());
}

}  // namespace segmented_paragraph

namespace {

// Equal pointers settle a level at once; otherwise the styles are compared by value, so a rebuilt
// span tree with equal styles shows no difference. Null matches only null.
bool sameStack(const StyleRun& a, const StyleRun& b) {
  if (a.stack.size() != b.stack.size()) return false;
  for (std::size_t i = 0; i < a.stack.size(); ++i) {
    const SpanStyle* x = a.stack[i];
    const SpanStyle* y = b.stack[i];
    if (x == y) continue;
    if (x == nullptr || y == nullptr || !(*x == *y)) return false;
  }
  return true;
}

// Mirrors a run list into offsets counted from the end.
std::vector<StyleRun> fromEnd(const std::vector<StyleRun>& runs, std::int64_t length) {
  std::vector<StyleRun> out;
  out.reserve(runs.size());
  // Going backwards keeps the result ascending: with length 10, runs 0 to 4 and 4 to 10 become 0
  // to 6 and 6 to 10.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    out.push_back({length - it->end, length - it->start, it->stack});
  return out;
}

// Walks both lists from one run end to the next, so a different split alone is no difference: 0 to
// 4 and 4 to 10 against 0 to 10, all styled alike, gives 10. The result does not exceed `limit`.
std::int64_t firstStyleDifference(const std::vector<StyleRun>& a, const std::vector<StyleRun>& b,
                                  std::int64_t limit) {
  std::int64_t offset = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (offset < limit && i < a.size() && j < b.size()) {
    if (!sameStack(a[i], b[j])) return std::min(offset, limit);
    offset = std::min(a[i].end, b[j].end);
    if (a[i].end == offset) ++i;
    if (b[j].end == offset) ++j;
  }
  return std::min(offset, limit);
}

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

SegmentedParagraph::SegmentedParagraph(Qt::LayoutDirection direction, double textScaler)
    : direction_(direction), scaler_(textScaler) {}

SegmentedParagraph::~SegmentedParagraph() = default;

// Both arguments must describe the same units, since spans and plain text are cut with the same
// offsets. The segments still belong to the previous text until `layout` runs.
void SegmentedParagraph::setText(SpanPtr text, std::u16string plain) {
  text_ = std::move(text);
  plain_ = std::move(plain);
}

// width_ must be set before this is called. The painter counts its offsets from 0 at `start`.
std::unique_ptr<TextPainter> SegmentedParagraph::painterFor(int start, int end) {
  auto painter =
      std::make_unique<TextPainter>(segmented_paragraph::sliceSpan(text_, start, end),
                                    std::u16string_view(plain_).substr(static_cast<std::size_t>(start),
                                                                       static_cast<std::size_t>(end - start)),
                                    direction_, scaler_);
  painter->layout(*width_);
  ++paintersBuilt_;
  return painter;
}

// Looks for the last line start within kCutTarget units of `a` that the text after it confirms.
// `a` itself has to be a line start, or the lines found here would not be those of the paragraph.
SegmentedParagraph::Segment SegmentedParagraph::layoutCut(int a) {
  const int length = static_cast<int>(plain_.size());
  const int target = a + kCutTarget;
  for (int lookahead = kFirstLookahead;; lookahead *= 2) {
    const int sliceEnd = std::min(target + lookahead, length);
    const bool truncated = sliceEnd < length;
    const int n = sliceEnd - a;
    auto painter = painterFor(a, sliceEnd);
    const auto& lines = painter->lines();
    int cut = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const int lineEnd = lines[i].end;  // where line i + 1 starts
      // Line offsets count from `a`. A cut at the slice's end would have no line after it to
      // confirm it, and one past the target would make the segment too long.
      if (lineEnd >= n || lineEnd > kCutTarget) break;
      if (truncated && lines[i + 1].end >= n) break;  // that line may go on beyond the slice
      cut = lineEnd;
    }
    if (cut > 0) {
      // The top of the line that starts at the cut is the height of all lines before it, which
      // leaves the lookahead lines out.
      const double owned = lines[static_cast<std::size_t>(painter->lineIndexOf({cut, false}))].top;
      const int firstLineEnd = lines.front().end;
      return Segment{a, a + cut, std::move(painter), owned, firstLineEnd, false, 0};
    }
    // Once the slice reaches the end of the text, more lookahead adds nothing. The second test
    // stops before doubling would pass kLastCutLookahead.
    if (!truncated || lookahead > kLastCutLookahead / 2) break;
  }
  // No line start could be proven: cut at the target, keeping surrogate pairs.
  int cut = std::min(target, length);
  if (cut < length && cut > a && isLowSurrogate(plain_[static_cast<std::size_t>(cut)])) --cut;
  // This painter gets exactly the segment's text, so its whole height counts.
  auto painter = painterFor(a, cut);
  const double height = painter->height();
  const int firstLineEnd = painter->lines().front().end;
  return Segment{a, cut, std::move(painter), height, firstLineEnd, false, 0};
}

// Checks whether `c` starts a line when the text is laid out from `a`. If so, a segment already
// laid out from `c` can be kept; nullopt means the lines now fall differently there.
std::optional<SegmentedParagraph::Segment> SegmentedParagraph::layoutTo(int a, int c) {
  const int length = static_cast<int>(plain_.size());
  for (int lookahead = kFirstLookahead;; lookahead *= 2) {
    const int sliceEnd = std::min(c + lookahead, length);
    auto painter = painterFor(a, sliceEnd);
    const auto& lines = painter->lines();
    const LineMetric& line = lines[static_cast<std::size_t>(painter->lineIndexOf({c - a, false}))];
    // The line at `c` is settled once it ends before the slice does. Otherwise the lookahead
    // doubles, at the latest until the slice holds the rest of the text, so the loop ends.
    const bool conclusive = sliceEnd == length || line.end < sliceEnd - a;
    if (!conclusive) continue;
    if (line.start != c - a) return std::nullopt;
    const int firstLineEnd = lines.front().end;
    return Segment{a, c, std::move(painter), line.top, firstLineEnd, false, 0};
  }
}

SegmentedParagraph::Segment SegmentedParagraph::layoutEnd(int a) {
  auto painter = painterFor(a, static_cast<int>(plain_.size()));
  const double height = painter->height();
  const int firstLineEnd = painter->lines().front().end;
  return Segment{a, static_cast<int>(plain_.size()), std::move(painter), height, firstLineEnd, false, 0};
}

// Takes `c` as a line start without checking, which costs one painter and no retries. The stale
// mark tells `heal` to come back to it.
SegmentedParagraph::Segment SegmentedParagraph::layoutForced(int a, int c) {
  auto painter = painterFor(a, c);
  const double height = painter->height();
  const int firstLineEnd = painter->lines().front().end;
  return Segment{a, c, std::move(painter), height, firstLineEnd, true, 0};
}

// Appends new segments after `leading`, from `a` on, until one meets a segment of `trailing` or
// the text ends. `trailing` still carries offsets of the old text and `shift` converts them: after
// 3 units were inserted, an old start of 500 means 503.
SegmentedParagraph::Segments SegmentedParagraph::segmentFrom(int a, Segments leading, int shift,
                                                             Segments trailing) {
  Segments out = std::move(leading);
  const int length = static_cast<int>(plain_.size());
  std::size_t next = 0;
  int failedJoins = 0;
  for (;;) {
    // Drops old segments that the new cuts have passed, and those that start so close after `a`
    // that joining them would leave a very short segment. Their text is laid out again.
    while (next < trailing.size() && trailing[next].start + shift < a + kNearDistance)
      ++next;
    if (next < trailing.size() && trailing[next].start + shift - a <= kJoinDistance) {
      const int c = trailing[next].start + shift;
      // After kJoinFailures failed attempts the join is forced, so the segments from `c` on are
      // still kept, at the price of one stale segment.
      std::optional<Segment> joined =
          failedJoins < kJoinFailures ? layoutTo(a, c) : std::optional<Segment>(layoutForced(a, c));
      if (joined) {
        out.push_back(std::move(*joined));
        // The text from `c` on is unchanged, so these painters stay as they are and only their
        // offsets move.
        for (std::size_t k = next; k < trailing.size(); ++k) {
          trailing[k].start += shift;
          trailing[k].end += shift;
          out.push_back(std::move(trailing[k]));
        }
        return out;
      }
      // A failed join falls through to an ordinary cut, and the next round tries again from there.
      ++failedJoins;
    }
    // A short rest becomes one last segment. An empty text comes here at once and still gets a
    // segment, with a painter that can place a caret.
    if (length - a <= kEndRun) {
      out.push_back(layoutEnd(a));
      return out;
    }
    Segment cut = layoutCut(a);
    a = cut.end;
    out.push_back(std::move(cut));
  }
}

// The span pointer decides whether the text has changed, so new text must come as a new span
// object. The same width with a new span goes to `relayout`; a new width alone keeps the old cuts
// when there are at least three segments; other cases start from 0.
void SegmentedParagraph::layout(double width) {
  if (!text_) return;
  if (width_ && *width_ == width && !segments_.empty()) {
    if (text_ == laidText_) return;
    relayout();
  } else if (width_ && *width_ != width && segments_.size() >= 3 && text_ == laidText_) {
    width_ = width;
    Segments old = std::move(segments_);
    segments_.clear();
    // The old cuts need not be line starts at the new width, so every segment but the last is
    // forced and left for `heal`.
    for (std::size_t i = 0; i < old.size(); ++i)
      segments_.push_back(i + 1 < old.size() ? layoutForced(old[i].start, old[i].end)
                                             : layoutEnd(old[i].start));
  } else {
    width_ = width;
    segments_.clear();
    segments_ = segmentFrom(0, {}, 0, {});
  }
  // Records what the segments were built from, as the next `relayout` compares against it.
  laidText_ = text_;
  laidPlain_ = plain_;
  positionSegments();
}

// Narrows the change to the range [a, b) of the old text, taking the common prefix and suffix of
// both characters and styles. Layout restarts at the segment around `a`, and segments from `b` on
// are offered for reuse.
void SegmentedParagraph::relayout() {
  const std::u16string& before = laidPlain_;
  const std::u16string& after = plain_;
  const auto oldLength = static_cast<std::int64_t>(before.size());
  const auto newLength = static_cast<std::int64_t>(after.size());
  // Equal texts leave both at full length, so that only the styles can narrow them.
  std::int64_t prefix = oldLength;
  std::int64_t suffix = oldLength;
  if (before != after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    prefix =
        std::mismatch(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(shorter), after.begin())
            .first -
        before.begin();
    // The suffix may not run into the prefix. From "aa" to "aaa" the prefix is 2, so no room is
    // left, the suffix is 0, and the change is an insertion at 2.
    const std::size_t room = shorter - static_cast<std::size_t>(prefix);
    suffix =
        std::mismatch(before.rbegin(), before.rbegin() + static_cast<std::ptrdiff_t>(room), after.rbegin())
            .first -
        before.rbegin();
  }
  const auto oldRuns = styleRuns(laidText_);
  const auto newRuns = styleRuns(text_);
  const std::int64_t p = firstStyleDifference(oldRuns, newRuns, prefix);
  const std::int64_t s =
      firstStyleDifference(fromEnd(oldRuns, oldLength), fromEnd(newRuns, newLength), suffix);
  const auto a = static_cast<int>(std::min(p, prefix));
  const auto b = static_cast<int>(oldLength - std::min(s, suffix));
  // An insertion also gives an empty old range, so the lengths have to be equal as well before the
  // segments can stay untouched.
  if (a >= b && oldLength == newLength) return;

  std::size_t d = segmentIndexAt(a);
  // A change in a segment's first line can let words move up to the line above, which the previous
  // segment owns. With start 1000 and firstLineEnd 80, a change at 1050 steps back one segment,
  // and one at 1080 does not.
  if (d > 0 && a < segments_[d].start + segments_[d].firstLineEnd) --d;
  const int from = segments_[d].start;
  Segments leading;
  Segments trailing;
  // Segment `d` and later ones that start before `b` go into neither list, and segmentFrom lays
  // their text out anew.
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i < d)
      leading.push_back(std::move(segments_[i]));
    else if (i > d && segments_[i].start >= b)
      trailing.push_back(std::move(segments_[i]));
  }
  segments_ =
      segmentFrom(from, std::move(leading), static_cast<int>(newLength - oldLength), std::move(trailing));
}

bool SegmentedParagraph::needsHealing() const {
  return std::any_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.stale; });
}

// Repairs the first stale segment only, so a caller repeats it while needsHealing holds; a forced
// join may leave a new stale segment further on. It reads the current text with the offsets of the
// last layout, so it must not run between `setText` and `layout`.
bool SegmentedParagraph::heal() {
  auto stale = std::find_if(segments_.begin(), segments_.end(), [](const Segment& s) { return s.stale; });
  if (stale == segments_.end() || !text_ || !width_) return false;
  const auto index = static_cast<std::size_t>(stale - segments_.begin());
  const int from = stale->start;
  Segments leading;
  Segments trailing;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i < index)
      leading.push_back(std::move(segments_[i]));
    else if (i > index)
      trailing.push_back(std::move(segments_[i]));
  }
  segments_ = segmentFrom(from, std::move(leading), 0, std::move(trailing));
  positionSegments();
  return true;
}

// Has to run after each change to segments_, since the height, the lookup by y and painting all
// read `top`.
void SegmentedParagraph::positionSegments() {
  double top = 0;
  for (Segment& segment : segments_) {
    segment.top = top;
    top += segment.height;
  }
}

double SegmentedParagraph::height() const {
  return segments_.empty() ? 0.0 : segments_.back().top + segments_.back().height;
}

// Finds the last segment that starts at or before `offset`. With starts 0, 900 and 1800, offset
// 899 gives 0 and 900 gives 1. Offsets past the end give the last segment. An empty list also
// gives 0, so callers check for that first.
std::size_t SegmentedParagraph::segmentIndexAt(int offset) const {
  auto found = std::upper_bound(segments_.begin(), segments_.end(), offset,
                                [](int at, const Segment& s) { return at < s.start; });
  return found == segments_.begin() ? 0 : static_cast<std::size_t>(found - segments_.begin()) - 1;
}

// A y above the paragraph gives the first segment and one below it the last.
std::size_t SegmentedParagraph::segmentIndexAtY(double y) const {
  auto found = std::upper_bound(segments_.begin(), segments_.end(), y,
                                [](double at, const Segment& s) { return at < s.top; });
  return found == segments_.begin() ? 0 : static_cast<std::size_t>(found - segments_.begin()) - 1;
}

LineCaret SegmentedParagraph::caretAt(TextPosition position) const {
  if (segments_.empty()) return {};
  std::size_t index = segmentIndexAt(position.offset);
  // Upstream at a cut is the end of the line above it, which the segment
  // before draws (its painter holds that line whole).
  if (position.upstream && index > 0 && position.offset == segments_[index].start) --index;
  const Segment& segment = segments_[index];
  LineCaret caret = segment.painter->caret({position.offset - segment.start, position.upstream});
  caret.offset.ry() += segment.top;
  return caret;
}

TextPosition SegmentedParagraph::getPositionForOffset(QPointF point) const {
  if (segments_.empty()) return {};
  const Segment& segment = segments_[segmentIndexAtY(point.y())];
  TextPosition local = segment.painter->positionForPoint(point - QPointF(0, segment.top));
  // The painter can answer with an offset in its lookahead text, which belongs to the next
  // segment; the clamp holds it to this one.
  local.offset = std::clamp(local.offset, 0, segment.end - segment.start);
  return {local.offset + segment.start, local.upstream};
}

DisplayRange SegmentedParagraph::getLineBoundary(int offset) const {
  if (segments_.empty()) return {};
  const Segment& segment = segments_[segmentIndexAt(offset)];
  const DisplayRange local = segment.painter->lineBoundary(offset - segment.start);
  return {local.start + segment.start, std::min(local.end + segment.start, segment.end)};
}

// `a` and `b` may come in either order, and equal ones give no boxes. `top` and `bottom` limit the
// work to lines near that band; infinite values set no limit.
std::vector<QRectF> SegmentedParagraph::getBoxesForSelection(int a, int b, double top, double bottom) const {
  std::vector<QRectF> out;
  if (segments_.empty() || bottom < top) return out;
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  std::size_t index = segmentIndexAt(lo);
  if (std::isfinite(top)) index = std::max(index, segmentIndexAtY(top));
  for (; index < segments_.size(); ++index) {
    const Segment& segment = segments_[index];
    if (segment.start >= std::max(hi, lo + 1) || bottom < segment.top) break;
    const int length = segment.end - segment.start;
    int from = std::clamp(lo - segment.start, 0, length);
    int to = std::clamp(hi - segment.start, 0, length);
    if (from == to) continue;
    const TextPainter& painter = *segment.painter;
    int firstLine = 0;
    int lastLine = std::numeric_limits<int>::max();
    // Narrows the range to the lines from `top` on, so a long segment does not build boxes for
    // lines above the band.
    if (top > segment.top) {
      firstLine = painter.lineIndexAtY(top - segment.top);
      from = std::max(from, painter.lines()[static_cast<std::size_t>(firstLine)].start);
    }
    if (bottom < segment.top + segment.height) {
      lastLine = painter.lineIndexAtY(bottom - segment.top);
      // `length` bounds the range again, which keeps the units of the lookahead lines out.
      to = std::min({to, painter.lines()[static_cast<std::size_t>(lastLine)].end + 1, length});
    }
    if (from >= to) continue;
    for (const QRectF& box : painter.boxes(from, to, firstLine, lastLine))
      out.push_back(box.translated(0, segment.top));
  }
  return out;
}

void SegmentedParagraph::paint(QPainter& painter, QPointF offset, double top, double bottom) const {
  if (segments_.empty() || bottom < top) return;
  const double width = width_.value_or(0);
  std::size_t index = std::isfinite(top) ? segmentIndexAtY(top) : 0;
  for (; index < segments_.size(); ++index) {
    const Segment& segment = segments_[index];
    if (bottom < segment.top) break;
    if (top > segment.top + segment.height) continue;
    // Horizontal slack lets glyphs overhang; the vertical clip hides the
    // lookahead lines.
    const QRectF clip(offset.x() - width, offset.y() + segment.top, 3 * width, segment.height);
    // The clip bounds what may show, while this window tells the painter which part is wanted: the
    // clip cut down to the band from `top` to `bottom`. Infinite limits drop out in the max and
    // min.
    const QRectF window(
        clip.left(), std::max(clip.top(), offset.y() + top), clip.width(),
        std::min(clip.bottom(), offset.y() + bottom) - std::max(clip.top(), offset.y() + top));
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    segment.painter->paint(painter, QPointF(offset.x(), offset.y() + segment.top), window);
    painter.restore();
  }
}

// width_ and laidText_ stay set, but `layout` finds no segments and so builds everything again.
void SegmentedParagraph::dispose() { segments_.clear(); }

// The painter pointers stay owned by the segments and last only until a layout, `heal` or
// `dispose` replaces them.
std::vector<SegmentedParagraph::SegmentInfo> SegmentedParagraph::segments() const {
  std::vector<SegmentInfo> out;
  out.reserve(segments_.size());
  for (const Segment& s : segments_)
    out.push_back({s.start, s.end, s.top, s.height, s.stale, s.painter.get()});
  return out;
}

}  // namespace vardle::editor
