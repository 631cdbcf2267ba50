#pragma once

// Reading a vault's manifest ("workspace.json"), the one place that reads
// and checks it: at most kMaxBytes (1 MiB), strictly read, the "vault"
// contract, and format id "vardle/vault" with format version 1. A manifest
// staged before it is put in place is read by the same reader.
//
// Failures: the strict reader's messages ("Expected regular JSON file" for a
// missing manifest), "Vault schema validation failed", and "Unsupported vault
// format"; FileSystemError when the file cannot be read.

#include <cstddef>
#include <string>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace vardle {

struct VaultManifest {
  std::string vaultId;
  // The required features this build does not support; empty when it
  // supports them all.
  std::vector<std::string> unsupportedFeatures;
  std::string genesisTransactionId;
  Json genesisTransactionHash;
};

VaultManifest readVaultManifest(const std::string& vaultDirectory, FileSystem& files);

namespace vault_manifest {

// The most bytes a manifest may hold.
inline constexpr std::size_t kMaxBytes = 1'048'576;

// The one reader of manifest files: the manifest file at `path` (in place or
// staged) as strictly read, at most kMaxBytes, not checked further. The
// strict reader's failures ("JSON exceeds size limit" for a larger file).
Json readJsonFile(FileSystem& files, const std::string& path);

// The manifest of the vault in `vaultDirectory` as readJsonFile gives it: for
// callers that judge a format of their own or rewrite it.
Json readJson(const std::string& vaultDirectory, FileSystem& files);

}  // namespace vault_manifest

}  // namespace vardle
