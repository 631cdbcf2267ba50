/*
 * Drives the view state without any widget, against hand-answered workers and a clock that moves
 * only when a test advances it. The fixture's actions and hooks record their calls in its own
 * members, and the usual path is start, a request, an answer through the stored callback, then a
 * look at the state. The lambdas capture the fixture, so a state must not outlive it; the tests
 * keep theirs in locals. The key table, the texts and the index change collector are checked on
 * their own, without the fixture.
 */
#include "desktop_graph_views/graph_view_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "desktop_i18n/l10n.h"
#include "graph_scene_fixtures.h"
#include "graph_view_fakes.h"

namespace qavro::graphview {
namespace {

using graph::GraphScene;
using vardle::worker::Outcome;
using namespace std::chrono_literals;
using fakes::failed;
using fakes::ManualWorker;
using fakes::ManualWorkers;
using fakes::ok;

// Records the facts requests and answers them from a script.
struct FactsScript {
  // Used from the front. Once it runs out, further requests are answered with -1, which the state
  // takes as nothing yet and asks again a second later.
  std::deque<Outcome<std::int64_t>> answers;
  std::vector<std::optional<std::int64_t>> asked;
  // Clock reading of each request, at the same position as its entry in asked.
  std::vector<std::chrono::milliseconds> at;
};

GraphScene sceneOf(std::vector<std::string> ids, std::optional<std::string> center = std::nullopt) {
  // The fixture scene is asked for one node per id, so the size must be read before ids is moved
  // away on the next line.
  GraphScene scene = fixtures::spiralScene(int(ids.size()), 0);
  scene.ids = std::move(ids);
  scene.center = std::move(center);
  return scene;
}

class GraphViewStateTest : public ::testing::Test {
 protected:
  ui::ManualTimeSource clock;
  // Declared after the clock it refers to, so it is destroyed first and the clock is never gone
  // while still installed.
  ui::ScopedTimeSource installed{clock};
  std::shared_ptr<ManualWorkers> workers = std::make_shared<ManualWorkers>();
  FactsScript facts;
  int indexFailures = 0;
  std::vector<std::pair<std::string, int>> opened;
  std::vector<std::optional<std::string>> centers;
  std::vector<QString> announced;
  // Read through the hook at the moment of the call, so a test can clear it before start.
  std::optional<std::string> vault = "/vault";
  QString searchText;

