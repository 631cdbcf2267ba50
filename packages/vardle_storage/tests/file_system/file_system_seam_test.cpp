// The store reads only through the file system it is handed: a file system
// that fails chosen reads makes the graph open and the integrity check fail
// as they document, and nothing takes a missing file system for the real
// one. Each file kind that is read in one place has one reader with one
// limit: a file at the limit is still read, and a file over the limit and a
// damaged file give that reader's documented failure.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cache/verified_cache.h"
#include "filesystem_test_support.h"
#include "pack_test_support.h"
#include "packs/unpacked_packs.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_storage/history/replica_ack.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::seam_test {

using storage_test::failureOf;
using storage_test::writeText;
using testkit::ScratchDirectory;

constexpr char kVaultId[] = "11111111-1111-4111-8111-111111111111";
constexpr char kDocumentId[] = "22222222-2222-4222-8222-222222222222";
constexpr char kReplicaId[] = "33333333-3333-4333-8333-333333333333";

// Fails, with EIO, every read of a file whose path contains `part`, and
// counts the reads it failed.
class FailingReads final : public testkit::ForwardingFileSystem {
 public:
  explicit FailingReads(std::string part) : part_(std::move(part)) {}

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    check(path);
    return target().readRegularFile(path, maxBytes);
  }
  std::string readFile(const std::string& path) override {
    check(path);
    return target().readFile(path);
  }

  int failed() const { return failed_.load(); }

 private:
  void check(const std::string& path) {
    if (path.find(part_) == std::string::npos) return;
    ++failed_;
    throw FileSystemError("read failed: Input/output error (" + path + ")", path, EIO);
  }

  std::string part_;
  std::atomic<int> failed_{0};
};

std::string typeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return std::string(error.typeName());
  }
  return "no failure";
}

// A file of `size` bytes that takes no room (nothing is written).
void writeSparse(const std::string& path, std::size_t size) {
  writeText(path, "");
  std::filesystem::resize_file(path, size);
}

TEST(FileSystemSeam, GraphOpenReadsOnlyThroughItsFileSystem) {
  testkit::TemporaryVault vault;
  struct Case {
    const char* failing;
    std::string type;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"/workspace.json", "FileSystemError", ""},
           {"/revisions/", "FormatError", "Genesis transaction missing"},
       }) {
    SCOPED_TRACE(c.failing);
    const auto files = std::make_shared<FailingReads>(c.failing);
    const auto open = [&] { vault_graph::open(vault.path(), {.fileSystem = files}); };
    EXPECT_EQ(typeOf(open), c.type);
    if (!c.message.empty()) {
      EXPECT_EQ(failureOf(open), c.message);
    }
    EXPECT_GT(files->failed(), 0);
  }
  // Through a file system that fails nothing, the same open succeeds.
  const auto passing = std::make_shared<FailingReads>("/nothing-is-named-so/");
  EXPECT_TRUE(vault_graph::open(vault.path(), {.fileSystem = passing})->issues().empty());
}

TEST(FileSystemSeam, IntegrityCheckReadsOnlyThroughItsFileSystem) {
  testkit::TemporaryVault vault;
  ScratchDirectory scratch;
  writeText(scratch / "picture.png", "not really a picture");
  vault_asset::importVaultAsset(*FileSystem::posix(), vault.path(), scratch / "picture.png");

  // A failing asset read is rethrown as the file system raised it; a
  // failing transaction read fails the graph open inside the check.
  const auto assets = std::make_shared<FailingReads>("/assets/");
  EXPECT_EQ(typeOf([&] { vault_integrity::checkVaultIntegrity(vault.path(), assets); }), "FileSystemError");
  EXPECT_GT(assets->failed(), 0);
  const auto revisions = std::make_shared<FailingReads>("/revisions/");
  EXPECT_EQ(failureOf([&] { vault_integrity::checkVaultIntegrity(vault.path(), revisions); }),
            "Genesis transaction missing");
  EXPECT_GT(revisions->failed(), 0);
  EXPECT_TRUE(vault_integrity::checkVaultIntegrity(vault.path(), FileSystem::posix()).intact());
}

