// The index lifecycle against a fake vault worker, a fake builder and a
// manual timer: the states a request passes through, what a newer request,
// a vault switch and failures do, and that the serial road never lets an
// open meet a file being replaced.

#include "desktop_search/index_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../manual_timers.h"
#include "stale_test_vault.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/held_work.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::search {
namespace {

using vardle::Json;
using vardle::search_index::IndexBuildReport;
using vardle::search_index::SearchIndex;
using Outcome = vardle::worker::Outcome<vault_worker::Value>;

using LifecycleTimers = testing::ManualTimers;

// A vault worker whose calls wait until the test answers them.
class FakeWorker final : public vault_worker::VaultWorkerCalls {
 public:
  struct Call {
    std::string command;
    vault_worker::Arguments arguments;
    Callback done;
    // Manual timer time at which the call was made; lets a test check when a run began and not
    // only that it did.
    std::chrono::milliseconds at;
  };
  explicit FakeWorker(const LifecycleTimers& timers) : timers_(timers) {}
  // Warming is answered on the spot and only counted. Queued, it would sit among the waiting calls
  // and break the tests that answer the oldest one.
  void call(std::string command, vault_worker::Arguments arguments, Callback done) override {
    if (command == "warmIndex") {
      ++warmed;
      return done(Outcome::success(vault_worker::Value(Json(true))));
    }
    calls.push_back({std::move(command), std::move(arguments), std::move(done), timers_.now()});
  }
  // Counts answered and waiting calls together, so a result of 0 means the command was not sent at
  // all. Warming is in neither list and has its own counter.
  int count(const std::string& command) const {
    int n = 0;
    for (const Call& call : history)
      n += call.command == command;
    for (const Call& call : calls)
      n += call.command == command;
    return n;
  }
  // Answers the oldest waiting call, which must be `command`.
  void answer(const std::string& command, Json reply) {
    // A failed ASSERT returns from this helper only; the calling test goes on after recording the
    // failure.
    ASSERT_FALSE(calls.empty()) << "no call waits for " << command;
    Call call = take();
    ASSERT_EQ(call.command, command);
    call.done(Outcome::success(vault_worker::Value(std::move(reply))));
  }
  // Same order as answer, but the callback gets a failure, as when the worker itself reports an
  // error.
  void fail(const std::string& command, std::exception_ptr failure) {
    ASSERT_FALSE(calls.empty()) << "no call waits for " << command;
    Call call = take();
    ASSERT_EQ(call.command, command);
    call.done(Outcome::failure(failure));
  }
  std::deque<Call> calls;
  std::vector<Call> history;
  int warmed = 0;

 private:
  // The call leaves the queue before its callback runs, because the callback may send the next
  // call and so change the deque. The history entry gets no callback; the one to run stays with
  // the returned call.
  Call take() {
    Call call = std::move(calls.front());
    calls.pop_front();
    history.push_back({call.command, call.arguments, nullptr, call.at});
    return call;
  }
  const LifecycleTimers& timers_;
};

// A full preparation that waits until the test ends it.
struct FakeBuilder {
  struct Preparation {
    std::string vaultFolder;
    // Path of the token's marker file. The lifecycle cancels by creating it, so tests look for the
    // file to see whether a run was told to stop.
    std::string cancelFile;
    IndexWork::Progress progress;
    IndexWork::PrepareDone done;
  };
  // Preparations not yet ended, oldest first. Nothing completes by itself: a run stays active
  // until finishPreparation takes its entry.
  std::deque<Preparation> preparations;
  // The graph cache folder each preparation was given.
  std::vector<std::string> graphCaches;
  // Total of all starts; it does not fall when a preparation ends, so it also shows that a run was
  // not started again.
  int started = 0;
  // Completions of publications in progress. While one waits here the lifecycle is in the middle
  // of replacing the file.
  std::deque<std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)>> publications;
  int published = 0;
};

// Wires a real lifecycle to fakes through plain callbacks. A test moves it with three levers:
// advancing the timers, answering the worker, and ending preparations or publications. The effects
// land in the members below, where events_ keeps the order across holders, builder and file
// removal.
class IndexLifecycleTest : public ::testing::Test {
 protected:
  IndexLifecycleTest() : worker_(timers_) {
    // The cancel folder has to exist from the start, since is_empty throws for a missing path and
    // cancelFolderEmpty is called after most runs.
    std::filesystem::create_directories(scratch_ / "device/cancel");
    vault_ = IndexedVault{scratch_ / "vault-a", "vault-a-id", nullptr};
  }

  void SetUp() override { make(); }

