#pragma once

// The lifecycle's services for the program: one-shot jobs for the format
// gate, fingerprints, graph loads, vault creation and the local-state move;
// the device store for the per-device folders; the real writer lock and
// writer; the host's folder channel with QFileDialog as fallback; Qt
// message boxes for the questions.
//
// Threads: built and used on the user-interface thread; `loop` is its event
// loop, where every job's answer settles.

#include <memory>
#include <optional>
#include <string>

#include "desktop_device/local_device_store.h"
#include "desktop_device/vault_migrator.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_worker/event_loop.h"

class QWidget;

namespace qavro::lifecycle {

class VaultLifecycleController;

struct RealServiceDependencies {
  std::shared_ptr<device::LocalDeviceStore> store;
  vardle::worker::Executor loop;
  // Null: no host folder channel, the Qt folder dialog alone.
  std::shared_ptr<vardle::bridge::HostChannels> channels;
  device::VaultMigratorFactory migrators;
  // The parent of the dialogs; may be null.
  QWidget* dialogParent = nullptr;
};

// Every service but `checkFormat`, which needs the controller's gate hooks:
// `installFormatGate` adds it once the controller exists.
LifecycleServices realLifecycleServices(const RealServiceDependencies& dependencies);
void installFormatGate(LifecycleServices& services, const RealServiceDependencies& dependencies,
                       std::weak_ptr<VaultLifecycleController> controller);

// The controller for the program, with its services, the device store's
// files and the format gate wired.
std::shared_ptr<VaultLifecycleController> makeVaultLifecycle(const RealServiceDependencies& dependencies);

// The contents of a freshly opened graph: the graph and the lists the
// session shows (people, projects, topics, terms, saved views by kind).
ContentsPtr contentsOfVault(const std::string& folder);

// The host's folder chooser ("chooseDirectory" on "vardle/folders"); without
// a handler the Qt folder dialog with the same title. Other failures show
// "Die Ordnerauswahl konnte nicht geöffnet werden." and answer none.
device::AsyncResult<std::optional<std::string>> pickDirectory(
    const std::shared_ptr<vardle::bridge::HostChannels>& channels, QWidget* parent, const std::string& title,
    const std::optional<std::string>& prompt);

}  // namespace qavro::lifecycle
