#pragma once

// The vault and application commands that need nothing but the window and
// the lifecycle:
//
//   "vault.openRecent"  the picker "Zuletzt verwendet" over the recent vaults
//                       (label the display name, "Ohne Titel" when blank;
//                       detail the path); the chosen one opens the ordinary
//                       way, not as a start-up open. Nothing opens when the
//                       home screen is gone, an operation runs or another
//                       vault was opened or closed while the picker was up.
//   "vault.reveal"      the open vault's folder in the file manager; without
//                       an open vault nothing happens. A failed call says
//                       "Ordner konnte nicht angezeigt werden." in the
//                       status line.
//   "app.licenses"      the licence page of the linked libraries in a dialog
//                       ("licenses-dialog") over the window.
//   "app.checkForUpdates"  asks the host's updater to check now, then for its
//                       state; only while the update state reports a
//                       configured updater. A failed call says "Updates
//                       konnten nicht geprüft werden." in the status line.
//
//   auto ops = std::make_unique<OperationCommandsWiring>(*screen, *table, lifecycle,
//                                                        programOperationServices(context));
//
// The registrations end with the object.
//
// Threads: user-interface thread.

#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_device/recent_vaults.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/wiring_census.h"

namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

struct OperationServices {
  // Shows `path` in the file manager; `done` gets the failure or null.
  std::function<void(const std::string& path, std::function<void(std::exception_ptr failure)> done)> reveal;
  // Shows the licence page over `place`'s window.
  std::function<void(QWidget* place)> showLicenses;
};

// The program's services: the folders channel's "reveal" (the freedesktop file manager when no host answers)
// and the licence page in a dialog.
OperationServices programOperationServices(app::AppContext& context);

// The picker's entries for `recent`, in list order: label the trimmed
// display name ("Ohne Titel" when blank), detail the path.
struct RecentVaultChoice {
  std::string label;
  std::string detail;
};
std::vector<RecentVaultChoice> recentVaultChoices(const std::vector<device::RecentVault>& recent);

class OperationCommandsWiring {
 public:
  OperationCommandsWiring(home::HomeScreen& screen, home::CommandTable& table,
                          std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                          OperationServices services, WiringCensus* census = nullptr);
  ~OperationCommandsWiring();
  OperationCommandsWiring(const OperationCommandsWiring&) = delete;
  OperationCommandsWiring& operator=(const OperationCommandsWiring&) = delete;

 private:
  struct Parts;
  std::shared_ptr<Parts> parts_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
