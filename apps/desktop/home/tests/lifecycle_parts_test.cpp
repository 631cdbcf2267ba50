// The home screen's owned parts of its lifecycle: start-up, the quit loop,
// navigation history, rebuild coalescing, the state mirror after teardown,
// frame timing and memory pressure.

#include <gtest/gtest.h>

#include <deque>

#include "desktop_home/acting_session.h"
#include "desktop_home/frame_timing.h"
#include "desktop_home/memory_pressure.h"
#include "desktop_home/navigation_history.h"
#include "desktop_home/quit_loop.h"
#include "desktop_home/rebuild_requests.h"
#include "desktop_home/startup_sequence.h"
#include "desktop_home/state_mirror.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/vault_session.h"

namespace qavro::home {
namespace {

using namespace std::chrono_literals;
using device::AsyncPromise;
using device::AsyncResult;

// The result is already complete when it is returned, so a sequence built only from such steps
// runs to its end inside one call. The tests below rely on this when they check calls and results
// right after starting a run.
AsyncResult<void> done() { return AsyncResult<void>::completed(); }

// --- Start-up -----------------------------------------------------------------------

struct Startup {
  // Stands before sequence because members are built in the order of declaration and sequence
  // takes its token from life. Ending life is how a test plays a home screen that went away.
  HomeLife life;
  std::vector<std::string> calls;
  // Left empty, there is no recent vault to open, and the table then expects the first-run guide.
  std::optional<device::RecentVault> recent;
  // The fake opening below never sets this to true, so a bench run after it cannot depend on this
  // flag changing.
  bool vaultOpen = false;
  std::optional<std::string> pending;
  std::optional<std::string> bench;
  // Counts the lookups apart from the bench runs, so a test can tell that the question itself was
  // not asked, not merely that it led to no run.
  int benchLookups = 0;
  // Empty, the recent vault opens at once. Filled before the run starts, it keeps the opening
  // pending until the test completes it, which gives the test a moment in the middle of the
  // start-up.
  std::optional<AsyncPromise<void>> holdRecent;
  StartupSequence sequence{steps(), life.token()};