  // Builds a fresh lifecycle and replaces the former one. Tests that need other starting
  // conditions change the members and call it again; the recorded events, counters and files stay
  // as they are.
  void make() {
    IndexHolders holders{
        .publish =
            [this](SharedSearchIndex index) {
              index_ = std::move(index);
              // Records withdrawal as "publish:none", so the order tests can tell it from the
              // publishing of an index.
              trace("publish:" + std::string(index_ ? "index" : "none"));
            },
        .bumpRevision =
            [this] {
              ++revision_;
              trace("bump");
            },
        .setSwapping = [this](bool swapping) { trace(swapping ? "swapping" : "swapped"); },
    };
    IndexWindow window;
    window.mounted = [this] { return mounted_; };
    // Read at each call and not captured once: a test switches or closes the vault by changing
    // vault_ or open_ and then tells the lifecycle.
    window.openVault = [this] { return open_ ? std::optional<IndexedVault>(vault_) : std::nullopt; };
    // Keeps the latest count and the whole sequence; the sequence shows a count that was displayed
    // briefly and then replaced.
    window.setStaleCount = [this](std::int64_t count) {
      staleCount_ = count;
      staleCounts_.push_back(count);
    };
    window.announce = [this](const std::string& text) { announcements_.push_back(text); };
    window.noteGraphChanges = [this](const std::optional<std::vector<std::string>>& ids) {
      graphChanges_.push_back(ids);
    };
    window.rerunQueries = [this] { ++reruns_; };
    window.log = [this](const std::string& operation, const std::string& outcome,
                        const std::optional<std::string>& code, std::optional<std::chrono::microseconds>) {
      // A missing code becomes an empty last part, and the duration is dropped so that log lines
      // compare exactly.
      logs_.push_back(operation + "/" + outcome + "/" + code.value_or(""));
    };
    // Real cancel sources write real marker files, which is what makes the checks for an empty
    // cancel folder meaningful.
    IndexWork work{.cancelSources = vardle::testkit::realCancelSources()};
    work.worker = &worker_;
    // One folder per vault id, for example device/vault-a-id, so each vault has its own published
    // file.
    work.perDeviceFolder = [this](const std::string& vaultId, const std::string&) {
      return scratch_ / ("device/" + vaultId);
    };
    work.graphCacheFolder = [this](const std::string&) { return scratch_ / "device/graph-cache"; };
    work.cancelFolder = [this] { return scratch_ / "device/cancel"; };
    work.newUuid = [this] { return "run-" + std::to_string(++uuids_); };
    // Only records the request. Leaving done uncalled keeps the run active, which lets a test
    // place edits, switches or closings in the middle of it.
    work.prepare = [this](const std::string& vaultFolder, const std::string&, const std::string& graphCache,
                          const vardle::CancelToken& token, IndexWork::Progress progress,
                          IndexWork::PrepareDone done) {
      ++builder_.started;
      trace("prepare");
      builder_.graphCaches.push_back(graphCache);
      builder_.preparations.push_back({vaultFolder, token.tokenFile(), std::move(progress), std::move(done)});
    };
    // The trace entry is written at the request, not at the completion, so it must come after
    // "publish:none" whenever an index was open.
    work.publishPrepared = [this](
                               const std::string&,
                               std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)> done) {
      trace("publishPrepared");
      builder_.publications.push_back(std::move(done));
    };
    // Counts each open, also one that later turns out to be of a bad file. The existing mode
    // matches the lifecycle's need to open a published file, not to make one.
    work.openIndex = [this](const std::string& file) {
      ++opened_;
      if (heldAnswers_)
        return std::make_shared<SearchIndex>(
            file, vardle::db::OpenMode::existing,
            SearchIndex::InBackground{.replies = vardle::worker::Executor(heldAnswers_)});
      return std::make_shared<SearchIndex>(file, vardle::db::OpenMode::existing,
                                           SearchIndex::InCallingThread{});
    };
    work.fileExists = [](const std::string& path) { return std::filesystem::exists(path); };
    // Traces only if a file was really deleted; asking to remove a missing file leaves no event.
    work.removeFile = [this](const std::string& path) {
      std::error_code ignored;
      if (std::filesystem::remove(path, ignored))
        trace("removed:" + std::filesystem::path(path).filename().string());
    };
    work.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      return timers_.start(delay, std::move(fire));
    };
    work.cancelTimer = [this](IndexWork::Timer id) { timers_.cancel(id); };
    // Wall time and timer time are separate clocks here. Advancing the timers does not move the
    // wall clock, which tests change by hand.
    work.nowMicros = [this] { return wallMicros_; };
    work.steadyMicros = [this] { return std::chrono::microseconds(timers_.now()).count(); };
    lifecycle_ = IndexLifecycle::create(std::move(holders), std::move(window), std::move(work));
  }

  void trace(std::string event) { events_.push_back(std::move(event)); }
  std::string indexFolder() const { return scratch_ / ("device/" + vault_.vaultId); }
  std::string publishedFile() const { return indexFolder() + "/search.sqlite"; }
  // A published index file with the schema, as a finished build leaves it.
  void writePublishedIndex() {
    std::filesystem::create_directories(indexFolder());
    std::filesystem::remove(publishedFile());
    SearchIndex index(publishedFile(), vardle::db::OpenMode::createIfMissing, SearchIndex::InCallingThread{});
    // Asking for the connection makes sure the database is really opened and set up. The index
    // object ends with this function, so the file is closed before the lifecycle opens it.
    index.connection();
  }
  bool cancelFolderEmpty() const { return std::filesystem::is_empty(scratch_ / "device/cancel"); }
  // Builds the five-part reply of the "index" command: whether the update was possible, three
  // numbers, and the changed ids. No ids gives null, which differs from an empty array: null names
  // no list at all, the empty array a list without changes.
  static Json inPlaceReply(bool updated, std::optional<std::vector<std::string>> ids = std::nullopt) {
    Json changed = nullptr;
    if (ids) {
      changed = Json::array();
      for (const std::string& id : *ids)
        changed.mutableArray().push_back(Json(id));
    }
    return Json::array({Json(updated), Json(std::int64_t(updated ? 3 : 0)), Json(std::int64_t(0)),
                        Json(std::int64_t(0)), changed});
  }
  // Ends the oldest preparation with a report (or the failure).
  void finishPreparation(vardle::worker::Outcome<IndexBuildReport> outcome) {
    ASSERT_FALSE(builder_.preparations.empty());
    // Taken out of the deque before done runs, because ending one run can start the next at once
    // and add a new preparation.
    auto preparation = std::move(builder_.preparations.front());
    builder_.preparations.pop_front();
    preparation.done(std::move(outcome));
  }
  // Publishing moves a prepared file in place: here it writes the file.
  void finishPublication() {
    ASSERT_FALSE(builder_.publications.empty());
    auto done = std::move(builder_.publications.front());
    builder_.publications.pop_front();
    // The file must be in place before done is called, since the lifecycle opens it in response.
    writePublishedIndex();
    ++builder_.published;
    done(vardle::worker::Outcome<vardle::worker::Nothing>::success({}));
  }
  // A first build from start to end.
  void buildFirstIndex() {
    lifecycle_->vaultActivated();
    timers_.advance(kIndexRequestDelay);
    finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
    finishPublication();
    ASSERT_NE(index_, nullptr);
  }

  vardle::testkit::ScratchDirectory scratch_;
  LifecycleTimers timers_;
  FakeWorker worker_;
  FakeBuilder builder_;
  IndexedVault vault_;
  bool mounted_ = true;
  bool open_ = true;
  SharedSearchIndex index_;
  int revision_ = 0;
  int opened_ = 0;
  int uuids_ = 0;
  int reruns_ = 0;
  // An arbitrary start well above zero; only differences between two readings matter.
  std::int64_t wallMicros_ = 5'000'000'000;
  // Empty until a first count is reported, which keeps "not counted" apart from a count of 0.
  std::optional<std::int64_t> staleCount_;
  std::vector<std::int64_t> staleCounts_;
  // Set before `make`: published indexes answer in the background, held here.
  std::shared_ptr<vardle::testkit::HeldWork> heldAnswers_;
  std::vector<std::string> events_;
  std::vector<std::string> logs_;
  std::vector<std::string> announcements_;
  std::vector<std::optional<std::vector<std::string>>> graphChanges_;
  // Declared last and so destroyed first: the callbacks use the members above through this, and
  // those must still exist while the lifecycle ends.
  std::shared_ptr<IndexLifecycle> lifecycle_;
};