TEST(FileSystemSeam, AMissingFileSystemIsRefusedNotReplacedByTheRealOne) {
  const std::shared_ptr<FileSystem> none;
  const auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::invalid_argument& refused) {
      return std::string(refused.what());
    }
    return std::string("no failure");
  };
  ScratchDirectory scratch;
  const std::string folder = scratch.path();
  EXPECT_EQ(message([&] { vault_graph::open(folder, {.fileSystem = none}); }), "File system missing");
  EXPECT_EQ(message([&] { vault_integrity::checkVaultIntegrity(folder, none); }), "File system missing");
  EXPECT_EQ(message([&] { RecoveryJournal(folder, kVaultId, {.fileSystem = none}); }), "File system missing");
  // Writer and maintenance sources cannot be built without a file system.
  static_assert(!std::is_default_constructible_v<VaultWriter::Sources>);
  EXPECT_EQ(message([&] { vault_backup::verifyVaultBackup(folder, {.fileSystem = none}); }),
            "File system missing");
  EXPECT_EQ(message([&] { vault_backup::pruneVaultBackups(folder, 1, {.fileSystem = none}); }),
            "File system missing");
}

// --- One reader per file kind, with one limit -------------------------------

struct KindCase {
  const char* kind;
  // Where the file goes below the scratch folder.
  std::string relative;
  std::size_t limit;
  // The reader's outcome for the file as it is: its failure text, or what it
  // found.
  std::function<std::string(const std::string& folder)> read;
  // The outcomes for a file one byte over the limit and for damaged content.
  std::string overLimit;
  std::string damaged;
};

std::vector<KindCase> kindCases() {
  FileSystem& real = *FileSystem::posix();
  return {
      {"recovery draft", std::string("/local/recovery/") + kDocumentId + "/0000000000000001-x.json",
       RecoveryJournal::kMaxDraftBytes,
       [](const std::string& folder) {
         const RecoveryJournal journal(folder + "/local", kVaultId, {.fileSystem = FileSystem::posix()});
         return failureOf([&] { journal.latest(kDocumentId); });
       },
       "JSON exceeds size limit", "Invalid recovery draft"},
      {"thinning record", "/vault/revisions/thinning/record.json", history_thinning::kRecordMaxBytes,
       [&real](const std::string& folder) {
         const auto index = history_thinning::readThinningIndex(folder + "/vault", kVaultId, real);
         return std::to_string(index->records.size()) +
                " records, issues: " + (index->issues.empty() ? std::string("none") : index->issues.front());
       },
       "0 records, issues: invalid_thinning_record", "0 records, issues: invalid_thinning_record"},
      {"acknowledgement", std::string("/vault/revisions/acks/") + kReplicaId + "/0000000001.json",
       replica_ack::kAckMaxBytes,
       [&real](const std::string& folder) {
         return std::to_string(replica_ack::readReplicaAcks(folder + "/vault", kVaultId, real).size()) +
                " replicas acknowledged";
       },
       "0 replicas acknowledged", "0 replicas acknowledged"},
  };
}

TEST(FileKindReaders, AFileOverItsLimitOrDamagedGivesTheReadersFailure) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.kind);
    ScratchDirectory scratch;
    const std::string path = scratch / c.relative.substr(1);
    writeSparse(path, c.limit + 1);
    EXPECT_EQ(c.read(scratch.path()), c.overLimit);
    // Valid JSON of the wrong shape, then bytes that are no JSON at all.
    writeText(path, R"({"vaultId":"other"})");
    EXPECT_EQ(c.read(scratch.path()), c.damaged);
    writeText(path, "{\"unterminated");
    const std::string truncated = c.read(scratch.path());
    EXPECT_NE(truncated, "no failure");
    EXPECT_FALSE(truncated.empty());
  }
}

// What failureOf gives for a reader that took the file, and what the
// readers that never fail for a file's sake give for one they left out.
constexpr char kRead[] = "no failure";
constexpr char kDropped[] = "dropped";

std::string vaultIn(const std::string& root) { return root + "/vault"; }
std::string localIn(const std::string& root) { return root + "/local"; }

// A new vault in `<root>/vault` with its per-device folder `<root>/local`.
VaultWriter createVault(const std::string& root) {
  return VaultWriter::create(vaultIn(root), localIn(root), {}, testkit::numberedSources());
}

struct LimitCase {
  const char* kind;
  std::size_t limit;
  // Writes a sound file of the kind below `root`; returns the path (or the
  // folder) whose files the claimed size covers.
  std::function<std::string(const std::string& root)> write;
  // Reads it through `files`: kRead when the file was taken, else what the
  // reader answered.
  std::function<std::string(const std::string& root, const std::shared_ptr<FileSystem>& files)> read;
  // The answer for a file one byte over the limit.
  std::string overLimit;
};

