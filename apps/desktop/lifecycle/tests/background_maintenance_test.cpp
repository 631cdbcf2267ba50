// Background packing and history thinning on the virtual clock, over real
// vaults opened by the lifecycle: the timer choreography, the retry that
// follows only the same writer, the once-a-day rule, the reply time limit
// and the reload after a run that thinned the open vault.

#include "desktop_lifecycle/background_maintenance.h"

#include <deque>

#include "lifecycle_fixture.h"
#include "vardle_storage/vault_error.h"

namespace qavro::lifecycle::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The sources handed to the chores are lambdas over this fixture's fields, read at the moment of
// the call, so a test can change readOnly, retention, localNow or the host's flags after start()
// and the next decision sees it. What the chores ask for collects in packs, calls and events.
class BackgroundMaintenanceTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    a = makeVault("a");
    b = makeVault("b");
  }
  void TearDown() override {
    // The chores go before the base class cleans up, because their sources capture this fixture
    // and read the host that the base class owns.
    maintenance.reset();
    LifecycleTest::TearDown();
  }

  // The lifecycle with the chores attached, vault `a` open.
  BackgroundMaintenance& start() {
    auto& lifecycle = make();
    MaintenanceSources s;
    s.session = [this] { return host.current; };
    s.shown = [this] { return host.isShown; };
    s.busy = [this] { return host.isBusy; };
    s.readOnly = [this] { return readOnly; };
    // A record is flattened to operation/outcome/code, for example pack/skipped/diskFull; one
    // without a code ends in the slash.
    s.log = [this](const device::LogEvent& event) {
      events.push_back(event.operation + "/" + event.outcome + "/" + event.code.value_or(""));
    };
    s.reload = [this] {
      ++reloads;
      return AsyncResult<void>::completed();
    };
    s.localState = [this](const std::string& vaultId, const std::string& folder) {
      return localFor(vaultId, folder);
    };
    s.retentionDays = [this] { return retention; };
    s.localNow = [this] { return localNow; };
    s.pack = [this](const WriterPtr& writer) {
      packs.push_back(writer);
      // Looked at before packFails: the pack stays pending until the test settles its entry in
      // pendingPacks, which leaves room for a vault switch in between.
      if (packWaits) {
        pendingPacks.emplace_back();
        return pendingPacks.back().result();
      }
      if (packFails)
        return AsyncResult<void>::failed(
            std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::temporarilyUnavailable)));
      return AsyncResult<void>::completed();
    };
    // No run is answered here. Each call adds one entry to calls and one to replies, so the same
    // index names a run in both, and the test decides when and how that run ends.
    s.thin = [this](const ThinningCall& call) {
      calls.push_back(call);
      replies.emplace_back();
      return replies.back().result();
    };
    s.timers = &clock;
    maintenance = BackgroundMaintenance::create(std::move(s));
    // Attached before the vault opens, so that this first opening already counts as an activation
    // and starts the 120 s to the first thinning.
    lifecycle.setMaintenance(maintenance);
    lifecycle.openVaultAt(a);
    EXPECT_TRUE(host.current) << host.lastStatus();
    return *maintenance;
  }
  void advance(milliseconds step) { clock.advance(step); }
  // at() throws for a run that was never started, so a wrong index fails the test instead of
  // reaching past the end.
  void answer(std::size_t call, vardle::Json reply) { replies.at(call).complete(std::move(reply)); }

  std::string a, b;
  // Declared before maintenance and so destroyed after it, since the chores are given a plain
  // pointer to this clock.
  ui::ManualTimeSource clock;
  std::shared_ptr<BackgroundMaintenance> maintenance;
  bool readOnly = false;
  bool packFails = false;
  bool packWaits = false;
  std::deque<device::AsyncPromise<void>> pendingPacks;
  std::int64_t retention = 30;
  // Local wall time as text, independent of the virtual clock: advancing the clock never changes
  // the day, and a test crosses midnight by assigning a new value.
  std::string localNow = "2026-12-19T10:00:00";
  int reloads = 0;
  std::vector<std::string> events;
  std::vector<WriterPtr> packs;
  std::vector<ThinningCall> calls;
  std::deque<device::AsyncPromise<vardle::Json>> replies;
};

