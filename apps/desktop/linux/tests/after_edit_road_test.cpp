// Typing in the real program: in a vault whose term "Arbeitsgruppe" has
// the abbreviation "agr", "Die agr," becomes "Die Arbeitsgruppe,", "- " at
// the start of a block makes a bullet item, "# " a heading, a typed
// "www.example.org " a link, and "/" after a space opens the inline menu.
// Two terms sharing "ki" make the chooser ask; "term.expandAlias" expands
// "agr" at the caret and reports that "qq" is none. The saved note on disk
// holds the labels, the block types and the link.
// Screenshots in German and English go to "road-artefacts".

#include <gtest/gtest.h>

#include "program_home.h"
#include "stored_entities.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// The blocks of the note titled `title` on disk, in order: "<type> <text>",
// a link run's text in angle brackets with its address.
std::vector<std::string> savedBlocks(const std::string& vault, const std::string& title) {
  const auto graph = tk::openGraph(vault);
  for (const std::string& id : graph->currentDocumentHeads().keys()) {
    const Json state = graph->heads(id).front()->state();
    const Json& data = state["data"];
    if (data["title"] != Json(title)) continue;
    std::vector<std::string> lines;
    for (const Json& blockId : data["rootBlockIds"].asArray()) {
      const Json& block = data["blocksById"][blockId.asString()];
      std::string line = block["type"].asString() + " ";
      for (const Json& run : block["runs"].asArray())
        line += run["kind"] == Json("external_link")
                    ? "<" + run["text"].asString() + "|" + run["url"].asString() + ">"
                    : run["text"].asString();
      lines.push_back(line);
    }
    return lines;
  }
  return {};
}

TEST(AfterEditRoadTest, AbbreviationsShortcutsAndAddressesTakeEffectAsTheUserTypes) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter vault = home.rememberedVault("Notizen");
  std::vector<Json> states{
      abbreviatedTerm(tk::numberedId(901), "Arbeitsgruppe", "agr", tk::numberedId(951)),
      abbreviatedTerm(tk::numberedId(902), "Künstliche Intelligenz", "ki", tk::numberedId(951)),
      abbreviatedTerm(tk::numberedId(903), "Kundeninformation", "ki", tk::numberedId(951))};
  const struct {
    const char* language;
    const char* name;
    const char* title;
    const char* none;
  } runs[] = {{"de_DE.UTF-8", "german", "Tippen de", "Hier ist kein aktives Abkürzungskürzel."},
              {"en_US.UTF-8", "english", "Tippen en", "There is no active abbreviation here."}};
  int n = 0;
  for (const auto& run : runs) {
    ++n;
    states.push_back(tk::smallDocument(tk::numberedId(910 + n), {tk::numberedId(920 + n)},
                                       {tk::paragraphBlock(tk::numberedId(920 + n), "")}, run.title));
  }
  vault.beginWrite().commitSnapshots(states, {}, "create_document");

  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const QString shot = "shot " + artefacts + "/AfterEdit-" + run.name;
    const QStringList output = home.runScript(QString("after-edit-") + run.name,
                                              ProgramHome::openNoteSteps(run.title) +
                                                  QStringList{
                                                      "type Die agr, kommt.",
                                                      "key Return",
                                                      "type - Punkt",
                                                      "key Return",
                                                      "key Backspace",
                                                      "key Return",
                                                      "type # Titel",
                                                      "key Return",
                                                      "type Siehe www.example.org jetzt /",
                                                      "wait slash-menu",
                                                      shot + "-1-menu.png",
                                                      "key Escape",
                                                      "gone slash-menu",
                                                      shot + "-2-typed.png",
                                                      // Two terms share "ki": the chooser asks.
                                                      "key Return",
                                                      "type ki ",
                                                      "wait abbreviation-chooser",
                                                      shot + "-3-chooser.png",
                                                      "key Down",
                                                      "key Return",
                                                      "gone abbreviation-chooser",
                                                      // The command expands at the caret, or says why not.
                                                      "key Return",
                                                      "type agr",
                                                      "command term.expandAlias",
                                                      "key Return",
                                                      "type qq",
                                                      "command term.expandAlias",
                                                      QString("status ") + run.none,
                                                      "blocks",
                                                      "quit",
                                                  },
                                              run.language);
    for (const QString& line : output)
      if (line.startsWith("block ")) std::printf("%s\n", qPrintable(line));
  }
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const std::vector<std::string> blocks = savedBlocks(vault.vaultDirectory(), run.title);
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks[0], "paragraph Die Arbeitsgruppe, kommt.");
    EXPECT_EQ(blocks[1], "bullet_item Punkt");
    EXPECT_EQ(blocks[2], "paragraph ");
    EXPECT_EQ(blocks[3], "heading Titel");
    EXPECT_EQ(blocks[4], "paragraph Siehe <www.example.org|https://www.example.org> jetzt /");
    EXPECT_EQ(blocks[5], "paragraph Künstliche Intelligenz ");  // the second row
    EXPECT_EQ(blocks[6], "paragraph Arbeitsgruppe");
    EXPECT_EQ(blocks[7], "paragraph qq");
  }
}

}  // namespace
}  // namespace qavro::host
