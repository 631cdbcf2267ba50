// Files read in pieces: the file system's piecewise read against its one-read
// path, and backups and the integrity check of files around the piece size.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem_test_support.h"
#include "maintenance/maintenance_test_support.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::entriesStartingWith;
using storage_test::ScratchDirectory;

// The piece size the maintenance operations read in.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Sizes around a piece size: empty, one byte, just below, at and above one
// piece, and several pieces with a short tail.
std::vector<std::size_t> sizesAround(std::size_t piece) {
  // The largest size stays last, which the failure test relies on when it takes the last asset as
  // its multi-piece file. For a piece of 4096 the list is 0, 1, 4095, 4096, 4097 and 12295, the
  // last being three full pieces and a tail of 7 bytes.
  return {0, 1, piece - 1, piece, piece + 1, 3 * piece + 7};
}

// Bytes that differ from piece to piece, so that a piece lost, repeated or
// reordered changes the whole.
std::string patternedBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Unsigned arithmetic wraps, so a seed gives the same bytes on every run; the added 1 keeps seed
  // 0 from starting at state 0.
  unsigned state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The byte comes from bits 16 to 23 because the low bits of such a generator have short
    // periods: the lowest eight repeat every 256 steps, which would make all pieces of 4096 bytes
    // alike and hide a swap.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

void writeBytesTo(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are flushed before a
  // caller reads the file back.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The outcome of one piecewise read: `regular` is the call's return value, `sizes` holds the chunk
// lengths in the order they arrived, and `joined` their bytes. Keeping lengths apart from bytes
// lets a test tell wrong splitting from wrong content.
struct ReadPieces {
  bool regular = false;
  std::vector<std::size_t> sizes;
  std::string joined;
};

ReadPieces readInPieces(FileSystem& files, const std::string& path, std::size_t piece) {
  ReadPieces read;
  read.regular = files.readRegularFileInChunks(path, piece, [&](std::string_view chunk) {
    read.sizes.push_back(chunk.size());
    // The chunk is copied during the callback, so the result does not depend on how long the view
    // stays valid.
    read.joined += chunk;
  });
  return read;
}

// Both the real file system and the default built on the one-read path.
std::vector<std::shared_ptr<FileSystem>> bothReaders() {
  return {FileSystem::posix(), std::make_shared<testkit::ForwardingFileSystem>()};
}

TEST(PiecewiseRead, GivesTheOneReadBytesInFullPiecesAndAShortTail) {
  ScratchDirectory scratch;
  constexpr std::size_t piece = 4096;
  for (const auto& files : bothReaders()) {
    for (const std::size_t size : sizesAround(piece)) {
      SCOPED_TRACE(size);
      const std::string path = scratch / ("file" + std::to_string(size));
      writeBytesTo(path, patternedBytes(size, static_cast<unsigned>(size)));
      const ReadPieces read = readInPieces(*files, path, piece);
      EXPECT_TRUE(read.regular);
      EXPECT_EQ(read.joined, *files->readRegularFile(path, SIZE_MAX));
      // Full pieces first, then the remainder if there is one: 12295 bytes give 4096, 4096, 4096,
      // 7. An exact multiple must not end in an empty chunk, and an empty file must not call back
      // at all.
      std::vector<std::size_t> expected(size / piece, piece);
      if (size % piece != 0) expected.push_back(size % piece);
      EXPECT_EQ(read.sizes, expected);
    }
  }
}

// Two kinds of refusal are kept apart: a fifo or folder is reported through the return value
// without any chunk, while a symbolic link or a missing file throws.
TEST(PiecewiseRead, RefusesWhatTheOneReadRefusesWithTheSameResultAndErrors) {
  ScratchDirectory scratch;
  const std::string target = scratch / "target";
  writeBytesTo(target, "bytes");
  const std::string link = scratch / "link";
  // The link leads to a readable regular file, so a refusal can only come from the link itself.
  fs::create_symlink(target, link);
  const std::string fifo = scratch / "fifo";
  // Nothing opens this fifo for writing, so a reader that opened it in blocking mode would hang
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = scratch / "folder";
  fs::create_directory(folder);
  const std::string missing = scratch / "missing";

  for (const auto& files : bothReaders()) {
    for (const std::string& path : {fifo, folder}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(files->readRegularFile(path, SIZE_MAX), std::nullopt);
      const ReadPieces read = readInPieces(*files, path, 16);
      EXPECT_FALSE(read.regular);
      EXPECT_TRUE(read.sizes.empty());
    }
    for (const std::string& path : {link, missing}) {
      SCOPED_TRACE(path);
      // Folds message, path and system error number into one text, so that a single comparison
      // covers all three; 0 stands for an error without a number.
      const auto failure = [&](const std::function<void()>& call) {
        try {
          call();
        } catch (const FileSystemError& error) {
          return std::string(error.what()) + " | " + error.path() + " | " +
                 std::to_string(error.osError().value_or(0));
        }
        return std::string("no failure");
      };
      const std::string whole = failure([&] { files->readRegularFile(path, SIZE_MAX); });
      // Without this check the comparison below would also hold if both reads succeeded and gave
      // "no failure".
      EXPECT_TRUE(whole.starts_with("open failed: ")) << whole;
      EXPECT_EQ(failure([&] { readInPieces(*files, path, 16); }), whole);
    }
  }
}

struct PiecewiseAsset {
  std::string hash;
  std::size_t size = 0;
};

// A vault holding one asset of every size around the piece size.
struct PiecewiseVault {
  PiecewiseVault() : vault(scratch / "vault", 3) {
    vault.commit({testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())}, "create_document");
    for (const std::size_t size : sizesAround(kPiece)) {
      const std::string source = scratch / ("source" + std::to_string(size));
      const std::string bytes = patternedBytes(size, static_cast<unsigned>(size) + 7);
      writeBytesTo(source, bytes);
      const std::string hash =
          vault_asset::importVaultAsset(*FileSystem::posix(), vault.directory(), source).hash;
      // Ties the import's hash to the plain SHA-256 of the bytes, since the tests use it as the
      // expected digest in manifests and damage reports.
      EXPECT_EQ(hash, digest::sha256Hex(bytes));
      assets.push_back(PiecewiseAsset{hash, size});
    }
    // The folder must exist before its entries are listed, as the directory iterator throws on a
    // missing one. The target inside it is not created here.
    fs::create_directory(backups);
  }
  std::string assetPath(const PiecewiseAsset& asset) const {
    return vault_asset::assetFile(vault.directory(), asset.hash);
  }
  std::string target() const { return backups + "/Qavro-Sicherung-00000001"; }

  // Members are initialised in this order, and both `vault` and `backups` take their paths from
  // `scratch`, so it has to stay first.
  ScratchDirectory scratch;
  testkit::VaultFolder vault;
  std::string backups = scratch / "backups";
  std::vector<PiecewiseAsset> assets;
};

