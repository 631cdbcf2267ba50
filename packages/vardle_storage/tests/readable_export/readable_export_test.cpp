/*
 * Exports a small vault into a new folder and checks the result as files on disk, partly byte by
 * byte and partly through a separate Python script. The fixture commits three documents and an
 * imported image, and its helpers run the export and list what lies beside the destination. That
 * listing is how the tests for refusals and failures show that no temporary folder stays behind.
 * File system failures and changes at an exact moment come from a faulty file system handed to the
 * export in place of the real one.
 */
#include "vardle_storage/readable_export/readable_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle::readable_export {
namespace {

namespace fs = std::filesystem;
using storage_test::expectFormatError;
using storage_test::filesBelow;
using storage_test::fileText;

// Takes one digit only: the last group has eleven zeros here and needs twelve characters. The
// first letter keeps document and block ids apart.
std::string docId(int n) { return "d0000000-0000-4000-8000-00000000000" + std::to_string(n); }
std::string blockId(int n) { return "b0000000-0000-4000-8000-00000000000" + std::to_string(n); }

// A vault with two documents that show one image, and a third one without.
class ReadableExportTest : public ::testing::Test {
 protected:
  // Titles run against the id order ("Zweites" has id 1, "Erstes" id 2), so the index shows which
  // of the two it sorts by. Document 2 refers to a block in document 1 and to document 3, which
  // gives one link that resolves and one that does not when only 1 and 2 are exported.
  void SetUp() override {
    fs::create_directories(root() + "/vault");
    // Not a real picture; the tests compare its bytes and never decode it.
    std::ofstream(root() + "/image.png", std::ios::binary) << "\x89PNG fake image bytes";
    image_ = vault_asset::importVaultAsset(*FileSystem::posix(), vaultDir(), root() + "/image.png");
    // Hash and length come from the import, so the image blocks describe the file that the vault
    // really holds.
    const Json asset = Json::object({{"hash", image_.hash}, {"length", image_.length}, {"name", "bild.png"}});
    commitDocument(
        docId(1), "Zweites <b>",
        {testkit::blockWithRuns(blockId(1), "image", Json::object({{"asset", asset}}), Json::array())});
    commitDocument(
        docId(2), "Erstes & mehr",
        {testkit::paragraphBlock(blockId(2), "Text"),
         testkit::blockWithRuns(blockId(3), "image", Json::object({{"asset", asset}}), Json::array()),
         testkit::blockWithRuns(
             blockId(4), "paragraph", Json::object(),
             Json::array({testkit::referenceRun({.id = blockId(6), .targetId = blockId(1)}),
                          testkit::referenceRun({.id = blockId(7), .targetId = docId(3)})}))});
    commitDocument(docId(3), "Ohne Bild", {testkit::paragraphBlock(blockId(5), "<script>alert(1)</script>")});
  }

  // Makes every block a top-level one, in the given order. No parents are passed, so this is for
  // the first revision of a document only.
  void commitDocument(const std::string& id, const std::string& title, const std::vector<Json>& blocks) {
    std::vector<std::string> roots;
    for (const Json& block : blocks)
      roots.push_back(block["id"].asString());
    const Json state = testkit::smallDocument(id, roots, blocks, title);
    vault_.commit({testkit::snapshotRevision(state, {}, vault_.author())});
  }

  std::string root() const { return scratch_.path(); }
  std::string vaultDir() const { return root() + "/vault"; }
  std::string destination() const { return root() + "/out/site"; }

  // Creates the parent folder but not the destination itself, which must still be free when the
  // export starts.
  ReadableExportReport run(std::set<std::string> ids, bool html = true, bool text = true,
                           std::shared_ptr<FileSystem> files = FileSystem::posix()) {
    fs::create_directories(root() + "/out");
    return exportReadableVault({vaultDir(), destination(), std::move(ids), html, text}, {files});
  }

