// The real file system: the POSIX calls behind FileSystem.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "file_system/inotify_folder_watch.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system.h"

namespace vardle {
namespace {

FileSystemError renameFailure(const std::string& from, const std::string& to, int errnoValue) {
  return FileSystemError(
      std::string("Rename failed: ") + std::strerror(errnoValue) + " (" + from + " -> " + to + ")", to,
      errnoValue);
}

FileSystemError directoryFailure(const char* what, int errnoValue) {
  return FileSystemError(std::string(what) + " (" + std::to_string(errnoValue) + ")", "", errnoValue);
}

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regularFile;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

EntryStatus statusOf(const struct stat& info) {
  return EntryStatus{typeOf(info.st_mode), static_cast<std::int64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000 +
                         static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 1'000};
}

// Closes the descriptor on every path out of a call.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now so that a failing close can be reported.
  int close() noexcept {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw FileSystemError::fromErrno("Write", path_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void flush() override {
    if (::fsync(fd_.get()) != 0) throw FileSystemError::fromErrno("File sync", path_, errno);
  }
  void close() override {
    if (fd_.get() >= 0 && fd_.close() != 0) throw FileSystemError::fromErrno("Close", path_, errno);
  }

 private:
  Descriptor fd_;
  std::string path_;
};

// Reads until end of file or until `buffer` holds `maxBytes`.
void readInto(int fd, std::string& bytes, std::size_t sizeHint, std::size_t maxBytes, const char* operation,
              const std::string& path) {
  bytes.resize(std::min(sizeHint, maxBytes));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= maxBytes) break;
      bytes.resize(std::min(maxBytes, bytes.size() * 2 + 4096));
    }
    const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno(operation, path, errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
}

class PosixFileSystem final : public FileSystem {
 public:
  std::optional<EntryStatus> status(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return statusOf(info);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FileSystemError::fromErrno("stat", path, errno);
  }

  std::optional<EntryStatus> linkStatus(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return statusOf(info);
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FileSystemError::fromErrno("lstat", path, errno);
  }

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) throw FileSystemError::fromErrno("open", path, errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) throw FileSystemError::fromErrno("fstat", path, errno);
    if (!S_ISREG(opened.st_mode)) return std::nullopt;
    std::string bytes;
    // One byte past the size, so that growth since the status shows.
    const auto size = static_cast<std::size_t>(opened.st_size);
    readInto(file.get(), bytes, size < maxBytes ? size + 1 : maxBytes, maxBytes, "read", path);
    return bytes;
  }

  std::string readFile(const std::string& path) override {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw FileSystemError::fromErrno("Open", path, errno);
    std::string bytes;
    readInto(file.get(), bytes, 64 * 1024, SIZE_MAX, "Read", path);
    return bytes;
  }

