// The open's listing and its statuses against plain ways to the same
// answers: random folder trees (nested and empty folders, links, ASCII names
// that agree in many leading bytes, names with odd bytes) list as a plain
// walk of std::filesystem sorted by whole paths, through the real file
// system and through its fault twin; and the statuses taken folder by
// folder equal each path's own status, for files removed, replaced by links
// or folders, or gone with their folder after the listing, and with a chosen
// status call failing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_worker/worker_pool.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;

namespace listing_differential {

using Listed = std::vector<std::pair<std::string, bool>>;

Listed pathsOf(const std::vector<vault_graph::VaultListing::Entry>& entries) {
  Listed listed;
  for (const auto& entry : entries)
    listed.emplace_back(entry.path, entry.regularFile);
  return listed;
}

// Every entry below `folder` as std::filesystem walks it (folders entered,
// links not), or only its direct entries; sorted by the whole paths' UTF-16
// code units.
Listed plainWalk(const std::string& folder, bool recursive) {
  Listed listed;
  if (!fs::exists(fs::symlink_status(folder))) return listed;
  const auto add = [&listed](const fs::directory_entry& entry) {
    listed.emplace_back(entry.path().string(), fs::is_regular_file(entry.symlink_status()));
  };
  if (recursive) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
      add(entry);
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      add(entry);
  }
  std::sort(listed.begin(), listed.end(),
            [](const auto& a, const auto& b) { return utf16::less(a.first, b.first); });
  return listed;
}

// What names a random tree is made of: ASCII (many that agree in their
// first eight bytes or more), odd bytes (control characters, quotes, a
// surrogate in its generalised form, characters above U+FFFF), or odd bytes
// and bytes that are no UTF-8.
enum class Names { ascii, odd, invalid };

// A random tree below `root`: files, folders (some left empty), links to
// files and to folders.
void growRandomTree(const std::string& root, std::mt19937& random, int entries, Names kind) {
  static const std::vector<std::string> asciiPieces = {"a", "aaaa", "aaaaaaa", "-",    ".",
                                                       "0", "Z",    "~",       ".json"};
  static const std::vector<std::string> oddPieces = {"a",
                                                     "b",
                                                     "Z",
                                                     "-",
                                                     ".",
                                                     " ",
                                                     "!",
                                                     "0",
                                                     "~",
                                                     "\x01",
                                                     "\t",
                                                     "\x7f",
                                                     "\\",
                                                     "\n",
                                                     "'",
                                                     "\"",
                                                     "%",
                                                     "\xc3\xa4",
                                                     "\xef\xbc\xa1",
                                                     "\xf0\x9f\x98\x80",
                                                     "\xed\xa0\x80",
                                                     ".json",
                                                     ".zip"};
  static const std::vector<std::string> invalidPieces = {"\xff", "\xc3", "\x80"};
  const std::vector<std::string>& pieces = kind == Names::ascii ? asciiPieces : oddPieces;
  std::vector<std::string> folders = {root};
  for (int i = 0; i < entries; ++i) {
    std::string name;
    for (std::size_t length = 1 + random() % 4; length > 0; --length)
      name += kind == Names::invalid && random() % 4 == 0 ? invalidPieces[random() % invalidPieces.size()]
                                                          : pieces[random() % pieces.size()];
    if (name == "." || name == "..") continue;
    const std::string path = folders[random() % folders.size()] + "/" + name;
    if (fs::exists(fs::symlink_status(path))) continue;
    switch (random() % 6) {
      case 0:
      case 1:
        fs::create_directory(path);
        folders.push_back(path);
        break;
      case 2:
        fs::create_symlink(folders[random() % folders.size()], path);
        break;
      case 3:
        fs::create_symlink(root + "/missing", path);
        break;
      default:
        std::ofstream(path) << "{}";
        break;
    }
  }
}

Listed byBytes(Listed listed) {
  std::sort(listed.begin(), listed.end());
  return listed;
}

// Names that are no UTF-8 have no order by UTF-16 code units: for them the
// listing holds the same entries, in some order.
void expectListed(const Listed& listed, const Listed& expected, bool invalid) {
  if (invalid) {
    EXPECT_EQ(byBytes(listed), byBytes(expected));
  } else {
    EXPECT_EQ(listed, expected);
  }
}