// Follows one request through scheduled, running and settled. With no file on disk there is
// nothing to check or update, so the worker gets no "index" call and the full preparation starts
// directly.
TEST_F(IndexLifecycleTest, AFirstBuildPreparesPublishesAndOpens) {
  lifecycle_->vaultActivated();
  // Scheduled: busy at once, without an announcement for an opening vault.
  EXPECT_TRUE(lifecycle_->status().busy);
  EXPECT_TRUE(lifecycle_->status().pending);
  EXPECT_TRUE(announcements_.empty());
  EXPECT_EQ(builder_.started, 0);
  // One millisecond short of the delay starts nothing, the next one does, so the delay is met
  // exactly.
  timers_.advance(kIndexRequestDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(builder_.started, 0);
  timers_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(builder_.started, 1);
  EXPECT_EQ(worker_.count("index"), 0);
  // Its graph open takes the vault's caches, the ones the window's open keeps.
  EXPECT_EQ(builder_.graphCaches, (std::vector<std::string>{scratch_ / "device/graph-cache"}));
  // Running: progress follows the preparation; a total of 0 is indeterminate.
  builder_.preparations.front().progress(5, 10);
  EXPECT_EQ(lifecycle_->status().progress, 0.5);
  builder_.preparations.front().progress(3, 0);
  EXPECT_EQ(lifecycle_->status().progress, std::nullopt);
  EXPECT_FALSE(lifecycle_->status().busyShown);
  // Busy is true from the request on, while busyShown follows only after this delay; the status
  // text is read once both hold.
  timers_.advance(kIndexBusyShownAfter);
  EXPECT_TRUE(lifecycle_->status().busyShown);
  EXPECT_EQ(indexStatusText(lifecycle_->status()), "Volltextindex wird aufgebaut · Suche eingeschränkt");
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  finishPublication();
  // Settled: published, no swap shown (nothing was published), no bump.
  EXPECT_NE(index_, nullptr);
  EXPECT_EQ(events_, (std::vector<std::string>{"prepare", "publishPrepared", "publish:index"}));
  EXPECT_EQ(revision_, 0);
  EXPECT_FALSE(lifecycle_->status().busy);
  EXPECT_FALSE(lifecycle_->status().pending);
  EXPECT_EQ(lifecycle_->status().error, std::nullopt);
  EXPECT_EQ(staleCount_, 0);
  EXPECT_EQ(worker_.warmed, 1);
  // A full build reports nullopt and not a list of ids, since no single set of changed documents
  // describes it.
  EXPECT_EQ(graphChanges_, (std::vector<std::optional<std::vector<std::string>>>{std::nullopt}));
  EXPECT_TRUE(cancelFolderEmpty());
}

// The check answers 0 stale documents and true, before the scheduled run is due. Advancing past
// the delay then proves that the run finds nothing left to do.
TEST_F(IndexLifecycleTest, ACurrentPublishedIndexOpensWithoutIndexWork) {
  writePublishedIndex();
  lifecycle_->vaultActivated();
  // The check runs at once, ahead of the run's delay.
  worker_.answer("indexCheck", Json::array({Json(std::int64_t(0)), Json(true)}));
  EXPECT_NE(index_, nullptr);
  EXPECT_EQ(staleCount_, 0);
  timers_.advance(kIndexRequestDelay);
  EXPECT_EQ(worker_.count("index"), 0);
  EXPECT_EQ(builder_.started, 0);
  EXPECT_FALSE(lifecycle_->status().busy);
  EXPECT_FALSE(lifecycle_->status().pending);
  EXPECT_TRUE(cancelFolderEmpty());
}

// With vault_.graph null the worker's failure cannot be made good by a count here. The file still
// opens and is published, and the run falls back to an update in place.
TEST_F(IndexLifecycleTest, AWorkerWithoutTheGraphLeavesTheCheckToThisInstance) {
  writePublishedIndex();
  lifecycle_->vaultActivated();
  worker_.fail("indexCheck", std::make_exception_ptr(vardle::StateError("No graph")));
  // Counted here: published, but heads unknown without a graph, so the run updates it.
  ASSERT_NE(index_, nullptr);
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(worker_.calls.size(), 1u);
  EXPECT_EQ(worker_.calls.front().command, "index");
  EXPECT_EQ(worker_.calls.front().arguments.size(), 4u);
  // The empty list still belongs to a successful update, so the revision goes up.
  worker_.answer("index", inPlaceReply(true, std::vector<std::string>{}));
  EXPECT_EQ(revision_, 1);
  EXPECT_TRUE(cancelFolderEmpty());
}

// Passing true marks an edit, which waits for the idle delay and starts that wait again each time.
// The other tests pass false and wait for the shorter request path.
TEST_F(IndexLifecycleTest, EditsWithinTheIdleDelayMergeIntoOneRun) {
  buildFirstIndex();
  const std::size_t before = worker_.history.size();
  for (int edit = 0; edit < 3; ++edit) {
    lifecycle_->scheduleIndex(true);
    timers_.advance(std::chrono::milliseconds(1000));
  }
  // The edits fall at 0, 1000 and 2000 ms and the loop ends at 3000, so the third was 1000 ms ago.
  // No call may exist at 3000; by 4000 exactly one must, stamped with the third edit's time plus
  // the idle delay.
  const std::chrono::milliseconds third = timers_.now() - std::chrono::milliseconds(1000);
  EXPECT_TRUE(worker_.calls.empty());
  timers_.advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(worker_.calls.size(), 1u);
  EXPECT_EQ(worker_.calls.front().command, "index");
  EXPECT_EQ(worker_.calls.front().at, third + kIndexIdleDelay);
  worker_.answer("index", inPlaceReply(true, std::vector<std::string>{}));
  EXPECT_EQ(worker_.history.size(), before + 1);
}

// An update in place changes the file behind the open index. The object stays published, so the
// bump is the signal for readers to ask again.
TEST_F(IndexLifecycleTest, AnInPlaceUpdateBumpsTheRevisionWithoutASwap) {
  buildFirstIndex();
  const SharedSearchIndex open = index_;
  events_.clear();
  graphChanges_.clear();
  lifecycle_->scheduleIndex(true);
  timers_.advance(kIndexIdleDelay);
  // Thirty ids go in and all thirty must come out, in order; the list is neither cut short nor
  // turned into "everything changed".
  std::vector<std::string> ids;
  for (int n = 0; n < 30; ++n)
    ids.push_back("doc-" + std::to_string(n));
  worker_.answer("index", inPlaceReply(true, ids));
  EXPECT_EQ(revision_, 1);
  EXPECT_EQ(index_, open);
  EXPECT_EQ(events_, std::vector<std::string>{"bump"});
  ASSERT_EQ(graphChanges_.size(), 1u);
  EXPECT_EQ(graphChanges_.front(), ids);
  EXPECT_EQ(builder_.started, 1);
  EXPECT_TRUE(cancelFolderEmpty());
}

// The reply false asks for a full build. The old index stays published during the preparation and
// is withdrawn only for the move, so searching is interrupted as briefly as the event order shows.
TEST_F(IndexLifecycleTest, AnUpdateThatIsNotPossibleSwapsInANewIndex) {
  buildFirstIndex();
  events_.clear();
  lifecycle_->scheduleIndex(false);
  timers_.advance(kIndexRequestDelay);
  worker_.answer("index", inPlaceReply(false));
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  finishPublication();
  EXPECT_EQ(events_, (std::vector<std::string>{"prepare", "swapping", "publish:none", "publishPrepared",
                                               "publish:index", "swapped"}));
  // No bump: a new index object is itself the change that readers see.
  EXPECT_EQ(revision_, 0);
}

// Cancelling is a request, not an end. The marker appears at once, but the running preparation
// still has to report back before the next may start.
TEST_F(IndexLifecycleTest, ANewerRequestCancelsTheRunningOneWithoutAnError) {
  lifecycle_->vaultActivated();
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(builder_.started, 1);
  const std::string marker = builder_.preparations.front().cancelFile;
  lifecycle_->scheduleIndex(false);
  EXPECT_TRUE(std::filesystem::exists(marker));
  timers_.advance(kIndexRequestDelay);
  // The new run waits on the serial road until the old one settles.
  EXPECT_EQ(builder_.started, 1);
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::failure(
      std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::cancelled))));
  // Cancellation is logged with its own code but does not become an error in the status, because a
  // newer run is already taking over.
  EXPECT_EQ(logs_, std::vector<std::string>{"index_build/error/cancelled"});
  EXPECT_EQ(lifecycle_->status().error, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(builder_.started, 2);
  EXPECT_TRUE(lifecycle_->status().busy);
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  finishPublication();
  EXPECT_NE(index_, nullptr);
  EXPECT_TRUE(cancelFolderEmpty());
}

