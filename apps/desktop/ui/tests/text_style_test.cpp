#include "desktop_ui/text_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace qavro::ui {
namespace {

// The kit's texts follow the window's text scale: the nearest ancestor that
// names one, else the application's, else 1; sizes are rounded and never
// below one pixel.
TEST(KitFont, SizesFollowTheTextScaleOfThePlaceOrTheApplication) {
  const QVariant before = qApp->property(kTextScaleProperty);
  qApp->setProperty(kTextScaleProperty, QVariant());
  QWidget window;
  QWidget* inner = new QWidget(new QWidget(&window));
  EXPECT_EQ(kitFont(inner, 13).pixelSize(), 13) << "no scale anywhere";
  window.setProperty(kTextScaleProperty, 1.3);
  EXPECT_EQ(kitFont(inner, 13).pixelSize(), 17);
  EXPECT_EQ(kitFont(inner, 13, 600).weight(), QFont::DemiBold);
  inner->parentWidget()->setProperty(kTextScaleProperty, 0.9);
  EXPECT_EQ(kitFont(inner, 13).pixelSize(), 12) << "the nearest ancestor's";
  EXPECT_EQ(kitFont(inner, 1).pixelSize(), 1);
  QWidget popup;  // a window of its own, as menus are
  qApp->setProperty(kTextScaleProperty, 1.15);
  EXPECT_EQ(kitFont(&popup, 14).pixelSize(), 16);
  EXPECT_DOUBLE_EQ(textScaleAt(nullptr), 1.15);
  qApp->setProperty(kTextScaleProperty, -2.0);
  EXPECT_DOUBLE_EQ(textScaleAt(&popup), 1.0) << "a nonsense scale counts as none";
  qApp->setProperty(kTextScaleProperty, before);
}

// The height of wrapped text is the one its drawing takes: the lines that
// wrapping makes at the width, at most `maxLines` (none: all), each a step.
TEST(WrappedText, HeightEqualsTheHeightItsDrawingTakes) {
  QImage image(400, 400, QImage::Format_ARGB32);
  QPainter painter(&image);
  QWidget place;
  const QString words = "Eine Zeile, die lang genug ist, um bei schmalen Breiten mehrfach umzubrechen.";
  for (const QString& text : {QString(), QString("kurz"), words, words + " " + words, QString("Überlänge")})
    for (const int pixelSize : {11, 13})
      for (const qreal width : {12.0, 60.0, 150.5, 390.0})
        for (const int maxLines : {0, 1, 2, 9})
          for (const qreal lineHeight : {0.0, 13.75, 16.25}) {
            const QFont font = kitFont(&place, pixelSize);
            EXPECT_EQ(
                wrappedHeight(text, font, width, maxLines, lineHeight),
                drawWrapped(painter, QRectF(0, 0, width, 400), text, font, Qt::black, maxLines, lineHeight))
                << text.toStdString() << " " << width << " " << maxLines << " " << lineHeight;
          }
}

// Asked again, in another order and with fonts that differ in one respect
// only, the heights and fonts are the same as the first time: what is kept
// for a request is that request's.
TEST(WrappedText, AnswersAskedAgainAreThoseOfTheirOwnRequest) {
  QImage image(400, 400, QImage::Format_ARGB32);
  QPainter painter(&image);
  QWidget place;
  const QString words = "Ein Titel, der bei schmalen Breiten auf zwei oder drei Zeilen umbricht.";
  QFont italic = kitFont(&place, 13);
  italic.setItalic(true);
  const std::vector<QFont> fonts = {kitFont(&place, 13), kitFont(&place, 13, 600), kitFont(&place, 16),
                                    italic};
  for (int round = 0; round < 3; ++round)
    for (const QString& text : {words, words.left(30), words.toUpper()})
      for (const qreal width : {390.0, 80.0, 80.5, 150.0})
        for (std::size_t i = 0; i < fonts.size(); ++i) {
          const QFont& font = fonts[(i + round) % fonts.size()];
          EXPECT_EQ(wrappedHeight(text, font, width, 0),
                    drawWrapped(painter, QRectF(0, 0, width, 400), text, font, Qt::black, 0))
              << text.toStdString() << " " << width << " " << font.key().toStdString();
        }
  place.setProperty(kTextScaleProperty, 1.5);
  EXPECT_EQ(kitFont(&place, 12).pixelSize(), 18);
  EXPECT_EQ(kitFont(&place, 12, 700).weight(), QFont::Bold);
  QFont family = place.font();
  family.setFamily(family.family() == "DejaVu Serif" ? "DejaVu Sans" : "DejaVu Serif");
  place.setFont(family);
  EXPECT_EQ(kitFont(&place, 12).family(), family.family());
  EXPECT_EQ(kitFont(&place, 12).pixelSize(), 18);
  place.setProperty(kTextScaleProperty, QVariant());
  EXPECT_EQ(kitFont(&place, 12).pixelSize(), 12);
}

}  // namespace
}  // namespace qavro::ui