  GraphViewActions actions() {
    GraphViewActions a;
    a.sendFacts = [this](const graph::GraphPort&, std::optional<std::int64_t> last,
                         graph::GraphCallback<std::int64_t> done) {
      facts.asked.push_back(last);
      facts.at.push_back(clock.now());
      Outcome<std::int64_t> answer = ok<std::int64_t>(-1);
      if (!facts.answers.empty()) {
        answer = std::move(facts.answers.front());
        // Taken off the script before done runs, so a request sent from inside the callback would
        // get the next answer and not this one again.
        facts.answers.pop_front();
      }
      // Answers inside the call, so a test can check the outcome right after start or a clock
      // step.
      done(std::move(answer));
    };
    a.indexSource = [](std::function<void(GraphIndexSource)> done) {
      done({std::string("/device/search.sqlite"), std::vector<std::string>{"d1"}});
    };
    a.indexLoadFailed = [this] { ++indexFailures; };
    a.open = [this](const std::string& id, int kind) { opened.emplace_back(id, kind); };
    return a;
  }
  GraphViewHooks hooks() {
    GraphViewHooks h;
    h.vaultPath = [this] { return vault; };
    h.setGraphCenter = [this](const std::optional<std::string>& c) { centers.push_back(c); };
    h.announce = [this](const QString& text) { announced.push_back(text); };
    h.searchText = [this] { return searchText; };
    h.clearSearchText = [this] { searchText.clear(); };
    return h;
  }
  std::unique_ptr<GraphViewState> make(std::optional<std::string> center = std::nullopt) {
    auto state = std::make_unique<GraphViewState>(actions(), workers, hooks(), std::move(center));
    // The camera tests depend on a known size, and there is no widget here to supply one.
    state->setViewport(QSizeF(800, 600));
    return state;
  }
  ManualWorker& worker() { return *workers->worker; }
  // Installs `scene` as the answer of the last scene request.
  void answerLast(GraphScene scene) {
    // A failed ASSERT leaves only this helper, not the calling test, and it needs a function that
    // returns void.
    ASSERT_FALSE(worker().scenes.empty());
    // Moved out before the call because the answer may lead to another scene request; growing the
    // vector would then move the callback while it runs. The entry itself stays, so the number of
    // scenes still counts the requests.
    auto done = std::move(worker().scenes.back().done);
    done(ok(std::move(scene)));
  }
  // A state in the groups overview showing `scene`.
  std::unique_ptr<GraphViewState> overview(GraphScene scene) {
    // The order matters: start obtains the worker, showOverview sends the request, and only then
    // is there a callback for answerLast to call.
    auto state = make();
    state->start();
    state->showOverview();
    answerLast(std::move(scene));
    return state;
  }
};

// --- Facts, index and the worker's life ---------------------------------------------

TEST_F(GraphViewStateTest, NothingYetThreeTimesThenAGenerationIsKeptForTheNextDelta) {
  facts.answers = {ok<std::int64_t>(-1), ok<std::int64_t>(-1), ok<std::int64_t>(-1), ok<std::int64_t>(7)};
  auto state = make();
  state->start();
  // The first request goes out during start, at 0 ms. The three answers of -1 fall at 0, 1000 and
  // 2000 ms, so the fourth request at 3000 ms is the one that gets generation 7.
  ASSERT_EQ(facts.asked.size(), 1u);
  for (int second = 1; second <= 3; ++second) {
    clock.advance(999ms);
    EXPECT_EQ(facts.asked.size(), std::size_t(second)) << "no retry before the second is over";
    clock.advance(1ms);
  }
  ASSERT_EQ(facts.asked.size(), 4u);
  EXPECT_EQ(facts.at.back(), 3000ms);
  EXPECT_EQ(workers->held, 7);
  clock.advance(10s);
  EXPECT_EQ(facts.asked.size(), 4u) << "a generation ends the retries";
  // The next change of the vault sends only what came after generation 7.
  state->vaultChanged();
  // A vault change waits 900 ms before it sends: nothing at 899 ms, one request at 900 ms.
  clock.advance(899ms);
  EXPECT_EQ(facts.asked.size(), 4u);
  clock.advance(1ms);
  ASSERT_EQ(facts.asked.size(), 5u);
  EXPECT_EQ(facts.asked.back(), 7);
  // An index load follows each delivery, with the ids the window collected.
  ASSERT_FALSE(worker().indexLoads.empty());
  EXPECT_EQ(worker().indexLoads.front().file, "/device/search.sqlite");
}

TEST_F(GraphViewStateTest, StaleFactsAskForTheWholeFactsAtOnce) {
  facts.answers = {ok<std::int64_t>(4), ok<std::int64_t>(5)};
  auto state = make();
  state->start();
  EXPECT_EQ(workers->held, 4);
  // No clock step follows, so the new request must go out while the event is being handled.
  worker().emit(graph::GraphFactsStale{});
  ASSERT_EQ(facts.asked.size(), 2u);
  // Generation 4 is still held at this point, yet the request carries no generation, because a
  // delta on top of stale facts would not repair them.
  EXPECT_EQ(facts.asked.back(), std::nullopt);
  EXPECT_EQ(workers->held, 5);
}

TEST_F(GraphViewStateTest, AFailedSendIsRetriedWithGrowingWaitsAndAtTheNextVaultChange) {
  // One more failure than the 61 s use up, so the script cannot run dry and answer -1, which would
  // count as nothing yet and not as a failure.
  for (int i = 0; i < 8; ++i)
    facts.answers.push_back(failed<std::int64_t>("Vault worker ended"));
  auto state = make();
  state->start();
  EXPECT_TRUE(state->failed());
  EXPECT_TRUE(state->retrying());
  // 1 s, 2 s, 4 s, 8 s, 16 s, then at most 30 s.
  std::vector<std::chrono::milliseconds> expected = {0ms, 1000ms, 3000ms, 7000ms, 15000ms, 31000ms, 61000ms};
  clock.advance(61s);
  ASSERT_EQ(facts.at.size(), expected.size());
  EXPECT_EQ(facts.at, expected);
  // A change of the vault starts over: the next send comes 900 ms later and succeeds.
  facts.answers = {ok<std::int64_t>(9)};
  state->vaultChanged();
  clock.advance(900ms);
  EXPECT_EQ(facts.at.back(), 61900ms);
  EXPECT_FALSE(state->failed());
  EXPECT_EQ(workers->held, 9);
  // Runs to 121.9 s, well past 91 s, where the retry armed by the last failure would have been
  // due. It must have been cancelled by the vault change or the success.
  clock.advance(60s);
  EXPECT_EQ(facts.at.size(), expected.size() + 1) << "no retry is left armed after success";
}

TEST_F(GraphViewStateTest, ReEntryReusesTheKeptWorkerShowsItsGraphAtOnceAndSendsADelta) {
  facts.answers = {ok<std::int64_t>(3), ok<std::int64_t>(4)};
  {
    auto first = make();
    first->start();
    // The fake worker remembers this rebuild, and the second state reads it back without any new
    // event.
    worker().emit(graph::GraphRebuilt{10, 12, false});
  }
  // The end of the block destroyed the first state, and that alone gives the worker back.
  EXPECT_EQ(workers->releases, 1);
  auto second = make();
  second->start();
  EXPECT_EQ(workers->acquires, 1) << "the kept worker is reused";
  EXPECT_EQ(second->rebuilt(), (graph::GraphRebuilt{10, 12, false})) << "its last graph is shown at once";
  ASSERT_EQ(facts.asked.size(), 2u);
  // Generation 3 lives in the host and not in the first state, so it survives that state's end.
  EXPECT_EQ(facts.asked.back(), 3) << "only a delta after the kept generation";
  second.reset();
  EXPECT_EQ(workers->releases, 2);
}

TEST_F(GraphViewStateTest, LeavingDuringTheStartReleasesTheLateWorkerOnce) {
  workers->answerAtOnce = false;
  auto state = make();
  state->start();
  ASSERT_EQ(workers->pending.size(), 1u);
  state.reset();
  // Nothing has been handed over yet, so there is nothing to release.
  EXPECT_EQ(workers->releases, 0);
  // The callback runs after its state is gone. It must not touch that state, but it still has to
  // give the worker back, or the host would count a user that no longer exists.
  workers->pending.front()(ok<std::shared_ptr<GraphViewWorker>>(workers->worker));
  workers->pending.clear();
  EXPECT_EQ(workers->releases, 1);
  EXPECT_TRUE(facts.asked.empty()) << "the late worker gets no facts from a view that is gone";
}

TEST_F(GraphViewStateTest, LeavingDuringASceneRequestDropsTheAnswer) {
  auto state = make();
  state->start();
  state->showOverview();
  ASSERT_EQ(worker().scenes.size(), 1u);
  // Taken out first so that it can be called after the state's end; the answer must then be
  // dropped without reaching the destroyed state.
  auto done = std::move(worker().scenes.back().done);
  state.reset();
  done(ok(sceneOf({"a", "b"})));
  // The one release comes from the destructor; the late scene adds none.
  EXPECT_EQ(workers->releases, 1);
}

TEST_F(GraphViewStateTest, AFailedIndexLoadHasItsIdsReadAgain) {
  facts.answers = {ok<std::int64_t>(1)};
  auto state = make();
  state->start();
  ASSERT_EQ(worker().indexDone.size(), 1u);
  // Fails the load that start led to. The failure is passed to the window once, through
  // indexLoadFailed.
  worker().indexDone.front()(failed<vardle::worker::Nothing>("FormatError"));
  EXPECT_EQ(indexFailures, 1);
  // A burst of index changes leads to one load 1.5 s after the last.
  state->indexChanged();
  clock.advance(1000ms);
  state->indexChanged();
  // The second change at 1000 ms restarts the wait, so the load is due at 2500 ms. At 2499 ms
  // there is still only the load from the start.
  clock.advance(1499ms);
  EXPECT_EQ(worker().indexLoads.size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(worker().indexLoads.size(), 2u);
}

TEST_F(GraphViewStateTest, ASupersededSceneIsDroppedAndTheNewerInstalled) {
  auto state = make();
  state->start();
  state->showOverview();
  // Sends a second request while the first is still open, which makes the first one outdated.
  state->toggleKind(1);
  ASSERT_EQ(worker().scenes.size(), 2u);
  auto older = std::move(worker().scenes[0].done);
  auto newer = std::move(worker().scenes[1].done);
  // The newer answer comes first, so a state that simply installed whatever arrived last would end
  // up with the old scene.
  newer(ok(sceneOf({"new"})));
  older(ok(sceneOf({"old", "older"})));
  EXPECT_EQ(state->model().scene.ids, graph::StringList({"new"}));
  EXPECT_FALSE(state->loading());
  // The kind toggled away travels with the request, so the worker filters it out.
  EXPECT_EQ(worker().scenes[1].overview.hiddenKinds, (std::set<std::int64_t>{1}));
}

TEST_F(GraphViewStateTest, AFailedSceneKeepsThePreviousOne) {
  auto state = overview(sceneOf({"a", "b"}));
  state->toggleKind(0);
  auto done = std::move(worker().scenes.back().done);
  // The failure ends the loading state but must not clear the scene on screen.
  done(failed<GraphScene>("Pattern matching error"));
  EXPECT_EQ(state->model().scene.ids, graph::StringList({"a", "b"}));
  EXPECT_FALSE(state->loading());
}

TEST_F(GraphViewStateTest, TheSelectionSurvivesANewSceneOnlyWhileItsNodeIsInIt) {
  auto state = overview(sceneOf({"a", "b", "c"}));
  state->focusIndex(1, false);
  EXPECT_EQ(state->selectedId(), "b");
  // Details are asked for only after a short wait, so moving quickly through nodes need not send a
  // request for each; 60 ms is long enough for it to pass.
  clock.advance(60ms);
  ASSERT_EQ(worker().detailCalls, std::vector<std::string>{"b"});
  state->toggleKind(4);
  answerLast(sceneOf({"x", "b"}));
  // The selection is matched by id: "b" is looked up in the new scene, and the index is set to
  // where it stands there.
  EXPECT_EQ(state->model().selected, 1);
  state->toggleKind(4);
  answerLast(sceneOf({"x"}));
  // With "b" missing, the id and the index are cleared together, so the index cannot point at an
  // unrelated node.
  EXPECT_EQ(state->selectedId(), std::nullopt);
  EXPECT_EQ(state->model().selected, -1);
}

TEST_F(GraphViewStateTest, DetailsOfAnOldSelectionAreDropped) {
  auto state = overview(sceneOf({"a", "b"}));
  state->focusIndex(0, false);
  // Lets the request for "a" go out before the selection moves on; otherwise there would be no old
  // answer to drop.
  clock.advance(60ms);
  state->focusIndex(1, false);
  clock.advance(60ms);
  ASSERT_EQ(worker().details_.size(), 2u);
  worker().details_[1].second(ok(std::optional(graph::GraphNodeDetails{.id = "b", .label = "B"})));
  // This answer arrives last but belongs to the earlier selection, so it must not replace the
  // details of "b".
  worker().details_[0].second(ok(std::optional(graph::GraphNodeDetails{.id = "a", .label = "A"})));
  ASSERT_TRUE(state->details());
  EXPECT_EQ(state->details()->id, "b");
}

TEST_F(GraphViewStateTest, NoVaultKeepsTheViewBuilding) {
  vault.reset();
  auto state = make();
  state->start();
  // Without a vault no worker is asked for, and this counts as still building and not as a
  // failure.
  EXPECT_EQ(workers->acquires, 0);
  EXPECT_FALSE(state->failed());
  EXPECT_FALSE(state->rebuilt());
}

// --- Views and history -------------------------------------------------------------------

TEST_F(GraphViewStateTest, StartsInTheNetworkOrInTheNeighbourhoodOfTheNavigationsCenter) {
  EXPECT_EQ(make()->mode(), GraphViewMode::network);
  auto centred = make("p1");
  EXPECT_EQ(centred->mode(), GraphViewMode::neighbourhood);
  // The center given at construction is already the first history entry, so the index starts at 0
  // and not at -1.
  EXPECT_EQ(centred->history(), std::vector<std::string>{"p1"});
  EXPECT_EQ(centred->historyIndex(), 0);
  centred->start();
  ASSERT_EQ(worker().scenes.size(), 0u) << "no graph yet: the scene follows the first rebuild";
  // The first rebuild sends the scene request that start held back.
  worker().emit(graph::GraphRebuilt{3, 2, false});
  ASSERT_EQ(worker().scenes.size(), 1u);
  EXPECT_EQ(worker().scenes[0].center, "p1");
}

TEST_F(GraphViewStateTest, WalkingDropsTheForwardHistoryAndKeepsTheLastForty) {
  auto state = overview(sceneOf({"A", "B", "C", "D"}));
  state->walk("A");
  state->walk("B");
  state->walk("C");
  state->back();
  state->back();
  // Two steps back lead from C to A. Walking on from there cuts off B and C before D is added,
  // leaving A and D.
  state->walk("D");
  EXPECT_EQ(state->history(), (std::vector<std::string>{"A", "D"}));
  for (int i = 0; i < 41; ++i)
    state->walk("n" + std::to_string(i));
  // Two entries and 41 walks make 43. The oldest three, A, D and n0, fall out, so n1 comes first
  // and the current entry is the last, at index 39.
  EXPECT_EQ(state->history().size(), 40u);
  EXPECT_EQ(state->history().front(), "n1");
  EXPECT_EQ(state->historyIndex(), 39);
  EXPECT_EQ(centers.back(), "n40");
}

TEST_F(GraphViewStateTest, FixedGroupsAndMoreNodesAreNeverCenters) {
  auto state = overview(sceneOf({"~people", "more:"}));
  // The id prefixes "~" and "more:" are enough to refuse the walk: mode and history stay as they
  // were, even for an id that is not in the scene.
  state->walk("~people");
  state->walk("more:p1");
  EXPECT_EQ(state->mode(), GraphViewMode::groups);
  EXPECT_TRUE(state->history().empty());
}

TEST_F(GraphViewStateTest, BackAndForwardInAWholeViewReturnToTheNeighbourhoodLeft) {
  auto state = overview(sceneOf({"a", "b"}));
  state->walk("a");
  state->showOverview();
  EXPECT_EQ(state->mode(), GraphViewMode::groups);
  // Leaving the neighbourhood marks its center as revealed, so the overview can bring that node
  // into view.
  EXPECT_EQ(state->revealed(), std::set<std::string>{"a"});
  // From a whole view, back first returns to the current history entry and does not step past it;
  // forward does the same below.
  state->back();
  EXPECT_EQ(state->center(), "a");
  state->showOverview();
  state->forward();
  EXPECT_EQ(state->center(), "a");
  // Escape on the center returns to the whole view last used.
  answerLast(sceneOf({"a", "b"}, "a"));
  // Index 0 is the center of this scene; Escape on another node would only clear the focus.
  state->focusIndex(0, false);
  EXPECT_TRUE(state->onKey(Qt::Key_Escape, false));
  EXPECT_EQ(state->mode(), GraphViewMode::groups);
}

TEST_F(GraphViewStateTest, TogglesExpandGroupsPageMoreNodesAndOpenNeighbours) {
  GraphScene scene = sceneOf({"p", "more:", "d", "q"});
  scene.kinds = {2, 6, 0, 2};
  // Only "p" may expand. "q" has the same kind but lacks the flag, which is what the last toggle
  // relies on.
  scene.flags = {graph::scene_flag::expandable, 0, 0, 0};
  auto state = overview(scene);
  state->toggle(0);
  EXPECT_EQ(state->expanded(), std::set<std::string>{"p"});
  state->toggle(1);
  // The key is what follows "more:" in the id, here nothing. The first press asks for page 2, as
  // page 1 is the one already shown.
  EXPECT_EQ(state->pages().at(""), 2);
  state->toggle(2);
  EXPECT_EQ(state->opened(), std::set<std::string>{"d"});
  // Counted before the toggle, so the check below sees any request it might send.
  const std::size_t requests = worker().scenes.size();
  state->toggle(3);
  EXPECT_EQ(worker().scenes.size(), requests) << "a container that cannot expand asks for nothing";
}

TEST_F(GraphViewStateTest, ResetClearsTheOverviewAndTheCenterButKeepsDepthAndTheWholeView) {
  auto state = overview(sceneOf({"a", "b"}));
  state->toggleKind(1);
  state->walk("a");
  state->setDepth(3);
  // Called from a neighbourhood, so it also has to find its way back to the whole view used
  // before.
  state->reset();
  EXPECT_EQ(state->mode(), GraphViewMode::groups);
  EXPECT_TRUE(state->hiddenKinds().empty());
  EXPECT_EQ(state->depth(), 3);
  EXPECT_EQ(state->historyIndex(), -1);
  // Stays false until a scene arrives, because only then is there something to fit the camera to.
  EXPECT_FALSE(state->fitted());
  answerLast(sceneOf({"a", "b"}));
  EXPECT_TRUE(state->fitted()) << "the next scene is fitted without animation";
}

TEST_F(GraphViewStateTest, OpenHandsDocumentsToTheWindowAndTogglesGroups) {
  GraphScene scene = sceneOf({"d1", "~people", "web:example.org"});
  scene.kinds = {0, 5, 7};
  scene.flags = {0, graph::scene_flag::expandable, 0};
  auto state = overview(scene);
  state->open(0);
  state->open(2);
  state->open(1);
  // The kind alone would let this id through, but its prefix marks it as no document, so nothing
  // is opened. The fixed group on the next line is dropped in the same way.
  state->openId("more:x", 0);
  state->openId("~web", 5);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"d1", 0}, {"web:example.org", 7}}));
  EXPECT_EQ(state->expanded(), std::set<std::string>{"~people"});
}

