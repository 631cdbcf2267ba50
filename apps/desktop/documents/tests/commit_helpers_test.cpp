// The commit helpers over a real temporary vault: commits run through the
// test access's own thread and the vault's writer, reloads read the files
// anew, and head states come from a vault worker stand-in that opens the
// vault on a thread of its own. What was written is checked in a graph
// opened afresh from disk.

#include "desktop_documents/commit_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "pipeline_harness.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::documents {
namespace {

using test::RealVaultAccess;
using test::SerialThread;
using vardle::Json;
using vardle::JsonArray;

// The real access with faults of its own around it: a closed or replaced
// vault, a failing reload, and a record of what every commit asked for.
class ObservedAccess final : public VaultAccess {
 public:
  explicit ObservedAccess(RealVaultAccess& real) : real_(real) {}
  // `closed` wins over `replacement`, and both are read anew on each call, so a test can close or
  // swap the vault while the helpers are in the middle of an operation.
  state::VaultSessionPtr vault() const override {
    if (closed) return nullptr;
    return replacement ? replacement : real_.vault();
  }
  void commit(const vardle::VaultWriter& writer, std::string operation, Json parents, JsonArray states,
              std::optional<std::string> operationId, Callback<std::string> done) override {
    // Recorded before forwarding because the next line moves these arguments away. A commit that
    // later fails is recorded too, so `commits` counts attempts and not successes.
    commits.push_back({operation, parents, states});
    real_.commit(writer, std::move(operation), std::move(parents), std::move(states), std::move(operationId),
                 std::move(done));
  }
  void publishBranch(const vardle::VaultWriter& writer, Json state, std::vector<std::string> baseHeads,
                     Callback<std::string> done) override {
    real_.publishBranch(writer, std::move(state), std::move(baseHeads), std::move(done));
  }
  void reload(Callback<Nothing> done) override {
    // Counted before the fault is considered, so a reload that fails still counts. `onReload` also
    // runs first and sees the fixture as it stands at the moment the helpers ask for the reload.
    ++reloads;
    if (onReload) onReload();
    // The failure is handed over inside this call and the real access is not asked, so the loaded
    // contents stay as they were although the disk may already hold a new commit.
    if (failReload)
      return done(vardle::worker::Outcome<Nothing>::failure(
          std::make_exception_ptr(vardle::FileSystemError("Folder gone", "/vault"))));
    real_.reload(std::move(done));
  }

  struct Commit {
    std::string operation;
    Json parents;
    JsonArray states;
  };
  std::vector<Commit> commits;
  std::function<void()> onReload;
  int reloads = 0;
  bool closed = false;
  bool failReload = false;
  state::VaultSessionPtr replacement;

