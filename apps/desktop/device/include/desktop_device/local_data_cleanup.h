#pragma once

// Measuring and cleaning a vault's local data on this machine ("Lokale
// App-Daten bereinigen"), and the byte sizes the storage screens show.
//
// Rebuildable data: the search index files and the writer's verified cache in
// the vault's device folder, its opened-documents record, and the print
// previews of the per-device folder. Recovery drafts (in the vault's device
// folder) and kept copies of hand-edited mirror files (in the per-device
// folder's `mirror-edits/<vaultId>`) are only removed on request.
//
// The vault's device folder must lie below the store's `vaults` folder and the
// vault id must be a lower-case UUID (ArgumentError otherwise), so no call can
// measure or delete anything outside the per-device folder. Links are never
// followed when deleting. Failures propagate and stop the remaining steps.

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop_device/local_device_store.h"
#include "desktop_device/ui_text.h"

namespace qavro::device {

struct LocalDataReport {
  std::int64_t rebuildableBytes = 0;
  std::int64_t recoveryDrafts = 0;  // regular files named *.json below `recovery/`
  std::int64_t recoveryBytes = 0;
  std::int64_t mirrorEditBytes = 0;

  friend bool operator==(const LocalDataReport&, const LocalDataReport&) = default;
};

LocalDataReport inspectLocalData(const LocalDeviceStore& store, std::string_view vaultId,
                                 const std::string& vaultDeviceFolder);

// Removes the rebuildable data; with `includeDrafts` also the recovery drafts
// and the kept mirror copies. The writer's identity and lock, the backup
// schedule, the migration journal and the vector store stay.
void cleanLocalData(const LocalDeviceStore& store, std::string_view vaultId,
                    const std::string& vaultDeviceFolder, bool includeDrafts);

// "1023 B", "1,5 KB" (German) or "1.5 KB" (English), "10 KB", up to "TB":
// one decimal below 10, none from 10 on.
std::string formatBytes(std::int64_t bytes, InterfaceLanguage language);

}  // namespace qavro::device
