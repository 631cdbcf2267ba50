/*
 * Checks the standard editor style, the colours and task text derived from it, and the defaults of
 * embed lines. EditorStyle::standard() takes a base text style, a brightness and a contrast flag,
 * and fields() exposes the result. The tests pin exact values, so a deliberate change to the
 * standard look has to be made here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vardle_editor_core/embed_display.h"
#include "vardle_editor_core/style.h"

namespace vardle::editor {
namespace {

TEST(EditorStyleStandard, FillsTheBaseOnlyWhereItHasNothing) {
  TextStyle base;
  base.fontSize = 17;
  const EditorStyle style = EditorStyle::standard(base, Brightness::light, false);
  const EditorStyleFields& f = style.fields();
  // The size given in the base is kept, while the missing line height and colour are filled in.
  // With an empty base the size becomes 15, as checked at the end.
  EXPECT_EQ(f.body->fontSize, 17);
  EXPECT_EQ(f.body->height, 1.45);
  EXPECT_EQ(f.body->color, 0xFF1F1F1Fu);
  std::vector<double> sizes;
  for (const TextStylePtr& heading : f.headings) {
    sizes.push_back(*heading->fontSize);
    EXPECT_EQ(heading->fontWeight, 600);
    EXPECT_EQ(heading->height, 1.3);
  }
  EXPECT_EQ(sizes, (std::vector<double>{26, 21, 18}));
  EXPECT_EQ(f.codeText->fontFamily, std::optional<std::string>("DejaVu Sans Mono"));
  EXPECT_EQ(f.codeText->fontSize, 13);
  EXPECT_EQ(f.codeText->height, 1.4);
  EXPECT_EQ(EditorStyle::standard(TextStyle{}, Brightness::dark, false).fields().body->fontSize, 15);
  EXPECT_EQ(EditorStyle::standard(TextStyle{}, Brightness::dark, false).fields().body->color, 0xFFE6E6E6u);
}

TEST(EditorStyleStandard, HighContrastChangesOnlySelectionMutedAndBorder) {
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    // The fields are copied for both settings so that they can be compared one by one for the same
    // brightness.
    EditorStyleFields normal = EditorStyle::standard(TextStyle{}, brightness, false).fields();
    EditorStyleFields contrast = EditorStyle::standard(TextStyle{}, brightness, true).fields();
    EXPECT_NE(normal.selection, contrast.selection);
    EXPECT_NE(normal.muted, contrast.muted);
    EXPECT_NE(normal.border, contrast.border);
    contrast.selection = normal.selection;
    contrast.muted = normal.muted;
    contrast.border = normal.border;
    EXPECT_EQ(contrast.accent, normal.accent);
    EXPECT_EQ(contrast.highlights, normal.highlights);
    // The body style is held by pointer, so it is dereferenced to compare values rather than
    // objects.
    EXPECT_EQ(*contrast.body, *normal.body);
  }
  const EditorStyleFields dark = EditorStyle::standard(TextStyle{}, Brightness::dark, true).fields();
  EXPECT_EQ(dark.selection, 0xAA4A78C2u);
  EXPECT_EQ(dark.muted, 0xFFD0D0D0u);
  EXPECT_EQ(dark.border, 0xFF9A9A9Au);
  EXPECT_EQ(dark.protectedBackground, 0x22FFB74Du);
  EXPECT_EQ(dark.imageMaxHeight, 480);
}

TEST(EditorStyleHighlight, KnownValuesAndTheYellowFallback) {
  const EditorStyle dark = EditorStyle::standard(TextStyle{}, Brightness::dark, false);
  EXPECT_EQ(dark.highlight(Json("green")), 0x664CAF50u);
  // An unknown name and a value that is not a string both end at the yellow entry of the table.
  EXPECT_EQ(dark.highlight(Json("teal")), 0x66C9A400u);
  EXPECT_EQ(dark.highlight(Json(true)), 0x66C9A400u);
  EditorStyleFields noYellow = dark.fields();
  // With no yellow in the table either, highlight() falls back to a fixed colour of its own.
  noYellow.highlights = {{"green", 1}};
  EXPECT_EQ(EditorStyle(noYellow).highlight(Json("teal")), 0x88FFE45Cu);
}

TEST(EditorStyleClosedTask, DerivedOncePerStyleObject) {
  const EditorStyle style = EditorStyle::standard(TextStyle{}, Brightness::light, false);
  const TextStylePtr closed = style.closedTask(style.fields().body);
  // Text styles are shared pointers, so this compares objects: asking again with the same pointer
  // returns the style derived the first time.
  EXPECT_EQ(style.closedTask(style.fields().body), closed);
  EXPECT_EQ(closed->color, style.fields().muted);
  EXPECT_EQ(closed->decoration, TextDecoration::lineThrough);
  EXPECT_EQ(closed->decorationColor, style.fields().muted);
  EXPECT_EQ(closed->fontSize, style.fields().body->fontSize);
  // This copy has equal values but another address and gets a derived style of its own. Reuse
  // therefore depends on passing the same pointer, not an equal style.
  auto equalButOther = std::make_shared<const TextStyle>(*style.fields().body);
  EXPECT_NE(style.closedTask(equalButOther), closed);
}

TEST(EmbedRecords, TextFormsAndDefaults) {
  EXPECT_EQ(toString(EmbedLineKind::numbered), "EmbedLineKind.numbered");
  EXPECT_EQ(toString(EmbedLineKind::note), "EmbedLineKind.note");
  // Just the text and the kind are given; level and number then start at 1, and even a task line
  // starts unchecked.
  const EmbedLine line{"Item", EmbedLineKind::task};
  EXPECT_EQ(line.level, 1);
  EXPECT_EQ(line.number, 1);
  EXPECT_FALSE(line.checked);
}

}  // namespace
}  // namespace vardle::editor
