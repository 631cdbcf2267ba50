// The document list's menus and the round through the inbox in the real
// program: three inbox notes triaged with the keyboard (two filed, one
// skipped), a project opened in the tree, a note moved to the trash from
// the flat list's context menu; after a restart the vault holds the filings
// and the trashed note, and the tree shows the same open nodes. Screenshots
// in "road-artefacts" beside the test program, in German and in English.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <map>

#include "program_home.h"
#include "road_places.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::testkit::numberedId;

// Builds an inbox, filed or tagged note as a full document state, ready for commitSnapshots. Both
// lists empty gives a note that belongs nowhere, such as "Eins"; a project gives one that is
// already filed, such as "Alpha" under Haus. Nothing reaches the disk here: the caller commits the
// returned state.
Json inboxRoadNote(const std::string& id, const std::string& title, std::vector<std::string> projects,
                   std::vector<std::string> topics) {
  // The block's id is the note's id with its first character replaced by 9, so each note gets a
  // block id of its own as long as the note ids differ after that character. The id must not be
  // empty, since substr(1) would throw.
  const std::string block = "9" + id.substr(1);
  Json state =
      vardle::testkit::smallDocument(id, {block}, {vardle::testkit::paragraphBlock(block, "Text")}, title);
  // The members are set on this separate value, which the return statement puts back into the
  // state; an edit to data alone would not reach the caller.
  Json data = state["data"];
  vardle::JsonArray projectIds, topicIds;
  for (const std::string& p : projects)
    projectIds.push_back(Json(p));
  for (const std::string& t : topics)
    topicIds.push_back(Json(t));
  data = vardle::testkit::withMember(data, "projectIds", Json(projectIds));
  data = vardle::testkit::withMember(data, "topicIds", Json(topicIds));
  // The first listed project is also the primary one: {haus_} stores haus_, while an empty list
  // stores a default Json. The tests rely on this start value to see that filing or merging really
  // sets the primary project.
  data = vardle::testkit::withMember(data, "primaryProjectId",
                                     projects.empty() ? Json() : Json(projects.front()));
  return vardle::testkit::withMember(state, "data", data);
}

// Reads a list of ids out of stored JSON. Anything that is not an array, such as an absent or null
// member, comes back as an empty list, so callers can treat it as "filed nowhere". Order and
// duplicates are kept, so comparing the result with a one-element vector also proves that no
// second entry is left.
std::vector<std::string> idsIn(const Json& list) {
  std::vector<std::string> ids;
  if (list.isArray())
    for (const Json& id : list.asArray())
      ids.push_back(id.asString());
  return ids;
}

// Each test gets a fresh fixture and so a home of its own; within one test, successive runScript
// calls share that home, which is how the later start finds what the earlier one stored.
class ListInboxRoadTest : public ::testing::Test {
 protected:
  ListInboxRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // Prepares the vault of the triage test and returns only its path. The writer ends with this
  // function, before the program is started on the same folder.
  std::string fixtureVault() {
    vardle::VaultWriter writer = home_.rememberedVault("Ablage");
    // Alpha has a project and "Weg damit" a topic, so only Eins, Zwei and Drei are left for the
    // inbox round. The script's countdown "Noch 3", "Noch 2", "Noch 1" depends on this; another
    // unfiled note here would shift each of those numbers.
    std::vector<Json> states{
        roadPlace(haus_, "project", "Haus"),         roadPlace(lesen_, "topic", "Lesen"),
        inboxRoadNote(alpha_, "Alpha", {haus_}, {}), inboxRoadNote(weg_, "Weg damit", {}, {lesen_}),
        inboxRoadNote(eins_, "Eins", {}, {}),        inboxRoadNote(zwei_, "Zwei", {}, {}),
        inboxRoadNote(drei_, "Drei", {}, {})};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    return writer.vaultDirectory();
  }