 private:
  RealVaultAccess& real_;
};

// The vault worker's "state" command on a thread of its own: it opens the
// vault's files there and answers the revision's state (an empty map when
// it knows none), on the loop.
class ThreadedStateWorker final : public vault_worker::VaultWorkerCalls {
 public:
  explicit ThreadedStateWorker(vardle::worker::Executor loop) : loop_(std::move(loop)) {}
  void call(std::string command, vault_worker::Arguments arguments, Callback done) override {
    ++calls;
    // The job captures copies of the command, the arguments and the callback, because `call`
    // returns before the job runs.
    thread_.post([this, command, arguments, done]() mutable {
      auto outcome = vardle::worker::captureOutcome([&]() -> vault_worker::Value {
        if (command != "state") throw vardle::ArgumentError("Unknown command");
        // And-ing with the old value makes the flag sticky: one answer given on the loop's thread
        // leaves it false for the rest of the test. The separate load and store are enough because
        // the jobs run one after another on `thread_`.
        answeredOffLoop = answeredOffLoop && std::this_thread::get_id() != loopThread;
        const auto graph = vardle::testkit::openGraph(arguments.at(0).json().asString());
        // `find` yields a null pointer for an unknown revision, which becomes the empty map. The
        // graph is opened inside the job, so this thread shares no graph object with the loop's
        // thread.
        const auto* revision = graph->states().find(arguments.at(1).json().asString());
        return revision ? (*revision)->state() : Json::object();
      });
      // The answer goes back through the loop, so `done` runs where the helpers run and they need
      // no locking of their own for it.
      loop_.post([done, outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
    });
  }
  std::atomic<int> calls{0};
  std::atomic<bool> answeredOffLoop{true};
  // Takes the constructing thread as the loop's thread, so the worker must be created on the
  // thread that runs the loop, as the tests here do.
  std::thread::id loopThread = std::this_thread::get_id();

 private:
  vardle::worker::Executor loop_;
  // A job still under way uses `loop_`, `answeredOffLoop` and `loopThread`, so these must outlive
  // the thread; members are destroyed in reverse order of declaration.
  SerialThread thread_;  // declared last: joined first
};

// Answers by hand, on the test's word.
class HandWorker final : public vault_worker::VaultWorkerCalls {
 public:
  void call(std::string command, vault_worker::Arguments arguments, Callback done) override {
    // Reads the second argument without a check of its own, so it suits commands that carry at
    // least two, such as "state" with the vault's path and a revision hash. The recorded text is
    // then "state <hash>".
    commands.push_back(command + " " + arguments.at(1).json().asString());
    answers.push_back(std::move(done));
  }
  std::vector<std::string> commands;
  std::deque<Callback> answers;
};

// Zero-length timers as turns of the loop, counted.
class LoopTimers final : public ui::TimeSource {
 public:
  explicit LoopTimers(vardle::worker::Executor loop) : loop_(std::move(loop)) {}
  std::chrono::milliseconds now() const override { return {}; }
  // Turns of the event loop run at once; longer delays wait for
  // `fireDelayed`.
  ui::TimerId startSingleShot(std::chrono::milliseconds delay, std::function<void()> fire) override {
    // Delayed callbacks are parked and leave `started` alone, so that counter tells just the turns
    // given to the loop. The ids come from separate ranges: the first parked timer gets 1001, the
    // first zero-length one gets 1.
    if (delay.count() > 0) {
      delayed.push_back(std::move(fire));
      return static_cast<ui::TimerId>(1000 + delayed.size());
    }
    ++started;
    loop_.post(std::move(fire));
    return static_cast<ui::TimerId>(started);
  }
  // Cancelling leaves the callback where it is, so a parked timer that was cancelled still fires
  // on `fireDelayed`. Tests that fire the timers have to expect that.
  void cancel(ui::TimerId) override {}
  void fireDelayed() {
    // The list is emptied before the callbacks are posted, so a callback that starts another delay
    // lands in a fresh list. Nothing has run when this returns; the test must still turn the loop.
    for (auto& fire : std::exchange(delayed, {}))
      loop_.post(std::move(fire));
  }
  int started = 0;
  std::vector<std::function<void()>> delayed;

 private:
  vardle::worker::Executor loop_;
};

// The order of the members matters: `real` uses the vault and the loop, `access` refers to `real`,
// and `helpers` is built on the access, the worker and the timers. Destruction goes the other way,
// so the fixture lets go of the helpers before the things they refer to. The flags and lists are
// the test's end of the hooks that `make` installs.
struct CommitHelpersTest : ::testing::Test {
  vardle::testkit::TemporaryVault vault;
  vardle::worker::EventLoop loop;
  RealVaultAccess real{vault, loop.executor()};
  ObservedAccess access{real};
  LoopTimers timers{loop.executor()};
  std::shared_ptr<vault_worker::VaultWorkerCalls> worker;
  std::shared_ptr<state::VaultCommandBus> bus;
  std::shared_ptr<CommitHelpers> helpers;
  bool running = false, readOnly = false, shown = true, saveOk = true;
  std::vector<bool> runningMarks;
  std::vector<std::string> errors;
  std::vector<Json> logLines;
  int packs = 0, saves = 0;

  // Most tests run without a worker; those about reading heads elsewhere call `make` again with
  // one of the workers above.
  void SetUp() override { make(nullptr); }

  void make(std::shared_ptr<vault_worker::VaultWorkerCalls> calls) {
    worker = std::move(calls);
    bus = std::make_shared<state::VaultCommandBus>(worker ? worker : std::make_shared<HandWorker>());
    CommitHooks hooks;
    // The hooks read the fixture's flags when they are called, so a test can change `shown`,
    // `running` or `readOnly` after the helpers were made and the next check sees it.
    hooks.homeShown = [this] { return shown; };
    hooks.operationRunning = [this] { return running; };
    hooks.readOnly = [this] { return readOnly; };
    // Writes the same flag that `operationRunning` reads, so a mark the helpers set is also one
    // they would be refused by. `runningMarks` keeps the sequence, which shows a mark set twice or
    // not cleared.
    hooks.setOperationRunning = [this](bool on) {
      running = on;
      runningMarks.push_back(on);
    };
    hooks.error = [this](const std::string& text) { errors.push_back(text); };
    hooks.describe = [](std::exception_ptr failure) {
      // Rethrowing is how the message is got out of an exception_ptr. Something thrown that does
      // not derive from std::exception would pass through this hook.
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    hooks.schedulePack = [this] { ++packs; };
    hooks.log = [this](const Json& line) { logLines.push_back(line); };
    hooks.save = [this](const home::ActingSession&) {
      ++saves;
      // The result is ready at once and carries `saveOk` as it stands at the call, so saving costs
      // no turn of the loop in these tests.
      return device::AsyncResult<bool>::completed(saveOk);
    };
    helpers = CommitHelpers::create(access, bus, worker, &timers, std::move(hooks));
  }

  template <typename T>
  T await(const device::AsyncResult<T>& result) {
    // The second run lets work posted behind the result finish before the test looks at logs,
    // marks or counters. `get` throws when the result holds a failure, so tests that expect one
    // turn the loop themselves and look at `failure()`.
    loop.runUntil([&] { return result.ready(); });
    loop.runUntilIdle();
    return result.get();
  }

  // Commits `count` notes titled "Notiz <n>" and loads them.
  std::vector<std::string> notes(int count, int first = 1) {
    std::vector<Json> states;
    std::vector<std::string> ids;
    for (int n = first; n < first + count; ++n) {
      ids.push_back(vardle::testkit::numberedId(n));
      // Block ids are moved up by 100000 to keep them apart from document ids: `notes(3)` makes
      // documents 1 to 3 with blocks 100001 to 100003.
      const std::string block = vardle::testkit::numberedId(100000 + n);
      states.push_back(vardle::testkit::smallDocument(ids.back(), {block},
                                                      {vardle::testkit::paragraphBlock(block, "Text")},
                                                      "Notiz " + std::to_string(n)));
    }
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    // Reloads through `real` and not through `access`, so preparing documents does not count in
    // `access.reloads`.
    real.reloadNow();
    return ids;
  }
  // Gives `id` a second head: an edit on its head, then a branch on the
  // head it had before.
  void conflict(const std::string& id) {
    // This head is held through both writes. The edit replaces it with "Weiter", then the branch
    // "Zweig" is put on the same old revision; since neither builds on the other, the object ends
    // with two heads.
    const auto head = vault.graph()->heads(id).front();
    std::vector<Json> states{titled(head->state(), "Weiter")};
    vault.writer.beginWrite().commitSnapshots(states, {{id, {head->revisionHash()}}}, "edit_document");
    vault.writer.beginWrite().publishRecoveryBranch(titled(head->state(), "Zweig"), {head->revisionHash()});
    real.reloadNow();
  }
  static Json titled(Json state, const std::string& title) {
    // The state came in by value and `data` is copied out, changed and put back, so the caller's
    // state keeps its title. Nothing but the title differs, and the id in particular stays the
    // same.
    Json data = state["data"];
    data.mutableObject().set("title", Json(title));
    state.mutableObject().set("data", std::move(data));
    return state;
  }
  std::string titleOnDisk(const std::string& id) const {
    const auto heads = vault.graph()->heads(id);
    // With more or fewer heads than one there is no single title, so the count is put into the
    // text: a conflict reads "<2 heads>", an unknown object "<0 heads>". A comparison then fails
    // with a readable value.
    return heads.size() == 1 ? heads.front()->state()["data"]["title"].asString()
                             : "<" + std::to_string(heads.size()) + " heads>";
  }
  std::size_t transactions() const { return vault.graph()->transactions().size(); }
  static std::string text(const Json& line, const char* key) {
    return line[key].isString() ? line[key].asString() : std::string();
  }
};

// --- publishOnHead.

TEST_F(CommitHelpersTest, PublishOnHeadCommitsOnTheHeadMarksTheRunAndLogsIt) {
  std::vector<bool> runningDuringCommit;
  // Looks at the mark in the moment before the write. The single `true` expected below shows both
  // that the mark was already set and that there was one commit.
  real.beforeCommit = [&] { runningDuringCommit.push_back(running); };
  const PublishOutcome outcome = await(helpers->publishOnHead(
      home::ActingSession::mainView(), vault.inboxId,
      [](const Json& head) { return titled(head, "Umbenannt"); }, "rename_template"));
  EXPECT_TRUE(outcome.applied);
  EXPECT_FALSE(outcome.commitFailure);
  EXPECT_EQ(titleOnDisk(vault.inboxId), "Umbenannt");
  EXPECT_EQ(runningDuringCommit, std::vector<bool>{true});
  EXPECT_EQ(runningMarks, (std::vector<bool>{true, false}));
  EXPECT_EQ(packs, 1);
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(text(logLines[0], "operation"), "rename_template");
  EXPECT_EQ(text(logLines[0], "outcome"), "ok");
  EXPECT_EQ(logLines[0]["ids"]["object"].asString(), vault.inboxId);
  // The duration differs from run to run, so its type is checked and not its value.
  EXPECT_TRUE(logLines[0]["ms"].isInt());
  EXPECT_TRUE(errors.empty());
}

TEST_F(CommitHelpersTest, PublishOnHeadRefusesWithoutStartingWhenItCannotAct) {
  const std::string conflicted = notes(1).front();
  conflict(conflicted);
  // The first three flags' cases use the inbox, which could otherwise be changed, so the flag
  // alone causes the refusal; the other two cases leave the flags off and refuse because of the
  // id.
  struct Case {
    const char* name;
    std::string id;
    bool readOnly, running, closed;
  };
  const std::vector<Case> cases{
      {"two heads", conflicted, false, false, false},
      {"read-only", vault.inboxId, true, false, false},
      {"an operation runs", vault.inboxId, false, true, false},
      {"no vault", vault.inboxId, false, false, true},
      {"an unknown id", vardle::testkit::numberedId(999), false, false, false},
  };
  // Taken after the conflict was prepared, so the writes of the preparation are not mistaken for
  // writes of the refused calls.
  const std::size_t before = transactions();
  for (const Case& c : cases) {
    errors.clear();
    readOnly = c.readOnly;
    running = c.running;
    access.closed = c.closed;
    // Shows that a refusal comes before the change is asked for: the function would set this flag
    // even though it returns the state as it got it.
    bool changed = false;
    const PublishOutcome outcome = await(helpers->publishOnHead(
        home::ActingSession::mainView(), c.id,
        [&](const Json& state) {
          changed = true;
          return state;
        },
        "delete_document"));
    EXPECT_FALSE(outcome.applied) << c.name;
    EXPECT_FALSE(changed) << c.name;
    EXPECT_EQ(errors, std::vector<std::string>{kPublishRefused}) << c.name;
  }
  EXPECT_EQ(transactions(), before);
  EXPECT_TRUE(access.commits.empty());
  EXPECT_TRUE(logLines.empty());
}

TEST_F(CommitHelpersTest, AnotherReplicasHeadBetweenPlanAndCommitIsNotApplied) {
  vardle::VaultWriter other =
      vardle::VaultWriter::open(vault.path(), vault.otherLocal(), vardle::testkit::realSources());
  // Runs when the helper has already built its state on the head it saw. The other replica's edit
  // replaces that head, so the helper's expected head is stale by the time the vault's writer
  // checks it, and the foreign title must survive.
  real.beforeCommit = [&] {
    const auto head = vault.graph()->heads(vault.inboxId).front();
    std::vector<Json> states{titled(head->state(), "Von drüben")};
    other.beginWrite().commitSnapshots(states, {{vault.inboxId, {head->revisionHash()}}}, "edit_document");
  };
  const PublishOutcome outcome = await(helpers->publishOnHead(
      home::ActingSession::mainView(), vault.inboxId, [](const Json& head) { return titled(head, "Hier"); },
      "restore_version"));
  EXPECT_FALSE(outcome.applied);
  ASSERT_TRUE(outcome.commitFailure);
  EXPECT_EQ(titleOnDisk(vault.inboxId), "Von drüben");
  ASSERT_EQ(logLines.size(), 1u);
  EXPECT_EQ(text(logLines[0], "outcome"), "not_applied");
  EXPECT_NE(text(logLines[0], "code").find("Stale aggregate revision"), std::string::npos);
  EXPECT_EQ(packs, 0);
  EXPECT_TRUE(errors.empty());  // the caller reports it
  EXPECT_FALSE(running);
}

TEST_F(CommitHelpersTest, ACommitWhoseReplyIsLostAfterItLandedIsJudgedByTheReload) {
  // The write reaches the disk and then the reply fails. The helper therefore has both a failure
  // and, after its reload, a head that shows the commit landed; `applied` follows the head.
  real.faults = {RealVaultAccess::Fault::failAfterWrite};
  const PublishOutcome outcome = await(helpers->publishOnHead(
      home::ActingSession::mainView(), vault.inboxId,
      [](const Json& head) { return titled(head, "Gelandet"); }, "update_template"));
  EXPECT_TRUE(outcome.applied);
  ASSERT_TRUE(outcome.commitFailure);  // kept for the caller
  EXPECT_EQ(titleOnDisk(vault.inboxId), "Gelandet");
  EXPECT_EQ(text(logLines.at(0), "outcome"), "ok");
}

TEST_F(CommitHelpersTest, AFailedReloadClearsTheRunningMarkBeforeItIsRaised) {
  access.failReload = true;
  // Starts as true so that the test also fails if the callback is not run at all. The callback
  // reads the mark at the moment the result settles, when callers may want to start the next
  // operation.
  bool runningWhenRaised = true;
  const auto result = helpers->publishOnHead(
      home::ActingSession::mainView(), vault.inboxId, [](const Json& head) { return titled(head, "X"); },
      "delete_template");
  result.whenReady([&] { runningWhenRaised = running; });
  loop.runUntil([&] { return result.ready(); });
  ASSERT_TRUE(result.failure());
  EXPECT_FALSE(runningWhenRaised);
  EXPECT_EQ(runningMarks, (std::vector<bool>{true, false}));
  EXPECT_THROW(result.get(), vardle::FileSystemError);
}

TEST_F(CommitHelpersTest, AChangeThatThrowsOrGivesNoMapReachesTheCallerAndWritesNothing) {
  const std::vector<std::function<Json(const Json&)>> changes{
      [](const Json&) -> Json { throw vardle::FormatError("Broken template"); },
      [](const Json&) { return Json(JsonArray{}); },
  };
  for (const auto& change : changes) {
    const auto result = helpers->publishOnHead(home::ActingSession::mainView(), vault.inboxId, change,
                                               "change_document_type");
    // Checked without turning the loop: the change runs inside the call itself and its failure is
    // in the result on return. The checks at the end show that this happens before the running
    // mark is taken, so there is none to clear.
    ASSERT_TRUE(result.ready());
    EXPECT_TRUE(result.failure());
  }
  EXPECT_TRUE(access.commits.empty());
  EXPECT_TRUE(runningMarks.empty());
}

// --- commitBatch.

TEST_F(CommitHelpersTest, ABatchOfFortyFiveIsOneTransactionWithOneStampAfterTwoTurns) {
  const std::vector<std::string> ids = notes(45);
  const std::size_t before = transactions();
  EXPECT_TRUE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neu"); }, "file_documents")));
  // Collecting 45 entries gives the loop two turns, while the 25 entries read in a later test give
  // it one. Both numbers depend on how many entries are handled per turn and must be changed
  // together with that.
  EXPECT_EQ(timers.started, 2);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(transactions(), before + 1);
  ASSERT_EQ(access.commits.size(), 1u);
  EXPECT_EQ(access.commits[0].operation, "file_documents");
  ASSERT_EQ(access.commits[0].states.size(), 45u);
  // A set keeps equal stamps once, so a size of one means that the 45 states share one
  // `updatedAt`.
  std::set<std::string> stamps;
  for (const Json& state : access.commits[0].states)
    stamps.insert(state["updatedAt"].asString());
  EXPECT_EQ(stamps.size(), 1u);
  for (const std::string& id : ids)
    EXPECT_EQ(titleOnDisk(id), "Neu");
  EXPECT_EQ(access.reloads, 1);
}

// The mark is taken after the save (which it would refuse) and held through
// the collect, the commit and the reload; it is gone before the future
// settles, on success and on every failure after the save.
TEST_F(CommitHelpersTest, ABatchHoldsTheRunningMarkFromItsSaveToItsReload) {
  const std::vector<std::string> ids = notes(3);
  // Gets one entry per call of the change, so three times `true` shows both that each note was
  // offered once and that the mark was held during the collecting.
  std::vector<bool> seenByChange;
  bool runningAtReload = false;
  access.onReload = [&] { runningAtReload = running; };
  const auto result = helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [&](Json state) -> std::optional<Json> {
        seenByChange.push_back(running);
        return titled(state, "Neu");
      },
      "file_documents");
  result.whenReady([&] { EXPECT_FALSE(running) << "cleared before the future settles"; });
  EXPECT_TRUE(await(result));
  EXPECT_EQ(seenByChange, std::vector<bool>(3, true));
  EXPECT_TRUE(runningAtReload);
  EXPECT_EQ(runningMarks, (std::vector<bool>{true, false}));

  // Two ways to end after the save without a commit: the change throws, or it changes nothing. In
  // both the mark must be taken and cleared once, or later operations would stay refused.
  for (BatchChange change : {BatchChange([](Json) -> std::optional<Json> { throw vardle::FormatError("x"); }),
                             BatchChange([](Json) -> std::optional<Json> { return std::nullopt; })}) {
    runningMarks.clear();
    EXPECT_FALSE(await(helpers->commitBatch(home::ActingSession::mainView(), ids, change, "file_documents")));
    EXPECT_EQ(runningMarks, (std::vector<bool>{true, false}));
  }
  runningMarks.clear();
  saveOk = false;
  EXPECT_FALSE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids, [](Json state) -> std::optional<Json> { return state; },
      "file_documents")));
  EXPECT_TRUE(runningMarks.empty()) << "a failed save takes no mark";
}

