#include "vardle_storage/cache/cache_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/verified_cache.h"
#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "packs/unpacked_packs.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::readText;
using storage_test::ScratchDirectory;
using storage_test::writeText;

constexpr cache_file::Kind kKind{"test-cache", 7, 1024};

// --- The frame ----------------------------------------------------------------------

TEST(CacheFile, AFramedPayloadReadsBackAndAnythingElseSaysWhy) {
  const std::string payload = "payload bytes \x01\x02";
  const std::string framed = cache_file::frame(kKind, payload);
  ASSERT_EQ(cache_file::payloadOf(framed, kKind), payload);
  EXPECT_EQ(cache_file::payloadOf(cache_file::frame(kKind, ""), kKind), "");

  std::string flipped = framed;
  flipped[flipped.size() - 3] ^= 0x04;
  std::string otherFrame = framed;
  otherFrame[4] = 2;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"empty", "", cache_file::kEmpty},
      {"another magic", "VDBV" + framed.substr(4), cache_file::kNotACacheFile},
      {"another frame version", otherFrame, cache_file::kNotACacheFile},
      {"header cut short", framed.substr(0, 12), cache_file::kTruncated},
      {"payload cut short", framed.substr(0, framed.size() - 1), cache_file::kTruncated},
      {"a byte too many", framed + "x", cache_file::kTruncated},
      {"another kind", cache_file::frame({"other-cache", 7}, payload), cache_file::kOtherKind},
      {"a kind that starts alike", cache_file::frame({"test-cache-2", 7}, payload), cache_file::kOtherKind},
      {"another version", cache_file::frame({"test-cache", 8}, payload), cache_file::kOtherVersion},
      {"a flipped payload byte", flipped, cache_file::kDamaged},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(cache_file::payloadOf(c.bytes, kKind, &reason), std::nullopt) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(CacheFile, ReadingTellsAbsentFromUnusableAndWritingReplacesAtomically) {
  ScratchDirectory scratch;
  FileSystem& files = *FileSystem::posix();
  const std::string path = scratch.path() + "/cache.bin";
  EXPECT_EQ(cache_file::read(files, path, kKind).outcome, cache_file::Read::Outcome::absent);

  // A folder or a link where the file belongs is no cache file; writing
  // replaces either (the link's target untouched).
  const std::string target = scratch.path() + "/target";
  writeText(target, "kept");
  const std::vector<std::pair<const char*, std::function<void()>>> inTheWay{
      {"a folder",
       [&] {
         fs::create_directories(path + "/inside");
         writeText(path + "/inside/file", "x");
       }},
      {"a link", [&] { fs::create_symlink(target, path); }},
      {"a plain file", [&] { writeText(path, "old"); }},
  };
  for (const auto& [name, make] : inTheWay) {
    make();
    if (std::string_view(name) != "a plain file") {
      const cache_file::Read found = cache_file::read(files, path, kKind);
      EXPECT_EQ(found.outcome, cache_file::Read::Outcome::unusable) << name;
      EXPECT_EQ(found.reason, cache_file::kNotRegular) << name;
    }
    cache_file::write(files, path, kKind, "new payload", ".1.tmp");
    EXPECT_FALSE(fs::exists(path + ".1.tmp")) << name;
    const cache_file::Read read = cache_file::read(files, path, kKind);
    ASSERT_EQ(read.outcome, cache_file::Read::Outcome::read) << name;
    EXPECT_EQ(read.payload(), "new payload") << name;
    EXPECT_EQ(readText(target), "kept") << name;
    fs::remove(path);
  }
  cache_file::write(files, path, kKind, "new payload", ".1.tmp");
  EXPECT_FALSE(fs::exists(path + ".1.tmp"));
  const cache_file::Read read = cache_file::read(files, path, kKind);
  ASSERT_EQ(read.outcome, cache_file::Read::Outcome::read);
  EXPECT_EQ(read.payload(), "new payload");

  const cache_file::Read tooLarge = cache_file::read(files, path, {kKind.name, kKind.version, 8});
  EXPECT_EQ(tooLarge.outcome, cache_file::Read::Outcome::unusable);
  EXPECT_EQ(tooLarge.reason, cache_file::kTooLarge);
  writeText(path, "");
  const cache_file::Read empty = cache_file::read(files, path, kKind);
  EXPECT_EQ(empty.outcome, cache_file::Read::Outcome::unusable);
  EXPECT_EQ(empty.reason, cache_file::kEmpty);
}

// --- Damaged cache files in graph opens ---------------------------------------------