// --- Search ---------------------------------------------------------------------------------

TEST_F(GraphViewStateTest, TypingIsCoalescedAndAnswersForOlderTextsAreDropped) {
  auto state = overview(sceneOf({"a"}));
  for (const QString& text : {QString("p"), QString("pl"), QString("pla")}) {
    searchText = text;
    state->onSearch(text);
    clock.advance(100ms);
  }
  // The texts come at 0, 100 and 200 ms, and each restarts the 140 ms wait. The loop ends at 300
  // ms, so 40 ms more reach 340 ms, when only "pla" is asked.
  clock.advance(40ms);
  ASSERT_EQ(worker().searches.size(), 1u);
  EXPECT_EQ(worker().searches[0].first, "pla");
  searchText = "plan";
  state->onSearch(searchText);
  clock.advance(140ms);
  // The answer for "plan" comes before the one for "pla", so the late answer must be recognised as
  // outdated and dropped.
  worker().searches[1].second(ok(std::vector<graph::GraphHit>{{"d4", 0, "Plan", ""}}));
  worker().searches[0].second(ok(std::vector<graph::GraphHit>{{"d3", 0, "Pla", ""}}));
  ASSERT_EQ(state->hits().size(), 1u);
  EXPECT_EQ(state->hits()[0].id, "d4");
  // Spaces ask nothing and show nothing.
  searchText = "   ";
  state->onSearch(searchText);
  clock.advance(140ms);
  // Still two: text made up of spaces counts as empty, so it clears the hits without asking the
  // worker.
  EXPECT_EQ(worker().searches.size(), 2u);
  EXPECT_TRUE(state->hits().empty());
}

