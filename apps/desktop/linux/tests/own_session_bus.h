#pragma once

// A session bus daemon of a test's own (dbus-daemon --session), ended with
// the test, and the test's connection to it under `connectionName`: the
// program started with ProgramHome::useBus(address()) meets only the
// services the test registers there.

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <utility>

namespace qavro::host {

class OwnSessionBus {
 public:
  explicit OwnSessionBus(QString connectionName) : connectionName_(std::move(connectionName)) {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) return;
    const QDeadlineTimer deadline(5000);
    while (!daemon_.canReadLine() && !deadline.hasExpired())
      daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~OwnSessionBus() {
    QDBusConnection::disconnectFromBus(connectionName_);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  OwnSessionBus(const OwnSessionBus&) = delete;
  OwnSessionBus& operator=(const OwnSessionBus&) = delete;

  // Empty when the daemon did not start.
  const QString& address() const { return address_; }
  QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, connectionName_); }

 private:
  QString connectionName_;
  QProcess daemon_;
  QString address_;
};

}  // namespace qavro::host
