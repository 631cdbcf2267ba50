// The home's semantic state against a fake client and manual timers: the
// sync's delays and follow-ups, progress throttling, runs overtaken by a stop
// or a vault switch, the preference switch, and similar passages turned
// into hits for quick open and the global search.

#include "desktop_search/semantic_home.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../lifecycle/stale_test_vault.h"
#include "../manual_timers.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/vault_error.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::search {
namespace {

namespace fs = std::filesystem;
using vardle::search_index::SearchHit;
using vardle::semantic::SimilarPassage;

using SemanticTimers = testing::ManualTimers;

// What the fake clients were asked, shared with the test (the home owns the
// client and drops it on a stop).
struct SemanticCalls {
  // One recorded sync call. The promise lets a test decide when and how the call ends, and the
  // progress callback lets it report in the run's name.
  struct Sync {
    std::string vaultFolder, graphCache, indexFolder, vaultId, cancelMarker;
    SemanticClient::Progress progress;
    device::AsyncPromise<semantic::SemanticSyncResult> promise;
  };
  struct Search {
    std::string indexFolder, query, vaultId;
    // Only the number of heads is kept, which is enough to see that the whole graph was passed.
    std::size_t heads = 0;
    device::AsyncPromise<std::vector<SimilarPassage>> promise;
  };
  // A deque keeps references to its elements valid when more are added at the end, which the tests
  // need because they hold on to a call while later ones arrive. Clearing it ends that.
  std::deque<Sync> syncs;
  std::deque<Search> searches;
  int clientsMade = 0;
  int shutDowns = 0;
  // For each sync pending at a shutdown: whether its cancel marker was written.
  std::vector<bool> markedAtShutDown;
};

// Records each call and leaves it pending until the test settles its promise. The record lives in
// the shared calls object, so it can still be inspected after the home has dropped this client.
class FakeSemanticClient final : public SemanticClient {
 public:
  explicit FakeSemanticClient(std::shared_ptr<SemanticCalls> calls) : calls_(std::move(calls)) {}
  device::AsyncResult<std::vector<SimilarPassage>> search(const vardle::semantic::RevisionMap& heads,
                                                          const std::string& indexFolder,
                                                          const std::string& query,
                                                          const std::string& vaultId) override {
    calls_->searches.push_back({indexFolder, query, vaultId, heads.size(), {}});
    return calls_->searches.back().promise.result();
  }
  device::AsyncResult<semantic::SemanticSyncResult> sync(
      const std::string& vaultFolder, const std::string& graphCacheFolder, const std::string& indexFolder,
      const std::string& vaultId, const std::string& cancelMarker, Progress progress) override {
    // The values are matched to the members of Sync by position, so the order here must follow
    // that struct.
    calls_->syncs.push_back(
        {vaultFolder, graphCacheFolder, indexFolder, vaultId, cancelMarker, std::move(progress), {}});
    return calls_->syncs.back().promise.result();
  }
  // As the real client: every pending call fails.
  void shutDown() override {
    ++calls_->shutDowns;
    const auto stopped = std::make_exception_ptr(vardle::StateError("Semantic worker stopped"));
    // Calls that have already ended are skipped, since a promise is settled once. Failing a
    // promise runs the home's handler at once; that handler must not start another call, because
    // adding to the deque would invalidate this loop's iterators.
    for (auto& sync : calls_->syncs)
      if (!sync.promise.result().ready()) {
        // The marker is looked up before the promise fails, because the home removes it while
        // handling the failure.
        calls_->markedAtShutDown.push_back(std::filesystem::exists(sync.cancelMarker));
        sync.promise.fail(stopped);
      }
    for (auto& search : calls_->searches)
      if (!search.promise.result().ready()) search.promise.fail(stopped);
  }