TEST_F(GraphViewStateTest, HitKeysWrapAroundAndEnterRevealsTheHit) {
  auto state = overview(sceneOf({"a", "b"}));
  searchText = "x";
  state->onSearch(searchText);
  clock.advance(140ms);
  // Ids longer than a short string's inline room: a revealed id must outlive the hits it came from.
  std::vector<graph::GraphHit> hits;
  for (int i = 0; i < 5; ++i)
    hits.push_back({"00000000-0000-4000-8000-00000000000" + std::to_string(i), 0, "Hit", ""});
  worker().searches[0].second(ok(hits));
  EXPECT_TRUE(state->onSearchKey(Qt::Key_Up));
  // The mark starts on the first hit, so Up wraps to the last of five, index 4, and Down wraps
  // back to 0.
  EXPECT_EQ(state->hitIndex(), 4);
  EXPECT_TRUE(state->onSearchKey(Qt::Key_Down));
  EXPECT_EQ(state->hitIndex(), 0);
  EXPECT_TRUE(state->onSearchKey(Qt::Key_Return));
  EXPECT_EQ(state->revealed(), std::set<std::string>{hits[0].id});
  // Enter only asks for a scene with the hit revealed; the node can be selected once that scene
  // has arrived.
  answerLast(sceneOf({"a", hits[0].id}));
  EXPECT_EQ(state->selectedId(), hits[0].id);
  EXPECT_TRUE(state->hits().empty());
  EXPECT_TRUE(searchText.isEmpty());
  EXPECT_FALSE(state->onSearchKey(Qt::Key_Return)) << "Enter without hits is the field's";
  EXPECT_TRUE(state->onSearchKey(Qt::Key_Escape));
}

