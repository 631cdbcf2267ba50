#pragma once

// The home screen as the lifecycle's host, and the start panel's actions
// bound to the lifecycle. How the application root wires them:
//
//   RealServiceDependencies services{store, uiLoop, processHostChannels(),
//                                    [] { return makeStorageVaultMigrator(); },
//                                    window};
//   auto lifecycle = makeVaultLifecycle(services);           // VaultLifecycle
//   deps.lifecycle = lifecycle;                              // HomeDependencies
//   auto* home = new HomeScreen(std::move(deps), window);
//   auto host = std::make_unique<HomeLifecycleHost>(*home, container, documents,
//                                                   openObject, rebuild);
//   lifecycle->attach(host.get());
//   auto* panel = new StartPanel(startPanelActions(lifecycle, *host), body);
//   // on every rebuild: panel->present(startPanelState(*lifecycle, home->busyShown()));
//   // before teardown: lifecycle->attach(nullptr);
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <string>

#include "desktop_home/home_screen.h"
#include "desktop_home/home_services.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "desktop_lifecycle/start_panel.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_state/container.h"

namespace qavro::lifecycle {

class HomeLifecycleHost final : public LifecycleHost {
 public:
  // `openObject` opens an object of the open vault (the document workflow's
  // internal reference); `changed` asks the window for a rebuild; `commands`
  // runs the window's commands (none: commands run nothing).
  HomeLifecycleHost(home::HomeScreen& home, state::Container& container,
                    std::shared_ptr<home::DocumentWorkflow> documents,
                    std::function<void(const std::string& objectId)> openObject,
                    std::function<void()> changed, std::shared_ptr<home::Commands> commands = nullptr);

  bool shown() const override;
  bool busy() const override;
  std::shared_ptr<void> beginOperation() override;
  void status(const std::string& text) override;
  std::string describeError(const std::exception_ptr& failure) override;
  void log(const device::LogEvent& event) override;
  bool actingDirty() override;
  std::int64_t editEpoch() override;
  bool anyDirty() override;
  device::AsyncResult<bool> saveAll() override;
  // Publishes the session and resets navigation to the documents section
  // with empty back and forward stacks.
  void publishSession(state::VaultSessionPtr session) override;
  state::VaultSessionPtr session() const override;
  void openObject(const std::string& objectId) override;
  // How the last document of a vault opens while the vault opens (the
  // document workflow's opening that the busy mark does not refuse).
  void setReopen(std::function<device::AsyncResult<void>(const std::string& documentId)> reopen) {
    reopen_ = std::move(reopen);
  }
  device::AsyncResult<void> reopenDocument(const std::string& documentId) override {
    return reopen_ ? reopen_(documentId) : LifecycleHost::reopenDocument(documentId);
  }
  void lifecycleChanged() override;
  void runCommand(const std::string& commandId) override;

 private:
  home::HomeScreen& home_;
  state::Container& container_;
  std::shared_ptr<home::DocumentWorkflow> documents_;
  std::function<void(const std::string&)> openObject_;
  std::function<device::AsyncResult<void>(const std::string&)> reopen_;
  std::function<void()> changed_;
  std::shared_ptr<home::Commands> commands_;
};

// The start panel's actions: create, open, privacy notice, guide and the
// recent rows (with their integrity check) bound to `lifecycle`; failures go
// to the host's status line through its error description ("ui_error" in
// the log).
StartPanelActions startPanelActions(const std::shared_ptr<VaultLifecycleController>& lifecycle,
                                    LifecycleHost& host);
StartPanelState startPanelState(const VaultLifecycleController& lifecycle, bool busyShown);

}  // namespace qavro::lifecycle
