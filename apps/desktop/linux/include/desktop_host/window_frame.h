#pragma once

// Where the main window stands: the frame saved from the last run under the
// name "QavroMainWindow", else a default frame on the screen, and in both
// cases kept on a screen that exists now.
//
// The saved frame is a text "x y width height" of four integers (logical
// pixels, the window's outer frame). A text that is not exactly that, or a
// frame smaller than 1 x 1, counts as no saved frame: the caller logs it and
// uses the default.
//
// Threads: user-interface thread (the store touches a settings file).

#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

namespace qavro::host {

// The key the frame is saved under.
inline constexpr const char* kFrameAutosaveName = "QavroMainWindow";
// The smallest window the program allows.
inline constexpr int kMinimumWidth = 900;
inline constexpr int kMinimumHeight = 600;

namespace window_frame {

// The default frame on a screen whose visible area is `visible`, or on a
// 1440 x 900 area at (0, 0) without a screen: 92 % of the visible width and
// height, at most 1280 x 820, centred. Not raised to the minimum size.
QRectF defaultFrame(std::optional<QRectF> visible);

std::optional<QRect> parse(const QString& saved);
QString format(const QRect& frame);

// `frame` kept reachable: unchanged when at least 64 x 32 pixels of it lie on
// one of `screens` (their visible areas); otherwise moved onto the screen it
// overlaps most (the first screen when none), shrunk to that screen's visible
// size where it is larger, and placed inside it. No screens: unchanged.
QRect clampToScreens(const QRect& frame, const QList<QRect>& screens);

}  // namespace window_frame

// Where the saved frame lives.
class FrameStore {
 public:
  virtual ~FrameStore() = default;
  virtual std::optional<QString> load() = 0;
  virtual void save(const QString& frame) = 0;
};

// The frame in the host's settings file (`$XDG_CONFIG_HOME/Qavro/host.conf`,
// the desktop's usual place for a program's own settings), key
// "QavroMainWindow/frame".
std::shared_ptr<FrameStore> settingsFrameStore();
// The same in a given file; tests use it.
std::shared_ptr<FrameStore> settingsFrameStore(const QString& file);

}  // namespace qavro::host