 private:
  std::shared_ptr<SemanticCalls> calls_;
};

// The duration is a filler; the tests steer the home through the other three counts.
semantic::SemanticSyncResult syncReport(std::int64_t embedded, std::int64_t indexed,
                                        std::int64_t remaining = 0) {
  return {
      .embeddedDocuments = embedded, .indexedDocuments = indexed, .milliseconds = 5, .remaining = remaining};
}

SimilarPassage passage(const std::string& documentId, double score, const std::string& blockId = "b1") {
  return {.documentId = documentId, .blockId = blockId, .score = score, .preview = "Vorschau " + documentId};
}

// Runs a real home over a small real vault with a fake client and hand-driven time. The sources
// read the fixture's members on each call, so a test can change the model, the preference or the
// open vault after the home has been made.
class SemanticHomeTest : public ::testing::Test {
 protected:
  SemanticHomeTest() {
    // The folder must exist before a run writes its marker there, and the emptiness check would
    // throw on a missing one.
    fs::create_directories(scratch_ / "device/cancel");
    for (int n = 1; n <= 3; ++n) {
      ids_.push_back(vardle::testkit::numberedId(n));
      vault_.commit({vault_.document(ids_.back(), "Notiz " + std::to_string(n))});
    }
    // Opened after the commits so that all three notes are in it. Together with the start page the
    // graph has four documents, which the percentages below rest on.
    graph_ = vault_.open();
    open_ = SemanticVault{scratch_ / "vault-a", "vault-a-id", graph_};
    make();
  }

  void make() {
    SemanticHomeSources sources{.cancelSources = vardle::testkit::realCancelSources()};
    sources.modelDirectory = [this]() -> std::optional<fs::path> {
      if (!modelInstalled_) return std::nullopt;
      return fs::path(scratch_ / "model");
    };
    sources.makeClient = [this](const fs::path&) {
      // Counting here shows whether the home reused its client or made a new one.
      ++calls_->clientsMade;
      return std::make_unique<FakeSemanticClient>(calls_);
    };
    sources.enabled = [this] { return enabled_; };
    sources.openVault = [this] { return open_; };
    sources.localState = [this](const std::string& vaultId, const std::string&) {
      return scratch_ / ("device/" + vaultId);
    };
    sources.graphCacheFor = [this](const std::string&) { return scratch_ / "device/graph"; };
    sources.cancelFolder = [this] { return scratch_ / "device/cancel"; };
    // Numbered names make the marker paths predictable: the first run's is run-1.cancel.
    sources.newUuid = [this] { return "run-" + std::to_string(++uuids_); };
    sources.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
      return timers_.start(delay, std::move(fire));
    };
    sources.cancelTimer = [this](SemanticHomeSources::Timer id) { timers_.cancel(id); };
    // The clock comes from the same object as the timers, so one advance() moves both the due
    // timers and the time that throttles progress.
    sources.steadyMicros = [this] { return std::chrono::microseconds(timers_.now()).count(); };
    sources.mounted = [this] { return mounted_; };
    // Stands for the rebuild of the surrounding view; the count shows whether a change was
    // announced.
    sources.changed = [this] { ++rebuilds_; };
    sources.logFailure = [this](std::string_view operation, std::exception_ptr) {
      logged_.push_back(std::string(operation));
    };
    home_ = SemanticHome::create(std::move(sources));
  }

  // The vault's current documents (its own start page among them).
  std::int64_t documents() const { return std::int64_t(graph_->currentDocumentHeads().size()); }
  bool cancelFolderEmpty() const { return fs::is_empty(scratch_ / "device/cancel"); }
  // Starts a run now and returns its call.
  SemanticCalls::Sync& startRun() {
    // Skips the delay timer. If a run is already going, no call is added and the reference
    // returned below is that of the latest earlier call.
    home_->runSync();
    // The ASSERT_ macros return without a value and so do not compile in a function that returns a
    // reference.
    EXPECT_FALSE(calls_->syncs.empty());
    return calls_->syncs.back();
  }

  vardle::testkit::ScratchDirectory scratch_;
  testing::StaleVault vault_;
  std::vector<std::string> ids_;
  std::shared_ptr<const vardle::VaultGraph> graph_;
  std::optional<SemanticVault> open_;
  SemanticTimers timers_;
  std::shared_ptr<SemanticCalls> calls_ = std::make_shared<SemanticCalls>();
  bool modelInstalled_ = true;
  bool enabled_ = true;
  bool mounted_ = true;
  int uuids_ = 0;
  int rebuilds_ = 0;
  std::vector<std::string> logged_;
  // Declared last and therefore destroyed first: its destructor shuts the client down and may
  // still call the sources, which use the members above.
  std::shared_ptr<SemanticHome> home_;
};

