// Reference cards in the real program: "/Referenzkarte" in a note inserts a
// card of another note's paragraph, which shows that paragraph as its
// excerpt with "Quelle bearbeiten" under it; the other note, opened in the
// second view, gets its paragraph edited there, and after the save the card
// in the main view shows the new text. The vault holds the card and the
// edit. Screenshots in German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include "program_home.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Seeds two notes once and then starts the program twice on the same vault, first in German, then
// in English, so the changes add up: each run appends one card to the note "Quelle" and one suffix
// to the second paragraph of "Zielnotiz". The checks after the loop therefore read the sum of both
// runs from disk, while the steps inside a run check what is on screen.
TEST(ReferenceCardsRoadTest, ACardFollowsItsParagraphEditedInTheSecondView) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const std::string source = tk::numberedId(901), target = tk::numberedId(902);
  const std::string first = tk::numberedId(911);
  // The target note gets two paragraphs so that a card or an edit that lands on the wrong block is
  // noticed: the card has to show the second one, and the vault check reads the second one by its
  // id.
  const std::string targetFirst = tk::numberedId(913), targetSecond = tk::numberedId(914);
  std::vector<Json> states{tk::smallDocument(source, {first}, {tk::paragraphBlock(first, "Siehe")}, "Quelle"),
                           tk::smallDocument(target, {targetFirst, targetSecond},
                                             {tk::paragraphBlock(targetFirst, "Erster Absatz"),
                                              tk::paragraphBlock(targetSecond, "Zweiter Absatz")},
                                             "Zielnotiz")};
  // Committed once, outside the loop; the second run has to find the card and the text that the
  // first one saved.
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  // The search results are addressed by the target's id, not by its title, so a row that merely
  // looks alike does not satisfy the wait.
  const QString targetRow = QString::fromStdString("link-result-" + target + "-doc");
  const QString second = QString::fromStdString(targetSecond);
  // What depends on the program's language stands here; the note titles and paragraph texts are
  // vault content and stay the same in both runs.
  const struct {
    const char* language;
    const char* name;
    const char* card;    // the "/" menu's query for a reference card
    const char* edited;  // what is typed at the end of the paragraph
    const char* openSource;
  } runs[] = {{"de_DE.UTF-8", "german", "/Referenzkarte", " neu", "Quelle bearbeiten"},
              {"en_US.UTF-8", "english", "/Reference", " new", "Edit source"}};
  // The paragraph's text as it grows over the runs: "Zweiter Absatz", then "Zweiter Absatz neu",
  // then "Zweiter Absatz neu new".
  std::string expected = "Zweiter Absatz";
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Reference-cards-" + run.name;
    // Has to be taken before the suffix is added: it is the text a newly inserted card shows, and
    // its length is the offset at which the second view is clicked, 14 in the German run and 18 in
    // the English one.
    const QString before = QString::fromStdString(expected);
    expected += run.edited;
    // Enter in the link search is sent after the target's row is there and the "Aufgaben-Inbox"
    // row has gone, so it acts on the filtered list. The card is checked twice: with the old text
    // before the second view opens, and with the new text after the save there. Both views are
    // idle before they are clicked.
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
  // Opened after both runs have quit, so the checks read what reached the disk and not what a view
  // displayed.
  const auto graph = tk::openGraph(vault.vaultDirectory());
  const auto targetHeads = graph->heads(target);
  // Guards the front() below against an empty list, and rules out that the edits left several
  // heads with no single saved text to compare.
  ASSERT_EQ(targetHeads.size(), 1u);
  const Json& runsOf = targetHeads.front()->state()["data"]["blocksById"][targetSecond]["runs"];
  // Typed text may be stored as a run of its own beside the seeded one, so the runs are joined
  // first; how the paragraph is split does not matter to the check.
  std::string text;
  for (const Json& stored : runsOf.asArray())
    text += stored["text"].asString();
  EXPECT_EQ(text, expected) << "the edits of the second view are saved";
  const auto sourceHeads = graph->heads(source);
  ASSERT_EQ(sourceHeads.size(), 1u);
  // Counts cards that point at the second paragraph's block; a card of the whole note or of the
  // first paragraph would not count. Fewer than two means a card was lost between the runs, more
  // that one was inserted twice.
  int cards = 0;
  for (const auto& [id, block] : sourceHeads.front()->state()["data"]["blocksById"].asObject())
    if (block["type"] == Json("reference_embed") && block["attrs"]["targetId"] == Json(targetSecond)) ++cards;
  EXPECT_EQ(cards, 2) << "one card from each run";
}

