/*
 * Connects the vault lifecycle's storage upkeep to the running app. wireMaintenance builds the
 * background maintenance that packs and thins history, and MaintenanceCommands registers the
 * commands for storage, diagnostics export and local data cleaning. Both work by filling structs
 * with closures over the app's services. The window is fetched through screen() at each use and
 * may be null, and the lifecycle controller is captured weakly. MaintenanceCommands reads
 * lifecycle->maintenance() once while it is constructed, so wireMaintenance has to run first for
 * the storage command to receive it.
 */
#include "desktop_host/maintenance_wiring.h"

#include <QDateTime>
#include <filesystem>
#include <utility>

#include "desktop_device/diagnostic_log.h"
#include "desktop_device/executor.h"
#include "desktop_home/home_screen.h"
#include "desktop_jobs/background_instance.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/diagnostics_export.h"
#include "desktop_lifecycle/local_data_cleaning.h"
#include "desktop_lifecycle/storage_dialog.h"
#include "desktop_state/vault_session.h"
#include "vardle_domain/errors.h"

namespace qavro::host {

namespace {

using lifecycle::WriterPtr;

// Takes the raw result of screen(), so null is an expected input and is tested before the other
// two calls.
bool maintenanceScreenShown(home::HomeScreen* screen) {
  return screen != nullptr && screen->mounted() && !screen->disposed();
}

// The window's side of both sources: the open session, shown, busy and
// read-only (a window that is gone is busy and read-only).
template <typename Sources>
void fillMaintenanceWindow(Sources& s, app::AppContext& context,
                           const std::function<home::HomeScreen*()>& screen) {
  // Sources may be any struct with session, shown, busy and readOnly members; here
  // MaintenanceSources and HistoryStorageSources use it. Only the container's address is kept, so
  // the context must outlive the sources. The session is read on each call and so follows a change
  // of vault.
  s.session = [container = &context.container()] {
    return container->read(state::vault_session::vaultSessionProvider);
  };
  s.shown = [screen] { return maintenanceScreenShown(screen()); };
  s.busy = [screen] {
    home::HomeScreen* home = screen();
    return home == nullptr || home->busy();
  };
  s.readOnly = [screen] {
    home::HomeScreen* home = screen();
    return home == nullptr || home->vaultReadOnly();
  };
}

// A request to the thinning service on the user-interface loop; answers its reply map.
device::AsyncResult<vardle::Json> thinningRequest(vardle::worker::EventLoop* loop, const char* mode,
                                                  const lifecycle::ThinningCall& call, vardle::Json extra) {
  // The reply lambda carries its own copy of the promise and finishes the result returned from
  // here through it, possibly long after this function has returned.
  device::AsyncPromise<vardle::Json> promise;
  // A missing loop is reported through the result instead of being thrown, so callers have a
  // single path for failures.
  if (loop == nullptr) {
    promise.fail(std::make_exception_ptr(vardle::StateError("History thinning has no loop")));
    return promise.result();
  }
  // The extra value depends on the mode: "run" sends the retention days as a JSON number, "retire"
  // sends the retired id as a JSON string. The reply is passed on as it comes, so an error
  // described inside it still arrives as a completed result.
  jobs::historyThinningOffHeap(*loop, mode, call.vaultPath, call.localStatePath, call.replicaId, extra,
                               [promise](vardle::Json reply) mutable { promise.complete(std::move(reply)); });
  return promise.result();
}

}  // namespace

void wireMaintenance(app::AppContext& context,
                     const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                     std::function<home::HomeScreen*()> screen) {
  const app::AppServices& services = context.services();
  // The controller is handed the maintenance that holds these closures; a strong capture would
  // form a cycle in which neither is ever freed.
  const std::weak_ptr<lifecycle::VaultLifecycleController> weak = lifecycle;
  lifecycle::MaintenanceSources s;
  fillMaintenanceWindow(s, context, screen);
  // Events that arrive while there is no window are dropped, because the operation log belongs to
  // the home screen.
  s.log = [screen](const device::LogEvent& event) {
    if (home::HomeScreen* home = screen()) home->operationLog().record(event);
  };
  s.reload = [weak] {
    // A controller that is already gone counts as a finished reload, so a run that ends during
    // shutdown is not left waiting.
    const auto live = weak.lock();
    return live ? live->reload() : device::AsyncResult<void>::completed();
  };
  s.localState = lifecycle->services().localState;
  s.retentionDays = [preferences = services.preferences] {
    // Looked up on each call, so a changed retention setting applies without wiring again; without
    // preferences the answer is 0.
    return preferences ? preferences->state().values().historyRetentionDays : std::int64_t{0};
  };
  // Local wall time in whole seconds with no UTC offset, which is how Qt writes ISODate for a
  // local time. It cannot be compared directly with a UTC stamp.
  s.localNow = [] { return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString(); };
  s.pack = [loop = services.uiExecutor](const WriterPtr& writer) {
    device::AsyncPromise<void> promise;
    // The writer is dereferenced here, so callers must pass one that is not null. The optional
    // string in a good outcome is discarded: the caller learns only that packing succeeded, or the
    // error.
    jobs::packInWorker(loop, *writer,
                       jobs::JobDone<std::optional<std::string>>(
                           [promise](vardle::worker::Outcome<std::optional<std::string>> packed) mutable {
                             if (packed.ok())
                               promise.complete();
                             else
                               promise.fail(packed.error());
                           }));
    return promise.result();
  };
  s.thin = [loop = services.uiLoop](const lifecycle::ThinningCall& call) {
    return thinningRequest(loop, "run", call, vardle::Json(call.retentionDays));
  };
  // Moves the sources away, so each field has to be set above this line.
  lifecycle->setMaintenance(lifecycle::BackgroundMaintenance::create(std::move(s)));
  // A compaction that a crash cut short left its scratch folder in the device folder.
  if (const auto store = services.deviceStore) {
    // Covers both the base() lookup and the removal, so a failed cleanup does not stop the rest of
    // the start.
    try {
      lifecycle::removeLeftCompactionScratch(store->base());
    } catch (const std::exception&) {
      // Without a device folder there is nothing left to remove.
    }
  }
}

// Builds the storage service first, then registers three commands and keeps what table.add returns
// in registrations_. The command closures hold the storage service and the controller weakly, so
// the table does not prolong their lives; a command run after they are gone does nothing.
MaintenanceCommands::MaintenanceCommands(
    app::AppContext& context, home::CommandTable& table,
    const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
    std::function<home::HomeScreen*()> screen, std::function<device::AsyncResult<bool>()> saveAll,
    IndexMaintenance index) {
  const app::AppServices& services = context.services();
  const std::weak_ptr<lifecycle::VaultLifecycleController> weak = lifecycle;
  lifecycle::HistoryStorageSources s;
  fillMaintenanceWindow(s, context, screen);
  s.status = [screen](const std::string& text) {
    // Messages are dropped unless the window is shown; this check is stricter than the null test
    // in describe below, which still words an error for a window that exists but is not mounted.
    if (home::HomeScreen* home = screen(); maintenanceScreenShown(home)) home->error(text);
  };
  s.describe = [screen](const std::exception_ptr& failure) {
    home::HomeScreen* home = screen();
    return home ? home->describeError(failure) : std::string("?");
  };
  s.measure = [loop = services.uiExecutor](const std::string& folder, std::int64_t objects,
                                           std::int64_t versions) {
    // The same bridge from worker outcome to promise as in packing, except that the measured usage
    // is moved through to the caller.
    device::AsyncPromise<vardle::vault_storage::VaultStorageUsage> promise;
    jobs::storageUsageInWorker(
        loop, folder, objects, versions,
        jobs::JobDone<vardle::vault_storage::VaultStorageUsage>(
            [promise](vardle::worker::Outcome<vardle::vault_storage::VaultStorageUsage> usage) mutable {
              if (usage.ok())
                promise.complete(std::move(usage).get());
              else
                promise.fail(usage.error());
            }));
    return promise.result();
  };
  s.retentionDays = [preferences = services.preferences] {
    // Without preferences the storage view works with 30 days, whereas the background maintenance
    // gets 0.
    return preferences ? preferences->state().values().historyRetentionDays : std::int64_t{30};
  };
  s.storeRetention = [preferences = services.preferences](std::int64_t days) {
    if (!preferences) return device::AsyncResult<void>::completed();
    // copyWith changes only the retention days in a copy of the current state, so the other
    // preferences keep their values. Without preferences nothing is stored and the result is
    // complete at once.
    return preferences->update(preferences->state().copyWith(
        [days](device::AppPreferences::Values& values) { values.historyRetentionDays = days; }));
  };
  s.confirm = lifecycle->services().confirm;
  s.ask = [screen](const lifecycle::StorageQuestion& question) {
    home::HomeScreen* home = screen();
    // A window that is gone yields a default-constructed answer instead of a dialog without a
    // parent.
    if (home == nullptr) return device::AsyncResult<lifecycle::StorageAnswer>::completed({});
    return lifecycle::storageDialog(home, question);
  };
  s.retire = [loop = services.uiLoop](const lifecycle::ThinningCall& call, const std::string& retiredId) {
    return thinningRequest(loop, "retire", call, vardle::Json(retiredId));
  };
  s.localState = lifecycle->services().localState;
  s.prune = [weak] {
    const auto live = weak.lock();
    return live ? live->prunePackedHistory() : device::AsyncResult<void>::completed();
  };
  s.compact = [weak] {
    const auto live = weak.lock();
    return live ? live->compactHistory() : device::AsyncResult<void>::completed();
  };
  // Taken once, at construction; a maintenance set on the controller later is not picked up here.
  s.maintenance = lifecycle->maintenance();
  storage_ = lifecycle::HistoryStorage::create(std::move(s));
  registrations_.push_back(table.add("vault.storage", [storage = std::weak_ptr(storage_)] {
    if (const auto live = storage.lock()) live->showStorage();
  }));
  registrations_.push_back(table.add("diagnostics.export", [store = services.deviceStore, screen, weak] {
    const auto live = weak.lock();
    // Both the device store and the controller are needed; without either the command ends
    // silently.
    if (!store || !live) return;
    auto log =
        std::make_shared<device::DiagnosticLog>(store->logs(), vardle::worker::systemClock(),
                                                device::Executor(std::make_shared<device::OneShotJobs>()));
    // The log is created anew for each run and shared by the listing and the export, which keeps
    // it alive until the last closure is gone. In C++20 these designated fields must stay in the
    // struct's declaration order, or the call does not compile.
    lifecycle::exportDiagnostics({
        .shown = [screen] { return maintenanceScreenShown(screen()); },
        .status =
            [screen](const std::string& text) {
              if (home::HomeScreen* home = screen(); maintenanceScreenShown(home)) home->error(text);
            },
        .files = [log] { return log->files(); },
        .size =
            [](const std::string& file) {
              // This overload throws if the file has vanished since it was listed. The cast turns
              // the unsigned size into the signed type the hook returns.
              return static_cast<std::int64_t>(std::filesystem::file_size(file));
            },
        .confirm = live->services().confirm,
        .pickDirectory = [pick = live->services().pickDirectory](
                             const std::string& prompt) { return pick(prompt, std::nullopt); },
        .exportTo = [log](const std::string& target) { return log->exportTo(target); },
    });
  }));
  registrations_.push_back(table.add("app.cleanLocalData", [store = services.deviceStore, screen, weak, index,
                                                            saveAll, container = &context.container()] {
    const auto live = weak.lock();
    if (!store || !live) return;
    // The store was tested above and is captured by value, so the closures that dereference it
    // keep it alive even if they run after this command has returned.
    lifecycle::cleanLocalAppData({
        .session = [container] { return container->read(state::vault_session::vaultSessionProvider); },
        .shown = [screen] { return maintenanceScreenShown(screen()); },
        .busy =
            [screen] {
              home::HomeScreen* home = screen();
              return home == nullptr || home->busy();
            },
        .saveAll = saveAll,
        .status =
            [screen](const std::string& text) {
              if (home::HomeScreen* home = screen(); maintenanceScreenShown(home)) home->error(text);
            },
        .describe =
            [screen](const std::exception_ptr& failure) {
              home::HomeScreen* home = screen();
              return home ? home->describeError(failure) : std::string("?");
            },
        .localState = live->services().localState,
        .inspect =
            [store](const std::string& vaultId, const std::string& folder) {
              return device::inspectLocalData(*store, vaultId, folder);
            },
        .ask =
            [screen](const device::LocalDataReport& report) {
              home::HomeScreen* home = screen();
              // An empty optional means that nobody could be asked, which stays distinct from both
              // true and false coming from the dialog.
              if (home == nullptr) return device::AsyncResult<std::optional<bool>>::completed(std::nullopt);
              return lifecycle::cleanupDialog(home, report);
            },
        .stopIndex = index.stopIndex,
        .clean = [store](
                     const std::string& vaultId, const std::string& folder,
                     bool includeDrafts) { device::cleanLocalData(*store, vaultId, folder, includeDrafts); },
        .scheduleIndex = index.scheduleIndex,
    });
  }));
}

MaintenanceCommands::~MaintenanceCommands() = default;

// The maintenance is looked up at each call, not when the hook is made, so the hook may be created
// before wireMaintenance has run and called after the controller is gone; in both cases it does
// nothing.
std::function<void()> schedulePackHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  return [lifecycle = std::move(lifecycle)] {
    if (const auto live = lifecycle.lock(); live && live->maintenance()) live->maintenance()->schedulePack();
  };
}

// Follows the same lookup as schedulePackHook, so it too can be kept by code that outlives the
// controller.
std::function<void()> cancelPackingHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  return [lifecycle = std::move(lifecycle)] {
    if (const auto live = lifecycle.lock(); live && live->maintenance()) live->maintenance()->cancelPacking();
  };
}

}  // namespace qavro::host