TEST_F(SemanticHomeTest, EachTriggerArmsTheOneTimerWithItsDelay) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay;
  };
  for (const Case& c : {Case{"after a saved edit", kSemanticSyncAfterEdit},
                        Case{"after another index request", kSemanticSyncOtherwise},
                        Case{"switched on", kSemanticSyncSwitchedOn}}) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the counts below refer to this trigger alone.
    calls_->syncs.clear();
    if (c.delay == kSemanticSyncSwitchedOn)
      home_->similaritySearchSwitched(true);
    else
      home_->scheduleSync(c.delay);
    EXPECT_EQ(timers_.lastDelay(), c.delay);
    // One millisecond before the delay nothing may have started; the next one has to start exactly
    // one run.
    timers_.advance(c.delay - std::chrono::milliseconds(1));
    EXPECT_TRUE(calls_->syncs.empty());
    timers_.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(calls_->syncs.size(), 1u);
    // Reporting all documents as indexed ends the run without a follow-up, so the next case starts
    // with no run going and no timer armed.
    calls_->syncs.front().promise.complete(syncReport(0, documents()));
  }
  EXPECT_EQ(kSemanticSyncAfterEdit, std::chrono::seconds(25));
  EXPECT_EQ(kSemanticSyncOtherwise, std::chrono::seconds(45));
  EXPECT_EQ(kSemanticSyncSwitchedOn, std::chrono::seconds(2));
}

TEST_F(SemanticHomeTest, ABurstOfEditsLeadsToOneRunAfterTheLast) {
  // The edits fall at 0, 10, 20 and 30 s and the loop ends at 40 s. Each one replaces the timer
  // before it, so only the last counts: 30 + 25 = 55 s, reached by the 15 s below. Without the
  // replacement the first timer would have fired at 25 s.
  for (int edit = 0; edit < 4; ++edit) {
    home_->scheduleSync(kSemanticSyncAfterEdit);
    timers_.advance(std::chrono::seconds(10));
  }
  EXPECT_TRUE(calls_->syncs.empty());
  timers_.advance(std::chrono::seconds(15));
  ASSERT_EQ(calls_->syncs.size(), 1u);
  const SemanticCalls::Sync& sync = calls_->syncs.front();
  EXPECT_EQ(sync.vaultFolder, scratch_ / "vault-a");
  EXPECT_EQ(sync.graphCache, scratch_ / "device/graph");
  EXPECT_EQ(sync.indexFolder, scratch_ / "device/vault-a-id");
  EXPECT_EQ(sync.vaultId, "vault-a-id");
  EXPECT_EQ(sync.cancelMarker, scratch_ / "device/cancel/run-1.cancel");
  // While the run is going no other timer waits, so a burst leaves nothing behind.
  EXPECT_EQ(timers_.pending(), 0u);
}

TEST_F(SemanticHomeTest, NothingIsArmedOrRunWithoutModelPreferenceOrVault) {
  struct Case {
    const char* name;
    bool model, enabled, vault, blocked;
  };
  // Each case takes away one condition and leaves the others in place.
  for (const Case& c :
       {Case{"no model", false, true, true, false}, Case{"preference off", true, false, true, false},
        Case{"no vault", true, true, false, false}, Case{"files block writes", true, true, true, true}}) {
    SCOPED_TRACE(c.name);
    modelInstalled_ = c.model;
    enabled_ = c.enabled;
    open_ = c.vault ? std::optional(SemanticVault{scratch_ / "vault-a", "vault-a-id", graph_, c.blocked})
                    : std::nullopt;
    home_->scheduleSync(kSemanticSyncOtherwise);
    timers_.advance(kSemanticSyncOtherwise);
    // The direct call goes past the timer, so the conditions must also hold back the run itself
    // and not only its scheduling.
    home_->runSync();
    EXPECT_TRUE(calls_->syncs.empty());
  }
  // Not even a client is made while one of the conditions is unmet.
  EXPECT_EQ(calls_->clientsMade, 0);
  modelInstalled_ = false;
  enabled_ = true;
  EXPECT_EQ(home_->status().kind, SemanticStatus::Kind::noModel);
  EXPECT_EQ(semanticStatusLine(home_->status()),
            l10n::tr("Ähnliche Inhalte: Modell nicht installiert – nur wörtliche Suche"));
  // Without a model nothing is looked up either.
  const auto hits = home_->similarHits("Ein langer Text", {});
  // The result is ready without anyone settling a promise, so callers need no special path for a
  // missing model.
  ASSERT_TRUE(hits.ready());
  EXPECT_TRUE(hits.get().empty());
  EXPECT_TRUE(calls_->searches.empty());
}

