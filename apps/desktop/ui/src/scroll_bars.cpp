/*
 * Restyles scroll bars as thin overlays without arrow buttons; other controls, and the metrics and
 * hints not handled here, go to the base style. A single helper works out where the thumb starts
 * and how long it is. subControlRect cuts the thumb and the page areas from that result, and the
 * painting asks subControlRect for its thumb, so drawing and mouse handling share one geometry.
 */
#include "desktop_ui/scroll_bars.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>

#include "desktop_ui/tokens.h"

namespace qavro::ui {

namespace {

// The thumb's place along a bar of `length`.
std::pair<int, int> thumbSpan(const QStyleOptionSlider& bar, int length) {
  // Widened before subtracting, since maximum - minimum can exceed int when the limits lie far
  // apart.
  const long long range = static_cast<long long>(bar.maximum) - bar.minimum;
  int thumb = length;
  if (range > 0) {
    const long long page = std::max(1, bar.pageStep);
    // The thumb takes the page's share of the whole content: a length of 200 with range 300 and
    // page 100 gives 200 * 100 / 400 = 50. With no range it fills the bar.
    thumb = static_cast<int>(static_cast<long long>(length) * page / (range + page));
  }
  // The lower bound shrinks with a bar shorter than the minimum thumb; std::clamp requires that it
  // not exceed the upper one.
  thumb = std::clamp(thumb, std::min(ThinScrollBarStyle::kMinimumThumb, length), length);
  // The start moves over what the thumb leaves free. With length 200 and thumb 50, position 150 of
  // 0 to 300 lands at 75.
  const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                    length - thumb, bar.upsideDown);
  return {start, thumb};
}

}  // namespace

ThinScrollBarStyle::ThinScrollBarStyle(QStyle* base) : QProxyStyle(base) {}

int ThinScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                    const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent) return kExtent;
  if (metric == PM_ScrollBarSliderMin) return kMinimumThumb;
  // An overlap as large as the bar itself lets the content run underneath it instead of giving up
  // a strip.
  if (metric == PM_ScrollView_ScrollBarOverlap) return kExtent;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThinScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                  QStyleHintReturn* returned) const {
  // Laid over the content rather than beside it.
  if (hint == SH_ScrollBar_Transient) return 1;
  if (hint == SH_ScrollBar_ContextMenu) return 0;
  return QProxyStyle::styleHint(hint, option, widget, returned);
}

QRect ThinScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                         SubControl part, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr)
    return QProxyStyle::subControlRect(control, option, part, widget);
  const QRect box = bar->rect;
  const bool horizontal = bar->orientation == Qt::Horizontal;
  const int length = horizontal ? box.width() : box.height();
  const auto [start, thumb] = thumbSpan(*bar, length);
  // Maps a stretch along the bar to a rectangle of its full thickness. The parts below join
  // without gaps: start 75 and thumb 50 in a length of 200 give pages at 0 to 75 and 125 to 200.
  const auto span = [&](int from, int size) {
    return horizontal ? QRect(box.x() + from, box.y(), size, box.height())
                      : QRect(box.x(), box.y() + from, box.width(), size);
  };
  switch (part) {
    case SC_ScrollBarGroove:
      return box;
    case SC_ScrollBarSlider:
      return span(start, thumb);
    case SC_ScrollBarSubPage:
      return span(0, start);
    case SC_ScrollBarAddPage:
      return span(start + thumb, length - start - thumb);
    default:
      return {};  // no arrow buttons, no first and last buttons
  }
}

void ThinScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                            QPainter* painter, const QWidget* widget) const {
  const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
  if (control != CC_ScrollBar || bar == nullptr)
    return QProxyStyle::drawComplexControl(control, option, painter, widget);
  // With nothing to scroll, not even an empty groove is painted.
  if (bar->maximum <= bar->minimum) return;
  const MTokens tokens = MTokens::of(widget);
  const bool active = (bar->state & State_MouseOver) || (bar->activeSubControls & SC_ScrollBarSlider);
  // The painted thumb is 2 px smaller on each side than the area that reacts to the mouse.
  const QRectF thumb =
      QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2, 2, -2, -2);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(withOpacity(tokens.muted(), active ? 0.75 : 0.45));
  // Half the shorter side gives round ends in both orientations.
  const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
  painter->drawRoundedRect(thumb, radius, radius);
  painter->restore();
}

}  // namespace qavro::ui
