#pragma once

// The per-device folder: everything that belongs to this machine rather than
// to a vault. LocalDeviceStore is the one place that knows its paths; every
// other part asks it.
//
// On Linux the folder is `$XDG_DATA_HOME/Qavro`, or `$HOME/.local/share/Qavro`
// when XDG_DATA_HOME is unset, empty or not absolute. It is resolved and
// created (mode 0700) on first use and kept, with symbolic links resolved (a
// user's data folder may be a link; folders below the base are created
// durably, which refuses links on the way); a failed resolution is kept too,
// so every later call fails the same way.
//
// Outside data never steers a path out of the folder: vault ids must be
// lower-case UUIDs, asset hashes 64 lower-case hex digits, file names and
// scratch parts single plain names, and every composed path is checked to lie
// below the base. Refusals are vardle::ArgumentError with the texts below.
//
// All operations are safe to call from any thread. Only the operations that
// say so create anything.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop_device/app_preferences.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/job_ledger.h"
#include "desktop_device/recent_vaults.h"
#include "desktop_device/serial_chain.h"

namespace qavro::device {

inline constexpr std::string_view kDeviceFolderUnavailable = "Local application data is unavailable";
inline constexpr std::string_view kInvalidVaultId = "Invalid vault id";
inline constexpr std::string_view kInvalidAssetHash = "Invalid asset hash";
inline constexpr std::string_view kInvalidFileName = "Invalid file name";
inline constexpr std::string_view kPathOutsideDeviceFolder = "Path outside the per-device folder";

using EnvironmentVariables = std::map<std::string, std::string, std::less<>>;

// HOME and XDG_DATA_HOME of the running process.
EnvironmentVariables processEnvironment();

// Throws ArgumentError kInvalidVaultId unless `vaultId` is a lower-case UUID.
void requireVaultId(std::string_view vaultId);

// What the store takes from outside the process.
struct DeviceStoreSeams {
  EnvironmentVariables environment;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Where the chained file steps (preferences saves, ledger updates) run.
  Executor fileWork = vardle::worker::inlineExecutor();
};

class LocalDeviceStore {
 public:
  explicit LocalDeviceStore(DeviceStoreSeams seams);
  ~LocalDeviceStore();
  LocalDeviceStore(const LocalDeviceStore&) = delete;
  LocalDeviceStore& operator=(const LocalDeviceStore&) = delete;

  // The per-device folder, created (with parents) and made private on first
  // use. FileSystemError kDeviceFolderUnavailable (no path) when neither
  // variable gives a folder; a creation failure propagates.
  std::string base() const;

  // Folders. `logs` creates nothing (the log does); `cancelMarkers` creates
  // its folder on every call; `shareStaging`, `pastedImages` and
  // `printPreviews` create it and make it private on every call.
  std::string logs() const;
  std::string cancelMarkers() const;
  std::string shareStaging() const;
  // Where the host writes images pasted from the clipboard.
  std::string pastedImages() const;
  std::string printPreviews() const;

  // Files; none is created.
  std::string preferencesFile() const;
  std::string recentVaultsFile() const;
  std::string shortcutsFile() const;
  // The host's global quick-capture keys.
  std::string quickCaptureFile() const;
  std::string jobsFile() const;
  std::string gettingStartedChoiceFile() const;

  // `vaults/<vaultId>-<pathHash>`: the vault's device folder. `pathHash` is
  // the record hash of the vault folder's real path, so a folder reached
  // through a link maps to the same device folder. Fails when the vault
  // folder does not exist. Creates nothing.
  std::string vaultState(std::string_view vaultId, const std::string& vaultFolder) const;
  // `graph-cache/<pathHash>`; fails when the vault folder does not exist.
  std::string graphCacheFor(const std::string& vaultFolder) const;
  // `mirror-edits/<vaultId>`.
  std::string mirrorEditBackups(std::string_view vaultId) const;
  // `<kind>-<id>`: `kind` a lower-case word ("new", "restore",
  // "compaction"), `id` a lower-case UUID; else ArgumentError
  // kInvalidFileName.
  std::string scratch(std::string_view kind, std::string_view id) const;
  // `opened-attachments/<assetHash>/<fileName>`; `fileName` must be one
  // plain name (no "/", NUL, "." or "..").
  std::string openedAttachmentPath(std::string_view assetHash, std::string_view fileName) const;

  // A new store on `recentVaultsFile` every call.
  RecentVaultStore recentVaults() const;

  // The store's one ledger on `jobsFile`, made on first request.
  JobLedger& jobLedger() const;

  // The preferences of `preferencesFile`; see AppPreferences::load.
  AppPreferences loadPreferences() const;
  // Appends a save to the store's one preferences chain. When the step runs
  // it writes the preferences `current` yields at that moment, so a burst of
  // saves ends with the file holding the last value. The result carries that
  // step's failure; later steps run regardless.
  AsyncResult<void> savePreferences(std::function<AppPreferences()> current);

  const std::shared_ptr<const vardle::worker::Clock>& clock() const { return seams_.clock; }
  const Executor& fileWork() const { return seams_.fileWork; }

 private:
  // `base`/`relative`, checked to stay below the base.
  std::string under(std::string_view relative) const;

  DeviceStoreSeams seams_;
  SerialChain preferencesChain_;
  mutable std::once_flag ledgerOnce_;
  mutable std::unique_ptr<JobLedger> ledger_;
  mutable std::once_flag baseOnce_;
  mutable std::string base_;
  mutable std::exception_ptr baseFailure_;
};

// The record hash of a vault folder's real path: SHA-256 over its canonical
// JSON string, 64 lower-case hex digits.
std::string vaultPathHash(const std::string& realVaultPath);

// Copies `<graphCacheFolder>/verified-transactions.bin` to
// `<vaultDeviceFolder>/graph-cache/verified-transactions.bin` when the
// source exists and the destination does not, through a temporary
// `.seed.tmp` file renamed into place, so a reader sees no file or a complete
// one. File-system failures are swallowed.
void seedWriterCache(const std::string& graphCacheFolder, const std::string& vaultDeviceFolder);

}  // namespace qavro::device