  // A script step that stores a screenshot; the name comes without folder or extension. Names must
  // differ between the runs of both tests, as they all write to the same folder.
  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }
  QString q(const std::string& text) const { return QString::fromStdString(text); }
  // The row names spell out the path in the tree: alphaRow is hausRow with "/d:" and the note's id
  // appended. Alpha's row therefore stands for "Haus is open": the script expects it gone at first
  // and present after the click. The flat list uses "document-row-" names instead, so the two
  // views cannot be mistaken for each other.
  QString hausRow() const { return q("structure-s:projects/p:" + haus_); }
  QString alphaRow() const { return q("structure-s:projects/p:" + haus_ + "/d:" + alpha_); }

  ProgramHome home_;
  QString artefacts_;
  // Fixed ids shared by both tests; the merge test adds its own from 731 on. They must stay
  // distinct, because states with the same id would describe the same object in one commit.
  const std::string haus_ = numberedId(701), lesen_ = numberedId(702);
  const std::string alpha_ = numberedId(711), weg_ = numberedId(712);
  const std::string eins_ = numberedId(721), zwei_ = numberedId(722), drei_ = numberedId(723);
};

TEST_F(ListInboxRoadTest, TriageFilesTwoTrashFromTheMenuAndTheTreeComesBackOpen) {
  // The vault has to be written and remembered before the first start, as the script waits for its
  // rows without opening a vault itself.
  const std::string vault = fixtureVault();
  // Filing goes through the query field, skipping through its own button; the third note ends the
  // round, so the status counts 2 filed out of 3. The status-idle waits keep a step from landing
  // while an earlier commit still runs. Alpha's row is checked as gone before Haus is clicked,
  // otherwise its later appearance would prove nothing. The context menus are driven by typing the
  // start of an entry, or by End for the last one.
  home_.runScript("triage-and-menus",
                  {
                      "wait " + hausRow(),
                      "gone " + alphaRow(),
                      // The inbox filter, then the round: filed under Haus,
                      // skipped, filed under Lesen.
                      "click document-inbox-filter",
                      "wait inbox-triage",
                      "click inbox-triage",
                      "wait structure-pick-detail=Noch 3 in der Inbox",
                      shot("list-1-triage-de"),
                      "click structure-move-query",
                      "type Haus",
                      "key Return",
                      "wait structure-pick-detail=Noch 2 in der Inbox",
                      // The filing's commit ends before the next click counts.
                      "wait status-idle",
                      "click structure-pick-skip",
                      "wait structure-pick-detail=Noch 1 in der Inbox",
                      "click structure-move-query",
                      "type Lesen",
                      "key Return",
                      "status 2 Notizen abgelegt",
                      "gone structure-pick-detail",
                      "wait status-idle",
                      shot("list-2-filed-de"),
                      "click document-inbox-filter",
                      "gone inbox-triage",
                      // A project opened in the tree, left alone long enough to be kept.
                      "click " + hausRow(),
                      "wait " + alphaRow(),
                      "pause 2600",
                      // The empty area's menu switches to the flat list.
                      "rightclick document-structure",
                      "wait m-menu",
                      shot("list-3-background-menu-de"),
                      "type als",
                      "key Return",
                      "wait " + q("document-row-" + weg_),
                      // The document's menu: its last entry moves it to the trash.
                      "rightclick " + q("document-row-" + weg_),
                      "wait m-menu",
                      shot("list-4-document-menu-de"),
                      "key End",
                      "key Return",
                      "wait confirm-trash",
                      "click confirm-trash",
                      "status „Weg damit“ liegt im Papierkorb.",
                      "gone " + q("document-row-" + weg_),
                      // Back to the tree.
                      "rightclick document-structure",
                      "wait m-menu",
                      "type nach",
                      "key Return",
                      "wait " + alphaRow(),
                      "wait status-idle",
                      "quit",
                  },
                  "de_DE.UTF-8", 180000);

  // Opened only after the script's quit, so it reads what the program left on disk rather than
  // anything held in its memory.
  const auto graph = vardle::testkit::openGraph(vault);
  // The script does not say which of the three notes is offered first, so the check counts notes
  // per place instead of expecting a certain note under Haus.
  std::map<std::string, int> placed;  // place ("" unfiled) -> inbox notes there
  for (const std::string& id : {eins_, zwei_, drei_}) {
    // One head means the note's history has not split, and it makes the front() below valid;
    // ASSERT_EQ leaves the test before that otherwise.
    ASSERT_EQ(graph->heads(id).size(), 1u) << id;
    const Json data = graph->heads(id).front()->state()["data"];
    const auto projects = idsIn(data["projectIds"]);
    const auto topics = idsIn(data["topicIds"]);
    if (!projects.empty()) {
      EXPECT_EQ(projects, std::vector<std::string>{haus_});
      EXPECT_EQ(data["primaryProjectId"], Json(haus_)) << "a first project becomes primary";
    }
    if (!topics.empty()) EXPECT_EQ(topics, std::vector<std::string>{lesen_});
    // A project takes precedence over a topic. A note wrongly filed in both would count as "haus"
    // alone, and with three notes in all one of the other places would then be missing from the
    // map.
    ++placed[!projects.empty() ? "haus" : !topics.empty() ? "lesen" : ""];
  }
  // The extra parentheses keep the commas inside the map type from splitting the macro's
  // arguments.
  EXPECT_EQ(placed, (std::map<std::string, int>{{"", 1}, {"haus", 1}, {"lesen", 1}}));
  ASSERT_EQ(graph->heads(weg_).size(), 1u);
  // Trashing keeps the note: it still has a head, and only deletedAt marks it. The check would
  // fail just as well if the note had been removed outright.
  EXPECT_FALSE(graph->heads(weg_).front()->state()["deletedAt"].isNull()) << "in the trash";
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
  EXPECT_EQ(report.conflicts(), 0);

  // In English, after a restart: the project is still open; the menus and
  // a round over the one skipped note, ended at once.
  home_.runScript("restart-en",
                  {
                      "wait " + alphaRow(),
                      shot("list-5-restored-tree-en"),
                      "rightclick " + alphaRow(),
                      "wait m-menu",
                      shot("list-6-tree-document-menu-en"),
                      "key Escape",
                      "gone m-menu",
                      "rightclick document-structure",
                      "wait m-menu",
                      shot("list-7-background-menu-en"),
                      "key Escape",
                      "gone m-menu",
                      "click document-inbox-filter",
                      "wait inbox-triage",
                      "click inbox-triage",
                      "wait structure-pick-detail=1 still in the inbox",
                      shot("list-8-triage-en"),
                      "click structure-pick-cancel",
                      "status 0 notes filed",
                      "quit",
                  },
                  "en_US.UTF-8", 120000);
}

