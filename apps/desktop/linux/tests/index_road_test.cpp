// The open vault's search index through the real program: a generated vault
// opened for the first time shows the build in the toolbar (German and
// English) and ends with "search.sqlite" holding every document; a program
// killed during that first build builds the index when started again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <string>

#include "desktop_device/local_device_store.h"
#include "program_home.h"
#include "vardle_index/search_index.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_worker/clock.h"

namespace qavro::host {
namespace {

// Enough documents that the first build runs past the 2 s after which the
// toolbar shows it, even in an optimised build; fewer where only the build's
// end counts.
constexpr std::int64_t kSlowBuildDocuments = 1200;
constexpr std::int64_t kDocuments = 300;

class IndexRoadTest : public ::testing::Test {
 protected:
  // A generated vault in the home, remembered as the last one opened.
  void makeVault(std::int64_t documents) {
    documents_ = documents;
    vaultFolder_ = home_.filePath("Wissen").toStdString();
    generated_ = vardle::testkit::generateVault({.vaultDirectory = vaultFolder_,
                                                 .localDirectory = home_.filePath("generation").toStdString(),
                                                 .documents = documents,
                                                 .documentsPerSave = 400,
                                                 .editSaves = 0,
                                                 .maxBlocks = 12,
                                                 .seed = 82});
    device::LocalDeviceStore store = deviceStore();
    store.recentVaults().remember(device::RecentVault::create(
        "Wissen", vardle::worker::systemClock()->wallNow(), vaultFolder_, generated_.vaultId));
    indexFolder_ = QString::fromStdString(store.vaultState(generated_.vaultId, vaultFolder_));
  }

