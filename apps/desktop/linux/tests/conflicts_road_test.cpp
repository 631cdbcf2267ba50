// The conflicts section through the real program, with keys only: a note
// that two devices changed at once is listed under Strg+3, Enter opens its
// dialog, the arrow keys and Enter open the second variant and take it, and
// the list is empty afterwards. The vault on disk holds one head with the
// second variant's content, committed as one "resolve_conflict" on both
// heads; both variants stay in its history. Screenshots in "road-artefacts",
// in German and in English. The version history of a note, opened from the
// command palette, adopts its first version as a new one with keys only.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "conflict_writes.h"
#include "program_home.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

namespace tk = vardle::testkit;
using vardle::Json;
using vardle::VaultWriter;

// Runs the program with scripted keys on prepared vaults and then judges the result from the vault
// on disk. Each test writes its starting state through a VaultWriter, reads what it needs from it,
// such as the heads and the variant that will be chosen, and only then calls runScript. That order
// matters, because after the run the conflict is gone and its heads can no longer be read as
// current. The note tests share one object id and one block id, but each run has a ProgramHome of
// its own.
const std::string kNote = tk::numberedId(930);
// The same block id in every version makes them edits of one paragraph instead of different
// paragraphs.
const std::string kBlock = tk::numberedId(931);

Json planNote(const std::string& title, const std::string& text) {
  return tk::smallDocument(kNote, {kBlock}, {tk::paragraphBlock(kBlock, text)}, title);
}

// Sorted, so that the list can be compared directly with the sorted parents of the resolving
// revision.
std::vector<std::string> headsOf(const std::string& vault) {
  std::vector<std::string> hashes;
  for (const auto& head : tk::openGraph(vault)->heads(kNote))
    hashes.push_back(head->revisionHash());
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// The note written once, then changed on two devices at once.
void writeConflict(VaultWriter& writer, const std::string& ours, const std::string& theirs) {
  std::vector<Json> created{planNote("Reiseplan", "Zug am Morgen")};
  writer.beginWrite().commitSnapshots(created, {}, "create_document");
  // Our side changes the title only, the other side changes title and text, and both start from
  // the revision committed just above.
  writeAtOnce(writer, planNote(ours, "Zug am Morgen"), planNote(theirs, "Flug am Abend"), "edit_document");
}

// The title of the head with the larger revision hash: variant 2.
std::string secondVariantTitle(const std::string& vault) {
  const auto graph = tk::openGraph(vault);
  auto heads = graph->heads(kNote);
  // Variants are numbered by ascending revision hash. Which device gets the larger hash depends on
  // the content, so the expected title is looked up and not fixed in the test.
  std::sort(heads.begin(), heads.end(),
            [](const auto& a, const auto& b) { return a->revisionHash() < b->revisionHash(); });
  // Needs two heads, since at() throws otherwise; the caller asserts that count first.
  return heads.at(1)->state()["data"]["title"].asString();
}

void expectResolvedTo(const std::string& vault, const std::vector<std::string>& before,
                      const std::string& title) {
  const auto graph = tk::openGraph(vault);
  const auto heads = graph->heads(kNote);
  // Stops here if the conflict is still open, before the first head is read.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->state()["data"]["title"], Json(title));
  int resolutions = 0;
  for (const auto& [id, transaction] : graph->transactions()) {
    if (transaction["operation"]["kind"] != Json("resolve_conflict")) continue;
    ++resolutions;
    std::vector<std::string> parents;
    // The resolving revision must name both former heads as parents; with just one of them, the
    // other variant would have remained a head.
    for (const Json& parent : transaction["revisions"][0]["parents"].asArray())
      parents.push_back(parent.asString());
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(parents, before);
  }
  EXPECT_EQ(resolutions, 1);
  // One revision from creating the note, two from the devices and one from the decision make four.
  EXPECT_EQ(graph->revisionsOf(kNote).size(), 4u) << "both variants stay in the history";
  // The check covers the whole vault on disk, so damage or a conflict outside this note would be
  // noticed too.
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact()) << vault;
  EXPECT_EQ(report.conflicts(), 0) << vault;
}