// The old run ends here with success, not with a cancellation, as can happen when the work was
// finished before the marker was seen. Its result must be judged by the vault it was started for.
TEST_F(IndexLifecycleTest, AVaultSwitchDropsTheOldRunsResult) {
  lifecycle_->vaultActivated();
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(builder_.started, 1);
  vault_ = IndexedVault{scratch_ / "vault-b", "vault-b-id", nullptr};
  lifecycle_->vaultActivated();
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  // Vault A's prepared file stays unpublished, and B's run follows.
  EXPECT_TRUE(builder_.publications.empty());
  EXPECT_EQ(index_, nullptr);
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(builder_.preparations.size(), 1u);
  EXPECT_EQ(builder_.preparations.front().vaultFolder, vault_.folder);
  EXPECT_EQ(lifecycle_->status().error, std::nullopt);
}

// The vault closes while an update waits in the worker. The index is withdrawn and busy ends at
// once, without waiting for the answer.
TEST_F(IndexLifecycleTest, ClosingTheVaultCancelsAndWithdraws) {
  buildFirstIndex();
  lifecycle_->scheduleIndex(false);
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(worker_.calls.size(), 1u);
  open_ = false;
  lifecycle_->vaultClosed();
  EXPECT_EQ(index_, nullptr);
  EXPECT_FALSE(lifecycle_->status().busy);
  // This late success would otherwise raise the revision; the checks below show that it changes
  // nothing.
  worker_.answer("index", inPlaceReply(true, std::vector<std::string>{}));
  EXPECT_EQ(revision_, 0);
  EXPECT_EQ(index_, nullptr);
  EXPECT_TRUE(cancelFolderEmpty());
  // Without a vault a request does nothing.
  lifecycle_->scheduleIndex(false);
  EXPECT_FALSE(lifecycle_->status().pending);
}