// A vault whose first transactions sit in a pack, opened lean with a cache
// folder and an owner index file, so that every kind of cache file exists.
struct CachedPackedVault {
  explicit CachedPackedVault(const std::string& root)
      : vault(root + "/vault"), cacheDirectory(root + "/cache") {
    std::vector<std::string> packed;
    JsonObject validated;
    for (int i = 0; i < 5; ++i) {
      const Json tx = vault.commit({testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())});
      files.push_back(vault.transactionPath(tx));
      if (i < 2) {
        packed.push_back(files.back());
        validated.set(tx["transactionId"].asString(), tx);
      }
    }
    revision_pack::writeRevisionPack(*FileSystem::posix(), vault.directory(), vault.vaultId(), packed,
                                     validated);
    for (const std::string& file : packed)
      fs::remove(file);
  }

  std::string ownersFile() const { return cacheDirectory + "/owners.cache"; }

  // A lean open of a new process; its caches are saved afterwards as the
  // vault worker saves them.
  std::shared_ptr<VaultGraph> open(std::vector<std::string>* lines = nullptr) const {
    auto memo = std::make_shared<VaultGraphMemo>();
    memo->setOwnersFile(ownersFile());
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.lean = true;
    options.memo = memo;
    options.cacheDirectory = cacheDirectory;
    options.fileSystem = files_;
    options.timing = true;
    options.timingSink = [lines](const std::string& line) {
      if (lines) lines->push_back(line);
    };
    std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
    memo->flushCache(*files_);
    if (!fs::exists(ownersFile()))
      memo->ownersFor(vault.vaultId(), *files_).saveTo(*files_, ownersFile(), vault.vaultId());
    memo->saveOwnersIfWorthIt(vault.vaultId(), *files_);
    return graph;
  }

  testkit::VaultFolder vault;
  std::string cacheDirectory;
  std::vector<std::string> files;
  std::shared_ptr<FileSystem> files_ = std::make_shared<testkit::SettledTimestamps>();
};

// One kind of cache file: where it lies, its kind, and what the open says
// of it when it cannot be used ("" for nothing).
struct CacheKindCase {
  const char* name;
  std::function<std::string(const CachedPackedVault&)> path;
  cache_file::Kind kind;
  std::string note;
  // Files that must go too, so that the open meets this one.
  std::function<void(const CachedPackedVault&)> alsoRemove;
};

std::string onlyEntryOf(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    return entry.path().string();
  return {};
}

std::string anyLeanShard(const CachedPackedVault& fixture) {
  for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard) {
    const std::string path = fixture.cacheDirectory + "/lean-transactions-" + std::to_string(shard) + ".bin";
    if (fs::exists(path)) return path;
  }
  return {};
}

// The bytes of a cache file of another version of its kind.
std::string foreignVersion(const std::string& bytes, const cache_file::Kind& kind) {
  const std::optional<std::string_view> payload = cache_file::payloadOf(bytes, kind);
  return cache_file::frame({kind.name, kind.version + 1, kind.maxBytes},
                           payload ? *payload : std::string_view());
}

