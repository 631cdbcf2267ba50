/*
 * Binds command ids to operations of the vault lifecycle controller. Construction enters a fixed
 * set of commands in the table and keeps what the table returns for them, while the cancel command
 * comes and goes as syncCancelCommand is called. The handlers hold the controller weakly, so a
 * command that runs after the controller is gone does nothing.
 */
#include "desktop_lifecycle/lifecycle_commands.h"

#include <functional>
#include <utility>

namespace qavro::lifecycle {

LifecycleCommands::LifecycleCommands(home::CommandTable& table,
                                     std::shared_ptr<VaultLifecycleController> lifecycle)
    : table_(table), lifecycle_(lifecycle) {
  using Operation = std::function<void(VaultLifecycleController&)>;
  // The two tour commands share one controller method: help.startTour passes true and
  // help.skipTour passes false.
  const std::pair<const char*, Operation> commands[] = {
      {"vault.create", [](VaultLifecycleController& self) { self.createVault(); }},
      {"vault.open", [](VaultLifecycleController& self) { self.openVault(); }},
      {"vault.close", [](VaultLifecycleController& self) { self.closeVault(); }},
      {"vault.backup", [](VaultLifecycleController& self) { self.backupVault(); }},
      {"vault.restore", [](VaultLifecycleController& self) { self.restoreVault(); }},
      {"vault.backupSchedule", [](VaultLifecycleController& self) { self.editBackupSchedule(); }},
      {"vault.checkIntegrity", [](VaultLifecycleController& self) { self.checkOpenIntegrity(); }},
      {"vault.rescan", [](VaultLifecycleController& self) { self.scanExternalChanges(); }},
      {"vault.explainIncomplete", [](VaultLifecycleController& self) { self.explainIncompleteVault(); }},
      {"help.gettingStarted", [](VaultLifecycleController& self) { self.showGettingStarted(); }},
      {"help.privacy", [](VaultLifecycleController& self) { self.showPrivacyNotice(); }},
      {"help.startTour", [](VaultLifecycleController& self) { self.chooseGettingStarted(true); }},
      {"help.skipTour", [](VaultLifecycleController& self) { self.chooseGettingStarted(false); }},
  };
  // The operation is captured through an initializer: Clang 14 cannot
  // capture a structured binding itself.
  for (const auto& [id, operation] : commands)
    registrations_.push_back(table_.add(id, [weak = lifecycle_, operation = operation] {
      // The lock keeps the controller alive until the operation returns, even if its last other
      // owner lets go meanwhile.
      if (const auto self = weak.lock()) operation(*self);
    }));
}

// Nothing here watches the controller, so this has to be called again whenever cancelAvailable may
// have changed. A controller that is gone counts as not available.
void LifecycleCommands::syncCancelCommand() {
  const auto self = lifecycle_.lock();
  const bool available = self && self->cancelAvailable();
  // Testing cancel_ as well means a repeated call with the same availability changes nothing and
  // adds no second entry.
  if (available && !cancel_) {
    cancel_ = table_.add("operation.cancel", [weak = lifecycle_] {
      if (const auto lifecycle = weak.lock()) lifecycle->cancelOperation();
    });
  } else if (!available && cancel_) {
    cancel_.reset();
  }
}

}  // namespace qavro::lifecycle
