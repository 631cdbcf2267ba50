#pragma once

// The per-machine writer lock of a per-device vault folder: an advisory,
// exclusive, non-waiting record lock on its "writer.lock". It keeps a second
// process from writing through the same per-device vault folder; within one
// process the vault worker serialises the writes itself.
//
// POSIX record locks belong to the process, and closing any descriptor of the
// file drops the process's lock. So that one holder's release cannot silently
// end another holder's lock, every acquisition of the same file in this
// process shares one descriptor, and the lock is released only when the last
// holder lets go. A child made by fork() holds none of its parent's locks and
// acquires on its own.

#include <memory>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle {

class LocalWriterLock {
 public:
  // Creates `localDirectory` with its missing ancestors (no synchronisation),
  // opens or creates its empty "writer.lock" and takes the lock without
  // waiting. Returns null, holding no descriptor, when another process holds
  // the lock; when this process already holds it, the new holder shares it.
  // Failing to create the folder, to open the file, or a lock request that
  // fails for another reason than a conflicting lock, throws FileSystemError
  // (with path and errno). The folder, the lock file and the lock go through
  // `files`.
  static std::unique_ptr<LocalWriterLock> tryAcquire(const std::string& localDirectory, FileSystem& files);

  LocalWriterLock(const LocalWriterLock&) = delete;
  LocalWriterLock& operator=(const LocalWriterLock&) = delete;
  ~LocalWriterLock();

  // Gives up this holder's share; the last holder's close closes the file,
  // which releases the lock. The lock file stays. Repeated calls do nothing.
  void close() noexcept;

  // True until `close`.
  bool held() const noexcept { return held_ != nullptr; }

  // The lock file's path, with the folder's symbolic links resolved.
  const std::string& path() const noexcept { return path_; }

  struct HeldFile;

 private:
  LocalWriterLock(std::shared_ptr<HeldFile> held, std::string path);

  std::shared_ptr<HeldFile> held_;
  std::string path_;
};

}  // namespace vardle
