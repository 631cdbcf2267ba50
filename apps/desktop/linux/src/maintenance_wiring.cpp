#include "desktop_host/maintenance_wiring.h"

#include <QDateTime>
#include <utility>

#include "desktop_home/home_screen.h"
#include "desktop_jobs/background_instance.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/vault_session.h"

namespace qavro::host {

namespace {

using lifecycle::WriterPtr;

bool maintenanceScreenShown(home::HomeScreen* screen) {
  return screen != nullptr && screen->mounted() && !screen->disposed();
}

}  // namespace

void wireMaintenance(app::AppContext& context,
                     const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                     std::function<home::HomeScreen*()> screen) {
  const app::AppServices& services = context.services();
  const std::weak_ptr<lifecycle::VaultLifecycleController> weak = lifecycle;
  lifecycle::MaintenanceSources s;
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
  s.log = [screen](const device::LogEvent& event) {
    if (home::HomeScreen* home = screen()) home->operationLog().record(event);
  };
  s.reload = [weak] {
    const auto live = weak.lock();
    return live ? live->reload() : device::AsyncResult<void>::completed();
  };
  s.localState = lifecycle->services().localState;
  s.retentionDays = [preferences = services.preferences] {
    return preferences ? preferences->state().values().historyRetentionDays : std::int64_t{0};
  };
  s.localNow = [] { return QDateTime::currentDateTime().toString(Qt::ISODate).toStdString(); };
  s.pack = [loop = services.uiExecutor](const WriterPtr& writer) {
    device::AsyncPromise<void> promise;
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
    device::AsyncPromise<vardle::Json> promise;
    if (loop == nullptr) {
      promise.fail(std::make_exception_ptr(vardle::StateError("History thinning has no loop")));
      return promise.result();
    }
    jobs::historyThinningOffHeap(
        *loop, "run", call.vaultPath, call.localStatePath, call.replicaId, vardle::Json(call.retentionDays),
        [promise](vardle::Json reply) mutable { promise.complete(std::move(reply)); });
    return promise.result();
  };
  lifecycle->setMaintenance(lifecycle::BackgroundMaintenance::create(std::move(s)));
}

std::function<void()> schedulePackHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  return [lifecycle = std::move(lifecycle)] {
    if (const auto live = lifecycle.lock(); live && live->maintenance()) live->maintenance()->schedulePack();
  };
}

std::function<void()> cancelPackingHook(std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle) {
  return [lifecycle = std::move(lifecycle)] {
    if (const auto live = lifecycle.lock(); live && live->maintenance()) live->maintenance()->cancelPacking();
  };
}

}  // namespace qavro::host
