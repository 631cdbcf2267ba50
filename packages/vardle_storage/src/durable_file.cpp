#include "vardle_storage/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vardle_domain/errors.h"
#include "vardle_storage/directory_durability.h"

namespace vardle::durable_file {
namespace {

FileSystemError renameFailure(const std::string& from, const std::string& to, int errnoValue) {
  return FileSystemError(
      std::string("Rename failed: ") + std::strerror(errnoValue) + " (" + from + " -> " + to + ")", to,
      errnoValue);
}

// Closes the descriptor on every path out of a read or write.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now so that a failing close can be reported.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno("Write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void writeNewFile(const std::string& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw FileSystemError::fromErrno("Create", path, errno);
  try {
    writeAll(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) throw FileSystemError::fromErrno("File sync", path, errno);
    if (fd.close() != 0) throw FileSystemError::fromErrno("Close", path, errno);
  } catch (...) {
    // The file was created by this call, so removing a partial one is safe and
    // keeps a half-written file from being mistaken for a complete one.
    ::unlink(path.c_str());
    throw;
  }
}

void renameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw renameFailure(from, to, errno);
}

void replaceAtomically(const std::string& temporary, const std::string& target, std::string_view bytes) {
  writeNewFile(temporary, bytes);
  try {
    renameReplacing(temporary, target);
  } catch (...) {
    removeFileIfPresent(temporary);
    throw;
  }
  const std::size_t slash = target.find_last_of('/');
  directory_durability::syncDirectory(
      slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash)));
}

void renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  // Some file systems (and old kernels) do not offer the flag.
  if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
    return detail::renameNoReplaceByLink(from, to);
  throw renameFailure(from, to, error);
}

namespace detail {

void renameNoReplaceByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) throw renameFailure(from, to, errno);
  // The target is in place now; an old name that cannot be dropped is a stray
  // temporary file, not a failed publication, so it is left for clean-up.
  ::unlink(from.c_str());
}

}  // namespace detail

std::string readWholeFile(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError::fromErrno("Open", path, errno);
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno("Read", path, errno);
    }
    if (count == 0) break;
    contents.append(buffer, static_cast<size_t>(count));
  }
  return contents;
}

bool removeFileIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw FileSystemError::fromErrno("Remove", path, errno);
}

}  // namespace vardle::durable_file
