/*
 * Checks the colour tokens, the appearance settings that widgets inherit, and the names, fonts and
 * drawing of the icons. The colour tests build token sets directly and need no window, while the
 * appearance test sets values on one widget and reads them from a widget below it. The icon tests
 * follow a name to its code point, then to glyphs in the packed and the unpacked font, and last to
 * painted pixels.
 */
#include "desktop_ui/tokens.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QRawFont>
#include <QResource>
#include <QWidget>

#include "desktop_ui/icons.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::ui {
namespace {

using testing::UiTest;

// The same `dark` goes into both arguments, so the appearance and the theme colours cannot
// disagree about brightness.
MTokens tokensFor(bool dark, bool contrast) {
  return MTokens({dark, contrast}, ThemeColors::forBrightness(dark));
}

TEST(TokensTest, HighContrastGivesPureTextAndOutlineColours) {
  for (const bool dark : {false, true}) {
    const MTokens t = tokensFor(dark, true);
    const QColor pure = dark ? QColor(Qt::white) : QColor(Qt::black);
    EXPECT_EQ(t.text(), pure);
    EXPECT_EQ(t.fieldLine(), pure);
    EXPECT_EQ(t.focus(), pure);
    // Lines and muted text grow stronger but stop short of pure black or white: on light, the line
    // goes from 0xE1E5EE in the table below to 0x3D4454.
    EXPECT_EQ(t.line(), dark ? QColor(0xC9CFDC) : QColor(0x3D4454));
    EXPECT_EQ(t.muted(), dark ? QColor(0xE6E9F0) : QColor(0x1F2533));
  }
}

// Compares the two token sets with each other, not with fixed values, so changing a surface colour
// does not touch this test.
TEST(TokensTest, HighContrastLeavesSurfacesAlone) {
  for (const bool dark : {false, true}) {
    const MTokens normal = tokensFor(dark, false);
    const MTokens contrast = tokensFor(dark, true);
    EXPECT_EQ(normal.canvas(), contrast.canvas());
    EXPECT_EQ(normal.surface(), contrast.surface());
    EXPECT_EQ(normal.field(), contrast.field());
    EXPECT_EQ(normal.hover(), contrast.hover());
    EXPECT_EQ(normal.pressed(), contrast.pressed());
    EXPECT_EQ(normal.selection(), contrast.selection());
    EXPECT_EQ(normal.listColor(), contrast.listColor());
    EXPECT_EQ(normal.panelColor(), contrast.panelColor());
  }
}

TEST(TokensTest, TableValuesPerBrightness) {
  struct Row {
    QColor (MTokens::*getter)() const;
    QRgb light;
    QRgb dark;
  };
  const Row rows[] = {
      {&MTokens::canvas, 0xFAFBFE, 0x151821},     {&MTokens::surface, 0xFFFFFF, 0x232733},
      {&MTokens::field, 0xFFFFFF, 0x262B38},      {&MTokens::fieldLine, 0xCDD3E0, 0x3E4557},
      {&MTokens::line, 0xE1E5EE, 0x343A49},       {&MTokens::text, 0x202638, 0xF2F4FA},
      {&MTokens::muted, 0x566176, 0xA2AABB},      {&MTokens::hover, 0xECEFF6, 0x2C3242},
      {&MTokens::pressed, 0xE1E6F1, 0x363D50},    {&MTokens::focus, 0x4864DC, 0xAEBCFF},
      {&MTokens::panelColor, 0xF1F3F9, 0x1D212C}, {&MTokens::listColor, 0xFFFFFF, 0x232733},
  };
  for (const Row& row : rows) {
    // The parentheses around `.*` are needed because a call binds more tightly. QColor made from a
    // QRgb ignores the alpha byte, so six-digit values compare as opaque colours.
    EXPECT_EQ((tokensFor(false, false).*row.getter)(), QColor(row.light));
    EXPECT_EQ((tokensFor(true, false).*row.getter)(), QColor(row.dark));
  }
  // Selection stands outside the table because it is translucent. It is the focus colour at 16 or
  // 32 percent: 0.16 * 255 = 40.8 gives alpha 41, and 0.32 * 255 = 81.6 gives 82.
  EXPECT_EQ(tokensFor(false, false).selection().rgba(), qRgba(0x48, 0x64, 0xDC, qRound(0.16 * 255)));
  EXPECT_EQ(tokensFor(true, false).selection().rgba(), qRgba(0xAE, 0xBC, 0xFF, qRound(0.32 * 255)));
}

TEST(TokensTest, MixTowardBlackAndOpacity) {
  EXPECT_EQ(mixTowardBlack(QColor(200, 100, 50), 0.5), QColor(100, 50, 25));
  // Alpha is mixed as well, toward opaque black: halfway from 0 to 255 is 127.5, which must round
  // to 128.
  EXPECT_EQ(mixTowardBlack(QColor(0, 0, 0, 0), 0.5).alpha(), 128);
  EXPECT_EQ(withOpacity(QColor(10, 20, 30), 0.4).alpha(), 102);
}

class AppearanceTest : public UiTest {};

TEST_F(AppearanceTest, ScopesAreInheritedAndMotionHonoursReducedMotion) {
  // The locals are declared parent first, so they are destroyed child first and no parent deletes
  // a widget that lives on the stack.
  QWidget inner(&window());
  QWidget innermost(&inner);
  EXPECT_FALSE(AppPalette::of(&innermost).dark);
  setAppearance(&inner, {.dark = true, .highContrast = true});
  EXPECT_TRUE(AppPalette::of(&innermost).dark);
  EXPECT_TRUE(AppPalette::of(&innermost).highContrast);
  EXPECT_FALSE(AppPalette::of(&window()).dark);

  EXPECT_EQ(tokens::mMotion(&innermost).count(), 120);
  EXPECT_EQ(tokens::mMotion(&innermost, 80).count(), 80);
  EXPECT_EQ(tokens::frameMotion(&innermost).count(), 160);
  setAppearance(&inner, {.reducedMotion = true});
  // Reduced motion wins over a duration the caller names: 380 becomes 0, where 80 was kept above.
  EXPECT_EQ(tokens::mMotion(&innermost, 380).count(), 0);
  EXPECT_EQ(tokens::frameMotion(&innermost).count(), 0);
}

TEST(IconsTest, TableFindsNamesOfBothEnds) {
  EXPECT_GT(icons::count(), 2000u);
  EXPECT_EQ(icons::codepoint("close"), char32_t{0xe5cd});
  EXPECT_EQ(icons::codepoint("check"), char32_t{0xe5ca});
  EXPECT_EQ(icons::codepoint("123"), char32_t{0xeb8d});
  EXPECT_FALSE(icons::codepoint("no_such_icon").has_value());
  EXPECT_FALSE(icons::codepoint("").has_value());
}

// The fonts as registered (unpacked by the build, stored uncompressed)
// against the fonts as shipped, which FreeType unpacks itself: the same
// glyphs for every name, drawn alike.
TEST(IconsTest, RegisteredFontsDrawWhatTheShippedFontsDraw) {
  for (const char* style : {"outlined", "round"}) {
    const QString name = QStringLiteral("material-icons-") + QLatin1String(style);
    QFile file(QStringLiteral(QAVRO_UI_FONTS_DIR "/") + name + QStringLiteral(".woff2"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << style;
    const QByteArray packed = file.readAll();
    const QResource stored(QStringLiteral(":/qavro/fonts/") + name + QStringLiteral(".ttf"));
    ASSERT_TRUE(stored.isValid()) << style;
    EXPECT_EQ(stored.compressionAlgorithm(), QResource::NoCompression)
        << style << ": registered without a copy";
    const QByteArray registered(reinterpret_cast<const char*>(stored.data()),
                                static_cast<qsizetype>(stored.size()));
    EXPECT_FALSE(registered.startsWith("wOF2")) << style << ": unpacked, not the shipped bytes";
    EXPECT_EQ(registered, icons::unpackedFont(packed)) << style;
    const QRawFont shipped(packed, 32, QFont::PreferNoHinting);
    const QRawFont plain(registered, 32, QFont::PreferNoHinting);
    ASSERT_TRUE(shipped.isValid() && plain.isValid()) << style;
    EXPECT_EQ(plain.familyName(), shipped.familyName());
    // Taking one name in 37 keeps the comparison short; with more than 2000 names that is still at
    // least 55 glyphs per style.
    for (std::size_t i = 0; i < icons::count(); i += 37) {
      const char32_t point = *icons::codepoint(icons::nameAt(i));
      const QString text = QString::fromUcs4(&point, 1);
      const QList<quint32> glyphs = shipped.glyphIndexesForString(text);
      ASSERT_EQ(plain.glyphIndexesForString(text), glyphs) << icons::nameAt(i);
      ASSERT_EQ(glyphs.size(), 1);
      EXPECT_EQ(plain.alphaMapForGlyph(glyphs[0]), shipped.alphaMapForGlyph(glyphs[0])) << icons::nameAt(i);
    }
  }
  EXPECT_TRUE(icons::unpackedFont(QByteArray()).isEmpty());
  // The right signature is not enough: a body that cannot be unpacked gives an empty result, as
  // empty input does.
  EXPECT_TRUE(icons::unpackedFont(QByteArray("wOF2 but no font")).isEmpty());
}

TEST(IconsTest, GlyphsPaintInBothStyles) {
  for (const IconStyle style : {IconStyle::outlined, IconStyle::rounded}) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    icons::paint(painter, QRectF(0, 0, 40, 40), {"close", style}, 32, Qt::black);
    painter.end();
    int dark = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
    // A cross, not a missing-glyph box or a word drawn in a text font.
    EXPECT_GT(dark, 60);
    EXPECT_LT(dark, 600);
    // The strokes of the cross meet in the middle, where a hollow box would leave the white
    // background.
    EXPECT_LT(qGray(image.pixel(20, 20)), 100);
  }
}

}  // namespace
}  // namespace qavro::ui
