#include "vardle_storage/file_system/directory_durability.h"

#include <cerrno>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/path_containment.h"

namespace vardle::directory_durability {
namespace {

// The parent of a normalised path: "/" for top-level entries and the root
// itself, "." for a bare relative name, and "" for "" so that an empty path ends
// the walk instead of looping.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return path.empty() ? path : ".";
  const auto end = path.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return path.substr(0, end + 1);
}

enum class Found { missing, directory, other };

Found entryWithoutFollowing(FileSystem& files, const std::string& path) {
  // A missing entry (or a file on the way up, ENOTDIR) is missing; the walk
  // upwards reaches what is there.
  const std::optional<EntryStatus> status = inspectEntry(files, path, false, "Directory status");
  if (!status) return Found::missing;
  return status->type == EntryType::directory ? Found::directory : Found::other;
}

}  // namespace

bool syncDirectory(FileSystem& files, const std::string& directory) {
  files.flushDirectory(directory);
  return true;
}

bool createDirectoryDurably(FileSystem& files, const std::string& directory, const SyncObserver& onSynced) {
  std::vector<std::string> missing;
  std::string path = path_containment::normalPath(directory);
  for (;;) {
    const Found found = entryWithoutFollowing(files, path);
    if (found == Found::directory) break;
    if (found == Found::other) throw FileSystemError("Vault directory path is not a directory");
    missing.push_back(path);
    std::string parent = parentOf(path);
    if (parent == path) throw FileSystemError("No existing directory ancestor");
    path = std::move(parent);
  }

  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    try {
      files.createDirectory(*it);
    } catch (const FileSystemError& error) {
      // Someone else may have made it meanwhile; a directory is all we need.
      if (error.osError() != EEXIST || entryWithoutFollowing(files, *it) != Found::directory) throw;
    }
    const std::string parent = parentOf(*it);
    syncDirectory(files, parent);
    if (onSynced) onSynced(parent);
  }
  return true;
}

}  // namespace vardle::directory_durability
