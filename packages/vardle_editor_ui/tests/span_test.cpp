/*
 * Checks the two operations on span trees: cutting a range out of a tree, and rating how far two
 * trees differ. Each test builds a small tree with Span::text and Span::placeholder, runs the
 * operation and inspects the resulting spans. Offsets count UTF-16 units, with a placeholder
 * taking one.
 */
#include "vardle_editor_ui/span.h"

#include <gtest/gtest.h>

#include "text_fixtures.h"
#include "vardle_editor_ui/segmented_paragraph.h"

namespace vardle::editor {
namespace {

using segmented_paragraph::sliceSpan;

// Spells a span's own text before its children, depth first, so a slice can be compared as one
// string. Only a child placeholder becomes #.
std::u16string texts(const SpanPtr& span) {
  std::u16string out = span->ownText();
  for (const SpanPtr& child : span->children())
    out += child->kind() == Span::Kind::placeholder ? u"#" : texts(child);
  return out;
}

TEST(SliceSpan, CutsTextsKeepsPlaceholdersAndWholeLabels) {
  SpanStyle red;
  red.color = Qt::red;
  const SpanPtr marker = Span::placeholder();
  const SpanPtr labelled = Span::text(u"abc", red, {}, u"label");
  const SpanPtr root = Span::text(u"", test::bodyStyle(), {labelled, marker, Span::text(u"defg")});
  EXPECT_EQ(plainText(root), u"abc\uFFFCdefg");

  // The end is exclusive. The children cover 0-3, 3-4 and 4-8, so 1 to 5 leaves bc, the
  // placeholder and d.
  const SpanPtr middle = sliceSpan(root, 1, 5);
  EXPECT_EQ(texts(middle), u"bc#d");
  EXPECT_EQ(middle->style(), test::bodyStyle());
  EXPECT_EQ(middle->children()[0]->style(), red);
  EXPECT_FALSE(middle->children()[0]->semanticsLabel());  // cut: the label goes
  EXPECT_EQ(middle->children()[1], marker);               // the same placeholder

  const SpanPtr whole = sliceSpan(root, 0, 3);
  EXPECT_EQ(whole->children()[0], labelled);  // wholly inside: kept as it is
  EXPECT_EQ(texts(sliceSpan(root, 3, 4)), u"#");
  const SpanPtr none = sliceSpan(root, 20, 30);
  EXPECT_TRUE(none->children().empty());
  EXPECT_EQ(none->length(), 0);
  EXPECT_EQ(none->style(), test::bodyStyle());
}

TEST(CompareSpans, RanksTheKindOfChange) {
  SpanStyle bold;
  bold.fontWeight = 700;
  SpanStyle red;
  red.color = Qt::red;
  // Builds a new tree on each call, so the second case below must be found identical by content,
  // not by pointer.
  const auto tree = [](std::u16string text, std::optional<SpanStyle> style,
                       std::optional<std::u16string> label) {
    return Span::text(u"", test::bodyStyle(),
                      {Span::text(u"ab"), Span::text(std::move(text), style, {}, label)});
  };
  const SpanPtr base = tree(u"cd", std::nullopt, std::nullopt);
  struct Case {
    SpanPtr other;
    SpanChange expected;
  };
  const Case cases[] = {
      {base, SpanChange::identical},
      {tree(u"cd", std::nullopt, std::nullopt), SpanChange::identical},
      {tree(u"cd", std::nullopt, u"label"), SpanChange::metadata},
      {tree(u"cd", red, std::nullopt), SpanChange::paint},
      {tree(u"cd", bold, std::nullopt), SpanChange::layout},
      {tree(u"ce", std::nullopt, std::nullopt), SpanChange::layout},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(compareSpans(base, cases[i].other), cases[i].expected) << i;
}

}  // namespace
}  // namespace vardle::editor