// Stops inside the swap, with the old index withdrawn and the new file not yet in place, which is
// the one moment when an open could meet the wrong file.
TEST_F(IndexLifecycleTest, AnOpenWaitsBehindASwapOnTheSerialRoad) {
  buildFirstIndex();
  lifecycle_->scheduleIndex(false);
  timers_.advance(kIndexRequestDelay);
  worker_.answer("index", inPlaceReply(false));
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  // Swapping: nothing published while the prepared file is moved in place.
  ASSERT_EQ(index_, nullptr);
  ASSERT_EQ(builder_.publications.size(), 1u);
  // Taken before the request so that both later checks measure from here: no open during the swap,
  // and exactly one after it, made by the publication.
  const int opens = opened_;
  lifecycle_->scheduleIndex(true);
  // No open of the file that is about to be replaced, and no check of it.
  EXPECT_EQ(opened_, opens);
  EXPECT_TRUE(worker_.calls.empty());
  finishPublication();
  EXPECT_NE(index_, nullptr);
  // The queued open finds the new index published and leaves it alone.
  EXPECT_EQ(worker_.count("indexCheck"), 0);
  EXPECT_EQ(opened_, opens + 1);
}

// A full disk would fail the same way after each edit, so an edit neither starts a preparation nor
// clears the error. Only the explicit retry does both.
TEST_F(IndexLifecycleTest, AFailingFullPreparationIsNotRepeatedAfterEveryEdit) {
  lifecycle_->vaultActivated();
  timers_.advance(kIndexRequestDelay);
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::failure(
      std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::diskFull))));
  EXPECT_EQ(lifecycle_->status().error, kIndexFailedText);
  EXPECT_EQ(indexStatusText(lifecycle_->status()), "Volltextindex fehlgeschlagen · erneut versuchen");
  EXPECT_EQ(logs_, std::vector<std::string>{"index_build/error/diskFull"});
  lifecycle_->scheduleIndex(true);
  timers_.advance(kIndexIdleDelay);
  EXPECT_EQ(builder_.started, 1);
  EXPECT_EQ(lifecycle_->status().error, kIndexFailedText);
  EXPECT_FALSE(lifecycle_->status().busy);
  // The user's retry prepares again.
  lifecycle_->retry();
  EXPECT_EQ(lifecycle_->status().error, std::nullopt);
  timers_.advance(kIndexRequestDelay);
  EXPECT_EQ(builder_.started, 2);
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  finishPublication();
  EXPECT_NE(index_, nullptr);
  EXPECT_TRUE(cancelFolderEmpty());
}

