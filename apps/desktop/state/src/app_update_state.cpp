/*
 * Mirrors the update bridge's state into a notifier that can be watched. The controller starts as
 * not configured, hooks the bridge's version announcements and asks for the state at once. Its
 * commands go to the bridge first and then read the state again, so what is shown comes from the
 * bridge's answer. Replies may arrive after the controller is gone, so callbacks check an alive
 * token before they touch it, while a caller's `done` is answered either way.
 */
#include "desktop_state/app_update_state.h"

namespace qavro::state {

using vardle::bridge::Done;
using vardle::bridge::Nothing;
using vardle::bridge::Outcome;

namespace app_update_state {

const Provider<std::shared_ptr<const AppUpdatesBridge>> appUpdatesBridgeProvider(
    "appUpdatesBridgeProvider", [](BuildContext&) { return std::make_shared<const AppUpdatesBridge>(); });

const NotifierProvider<AppUpdateController> appUpdateProvider("appUpdateProvider", [](BuildContext& context) {
  return std::make_shared<AppUpdateController>(context.watch(appUpdatesBridgeProvider));
});

}  // namespace app_update_state

namespace {
void finishedWithNothing(const Done<Nothing>& done) {
  if (done) done(Outcome<Nothing>::success(Nothing{}));
}
}  // namespace

AppUpdateController::AppUpdateController(std::shared_ptr<const AppUpdatesBridge> bridge)
    : Notifier(AppUpdateState::notConfigured()), bridge_(std::move(bridge)) {
  Alive alive = aliveToken();
  bridge_->setAvailableVersionHandler([this, alive](const std::optional<std::string>& version) {
    if (alive()) announced(version);
  });
  refresh();
}

// The bridge is shared and can outlive the controller, so the handler that captured `this` is
// taken out.
void AppUpdateController::disposed() { bridge_->setAvailableVersionHandler({}); }

void AppUpdateController::refresh(Done<Nothing> done) {
  Alive alive = aliveToken();
  bridge_->state([this, alive, done = std::move(done)](Outcome<AppUpdateState> answer) {
    if (answer.ok() && alive()) setState(answer.get());
    if (!done) return;
    done(answer.ok() ? Outcome<Nothing>::success(Nothing{}) : Outcome<Nothing>::failure(answer.error()));
  });
}

void AppUpdateController::setAutomaticChecks(bool on, Done<Nothing> done) {
  if (!state().configured) return finishedWithNothing(done);
  Alive alive = aliveToken();
  bridge_->setAutomaticChecks(on, [this, alive, done = std::move(done)](Outcome<Nothing> sent) {
    if (!alive()) {
      if (done) done(std::move(sent));
      return;
    }
    // The state is read again even after a failed send, so that it shows the bridge's own setting.
    // The send's error still wins over the result of the refresh.
    refresh([sent, done](Outcome<Nothing> refreshed) {
      if (done) done(sent.ok() ? std::move(refreshed) : sent);
    });
  });
}

void AppUpdateController::checkNow(Done<Nothing> done) {
  if (!state().configured) return finishedWithNothing(done);
  Alive alive = aliveToken();
  bridge_->checkForUpdates([this, alive, done = std::move(done)](Outcome<Nothing> sent) {
    // A failed request skips the refresh and passes its error on directly.
    if (!sent.ok() || !alive()) {
      if (done) done(std::move(sent));
      return;
    }
    refresh(done);
  });
}

void AppUpdateController::announced(const std::optional<std::string>& version) {
  const AppUpdateState& current = state();
  if (!current.configured) return;
  setState(AppUpdateState{true, current.automaticChecks, current.canCheck, version});
}

}  // namespace qavro::state
