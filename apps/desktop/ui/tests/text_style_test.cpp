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

}  // namespace
}  // namespace qavro::ui
