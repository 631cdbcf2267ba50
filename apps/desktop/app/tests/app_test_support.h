/*
 * Builds the services that an application root needs and keeps a handle on each, so a test can
 * change an input or read a record while the root runs. services() passes on the same shared
 * objects, which is why editPreferences() and look->set() reach a root that has already started.
 * Calls to the host end up in menuCalls, calls to the vault in the worker's commands.
 */
#pragma once

// What the root's tests share: a per-device folder in a temporary directory,
// preferences on it, a fixed desktop look, host channels that record the
// application's calls, and a vault worker that is never asked.

#include <QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_app/system_look.h"
#include "desktop_device/local_device_store.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_platform_bridge/native_bridges.h"

namespace qavro::app::testing {

class NoVaultWorker final : public vault_worker::VaultWorkerCalls {
 public:
  // Arguments and callback are dropped, so a caller that waits for a reply never gets one.
  void call(std::string command, vault_worker::Arguments, Callback) override { commands.push_back(command); }
  std::vector<std::string> commands;
};

struct AppFixture {
  // Members are built in the order they stand here: the store needs the path of this folder, and
  // the preferences need the store.
  QTemporaryDir folder;
  std::shared_ptr<device::LocalDeviceStore> store = std::make_shared<device::LocalDeviceStore>(
      device::DeviceStoreSeams{.environment = {{"XDG_DATA_HOME", folder.path().toStdString()}}});
  std::shared_ptr<device::PreferencesController> preferences =
      std::make_shared<device::PreferencesController>(*store);
  std::shared_ptr<FixedSystemLook> look = std::make_shared<FixedSystemLook>();
  std::shared_ptr<vardle::bridge::InProcessHost> host = std::make_shared<vardle::bridge::InProcessHost>();
  std::shared_ptr<NoVaultWorker> worker = std::make_shared<NoVaultWorker>();
  // "<method> <text argument>" of every call on "vardle/app_menu".
  std::vector<std::string> menuCalls;

  AppFixture() {
    // The handler captures this fixture, so the fixture must outlive every call made through the
    // host.
    host->setHostHandler(vardle::bridge::channels::kAppMenu, [this](const vardle::bridge::MethodCall& call,
                                                                    vardle::bridge::Answer answer) {
      // A text argument is joined with a space, so "helpTitle" with "Qavro Help" is kept as
      // "helpTitle Qavro Help". A call without text leaves just its method name.
      menuCalls.push_back(call.method + (call.argument.isString() ? " " + call.argument.asString() : ""));
      answer(vardle::bridge::ChannelReply::answer());
    });
  }

  AppServices services() const {
    return AppServices{.deviceStore = store,
                       .preferences = preferences,
                       .systemLook = look,
                       .hostChannels = host,
                       .vaultWorker = worker,
                       .uiExecutor = {},
                       .focusTree = nullptr};
  }

  // The edit works on a copy of the current values, so fields it does not touch keep what earlier
  // edits gave them.
  template <typename Edit>
  void editPreferences(Edit&& edit) {
    preferences->update(preferences->state().copyWith(std::forward<Edit>(edit)));
  }
};

}  // namespace qavro::app::testing
