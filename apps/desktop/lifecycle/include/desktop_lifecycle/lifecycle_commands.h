#pragma once

// The lifecycle's commands in the window's command table, each running its
// operation on the controller: "vault.create", "vault.open", "vault.close",
// "vault.backup", "vault.restore", "vault.backupSchedule",
// "vault.checkIntegrity", "vault.rescan", "vault.explainIncomplete",
// "help.gettingStarted", "help.privacy", "help.startTour", "help.skipTour".
// "operation.cancel" is registered only while a cancellable operation runs
// (`syncCancelCommand`), so the command table says whether it is available.
//
// Threads: user-interface thread only.

#include <memory>
#include <optional>
#include <vector>

#include "desktop_home/command_table.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

namespace qavro::lifecycle {

class LifecycleCommands {
 public:
  LifecycleCommands(home::CommandTable& table, std::shared_ptr<VaultLifecycleController> lifecycle);

  // Registers or releases "operation.cancel" to match the lifecycle; the
  // window calls it whenever the lifecycle reports a change.
  void syncCancelCommand();

 private:
  home::CommandTable& table_;
  std::weak_ptr<VaultLifecycleController> lifecycle_;
  std::vector<home::CommandTable::Registration> registrations_;
  std::optional<home::CommandTable::Registration> cancel_;
};

}  // namespace qavro::lifecycle
