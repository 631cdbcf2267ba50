// The review of readable copies edited by hand in the real program, in
// German and in English, each start a process of its own: two notes' copies
// are changed on disk by another editor before the start; "vault.mirrorEdits"
// runs from the palette, the first edit is adopted with Enter and the second
// discarded with a click. The vault, the copies and the kept copies in the
// device folder are then read back from disk. Each run leaves screenshots in
// "road-artefacts" beside the test program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "program_home.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;

std::string storedBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

vardle::Json storedRecord(const std::string& file) {
  return vardle::strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), file);
}

// The text of a document state's blocks, in map order.
std::string blockText(const vardle::Json& state) {
  std::string text;
  for (const auto& [id, block] : state["data"]["blocksById"].asObject())
    for (const vardle::Json& run : block["runs"].asArray())
      text += run["text"].asString();
  return text;
}

struct ReviewRun {
  QString language;
  QString paletteQuery;
  QString adopted;
  QString discarded;
};

class MirrorEditsRoadTest : public ::testing::Test {
 protected:
  MirrorEditsRoadTest() : artefacts_(ProgramHome::roadArtefacts()) {}

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // The copy of `id` in `vault` with its state changed by `change`, as
  // another editor leaves it (its stateHash kept); the bytes written.
  static std::string editByHand(const std::string& vault, const std::string& id,
                                const std::function<void(vardle::Json& data)>& change) {
    const std::string copy = vault + "/documents/" + id + ".json";
    vardle::Json record = storedRecord(copy);
    vardle::Json state = record["state"];
    vardle::Json data = state["data"];
    change(data);
    state.mutableObject().set("data", data);
    record.mutableObject().set("state", state);
    const std::string bytes = record.dump();
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
  }

  // A vault beside the program holding the trip and the shopping list, each
  // with one paragraph "Zug am Morgen"; its writer.
  vardle::VaultWriter seededVault(const ProgramHome& home) const {
    vardle::VaultWriter writer = home.rememberedVault("Notizen");
    std::vector<vardle::Json> states;
    for (const auto& [id, block, title] : {std::tuple{tripId_, tripBlock_, "Reiseplan Porto"},
                                           std::tuple{shoppingId_, shoppingBlock_, "Einkauf"}})
      states.push_back(vardle::testkit::smallDocument(
          id, {block}, {vardle::testkit::paragraphBlock(block, "Zug am Morgen")}, title));
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer;
  }
  // Another editor changed the trip's paragraph to "Zug am Abend".
  void editTripText(const std::string& vault) const {
    editByHand(vault, tripId_, [this](vardle::Json& data) {
      vardle::Json blocks = data["blocksById"];
      blocks.mutableObject().set(tripBlock_, vardle::testkit::paragraphBlock(tripBlock_, "Zug am Abend"));
      data.mutableObject().set("blocksById", blocks);
    });
  }

  QString artefacts_;
  const std::string tripId_ = vardle::testkit::numberedId(900);
  const std::string shoppingId_ = vardle::testkit::numberedId(910);
  const std::string tripBlock_ = vardle::testkit::numberedId(901);
  const std::string shoppingBlock_ = vardle::testkit::numberedId(911);
};

