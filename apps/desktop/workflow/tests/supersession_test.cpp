/*
 * Tests the marking of one document as superseding others: the index of superseders, the
 * operations that set and remove marks, and the picker and banner. The index tests change a
 * GraphBuilder, derive a following graph with graphAfter and use fullComputations to tell patching
 * from computing afresh. The operation tests pass in services made of lambdas that record their
 * calls, so a run goes through save, pick, commit, reload and open without writing to a vault. The
 * order of the recorded events, and whether the running mark was held at each, is part of what is
 * checked.
 */
#include "desktop_workflow/supersession.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <map>
#include <random>

#include "desktop_ui/list.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/temporary_vault.h"
#include "workflow_graphs.h"

namespace qavro::workflow {
namespace {

using test::document;
using test::GraphBuilder;
using vardle::Json;
namespace relations = vardle::document_relations;

// A document whose relations mark it as superseding `targets`.
Json supersedingDocument(const std::string& id, const std::string& title,
                         const std::vector<std::string>& targets, bool deleted = false) {
  // The relation id is built from both document ids, so a target listed twice yields two relations
  // with the same id. The random test below can produce such lists.
  vardle::JsonArray list;
  for (const std::string& target : targets)
    list.push_back(Json::object({{"id", "rel-" + id + "-" + target},
                                 {"kind", "supersedes"},
                                 {"targetId", target},
                                 {"targetKind", "document"}}));
  Json state = document(id, Json::object({{"title", title}, {"relations", Json(std::move(list))}}));
  // Deletion is a top-level field and the relations stay in place, so readers have to look at
  // deletedAt and not just at the relations.
  if (deleted) state.mutableObject().set("deletedAt", Json("2026-01-02T03:04:05.000Z"));
  return state;
}

// The index map holds its id lists behind pointers. Copying the lists out lets two maps be
// compared by content, where comparing them directly would compare addresses. A null map counts as
// empty.
std::map<std::string, std::vector<std::string>> plainMap(const relations::IncomingRelationsPtr& map) {
  std::map<std::string, std::vector<std::string>> out;
  if (map)
    for (const auto& [target, ids] : *map)
      out[target] = *ids;
  return out;
}

// --- The index ----------------------------------------------------------------------

TEST(SupersededByIndex, TheWorkersReadModelsWinOverTheGraph) {
  GraphBuilder history;
  history.put(supersedingDocument("a", "A", {"b"}));
  history.put(supersedingDocument("b", "B", {}));
  const std::shared_ptr<const vardle::VaultGraph> graph = history.graph();
  SupersededByIndex index;
  EXPECT_EQ(index.of(vault_worker::VaultReadModels::empty(), graph, "b"), std::vector<std::string>{"a"})
      << "the empty placeholder stands for no read models";
  // A copy is needed: the shared empty() object stands for having no models, so the overrides go
  // into an object of its own.
  auto models = std::make_shared<vault_worker::VaultReadModels>(*vault_worker::VaultReadModels::empty());
  // x and y do not occur in the graph, where a supersedes b. An answer naming them can only come
  // from the read models.
  models->supersededBy =
      std::make_shared<const vault_worker::IdListMap>(vault_worker::IdListMap{{"b", {"x", "y"}}});
  EXPECT_EQ(index.of(models, graph, "b"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(index.of(models, nullptr, "b").empty()) << "no graph, no index";
}

TEST(SupersededByIndex, PatchedAfterEveryRandomBatchEqualsAFullComputation) {
  // The fixed seed repeats the same batches on each run, so a failing batch number can be
  // reproduced.
  std::mt19937 random(90);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i)
    ids.push_back("d" + std::to_string(100 + i));
  GraphBuilder history;
  // These hold the wanted state of each document across batches. put and fork write a whole state,
  // so earlier marks have to be carried along.
  std::map<std::string, std::vector<std::string>> marks;
  std::map<std::string, bool> trashed;
  for (const std::string& id : ids)
    history.put(supersedingDocument(id, id, {}));
  std::shared_ptr<const vardle::VaultGraph> graph = history.graph();
  SupersededByIndex index;
  // This first call has nothing to patch and is the one full computation counted at the end.
  index.map(graph);
  for (int batch = 0; batch < 80; ++batch) {
    std::vector<std::string> changed;
    // One to six changes per batch. An id can be drawn twice, so the list of changes may contain
    // duplicates, which the patching has to cope with.
    for (int n = 1 + pick(6); n > 0; --n) {
      const std::string& id = ids[static_cast<std::size_t>(pick(30))];
      // One draw in five flips the deletion, one in five clears the marks and three in five add a
      // mark. The added target may be the document itself or one it already marks.
      switch (pick(5)) {
        case 0:
          trashed[id] = !trashed[id];
          break;
        case 1:
          marks[id].clear();
          break;
        default:
          marks[id].push_back(ids[static_cast<std::size_t>(pick(30))]);
      }
      const Json state = supersedingDocument(id, id, marks[id], trashed[id]);
      if (pick(8) == 0)
        history.fork(state);  // a conflict: no longer a live superseder
      else
        history.put(state);
      changed.push_back(id);
    }
    // graphAfter ties the new graph to the previous one and names the changed ids, which is what
    // allows the index to patch its map.
    graph = history.graphAfter(*graph, changed);
    // The patched map is compared with a full computation after each batch, so an error shows in
    // the batch that caused it and not at the end.
    ASSERT_EQ(plainMap(index.map(graph)), plainMap(relations::incomingRelations(*graph)))
        << "batch " << batch;
  }
  EXPECT_EQ(index.fullComputations(), 1u) << "every batch was patched";
  // The content is the same, but this graph is built without reference to the last one. The index
  // goes by that link and not by equal content.
  const std::shared_ptr<const vardle::VaultGraph> unrelated = history.graph();
  index.map(unrelated);
  EXPECT_EQ(index.fullComputations(), 2u) << "a graph that does not follow is computed afresh";
  // This compares the returned pointers, so it holds only if the second call hands out the same
  // map object.
  EXPECT_EQ(index.map(unrelated), index.map(unrelated)) << "the same graph is answered from the cache";
}

TEST(SupersededByIndex, MoreThanFiveHundredChangesAreComputedAfresh) {
  GraphBuilder history;
  std::vector<std::string> ids;
  // The loop includes the limit, so there is one document more than may be patched. One fewer
  // would still be patched and the count below would stay at 1.
  for (std::size_t i = 0; i <= relations::kMaxPatchedObjects; ++i) {
    ids.push_back("m" + std::to_string(1000 + i));
    history.put(supersedingDocument(ids.back(), "M", {}));
  }
  SupersededByIndex index;
  std::shared_ptr<const vardle::VaultGraph> graph = history.graph();
  index.map(graph);
  // Every document, the first included, now marks the first one. The index counts that self
  // reference too, hence the size equals ids.size().
  for (const std::string& id : ids)
    history.put(supersedingDocument(id, "M", {ids.front()}));
  graph = history.graphAfter(*graph, ids);
  // The result has to be complete although the patch path was not taken; the count of 2 shows that
  // the second call computed afresh.
  EXPECT_EQ(index.map(graph)->at(ids.front())->size(), ids.size());
  EXPECT_EQ(index.fullComputations(), 2u);
}

TEST(SupersededByIndex, ATrashedSupersederNoLongerCounts) {
  GraphBuilder history;
  history.put(supersedingDocument("new", "Neu", {"old"}));
  history.put(supersedingDocument("old", "Alt", {}));
  SupersededByIndex index;
  std::shared_ptr<const vardle::VaultGraph> graph = history.graph();
  EXPECT_EQ(index.of(nullptr, graph, "old"), std::vector<std::string>{"new"});
  // The mark on "old" is still in the relations; the deletion alone takes "new" out of the index.
  history.put(supersedingDocument("new", "Neu", {"old"}, true));
  graph = history.graphAfter(*graph, {"new"});
  EXPECT_TRUE(index.of(nullptr, graph, "old").empty());
}

TEST(SupersededTargets, OnlyMapsOfKindSupersedesWithATextTarget) {
  // The entries are a string, a number, a mark without target, one with a numeric target, another
  // kind and two proper marks. The last two survive in stored order, b before a, without sorting.
  const Json state = Json::object(
      {{"data", Json::object({{"relations",
                               Json::array({Json("loose"), Json(7), Json::object({{"kind", "supersedes"}}),
                                            Json::object({{"kind", "supersedes"}, {"targetId", 5}}),
                                            Json::object({{"kind", "relates_to"}, {"targetId", "r"}}),
                                            Json::object({{"kind", "supersedes"}, {"targetId", "b"}}),
                                            Json::object({{"kind", "supersedes"}, {"targetId", "a"}})})}})}});
  EXPECT_EQ(supersededTargets(state), (std::vector<std::string>{"b", "a"}));
  // Malformed shapes give an empty list and do not throw: first relations that are no array, then
  // a state that is no map.
  EXPECT_TRUE(supersededTargets(Json::object({{"data", Json::object({{"relations", "none"}})}})).empty());
  EXPECT_TRUE(supersededTargets(Json("not a state")).empty());
}

// --- Marking and unmarking ------------------------------------------------------------

struct Committed {
  // The arguments of one commit call. heads are the revisions the new state builds on.
  Json state;
  std::vector<std::string> heads;
  std::string operation;
};

class SupersessionTest : public ui::testing::UiTest {
 protected:
  // The three documents start without marks. By default a acts and b is picked, so a test sets up
  // only what differs.
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
    history.put(supersedingDocument("a", "Plan A", {}));
    history.put(supersedingDocument("b", "Plan B", {}));
    history.put(supersedingDocument("c", "Plan C", {}));
  }

  // The lambdas read the fixture's fields when they are called, not when they are made. A test can
  // therefore change acting, choice or commitFailure and call the operation again; the services
  // must not outlive the fixture.
  std::shared_ptr<const SupersessionServices> services() {
    auto s = std::make_shared<SupersessionServices>();
    s->shown = [] { return true; };
    s->refused = [this] { return refused; };
    // Most services answer with a completed result, so the whole operation runs inside the call
    // and can be checked right after it. A test that sets commitWaits is the exception.
    s->save = [this] {
      events.push_back("save");
      return device::AsyncResult<bool>::completed(true);
    };
    s->writer = [this] { return writer; };
    s->graph = [this]() -> std::shared_ptr<const vardle::VaultGraph> { return history.graph(); };
    s->actingDocument = [this](const home::ActingSession&) { return acting; };
    s->liveDocuments = [this] {
      std::vector<std::string> live;
      const auto graph = history.graph();
      for (const std::string& id : history.ids())
        if (graph->heads(id).size() == 1) live.push_back(id);
      return live;
    };
    s->title = [](const std::string& id) { return "T-" + id; };
    // The pick returns the preset choice whether or not it was among the offered ids. This lets
    // the refusal tests choose documents that the list would leave out, such as the acting one.
    s->pick = [this](const QString& title, std::vector<std::string> ids) {
      pickedTitle = title.toStdString();
      offered = ids;
      events.push_back("pick");
      return device::AsyncResult<std::optional<std::string>>::completed(choice);
    };
    // The hold points to nothing but has a deleter, which a shared_ptr runs even for null once the
    // last copy is gone. Running therefore ends when the operation lets go of the hold, on success
    // as well as on failure.
    s->holdRunning = [this]() -> std::shared_ptr<void> {
      running = true;
      return std::shared_ptr<void>(nullptr, [this](void*) { running = false; });
    };
    s->commit = [this](const vardle::VaultWriter&, Json state, std::vector<std::string> heads,
                       std::string op) {
      // The event notes whether the hold was in place at this moment, so the tests can check how
      // far it reaches.
      events.push_back(std::string("commit ") + (running ? "held" : "unheld"));
      // The call is recorded before its outcome is decided, so commits counts attempts and
      // includes those that fail.
      commits.push_back({state, heads, op});
      if (commitFailure) return device::AsyncResult<std::string>::failed(commitFailure);
      if (commitWaits) return commitGate.result();
      return device::AsyncResult<std::string>::completed("tx");
    };
    s->reload = [this] {
      events.push_back(std::string("reload ") + (running ? "held" : "unheld"));
      return device::AsyncResult<void>::completed();
    };
    s->open = [this](const home::ActingSession&, const std::string& id) {
      events.push_back("open " + id + (running ? " held" : " unheld"));
      return device::AsyncResult<void>::completed();
    };
    s->error = [this](const std::string& message) { messages.push_back(message); };
    // Rethrowing is the way to get at the text inside an exception_ptr.
    s->describe = [](std::exception_ptr failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
    };
    // A constant id lets the added relation be compared as a whole.
    s->newId = [] { return std::string("rel-new"); };
    return s;
  }

  // The states committed as relations' (kind, target) pairs.
  static std::vector<std::string> relationTargets(const Json& state) { return supersededTargets(state); }

  GraphBuilder history;
  // The commits are the test's; the writer is only handed through.
  vardle::testkit::TemporaryVault folder;
  // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing. The
  // writer belongs to folder, which has to be declared first, because members are initialized in
  // that order and destroyed in reverse.
  std::shared_ptr<const vardle::VaultWriter> writer{std::shared_ptr<void>(), &folder.writer};
  std::optional<std::string> acting = "a";
  std::optional<std::string> choice = "b";
  bool refused = false;
  bool running = false;
  bool commitWaits = false;
  // With commitWaits set, commits stay pending until a test completes this promise.
  device::AsyncPromise<std::string> commitGate;
  std::exception_ptr commitFailure;
  std::string pickedTitle;
  std::vector<std::string> offered;
  std::vector<std::string> events;
  std::vector<Committed> commits;
  std::vector<std::string> messages;
};

TEST_F(SupersessionTest, MarkingAppendsTheRelationOnTheHeadAndOpensTheDocumentAgain) {
  // Read before the call, as the commit has to name the head the mark was based on.
  const std::string head = history.graph()->heads("a").front()->revisionHash();
  const auto done = markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_TRUE(done.ready());
  EXPECT_EQ(pickedTitle, "Welches Dokument wird überholt?");
  EXPECT_EQ(offered, (std::vector<std::string>{"b", "c"})) << "all live documents but itself, in order";
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kSupersedeOperation);
  EXPECT_EQ(commits[0].heads, std::vector<std::string>{head});
  const Json& added = commits[0].state["data"]["relations"].asArray().back();
  EXPECT_EQ(added,
            Json::object(
                {{"id", "rel-new"}, {"kind", "supersedes"}, {"targetId", "b"}, {"targetKind", "document"}}));
  EXPECT_EQ(events, (std::vector<std::string>{"save", "pick", "commit held", "reload held", "open a unheld"}))
      << "the running mark spans the commit and the reload and is gone for the opening";
  EXPECT_EQ(messages, std::vector<std::string>{"„T-b“ ist jetzt als überholt markiert."});
}

TEST_F(SupersessionTest, TheEditorStaysLockedWhileACommitIsDelayed) {
  commitWaits = true;
  const auto done = markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_FALSE(done.ready());
  EXPECT_TRUE(running) << "typing is refused until the vault is reloaded";
  // Completing the commit runs the remaining steps at once, so the operation is finished and the
  // hold is released by the next line.
  commitGate.complete("tx");
  EXPECT_TRUE(done.ready());
  EXPECT_FALSE(running);
}

TEST_F(SupersessionTest, RefusalsOfTheNewStateHaveTheirMessages) {
  // The marks now run b to c to a, with e to f apart from them. Choosing c for a closes a direct
  // circle, choosing b one over two links, and e already marks f.
  history.put(supersedingDocument("b", "Plan B", {"c"}));
  history.put(supersedingDocument("c", "Plan C", {"a"}));
  history.put(supersedingDocument("d", "Plan D", {"a"}));
  history.put(supersedingDocument("gone", "Weg", {}, true));
  history.put(supersedingDocument("split", "Split", {}));
  history.fork(supersedingDocument("split", "Split 2", {}));
  history.put(test::entity("p", "project", "Projekt"));
  history.put(supersedingDocument("e", "Plan E", {"f"}));
  history.put(supersedingDocument("f", "Plan F", {}));
  struct Case {
    std::string acting;
    std::string choice;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a", "c", "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits von dem gewählten ersetzt."},
      {"a", "b", "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits von dem gewählten ersetzt."},
      {"e", "f", "Dieses Dokument ist schon als überholt markiert."},
      {"a", "a", "Markieren nicht möglich: A document cannot supersede itself"},
      {"a", "gone", "Markieren nicht möglich: Superseded document is not available"},
      {"a", "split", "Markieren nicht möglich: Superseded document is not available"},
      {"a", "p", "Markieren nicht möglich: Superseded document is not available"},
      {"p", "a", "Markieren nicht möglich: Only documents can supersede documents"},
  };
  // The cases can share one vault, because commits are only recorded and no case changes the
  // history.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acting + " -> " + c.choice);
    acting = c.acting;
    choice = c.choice;
    messages.clear();
    commits.clear();
    markSuperseded(services(), home::ActingSession::mainView());
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(messages, std::vector<std::string>{c.message});
  }
}