TEST_F(SemanticHomeTest, ProgressShowsAtMostOnceEvery750Milliseconds) {
  SemanticCalls::Sync& sync = startRun();
  // Taken after the start, so that a rebuild caused by the start itself is not counted.
  const int before = rebuilds_;
  timers_.advance(std::chrono::milliseconds(500));
  sync.progress(1, 3);
  EXPECT_EQ(home_->status().total, 0) << "500 ms after the start is too early";
  EXPECT_EQ(rebuilds_, before);
  // Now 800 ms after the start, past the 750 ms limit, so this report is shown. 2 of 3 is 66.7 and
  // the line shows 66: the percentage is cut off, not rounded.
  timers_.advance(std::chrono::milliseconds(300));
  sync.progress(2, 3);
  EXPECT_EQ(home_->status().done, 2);
  EXPECT_EQ(home_->status().kind, SemanticStatus::Kind::syncing);
  EXPECT_EQ(semanticStatusLine(home_->status()),
            l10n::tr("Ähnliche Inhalte: Index wird aufgebaut ({0} %)", {"66"}));
  EXPECT_EQ(rebuilds_, before + 1);
  timers_.advance(std::chrono::milliseconds(700));
  sync.progress(3, 3);
  EXPECT_EQ(home_->status().done, 2) << "700 ms after the last shown one";
  // The toolbar shows the sync 2 s after its first shown progress.
  EXPECT_FALSE(home_->status().busyShown);
  // The first shown progress came at 800 ms and the time is now 500 + 300 + 700 + 1300 = 2800 ms,
  // exactly 2 s later.
  timers_.advance(std::chrono::milliseconds(1300));
  EXPECT_TRUE(home_->status().busyShown);
  sync.promise.complete(syncReport(3, documents()));
  EXPECT_EQ(home_->status().kind, SemanticStatus::Kind::complete);
  EXPECT_FALSE(home_->status().busyShown);
  EXPECT_EQ(home_->indexed(), documents());
  EXPECT_TRUE(cancelFolderEmpty());
}

TEST_F(SemanticHomeTest, ARunThatLeftDocumentsOutIsFollowedUpOnlyWhenItMadeHeadway) {
  struct Case {
    const char* name;
    semantic::SemanticSyncResult report;
    bool followUp;
  };
  // A follow-up needs both documents still missing from the index and headway, meaning something
  // stored or a remaining count above zero. The third case lacks headway and would otherwise
  // repeat forever; the fourth stored three but misses nothing.
  for (const Case& c : {Case{"stored some, two missing", syncReport(1, 1), true},
                        Case{"nothing stored, more remaining", syncReport(0, 1, 2), true},
                        Case{"nothing stored, none remaining (left out for good)", syncReport(0, 2), false},
                        Case{"all indexed", syncReport(3, documents()), false}}) {
    SCOPED_TRACE(c.name);
    calls_->syncs.clear();
    startRun().promise.complete(c.report);
    EXPECT_EQ(timers_.pending(), c.followUp ? 1u : 0u);
    if (c.followUp) {
      EXPECT_EQ(timers_.lastDelay(), kSemanticSyncFollowUp);
      timers_.advance(kSemanticSyncFollowUp);
      ASSERT_EQ(calls_->syncs.size(), 2u);
      // The follow-up stores nothing and reports all documents as indexed, which ends the chain.
      calls_->syncs.back().promise.complete(syncReport(0, documents()));
    }
    EXPECT_EQ(timers_.pending(), 0u);
  }
}