// Whatever happened to a cache file, the open gives what a cold open gives,
// says in its timing line that the file was unusable, and leaves a sound file
// of the kind behind.
TEST(DamagedCacheFiles, AreDroppedAndRebuiltAndTheOpenEqualsAColdOne) {
  const std::vector<CacheKindCase> kinds{
      {"verified cache",
       [](const CachedPackedVault& f) { return f.cacheDirectory + "/verified-transactions.bin"; },
       verified_cache::kFileKind, "verified cache unusable: ", nullptr},
      {"lean shard", anyLeanShard, verified_cache::kLeanKind, "lean shard ", nullptr},
      {"owner index", [](const CachedPackedVault& f) { return f.ownersFile(); }, OwnerIndex::kFileKind,
       "owner index unusable: ",
       // Without the verified cache's word on the owners, the open checks them
       // and meets the index.
       [](const CachedPackedVault& f) { fs::remove(f.cacheDirectory + "/verified-transactions.bin"); }},
      {"unpacked pack marker",
       [](const CachedPackedVault& f) {
         return onlyEntryOf(f.cacheDirectory + "/unpacked") + "/" + std::string(unpacked_packs::kMarkerName);
       },
       unpacked_packs::kMarkerKind, "", nullptr},
  };
  struct Damage {
    const char* name;
    std::function<void(const std::string& path, const cache_file::Kind& kind)> apply;
  };
  const auto rewritten = [](std::function<std::string(std::string bytes, const cache_file::Kind&)> change) {
    return [change](const std::string& path, const cache_file::Kind& kind) {
      writeText(path, change(readText(path), kind));
    };
  };
  const std::vector<Damage> damages{
      {"a flipped byte", rewritten([](std::string bytes, const cache_file::Kind&) {
         bytes[bytes.size() - 2] ^= 0x21;
         return bytes;
       })},
      {"cut short", rewritten([](std::string bytes, const cache_file::Kind&) {
         return bytes.substr(0, bytes.size() * 2 / 3);
       })},
      {"a foreign version", rewritten(foreignVersion)},
      {"empty", rewritten([](std::string, const cache_file::Kind&) { return std::string(); })},
      {"a folder in its place",
       [](const std::string& path, const cache_file::Kind&) {
         fs::remove(path);
         fs::create_directories(path + "/inside");
         writeText(path + "/inside/file", "x");
       }},
  };
  for (const CacheKindCase& kind : kinds) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(kind.name) + ", " + damage.name);
      ScratchDirectory scratch;
      const CachedPackedVault fixture(scratch.path());
      const storage_test::OpenOutcome cold =
          storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));
      fixture.open();
      const std::string path = kind.path(fixture);
      ASSERT_FALSE(path.empty());
      ASSERT_EQ(cache_file::read(*FileSystem::posix(), path, kind.kind).outcome,
                cache_file::Read::Outcome::read);
      if (kind.alsoRemove) kind.alsoRemove(fixture);
      damage.apply(path, kind.kind);

      std::vector<std::string> lines;
      const std::shared_ptr<VaultGraph> reopened = fixture.open(&lines);
      EXPECT_EQ(storage_test::outcomeOfGraph(*reopened), cold);
      ASSERT_EQ(lines.size(), 1u);
      if (!kind.note.empty()) {
        EXPECT_NE(lines[0].find("note=\"" + kind.note), std::string::npos) << lines[0];
      }
      EXPECT_EQ(cache_file::read(*FileSystem::posix(), path, kind.kind).outcome,
                cache_file::Read::Outcome::read)
          << "written anew";
      EXPECT_EQ(storage_test::outcomeOfGraph(*fixture.open()), cold) << "and taken by the next open";
    }
  }
}

// --- Rewrites within one timestamp tick ------------------------------------------------

// The real file system with the time standing at a set instant.
class ClockAt final : public testkit::ForwardingFileSystem {
 public:
  explicit ClockAt(std::int64_t nowMicros) : now_(nowMicros) {}
  std::int64_t currentTimeMicros() override { return now_; }

 private:
  std::int64_t now_;
};

// Changes the digit after the first `marker` in the file, keeping its size
// and modification time.
void rewriteInPlace(const std::string& path, std::string_view marker) {
  const auto modified = fs::last_write_time(path);
  std::string bytes = readText(path);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos) << marker;
  char& digit = bytes[at + marker.size()];
  digit = digit == '7' ? '6' : '7';
  writeText(path, bytes);
  fs::last_write_time(path, modified);
}