TEST_F(SupersessionTest, ALongChainIsRefusedAsACycle) {
  // Each document marks the next, n0 to n9999. Letting the last mark the first closes the circle,
  // and finding that out takes a walk over 9,999 links, which would be as many nested calls if
  // done by recursion.
  GraphBuilder chain;
  constexpr int kChain = 10'000;
  for (int i = 0; i < kChain; ++i) {
    std::vector<std::string> next;
    if (i + 1 < kChain) next.push_back("n" + std::to_string(i + 1));
    chain.put(supersedingDocument("n" + std::to_string(i), "N", next));
  }
  // The services read the fixture's history, so the chain has to replace it.
  history = chain;
  acting = "n" + std::to_string(kChain - 1);
  choice = "n0";
  markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(messages,
            std::vector<std::string>{
                "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits von dem gewählten ersetzt."});
}

TEST_F(SupersessionTest, ACycleStoredByAnotherReplicaNeitherHangsTheIndexNorBlocksOtherMarks) {
  // Two replicas can each add a mark that is valid on its own and together make a circle, so
  // stored data may hold what marking refuses.
  history.put(supersedingDocument("a", "Plan A", {"b"}));
  history.put(supersedingDocument("b", "Plan B", {"a"}));
  SupersededByIndex index;
  EXPECT_EQ(index.of(nullptr, history.graph(), "a"), std::vector<std::string>{"b"});
  EXPECT_EQ(index.of(nullptr, history.graph(), "b"), std::vector<std::string>{"a"});
  // c leads nowhere, so marking it closes no new circle. The existing one between a and b must not
  // get in the way, and the new mark goes behind the old one.
  choice = "c";
  markSuperseded(services(), home::ActingSession::mainView());
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(relationTargets(commits[0].state), (std::vector<std::string>{"b", "c"}));
  commits.clear();
  messages.clear();
  // a already marks b, and b marks a. Both refusals would apply, and the circle is reported first.
  choice = "b";
  markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(messages,
            std::vector<std::string>{
                "Das würde einen Kreis ergeben: Dieses Dokument wurde bereits von dem gewählten ersetzt."});
}

