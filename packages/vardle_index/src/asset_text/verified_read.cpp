/*
 * Reads a stored asset into memory and returns its bytes only when type, length and SHA-256 are as
 * expected; otherwise a status gives the reason. The file's status is checked first, so a wrong or
 * too large file is refused without being read. File system errors become "unavailable".
 */
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_index/asset_text.h"
#include "vardle_storage/assets/vault_asset.h"

namespace vardle::asset_text {
namespace {

// Ends a chunked read as soon as more than the cap has arrived.
struct PastTheCap {};

VerifiedAssetBytes verifiedRead(FileSystem& files, const std::string& path, const std::string& hash,
                                std::int64_t expectedLength, std::int64_t cap) {
  const std::optional<EntryStatus> entry = files.linkStatus(path);
  if (!entry) return {std::string(status::missing), std::nullopt};
  if (entry->type != EntryType::regularFile || entry->size != expectedLength)
    return {std::string(status::invalid), std::nullopt};
  if (expectedLength > cap) return {std::string(status::tooLarge), std::nullopt};

  std::string bytes;
  // The length equals the file's reported size and is within the cap by now, so it cannot ask for
  // more memory than the cap.
  bytes.reserve(static_cast<std::size_t>(expectedLength));
  digest::Sha256 sha;
  try {
    const bool regular = files.readRegularFileInChunks(path, kReadChunkBytes, [&](std::string_view chunk) {
      // The file may have grown since its status was taken, so the cap is checked again before
      // each chunk is kept.
      if (static_cast<std::int64_t>(bytes.size() + chunk.size()) > cap) throw PastTheCap{};
      bytes.append(chunk);
      // The digest is fed the same chunks that are kept, so it vouches for the returned bytes and
      // no second read is needed.
      sha.update(chunk);
    });
    if (!regular) return {std::string(status::invalid), std::nullopt};
  } catch (const PastTheCap&) {
    return {std::string(status::tooLarge), std::nullopt};
  }
  if (static_cast<std::int64_t>(bytes.size()) != expectedLength || sha.finishHex() != hash)
    return {std::string(status::invalid), std::nullopt};
  return {std::string(status::ready), std::move(bytes)};
}

}  // namespace

VerifiedAssetBytes readVerifiedAssetBytes(FileSystem& files, const std::string& vaultDirectory,
                                          const std::string& hash, std::int64_t expectedLength,
                                          std::int64_t cap) {
  const std::string path = vault_asset::assetFile(vaultDirectory, hash);
  try {
    return verifiedRead(files, path, hash, expectedLength, cap);
  } catch (const FileSystemError&) {
    return {std::string(status::unavailable), std::nullopt};
  }
}

}  // namespace vardle::asset_text