// Three ways in which a file is unusable, with two treatments. Garbage is no database and is
// deleted before the build. SQLite reads an empty file as an empty database, and another schema
// version opens normally, so those two stay until the new file replaces them.
TEST_F(IndexLifecycleTest, BadPublishedFilesAreRebuilt) {
  struct Case {
    const char* name;
    std::string contents;  // "schema 21": an index of another version
    bool removed;          // a damaged file goes before the build
  };
  const Case cases[] = {
      {"garbage", std::string(4096, 'x'), true},
      {"empty", std::string(), false},
      {"schema 21", "schema 21", false},
  };
  for (const Case& c : cases) {
    // Each round starts clean: index released, events and fakes emptied, lifecycle new. Without
    // the fresh builder the start count of 1 would hold in the first round only.
    index_.reset();
    events_.clear();
    builder_ = FakeBuilder{};
    worker_.calls.clear();
    make();
    std::filesystem::create_directories(indexFolder());
    if (c.contents == "schema 21") {
      // The round before ended with a finished index in this place, so this opens that file and
      // marks it as version 21. The connection closes with the block, before the lifecycle looks
      // at the file.
      vardle::db::Connection other(publishedFile(), vardle::db::OpenMode::createIfMissing);
      other.execute("CREATE TABLE t (x); PRAGMA user_version = 21");
    } else {
      std::ofstream(publishedFile(), std::ios::binary | std::ios::trunc) << c.contents;
    }
    lifecycle_->vaultActivated();
    // With the check failing in the worker, the lifecycle has to open the file itself and so finds
    // out what is wrong with it.
    worker_.fail("indexCheck", std::make_exception_ptr(vardle::StateError("No graph")));
    EXPECT_EQ(index_, nullptr) << c.name;
    timers_.advance(kIndexRequestDelay);
    ASSERT_EQ(builder_.started, 1) << c.name;
    // Safe to read the first event, because a started preparation has traced at least one. For the
    // kept files that first event is "prepare".
    EXPECT_EQ(events_.front() == "removed:search.sqlite", c.removed) << c.name;
    finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
    finishPublication();
    EXPECT_NE(index_, nullptr) << c.name;
  }
}

// Answers that belong to a vault already left must not act on the next one. Two lessons are tried:
// a damaged file, which leads to a deletion, and a failed preparation, which holds back further
// ones.
TEST_F(IndexLifecycleTest, WhatAnOldVaultsFailuresTeachStaysWithThatVault) {
  // Vault A's published file is damaged; B's is current.
  std::filesystem::create_directories(indexFolder());
  std::ofstream(publishedFile(), std::ios::binary) << std::string(4096, 'x');
  lifecycle_->vaultActivated();
  ASSERT_EQ(worker_.calls.size(), 1u);
  vault_ = IndexedVault{scratch_ / "vault-b", "vault-b-id", nullptr};
  // vault_ is already B here, so this writes B's file and leaves A's damaged one alone.
  writePublishedIndex();
  lifecycle_->vaultActivated();
  // The queue answers the oldest first, so this failure goes to A's check although B is open.
  // Taken for B's, it could withdraw or delete a good index.
  worker_.fail("indexCheck", std::make_exception_ptr(vardle::StateError("No graph")));
  worker_.answer("indexCheck", Json::array({Json(std::int64_t(0)), Json(true)}));
  EXPECT_NE(index_, nullptr);
  EXPECT_TRUE(std::filesystem::exists(publishedFile()));
  // A's full preparation failing after the switch holds nothing back for B.
  lifecycle_->scheduleIndex(false);
  timers_.advance(kIndexRequestDelay);
  worker_.answer("index", inPlaceReply(false));
  ASSERT_EQ(builder_.started, 1);
  vault_ = IndexedVault{scratch_ / "vault-c", "vault-c-id", nullptr};
  lifecycle_->vaultActivated();
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::failure(
      std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::diskFull))));
  // An edit in C before its first run: the merged run still prepares C's index.
  lifecycle_->scheduleIndex(true);
  timers_.advance(kIndexIdleDelay);
  // One preparation for B and one for C. A failure carried over would have made the edit in C hold
  // its build back, as it does within a single vault.
  EXPECT_EQ(builder_.started, 2);
  EXPECT_FALSE(std::count(events_.begin(), events_.end(), "removed:search.sqlite"));
}

