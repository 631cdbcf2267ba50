#include "vardle_storage/assets/vault_asset.h"

#include <cerrno>

#include "maintenance/maintenance_files.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_asset {
namespace {

std::string parentOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Assets may be as large as a video: every file is read and hashed in pieces,
// never held whole.
bool matches(FileSystem& files, const std::string& path, std::string_view hash, std::int64_t length) {
  const auto status = files.linkStatus(path);
  if (!status || status->type != EntryType::regularFile || status->size != length) return false;
  const auto facts = maintenance::digestRegular(files, path);
  return facts && facts->bytes == length && facts->sha256 == hash;
}

// Appends the regular file at `path` (a final link not followed) to `file`,
// piece by piece; false when `path` is no regular file.
bool appendFile(FileSystem& files, const std::string& path, NewFile& file) {
  return files.readRegularFileInChunks(path, maintenance::kReadChunkBytes,
                                       [&](std::string_view chunk) { file.write(chunk); });
}

bool exists(const FileSystemError& error) { return error.osError() == EEXIST; }

// A copy made where the volume offers neither links nor a no-replace rename.
bool publishByCopy(FileSystem& files, const std::string& staged, const std::string& asset) {
  std::unique_ptr<NewFile> file;
  try {
    file = files.createNew(asset);
  } catch (const FileSystemError& error) {
    if (exists(error)) return false;
    throw;
  }
  try {
    if (!appendFile(files, staged, *file)) throw FileSystemError("Asset publication failed");
    file->flush();
    file->close();
  } catch (...) {
    file.reset();
    files.remove(asset);
    throw;
  }
  return true;
}

void removeStaged(FileSystem& files, const std::string& staged, const std::string& staging) noexcept {
  try {
    files.remove(staged);
    directory_durability::syncDirectory(files, staging);
  } catch (...) {
  }
}

}  // namespace

std::string assetFile(const std::string& vaultDirectory, std::string_view hash) {
  if (!ids::isLowerHexDigest(hash)) throw FormatError("Invalid asset hash");
  return vault_layout::assetPath(vaultDirectory, hash);
}

bool verifyVaultAsset(FileSystem& files, const std::string& vaultDirectory, std::string_view hash,
                      std::int64_t length) {
  return matches(files, assetFile(vaultDirectory, hash), hash, length);
}

bool publishWithoutReplace(FileSystem& files, const std::string& staged, const std::string& asset) {
  try {
    files.link(staged, asset);
    return true;
  } catch (const FileSystemError& error) {
    if (exists(error)) return false;
  }
  try {
    files.renameNoReplace(staged, asset);
    return true;
  } catch (const FileSystemError& error) {
    if (exists(error)) return false;
  }
  try {
    return publishByCopy(files, staged, asset);
  } catch (const FileSystemError&) {
    return false;
  }
}

namespace {

// Copies the regular file at `readable` (a final link there is refused when
// it is opened) into the asset store; `source` names it in failures.
VaultAsset importAssetFrom(FileSystem& files, const std::string& vaultDirectory, const std::string& readable,
                           const std::string& source, const Publisher& publish) {
  const std::string staging = vault_layout::stagingDirectory(vaultDirectory);
  directory_durability::createDirectoryDurably(files, staging);
  const std::string staged = staging + "/asset-" + ids::newVaultId() + ".tmp";
  std::unique_ptr<NewFile> file = files.createNew(staged);
  try {
    // The bytes reach the device before any name points at them.
    if (!appendFile(files, readable, *file))
      throw FileSystemError("Asset source is not a regular file", source);
    file->flush();
    file->close();
    file.reset();

    // What counts is what the device gives back, not what was sent to it.
    const std::optional<vault_backup::FileFacts> written = maintenance::digestRegular(files, staged);
    if (!written) throw FileSystemError("Asset publication failed");
    const VaultAsset asset{written->sha256, written->bytes};
    const std::string path = assetFile(vaultDirectory, asset.hash);
    directory_durability::createDirectoryDurably(files, parentOf(path));
    if (!publish(files, staged, path) && !matches(files, path, asset.hash, asset.length))
      throw FileSystemError("Asset publication failed");
    directory_durability::syncDirectory(files, parentOf(path));
    if (!matches(files, path, asset.hash, asset.length))
      throw FormatError("Published asset failed verification");
    removeStaged(files, staged, staging);
    return asset;
  } catch (...) {
    file.reset();
    removeStaged(files, staged, staging);
    throw;
  }
}

}  // namespace

VaultAsset importVaultAsset(FileSystem& files, const std::string& vaultDirectory, const std::string& source,
                            const Publisher& publish) {
  // The user picked the source, so a link there is followed.
  return importAssetFrom(files, vaultDirectory, files.resolvedPath(source), source, publish);
}

VaultAsset importVaultAssetFile(FileSystem& files, const std::string& vaultDirectory,
                                const std::string& source, const Publisher& publish) {
  return importAssetFrom(files, vaultDirectory, source, source, publish);
}

}  // namespace vardle::vault_asset
