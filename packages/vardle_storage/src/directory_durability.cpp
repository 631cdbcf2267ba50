#include "vardle_storage/directory_durability.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/path_containment.h"

namespace vardle::directory_durability {
namespace {

FileSystemError failure(const char* what, int errnoValue) {
  return FileSystemError(std::string(what) + " (" + std::to_string(errnoValue) + ")");
}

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

enum class EntryType { missing, directory, other };

EntryType entryTypeWithoutFollowing(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? EntryType::directory : EntryType::other;
  // ENOTDIR: a component on the way is a file; the walk upwards will reach it.
  if (errno == ENOENT || errno == ENOTDIR) return EntryType::missing;
  throw FileSystemError::fromErrno("Directory status", path, errno);
}

}  // namespace

bool syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw failure("Directory open for sync failed", errno);

  std::optional<FileSystemError> syncFailure;
  if (::fsync(fd) != 0) syncFailure = failure("Directory sync failed", errno);
  // The descriptor is closed even after a failed sync; a close failure wins
  // because it is the later and more telling one.
  if (::close(fd) != 0) throw failure("Directory close failed", errno);
  if (syncFailure) throw *syncFailure;
  return true;
}

bool createDirectoryDurably(const std::string& directory, const SyncObserver& onSynced) {
  std::vector<std::string> missing;
  std::string path = path_containment::normalPath(directory);
  for (;;) {
    const EntryType type = entryTypeWithoutFollowing(path);
    if (type == EntryType::directory) break;
    if (type == EntryType::other) throw FileSystemError("Vault directory path is not a directory");
    missing.push_back(path);
    std::string parent = parentOf(path);
    if (parent == path) throw FileSystemError("No existing directory ancestor");
    path = std::move(parent);
  }

  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) {
      const int error = errno;
      // Someone else may have made it meanwhile; a directory is all we need.
      if (error != EEXIST || entryTypeWithoutFollowing(*it) != EntryType::directory) {
        throw FileSystemError::fromErrno("Directory creation", *it, error);
      }
    }
    const std::string parent = parentOf(*it);
    syncDirectory(parent);
    if (onSynced) onSynced(parent);
  }
  return true;
}

}  // namespace vardle::directory_durability
