// The open's listing of the loose folder, folder by folder in the order of
// the names, still ends in the order of the whole paths' UTF-16 code units:
// a name that continues another with a character before "/" ("a-b", "a.b"
// beside the folder "a") and names beyond ASCII included.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_open.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;

TEST(VaultListingOrder, NestedFoldersListInTheOrderOfTheirWholePaths) {
  const std::vector<std::string> pieces = {
      "a", "b", "-", ".", " ", "!", "0", "~", "\xc3\xa4", "\xef\xbc\xa1", "\xf0\x9f\x98\x80"};
  std::mt19937 random(7140);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    storage_test::ScratchDirectory scratch;
    const std::string loose = scratch.path() + "/revisions/loose";
    fs::create_directories(loose);
    std::vector<std::string> folders = {loose};
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
      std::string name;
      for (std::size_t length = 1 + random() % 3; length > 0; --length)
        name += pieces[random() % pieces.size()];
      const std::string path = folders[random() % folders.size()] + "/" + name;
      if (fs::exists(path)) continue;
      if (random() % 3 == 0) {
        fs::create_directory(path);
        folders.push_back(path);
      } else {
        std::ofstream(path) << "{}";
      }
      expected.push_back(path);
    }
    std::sort(expected.begin(), expected.end(),
              [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
    std::vector<std::string> listed;
    for (const auto& entry : vault_graph::listRevisionFolders(scratch.path(), *FileSystem::posix()).loose)
      listed.push_back(entry.path);
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace
}  // namespace vardle
