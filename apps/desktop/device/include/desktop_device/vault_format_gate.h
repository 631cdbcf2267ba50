#pragma once

// Checks, before a vault opens, that this application can work with its
// format: reads the vault id from the manifest, asks the migrator where the
// vault stands, and lets the opening go on, refuses it, or, for an older
// vault with a migration, asks the user for consent and a folder for a safety
// backup and migrates. Only `open` and `migrated` let the opening continue.
//
// Threads: `check` is called on the event loop; reading the id, detecting
// and migrating each run on the worker executor, with only paths and plain
// values crossing; the hooks run on the event loop between them.
//
// Failures: a missing, oversized (over 1 MiB) or malformed `workspace.json`
// fails the check with the reader's error; a `vaultId` that is not a string
// or not a lower-case UUID fails it with FormatError "Invalid vault id" (the
// id names a folder of the device store). Failures of `detect` and of
// `migrate` other than a refusal propagate; a refusal is reported.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/executor.h"
#include "desktop_device/vault_migrator.h"
#include "vardle_storage/graph/vault_manifest.h"

namespace qavro::device {

inline constexpr std::size_t kManifestReadLimit = vardle::vault_manifest::kMaxBytes;
inline constexpr std::string_view kMigrationBackupPrefix = "Qavro-Sicherung-vor-Migration-";

enum class VaultFormatOutcome { open, migrated, declined, unsupported };

// A notice to the caller, which turns it into notices and log entries.
struct VaultFormatReport {
  std::string status;                       // "unsupported", "declined", "running", "migrated" or "refused"
  std::optional<std::int64_t> fromVersion;  // unsupported: the vault's; migrated: before
  std::optional<std::int64_t> toVersion;    // unsupported: this application's; migrated: after
  std::optional<std::string> note;          // migrated: the backup ("" for none); refused: the reason

  friend bool operator==(const VaultFormatReport&, const VaultFormatReport&) = default;
};

struct VaultFormatGateHooks {
  // The vault's device folder for its id.
  std::function<AsyncResult<std::string>(const std::string& vaultId)> stateDirectoryFor;
  // Asks the user to allow the migration.
  std::function<AsyncResult<bool>(const VaultFormatStatus& status)> confirm;
  // Lets the user pick where the safety backup goes; none when cancelled.
  std::function<AsyncResult<std::optional<std::string>>()> chooseBackupFolder;
  std::function<void(const VaultFormatReport& report)> report;
};

class VaultFormatGate {
 public:
  VaultFormatGate(VaultFormatGateHooks hooks, VaultMigratorFactory migrators,
                  std::shared_ptr<const vardle::worker::Clock> clock, Executor worker, Executor loop);

  AsyncResult<VaultFormatOutcome> check(const std::string& vaultFolder) const;

  // The `vaultId` of `<vaultFolder>/workspace.json`; blocking.
  static std::string vaultIdOf(const std::string& vaultFolder);

  struct Shared;  // what every check of this gate uses

 private:
  std::shared_ptr<const Shared> shared_;
};

// `<chosenFolder>/Qavro-Sicherung-vor-Migration-<UTC time>` with every ":"
// and "." of the time replaced by "-".
std::string migrationBackupFolder(const std::string& chosenFolder, Instant now);

}  // namespace qavro::device