// Builds the script for one language. Before the deciding keys it waits for the widget or checks
// the focus, so that Enter cannot act on something else. The first Enter in the dialog opens
// variant 2, Down moves on to its button, and the second Enter takes it. `decided` is the status
// text expected in that language.
QStringList pickSecondVariant(const QString& artefacts, const QString& language, const QString& decided) {
  const QString row = QString::fromStdString("conflict-" + kNote);
  return {"activate",
          "wait sidebar",
          "wait status-idle",
          "key Ctrl+3",
          "wait " + row,
          "focused " + row,
          "shot " + artefacts + "/conflicts-1-list-" + language + ".png",
          "key Return",
          "wait document-conflict-dialog",
          "wait conflict-base",
          "focused conflict-variant-1",
          "key Down",
          "focused conflict-variant-2",
          "key Return",
          "wait conflict-use-2",
          "shot " + artefacts + "/conflicts-2-dialog-" + language + ".png",
          "key Down",
          "focused conflict-use-2",
          "key Return",
          "gone document-conflict-dialog",
          "status " + decided,
          "wait conflicts-empty",
          "wait status-idle",
          "shot " + artefacts + "/conflicts-3-resolved-" + language + ".png",
          "quit"};
}

// One run of the same road: the titles and the status text belong to the language, `language` goes
// into the script and picture names, and `locale` is handed to the program.
struct ConflictRoad {
  QString vault;
  std::string ours;
  std::string theirs;
  QString language;
  QString locale;
  QString decided;
};

TEST(ConflictsRoadTest, StrgThreeListsTheConflictAndKeysTakeTheSecondVariant) {
  const std::vector<ConflictRoad> roads{
      {"Reisen", "Reiseplan (Laptop)", "Reiseplan (Telefon)", "de", "de_DE.UTF-8",
       "Dokumentkonflikt entschieden; beide Varianten bleiben in der Historie."},
      {"Travel", "Travel plan (laptop)", "Travel plan (phone)", "en", "en_US.UTF-8",
       "Document conflict decided; both variants stay in the history."},
  };
  for (const ConflictRoad& road : roads) {
    // Names the locale in each failure, as both runs go through the same assertions.
    SCOPED_TRACE(road.locale.toStdString());
    ProgramHome home;
    home.useUsualWindow();
    VaultWriter writer = home.rememberedVault(road.vault);
    writeConflict(writer, road.ours, road.theirs);
    const std::string vault = writer.vaultDirectory();
    // Read before the program starts: these two hashes must turn up later as the parents of the
    // resolution.
    const std::vector<std::string> before = headsOf(vault);
    ASSERT_EQ(before.size(), 2u);
    const std::string chosen = secondVariantTitle(vault);
    home.runScript("conflicts-" + road.language,
                   pickSecondVariant(ProgramHome::roadArtefacts(), road.language, road.decided), road.locale,
                   120000);
    expectResolvedTo(vault, before, chosen);
  }
}

// A note written in three versions, one commit each.
void writeVersions(VaultWriter& writer, const std::vector<std::string>& titles) {
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The title comes from the list and the text counts along: index 0 gives "Stand 1", index 2
    // gives "Stand 3".
    std::vector<Json> states{planNote(titles[i], "Stand " + std::to_string(i + 1))};
    VaultWriter::ExpectedHeads heads;
    // The first commit creates the note and expects no heads. Each later one names the head just
    // written, which yields a straight chain and no conflict.
    if (i > 0) heads[kNote] = headsOf(writer.vaultDirectory());
    writer.beginWrite().commitSnapshots(states, heads, i == 0 ? "create_document" : "edit_document");
  }
}