// On a file system whose timestamps tick every 2 s, a file rewritten in the
// tick of its last write keeps its size and time; every way of opening with
// earlier work to reuse reads it again and sees what a cold open sees,
// though every one of them met the file before: a transaction file, and a
// thinning record (which the memo's open record vouches for by its status).
TEST(TimestampGranularity, AFileRewrittenWithinOneTickIsReadAgain) {
  constexpr std::int64_t kTick = 2'000'000;
  struct Opener {
    const char* name;
    bool lean;
    bool keepMemo;
    std::shared_ptr<VaultGraphMemo> memo = nullptr;
  };
  struct Rewrite {
    const char* name;
    // Writes the file if the vault lacks it; gives its path.
    std::function<std::string(testkit::VaultFolder&, const std::vector<std::string>& transactions)> file;
    const char* marker;
    const char* issue;
  };
  const std::vector<Rewrite> rewrites{
      {"a transaction file",
       [](testkit::VaultFolder&, const std::vector<std::string>& transactions) { return transactions[1]; },
       "\"updatedAt\":\"20", "invalid_transaction"},
      {"a thinning record",
       [](testkit::VaultFolder& vault, const std::vector<std::string>&) {
         const std::string path = vault.directory() + "/revisions/thinning/record.json";
         testkit::writeJsonFile(path, storage_test::thinningRecordOf(vault.vaultId(), vault.replicaId(),
                                                                     Json::array(), Json::array()));
         return path;
       },
       "\"createdAt\":\"202", "invalid_thinning_record"},
  };
  for (const Rewrite& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    std::vector<Opener> openers{{"memo", false, true},
                                {"new process with the verified cache", false, false},
                                {"lean memo", true, true},
                                {"lean new process with shards", true, false}};
    ScratchDirectory scratch;
    testkit::VaultFolder vault(scratch.path() + "/vault");
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
      paths.push_back(vault.transactionPath(
          vault.commit({testkit::snapshotRevision(vault.newDocument(2), {}, vault.author())})));
    const std::string rewritten = rewrite.file(vault, paths);
    // Every file was written half a second into a tick; the opens happen a
    // millisecond later, within the same tick.
    const fs::file_time_type written = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(500));
    for (const auto& entry : fs::recursive_directory_iterator(vault.directory() + "/revisions"))
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), written);
    const std::int64_t writtenMicros = fileStatusOf(rewritten, *FileSystem::posix()).modifiedMicros;
    const auto files =
        std::make_shared<testkit::CoarseTimestamps>(kTick, std::make_shared<ClockAt>(writtenMicros + 1'000));

    const auto openWith = [&](Opener& opener) {
      if (!opener.keepMemo || !opener.memo) opener.memo = std::make_shared<VaultGraphMemo>();
      vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
      options.timing = false;
      options.lean = opener.lean;
      options.memo = opener.memo;
      options.cacheDirectory = scratch.path() + "/cache-" + opener.name;
      options.fileSystem = files;
      const std::shared_ptr<VaultGraph> graph = vault_graph::open(vault.directory(), options);
      opener.memo->flushCache(*files);
      return storage_test::outcomeOfGraph(*graph);
    };
    for (Opener& opener : openers)
      ASSERT_TRUE(openWith(opener).issues.empty()) << opener.name;

    rewriteInPlace(rewritten, rewrite.marker);
    const storage_test::OpenOutcome cold =
        storage_test::outcomeOfGraph(*storage_test::quietOpen(vault.directory()));
    ASSERT_EQ(cold.issues, std::vector<std::string>{rewrite.issue});
    for (Opener& opener : openers) {
      const storage_test::OpenOutcome reopened = openWith(opener);
      EXPECT_EQ(reopened, cold) << opener.name << "\n" << storage_test::describe(reopened);
    }
  }
}

// The marker of an unpacked pack vouches for the pack by its size and time,
// so a pack written within one timestamp tick before a lean open is read
// from its archive but not unpacked; an open after the tick unpacks it. Both
// give what a cold open gives.
TEST(TimestampGranularity, APackWrittenWithinOneTickIsUnpackedOnlyOnceItSettles) {
  constexpr std::int64_t kTick = 2'000'000;
  ScratchDirectory scratch;
  const CachedPackedVault fixture(scratch.path());
  const fs::file_time_type written = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(500));
  for (const auto& entry : fs::recursive_directory_iterator(fixture.vault.directory() + "/revisions"))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), written);
  const std::string packs = fixture.vault.directory() + "/revisions/packs";
  const std::int64_t writtenMicros = fileStatusOf(onlyEntryOf(packs), *FileSystem::posix()).modifiedMicros;
  const storage_test::OpenOutcome cold =
      storage_test::outcomeOfGraph(*storage_test::quietOpen(fixture.vault.directory()));

  const auto leanOpenAt = [&](std::int64_t nowMicros) {
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.timing = false;
    options.lean = true;
    options.cacheDirectory = fixture.cacheDirectory;
    options.fileSystem =
        std::make_shared<testkit::CoarseTimestamps>(kTick, std::make_shared<ClockAt>(nowMicros));
    return storage_test::outcomeOfGraph(*vault_graph::open(fixture.vault.directory(), options));
  };
  const auto marked = [&] {
    const std::string unpacked = fixture.cacheDirectory + "/unpacked";
    return fs::exists(unpacked) && !onlyEntryOf(unpacked).empty() &&
           cache_file::read(*FileSystem::posix(),
                            onlyEntryOf(unpacked) + "/" + std::string(unpacked_packs::kMarkerName),
                            unpacked_packs::kMarkerKind)
                   .outcome == cache_file::Read::Outcome::read;
  };
  EXPECT_EQ(leanOpenAt(writtenMicros + 1'000), cold);
  EXPECT_FALSE(marked()) << "within the tick of the pack's last write";
  EXPECT_EQ(leanOpenAt(writtenMicros + 2 * kTick), cold);
  EXPECT_TRUE(marked()) << "a tick later";
}

}  // namespace
}  // namespace vardle
