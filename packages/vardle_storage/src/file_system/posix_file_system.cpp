// The real file system: the POSIX calls behind FileSystem.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_system/inotify_folder_watch.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"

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

// Reads until end of file or until `bytes` holds `maxBytes`. A regular
// file's `knownSize` (from the status of the opened file) sizes the buffer
// one byte past it: a read that comes back short exactly at that size has
// met the end of the file, so no further read is spent to learn it. A file
// whose size changed meanwhile is read on to its end or to the cap. Without
// a known size (kUnknownSize) only the end of the file or the cap stops it.
constexpr std::size_t kUnknownSize = SIZE_MAX;

void readInto(int fd, std::string& bytes, std::size_t sizeHint, std::size_t knownSize, std::size_t maxBytes,
              const char* operation, const std::string& path) {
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
    if (filled == knownSize && filled < bytes.size()) break;
  }
  bytes.resize(filled);
}

// An open file read for its contents, as the readers below see it.
struct OpenedForReading {
  Descriptor file;
  // errno of a failed open; 0 when `file` is open.
  int openError = 0;
};

// Opens `path` for reading without following a final link, without
// blocking on a FIFO and without a terminal found there becoming the
// process's controlling terminal: special files are refused only once open.
OpenedForReading openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int openError = fd < 0 ? errno : 0;
  return OpenedForReading{Descriptor(fd), openError};
}

// The status of an opened file: "fstat failed: ...".
struct stat openedStatus(const Descriptor& file, const std::string& path) {
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) throw FileSystemError::fromErrno("fstat", path, errno);
  return opened;
}

// At most `maxBytes` bytes of an opened regular file of `size` bytes into
// `bytes`, one past the size when the cap allows, so that growth since the
// status shows.
void readOpenedRegularInto(const Descriptor& file, std::size_t size, std::size_t maxBytes,
                           const std::string& path, std::string& bytes) {
  readInto(file.get(), bytes, size < maxBytes ? size + 1 : maxBytes, size, maxBytes, "read", path);
}

std::string readOpenedRegular(const Descriptor& file, std::size_t size, std::size_t maxBytes,
                              const std::string& path) {
  std::string bytes;
  readOpenedRegularInto(file, size, maxBytes, path, bytes);
  return bytes;
}

// A cap with room for one byte more, so that a read shows a file that grew
// past the cap without reading it whole.
std::size_t oneByteOver(std::size_t maxBytes) { return maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1; }

// What a capped read refuses by the entry's own status (links not
// followed): nothing there or no regular file, or a size over the cap.
std::optional<CappedFileRead::Outcome> refusalByStatus(const std::optional<EntryStatus>& entry,
                                                       std::size_t maxBytes) {
  if (!entry || entry->type != EntryType::regularFile) return CappedFileRead::Outcome::notRegular;
  if (static_cast<std::uintmax_t>(entry->size) > maxBytes) return CappedFileRead::Outcome::tooLarge;
  return std::nullopt;
}

// Bytes read with room for one more than the cap, judged by the cap.
CappedFileRead cappedRead(std::string bytes, std::size_t maxBytes) {
  if (bytes.size() > maxBytes) return CappedFileRead{CappedFileRead::Outcome::tooLarge, {}};
  return CappedFileRead{CappedFileRead::Outcome::read, std::move(bytes)};
}

// From this size on, a file read whole into memory of its own goes to a
// buffer mapped for it alone; smaller ones go to the heap.
constexpr std::size_t kOwnBufferBytes = std::size_t{1} << 20;

void unmapBuffer(char* data, std::size_t capacity) noexcept { (void)::munmap(data, capacity); }

// Gives the system back the memory of the whole pages among a mapped
// buffer's first `length` bytes. The addresses stay the buffer's (they read
// as zeros from then on): were they unmapped, the system could place
// another mapping there, which the buffer's own unmapping of its whole
// range would then take away from its owner.
void discardFront(char* data, std::size_t length) noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const std::size_t whole = length / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
  if (whole > 0) (void)::madvise(data, whole, MADV_DONTNEED);
}