LimitCase cacheCase(const char* kind, const cache_file::Kind& cacheKind) {
  const auto path = [](const std::string& root) { return root + "/cache.bin"; };
  return {kind, cacheKind.maxBytes,
          [=](const std::string& root) {
            cache_file::write(*FileSystem::posix(), path(root), cacheKind, "payload", ".tmp");
            return path(root);
          },
          [=](const std::string& root, const std::shared_ptr<FileSystem>& files) {
            const cache_file::Read read = cache_file::read(*files, path(root), cacheKind);
            return read.outcome == cache_file::Read::Outcome::read ? std::string(kRead) : read.reason;
          },
          cache_file::kTooLarge};
}

std::vector<LimitCase> limitCases() {
  return {
      {"manifest", vault_manifest::kMaxBytes,
       [](const std::string& root) {
         createVault(root);
         return vault_layout::manifestPath(vaultIn(root));
       },
       [](const std::string& root, const std::shared_ptr<FileSystem>& files) {
         return failureOf([&] { readVaultManifest(vaultIn(root), *files); });
       },
       strict_json::kTooLarge},
      {"replica record", replica_file::kMaxBytes,
       [](const std::string& root) {
         createVault(root);
         return vault_layout::replicaPath(localIn(root));
       },
       [](const std::string& root, const std::shared_ptr<FileSystem>& files) {
         const std::string vaultId = readVaultManifest(vaultIn(root), *FileSystem::posix()).vaultId;
         return failureOf([&] {
           if (!replica_file::read(localIn(root), vaultId, *files)) throw StateError("absent");
         });
       },
       strict_json::kTooLarge},
      {"replica acknowledgement", replica_ack::kAckMaxBytes,
       [](const std::string& root) {
         const VaultWriter writer = createVault(root);
         const auto graph = testkit::openGraph(vaultIn(root));
         EXPECT_TRUE(replica_ack::writeReplicaAck(vaultIn(root), *graph, writer.replicaId(), {}, {},
                                                  testkit::realThinningSources()));
         return vault_layout::acksDirectory(vaultIn(root));
       },
       // An acknowledgement that cannot be read counts as none.
       [](const std::string& root, const std::shared_ptr<FileSystem>& files) {
         const VaultManifest manifest = readVaultManifest(vaultIn(root), *FileSystem::posix());
         return replica_ack::readReplicaAcks(vaultIn(root), manifest.vaultId, *files).empty() ? kDropped
                                                                                              : kRead;
       },
       kDropped},
      {"recovery draft", RecoveryJournal::kMaxDraftBytes,
       [](const std::string& root) {
         const RecoveryJournal journal(localIn(root), kVaultId, {.fileSystem = FileSystem::posix()});
         journal.write(testkit::smallDocument(kDocumentId, {}, {}, "Entwurf"), {});
         return journal.folder(kDocumentId);
       },
       [](const std::string& root, const std::shared_ptr<FileSystem>& files) {
         const RecoveryJournal journal(localIn(root), kVaultId, {.fileSystem = files});
         return failureOf([&] {
           if (!journal.latest(kDocumentId)) throw StateError("absent");
         });
       },
       strict_json::kTooLarge},
      cacheCase("verified cache", verified_cache::kFileKind),
      cacheCase("lean shard", verified_cache::kLeanKind),
      cacheCase("owner index", OwnerIndex::kFileKind),
      cacheCase("unpacked pack marker", unpacked_packs::kMarkerKind),
  };
}

TEST(FileKindReaders, AFileAtItsLimitIsReadAndOneByteMoreIsRefused) {
  for (const LimitCase& c : limitCases()) {
    SCOPED_TRACE(c.kind);
    ScratchDirectory scratch;
    const std::string claimed = c.write(scratch.path());
    EXPECT_EQ(c.read(scratch.path(), FileSystem::posix()), kRead);
    EXPECT_EQ(c.read(scratch.path(), std::make_shared<testkit::ClaimedSizes>(claimed, c.limit)), kRead);
    EXPECT_EQ(c.read(scratch.path(), std::make_shared<testkit::ClaimedSizes>(claimed, c.limit + 1)),
              c.overLimit);
  }
}

}  // namespace vardle::seam_test
