/*
 * Checks the node symbol on two levels. The paint function runs against a sink that records draw
 * calls, so shape, call count and geometry are compared without pixels. The widget is rendered
 * into an image and then asked for its accessibility state.
 */
#include "desktop_graph_views/kind_glyph.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>

#include "desktop_graph_views/graph_colors.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::graphview {
namespace {

using Kind = RecordedCall::Kind;

TEST(KindGlyphTest, SymbolsPerKindInABoxUseHalfTheShorterSide) {
  struct Case {
    int kind;
    Kind first;
    std::size_t calls;
  };
  // The last row passes a bare number instead of a named kind and still expects one circle, so an
  // unknown kind draws something.
  const Case cases[] = {
      {node_kind::document, Kind::fillRoundedRect, 1},
      {node_kind::project, Kind::fillCircle, 2},
      {node_kind::topic, Kind::fillCircle, 3},
      {node_kind::group, Kind::fillCircle, 2},
      {node_kind::term, Kind::fillPath, 1},
      {node_kind::site, Kind::fillPath, 1},
      {node_kind::person, Kind::fillCircle, 1},
      {node_kind::more, Kind::fillCircle, 1},
      {42, Kind::fillCircle, 1},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    // The box is deliberately not square. Its shorter side is 10, so a circle has radius 5 and
    // sits at the centre (5, 7), while a path is 10 high.
    paintKindGlyph(sink, c.kind, Qt::red, QSizeF(10, 14));
    ASSERT_EQ(sink.calls().size(), c.calls) << c.kind;
    EXPECT_EQ(sink.calls().front().kind, c.first) << c.kind;
    if (c.first == Kind::fillCircle) {
      EXPECT_EQ(sink.calls().front().radius, 5) << c.kind;
      EXPECT_EQ(sink.calls().front().at, QPointF(5, 7)) << c.kind;
    }
    if (c.first == Kind::fillPath) {
      EXPECT_EQ(sink.calls().front().rect.height(), 10) << c.kind;
    }
    if (c.first == Kind::fillRoundedRect) {
      EXPECT_NEAR(sink.calls().front().rect.width(), 8.5, 1e-9);
    }
  }
}

TEST(KindGlyphTest, WidgetPaintsItsColourAndIsHiddenFromAssistiveTechnology) {
  KindGlyph glyph(node_kind::person, QColor(0xD9, 0x76, 0x2B), 14);
  QImage image(14, 14, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  glyph.render(&image);
  EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(7, 7), QColor(0xD9, 0x76, 0x2B), 2));
  // The circle leaves the corner free. The wide tolerance of 40 admits a widget background that is
  // not pure white.
  EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(0, 0), Qt::white, 40));
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&glyph);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->state().invisible);
}

}  // namespace
}  // namespace qavro::graphview
