// A folder listed into one buffer holds what `list` gives, and statuses
// asked by name in a folder are what `status` gives for each path: for the
// real file system (which reads the folder straight into the buffer and asks
// relative to the opened folder) and for the defaults every other file
// system inherits, with files, folders, links (followed, dangling), FIFOs,
// missing names and a missing folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_testkit/forwarding_file_system.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;

namespace folder_names {

using Named = std::vector<std::pair<std::string, EntryType>>;

Named sorted(Named entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

Named fromList(const std::vector<DirectoryEntry>& listed) {
  Named entries;
  for (const DirectoryEntry& entry : listed)
    entries.emplace_back(entry.name, entry.type);
  return sorted(std::move(entries));
}

Named fromNames(const FolderNames& listed) {
  Named entries;
  for (const FolderNames::Entry& entry : listed.entries)
    entries.emplace_back(std::string(listed.nameOf(entry)), entry.type);
  return sorted(std::move(entries));
}

// A folder with one entry of every kind, and names beyond ASCII.
std::string folderOfEveryKind(const storage_test::ScratchDirectory& scratch) {
  const std::string folder = scratch.path() + "/f";
  fs::create_directories(folder + "/sub");
  std::ofstream(folder + "/a.json") << "{}";
  std::ofstream(folder + "/\xc3\xa4 \x01.json") << "{\"x\":12}";
  fs::create_symlink(folder + "/a.json", folder + "/to-file");
  fs::create_symlink(folder + "/sub", folder + "/to-folder");
  fs::create_symlink(folder + "/nothing", folder + "/dangling");
  EXPECT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
  return folder;
}

TEST(FolderNames, AFolderListedIntoOneBufferHoldsWhatListGives) {
  storage_test::ScratchDirectory scratch;
  const std::string folder = folderOfEveryKind(scratch);
  testkit::ForwardingFileSystem forwarding;
  for (FileSystem* files : {FileSystem::posix().get(), static_cast<FileSystem*>(&forwarding)}) {
    FolderNames listed;
    // What the buffer held before is replaced.
    listed.add("stale", EntryType::other);
    files->listNames(folder, listed);
    EXPECT_EQ(fromNames(listed), fromList(FileSystem::posix()->list(folder)));
    EXPECT_EQ(listed.entries.size(), 7u);
    // An empty folder lists nothing into a buffer that held names.
    files->listNames(folder + "/sub", listed);
    EXPECT_TRUE(listed.entries.empty());
    EXPECT_TRUE(listed.names.empty());
    try {
      files->listNames(folder + "/missing", listed);
      ADD_FAILURE() << "a missing folder was listed";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("List directory failed: ", 0), 0u) << error.what();
    }
  }
}

TEST(FolderNames, StatusesByNameInAFolderAreEachPathsStatus) {
  storage_test::ScratchDirectory scratch;
  const std::string folder = folderOfEveryKind(scratch);
  const std::vector<std::string_view> names = {
      "a.json", "\xc3\xa4 \x01.json", "sub", "to-file", "to-folder", "dangling", "fifo", "missing", "a.json"};
  testkit::ForwardingFileSystem forwarding;
  for (const std::string& where : {folder, folder + "/missing-folder", std::string("/nowhere/at/all")}) {
    SCOPED_TRACE(where);
    std::vector<std::optional<EntryStatus>> expected;
    for (const std::string_view name : names)
      expected.push_back(FileSystem::posix()->status(where + "/" + std::string(name)));
    for (FileSystem* files : {FileSystem::posix().get(), static_cast<FileSystem*>(&forwarding)}) {
      std::vector<std::optional<EntryStatus>> found(3);
      files->statusesIn(where, names, found);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(std::string(names[i]));
        ASSERT_EQ(found[i].has_value(), expected[i].has_value());
        if (!found[i]) continue;
        EXPECT_EQ(found[i]->type, expected[i]->type);
        EXPECT_EQ(found[i]->size, expected[i]->size);
        EXPECT_EQ(found[i]->modifiedMicros, expected[i]->modifiedMicros);
      }
    }
  }
}

// One name whose status fails leaves the others theirs.
TEST(FolderNames, AFailingStatusLeavesTheOtherNamesTheirs) {
  class FailingOne final : public testkit::ForwardingFileSystem {
   public:
    std::optional<EntryStatus> status(const std::string& path) override {
      if (path.ends_with("/b")) throw FileSystemError::fromErrno("stat", path, EIO);
      return ForwardingFileSystem::status(path);
    }
  };
  storage_test::ScratchDirectory scratch;
  std::ofstream(scratch.path() + "/a") << "1";
  std::ofstream(scratch.path() + "/b") << "22";
  std::ofstream(scratch.path() + "/c") << "333";
  FailingOne files;
  const std::vector<std::string_view> names = {"a", "b", "c"};
  std::vector<std::optional<EntryStatus>> found;
  files.statusesIn(scratch.path(), names, found);
  ASSERT_EQ(found.size(), 3u);
  ASSERT_TRUE(found[0] && found[2]);
  EXPECT_FALSE(found[1]);
  EXPECT_EQ(found[0]->size, 1);
  EXPECT_EQ(found[2]->size, 3);
}

}  // namespace folder_names
}  // namespace
}  // namespace vardle
