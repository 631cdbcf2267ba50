#pragma once

// The observable state of the software updater, shown by the update hint and
// the preferences. It starts not configured, asks the host at once and keeps
// the version the host announces while an update session runs.

#include <memory>
#include <optional>
#include <string>

#include "desktop_state/container.h"
#include "vardle_platform_bridge/app_updates.h"

namespace qavro::state {

using vardle::bridge::AppUpdatesBridge;
using vardle::bridge::AppUpdateState;

class AppUpdateController final : public Notifier<AppUpdateState> {
 public:
  // Listens for announced versions until disposed and starts `refresh`.
  explicit AppUpdateController(std::shared_ptr<const AppUpdatesBridge> bridge);

  // Asks the host for the state and makes the answer the value, unless this
  // holder was disposed or rebuilt meanwhile. Host errors go to `done`.
  void refresh(vardle::bridge::Done<vardle::bridge::Nothing> done = {});
  // Only when configured: sends the setting, then refreshes (also when sending
  // failed); a sending failure then goes to `done`.
  void setAutomaticChecks(bool on, vardle::bridge::Done<vardle::bridge::Nothing> done = {});
  // Only when configured: asks for a check, then refreshes.
  void checkNow(vardle::bridge::Done<vardle::bridge::Nothing> done = {});

 private:
  void announced(const std::optional<std::string>& version);
  void disposed() override;

  std::shared_ptr<const AppUpdatesBridge> bridge_;
};

namespace app_update_state {
// The bridge to the host's updater; overridable (tests give one over their
// own channels).
extern const Provider<std::shared_ptr<const AppUpdatesBridge>> appUpdatesBridgeProvider;
// The update state; starts over when the bridge holder changes.
extern const NotifierProvider<AppUpdateController> appUpdateProvider;
}  // namespace app_update_state

}  // namespace qavro::state