TEST(ConflictsRoadTest, TheVersionHistoryAdoptsTheFirstVersionWithKeysOnly) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  VaultWriter writer = home.rememberedVault("Versionen");
  writeVersions(writer, {"Plan eins", "Plan zwei", "Plan drei"});
  const std::string vault = writer.vaultDirectory();
  // Versions are counted from 0, newest first: 0 is "Plan drei", 1 is "Plan zwei" and 2 is "Plan
  // eins". The dialog starts on 1, so a single Down reaches the first version, and Tab leads from
  // there to the button that adopts it. Afterwards the inspector has entries 0 to 3 and no entry
  // 4.
  home.runScript(
      "history-de",
      {"activate", "wait sidebar", "key Ctrl+P", "wait quick-query", "type Plan drei", "wait quick-icon-0",
       "key Return", "gone quick-open-panel", "wait document-title=Plan drei", "wait status-idle",
       "focused block-editor", "key Ctrl+Shift+P", "wait command-query", "type versionsverlauf",
       "wait command-document.history", "key Return", "wait history-dialog", "focused history-1",
       "wait history-diff", "shot " + artefacts + "/history-1-second-de.png", "key Down", "focused history-2",
       "key Return", "wait history-note", "key Tab", "focused history-adopt",
       "shot " + artefacts + "/history-2-first-de.png", "key Return", "gone history-dialog",
       "status Ältere Fassung als neue Version übernommen.", "wait document-title=Plan eins",
       "shot " + artefacts + "/history-3-adopted-de.png",
       // The inspector's tab lists the four versions, the newest first.
       "command view.inspector.history", "wait inspector-history-3", "gone inspector-history-4",
       "wait inspector-history-open", "shot " + artefacts + "/history-4-inspector-de.png", "quit"},
      "de_DE.UTF-8", 120000);
  const auto graph = tk::openGraph(vault);
  const auto heads = graph->heads(kNote);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads.front()->state()["data"]["title"], Json("Plan eins"));
  EXPECT_TRUE(heads.front()->state()["deletedAt"].isNull());
  // Three written versions and the adopted one make four: adopting adds a revision on top and
  // removes none.
  EXPECT_EQ(graph->revisionsOf(kNote).size(), 4u) << "every version stays";
  int restores = 0;
  // The kind of the transaction tells an adoption from an ordinary edit that happens to bring back
  // the same title.
  for (const auto& [id, transaction] : graph->transactions())
    restores += transaction["operation"]["kind"] == Json("restore_version") ? 1 : 0;
  EXPECT_EQ(restores, 1);
}

// A person that two devices renamed at once: the same list, and the field
// dialog decides with Enter for the first variant's name.
TEST(ConflictsRoadTest, APersonInConflictIsDecidedFieldByField) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  VaultWriter writer = home.rememberedVault("Personen");
  const std::string person = tk::numberedId(940);
  auto named = [&person](const std::string& name) { return tk::personAggregate(person, name); };
  std::vector<Json> created{named("Ada")};
  writer.beginWrite().commitSnapshots(created, {}, "create_person");
  writeAtOnce(writer, named("Ada Lovelace"), named("Ada L."), "edit_person");
  const std::string vault = writer.vaultDirectory();
  auto graph = tk::openGraph(vault);
  auto heads = graph->heads(person);
  ASSERT_EQ(heads.size(), 2u);
  // The same numbering by hash as for notes: the head with the smaller hash is variant 1, whose
  // name the dialog offers first.
  std::sort(heads.begin(), heads.end(),
            [](const auto& a, const auto& b) { return a->revisionHash() < b->revisionHash(); });
  // Kept before the run, because the person has a single head afterwards and the order of the
  // variants is no longer visible there.
  const Json firstName = heads.front()->state()["data"]["name"];
  const QString row = QString::fromStdString("conflict-" + person);
  home.runScript("field-conflict-de",
                 {"activate", "wait sidebar", "wait status-idle", "key Ctrl+3", "wait " + row,
                  "focused " + row, "key Return", "wait field-conflict", "wait field-choice-name-1",
                  "shot " + artefacts + "/field-conflict-de.png", "key Return", "gone field-conflict",
                  "status Konflikt aufgelöst", "wait conflicts-empty", "quit"},
                 "de_DE.UTF-8", 120000);
  // Opened again, since the graph above was read before the program wrote its decision.
  graph = tk::openGraph(vault);
  ASSERT_EQ(graph->heads(person).size(), 1u);
  EXPECT_EQ(graph->heads(person).front()->state()["data"]["name"], firstName);
}

}  // namespace
}  // namespace qavro::host