TEST_F(CommitHelpersTest, ABatchThatChangesNothingCommitsNothingAndSaysNothing) {
  const std::vector<std::string> ids = notes(3);
  EXPECT_FALSE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids, [](Json) -> std::optional<Json> { return std::nullopt; },
      "structure_entities")));
  EXPECT_TRUE(access.commits.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(CommitHelpersTest, ABatchLeavesOutIdsWithoutOneHeadAndTakesTenThousandIds) {
  std::vector<std::string> ids = notes(3);
  conflict(ids[1]);
  ids.push_back(ids[0]);  // named twice, changed once
  // Three notes and one repeated id make four, so 9996 unknown ids fill the list up to 10000. Two
  // states are left to commit: the first and the third note, as the second has two heads.
  for (int n = 0; ids.size() < 10000; ++n)
    ids.push_back(vardle::testkit::numberedId(200000 + n));  // no such object
  EXPECT_TRUE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neu"); }, "file_documents")));
  ASSERT_EQ(access.commits.size(), 1u);
  EXPECT_EQ(access.commits[0].states.size(), 2u);
  EXPECT_EQ(titleOnDisk(ids[0]), "Neu");
  EXPECT_EQ(titleOnDisk(ids[1]), "<2 heads>");
  EXPECT_EQ(titleOnDisk(ids[2]), "Neu");
}

TEST_F(CommitHelpersTest, BatchRefusalsAndFailuresWithTheirMessages) {
  const std::vector<std::string> ids = notes(2);
  auto rename = [](Json state) -> std::optional<Json> { return titled(state, "Neu"); };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    BatchChange change;
    // An empty list means the batch is refused without a word. Messages are expected just where
    // the change itself went wrong.
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases{
      {"running", [&] { running = true; }, rename, {}},
      {"read-only", [&] { readOnly = true; }, rename, {}},
      {"no vault", [&] { access.closed = true; }, rename, {}},
      {"save fails", [&] { saveOk = false; }, rename, {}},
      {"home gone", [&] { shown = false; }, rename, {}},
      {"change throws",
       [] {},
       [](Json) -> std::optional<Json> { throw vardle::FormatError("Bad filing"); },
       {"Änderung nicht gespeichert: Bad filing"}},
      {"change gives no map",
       [] {},
       [](Json) -> std::optional<Json> { return Json(3); },
       {"Änderung nicht gespeichert: Change gave no state"}},
  };
  for (const Case& c : cases) {
    // Each case leaves its flag behind, so the flags are reset before the next is arranged.
    // Without this the first case's `running` would refuse the later ones and hide what they test.
    running = readOnly = access.closed = false;
    saveOk = shown = true;
    errors.clear();
    c.arrange();
    EXPECT_FALSE(
        await(helpers->commitBatch(home::ActingSession::mainView(), ids, c.change, "file_documents")))
        << c.name;
    EXPECT_EQ(errors, c.errors) << c.name;
  }
  EXPECT_TRUE(access.commits.empty());
  EXPECT_EQ(titleOnDisk(ids[0]), "Notiz 1");
}

TEST_F(CommitHelpersTest, ABatchWhoseCommitFailsAfterItLandedIsReportedAndLeavesItOnDisk) {
  const std::vector<std::string> ids = notes(2);
  // The same fault as in the publishOnHead test, judged differently: a batch answers false and
  // reports the failure even though its states are on disk, so false does not mean that nothing
  // was written.
  real.faults = {RealVaultAccess::Fault::failAfterWrite};
  EXPECT_FALSE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neu"); }, "structure_entities")));
  EXPECT_EQ(errors, std::vector<std::string>{"Änderung nicht gespeichert: Reply lost"});
  EXPECT_EQ(titleOnDisk(ids[0]), "Neu");
  // The loaded contents follow the disk all the same.
  EXPECT_EQ(access.reloads, 1);
  // Reads the graph held by the session and not a fresh one from disk, which shows that the reload
  // was done in spite of the failed commit.
  EXPECT_EQ(access.vault()->contents().graph->heads(ids[0]).front()->state()["data"]["title"].asString(),
            "Neu");

  errors.clear();
  // Now the reload is what fails. Its message goes the same way as a commit's, here put in place
  // of {0} in the text the caller passed along.
  access.failReload = true;
  EXPECT_FALSE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neuer"); }, "structure_entities",
      "Ablage nicht gespeichert: {0}")));
  EXPECT_EQ(errors, std::vector<std::string>{"Ablage nicht gespeichert: Folder gone"});
}

