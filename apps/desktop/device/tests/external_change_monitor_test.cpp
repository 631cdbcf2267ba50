/*
 * Drives ExternalChangeMonitor by hand through its scans: a timer tick or a request starts one, a
 * worker computes the fingerprint, and the loop compares it and may call the reload hook.
 * FakeTimers supplies the tick and HeldWork delays the worker, so a test can change the vault or
 * the hooks' answers in the middle of a scan. The fixture records reloads and resumes, which the
 * tests compare with what should have happened.
 */
#include "desktop_device/external_change_monitor.h"

#include <stdexcept>

#include "device_test_support.h"

namespace qavro::device {
namespace {

// A timer the test ticks by hand.
struct FakeTimers {
  // Clears the owner's tick when destroyed, so an empty tick shows that the monitor gave up its
  // timer. The owner must outlive it.
  struct Timer final : RepeatingTimer {
    explicit Timer(FakeTimers& owner) : owner(owner) {}
    ~Timer() override { owner.tick = nullptr; }
    FakeTimers& owner;
  };
  std::function<void()> tick;
  std::chrono::milliseconds period{};
  int started = 0;

  TimerFactory factory() {
    return [this](std::chrono::milliseconds p, std::function<void()> t) {
      period = p;
      tick = std::move(t);
      ++started;
      return std::make_unique<Timer>(*this);
    };
  }
};

// The monitor is declared last because its hooks and its timer refer to the members above; it is
// therefore destroyed first, while they still exist.
struct MonitorFixture {
  std::string fingerprint = "f1";
  bool fingerprintFails = false;
  std::optional<std::string> vault = "/vaults/a";
  bool scanAllowed = true;
  bool reloadFails = false;
  std::vector<bool> reloads;  // the `requested` of each reload
  int resumes = 0;
  FakeTimers timers;
  std::shared_ptr<vardle::testkit::HeldWork> worker = std::make_shared<vardle::testkit::HeldWork>();
  Executor loop = vardle::worker::inlineExecutor();

  ExternalChangeMonitor monitor{
      ChangeMonitorHooks{
          [this](const std::string&) {
            if (fingerprintFails) throw std::runtime_error("walk failed");
            return fingerprint;
          },
          [this] { return vault; },
          [this](bool) { return scanAllowed; },
          [this](bool requested) {
            // Noted before the failure is returned, so reloads counts attempts, not successes.
            reloads.push_back(requested);
            if (reloadFails)
              return AsyncResult<void>::failed(std::make_exception_ptr(std::runtime_error("reload failed")));
            return AsyncResult<void>::completed();
          },
          [this] { ++resumes; },
      },
      timers.factory(), worker, loop};

