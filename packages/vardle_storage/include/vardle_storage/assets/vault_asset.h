#pragma once

// Binary content of a vault (attachments, captured pages and images) kept
// outside the history, one file per distinct content:
// `<vault>/assets/<first two hex digits>/<sha256>.bin`, the bytes unchanged.
// The name is the content's hash, so an asset is written once and never
// changed, and every reader can check what it reads.
//
// An import copies the source into `<vault>/staging/asset-<uuid>.tmp`,
// flushes it, hashes what was written and publishes it under its hash
// (every file read in pieces of 1 MiB, so a file of gigabytes costs no more
// memory than a small one)
// without ever replacing an existing file. Two imports of the same content
// may run at once: the first to publish wins and the second finds a
// matching asset and returns the same result. An existing asset is never
// opened for writing.
//
// Every file access goes through the FileSystem given. No lock is held;
// calls may run on any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::vault_asset {

struct VaultAsset {
  std::string hash;  // 64 lower-case hex digits: the SHA-256 of the content
  std::int64_t length = 0;
  bool operator==(const VaultAsset&) const = default;
};

// The asset file of `hash` (it need not exist). FormatError "Invalid asset
// hash" unless the hash is 64 lower-case hex digits, so no stored value can
// name a path outside the asset folder.
std::string assetFile(const std::string& vaultDirectory, std::string_view hash);

// True when the asset is a regular file (links not followed) of `length`
// bytes whose SHA-256 is `hash`; false otherwise. Fails only as assetFile.
bool verifyVaultAsset(FileSystem& files, const std::string& vaultDirectory, std::string_view hash,
                      std::int64_t length);

// Makes `asset` a name of the file `staged` without replacing anything at
// `asset`; true when it did, false when `asset` exists or nothing worked.
using Publisher = std::function<bool(FileSystem& files, const std::string& staged, const std::string& asset)>;

// The default publisher. A hard link first; where the volume has none
// (exFAT, FAT, some FUSE mounts) a rename that refuses to replace; where
// that is refused too, a copy into an exclusively created file, flushed, and
// removed again when it fails half way.
bool publishWithoutReplace(FileSystem& files, const std::string& staged, const std::string& asset);

// Imports the file at `source` (links followed) and returns its hash and
// length. FileSystemError "Asset source is not a regular file" (with the
// source's path) for a folder, a FIFO or the like at `source`;
// FileSystemError "Asset publication failed" (empty path) when the asset
// path holds other content, a folder or a link, or cannot be made;
// FormatError "Published asset failed verification" when the published file
// does not match afterwards. Errors of the source and of the disk pass
// through. The staging file is removed in every case; an asset that was
// published stays.
VaultAsset importVaultAsset(FileSystem& files, const std::string& vaultDirectory, const std::string& source,
                            const Publisher& publish = publishWithoutReplace);

// The same for a file that must itself be a regular file: a final link, a
// folder, a FIFO or a device at `source` is refused when it is opened
// (FileSystemError "Asset source is not a regular file"), so nothing can
// swap the entry between a check and the copy; the stored bytes are the
// ones that were hashed.
VaultAsset importVaultAssetFile(FileSystem& files, const std::string& vaultDirectory,
                                const std::string& source, const Publisher& publish = publishWithoutReplace);

}  // namespace vardle::vault_asset
