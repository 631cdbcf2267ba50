/*
 * Talks to a desktop notification service over the session bus: it asks whether one answers, sends
 * notifications and passes their actions and closings to a handler. Calls are asynchronous; a
 * callback runs when the reply arrives, or at once when there is no bus. The watchers belong to
 * this object, so it must outlive a pending call for that call's callback to run.
 */
#include "desktop_host/notification_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "desktop_i18n/l10n.h"

namespace qavro::host {

namespace {

constexpr int kBusTimeoutMs = 2000;
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

FreedesktopNotificationBus::FreedesktopNotificationBus(QString service) : service_(std::move(service)) {}

void FreedesktopNotificationBus::probe(std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return done(false);
  const QDBusMessage call = QDBusMessage::createMethodCall(
      service_, kNotificationsPath, kNotificationsInterface, QStringLiteral("GetServerInformation"));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            const bool present = !w->isError();
            // Deleted later, because the watcher is still emitting finished at this point.
            w->deleteLater();
            done(present);
          });
}

void FreedesktopNotificationBus::notify(const std::string& title, const std::string& body,
                                        std::function<void(std::optional<std::uint32_t>)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return done(std::nullopt);
  QDBusMessage call = QDBusMessage::createMethodCall(service_, kNotificationsPath, kNotificationsInterface,
                                                     QStringLiteral("Notify"));
  // The argument types and their order form the D-Bus signature, hence the explicit uint and int.
  // Zero replaces no earlier notification, and -1 leaves the display time to the server.
  call << QStringLiteral("Qavro") << uint(0) << QString() << QString::fromStdString(title)
       << QString::fromStdString(body)
       << QStringList{QStringLiteral("default"), QString::fromStdString(l10n::tr("Öffnen"))} << QVariantMap()
       << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [done = std::move(done)](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) return done(std::nullopt);
            done(reply.value());
          });
}

// A later call replaces the handler but does not subscribe twice. Without a bus connected_ stays
// false, so calling again can still subscribe.
void FreedesktopNotificationBus::onEvent(std::function<void(std::uint32_t, const std::string&)> handler) {
  handler_ = std::move(handler);
  if (connected_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  connected_ = true;
  // SLOT matches by text at run time, so a renamed slot or changed parameters would still compile
  // but no longer receive the signal.
  bus.connect(service_, kNotificationsPath, kNotificationsInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(actionInvoked(uint, QString)));
  bus.connect(service_, kNotificationsPath, kNotificationsInterface, QStringLiteral("NotificationClosed"),
              this, SLOT(notificationClosed(uint, uint)));
}

void FreedesktopNotificationBus::actionInvoked(uint id, const QString& action) {
  // The id is passed on as it came, so the handler has to compare it with the ids that notify
  // handed out.
  if (handler_) handler_(id, action.toStdString());
}

void FreedesktopNotificationBus::notificationClosed(uint id, uint) {
  // An empty action tells the handler that the notification closed; the reason is dropped.
  if (handler_) handler_(id, std::string());
}

}  // namespace qavro::host