  // Each lambda keeps a pointer to this fixture and reads its fields when it is called, so a test
  // can set them after construction but before the run. The fixture must stay where it was built,
  // since a copy's steps would still act on the first one.
  StartupSteps steps() {
    StartupSteps s;
    s.loadRecentVaults = [this] {
      calls.push_back("recent");
      return done();
    };
    s.firstRecent = [this] { return recent; };
    s.offerInterruptedJobs = [this] { calls.push_back("jobs"); };
    // Fails by throwing from the call itself, while loadPreferences below hands back a failed
    // result. The sequence has to survive both ways of failing and still reach the later steps.
    s.loadShortcuts = [this]() -> AsyncResult<void> {
      calls.push_back("shortcuts");
      throw std::runtime_error("unreadable");
    };
    s.loadPreferences = [this] {
      calls.push_back("preferences");
      return AsyncResult<void>::failed(std::make_exception_ptr(std::runtime_error("bad")));
    };
    s.initializeNotifications = [this] {
      calls.push_back("notifications");
      return done();
    };
    // Leaves no entry in calls, so the expected lists show what was done with a link but not when
    // it was fetched.
    s.takePendingDeepLink = [this] { return AsyncResult<std::optional<std::string>>::completed(pending); };
    s.openDeepLink = [this](const std::string& link) {
      calls.push_back("link:" + link);
      return done();
    };
    s.vaultOpen = [this] { return vaultOpen; };
    s.openRecentAtStartup = [this](const device::RecentVault& entry) {
      calls.push_back("open:" + entry.path());
      // The entry was recorded before this check, so a held opening already shows up as started in
      // decision().
      if (holdRecent) return holdRecent->result();
      return done();
    };
    s.benchMode = [this] {
      ++benchLookups;
      return bench;
    };
    s.runBench = [this](const std::string& mode) {
      calls.push_back("bench:" + mode);
      return done();
    };
    s.offerFirstRunGuide = [this] {
      calls.push_back("guide");
      return done();
    };
    return s;
  }
  // Leaves out the five preparation steps and joins the rest with commas. The calls recent, jobs,
  // shortcuts, preferences, notifications, open:/v, bench:graph become "open:/v,bench:graph", and
  // a run that opened and offered nothing gives an empty string.
  std::string decision() const {
    std::string last;
    for (const std::string& call : calls) {
      if (call != "recent" && call != "jobs" && call != "shortcuts" && call != "preferences" &&
          call != "notifications")
        last += (last.empty() ? "" : ",") + call;
    }
    return last;
  }
};

// Only the path shows up in the recorded calls, so the name, the time and the id are fixed values.
device::RecentVault recentVault(const std::string& path) {
  return device::RecentVault::create("Tresor", device::Instant{}, path,
                                     "00000000-0000-4000-8000-000000000001");
}

TEST(StartupSequence, DecisionTable) {
  struct Case {
    const char* name;
    // Passed straight to runFirstFrame, while pendingLink is what takePendingDeepLink answers. The
    // two are separate routes for a link, and either one keeps the recent vault from being opened.
    std::optional<std::string> launchLink;
    std::optional<std::string> pendingLink;
    bool recent;
    bool vaultOpen;
    // Set through markVaultRequested before the run. In its row the start-up neither opens the
    // recent vault nor offers the guide, although no vault is open yet.
    bool requested;
    std::optional<std::string> bench;
    const char* expected;
  };
  // Read together, the rows give the order of choice: a link comes before the recent vault, and
  // the guide is offered only when neither exists. The bench runs only behind an opening made by
  // the start-up: with "graph" set but no recent vault, the result is just "guide".
  const Case cases[] = {
      {"launch link wins over the recent vault",
       "vardle://a",
       std::nullopt,
       true,
       false,
       false,
       {},
       "link:vardle://a"},
      {"pending link from the host", std::nullopt, "vardle://b", true, false, false, {}, "link:vardle://b"},
      {"most recent vault", std::nullopt, std::nullopt, true, false, false, {}, "open:/v"},
      {"most recent vault then bench", std::nullopt, std::nullopt, true, false, false, "graph",
       "open:/v,bench:graph"},
      {"first-run guide", std::nullopt, std::nullopt, false, false, false, {}, "guide"},
      {"bench needs the start-up opening", std::nullopt, std::nullopt, false, false, false, "graph", "guide"},
      {"a vault is open already", std::nullopt, std::nullopt, true, true, false, {}, ""},
      {"a vault was asked for", std::nullopt, std::nullopt, true, false, true, {}, ""},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each row, so recorded calls and the mark for a requested vault do not
    // carry over into the next one.
    Startup s;
    if (c.recent) s.recent = recentVault("/v");
    s.vaultOpen = c.vaultOpen;
    s.pending = c.pendingLink;
    s.bench = c.bench;
    // This has to come before runFirstFrame: with steps that complete at once, the whole decision
    // has been made when that call returns.
    if (c.requested) s.sequence.markVaultRequested();
    AsyncResult<void> finished = s.sequence.runFirstFrame(c.launchLink);
    EXPECT_TRUE(finished.ready()) << c.name;
    // The preparation steps are checked separately below. They come first in each row, even in the
    // two rows that expect an empty decision.
    EXPECT_EQ(s.decision(), c.expected) << c.name;
    // Failures of the shortcut profile and the preferences are swallowed.
    EXPECT_EQ(std::vector<std::string>(s.calls.begin(), s.calls.begin() + 5),
              (std::vector<std::string>{"recent", "jobs", "shortcuts", "preferences", "notifications"}))
        << c.name;
  }
}

// A link that arrives while the recent vault is still opening must neither be lost nor overtake
// that opening. If it ran first, the recent vault would finish last and replace the vault the user
// asked for.
TEST(StartupSequence, DeepLinkDuringTheStartupOpenWaitsForIt) {
  Startup s;
  s.recent = recentVault("/v");
  // Must be filled before the run, because the step looks at it at the moment it is called.
  s.holdRecent.emplace();
  AsyncResult<void> finished = s.sequence.runFirstFrame(std::nullopt);
  ASSERT_TRUE(s.sequence.startupOpenRunning());
  AsyncResult<void> link = s.sequence.handleExternalDeepLink("vardle://late");
  // The request counts from the moment the link arrives, although the link itself has not been
  // opened yet.
  EXPECT_TRUE(s.sequence.vaultRequested());
  EXPECT_EQ(s.decision(), "open:/v") << "the link waits";
  EXPECT_FALSE(link.ready());
  // This one completion finishes both results within the call: the start-up run that was waiting
  // on the opening, and the link queued behind it.
  s.holdRecent->complete();
  EXPECT_TRUE(finished.ready());
  EXPECT_TRUE(link.ready());
  EXPECT_EQ(s.decision(), "open:/v,link:vardle://late") << "the link's vault opens last and wins";
}

TEST(StartupSequence, StopsWhenTheHomeScreenWentAway) {
  Startup s;
  s.recent = recentVault("/v");
  // Ended before the first frame, so even the preparation steps are skipped. The result must still
  // become ready, or whoever waits for the start-up would wait forever.
  s.life.end();
  EXPECT_TRUE(s.sequence.runFirstFrame(std::nullopt).ready());
  EXPECT_TRUE(s.calls.empty());
  // A link arriving later opens nothing either.
  EXPECT_TRUE(s.sequence.handleExternalDeepLink("vardle://x").ready());
  EXPECT_TRUE(s.calls.empty());
}

TEST(StartupSequence, HomeGoneDuringTheStartupOpenRunsNoBench) {
  Startup s;
  s.recent = recentVault("/v");
  // Set so that a run which forgot to check for the teardown would go on to look up and run the
  // bench, as it does in the decision table.
  s.bench = "graph";
  s.holdRecent.emplace();
  AsyncResult<void> finished = s.sequence.runFirstFrame(std::nullopt);
  // The teardown falls between the start of the opening and its completion, so the check has to be
  // made again after the wait. One made only at the beginning would have passed.
  s.life.end();
  s.holdRecent->complete();
  EXPECT_TRUE(finished.ready());
  EXPECT_EQ(s.benchLookups, 0) << "the bench lookup reads the home screen, which is gone";
  EXPECT_EQ(s.decision(), "open:/v");
}

// --- Quit loop --------------------------------------------------------------------------

struct Quit {
  HomeLife life;
  bool vaultOpen = true;
  bool dirty = true;
  bool saving = false;  // a save on its way behind the queue
  // Outcomes of successive saveAll calls, taken from the front. With none left a save succeeds, so
  // a row needs to list only what matters to it.
  std::deque<bool> saves;
  // Answers to successive questions, taken from the front. With none left the answer is cancel,
  // which ends the loop, so a loop that asks too often shows up as extra "ask" entries rather than
  // running on.
  std::deque<UnsavedChoice> answers;
  bool draftsFail = false;
  std::vector<std::string> calls;
  std::vector<device::LogEvent> lines;

