#pragma once

// Reading a vault's manifest ("workspace.json"), the one place that checks
// it: at most 1 MiB, strictly read, the "vault" contract, and format id
// "vardle/vault" with format version 1.
//
// Failures: the strict reader's messages ("Expected regular JSON file" for a
// missing manifest), "Vault schema validation failed", and "Unsupported vault
// format"; FileSystemError when the file cannot be read.

#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system.h"

namespace vardle {

struct VaultManifest {
  std::string vaultId;
  // The required features this build does not support; empty when it
  // supports them all.
  std::vector<std::string> unsupportedFeatures;
  std::string genesisTransactionId;
  Json genesisTransactionHash;
};

VaultManifest readVaultManifest(const std::string& vaultDirectory, FileSystem& files = *FileSystem::posix());

}  // namespace vardle