  // The checker's verdict on the site: "ok\n" or its problems.
  std::string outsideCheck() const {
    const std::string script =
        std::string(QAVRO_SOURCE_DIR) + "/packages/vardle_storage/tests/readable_export/site_check.py";
    // Reads only the script's standard output and drops its exit status. A script that fails to
    // run prints no "ok", so the comparison in the test fails then as well.
    FILE* pipe = ::popen(("python3 '" + script + "' '" + destination() + "'").c_str(), "r");
    std::string output;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, n);
    ::pclose(pipe);
    return output;
  }

  // Lists the finished site and any temporary folder beside it. Directory order is not fixed, so
  // the tests expect one name at most.
  std::vector<std::string> leftInOut() const {
    std::vector<std::string> names;
    if (fs::exists(root() + "/out"))
      for (const auto& entry : fs::directory_iterator(root() + "/out"))
        names.push_back(entry.path().filename());
    return names;
  }

  // Must be declared before the vault, whose initializer uses its path; members are also destroyed
  // in reverse order, so the vault goes before its folder.
  testkit::ScratchDirectory scratch_;
  testkit::VaultFolder vault_{scratch_.path() + "/vault"};
  vault_asset::VaultAsset image_;
};

TEST_F(ReadableExportTest, WritesACompleteSiteThatOutsideToolsAccept) {
  const ReadableExportReport report = run({docId(1), docId(2)});
  EXPECT_EQ(report.destination, destination());
  EXPECT_EQ(report.documentCount, 2);
  EXPECT_EQ(report.assetCount, 1);  // two documents, one image
  // The image is stored once under its hash, not under the name "bild.png" from the block.
  // Document 3 was not selected and has no page.
  EXPECT_EQ(filesBelow(destination()),
            (std::vector<std::string>{"README.txt", "assets/" + image_.hash + ".bin",
                                      "documents/" + docId(1) + ".html", "documents/" + docId(1) + ".txt",
                                      "documents/" + docId(2) + ".html", "documents/" + docId(2) + ".txt",
                                      "index.html", "style.css"}));
  EXPECT_EQ(fileText(destination() + "/assets/" + image_.hash + ".bin"), fileText(root() + "/image.png"));
  EXPECT_EQ(fileText(destination() + "/style.css"), kSiteStylesheet);
  EXPECT_EQ(fileText(destination() + "/README.txt"), kSiteReadme);
  // Ascending id order, not by title; titles escaped.
  EXPECT_EQ(fileText(destination() + "/index.html"),
            "<!doctype html><html lang=\"de\"><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" "
            "href=\"style.css\"><title>Qavro-Export</title></head><body><main><h1>Qavro-Export</h1><ul>"
            "<li><a href=\"documents/" +
                docId(1) +
                ".html\">Zweites &lt;b&gt;</a></li>\n"
                "<li><a href=\"documents/" +
                docId(2) +
                ".html\">Erstes &amp; mehr</a></li>\n"
                "</ul></main></body></html>\n");
  // A reference to an exported document becomes a link to its page with the block id as anchor.
  // Document 3 is in the vault but not in the export, so its title appears as plain text with a
  // note instead of a dead link.
  const std::string page = fileText(destination() + "/documents/" + docId(2) + ".html");
  EXPECT_NE(page.find("<a href=\"" + docId(1) + ".html#" + blockId(1) + "\">"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"missing\">Ohne Bild (nicht im Export enthalten)</span>"),
            std::string::npos);
  EXPECT_EQ(outsideCheck(), "ok\n");
  // The temporary folder is gone once the site has its final name.
  EXPECT_EQ(leftInOut(), std::vector<std::string>{"site"});
}

TEST_F(ReadableExportTest, TextOnlySkipsHtmlAndSitesWithoutImagesHaveNoAssets) {
  run({docId(1)}, false, true);
  // Without HTML there is no index and no stylesheet, but the readme and the image are still
  // written.
  EXPECT_EQ(filesBelow(destination()),
            (std::vector<std::string>{"README.txt", "assets/" + image_.hash + ".bin",
                                      "documents/" + docId(1) + ".txt"}));
  // An existing destination is refused, so the first site has to go before the second run.
  fs::remove_all(destination());
  run({docId(3)});
  EXPECT_FALSE(fs::exists(destination() + "/assets"));
  // The text of the paragraph must arrive escaped, so a browser shows it and does not run it.
  EXPECT_NE(fileText(destination() + "/documents/" + docId(3) + ".html").find("&lt;script&gt;"),
            std::string::npos);
  EXPECT_EQ(outsideCheck(), "ok\n");
}

