/*
 * Chooses, checks and stores the position and size of the host window. A frame is stored as the
 * text "x y width height", which format writes and parse reads back. The store hands that text on
 * unchecked, so parse is where malformed values are turned away, and clampToScreens is where a
 * frame that no longer fits the present screens is moved.
 */
#include "desktop_host/window_frame.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

namespace qavro::host {

namespace window_frame {

namespace {
// An overlap must reach both limits on one screen for the window to count as reachable there.
constexpr int kReachableWidth = 64;
constexpr int kReachableHeight = 32;
}  // namespace

// Without a screen, 1440 by 900 is assumed: 92 percent would be 1324.8 by 828, the caps make it
// 1280 by 820, and centring puts the corner at 80, 40.
QRectF defaultFrame(std::optional<QRectF> visible) {
  const QRectF area = visible.value_or(QRectF(0, 0, 1440, 900));
  const double width = std::min(area.width() * 0.92, 1280.0);
  const double height = std::min(area.height() * 0.92, 820.0);
  const QPointF middle = area.center();
  return QRectF(middle.x() - width / 2, middle.y() - height / 2, width, height);
}

// Expects exactly four integers with single spaces between them; a doubled space yields a fifth,
// empty part and is rejected. Negative positions are accepted, as screens may lie left of or above
// the origin, but sizes must be at least 1.
std::optional<QRect> parse(const QString& saved) {
  const QStringList parts = saved.split(' ');
  if (parts.size() != 4) return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return std::nullopt;
  }
  if (values[2] < 1 || values[3] < 1) return std::nullopt;
  return QRect(values[0], values[1], values[2], values[3]);
}

QString format(const QRect& frame) {
  return QString("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Leaves a reachable frame untouched, even if it is partly off screen. Otherwise it goes to the
// screen with the largest overlap, the first one on a tie: 800 by 600 at 2000, 100 with a single
// 1440 by 900 screen at the origin ends at 640, 100.
QRect clampToScreens(const QRect& frame, const QList<QRect>& screens) {
  if (screens.isEmpty()) return frame;
  const QRect* best = &screens.front();
  long bestArea = -1;
  for (const QRect& screen : screens) {
    const QRect overlap = screen.intersected(frame);
    if (overlap.width() >= kReachableWidth && overlap.height() >= kReachableHeight) return frame;
    const long area = overlap.isEmpty() ? 0 : static_cast<long>(overlap.width()) * overlap.height();
    if (area > bestArea) {
      bestArea = area;
      best = &screen;
    }
  }
  // The size is cut to the screen first, since std::clamp needs a lower limit that does not exceed
  // the upper one. The added 1 is there because QRect::right() is left plus width minus 1.
  QRect moved(frame.topLeft(), frame.size().boundedTo(best->size()));
  moved.moveLeft(std::clamp(moved.left(), best->left(), best->right() + 1 - moved.width()));
  moved.moveTop(std::clamp(moved.top(), best->top(), best->bottom() + 1 - moved.height()));
  return moved;
}

}  // namespace window_frame

namespace {

class SettingsFrameStore final : public FrameStore {
 public:
  explicit SettingsFrameStore(QString file) : file_(std::move(file)) {}
  std::optional<QString> load() override {
    QSettings settings(file_, QSettings::IniFormat);
    const QVariant value = settings.value(key());
    if (!value.isValid()) return std::nullopt;
    return value.toString();
  }
  void save(const QString& frame) override {
    // The local QSettings object writes its pending change to the file when it is destroyed at the
    // end of this method.
    QSettings settings(file_, QSettings::IniFormat);
    settings.setValue(key(), frame);
  }

 private:
  static QString key() { return QString(kFrameAutosaveName) + "/frame"; }
  QString file_;
};

}  // namespace

std::shared_ptr<FrameStore> settingsFrameStore() {
  return settingsFrameStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                            "/Qavro/host.conf");
}

std::shared_ptr<FrameStore> settingsFrameStore(const QString& file) {
  return std::make_shared<SettingsFrameStore>(file);
}

}  // namespace qavro::host