TEST_F(SupersessionTest, CommitFailuresAreToldApart) {
  // A FormatError means the change was turned down and reads "nicht möglich"; another error, such
  // as the StateError below, reads "fehlgeschlagen".
  commitFailure = std::make_exception_ptr(vardle::FormatError("Stale aggregate revision"));
  markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_EQ(messages, std::vector<std::string>{"Markieren nicht möglich: Stale aggregate revision"});
  // The running mark must go after a failure too, or the editor would stay locked.
  EXPECT_FALSE(running);
  messages.clear();
  commitFailure = std::make_exception_ptr(vardle::StateError("Disk full"));
  markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_EQ(messages, std::vector<std::string>{"Markieren fehlgeschlagen: Disk full"});
  messages.clear();
  acting = "b";
  // b needs a mark of its own, as unmarking a document without one stops before the commit.
  history.put(supersedingDocument("b", "Plan B", {"a"}));
  unmarkSuperseded(services(), home::ActingSession::mainView());
  EXPECT_EQ(messages, std::vector<std::string>{"Zurücknehmen fehlgeschlagen: Disk full"});
}

TEST_F(SupersessionTest, NothingHappensWhenRefusedWithoutAHeadOrWithoutAChoice) {
  struct Case {
    const char* name;
    // Changes the freshly reset fixture into the state of the case.
    std::function<void()> arrange;
    std::vector<std::string> events;
    std::vector<std::string> messages;
  };
  // The expected events show where each case stops. A refusal comes before saving; the acting
  // document, the writer and the single head are looked at after saving; an empty choice ends it
  // after the pick. None of them shows a message.
  const std::vector<Case> cases{
      {"refused", [this] { refused = true; }, {}, {}},
      {"no acting document", [this] { acting.reset(); }, {"save"}, {}},
      {"no writer", [this] { writer.reset(); }, {"save"}, {}},
      {"in conflict", [this] { history.fork(supersedingDocument("a", "Zwei", {})); }, {"save"}, {}},
      {"nothing chosen", [this] { choice.reset(); }, {"save", "pick"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases change the fixture itself, so everything they touch is set back first. Otherwise
    // the refusal of the first case would hide the others.
    history = GraphBuilder();
    history.put(supersedingDocument("a", "Plan A", {}));
    history.put(supersedingDocument("b", "Plan B", {}));
    refused = false;
    acting = "a";
    choice = "b";
    writer = std::shared_ptr<const vardle::VaultWriter>(std::shared_ptr<void>(), &folder.writer);
    events.clear();
    messages.clear();
    // Runs after the reset and after events and messages are cleared, so neither undoes the
    // arrangement.
    c.arrange();
    markSuperseded(services(), home::ActingSession::mainView());
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(messages, c.messages);
  }
}

TEST_F(SupersessionTest, AVaultOfOneDocumentHasNothingToSupersede) {
  history = GraphBuilder();
  // The acting document is not offered to itself, so the list is empty. The user gets a message in
  // place of an empty picker, and no pick is recorded.
  history.put(supersedingDocument("a", "Allein", {}));
  markSuperseded(services(), home::ActingSession::mainView());
  EXPECT_EQ(messages, std::vector<std::string>{"Es gibt kein weiteres Dokument, das ersetzt werden könnte."});
  EXPECT_EQ(events, std::vector<std::string>{"save"});
}

TEST_F(SupersessionTest, UnmarkingTakesBackEveryMarkInOneCommit) {
  // b, c and a thousand ids without a document: 1002 marks in all. A mark can be taken back even
  // if its target does not exist in the vault.
  std::vector<std::string> many{"b", "c"};
  for (int i = 0; i < 1000; ++i)
    many.push_back("x" + std::to_string(i));
  history.put(supersedingDocument("a", "Plan A", many));
  const auto done = unmarkSuperseded(services(), home::ActingSession::mainView());
  EXPECT_TRUE(done.ready());
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].operation, kUnsupersedeOperation);
  EXPECT_TRUE(relationTargets(commits[0].state).empty());
  // Unmarking asks for nothing, so there is no pick between save and commit. The hold spans the
  // same steps as in marking.
  EXPECT_EQ(events, (std::vector<std::string>{"save", "commit held", "reload held", "open a unheld"}));
  EXPECT_EQ(messages, std::vector<std::string>{"Markierung zurückgenommen."});

  commits.clear();
  messages.clear();
  // With no mark left there is nothing to write, and the user is told so instead of getting an
  // empty commit.
  history.put(supersedingDocument("a", "Plan A", {}));
  unmarkSuperseded(services(), home::ActingSession::mainView());
  EXPECT_TRUE(commits.empty());
  EXPECT_EQ(messages, std::vector<std::string>{"Dieses Dokument ersetzt kein anderes."});
}

