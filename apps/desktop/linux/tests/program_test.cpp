// The program as a user starts it: real processes on the offscreen platform,
// each with a per-device folder, settings and runtime folder of its own.

#include <unistd.h>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <thread>

#include "desktop_host/single_instance.h"
#include "desktop_ui_testing/harness.h"
#include "log_capture.h"
#include "program_home.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/vault_fixture.h"

namespace qavro::host {
namespace {

using namespace std::chrono_literals;

const QString kLink =
    "vardle://vault/0b3e0f59-4a0c-4a53-9d5e-0d8c2f4bb1a1/object/5b1c7f0e-2d7a-4e38-a4a6-9d0f3c1e2b4a";

class ProgramTest : public ::testing::Test {
 protected:
  QString socketPath() const { return home_.socketPath(); }
  std::unique_ptr<QProcess> program(const QStringList& arguments) { return home_.program(arguments); }
  static bool finish(QProcess& process) { return ProgramHome::finish(process); }

  ProgramHome home_;
};

TEST_F(ProgramTest, StartsAndPaintsItsFirstFrame) {
  auto qavro = program({"--exit-after-first-frame"});
  ASSERT_TRUE(finish(*qavro));
  EXPECT_EQ(qavro->exitCode(), 0) << qavro->readAllStandardError().toStdString();
  EXPECT_TRUE(qavro->readAllStandardOutput().contains("first-frame"));
}

TEST_F(ProgramTest, StartsWithoutARuntimeFolderAndSaysNothingAboutIt) {
  auto qavro = home_.program({"--exit-after-first-frame"}, {}, false);
  ASSERT_TRUE(finish(*qavro));
  EXPECT_EQ(qavro->exitCode(), 0);
  const QByteArray log = qavro->readAllStandardError();
  EXPECT_FALSE(log.contains("XDG_RUNTIME_DIR")) << log.toStdString();
}

// Usable means the document list shows the vault's rows: the program ends on
// that only once the vault named at launch has opened and listed them.
TEST_F(ProgramTest, ReportsUsableOnceTheDocumentListShowsTheVaultsRows) {
  const std::string folder = home_.filePath("Notizen").toStdString();
  vardle::testkit::writeEditedVault(folder, 3, 1, 4);
  auto qavro = program({QString::fromStdString(folder), "--exit-when-usable"});
  ASSERT_TRUE(finish(*qavro));
  EXPECT_EQ(qavro->exitCode(), 0) << qavro->readAllStandardError().toStdString();
  EXPECT_TRUE(qavro->readAllStandardOutput().contains("usable"));
}

// A later start opens the most recent vault, which it began to read before
// its window was built, and lists its rows as the first start did.
TEST_F(ProgramTest, ALaterStartListsTheMostRecentVaultItReadWhileItsWindowWasBuilt) {
  const std::string folder = home_.filePath("Notizen").toStdString();
  vardle::testkit::writeEditedVault(folder, 3, 1, 4);
  auto first = program({QString::fromStdString(folder), "--exit-when-usable"});
  ASSERT_TRUE(finish(*first));
  ASSERT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
  qputenv("VD_OPEN_TIMING", "1");
  auto later = program({"--exit-when-usable"});
  qunsetenv("VD_OPEN_TIMING");
  ASSERT_TRUE(finish(*later));
  const QByteArray log = later->readAllStandardError();
  EXPECT_EQ(later->exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(later->readAllStandardOutput().contains("usable")) << log.toStdString();
  EXPECT_TRUE(log.contains("open_parts gate")) << "the recent vault opened: " << log.toStdString();
}

TEST_F(ProgramTest, StartsDespiteAMalformedLinkAndADamagedSavedFrame) {
  QDir(home_.path()).mkpath("config/Qavro");
  QFile settings(home_.filePath("config/Qavro/host.conf"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[QavroMainWindow]\nframe=not a frame\n");
  settings.close();
  auto qavro = program({"vardle://vault/not-a-uuid/object/x?y", "--exit-after-first-frame"});
  ASSERT_TRUE(finish(*qavro));
  const QByteArray log = qavro->readAllStandardError();
  EXPECT_EQ(qavro->exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(qavro->readAllStandardOutput().contains("first-frame"));
  EXPECT_TRUE(log.contains("Qavro was started with a malformed link")) << log.toStdString();
  EXPECT_TRUE(log.contains("Qavro ignored a damaged saved window frame")) << log.toStdString();
}

TEST_F(ProgramTest, ShowsItsWindowWithTheCanvasOfTheLightTheme) {
  const QString shot = home_.filePath("first-launch.png");
  auto qavro = program({"--screenshot", shot});
  ASSERT_TRUE(finish(*qavro));
  const QByteArray log = qavro->readAllStandardError();
  EXPECT_EQ(qavro->exitCode(), 0) << log.toStdString();
  EXPECT_TRUE(log.contains("Qavro window shown with first frame")) << log.toStdString();
  QImage image;
  ASSERT_TRUE(image.load(shot));
  EXPECT_GE(image.width(), 900);
  EXPECT_GE(image.height(), 600);
  // Below the menu bar and above the status bar, the start panel on the canvas.
  EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(10, image.height() / 2), QColor(0xFA, 0xFB, 0xFE)));
}

TEST_F(ProgramTest, ReopensTheLastVaultOnTheDocumentAreasInvitation) {
  home_.rememberedVault("Notizen");

  const QString shot = home_.filePath("vault-open.png");
  auto qavro = program({"--screenshot", shot});
  ASSERT_TRUE(finish(*qavro));
  const QByteArray log = qavro->readAllStandardError();
  EXPECT_EQ(qavro->exitCode(), 0) << log.toStdString();
  QImage image;
  ASSERT_TRUE(image.load(shot));
  if (const char* keep = std::getenv("QAVRO_KEEP_SCREENSHOTS")) image.save(QString(keep) + "/vault-open.png");
  // Right of the document list, the editor column's canvas around the
  // invitation, with its dark title and the accent button in the middle.
  const QPoint column(image.width() * 7 / 8, image.height() / 3);
  EXPECT_TRUE(ui::testing::colorNear(image.pixelColor(column), QColor(250, 251, 254)))
      << image.pixelColor(column).name().toStdString();
  int dark = 0;
  for (int x = image.width() / 3; x < image.width(); ++x)
    for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y)
      dark += image.pixelColor(x, y).lightness() < 80 ? 1 : 0;
  EXPECT_GT(dark, 50) << "no text of the invitation";
}

TEST_F(ProgramTest, ASecondStartHandsItsLinkToTheFirstAndEnds) {
  auto first = program({});
  // The first listens once its socket exists.
  for (int i = 0; i < 300 && !QFile::exists(socketPath()); ++i)
    QThread::msleep(20);
  ASSERT_TRUE(QFile::exists(socketPath())) << first->readAllStandardError().toStdString();

  auto second = program({kLink});
  ASSERT_TRUE(finish(*second));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(second->readAllStandardError().contains("Qavro runs already; the link went to it"));

  // Without a link there is none to hand over.
  auto plain = program({});
  ASSERT_TRUE(finish(*plain));
  EXPECT_EQ(plain->exitCode(), 0);
  const QByteArray said = plain->readAllStandardError();
  EXPECT_TRUE(said.contains("Qavro runs already")) << said.toStdString();
  EXPECT_FALSE(said.contains("link")) << said.toStdString();

  // A malformed link is handed over too, and refused by the first.
  auto third = program({"vardle://vault/../../etc/passwd"});
  ASSERT_TRUE(finish(*third));
  EXPECT_EQ(third->exitCode(), 0);

  first->terminate();
  ASSERT_TRUE(first->waitForFinished(10000));
  const QByteArray log = first->readAllStandardError();
  EXPECT_TRUE(log.contains("Qavro received a link from another start")) << log.toStdString();
  EXPECT_TRUE(log.contains("Qavro refused a malformed link from another start")) << log.toStdString();
}

TEST(DesktopEntry, RegistersTheVardleSchemeForTheBuiltProgram) {
  QFile file(QAVRO_DESKTOP_ENTRY);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  EXPECT_EQ(lines.front(), "[Desktop Entry]");
  EXPECT_TRUE(lines.contains("MimeType=x-scheme-handler/vardle;"));
  EXPECT_TRUE(lines.contains(QString("Exec=") + QAVRO_HOST_PROGRAM + " %u"));
  EXPECT_TRUE(lines.contains("Type=Application"));
}

class SingleInstanceTest : public ui::testing::UiTest {
 protected:
  // Sends from another thread while this one serves the listener.
  bool forwardServed(const QString& path, const std::string& message) {
    std::atomic<int> result{-1};
    std::thread sender([&] { result = SingleInstance::forward(path, message, 3000) ? 1 : 0; });
    for (int i = 0; i < 400 && result < 0; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    sender.join();
    return result == 1;
  }
  QTemporaryDir folder_;
};

TEST_F(SingleInstanceTest, AcceptsItsOwnUserAndRefusesAnother) {
  const QString path = folder_.filePath("own.sock");
  SingleInstance own(path, ::getuid());
  ASSERT_TRUE(own.listen());
  QSignalSpy received(&own, &SingleInstance::messageReceived);
  EXPECT_TRUE(forwardServed(path, kLink.toStdString()));
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received.front().front().toString(), kLink);

  // A second listener on the same socket finds the first.
  SingleInstance again(path, ::getuid());
  EXPECT_FALSE(again.listen());

  // The listener of another user (as far as the kernel tells the peer apart).
  const QString foreignPath = folder_.filePath("foreign.sock");
  SingleInstance foreign(foreignPath, ::getuid() + 1);
  ASSERT_TRUE(foreign.listen());
  QSignalSpy foreignReceived(&foreign, &SingleInstance::messageReceived);
  LogCapture log;
  EXPECT_FALSE(forwardServed(foreignPath, kLink.toStdString()));
  EXPECT_TRUE(foreignReceived.isEmpty());
  EXPECT_TRUE(log.contains("Qavro refused a connection from another user"));
}

TEST_F(SingleInstanceTest, ReplacesASocketFileNobodyAnswersOn) {
  const QString path = folder_.filePath("stale.sock");
  // A file left behind by a program that did not end cleanly.
  QFile stale(path);
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance instance(path, ::getuid());
  EXPECT_TRUE(instance.listen());
  EXPECT_FALSE(SingleInstance::forward(folder_.filePath("nobody.sock"), "x", 200));
}

}  // namespace
}  // namespace qavro::host
