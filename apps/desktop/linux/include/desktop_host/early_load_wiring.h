#pragma once

// The start's early load of the vault it opens first (early_vault_load.h),
// wired for the program: which vault that is, and the load started with the
// program's own fingerprint and contents.
//
// The first vault: none when the start carries a link (the link decides);
// else the most recent vault, whose opening the start-up begins before that
// of a folder named on the command line; else that folder. The recent list
// is only read here, never repaired (the start-up's own reading does that).
//
// Threads: the UI thread, before the window is built.

#include <memory>
#include <optional>
#include <string>

#include "desktop_app/app_root.h"
#include "desktop_device/local_device_store.h"
#include "desktop_lifecycle/early_vault_load.h"
#include "desktop_lifecycle/real_services.h"

namespace qavro::host {

std::optional<std::string> firstOpenedVault(const app::AppLaunch& launch,
                                            const device::LocalDeviceStore& store);

// The early load of the first vault on `loop`, through the window's loads
// of its vault's contents (`loads`, which keep what it read for the window's
// reloads); null when there is none, or when the device store gives no
// folders.
std::shared_ptr<lifecycle::EarlyVaultLoad> startEarlyVaultLoad(
    const app::AppLaunch& launch, const device::LocalDeviceStore& store, vardle::worker::Executor loop,
    std::shared_ptr<lifecycle::VaultContentsLoads> loads);

// Drops what no opening took of `load` (nothing for null).
void releaseEarlyLoad(const std::shared_ptr<lifecycle::EarlyVaultLoad>& load);

}  // namespace qavro::host
