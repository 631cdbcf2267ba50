// The integrity report of a damaged vault in the real program, each start a
// process of its own with a scripted run of keyboard and pointer steps: a
// readable copy edited by another program (its state changed, its stateHash
// kept) blocks every save of its note until the report's rewrite mends it,
// after which typing in the note saves again; a damaged transaction is named
// in the report beside the offer to restore a backup. The vault is checked on
// disk after each run; each run leaves screenshots in "road-artefacts"
// beside the test program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "program_home.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;

const std::string kNoteTitle = "Reiseplan Porto";

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IntegrityRoadTest : public ::testing::Test {
 protected:
  IntegrityRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // A remembered vault holding one note; its writer.
  vardle::VaultWriter vaultWithNote() {
    vardle::VaultWriter writer = home_.rememberedVault("Notizen");
    const std::string block = vardle::testkit::numberedId(901);
    std::vector<vardle::Json> states{vardle::testkit::smallDocument(
        noteId_, {block}, {vardle::testkit::paragraphBlock(block, "Zug am Morgen")}, kNoteTitle)};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer;
  }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // Runs the program with `steps` to its end in `language`; its output.
  QStringList run(const QString& name, const QStringList& steps, const QString& language) {
    return home_.runScript(name, steps, language, 90000);
  }

  static vardle::vault_integrity::VaultIntegrityReport check(const std::string& vault) {
    return vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  }

  // The folder where the program keeps copies of edited files of the vault.
  std::string keptCopies(const std::string& vaultId) const {
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    return store.mirrorEditBackups(vaultId);
  }

  ProgramHome home_;
  QString artefacts_;
  const std::string noteId_ = vardle::testkit::numberedId(900);
};

TEST_F(IntegrityRoadTest, ACopyEditedElsewhereIsReportedRewrittenAndTheNoteSavesAgain) {
  const vardle::VaultWriter writer = vaultWithNote();
  const std::string vault = writer.vaultDirectory();
  const std::string copy = vault + "/documents/" + noteId_ + ".json";
  // Another program changed the note's text in its readable copy and left
  // the copy's stateHash as it was.
  {
    vardle::Json record = vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copy);
    vardle::Json data = record["state"]["data"];
    data.mutableObject().set("title", vardle::Json("Reiseplan Porto (bearbeitet)"));
    vardle::Json state = record["state"];
    state.mutableObject().set("data", data);
    record.mutableObject().set("state", state);
    std::ofstream(copy, std::ios::trunc) << record.dump();
  }
  const std::string edited = bytesOf(copy);
  ASSERT_EQ(check(vault).staleCopyObjectIds(), std::vector<std::string>{noteId_});

  const QString title = QString::fromStdString(kNoteTitle);
  run("repair",
      {
          "wait @" + title,
          "command vault.checkIntegrity",
          "status Integrität geprüft: Probleme gefunden",
          "wait integrity-report",
          "wait integrity-stale",
          "wait integrity-kept-copies",
          shot("1-report-of-an-edited-copy"),
          "click integrity-repair",
          "status 1 Dateien aus der Versionsgeschichte neu geschrieben.",
          "click @" + title,
          "wait document-title=" + title,
          "click block-editor",
          "key Ctrl+End",
          "type  und Fähre",
          "status Änderungen gespeichert",
          shot("2-saved-after-the-rewrite"),
          "command vault.checkIntegrity",
          "status Integrität geprüft: keine Schäden gefunden",
          "wait integrity-report",
          "click integrity-ok",
          "quit",
      },
      "de_DE.UTF-8");

  // On disk: the note saved with the typed text, its copy rewritten from
  // history, the edited copy kept on the device, the vault intact.
  const auto graph = vardle::testkit::openGraph(vault);
  const vardle::Json head = graph->heads(noteId_).front()->state();
  std::string text;
  for (const auto& [id, block] : head["data"]["blocksById"].asObject())
    for (const vardle::Json& run : block["runs"].asArray())
      text += run["text"].asString();
  EXPECT_EQ(text, "Zug am Morgen und Fähre");
  EXPECT_EQ(vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copy)["state"], head);
  const std::string kept = keptCopies(writer.vaultId());
  ASSERT_TRUE(fs::is_directory(kept));
  ASSERT_EQ(std::distance(fs::directory_iterator(kept), {}), 1);
  EXPECT_EQ(bytesOf(fs::directory_iterator(kept)->path()), edited);
  EXPECT_TRUE(check(vault).intact());
}

// In English: a transaction file damaged on disk is named in the report,
// which offers to restore a backup and leaves the vault as it was; a copy
// another program replaced is listed apart.
TEST_F(IntegrityRoadTest, ADamagedTransactionIsNamedWithTheOfferToRestore) {
  const vardle::VaultWriter writer = vaultWithNote();
  const std::string vault = writer.vaultDirectory();
  std::string damaged;
  for (const auto& entry : fs::recursive_directory_iterator(vault + "/revisions/loose")) {
    if (!entry.is_regular_file()) continue;
    const vardle::Json tx =
        vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), entry.path().string());
    if (tx["operation"]["kind"] == vardle::Json("create_document")) damaged = entry.path().string();
  }
  ASSERT_FALSE(damaged.empty());
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('#');
  }
  // And the inbox's readable copy replaced by another program.
  for (const auto& entry : fs::directory_iterator(vault + "/documents"))
    if (entry.path().filename().string() != noteId_ + ".json")
      std::ofstream(entry.path(), std::ios::trunc) << "{\"notes\":\"mine\"}";
  const std::string before = bytesOf(damaged);
  const QString relative = QString::fromStdString(fs::relative(damaged, vault).string());

  run("unreadable",
      {
          "wait action-new-note",
          "command vault.checkIntegrity",
          "status Integrity checked: problems found",
          "wait integrity-report",
          "wait integrity-unreadable@" + relative,
          "wait integrity-restore",
          "wait integrity-edited@Aufgaben-Inbox",
          shot("1-report-of-a-damaged-transaction"),
          "click integrity-ok",
          "quit",
      },
      "en_US.UTF-8");
  EXPECT_EQ(bytesOf(damaged), before);
  EXPECT_EQ(check(vault).unreadableFiles(), std::vector<std::string>{relative.toStdString()});
}

}  // namespace
}  // namespace qavro::host