// --- The picker and the banner ------------------------------------------------------

class SupersessionViewTest : public ui::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    showWindow();
  }
};

TEST_F(SupersessionViewTest, ThePickerMatchesTheTrimmedQueryInAnyCaseAndEnterTakesTheFirst) {
  GraphBuilder history;
  history.put(document("p1", Json::object({{"title", "Projektplan"}, {"documentType", "meeting"}})));
  history.put(document("p2", Json::object({{"title", "Notizen"}})));
  history.put(document("p3", Json::object({{"title", "Planung"}, {"documentType", "decision"}})));
  history.put(document("p4", Json::object({{"title", "Split"}})));
  history.fork(document("p4", Json::object({{"title", "Split"}})));
  const auto graph = history.graph();
  // Candidates keep the order of the ids passed in, which later decides what Enter takes. Titles
  // and type names come from the two callbacks.
  const auto candidates = supersedeCandidates(
      *graph, {"p1", "p2", "p3", "p4"},
      [&graph](const std::string& id) {
        // The state is read only if there is exactly one head. p4 is forked and gets its title
        // directly.
        return graph->heads(id).size() == 1 ? graph->heads(id).front()->state()["data"]["title"].asString()
                                            : std::string("Split");
      },
      [](const std::optional<std::string>& type) { return QString::fromStdString(type.value_or("Notiz")); });
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0].subtitle, "meeting");
  EXPECT_EQ(candidates[3].subtitle, "Notiz") << "an id without one head has no type";

  const auto picked = document_area::pickDocumentId(&window(), "Welches Dokument wird überholt?", candidates);
  settle();
  auto* field = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("supersede-query")->editor());
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  // setText does not emit textEdited, which Qt reserves for edits by the user. The signal is
  // emitted by hand so that the picker filters.
  field->setText("  plan ");
  Q_EMIT field->textEdited(field->text());
  settle();
  // A row that was removed and a row that is hidden both count as not shown, so the test does not
  // depend on how the filter works.
  const auto visibleRow = [this](const char* id) {
    auto* row = window().findChild<ui::MListRow*>(QString("supersede-") + id);
    return row != nullptr && row->isVisible();
  };
  // "plan" is found at the end of "Projektplan" and at the start of "Planung", but not in
  // "Notizen".
  EXPECT_TRUE(visibleRow("p1"));
  EXPECT_FALSE(visibleRow("p2"));
  EXPECT_TRUE(visibleRow("p3"));
  // Both p1 and p3 match. Enter takes the first in list order, not the title that begins with the
  // query.
  key(field, Qt::Key_Return);
  settle();
  ASSERT_TRUE(picked.ready());
  EXPECT_EQ(picked.get(), std::optional<std::string>("p1"));
}

