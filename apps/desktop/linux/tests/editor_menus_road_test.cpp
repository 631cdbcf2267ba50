// The editor's pointer menus in the real program: the first paragraph
// selected and made bold with the selection toolbar's "selection-bold" and a
// heading of level 2 with the format bar's style select, a
// table inserted from the format bar that grows a row through the context
// menu of a right click in its cell, and "/" with "Trennlinie" clicked in
// the slash menu; the saved note holds each change. Screenshots of the
// toolbar, the context menu and the "/" menu go to "road-artefacts", in
// German and in English.

#include <gtest/gtest.h>

#include "program_home.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

struct MenusRoadRun {
  const char* name;
  const char* locale;
  const char* tableButton;  // the format bar's key in that language
};

void toolbarContextMenuAndSlashRoad(const MenusRoadRun& run) {
  {
    ProgramHome home;
    home.useUsualWindow();
    const QString artefacts = ProgramHome::roadArtefacts();
    vardle::VaultWriter vault = home.rememberedVault("Notizen");
    const std::string note = tk::numberedId(931);
    const std::string first = tk::numberedId(941), second = tk::numberedId(942);
    std::vector<Json> states{tk::smallDocument(
        note, {first, second}, {tk::paragraphBlock(first, "Erster"), tk::paragraphBlock(second, "Zweiter")},
        "Menüs")};
    vault.beginWrite().commitSnapshots(states, {}, "create_document");

    const QString shot = "shot " + artefacts + "/Editor-menus-" + run.name;
    const QStringList output = home.runScript(
        QString("editor-menus-") + run.name,
        {
            "wait structure-*@Menüs",
            "click structure-*@Menüs",
            "wait document-title=Menüs",
            "wait status-idle",
            "click block-editor",
            "focused block-editor",
            "wait format-bar",
            // The toolbar floats over a selection only.
            "gone selection-toolbar",
            "key Ctrl+Home",
            "key Shift+End",
            "wait selection-bold",
            shot + "-1-toolbar.png",
            "click selection-bold",
            "focused block-editor",
            // The format bar's style select makes it a heading of level 2.
            "click block-style",
            "wait m-menu",
            "menu block-style-heading2",
            "gone m-menu",
            "hasblock heading",
            "click block-editor",
            "focused block-editor",
            // A table from the format bar after the second paragraph; the caret is in its first cell.
            "key Ctrl+Home",
            "key Down",
            "key End",
            "wait format-bar",
            QString("click ") + run.tableButton,
            "hasblock table",
            "rightclick block-editor",
            "wait m-menu",
            shot + "-2-context-menu.png",
            "menu editor-menu-table.rowBelow",
            "gone m-menu",
            // "/" at the end of the first paragraph and a click on "Trennlinie".
            "key Ctrl+Home",
            "key End",
            "type  /",
            "wait slash-item-block.divider",
            // The window's available commands follow, without undo, redo and the style commands.
            "wait slash-item-format.bold",
            "wait slash-item-block.insertTable",
            "gone slash-item-edit.undo",
            "gone slash-item-format.style.heading1",
            shot + "-3-slash.png",
            "click slash-item-block.divider",
            "hasblock divider",
            "focused block-editor",
            "key Ctrl+S",
            shot + "-4-done.png",
            "quit",
        },
        run.locale);

    const auto graph = tk::openGraph(vault.vaultDirectory());
    const auto heads = graph->heads(note);
    ASSERT_EQ(heads.size(), 1u) << output.join('\n').toStdString();
    const Json data = heads.front()->state()["data"];
    EXPECT_EQ(data["blocksById"][first]["type"], Json("heading"));
    EXPECT_EQ(data["blocksById"][first]["attrs"]["level"], Json(2));
    const Json& bold = data["blocksById"][first]["runs"];
    ASSERT_GE(bold.asArray().size(), 1u);
    // The space typed before "/" carries on the bold of the text before it.
    EXPECT_TRUE(bold[0]["text"].asString().starts_with("Erster")) << bold[0]["text"].asString();
    EXPECT_EQ(bold[0]["marks"]["bold"], Json(true));
    int tables = 0, dividers = 0;
    for (const auto& [id, block] : data["blocksById"].asObject()) {
      if (block["type"] == Json("divider")) ++dividers;
      if (block["type"] != Json("table")) continue;
      ++tables;
      // Two rows inserted, one more from the context menu.
      EXPECT_EQ(block["children"].asArray().size(), 3u) << id;
    }
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(dividers, 1);
    // The divider follows the first paragraph, the table the second.
    const auto& roots = data["rootBlockIds"].asArray();
    ASSERT_GE(roots.size(), 4u);
    EXPECT_EQ(roots[0], Json(first));
    EXPECT_EQ(data["blocksById"][roots[1].asString()]["type"], Json("divider"));
  }
}

TEST(EditorMenusRoadTest, ToolbarBoldContextMenuRowAndSlashDividerAreSavedInGerman) {
  toolbarContextMenuAndSlashRoad({"german", "de_DE.UTF-8", "format-Tabelle einfügen"});
}

TEST(EditorMenusRoadTest, ToolbarBoldContextMenuRowAndSlashDividerAreSavedInEnglish) {
  toolbarContextMenuAndSlashRoad({"english", "en_US.UTF-8", "format-Insert table"});
}

}  // namespace
}  // namespace qavro::host
