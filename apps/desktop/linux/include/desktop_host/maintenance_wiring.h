#pragma once

// Background packing and history thinning in the program: the chores of
// background_maintenance.h over the window's home screen (shown, busy,
// read-only, operation log), the open session, the preferences' retention,
// one-shot pack jobs on the user-interface loop and the thinning service of
// the background instance (or a job thread of this process where it does
// not run). The document workflow's commits arm packing through the hooks
// below.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_lifecycle/background_maintenance.h"
#include "desktop_lifecycle/history_storage.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

class QWidget;

namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

// Builds the chores and attaches them to `lifecycle`; `screen` answers the
// home screen once it exists (null before and after).
void wireMaintenance(app::AppContext& context,
                     const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                     std::function<home::HomeScreen*()> screen);

// What cleaning local data asks of the search index: stop it (the running
// build awaited, the index closed) and schedule it again afterwards.
struct IndexMaintenance {
  std::function<device::AsyncResult<void>()> stopIndex;
  std::function<void()> scheduleIndex;
};

// The maintenance commands in the window's table, for as long as this
// lives: "vault.storage" (the storage dialog and what it starts),
// "diagnostics.export" and "app.cleanLocalData". `saveAll` saves the open
// documents.
class MaintenanceCommands {
 public:
  MaintenanceCommands(app::AppContext& context, home::CommandTable& table,
                      const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                      std::function<home::HomeScreen*()> screen,
                      std::function<device::AsyncResult<bool>()> saveAll, IndexMaintenance index);
  ~MaintenanceCommands();
  MaintenanceCommands(const MaintenanceCommands&) = delete;
  MaintenanceCommands& operator=(const MaintenanceCommands&) = delete;

 private:
  std::shared_ptr<lifecycle::HistoryStorage> storage_;
  std::vector<home::CommandTable::Registration> registrations_;
};

// The commit hooks: (re)arm packing, drop an armed pack. Without chores
// attached they do nothing.
std::function<void()> schedulePackHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle);
std::function<void()> cancelPackingHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle);

}  // namespace qavro::host
