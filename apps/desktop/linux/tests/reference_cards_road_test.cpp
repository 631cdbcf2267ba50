// Reference cards in the real program: "/Referenzkarte" in a note inserts a
// card of another note's paragraph, which shows that paragraph as its
// excerpt with "Quelle bearbeiten" under it; the other note, opened in the
// second view, gets its paragraph edited there, and after the save the card
// in the main view shows the new text. The vault holds the card and the
// edit. Screenshots in German and English go to "road-artefacts".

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

TEST(ReferenceCardsRoadTest, ACardFollowsItsParagraphEditedInTheSecondView) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string source = tk::numberedId(901), target = tk::numberedId(902);
  const std::string first = tk::numberedId(911);
  const std::string targetFirst = tk::numberedId(913), targetSecond = tk::numberedId(914);
  std::vector<Json> states{tk::smallDocument(source, {first}, {tk::paragraphBlock(first, "Siehe")}, "Quelle"),
                           tk::smallDocument(target, {targetFirst, targetSecond},
                                             {tk::paragraphBlock(targetFirst, "Erster Absatz"),
                                              tk::paragraphBlock(targetSecond, "Zweiter Absatz")},
                                             "Zielnotiz")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  const QString targetRow = QString::fromStdString("link-result-" + target + "-doc");
  const QString second = QString::fromStdString(targetSecond);
  const struct {
    const char* language;
    const char* name;
    const char* card;    // the "/" menu's query for a reference card
    const char* edited;  // what is typed at the end of the paragraph
    const char* openSource;
  } runs[] = {{"de_DE.UTF-8", "german", "/Referenzkarte", " neu", "Quelle bearbeiten"},
              {"en_US.UTF-8", "english", "/Reference", " new", "Edit source"}};
  std::string expected = "Zweiter Absatz";
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Reference-cards-" + run.name;
    const QString before = QString::fromStdString(expected);
    expected += run.edited;
    home.runScript(QString("reference-cards-") + run.name,
                   {
                       "wait structure-*@Quelle",
                       "click structure-*@Quelle",
                       "wait document-title=Quelle",
                       "wait status-idle",
                       "click block-editor",
                       "focused block-editor",
                       "key Ctrl+End",
                       "key End",
                       "key Return",
                       QString("type ") + run.card,
                       "wait slash-item-block.reference_embed",
                       "key Return",
                       "wait link-search",
                       "type Zielnotiz",
                       "wait " + targetRow,
                       "gone link-result-*@Aufgaben-Inbox",
                       "key Return",
                       "wait link-blocks",
                       "wait link-target-" + second,
                       "key Down",
                       "key Down",
                       "key Return",
                       "gone link-blocks",
                       // The card shows the paragraph, with the way to its source under it.
                       "hasembed " + before,
                       QString("wait reference-embed-open-*@") + run.openSource,
                       "key Ctrl+S",
                       shot + "-1-card.png",
                       "command view.openSecond",
                       "wait supersede-" + QString::fromStdString(target),
                       "click supersede-" + QString::fromStdString(target),
                       "wait second-subtitle",
                       "wait status-idle",
                       "clicktext " + second + " " + QString::number(before.size()),
                       "key End",
                       QString("type ") + run.edited,
                       "key Ctrl+S",
                       // After the save the card in the main view follows.
                       "hasembed " + QString::fromStdString(expected),
                       shot + "-2-followed.png",
                       "quit",
                   },
                   run.language);
  }
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const auto targetHeads = graph->heads(target);
  ASSERT_EQ(targetHeads.size(), 1u);
  const Json& runsOf = targetHeads.front()->state()["data"]["blocksById"][targetSecond]["runs"];
  std::string text;
  for (const Json& stored : runsOf.asArray())
    text += stored["text"].asString();
  EXPECT_EQ(text, expected) << "the edits of the second view are saved";
  const auto sourceHeads = graph->heads(source);
  ASSERT_EQ(sourceHeads.size(), 1u);
  int cards = 0;
  for (const auto& [id, block] : sourceHeads.front()->state()["data"]["blocksById"].asObject())
    if (block["type"] == Json("reference_embed") && block["attrs"]["targetId"] == Json(targetSecond)) ++cards;
  EXPECT_EQ(cards, 2) << "one card from each run";
}

}  // namespace
}  // namespace qavro::host