// The failure comes from a reader, outside of any run. Only an IndexDamaged for the published
// object leads to a rebuild; the runtime_error before it leaves the same object in place.
TEST_F(IndexLifecycleTest, ADamagedIndexFoundByAQueryIsWithdrawnAndRebuilt) {
  buildFirstIndex();
  const SharedSearchIndex damaged = index_;
  // Another object's failure, or another failure, changes nothing.
  lifecycle_->reportFailure(damaged, std::make_exception_ptr(std::runtime_error("busy")));
  EXPECT_EQ(index_, damaged);
  events_.clear();
  lifecycle_->reportFailure(damaged,
                            std::make_exception_ptr(vardle::search_index::IndexDamaged("malformed", 11)));
  EXPECT_EQ(index_, nullptr);
  timers_.advance(kIndexRequestDelay);
  ASSERT_EQ(builder_.started, 2);
  EXPECT_EQ(worker_.count("index"), 0);
  // Withdrawn first, then deleted, then rebuilt: the file is not removed while it is still
  // published. The worker is not asked for an update, as there is no usable file to update.
  EXPECT_EQ(events_, (std::vector<std::string>{"publish:none", "removed:search.sqlite", "prepare"}));
}

// Here the damage is reported by the worker as a FormatError with a message and not as
// IndexDamaged. The outcome has to be the same: withdrawal, then a full build.
TEST_F(IndexLifecycleTest, ADamagedIndexFoundByTheUpdateIsRebuilt) {
  buildFirstIndex();
  lifecycle_->scheduleIndex(true);
  timers_.advance(kIndexIdleDelay);
  worker_.fail("index", std::make_exception_ptr(vardle::FormatError("Search index damaged: malformed")));
  EXPECT_EQ(index_, nullptr);
  timers_.advance(kIndexRequestDelay);
  EXPECT_EQ(builder_.started, 2);
  EXPECT_TRUE(cancelFolderEmpty());
}

// The file is deleted by hand after the first signal, so its return shows a new touch. At 999,999
// microseconds of wall time nothing happens; one more makes the full second and the file comes
// back.
TEST_F(IndexLifecycleTest, BusySignalsTouchTheBusyFileOnceASecond) {
  lifecycle_->vaultActivated();
  timers_.advance(kIndexRequestDelay);
  // The busy file sits beside the cancel marker of the same run, so the empty folder at the end
  // shows that both are cleared away.
  const std::string busy = builder_.preparations.front().cancelFile + ".busy";
  lifecycle_->signalBusy();
  EXPECT_TRUE(std::filesystem::exists(busy));
  std::filesystem::remove(busy);
  wallMicros_ += 999'999;
  lifecycle_->signalBusy();
  EXPECT_FALSE(std::filesystem::exists(busy));
  wallMicros_ += 1;
  lifecycle_->signalBusy();
  EXPECT_TRUE(std::filesystem::exists(busy));
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::success(IndexBuildReport{}));
  finishPublication();
  EXPECT_TRUE(cancelFolderEmpty());
}

// The first build announces nothing, so the list holds just the text of the later requests. The
// second request joins the one already waiting and stays silent.
TEST_F(IndexLifecycleTest, ALaterRequestAnnouncesOnce) {
  buildFirstIndex();
  lifecycle_->scheduleIndex(false);
  lifecycle_->scheduleIndex(false);
  EXPECT_EQ(announcements_,
            std::vector<std::string>{"Volltextindex wird aktualisiert. Treffer können veraltet sein."});
}

// The result becomes ready only when the run has settled. Anyone deleting files after it can rely
// on no preparation still writing.
TEST_F(IndexLifecycleTest, CleaningWaitsForTheRunningRun) {
  lifecycle_->vaultActivated();
  timers_.advance(kIndexRequestDelay);
  const device::AsyncResult<void> stopped = lifecycle_->stopForCleaning();
  EXPECT_FALSE(stopped.ready());
  finishPreparation(vardle::worker::Outcome<IndexBuildReport>::failure(
      std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::cancelled))));
  EXPECT_TRUE(stopped.ready());
  EXPECT_TRUE(builder_.publications.empty());
  EXPECT_TRUE(cancelFolderEmpty());
}