// `capacity` bytes outside the heap whose pages the system sets aside and
// clears at once, rather than on a fault per page as they are first
// written; null when the system refuses. Small pages: asking for large ones
// can stall the read while the system compacts its memory to find them.
char* ownBuffer(std::size_t capacity) noexcept {
#ifdef MAP_POPULATE
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE;
#else
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
  void* at = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, kFlags, -1, 0);
  return at == MAP_FAILED ? nullptr : static_cast<char*>(at);
}

// Reads the opened regular file of `size` bytes into a buffer of its own
// with room for one byte more, so that a file that grew shows; none when
// the system refuses such a buffer or the file grew (the caller then reads
// it the ordinary way). "read failed: ...".
std::optional<FileBytes> readIntoOwnBuffer(const Descriptor& file, std::size_t size,
                                           const std::string& path) {
  const std::size_t capacity = size + 1;
  char* const data = ownBuffer(capacity);
  if (data == nullptr) return std::nullopt;
  std::size_t filled = 0;
  try {
    for (;;) {
      const ssize_t count = ::pread(file.get(), data + filled, size + 1 - filled, static_cast<off_t>(filled));
      if (count < 0) {
        if (errno == EINTR) continue;
        throw FileSystemError::fromErrno("read", path, errno);
      }
      if (count == 0) break;
      filled += static_cast<std::size_t>(count);
      if (filled > size) break;
    }
  } catch (...) {
    unmapBuffer(data, capacity);
    throw;
  }
  if (filled > size) {
    unmapBuffer(data, capacity);
    return std::nullopt;
  }
  return FileBytes(data, filled, capacity, unmapBuffer, discardFront);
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

  std::optional<std::string> readLink(const std::string& path) override {
    std::string target(256, '\0');
    while (true) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) {
        if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw FileSystemError::fromErrno("readlink", path, errno);
      }
      // A result that fills the buffer may have been cut short.
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        return target;
      }
      target.resize(target.size() * 2);
    }
  }

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    const OpenedForReading opened = openForReading(path);
    if (opened.openError != 0) throw FileSystemError::fromErrno("open", path, opened.openError);
    const struct stat info = openedStatus(opened.file, path);
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return readOpenedRegular(opened.file, static_cast<std::size_t>(info.st_size), maxBytes, path);
  }

  std::optional<EntryStatus> readRegularFileWithStatus(const std::string& path, std::size_t maxBytes,
                                                       std::string& bytes) override {
    const OpenedForReading opened = openForReading(path);
    if (opened.openError != 0) throw FileSystemError::fromErrno("open", path, opened.openError);
    const struct stat info = openedStatus(opened.file, path);
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    readOpenedRegularInto(opened.file, static_cast<std::size_t>(info.st_size), maxBytes, path, bytes);
    return statusOf(info);
  }

  CappedFileRead readCappedRegularFile(const std::string& path, std::size_t maxBytes) override {
    CappedFileRead file;
    readCapped(path, maxBytes, file,
               [](const Descriptor&, std::size_t, const std::string&) { return false; });
    return file;
  }

  CappedFileBytes readCappedRegularFileBytes(const std::string& path, std::size_t maxBytes) override {
    std::optional<FileBytes> large;
    CappedFileRead file;
    readCapped(path, maxBytes, file,
               [&large](const Descriptor& opened, std::size_t size, const std::string& at) {
                 if (size >= kOwnBufferBytes) large = readIntoOwnBuffer(opened, size, at);
                 return large.has_value();
               });
    return CappedFileBytes{file.outcome, large ? std::move(*large) : FileBytes(std::move(file.bytes)),
                           std::move(file.status)};
  }

  std::string readFile(const std::string& path) override {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw FileSystemError::fromErrno("Open", path, errno);
    std::string bytes;
    readInto(file.get(), bytes, 64 * 1024, kUnknownSize, SIZE_MAX, "Read", path);
    return bytes;
  }

  std::vector<DirectoryEntry> list(const std::string& directory) override {
    std::vector<DirectoryEntry> entries;
    readFolder(directory, [&entries](std::string_view name, EntryType type) {
      entries.push_back(DirectoryEntry{std::string(name), type});
    });
    return entries;
  }

  void listNames(const std::string& directory, FolderNames& into) override {
    into.clear();
    readFolder(directory, [&into](std::string_view name, EntryType type) { into.add(name, type); });
  }

  void statusesIn(const std::string& directory, std::span<const std::string_view> names,
                  std::vector<std::optional<EntryStatus>>& into) override {
    const Descriptor folder(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
      FileSystem::statusesIn(directory, names, into);
      return;
    }
    into.assign(names.size(), std::nullopt);
    std::string name;
    for (std::size_t i = 0; i < names.size(); ++i) {
      name.assign(names[i]);
      struct stat info {};
      if (::fstatat(folder.get(), name.c_str(), &info, 0) == 0) into[i] = statusOf(info);
    }
  }

  // Hands each entry of `directory` but "." and ".." to `onEntry` with its
  // type, links not followed. "List directory failed: ...".
  template <typename OnEntry>
  void readFolder(const std::string& directory, const OnEntry& onEntry) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) throw FileSystemError::fromErrno("List directory", directory, errno);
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
        onEntry(name, type);
      }
      errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) throw FileSystemError::fromErrno("List directory", directory, error);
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
    const OpenedForReading opened = openForReading(path);
    if (opened.openError != 0) throw FileSystemError::fromErrno("open", path, opened.openError);
    const struct stat info = openedStatus(opened.file, path);
    if (!S_ISREG(info.st_mode)) return false;
    // A small file gets a buffer of its size (and one byte past it, so that
    // growth since the status shows), not a whole piece.
    // Only the first piece relies on the size: a file that grew past a piece
    // meanwhile is read on piece by piece to its end.
    const auto size = static_cast<std::size_t>(info.st_size);
    const bool small = size < chunkBytes;
    std::size_t bufferBytes = small ? size + 1 : chunkBytes;
    std::size_t knownSize = small ? size : kUnknownSize;
    std::string chunk;
    for (;;) {
      readInto(opened.file.get(), chunk, bufferBytes, knownSize, chunkBytes, "read", path);
      if (!chunk.empty()) onChunk(chunk);
      if (chunk.size() < chunkBytes) return true;
      bufferBytes = chunkBytes;
      knownSize = kUnknownSize;
    }
  }

  std::unique_ptr<FolderWatch> watchFolders() override { return posix_watch::newFolderWatch(); }

 private:
  // What an open that failed with `openError` means, decided as the path's
  // own status would have: a missing entry is no regular file; otherwise
  // (a final link, a socket, a folder that may not be searched ...) the
  // status of the path is asked, whose failure is reported as that of
  // linkStatus, and only an entry that is a regular file of allowed size
  // reports the failed open.
  // The capped read of `path` into `file`: opened at once, the status taken
  // from the opened file. A regular file under the cap is offered to
  // `readElsewhere` (the opened file, its size, the path) first, which
  // reads it into memory of its own and returns true, or returns false to
  // have it read into `file.bytes`.
  template <typename ReadElsewhere>
  void readCapped(const std::string& path, std::size_t maxBytes, CappedFileRead& file,
                  ReadElsewhere readElsewhere) {
    const OpenedForReading opened = openForReading(path);
    if (opened.openError != 0) {
      file = refusedOpen(path, maxBytes, opened.openError);
      return;
    }
    const struct stat info = openedStatus(opened.file, path);
    file.outcome = CappedFileRead::Outcome::notRegular;
    if (!S_ISREG(info.st_mode)) return;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    file.outcome = CappedFileRead::Outcome::tooLarge;
    if (size > maxBytes) return;
    if (readElsewhere(opened.file, static_cast<std::size_t>(size), path)) {
      file.outcome = CappedFileRead::Outcome::read;
    } else {
      file = cappedRead(
          readOpenedRegular(opened.file, static_cast<std::size_t>(size), oneByteOver(maxBytes), path),
          maxBytes);
    }
    if (file.outcome == CappedFileRead::Outcome::read) file.status = statusOf(info);
  }

  CappedFileRead refusedOpen(const std::string& path, std::size_t maxBytes, int openError) {
    if (openError == ENOENT || openError == ENOTDIR)
      return CappedFileRead{CappedFileRead::Outcome::notRegular, {}};
    if (const auto refusal = refusalByStatus(linkStatus(path), maxBytes)) return CappedFileRead{*refusal, {}};
    throw FileSystemError::fromErrno("open", path, openError);
  }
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

