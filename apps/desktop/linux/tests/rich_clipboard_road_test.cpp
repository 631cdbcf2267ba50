// Moving blocks with the clipboard in the real program, on an X display with
// the X server's clipboard: in a note of four paragraphs, Ctrl+X on the first
// two and Ctrl+V at the end of the last one moves them there; after the quit
// the note on disk holds them at their new place under their old ids, and a
// link in another note to one of them still opens that note. A paragraph cut
// in one note and pasted into another goes in as a copy with new ids, and
// the status line says how to move it with its links. Screenshots in German
// and English go to "road-artefacts".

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

// "<block id> <text>" of each top-level block of the note `documentId` on disk.
std::vector<std::string> savedBlocks(const std::string& vault, const std::string& documentId) {
  const auto graph = tk::openGraph(vault);
  // The graph is opened anew on each call, so a call made after a run's "quit" reads what the
  // program left on disk.
  const auto heads = graph->heads(documentId);
  // With no head or several, the single line "heads 0" or "heads 2" comes back in place of blocks.
  // It matches no block line that a test expects, so the failed comparison shows the number of
  // heads.
  if (heads.size() != 1) return {"heads " + std::to_string(heads.size())};
  const Json state = heads.front()->state();
  const Json& data = state["data"];
  std::vector<std::string> lines;
  // The order of rootBlockIds is the order of the blocks in the note, which lets a caller check
  // the place of a block as well as its id. Child blocks are not visited.
  for (const Json& blockId : data["rootBlockIds"].asArray()) {
    // The space is added before the text, so an empty paragraph gives its id and a trailing space.
    // The second test relies on this to recognise one.
    std::string line = blockId.asString() + " ";
    // A run without a string as its text adds nothing.
    for (const Json& run : data["blocksById"][blockId.asString()]["runs"].asArray())
      line += run["text"].isString() ? run["text"].asString() : "";
    lines.push_back(line);
  }
  return lines;
}

// Each language takes two runs of the program over the same vault: the first moves the paragraphs
// and quits, the second starts afresh and follows the link, so the link has to work from the saved
// state.
TEST(RichClipboardRoadTest, CutParagraphsMoveWithTheirIdsAndTheirLinksStillOpen) {
  ProgramHome home;
  home.useUsualWindow();
  home.useXDisplay();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const struct {
    const char* language;
    const char* name;
    const char* title;
    const char* source;
    int first;
  } runs[] = {{"de_DE.UTF-8", "german", "Umzug de", "Verweis de", 1},
              {"en_US.UTF-8", "english", "Umzug en", "Verweis en", 2}};
  // Both languages share one vault, so their ids must not meet: German gets blocks 101 to 104, 111
  // and 112 in notes 11 and 21, English gets 201 to 204, 211 and 212 in notes 12 and 22.
  const auto block = [](const auto& run, int n) { return tk::numberedId(100 * run.first + n); };
  std::vector<Json> states;
  for (const auto& run : runs) {
    states.push_back(tk::smallDocument(
        tk::numberedId(10 + run.first), {block(run, 1), block(run, 2), block(run, 3), block(run, 4)},
        {tk::paragraphBlock(block(run, 1), "Erster"), tk::paragraphBlock(block(run, 2), "Zweiter"),
         tk::paragraphBlock(block(run, 3), "Dritter"), tk::paragraphBlock(block(run, 4), "Vierter")},
        run.title));
    // The reference names the second paragraph by its block id alone, without the note that holds
    // it. It therefore depends on the paragraph keeping that id through cut and paste.
    const Json link = tk::blockWithRuns(
        block(run, 11), "paragraph", Json::object(),
        Json::array({tk::textRun("Siehe "), tk::referenceRun({.id = block(run, 12),
                                                              .targetId = block(run, 2),
                                                              .targetKind = "block",
                                                              .fallbackLabel = "Zweiter"})}));
    states.push_back(tk::smallDocument(tk::numberedId(20 + run.first), {block(run, 11)}, {link}, run.source));
  }
  // The notes of both languages go in with one write, before the program first runs.
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    // Only the start of a step: each use below appends the number and name of its picture.
    const QString shot = "shot " + artefacts + "/RichClipboard-" + run.name;
    // The selection grows from the start of the first paragraph to the end of the second, so both
    // are cut whole. The paste then happens at the end of "Vierter".
    home.runScript(QString("rich-clipboard-") + run.name,
                   ProgramHome::openNoteSteps(run.title) +
                       QStringList{
                           "key Ctrl+Home",
                           "key Shift+Down",
                           "key Shift+End",
                           shot + "-1-selected.png",
                           "key Ctrl+X",
                           "key Ctrl+End",
                           "key Ctrl+V",
                           shot + "-2-moved.png",
                           "blocks",
                           "quit",
                       },
                   run.language);
    // For German the expected order is 103, 104, 101, 102. The whole list is compared, so an empty
    // paragraph left at the old place would fail as well as a changed id.
    EXPECT_EQ(savedBlocks(vault.vaultDirectory(), tk::numberedId(10 + run.first)),
              (std::vector<std::string>{block(run, 3) + " Dritter", block(run, 4) + " Vierter",
                                        block(run, 1) + " Erster", block(run, 2) + " Zweiter"}));
    // The link to the second paragraph still opens its note.
    home.runScript(QString("rich-clipboard-link-") + run.name,
                   {
                       "wait structure-*@" + QString(run.source),
                       "click structure-*@" + QString(run.source),
                       "wait document-title=" + QString(run.source),
                       "click block-editor",
                       "key End",
                       "key Ctrl+Shift+Return",
                       "wait document-title=" + QString(run.title),
                       shot + "-3-link-opened.png",
                       "quit",
                   },
                   run.language);
  }
}

