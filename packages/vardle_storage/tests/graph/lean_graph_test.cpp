#include "graph/lean_graph.h"
#include "graph/transaction_reader.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/transaction_table.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle {
namespace {

using storage_test::edited;
using storage_test::ScratchDirectory;

// The real file system, counting the files it reads whole.
class CountingFileSystem final : public testkit::ForwardingFileSystem {
 public:
  int reads() const { return reads_; }

  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    ++reads_;
    return target().readRegularFile(path, maxBytes);
  }
  std::string readFile(const std::string& path) override {
    ++reads_;
    return target().readFile(path);
  }

 private:
  int reads_ = 0;
};

// A snapshot revision record of a state of `kind` with `blocks` blocks; only
// the members spilling looks at.
Json snapshotRecord(std::string_view kind, int blocks) {
  JsonObject blocksById;
  for (int i = 0; i < blocks; ++i)
    blocksById.set("b" + std::to_string(i), Json::object({{"id", Json("b" + std::to_string(i))}}));
  Json data = blocks < 0 ? Json::object() : Json::object({{"blocksById", Json(std::move(blocksById))}});
  Json state = Json::object({{"kind", Json(kind)}, {"data", data}});
  return Json::object({{"revisionHash", Json("r")},
                       {"payload", Json::object({{"kind", Json("snapshot")}, {"state", state}})}});
}

TEST(LeanSpill, ThresholdsDecideWhichSnapshotsAreSpilled) {
  struct Case {
    const char* kind;
    int blocks;  // -1: no blocks map at all
    std::size_t threshold;
    bool spilled;
  };
  const Case cases[] = {
      {"project", 29, lean_graph::kLeanThreshold, false},
      {"project", 30, lean_graph::kLeanThreshold, true},
      {"project", 199, lean_graph::kDefaultThreshold, false},
      {"project", 200, lean_graph::kDefaultThreshold, true},
      {"document", -1, lean_graph::kLeanThreshold, true},
      {"document", -1, lean_graph::kDefaultThreshold, false},
      {"term", 0, lean_graph::kLeanThreshold, true},
      {"document", 199, lean_graph::kDefaultThreshold, false},
      {"person", -1, lean_graph::kLeanThreshold, false},
  };
  const FileStatus status{10, 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.blocks) + " @" + std::to_string(c.threshold));
    Json record = snapshotRecord(c.kind, c.blocks);
    const Json before = record;
    EXPECT_EQ(lean_graph::spill(record, "/v/tx.json", "h", {.status = &status, .threshold = c.threshold}),
              c.spilled);
    if (!c.spilled) {
      EXPECT_EQ(record, before);
      continue;
    }
    EXPECT_TRUE(record["payload"]["state"].isNull());
    EXPECT_EQ(record["payload"]["spill"], lean_graph::spillReference("/v/tx.json", "h", status));
    // A spilled payload is never spilled again.
    EXPECT_FALSE(lean_graph::spill(record, "/v/tx.json", "h", {.status = &status, .threshold = c.threshold}));
  }
  // A delta is never spilled, whatever it holds.
  Json delta = Json::object({{"payload", Json::object({{"kind", Json("document_delta")},
                                                       {"state", snapshotRecord("document", 300)}})}});
  EXPECT_FALSE(lean_graph::spill(delta, "/v/tx.json", "h", {.status = &status, .threshold = 30}));
}