  // Wires the steps to this fixture's fields and runs a loop that lives only for the return
  // statement. Steps made here complete at once, so a finished answer normally comes back.
  AsyncResult<QuitAnswer> run() {
    QuitSteps steps;
    steps.vaultOpen = [this] { return vaultOpen; };
    steps.anyDirty = [this] { return dirty; };
    steps.saveRunning = [this] { return saving; };
    steps.saveAll = [this] {
      calls.push_back("save");
      // Cleared whether or not the save works, while dirty is cleared only on success. After a
      // failure the edits are therefore still unsaved when the loop goes round again.
      saving = false;
      bool ok = saves.empty() ? true : saves.front();
      if (!saves.empty()) saves.pop_front();
      if (ok) dirty = false;
      return ok ? AsyncResult<bool>::completed(true)
                : AsyncResult<bool>::failed(std::make_exception_ptr(std::runtime_error("disk")));
    };
    steps.askUnsaved = [this] {
      calls.push_back("ask");
      UnsavedChoice choice = answers.empty() ? UnsavedChoice::cancel : answers.front();
      if (!answers.empty()) answers.pop_front();
      return AsyncResult<UnsavedChoice>::completed(choice);
    };
    steps.writeRecoveryDrafts = [this] {
      calls.push_back("drafts");
      return draftsFail ? AsyncResult<void>::failed(std::make_exception_ptr(std::runtime_error("full")))
                        : done();
    };
    // Works in two stages: this call records the capture, and the function it returns writes the
    // drafts later. The two different entries let a test see whether captured drafts were really
    // used.
    steps.captureDrafts = [this] {
      calls.push_back("capture");
      return std::function<AsyncResult<void>()>([this] {
        calls.push_back("captured drafts");
        return done();
      });
    };
    steps.showStatus = [this](const std::string& m) { calls.push_back("status:" + m); };
    return QuitLoop(steps, OperationLog([this](device::LogEvent e) { lines.push_back(e); }), life.token())
        .run();
  }
  // Joins operation and outcome with a slash and ends each entry with a semicolon, as in
  // "app_exit/saved;". An empty string means that nothing was logged.
  std::string logged() const {
    std::string all;
    for (const auto& e : lines)
      all += e.operation + "/" + e.outcome + ";";
    return all;
  }
};

TEST(QuitLoop, Outcomes) {
  struct Case {
    const char* name;
    bool vaultOpen, dirty;
    std::deque<bool> saves;
    std::deque<UnsavedChoice> answers;
    bool draftsFail;
    QuitAnswer answer;
    const char* calls;  // without "capture"
    const char* log;
  };
  using C = UnsavedChoice;
  // Cancelling logs nothing, and neither does an exit that had nothing to save. A retry goes back
  // to saving, but failed recovery drafts lead straight to the next question. In the last row the
  // save fails, recovery is chosen, the drafts fail, the status is shown, and the second answer
  // cancels without another save.
  const Case cases[] = {
      {"no vault", false, true, {}, {}, false, QuitAnswer::exit, "", ""},
      {"nothing unsaved", true, false, {}, {}, false, QuitAnswer::exit, "", ""},
      {"save works", true, true, {true}, {}, false, QuitAnswer::exit, "save", "app_exit/saved;"},
      {"failing save, cancel", true, true, {false}, {C::cancel}, false, QuitAnswer::cancel, "save,ask", ""},
      {"failing save, retry works",
       true,
       true,
       {false, true},
       {C::retry},
       false,
       QuitAnswer::exit,
       "save,ask,save",
       "app_exit/saved;"},
      {"failing save, retry fails, cancel",
       true,
       true,
       {false, false},
       {C::retry, C::cancel},
       false,
       QuitAnswer::cancel,
       "save,ask,save,ask",
       ""},
      {"failing save, recovery",
       true,
       true,
       {false},
       {C::recovery},
       false,
       QuitAnswer::exit,
       "save,ask,drafts",
       "app_exit/recovery_kept;"},
      {"recovery fails, then cancel",
       true,
       true,
       {false},
       {C::recovery, C::cancel},
       true,
       QuitAnswer::cancel,
       "save,ask,drafts,status:Recovery konnte nicht geschrieben werden.,ask",
       ""},
  };
  for (const Case& c : cases) {
    Quit q;
    q.vaultOpen = c.vaultOpen;
    q.dirty = c.dirty;
    q.saves = c.saves;
    q.answers = c.answers;
    q.draftsFail = c.draftsFail;
    AsyncResult<QuitAnswer> answer = q.run();
    // Stops the test here if the loop is still waiting, so that get() below is not called on an
    // unfinished result.
    ASSERT_TRUE(answer.ready()) << c.name;
    EXPECT_EQ(answer.get(), c.answer) << c.name;
    // Only the bare "capture" entry is dropped. A "captured drafts" entry would stay in the string
    // and fail the row, so no row may fall back on the captured drafts while the home screen is
    // alive.
    std::string calls;
    for (const std::string& call : q.calls)
      if (call != "capture") calls += (calls.empty() ? "" : ",") + call;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(q.logged(), c.log) << c.name;
  }
}

// Quitting right after a save began: its session is clean (its draft is
// written) while its commit is on its way. The quit waits for it behind the
// queue instead of exiting at once, which dropped the commit.
TEST(QuitLoop, AQuitWhileASaveIsOnItsWayWaitsForItBehindTheQueue) {
  Quit q;
  q.dirty = false;
  // This flag is the only difference from the "nothing unsaved" row above, which exits without any
  // call.
  q.saving = true;
  AsyncResult<QuitAnswer> answer = q.run();
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), QuitAnswer::exit);
  // The full list is compared here, which also fixes the order: the drafts are captured before the
  // save is started, while the home screen can still supply them.
  EXPECT_EQ(q.calls, (std::vector<std::string>{"capture", "save"}));
  // Logged as saved although nothing was dirty, because the quit did wait for a save.
  EXPECT_EQ(q.logged(), "app_exit/saved;");
}