TEST_F(SemanticHomeTest, AFailedRunIsRecordedLoggedAndNotRetried) {
  startRun().promise.fail(std::make_exception_ptr(vardle::StateError("Embedding model unavailable")));
  EXPECT_TRUE(home_->failed());
  EXPECT_FALSE(home_->syncing());
  // Without a timer the run is not repeated by itself; it takes another trigger.
  EXPECT_EQ(timers_.pending(), 0u);
  EXPECT_EQ(logged_, std::vector<std::string>{"semantic_sync"});
  EXPECT_EQ(semanticStatusLine(home_->status()),
            l10n::tr("Ähnliche Inhalte: Index konnte nicht aktualisiert werden"));
  EXPECT_TRUE(cancelFolderEmpty());
  // The next successful run clears it.
  startRun().promise.complete(syncReport(0, 1));
  EXPECT_FALSE(home_->failed());
  // One of the four documents is indexed, hence 25. The report stored nothing and left nothing
  // remaining, so no follow-up is armed either.
  EXPECT_EQ(semanticStatusLine(home_->status()),
            l10n::tr("Ähnliche Inhalte: {0} % der Dokumente indexiert", {"25"}));
}

TEST_F(SemanticHomeTest, OneRunAtATime) {
  SemanticCalls::Sync& first = startRun();
  // Ignored because the first run has not ended; two runs would otherwise work on the same index
  // folder.
  home_->runSync();
  EXPECT_EQ(calls_->syncs.size(), 1u);
  first.promise.complete(syncReport(3, documents()));
  home_->runSync();
  EXPECT_EQ(calls_->syncs.size(), 2u);
}

TEST_F(SemanticHomeTest, ARunOvertakenByAStopRecordsNothingAndLeavesNoMarker) {
  // A completed run first, so that the indexed count holds a real value which the stop has to
  // reset to -1.
  startRun().promise.complete(syncReport(3, documents()));
  SemanticCalls::Sync& run = startRun();
  run.progress(1, 3);
  // The report just before came right at the start and is too early to show; after a second the
  // next one is.
  timers_.advance(std::chrono::seconds(1));
  run.progress(2, 3);
  EXPECT_EQ(home_->status().done, 2);
  // The stop shuts the client down: its pending sync fails at once.
  home_->stop();
  EXPECT_EQ(calls_->shutDowns, 1);
  EXPECT_FALSE(home_->syncing());
  EXPECT_EQ(home_->indexed(), -1);
  EXPECT_FALSE(home_->failed()) << "an overtaken run's failure is not recorded";
  EXPECT_EQ(home_->status().done, 0);
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(cancelFolderEmpty());
  // The shown progress had armed the 2 s timer for the toolbar, and the stop has to cancel that
  // one too.
  EXPECT_EQ(timers_.pending(), 0u);
  // The next use makes a new client.
  startRun();
  // Unlike switching the preference off, a stop drops the client, so the count goes from 1 to 2.
  EXPECT_EQ(calls_->clientsMade, 2);
}

TEST_F(SemanticHomeTest, AVaultSwitchedDuringASyncIgnoresTheOldRun) {
  startRun().promise.complete(syncReport(3, documents()));
  SemanticCalls::Sync& old = startRun();
  // Activation of another vault: the stop first, then the new vault's run.
  // The fake's shutdown is kept from failing the old run here, so that its
  // late answers can be played.
  auto oldPromise = old.promise;
  // The promise and the callback are copied before clear() destroys the record that old refers to.
  // A copied promise settles the same call, so the home still hears it.
  auto oldProgress = old.progress;
  // With the record gone, the fake's shutdown finds no pending call and leaves the old run open.
  calls_->syncs.clear();
  home_->stop();
  open_ = SemanticVault{scratch_ / "vault-b", "vault-b-id", graph_};
  EXPECT_EQ(home_->status().kind, SemanticStatus::Kind::notSynced);
  EXPECT_EQ(semanticStatusLine(home_->status()), std::nullopt);
  SemanticCalls::Sync& fresh = startRun();
  EXPECT_EQ(fresh.vaultId, "vault-b-id");
  // One second is past the 750 ms limit for the new run, so the old report is ignored for
  // belonging to another run and not for coming too early.
  timers_.advance(std::chrono::seconds(1));
  oldProgress(1, 1);
  EXPECT_EQ(home_->status().total, 0) << "the old run's progress";
  // 99 is a count no run here could truly report, so it would be noticed if it were recorded.
  oldPromise.complete(syncReport(1, 99));
  EXPECT_EQ(home_->indexed(), -1) << "the old run's report";
  EXPECT_TRUE(home_->syncing()) << "the old run's end leaves the new run's flag";
  home_->runSync();
  EXPECT_EQ(calls_->syncs.size(), 1u) << "no second run beside the new vault's";
  fresh.promise.complete(syncReport(3, documents()));
  EXPECT_EQ(home_->indexed(), documents());
  // Both runs have removed their own markers, the overtaken one included.
  EXPECT_TRUE(cancelFolderEmpty());
}

