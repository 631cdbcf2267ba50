// A file read whole into memory of its own must be what the plain capped
// read gives, byte for byte, refusal for refusal and status for status,
// whichever way the file system holds the bytes (the heap for small files,
// a buffer of their own for large ones).

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/generators.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;
using storage_test::writeText;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// `size` bytes of every value: a random run of 4093 bytes repeated, with
// random bytes at random places, so that a byte read from the wrong place
// shows.
std::string contentOf(testkit::Rng& rng, std::size_t size) {
  std::string run(4093, '\0');
  for (char& c : run)
    c = static_cast<char>(rng.below(256));
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size)
    bytes.append(run, 0, std::min(run.size(), size - bytes.size()));
  for (int i = 0; i < 64 && size > 0; ++i)
    bytes[rng.below(size)] = static_cast<char>(rng.below(256));
  return bytes;
}

// Both reads of `path` under `cap` agree; the bytes held in memory of their
// own stay the same when moved.
void expectSameRead(FileSystem& files, const std::string& path, std::size_t cap) {
  const CappedFileRead plain = files.readCappedRegularFile(path, cap);
  CappedFileBytes own = files.readCappedRegularFileBytes(path, cap);
  ASSERT_EQ(own.outcome, plain.outcome);
  EXPECT_EQ(own.status.has_value(), plain.status.has_value());
  if (own.status && plain.status) {
    EXPECT_EQ(own.status->size, plain.status->size);
    EXPECT_EQ(own.status->modifiedMicros, plain.status->modifiedMicros);
    EXPECT_EQ(own.status->type, plain.status->type);
  }
  ASSERT_EQ(own.bytes.size(), plain.bytes.size());
  EXPECT_TRUE(own.bytes.view() == plain.bytes);
  const FileBytes moved = std::move(own.bytes);
  EXPECT_TRUE(own.bytes.empty());
  EXPECT_TRUE(moved.view() == plain.bytes);
}

// Random files around the size where the holding memory changes (1 MiB)
// and around whole pages of every size, each under caps just below, at and
// above its size and without one.
TEST(FileBytes, FilesOfEverySizeReadWholeAsThePlainReadReadsThem) {
  ScratchDirectory scratch;
  testkit::Rng rng(20261220);
  std::vector<std::size_t> sizes = {
      0, 1, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 4 * kMiB - 1};
  for (int i = 0; i < 6; ++i)
    sizes.push_back(kMiB + rng.below(5 * kMiB));
  FileSystem& files = *FileSystem::posix();
  for (std::size_t n = 0; n < sizes.size(); ++n) {
    const std::size_t size = sizes[n];
    SCOPED_TRACE(size);
    const std::string path = scratch.path() + "/file" + std::to_string(n);
    const std::string content = contentOf(rng, size);
    writeText(path, content);
    for (const std::size_t cap : {size == 0 ? std::size_t{0} : size - 1, size, size + 1, SIZE_MAX}) {
      SCOPED_TRACE(cap);
      expectSameRead(files, path, cap);
    }
    const CappedFileBytes read = files.readCappedRegularFileBytes(path, SIZE_MAX);
    ASSERT_EQ(read.outcome, CappedFileRead::Outcome::read);
    EXPECT_TRUE(read.bytes.view() == content);
  }
}

// What is no regular file is refused alike: nothing there, a folder, a link
// to a large file (never followed), a path through a file.
TEST(FileBytes, WhatIsNoRegularFileIsRefusedAsThePlainReadRefusesIt) {
  ScratchDirectory scratch;
  testkit::Rng rng(20261221);
  const std::string large = scratch.path() + "/large";
  writeText(large, contentOf(rng, 3 * kMiB));
  std::filesystem::create_directory(scratch.path() + "/folder");
  std::filesystem::create_symlink(large, scratch.path() + "/link");
  FileSystem& files = *FileSystem::posix();
  for (const char* name : {"/missing", "/folder", "/link", "/large/below"}) {
    SCOPED_TRACE(name);
    expectSameRead(files, scratch.path() + name, SIZE_MAX);
    EXPECT_EQ(files.readCappedRegularFileBytes(scratch.path() + name, SIZE_MAX).outcome,
              CappedFileRead::Outcome::notRegular);
  }
}

// Bytes held in memory of their own are the file as it was read, whatever
// happens to the file afterwards: rewritten shorter in place, cut to
// nothing, or replaced by a rename, as the cache's own writes replace its
// files while an earlier read of them is still in use.
TEST(FileBytes, HeldBytesStayAsReadWhenTheFileIsRewrittenCutOrReplaced) {
  ScratchDirectory scratch;
  testkit::Rng rng(20261226);
  FileSystem& files = *FileSystem::posix();
  const std::string path = scratch.path() + "/cache.bin";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string content = contentOf(rng, 2 * kMiB + rng.below(2 * kMiB));
    writeText(path, content);
    const CappedFileBytes read = files.readCappedRegularFileBytes(path, SIZE_MAX);
    ASSERT_EQ(read.outcome, CappedFileRead::Outcome::read);
    switch (round) {
      case 0:
        writeText(path, contentOf(rng, kMiB + 7));
        break;
      case 1:
        ASSERT_EQ(::truncate(path.c_str(), 0), 0) << errno;
        break;
      default:
        writeText(path + ".new", contentOf(rng, content.size()));
        std::filesystem::rename(path + ".new", path);
        break;
    }
    EXPECT_TRUE(read.bytes.view() == content);
  }
}