// The controls under the blocks: an attachment whose bytes are stored reads
// "Anhang" and previews its text; one whose bytes are missing reads "Fehlt
// lokal"; a name without extension offers "Öffnen ⚠"; "Quelle bearbeiten"
// under a card opens the card's document.
TEST(ReferenceCardsRoadTest, TheLinesUnderAttachmentsAndCardsShowTheirStateAndAct) {
  // The steps open, preview and navigate but type nothing, so both language runs work on the same
  // seeded note and need no state carried between them.
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  // 21 bytes including the line break; the same size goes into the block's asset and is looked for
  // in the line under it.
  const QByteArray bytes("Hallo aus dem Anhang\n");
  // The hash ties block and file together: it decides the file's path and is stored in the
  // attachment's asset, so it has to be computed from exactly the bytes written below.
  const std::string hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
  const std::string file = vardle::vault_asset::assetFile(vault.vaultDirectory(), hash);
  // QFile does not create folders, so the part of the path before the last slash is made first.
  QDir().mkpath(QString::fromStdString(file.substr(0, file.rfind('/'))));
  QFile stored(QString::fromStdString(file));
  // Without the stored file both attachments would be missing and the run would test nothing
  // useful, so the test ends here if it cannot be created.
  ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
  stored.write(bytes);
  // Closing flushes the buffered bytes to disk before the program starts and looks for them.
  stored.close();
  const std::string note = tk::numberedId(921), target = tk::numberedId(922);
  const std::string kept = tk::numberedId(931), missing = tk::numberedId(932), card = tk::numberedId(933);
  // An attachment has no text runs; all it knows is in its asset. Length and name are what the
  // note claims, independent of whether a file with that hash exists.
  const auto attachment = [](const std::string& id, const std::string& assetHash, std::int64_t length,
                             const std::string& name) {
    return tk::blockWithRuns(
        id, "attachment",
        Json::object({{"asset", Json::object({{"hash", assetHash}, {"length", length}, {"name", name}})}}),
        Json::array());
  };
  // The missing attachment has a hash of the usual 64 hex digits, but no file is written for it.
  // The card's fallback label "Ziel" differs from the target's paragraph "Inhalt", so finding
  // "Inhalt" shows that the card displays the real excerpt and not its label.
  std::vector<Json> states{
      tk::smallDocument(
          note, {kept, missing, card},
          {attachment(kept, hash, bytes.size(), "gruss.txt"),
           attachment(missing, std::string(64, 'c'), 7, "LIESMICH"),
           tk::blockWithRuns(
               card, "reference_embed",
               Json::object({{"targetId", target}, {"targetKind", "document"}, {"fallbackLabel", "Ziel"}}),
               Json::array())},
          "Ablage"),
      tk::smallDocument(target, {tk::numberedId(941)}, {tk::paragraphBlock(tk::numberedId(941), "Inhalt")},
                        "Zielnotiz")};
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  // Joins a control's prefix with a block id, so that a step reaches the control under one
  // particular block of the three.
  const auto key = [](const char* prefix, const std::string& id) {
    return prefix + QString::fromStdString(id);
  };
  const struct {
    const char* language;
    const char* name;
    const char* missingState;
    const char* confirmOpen;
  } runs[] = {{"de_DE.UTF-8", "german", "Fehlt lokal", "Öffnen ⚠"},
              {"en_US.UTF-8", "english", "Missing locally", "Open ⚠"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/Block-accessories-" + run.name;
    // The preview has to be gone before the card's control is clicked. The run starts in "Ablage",
    // so the title "Zielnotiz" at the end can come from nothing but the click on the card.
    home.runScript(QString("block-accessories-") + run.name,
                   {
                       "wait structure-*@Ablage",
                       "click structure-*@Ablage",
                       "wait document-title=Ablage",
                       "wait status-idle",
                       "wait " + key("attachment-facts-", kept) + "@" + QString::number(bytes.size()),
                       "wait " + key("attachment-state-", missing) + "@" + run.missingState,
                       "wait " + key("attachment-open-", missing) + "@" + run.confirmOpen,
                       "hasembed Inhalt",
                       "wait " + key("reference-embed-open-", card),
                       shot + "-1-lines.png",
                       "click " + key("attachment-preview-", kept),
                       "wait attachment-preview-text",
                       shot + "-2-preview.png",
                       "click attachment-preview-close",
                       "gone attachment-preview-dialog",
                       "click " + key("reference-embed-open-", card),
                       "wait document-title=Zielnotiz",
                       "quit",
                   },
                   run.language);
  }
}

}  // namespace
}  // namespace qavro::host