TEST_F(SemanticHomeTest, SwitchingThePreferenceOffCancelsTheRunAndKeepsTheClient) {
  startRun();
  // The preference changes before the home is told, so whatever the home reads while cancelling
  // already sees it as off.
  enabled_ = false;
  home_->similaritySearchSwitched(false);
  EXPECT_EQ(calls_->shutDowns, 1);
  // The marker has to be written before the shutdown, since it is what tells a running sync to
  // give up.
  EXPECT_EQ(calls_->markedAtShutDown, std::vector<bool>{true}) << "cancelled through its marker";
  EXPECT_FALSE(home_->failed()) << "a cancelled run is no failure";
  EXPECT_FALSE(home_->syncing());
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(cancelFolderEmpty());
  EXPECT_EQ(home_->status().kind, SemanticStatus::Kind::off);
  EXPECT_EQ(semanticStatusLine(home_->status()), std::nullopt);
  enabled_ = true;
  home_->similaritySearchSwitched(true);
  timers_.advance(kSemanticSyncSwitchedOn);
  EXPECT_EQ(calls_->syncs.size(), 2u);
  // Shutting down only ends the pending calls; the same client object takes the second run.
  EXPECT_EQ(calls_->clientsMade, 1) << "the client was kept";
}

TEST_F(SemanticHomeTest, BusySignalsRefreshTheRunningRunsBusyMarker) {
  // Without a run there is no marker to refresh, so no file may appear that nobody would remove.
  home_->markBusy();
  EXPECT_TRUE(cancelFolderEmpty());
  SemanticCalls::Sync& run = startRun();
  home_->markBusy();
  // The busy file sits beside the cancel marker under the same name plus ".busy", and the run's
  // end has to remove both.
  EXPECT_TRUE(fs::exists(run.cancelMarker + ".busy"));
  run.promise.complete(syncReport(3, documents()));
  EXPECT_TRUE(cancelFolderEmpty());
  home_->markBusy();
  EXPECT_TRUE(cancelFolderEmpty());
}

TEST_F(SemanticHomeTest, PassagesBecomeHitsWithSummaryAndRoundedPercent) {
  // The second argument names documents to leave out, such as those already found literally.
  const auto result = home_->similarHits("wie geht das", {ids_[0]});
  ASSERT_EQ(calls_->searches.size(), 1u);
  const SemanticCalls::Search& search = calls_->searches.front();
  EXPECT_EQ(search.heads, std::size_t(documents()));
  EXPECT_EQ(search.indexFolder, scratch_ / "device/vault-a-id");
  EXPECT_EQ(search.query, "wie geht das");
  const std::string missing = vardle::testkit::numberedId(77);
  // The best passage belongs to the left-out document. The others keep the client's order: 0.8649
  // stays ahead of 0.875, so the home does not sort by score again.
  calls_->searches.front().promise.complete({passage(ids_[0], 0.99), passage(ids_[1], 0.8649),
                                             passage(ids_[2], 0.875, ""), passage(missing, 0.82)});
  ASSERT_TRUE(result.ready());
  const std::vector<SearchHit> hits = result.get();
  ASSERT_EQ(hits.size(), 3u) << "the left-out document is dropped";
  EXPECT_EQ(hits[0].documentId, ids_[1]);
  EXPECT_EQ(hits[0].title, "Notiz 2");
  EXPECT_EQ(hits[0].reason, "body_semantic");
  EXPECT_EQ(hits[0].blockId, std::optional<std::string>("b1"));
  EXPECT_EQ(hits[0].excerpt, std::optional<std::string>("Vorschau " + ids_[1]));
  EXPECT_EQ(hits[0].pageNumber, std::nullopt);
  // 86.49 is rounded down to 86, and 87.5 below up to 88.
  EXPECT_EQ(hits[0].detail, std::optional<std::string>("86 %"));
  EXPECT_EQ(hits[1].detail, std::optional<std::string>("88 %"));
  EXPECT_EQ(hits[1].blockId, std::nullopt) << "an empty block id";
  // A document the graph does not know still gives a hit, with its id as the title and "note" as
  // its type.
  EXPECT_EQ(hits[2].title, missing) << "missing from the graph";
  EXPECT_EQ(hits[2].documentType, "note");
}