TEST(VaultListingDifferential, RandomTreesListAsAPlainWalkSortedByWholePaths) {
  std::mt19937 random(140);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Names kind = round % 4 == 3 ? Names::invalid : (round % 2 == 0 ? Names::ascii : Names::odd);
    const bool invalid = kind == Names::invalid;
    storage_test::ScratchDirectory scratch;
    const std::string loose = scratch.path() + "/revisions/loose";
    const std::string packs = scratch.path() + "/revisions/packs";
    fs::create_directories(loose);
    // Some rounds have no packs folder, some an empty one.
    if (round % 3 != 0) fs::create_directories(packs);
    growRandomTree(loose, random, round % 5 == 0 ? 0 : 40, kind);
    if (round % 3 == 2) growRandomTree(packs, random, 12, kind);

    const Listed expectedLoose = plainWalk(loose, true);
    const Listed expectedPacks = plainWalk(packs, false);
    const vault_graph::VaultListing real =
        vault_graph::listRevisionFolders(scratch.path(), *FileSystem::posix());
    expectListed(pathsOf(real.loose), expectedLoose, invalid);
    expectListed(pathsOf(real.packs), expectedPacks, invalid);
    testkit::FaultyFileSystem faulty(scratch.path());
    const vault_graph::VaultListing twin = vault_graph::listRevisionFolders(scratch.path(), faulty);
    expectListed(pathsOf(twin.loose), expectedLoose, invalid);
    expectListed(pathsOf(twin.packs), expectedPacks, invalid);
  }
}

// Each listed path's own status, as the open counts it: none when there is
// none or it fails.
std::vector<std::optional<FileStatus>> statusOfEachPath(const vault_graph::ListedStatuses& listed,
                                                        FileSystem& files) {
  std::vector<std::optional<FileStatus>> statuses;
  for (const std::string* path : listed.paths) {
    try {
      statuses.emplace_back(fileStatusOf(*path, files));
    } catch (const FileSystemError&) {
      statuses.emplace_back();
    }
  }
  return statuses;
}

TEST(VaultListingDifferential, StatusesTakenFolderByFolderEqualEachPathsOwnStatus) {
  // Enough files for the statuses to be taken on several threads where the
  // processors allow it, in nested folders that alternate with files.
  storage_test::ScratchDirectory scratch;
  const std::string loose = scratch.path() + "/revisions/loose";
  fs::create_directories(loose + "/b/c");
  fs::create_directories(loose + "/gone/deeper");
  fs::create_directories(scratch.path() + "/revisions/packs");
  std::ofstream(scratch.path() + "/revisions/packs/p.zip") << "zip";
  std::ofstream(loose + "/a.json") << "{}";
  std::ofstream(loose + "/gone/deeper/x.json") << "{\"x\":1}";
  std::ofstream(loose + "/gone/y.json") << "{}";
  for (int i = 0; i < 2100; ++i) {
    std::ofstream(loose + "/b/" + std::to_string(i) + ".json")
        << std::string(static_cast<std::size_t>(i % 7), 'x');
    std::ofstream(loose + "/b/c/" + std::to_string(i) + ".json") << "{}";
  }
  std::ofstream(loose + "/z.json") << "{}";
  const vault_graph::VaultListing listing =
      vault_graph::listRevisionFolders(scratch.path(), *FileSystem::posix());

  // Changes after the listing: removed, a link to a file, a folder in a
  // file's place, a whole folder gone.
  fs::remove(loose + "/b/17.json");
  fs::remove(loose + "/b/c/2099.json");
  fs::remove(loose + "/b/18.json");
  fs::create_symlink(loose + "/b/3.json", loose + "/b/18.json");
  fs::remove(loose + "/b/19.json");
  fs::create_directory(loose + "/b/19.json");
  fs::remove_all(loose + "/gone");

  for (const std::size_t processors : {1, 3}) {
    SCOPED_TRACE("processors " + std::to_string(processors));
    worker::setProcessorCountForTesting(processors);
    const vault_graph::ListedStatuses real = vault_graph::listedStatusesOf(listing, *FileSystem::posix());
    const std::vector<std::optional<FileStatus>> expected = statusOfEachPath(real, *FileSystem::posix());
    ASSERT_EQ(real.paths.size(), 4205u);
    EXPECT_EQ(real.statuses, expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), std::nullopt), 4);

    // Rooted beside the files: it counts and fails their calls all the same
    // without first taking in every file below its root.
    testkit::FaultyFileSystem faulty(scratch.path() + "/revisions/packs");
    faulty.failCall(testkit::FaultyFileSystem::Call::status, 1, EIO);
    const vault_graph::ListedStatuses twin = vault_graph::listedStatusesOf(listing, faulty);
    ASSERT_EQ(twin.statuses.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (twin.statuses[i] != expected[i]) {
        ++differing;
        EXPECT_FALSE(twin.statuses[i].has_value()) << *twin.paths[i];
      }
    // The one failing call leaves its file without a status, and only it
    // (unless it met one that has none anyway).
    EXPECT_LE(differing, 1u);
    // On one thread the first call is the first file's, which has one.
    if (processors == 1) {
      EXPECT_EQ(differing, 1u);
    }
    EXPECT_EQ(std::count(twin.statuses.begin(), twin.statuses.end(), std::nullopt),
              static_cast<std::ptrdiff_t>(4 + differing));
  }
  worker::setProcessorCountForTesting(0);
}

}  // namespace listing_differential
}  // namespace
}  // namespace vardle