// --- Keys, focus and camera --------------------------------------------------------------------

struct KeyRow {
  // The first six fields are the arguments of graphKeyAction in order; the last two make up the
  // expected answer.
  int key;
  bool modifier;
  bool neighbourhood;
  bool focused;
  int kind;
  // Is -1 when nothing is focused. In a neighbourhood, 0 is the center, which Escape treats
  // differently from other nodes.
  int index;
  GraphKeyAction action;
  bool handled;
};

TEST(GraphKeyTable, EveryRowAnswersAsTheTableSays) {
  using A = GraphKeyAction;
  // An action of none has two meanings. With handled true the key is swallowed without effect,
  // such as Return with nothing focused; with false it is left to others, such as a digit outside
  // a neighbourhood. Neighbouring rows often differ in one input to pin down its part: Escape in a
  // neighbourhood shows the whole at index 0 but only clears the focus at index 4.
  const KeyRow rows[] = {
      {Qt::Key_F, true, false, false, 0, -1, A::focusSearch, true},
      {Qt::Key_BracketLeft, true, true, true, 0, 1, A::back, true},
      {Qt::Key_BracketRight, true, false, false, 0, -1, A::forward, true},
      {Qt::Key_G, true, true, true, 0, 1, A::none, false},
      {Qt::Key_Left, false, false, false, 0, -1, A::moveLeft, true},
      {Qt::Key_Right, false, true, true, 0, 2, A::moveRight, true},
      {Qt::Key_Up, false, false, true, 0, 1, A::moveUp, true},
      {Qt::Key_Down, false, false, false, 0, -1, A::moveDown, true},
      {Qt::Key_Return, false, false, true, 0, 1, A::open, true},
      {Qt::Key_Enter, false, true, true, 0, 1, A::open, true},
      {Qt::Key_Return, false, false, false, 0, -1, A::none, true},
      {Qt::Key_Space, false, false, true, 2, 1, A::activate, true},
      {Qt::Key_Space, false, false, false, 0, -1, A::none, true},
      {Qt::Key_G, false, true, false, 0, -1, A::showWhole, true},
      {Qt::Key_G, false, false, true, 0, 3, A::walkFocused, true},
      {Qt::Key_G, false, false, false, 0, -1, A::none, true},
      {Qt::Key_1, false, true, false, 0, -1, A::depth1, true},
      {Qt::Key_2, false, true, true, 0, 1, A::depth2, true},
      {Qt::Key_3, false, true, false, 0, -1, A::depth3, true},
      {Qt::Key_2, false, false, true, 0, 1, A::none, false},
      {Qt::Key_Backspace, false, false, false, 0, -1, A::back, true},
      {Qt::Key_N, false, false, true, 0, 1, A::toggleNeighbours, true},
      {Qt::Key_N, false, false, true, 3, 1, A::none, true},
      {Qt::Key_N, false, false, true, 6, 1, A::none, true},
      {Qt::Key_N, false, true, true, 0, 1, A::none, false},
      {Qt::Key_Escape, false, false, false, 0, -1, A::none, false},
      {Qt::Key_Escape, false, false, true, 0, 2, A::goUp, true},
      {Qt::Key_Escape, false, true, false, 0, -1, A::showWhole, true},
      {Qt::Key_Escape, false, true, true, 0, 0, A::showWhole, true},
      {Qt::Key_Escape, false, true, true, 0, 4, A::clearFocus, true},
      {Qt::Key_Home, false, false, false, 0, -1, A::firstNode, true},
      {Qt::Key_Equal, false, false, false, 0, -1, A::zoomIn, true},
      {Qt::Key_Plus, false, true, false, 0, -1, A::zoomIn, true},
      {Qt::Key_Minus, false, false, false, 0, -1, A::zoomOut, true},
      {Qt::Key_0, false, false, false, 0, -1, A::fit, true},
      {Qt::Key_Slash, false, true, false, 0, -1, A::focusSearch, true},
      {Qt::Key_X, false, false, true, 0, 1, A::none, false},
  };
  for (const KeyRow& row : rows)
    EXPECT_EQ(graphKeyAction(row.key, row.modifier, row.neighbourhood, row.focused, row.kind, row.index),
              (GraphKeyAnswer{row.action, row.handled}))
        << "key " << row.key << " modifier " << row.modifier << " neighbourhood " << row.neighbourhood
        << " focused " << row.focused;
}

