// The structure writes against a real vault: each change travels the
// program's road (command bus -> vault worker "commit" -> writer), the list
// reloads, and a graph opened afresh from disk shows what was written.

#include "desktop_document_list/structure_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "desktop_state/read_models.h"
#include "desktop_state/vault_commands.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "generated_vault.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/event_loop.h"

namespace qavro::document_list {
namespace {

using test::GeneratedVault;
using vardle::Json;
namespace es = vardle::entity_structure;

// Haus (pinned project) > Garten (project); Lesen (topic); Umzug (done);
// Alpha filed under Garten, Beta under Garten and Lesen, Lose unfiled.
struct WritesVault {
  GeneratedVault vault;
  std::string haus, garten, lesen, umzug, alpha, beta, lose;
  // Entries are made before whatever names them, because a parent or a filing is given by the id
  // that the earlier call returned.
  WritesVault() {
    haus = vault.entity({.kind = "project", .name = "Haus", .pinned = true});
    garten = vault.entity({.kind = "project", .name = "Garten", .parent = haus});
    lesen = vault.entity({.kind = "topic", .name = "Lesen"});
    umzug = vault.entity({.kind = "project", .name = "Umzug", .status = "done"});
    alpha = vault.document({.title = "Alpha", .projects = {garten}});
    beta = vault.document({.title = "Beta", .projects = {garten}, .topics = {lesen}});
    lose = vault.document({.title = "Lose"});
  }
};

// Shared by the hand-made vault and the random one. The parameter needs a default constructor and
// a member `vault`; its other members are for the tests.
template <typename Vault>
class WritesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // load() hands this writer to the session, so it has to exist first.
    writer = std::make_shared<vardle::VaultWriter>(f.vault.writer());
    load();
    StructureWriteHooks hooks;
    // Asked at the time of the call, so a test can set `busy` after the writes were created.
    hooks.refused = [this] { return busy; };
    hooks.commit = [this](const vardle::VaultWriter& w, std::string operation, Json parents,
                          vardle::JsonArray states, Answer<std::string> done) {
      // Noted before the bus gets the commit and before the name is moved away. An empty
      // `operations` therefore means that nothing was even sent, not that a commit failed.
      operations.push_back(operation);
      bus.commit(w, std::move(operation), std::move(parents), std::move(states), std::nullopt,
                 [done](state::CommandResult<std::string> result) {
                   // Turns the bus's result into the outcome the writes expect. On failure the
                   // exception is passed on as it is, and `describe` makes the text of it.
                   if (result.ok())
                     return done(vardle::worker::Outcome<std::string>::success(result.value()));
                   done(vardle::worker::Outcome<std::string>::failure(result.cause()));
                 });
    };
    // The new session is in the container before the answer goes out, so once a change has
    // answered, the read models already show it.
    hooks.reload = [this](Answer<vardle::worker::Nothing> done) {
      load();
      done(vardle::worker::Outcome<vardle::worker::Nothing>::success({}));
    };
    hooks.error = [this](const std::string& text) { errors.push_back(text); };
    hooks.status = [this](const std::string& text) { statuses.push_back(text); };
    // A fixed text for whatever exception comes, so that a test can compare the whole message.
    hooks.describe = [](std::exception_ptr) { return std::string("kaputt"); };
    hooks.rememberPlace = [this](const std::string& id) { remembered.push_back(id); };
    // `running` is the mark as it stands now, `marks` its history.
    hooks.setOperationRunning = [this](bool on) {
      running = on;
      marks.push_back(on);
    };
    // Stands in for the view that shows the document. It notes whether the mark was on when it was
    // called, and answers at once unless a test has put a promise into `reopening`, which then
    // holds the reopen until the test completes it.
    hooks.refiled = [this](const std::string& id) {
      refiledWhileRunning.push_back(running);
      refiledIds.push_back(id);
      return reopening ? reopening->result() : device::AsyncResult<void>::completed();
    };
    writes = StructureWrites::create(container, std::move(hooks));
  }

  // Replaces the session by one with the vault's present contents. A test that changes the vault
  // past the writes calls it again, or leaves it out to keep the list out of date.
  void load() {
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<state::VaultSession>(f.vault.path(), writer, nullptr, nullptr,
                                                   f.vault.contents()));
  }

  // The worker client answers on this loop, so the loop has to be run until the answer is there;
  // asking for the value alone would not move it. A change that was refused at once is ready
  // already and passes straight through.
  bool await(const Done& done) {
    loop.runUntil([&] { return done.ready(); });
    return done.get();
  }

  // The head state of `id` in a graph opened afresh from the files.
  Json reopened(const std::string& id) const {
    // Reads the files and not the session's graph, so a change that only reached memory does not
    // pass. The check for one head also catches a write that left a conflict behind.
    const auto graph = vardle::testkit::openGraph(f.vault.path());
    const auto heads = graph->heads(id);
    EXPECT_EQ(heads.size(), 1u) << id;
    return heads.front()->state();
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& id : list.asArray())
      out.push_back(id.asString());
    return out;
  }

  // The order of these members matters: the client takes the loop's executor and the bus takes the
  // client, so each has to be there before the next. Destruction runs the other way, with the
  // vault going last.
  Vault f;
  vardle::worker::EventLoop loop;
  std::shared_ptr<vault_worker::VaultWorkerClient> client = std::make_shared<vault_worker::VaultWorkerClient>(
      loop.executor(), vault_worker::VaultWorkerOptions{.files = vardle::FileSystem::posix()});
  state::VaultCommandBus bus{client};
  std::shared_ptr<vardle::VaultWriter> writer;
  state::Container container;
  std::shared_ptr<StructureWrites> writes;
  bool busy = false;
  bool running = false;
  std::vector<bool> marks, refiledWhileRunning;
  std::vector<std::string> refiledIds;
  std::optional<device::AsyncPromise<void>> reopening;  // none: the reopen answers at once
  std::vector<std::string> operations, errors, statuses, remembered;
};