// The page that holds `at`, aligned down.
void* pageOf(const char* at) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page);
}

// Whether the page at `at` holds memory of its own (mincore's bit).
bool pageResident(const char* at) {
  unsigned char resident = 0;
  return ::mincore(pageOf(at), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), &resident) == 0 &&
         (resident & 1) != 0;
}

// Whether the page at `at` is still an address of this process's mappings:
// a new mapping placed there exactly is refused.
bool addressTaken(const char* at) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* const wanted = pageOf(at);
  void* const placed =
      ::mmap(wanted, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (placed == MAP_FAILED) return errno == EEXIST;
  ::munmap(placed, page);
  return false;
}

// Giving back a buffer's front keeps every byte after it as read: a buffer
// of its own gives back the memory of exactly the whole pages before the
// offset (the page that holds the offset stays) and keeps their addresses,
// bytes held in a string give back nothing, and releasing the whole buffer
// afterwards is sound.
TEST(FileBytes, GivingBackTheFrontKeepsTheRestAsRead) {
  ScratchDirectory scratch;
  testkit::Rng rng(20261227);
  FileSystem& files = *FileSystem::posix();
  const long page = ::sysconf(_SC_PAGESIZE);
  ASSERT_GT(page, 0);
  const auto pageSize = static_cast<std::size_t>(page);
  struct Case {
    std::size_t size;
    std::size_t offset;
  };
  const std::vector<Case> cases{
      {kMiB / 2, kMiB / 4},
      {2 * kMiB, 0},
      {2 * kMiB, 1},
      {2 * kMiB, pageSize - 1},
      {2 * kMiB, pageSize},
      {2 * kMiB, pageSize + 1},
      {3 * kMiB + 17, kMiB + 5},
      {3 * kMiB + 17, 3 * kMiB + 16},
      {3 * kMiB + 17, 3 * kMiB + 17},
      {2 * kMiB + 3, 4 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.offset));
    const std::string path = scratch.path() + "/cache.bin";
    const std::string content = contentOf(rng, c.size);
    writeText(path, content);
    CappedFileBytes read = files.readCappedRegularFileBytes(path, SIZE_MAX);
    ASSERT_EQ(read.outcome, CappedFileRead::Outcome::read);
    const std::string_view bytes = read.bytes.view();
    const bool own = c.size >= kMiB;
    read.bytes.giveBackBefore(c.offset);
    const std::size_t kept = std::min(c.offset, c.size);
    EXPECT_TRUE(bytes.substr(kept) == std::string_view(content).substr(kept));
    const std::size_t givenBack = own ? kept / pageSize * pageSize : 0;
    if (givenBack > 0) {
      EXPECT_FALSE(pageResident(bytes.data()));
      EXPECT_FALSE(pageResident(bytes.data() + givenBack - 1));
      // The addresses stay the buffer's: another mapping placed there would
      // be unmapped by the buffer's release.
      EXPECT_TRUE(addressTaken(bytes.data()));
      EXPECT_TRUE(addressTaken(bytes.data() + givenBack - 1));
    }
    if (givenBack < c.size) {
      EXPECT_TRUE(pageResident(bytes.data() + givenBack));
    }
    if (!own) {
      EXPECT_TRUE(bytes == content) << "bytes held in a string stay whole";
    }
    read.bytes.clear();
    EXPECT_TRUE(read.bytes.empty());
  }
}

// A file system that reads through its plain read (the default) passes its
// failures on as they are, and a cache file that cannot be read is unusable.
TEST(FileBytes, TheDefaultReadPassesTheFileSystemsFailuresOn) {
  ScratchDirectory scratch;
  testkit::Rng rng(20261222);
  const std::string path = scratch.path() + "/large";
  writeText(path, contentOf(rng, 2 * kMiB + 5));
  testkit::FaultyFileSystem faulty(scratch.path());
  const CappedFileBytes read = faulty.readCappedRegularFileBytes(path, SIZE_MAX);
  ASSERT_EQ(read.outcome, CappedFileRead::Outcome::read);
  EXPECT_TRUE(read.bytes.view() == faulty.readCappedRegularFile(path, SIZE_MAX).bytes);
  faulty.failCall(testkit::FaultyFileSystem::Call::read, 1, EIO);
  EXPECT_THROW(faulty.readCappedRegularFileBytes(path, SIZE_MAX), FileSystemError);
  faulty.failCall(testkit::FaultyFileSystem::Call::read, 1, EIO);
  const cache_file::Read cache = cache_file::read(faulty, path, {"any", 1, SIZE_MAX});
  EXPECT_EQ(cache.outcome, cache_file::Read::Outcome::unusable);
  EXPECT_EQ(cache.reason, cache_file::kUnreadable);
  EXPECT_TRUE(cache.bytes.empty());
}

}  // namespace
}  // namespace vardle
