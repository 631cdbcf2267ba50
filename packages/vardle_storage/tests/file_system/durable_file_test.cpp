#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_testkit/faulty_file_system.h"

using namespace vardle;

using storage_test::expectSystemFailure;

namespace {

// The operations on the real file system, which these tests exercise.
FileSystem& real() { return *FileSystem::posix(); }
void writeNewFile(const std::string& path, std::string_view bytes) {
  durable_file::writeNewFile(real(), path, bytes);
}
void replaceAtomically(const std::string& temporary, const std::string& target, std::string_view bytes) {
  durable_file::replaceAtomically(real(), temporary, target, bytes);
}
std::string readWholeFile(const std::string& path) { return real().readFile(path); }
bool removeFileIfPresent(const std::string& path) { return real().remove(path); }
void renameReplacing(const std::string& from, const std::string& to) { real().renameReplacing(from, to); }
void renameNoReplace(const std::string& from, const std::string& to) { real().renameNoReplace(from, to); }
void renameNoReplaceByLink(const std::string& from, const std::string& to) {
  durable_file::detail::renameNoReplaceByLink(real(), from, to);
}

// Runs `write` under a file size limit of 1000 bytes, which turns the first
// write past it into a short one and the next into EFBIG, and expects that
// failure for `path`.
template <typename Write>
void underFileSizeLimit(Write write, const std::string& path) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  expectSystemFailure(write, path, EFBIG);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedHandler);
}

}  // namespace