// Fails the read of one file after its first piece has been handed out, as a
// disk that goes bad in the middle of a large file would.
class FailingAfterFirstPiece final : public testkit::ForwardingFileSystem {
 public:
  explicit FailingAfterFirstPiece(std::string name) : name_(std::move(name)) {}
  bool readRegularFileInChunks(const std::string& path, std::size_t chunkBytes,
                               const std::function<void(std::string_view chunk)>& onChunk) override {
    // Matching by the end of the path lets a test name just the asset's file; other files are read
    // normally.
    if (!path.ends_with(name_)) return target().readRegularFileInChunks(path, chunkBytes, onChunk);
    // The flag belongs to one call, so each new read of the file hands out one piece and then
    // fails. A file of at most one piece never reaches the throw.
    bool handed = false;
    return target().readRegularFileInChunks(path, chunkBytes, [&](std::string_view chunk) {
      if (handed) throw FileSystemError("read failed: Input/output error", path, EIO);
      handed = true;
      onChunk(chunk);
    });
  }

 private:
  std::string name_;
};

// Fails the whole read of one file at once.
class FailingWholeRead final : public testkit::ForwardingFileSystem {
 public:
  // The default piecewise read is built on the one-read method overridden here, so callers that
  // ask for pieces meet this failure too.
  explicit FailingWholeRead(std::string name) : name_(std::move(name)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    if (path.ends_with(name_)) throw FileSystemError("read failed: Input/output error", path, EIO);
    return target().readRegularFile(path, maxBytes);
  }

 private:
  std::string name_;
};

// Only file system errors become text; another exception type escapes and fails the test.
std::string systemFailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FileSystemError& error) {
    return std::string(error.what()) + " | " + error.path();
  }
  return "no failure";
}