// --- Commits and reads.

TEST_F(CommitHelpersTest, ExpectedHeadsGoSortedAndCommitManyKeepsOrder) {
  const std::vector<std::string> ids = notes(2);
  const auto graph = access.vault()->contents().graph;
  std::vector<vardle::merges::MergeWrite> writes;
  for (const std::string& id : ids)
    writes.emplace_back(titled(graph->heads(id).front()->state(), "M"),
                        std::vector<std::string>{graph->heads(id).front()->revisionHash()});
  // Names the first object a second time, with made-up heads given in descending order. The
  // recorded parents show that the later entry replaces the earlier one for that object and is
  // sorted, while the states keep three entries in the order given.
  writes.emplace_back(titled(graph->heads(ids[0]).front()->state(), "M"),
                      std::vector<std::string>{std::string(64, 'f'), std::string(64, 'a')});
  const auto failed = helpers->commitMany(*access.vault()->writer(), writes, "merge_entities");
  loop.runUntil([&] { return failed.ready(); });
  EXPECT_TRUE(failed.failure());  // the later expected heads of ids[0] are not its heads
  ASSERT_EQ(access.commits.size(), 1u);
  EXPECT_EQ(vardle::canonical::canonicalJson(access.commits[0].parents[ids[0]]),
            vardle::canonical::canonicalJson(sortedHeads({std::string(64, 'a'), std::string(64, 'f')})));
  EXPECT_EQ(access.commits[0].states.size(), 3u);
  EXPECT_EQ(access.commits[0].states[1]["id"].asString(), ids[1]);

  const std::string hash = await(
      helpers->commitState(*access.vault()->writer(), titled(graph->heads(ids[1]).front()->state(), "E"),
                           {graph->heads(ids[1]).front()->revisionHash()}, "edit_document",
                           std::string("0f2c1e6a-7d1b-4c3e-9a5f-2b8d4e6f1a3c")));
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(titleOnDisk(ids[1]), "E");
  // A state without an id cannot be committed; the result has failed on return, without a turn of
  // the loop.
  EXPECT_TRUE(helpers->commitState(*access.vault()->writer(), Json::object(), {}, "edit_document").failure());
}

