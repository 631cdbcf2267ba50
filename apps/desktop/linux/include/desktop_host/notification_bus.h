#pragma once

// The freedesktop notification service ("org.freedesktop.Notifications" on
// the session bus) as the reminder notifications reach it. Every call is
// asynchronous with a 2 s timeout; without a session bus every probe answers
// "absent" at once. Notifications carry the one action "default" (a click on
// the notification itself) labelled "Öffnen".
//
// Threads: user-interface thread; answers arrive on its event loop.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "desktop_reminders/local_reminder_notifications.h"

namespace qavro::host {

class FreedesktopNotificationBus final : public QObject, public qavro::reminders::NotificationBus {
  Q_OBJECT
 public:
  // `service` is the bus name to talk to (the standard one unless a test
  // gives its own).
  explicit FreedesktopNotificationBus(QString service = QStringLiteral("org.freedesktop.Notifications"));

  void probe(std::function<void(bool present)> done) override;
  void notify(const std::string& title, const std::string& body,
              std::function<void(std::optional<std::uint32_t>)> done) override;
  void onEvent(std::function<void(std::uint32_t, const std::string&)> handler) override;

 private Q_SLOTS:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  QString service_;
  std::function<void(std::uint32_t, const std::string&)> handler_;
  bool connected_ = false;
};

}  // namespace qavro::host
