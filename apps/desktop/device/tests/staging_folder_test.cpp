/*
 * Tests emptying a staging folder inside a device folder, using real files in a scratch directory.
 * The fixture plants links that lead to user files, and each test checks that those files survive.
 * The call returns the number of entries that could not be removed, while a name that is not a
 * staging folder, or a staging path that is a link or a plain file, makes it throw.
 */
#include "desktop_device/staging_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "vardle_domain/errors.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"

namespace qavro::device {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is written before the next
// line runs.
void writeStagedFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A device folder with a staging folder full of what a share leaves, and a
// folder of user files beside it that links in the staging folder reach.
class StagingFolderTest : public ::testing::Test {
 protected:
  // Plants three kinds of link: one to a folder, one to a file a level deeper, and one whose
  // target does not exist, which a lookup that follows links would take for absent.
  StagingFolderTest() {
    fs::create_directories(device() + "/share/1700000000000000/Plan Dateien/tief");
    writeStagedFile(device() + "/share/1700000000000000/Plan.md", "# Plan");
    writeStagedFile(device() + "/share/1700000000000000/Plan Dateien/tief/Bild.png", "png");
    fs::create_directories(user());
    writeStagedFile(user() + "/Wichtig.txt", "bleibt");
    fs::create_directory_symlink(user(), device() + "/share/zu-den-nutzerdaten");
    fs::create_symlink(user() + "/Wichtig.txt", device() + "/share/1700000000000000/Verweis.txt");
    fs::create_symlink(device() + "/nirgends", device() + "/share/haengend");
  }

  std::string device() const { return scratch_ / "device"; }
  std::string user() const { return scratch_ / "Dokumente"; }

  vardle::testkit::ScratchDirectory scratch_;
};

TEST_F(StagingFolderTest, EverythingGoesAndLinksAreRemovedWithoutBeingFollowed) {
  EXPECT_EQ(emptyStagingFolder(*vardle::FileSystem::posix(), device(), kShareStagingName), 0);
  EXPECT_TRUE(fs::is_directory(device() + "/share"));
  EXPECT_TRUE(fs::is_empty(device() + "/share"));
  // The user's files behind the links are untouched.
  EXPECT_TRUE(fs::exists(user() + "/Wichtig.txt"));
  std::ifstream kept(user() + "/Wichtig.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "bleibt");
  // A missing staging folder has nothing to empty.
  EXPECT_EQ(emptyStagingFolder(*vardle::FileSystem::posix(), device(), kPrintStagingName), 0);
}

TEST_F(StagingFolderTest, RefusesAnyOtherFolderAndAStagingFolderThatIsALink) {
  EXPECT_THROW(emptyStagingFolder(*vardle::FileSystem::posix(), device(), "logs"), vardle::ArgumentError);
  EXPECT_THROW(emptyStagingFolder(*vardle::FileSystem::posix(), device(), "../Dokumente"),
               vardle::ArgumentError);
  EXPECT_THROW(emptyStagingFolder(*vardle::FileSystem::posix(), device(), ""), vardle::ArgumentError);
  // "print" planted as a link to the user's folder.
  fs::create_directory_symlink(user(), device() + "/print");
  EXPECT_THROW(emptyStagingFolder(*vardle::FileSystem::posix(), device(), kPrintStagingName),
               vardle::StateError);
  EXPECT_TRUE(fs::exists(user() + "/Wichtig.txt"));
  // fs::remove deletes the link, not the folder it points to, and frees the name for a plain file.
  fs::remove(device() + "/print");
  writeStagedFile(device() + "/print", "keine Ablage");
  EXPECT_THROW(emptyStagingFolder(*vardle::FileSystem::posix(), device(), kPrintStagingName),
               vardle::StateError);
}

TEST_F(StagingFolderTest, AnEntryThatCannotBeRemovedStaysAndTheRestGoes) {
  vardle::testkit::FaultyFileSystem files(scratch_.path());
  files.failCall(vardle::testkit::FaultyFileSystem::Call::remove, 1, EACCES);
  EXPECT_EQ(emptyStagingFolder(files, device(), kShareStagingName), 1);
  int left = 0;
  // is_directory follows links, so the link to the user folder needs the is_symlink test to be
  // counted. Real folders are left out, since the parents of a stuck entry may stay too. By
  // default the iterator does not enter linked folders.
  for (auto it = fs::recursive_directory_iterator(device() + "/share");
       it != fs::recursive_directory_iterator(); ++it)
    left += !it->is_directory() || it->is_symlink();
  EXPECT_EQ(left, 1);
  EXPECT_TRUE(fs::exists(user() + "/Wichtig.txt"));
}

}  // namespace
}  // namespace qavro::device