// The worker's 5 is a made-up number on purpose. After the new document the shown count is 5 + 1 =
// 6, whereas a full count would give 2, so 6 proves that the count was derived.
TEST_F(IndexLifecycleTest, TheStaleCountAfterAnEditStartsFromTheChecksCount) {
  testing::StaleVault vault;
  const std::string first = vardle::testkit::numberedId(11);
  vault.commit({vault.document(first, "eins")});
  vault_.graph = vault.open();
  // Every document of the graph indexed but `first`: one stale.
  writePublishedIndex();
  {
    // This scope closes the test's own index before the lifecycle opens the same file.
    SearchIndex rows(publishedFile(), vardle::db::OpenMode::existing, SearchIndex::InCallingThread{});
    for (const auto& [id, head] : vault_.graph->currentDocumentHeads())
      if (id != first) testing::recordIndexedRevision(rows.connection(), id, head);
  }
  lifecycle_->vaultActivated();
  // The worker's count (here deliberately not the index's) is remembered with the graph.
  worker_.answer("indexCheck", Json::array({Json(std::int64_t(5)), Json(false)}));
  EXPECT_EQ(staleCount_, 5);
  // A new document, not indexed: the count derives from 5, asking only about it.
  vault.commit({vault.document(vardle::testkit::numberedId(12), "zwei")});
  // Opening again gives a new graph that continues the former one, which is what allows counting
  // only the difference.
  vault_.graph = vault.open();
  lifecycle_->scheduleIndex(true);
  EXPECT_EQ(staleCount_, 6);
  // Graphs that are not derived from each other are counted in full.
  testing::StaleVault other;
  vault_.graph = other.open();
  lifecycle_->scheduleIndex(true);
  EXPECT_EQ(staleCount_, 1);
}

// The count of 5 was asked for the first graph but arrives when the second is open. It is shown,
// yet not remembered for the second graph.
TEST_F(IndexLifecycleTest, AGraphChangedDuringTheCheckIsCountedInFull) {
  testing::StaleVault vault;
  vault.commit({vault.document(vardle::testkit::numberedId(11), "eins")});
  vault_.graph = vault.open();
  writePublishedIndex();
  lifecycle_->vaultActivated();
  vault.commit({vault.document(vardle::testkit::numberedId(12), "zwei")});
  vault_.graph = vault.open();
  worker_.answer("indexCheck", Json::array({Json(std::int64_t(5)), Json(false)}));
  EXPECT_EQ(staleCount_, 5);
  lifecycle_->scheduleIndex(true);
  // Nothing indexed: the inbox and both documents.
  EXPECT_EQ(staleCount_, 3);
}

// Counting runs in the index's thread and its answers are held here, so two requests can be under
// way together before either is answered.
TEST_F(IndexLifecycleTest, AnOlderCountArrivingLateIsNotShown) {
  heldAnswers_ = std::make_shared<vardle::testkit::HeldWork>();
  // SetUp already made a lifecycle; this one starts with the held answers in force.
  make();
  testing::StaleVault vault;
  vault.commit({vault.document(vardle::testkit::numberedId(11), "eins")});
  vault_.graph = vault.open();
  writePublishedIndex();
  lifecycle_->vaultActivated();
  worker_.answer("indexCheck", Json::array({Json(std::int64_t(5)), Json(false)}));
  vault.commit({vault.document(vardle::testkit::numberedId(12), "zwei")});
  vault_.graph = vault.open();
  // Two requests, each counting from the check's 5 in the index's thread.
  lifecycle_->scheduleIndex(true);
  lifecycle_->scheduleIndex(true);
  // Waits until both counts are done and held, since otherwise the release could deliver just one
  // and the test would depend on timing.
  ASSERT_TRUE(heldAnswers_->waitForPending(2));
  heldAnswers_->runHeld();
  // Only the newer request's count is shown.
  EXPECT_EQ(staleCounts_, (std::vector<std::int64_t>{5, 6}));
  // The newer count is remembered with its graph: the next request asks the index nothing.
  lifecycle_->scheduleIndex(true);
  // The extra 6 appears without another release of held answers, so it cannot have come from the
  // index.
  EXPECT_EQ(staleCounts_, (std::vector<std::int64_t>{5, 6, 6}));
  lifecycle_.reset();
}

// The request is dropped at once and not kept for later: nothing is pending, and even the longer
// idle delay brings no start.
TEST_F(IndexLifecycleTest, WithoutAVaultNothingIsScheduled) {
  open_ = false;
  lifecycle_->scheduleIndex(false);
  EXPECT_FALSE(lifecycle_->status().pending);
  timers_.advance(kIndexIdleDelay);
  EXPECT_EQ(builder_.started, 0);
}

}  // namespace
}  // namespace qavro::search