  std::vector<DirectoryEntry> list(const std::string& directory) override {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) throw FileSystemError::fromErrno("List directory", directory, errno);
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        EntryType type = EntryType::other;
        switch (entry->d_type) {
          case DT_REG:
            type = EntryType::regularFile;
            break;
          case DT_DIR:
            type = EntryType::directory;
            break;
          case DT_LNK:
            type = EntryType::symlink;
            break;
          case DT_UNKNOWN:
            if (const auto found = linkStatus(directory + "/" + std::string(name))) type = found->type;
            break;
          default:
            break;
        }
        entries.push_back(DirectoryEntry{std::string(name), type});
      }
      errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) throw FileSystemError::fromErrno("List directory", directory, error);
    return entries;
  }

  std::unique_ptr<NewFile> createNew(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw FileSystemError::fromErrno("Create", path, errno);
    return std::make_unique<PosixNewFile>(fd, path);
  }

  void flushDirectory(const std::string& directory) override {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw directoryFailure("Directory open for sync failed", errno);
    std::optional<FileSystemError> syncFailure;
    if (::fsync(fd) != 0) syncFailure = directoryFailure("Directory sync failed", errno);
    // The descriptor is closed even after a failed sync; a close failure wins
    // because it is the later and more telling one.
    if (::close(fd) != 0) throw directoryFailure("Directory close failed", errno);
    if (syncFailure) throw *syncFailure;
  }

  void createDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) throw FileSystemError::fromErrno("Directory creation", path, errno);
  }

  void renameNoReplace(const std::string& from, const std::string& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    // Some file systems (and old kernels) do not offer the flag: link the new
    // name, which fails when it exists, then drop the old one. An old name
    // that cannot be dropped is a stray temporary file, not a failed
    // publication, so it is left for clean-up.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
      link(from, to);
      ::unlink(from.c_str());
      return;
    }
    throw renameFailure(from, to, error);
  }

  void renameReplacing(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw renameFailure(from, to, errno);
  }

  void link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) throw renameFailure(from, to, errno);
  }

  bool remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw FileSystemError::fromErrno("Remove", path, errno);
  }

  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& onChunk) override {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) throw FileSystemError::fromErrno("open", path, errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) throw FileSystemError::fromErrno("fstat", path, errno);
    if (!S_ISREG(opened.st_mode)) return false;
    // A small file gets a buffer of its size (and one byte past it, so that
    // growth since the status shows), not a whole piece.
    const auto size = static_cast<std::size_t>(opened.st_size);
    const std::size_t bufferBytes = size < chunkBytes ? size + 1 : chunkBytes;
    std::string chunk;
    for (;;) {
      readInto(file.get(), chunk, bufferBytes, chunkBytes, "read", path);
      if (!chunk.empty()) onChunk(chunk);
      if (chunk.size() < chunkBytes) return true;
    }
  }

  std::unique_ptr<FolderWatch> watchFolders() override { return posix_watch::newFolderWatch(); }
};

}  // namespace

bool FileSystem::readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                                         const std::function<void(std::string_view chunk)>& onChunk) {
  const std::optional<std::string> bytes = readRegularFile(path, SIZE_MAX);
  if (!bytes) return false;
  const std::string_view whole = *bytes;
  for (std::size_t at = 0; at < whole.size(); at += chunkBytes)
    onChunk(whole.substr(at, chunkBytes));
  return true;
}

bool FileSystem::removeEmptyDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throw FileSystemError::fromErrno("Remove directory", path, errno);
}

std::unique_ptr<FolderWatch> FileSystem::watchFolders() { return nullptr; }

namespace {

class PosixFileLock final : public HeldFileLock {
 public:
  explicit PosixFileLock(int fd) noexcept : fd_(fd) {}
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;
  // The descriptor is gone after close() even when it reports EINTR.
  ~PosixFileLock() override { (void)::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<HeldFileLock> FileSystem::tryLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw FileSystemError::fromErrno("Open writer lock", path, errno);
  auto lock = std::make_unique<PosixFileLock>(fd);
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end of the file, however it grows
  if (::fcntl(fd, F_SETLK, &request) != 0) {
    const int failure = errno;
    if (failure == EACCES || failure == EAGAIN) return nullptr;  // another process holds it
    throw FileSystemError::fromErrno("Lock writer lock", path, failure);
  }
  return lock;
}

std::string FileSystem::resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    throw FileSystemError::fromErrno("Resolve directory", path, errno);
  return resolved;
}

void FileSystem::flushFileSystem(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError::fromErrno("File system sync", directory, errno);
  const int synced = ::syncfs(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw FileSystemError::fromErrno("File system sync", directory, error);
}

std::optional<EntryStatus> inspectEntry(FileSystem& files, const std::string& path, bool followLinks,
                                        const char* operation) {
  try {
    return followLinks ? files.status(path) : files.linkStatus(path);
  } catch (const FileSystemError& error) {
    if (!error.osError()) throw;
    throw FileSystemError::fromErrno(operation, path, *error.osError());
  }
}

const std::shared_ptr<FileSystem>& FileSystem::posix() {
  static const std::shared_ptr<FileSystem> instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace vardle
