// The editing and view commands in the real program: a selected line made
// bold by Ctrl+B, "Tabelle: Zeile unterhalb einfügen" from the command
// palette with the caret in a table cell, and "Inspektor: Verlauf" opening
// the inspector on its history tab, and the closed task folded away and
// back; the saved note holds the bold line and the new row. A second run in English shows the palette's table
// rows. Screenshots go to "road-artefacts".

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Children are given as numbers and turned into ids in the same order, so `{962, 964}` becomes the
// cells of a row from left to right. Attributes stay an empty object. Without `text` the block
// gets an empty run list, as the table, its row and its cells do: their words sit in the paragraph
// below each cell.
Json editingBlock(int n, const char* type, std::vector<int> children, const char* text = nullptr) {
  std::vector<std::string> ids;
  for (int child : children)
    ids.push_back(tk::numberedId(child));
  const Json runs = text ? Json::array({tk::textRun(text)}) : Json::array();
  return tk::blockWithRuns(tk::numberedId(n), type, Json::object(), runs, ids);
}

// The vault is written once and the program then runs twice on the same home. The stored note is
// checked between the two runs, so the German run has to end saved; the English run only opens the
// palette, from the right cell, and leaves it with Escape.
TEST(EditingCommandsRoadTest, BoldATableRowFromThePaletteAndTheInspectorsHistoryTab) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string note = tk::numberedId(951);
  const std::string table = tk::numberedId(960);
  // The ids form a tree: table 960 holds row 961, which holds cells 962 and 964, which hold
  // paragraphs 963 and 965. Only 952, 960 and 970 are top blocks. The table thus starts with one
  // row and two columns, the figures the checks below build on.
  std::vector<Json> states{
      tk::smallDocument(note, {tk::numberedId(952), table, tk::numberedId(970)},
                        {
                            editingBlock(952, "paragraph", {}, "Wichtige Zeile"),
                            editingBlock(960, "table", {961}),
                            editingBlock(961, "table_row", {962, 964}),
                            editingBlock(962, "table_cell", {963}),
                            editingBlock(963, "paragraph", {}, "Zelle links"),
                            editingBlock(964, "table_cell", {965}),
                            editingBlock(965, "paragraph", {}, "Zelle rechts"),
                            tk::blockWithRuns(tk::numberedId(970), "task", tk::taskAttrs({.status = "done"}),
                                              Json::array({tk::textRun("Erledigt")})),
                        },
                        "Tabellen")};
  // The commit comes before the first run, because the script begins by waiting for the note's
  // title in the structure.
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const QString shot = "shot " + artefacts + "/Editing-commands-german";
  // The order of the steps matters. Ctrl+Home and Shift+End select the first line for Ctrl+B, and
  // the click into paragraph 963 puts the caret in a cell before the palette is asked for a row
  // below. Ctrl+S and the idle status come before "quit", since the checks read the note from
  // disk.
  home.runScript("editing-commands-german",
                 {
                     "wait structure-*@Tabellen",
                     "click structure-*@Tabellen",
                     "wait document-title=Tabellen",
                     "wait status-idle",
                     "click block-editor",
                     "focused block-editor",
                     "key Ctrl+Home",
                     "key Shift+End",
                     "key Ctrl+B",
                     "clicktext " + QString::fromStdString(tk::numberedId(963)) + " 2",
                     "key Ctrl+Shift+P",
                     "wait command-query",
                     "type Zeile unterhalb",
                     shot + "-1-palette.png",
                     "key Return",
                     "gone command-palette",
                     "key Ctrl+Shift+P",
                     "wait command-query",
                     "type Inspektor: Verlauf",
                     "key Return",
                     "gone command-palette",
                     "wait inspector-title=Verlauf",
                     shot + "-2-history.png",
                     // The closed task folds away in the acting pane and comes back.
                     "command view.toggleDoneTasks",
                     "wait done-task-run-" + QString::fromStdString(tk::numberedId(970)),
                     "command view.toggleDoneTasks",
                     "gone done-task-run-" + QString::fromStdString(tk::numberedId(970)),
                     "key Ctrl+S",
                     "wait status-idle",
                     "quit",
                 },
                 "de_DE.UTF-8");

  // The graph is opened from the vault's directory after the program has ended, so the checks see
  // what was stored and not what the editor showed.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const auto heads = graph->heads(note);
  ASSERT_EQ(heads.size(), 1u);
  // `line`, `rows` and `added` are references into this value, so it has to live as long as they
  // are used.
  const Json data = heads.front()->state()["data"];
  const Json& line = data["blocksById"][tk::numberedId(952)]["runs"];
  // Bold over the whole line leaves a single run. Had only part of it been marked, the text would
  // be split into several runs and the check would stop here, before `line[0]` is read.
  ASSERT_EQ(line.asArray().size(), 1u);
  EXPECT_EQ(line[0]["text"], Json("Wichtige Zeile"));
  EXPECT_EQ(line[0]["marks"]["bold"], Json(true));
  const Json& rows = data["blocksById"][table]["children"];
  ASSERT_EQ(rows.asArray().size(), 2u) << "a row below the caret's";
  // The old row keeps the first place, which proves that the new one went below it. The new row's
  // id is made by the program, so it is looked up through `rows[1]`.
  EXPECT_EQ(rows[0], Json(tk::numberedId(961)));
  const Json& added = data["blocksById"][rows[1].asString()];
  EXPECT_EQ(added["type"], Json("table_row"));
  EXPECT_EQ(added["children"].asArray().size(), 2u) << "as many cells as the table has columns";

  // In English the palette lists the table rows in the user's language.
  home.runScript("editing-commands-english",
                 {
                     "wait structure-*@Tabellen",
                     "click structure-*@Tabellen",
                     "wait document-title=Tabellen",
                     "wait status-idle",
                     "clicktext " + QString::fromStdString(tk::numberedId(965)) + " 2",
                     "key Ctrl+Shift+P",
                     "wait command-query",
                     "type Table:",
                     "wait command-table.rowBelow",
                     "shot " + artefacts + "/Editing-commands-english-1-palette.png",
                     "key Escape",
                     "gone command-palette",
                     "quit",
                 },
                 "en_US.UTF-8");
}

}  // namespace
}  // namespace qavro::host