TEST(LeanSpill, RevisionsOfOneTransactionShareTheirReference) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const Json a = testkit::snapshotRevision(vault.newDocument(2), {}, vault.author());
  Json b = testkit::snapshotRevision(vault.newDocument(2), {}, vault.author());
  JsonObject payload = b["payload"].asObject();
  payload.set("note", Json("kept"));
  b.mutableObject().set("payload", Json(std::move(payload)));
  Json tx = vault.commit({a, testkit::rehashRevision(b)});
  const std::string path = vault.transactionPath(tx);

  testkit::SettledTimestamps settled;
  ASSERT_TRUE(lean_graph::spillTransaction(tx, path, settled));
  const Json& first = tx["revisions"][0]["payload"];
  const Json& second = tx["revisions"][1]["payload"];
  // Two-entry payloads become one shared payload; a payload with more keeps
  // its own map but the same reference.
  EXPECT_EQ(first.asObject().size(), 3u);
  EXPECT_TRUE(first["spill"].sameRep(second["spill"]));
  EXPECT_EQ(second["note"], Json("kept"));
  EXPECT_TRUE(second["state"].isNull());
  EXPECT_EQ(first["spill"]["txHash"], tx["transactionHash"]);
  EXPECT_EQ(first["spill"]["size"],
            Json(static_cast<long long>(fileStatusOf(path, *vardle::FileSystem::posix()).size)));
}

// A vault with two transactions of two document snapshots each, spilled.
class LeanSpilledSnapshots : public ::testing::Test {
 protected:
  void SetUp() override {
    lean_graph::releaseReadWindow();
    for (int t = 0; t < 2; ++t) {
      std::vector<Json> revisions;
      for (int d = 0; d < 2; ++d) {
        states_.push_back(vault_.newDocument(3));
        revisions.push_back(testkit::snapshotRevision(states_.back(), {}, vault_.author()));
      }
      Json tx = vault_.commit(revisions);
      paths_.push_back(vault_.transactionPath(tx));
      // Spilled as a later open in use would, long after the write.
      testkit::SettledTimestamps settled;
      lean_graph::spillTransaction(tx, paths_.back(), settled);
      for (const Json& revision : tx["revisions"].asArray())
        spilled_.push_back(revision);
    }
  }
  void TearDown() override { lean_graph::releaseReadWindow(); }

  Json load(std::size_t revision, FileSystem& files) {
    return lean_graph::apply(
        spilled_[revision], [](std::string_view) { return RevisionStatePtr(); }, nullptr, false, &files);
  }
  Json load(std::size_t revision) { return load(revision, *FileSystem::posix()); }

  // The transaction file at `path` stating its own hash over other contents.
  static std::string forgedCopyOf(const std::string& path) {
    JsonObject fields = strict_json::readVaultJsonFile(*FileSystem::posix(), path).asObject();
    fields.set("operationKind", Json("forged_kind"));
    return canonical::canonicalJson(Json(std::move(fields)));
  }
  // As a sync service writes: `text` in a new file beside `path`, written a
  // second after `written`, renamed over it.
  static void replaceAsSyncWould(const std::string& path, const std::string& text,
                                 std::filesystem::file_time_type written) {
    storage_test::writeText(path + ".sync", text);
    std::filesystem::last_write_time(path + ".sync", written + std::chrono::seconds(1));
    std::filesystem::rename(path + ".sync", path);
  }

  ScratchDirectory scratch_;
  testkit::VaultFolder vault_{scratch_ / "vault"};
  std::vector<Json> states_;
  std::vector<std::string> paths_;
  std::vector<Json> spilled_;  // revisions 0, 1 in file 0; 2, 3 in file 1
};

TEST_F(LeanSpilledSnapshots, StatesComeBackFromTheirFiles) {
  for (std::size_t r = 0; r < spilled_.size(); ++r)
    EXPECT_EQ(load(r), states_[r]);
}

TEST_F(LeanSpilledSnapshots, TheReadWindowReadsEachFileOnceWhileItStays) {
  CountingFileSystem files;
  load(0, files);
  load(1, files);
  EXPECT_EQ(files.reads(), 1);
  load(2, files);
  load(0, files);
  EXPECT_EQ(files.reads(), 3);
  VaultGraph::releaseReadWindow();
  load(0, files);
  EXPECT_EQ(files.reads(), 4);
}

