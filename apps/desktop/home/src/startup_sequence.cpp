/*
 * Runs the start-up steps one after the other: recent vaults, interrupted jobs, shortcuts,
 * preferences, notifications, then the choice of what to open. The loading callbacks ignore the
 * result of their step, so a failed load does not stop the chain, while a window that is gone ends
 * it by completing the same promise. A link arriving from outside takes its own path but shares
 * vaultRequested and startupOpen with the chain, which keeps the two from opening vaults against
 * each other.
 */
#include "desktop_home/startup_sequence.h"

#include "async_steps.h"

namespace qavro::home {
struct StartupSequence::Core {
  StartupSteps steps;
  state::Alive home;
  bool vaultRequested = false;
  // Set only while the recent vault is being opened, so that an outside link can wait for it.
  std::optional<device::AsyncResult<void>> startupOpen;
  device::AsyncPromise<void> done;

  void loadRecent(std::shared_ptr<Core> self, std::optional<std::string> initialLink) {
    afterStep(startStep<void>(steps.loadRecentVaults), [self, initialLink](const auto&) {
      if (!self->home()) return self->done.complete();
      if (self->steps.offerInterruptedJobs) {
        try {
          self->steps.offerInterruptedJobs();
        } catch (...) {
        }
      }
      self->loadShortcuts(self, initialLink);
    });
  }

  void loadShortcuts(std::shared_ptr<Core> self, std::optional<std::string> initialLink) {
    afterStep(startStep<void>(steps.loadShortcuts), [self, initialLink](const auto&) {
      if (!self->home()) return self->done.complete();
      afterStep(startStep<void>(self->steps.loadPreferences), [self, initialLink](const auto&) {
        if (!self->home()) return self->done.complete();
        afterStep(startStep<void>(self->steps.initializeNotifications), [self, initialLink](const auto&) {
          if (!self->home()) return self->done.complete();
          self->takeLink(self, initialLink);
        });
      });
    });
  }

  void takeLink(std::shared_ptr<Core> self, std::optional<std::string> initialLink) {
    // A link given at launch wins, and the pending one is then not taken.
    if (initialLink) return decide(self, initialLink);
    afterStep(startStep<std::optional<std::string>>(steps.takePendingDeepLink), [self](const auto& pending) {
      std::optional<std::string> link;
      if (!pending.failure()) link = pending.get();
      self->decide(self, std::move(link));
    });
  }

  void decide(std::shared_ptr<Core> self, std::optional<std::string> link) {
    if (!home()) return done.complete();
    if (link) {
      afterStep(startStep<void>([&] { return steps.openDeepLink(*link); }),
                [self](const auto&) { self->done.complete(); });
      return;
    }
    std::optional<device::RecentVault> first = steps.firstRecent ? steps.firstRecent() : std::nullopt;
    bool open = steps.vaultOpen && steps.vaultOpen();
    // Read this late on purpose of order: a vault requested while the loads were still running
    // keeps the recent one from being opened.
    if (!vaultRequested && !open && first) {
      startupOpen = startStep<void>([&] { return steps.openRecentAtStartup(*first); });
      afterStep(*startupOpen, [self](const auto&) {
        self->startupOpen.reset();
        if (!self->home()) return self->done.complete();
        // A bench run starts only after the opening attempt has ended, and `done` then waits for
        // the bench as well.
        std::optional<std::string> bench = self->steps.benchMode ? self->steps.benchMode() : std::nullopt;
        if (!bench) return self->done.complete();
        afterStep(startStep<void>([&] { return self->steps.runBench(*bench); }),
                  [self](const auto&) { self->done.complete(); });
      });
      return;
    }
    if (!vaultRequested && !open) {
      afterStep(startStep<void>(steps.offerFirstRunGuide), [self](const auto&) { self->done.complete(); });
      return;
    }
    done.complete();
  }
};

StartupSequence::StartupSequence(StartupSteps steps, state::Alive home) : core_(std::make_shared<Core>()) {
  core_->steps = std::move(steps);
  core_->home = std::move(home);
}

device::AsyncResult<void> StartupSequence::runFirstFrame(std::optional<std::string> initialDeepLink) {
  if (!core_->home()) {
    core_->done.complete();
  } else {
    core_->loadRecent(core_, std::move(initialDeepLink));
  }
  return core_->done.result();
}

device::AsyncResult<void> StartupSequence::handleExternalDeepLink(std::string link) {
  // Set before any waiting, so a chain that has not yet reached its choice opens no recent vault
  // and offers no guide.
  core_->vaultRequested = true;
  // An opening already under way is awaited first; the link is opened after it, whether it
  // succeeded or not.
  device::AsyncResult<void> waitFor =
      core_->startupOpen ? *core_->startupOpen : device::AsyncResult<void>::completed();
  device::AsyncPromise<void> opened;
  std::shared_ptr<Core> self = core_;
  afterStep(waitFor, [self, opened, link](const auto&) mutable {
    if (!self->home()) return opened.complete();
    device::AsyncResult<void> opening = startStep<void>([&] { return self->steps.openDeepLink(link); });
    device::forwardTo(opening, opened);
  });
  return opened.result();
}

void StartupSequence::markVaultRequested() { core_->vaultRequested = true; }
bool StartupSequence::vaultRequested() const { return core_->vaultRequested; }
bool StartupSequence::startupOpenRunning() const { return core_->startupOpen.has_value(); }

}  // namespace qavro::home