// Cut and paste belong to one run here: the script opens the second note without quitting in
// between.
TEST(RichClipboardRoadTest, ACutPastedIntoAnotherNoteIsACopyWithANotice) {
  ProgramHome home;
  home.useUsualWindow();
  home.useXDisplay();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  const struct {
    const char* language;
    const char* name;
    int first;
    const char* notice;
  } runs[] = {
      {"de_DE.UTF-8", "german", 1,
       "Als Kopie eingefügt. Zum Verschieben mit erhaltenen Links „In anderes Dokument auslagern“ nutzen."},
      {"en_US.UTF-8", "english", 2,
       "Inserted as a copy. To move it with links kept, use “Move to another document”."}};
  std::vector<Json> states;
  for (const auto& run : runs) {
    // For German, 101 is the paragraph to cut and 102 the empty one that waits in the target note.
    const std::string moved = tk::numberedId(100 * run.first + 1),
                      empty = tk::numberedId(100 * run.first + 2);
    states.push_back(tk::smallDocument(tk::numberedId(10 + run.first), {moved},
                                       {tk::paragraphBlock(moved, "Wandert")},
                                       std::string("Quelle ") + run.name));
    states.push_back(tk::smallDocument(tk::numberedId(20 + run.first), {empty},
                                       {tk::paragraphBlock(empty, "")}, std::string("Ziel ") + run.name));
  }
  vault.beginWrite().commitSnapshots(states, {}, "create_document");
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString source = QString("Quelle ") + run.name, target = QString("Ziel ") + run.name;
    home.runScript(QString("rich-clipboard-copy-") + run.name,
                   ProgramHome::openNoteSteps(source) +
                       QStringList{"key Ctrl+Home", "key Shift+End", "key Ctrl+X"} +
                       ProgramHome::openNoteSteps(target) +
                       QStringList{
                           "key Ctrl+V",
                           "status " + QString(run.notice),
                           "shot " + artefacts + "/RichClipboard-" + run.name + "-4-copied.png",
                           "quit",
                       },
                   run.language);
    const std::vector<std::string> pasted =
        savedBlocks(vault.vaultDirectory(), tk::numberedId(20 + run.first));
    // The paste must fill the empty paragraph, not add a second block. The check is fatal because
    // the next line reads the first element.
    ASSERT_EQ(pasted.size(), 1u);
    // The text arrives under the id of the paragraph that was already there, 102 for German, and
    // not under the cut one's 101.
    EXPECT_EQ(pasted[0], tk::numberedId(100 * run.first + 2) + " Wandert");
    const std::vector<std::string> left = savedBlocks(vault.vaultDirectory(), tk::numberedId(10 + run.first));
    ASSERT_EQ(left.size(), 1u);
    // A line that ends in its separating space has no text after the id: the source note keeps one
    // empty paragraph.
    EXPECT_EQ(left[0].substr(left[0].size() - 1), " ");
    // That paragraph has a new id, which shows that the cut took the block itself away and did not
    // merely empty it.
    EXPECT_NE(left[0], tk::numberedId(100 * run.first + 1) + " ");
  }
}

}  // namespace
}  // namespace qavro::host