TEST_F(LeanSpilledSnapshots, ATouchedFileIsHashedAgainAndStillServes) {
  struct timeval times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(utimes(paths_[0].c_str(), times), 0);
  EXPECT_EQ(load(1), states_[1]);
}

// The stated hash is trusted only while size and modification time are the
// ones the reference was made at: the same bytes changed in place are found
// once the time moved, and (by design) not while it stands.
TEST_F(LeanSpilledSnapshots, TheStatedHashIsTrustedOnlyWhileSizeAndTimeStand) {
  const FileStatus original = fileStatusOf(paths_[0], *vardle::FileSystem::posix());
  std::string bytes;
  {
    std::ifstream in(paths_[0], std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t at = bytes.find("edit_document");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 12] = 'u';  // "edit_documenu": same size, other contents
  std::ofstream(paths_[0], std::ios::binary | std::ios::trunc) << bytes;

  const auto setTime = [&](std::int64_t micros) {
    const timeval time{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    const timeval times[2] = {time, time};
    ASSERT_EQ(utimes(paths_[0].c_str(), times), 0);
  };
  setTime(original.modifiedMicros + 1);
  try {
    load(0);
    ADD_FAILURE() << "a changed file was trusted";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.message(), "Spilled snapshot changed on disk");
  }
  lean_graph::releaseReadWindow();
  setTime(original.modifiedMicros);
  EXPECT_EQ(load(0), states_[0]);
}

// A file spilled within one timestamp tick of its last write may be rewritten
// in that tick without its size or time showing it: its reference carries no
// status, and its states are hashed again whenever they are reloaded.
TEST(LeanSpill, AFileSpilledWithinOneTickOfItsWriteIsHashedAgainOnReload) {
  lean_graph::releaseReadWindow();
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  Json tx = vault.commit({testkit::snapshotRevision(vault.newDocument(3), {}, vault.author())});
  const std::string path = vault.transactionPath(tx);
  const auto written = std::filesystem::last_write_time(path);
  testkit::CoarseTimestamps coarse(2'000'000);
  ASSERT_TRUE(lean_graph::spillTransaction(tx, path, coarse));
  const Json& reference = tx["revisions"][0]["payload"]["spill"];
  EXPECT_FALSE(reference.asObject().contains("size"));
  EXPECT_FALSE(reference.asObject().contains("modified"));

  std::string bytes = storage_test::readText(path);
  const std::size_t at = bytes.find("edit_document");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 12] = 'u';  // same size, other contents, same time
  storage_test::writeText(path, bytes);
  std::filesystem::last_write_time(path, written);
  try {
    lean_graph::apply(
        tx["revisions"][0], [](std::string_view) { return RevisionStatePtr(); }, nullptr, false, &coarse);
    ADD_FAILURE() << "a file rewritten within the tick was trusted";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.message(), "Spilled snapshot changed on disk");
  }
  lean_graph::releaseReadWindow();
}

TEST_F(LeanSpilledSnapshots, FilesThatNoLongerHoldTheTransactionFail) {
  const auto expectFailure = [&](std::size_t revision, const std::string& message) {
    lean_graph::releaseReadWindow();
    try {
      load(revision);
      ADD_FAILURE() << "expected " << message;
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(), message);
    }
  };
  // Another transaction in its place.
  testkit::writeJsonFile(paths_[0], strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), paths_[1]));
  expectFailure(0, "Spilled snapshot changed on disk");
  // The same transaction hash over changed contents.
  Json forged = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), paths_[1]);
  JsonObject fields = forged.asObject();
  fields.set("operationKind", Json("forged_kind"));
  testkit::writeJsonFile(paths_[1], Json(std::move(fields)));
  expectFailure(2, "Spilled snapshot changed on disk");
  // Gone, a link, a folder.
  std::filesystem::remove(paths_[1]);
  expectFailure(2, "Spilled snapshot is unavailable");
  testkit::replaceWithSymlink(paths_[1], paths_[0]);
  expectFailure(2, "Spilled snapshot is unavailable");
  std::filesystem::remove(paths_[1]);
  std::filesystem::create_directory(paths_[1]);
  expectFailure(2, "Spilled snapshot is unavailable");

  // A revision the file does not hold.
  Json stranger = spilled_[3];
  JsonObject strangerFields = stranger.asObject();
  strangerFields.set("revisionHash", Json(std::string(64, 'a')));
  JsonObject payload = strangerFields.get("payload").asObject();
  JsonObject reference = payload.get("spill").asObject();
  reference.set("path", Json(vault_.transactionPath(vault_.genesis())));
  reference.set("txHash", vault_.genesis()["transactionHash"]);
  payload.set("spill", Json(std::move(reference)));
  strangerFields.set("payload", Json(std::move(payload)));
  spilled_[3] = Json(std::move(strangerFields));
  expectFailure(3, "Spilled snapshot revision missing");
}

