#include "vardle_storage/file_system/local_writer_lock.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "vardle_domain/errors.h"
#include "vardle_storage/vault_layout.h"

namespace vardle {

// One open lock file of this process and how many holders share it.
// A forked child finds its parent's entries in its copy of the registry and
// must not take them for its own (HeldFileLock::heldByThisProcess).
struct LocalWriterLock::HeldFile {
  std::unique_ptr<HeldFileLock> lock;
  std::size_t holders = 0;
};

namespace {

std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Lock files held by this process, by resolved path.
std::unordered_map<std::string, std::shared_ptr<LocalWriterLock::HeldFile>>& registry() {
  static std::unordered_map<std::string, std::shared_ptr<LocalWriterLock::HeldFile>> held;
  return held;
}

// Makes `directory` with its missing ancestors (no synchronisation) and
// returns it with its links resolved.
std::string resolvedDirectory(FileSystem& files, const std::string& directory) {
  for (std::size_t end = directory.find('/', 1);; end = directory.find('/', end + 1)) {
    const std::string prefix = directory.substr(0, end);
    if (!prefix.empty() && !files.status(prefix)) {
      try {
        files.createDirectory(prefix);
      } catch (const FileSystemError& error) {
        // Made meanwhile by someone else.
        if (error.osError() != EEXIST) throw;
      }
    }
    if (end == std::string::npos) break;
  }
  return files.resolvedPath(directory);
}

}  // namespace

LocalWriterLock::LocalWriterLock(std::shared_ptr<HeldFile> held, std::string path)
    : held_(std::move(held)), path_(std::move(path)) {}

LocalWriterLock::~LocalWriterLock() { close(); }

std::unique_ptr<LocalWriterLock> LocalWriterLock::tryAcquire(const std::string& localDirectory,
                                                             FileSystem& files) {
  std::string path = vault_layout::writerLockPath(resolvedDirectory(files, localDirectory));

  std::lock_guard guard(registryMutex());
  auto& held = registry();
  if (auto found = held.find(path); found != held.end() && found->second->lock->heldByThisProcess()) {
    // Opening the file a second time and closing that descriptor later would
    // drop the lock the first holder relies on, so the holders share one.
    ++found->second->holders;
    return std::unique_ptr<LocalWriterLock>(new LocalWriterLock(found->second, std::move(path)));
  }

  std::unique_ptr<HeldFileLock> lock = files.tryLockFile(path);
  if (!lock) return nullptr;  // another process holds it

  auto file = std::make_shared<HeldFile>();
  file->lock = std::move(lock);
  file->holders = 1;
  held[path] = file;
  return std::unique_ptr<LocalWriterLock>(new LocalWriterLock(std::move(file), std::move(path)));
}

void LocalWriterLock::close() noexcept {
  if (!held_) return;
  std::lock_guard guard(registryMutex());
  if (--held_->holders == 0) {
    held_->lock.reset();
    auto& held = registry();
    if (auto found = held.find(path_); found != held.end() && found->second == held_) held.erase(found);
  }
  held_.reset();
}

}  // namespace vardle