TEST_F(CommitHelpersTest, WrittenByNeedsTheTransactionAndItsRevision) {
  const std::string operationId = "0f2c1e6a-7d1b-4c3e-9a5f-2b8d4e6f1a3c";
  const auto head = access.vault()->contents().graph->heads(vault.inboxId).front();
  await(helpers->commitState(*access.vault()->writer(), titled(head->state(), "Y"), {head->revisionHash()},
                             "edit_document", operationId));
  // `writtenBy` answers from the loaded contents, so the new transaction has to be loaded before
  // it can be found.
  real.reloadNow();
  const std::string newHead = access.vault()->contents().graph->heads(vault.inboxId).front()->revisionHash();
  EXPECT_TRUE(helpers->writtenBy(operationId, newHead));
  // Each refusal takes away one condition: no operation id, a revision that the transaction did
  // not write, an id that differs in its first digit, and finally no open vault.
  EXPECT_FALSE(helpers->writtenBy(std::nullopt, newHead));
  EXPECT_FALSE(helpers->writtenBy(operationId, head->revisionHash()));
  EXPECT_FALSE(helpers->writtenBy("1f2c1e6a-7d1b-4c3e-9a5f-2b8d4e6f1a3c", newHead));
  access.closed = true;
  EXPECT_FALSE(helpers->writtenBy(operationId, newHead));
}

