#pragma once

// The storage layer's format migrator over the real file system, as the gate
// makes it. The migrator knows format version 1 and no migration step.

#include <memory>

#include "desktop_device/vault_migrator.h"

namespace qavro::device {

// A fresh migrator over the real file system; safe to call from any thread.
std::unique_ptr<VaultMigrator> makeStorageVaultMigrator();

}  // namespace qavro::device
