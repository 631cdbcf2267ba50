#pragma once

// Styled span trees: the display text of a block as the editor lays it out.
//
// A span is either a text span (its own text, an optional style, an optional
// label for assistive technology, and child spans) or a placeholder that
// stands for one unit of inline content (shown as U+FFFC). A span's style
// applies to its own text and, where a child sets nothing, to its children.
// Offsets count UTF-16 units of the plain text: a span's own text, then its
// children in order; a placeholder counts one.
//
// Spans are immutable and shared (`SpanPtr`); identity tells a caller that
// nothing changed. Pure values: any thread may read them.

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardle::editor {

// A text style in logical pixels; an absent field is inherited.
struct SpanStyle {
  std::optional<QString> fontFamily;
  std::optional<double> fontSize;
  std::optional<int> fontWeight;  // 100..900
  std::optional<bool> italic;
  std::optional<double> height;  // line height as a multiple of the font size
  std::optional<QColor> color;
  std::optional<QColor> background;
  std::optional<bool> underline;
  std::optional<bool> lineThrough;
  std::optional<QColor> decorationColor;

  // This style with every field that `over` sets taken from `over`.
  SpanStyle mergedWith(const SpanStyle& over) const;
  // True when a field that changes glyph shapes or line heights differs.
  bool affectsLayout(const SpanStyle& other) const;
  friend bool operator==(const SpanStyle&, const SpanStyle&) = default;
};

class Span;
using SpanPtr = std::shared_ptr<const Span>;

class Span {
 public:
  enum class Kind : std::uint8_t { text, placeholder };

  static SpanPtr text(std::u16string text, std::optional<SpanStyle> style = std::nullopt,
                      std::vector<SpanPtr> children = {},
                      std::optional<std::u16string> semanticsLabel = std::nullopt);
  static SpanPtr placeholder(std::optional<SpanStyle> style = std::nullopt);

  Kind kind() const noexcept { return kind_; }
  const std::u16string& ownText() const noexcept { return text_; }
  const std::optional<SpanStyle>& style() const noexcept { return style_; }
  const std::vector<SpanPtr>& children() const noexcept { return children_; }
  const std::optional<std::u16string>& semanticsLabel() const noexcept { return semanticsLabel_; }
  // Units of the whole subtree (computed once at construction).
  std::int64_t length() const noexcept { return length_; }

  Span(Kind kind, std::u16string text, std::optional<SpanStyle> style, std::vector<SpanPtr> children,
       std::optional<std::u16string> semanticsLabel);

 private:
  Kind kind_;
  std::u16string text_;
  std::optional<SpanStyle> style_;
  std::vector<SpanPtr> children_;
  std::optional<std::u16string> semanticsLabel_;
  std::int64_t length_ = 0;
};

inline constexpr char16_t kPlaceholderUnit = u'\uFFFC';

// The plain text of a tree.
std::u16string plainText(const SpanPtr& span);

// One stretch of text with the styles of every span above it, outermost
// first (an entry is null where a span sets no style).
struct StyleRun {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<const SpanStyle*> stack;
};
// The runs of a tree in text order; empty texts give none. The pointers live
// as long as the tree.
std::vector<StyleRun> styleRuns(const SpanPtr& span);
// The run's styles merged outermost first.
SpanStyle resolvedStyle(const StyleRun& run);

// How two trees differ, from least to most: nothing, only labels, only
// colours and decorations, or text and glyph shapes.
enum class SpanChange : std::uint8_t { identical, metadata, paint, layout };
SpanChange compareSpans(const SpanPtr& before, const SpanPtr& after);
// The same with the trees' plain texts at hand.
SpanChange compareSpans(const SpanPtr& before, const SpanPtr& after, std::u16string_view beforePlain,
                        std::u16string_view afterPlain);

}  // namespace vardle::editor