TEST_F(ReadableExportTest, RefusedRequestsNameTheirReasonAndLeaveNothing) {
  expectFormatError([&] { run({docId(1)}, false, false); }, kSelectFormat);
  expectFormatError([&] { run({}); }, kNothingSelected);
  expectFormatError([&] { run({docId(9)}); }, kDocumentUnavailable);
  // An id shaped like a path gets the same answer as any unknown id.
  expectFormatError([&] { run({"../../etc"}); }, kDocumentUnavailable);
  // The id of a settings object is refused as well, since only documents can be exported.
  expectFormatError(
      [&] { run({testkit::VaultFolder(root() + "/other").genesisStates().settings["id"].asString()}); },
      kDocumentUnavailable);
  expectFormatError(
      [&] {
        exportReadableVault({vaultDir(), vaultDir() + "/inside", {docId(1)}, true, true},
                            {FileSystem::posix()});
      },
      kDestinationNotNew);
  // The same refusal through a symbolic link: the path does not begin with the vault's path, yet
  // it leads inside it, so comparing the two texts would not notice.
  fs::create_directories(root() + "/links");
  fs::create_directory_symlink(vaultDir(), root() + "/links/vault");
  expectFormatError(
      [&] {
        exportReadableVault({vaultDir(), root() + "/links/vault/x", {docId(1)}, true, true},
                            {FileSystem::posix()});
      },
      kDestinationNotNew);
  fs::create_directories(root() + "/out");
  // The link points nowhere, so a check that follows links would report the name as free. It is
  // taken all the same, and the link must still be there afterwards.
  fs::create_symlink(root() + "/nowhere", destination());
  expectFormatError([&] { run({docId(1)}); }, kDestinationNotNew);
  EXPECT_EQ(leftInOut(), std::vector<std::string>{"site"});
  // Frees the destination again, so the next case can fail only because of the vault path, which
  // is a link and not a directory itself.
  fs::remove(destination());
  fs::create_symlink(vaultDir(), root() + "/vaultlink");
  expectFormatError(
      [&] {
        exportReadableVault({root() + "/vaultlink", destination(), {docId(1)}, true, true},
                            {FileSystem::posix()});
      },
      kVaultNotDirectory);
  EXPECT_TRUE(leftInOut().empty());
}

TEST_F(ReadableExportTest, AConflictAnywhereBlocksTheExport) {
  // Document 4 is not part of the request below; its conflict alone has to stop the export of
  // document 1.
  const Json other = testkit::smallDocument(docId(4), {}, {}, "Eins");
  const Json first = vault_.commit({testkit::snapshotRevision(other, {}, vault_.author())});
  const std::string base = first["revisions"][0]["revisionHash"].asString();
  // Both titles are committed on the same parent, which leaves the document with two heads.
  for (const char* title : {"Zwei", "Drei"}) {
    const Json changed = testkit::withDataMember(other, "title", Json(title));
    vault_.commit({testkit::snapshotRevision(changed, {base}, vault_.author())});
  }
  expectFormatError([&] { run({docId(1)}); }, kResolveConflicts);
  EXPECT_TRUE(leftInOut().empty());
}

TEST_F(ReadableExportTest, DamagedAssetFailsAndRemovesTheTemporaryFolder) {
  const std::string asset = vault_asset::assetFile(vaultDir(), image_.hash);
  // Adds write permission for the owner first, so that the stored file can be changed.
  fs::permissions(asset, fs::perms::owner_write, fs::perm_options::add);
  testkit::flipByte(asset, 2);
  expectFormatError([&] { run({docId(2)}); }, kReferencedAssetBad);
  EXPECT_TRUE(leftInOut().empty());
}