  device::LocalDeviceStore deviceStore() const {
    return device::LocalDeviceStore(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
  }
  QString indexFile() const { return indexFolder_ + "/search.sqlite"; }
  QString preparedFile() const { return indexFolder_ + "/search.next.sqlite"; }

  // The documents the published index holds.
  std::int64_t indexedDocuments() const {
    vardle::search_index::SearchIndex index(indexFile().toStdString(), vardle::db::OpenMode::existing,
                                            vardle::search_index::SearchIndex::InCallingThread{});
    vardle::db::Statement count = index.connection().prepare("SELECT count(*) FROM indexed_documents");
    EXPECT_TRUE(count.step());
    return count.integer(0);
  }

  ProgramHome home_;
  std::int64_t documents_ = 0;
  std::string vaultFolder_;
  vardle::testkit::GeneratedVault generated_;
  QString indexFolder_;
};

TEST_F(IndexRoadTest, TheFirstBuildShowsItsStateAndPublishesTheIndex) {
  struct Language {
    const char* locale;
    const char* tag;
    const char* building;
  };
  const Language languages[] = {
      {"de_DE.UTF-8", "de", "Volltextindex wird aufgebaut · Suche eingeschränkt"},
      {"en_US.UTF-8", "en", "Building full-text index · search limited"},
  };
  makeVault(kSlowBuildDocuments);
  home_.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  for (const Language& language : languages) {
    QDir(indexFolder_).removeRecursively();
    const QStringList output = home_.runScript(
        QString("first-build-") + language.tag,
        {"wait index-status-slot", "wait index-status",
         "shot " + artefacts + "/index-building-" + language.tag + ".png", "texts", "file " + indexFile(),
         "gone index-busy", "shot " + artefacts + "/index-built-" + language.tag + ".png", "quit"},
        language.locale);
    // The running build's label (with its percent once the build counts).
    const bool labelled = std::any_of(output.begin(), output.end(), [&](const QString& line) {
      return line.startsWith(QString("text ") + QString::fromUtf8(language.building));
    });
    EXPECT_TRUE(labelled) << language.tag << ": " << output.join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(indexFile())) << language.tag;
    EXPECT_FALSE(QFileInfo::exists(preparedFile())) << language.tag;
    // Every generated document and the task inbox.
    EXPECT_EQ(indexedDocuments(), documents_ + 1) << language.tag;
    EXPECT_TRUE(QDir(QString::fromStdString(deviceStore().cancelMarkers())).isEmpty()) << language.tag;
  }
}

TEST_F(IndexRoadTest, AProgramKilledDuringTheFirstBuildBuildsTheIndexWhenStartedAgain) {
  makeVault(kDocuments);
  {
    auto program = home_.program({});
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(preparedFile()) && waited.elapsed() < 60000)
      QThread::msleep(5);
    ASSERT_TRUE(QFileInfo::exists(preparedFile()));
    program->kill();
    program->waitForFinished(10000);
  }
  EXPECT_FALSE(QFileInfo::exists(indexFile()));
  home_.runScript("after-kill", {"file " + indexFile(), "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile()));
  EXPECT_EQ(indexedDocuments(), documents_ + 1);
}

TEST_F(IndexRoadTest, AFailedBuildOffersItsRetryInTheToolbar) {
  makeVault(kDocuments);
  // A folder where the build writes its file: every build fails.
  ASSERT_TRUE(QDir().mkpath(preparedFile()));
  home_.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  const QStringList output =
      home_.runScript("failed-build",
                      {"wait index-status-slot", "wait index-status@Volltextindex fehlgeschlagen",
                       "shot " + artefacts + "/index-failed-de.png", "click index-status", "wait index-busy",
                       "wait index-status@Volltextindex fehlgeschlagen", "quit"},
                      "de_DE.UTF-8");
  EXPECT_FALSE(QFileInfo::exists(indexFile()));
  // The first build and the retry, each logged with the failure's type.
  QFile log(QString::fromStdString(deviceStore().logs()) + "/app.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString lines = QString::fromUtf8(log.readAll());
  EXPECT_EQ(lines.count("\"index_build\""), 2) << lines.toStdString();
  EXPECT_TRUE(QDir(QString::fromStdString(deviceStore().cancelMarkers())).isEmpty());
}

// An edit reaches the published index in place: a word typed into a new note
// is found in "search.sqlite" shortly after the save, without a rebuild.
TEST_F(IndexRoadTest, AWordTypedInANoteIsInTheIndexSecondsAfterTheSave) {
  makeVault(kDocuments);
  home_.runScript("first", {"file " + indexFile(), "gone index-busy", "quit"}, "de_DE.UTF-8");
  ASSERT_TRUE(QFileInfo::exists(indexFile()));
  const auto inodeOf = [this] {
    struct stat info {};
    return ::stat(indexFile().toUtf8().constData(), &info) == 0 ? info.st_ino : ino_t(0);
  };
  const ino_t published = inodeOf();
  const auto matches = [&](const char* word) {
    vardle::search_index::SearchIndex index(indexFile().toStdString(), vardle::db::OpenMode::existing,
                                            vardle::search_index::SearchIndex::InCallingThread{});
    vardle::db::Statement count =
        index.connection().prepare("SELECT count(*) FROM indexed_blocks WHERE indexed_blocks MATCH ?1");
    count.bind(1, std::string("\"") + word + "\"");
    EXPECT_TRUE(count.step());
    return count.integer(0);
  };
  ASSERT_EQ(matches("zebrafinkenlied"), 0);

  // The program stays open after typing; the test watches the index file.
  qputenv("QAVRO_INDEX_TEST_MODE", "1");
  QFile steps(home_.filePath("edit.steps"));
  ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
  steps.write(QStringList{"activate", "wait action-new-note", "click action-new-note", "wait block-editor",
                          "click block-editor", "type Das Zebrafinkenlied klingt", "say typed"}
                  .join('\n')
                  .toUtf8());
  steps.close();
  auto program = home_.program({"--script", steps.fileName()}, "de_DE.UTF-8");
  QElapsedTimer waited;
  waited.start();
  std::int64_t found = 0;
  while (found == 0 && waited.elapsed() < 60000) {
    QThread::msleep(250);
    if (QFileInfo::exists(indexFile())) found = matches("zebrafinkenlied");
  }
  program->terminate();
  program->waitForFinished(20000);
  qunsetenv("QAVRO_INDEX_TEST_MODE");
  EXPECT_EQ(found, 1) << program->readAllStandardError().toStdString();
  EXPECT_EQ(indexedDocuments(), documents_ + 2) << "the new note joined the index";
  // Updated in place: the file the first build published, not a replacement.
  EXPECT_EQ(inodeOf(), published);
}

}  // namespace
}  // namespace qavro::host
