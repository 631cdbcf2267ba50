/*
 * Keeps the transactions of a pack as single files in a folder of the cache directory, with a
 * marker that ties the folder to the pack file's size and modification time and lists each
 * transaction's hash. unpackTo writes the files and then the marker; unpackedFiles offers a folder
 * only if its marker fits the pack and its listing fits the marker. Dropping and pruning delete
 * folders. These operations are noexcept and treat the folders as disposable: a failure gives an
 * empty result or leaves a folder for later.
 */
#include "packs/unpacked_packs.h"

#include <algorithm>
#include <unordered_set>

#include "recovery/folder_removal.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::unpacked_packs {
namespace {

constexpr std::string_view kFolder = "unpacked";
constexpr std::string_view kSuffix = ".tx.json";

std::string unpackedRoot(const std::string& cacheDirectory) {
  return cacheDirectory + "/" + std::string(kFolder);
}

// The transaction's file name. The id comes from a pack, so it is checked
// right here, where it becomes part of a path.
std::string fileNameOf(std::string_view transactionId) {
  if (!ids::isLowerUuid(transactionId)) throw FormatError(vault_messages::kInvalidUnpackedTransactionId);
  return std::string(transactionId) + std::string(kSuffix);
}

std::string relativePathOf(std::string_view name, std::string_view fileName) {
  return "/" + std::string(kFolder) + "/" + std::string(name) + "/" + std::string(fileName);
}

void writeWhole(FileSystem& files, const std::string& path, std::string_view bytes) {
  std::unique_ptr<NewFile> file = files.createNew(path);
  file->write(bytes);
  file->close();
}

// The pack's size and modification time are those of the archive, not of the unpacked files;
// markerHashes compares them with the pack's current status.
Json markerOf(const FileStatus& packStatus, const std::vector<Json>& transactions) {
  JsonObject hashes;
  for (const Json& tx : transactions)
    hashes.set(tx["transactionId"].asString(), tx["transactionHash"]);
  return Json::object({{"size", static_cast<long long>(packStatus.size)},
                       {"modified", static_cast<long long>(packStatus.modifiedMicros)},
                       {"count", static_cast<long long>(transactions.size())},
                       {"transactions", Json(std::move(hashes))}});
}

// The marker's promise for each transaction id, when the marker describes the
// pack file at `packStatus`.
std::optional<JsonObject> markerHashes(FileSystem& files, const std::string& folder,
                                       const FileStatus& packStatus) {
  const cache_file::Read read = cache_file::read(files, folder + "/" + std::string(kMarkerName), kMarkerKind);
  // A marker that is missing or cannot be read makes the folder unusable, not the open a failure.
  if (read.outcome != cache_file::Read::Outcome::read) return std::nullopt;
  const Json marker = binary_value::decodeCheckedBinaryValue(read.payload());
  if (!marker.isObject()) return std::nullopt;
  const Json* size = marker.find("size");
  const Json* modified = marker.find("modified");
  const Json* count = marker.find("count");
  const Json* hashes = marker.find("transactions");
  if (!size || !modified || !count || !hashes || !size->isInt() || !modified->isInt() || !count->isInt() ||
      !hashes->isObject())
    return std::nullopt;
  // Both values must match exactly, so a pack that was replaced or merely touched no longer uses
  // its old folder. The count is a cross-check on the marker itself: a count of 3 beside 2 hashes
  // is refused.
  if (size->asInt() != packStatus.size || modified->asInt() != packStatus.modifiedMicros ||
      count->asInt() != static_cast<std::int64_t>(hashes->asObject().size()))
    return std::nullopt;
  // The ids are matched with file names later and the hashes are passed on to the caller, so one
  // malformed pair discards the whole marker.
  for (const auto& [id, hash] : hashes->asObject())
    if (!ids::isLowerUuid(id) || !hash.isString() || !ids::isLowerHexDigest(hash.asString()))
      return std::nullopt;
  return hashes->asObject();
}

}  // namespace

std::string packName(std::string_view packPath) {
  std::string_view name = packPath.substr(packPath.find_last_of('/') + 1);
  // "packs/ab.zip" gives "ab". Without a slash, npos + 1 wraps to 0 and the whole path is used.
  if (name.ends_with(".zip")) name.remove_suffix(4);
  return std::string(name);
}

std::optional<std::string> unpackedDirectory(const std::string& cacheDirectory, std::string_view packPath) {
  const std::string name = packName(packPath);
  // The name becomes a folder that is later deleted as a tree, so only a digest is accepted. A
  // pack with any other name is not unpacked at all.
  if (!ids::isLowerHexDigest(name)) return std::nullopt;
  return unpackedRoot(cacheDirectory) + "/" + name;
}

