#pragma once

// The kit's scroll bars: thin bars laid over the content's edge, only a
// rounded thumb in the muted colour (no groove, no arrow buttons), shown by
// the scroll areas only while their content overflows. `ThinScrollBarStyle`
// draws them for every scroll bar of the application; every other control
// is drawn by the style it wraps.
//
// Threads: user-interface thread only.

#include <QProxyStyle>

namespace qavro::ui {

class ThinScrollBarStyle final : public QProxyStyle {
 public:
  // The bar's thickness and the shortest thumb, in logical pixels.
  static constexpr int kExtent = 8;
  static constexpr int kMinimumThumb = 24;

  // Wraps `base` (owned from now on); the application's default style when null.
  explicit ThinScrollBarStyle(QStyle* base = nullptr);

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returned = nullptr) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

}  // namespace qavro::ui
