#pragma once

// The answer to the system's request to quit.
//
// Without an open vault, or without unsaved edits and without a save on its
// way, the answer is exit, at once. A save on its way (its session no longer
// dirty, its commit not landed) counts as unsaved edits: quitting then would
// drop the commit. Otherwise the loop saves every session through the save queue; when that
// worked and nothing is dirty any more it logs "app_exit" / "saved" and
// exits. When the save failed it shows the dialog "Änderungen nicht
// gespeichert" and acts on its answer:
//   retry     save again (and ask again while it keeps failing);
//   recovery  write the recovery drafts of the main and the second session,
//             log "app_exit" / "recovery_kept" and exit; when writing fails,
//             show "Recovery konnte nicht geschrieben werden." and ask again;
//   cancel    (also the dialog's close button and Escape) cancel the quit.
//
// Edits are never dropped silently: when the home screen went away before
// the dialog could be shown, the loop writes the recovery drafts captured
// from the dirty sessions before the save began, logs "app_exit" /
// "recovery_kept" (or "recovery_failed" when even that failed) and exits.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_home/error_reporting.h"
#include "desktop_state/container.h"

namespace qavro::home {

enum class QuitAnswer { exit, cancel };
enum class UnsavedChoice { retry, recovery, cancel };

struct QuitSteps {
  std::function<bool()> vaultOpen;
  std::function<bool()> anyDirty;
  // A save is queued or running behind the save queue (none: never).
  std::function<bool()> saveRunning;
  // Saves the main session, then the second one, behind the save queue;
  // true when both were saved. A failure counts as false.
  std::function<device::AsyncResult<bool>()> saveAll;
  // Shows the dialog; answers the choice.
  std::function<device::AsyncResult<UnsavedChoice>()> askUnsaved;
  // Writes the recovery drafts of the main session, then of the second
  // session, each bound as the acting session.
  std::function<device::AsyncResult<void>()> writeRecoveryDrafts;
  // Captures the current states of the dirty sessions, so that their drafts
  // can be written even after the sessions were released; answers the
  // writer of those drafts.
  std::function<std::function<device::AsyncResult<void>()>()> captureDrafts;
  // A message in the status line (only while the home screen lives).
  std::function<void(const std::string& message)> showStatus;
};

class QuitLoop {
 public:
  QuitLoop(QuitSteps steps, OperationLog log, state::Alive home);
  device::AsyncResult<QuitAnswer> run();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace qavro::home
