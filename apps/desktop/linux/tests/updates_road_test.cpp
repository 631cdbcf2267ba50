// Updates in the real program: with the settings file of the user's
// configuration folder pointing at a feed on a local server (127.0.0.1) and
// a key made by the test, the Qavro menu's "Nach Updates suchen …" checks
// the signed feed and shows its update in the program's own dialog; Escape
// closes it. The accepted serial lands in the host's settings file. A feed
// signed by another key shows "Kein Update verfügbar." instead. Screenshots
// in German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "program_home.h"
#include "update_test_support.h"

namespace qavro::host {
namespace {

using namespace update_tests;

void writeFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(bytes));
}

TEST(UpdatesRoadTest, TheMenuChecksTheSignedFeedAndShowsTheUpdate) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  const ReleaseKey key, stranger;
  QTemporaryDir served;
  UpdateServer server(served.path());
  ASSERT_TRUE(server.ready());
  QDir(home.path()).mkpath("config/Qavro");
  writeFile(home.filePath("config/Qavro/updates.conf"),
            "feed=" + server.address("/feed.json") +
                "\npublicKey=" + QByteArray::fromStdString(key.publicKey).toBase64().toStdString() + "\n");

  const struct {
    const char* language;
    const char* name;
    const char* notes;
    std::int64_t serial;
  } runs[] = {{"de_DE.UTF-8", "german", "Schnellere Suche", 4},
              {"en_US.UTF-8", "english", "Faster search", 5}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::string feed = feedText("99.0", run.serial, run.notes);
    writeFile(served.filePath("feed.json"), feed);
    writeFile(served.filePath("feed.json.sig"), key.sign(feed));
    const QString shot = "shot " + artefacts + "/Updates-" + run.name;
    home.runScript(QString("updates-") + run.name,
                   {
                       "menu menu-check-updates",
                       QString("wait update-notes@") + run.notes,
                       "wait update-open-page",
                       shot + "-1-dialog.png",
                       "key Escape",
                       "gone update-dialog",
                       "quit",
                   },
                   run.language);
    EXPECT_EQ(QSettings(home.filePath("config/Qavro/host.conf"), QSettings::IniFormat)
                  .value("Updates/acceptedSerial")
                  .toLongLong(),
              run.serial);
  }

  // Signed by another key: no update is shown.
  const std::string feed = feedText("99.1", 9);
  writeFile(served.filePath("feed.json"), feed);
  writeFile(served.filePath("feed.json.sig"), stranger.sign(feed));
  QString log;
  home.runScript("updates-forged",
                 {
                     "menu menu-check-updates",
                     "wait update-message-text@Kein Update verfügbar.",
                     "gone update-dialog",
                     "shot " + artefacts + "/Updates-forged.png",
                     "quit",
                 },
                 "de_DE.UTF-8", 120000, &log);
  EXPECT_TRUE(log.contains("Qavro update check aborted (code 3)")) << log.toStdString();
}

}  // namespace
}  // namespace qavro::host