// A sync service may replace a transaction file at any moment, also between
// a status and a read. What stands at the path when the file is opened is
// judged by its own status: a replacement that states the same transaction
// hash is trusted only at the size and time the reference was made at, and
// one that is no regular file any more is unavailable. Each replacement lands
// just before the read reaches the file system, after any status taken.
TEST_F(LeanSpilledSnapshots, AFileReplacedBeforeItIsReadIsJudgedAsItStands) {
  namespace fs = std::filesystem;
  const std::string path = paths_[0];
  const std::string original = storage_test::readText(path);
  const fs::file_time_type written = fs::last_write_time(path);
  ASSERT_TRUE(spilled_[0]["payload"]["spill"]["size"].isInt()) << "the reference must vouch by status";
  const auto replaceWith = [&](const std::string& text) { replaceAsSyncWould(path, text, written); };
  const std::string forgedText = forgedCopyOf(path);

  struct Case {
    const char* replacement;
    std::function<void()> replace;
    const char* failure;  // null: the state comes back
  };
  const std::vector<Case> cases = {
      {"the same transaction over other contents", [&] { replaceWith(forgedText); },
       "Spilled snapshot changed on disk"},
      {"an intact copy written later", [&] { replaceWith(original); }, nullptr},
      {"a link to another transaction file", [&] { testkit::replaceWithSymlink(path, paths_[1]); },
       "Spilled snapshot is unavailable"},
      {"a folder",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       "Spilled snapshot is unavailable"},
      {"nothing", [&] { fs::remove(path); }, "Spilled snapshot is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement);
    fs::remove_all(path);
    storage_test::writeText(path, original);
    fs::last_write_time(path, written);
    lean_graph::releaseReadWindow();
    testkit::FaultyFileSystem files(scratch_ / "vault");
    files.beforeCall(testkit::FaultyFileSystem::Call::read, 1, c.replace);
    try {
      const Json state = load(0, files);
      if (c.failure != nullptr) ADD_FAILURE() << "expected " << c.failure;
      EXPECT_EQ(state, states_[0]);
    } catch (const Error& error) {
      if (c.failure == nullptr) ADD_FAILURE() << "failed: " << error.message();
      if (c.failure != nullptr) {
        EXPECT_EQ(error.message(), c.failure);
      }
    }
  }
}

namespace {

// Replaces one file, once, just after its bytes were read, as a sync service
// renames a new copy over it; file times otherwise as long settled.
class ReplacedAfterRead final : public testkit::ForwardingFileSystem {
 public:
  ReplacedAfterRead(std::string path, std::function<void()> replace)
      : ForwardingFileSystem(std::make_shared<testkit::SettledTimestamps>()),
        path_(std::move(path)),
        replace_(std::move(replace)) {}
  std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) override {
    std::optional<std::string> bytes = ForwardingFileSystem::readRegularFile(path, maxBytes);
    if (path == path_ && replace_) std::exchange(replace_, nullptr)();
    return bytes;
  }

 private:
  const std::string path_;
  std::function<void()> replace_;
};

}  // namespace

