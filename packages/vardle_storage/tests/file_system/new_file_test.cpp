/*
 * Checks that a new file appears under its name complete or not at all, and never in place of an
 * existing one. The bytes go into a partial file beside the target, named with 32 random hex
 * digits, which is renamed once the target is found to be absent. A faulty file system runs hooks
 * before chosen calls or makes them fail, so each test can look at or disturb one step of that
 * path. After a failure the tests check which error is reported and what is left in the folder.
 */
#include "vardle_storage/file_system/new_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/faulty_file_system.h"

using namespace vardle;

namespace {

using Call = testkit::FaultyFileSystem::Call;

// Random bytes 0, 1, ..., 15: the partial name is fixed.
void countingBytes(std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<std::uint8_t>(i);
}
// Sixteen bytes at two lowercase digits each make 32 characters; byte 10, for example, is written
// as "0a".
constexpr char kCountingDigits[] = "000102030405060708090a0b0c0d0e0f";

// A refusal must name the target, not the partial file, and carry EEXIST, so callers can tell it
// from other failures by message and by errno.
void expectTargetAppeared(const std::function<void()>& call, const std::string& target) {
  try {
    call();
    ADD_FAILURE() << "expected the write to be refused";
  } catch (const FileSystemError& error) {
    EXPECT_STREQ(error.what(), "Target appeared while writing");
    EXPECT_EQ(error.path(), target);
    EXPECT_EQ(error.osError(), EEXIST);
  }
}

}  // namespace

TEST(NewFile, WritesTheWholeFileUnderItsNameAndNothingElse) {
  storage_test::ScratchDirectory scratch;
  // The pattern i * 13 % 256 runs through all 256 byte values, zero included, because 13 is odd.
  // Content cut at a zero byte or changed as text would not compare equal.
  std::string bytes(200 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 13 % 256);
  new_file::writeNewFile(*FileSystem::posix(), scratch / "Notiz.md", bytes);
  EXPECT_EQ(storage_test::readText(scratch / "Notiz.md"), bytes);
  EXPECT_EQ(storage_test::entriesOf(scratch.path()), std::vector<std::string>{"Notiz.md"});
  new_file::writeNewFile(*FileSystem::posix(), scratch / "leer", "");
  EXPECT_EQ(storage_test::readText(scratch / "leer"), "");
}