TEST_F(CommitHelpersTest, CommandTellsTheListenersItsIdsAndATextAsTransaction) {
  std::vector<std::string> heard;
  bus->addListener([&](const state::ChangeSet& change) { heard.push_back(change.toString()); });
  // A result that is not text cannot name a transaction, so listeners hear the ids with "tx:
  // null"; the string result of the next command is passed on as the transaction.
  const auto number = helpers->command<int>(
      [](vardle::bridge::Done<int> done) { done(vardle::bridge::Outcome<int>::success(7)); },
      vardle::editor::IdSet{"a"});
  EXPECT_EQ(number.get(), 7);
  const auto transaction = helpers->command<std::string>(
      [](vardle::bridge::Done<std::string> done) {
        done(vardle::bridge::Outcome<std::string>::success("tx1"));
      },
      vardle::editor::IdSet{"b"});
  EXPECT_EQ(transaction.get(), "tx1");
  // An exception thrown by the command itself ends up in the result and does not leave the call.
  // Listeners are told nothing, which is why two messages are expected for three commands.
  const auto failed = helpers->command<int>(
      [](vardle::bridge::Done<int>) -> void { throw vardle::FormatError("Pack broken"); },
      vardle::editor::IdSet{"c"});
  ASSERT_TRUE(failed.failure());
  EXPECT_THROW(failed.get(), vardle::FormatError);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_NE(heard[0].find("tx: null"), std::string::npos) << heard[0];
  EXPECT_NE(heard[0].find("~{a}"), std::string::npos) << heard[0];
  EXPECT_NE(heard[1].find("tx: tx1"), std::string::npos) << heard[1];
}

