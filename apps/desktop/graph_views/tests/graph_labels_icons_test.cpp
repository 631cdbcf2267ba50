/*
 * Checks the two stores that the painter fills and draws from: laid-out labels and icon glyphs.
 * The label cache finds a text by key and width, lays it out on a miss, drops the least recently
 * used entry when full and empties itself when useStyle brings a different style. The icon store
 * works in two steps: add queues placements, and flush groups them by glyph and colour into atlas
 * draws on a sink, then clears the queue but keeps the rendered images.
 */
#include <gtest/gtest.h>

#include "desktop_graph_views/graph_icons.h"
#include "desktop_graph_views/graph_label_cache.h"

namespace qavro::graphview {
namespace {

// The base style of these tests. It is called where a style value is needed and passed uncalled
// where the cache expects a callable.
LabelStyle plain() { return LabelStyle{QStringLiteral("DejaVu Sans"), 11.5, 400, Qt::black, 1.2}; }

TEST(GraphLabelCache, DropsTheLeastRecentlyUsedBeyond900) {
  GraphLabelCache cache;
  cache.useStyle({plain()});
  const auto style = [] { return plain(); };
  for (int i = 0; i < 900; ++i)
    cache.get(QString::number(i), QString::number(i), style, 220);
  cache.get(QStringLiteral("1"), QStringLiteral("1"), style, 220);  // read in between
  // The cache holds its full 900 entries, so this insertion has to evict one. Entry 0 was used
  // longest ago and goes; the size stays at 900.
  cache.get(QStringLiteral("new"), QStringLiteral("new"), style, 220);
  EXPECT_EQ(cache.size(), 900u);
  EXPECT_FALSE(cache.contains(QStringLiteral("0"), 220));
  EXPECT_TRUE(cache.contains(QStringLiteral("1"), 220));
  EXPECT_TRUE(cache.contains(QStringLiteral("new"), 220));
}

TEST(GraphLabelCache, AStyleChangeEmptiesItAndAnEqualStyleKeepsIt) {
  GraphLabelCache cache;
  cache.useStyle({plain()});
  const LaidOutText& first = cache.get(QStringLiteral("a"), QStringLiteral("Alpha"), plain, 220);
  EXPECT_EQ(first.color, QColor(Qt::black));
  // A separately built style with equal values must not count as a change, or the labels would be
  // laid out again on each call.
  cache.useStyle({plain()});
  EXPECT_EQ(cache.size(), 1u);
  // A theme change: the text colour differs; the label is laid out again.
  cache.useStyle({plain().withColor(Qt::white)});
  EXPECT_EQ(cache.size(), 0u);
  const LaidOutText& again = cache.get(
      QStringLiteral("a"), QStringLiteral("Alpha"), [] { return plain().withColor(Qt::white); }, 220);
  EXPECT_EQ(again.color, QColor(Qt::white));
  // A text-size change, too.
  const double width = again.width;
  cache.useStyle({plain().withSize(20)});
  EXPECT_GT(cache
                .get(
                    QStringLiteral("a"), QStringLiteral("Alpha"), [] { return plain().withSize(20); }, 220)
                .width,
            width);
}

// Width is part of the lookup. If it were not, the second call would return the label laid out for
// 400, which does not fit into 60.
TEST(GraphLabelCache, TheSameKeyAtAnotherWidthIsAnotherLabel) {
  GraphLabelCache cache;
  const QString text = QStringLiteral("A rather long label that needs room");
  const double wide = cache.get(QStringLiteral("k"), text, plain, 400).width;
  const double narrow = cache.get(QStringLiteral("k"), text, plain, 60).width;
  EXPECT_LT(narrow, wide);
  EXPECT_EQ(cache.layouts(), 2u);
}

TEST(GraphLabelCache, LongTextIsCutToOneLineWithAnEllipsis) {
  // One text breaks both limits: it is far wider than 220 and has a second line. The result must
  // end in the ellipsis character U+2026 and hold no line break.
  const LaidOutText label = layOutLabel(QString(10000, QLatin1Char('w')) + "\nsecond", plain(), 220);
  EXPECT_TRUE(label.text.endsWith(QChar(0x2026)));
  EXPECT_FALSE(label.text.contains(QLatin1Char('\n')));
  EXPECT_LE(label.width, 220);
  const LaidOutText shortOne = layOutLabel(QStringLiteral("ok"), plain(), 220);
  EXPECT_EQ(shortOne.text, QStringLiteral("ok"));
}

TEST(GraphIcons, OneAtlasDrawPerGlyphAndColour) {
  GraphIcons icons;
  const auto person = GraphIcons::person(), site = GraphIcons::site();
  ASSERT_TRUE(person && site);
  // Four placements form three groups: two white persons, one white site and one red person. The
  // red one needs its own draw although its glyph is already in use.
  icons.add(*person, {10, 10}, Qt::white, 64);
  icons.add(*person, {40, 10}, Qt::white, 32);
  icons.add(*site, {80, 10}, Qt::white, 16);
  icons.add(*person, {90, 10}, Qt::red, 16);
  RecordingSink sink;
  icons.flush(sink);
  const auto draws = sink.of(RecordedCall::Kind::atlas);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].count, 2u);
  // For atlas calls the recorded radius is the scale relative to the 64 px glyph, so size 64 gives
  // 1.0 and size 32 gives 0.5.
  EXPECT_EQ(draws[0].radius, 1.0);  // size 64: the glyph's own size
  EXPECT_EQ(draws[0].at, QPointF(10, 10));
  EXPECT_EQ(draws[0].width, 64);
  EXPECT_EQ(icons.queued(), 0u);
  // A flush must leave the queue empty, otherwise the icons of one frame would be drawn again in
  // the next.
  sink.clear();
  icons.flush(sink);
  EXPECT_TRUE(sink.calls().empty());
  // Three draws need only two images, because the colour is applied when drawing and the white and
  // red persons share one image.
  EXPECT_EQ(icons.imagesRendered(), 2u);  // each glyph once
  // The glyph is white where it is drawn.
  const QImage& image = icons.glyphImage(*person);
  // Counts nearly opaque pixels, so that a blank image, which would satisfy the draw counts above,
  // is noticed.
  int opaque = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      opaque += image.pixelColor(x, y).alpha() > 200;
  EXPECT_GT(opaque, 100);
}

TEST(GraphIcons, ColourAlphaBecomesThePlacementOpacity) {
  GraphIcons icons;
  // The alpha of 64 must come out as opacity 64 / 255 = 0.251, and size 32 as scale 0.5.
  icons.add(*GraphIcons::term(), {0, 0}, QColor(255, 255, 255, 64), 32);
  RecordingSink sink;
  icons.flush(sink);
  const auto draws = sink.of(RecordedCall::Kind::atlas);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_NEAR(draws[0].opacity, 64 / 255.0, 1e-3);
  EXPECT_EQ(draws[0].radius, 0.5);
}

}  // namespace
}  // namespace qavro::graphview