TEST(NewFile, WritesThroughAPartialFileBesideTheTarget) {
  storage_test::ScratchDirectory scratch;
  testkit::FaultyFileSystem files(scratch.path());
  const std::string target = scratch / "Bericht.docx";
  const std::string partial = target + "." + kCountingDigits + ".partial";
  EXPECT_EQ(new_file::partialPath(target, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), partial);
  std::string seenBeforeRename;
  // Runs just before the first rename, when the partial file must already hold all the bytes. The
  // target's name is therefore never seen with half the content.
  files.beforeCall(Call::rename, 1, [&] { seenBeforeRename = storage_test::readText(partial); });
  // The last argument supplies the bytes for the name, which is how the test can know the partial
  // path beforehand.
  new_file::writeNewFile(files, target, "complete", countingBytes);
  EXPECT_EQ(seenBeforeRename, "complete");
  EXPECT_EQ(storage_test::readText(target), "complete");
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST(NewFile, DrawsAFreshPartialNameEachTime) {
  storage_test::ScratchDirectory scratch;
  testkit::FaultyFileSystem files(scratch.path());
  std::set<std::string> partials;
  for (int i = 0; i < 4; ++i) {
    const std::string target = scratch / ("f" + std::to_string(i));
    // The partial file is gone once renamed, so its name is picked up just before. For
    // "f0.<digits>.partial" the part after the first dot is kept; with "f0" left in, the names
    // would differ even if the digits repeated.
    files.beforeCall(Call::rename, 1, [&] {
      for (const auto& name : storage_test::entriesOf(scratch.path()))
        if (name.ends_with(".partial")) partials.insert(name.substr(name.find('.') + 1));
    });
    new_file::writeNewFile(files, target, "x");
  }
  // The set drops duplicates, so a single repeated name would leave fewer than four.
  ASSERT_EQ(partials.size(), 4u);
  for (const auto& name : partials) {
    // 32 digits plus the 8 characters of ".partial". The first character that is no hex digit must
    // then be the dot at index 32.
    EXPECT_EQ(name.size(), 32u + 8u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u) << name;
  }
}

// A target that exists already, appears while the bytes are written (before
// the existence test), or appears between that test and the rename: the
// existing file is never changed and no partial file stays behind.
TEST(NewFile, NeverReplacesATargetThatExistsOrAppears) {
  struct Case {
    const char* name;
    bool existsBefore;
    // The call before which the user's file is put in place. It has no effect when existsBefore is
    // set, since the hook then writes nothing.
    Call appearsBefore;
  };
  const Case cases[] = {
      {"exists from the start", true, Call::read},
      {"appears while writing", false, Call::flushFile},
      {"appears after the existence test", false, Call::rename},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::ScratchDirectory scratch;
    testkit::FaultyFileSystem files(scratch.path());
    const std::string target = scratch / "Notiz.md";
    if (c.existsBefore) storage_test::writeText(target, "the user's file");
    files.beforeCall(c.appearsBefore, 1, [&] {
      if (!c.existsBefore) storage_test::writeText(target, "the user's file");
    });
    expectTargetAppeared([&] { new_file::writeNewFile(files, target, "export"); }, target);
    EXPECT_EQ(storage_test::readText(target), "the user's file");
    EXPECT_EQ(storage_test::entriesOf(scratch.path()), std::vector<std::string>{"Notiz.md"});
  }
}

TEST(NewFile, ADanglingLinkAtTheTargetCountsAsExisting) {
  storage_test::ScratchDirectory scratch;
  const std::string target = scratch / "Notiz.md";
  // The link points to a name that does not exist, so a test that follows links would call the
  // target free, and the rename would replace the link.
  ASSERT_EQ(::symlink("nirgends", target.c_str()), 0);
  expectTargetAppeared([&] { new_file::writeNewFile(*FileSystem::posix(), target, "x"); }, target);
  EXPECT_FALSE(std::filesystem::exists(scratch / "nirgends"));
  EXPECT_EQ(storage_test::entriesOf(scratch.path()), std::vector<std::string>{"Notiz.md"});
}

// Every step that can fail after the partial file exists: the failure is
// passed on unchanged and leaves neither the partial file nor the target.
TEST(NewFile, AFailedStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    Call call;
    int error;
  };
  // The last case matters for the existence test: when the status cannot be read, the target must
  // not be taken as absent, so the write stops there.
  const Case cases[] = {
      {"write, disk full", Call::write, ENOSPC}, {"write, device", Call::write, EIO},
      {"fsync", Call::flushFile, EIO},           {"close", Call::close, EIO},
      {"rename", Call::rename, EACCES},          {"rename across devices", Call::rename, EXDEV},
      {"existence test", Call::status, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_test::ScratchDirectory scratch;
    testkit::FaultyFileSystem files(scratch.path());
    const std::string target = scratch / "Notiz.md";
    // A neighbour that the clean-up must leave alone; it is the only entry expected afterwards.
    storage_test::writeText(scratch / "andere.md", "unrelated");
    files.failCall(c.call, 1, c.error);
    try {
      new_file::writeNewFile(files, target, std::string(10000, 'x'));
      ADD_FAILURE() << "expected a failure";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.osError(), c.error) << error.what();
      // A failed step must not be reported as a refusal because of an existing target.
      EXPECT_STRNE(error.what(), "Target appeared while writing");
    }
    EXPECT_EQ(storage_test::entriesOf(scratch.path()), std::vector<std::string>{"andere.md"});
    EXPECT_EQ(storage_test::readText(scratch / "andere.md"), "unrelated");
  }
}

TEST(NewFile, TheFirstFailureIsReportedWhenTheCleanUpFailsToo) {
  storage_test::ScratchDirectory scratch;
  testkit::FaultyFileSystem files(scratch.path());
  files.failCall(Call::write, 1, ENOSPC);
  // Removing the partial file fails as well. The caller must still get ENOSPC from the write, not
  // EACCES from the clean-up, because the first error tells why the file is missing.
  files.failCall(Call::remove, 1, EACCES);
  storage_test::expectSystemFailure(
      [&] { new_file::writeNewFile(files, scratch / "x", "bytes", countingBytes); },
      scratch / ("x." + std::string(kCountingDigits) + ".partial"), ENOSPC);
}

TEST(NewFile, ACreationFailureCreatesNothing) {
  storage_test::ScratchDirectory scratch;
  testkit::FaultyFileSystem files(scratch.path());
  // A missing folder, and a partial name taken by someone else.
  const std::string missing = scratch / "fehlt/x";
  // The partial file is the first thing created, so the error names its path and not the target's.
  // ENOENT also shows that the missing folder is not made on the way.
  storage_test::expectSystemFailure([&] { new_file::writeNewFile(files, missing, "x", countingBytes); },
                                    missing + "." + kCountingDigits + ".partial", ENOENT);
  const std::string taken = scratch / ("x." + std::string(kCountingDigits) + ".partial");
  storage_test::writeText(taken, "someone else's");
  // With fixed name bytes the collision is certain. The creation must fail with EEXIST instead of
  // opening the file that is there.
  storage_test::expectSystemFailure([&] { new_file::writeNewFile(files, scratch / "x", "x", countingBytes); },
                                    taken, EEXIST);
  // The clean-up may remove only a partial file this call created; removing one after a failed
  // creation would delete someone else's.
  EXPECT_EQ(storage_test::readText(taken), "someone else's");
  EXPECT_EQ(storage_test::entriesOf(scratch.path()),
            std::vector<std::string>{"x." + std::string(kCountingDigits) + ".partial"});
}
