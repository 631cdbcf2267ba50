/*
 * Asks the desktop portal over D-Bus for the colour scheme, contrast and animation settings and
 * keeps the result as a SystemLook. The first current() reads all three with blocking calls, and
 * later ones return the cached copy. A change signal from the portal refreshes that copy and then
 * runs the registered callback.
 */
#include "desktop_app/system_look.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <optional>

namespace qavro::app {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
// The portal answers at once or not at all; start-up never waits long.
constexpr int kPortalTimeoutMs = 250;

// Portal answers wrap the value in one or two variants.
QVariant unwrap(QVariant value) {
  // Peels one layer per turn: a variant holding a variant holding 1 ends as plain 1, and an
  // unwrapped value passes through unchanged.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

class PortalSystemLook final : public QObject, public SystemLookSource {
 public:
  PortalSystemLook() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no subscription; current() still works, on the fallbacks.
    if (!bus.isConnected()) return;
    // The slot takes none of the signal's arguments, so a change to whichever setting triggers a
    // full new read.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
                SLOT(deliverChange()));
  }

  // Read once and again after each change the portal reports, so that
  // rebuilding the frame never waits for the bus.
  SystemLook current() override {
    if (!cached_) cached_ = readLook();
    return *cached_;
  }

  void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }

 private:
  Q_OBJECT

 private Q_SLOTS:
  void deliverChange() {
    // The cache is renewed before the callback runs, because the callback rebuilds the frame
    // through current() and would otherwise get the old look.
    cached_ = readLook();
    if (changed_) changed_();
  }

 private:
  std::optional<QVariant> read(const char* space, const char* key) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString::fromLatin1(space) << QString::fromLatin1(key);
    // Blocks for at most 250 ms. readLook makes three such calls, so a silent portal costs about
    // 750 ms in total.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    // An error or a timeout also arrives as a message, just not of type ReplyMessage, and counts
    // as "not given".
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return unwrap(reply.arguments().front());
  }

  SystemLook readLook() const {
    SystemLook look;
    const std::optional<QVariant> scheme = read(kAppearance, "color-scheme");
    if (scheme && scheme->toUInt() == 1) {
      look.dark = true;
    } else if (scheme && scheme->toUInt() == 2) {
      look.dark = false;
    } else {
      // Reached for 0, for other numbers and for a missing setting. Lightness runs from 0 to 255:
      // a window colour of #202020 has 32 and counts as dark, #f0f0f0 has 240 and counts as light.
      look.dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    }
    const std::optional<QVariant> contrast = read(kAppearance, "contrast");
    look.highContrast = contrast && contrast->toUInt() == 1;
    const std::optional<QVariant> animations = read(kGnomeInterface, "enable-animations");
    // The type is checked because toBool() also returns false for values it cannot convert, which
    // would switch motion off by mistake.
    look.reducedMotion = animations && animations->typeId() == QMetaType::Bool && !animations->toBool();
    return look;
  }

  std::optional<SystemLook> cached_;
  std::function<void()> changed_;
};

}  // namespace

std::shared_ptr<SystemLookSource> portalSystemLook() { return std::make_shared<PortalSystemLook>(); }

}  // namespace qavro::app

#include "system_look.moc"