// A reading worker spills what it read against the file it read: a file
// put in its place just after the read lends the reference nothing, so a
// copy that states the same hash over other contents is hashed again when
// its states are first asked for, while an intact copy still serves.
TEST_F(LeanSpilledSnapshots, TheReferenceOfAReadVouchesForTheFileReadNotItsReplacement) {
  namespace fs = std::filesystem;
  const std::string path = paths_[0];
  const std::string original = storage_test::readText(path);
  const fs::file_time_type written = fs::last_write_time(path);
  const std::string forgedText = forgedCopyOf(path);
  struct Case {
    const char* replacement;
    const std::string* text;
    const char* failure;  // null: the state comes back
  };
  for (const Case& c :
       {Case{"the same transaction over other contents", &forgedText, "Spilled snapshot changed on disk"},
        Case{"an intact copy", &original, nullptr}}) {
    SCOPED_TRACE(c.replacement);
    storage_test::writeText(path, original);
    fs::last_write_time(path, written);
    lean_graph::releaseReadWindow();
    ReplacedAfterRead files(path, [&] { replaceAsSyncWould(path, *c.text, written); });
    const std::vector<transaction_reader::ReadResult> read =
        transaction_reader::readAndCheck({path}, vault_.vaultId(), {}, files, true);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_TRUE(read[0].tx.isObject());
    const Json& revision = read[0].tx["revisions"][0];
    ASSERT_TRUE(revision["payload"]["spill"]["size"].isInt()) << "the reference must vouch by status";
    try {
      const Json state = lean_graph::apply(
          revision, [](std::string_view) { return RevisionStatePtr(); }, nullptr, false,
          FileSystem::posix().get());
      if (c.failure != nullptr) ADD_FAILURE() << "expected " << c.failure;
      EXPECT_EQ(state, states_[0]);
    } catch (const Error& error) {
      if (c.failure == nullptr) ADD_FAILURE() << "failed: " << error.message();
      if (c.failure != nullptr) {
        EXPECT_EQ(error.message(), c.failure);
      }
    }
  }
}

// Only a file that is not there (or is no regular file) makes a spilled
// snapshot unavailable; a file that is there but cannot be read reports the
// file system's failure, for the caller to classify.
TEST_F(LeanSpilledSnapshots, AReadFailureOfAFileThatIsThereIsReportedAsItIs) {
  for (const int errnoValue : {EIO, EACCES}) {
    SCOPED_TRACE(errnoValue);
    lean_graph::releaseReadWindow();
    testkit::FaultyFileSystem files(scratch_ / "vault");
    files.failCall(testkit::FaultyFileSystem::Call::read, 1, errnoValue);
    try {
      load(0, files);
      ADD_FAILURE() << "a failed read served a state";
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.osError(), errnoValue);
    }
    EXPECT_EQ(load(0, files), states_[0]);
  }
}

// A snapshot followed by a chain of document deltas, each revision with a
// lean loader over its base, the snapshot's state spilled to its file.
TEST(LeanLoaders, ReadingTheHeadOfAChainLeavesLoadedOnlyWhatWasLoaded) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  Json state = vault.newDocument(3);
  Json snapshot = testkit::snapshotRevision(state, {}, vault.author());
  Json tx = vault.commit({snapshot});
  lean_graph::spillTransaction(tx, vault.transactionPath(tx), *FileSystem::posix());
  snapshot = tx["revisions"][0];
  ASSERT_TRUE(snapshot["payload"]["state"].isNull());

  std::vector<RevisionStatePtr> chain;
  chain.push_back(std::make_shared<RevisionState>(
      snapshot, Json(), lean_graph::recomputation(snapshot, std::nullopt, {}, true, FileSystem::posix())));
  Json expected = state;
  for (int n = 1; n <= 24; ++n) {
    const Json next = edited(expected, n % 28 + 1);
    const Json delta = testkit::deltaRevision(chain.back()->revisionHash(), expected, next, vault.author());
    chain.push_back(std::make_shared<RevisionState>(
        delta, Json(),
        lean_graph::recomputation(delta, std::nullopt, {chain.back()}, true, FileSystem::posix())));
    expected = next;
  }
  chain[7]->state();
  const RevisionStatePtr head = chain.back();
  EXPECT_EQ(canonical::jsonHash(head->state()), head->revision()["stateHash"].asString());
  for (std::size_t i = 0; i + 1 < chain.size(); ++i)
    EXPECT_EQ(chain[i]->isLoaded(), i == 7) << i;
  lean_graph::releaseReadWindow();
}

