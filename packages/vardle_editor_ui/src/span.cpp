/*
 * Builds immutable trees of styled spans, flattens them to plain text and to style runs, and
 * grades how far two trees differ. The constructor sums lengths from the children up; plainText
 * and styleRuns then walk a tree in the same order, a span's own text before its children, so
 * compareSpans can line up both results by offset. Offsets count UTF-16 units, and a placeholder
 * takes exactly one in each of these walks.
 */
#include "vardle_editor_ui/span.h"

#include <utility>

namespace vardle::editor {

namespace {

template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

// The stack holds one entry per span from the root down, null where a span has no style. Runs copy
// these pointers, not the styles, so a run may be read only while its tree is alive.
void collectRuns(const Span& span, std::vector<const SpanStyle*>& stack, std::int64_t& offset,
                 std::vector<StyleRun>& out) {
  stack.push_back(span.style() ? &*span.style() : nullptr);
  if (span.kind() == Span::Kind::placeholder) {
    out.push_back({offset, offset + 1, stack});
    offset += 1;
  } else {
    if (!span.ownText().empty()) {
      const auto length = static_cast<std::int64_t>(span.ownText().size());
      out.push_back({offset, offset + length, stack});
      offset += length;
    }
    for (const SpanPtr& child : span.children())
      collectRuns(*child, stack, offset, out);
  }
  stack.pop_back();
}

void appendText(const Span& span, std::u16string& out) {
  if (span.kind() == Span::Kind::placeholder) {
    out.push_back(kPlaceholderUnit);
    return;
  }
  out += span.ownText();
  for (const SpanPtr& child : span.children())
    appendText(*child, out);
}

// Walks both trees in step and compares labels and child counts only. Text and styles are left to
// compareSpans, which calls this last.
bool sameLabels(const Span& a, const Span& b) {
  if (a.semanticsLabel() != b.semanticsLabel() || a.children().size() != b.children().size()) return false;
  for (std::size_t i = 0; i < a.children().size(); ++i)
    if (!sameLabels(*a.children()[i], *b.children()[i])) return false;
  return true;
}

}  // namespace

SpanStyle SpanStyle::mergedWith(const SpanStyle& over) const {
  SpanStyle out = *this;
  take(out.fontFamily, over.fontFamily);
  take(out.fontSize, over.fontSize);
  take(out.fontWeight, over.fontWeight);
  take(out.italic, over.italic);
  take(out.height, over.height);
  take(out.color, over.color);
  take(out.background, over.background);
  take(out.underline, over.underline);
  take(out.lineThrough, over.lineThrough);
  take(out.decorationColor, over.decorationColor);
  return out;
}

// Colours, background and line decorations are left out because a change in them needs only a
// repaint.
bool SpanStyle::affectsLayout(const SpanStyle& other) const {
  return fontFamily != other.fontFamily || fontSize != other.fontSize || fontWeight != other.fontWeight ||
         italic != other.italic || height != other.height;
}

Span::Span(Kind kind, std::u16string text, std::optional<SpanStyle> style, std::vector<SpanPtr> children,
           std::optional<std::u16string> semanticsLabel)
    : kind_(kind),
      text_(std::move(text)),
      style_(std::move(style)),
      children_(std::move(children)),
      semanticsLabel_(std::move(semanticsLabel)) {
  // A placeholder counts as one unit whatever text or children it was given, which matches
  // appendText and collectRuns.
  if (kind_ == Kind::placeholder) {
    length_ = 1;
    return;
  }
  length_ = static_cast<std::int64_t>(text_.size());
  for (const SpanPtr& child : children_)
    length_ += child->length();
}

SpanPtr Span::text(std::u16string text, std::optional<SpanStyle> style, std::vector<SpanPtr> children,
                   std::optional<std::u16string> semanticsLabel) {
  return std::make_shared<const Span>(Kind::text, std::move(text), std::move(style), std::move(children),
                                      std::move(semanticsLabel));
}

SpanPtr Span::placeholder(std::optional<SpanStyle> style) {
  return std::make_shared<const Span>(Kind::placeholder, std::u16string(), std::move(style),
                                      std::vector<SpanPtr>{}, std::nullopt);
}

std::u16string plainText(const SpanPtr& span) {
  std::u16string out;
  if (!span) return out;
  out.reserve(static_cast<std::size_t>(span->length()));
  appendText(*span, out);
  return out;
}

std::vector<StyleRun> styleRuns(const SpanPtr& span) {
  std::vector<StyleRun> out;
  if (!span) return out;
  std::vector<const SpanStyle*> stack;
  std::int64_t offset = 0;
  collectRuns(*span, stack, offset, out);
  return out;
}

// Merges from the root inwards, so the innermost span that sets a field wins.
SpanStyle resolvedStyle(const StyleRun& run) {
  SpanStyle out;
  for (const SpanStyle* style : run.stack)
    if (style != nullptr) out = out.mergedWith(*style);
  return out;
}

SpanChange compareSpans(const SpanPtr& before, const SpanPtr& after) {
  if (before == after) return SpanChange::identical;
  if (!before || !after) return SpanChange::layout;
  return compareSpans(before, after, plainText(before), plainText(after));
}

SpanChange compareSpans(const SpanPtr& before, const SpanPtr& after, std::u16string_view beforePlain,
                        std::u16string_view afterPlain) {
  if (before == after) return SpanChange::identical;
  if (!before || !after || beforePlain != afterPlain) return SpanChange::layout;
  const auto a = styleRuns(before);
  const auto b = styleRuns(after);
  // A different number of runs already counts as paint: "ab" in one span against "a" and "b" in
  // two reports paint even when the styles are equal.
  bool paint = a.size() != b.size();
  std::size_t i = 0;
  std::size_t j = 0;
  // Compare the resolved styles over every stretch where both run lists agree.
  while (i < a.size() && j < b.size()) {
    const SpanStyle sa = resolvedStyle(a[i]);
    const SpanStyle sb = resolvedStyle(b[j]);
    // A layout difference ends the search at once, while a paint difference is only noted, since a
    // later stretch may still need layout.
    if (sa.affectsLayout(sb)) return SpanChange::layout;
    if (!(sa == sb)) paint = true;
    // The shorter run decides the step. With [0,4) against [0,2) and [2,4), end is 2 and only j
    // moves; then end is 4 and both move.
    const std::int64_t end = std::min(a[i].end, b[j].end);
    if (a[i].end == end) ++i;
    if (b[j].end == end) ++j;
  }
  if (paint) return SpanChange::paint;
  return sameLabels(*before, *after) ? SpanChange::identical : SpanChange::metadata;
}

}  // namespace vardle::editor