// The home screen went away while the save ran: the edits the save tried to
// write are kept as recovery drafts before the program may exit.
TEST(QuitLoop, WritesCapturedDraftsWhenTheHomeScreenIsGone) {
  Quit q;
  AsyncPromise<bool> saving;
  // Built by hand because saveAll must stay pending. The steps saveRunning, writeRecoveryDrafts
  // and showStatus are left unset, so this path has to manage without them.
  QuitSteps steps;
  steps.vaultOpen = [] { return true; };
  steps.anyDirty = [] { return true; };
  steps.saveAll = [&] { return saving.result(); };
  // Recorded only so that the comparison of calls at the end proves nobody was asked. There is no
  // home screen left to show the question.
  steps.askUnsaved = [&] {
    q.calls.push_back("ask");
    return AsyncResult<UnsavedChoice>::completed(UnsavedChoice::cancel);
  };
  steps.captureDrafts = [&] {
    return std::function<AsyncResult<void>()>([&] {
      q.calls.push_back("captured drafts");
      return done();
    });
  };
  // The loop object is a temporary that is destroyed at the end of this statement, while the save
  // is still pending. The rest of the run therefore cannot depend on that object staying alive.
  AsyncResult<QuitAnswer> answer =
      QuitLoop(steps, OperationLog([&](device::LogEvent e) { q.lines.push_back(e); }), q.life.token()).run();
  // Has to come before the failure. With the home screen still alive, a failing save leads to the
  // question, as the rows of the table show.
  q.life.end();
  saving.fail(std::make_exception_ptr(std::runtime_error("disk")));
  ASSERT_TRUE(answer.ready());
  EXPECT_EQ(answer.get(), QuitAnswer::exit);
  EXPECT_EQ(q.calls, std::vector<std::string>{"captured drafts"});
  EXPECT_EQ(q.logged(), "app_exit/recovery_kept;");
}

