// The link dialogs in the real program: in a note, Ctrl+K opens "Internen
// Link einfügen"; typing the other note's name, ↓, ↑, Enter and Enter (its
// whole document) inserts a reference to it; "/Referenzkarte" opens the
// same dialog as "Als Referenz einfügen", whose choice of a block becomes a
// reference card; Ctrl+Alt+↓ puts the caret on the next heading, where the
// typed text lands and becomes a web link through "Weblink…"; copying the
// block link says so in the status line. All of it is in the vault after the save. Screenshots
// in German and English go to "road-artefacts".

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

TEST(LinkDialogsRoadTest, CtrlKInsertsAReferenceTheSlashMenuACardAndTheHeadingKeyMovesTheCaret) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string source = tk::numberedId(801), target = tk::numberedId(802);
  const std::string first = tk::numberedId(811), heading = tk::numberedId(812);
  const std::string targetFirst = tk::numberedId(813), targetSecond = tk::numberedId(814);
  Json level = Json::object();
  level.mutableObject().set("level", Json(std::int64_t(2)));
  std::vector<Json> states{
      tk::smallDocument(source, {first, heading},
                        {tk::paragraphBlock(first, "Siehe"),
                         tk::blockWithRuns(heading, "heading", level, Json::array({tk::textRun("Kapitel")}))},
                        "Quelle"),
      tk::smallDocument(target, {targetFirst, targetSecond},
                        {tk::paragraphBlock(targetFirst, "Erster Absatz"),
                         tk::paragraphBlock(targetSecond, "Zweiter Absatz")},
                        "Zielnotiz")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const QString targetRow = QString::fromStdString("link-result-" + target + "-doc");
  const struct {
    const char* language;
    const char* name;
    const char* card;    // the "/" menu's query for a reference card
    const char* copied;  // the status line after copying a block link
  } runs[] = {{"de_DE.UTF-8", "german", "/Referenzkarte", "Link zum Block kopiert"},
              {"en_US.UTF-8", "english", "/Reference", "Link to block copied"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Link-dialogs-" + run.name;
    home.runScript(QString("link-dialogs-") + run.name,
                   {
                       "wait structure-*@Quelle",
                       "click structure-*@Quelle",
                       "wait document-title=Quelle",
                       // Nothing else runs (opening, indexing) when the keys start.
                       "wait status-idle",
                       "click block-editor",
                       "focused block-editor",
                       "key Ctrl+Home",
                       "key End",
                       "key Ctrl+K",
                       "wait link-search",
                       "type Zielnotiz",
                       "wait " + targetRow,
                       // The search has answered: the recent documents are gone.
                       "gone link-result-*@Aufgaben-Inbox",
                       shot + "-1-search.png",
                       // Around the list and back: the index may add rows below.
                       "key Down",
                       "key Up",
                       "key Return",
                       "wait link-blocks",
                       "wait link-target-" + QString::fromStdString(targetSecond),
                       shot + "-2-blocks.png",
                       // → previews the whole document over the dialog.
                       "key Right",
                       "wait link-preview-close",
                       shot + "-2a-preview.png",
                       "click link-preview-close",
                       "gone link-preview-close",
                       "key Return",
                       "gone link-blocks",
                       "key Return",
                       QString("type ") + run.card,
                       "wait slash-item-block.reference_embed",
                       "key Return",
                       "wait link-search",
                       "type Zielnotiz",
                       "wait " + targetRow,
                       // The search has answered: the recent documents are gone.
                       "gone link-result-*@Aufgaben-Inbox",
                       "key Return",
                       "wait link-blocks",
                       shot + "-2c-card-blocks.png",
                       "key Down",
                       "key Down",
                       "key Return",
                       "gone link-blocks",
                       "key Ctrl+Home",
                       "key Ctrl+Alt+Down",
                       "type X",
                       "key Shift+Home",
                       "command format.webLink",
                       "wait web-link-address",
                       "type example.org",
                       "key Return",
                       "gone web-link-address",
                       "command link.copyBlock",
                       QString("status ") + run.copied,
                       "key Ctrl+S",
                       shot + "-3-inserted.png",
                       "quit",
                   },
                   run.language);
  }
  // The source note holds the reference, the card and the typed heading.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const auto heads = graph->heads(source);
  ASSERT_EQ(heads.size(), 1u);
  const Json data = heads.front()->state()["data"];
  int references = 0, cards = 0;
  for (const auto& [id, block] : data["blocksById"].asObject()) {
    for (const Json& stored : block["runs"].asArray())
      if (stored["kind"] == Json("reference") && stored["targetId"] == Json(target) &&
          stored["targetKind"] == Json("document") && stored["fallbackLabel"] == Json("Zielnotiz"))
        ++references;
    if (block["type"] == Json("reference_embed") && block["attrs"]["targetId"] == Json(targetSecond)) ++cards;
  }
  EXPECT_EQ(references, 2);
  EXPECT_EQ(cards, 2);
  const Json& typed = data["blocksById"][heading]["runs"];
  ASSERT_TRUE(typed.isArray());
  ASSERT_FALSE(typed.asArray().empty());
  std::string headingText;
  bool linked = false;
  for (const Json& stored : typed.asArray()) {
    headingText += stored["text"].asString();
    linked =
        linked || (stored["kind"] == Json("external_link") && stored["url"] == Json("https://example.org"));
  }
  EXPECT_EQ(headingText.substr(0, 2), "XX");
  EXPECT_TRUE(linked) << "the typed address is stored normalised";
}

}  // namespace
}  // namespace qavro::host
