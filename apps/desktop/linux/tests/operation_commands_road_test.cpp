// The vault commands of the palette in the real program, keys only: the
// recent vaults' picker opens the one chosen there (the other stays as it
// was), and a note made afterwards lands in the chosen vault on disk; the
// licence page opens over the window and Escape closes it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

// The titles of the documents stored in `vault`.
std::vector<std::string> storedTitles(const std::string& vault) {
  const auto graph = vardle::testkit::openGraph(vault);
  std::vector<std::string> titles;
  for (const auto& id : graph->currentDocumentHeads().keys())
    titles.push_back(graph->heads(id).front()->state()["data"]["title"].asString());
  return titles;
}

class OperationCommandsRoadTest : public ::testing::Test {
 protected:
  OperationCommandsRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  ProgramHome home_;
  QString artefacts_;
};

TEST_F(OperationCommandsRoadTest, TheRecentVaultsPickerOpensTheChosenVaultWithKeysOnly) {
  // "Archiv" is remembered first, "Notizen" last: the first start opens
  // "Notizen" and switches to "Archiv"; the second start opens "Archiv", now
  // the latest one, and switches back.
  const std::string archive = home_.rememberedVault("Archiv").vaultDirectory();
  const std::string notes = home_.rememberedVault("Notizen").vaultDirectory();
  struct Run {
    QString language;
    QString paletteQuery;
    QString chosen;
    QString title;
    QString saved;
  };
  const Run runs[] = {
      {"de_DE.UTF-8", "zuletzt verwendeten", "Archiv", "Ins Archiv", "Änderungen gespeichert"},
      {"en_US.UTF-8", "last used", "Notizen", "Into the notes", "Changes saved"},
  };
  for (const Run& run : runs) {
    const QString tag = run.language.left(2);
    const QStringList steps = {
        "activate",
        "wait action-new-note",
        "key Ctrl+Shift+P",
        "wait command-query",
        "type " + run.paletteQuery,
        "wait command-vault.openRecent",
        "key Return",
        "gone command-query",
        "wait pick-query",
        shot(tag + "-recent-picker"),
        "type " + run.chosen.toLower(),
        "wait pick-0@" + run.chosen,
        "gone pick-1",
        "key Return",
        "gone pick-query",
        "pause 300",
        "wait action-new-note",
        "key Ctrl+Shift+P",
        "wait command-query",
        "type document.create",
        "wait command-document.create",
        "key Return",
        "gone command-query",
        "focused document-title",
        "type " + run.title,
        "key Return",
        "type Text",
        "key Ctrl+Shift+P",
        "wait command-query",
        "type savenow",
        "key Return",
        "gone command-query",
        "status " + run.saved,
        shot(tag + "-chosen-vault"),
        // The licence page over the window, closed with Escape.
        "key Ctrl+Shift+P",
        "wait command-query",
        "type app.licenses",
        "wait command-app.licenses",
        "key Return",
        "wait license-page",
        shot(tag + "-licences"),
        "key Escape",
        "gone license-page",
        "quit",
    };
    home_.runScript("recent-" + tag, steps, run.language, 60000);
  }
  // Each vault holds the note made after the switch to it, and only that one.
  const auto holds = [](const std::string& vault, const std::string& title) {
    const std::vector<std::string> titles = storedTitles(vault);
    return std::find(titles.begin(), titles.end(), title) != titles.end();
  };
  EXPECT_TRUE(holds(archive, "Ins Archiv"));
  EXPECT_FALSE(holds(archive, "Into the notes"));
  EXPECT_TRUE(holds(notes, "Into the notes"));
  EXPECT_FALSE(holds(notes, "Ins Archiv"));
}

}  // namespace
}  // namespace qavro::host