TEST(SemanticPercentText, RoundsHalvesAwayFromZero) {
  struct Case {
    double score;
    const char* text;
  };
  // 0.825 is the telling case: rounding halves to the even number would give 82, while 87.5
  // becomes 88 under either rule.
  for (const Case& c : {Case{0.8649, "86 %"}, Case{0.875, "88 %"}, Case{0.87, "87 %"}, Case{1.0, "100 %"},
                        Case{0.825, "83 %"}, Case{0.0, "0 %"}})
    EXPECT_EQ(semanticPercentText(c.score), c.text) << c.score;
}

TEST(SemanticStatusLine, ReadsTheStateInItsOrder) {
  using Kind = SemanticStatus::Kind;
  // 40 of 200 is 20 %. While syncing, the share comes from done and total instead, 1 of 3 being
  // cut to 33.
  EXPECT_EQ(semanticStatusLine({.kind = Kind::partial, .indexed = 40, .documents = 200}),
            l10n::tr("Ähnliche Inhalte: {0} % der Dokumente indexiert", {"20"}));
  EXPECT_EQ(semanticStatusLine({.kind = Kind::syncing, .done = 1, .total = 3}),
            l10n::tr("Ähnliche Inhalte: Index wird aufgebaut ({0} %)", {"33"}));
  // A complete index and a switched-off search have nothing to tell, so there is no line at all.
  EXPECT_EQ(semanticStatusLine({.kind = Kind::complete, .indexed = 200, .documents = 200}), std::nullopt);
  EXPECT_EQ(semanticStatusLine({.kind = Kind::off}), std::nullopt);
}

TEST_F(SemanticHomeTest, QuickOpenGetsPassagesOnlyForTextsOfFourUnitsAfterThePause) {
  std::vector<std::vector<SearchHit>> applied;
  auto apply = [&](std::vector<SearchHit> hits) { applied.push_back(std::move(hits)); };
  SearchHit literal{
      .documentId = ids_[0], .title = "Notiz 1", .documentType = "note", .reason = "title_exact"};
  // The text is five characters long but only three without the outer spaces, one short of the
  // limit.
  home_->scheduleQuickSimilar(" abc ", {literal}, apply);
  timers_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(calls_->searches.empty()) << "3 units";
  home_->scheduleQuickSimilar("abcd", {literal}, apply);
  // 449 + 1 ms shows that the pause is exactly 450 ms.
  timers_.advance(std::chrono::milliseconds(449));
  EXPECT_TRUE(calls_->searches.empty());
  timers_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(calls_->searches.size(), 1u);
  calls_->searches.back().promise.complete({passage(ids_[0], 0.95), passage(ids_[1], 0.9)});
  ASSERT_EQ(applied.size(), 1u);
  // The callback gets the whole new list, the literal hits first and the passages after them, and
  // not just the additions.
  ASSERT_EQ(applied[0].size(), 2u);
  EXPECT_EQ(applied[0][0], literal);
  EXPECT_EQ(applied[0][1].documentId, ids_[1]) << "the literal hit's document is not appended";
  // Another character typed within the pause: only the newer text is looked up.
  home_->scheduleQuickSimilar("abcde", {}, apply);
  timers_.advance(std::chrono::milliseconds(300));
  home_->scheduleQuickSimilar("abcdef", {}, apply);
  timers_.advance(kQuickSimilarPause);
  // One search for "abcd" and one for "abcdef"; the timer of "abcde" was replaced after 300 of its
  // 450 ms.
  ASSERT_EQ(calls_->searches.size(), 2u);
  EXPECT_EQ(calls_->searches.back().query, "abcdef");
  // An answer overtaken by a newer text is dropped; one without passages applies nothing.
  home_->scheduleQuickSimilar("abcdefg", {}, apply);
  // The latest search is still the one for "abcdef", as the new timer has not fired. Scheduling a
  // newer text is therefore enough to make this answer stale, even before the new search starts.
  calls_->searches.back().promise.complete({passage(ids_[2], 0.9)});
  timers_.advance(kQuickSimilarPause);
  calls_->searches.back().promise.complete({});
  EXPECT_EQ(applied.size(), 1u);
}

