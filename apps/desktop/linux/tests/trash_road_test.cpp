// Trash, restore and supersession in the real program, each start a process
// of its own with a scripted run of keyboard and pointer steps: the open note
// moved to the trash from its menu and confirmed, restored from the trash
// section, then marked as superseding another note through the picker, with
// the banner on both notes. The vault on disk holds each revision and is
// intact; each run leaves screenshots in "road-artefacts" beside the test
// program, in German and in English.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

const QString kPlanTitle = "Projektplan";
const QString kOldTitle = "Alter Plan";

class TrashRoadTest : public ::testing::Test {
 protected:
  TrashRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // A remembered vault with the two notes; its folder.
  std::string vaultWithTwoNotes() {
    vardle::VaultWriter writer = home_.rememberedVault("Pläne");
    const std::string planBlock = vardle::testkit::numberedId(911);
    const std::string oldBlock = vardle::testkit::numberedId(912);
    std::vector<vardle::Json> states{
        vardle::testkit::smallDocument(planId_, {planBlock},
                                       {vardle::testkit::paragraphBlock(planBlock, "Meilensteine")},
                                       kPlanTitle.toStdString()),
        vardle::testkit::smallDocument(oldId_, {oldBlock},
                                       {vardle::testkit::paragraphBlock(oldBlock, "Entwurf")},
                                       kOldTitle.toStdString())};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer.vaultDirectory();
  }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }
  QString key(const std::string& prefix, const std::string& id) const {
    return QString::fromStdString(prefix + id);
  }

  static void expectIntact(const std::string& vault) {
    const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
    EXPECT_TRUE(report.intact()) << vault;
    EXPECT_EQ(report.conflicts(), 0) << vault;
  }

  ProgramHome home_;
  QString artefacts_;
  const std::string planId_ = vardle::testkit::numberedId(910);
  const std::string oldId_ = vardle::testkit::numberedId(920);
};

TEST_F(TrashRoadTest, TheOpenNoteGoesToTheTrashComesBackAndSupersedesAnother) {
  const std::string vault = vaultWithTwoNotes();
  home_.runScript("trash-and-supersede",
                  {
                      "wait @" + kOldTitle,
                      "click @" + kPlanTitle,
                      "wait document-title=" + kPlanTitle,
                      "wait status-idle",
                      // The pane's menu: its last entry is "In den Papierkorb…".
                      "click document-actions",
                      "wait m-menu",
                      "key End",
                      "key Return",
                      "wait confirm-trash",
                      shot("trash-1-confirm-de"),
                      "click confirm-trash",
                      "status „" + kPlanTitle + "“ liegt im Papierkorb.",
                      "gone document-title=" + kPlanTitle,
                      shot("trash-2-trashed-de"),
                      // The trash section lists it; restoring opens it in the documents.
                      "click nav-entry-8",
                      "wait " + key("trash-restore-", planId_),
                      shot("trash-3-trash-section-de"),
                      "click " + key("trash-restore-", planId_),
                      "status „" + kPlanTitle + "“ wiederhergestellt.",
                      "wait document-title=" + kPlanTitle,
                      "wait status-idle",
                      shot("trash-4-restored-de"),
                      // Marked as superseding the old plan through the picker.
                      "command document.supersede",
                      "wait supersede-query",
                      "type  alter ",
                      "gone " + key("supersede-", planId_),
                      "wait " + key("supersede-", oldId_),
                      shot("trash-5-picker-de"),
                      "key Return",
                      "status „" + kOldTitle + "“ ist jetzt als überholt markiert.",
                      "wait supersession-banner",
                      "wait " + key("supersession-", oldId_),
                      "wait status-idle",
                      shot("trash-6-replaces-de"),
                      // The old plan's banner names the new one.
                      "click " + key("supersession-", oldId_),
                      "wait document-title=" + kOldTitle,
                      "wait " + key("supersession-", planId_),
                      shot("trash-7-superseded-de"),
                      "quit",
                  },
                  "de_DE.UTF-8", 120000);

  const auto graph = vardle::testkit::openGraph(vault);
  ASSERT_EQ(graph->heads(planId_).size(), 1u);
  const vardle::Json plan = graph->heads(planId_).front()->state();
  EXPECT_TRUE(plan["deletedAt"].isNull()) << "restored";
  bool supersedesOld = false;
  for (const vardle::Json& relation : plan["data"]["relations"].asArray())
    supersedesOld = supersedesOld || (relation["kind"] == vardle::Json("supersedes") &&
                                      relation["targetId"] == vardle::Json(oldId_));
  EXPECT_TRUE(supersedesOld);
  // Created, trashed, restored and marked: four revisions on one line.
  EXPECT_EQ(graph->revisionsOf(planId_).size(), 4u);
  std::vector<std::string> operations;
  for (const auto& [id, transaction] : graph->transactions())
    if (const vardle::Json& kind = transaction["operation"]["kind"]; kind.isString())
      operations.push_back(kind.asString());
  for (const char* operation : {"delete_document", "restore_document", "supersede_document"})
    EXPECT_NE(std::find(operations.begin(), operations.end(), operation), operations.end()) << operation;
  ASSERT_EQ(graph->heads(oldId_).size(), 1u);
  EXPECT_EQ(graph->revisionsOf(oldId_).size(), 1u) << "the superseded note is not changed";
  expectIntact(vault);

  // In English: the banner of the old note and the trash question, first
  // cancelled; then the note trashed through the command and brought back
  // through the restore command's picker of the trashed documents.
  home_.runScript("trash-english",
                  {
                      "wait @" + kOldTitle,
                      "click @" + kOldTitle,
                      "wait document-title=" + kOldTitle,
                      "wait " + key("supersession-", planId_),
                      "wait status-idle",
                      shot("trash-8-superseded-en"),
                      "click document-actions",
                      "wait m-menu",
                      "key End",
                      "key Return",
                      "wait confirm-trash",
                      shot("trash-9-confirm-en"),
                      "key Escape",
                      "gone confirm-trash",
                      "wait document-title=" + kOldTitle,
                      "command document.trash",
                      "wait confirm-trash",
                      "click confirm-trash",
                      "gone document-title=" + kOldTitle,
                      "status “" + kOldTitle + "” is in the trash.",
                      "command trash.restore",
                      "wait pick-0@" + kOldTitle,
                      shot("trash-10-restore-picker-en"),
                      "key Return",
                      "status “" + kOldTitle + "” restored.",
                      "wait document-title=" + kOldTitle,
                      "wait " + key("supersession-", planId_),
                      "wait status-idle",
                      "quit",
                  },
                  "en_US.UTF-8", 120000);
  const auto after = vardle::testkit::openGraph(vault);
  EXPECT_EQ(after->revisionsOf(oldId_).size(), 3u)
      << "created, trashed once (the cancelled question wrote nothing), restored";
  ASSERT_EQ(after->heads(oldId_).size(), 1u);
  EXPECT_TRUE(after->heads(oldId_).front()->state()["deletedAt"].isNull());
  expectIntact(vault);
}

}  // namespace
}  // namespace qavro::host