TEST_F(SupersessionViewTest, ThePickerSaysWhenNothingMatches) {
  const auto picked = document_area::pickDocumentId(&window(), "T", {{.id = "a", .title = "Alpha"}});
  settle();
  auto* field = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("supersede-query")->editor());
  field->setText("zzz");
  Q_EMIT field->textEdited(field->text());
  settle();
  EXPECT_TRUE(byKey<QLabel>("supersede-none")->isVisible());
  EXPECT_EQ(byKey<QLabel>("supersede-none")->text(), "Kein Dokument gefunden.");
  key(field, Qt::Key_Return);
  settle();
  EXPECT_FALSE(picked.ready()) << "Enter without a match takes nothing";
  // Cancelling does answer: the result becomes ready with no value, whereas after the unmatched
  // Enter it was still pending.
  key(field, Qt::Key_Escape);
  settle();
  ASSERT_TRUE(picked.ready());
  EXPECT_EQ(picked.get(), std::nullopt);
}

TEST_F(SupersessionViewTest, TheBannerShowsBothDirectionsSupersededFirst) {
  // Both variables are captured by reference, so clicks are recorded here and a later change of
  // busy reaches services that already exist.
  std::vector<std::string> opened;
  bool busy = false;
  BannerServices services{.title = [](const std::string& id) { return "T-" + id; },
                          .open = [&opened](const std::string& id) { opened.push_back(id); },
                          .running = [&busy] { return busy; }};
  // Without a relation in either direction there is no banner at all, so callers have to expect
  // null.
  EXPECT_EQ(supersessionBanner(services, {}, {}, &window()), nullptr);
  QWidget* banner = supersessionBanner(services, {"new1", "new2"}, {"old"}, &window());
  ASSERT_NE(banner, nullptr);
  // The banner is in no layout here, so the test has to place, size and show it itself.
  banner->move(10, 10);
  banner->adjustSize();
  banner->show();
  settle();
  EXPECT_EQ(banner->objectName(), "supersession-banner");
  std::vector<QString> order;
  // children() lists objects in the order they were added, so this checks the order of the two
  // captions without looking at positions.
  for (QObject* child : banner->children())
    if (auto* label = qobject_cast<QLabel*>(child)) order.push_back(label->text());
  EXPECT_EQ(order, (std::vector<QString>{"Überholt durch", "Ersetzt"}));
  // This relies on the position among the children: index 1 has to be the "Überholt durch" label.
  // If something else is created ahead of it, the cast gives null and the next check fails.
  auto* outdated = qobject_cast<QLabel*>(banner->children().at(1));
  ASSERT_NE(outdated, nullptr);
  EXPECT_EQ(outdated->palette().color(QPalette::WindowText), QColor(kSupersededColor));
  auto* chip = banner->findChild<ui::MChip*>("supersession-new2");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->accessibleName(), "T-new2");
  click(chip);
  EXPECT_EQ(opened, std::vector<std::string>{"new2"});
  ASSERT_NE(banner->findChild<ui::MChip*>("supersession-old"), nullptr);
  // A narrow pane wraps the line.
  banner->setFixedWidth(banner->findChild<ui::MChip*>("supersession-new1")->sizeHint().width() * 2);
  // The height depends on the width set just before. Two chip widths are too narrow for three
  // chips and two captions, so the last chip has to land on a lower line.
  banner->setFixedHeight(banner->heightForWidth(banner->width()));
  flush();
  EXPECT_GT(banner->findChild<ui::MChip*>("supersession-old")->y(),
            banner->findChild<ui::MChip*>("supersession-new1")->y());
  // Removes the first banner from the window before a second one with a chip of the same name is
  // built.
  delete banner;

  // The same services are used again; running() now reports true.
  busy = true;
  QWidget* locked = supersessionBanner(services, {"new1"}, {}, &window());
  locked->adjustSize();
  locked->show();
  settle();
  click(locked->findChild<ui::MChip*>("supersession-new1"));
  // The list still holds the one entry from the earlier click, so the click on new1 opened
  // nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"new2"}) << "no action while an operation runs";
  delete locked;
}

}  // namespace
}  // namespace qavro::workflow
