#pragma once

// What the vault format gate needs of the storage layer's format migrator
// (vardle_storage/recovery/format_migration.h): where a vault's format stands, and
// running the registered migrations with a safety backup. The gate makes a
// migrator through a factory inside each worker that needs it, so a migrator
// never crosses threads.

#include <functional>
#include <memory>

#include "vardle_storage/recovery/format_migration.h"

namespace qavro::device {

// The migrator, its answers and its refusals are the storage layer's own.
using vardle::VaultFormatState;
using vardle::VaultFormatStatus;
using vardle::VaultMigrationRefusal;
using vardle::vaultMigrationRefusalName;
using vardle::VaultMigrationRefused;
using vardle::VaultMigrationResult;
using vardle::VaultMigrator;

// Makes a fresh migrator; called on worker threads, so it must be safe to
// call from any thread.
using VaultMigratorFactory = std::function<std::unique_ptr<VaultMigrator>()>;

}  // namespace qavro::device