TEST_F(SemanticHomeTest, AFailedLookupLeavesTheHitsAndIsLogged) {
  int applied = 0;
  home_->scheduleQuickSimilar("abcd", {}, [&](std::vector<SearchHit>) { ++applied; });
  timers_.advance(kQuickSimilarPause);
  calls_->searches.back().promise.fail(
      std::make_exception_ptr(vardle::StateError("Embedding model unavailable")));
  // The global search asks at once without a pause, so its call can be failed on the next line.
  home_->appendSimilarGlobalHits("abc", {}, std::nullopt, [&](std::vector<SearchHit>) { ++applied; });
  calls_->searches.back().promise.fail(
      std::make_exception_ptr(vardle::StateError("Embedding model unavailable")));
  EXPECT_EQ(applied, 0);
  // Both paths log under the same operation name, once for each failure.
  EXPECT_EQ(logged_, (std::vector<std::string>{"semantic_search", "semantic_search"}));
}

TEST_F(SemanticHomeTest, TheGlobalSearchKeepsOnlyPassagesTheFilterAllows) {
  std::vector<std::vector<SearchHit>> applied;
  auto apply = [&](std::vector<SearchHit> hits) { applied.push_back(std::move(hits)); };
  SearchHit literal{
      .documentId = ids_[0], .title = "Notiz 1", .documentType = "note", .reason = "body_literal"};
  // No filter set means that every document is allowed, unlike an empty set, which would allow
  // none.
  home_->appendSimilarGlobalHits("abc", {literal}, std::nullopt, apply);
  ASSERT_EQ(calls_->searches.size(), 1u) << "3 characters are enough in the global search";
  calls_->searches.back().promise.complete(
      {passage(ids_[0], 0.9), passage(ids_[1], 0.9), passage(ids_[2], 0.85)});
  ASSERT_EQ(applied.size(), 1u);
  // The literal hit plus the second and third note; the passage for the first note is dropped
  // because its document is already listed.
  EXPECT_EQ(applied[0].size(), 3u);
  home_->appendSimilarGlobalHits("abc", {literal}, std::set<std::string>{ids_[0], ids_[2]}, apply);
  calls_->searches.back().promise.complete({passage(ids_[1], 0.9), passage(ids_[2], 0.85)});
  ASSERT_EQ(applied.size(), 2u);
  // The filter removes the second note's passage, which leaves the literal hit and the third note.
  ASSERT_EQ(applied[1].size(), 2u);
  EXPECT_EQ(applied[1][1].documentId, ids_[2]);
  // A filter excluding every passage applies nothing.
  home_->appendSimilarGlobalHits("abc", {literal}, std::set<std::string>{ids_[0]}, apply);
  calls_->searches.back().promise.complete({passage(ids_[1], 0.9)});
  // The count stays at 2: with nothing to append, the callback is not called and the list on
  // screen stays as it is.
  EXPECT_EQ(applied.size(), 2u);
}

TEST_F(SemanticHomeTest, AGoneHomeAppliesNothingButStillRemovesItsMarker) {
  SemanticCalls::Sync& run = startRun();
  auto promise = run.promise;
  // The home must go away although a run is pending, so the run's handler must not keep it alive,
  // and removing the marker must work without the home.
  home_.reset();
  // The destroyed home shut its client down; the pending run failed and cleaned up.
  EXPECT_TRUE(promise.result().ready());
  EXPECT_TRUE(cancelFolderEmpty());
}

TEST(SemanticHomeSources, AMissingMemberIsNamed) {
  SemanticHomeSources sources{.cancelSources = vardle::testkit::realCancelSources()};
  try {
    // Every member but the cancel sources is unset, so the message naming modelDirectory also
    // shows that it is checked before the others.
    SemanticHome::create(std::move(sources));
    // Reached only if create() accepted the incomplete sources.
    FAIL();
  } catch (const vardle::ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Semantic home needs modelDirectory");
  }
}

}  // namespace
}  // namespace qavro::search
