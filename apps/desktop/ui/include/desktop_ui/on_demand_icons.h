#pragma once

// The window's style for the icons of the extension buttons that menu bars
// and tool bars make for the actions they cannot show: those icons are asked
// of the style it wraps when they are first drawn, measured or listed, not
// when the bar is made. Reading the first image of a file with an
// auto-detected format loads every image format plugin of the toolkit, and a
// menu bar asks for its extension icon as it is made, which would have the
// plugins loaded while the window starts, although the button shows only once
// the window is too narrow for the menus. Every other standard icon, and
// everything else, comes from the wrapped style as it is.
//
// An icon handed out reads its images once, with the layout direction that
// was in force when it was asked for, from the wrapped style while that style
// lives (an empty pixmap after). It is never null.
//
// Threads: user-interface thread only.

#include <QProxyStyle>

namespace qavro::ui {

class OnDemandIconsStyle final : public QProxyStyle {
 public:
  // Wraps `base` (owned from now on); the application's default style when null.
  explicit OnDemandIconsStyle(QStyle* base = nullptr);

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;

  // Whether the icon of `icon` is read when first drawn.
  static bool readsOnDemand(StandardPixmap icon);
};

}  // namespace qavro::ui
