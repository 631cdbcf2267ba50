// The settings in the real program, by keys alone: Strg+, opens them, the
// text size changes the window at once and lands in `app-preferences.json`,
// the tab "Tastenkürzel" records Strg+Alt+K for "Fett" and saves it to
// `shortcuts.json`, and afterwards Strg+Alt+K bolds text in the editor, on
// disk. Screenshots go to "road-artefacts" beside the test program.

#include <gtest/gtest.h>
#include <QFile>
#include <QProcess>

#include "program_home.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

vardle::Json readJson(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return vardle::json_reader::parse(file.readAll().toStdString());
}

// Each run of the document titled `title` on disk: its text, ":" and its marks as stored.
std::vector<std::string> storedRuns(const std::string& vault, const std::string& title) {
  std::vector<std::string> runs;
  const auto graph = vardle::testkit::openGraph(vault);
  for (const auto& id : graph->currentDocumentHeads().keys()) {
    const vardle::Json& data = graph->heads(id).front()->state()["data"];
    if (data["title"].asString() != title) continue;
    for (const auto& [blockId, block] : data["blocksById"].asObject())
      for (const vardle::Json& run : block["runs"].asArray())
        runs.push_back(run["text"].asString() + ":" + run["marks"].dump());
  }
  return runs;
}

// The working time zone in the vault's settings object on disk.
std::string storedWorkZone(const std::string& vault) {
  const auto graph = vardle::testkit::openGraph(vault);
  for (const std::string& id : graph->objectIds()) {
    const auto heads = graph->heads(id);
    if (heads.size() != 1) continue;
    const vardle::Json& state = heads.front()->state();
    if (state["kind"] == vardle::Json("workspace_settings")) return state["data"]["timeZone"].dump();
  }
  return "(no settings)";
}

class SettingsRoadTest : public ::testing::Test {
 protected:
  SettingsRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  // Runs `steps` to the end in `locale`; the program's log on failure.
  void play(const QString& name, QStringList steps, const QString& locale) {
    const QString script = home_.filePath(name + ".steps");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(steps.join('\n').toUtf8());
    file.close();
    auto process = home_.program({"--script", script}, locale);
    const bool finished = ProgramHome::finish(*process, 120000);
    const QByteArray log = process->readAllStandardError();
    EXPECT_TRUE(finished) << log.toStdString();
    EXPECT_EQ(process->exitCode(), 0) << log.toStdString();
  }

  ProgramHome home_;
  QString artefacts_;
};

TEST_F(SettingsRoadTest, KeysChangeTheTextSizeAndRecordAShortcutThatBoldsText) {
  const std::string vault = home_.rememberedVault("Notizen").vaultDirectory();
  const QStringList steps = {
      "activate",
      "wait action-new-note",
      "key Ctrl+,",
      "wait preferences-dialog",
      "focused prefs-theme",
      shot("1-settings"),
      "key Tab",
      "key Tab",
      "key Tab",
      "focused prefs-text-scale",
      // Typing chooses by prefix: from 100 % the next "1" is 115 %.
      "type 1",
      shot("2-text-size-115"),
      // Back to the tab switch, then the other tab.
      "key Shift+Tab",
      "key Shift+Tab",
      "key Shift+Tab",
      "key Shift+Tab",
      "key Right",
      "wait shortcut-dialog",
      "focused shortcut-search-editor",
      "type Fett",
      "key Down",
      "focused shortcut-record-format.bold",
      "key Return",
      "focused shortcut-recording",
      shot("3-recording"),
      "key Ctrl+Alt+K",
      "gone shortcut-recording",
      "wait shortcut-keys-format.bold=Strg+Alt+K",
      shot("4-recorded"),
      // Enter outside a text field saves; the general tab comes back.
      "key Return",
      "wait preferences-dialog",
      "status Tastenkürzel gespeichert.",
      "key Escape",
      "gone preferences-dialog",
      // A new note, its text selected and bolded with the new keys.
      "key Ctrl+N",
      "wait document-title=Neue Notiz",
      "focused document-title",
      "key Ctrl+A",
      "type Tastenprobe",
      "key Return",
      "type Kraeftig",
      "key Ctrl+A",
      "key Ctrl+Alt+K",
      "key End",
      "status Änderungen gespeichert",
      shot("5-bold-by-new-keys"),
      "quit",
  };
  play("settings-road", steps, "de_DE.UTF-8");

  const QString device = home_.filePath("data/Qavro");
  const vardle::Json preferences = readJson(device + "/app-preferences.json");
  ASSERT_TRUE(preferences.isObject());
  EXPECT_EQ(preferences["textScale"], vardle::Json(1.15));
  const vardle::Json shortcuts = readJson(device + "/shortcuts.json");
  ASSERT_TRUE(shortcuts.isObject()) << "no shortcuts.json";
  EXPECT_EQ(shortcuts["overrides"]["format.bold"].dump(),
            R"([{"keyId":107,"primary":true,"shift":false,"alt":true}])");
  const std::vector<std::string> runs = storedRuns(vault, "Tastenprobe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.front().rfind("Kraeftig:", 0), 0u) << runs.front();
  EXPECT_NE(runs.front().find("bold"), std::string::npos) << runs.front();
}

// The same dialogs in English, the tab texts and the key notation (the
// screenshots are looked at by hand); the keyboard reaches the vault's
// working time zone at the end of the general tab and sets it.
TEST_F(SettingsRoadTest, TheDialogsReadInEnglish) {
  const QStringList steps = {
      "activate",
      "wait action-new-note",
      "key Ctrl+,",
      "wait preferences-dialog",
      shot("1-settings-en"),
      // The zone field is the last control before the buttons: backwards
      // from the first, scrolled into view.
      "focused prefs-theme",
      "key Shift+Tab",
      "key Shift+Tab",
      "key Shift+Tab",
      "key Shift+Tab",
      "focused workspace-zone-editor",
      "type Europe/Berl",
      shot("1-zone-field-en"),
      "key Down",
      "key Return",
      "status Working time zone set to Europe/Berlin.",
      shot("1-zone-chosen-en"),
      "key Escape",
      "command settings.shortcuts",
      "wait preferences-dialog",
      "key Escape",
      "gone preferences-dialog",
      // Once the dialog has faded out, the shortcut settings open on their own.
      shot("1-closed-en"),
      "command settings.shortcuts",
      "wait shortcut-dialog",
      "wait shortcut-keys-format.bold=Ctrl+B",
      shot("2-shortcuts-en"),
      "key Escape",
      "gone shortcut-dialog",
      "quit",
  };
  const std::string vault = home_.rememberedVault("Notes").vaultDirectory();
  play("settings-road-en", steps, "en_US.UTF-8");
  // Chosen from the field's list: the vault's working time zone on disk.
  EXPECT_EQ(storedWorkZone(vault), "\"Europe/Berlin\"");
}

}  // namespace
}  // namespace qavro::host
