/*
 * Exercises importing, naming and verifying vault assets on real files in scratch directories.
 * Each test writes a source file, imports it, then checks the returned hash and length, the stored
 * file and usually that the staging folder is empty again. Wrapped file systems make links and
 * renames fail or measure the size of reads, and injected publishers stand in for the last step of
 * an import. Failures are compared by message through failureOf, which gives "no failure" when
 * nothing was thrown.
 */
#include "vardle_storage/assets/vault_asset.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "filesystem_test_support.h"
#include "pack_test_support.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::failureOf;
using Call = testkit::FaultyFileSystem::Call;
using storage_test::filesBelow;
using storage_test::fileText;
using storage_test::ScratchDirectory;

using storage_test::posix;

// Binary mode keeps the bytes as given, so hashes and lengths can be worked out from the string.
// The temporary stream closes at the end of its statement, so the file is complete before its path
// is returned.
std::string writeSource(const ScratchDirectory& scratch, const std::string& name, const std::string& bytes) {
  const std::string path = scratch / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(VaultAsset, ImportingTwiceGivesOneAssetAndNoStagingFile) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  fs::create_directory(vault);
  const std::string source = writeSource(scratch, "photo.jpg", "image bytes");
  const auto first = vault_asset::importVaultAsset(posix(), vault, source);
  const auto second = vault_asset::importVaultAsset(posix(), vault, source);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.hash, digest::sha256Hex("image bytes"));
  // "image bytes" is 5 + 1 + 5 = 11 bytes.
  EXPECT_EQ(first.length, 11);
  // Lists the files of the whole vault, so a leftover staging file or a second copy would show up
  // here as well.
  EXPECT_EQ(filesBelow(vault),
            std::vector<std::string>{"assets/" + first.hash.substr(0, 2) + "/" + first.hash + ".bin"});
  // An empty source is a valid asset of length 0, named by the digest of no bytes. It is imported
  // after the listing, which expects a single file.
  const auto empty = vault_asset::importVaultAsset(posix(), vault, writeSource(scratch, "empty", ""));
  EXPECT_EQ(empty, (vault_asset::VaultAsset{digest::sha256Hex(""), 0}));
}

// A source that must be a file of its own: links, folders and pipes are
// refused when opened (a pipe is never waited on), nothing is stored, and a
// plain file imports as with the link-following import.
TEST(VaultAsset, AFileImportRefusesEverythingButARegularFile) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  fs::create_directory(vault);
  const std::string source = writeSource(scratch, "notes.txt", "words");
  const std::string link = scratch / "link.txt";
  fs::create_symlink(source, link);
  const std::string folder = scratch / "folder";
  fs::create_directory(folder);
  const std::string pipe = scratch / "pipe";
  // Nothing ever opens the other end of this pipe, so an import that opened it in the ordinary
  // blocking way would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The last path does not exist: a missing source fails with the same exception type as one of
  // the wrong kind.
  for (const std::string& refused : {link, folder, pipe, scratch / "gone"}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(vault_asset::importVaultAssetFile(posix(), vault, refused), FileSystemError);
  }
  // Checked before the first successful import, since that one does store a file.
  EXPECT_EQ(filesBelow(vault), std::vector<std::string>{});
  // The strict import of the file and the link-following import of the link must agree on hash and
  // length.
  EXPECT_EQ(vault_asset::importVaultAssetFile(posix(), vault, source),
            vault_asset::importVaultAsset(posix(), vault, link));
}

TEST(VaultAsset, OnlyLowerHexDigestsNameAssetFiles) {
  const std::string good = digest::sha256Hex("x");
  EXPECT_EQ(vault_asset::assetFile("/v", good), "/v/assets/" + good.substr(0, 2) + "/" + good + ".bin");
  // Each name breaks one rule: upper-case digits, 63 characters, a path that climbs out of the
  // folder, and 65 characters. The climbing one is 3 + 61 = 64 characters long, so a length check
  // alone would let it through.
  for (const std::string& bad :
       {std::string(64, 'A'), good.substr(0, 63), "../" + good.substr(3), good + "0"})
    EXPECT_EQ(failureOf([&] { vault_asset::assetFile("/v", bad); }), "Invalid asset hash") << bad;
}