TEST(DurableFile, StagedWriteThenRenameRoundTrip) {
  storage_test::ScratchDirectory scratch;
  ASSERT_TRUE(directory_durability::createDirectoryDurably(real(), scratch / "staging"));
  ASSERT_TRUE(directory_durability::createDirectoryDurably(real(), scratch / "loose"));
  // Large enough to need several reads, with bytes a text API could mangle.
  std::string content(300 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 % 256);

  const std::string staged = scratch / "staging/t.json";
  const std::string target = scratch / "loose/t.json";
  writeNewFile(staged, content);
  EXPECT_EQ(readWholeFile(staged), content);
  renameNoReplace(staged, target);
  EXPECT_TRUE(directory_durability::syncDirectory(real(), scratch / "loose"));

  EXPECT_EQ(readWholeFile(target), content);
  EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST(DurableFile, WritesEmptyFiles) {
  storage_test::ScratchDirectory scratch;
  writeNewFile(scratch / "empty", "");
  EXPECT_EQ(readWholeFile(scratch / "empty"), "");
}

TEST(DurableFile, WriteNewFileNeverTouchesAnExistingFile) {
  storage_test::ScratchDirectory scratch;
  const std::string path = scratch / "existing";
  writeNewFile(path, "original");
  expectSystemFailure([&] { writeNewFile(path, "replacement"); }, path, EEXIST);
  EXPECT_EQ(readWholeFile(path), "original");
}

TEST(DurableFile, RenameReplacingOverwritesTheTarget) {
  storage_test::ScratchDirectory scratch;
  writeNewFile(scratch / "old", "old copy");
  writeNewFile(scratch / "new.tmp", "new copy");
  renameReplacing(scratch / "new.tmp", scratch / "old");
  EXPECT_EQ(readWholeFile(scratch / "old"), "new copy");
  EXPECT_FALSE(std::filesystem::exists(scratch / "new.tmp"));
}

TEST(DurableFile, NoReplaceRenamesRefuseAnExistingTarget) {
  using Rename = void (*)(const std::string&, const std::string&);
  const std::pair<const char*, Rename> renames[] = {
      {"renameNoReplace", &renameNoReplace},
      {"link fallback", &renameNoReplaceByLink},
  };
  for (const auto& [name, renameUnderTest] : renames) {
    SCOPED_TRACE(name);
    const Rename rename = renameUnderTest;
    storage_test::ScratchDirectory scratch;
    writeNewFile(scratch / "target", "first writer");
    writeNewFile(scratch / "staged", "second writer");
    expectSystemFailure([&] { rename(scratch / "staged", scratch / "target"); }, scratch / "target", EEXIST);
    EXPECT_EQ(readWholeFile(scratch / "target"), "first writer");
    EXPECT_EQ(readWholeFile(scratch / "staged"), "second writer");

    rename(scratch / "staged", scratch / "fresh");
    EXPECT_EQ(readWholeFile(scratch / "fresh"), "second writer");
    EXPECT_FALSE(std::filesystem::exists(scratch / "staged"));
  }
}

TEST(DurableFile, FailuresCarryThePathAndErrno) {
  storage_test::ScratchDirectory scratch;
  writeNewFile(scratch / "file", "x");
  const std::string missing = scratch / "missing";
  expectSystemFailure([&] { readWholeFile(missing); }, missing, ENOENT);
  expectSystemFailure([&] { writeNewFile(scratch / "no-dir/x", "x"); }, scratch / "no-dir/x", ENOENT);
  expectSystemFailure([&] { writeNewFile(scratch / "file/x", "x"); }, scratch / "file/x", ENOTDIR);
  expectSystemFailure([&] { renameReplacing(missing, scratch / "to"); }, scratch / "to", ENOENT);
  expectSystemFailure([&] { renameNoReplace(missing, scratch / "to"); }, scratch / "to", ENOENT);
  expectSystemFailure([&] { readWholeFile(scratch.path()); }, scratch.path(), EISDIR);
  expectSystemFailure([&] { removeFileIfPresent(scratch.path()); }, scratch.path(), EISDIR);
}

TEST(DurableFile, RemoveFileIfPresent) {
  storage_test::ScratchDirectory scratch;
  writeNewFile(scratch / "file", "x");
  EXPECT_TRUE(removeFileIfPresent(scratch / "file"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "file"));
  EXPECT_FALSE(removeFileIfPresent(scratch / "file"));
}

TEST(DurableFile, FailedWriteLeavesNoPartialFile) {
  // A file size limit turns the first write into a short one and the next into
  // EFBIG, which exercises both the retry of short writes and the clean-up.
  storage_test::ScratchDirectory scratch;
  const std::string path = scratch / "partial";
  underFileSizeLimit([&] { writeNewFile(path, std::string(5000, 'x')); }, path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DurableFile, ReplaceAtomicallyPublishesAndCleansUpAFailedRename) {
  storage_test::ScratchDirectory scratch;
  const std::string target = scratch / "copy.json";
  writeNewFile(target, "old");
  replaceAtomically(scratch / ".copy.tmp", target, "new");
  EXPECT_EQ(readWholeFile(target), "new");
  EXPECT_FALSE(std::filesystem::exists(scratch / ".copy.tmp"));

  // A directory in the target's place makes the rename fail: the staged
  // file must not stay behind.
  std::filesystem::create_directory(scratch / "taken");
  std::filesystem::create_directory(scratch / "taken/inner");
  EXPECT_THROW(replaceAtomically(scratch / ".taken.tmp", scratch / "taken", "x"), FileSystemError);
  EXPECT_FALSE(std::filesystem::exists(scratch / ".taken.tmp"));
}

// Contents given in segments are written one after another, empty segments
// included, as the joined bytes would be; a segment that fails to go out
// leaves no partial file behind.
TEST(DurableFile, PiecesAreWrittenInTheirOrder) {
  storage_test::ScratchDirectory scratch;
  const std::string header = "header|";
  const std::string body(70 * 1024, 'b');
  const std::string_view segments[] = {header, "", body, "|end"};
  durable_file::replaceAtomically(real(), scratch / ".joined.tmp", scratch / "joined", segments);
  EXPECT_EQ(readWholeFile(scratch / "joined"), header + body + "|end");
  EXPECT_FALSE(std::filesystem::exists(scratch / ".joined.tmp"));

  const std::string path = scratch / "partial";
  const std::string_view tooLarge[] = {header, body};
  underFileSizeLimit([&] { durable_file::writeNewFile(real(), path, tooLarge); }, path);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Segments gathered into writes go out as the joined bytes would, each
// shorter one gathered with its neighbours into writes of up to the given
// size and each longer one written alone; without a size every segment is
// a write of its own.
TEST(DurableFile, GatheredSegmentsAreWrittenAsTheJoinedBytesInFewerWrites) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t gatherBelow;
    int writes;
  };
  const std::vector<Case> cases{
      {"not gathered", {3, 0, 5}, 0, 3},
      {"all gathered into one", {3, 0, 4}, 8, 1},
      {"one more would pass the size", {3, 4, 2}, 8, 2},
      {"a longer one alone between", {3, 10, 2}, 8, 3},
      {"one of the size alone", {8}, 8, 1},
      {"many small ones", std::vector<std::size_t>(10, 1), 8, 2},
      {"nothing to write", {0, 0}, 8, 0},
  };
  for (const Case& written : cases) {
    SCOPED_TRACE(written.name);
    storage_test::ScratchDirectory scratch;
    std::vector<std::string> pieces;
    std::string joined;
    for (std::size_t i = 0; i < written.sizes.size(); ++i) {
      pieces.emplace_back(written.sizes[i], static_cast<char>('a' + i));
      joined += pieces.back();
    }
    const std::vector<std::string_view> segments(pieces.begin(), pieces.end());
    testkit::FaultyFileSystem files(scratch.path());
    // Creating, flushing and closing the file, renaming it and flushing the
    // folder: every other changing call is a write.
    const int before = files.changingCalls();
    durable_file::replaceAtomically(files, scratch / ".gathered.tmp", scratch / "gathered", segments,
                                    written.gatherBelow);
    EXPECT_EQ(files.changingCalls() - before - 5, written.writes);
    EXPECT_EQ(readWholeFile(scratch / "gathered"), joined);
  }
}
