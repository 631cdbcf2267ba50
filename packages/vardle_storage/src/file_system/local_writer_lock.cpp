#include "vardle_storage/local_writer_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "vardle_domain/errors.h"
#include "vardle_storage/vault_layout.h"

namespace vardle {

// One open lock file of this process and how many holders share it.
struct LocalWriterLock::HeldFile {
  int fd = -1;
  // The process that took the lock; a forked child finds its parent's entries
  // in its copy of the registry and must not take them for its own.
  pid_t owner = 0;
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

std::string resolvedDirectory(const std::string& localDirectory) {
  std::error_code error;
  std::filesystem::create_directories(localDirectory, error);
  if (error) throw FileSystemError::fromErrno("Create directory", localDirectory, error.value());
  char resolved[PATH_MAX];
  if (::realpath(localDirectory.c_str(), resolved) == nullptr) {
    throw FileSystemError::fromErrno("Resolve directory", localDirectory, errno);
  }
  return resolved;
}

void closeQuietly(int fd) noexcept {
  // The descriptor is gone after close() even when it reports EINTR.
  (void)::close(fd);
}

}  // namespace

LocalWriterLock::LocalWriterLock(std::shared_ptr<HeldFile> held, std::string path)
    : held_(std::move(held)), path_(std::move(path)) {}

LocalWriterLock::~LocalWriterLock() { close(); }

std::unique_ptr<LocalWriterLock> LocalWriterLock::tryAcquire(const std::string& localDirectory) {
  std::string path = vault_layout::writerLockPath(resolvedDirectory(localDirectory));

  std::lock_guard guard(registryMutex());
  auto& held = registry();
  const pid_t self = ::getpid();
  if (auto found = held.find(path); found != held.end() && found->second->owner == self) {
    // Opening the file a second time and closing that descriptor later would
    // drop the lock the first holder relies on, so the holders share one.
    ++found->second->holders;
    return std::unique_ptr<LocalWriterLock>(new LocalWriterLock(found->second, std::move(path)));
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw FileSystemError::fromErrno("Open writer lock", path, errno);

  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end of the file, however it grows
  if (::fcntl(fd, F_SETLK, &request) != 0) {
    const int failure = errno;
    closeQuietly(fd);
    if (failure == EACCES || failure == EAGAIN) return nullptr;  // another process holds it
    throw FileSystemError::fromErrno("Lock writer lock", path, failure);
  }

  auto file = std::make_shared<HeldFile>();
  file->fd = fd;
  file->owner = self;
  file->holders = 1;
  held[path] = file;
  return std::unique_ptr<LocalWriterLock>(new LocalWriterLock(std::move(file), std::move(path)));
}

void LocalWriterLock::close() noexcept {
  if (!held_) return;
  std::lock_guard guard(registryMutex());
  if (--held_->holders == 0) {
    closeQuietly(held_->fd);
    auto& held = registry();
    if (auto found = held.find(path_); found != held.end() && found->second == held_) held.erase(found);
  }
  held_.reset();
}

}  // namespace vardle