TEST(VaultAsset, VerifyRefusesWhatIsNotTheContent) {
  ScratchDirectory scratch;
  const std::string vault = scratch.path();
  const auto asset = vault_asset::importVaultAsset(posix(), vault, writeSource(scratch, "s", "content"));
  const std::string path = vault_asset::assetFile(vault, asset.hash);
  EXPECT_TRUE(vault_asset::verifyVaultAsset(posix(), vault, asset.hash, asset.length));
  EXPECT_FALSE(vault_asset::verifyVaultAsset(posix(), vault, asset.hash, asset.length + 1));
  // The word "missing" has 7 bytes, so hash and length belong together and only the absent file
  // can cause the refusal. It is answered with false, not with an exception.
  EXPECT_FALSE(vault_asset::verifyVaultAsset(posix(), vault, digest::sha256Hex("missing"), 7));
  // A flipped byte leaves the length as it was, so only hashing the content can notice it.
  testkit::flipByte(path, 0);
  EXPECT_FALSE(vault_asset::verifyVaultAsset(posix(), vault, asset.hash, asset.length));
  fs::remove(path);
  // The link leads to a file with exactly the right bytes, so it is refused for being a link and
  // not for its content.
  fs::create_symlink(writeSource(scratch, "t", "content"), path);
  EXPECT_FALSE(vault_asset::verifyVaultAsset(posix(), vault, asset.hash, asset.length));
}

TEST(VaultAsset, AnOccupiedAssetPathIsNeverOverwritten) {
  ScratchDirectory scratch;
  const std::string vault = scratch.path();
  const std::string hash = digest::sha256Hex("real");
  const std::string path = vault_asset::assetFile(vault, hash);
  fs::create_directories(fs::path(path).parent_path());
  // "fake" is as long as "real", so the occupied path differs from the expected asset in content
  // alone.
  std::ofstream(path) << "fake";
  EXPECT_EQ(
      failureOf([&] { vault_asset::importVaultAsset(posix(), vault, writeSource(scratch, "s", "real")); }),
      "Asset publication failed");
  // The import fails, and the file that was in the way keeps its bytes.
  EXPECT_EQ(fileText(path), "fake");
  // The check throws if the folder does not exist, so this also shows that the failed import had
  // made a staging folder and emptied it.
  EXPECT_TRUE(fs::is_empty(scratch / "staging"));
}