TEST_F(MirrorEditsRoadTest, OneEditIsAdoptedAndAnotherDiscardedFromThePalette) {
  const ReviewRun runs[] = {
      {"de_DE.UTF-8", "Von Hand",
       "Änderung als neue Version übernommen; die Kopie der Datei bleibt erhalten.",
       "Datei aus dem Verlauf neu erzeugt; die Kopie der geänderten Datei bleibt erhalten."},
      {"en_US.UTF-8", "changed by hand", "Change taken over as a new version; the copy of the file is kept.",
       "File recreated from the history; the copy of the changed file is kept."},
  };
  for (const ReviewRun& run : runs) {
    const QString tag = run.language.left(2);
    SCOPED_TRACE(tag.toStdString());
    ProgramHome home;
    home.useUsualWindow();
    vardle::VaultWriter writer = seededVault(home);
    const std::string vault = writer.vaultDirectory();
    const auto before = vardle::testkit::openGraph(vault);
    const std::string tripHead = before->heads(tripId_).front()->revisionHash();
    const vardle::Json shopping = before->heads(shoppingId_).front()->state();
    // Another editor changed the trip's text and the shopping list's title.
    editTripText(vault);
    const std::string shoppingEdit = editByHand(vault, shoppingId_, [](vardle::Json& data) {
      data.mutableObject().set("title", vardle::Json("Einkauf (fremd)"));
    });

    home.runScript("review-" + tag,
                   {
                       "activate",
                       "wait action-new-note",
                       "wait status-idle",
                       "key Ctrl+Shift+P",
                       "wait command-query",
                       "type " + run.paletteQuery,
                       "wait command-vault.mirrorEdits",
                       "key Return",
                       "gone command-query",
                       "wait mirror-edit",
                       "wait mirror-edit-preview@▶ Zug am Abend",
                       "wait mirror-edit-adopt",
                       shot(tag + "-1-edited-text"),
                       "key Return",
                       "status " + run.adopted,
                       "wait mirror-edit-preview@▶ Titel: Einkauf (fremd)",
                       "wait mirror-edit-discard",
                       shot(tag + "-2-edited-title"),
                       "click mirror-edit-discard",
                       "gone mirror-edit",
                       "status " + run.discarded,
                       shot(tag + "-3-done"),
                       "quit",
                   },
                   run.language, 90000);

    // The trip: one "import_external_edit" version on the old head with the
    // edited text, its copy showing it.
    const auto after = vardle::testkit::openGraph(vault);
    ASSERT_EQ(after->heads(tripId_).size(), 1u);
    const auto trip = after->heads(tripId_).front();
    EXPECT_EQ(blockText(trip->state()), "Zug am Abend");
    EXPECT_EQ(trip->parents(), vardle::Json(vardle::JsonArray{vardle::Json(tripHead)}));
    std::vector<std::string> kinds;
    for (const auto& entry : fs::recursive_directory_iterator(vault + "/revisions"))
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        kinds.push_back(storedRecord(entry.path().string())["operation"]["kind"].asString());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "import_external_edit"), 1);
    EXPECT_EQ(storedRecord(vault + "/documents/" + tripId_ + ".json")["state"], trip->state());
    // The shopping list: no new version, its copy shows history again.
    EXPECT_EQ(after->heads(shoppingId_).front()->state(), shopping);
    EXPECT_EQ(storedRecord(vault + "/documents/" + shoppingId_ + ".json")["state"], shopping);
    // Both edited files kept in the device folder, the discarded one byte for byte.
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home.path().toStdString()},
                                                 {"XDG_DATA_HOME", home.filePath("data").toStdString()}}});
    const std::string kept = store.mirrorEditBackups(writer.vaultId());
    ASSERT_TRUE(fs::is_directory(kept));
    std::vector<fs::path> copies(fs::directory_iterator(kept), {});
    ASSERT_EQ(copies.size(), 2u);
    const auto discarded = std::find_if(copies.begin(), copies.end(), [&](const fs::path& path) {
      return path.filename().string().starts_with(shoppingId_ + ".json.");
    });
    ASSERT_NE(discarded, copies.end());
    EXPECT_EQ(storedBytes(*discarded), shoppingEdit);
    EXPECT_TRUE(vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix()).intact());
  }
}

// The note open in the editor while its edit is adopted: the editor shows
// the adopted text and typing saves on top of the new version.
TEST_F(MirrorEditsRoadTest, TheOpenNoteShowsTheAdoptedEditAndSavesOnTopOfIt) {
  ProgramHome home;
  home.useUsualWindow();
  const vardle::VaultWriter writer = seededVault(home);
  const std::string vault = writer.vaultDirectory();
  editTripText(vault);
  QStringList steps{"activate", "wait action-new-note", "wait status-idle"};
  steps << ProgramHome::openNoteSteps("Reiseplan Porto");
  steps << QStringList{
      "wait status-idle",
      "command vault.mirrorEdits",
      "wait mirror-edit-adopt",
      "click mirror-edit-adopt",
      "status Change taken over as a new version; the copy of the file is kept.",
      "gone mirror-edit",
      "pause 1500",
      "blocks",
      "click block-editor",
      "key Ctrl+End",
      "type  und Fähre",
      "status Changes saved",
      shot("en-open-note-saved"),
      "quit",
  };
  const QStringList output = home.runScript("open-note", steps, "en_US.UTF-8", 90000);
  EXPECT_TRUE(output.contains("block paragraph Zug am Abend")) << output.join('\n').toStdString();

  const auto graph = vardle::testkit::openGraph(vault);
  const auto heads = graph->heads(tripId_);
  ASSERT_EQ(heads.size(), 1u) << "the save lands on the adopted version, no conflict";
  EXPECT_EQ(blockText(heads.front()->state()), "Zug am Abend und Fähre");
  EXPECT_EQ(storedRecord(vault + "/documents/" + tripId_ + ".json")["state"], heads.front()->state());
}

}  // namespace
}  // namespace qavro::host