// --- Heads off the user-interface thread.

// Drops the loaded states of `ids`' heads, so they must be read again; a
// read on this thread counts in `uiReads`.
std::atomic<int> uiReads{0};
void release(const state::VaultSessionPtr& vault, const std::vector<std::string>& ids) {
  for (const std::string& id : ids)
    for (const auto& head : vault->contents().graph->heads(id))
      head->releaseWith([state = head->state()] {
        // Runs when a released head is asked for its state again. The state was copied into the
        // function before the release, so the count is the one thing that betrays such a read.
        ++uiReads;
        return state;
      });
}

TEST_F(CommitHelpersTest, MaterializeAdoptsOnlyAMapOfTheSameObjectForTheSameVaultAndHead) {
  auto hand = std::make_shared<HandWorker>();
  make(hand);
  const std::string id = notes(1).front();
  const std::string otherId = vardle::testkit::numberedId(77);
  struct Case {
    const char* name;
    std::function<vardle::worker::Outcome<vault_worker::Value>(const Json& head)> answer;
    // Runs between the question and the answer, which is where the vault can change under a
    // waiting request.
    std::function<void()> meanwhile;
    bool adopted;
  };
  const std::vector<Case> cases{
      {"its own state",
       [](const Json& head) {
         // The title differs from the stored "Notiz 1", so finding it in the head later proves
         // that the state came from the answer and not from the head's own loading function.
         return vardle::worker::Outcome<vault_worker::Value>::success(titled(head, "Vom Worker"));
       },
       {},
       true},
      {"an empty map",
       [](const Json&) { return vardle::worker::Outcome<vault_worker::Value>::success(Json::object()); },
       {},
       false},
      {"no map",
       [](const Json&) { return vardle::worker::Outcome<vault_worker::Value>::success(Json("text")); },
       {},
       false},
      {"a typed value",
       [](const Json&) {
         return vardle::worker::Outcome<vault_worker::Value>::success(vault_worker::Value::of(5));
       },
       {},
       false},
      {"another object",
       [&](const Json& head) {
         Json other = head;
         other.mutableObject().set("id", Json(otherId));
         return vardle::worker::Outcome<vault_worker::Value>::success(other);
       },
       {},
       false},
      {"a failure",
       [](const Json&) {
         return vardle::worker::Outcome<vault_worker::Value>::failure(
             std::make_exception_ptr(vardle::StateError("Worker gone")));
       },
       {},
       false},
      {"another vault meanwhile",
       [](const Json& head) {
         return vardle::worker::Outcome<vault_worker::Value>::success(titled(head, "Vom Worker"));
       },
       [&] {
         // The new session has the same path and the same contents, so the head in question is
         // still there and still unloaded. The session being a different object is enough for the
         // answer to be dropped.
         access.replacement = std::make_shared<state::VaultSession>(
             vault.path(), std::make_shared<const vardle::VaultWriter>(vault.writer), nullptr, nullptr,
             real.vault()->sharedContents());
       },
       false},
  };
  for (const Case& c : cases) {
    access.replacement = nullptr;
    // Gives the case a freshly loaded graph, so a state adopted in an earlier case cannot carry
    // over.
    real.reloadNow();
    const auto head = access.vault()->contents().graph->heads(id).front();
    const Json state = head->state();
    head->releaseWith([state] { return state; });
    ASSERT_FALSE(head->isLoaded());
    hand->answers.clear();
    const auto loaded = helpers->materializeHeadOffUi(id);
    ASSERT_EQ(hand->answers.size(), 1u) << c.name;
    EXPECT_EQ(hand->commands.back(), "state " + head->revisionHash());
    if (c.meanwhile) c.meanwhile();
    hand->answers.front()(c.answer(state));
    // The result settles in every case, also when the answer is refused or a failure. Whether the
    // state was taken shows in the head, not in the result.
    ASSERT_TRUE(loaded.ready()) << c.name;
    EXPECT_EQ(head->isLoaded(), c.adopted) << c.name;
    if (c.adopted) {
      EXPECT_EQ(head->cachedState()["data"]["title"].asString(), "Vom Worker");
    }
  }
  // A loaded head asks nothing.
  const std::size_t asked = hand->commands.size();
  access.replacement = nullptr;
  // Loads the head on this thread through the function given at its release; the last case left it
  // unloaded.
  access.vault()->contents().graph->heads(id).front()->state();
  EXPECT_TRUE(helpers->materializeHeadOffUi(id).ready());
  EXPECT_EQ(hand->commands.size(), asked);
}