// The same chain of encoded records twice: each state with a loader of its
// own, and each made together with its recomputation (recomputingState),
// whose base is given afterwards (capture). Both must rebuild the same
// states, release the same bases, and keep their bases for as long as the
// head lives.
TEST(LeanLoaders, AStateMadeWithItsRecomputationLoadsAsOneWithALoaderOfItsOwn) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  Json state = vault.newDocument(3);
  Json tx = vault.commit({testkit::snapshotRevision(state, {}, vault.author())});
  lean_graph::spillTransaction(tx, vault.transactionPath(tx), *FileSystem::posix());
  const auto encodedOf = [](const Json& transaction) {
    return EncodedRevision::of(std::make_shared<const EncodedTransaction>(transaction), 0,
                               transaction["revisions"][0]);
  };
  const std::shared_ptr<FileSystem> files = FileSystem::posix();
  std::vector<RevisionStatePtr> separate{std::make_shared<RevisionState>(
      encodedOf(tx), Json(), lean_graph::recomputation(encodedOf(tx), std::nullopt, {}, true, files))};
  std::vector<RevisionStatePtr> together{
      lean_graph::recomputingState(encodedOf(tx), std::nullopt, true, files)};
  Json expected = state;
  for (int n = 1; n <= 12; ++n) {
    const Json next = edited(expected, n % 28 + 1);
    Json deltaTx = vault.commit(
        {testkit::deltaRevision(separate.back()->revisionHash(), expected, next, vault.author())});
    separate.push_back(std::make_shared<RevisionState>(
        encodedOf(deltaTx), Json(),
        lean_graph::recomputation(encodedOf(deltaTx), std::nullopt, {separate.back()}, true, files)));
    RevisionStatePtr made = lean_graph::recomputingState(encodedOf(deltaTx), std::nullopt, true, files);
    EXPECT_TRUE(made->hasLoader());
    EXPECT_FALSE(made->isLoaded());
    EXPECT_EQ(made->revisionHash(), separate.back()->revisionHash());
    // Until its base is given, a delta has nothing to apply itself to.
    EXPECT_THROW(made->state(), FormatError);
    const RevisionStatePtr base[] = {together.back()};
    lean_graph::capture(*made, base);
    together.push_back(std::move(made));
    expected = next;
  }
  EXPECT_THROW(lean_graph::capture(*separate.back(), {}), std::logic_error);

  separate[5]->state();
  together[5]->state();
  EXPECT_EQ(together.back()->state(), separate.back()->state());
  EXPECT_EQ(canonical::jsonHash(together.back()->state()),
            together.back()->revision()["stateHash"].asString());
  for (std::size_t i = 0; i < together.size(); ++i) {
    EXPECT_EQ(together[i]->isLoaded(), separate[i]->isLoaded()) << i;
    EXPECT_EQ(together[i]->loader()(), separate[i]->state()) << i;
  }
  // The head holds its bases through its loader.
  const RevisionStatePtr head = together.back();
  head->release();
  together.clear();
  EXPECT_EQ(head->state(), separate.back()->state());
  lean_graph::releaseReadWindow();
}

}  // namespace
}  // namespace vardle