// --- Navigation history ------------------------------------------------------------------

NavigationPoint place(const std::string& id, int section = 0) {
  NavigationPoint p;
  p.documentId = id;
  p.section = section;
  return p;
}

// With 101 places, d0 to d100, one is too many for the limit of 100. The oldest, d0, is dropped
// from the front, which leaves d1 first and d100 last.
TEST(NavigationHistory, KeepsTheLastHundredAndClearsForward) {
  NavigationHistory history;
  for (int i = 0; i < 101; ++i)
    history.remember(place("d" + std::to_string(i)));
  ASSERT_EQ(history.backStack().size(), 100u);
  EXPECT_EQ(history.backStack().front().documentId, "d1");
  EXPECT_EQ(history.backStack().back().documentId, "d100");
}

// Plays the home screen for a move through the history: the hooks read and change these fields, so
// a test arranges a situation by setting fields and then calls move().
struct Mover {
  HomeLife life;
  NavigationHistory history;
  int editor = 0;  // changes when an opening takes effect
  std::string openDocument = "start";
  bool busy = false;
  // Opening one of these ids fails and leaves both openDocument and editor as they were.
  std::set<std::string> deleted;
  // The places handed to the restore hook, which shows both that a move got that far and which
  // position it carried.
  std::vector<NavigationPoint> restored;

