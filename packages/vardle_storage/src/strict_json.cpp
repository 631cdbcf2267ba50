#include "vardle_storage/strict_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"

namespace vardle::strict_json {
namespace {

constexpr char kNotRegular[] = "Expected regular JSON file";
constexpr char kTooLarge[] = "JSON exceeds size limit";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

Json parseVaultJson(std::string_view bytes, std::size_t maxBytes) {
  json_reader::ReaderOptions options;
  options.maxBytes = maxBytes;
  options.requireObject = true;
  return json_reader::parse(bytes, options);
}

Json readVaultJsonFile(const std::string& path, std::size_t maxBytes) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw FormatError(kNotRegular);
    throw FileSystemError::fromErrno("lstat", path, errno);
  }
  if (!S_ISREG(entry.st_mode)) throw FormatError(kNotRegular);
  if (static_cast<std::uintmax_t>(entry.st_size) > maxBytes) throw FormatError(kTooLarge);

  // O_NOFOLLOW and O_NONBLOCK keep a path swapped for a link or a FIFO after
  // the check above from being followed or from blocking the reader.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw FileSystemError::fromErrno("open", path, errno);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) throw FileSystemError::fromErrno("fstat", path, errno);
  if (!S_ISREG(opened.st_mode)) throw FormatError(kNotRegular);

  // Read at most one byte past the cap, so that a file that grew since the
  // check is refused without being read whole.
  std::string bytes;
  const std::size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
  std::size_t want = static_cast<std::size_t>(opened.st_size);
  if (want < limit) ++want;  // room to notice growth
  bytes.resize(std::min(want, limit));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
    }
    const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno("read", path, errno);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  return parseVaultJson(bytes, maxBytes);
}

}  // namespace vardle::strict_json
