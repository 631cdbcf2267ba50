#pragma once

// Compaction of a vault into a new one without history, and the storage
// usage of a vault folder by area.
//
// Compaction writes a new vault (new vault id, new replica) that holds the
// current state of every object of the source and all of its assets, and
// proves that the two agree. The source is only read. It runs in a one-shot
// worker after a verified backup of the source (vault_backup.h).
//
// Threads: each call runs on its own worker; the only shared state is the
// cancel token's marker file. Every file access goes through the file system
// of `Sources`.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_storage/writer/vault_writer.h"

namespace vardle::vault_storage {

// Where files, fresh ids and the time of the new vault come from. The file
// system is required: without one the operations throw
// std::invalid_argument "File system missing"; other empty members mean the
// real ones.
using Sources = VaultWriter::Sources;

// States committed per transaction of the new vault.
inline constexpr std::size_t kImportBatchSize = 200;

struct CompactionResult {
  // Objects of the source vault, all of which the new vault holds.
  std::int64_t objects = 0;
  // Asset files copied.
  std::int64_t assets = 0;
  bool operator==(const CompactionResult&) const = default;
};

// Writes the compacted copy of the vault in `sourceDirectory` into the new
// vault folder `vaultDirectory`, bound to the new per-device folder
// `localDirectory`: one genesis transaction "compact_vault" holding the live
// workspace settings unchanged, then the head state of every other object
// (deleted ones too), sorted by id, in "compact_import" transactions of 200
// snapshots without parents that keep every timestamp; then every asset.
// FormatError "Vault requires a newer app version", "Vault is incomplete or
// has invalid files" (issues, pending revisions, or no live settings),
// "Resolve conflicts before compacting", "Ambiguous workspace settings",
// "Asset hash differs from its name", "Compacted vault differs from source";
// the failures of VaultWriter::create and commitSnapshots and of
// vault_asset::importVaultAsset pass through ("Vault directory already
// exists" for an existing target). `cancel` is checked before the vault is
// created, before every batch and before every asset entry; when it stops the
// job after the new vault was begun, the new vault folder is removed before
// VaultError `cancelled` propagates. Any other failure leaves the partly
// written folder in place.
CompactionResult compactVaultInto(const std::string& sourceDirectory, const std::string& vaultDirectory,
                                  const std::string& localDirectory, const CancelToken& cancel,
                                  const Sources& sources);

// The areas of a vault folder, in display order.
inline constexpr std::string_view kTransactionsArea = "transactions";  // revisions/loose/
inline constexpr std::string_view kPacksArea = "packs";                // revisions/packs/
inline constexpr std::string_view kAssetsArea = "assets";              // assets/ (or a file "assets")
inline constexpr std::string_view kCurrentArea = "current";            // documents/, entities/
inline constexpr std::string_view kOtherArea = "other";                // everything else

struct VaultStorageUsage {
  // Area name to bytes and to file count; always the five areas, in display
  // order.
  std::vector<std::pair<std::string, std::int64_t>> bytes;
  std::vector<std::pair<std::string, std::int64_t>> files;
  // Handed in by the caller from the open graph.
  std::int64_t objects = 0;
  std::int64_t revisions = 0;

  std::int64_t totalBytes() const;
  // The bytes or files of one area; 0 for a name that is no area.
  std::int64_t bytesOf(std::string_view area) const;
  std::int64_t filesOf(std::string_view area) const;
};

// The area a file belongs to by its path relative to the vault folder ("/" or
// "\" between segments).
std::string_view areaOf(std::string_view relativePath);

// Counts every regular file below `vaultDirectory` (links not followed, never
// read) by area. File-system failures of the listing and of the status calls
// propagate.
VaultStorageUsage measureVaultStorage(const std::string& vaultDirectory, std::int64_t objects,
                                      std::int64_t revisions, FileSystem& files);

}  // namespace vardle::vault_storage