  // Returns a new set of hooks on each call, all reading the live fields. A test can change fields
  // between two moves, or swap out a single hook before passing the set on.
  NavigationHistory::MoveHooks hooks() {
    NavigationHistory::MoveHooks h;
    h.busy = [this] { return busy; };
    h.current = [this]() -> std::optional<NavigationPoint> {
      if (openDocument.empty()) return std::nullopt;
      return place(openDocument);
    };
    // The counter value itself serves as the address. It points to nothing and may only be
    // compared, never dereferenced; a different value before and after an opening means that the
    // opening took effect.
    h.actingEditor = [this]() -> const void* {
      return reinterpret_cast<const void*>(static_cast<std::intptr_t>(editor));
    };
    h.open = [this](const NavigationPoint& p) {
      if (deleted.count(p.documentId))
        return AsyncResult<void>::failed(std::make_exception_ptr(std::runtime_error("gone")));
      openDocument = p.documentId;
      ++editor;
      return done();
    };
    h.restore = [this](const NavigationPoint& p) { restored.push_back(p); };
    return h;
  }
  // May take the result at once because the hooks above complete inside the call. A test with a
  // pending opening has to call history.move itself.
  bool move(HistoryDirection direction) { return history.move(direction, hooks(), life.token()).get(); }
};

// Going back from b to a takes a off the back stack and puts b on the forward stack; going forward
// undoes this. The place being left always goes to the opposite stack.
TEST(NavigationHistory, BackAndForwardMovePlacesBetweenStacks) {
  Mover m;
  m.history.remember(place("a", 3));
  m.openDocument = "b";
  EXPECT_TRUE(m.move(HistoryDirection::back));
  EXPECT_EQ(m.openDocument, "a");
  EXPECT_TRUE(m.history.backStack().empty());
  ASSERT_EQ(m.history.forwardStack().size(), 1u);
  EXPECT_EQ(m.history.forwardStack().back().documentId, "b");
  ASSERT_EQ(m.restored.size(), 1u);
  // The 3 comes from the remembered place. It cannot come from the current hook, which builds its
  // places with section 0.
  EXPECT_EQ(m.restored[0].section, 3);
  EXPECT_TRUE(m.move(HistoryDirection::forward));
  EXPECT_EQ(m.openDocument, "b");
  EXPECT_EQ(m.history.backStack().back().documentId, "a");
  EXPECT_FALSE(m.move(HistoryDirection::forward)) << "empty forward stack";
}

TEST(NavigationHistory, UnchangedWhenTheOpeningDidNotTakeEffect) {
  Mover m;
  m.history.remember(place("deleted"));
  m.openDocument = "b";
  m.deleted.insert("deleted");
  EXPECT_FALSE(m.move(HistoryDirection::back));
  // The entry must survive a failed opening, otherwise one failure would lose the user's way back.
  EXPECT_EQ(m.history.backStack().size(), 1u);
  EXPECT_TRUE(m.history.forwardStack().empty());
  EXPECT_TRUE(m.restored.empty());

  m.busy = true;
  // Makes the document available again, so busy is the only thing left that can refuse the next
  // move.
  m.deleted.clear();
  EXPECT_FALSE(m.move(HistoryDirection::back)) << "busy";
  EXPECT_EQ(m.openDocument, "b");

  m.busy = false;
  m.openDocument.clear();  // no document open: nothing goes forward
  // The same entry, kept through both refused moves, is used now.
  EXPECT_TRUE(m.move(HistoryDirection::back));
  EXPECT_TRUE(m.history.forwardStack().empty());
}

TEST(NavigationHistory, LateOpeningAfterTeardownChangesNothing) {
  Mover m;
  m.history.remember(place("a"));
  AsyncPromise<void> opening;
  NavigationHistory::MoveHooks h = m.hooks();
  h.open = [&](const NavigationPoint&) {
    // Counts as an opening that took effect, so a changed editor alone would let the move go
    // through. What must stop it is the teardown that happens before the opening completes.
    ++m.editor;
    return opening.result();
  };
  AsyncResult<bool> moved = m.history.move(HistoryDirection::back, h, m.life.token());
  m.life.end();
  opening.complete();
  // The move answers false and leaves its entry on the back stack, although the opening itself
  // succeeded.
  EXPECT_FALSE(moved.get());
  EXPECT_EQ(m.history.backStack().size(), 1u);
  EXPECT_TRUE(m.restored.empty());
}