TEST_F(GraphViewStateTest, KeysWithNoNodeFocusedChangeNothing) {
  auto state = overview(sceneOf({"a", "b"}));
  EXPECT_TRUE(state->onKey(Qt::Key_Return, false));
  EXPECT_TRUE(state->onKey(Qt::Key_Space, false));
  EXPECT_TRUE(state->onKey(Qt::Key_N, false));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(state->mode(), GraphViewMode::groups);
  // An arrow with nothing focused picks the first node.
  EXPECT_TRUE(state->onKey(Qt::Key_Right, false));
  // Checks only that some node is now selected, since which one depends on the fixture's layout.
  EXPECT_GE(state->model().selected, 0);
  EXPECT_FALSE(announced.empty());
}

TEST_F(GraphViewStateTest, ArrowsFollowTheConeAndTheScore) {
  GraphScene scene = sceneOf({"s", "up", "straight", "slanted"});
  // "straight" lies 100 to the right. "slanted" is nearer, at 90, but 30 degrees off the axis, at
  // about (77.9, -45). The turn away from the axis must cost more than the 10 units gained, so
  // index 2 wins.
  scene.xs = {0, 0, 100, 90 * std::cos(M_PI / 6)};
  scene.ys = {0, -100, 0, -90 * std::sin(M_PI / 6)};
  auto state = overview(scene);
  state->focusIndex(0, false);
  EXPECT_EQ(state->neighbourIn({1, 0}), 2);
  GraphScene onlyAbove = sceneOf({"s", "up"});
  onlyAbove.xs = {0, 0};
  onlyAbove.ys = {0, -100};
  // Serves only to send a new scene request, so that answerLast has one to answer with the second
  // scene.
  state->toggleKind(0);
  answerLast(onlyAbove);
  state->focusIndex(0, false);
  // "up" is at a right angle to the direction asked for, outside the cone, so there is no
  // neighbour even though it is the only other node.
  EXPECT_EQ(state->neighbourIn({1, 0}), -1);
}