  // One periodic tick with its worker run.
  void tick() {
    // Calling an empty std::function would throw, so a tick without a running timer fails here
    // instead.
    ASSERT_TRUE(timers.tick);
    timers.tick();
    worker->runAll();
  }
};

TEST(ExternalChangeMonitor, PeriodicScansReloadOnlyOnChange) {
  MonitorFixture f;
  f.monitor.start();
  EXPECT_EQ(f.timers.period, std::chrono::milliseconds(30000));
  // Seeding makes "f1" the known state of this vault, so the first two ticks find no change.
  // Without it the first scan would reload.
  f.monitor.seed("/vaults/a", "f1");
  f.tick();
  f.tick();
  EXPECT_TRUE(f.reloads.empty());
  f.fingerprint = "f2";
  f.tick();
  EXPECT_EQ(f.reloads, std::vector<bool>{false});
  f.tick();
  EXPECT_EQ(f.reloads.size(), 1u);
}

// The fingerprint is still "f1", yet the request reloads. Failures of the reload and of the
// fingerprint both reach the caller, and neither leaves the monitor busy, which would block later
// scans.
TEST(ExternalChangeMonitor, RequestedScanReloadsAnywayAndReportsFailures) {
  MonitorFixture f;
  f.monitor.seed("/vaults/a", "f1");
  auto requested = f.monitor.scan(true);
  f.worker->runAll();
  EXPECT_NO_THROW(requested.get());
  EXPECT_EQ(f.reloads, std::vector<bool>{true});

  f.reloadFails = true;
  auto failing = f.monitor.scan(true);
  f.worker->runAll();
  EXPECT_THROW(failing.get(), std::runtime_error);
  f.fingerprintFails = true;
  auto noFingerprint = f.monitor.scan(true);
  f.worker->runAll();
  EXPECT_THROW(noFingerprint.get(), std::runtime_error);
  EXPECT_FALSE(f.monitor.busy());
}

// A new fingerprint counts as known only after its reload succeeded. The attempts go 1, 2, 2: "f2"
// fails, is tried again, and then is left alone.
TEST(ExternalChangeMonitor, AFailedReloadIsRetriedAtTheNextPeriod) {
  MonitorFixture f;
  f.monitor.start();
  f.monitor.seed("/vaults/a", "f1");
  f.fingerprint = "f2";
  f.reloadFails = true;
  f.tick();  // swallowed
  EXPECT_EQ(f.reloads.size(), 1u);
  f.reloadFails = false;
  f.tick();  // files unchanged since, but the reload never succeeded
  EXPECT_EQ(f.reloads.size(), 2u);
  f.tick();
  EXPECT_EQ(f.reloads.size(), 2u);
}

TEST(ExternalChangeMonitor, OneScanInFlight) {
  MonitorFixture f;
  f.monitor.start();
  // Calls the timer directly, not through the fixture's tick, so that the work stays held and the
  // scan in flight.
  f.timers.tick();
  EXPECT_TRUE(f.monitor.busy());
  f.timers.tick();                        // falls due meanwhile: returns at once
  auto requested = f.monitor.scan(true);  // so does a requested one
  EXPECT_TRUE(requested.ready());
  EXPECT_EQ(f.worker->pending(), 1u);
  f.worker->runAll();
  EXPECT_FALSE(f.monitor.busy());
  EXPECT_EQ(f.reloads.size(), 1u);  // never seeded: the first scan reloads
}

TEST(ExternalChangeMonitor, SkipsWhenItMayNotScanOrTheVaultMoved) {
  MonitorFixture f;
  f.monitor.start();
  f.monitor.seed("/vaults/a", "f1");
  f.fingerprint = "f2";
  f.scanAllowed = false;
  f.tick();
  EXPECT_EQ(f.worker->pending(), 0u);
  f.scanAllowed = true;

  // The scan starts for "/vaults/a" and its result arrives when "/vaults/b" is open. Reloading
  // then would act on the wrong vault, so the result is dropped despite the changed "f2".
  f.timers.tick();
  f.vault = "/vaults/b";  // switched while the fingerprint was computed
  f.worker->runAll();
  EXPECT_TRUE(f.reloads.empty());

  f.tick();  // the new vault was never seeded: reloads once
  f.tick();
  EXPECT_EQ(f.reloads.size(), 1u);

  // With no vault open a tick has nothing to scan.
  f.vault.reset();
  f.tick();
  EXPECT_EQ(f.reloads.size(), 1u);
}

TEST(ExternalChangeMonitor, ResumeOncePerTransitionWhileObserving) {
  MonitorFixture f;
  f.monitor.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(f.resumes, 0);  // not started
  f.monitor.start();
  // Two of the three resumed states follow another state and count; the repeated one does not.
  for (const auto state : {AppLifecycleState::inactive, AppLifecycleState::resumed,
                           AppLifecycleState::resumed, AppLifecycleState::paused, AppLifecycleState::resumed})
    f.monitor.didChangeAppLifecycleState(state);
  EXPECT_EQ(f.resumes, 2);
  // Ends both the timer and the watching of app states.
  f.monitor.dispose();
  EXPECT_FALSE(f.timers.tick);
  f.monitor.didChangeAppLifecycleState(AppLifecycleState::paused);
  f.monitor.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(f.resumes, 2);
}

TEST(ExternalChangeMonitor, ADisposedMonitorsPendingScanEndsWithoutReloading) {
  auto worker = std::make_shared<vardle::testkit::HeldWork>();
  int reloads = 0;
  {
    // Declared before the monitor so that it outlives the timer, which writes to it on
    // destruction. The worker stands outside the block to keep the pending scan.
    FakeTimers timers;
    ExternalChangeMonitor monitor({[](const std::string&) { return std::string("f"); },
                                   [] { return std::optional<std::string>("/v"); }, [](bool) { return true; },
                                   [&](bool) {
                                     ++reloads;
                                     return AsyncResult<void>::completed();
                                   },
                                   [] {}},
                                  timers.factory(), worker, vardle::worker::inlineExecutor());
    monitor.scan(true);
  }
  worker->runAll();  // the state outlives the monitor; the hooks are not called
  EXPECT_EQ(reloads, 0);
}

}  // namespace
}  // namespace qavro::device
