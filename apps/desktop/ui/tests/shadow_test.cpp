// A shadow built from the shadow of the smallest box with the same corners
// must look like the one blurred over the whole box: every pixel within one
// step of alpha, at the sizes and blurs the cards, menus and dialogs use and
// at the edges of the short path (boxes just shorter and just longer than
// their corners and blur).

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QSize>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "shadow.h"

namespace qavro::ui {
namespace {

struct ShadowCase {
  QSize box;
  int radius;
  int blur;
};

TEST(ShadowImage, EqualsTheShadowBlurredOverTheWholeBox) {
  const ShadowCase cases[] = {
      {{560, 420}, 12, 30}, {{240, 36}, 8, 18},   {{1, 1}, 0, 1},       {{3, 900}, 2, 2},
      {{900, 3}, 0, 5},     {{121, 121}, 12, 30}, {{122, 121}, 12, 30}, {{123, 124}, 12, 30},
      {{64, 300}, 5, 7},    {{2, 2}, 9, 4},       {{400, 40}, 10, 0},
  };
  const QColor colors[] = {QColor(0, 0, 0, 46), QColor(0, 0, 0, 140), QColor(20, 40, 200, 255)};
  // Twice, the colours the other way round: the blurred pieces kept from the
  // first round serve other sizes of the same corners.
  for (int round = 0; round < 2; ++round)
    for (const ShadowCase& shadow : cases)
      for (const QColor& color : round == 0 ? std::vector<QColor>(std::begin(colors), std::end(colors))
                                            : std::vector<QColor>(std::rbegin(colors), std::rend(colors))) {
        const std::string where = std::to_string(shadow.box.width()) + "x" +
                                  std::to_string(shadow.box.height()) + " r" + std::to_string(shadow.radius) +
                                  " b" + std::to_string(shadow.blur) + " a" + std::to_string(color.alpha());
        const QImage built = shadowImage(shadow.box, shadow.radius, shadow.blur, color);
        const QImage plain = blurredShadow(shadow.box, shadow.radius, shadow.blur, color);
        ASSERT_EQ(built.size(), plain.size()) << where;
        ASSERT_EQ(built.format(), plain.format()) << where;
        int worst = 0;
        for (int y = 0; y < plain.height(); ++y)
          for (int x = 0; x < plain.width(); ++x) {
            const QRgb a = built.pixel(x, y);
            const QRgb b = plain.pixel(x, y);
            worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                              std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
          }
        EXPECT_LE(worst, 1) << where;
      }
}

}  // namespace
}  // namespace qavro::ui
