// The block commands in the real program: Ctrl+B over the first paragraph,
// the block menu at the caret (Ctrl+Alt+B) moving the last paragraph up,
// and the quick-insert dialog from the document's actions menu inserting
// today's date; "In anderes Dokument auslagern…" on a root block asks for
// the target at once. Each change is taken back by one Ctrl+Z and made again, so
// that the saved note holds all of them; a second run in English inserts a
// template field through the same dialog. Screenshots go to "road-artefacts".

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_i18n/quick_inserts.h"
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

// The editor's blocks as the scripted run's "blocks" verb printed them, one
// list per "blocks" step.
std::vector<QStringList> printedBlocks(const QStringList& output) {
  std::vector<QStringList> lists;
  bool inList = false;
  for (const QString& line : output) {
    if (!line.startsWith("block ")) {
      inList = false;
      continue;
    }
    if (!inList) lists.emplace_back();
    inList = true;
    lists.back() << line;
  }
  return lists;
}

TEST(BlockCommandsRoadTest, BoldTheBlockMenuAndTheQuickInsertDialogEditAndOneUndoTakesEachBack) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string note = tk::numberedId(901);
  const std::string first = tk::numberedId(911), second = tk::numberedId(912), third = tk::numberedId(913);
  std::vector<Json> states{
      tk::smallDocument(note, {first, second, third},
                        {tk::paragraphBlock(first, "Erster"), tk::paragraphBlock(second, "Zweiter"),
                         tk::paragraphBlock(third, "Dritter")},
                        "Blöcke")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const l10n::AppLanguage before = l10n::currentLanguage();
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  const std::string today = i18n::quickInsertText(
      i18n::QuickInsert::date, i18n::localNow(*vardle::worker::systemClock(), i18n::systemLocalZone()), "");
  l10n::setCurrentLanguage(before);

  const QString shot = "shot " + artefacts + "/Block-commands-german";
  const QStringList output =
      home.runScript("block-commands-german",
                     {
                         "wait structure-*@Blöcke",
                         "click structure-*@Blöcke",
                         "wait document-title=Blöcke",
                         // The keys start once nothing else runs.
                         "wait status-idle",
                         "click block-editor",
                         "focused block-editor",
                         "key Ctrl+Home",
                         "key Shift+End",
                         // Bold, taken back, and bold again: only a real undo leaves it bold.
                         "key Ctrl+B",
                         "key Ctrl+Z",
                         "key Ctrl+B",
                         "key Down",
                         "key Down",
                         "key Ctrl+Alt+B",
                         "wait m-menu",
                         shot + "-1-block-menu.png",
                         // The first enabled entry is "Nach oben verschieben".
                         "key Return",
                         "gone m-menu",
                         "blocks",
                         "say --",
                         "key Ctrl+Z",
                         "blocks",
                         "say --",
                         "key Ctrl+Alt+B",
                         "wait m-menu",
                         "key Return",
                         "gone m-menu",
                         // The caret goes to the end of "Zweiter", now the last paragraph.
                         "key Down",
                         "key End",
                         "click document-actions",
                         "wait m-menu",
                         "menu document-placeholder",
                         "wait insert-date",
                         "wait quick-insert-dialog",
                         shot + "-2-quick-insert.png",
                         "key Return",
                         "gone quick-insert-dialog",
                         "blocks",
                         "say --",
                         "key Ctrl+Z",
                         "blocks",
                         "say --",
                         "command insert.date",
                         "blocks",
                         "say --",
                         // A root block goes to the target dialog at once, without the block chooser.
                         "key Ctrl+Home",
                         "key Ctrl+Alt+B",
                         "wait m-menu",
                         "menu block-menu-extract",
                         "wait extract-target-query",
                         "gone extract-blocks-next",
                         shot + "-3-extract.png",
                         "key Escape",
                         "gone extract-target-query",
                         "key Ctrl+S",
                         shot + "-4-done.png",
                         "quit",
                     },
                     "de_DE.UTF-8");
  const std::vector<QStringList> lists = printedBlocks(output);
  const QString dated = "block paragraph Zweiter" + QString::fromStdString(today);
  ASSERT_EQ(lists.size(), 5u) << output.join('\n').toStdString();
  EXPECT_EQ(lists[0],
            (QStringList{"block paragraph Erster", "block paragraph Dritter", "block paragraph Zweiter"}));
  EXPECT_EQ(lists[1],
            (QStringList{"block paragraph Erster", "block paragraph Zweiter", "block paragraph Dritter"}));
  EXPECT_EQ(lists[2], (QStringList{"block paragraph Erster", "block paragraph Dritter", dated}));
  EXPECT_EQ(lists[3],
            (QStringList{"block paragraph Erster", "block paragraph Dritter", "block paragraph Zweiter"}));
  EXPECT_EQ(lists[4], lists[2]);

  const auto stored = [&] {
    const auto graph = tk::openGraph(vault.vaultDirectory());
    const auto heads = graph->heads(note);
    EXPECT_EQ(heads.size(), 1u);
    return heads.empty() ? Json() : heads.front()->state()["data"];
  };
  const Json data = stored();
  EXPECT_EQ(data["rootBlockIds"], tk::idArray({first, third, second}));
  const Json& bold = data["blocksById"][first]["runs"];
  ASSERT_EQ(bold.asArray().size(), 1u);
  EXPECT_EQ(bold[0]["text"], Json("Erster"));
  EXPECT_EQ(bold[0]["marks"]["bold"], Json(true));
  EXPECT_EQ(data["blocksById"][second]["runs"][0]["text"], Json("Zweiter" + today));

  // In English the same dialog inserts a template field as it stands.
  home.runScript("block-commands-english",
                 {
                     "wait structure-*@Blöcke",
                     "click structure-*@Blöcke",
                     "wait document-title=Blöcke",
                     // The keys start once nothing else runs.
                     "wait status-idle",
                     "click block-editor",
                     "focused block-editor",
                     "key Ctrl+Home",
                     "key End",
                     "command document.insertPlaceholder",
                     "wait placeholder-title",
                     "shot " + artefacts + "/Block-commands-english-1-quick-insert.png",
                     "click placeholder-title",
                     "gone quick-insert-dialog",
                     "command block.menu",
                     "wait m-menu",
                     "shot " + artefacts + "/Block-commands-english-2-block-menu.png",
                     "key Escape",
                     "gone m-menu",
                     "key Ctrl+S",
                     "quit",
                 },
                 "en_US.UTF-8");
  std::string text;
  const Json after = stored();
  for (const Json& run : after["blocksById"][first]["runs"].asArray())
    text += run["text"].asString();
  EXPECT_EQ(text, "Erster{{Titel}}");
}

}  // namespace
}  // namespace qavro::host
