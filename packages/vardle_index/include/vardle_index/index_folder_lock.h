#pragma once

// The locks of one index folder. Two kinds, each one holder at a time across
// every thread and process that uses them:
//   build  whoever writes or deletes `search.next.sqlite` (a full build from
//          its first deletion of the file to its close, publishing);
//   write  whoever writes `search.sqlite` or replaces it (publishing, the
//          in-place update). A writer takes it around each write and, under
//          it, checks with `stillPublished` that its connection's file is
//          still the one at the path: a write to a file that publishing
//          renamed away would be lost while reported as done.
// Order: a holder of both takes build first, then write.
//
// Within the process a registry keyed by the folder's resolved path hands the
// lock to one holder at a time (fcntl locks alone would not: they belong to
// the process, and closing any descriptor of the file drops them); across
// processes the holder also keeps an advisory lock on the file
// "search.build.lock" or "search.write.lock" in the folder, waited for by
// polling every 20 ms. The lock files stay in the folder.
//
// Failures: the folder's resolution and the lock file's opening throw their
// FileSystemError; nothing is held then. Threads: any; a lock is released by
// its destructor, on any thread.

#include <memory>
#include <optional>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::search_index {

inline constexpr char kBuildLockFile[] = "search.build.lock";
inline constexpr char kWriteLockFile[] = "search.write.lock";

class IndexFolderLock {
 public:
  enum class Kind { build, write };

  // Waits until the lock of `kind` on `indexFolder` is this caller's.
  static IndexFolderLock acquire(const std::string& indexFolder, Kind kind, FileSystem& files);

  IndexFolderLock(IndexFolderLock&&) noexcept;
  IndexFolderLock& operator=(IndexFolderLock&&) noexcept;
  ~IndexFolderLock();

 private:
  struct Held;
  explicit IndexFolderLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The identity of the file at `path` (device and inode, following links), or
// none when nothing is there.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> fileIdentity(const std::string& path);

// True when the file at `path` is still `opened` (the identity taken when the
// connection was opened).
bool stillPublished(const std::string& path, const FileIdentity& opened);

}  // namespace vardle::search_index