std::vector<UnpackedFile> unpackTo(FileSystem& files, const std::string& cacheDirectory,
                                   std::string_view packPath, const FileStatus& packStatus,
                                   const std::vector<Json>& transactions) noexcept {
  const std::optional<std::string> folder = unpackedDirectory(cacheDirectory, packPath);
  if (!folder) return {};
  const std::string name = packName(packPath);
  std::vector<UnpackedFile> written;
  try {
    // Clears whatever an earlier unpack left, so an old marker cannot vouch for new files and
    // createNew does not meet existing ones.
    folder_removal::removeTree(files, *folder);
    directory_durability::createDirectoryDurably(files, *folder);
    written.reserve(transactions.size());
    for (const Json& tx : transactions) {
      const std::string fileName = fileNameOf(tx["transactionId"].asString());
      std::string path = *folder + "/" + fileName;
      writeWhole(files, path, tx.dump());
      // Taken after the file is written and closed, so the status describes the finished file.
      const FileStatus status = fileStatusOf(path, files);
      written.push_back({std::move(path), relativePathOf(name, fileName), status, tx});
    }
    // The marker has to be written last. A run that stops earlier leaves a folder without one,
    // which markerHashes refuses and the next unpack of the pack clears away.
    writeWhole(
        files, *folder + "/" + std::string(kMarkerName),
        cache_file::frame(kMarkerKind, binary_value::encodeBinaryValue(markerOf(packStatus, transactions))));
  } catch (const Error&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
  return written;
}

std::optional<UnpackedFolder> unpackedFiles(FileSystem& files, const std::string& cacheDirectory,
                                            std::string_view packPath,
                                            const FileStatus& packStatus) noexcept {
  const std::optional<std::string> folder = unpackedDirectory(cacheDirectory, packPath);
  if (!folder) return std::nullopt;
  const std::string name = packName(packPath);
  try {
    const std::optional<JsonObject> hashes = markerHashes(files, *folder, packStatus);
    if (!hashes) return std::nullopt;
    UnpackedFolder found;
    for (const DirectoryEntry& entry : files.list(*folder)) {
      // Passes over the marker and anything else without the transaction suffix. A link is not a
      // regular file, so its id goes uncounted and the comparison of counts below fails.
      if (entry.type != EntryType::regularFile || !entry.name.ends_with(kSuffix)) continue;
      const std::string id = entry.name.substr(0, entry.name.size() - kSuffix.size());
      const Json* hash = hashes->find(id);
      // A transaction file that the marker does not list disqualifies the whole folder, not just
      // that file.
      if (hash == nullptr) return std::nullopt;
      // The hash is the marker's promise. The file's content is not read here, so comparing the
      // two is left to the caller.
      found.files.push_back(
          {*folder + "/" + entry.name, relativePathOf(name, entry.name), id, hash->asString()});
    }
    // Each file found is listed in the marker and names in a folder are unique, so equal counts
    // prove that none is missing: 3 hashes but 2 files give nothing.
    if (found.files.size() != hashes->size()) return std::nullopt;
    // Names are lower-case ids, so byte order is code-unit order.
    std::sort(found.files.begin(), found.files.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return found;
  } catch (const Error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void dropUnpacked(FileSystem& files, const std::string& cacheDirectory, std::string_view packPath) noexcept {
  const std::optional<std::string> folder = unpackedDirectory(cacheDirectory, packPath);
  if (!folder) return;
  try {
    folder_removal::removeTree(files, *folder);
  } catch (...) {
    // The next unpack of the pack removes it again.
  }
}

void pruneUnpacked(FileSystem& files, const std::string& cacheDirectory,
                   const std::vector<std::string>& packNames) noexcept {
  try {
    const std::string root = unpackedRoot(cacheDirectory);
    const auto status = files.linkStatus(root);
    // A root that is itself a link is left alone rather than listed through.
    if (!status || status->type != EntryType::directory) return;
    // Holds views into `packNames`, which outlives it. The names must be in the form packName
    // gives, without ".zip"; an empty list removes every entry below the root.
    const std::unordered_set<std::string_view> keep(packNames.begin(), packNames.end());
    for (const DirectoryEntry& entry : files.list(root))
      if (!keep.contains(entry.name)) folder_removal::removeTree(files, root + "/" + entry.name);
  } catch (...) {
    // The remaining folders stay until the next prune.
  }
}

}  // namespace vardle::unpacked_packs