TEST_F(CommitHelpersTest, HeadStatesAreReadInTheWorkerAndTheBatchCommitsThem) {
  auto threaded = std::make_shared<ThreadedStateWorker>(loop.executor());
  make(threaded);
  const std::vector<std::string> ids = notes(25);
  release(access.vault(), ids);
  // The counter is shared by the whole test program, so it starts from zero here whatever ran
  // before.
  uiReads = 0;
  const std::vector<HeadState> heads = await(helpers->headStates(ids));
  ASSERT_EQ(heads.size(), 25u);
  EXPECT_EQ(uiReads.load(), 0);
  EXPECT_EQ(threaded->calls.load(), 25);
  EXPECT_TRUE(threaded->answeredOffLoop.load());
  EXPECT_EQ(timers.started, 1);
  const auto graph = vault.graph();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(heads[i].revision, graph->heads(ids[i]).front()->revisionHash());
    EXPECT_EQ(heads[i].state["data"]["title"].asString(), "Notiz " + std::to_string(i + 1));
    // The worker's states are kept in the session's own heads and not just returned, so a later
    // look at them reads nothing again.
    EXPECT_TRUE(access.vault()->contents().graph->heads(ids[i]).front()->isLoaded());
  }

  release(access.vault(), ids);
  EXPECT_TRUE(await(helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neu"); }, "structure_entities")));
  // Twice 25: after the second release the batch asks the worker for each head once more, through
  // the same path as `headStates`.
  EXPECT_EQ(threaded->calls.load(), 50);
  EXPECT_EQ(titleOnDisk(ids[24]), "Neu");
}

// A worker that does not answer holds nothing up for ever: after the wait
// the state is read on this thread, and the late answer is dropped.
TEST_F(CommitHelpersTest, AWorkerThatDoesNotAnswerIsAwaitedOnlySoLong) {
  auto hand = std::make_shared<HandWorker>();
  make(hand);
  const std::vector<std::string> ids = notes(1);
  release(access.vault(), ids);
  const auto collected = helpers->headStates(ids);
  loop.runUntilIdle();
  EXPECT_FALSE(collected.ready()) << "waits for the worker first";
  // The one parked timer is the limit on the wait. Firing it by hand makes the helper give up on
  // the worker without the test having to wait in real time.
  ASSERT_EQ(timers.delayed.size(), 1u);
  ASSERT_EQ(hand->answers.size(), 1u);
  timers.fireDelayed();
  const std::vector<HeadState> heads = await(collected);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].state["data"]["title"].asString(), "Notiz 1");
  // Answers the question that was already given up. The title "Zu spät" would show in the check
  // below if the late state were still adopted.
  hand->answers.front()(
      vardle::worker::Outcome<vault_worker::Value>::success(titled(heads[0].state, "Zu spät")));
  loop.runUntilIdle();
  EXPECT_EQ(access.vault()->contents().graph->heads(ids[0]).front()->state()["data"]["title"].asString(),
            "Notiz 1");

  // A worker that fails is asked once per entry, not again and again.
  release(access.vault(), ids);
  // The answered callback of the first part is still in the list and would otherwise be counted
  // with the new question.
  hand->answers.clear();
  const auto again = helpers->headStates(ids);
  loop.runUntilIdle();
  ASSERT_EQ(hand->answers.size(), 1u);
  hand->answers.front()(vardle::worker::Outcome<vault_worker::Value>::failure(
      std::make_exception_ptr(vardle::StateError("Worker gone"))));
  EXPECT_EQ(await(again).size(), 1u);
  // Still one question after the failure: the state was read on this thread and the worker was not
  // asked a second time for the same entry.
  EXPECT_EQ(hand->answers.size(), 1u);
}

TEST_F(CommitHelpersTest, AVaultClosedWhileABatchCollectsCommitsNothing) {
  auto threaded = std::make_shared<ThreadedStateWorker>(loop.executor());
  make(threaded);
  const std::vector<std::string> ids = notes(5);
  release(access.vault(), ids);
  const auto result = helpers->commitBatch(
      home::ActingSession::mainView(), ids,
      [](Json state) -> std::optional<Json> { return titled(state, "Neu"); }, "file_documents");
  // The worker's answers arrive through the loop, which has not turned since the call, so the
  // batch is still collecting when the vault disappears. It must then end with false, without a
  // commit and without a message.
  access.closed = true;
  EXPECT_FALSE(await(result));
  EXPECT_TRUE(access.commits.empty());
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(titleOnDisk(ids[0]), "Notiz 1");
}

}  // namespace
}  // namespace qavro::documents
