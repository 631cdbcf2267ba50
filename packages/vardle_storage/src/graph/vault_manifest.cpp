/*
 * Loads a vault's manifest from JSON under a size cap and builds a VaultManifest from it once the
 * contract and format checks have passed.
 */
#include "vardle_storage/graph/vault_manifest.h"

#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {

Json vault_manifest::readJsonFile(FileSystem& files, const std::string& path) {
  return strict_json::readVaultJsonFile(files, path, vault_manifest::kMaxBytes);
}

Json vault_manifest::readJson(const std::string& vaultDirectory, FileSystem& files) {
  return readJsonFile(files, vault_layout::manifestPath(vaultDirectory));
}

VaultManifest readVaultManifest(const std::string& vaultDirectory, FileSystem& files) {
  const Json manifest = vault_manifest::readJson(vaultDirectory, files);
  contract_schema::validateContract("vault", manifest);
  // Runs after the contract check, so a manifest that breaks the schema is reported by that check
  // and not as an unsupported format.
  if (manifest["formatId"] != Json(vault_layout::kVaultFormatId) || manifest["formatVersion"] != Json(1))
    throw FormatError(vault_messages::kUnsupportedVaultFormat);
  // Unsupported features are returned in the result, not thrown on, so the caller has to look at
  // that list.
  return {manifest["vaultId"].asString(),
          history_thinning::unsupportedVaultFeatures(manifest["requiredFeatures"]),
          manifest["genesisTransactionId"].asString(), manifest["genesisTransactionHash"]};
}

}  // namespace vardle