// --- Rebuild requests ------------------------------------------------------------------------

struct Rebuilds {
  // Stands in for the event loop: tasks wait here until turn() runs them.
  std::vector<std::function<void()>> posted;
  std::vector<Refresh> refreshes;
  RebuildRequests requests{[this](std::function<void()> t) { posted.push_back(std::move(t)); },
                           [this](const Refresh& r) { refreshes.push_back(r); }};
  void turn() {
    // The tasks are moved out before any of them runs. One that posts another task then neither
    // disturbs the loop below nor runs in the same turn.
    auto tasks = std::move(posted);
    posted.clear();
    for (auto& task : tasks)
      task();
  }
};

TEST(RebuildRequests, CoalescedPerTurnAndStructuralWins) {
  struct Case {
    std::vector<RebuildMode> modes;
    bool reuseEditor;
    bool keepRows;
  };
  using M = RebuildMode;
  // The editor is reused only if all requests of the turn were statusOnly, whatever their order. A
  // statusOnly request does not weaken a keepRows one: together they keep the rows and rebuild the
  // editor.
  const Case cases[] = {
      {{M::statusOnly}, true, false},
      {{M::statusOnly, M::statusOnly}, true, false},
      {{M::statusOnly, M::structural}, false, false},
      {{M::structural, M::statusOnly}, false, false},
      {{M::keepRows}, false, true},
      {{M::statusOnly, M::keepRows}, false, true},
  };
  for (const Case& c : cases) {
    Rebuilds r;
    int changes = 0;
    for (M mode : c.modes)
      r.requests.request(mode, [&] { ++changes; });
    EXPECT_EQ(changes, static_cast<int>(c.modes.size())) << "changes run at once";
    // One task is posted however many requests were made, and it refreshes only when the turn
    // comes.
    EXPECT_EQ(r.posted.size(), 1u);
    EXPECT_TRUE(r.refreshes.empty());
    r.turn();
    ASSERT_EQ(r.refreshes.size(), 1u);
    EXPECT_EQ(r.refreshes[0].reuseEditor, c.reuseEditor);
    EXPECT_EQ(r.refreshes[0].keepRows, c.keepRows);
    // After a row such as structural, a lone statusOnly request must reuse the editor again. Flags
    // left over from the earlier turn would give false here.
    r.requests.request(M::statusOnly);
    r.turn();
    EXPECT_TRUE(r.refreshes.back().reuseEditor) << "the refresh cleared the flags";
  }
  Rebuilds stopped;
  stopped.requests.request(M::structural);
  // The task is already posted when the requests are stopped, so it still runs in turn() and has
  // to find out for itself that it must not refresh.
  stopped.requests.stop();
  stopped.turn();
  EXPECT_TRUE(stopped.refreshes.empty());
}

// --- State mirror -------------------------------------------------------------------------------

TEST(StateMirror, AnswersLastValuesAfterTeardownAndDropsChanges) {
  state::Container container;
  StateMirror mirror(container);
  using state::navigation_state::navigationProvider;
  using state::vault_session::vaultSessionProvider;
  auto session = std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr,
                                                             std::make_shared<const state::VaultContents>());
  // Session and navigation get recognisable values before the teardown, so the later reads can be
  // told apart from defaults.
  container.notifier(vaultSessionProvider).set(session);
  mirror.notifier(navigationProvider).update([](const state::NavigationState& s) {
    return s.copyWith({.section = 3});
  });
  // Names the two providers whose values are kept. From here on the mirror answers from these
  // copies and no longer from the container.
  mirror.tearDown(vaultSessionProvider, navigationProvider);

  mirror.notifier(navigationProvider).update([](const state::NavigationState& s) {
    return s.copyWith({.section = 5});
  });
  EXPECT_EQ(container.read(navigationProvider).section, 3) << "changes after teardown reach nobody";
  container.notifier(vaultSessionProvider).close();  // the navigation starts over with it
  // The container has moved on, but the mirror still returns the very same session object.
  EXPECT_EQ(mirror.read(vaultSessionProvider), session);
  EXPECT_EQ(mirror.read(navigationProvider).section, 3);
  // This provider was not passed to tearDown, so no last value exists and the read throws instead
  // of making one up.
  EXPECT_THROW(mirror.read(state::document_session::documentSessionsProvider), vardle::StateError);
}