TEST_F(BackgroundMaintenanceTest, TenCommitsWithinTwentySecondsGiveOnePackThirtySecondsAfterTheLast) {
  auto& chores = start();
  // The commits fall at 0, 2 and so on up to 18 s, and the loop leaves the clock at 20 s. The next
  // two steps reach 47.999 s and 48 s, the latter being 18 s plus the 30 s of quiet.
  for (int commit = 0; commit < 10; ++commit) {
    chores.schedulePack();
    advance(milliseconds(2'000));
  }
  // The last commit was at 18 s, 2 s ago.
  advance(milliseconds(27'999));
  EXPECT_TRUE(packs.empty()) << "every commit restarts the 30 s";
  advance(milliseconds(1));
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0], host.current->writer());
  EXPECT_FALSE(chores.packArmed()) << "a success arms nothing further";
  // This also passes the 120 s mark after activation, and still there is only one thinning call in
  // all.
  advance(seconds(1'000));
  EXPECT_EQ(packs.size(), 1u);
  EXPECT_EQ(calls.size(), 1u) << "a finished pack asks for an unforced thinning run";
}

TEST_F(BackgroundMaintenanceTest, AFailedPackIsLoggedAndRetried330sLaterButNotAfterAVaultSwitch) {
  auto& chores = start();
  packFails = true;
  chores.schedulePack();
  advance(seconds(30));
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"pack/skipped/temporarilyUnavailable"}));
  // Checked at 30 s, ahead of the thinning due 120 s after activation, so a call here could only
  // come from the pack.
  EXPECT_TRUE(calls.empty()) << "no thinning after a failed pack";
  advance(seconds(329));
  EXPECT_EQ(packs.size(), 1u);
  advance(seconds(1));
  ASSERT_EQ(packs.size(), 2u) << "the retry comes 300 s plus 30 s after the failure";
  // The retry belongs to the writer whose pack failed, which is why the switch below has to cancel
  // the next one.
  EXPECT_EQ(packs[1], packs[0]);

  // It fails again; meanwhile another vault opens: the old one is not retried.
  controller->openVaultAt(b);
  ASSERT_EQ(host.current->directory(), b);
  // Well beyond the 330 s after which the second failure would have been retried.
  advance(seconds(1'000));
  EXPECT_EQ(packs.size(), 2u);
  EXPECT_FALSE(chores.packArmed());
}

TEST_F(BackgroundMaintenanceTest, AFailureThatArrivesAfterAVaultSwitchArmsNoRetry) {
  auto& chores = start();
  packWaits = true;
  chores.schedulePack();
  advance(seconds(30));
  ASSERT_EQ(pendingPacks.size(), 1u);
  controller->openVaultAt(b);
  ASSERT_EQ(host.current->directory(), b);
  // The pack was started for vault a and ends while b is open. The failure is still recorded, but
  // a retry would now meet a different writer, so none is armed.
  pendingPacks[0].fail(std::make_exception_ptr(vardle::VaultError(vardle::VaultErrorKind::diskFull)));
  EXPECT_EQ(events, (std::vector<std::string>{"pack/skipped/diskFull"})) << "still logged";
  EXPECT_FALSE(chores.packArmed());
  advance(seconds(1'000));
  EXPECT_EQ(packs.size(), 1u);
}

TEST_F(BackgroundMaintenanceTest, AReadOnlyVaultArmsNoPackAndNeverThins) {
  auto& chores = start();
  // Set only after the vault was opened, so the thinning timer of the activation is already
  // running; the read-only state has to be asked again when that timer fires, and a forced request
  // does not get past it either.
  readOnly = true;
  chores.schedulePack();
  EXPECT_FALSE(chores.packArmed());
  chores.maybeThinHistory(true);
  advance(seconds(1'000));
  EXPECT_TRUE(packs.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(BackgroundMaintenanceTest, ThinningStarts120sAfterActivationOncePerDayUnlessForced) {
  auto& chores = start();
  advance(seconds(119));
  EXPECT_TRUE(calls.empty());
  advance(seconds(1));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].vaultPath, a);
  EXPECT_EQ(calls[0].replicaId, host.current->writer()->replicaId());
  EXPECT_EQ(calls[0].localStatePath, localOf(a));
  EXPECT_EQ(calls[0].retentionDays, 30);
  EXPECT_TRUE(chores.thinningRunning());
  // Force lifts the once-a-day rule, not the rule of one run at a time.
  chores.maybeThinHistory(true);
  EXPECT_EQ(calls.size(), 1u) << "one run of this window at a time";
  answer(0, vardle::Json::object({{"status", "nothing"}, {"cutoffDay", "2026-11-19"}}));
  EXPECT_FALSE(chores.thinningRunning());
  EXPECT_EQ(events, (std::vector<std::string>{"history_thinning/ok/nothing"}));
  ASSERT_TRUE(chores.lastThinningResult());
  // The reply carries no time; the chores add it under "at" from localNow.
  EXPECT_EQ((*chores.lastThinningResult())["at"].asString(), localNow);
  EXPECT_EQ((*chores.lastThinningResult())["status"].asString(), "nothing");

  chores.maybeThinHistory();
  EXPECT_EQ(calls.size(), 1u) << "the second unforced run of the day does not start";
  chores.maybeThinHistory(true);
  ASSERT_EQ(calls.size(), 2u) << "a forced run does";
  answer(1, vardle::Json::object({{"status", "error"}, {"type", "VaultError.diskFull"}}));
  // The record takes its code from the reply's status, so the more exact type VaultError.diskFull
  // does not show up in it.
  EXPECT_EQ(events.back(), "history_thinning/error/error");
  localNow = "2026-12-20T00:00:01";
  chores.maybeThinHistory();
  EXPECT_EQ(calls.size(), 3u) << "the next local day runs again";
  answer(2, vardle::Json::object({{"status", "off"}}));
  EXPECT_EQ(reloads, 0) << "only a thinned vault reloads";
  host.isBusy = true;
  chores.maybeThinHistory(true);
  EXPECT_EQ(calls.size(), 3u) << "not while busy";
}

TEST_F(BackgroundMaintenanceTest, AThinnedReplyReloadsOnlyTheVaultThatIsStillOpen) {
  auto& chores = start();
  chores.maybeThinHistory(true);
  answer(0, vardle::Json::object({{"status", "thinned"}, {"removedTransactions", 3}}));
  EXPECT_EQ(reloads, 1);
  chores.maybeThinHistory(true);
  ASSERT_EQ(calls.size(), 2u);
  // The second run was started for a and is still unanswered when b opens. Its reply ends the run
  // and is kept as the last result, but reloading b for a change made in a would be pointless.
  controller->openVaultAt(b);
  ASSERT_EQ(host.current->directory(), b);
  answer(1, vardle::Json::object({{"status", "thinned"}}));
  EXPECT_EQ(reloads, 1) << "the thinned vault is no longer open";
  EXPECT_EQ((*chores.lastThinningResult())["status"].asString(), "thinned") << "the result is kept";
}

TEST_F(BackgroundMaintenanceTest, ARequestWithoutAnswerEndsAfterTenMinutesAsAnErrorAndALateReplyIsDropped) {
  auto& chores = start();
  chores.maybeThinHistory(true);
  advance(kThinningReplyLimit - milliseconds(1));
  EXPECT_TRUE(chores.thinningRunning());
  advance(milliseconds(1));
  EXPECT_FALSE(chores.thinningRunning());
  EXPECT_EQ(events, (std::vector<std::string>{"history_thinning/error/error"}));
  // No reply exists in this case, so the chores write a result of their own with the type crash.
  EXPECT_EQ((*chores.lastThinningResult())["type"].asString(), "crash");

  chores.maybeThinHistory(true);
  ASSERT_EQ(calls.size(), 2u) << "the next forced run is possible";
  // Replies are matched to their run. If this one were taken for the second run, it would end that
  // run early and reload the vault because of its thinned status.
  answer(0, vardle::Json::object({{"status", "thinned"}}));
  EXPECT_TRUE(chores.thinningRunning()) << "the late reply of the first run is dropped";
  EXPECT_EQ(reloads, 0);
  answer(1, vardle::Json::object({{"status", "nothing"}}));
  EXPECT_FALSE(chores.thinningRunning());
  EXPECT_EQ(events.back(), "history_thinning/ok/nothing");
}

TEST_F(BackgroundMaintenanceTest, ARequestThatCannotBeSentWritesNeitherResultNorRecord) {
  auto& chores = start();
  chores.maybeThinHistory(true);
  // The request itself fails, unlike a reply with the status error, which counts as an outcome and
  // is logged.
  replies.at(0).fail(std::make_exception_ptr(vardle::StateError("History thinning service is not running")));
  EXPECT_FALSE(chores.thinningRunning());
  EXPECT_FALSE(chores.lastThinningResult());
  EXPECT_TRUE(events.empty());
  // Had the limit of the failed run survived, it would log an error at this point. Even a run
  // begun by the activation timer at 120 s would reach its own ten minutes only at 720 s, after
  // this step.
  advance(kThinningReplyLimit);
  EXPECT_TRUE(events.empty()) << "the time limit went with the run";
}

TEST_F(BackgroundMaintenanceTest, ClosingTheVaultStopsEveryTimer) {
  auto& chores = start();
  chores.schedulePack();
  controller->closeVault();
  ASSERT_FALSE(host.current);
  // Passes both deadlines that were pending at the close: 30 s for the pack and 120 s for the
  // thinning.
  advance(seconds(1'000));
  EXPECT_TRUE(packs.empty());
  EXPECT_TRUE(calls.empty());
}

TEST(BackgroundMaintenanceSources, EveryMissingSourceIsNamed) {
  try {
    // All sources are absent, yet the message names just one, the session; the check happens in
    // create(), before an object exists that could call an empty function.
    BackgroundMaintenance::create({});
    FAIL() << "no sources";
  } catch (const vardle::ArgumentError& error) {
    EXPECT_STREQ(error.what(), "Maintenance needs session");
  }
}

}  // namespace
}  // namespace qavro::lifecycle::testing
