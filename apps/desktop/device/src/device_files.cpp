/*
 * Wraps POSIX calls, std::filesystem and the storage package's helpers so that callers meet one
 * error type, FileSystemError. Three styles of failure are brought together: errno from direct
 * calls, std::error_code passed through fail, and exceptions the storage helpers throw themselves.
 * Overloads without a FileSystem argument forward to the one that takes it, using the real file
 * system. Nothing is cached between calls, so an answer about a path can be outdated by the time
 * the next call uses it.
 */
#include "device_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"

namespace qavro::device::files {

namespace stdfs = std::filesystem;
using vardle::FileSystemError;

namespace {

// Takes the code's bare number as an errno, which holds for the std::filesystem errors passed here
// on a POSIX system.
[[noreturn]] void fail(std::string_view operation, const std::string& path, const std::error_code& error) {
  throw FileSystemError::fromErrno(operation, path, error.value());
}

}  // namespace

EntryKind entryKind(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is not a folder: with a file at `a`, `a/b` cannot
    // exist and counts as missing.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::missing;
    throw FileSystemError::fromErrno("Status", path, errno);
  }
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

bool exists(const std::string& path) {
  std::error_code error;
  const bool present = stdfs::exists(path, error);
  // std::filesystem reports a missing path as false without an error, so an error here means the
  // answer could not be found out, for instance for lack of permission.
  if (error) fail("Status", path, error);
  return present;
}

bool isDirectory(const std::string& path) {
  std::error_code error;
  const bool folder = stdfs::is_directory(path, error);
  // Unlike exists, is_directory can set an error for a missing path; that one case is let through
  // as false, which bytesOf in the clean-up code relies on.
  if (error && error != std::errc::no_such_file_or_directory) fail("Status", path, error);
  return folder;
}

void createDirectories(const std::string& directory) {
  vardle::directory_durability::createDirectoryDurably(*vardle::FileSystem::posix(), directory);
}

void createDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0777) == 0) return;
  // Saved before isDirectory runs, because its own system calls may overwrite errno.
  const int error = errno;
  // EEXIST is also reported when a plain file has the name, so only a folder, or a link to one,
  // passes as success.
  if (error == EEXIST && isDirectory(directory)) return;
  throw FileSystemError::fromErrno("Directory creation", directory, error);
}

std::string realPath(const std::string& path) {
  std::error_code error;
  const stdfs::path resolved = stdfs::canonical(path, error);
  if (error) fail("Resolve", path, error);
  return resolved.string();
}

std::optional<std::string> readIfPresent(const std::string& path) {
  return readIfPresent(*vardle::FileSystem::posix(), path);
}

std::optional<std::string> readIfPresent(vardle::FileSystem& files, const std::string& path) {
  try {
    return files.readFile(path);
  } catch (const FileSystemError& failure) {
    // Only ENOENT becomes none. Other failures, such as a refused read, go on to the caller, so an
    // unreadable file is not mistaken for an absent one.
    if (failure.osError() == ENOENT) return std::nullopt;
    throw;
  }
}

void writeReplacing(const std::string& target, std::string_view bytes) {
  writeReplacing(*vardle::FileSystem::posix(), target, bytes);
}

void writeReplacing(vardle::FileSystem& files, const std::string& target, std::string_view bytes) {
  const std::string temporary = target + ".tmp";
  files.remove(temporary);
  vardle::durable_file::replaceAtomically(files, temporary, target, bytes);
}

void writeReplacingInFolder(const std::string& target, std::string_view bytes) {
  writeReplacingInFolder(*vardle::FileSystem::posix(), target, bytes);
}

void writeReplacingInFolder(vardle::FileSystem& files, const std::string& target, std::string_view bytes) {
  const auto slash = target.rfind('/');
  // `/d/x.json` creates `/d`. A bare `x.json` has no folder part, and `/x.json` lies in the root,
  // so neither creates anything.
  if (slash != std::string::npos && slash > 0)
    vardle::directory_durability::createDirectoryDurably(files, target.substr(0, slash));
  writeReplacing(files, target, bytes);
}

void append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw FileSystemError::fromErrno("Open for append", path, errno);
  // write may take fewer bytes than offered: if 4 of 10 are taken, the loop offers the remaining
  // 6. A failure midway leaves the bytes already written in the file.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      throw FileSystemError::fromErrno("Append", path, error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // append.
  if (::close(fd) != 0) throw FileSystemError::fromErrno("Close", path, errno);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FileSystemError::fromErrno("Status", path, errno);
  }
  return static_cast<std::uint64_t>(info.st_size);
}

void rename(const std::string& from, const std::string& to) {
  rename(*vardle::FileSystem::posix(), from, to);
}

void rename(vardle::FileSystem& files, const std::string& from, const std::string& to) {
  files.renameReplacing(from, to);
}

bool removeFile(const std::string& path) { return vardle::FileSystem::posix()->remove(path); }

void removeTree(const std::string& path) {
  std::error_code error;
  stdfs::remove_all(path, error);
  if (error) fail("Remove", path, error);
}

void copyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  // A failure names `from` in the exception even when the trouble lies with `to`.
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, error);
  if (error) fail("Copy", from, error);
}

void forEachRegularFile(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  std::error_code error;
  stdfs::recursive_directory_iterator it(folder, error), end;
  if (error) fail("List", folder, error);
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; the check after the loop tells the two apart.
  for (; it != end; it.increment(error)) {
    if (error) fail("List", folder, error);
    const auto status = it->symlink_status(error);
    if (error) fail("Status", it->path().string(), error);
    if (stdfs::is_regular_file(status)) visit(it->path().string());
  }
  if (error) fail("List", folder, error);
}

std::uint64_t treeBytes(const std::string& folder) {
  std::uint64_t total = 0;
  forEachRegularFile(folder, [&](const std::string& file) {
    // A separate error variable, so measuring does not disturb the one that controls the listing.
    // A file that vanishes between listing and measuring makes the whole sum fail.
    std::error_code error;
    const auto size = stdfs::file_size(file, error);
    if (error) fail("Status", file, error);
    total += size;
  });
  return total;
}

vardle::Json parseJson(std::string_view text) {
  vardle::json_reader::ReaderOptions options;
  // The job ledger keeps an array at the top of its file, so an object must not be demanded.
  options.requireObject = false;
  return vardle::json_reader::parse(text, options);
}

}  // namespace qavro::device::files