void FolderNames::add(std::string_view name, EntryType type) {
  entries.push_back(
      Entry{static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), type});
  names.append(name);
}

void FileSystem::listNames(const std::string& directory, FolderNames& into) {
  std::vector<DirectoryEntry> listed = list(directory);
  into.clear();
  for (const DirectoryEntry& entry : listed)
    into.add(entry.name, entry.type);
}

void FileSystem::statusesIn(const std::string& directory, std::span<const std::string_view> names,
                            std::vector<std::optional<EntryStatus>>& into) {
  into.assign(names.size(), std::nullopt);
  std::string path = directory + "/";
  const std::size_t folderLength = path.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    path.resize(folderLength);
    path.append(names[i]);
    try {
      into[i] = status(path);
    } catch (const FileSystemError&) {
    }
  }
}

std::optional<EntryStatus> FileSystem::readRegularFileWithStatus(const std::string& path,
                                                                 std::size_t maxBytes, std::string& bytes) {
  const std::optional<EntryStatus> before = status(path);
  std::optional<std::string> read = readRegularFile(path, maxBytes);
  if (!read || !before || before->type != EntryType::regularFile) return std::nullopt;
  bytes = std::move(*read);
  return before;
}

CappedFileRead FileSystem::readCappedRegularFile(const std::string& path, std::size_t maxBytes) {
  const std::optional<EntryStatus> before = linkStatus(path);
  if (const auto refusal = refusalByStatus(before, maxBytes)) return CappedFileRead{*refusal, {}};
  std::optional<std::string> bytes = readRegularFile(path, oneByteOver(maxBytes));
  if (!bytes) return CappedFileRead{CappedFileRead::Outcome::notRegular, {}};
  CappedFileRead file = cappedRead(std::move(*bytes), maxBytes);
  if (file.outcome == CappedFileRead::Outcome::read) file.status = before;
  return file;
}

