/*
 * Decides whether the app may quit. The run completes with exit at once when nothing is unsaved;
 * otherwise it saves, and asks what to do if unsaved work remains, going round between saving,
 * recovery drafts and the question until an exit or a cancel. One promise carries the answer of
 * the whole loop, and each waiting step holds the core, so the loop can outlive its QuitLoop.
 */
#include "desktop_home/quit_loop.h"

#include "async_steps.h"
#include "desktop_i18n/l10n.h"

namespace qavro::home {
struct QuitLoop::Core : std::enable_shared_from_this<Core> {
  QuitSteps steps;
  OperationLog log;
  state::Alive home;
  device::AsyncPromise<QuitAnswer> answer;

  Core(QuitSteps s, OperationLog l, state::Alive h)
      : steps(std::move(s)), log(std::move(l)), home(std::move(h)) {}

  void exit(const char* outcome) {
    if (outcome) log.log("app_exit", outcome);
    answer.complete(QuitAnswer::exit);
  }

  void saveRound() {
    std::function<device::AsyncResult<void>()> captured;
    // Captured before the save starts, because the window may be gone when it ends. A capture that
    // throws leaves `captured` empty, which then ends in recovery_failed.
    if (steps.captureDrafts) {
      try {
        captured = steps.captureDrafts();
      } catch (...) {
      }
    }
    device::AsyncResult<bool> saving = startStep<bool>(steps.saveAll);
    auto self = shared_from_this();
    saving.whenReady([self, saving, captured] {
      bool saved = !saving.failure() && saving.get();
      // A save that worked is not enough: work that became dirty while it ran must lead to the
      // question, not to an exit.
      if (saved && !self->steps.anyDirty()) return self->exit("saved");
      if (!self->home()) return self->keepCapturedAndExit(captured);
      self->ask();
    });
  }

  void keepCapturedAndExit(const std::function<device::AsyncResult<void>()>& captured) {
    if (!captured) return exit("recovery_failed");
    device::AsyncResult<void> writing = startStep<void>(captured);
    auto self = shared_from_this();
    writing.whenReady(
        [self, writing] { self->exit(writing.failure() ? "recovery_failed" : "recovery_kept"); });
  }

  void ask() {
    device::AsyncResult<UnsavedChoice> asking = startStep<UnsavedChoice>(steps.askUnsaved);
    auto self = shared_from_this();
    asking.whenReady([self, asking] {
      // A question that fails counts as cancel, so the app stays open with its unsaved work.
      UnsavedChoice choice = asking.failure() ? UnsavedChoice::cancel : asking.get();
      switch (choice) {
        case UnsavedChoice::retry:
          return self->saveRound();
        case UnsavedChoice::recovery:
          return self->keepDrafts();
        case UnsavedChoice::cancel:
          return self->answer.complete(QuitAnswer::cancel);
      }
    });
  }

  void keepDrafts() {
    device::AsyncResult<void> writing = startStep<void>(steps.writeRecoveryDrafts);
    auto self = shared_from_this();
    writing.whenReady([self, writing] {
      if (!writing.failure()) return self->exit("recovery_kept");
      if (!self->home()) return self->exit("recovery_failed");
      if (self->steps.showStatus)
        self->steps.showStatus(l10n::tr("Recovery konnte nicht geschrieben werden."));
      self->ask();
    });
  }
};

QuitLoop::QuitLoop(QuitSteps steps, OperationLog log, state::Alive home)
    : core_(std::make_shared<Core>(std::move(steps), std::move(log), std::move(home))) {}

device::AsyncResult<QuitAnswer> QuitLoop::run() {
  // A save still running forces a round even when nothing is dirty any more.
  const bool saveRunning = core_->steps.saveRunning && core_->steps.saveRunning();
  if (!core_->steps.vaultOpen() || (!core_->steps.anyDirty() && !saveRunning)) {
    core_->exit(nullptr);
  } else {
    core_->saveRound();
  }
  return core_->answer.result();
}

}  // namespace qavro::home