// --- Frame timing and memory pressure -----------------------------------------------------------

TEST(FrameTiming, SlowFramesAboveFiftyMilliseconds) {
  std::vector<device::LogEvent> lines;
  OperationLog log([&](device::LogEvent e) { lines.push_back(e); });
  // Only the value "1" turns timing on; an unset value and "0" both leave it off.
  EXPECT_FALSE(timingEnabled(std::nullopt));
  EXPECT_FALSE(timingEnabled("0"));
  EXPECT_TRUE(timingEnabled("1"));
  // The limit is exclusive and applies to each part by itself: 50 and 50 is not slow although the
  // sum is 100, while 51 in one part is enough.
  EXPECT_FALSE(reportFrame(log, 50, 50));
  EXPECT_TRUE(reportFrame(log, 51, 3));
  EXPECT_TRUE(reportFrame(log, 0, 70));
  // Checked before indexing, and it also shows that the frame at the limit left no log line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].operation, "slow_frame");
  EXPECT_EQ(lines[0].outcome, "ok");
  EXPECT_EQ(lines[0].code, "ui51_raster3");
  EXPECT_EQ(lines[1].code, "ui0_raster70");
  reportWorkerWait(log, "graph", 1500);
  EXPECT_EQ(lines[2].operation, "worker_wait_graph");
  EXPECT_EQ(lines[2].outcome, "slow");
  EXPECT_EQ(lines[2].code, "waited_1500_ms");
  // The worker's name becomes part of the operation name, so the combined name is checked to be a
  // valid log token as well.
  EXPECT_TRUE(device::isLogToken(lines[2].operation));
}

TEST(MemoryPressure, ReportsOnceWhenThePressureRises) {
  // The value comes from the "some" line and its avg10 field, not from the "full" line that
  // follows. Without a "some" line, or with a number that cannot be read, there is no value at
  // all, which differs from a pressure of 0.
  EXPECT_EQ(somePressureAvg10("some avg10=12.50 avg60=1.00 avg300=0.00 total=5\nfull avg10=0.00 avg60=0.00 "
                              "avg300=0.00 total=0\n"),
            12.5);
  EXPECT_EQ(somePressureAvg10("full avg10=3.00 avg60=0.00 avg300=0.00 total=0\n"), std::nullopt);
  EXPECT_EQ(somePressureAvg10("some avg10=x"), std::nullopt);

  ui::ManualTimeSource clock;
  // The watch reads this variable through a reference, so each assignment below takes effect at
  // the next reading.
  std::optional<std::string> file = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
  int reports = 0;
  MemoryPressureWatch watch(
      clock, [&] { return file; }, [&] { ++reports; });
  watch.start();
  clock.advance(10s);
  EXPECT_EQ(reports, 0);
  file = "some avg10=25.00 avg60=0.00 avg300=0.00 total=0\n";
  clock.advance(10s);
  // A second reading of 25.00 adds no report, because the pressure stayed high instead of rising.
  // The later drop to 1.00 arms the watch again, so 30.00 gives the second report.
  clock.advance(10s);
  EXPECT_EQ(reports, 1);
  file = "some avg10=1.00 avg60=0.00 avg300=0.00 total=0\n";
  clock.advance(10s);
  file = "some avg10=30.00 avg60=0.00 avg300=0.00 total=0\n";
  clock.advance(10s);
  EXPECT_EQ(reports, 2);
  file.reset();  // no pressure-stall file
  clock.advance(10s);
  watch.stop();
  // After stop() no timer may remain, since a late one would call into a watch that may already be
  // destroyed.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

}  // namespace
}  // namespace qavro::home