// From the tree's structure menus: "Garten" merged into "Zeta" carries its
// filed notes, its sub-project and the term scoped to it; the topic "Lesen"
// moved under "Haus". The projects section then shows Zeta with what it took
// over. On disk: the refilings, the moved entries, the rescoped term and the
// trashed source, in a vault that checks out intact.
TEST_F(ListInboxRoadTest, AMergeAndAMoveFromTheTreeCarryNotesChildrenAndATermScope) {
  const std::string garten = numberedId(731), zeta = numberedId(732), beet = numberedId(733);
  const std::string rosen = numberedId(741), kohl = numberedId(742), term = numberedId(751);
  // Declared outside the block because the path is needed after the writer, which ends with the
  // block before the program starts.
  std::string vault;
  {
    vardle::VaultWriter writer = home_.rememberedVault("Ablage");
    vault = writer.vaultDirectory();
    Json child = roadPlace(beet, "project", "Beet");
    // A sub-project is an ordinary project whose parent is recorded under "qavro.structure" in its
    // extensions. Beet starts with garten there, and the merge must turn that into zeta.
    child = vardle::testkit::withMember(
        child, "extensions", Json::object({{"qavro.structure", Json::object({{"parentId", garten}})}}));
    // A sample term is adapted step by step: its own id, then name, scope and aliases in a
    // separate data value that is put back at the end.
    Json scoped = vardle::testkit::aggregate("term", 31);
    scoped.mutableObject().set("id", Json(term));
    Json data = vardle::testkit::withMember(scoped["data"], "name", Json("Mulch"));
    // Garten is the term's only project, so a merge that forgot terms would leave the scope
    // pointing at a trashed project.
    data = vardle::testkit::withMember(
        data, "scope",
        Json::object({{"projectIds", Json::array({Json(garten)})}, {"topicIds", Json::array({})}}));
    data = vardle::testkit::withMember(data, "aliases", Json::array({}));
    scoped = vardle::testkit::withMember(scoped, "data", data);
    // Rosen has just the project, while Kohl is also under Lesen; that shows whether the merge
    // swaps the project and leaves a note's topics alone. Haus holds nothing yet and serves as the
    // target of the topic's move.
    std::vector<Json> states{roadPlace(haus_, "project", "Haus"),
                             roadPlace(lesen_, "topic", "Lesen"),
                             roadPlace(garten, "project", "Garten"),
                             roadPlace(zeta, "project", "Zeta"),
                             child,
                             scoped,
                             inboxRoadNote(rosen, "Rosen", {garten}, {}),
                             inboxRoadNote(kohl, "Kohl", {garten}, {lesen_})};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  const QString gartenRow = q("structure-s:projects/p:" + garten);
  // The merge has to finish, row gone and status idle, before the move begins. A moved Lesen no
  // longer has a row under the topics section, so the step waiting for it to go confirms the move.
  // Zeta's overview is then opened to look for both notes and Beet by id.
  home_.runScript("merge-and-move",
                  {
                      "wait " + gartenRow,
                      "rightclick " + gartenRow,
                      "wait m-menu",
                      "menu structure-menu-merge",
                      "wait structure-move-query",
                      "click structure-move-query",
                      "type Zeta",
                      "key Return",
                      "wait confirm-merge-entity",
                      shot("list-9-merge-confirm-de"),
                      "click confirm-merge-entity",
                      "status „Garten“ zusammengeführt",
                      "gone " + gartenRow,
                      "wait status-idle",
                      "rightclick " + q("structure-s:topics/t:" + lesen_),
                      "wait m-menu",
                      "menu structure-menu-move",
                      "wait structure-move-query",
                      "click structure-move-query",
                      "type Haus",
                      "key Return",
                      "gone " + q("structure-s:topics/t:" + lesen_),
                      "wait status-idle",
                      // Zeta's overview: the notes and the sub-project it took over.
                      "rightclick " + q("structure-s:projects/p:" + zeta),
                      "wait m-menu",
                      "menu structure-menu-overview",
                      "wait " + q("collection-outline-" + zeta),
                      "wait " + q("collection-document-" + rosen),
                      "wait " + q("collection-document-" + kohl),
                      "wait " + q("collection-nested-" + beet),
                      shot("list-10-merged-project-de"),
                      "quit",
                  },
                  "de_DE.UTF-8", 180000);

  const auto graph = vardle::testkit::openGraph(vault);
  // Yields the state of an object's head and reports the id if there is not exactly one. ASSERT_EQ
  // could not be used inside, since its plain return does not compile in a lambda that returns a
  // value.
  auto head = [&](const std::string& id) {
    EXPECT_EQ(graph->heads(id).size(), 1u) << id;
    return graph->heads(id).front()->state();
  };
  // Both notes started with garten as sole and primary project. Exact equality with {zeta} rules
  // out a leftover garten entry as well as zeta being added twice.
  for (const std::string& note : {rosen, kohl}) {
    const Json data = head(note)["data"];
    EXPECT_EQ(idsIn(data["projectIds"]), std::vector<std::string>{zeta}) << note;
    EXPECT_EQ(data["primaryProjectId"], Json(zeta)) << note;
  }
  // Neither the merge of Kohl's project nor the later move of Lesen itself may touch the note's
  // topic.
  EXPECT_EQ(idsIn(head(kohl)["data"]["topicIds"]), std::vector<std::string>{lesen_});
  EXPECT_FALSE(head(garten)["deletedAt"].isNull()) << "the source is in the trash";
  EXPECT_EQ(head(beet)["extensions"]["qavro.structure"]["parentId"], Json(zeta));
  EXPECT_EQ(idsIn(head(term)["data"]["scope"]["projectIds"]), std::vector<std::string>{zeta});
  const Json lesen = head(lesen_);
  // With a project as parent, the link is kept in the extensions, the same place as Beet's; the
  // topic's own parentTopicId stays null.
  EXPECT_EQ(lesen["extensions"]["qavro.structure"]["parentId"], Json(haus_));
  EXPECT_TRUE(lesen["data"]["parentTopicId"].isNull()) << "under a project, no topic parent";
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());

  // A new start shows that the merged structure is read back from the vault: Beet must be nested
  // under Zeta again. This run only opens a menu and the overview, so the disk checks above need
  // no repeating.
  home_.runScript("merged-en",
                  {
                      "wait " + q("structure-s:projects/p:" + zeta),
                      "rightclick " + q("structure-s:projects/p:" + zeta),
                      "wait m-menu",
                      "menu structure-menu-overview",
                      "wait " + q("collection-nested-" + beet),
                      shot("list-11-merged-project-en"),
                      "quit",
                  },
                  "en_US.UTF-8", 120000);
}

}  // namespace
}  // namespace qavro::host
