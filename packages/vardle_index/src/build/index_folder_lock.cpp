/*
 * Gives one holder at a time the build or write lock of an index folder, among this process's
 * threads and among processes. A thread first takes an entry in a process-wide registry, then
 * polls for the lock file, and gives them back in the reverse order. Separate helpers tell whether
 * a path still names the file that was opened earlier.
 */
#include "vardle_index/index_folder_lock.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace vardle::search_index {
namespace {

constexpr std::chrono::milliseconds kLockFilePoll{20};

// The holders of this process: one entry per (folder, kind) while it is held.
class FolderLockRegistry {
 public:
  static FolderLockRegistry& process() {
    static FolderLockRegistry registry;
    return registry;
  }

  // Not reentrant: a thread that takes a key it already holds waits forever.
  void take(const std::string& key) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(key); });
    held_.insert({key, true});
  }

  void give(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(key);
    }
    // Waiters for different keys share this condition, so waking just one could pick a thread
    // whose key is still held.
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, bool> held_;
};

}  // namespace

struct IndexFolderLock::Held {
  // Holds the registry's entry from its taking to its destruction (also when
  // the lock file could not be taken).
  class RegistryEntry {
   public:
    explicit RegistryEntry(std::string key) : key_(std::move(key)) {
      FolderLockRegistry::process().take(key_);
    }
    ~RegistryEntry() { FolderLockRegistry::process().give(key_); }
    RegistryEntry(const RegistryEntry&) = delete;
    RegistryEntry& operator=(const RegistryEntry&) = delete;

   private:
    std::string key_;
  };

  explicit Held(const std::string& lockFile) : entry(lockFile) {}
  RegistryEntry entry;
  std::unique_ptr<HeldFileLock> file;  // released before the entry
};

// Blocks without a time limit. Resolving the folder first makes different spellings of one path
// share a key. If tryLockFile throws, destroying `held` gives the entry back.
IndexFolderLock IndexFolderLock::acquire(const std::string& indexFolder, Kind kind, FileSystem& files) {
  const std::string folder = files.resolvedPath(indexFolder);
  const std::string lockFile = folder + "/" + (kind == Kind::build ? kBuildLockFile : kWriteLockFile);
  auto held = std::make_unique<Held>(lockFile);
  while (!(held->file = files.tryLockFile(lockFile)))
    std::this_thread::sleep_for(kLockFilePoll);
  return IndexFolderLock(std::move(held));
}

IndexFolderLock::IndexFolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
IndexFolderLock::IndexFolderLock(IndexFolderLock&&) noexcept = default;
IndexFolderLock& IndexFolderLock::operator=(IndexFolderLock&&) noexcept = default;

IndexFolderLock::~IndexFolderLock() {
  // A moved-from lock holds nothing.
  if (!held_) return;
  held_->file.reset();  // the other processes' turn comes with the file's close
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino)};
}

// A rename over the path gives it another inode, so an index opened as inode 10 is no longer
// published once the path leads to 11. A missing file counts as not published.
bool stillPublished(const std::string& path, const FileIdentity& opened) {
  const std::optional<FileIdentity> now = fileIdentity(path);
  return now && *now == opened;
}

}  // namespace vardle::search_index
