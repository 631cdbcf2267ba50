/*
 * Watches the open vault for changes by comparing fingerprints, on a timer or on request, and
 * reloads when they differ. A scan claims the single slot, computes the fingerprint through the
 * worker, asks the reload hook if needed, then stores the fingerprint and frees the slot.
 * Callbacks of a running scan keep the core alive, while the timer holds it weakly. Hooks are
 * called without the mutex held, so they may call back into the monitor.
 */
#include "desktop_device/external_change_monitor.h"

#include <mutex>

namespace qavro::device {

struct ExternalChangeMonitor::Core : std::enable_shared_from_this<Core> {
  ChangeMonitorHooks hooks;
  Executor worker;
  Executor loop;

  mutable std::mutex mutex;
  bool busy = false;
  bool observing = false;
  bool disposed = false;  // pending scans then end without reloading
  std::optional<AppLifecycleState> lifecycle;
  std::optional<std::string> seenFingerprint;
  std::string seenFolder;

  // Claims the one scan slot for `requested`; none when a scan may not run.
  std::optional<std::string> claim(bool requested) {
    const auto folder = hooks.currentVault();
    if (!folder) return std::nullopt;
    {
      std::lock_guard lock(mutex);
      if (busy) return std::nullopt;
    }
    // The hook runs unlocked, so another scan may claim the slot meanwhile; that is why busy is
    // tested again before it is set.
    if (!hooks.canScan(requested)) return std::nullopt;
    std::lock_guard lock(mutex);
    if (busy) return std::nullopt;
    busy = true;
    return folder;
  }

  // Whether `fingerprint` is new for `folder` (or the scan was asked for).
  bool needsReload(const std::string& folder, const std::string& fingerprint, bool requested) {
    std::lock_guard lock(mutex);
    if (disposed) return false;
    // The folder counts too: an equal fingerprint in another vault is still new. With nothing
    // seeded, the first scan finds a difference and reloads.
    const bool unchanged = seenFolder == folder && seenFingerprint == fingerprint;
    return requested || !unchanged;
  }

  void remember(const std::string& folder, std::string fingerprint) {
    std::lock_guard lock(mutex);
    seenFolder = folder;
    seenFingerprint = std::move(fingerprint);
  }

  // Each path of a claimed scan ends here. The slot is freed before the promise settles, so a
  // waiter can start another scan at once. Failures reach the caller only for requested scans;
  // timed ones complete quietly.
  void finish(AsyncPromise<void>& done, bool requested, std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      busy = false;
    }
    if (failure && requested) {
      done.fail(failure);
    } else {
      done.complete();
    }
  }

  void reloadIfChanged(const std::string& folder, const std::string& fingerprint, bool requested,
                       AsyncPromise<void> done) {
    // The user may have switched vaults while the fingerprint was computed; its result then no
    // longer applies and is dropped without being remembered.
    if (!needsReload(folder, fingerprint, requested) || hooks.currentVault() != folder) {
      finish(done, requested, nullptr);
      return;
    }
    AsyncResult<void> reloaded = AsyncResult<void>::completed();
    try {
      reloaded = hooks.reload(requested);
    } catch (...) {
      // A hook that throws instead of returning a failed result must still free the slot, or later
      // scans would all find it busy.
      finish(done, requested, std::current_exception());
      return;
    }
    reloaded.whenReady([self = shared_from_this(), reloaded, folder, fingerprint, requested, done]() mutable {
      self->loop.post([self, reloaded, folder, fingerprint, requested, done]() mutable {
        const std::exception_ptr failure = reloaded.failure();
        // Stores the fingerprint taken before the reload, so files changed during it differ at the
        // next scan. After a failed reload the old value stays and the next scan tries again.
        if (!failure) self->remember(folder, fingerprint);
        self->finish(done, requested, failure);
      });
    });
  }

  AsyncResult<void> scan(bool requested) {
    const auto folder = claim(requested);
    if (!folder) return AsyncResult<void>::completed();
    AsyncPromise<void> done;
    // Copies the hook and the folder, so the worker does not touch the core's fields.
    auto computed = runOffThread(
        worker, loop, [fingerprint = hooks.fingerprint, folder = *folder] { return fingerprint(folder); });
    computed.whenReady([self = shared_from_this(), computed, folder = *folder, requested, done]() mutable {
      if (const auto failure = computed.failure()) return self->finish(done, requested, failure);
      self->reloadIfChanged(folder, computed.get(), requested, done);
    });
    return done.result();
  }
};

ExternalChangeMonitor::ExternalChangeMonitor(ChangeMonitorHooks hooks, TimerFactory timers, Executor worker,
                                             Executor loop)
    : core_(std::make_shared<Core>()), timers_(std::move(timers)) {
  core_->hooks = std::move(hooks);
  core_->worker = std::move(worker);
  core_->loop = std::move(loop);
}

ExternalChangeMonitor::~ExternalChangeMonitor() { dispose(); }

// May be called again: the old timer is dropped first. The remembered fingerprint survives
// dispose, so a restart compares with the last known state.
void ExternalChangeMonitor::start() {
  timer_.reset();
  std::weak_ptr<Core> weak = core_;
  timer_ = timers_(std::chrono::duration_cast<std::chrono::milliseconds>(kExternalCheckInterval), [weak] {
    if (auto core = weak.lock()) core->scan(false);
  });
  std::lock_guard lock(core_->mutex);
  core_->observing = true;
  core_->disposed = false;
}

// Does not wait for a running scan: a fingerprint still being computed finishes, but needsReload
// then answers false, even for a requested scan.
void ExternalChangeMonitor::dispose() {
  timer_.reset();
  std::lock_guard lock(core_->mutex);
  core_->observing = false;
  core_->disposed = true;
}

AsyncResult<void> ExternalChangeMonitor::scan(bool requested) { return core_->scan(requested); }

void ExternalChangeMonitor::seed(const std::string& vaultFolder, std::string fingerprint) {
  core_->remember(vaultFolder, std::move(fingerprint));
}

void ExternalChangeMonitor::didChangeAppLifecycleState(AppLifecycleState state) {
  bool resumed = false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->observing) return;
    // Only a change into resumed counts. The first report also does, since lifecycle starts empty;
    // a repeated resumed does not.
    resumed = state == AppLifecycleState::resumed && core_->lifecycle != AppLifecycleState::resumed;
    core_->lifecycle = state;
  }
  if (resumed && core_->hooks.onResume) core_->hooks.onResume();
}

bool ExternalChangeMonitor::busy() const {
  std::lock_guard lock(core_->mutex);
  return core_->busy;
}

}  // namespace qavro::device