TEST_F(ReadableExportTest, AFolderMadeUnderTheDestinationsNameIsNeverReplaced) {
  auto files = std::make_shared<testkit::FaultyFileSystem>(root());
  // The folder appears just before the rename, after the destination was found free at the start.
  // It is empty, and a plain POSIX rename would silently replace an empty directory, so the export
  // has to notice it at the rename itself.
  files->beforeCall(testkit::FaultyFileSystem::Call::rename, 1, [&] { fs::create_directory(destination()); });
  expectFormatError([&] { run({docId(1)}, true, true, files); }, kDestinationNotNew);
  EXPECT_EQ(leftInOut(), std::vector<std::string>{"site"});
  EXPECT_TRUE(fs::is_empty(destination()));
}

TEST_F(ReadableExportTest, CleaningUpRemovesLinksInTheTemporaryFolderWithoutFollowingThem) {
  fs::create_directories(root() + "/own");
  std::ofstream(root() + "/own/keep.txt") << "mine";
  fs::create_directories(root() + "/out");
  // The export gets a fixed name instead of a random one further down, so the test knows the path
  // of the temporary folder in advance.
  const std::string temporary = root() + "/out/" + kTemporaryPrefix + "fixed";
  auto files = std::make_shared<testkit::FaultyFileSystem>(root());
  // Both settings concern the first rename: the link is placed in the temporary folder, then the
  // rename fails and the cleanup meets the link.
  files->beforeCall(testkit::FaultyFileSystem::Call::rename, 1,
                    [&] { fs::create_directory_symlink(root() + "/own", temporary + "/documents/link"); });
  files->failCall(testkit::FaultyFileSystem::Call::rename, 1, EIO);
  EXPECT_THROW(exportReadableVault({vaultDir(), destination(), {docId(1)}, true, true},
                                   {files, [] { return std::string("fixed"); }}),
               FileSystemError);
  EXPECT_TRUE(leftInOut().empty());
  // The cleanup must remove the link itself; following it would have deleted this file outside the
  // export.
  EXPECT_EQ(fileText(root() + "/own/keep.txt"), "mine");
}

// Every changing call before the rename, failed in turn: nothing remains.
TEST_F(ReadableExportTest, AFailureAtAnyStepBeforeThePublishLeavesNoTrace) {
  using Call = testkit::FaultyFileSystem::Call;
  int failures = 0;
  for (const Call kind : {Call::makeDirectory, Call::create, Call::write, Call::flushFile, Call::close,
                          Call::flushDirectory, Call::rename}) {
    // Fails the first call of a kind, then the second, and so on until a run finishes without an
    // error. With three calls of a kind, rounds 1 to 3 throw and round 4 ends the loop, so the
    // test need not know how many calls an export makes.
    for (int nth = 1;; ++nth) {
      // A new file system for each round, so that nth counts the calls of that round alone.
      auto files = std::make_shared<testkit::FaultyFileSystem>(root());
      files->failCall(kind, nth, ENOSPC);
      try {
        run({docId(1), docId(2)}, true, true, files);
      } catch (const FileSystemError&) {
        ++failures;
        // Only the parent's sync comes after the rename: the site stays then.
        if (kind == Call::flushDirectory && leftInOut() == std::vector<std::string>{"site"}) {
          // The site was already published when this sync failed, so it must be complete; it is
          // then removed to free the destination for the next round.
          EXPECT_EQ(outsideCheck(), "ok\n");
          fs::remove_all(destination());
        }
        EXPECT_TRUE(leftInOut().empty()) << static_cast<int>(kind) << " #" << nth;
        continue;
      }
      // The call was never reached: this kind is done.
      fs::remove_all(destination());
      break;
    }
  }
  // Had no failure been injected, each kind would end at its first round and the checks above
  // would never run; the count rules that out.
  EXPECT_GT(failures, 20);
}

}  // namespace
}  // namespace vardle::readable_export