using StructureWritesTest = WritesFixture<WritesVault>;

TEST_F(StructureWritesTest, MovePinAndStatusOfEntitiesSurviveAReopen) {
  const StructureActions actions = writes->actions(inertActions());
  // A topic under a project: the structure parent, and no topic parent.
  EXPECT_TRUE(await(actions.moveEntity(f.lesen, f.garten)));
  EXPECT_TRUE(await(actions.pinEntity(f.garten, true)));
  EXPECT_TRUE(await(actions.setEntityStatus(f.umzug, "active")));
  EXPECT_TRUE(await(actions.setEntityStatus(f.haus, "paused")));
  // To the top level.
  EXPECT_TRUE(await(actions.moveEntity(f.garten, std::nullopt)));
  EXPECT_TRUE(await(actions.pinEntity(f.haus, false)));

  // One operation for each of the six calls, named after the kind of the entry that changes and
  // not of its new parent: Lesen goes under a project and is still structure_topic.
  EXPECT_EQ(operations,
            (std::vector<std::string>{"structure_topic", "structure_project", "structure_project",
                                      "structure_project", "structure_project", "structure_project"}));
  EXPECT_TRUE(errors.empty());
  const Json lesen = reopened(f.lesen);
  EXPECT_EQ(es::entityParentOf(lesen), f.garten);
  // This field names a parent only when a topic lies under a topic. Garten is a project, so the
  // link is kept in the structure parent alone.
  EXPECT_TRUE(lesen["data"]["parentTopicId"].isNull());
  EXPECT_EQ(es::entityParentOf(reopened(f.garten)), std::nullopt);
  // Garten was pinned before it was moved to the top level, so the later change has to carry the
  // earlier one along.
  EXPECT_TRUE(es::entityPinnedOf(reopened(f.garten)));
  EXPECT_EQ(es::entityStatusOf(reopened(f.umzug)), "active");
  EXPECT_EQ(es::entityStatusOf(reopened(f.haus)), "paused");
  // Unpinned with nothing else in it: the structure extension is gone.
  const Json haus = reopened(f.haus);
  EXPECT_FALSE(es::entityPinnedOf(haus));
  // The list's own structure follows the reload.
  const auto structure = container.read(state::read_models::entityStructureProvider);
  EXPECT_TRUE(structure->paused.contains(f.haus));
  EXPECT_EQ(structure->parents.at(f.lesen), f.garten);
}

TEST_F(StructureWritesTest, RefusalsWriteNothing) {
  const StructureActions actions = writes->actions(inertActions());
  // Compared again at the end: besides the commits that were sent, the number of transactions in
  // the files must stay the same.
  const auto before = vardle::testkit::openGraph(f.vault.path())->transactions().size();
  // Under its own child, and a bulk move whose one entry would land under itself.
  EXPECT_FALSE(await(actions.moveEntity(f.haus, f.garten)));
  // Lesen alone could move under Garten. Haus cannot, as Garten is its child, and that one entry
  // refuses the whole batch.
  EXPECT_FALSE(await(actions.bulkEntities({f.lesen, f.haus}, {.setParent = true, .parentId = f.garten})));
  // Not an entity, a document filed under a document, the same place twice.
  EXPECT_FALSE(await(actions.pinEntity(f.alpha, true)));
  EXPECT_FALSE(await(actions.fileDocument(f.alpha, f.beta, std::nullopt, true)));
  EXPECT_FALSE(await(actions.fileDocument(f.alpha, f.garten, f.garten, false)));
  // Beta is filed under Lesen, but Lesen is a topic and only a project can be the primary place.
  EXPECT_FALSE(await(actions.setPrimary(f.beta, f.lesen)));
  busy = true;
  EXPECT_FALSE(await(actions.pinEntity(f.lesen, true)));
  EXPECT_FALSE(await(actions.bulkFile({{f.lose, std::nullopt}}, f.haus, false)));

  const std::string underItself = "Ein Eintrag kann nicht unter sich selbst liegen.";
  const std::string unavailable = "Eintrag hat einen Konflikt oder ist nicht verfügbar.";
  // Eight calls answer false but only five messages come. A caller can therefore not count on a
  // text for each refusal and has to look at the answer.
  EXPECT_EQ(errors,
            (std::vector<std::string>{underItself, underItself, unavailable, unavailable, unavailable}));
  EXPECT_TRUE(operations.empty());
  EXPECT_EQ(vardle::testkit::openGraph(f.vault.path())->transactions().size(), before);
}

