// System notifications of reminders through a notification service on a
// private session bus: the test starts itself again under dbus-run-session,
// offers a fake "org.freedesktop.Notifications" there and starts the real
// program on that bus with a meeting a few seconds ahead. The program shows
// the notification at the meeting's start with the generic text only, and
// the fake service's click ("default") opens the meeting in the window.

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include "program_home.h"
#include "reminder_states.h"
#include "vardle_domain/iso8601.h"
#include "vardle_testkit/generators.h"

namespace qavro::host {
namespace {

using vardle::Json;
using namespace std::chrono;

constexpr char kInner[] = "QAVRO_NOTIFICATION_SESSION";
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Answers the two calls the program makes and clicks every notification
// 300 ms after it was shown.
class FakeNotificationService final : public QDBusVirtualObject {
 public:
  struct Shown {
    QString app, summary, body;
    QStringList actions;
    vardle::worker::Instant when;
  };
  std::vector<Shown> shown;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == "GetServerInformation") {
      connection.send(message.createReply(QVariantList{"fake", "qavro-tests", "1", "1.2"}));
      return true;
    }
    if (message.member() == "Notify" && message.arguments().size() == 8) {
      const QVariantList a = message.arguments();
      shown.push_back({a[0].toString(), a[3].toString(), a[4].toString(), a[5].toStringList(),
                       vardle::worker::systemClock()->wallNow()});
      const uint id = 40 + static_cast<uint>(shown.size());
      connection.send(message.createReply(QVariant::fromValue(id)));
      QTimer::singleShot(300, [id] {
        QDBusMessage click = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
        click << id << QString("default");
        QDBusConnection::sessionBus().send(click);
      });
      return true;
    }
    return false;
  }
};

void runOnThePrivateBus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  FakeNotificationService service;
  ASSERT_TRUE(bus.registerVirtualObject(kPath, &service));
  ASSERT_TRUE(bus.registerService(kInterface));

  ProgramHome home;
  home.useSessionBus();
  home.useUsualWindow();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const auto starts = vardle::worker::systemClock()->wallNow() + seconds(10);
  const Json meeting = meetingNote(91, "Kurzbesprechung", starts);
  std::vector<Json> states{meeting};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const QString script = home.filePath("bus.steps");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      QStringList{"wait action-new-note", "wait document-title=Kurzbesprechung", "quit"}.join('\n').toUtf8());
  file.close();
  auto program = home.program({"--script", script}, "de_DE.UTF-8");
  // The fake service answers on this thread's loop while the program runs.
  const QDeadlineTimer deadline(90000);
  while (program->state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    program->waitForFinished(20);
  }
  const QByteArray log = program->readAllStandardError();
  ASSERT_EQ(program->state(), QProcess::NotRunning) << log.toStdString();
  EXPECT_EQ(program->exitCode(), 0) << log.toStdString();
  ASSERT_EQ(service.shown.size(), 1u) << log.toStdString();
  EXPECT_EQ(service.shown[0].app, "Qavro");
  EXPECT_EQ(service.shown[0].summary, "Qavro");
  EXPECT_EQ(service.shown[0].body, "Ein Termin steht an.");
  EXPECT_EQ(service.shown[0].actions, (QStringList{"default", "Öffnen"}));
  EXPECT_GE(service.shown[0].when, starts);
  bus.unregisterService(kInterface);
  bus.unregisterObject(kPath);
}

TEST(NotificationSessionTest, AMeetingNotifiesAtItsStartOnAPrivateBusAndTheClickOpensIt) {
  if (qEnvironmentVariableIsSet(kInner)) return runOnThePrivateBus();
  const QString session = QStandardPaths::findExecutable("dbus-run-session");
  ASSERT_FALSE(session.isEmpty()) << "dbus-run-session is missing (package dbus-bin)";
  QProcess inner;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kInner, "1");
  inner.setProcessEnvironment(environment);
  inner.start(
      session,
      {"--", QCoreApplication::applicationFilePath(),
       "--gtest_filter=NotificationSessionTest.AMeetingNotifiesAtItsStartOnAPrivateBusAndTheClickOpensIt"});
  ASSERT_TRUE(inner.waitForFinished(150000));
  const QString output = QString::fromUtf8(inner.readAllStandardOutput() + inner.readAllStandardError());
  EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace qavro::host
