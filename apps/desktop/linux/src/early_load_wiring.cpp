/*
 * Picks the vault folder that start-up will probably open and begins loading it ahead of time. A
 * launch with an initial link, or with no folder to choose, yields a null load, which the release
 * step accepts.
 */
#include "desktop_host/early_load_wiring.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "desktop_lifecycle/real_services.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::host {

std::optional<std::string> firstOpenedVault(const app::AppLaunch& launch,
                                            const device::LocalDeviceStore& store) {
  // With a link no folder is guessed, so startEarlyVaultLoad returns null.
  if (launch.initialLink) return std::nullopt;
  try {
    if (const std::optional<device::RecentVault> newest = store.recentVaults().peekNewest()) {
      std::error_code error;
      // The error_code overload reports a missing or unreadable path as false instead of throwing,
      // so a deleted recent vault falls through to the launch's own folder.
      if (std::filesystem::is_directory(newest->path(), error)) return newest->path();
    }
  } catch (const std::exception&) {
    // No device folder: the start-up finds no recent vault either.
  }
  return launch.vaultFolder;
}

std::shared_ptr<lifecycle::EarlyVaultLoad> startEarlyVaultLoad(
    const app::AppLaunch& launch, const device::LocalDeviceStore& store, vardle::worker::Executor loop,
    std::shared_ptr<lifecycle::VaultContentsLoads> loads) {
  const std::optional<std::string> folder = firstOpenedVault(launch, store);
  if (!folder) return nullptr;
  std::string graphCache;
  try {
    graphCache = store.graphCacheFor(*folder);
  } catch (const std::exception&) {
    // Without a cache path the early load is given up, not the start-up.
    return nullptr;
  }
  return lifecycle::startVaultLoad(*folder, std::move(graphCache), vardle::FileSystem::posix(),
                                   std::move(loop), std::move(loads));
}

void releaseEarlyLoad(const std::shared_ptr<lifecycle::EarlyVaultLoad>& load) {
  if (load) load->release();
}

}  // namespace qavro::host