TEST_F(StructureWritesTest, FilingChangesOfOneDocumentSurviveAReopen) {
  const StructureActions actions = writes->actions(inertActions());
  // Dropped from Garten onto Lesen: moved there.
  EXPECT_TRUE(await(actions.fileDocument(f.alpha, f.lesen, f.garten, false)));
  Json alpha = reopened(f.alpha);
  // The arguments are the document, the new place, the place it was dragged from, and whether that
  // old place is kept. With false, Garten goes; it was Alpha's only project, so no primary is left
  // either.
  EXPECT_EQ(ids(alpha["data"]["projectIds"]), std::vector<std::string>{});
  EXPECT_EQ(ids(alpha["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  EXPECT_TRUE(alpha["data"]["primaryProjectId"].isNull());
  // Dropped with Alt onto Haus: kept under Lesen, and Haus becomes primary.
  EXPECT_TRUE(await(actions.fileDocument(f.alpha, f.haus, f.lesen, true)));
  alpha = reopened(f.alpha);
  // With true, Lesen stays. Haus is now the only project and so becomes primary without being
  // asked for.
  EXPECT_EQ(ids(alpha["data"]["projectIds"]), std::vector<std::string>{f.haus});
  EXPECT_EQ(ids(alpha["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  EXPECT_EQ(alpha["data"]["primaryProjectId"], Json(f.haus));
  // Also under Garten, made primary; then Haus removed.
  EXPECT_TRUE(await(actions.setPrimary(f.alpha, f.garten)));
  // Before the call above, Alpha was under Haus and Lesen only. Making Garten primary therefore
  // files it there as well, and taking Haus away afterwards leaves the primary as it is.
  EXPECT_TRUE(await(actions.removeFiling(f.alpha, f.haus)));
  alpha = reopened(f.alpha);
  EXPECT_EQ(ids(alpha["data"]["projectIds"]), std::vector<std::string>{f.garten});
  EXPECT_EQ(alpha["data"]["primaryProjectId"], Json(f.garten));

  EXPECT_EQ(operations, std::vector<std::string>(4, "file_document"));
  // Only the two calls of fileDocument remember a place, and it is the new one. Setting a primary
  // and removing a filing remember nothing.
  EXPECT_EQ(remembered, (std::vector<std::string>{f.lesen, f.haus}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(StructureWritesTest, TheOpenDocumentTakesItsNewFilingUnderTheRunningMark) {
  const StructureActions actions = writes->actions(inertActions());
  // From here on the `refiled` hook returns an answer that stays open until complete() is called.
  reopening.emplace();
  const Done filed = actions.fileDocument(f.lose, f.lesen, std::nullopt, false);
  // Runs just until the hook is reached, which is after the filing was committed.
  loop.runUntil([&] { return !refiledIds.empty(); });
  EXPECT_EQ(refiledIds, std::vector<std::string>{f.lose});
  EXPECT_EQ(refiledWhileRunning, std::vector<bool>{true}) << "the mark is taken again before the reopen";
  // While the view reopens the window stays busy and the change has not answered.
  loop.runUntilIdle();
  // The loop has nothing left to do, so the change is waiting for the promise and for nothing
  // else. An answer given too early would show here.
  EXPECT_TRUE(running);
  EXPECT_FALSE(filed.ready());
  reopening->complete();
  EXPECT_TRUE(await(filed));
  EXPECT_FALSE(running);
  // The first pair belongs to the write, the second to the reopen. Between them the mark is
  // released for a moment.
  EXPECT_EQ(marks, (std::vector<bool>{true, false, true, false}));
  // A failed filing reopens nothing.
  reopening.reset();
  // Lesen is a topic and is refused as primary, so the hook must not be called a second time.
  EXPECT_FALSE(await(actions.setPrimary(f.lose, f.lesen)));
  EXPECT_EQ(refiledIds.size(), 1u);
}

TEST_F(StructureWritesTest, ABulkMoveSkipsADocumentInConflictAndSaysHowMany) {
  // Gives Beta a second head. The load() that follows is needed so that the list's contents hold
  // the conflict too.
  f.vault.conflict(f.beta, "Beta anders");
  load();
  const StructureActions actions = writes->actions(inertActions());
  ASSERT_EQ(vardle::testkit::openGraph(f.vault.path())->heads(f.beta).size(), 2u);
  // Each pair is a document and the place it leaves; Lose is unfiled and leaves none. One document
  // in conflict does not refuse the batch, unlike a wrong parent in a bulk move of entries, and
  // the answer is still true.
  EXPECT_TRUE(await(
      actions.bulkFile({{f.alpha, f.garten}, {f.beta, f.garten}, {f.lose, std::nullopt}}, f.lesen, false)));
  EXPECT_EQ(ids(reopened(f.alpha)["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  EXPECT_EQ(ids(reopened(f.lose)["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  EXPECT_EQ(vardle::testkit::openGraph(f.vault.path())->heads(f.beta).size(), 2u) << "left as it was";
  EXPECT_EQ(statuses, std::vector<std::string>{"2 abgelegt, 1 übersprungen"});
  EXPECT_TRUE(errors.empty());
  // Nothing skipped: no count.
  statuses.clear();
  // Alpha is kept under Lesen and joins Haus. With a count of one filed and none skipped, no text
  // is shown.
  EXPECT_TRUE(await(actions.bulkFile({{f.alpha, f.lesen}}, f.haus, true)));
  EXPECT_TRUE(statuses.empty());
}

TEST_F(StructureWritesTest, BatchesAreOneCommitEach) {
  const StructureActions actions = writes->actions(inertActions());
  // Taken before the batch. The same hash afterwards proves that Alpha got no new revision, which
  // comparing its fields would not.
  const std::string alphaHead =
      vardle::testkit::openGraph(f.vault.path())->heads(f.alpha).front()->revisionHash();
  // Beta moves from Garten to Haus, Lose (unfiled) joins Haus.
  EXPECT_TRUE(await(actions.bulkFile({{f.beta, f.garten}, {f.lose, std::nullopt}}, f.haus, false)));
  // Three projects and a document: the document is left alone.
  EXPECT_TRUE(await(actions.bulkEntities({f.haus, f.garten, f.umzug, f.alpha},
                                         {.archive = false, .pinned = true, .status = "done"})));
  // Two documents and then three projects changed, yet there is one commit for each call. The
  // names differ from those of single changes: file_documents here, file_document for one.
  EXPECT_EQ(operations, (std::vector<std::string>{"file_documents", "structure_entities"}));

  const Json beta = reopened(f.beta);
  EXPECT_EQ(ids(beta["data"]["projectIds"]), std::vector<std::string>{f.haus});
  // Only the place named in the pair is left, so Beta keeps its topic. Garten was its only
  // project, and Haus takes over as primary.
  EXPECT_EQ(ids(beta["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  EXPECT_EQ(beta["data"]["primaryProjectId"], Json(f.haus));
  EXPECT_EQ(ids(reopened(f.lose)["data"]["projectIds"]), std::vector<std::string>{f.haus});
  for (const std::string& id : {f.haus, f.garten, f.umzug}) {
    EXPECT_TRUE(es::entityPinnedOf(reopened(id))) << id;
    EXPECT_EQ(es::entityStatusOf(reopened(id)), "done") << id;
  }
  EXPECT_EQ(vardle::testkit::openGraph(f.vault.path())->heads(f.alpha).front()->revisionHash(), alphaHead);
}

TEST_F(StructureWritesTest, AFailedCommitIsReportedAndAnsweredFalse) {
  const StructureActions actions = writes->actions(inertActions());
  // Another writer moved Lesen's head after the list loaded it.
  GeneratedVault& vault = f.vault;
  {
    // Starts from Lesen's present state and changes only the name, so the other commit is an
    // ordinary edit of the same entry.
    Json state = reopened(f.lesen);
    state = vault_worker::test::withData(state, "name", Json("Lesen 2"));
    const auto graph = vardle::testkit::openGraph(vault.path());
    std::vector<Json> states{state};
    // Naming the present head as parent makes the new revision replace it, so Lesen still has one
    // head. There is no load() afterwards: the session goes on with the old head, and that is what
    // makes the next change fail.
    vault.writer().beginWrite().commitSnapshots(
        states, {{f.lesen, {graph->heads(f.lesen).front()->revisionHash()}}}, "edit_document");
  }
  EXPECT_FALSE(await(actions.pinEntity(f.lesen, true)));
  EXPECT_EQ(errors, std::vector<std::string>{"Änderung nicht gespeichert: kaputt"});
  // reopened() expects a single head, so this also shows that the failed pin did not leave a
  // second one beside the other writer's.
  EXPECT_FALSE(es::entityPinnedOf(reopened(f.lesen)));
}

TEST_F(StructureWritesTest, ArchivingLeavesTheStructureAndSurvivesAReopen) {
  const StructureActions actions = writes->actions(inertActions());
  // The kind must match the entry's own.
  EXPECT_FALSE(await(writes->archiveEntity("topic", f.garten)));
  // Garten is a project but was named as a topic. The mismatch gets the same text as an entry that
  // is not available.
  EXPECT_EQ(errors, std::vector<std::string>{"Eintrag hat einen Konflikt oder ist nicht verfügbar."});
  EXPECT_TRUE(operations.empty());

  actions.archiveEntity("topic", f.lesen);
  // The action returns nothing to wait for, so the test runs the loop until the status text
  // appears.
  loop.runUntil([&] { return !statuses.empty(); });
  EXPECT_EQ(operations, std::vector<std::string>{"archive_topic"});
  EXPECT_EQ(statuses, std::vector<std::string>{"„Lesen“ archiviert"});
  // Archiving keeps the entry in the files with a flag set; only the list's structure no longer
  // has it.
  EXPECT_EQ(reopened(f.lesen)["data"]["archived"], Json(true));
  EXPECT_FALSE(container.read(state::read_models::entityStructureProvider)->kinds.contains(f.lesen));

  busy = true;
  EXPECT_FALSE(await(writes->archiveEntity("project", f.garten)));
  EXPECT_EQ(operations.size(), 1u) << "refused while busy";
  EXPECT_NE(reopened(f.garten)["data"]["archived"], Json(true));
}

TEST_F(StructureWritesTest, AMergeRefilesMovesChildrenAndRedirectsInOneCommit) {
  // Into its own child: refused before anything is saved or written.
  EXPECT_FALSE(await(writes->mergeEntities(f.haus, f.garten)));
  EXPECT_EQ(errors, std::vector<std::string>{"Ein Eintrag kann nicht unter sich selbst liegen."});
  EXPECT_TRUE(operations.empty());
  // Into itself: the planner refuses, nothing is written.
  errors.clear();
  // This case fails with an exception, hence the text made by `describe` instead of the one for
  // nesting. It still comes before the commit, as `operations` stays empty.
  EXPECT_FALSE(await(writes->mergeEntities(f.lesen, f.lesen)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front(), "Änderung nicht gespeichert: kaputt");
  EXPECT_TRUE(operations.empty());

  // Haus (with Garten under it) into Umzug; Garten (Alpha, Beta) into Lesen.
  const auto before = vardle::testkit::openGraph(f.vault.path())->transactions().size();
  // A project goes into a topic, so its documents change lists: Garten leaves projectIds and Lesen
  // appears in topicIds.
  EXPECT_TRUE(await(writes->mergeEntities(f.garten, f.lesen)));
  EXPECT_TRUE(await(writes->mergeEntities(f.haus, f.umzug)));
  EXPECT_EQ(operations, (std::vector<std::string>{"merge_entities", "merge_entities"}));
  // Refiling the documents and deleting the source belong to the same transaction, so the files
  // cannot hold one without the other.
  EXPECT_EQ(vardle::testkit::openGraph(f.vault.path())->transactions().size(), before + 2)
      << "one transaction each";
  EXPECT_EQ(statuses, (std::vector<std::string>{"„Garten“ zusammengeführt", "„Haus“ zusammengeführt"}));

  const Json alpha = reopened(f.alpha);
  EXPECT_EQ(ids(alpha["data"]["projectIds"]), std::vector<std::string>{});
  EXPECT_EQ(ids(alpha["data"]["topicIds"]), std::vector<std::string>{f.lesen});
  // Beta was under Garten and Lesen already. The ids are compared as a list, so naming Lesen twice
  // would fail.
  EXPECT_EQ(ids(reopened(f.beta)["data"]["topicIds"]), std::vector<std::string>{f.lesen}) << "once";
  // A merged entry is marked as deleted and not removed: it still has a head that can be read.
  EXPECT_FALSE(reopened(f.garten)["deletedAt"].isNull());
  EXPECT_FALSE(reopened(f.haus)["deletedAt"].isNull());
  const auto structure = container.read(state::read_models::entityStructureProvider);
  EXPECT_FALSE(structure->kinds.contains(f.garten));
  EXPECT_FALSE(structure->kinds.contains(f.haus));
  EXPECT_TRUE(errors.size() == 1u) << "no new errors";
}

TEST_F(StructureWritesTest, FilingSuggestionsComeFromTheDocumentsContentAndParent) {
  // Kind of Beta (Garten, Lesen); Enkel is filed under Garten already.
  const std::string kind = f.vault.document({.title = "Kind", .parent = f.beta});
  // Both new documents have Beta as their parent, and Beta's two places are what can be suggested
  // for them.
  const std::string enkel = f.vault.document({.title = "Enkel", .projects = {f.garten}, .parent = f.beta});
  load();
  const StructureActions actions = writes->actions(inertActions());
  const auto suggested = actions.suggestFiling(kind);
  // Ready without running the loop, so the answer comes from the loaded contents and no worker is
  // asked.
  ASSERT_TRUE(suggested.ready());
  // Equal weights: by name.
  EXPECT_EQ(suggested.get(), (std::vector<std::string>{f.garten, f.lesen}));
  // Beta offers Garten and Lesen, and Garten drops out because Enkel is there already.
  EXPECT_EQ(writes->suggestFiling(enkel), std::vector<std::string>{f.lesen});
  EXPECT_TRUE(writes->suggestFiling(f.lose).empty());
  EXPECT_TRUE(writes->suggestFiling("no-such-document").empty());
  EXPECT_TRUE(writes->suggestFiling(f.garten).empty()) << "an entity has no filing to suggest";
}

// Random runs of moves, bulk moves, pins, statuses, archives and merges
// against a model of the stored structure, filings and term scopes.
struct ModelVault {
  GeneratedVault vault;
  std::vector<std::string> entities, documents, terms;
  ModelVault() {
    // The number is the index of the parent in `entities`, -1 meaning the top level, and has to
    // point to an earlier row, whose id exists by then. Entry 2 lies under 1, which lies under 0:
    // a chain deep enough for moves into an own subtree. Entry 7 is a topic under a project, entry
    // 6 a topic under a topic.
    const std::pair<const char*, int> shapes[] = {{"project", -1}, {"project", 0}, {"project", 1},
                                                  {"project", -1}, {"project", 3}, {"topic", -1},
                                                  {"topic", 5},    {"topic", 0},   {"topic", -1}};
    for (const auto& [kind, parent] : shapes) {
      entities.push_back(
          vault.entity({.kind = kind,
                        .name = std::string(kind) + " " + std::to_string(entities.size()),
                        .parent = parent < 0 ? std::nullopt : std::optional(entities[std::size_t(parent)])}));
    }
    // Row i of both tables belongs to document i, and the numbers are indexes into `entities`.
    // Document 3 has no project but topic 7; document 5 has project 4 and topics 5 and 6.
    const std::vector<std::vector<int>> projects = {{1}, {1, 4}, {2}, {}, {0, 3}, {4}};
    const std::vector<std::vector<int>> topics = {{5}, {}, {6, 8}, {7}, {}, {5, 6}};
    for (std::size_t i = 0; i < projects.size(); ++i) {
      GeneratedVault::DocumentSpec spec{.title = "Dok " + std::to_string(i)};
      for (int at : projects[i])
        spec.projects.push_back(entities[std::size_t(at)]);
      for (int at : topics[i])
        spec.topics.push_back(entities[std::size_t(at)]);
      documents.push_back(vault.document(spec));
    }
    // Projects and topics are mixed in the lists, so a merge finds terms to rewrite for either
    // kind of source.
    terms.push_back(vault.term("Beet", {entities[1], entities[5]}, {entities[2]}));
    terms.push_back(vault.term("Saat", {}, {entities[6], entities[3]}));
  }
};

struct StructureModel {
  // An entry stays in the model after it was archived or deleted, because its state in the files
  // is still checked and other entries may still name it as their parent.
  struct Entity {
    std::string kind;
    MaybeId parent;
    bool pinned = false;
    std::string status = "active";
    bool archived = false;
    bool deleted = false;
  };
  struct Filing {
    std::set<std::string> projects, topics;
    MaybeId primary;
  };
  struct Scopes {
    std::set<std::string> projects, topics, aliasProjects, aliasTopics;
  };
  std::map<std::string, Entity> entities;
  std::map<std::string, Filing> documents;
  std::map<std::string, Scopes> terms;

  // No id, an unknown id, and an archived or deleted entry all count as not live.
  bool live(const MaybeId& id) const {
    if (!id) return false;
    const auto found = entities.find(*id);
    return found != entities.end() && !found->second.archived && !found->second.deleted;
  }
  // The parent the list's structure shows: a stored parent that is live.
  MaybeId shownParent(const std::string& id) const {
    // When a parent is archived, the child keeps the link in the files but shows at the top level.
    // Both views are needed: the files are compared with `parent`, nesting and merging go by the
    // shown one.
    const MaybeId& parent = entities.at(id).parent;
    return live(parent) ? parent : std::nullopt;
  }
  bool mayNest(const std::string& id, const MaybeId& under) const {
    // Walks from the new parent up to the top and refuses if it meets the entry itself. With 2
    // under 1 under 0, moving 0 under 2 passes 2, 1, 0 and is refused. The first step covers an
    // entry under itself; no parent gives no steps and is allowed. If 1 is archived, the walk from
    // 2 ends at once and the move is allowed, although the stored links then form a ring.
    // Following shown parents keeps the walk finite.
    for (MaybeId at = under; at; at = shownParent(*at))
      if (*at == id) return false;
    return true;
  }
  std::vector<std::string> liveIds() const {
    std::vector<std::string> out;
    for (const auto& [id, entity] : entities)
      if (live(id)) out.push_back(id);
    return out;
  }
  // Both lists lose the source; the target's own list gains it.
  static void replace(std::set<std::string>& projects, std::set<std::string>& topics,
                      const std::string& source, const std::string& target, bool toProject) {
    // Taking the source out of both sets spares asking for its kind. As these are sets, a target
    // that is there already is still held once.
    projects.erase(source);
    topics.erase(source);
    (toProject ? projects : topics).insert(target);
  }
  void merge(const std::string& source, const std::string& target) {
    const bool toProject = entities.at(target).kind == "project";
    // Goes by the shown parent and over live entries only, so an archived child keeps its stored
    // link to the deleted source. The target cannot be among the children, because a merge into
    // the own subtree is refused before.
    for (const std::string& id : liveIds())
      if (shownParent(id) == source) entities.at(id).parent = target;
    for (auto& [id, filing] : documents) {
      // Has to be read before the lists change, since it decides below who becomes the new
      // primary.
      const bool primary = filing.primary == source;
      if (!filing.projects.contains(source) && !filing.topics.contains(source) && !primary) continue;
      replace(filing.projects, filing.topics, source, target, toProject);
      // A topic cannot be primary, so a merge into one falls back to the first project left, in
      // order of ids. With projects P1 and P2 and primary P1, merging P1 into topic T leaves
      // project P2, topic T and primary P2; without P2 there would be none.
      if (primary)
        filing.primary = toProject
                             ? MaybeId(target)
                             : (filing.projects.empty() ? std::nullopt : MaybeId(*filing.projects.begin()));
    }
    for (auto& [id, scopes] : terms) {
      // The term's own scope and its alias's are handled apart: a source named only in the alias
      // must not bring the target into the term's own scope.
      if (scopes.projects.contains(source) || scopes.topics.contains(source))
        replace(scopes.projects, scopes.topics, source, target, toProject);
      if (scopes.aliasProjects.contains(source) || scopes.aliasTopics.contains(source))
        replace(scopes.aliasProjects, scopes.aliasTopics, source, target, toProject);
    }
    // Comes last: once the source is deleted, shownParent() no longer returns it, and the loop
    // over the children would find none to move.
    entities.at(source).deleted = true;
  }
};

std::set<std::string> idSet(const Json& list) {
  std::set<std::string> out;
  // Anything but an array, such as a missing list, counts as empty. Being sets, the ids are
  // compared without regard to their order.
  if (list.isArray())
    for (const Json& id : list.asArray())
      out.insert(id.asString());
  return out;
}

class StructureWritesModelTest : public WritesFixture<ModelVault> {
 protected:
  // Read from the files and not from the tables of ModelVault, so the primary project is the one
  // really stored. Pin, status and archive are not read: ModelVault sets none of them, and the
  // defaults of Entity stand for that.
  StructureModel initialModel() const {
    StructureModel model;
    const auto graph = vardle::testkit::openGraph(f.vault.path());
    auto head = [&](const std::string& id) { return graph->heads(id).front()->state(); };
    for (const std::string& id : f.entities) {
      const Json state = head(id);
      model.entities[id] = {.kind = state["kind"].asString(), .parent = es::entityParentOf(state)};
    }
    for (const std::string& id : f.documents) {
      const Json data = head(id)["data"];
      model.documents[id] = {
          idSet(data["projectIds"]), idSet(data["topicIds"]),
          data["primaryProjectId"].isString() ? MaybeId(data["primaryProjectId"].asString()) : std::nullopt};
    }
    for (const std::string& id : f.terms) {
      const Json data = head(id)["data"];
      // The first alias is the only one the model follows.
      const Json alias = data["aliases"][0]["scope"];
      model.terms[id] = {idSet(data["scope"]["projectIds"]), idSet(data["scope"]["topicIds"]),
                         idSet(alias["projectIds"]), idSet(alias["topicIds"])};
    }
    return model;
  }

  // The vault opened afresh from its files holds what the model holds, and
  // no filing or scope names a deleted entry.
  void expectVaultEquals(const StructureModel& model, const std::string& step) const {
    SCOPED_TRACE(step);
    const auto graph = vardle::testkit::openGraph(f.vault.path());
    std::set<std::string> deleted;
    for (const auto& [id, expected] : model.entities) {
      const auto heads = graph->heads(id);
      // An ASSERT leaves only this method, not the test that called it, which is why the random
      // run asks HasFailure() after each step.
      ASSERT_EQ(heads.size(), 1u) << id;
      const Json state = heads.front()->state();
      // For a deleted entry only the mark is compared. Its id is collected for the checks below,
      // so this loop has to run before those over documents and terms.
      if (expected.deleted) {
        EXPECT_FALSE(state["deletedAt"].isNull()) << id;
        deleted.insert(id);
        continue;
      }
      EXPECT_TRUE(state["deletedAt"].isNull()) << id;
      // Compares the stored parent, not the shown one: archiving or deleting a parent must leave
      // the children's links in the files as the model has them.
      EXPECT_EQ(es::entityParentOf(state), expected.parent) << id;
      EXPECT_EQ(es::entityPinnedOf(state), expected.pinned) << id;
      EXPECT_EQ(es::entityStatusOf(state), expected.status) << id;
      EXPECT_EQ(state["data"]["archived"] == Json(true), expected.archived) << id;
      if (expected.kind == "topic") {
        // Looking up the parent's kind works for an archived or deleted parent as well, since the
        // model keeps those entries.
        const bool underTopic = expected.parent && model.entities.at(*expected.parent).kind == "topic";
        EXPECT_EQ(state["data"]["parentTopicId"], underTopic ? Json(*expected.parent) : Json()) << id;
      }
    }
    auto named = [&](const std::set<std::string>& ids) {
      for (const std::string& id : ids)
        if (deleted.contains(id)) return true;
      return false;
    };
    for (const auto& [id, expected] : model.documents) {
      const Json data = graph->heads(id).front()->state()["data"];
      EXPECT_EQ(idSet(data["projectIds"]), expected.projects) << id;
      EXPECT_EQ(idSet(data["topicIds"]), expected.topics) << id;
      // Without a primary the field has to be null, not an old id.
      EXPECT_EQ(data["primaryProjectId"], expected.primary ? Json(*expected.primary) : Json()) << id;
      EXPECT_FALSE(named(idSet(data["projectIds"])) || named(idSet(data["topicIds"]))) << id;
    }
    for (const auto& [id, expected] : model.terms) {
      const Json data = graph->heads(id).front()->state()["data"];
      const Json alias = data["aliases"][0]["scope"];
      EXPECT_EQ(idSet(data["scope"]["projectIds"]), expected.projects) << id;
      EXPECT_EQ(idSet(data["scope"]["topicIds"]), expected.topics) << id;
      EXPECT_EQ(idSet(alias["projectIds"]), expected.aliasProjects) << id;
      EXPECT_EQ(idSet(alias["topicIds"]), expected.aliasTopics) << id;
      EXPECT_FALSE(named(expected.projects) || named(expected.topics)) << id;
    }
  }
};

TEST_F(StructureWritesModelTest, RandomChangesMatchAModelOfStructureFilingsAndScopes) {
  const std::string underItself = "Ein Eintrag kann nicht unter sich selbst liegen.";
  const std::string unavailable = "Eintrag hat einen Konflikt oder ist nicht verfügbar.";
  StructureModel model = initialModel();
  // A fixed seed gives the same row of draws in each run.
  std::mt19937 random(4711);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int step = 0; step < 40; ++step) {
    const std::vector<std::string> live = model.liveIds();
    // Archives and merges use up the live entries. Stopping below three leaves a merge another
    // entry to choose.
    if (live.size() < 3) break;
    errors.clear();
    const std::string id = pick(live);
    // Stays valid through the step, as the changes alter entries of the map but add or remove
    // none.
    StructureModel::Entity& entity = model.entities.at(id);
    std::string trace = "step " + std::to_string(step) + ": ";
    // Nine numbers for six kinds of change: a move has three of them and a pin two, so these come
    // more often than the archives and merges that shrink the vault.
    switch (random() % 9) {
      case 0:
      case 1:
      case 7: {  // move, now and then to the top level or into its own subtree
        const MaybeId under = random() % 5 == 0 ? std::nullopt : MaybeId(pick(live));
        trace += "move " + id + " under " + under.value_or("top");
        // Decided on the model before the real call, so the answer is a prediction. The pick may
        // be the entry itself or one below it, which has to be refused.
        const bool allowed = model.mayNest(id, under);
        EXPECT_EQ(await(writes->changeEntityStructure(id, {.setParent = true, .parentId = under})), allowed)
            << trace;
        if (allowed) entity.parent = under;
        EXPECT_EQ(errors, allowed ? std::vector<std::string>{} : std::vector<std::string>{underItself})
            << trace;
        break;
      }
      case 2: {  // bulk move of two or three entries, refused whole by one of them
        std::vector<std::string> ids{id};
        // One or two more draws. An entry drawn twice is dropped, so that the batch names each
        // entry once.
        for (int more = 1 + int(random() % 2); more > 0; --more)
          if (const std::string other = pick(live); std::find(ids.begin(), ids.end(), other) == ids.end())
            ids.push_back(other);
        const MaybeId under = random() % 4 == 0 ? std::nullopt : MaybeId(pick(live));
        trace += "bulk move under " + under.value_or("top");
        // Testing each entry against the tree as it was is enough: all go under the same parent,
        // and if none of them lies on the way from there to the top, moving them together closes
        // no ring.
        bool allowed = true;
        for (const std::string& moved : ids)
          allowed = allowed && model.mayNest(moved, under);
        EXPECT_EQ(await(writes->bulkEntities(ids, {.setParent = true, .parentId = under})), allowed) << trace;
        // All or none: after a refusal the model stays as it was, and the comparison at the end of
        // the step would show an entry that had moved all the same.
        if (allowed)
          for (const std::string& moved : ids)
            model.entities.at(moved).parent = under;
        break;
      }
      case 3:
      case 8:  // pin or unpin
        trace += "pin " + id;
        EXPECT_TRUE(await(writes->changeEntityStructure(id, {.pinned = !entity.pinned}))) << trace;
        entity.pinned = !entity.pinned;
        break;
      case 4: {  // another status
        const char* statuses[] = {"active", "paused", "done"};
        std::string status = statuses[random() % 3];
        // Makes sure there is a change to write: a draw equal to the present status becomes
        // active, or done if it was active. Paused drawn for a paused entry gives active.
        if (status == entity.status) status = status == "active" ? "done" : "active";
        trace += "status " + id + " " + status;
        EXPECT_TRUE(await(writes->changeEntityStructure(id, {.status = status}))) << trace;
        entity.status = status;
        break;
      }
      case 5: {  // archive, sometimes with the wrong kind
        const bool wrongKind = random() % 4 == 0;
        const std::string kind = wrongKind ? (entity.kind == "project" ? "topic" : "project") : entity.kind;
        trace += "archive " + id + " as " + kind;
        EXPECT_EQ(await(writes->archiveEntity(kind, id)), !wrongKind) << trace;
        // From the next step on the entry is no longer picked. Its children keep their stored
        // parent and count as top level.
        if (!wrongKind) entity.archived = true;
        EXPECT_EQ(errors, wrongKind ? std::vector<std::string>{unavailable} : std::vector<std::string>{})
            << trace;
        break;
      }
      case 6: {  // merge into another entry of either kind, or into its own subtree (refused)
        std::string target = pick(live);
        // If the pick is the entry itself, the next live one is taken, wrapping at the end: with
        // three entries and the last one picked, (2 + 1) % 3 gives the first. The case of merging
        // into itself is thus left out here.
        if (target == id)
          target = live[(std::find(live.begin(), live.end(), id) - live.begin() + 1) % live.size()];
        const bool allowed = model.mayNest(id, target);
        trace += "merge " + id + " into " + target;
        EXPECT_EQ(await(writes->mergeEntities(id, target)), allowed) << trace;
        if (allowed) model.merge(id, target);
        EXPECT_EQ(errors, allowed ? std::vector<std::string>{} : std::vector<std::string>{underItself})
            << trace;
        break;
      }
    }
    // The whole vault is compared and not only the entry that changed, so a side effect elsewhere
    // is seen in the step that caused it.
    expectVaultEquals(model, trace);
    // Once vault and model differ, later steps would only report the same difference again.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qavro::document_list
