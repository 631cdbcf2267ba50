#pragma once

// The home screen's first-frame step and the deep links that arrive while it
// runs.
//
// After the first frame: load the recent vaults (waited for; failures
// swallowed), offer interrupted jobs (not waited for), load the shortcut
// profile, load the preferences (each waited for, failures swallowed),
// initialise system notifications, then take the deep link to open (the
// launch link, else the first one the host queued). Then, while the home
// screen lives:
//   - a deep link: open it;
//   - else, when no vault was asked for and none is open, and a recent entry
//     exists: open that entry (kept as the start-up opening while it runs),
//     then, with the bench mode set (VD_BENCH), run the bench;
//   - else, when no vault was asked for and none is open: offer the
//     first-run guide.
// Every step after a wait is skipped once the home screen went away.
//
// A deep link that arrives from the host marks a vault as asked for, waits
// for a running start-up opening, and then opens; so the start-up opening and
// the link never run at once, and the link's vault wins.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/recent_vaults.h"
#include "desktop_state/container.h"

namespace qavro::home {

struct StartupSteps {
  // Fills the recent list that `firstRecent` reads.
  std::function<device::AsyncResult<void>()> loadRecentVaults;
  std::function<std::optional<device::RecentVault>()> firstRecent;
  std::function<void()> offerInterruptedJobs;
  std::function<device::AsyncResult<void>()> loadShortcuts;
  std::function<device::AsyncResult<void>()> loadPreferences;
  std::function<device::AsyncResult<void>()> initializeNotifications;
  std::function<device::AsyncResult<std::optional<std::string>>()> takePendingDeepLink;
  std::function<device::AsyncResult<void>(const std::string& link)> openDeepLink;
  std::function<bool()> vaultOpen;
  std::function<device::AsyncResult<void>(const device::RecentVault& entry)> openRecentAtStartup;
  // The value of VD_BENCH, none when unset.
  std::function<std::optional<std::string>()> benchMode;
  std::function<device::AsyncResult<void>(const std::string& mode)> runBench;
  std::function<device::AsyncResult<void>()> offerFirstRunGuide;
};

class StartupSequence {
 public:
  StartupSequence(StartupSteps steps, state::Alive home);

  // Runs the first-frame step; completes when it has finished or stopped.
  device::AsyncResult<void> runFirstFrame(std::optional<std::string> initialDeepLink);

  // The handler of links from the host.
  device::AsyncResult<void> handleExternalDeepLink(std::string link);

  // Set by every request for a vault (open, create, restore, recent entry,
  // incoming link): the start-up then leaves the most recent vault alone.
  void markVaultRequested();
  bool vaultRequested() const;
  bool startupOpenRunning() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qavro::home