TEST_F(GraphViewStateTest, ZoomKeepsThePointUnderTheFocalPointAndStopsAtTheLimits) {
  auto state = overview(sceneOf({"a", "b"}));
  const QPointF focal(200, 150);
  const QPointF before = state->model().toWorld(focal);
  // The factor is about 0.78, a zoom out. The offset has to change along with the scale to keep
  // the same world point under the focal point.
  state->zoomBy(std::exp(-100.0 / 400), focal);
  EXPECT_NEAR(state->model().toWorld(focal).x(), before.x(), 1e-9);
  EXPECT_NEAR(state->model().toWorld(focal).y(), before.y(), 1e-9);
  for (int i = 0; i < 40; ++i)
    state->zoomBy(1.4, focal);
  // 1.4 to the 40th is about 700,000, far past the limit, so the scale must rest exactly on 12.
  EXPECT_DOUBLE_EQ(state->model().scale, 12);
  for (int i = 0; i < 80; ++i)
    state->zoomBy(1 / 1.4, focal);
  // From 12 down to 0.01 takes 22 steps; the remaining ones must not move the scale any further.
  EXPECT_DOUBLE_EQ(state->model().scale, 0.01);
}

TEST_F(GraphViewStateTest, FitOfASinglePointIsCappedAndCameraMovesTake380Milliseconds) {
  auto state = overview(sceneOf({"a"}));
  state->fitRect(QRectF(10, 10, 0, 0), false);
  // A rectangle without size would allow any scale, so the fit stops at 3.
  EXPECT_DOUBLE_EQ(state->model().scale, 3.0);
  state->setCamera(QPointF(0, 0), 1.0, true);
  clock.advance(190ms);
  EXPECT_GT(state->model().scale, 1.0);
  EXPECT_LT(state->model().scale, 3.0);
  // Brings the move to 390 ms, just past its 380 ms, where the scale must be exactly the target
  // and not merely close to it.
  clock.advance(200ms);
  EXPECT_DOUBLE_EQ(state->model().scale, 1.0);
}

