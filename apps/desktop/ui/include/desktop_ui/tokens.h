#pragma once

// The kit's colours and animation lengths. Every control reads them at paint
// time from the place it is shown at, so a change of appearance reaches every
// control at its next paint; nothing here is cached.
//
// Appearance is inherited down the widget tree: setAppearance() on a widget
// (usually a window) sets it for that widget and everything inside it, and a
// place without any such ancestor uses the application-wide default.

#include <QColor>
#include <QPalette>
#include <chrono>
#include <optional>

class QWidget;

namespace qavro::ui {

// What the surroundings ask for. The application root derives it from the
// platform and the user's preferences; tests and the gallery inject it.
struct Appearance {
  bool dark = false;
  bool highContrast = false;
  bool reducedMotion = false;
  friend bool operator==(const Appearance&, const Appearance&) = default;
};

// Sets the appearance of `scope` and its descendants, gives `scope` the
// tokens' QPalette (so plain Qt widgets inside match) and repaints them.
void setAppearance(QWidget* scope, const Appearance& appearance);
// The application-wide appearance of places without a scope of their own;
// also sets the application's QPalette from the tokens.
void setDefaultAppearance(const Appearance& appearance);
// The appearance in force at `place` (nullptr: the default).
Appearance appearanceAt(const QWidget* place);

// The two flags of the appearance that pick colours.
struct AppPalette {
  bool dark = false;
  bool highContrast = false;
  static AppPalette of(const QWidget* place);
};

// The three colours of the application theme that the tokens build on. The
// theme's content colour on the accent and its error colour are fixed here:
// white and #BA1A1A in the light theme, #102779 and #FFB4AB in the dark one.
struct ThemeColors {
  QColor accent;
  QColor onAccent;
  QColor error;
  static ThemeColors forBrightness(bool dark);
};

class MTokens {
 public:
  MTokens(AppPalette palette, ThemeColors theme);
  static MTokens of(const QWidget* place);

  const AppPalette& palette() const { return palette_; }
  const QColor& accent() const { return theme_.accent; }
  const QColor& onAccent() const { return theme_.onAccent; }
  const QColor& error() const { return theme_.error; }

  QColor canvas() const;
  QColor surface() const;
  QColor field() const;
  QColor fieldLine() const;
  QColor line() const;
  QColor text() const;
  QColor muted() const;
  QColor hover() const;
  QColor pressed() const;
  QColor focus() const;
  QColor selection() const;

  // Colours of the window frame that have no kit token: lists, inspector and
  // status bar stand on the list colour, the sidebar and side panels on the
  // panel colour. Neither changes under high contrast.
  QColor listColor() const;
  QColor panelColor() const;

  // The tokens as a QPalette for Qt's own widgets (line edits, scroll bars,
  // context menus): window the canvas, base the field, text and window text
  // the text token, highlight the accent, placeholder and disabled text the
  // muted token.
  QPalette qtPalette() const;

 private:
  AppPalette palette_;
  ThemeColors theme_;
};

// Colour arithmetic used by the controls' state colours.
QColor mixTowardBlack(const QColor& color, double fraction);
QColor withOpacity(const QColor& color, double opacity);
// Straight interpolation of all four channels, t in [0, 1].
QColor lerpColor(const QColor& from, const QColor& to, double t);

// The fill of a highlightable surface (rows, chips, icon buttons, segments):
// the selection colour when selected, else the pressed colour while pressed,
// the hover colour while hovered, and `rest` otherwise (by default the
// transparent hover colour, so that fades change only the opacity).
QColor highlightFill(const MTokens& tokens, bool selected, bool pressed, bool hovered,
                     std::optional<QColor> rest = std::nullopt);

namespace tokens {
// The kit's animation length: `ms`, or zero while reduced motion is in force
// at `place`. The kit uses 120 (its default, also dialog transitions) and 80
// (hover and press fades).
inline constexpr int kMotionMs = 120;
// Hover and press fades.
inline constexpr int kFadeMs = 80;
std::chrono::milliseconds mMotion(const QWidget* place, int ms = kMotionMs);
// The window's own animation length: 160 ms, or zero under reduced motion
// (also `motionDuration` of the view helpers).
inline constexpr int kFrameMotionMs = 160;
std::chrono::milliseconds frameMotion(const QWidget* place);
}  // namespace tokens

}  // namespace qavro::ui