CappedFileBytes FileSystem::readCappedRegularFileBytes(const std::string& path, std::size_t maxBytes) {
  CappedFileRead read = readCappedRegularFile(path, maxBytes);
  return CappedFileBytes{read.outcome, FileBytes(std::move(read.bytes)), std::move(read.status)};
}

namespace {

class PosixFileLock final : public HeldFileLock {
 public:
  explicit PosixFileLock(int fd) noexcept : fd_(fd), owner_(::getpid()) {}
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;
  // The descriptor is gone after close() even when it reports EINTR.
  ~PosixFileLock() override { (void)::close(fd_); }

  bool heldByThisProcess() const noexcept override { return ::getpid() == owner_; }

 private:
  int fd_;
  // The process that took the lock.
  pid_t owner_;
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

void FileSystem::flushExistingFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError::fromErrno("File sync", path, errno);
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw FileSystemError::fromErrno("File sync", path, error);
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

std::int64_t FileSystem::currentTimeMicros() {
  return worker::systemClock()->wallNow().time_since_epoch().count();
}

std::int64_t FileSystem::timestampGranularityMicros() {
  timespec resolution{};
  if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return 10'000;
  // At least one microsecond, the unit of the statuses.
  return std::max<std::int64_t>(1, resolution.tv_sec * 1'000'000 + (resolution.tv_nsec + 999) / 1'000);
}

const std::shared_ptr<FileSystem>& FileSystem::posix() {
  static const std::shared_ptr<FileSystem> instance = std::make_shared<PosixFileSystem>();
  return instance;
}

}  // namespace vardle