// --- Texts --------------------------------------------------------------------------------------

TEST(GraphViewTexts, CountsNamesAndLabels) {
  EXPECT_EQ(GraphViewState::count(-1234), "-1.234");
  EXPECT_EQ(GraphViewState::count(100), "100");
  EXPECT_EQ(GraphViewState::count(1000), "1.000");
  EXPECT_EQ(GraphViewState::count(1234567), "1.234.567");
  // The smallest value has no positive counterpart in 64 bits, so its digits cannot be had by
  // simply negating it.
  EXPECT_EQ(GraphViewState::count(std::numeric_limits<std::int64_t>::min()), "-9.223.372.036.854.775.808");
  // A fixed group takes its name from its id, and the label passed in is ignored.
  EXPECT_EQ(GraphViewState::nameOf("~people", "x"), "Weitere Personen");
  EXPECT_EQ(GraphViewState::nameOf("d", "   "), "Ohne Titel");
  // Spaces matter only for deciding whether a label is blank; a label with text is returned
  // untrimmed.
  EXPECT_EQ(GraphViewState::nameOf("d", " A "), " A ");
  GraphScene scene = sceneOf({"more:p", "p", "q"});
  scene.kinds = {6, 2, 2};
  scene.counts = {12000, 3, 4};
  scene.flags = {0, graph::scene_flag::expanded, 0};
  scene.labels = {"", "Projekt A", "Projekt B"};
  // A "more" node has no name of its own and shows its count, grouped like any other number.
  EXPECT_EQ(GraphViewState::labelOf(scene, 0), "+12.000");
  // An expanded node leaves out its count of 3, while the collapsed one below shows its 4.
  EXPECT_EQ(GraphViewState::labelOf(scene, 1), "Projekt A");
  EXPECT_EQ(GraphViewState::labelOf(scene, 2), "Projekt B · 4");
}

// --- The index changes -------------------------------------------------------------------------

TEST(GraphIndexChangesTest, StartsReadingAllAndTipsOverBeyondTwentyThousand) {
  GraphIndexChanges changes;
  EXPECT_EQ(changes.take(), std::nullopt) << "a fresh collector reads everything";
  // The first take used up the wish to read everything. From then on an empty list means no
  // changes, unlike nullopt.
  EXPECT_EQ(changes.take(), std::vector<std::string>{});
  std::vector<std::string> many;
  for (int i = 0; i < 19990; ++i)
    many.push_back("d" + std::to_string(i));
  changes.note(many);
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i)
    ten.push_back("e" + std::to_string(i));
  changes.note(ten);
  // 19,990 + 10 is exactly the limit, which is still allowed.
  EXPECT_FALSE(changes.reloadAll()) << "20,000 held at most";
  std::optional<std::vector<std::string>> taken = changes.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->size(), 20000u);
  // The ids come out in the order in which they were noted.
  EXPECT_EQ(taken->front(), "d0");
  // The take above emptied the collector, so counting starts again from zero.
  changes.note(many);
  ten.push_back("e10");
  changes.note(ten);
  EXPECT_TRUE(changes.reloadAll()) << "19,990 + 11 > 20,000";
  EXPECT_EQ(changes.take(), std::nullopt);
  // Repeats count towards the limit but are held once.
  changes.note(std::vector<std::string>{"a", "b", "a"});
  EXPECT_EQ(changes.take(), (std::vector<std::string>{"a", "b"}));
  changes.note(std::nullopt);
  changes.note(std::vector<std::string>{"c"});
  // A request to read everything outweighs single ids noted after it, until it is taken.
  EXPECT_EQ(changes.take(), std::nullopt);
}

}  // namespace
}  // namespace qavro::graphview