TEST(PiecewiseMaintenance, BackupsCopyAndDeclareFilesAroundThePieceSizeExactly) {
  PiecewiseVault f;
  const std::string backup = vault_backup::createVerifiedVaultBackup(f.vault.directory(), f.target(), nullptr,
                                                                     testkit::realSources());
  const Json manifest =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), backup + "/backup-manifest.json");
  for (const PiecewiseAsset& asset : f.assets) {
    SCOPED_TRACE(asset.size);
    // The path relative to the vault serves twice: it locates the copy inside the backup and is
    // the key looked up in the manifest.
    const std::string relative = fs::relative(f.assetPath(asset), f.vault.directory()).string();
    const std::string copied = storage_test::fileText(backup + "/" + relative);
    EXPECT_EQ(copied, storage_test::fileText(f.assetPath(asset)));
    EXPECT_EQ(copied.size(), asset.size);
    // Without this flag, a manifest that left the asset out would pass, because the loop would
    // compare nothing.
    bool declared = false;
    for (const Json& entry : manifest["files"].asArray()) {
      if (entry["path"].asString() != relative) continue;
      declared = true;
      EXPECT_EQ(entry["bytes"].asInt(), static_cast<std::int64_t>(asset.size));
      EXPECT_EQ(entry["sha256"].asString(), asset.hash);
    }
    EXPECT_TRUE(declared);
  }
  EXPECT_NO_THROW(vault_backup::verifyVaultBackup(backup, testkit::realSources()));
}

TEST(PiecewiseMaintenance, TheIntegrityCheckHashesFilesAroundThePieceSizeExactly) {
  PiecewiseVault f;
  const auto intact = vault_integrity::checkVaultIntegrity(f.vault.directory(), FileSystem::posix());
  EXPECT_EQ(intact.assetsChecked(), static_cast<std::int64_t>(f.assets.size()));
  EXPECT_EQ(intact.assetsDamaged(), 0);
  // A changed last byte, in the short tail after full pieces, is found.
  for (const PiecewiseAsset& asset : f.assets) {
    // An empty file has no last byte, and `size - 1` would wrap around.
    if (asset.size == 0) continue;
    SCOPED_TRACE(asset.size);
    testkit::flipByte(f.assetPath(asset), asset.size - 1);
    const auto damaged = vault_integrity::checkVaultIntegrity(f.vault.directory(), FileSystem::posix());
    EXPECT_EQ(damaged.damagedAssetHashes(), std::vector<std::string>{asset.hash});
    // Flipping the same byte again restores it, so the next turn's report names just its own
    // asset.
    testkit::flipByte(f.assetPath(asset), asset.size - 1);
  }
}

TEST(PiecewiseMaintenance, AReadFailingInTheMiddleOfAFileFailsCleanlyAndAsAWholeReadWould) {
  PiecewiseVault f;
  const std::string name = f.assets.back().hash + ".bin";
  // The double fails on the second piece, so the chosen file must be longer than one.
  ASSERT_GT(f.assets.back().size, kPiece);

  const std::string backupFailure = systemFailureOf([&] {
    vault_backup::createVerifiedVaultBackup(
        f.vault.directory(), f.target(), nullptr,
        storage_test::sourcesWith(std::make_shared<FailingAfterFirstPiece>(name)));
  });
  // The reported path is the source in the vault, not the copy being written.
  EXPECT_EQ(backupFailure, "read failed: Input/output error | " + f.assetPath(f.assets.back()));
  EXPECT_FALSE(fs::exists(f.target()));
  // Neither the finished backup nor a folder with this working prefix may remain after the
  // failure.
  EXPECT_EQ(entriesStartingWith(f.backups, ".vault-backup-"), std::vector<std::string>{});

  const std::string midway = systemFailureOf([&] {
    vault_integrity::checkVaultIntegrity(f.vault.directory(), std::make_shared<FailingAfterFirstPiece>(name));
  });
  const std::string whole = systemFailureOf([&] {
    vault_integrity::checkVaultIntegrity(f.vault.directory(), std::make_shared<FailingWholeRead>(name));
  });
  // Rules out that the two checks agree merely because neither failed.
  EXPECT_TRUE(whole.starts_with("read failed: Input/output error | ")) << whole;
  EXPECT_EQ(midway, whole);
}

}  // namespace
}  // namespace vardle