// Volumes without hard links refuse link(2) with EPERM; some also refuse
// the no-replace rename.
TEST(VaultAsset, PublishingFallsBackWhereLinksAreRefused) {
  // One volume to imitate: the label for the trace, the calls to make fail, and whether the import
  // should still succeed.
  struct Row {
    const char* what;
    std::function<void(testkit::FaultyFileSystem&)> refuse;
    bool published;
  };
  // Each row takes away one more way of publishing, so the rows reach the link, the rename, the
  // copy and finally the failure in turn.
  const std::vector<Row> rows = {
      {"link", [](auto&) {}, true},
      {"rename after refused link", [](auto& files) { files.failCall(Call::link, 1, EPERM); }, true},
      {"copy after refused link and rename",
       [](auto& files) { files.failCall(Call::link, 1, EPERM), files.failCall(Call::rename, 1, EINVAL); },
       true},
      {"nothing works",
       [](auto& files) {
         // Both ways before the copy must fail too, or the import would succeed without reaching
         // the refused create.
         files.failCall(Call::link, 1, EPERM), files.failCall(Call::rename, 1, EINVAL);
         files.failCall(Call::create, 2, EACCES);  // the first create is the staging file
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDirectory scratch;
    const std::string vault = scratch / "vault";
    fs::create_directory(vault);
    const std::string source = writeSource(scratch, "s", "attachment");
    // Made anew for each row, so call counts and planned failures do not carry over from the row
    // before.
    testkit::FaultyFileSystem files(scratch.path());
    row.refuse(files);
    const std::string failure = failureOf([&] { vault_asset::importVaultAsset(files, vault, source); });
    EXPECT_EQ(failure, row.published ? "no failure" : "Asset publication failed");
    // Verified through the real file system, so planned failures cannot affect the check.
    // "attachment" is 10 bytes.
    EXPECT_EQ(vault_asset::verifyVaultAsset(posix(), vault, digest::sha256Hex("attachment"), 10),
              row.published);
    EXPECT_TRUE(fs::is_empty(vault + "/staging"));
  }
}

TEST(VaultAsset, TheSameContentFromTwoThreadsGivesOneAsset) {
  ScratchDirectory scratch;
  const std::string vault = scratch.path();
  const std::string source = writeSource(scratch, "s", std::string(200'000, 'q'));
  for (int round = 0; round < 20; ++round) {
    vault_asset::VaultAsset a, b;
    std::thread other([&] { a = vault_asset::importVaultAsset(posix(), vault, source); });
    b = vault_asset::importVaultAsset(posix(), vault, source);
    // The result of the other thread may be read only after the join; comparing earlier would be a
    // data race.
    other.join();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(vault_asset::verifyVaultAsset(posix(), vault, a.hash, a.length));
    // Removing the asset makes both threads of the next round publish it again instead of finding
    // it in place.
    fs::remove(vault_asset::assetFile(vault, a.hash));
  }
  EXPECT_TRUE(fs::is_empty(scratch / "staging"));
}

// The real file system, noting the most bytes any single read handed out,
// on a volume without links or a no-replace rename (assets are copied).
class LargestRead final : public testkit::ForwardingFileSystem {
 public:
  std::size_t largest = 0;

  // With this and renameNoReplace both refusing, an import has only the copy left to publish with.
  void link(const std::string&, const std::string& to) override {
    throw FileSystemError::fromErrno("link", to, EPERM);
  }
  void renameNoReplace(const std::string&, const std::string& to) override {
    throw FileSystemError::fromErrno("rename", to, EINVAL);
  }

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    return noted(target().readRegularFile(path, maxBytes));
  }
  // The plain string becomes a filled optional on the way into noted, so dereferencing the result
  // is valid.
  std::string readFile(const std::string& path) override { return *noted(target().readFile(path)); }
  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& onChunk) override {
    // Each piece is measured before it is handed on, so it counts even if the receiver throws.
    return target().readRegularFileInChunks(path, chunkBytes, [&](std::string_view chunk) {
      largest = std::max(largest, chunk.size());
      onChunk(chunk);
    });
  }

 private:
  // An absent result passes through unchanged and leaves the maximum alone.
  std::optional<std::string> noted(std::optional<std::string> bytes) {
    if (bytes) largest = std::max(largest, bytes->size());
    return bytes;
  }
};

// An asset as large as a video is copied in, hashed, published by a copy,
// compared with the asset already there and verified in pieces: no read
// hands out more than one piece.
TEST(VaultAsset, LargeAssetsAreNeverReadWhole) {
  ScratchDirectory scratch;
  const std::string vault = scratch / "vault";
  fs::create_directory(vault);
  // 5 MiB and 17 bytes, 5,242,897 in all, so the content does not divide evenly into pieces of 1
  // MiB and the last one is short.
  std::string bytes(5 * (std::size_t{1} << 20) + 17, '\0');
  // Fills the content with changing values instead of zeros; the first three bytes are 0, 247 and
  // 238.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7919) >> 5);
  const std::string source = writeSource(scratch, "video.mp4", bytes);
  const std::string link = scratch / "link.mp4";
  fs::create_symlink(source, link);
  LargestRead files;
  const vault_asset::VaultAsset expected{digest::sha256Hex(bytes), static_cast<std::int64_t>(bytes.size())};
  EXPECT_EQ(vault_asset::importVaultAsset(files, vault, source), expected);
  // The asset is already in place by now, so this import goes through the comparison with the
  // existing file.
  EXPECT_EQ(vault_asset::importVaultAsset(files, vault, link), expected);  // a picked link is followed
  EXPECT_TRUE(vault_asset::verifyVaultAsset(files, vault, expected.hash, expected.length));
  // fileText does not go through the measuring file system, so reading the whole asset here does
  // not raise the maximum.
  EXPECT_EQ(fileText(vault_asset::assetFile(vault, expected.hash)), bytes);
  // Without this the upper bound would also hold if no read had been measured at all.
  EXPECT_GT(files.largest, 0u);
  EXPECT_LE(files.largest, std::size_t{1} << 20);
  EXPECT_TRUE(fs::is_empty(vault + "/staging"));
  // The import that follows links still refuses a folder, with a message of its own.
  EXPECT_EQ(failureOf([&] { vault_asset::importVaultAsset(files, vault, scratch.path()); }),
            "Asset source is not a regular file");
}

TEST(VaultAsset, AnInjectedPublisherThatFailsLeavesNoAsset) {
  ScratchDirectory scratch;
  // A publisher reports by its return value: false means that the asset was not put in place, and
  // the import turns that into an exception.
  const auto refuse = [](FileSystem&, const std::string&, const std::string&) { return false; };
  EXPECT_EQ(failureOf([&] {
              vault_asset::importVaultAsset(posix(), scratch.path(), writeSource(scratch, "s", "x"), refuse);
            }),
            "Asset publication failed");
  EXPECT_FALSE(fs::exists(scratch / "assets/" + digest::sha256Hex("x").substr(0, 2) + "/" +
                          digest::sha256Hex("x") + ".bin"));

  // A publisher that claims success for other bytes is caught by the check
  // after publishing; the source and the staging folder are left clean.
  const auto wrongBytes = [](FileSystem&, const std::string&, const std::string& asset) {
    // Writes to the final asset path itself. The stream closes with its statement, so the wrong
    // bytes are on file before success is claimed.
    std::ofstream(asset, std::ios::binary) << "other bytes";
    return true;
  };
  const std::string source = writeSource(scratch, "t", "content");
  EXPECT_EQ(failureOf([&] { vault_asset::importVaultAsset(posix(), scratch.path(), source, wrongBytes); }),
            "Published asset failed verification");
  EXPECT_EQ(fileText(source), "content");
  EXPECT_TRUE(fs::is_empty(scratch / "staging"));
}

}  // namespace
}  // namespace vardle
