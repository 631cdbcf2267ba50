#pragma once

// Notices changes that another process or a file-sync service made to the
// open vault's revision files: every 30 s it computes the vault's
// fingerprint on a worker and, when it differs from the last one seen for
// that folder, asks for a reload. It also passes on the application's return
// to the foreground.
//
// At most one scan runs at a time; scans that fall due meanwhile return at
// once. A fingerprint counts as seen only once the reload it caused has
// succeeded, so a failed reload is tried again at the next period.
//
// Threads: everything but the fingerprint runs on the event loop executor
// (the hooks are called there); the fingerprint runs on the worker. Pending
// work keeps the monitor's state alive past `dispose` and destruction, but
// calls no hook after them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/executor.h"

namespace qavro::device {

inline constexpr std::chrono::seconds kExternalCheckInterval{30};

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// A running periodic timer; destroying it stops it.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};
using TimerFactory = std::function<std::unique_ptr<RepeatingTimer>(std::chrono::milliseconds period,
                                                                   std::function<void()> tick)>;

struct ChangeMonitorHooks {
  // The fingerprint of a vault folder's revision files; runs on the worker,
  // may throw.
  std::function<std::string(const std::string& vaultFolder)> fingerprint;
  // The open vault's folder, none without one.
  std::function<std::optional<std::string>()> currentVault;
  // Whether a scan may run now (the window is up, nothing long is busy, and
  // for a periodic scan nothing is unsaved).
  std::function<bool(bool requested)> canScan;
  // What to do when a change was seen (save, then reload).
  std::function<AsyncResult<void>(bool requested)> reload;
  std::function<void()> onResume;
};

class ExternalChangeMonitor {
 public:
  ExternalChangeMonitor(ChangeMonitorHooks hooks, TimerFactory timers, Executor worker, Executor loop);
  ~ExternalChangeMonitor();
  ExternalChangeMonitor(const ExternalChangeMonitor&) = delete;
  ExternalChangeMonitor& operator=(const ExternalChangeMonitor&) = delete;

  // Starts (or restarts) the periodic scan and the lifecycle observation.
  void start();
  // Stops both; a scan still computing its fingerprint ends without
  // reloading. `start` takes the monitor up again.
  void dispose();

  // One scan. A requested scan reloads even when nothing changed and passes
  // its failure to the caller; a periodic one swallows failures.
  AsyncResult<void> scan(bool requested = false);

  // Records `fingerprint` as seen for `vaultFolder` (the opening computed
  // it, so the first periodic scan does not reload what was just loaded).
  void seed(const std::string& vaultFolder, std::string fingerprint);

  // Calls `onResume` on each return to `resumed` while observing.
  void didChangeAppLifecycleState(AppLifecycleState state);

  bool busy() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  TimerFactory timers_;
  std::unique_ptr<RepeatingTimer> timer_;
};

}  // namespace qavro::device
