#include "vardle_storage/graph/vault_graph_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "graph/graph_extension.h"
#include "graph_open_test_support.h"
#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::ScratchDirectory;
using testkit::VaultFolder;

using storage_test::edited;
using storage_test::Processors;
using storage_test::sorted;

using storage_test::revisionHashOf;

// Documents written as people do: a snapshot, then one delta each.
struct EditedVault {
  EditedVault(const std::string& directory, int documents) : vault(directory) {
    for (int d = 0; d < documents; ++d) {
      const Json state = vault.newDocument(3);
      const Json snapshot = testkit::snapshotRevision(state, {}, vault.author());
      vault.commit({snapshot});
      const Json next = edited(state, 1);
      const Json delta = testkit::deltaRevision(revisionHashOf(snapshot), state, next, vault.author());
      const Json tx = vault.commit({delta});
      objects.push_back(
          Document{state["id"].asString(), next, revisionHashOf(delta), vault.transactionPath(tx)});
    }
  }
  struct Document {
    std::string id;
    Json head;
    std::string headHash;
    std::string headFile;
  };
  VaultFolder vault;
  std::vector<Document> objects;
};

// Opens one vault again and again with one memo, keeping each open's timing
// line. Files just written are taken at their status as a later open in use
// would take them (testkit::SettledTimestamps).
class MemoOpener {
 public:
  std::shared_ptr<VaultGraphMemo> memo = std::make_shared<VaultGraphMemo>();

  std::shared_ptr<VaultGraph> open(const std::string& directory) {
    lines_.clear();
    vault_graph::OpenOptions options{.fileSystem = std::make_shared<testkit::SettledTimestamps>()};
    options.timing = true;
    options.memo = memo;
    options.timingSink = [this](const std::string& line) { lines_.push_back(line); };
    return vault_graph::open(directory, options);
  }

  // The stage names of the last open's timing line ("list fast ..."), or
  // "no line" when it wrote none. Whether files were read in parallel
  // depends on the machine and is left out.
  std::string stages() const {
    if (lines_.empty()) return "no line";
    std::string names;
    std::size_t at = lines_.back().find(' ');
    while (at != std::string::npos) {
      const std::size_t equals = lines_.back().find('=', at);
      const std::string name = lines_.back().substr(at + 1, equals - at - 1);
      if (name != "parallel") names += (names.empty() ? "" : " ") + name;
      at = lines_.back().find(' ', equals);
    }
    return names;
  }

 private:
  std::vector<std::string> lines_;
};

constexpr char kFullBuild[] = "list fast read packs fingerprint chain spill resolve owners";
constexpr char kExtension[] = "list fast read packs extend resolve owners";

std::shared_ptr<VaultGraph> plainOpen(const std::string& directory) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  return vault_graph::open(directory, options);
}

template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& member : map)
    keys.push_back(member.first);
  return sorted(std::move(keys));
}

// Two graphs of the same files must agree on everything a reader sees; the
// order in which they took their revisions may differ.
void expectSameGraph(const VaultGraph& actual, const VaultGraph& expected) {
  EXPECT_EQ(keysOf(actual.states()), keysOf(expected.states()));
  EXPECT_EQ(keysOf(actual.unresolved()), keysOf(expected.unresolved()));
  EXPECT_EQ(keysOf(actual.transactions()), keysOf(expected.transactions()));
  EXPECT_EQ(actual.issues(), expected.issues());
  EXPECT_EQ(sorted(actual.storageOrder()), sorted(expected.storageOrder()));
  ASSERT_EQ(sorted(actual.objectIds()), sorted(expected.objectIds()));
  for (const std::string& objectId : expected.objectIds()) {
    SCOPED_TRACE(objectId);
    const auto heads = actual.heads(objectId);
    const auto expectedHeads = expected.heads(objectId);
    ASSERT_EQ(heads.size(), expectedHeads.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
      EXPECT_EQ(heads[i]->revisionHash(), expectedHeads[i]->revisionHash());
      EXPECT_EQ(heads[i]->state(), expectedHeads[i]->state());
    }
  }
}

// Writes `value` over the file and moves its modification time on, so the
// change shows even where the clock did not tick since the last write.
void rewrite(const std::string& path, const Json& value) {
  const auto before = fs::last_write_time(path);
  testkit::writeJsonFile(path, value);
  fs::last_write_time(path, before + std::chrono::seconds(1));
}

TEST(VaultGraphMemo, FileIsKnownOnlyAtTheSameSizeAndTime) {
  VaultGraphMemo memo;
  const FileStatus status{120, 1'700'000'000'000'001};
  memo.remember("/revisions/loose/r/a.json", status, {Json("first")});
  ASSERT_NE(memo.file("/revisions/loose/r/a.json", status), nullptr);
  EXPECT_EQ(memo.file("/revisions/loose/r/a.json", status)->trees(), std::vector<Json>{Json("first")});
  EXPECT_EQ(memo.file("/revisions/loose/r/a.json", {121, status.modifiedMicros}), nullptr);
  EXPECT_EQ(memo.file("/revisions/loose/r/a.json", {120, status.modifiedMicros + 1}), nullptr);
  EXPECT_EQ(memo.file("/revisions/loose/r/b.json", status), nullptr);
  memo.remember("/revisions/loose/r/a.json", {7, 8}, {Json("second")});
  EXPECT_EQ(memo.file("/revisions/loose/r/a.json", status), nullptr);
  EXPECT_EQ(memo.file("/revisions/loose/r/a.json", {7, 8})->trees(), std::vector<Json>{Json("second")});
}

// Files remembered apart (by an open's helper thread) and adopted as the
// earlier ones leave the memo as remembering them all in order would, at
// any split, paths repeated on both sides and within each: random runs
// against a memo that remembered every file itself.
TEST(VaultGraphMemo, FilesAdoptedAsEarlierEndAsRememberedInOrder) {
  std::mt19937 random(20261220);
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    struct Remembered {
      std::string path;
      FileStatus status;
      EncodedTransactionPtr encoded;
    };
    std::vector<Remembered> all;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      const std::string path = "/revisions/loose/r/" + std::to_string(random() % 12) + ".json";
      const FileStatus status{static_cast<std::int64_t>(random() % 3), 1'700'000'000'000'000};
      const Json tx = Json::object({{"transactionId", Json(std::to_string(i))},
                                    {"transactionHash", Json("h" + std::to_string(i))},
                                    {"revisions", Json::array()}});
      all.push_back({path, status, std::make_shared<const EncodedTransaction>(tx)});
    }
    const std::size_t split = all.empty() ? 0 : random() % (all.size() + 1);
    VaultGraphMemo inOrder;
    for (const Remembered& file : all)
      inOrder.rememberEncoded(file.path, file.status, {file.encoded});
    VaultGraphMemo adopting;
    VaultGraphMemo::RememberedFiles earlier;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i < split)
        VaultGraphMemo::rememberEncodedIn(earlier, all[i].path, all[i].status, {all[i].encoded});
      else
        adopting.rememberEncoded(all[i].path, all[i].status, {all[i].encoded});
    }
    adopting.adoptEarlierFiles(std::move(earlier));
    EXPECT_EQ(adopting.rememberedFileCount(), inOrder.rememberedFileCount());
    for (const Remembered& file : all) {
      for (std::int64_t size = 0; size < 3; ++size) {
        const FileStatus status{size, file.status.modifiedMicros};
        const VaultGraphMemo::RememberedFile* expected = inOrder.file(file.path, status);
        const VaultGraphMemo::RememberedFile* actual = adopting.file(file.path, status);
        ASSERT_EQ(actual == nullptr, expected == nullptr) << file.path << " " << size;
        if (expected == nullptr) continue;
        ASSERT_EQ(actual->size(), expected->size());
        EXPECT_EQ(actual->encodedAt(0), expected->encodedAt(0)) << file.path;
      }
    }
  }
}

// A file remembered encoded (by a lean open) gives the same transactions,
// its hashes without decoding, and the encoded records themselves; one
// remembered again as trees holds trees alone.
TEST(VaultGraphMemo, FileRememberedEncodedGivesTheSameTransactions) {
  VaultGraphMemo memo;
  const FileStatus status{120, 1'700'000'000'000'001};
  const Json first =
      Json::object({{"transactionId", Json("a")},
                    {"transactionHash", Json("h1")},
                    {"revisions", Json::array({Json::object({{"revisionHash", Json("r1")}})})}});
  const Json second = Json::object({{"transactionId", Json("b")}, {"n", Json(2.5)}});
  const auto encodedFirst = std::make_shared<const EncodedTransaction>(first);
  memo.rememberEncoded("/revisions/packs/p.zip", status,
                       {encodedFirst, std::make_shared<const EncodedTransaction>(second)});
  const VaultGraphMemo::RememberedFile* held = memo.file("/revisions/packs/p.zip", status);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ(held->trees(), (std::vector<Json>{first, second}));
  EXPECT_EQ(held->transaction(1), second);
  EXPECT_EQ(held->hashAt(0), Json("h1"));
  EXPECT_TRUE(held->hashAt(1).isNull());
  EXPECT_EQ(held->encodedAt(0), encodedFirst);
  memo.remember("/revisions/packs/p.zip", status, {second});
  held = memo.file("/revisions/packs/p.zip", status);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(held->encodedAt(0), nullptr);
  EXPECT_EQ(held->hashAt(0), Json());
}

TEST(VaultGraphMemo, FileStatusCarriesMicroseconds) {
  ScratchDirectory scratch;
  const std::string path = scratch / "file.json";
  testkit::writeJsonFile(path, Json::array({1, 2}));
  const std::chrono::sys_time<std::chrono::microseconds> at{std::chrono::microseconds(1'700'000'000'123'456)};
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(at));
  const FileStatus status = fileStatusOf(path, *vardle::FileSystem::posix());
  EXPECT_EQ(status.size, 5);
  EXPECT_EQ(status.modifiedMicros, 1'700'000'000'123'456);
  EXPECT_THROW(fileStatusOf(scratch / "missing.json", *vardle::FileSystem::posix()), FileSystemError);
}

TEST(VaultGraphMemo, FingerprintIsTheHashOfTheSortedTransactionHashes) {
  const auto transactionsWith = [](const std::vector<std::string>& hashes) {
    JsonObject transactions;
    for (std::size_t i = 0; i < hashes.size(); ++i)
      transactions.set("tx-" + std::to_string(i), Json::object({{"transactionHash", Json(hashes[i])}}));
    return transactions;
  };
  const std::vector<std::vector<std::string>> cases = {
      {},
      {storage_test::hashOf("a")},
      {storage_test::hashOf("b"), storage_test::hashOf("a"), storage_test::hashOf("c")},
  };
  for (const auto& hashes : cases) {
    SCOPED_TRACE(hashes.size());
    JsonArray list;
    for (const std::string& hash : sorted(hashes))
      list.emplace_back(hash);
    EXPECT_EQ(vault_graph::fingerprintOf(transactionsWith(hashes)),
              canonical::jsonHash(Json(std::move(list))));
  }
  // The order the transactions were accepted in does not matter.
  EXPECT_EQ(vault_graph::fingerprintOf(transactionsWith(cases[2])),
            vault_graph::fingerprintOf(transactionsWith(sorted(cases[2]))));
}

// Transactions carrying `texts` as their hashes, and the fingerprint they
// must give: the hash of the list of those texts sorted in code-unit order.
JsonObject transactionsHashed(const std::vector<std::string>& texts) {
  JsonObject transactions;
  for (std::size_t i = 0; i < texts.size(); ++i)
    transactions.set("tx-" + std::to_string(i), Json::object({{"transactionHash", Json(texts[i])}}));
  return transactions;
}
std::string hashOfSortedList(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  return canonical::jsonHash(Json(JsonArray(texts.begin(), texts.end())));
}

// Texts that share long beginnings, are shorter than eight bytes, or hold
// characters whose UTF-8 bytes sort otherwise than their UTF-16 units (a
// supplementary character before and after U+FFFD), in random order: the
// fingerprint is the hash of the list sorted in code-unit order.
TEST(VaultGraphMemo, FingerprintSortsAnyTextsInCodeUnitOrder) {
  testkit::Rng rng(7);
  const std::vector<std::string> pieces = {"a", "b",       "0", "f", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
                                           "~", "\xC3\xA9"};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> texts;
    const std::size_t count = 1 + rng.below(40);
    const std::string stem = round % 3 == 0 ? std::string() : std::string(round % 3 == 1 ? 6 : 9, 'c');
    for (std::size_t i = 0; i < count; ++i) {
      std::string text = rng.chance(50) ? stem : std::string();
      const std::size_t length = rng.below(12);
      for (std::size_t j = 0; j < length; ++j)
        text += pieces[rng.below(pieces.size())];
      texts.push_back(text);
    }
    EXPECT_EQ(vault_graph::fingerprintOf(transactionsHashed(texts)), hashOfSortedList(texts))
        << "round " << round;
  }
}

// A vault's worth of hashes, far more text than is hashed at a time, some
// sharing their first eight characters, in random order: the fingerprint is
// still the hash of the whole list sorted in code-unit order.
TEST(VaultGraphMemo, FingerprintOfManyHashesIsTheHashOfTheirSortedList) {
  testkit::Rng rng(11);
  const char* digits = "0123456789abcdef";
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 6000; ++i) {
    std::string text;
    for (std::size_t j = 0; j < 64; ++j)
      text += digits[rng.below(16)];
    // Every tenth shares its beginning with the one before.
    if (i % 10 == 9) text.replace(0, 12, texts.back().substr(0, 12));
    texts.push_back(std::move(text));
  }
  EXPECT_EQ(vault_graph::fingerprintOf(transactionsHashed(texts)), hashOfSortedList(texts));
}

TEST(VaultGraphMemo, StatusesOfAListingTakeTransactionFilesAndPacksOnly) {
  ScratchDirectory scratch;
  // Enough files for several reading threads where the machine has them.
  Processors fake(8);
  const std::string loose = scratch / "revisions/loose/r";
  fs::create_directories(loose);
  vault_graph::VaultListing listing;
  for (int i = 0; i < 5000; ++i) {
    const std::string path = loose + "/" + std::to_string(i) + (i % 10 == 0 ? ".zip" : ".json");
    std::ofstream(path) << std::string(static_cast<std::size_t>(i % 7), 'x');
    listing.loose.push_back({path, true});
  }
  listing.loose.push_back({loose + "/gone.json", true});
  listing.loose.push_back({loose + "/other.txt", true});
  listing.packs.push_back({loose + "/folder.json", false});
  const StringMap<FileStatus> statuses =
      vault_graph::fileStatusesOf(listing, scratch.path(), *vardle::FileSystem::posix());
  ASSERT_EQ(statuses.size(), 5000u);
  for (int i : {0, 1, 2, 4999}) {
    const std::string path = loose + "/" + std::to_string(i) + (i % 10 == 0 ? ".zip" : ".json");
    EXPECT_EQ(statuses.at(path.substr(scratch.path().size())),
              fileStatusOf(path, *vardle::FileSystem::posix()))
        << path;
  }
  EXPECT_EQ(statuses.at("/revisions/loose/r/13.json").size, 6);
}

TEST(VaultGraphMemo, UnchangedVaultReturnsTheSameGraph) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 3);
  MemoOpener opener;
  const auto first = opener.open(scratch.path());
  EXPECT_EQ(opener.stages(), kFullBuild);
  EXPECT_EQ(opener.memo->graph(), first);
  ASSERT_NE(opener.memo->openRecord(), nullptr);
  EXPECT_EQ(opener.memo->openRecord()->fileStats.size(), 7u);
  EXPECT_EQ(opener.memo->states().size(), first->states().size());

  // Trailing slashes name the same folder.
  EXPECT_EQ(opener.open(scratch.path() + "/"), first);
  EXPECT_EQ(opener.stages(), "unchanged");

  // A touched file is read again; it holds the transaction it held, so the
  // last open's record stands for the files as they are, and the same graph
  // is returned before any other file is looked at.
  const std::string touched = fixture.objects[1].headFile;
  fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
  EXPECT_EQ(opener.open(scratch.path()), first);
  EXPECT_EQ(opener.stages(), "unchanged");
  EXPECT_EQ(opener.memo->openRecord()->fileStats.at(touched.substr(scratch.path().size())),
            fileStatusOf(touched, *FileSystem::posix()));
  // That open was recorded under the new time, so the next one finds the
  // vault unchanged instead of reading the touched file again.
  EXPECT_EQ(opener.open(scratch.path()), first);
  EXPECT_EQ(opener.stages(), "unchanged");

  // A graph handed out is the memo's: a plain open of the same files agrees.
  expectSameGraph(*first, *plainOpen(scratch.path()));
}

// What the memo lets go of but its verified caches is the caller's, who may
// free it on another thread while the graph it handed out is read: the
// graph reads as a plain open's meanwhile and after, and the memo's next
// open builds anew as a first one does.
TEST(VaultGraphMemo, ReleasedTablesFreedOnAnotherThreadLeaveTheGraphAndTheNextOpenWhole) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 4);
  MemoOpener opener;
  const auto graph = opener.open(scratch.path());
  ASSERT_NE(opener.memo->openRecord(), nullptr);
  std::shared_ptr<void> released = opener.memo->releaseAllButVerifiedCaches();
  EXPECT_EQ(opener.memo->graph(), nullptr);
  EXPECT_EQ(opener.memo->openRecord(), nullptr);
  EXPECT_TRUE(opener.memo->states().empty());
  EXPECT_EQ(opener.memo->owners(), nullptr);
  std::thread freeing([released = std::move(released)]() mutable { released.reset(); });
  const auto plain = plainOpen(scratch.path());
  expectSameGraph(*graph, *plain);
  freeing.join();
  expectSameGraph(*graph, *plain);
  const auto again = opener.open(scratch.path());
  EXPECT_NE(again, graph);
  EXPECT_EQ(opener.stages(), kFullBuild);
  expectSameGraph(*again, *plain);
}

TEST(VaultGraphMemo, AddedTransactionExtendsTheGraph) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 4);
  MemoOpener opener;
  const auto first = opener.open(scratch.path());
  const auto& changed = fixture.objects[2];
  const Json next = edited(changed.head, 2);
  fixture.vault.commit(
      {testkit::deltaRevision(changed.headHash, changed.head, next, fixture.vault.author())});
  const Json fresh = fixture.vault.newDocument(2);
  fixture.vault.commit({testkit::snapshotRevision(fresh, {}, fixture.vault.author())});

  const auto second = opener.open(scratch.path());
  EXPECT_EQ(opener.stages(), kExtension);
  ASSERT_NE(second, first);
  EXPECT_EQ(second->baseGeneration(), first->generation());
  const ObjectIdSet expectedChanged{changed.id, fresh["id"].asString()};
  EXPECT_EQ(second->changedObjectIds(), expectedChanged);
  EXPECT_EQ(opener.memo->graph(), second);
  EXPECT_EQ(second->heads(changed.id).front()->state(), next);
  expectSameGraph(*second, *plainOpen(scratch.path()));

  // Unchanged objects keep their order; the changed ones follow, sorted.
  std::vector<std::string> order;
  for (const std::string& id : first->storageOrder())
    if (!expectedChanged.contains(id)) order.push_back(id);
  const std::vector<std::string> tail = sorted({changed.id, fresh["id"].asString()});
  order.insert(order.end(), tail.begin(), tail.end());
  EXPECT_EQ(second->storageOrder(), order);

  // The previous generation still answers as before.
  EXPECT_EQ(first->heads(changed.id).front()->revisionHash(), changed.headHash);
  EXPECT_EQ(first->heads(changed.id).front()->state(), changed.head);
  EXPECT_FALSE(first->byObject().contains(fresh["id"].asString()));

  // The new states joined the memo's; the next open is unchanged again.
  EXPECT_EQ(opener.memo->states().size(), second->states().size());
  EXPECT_EQ(opener.open(scratch.path()), second);
  EXPECT_EQ(opener.stages(), "unchanged");
}

// Successive extensions keep moving the objects they change to the end, in
// the order of the steps, while the order of the rest stays as built.
TEST(VaultGraphMemo, StorageOrderFollowsSuccessiveExtensions) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 4);
  MemoOpener opener;
  const std::vector<std::string> built = opener.open(scratch.path())->storageOrder();
  int day = 2;
  for (const int object : {1, 3, 1}) {
    auto& document = fixture.objects[object];
    const Json next = edited(document.head, day++);
    const Json delta = testkit::deltaRevision(document.headHash, document.head, next, fixture.vault.author());
    fixture.vault.commit({delta});
    document.head = next;
    document.headHash = revisionHashOf(delta);
    opener.open(scratch.path());
    ASSERT_EQ(opener.stages(), kExtension);
  }
  const std::string& a = fixture.objects[1].id;
  const std::string& b = fixture.objects[3].id;
  std::vector<std::string> expected;
  for (const std::string& id : built)
    if (id != a && id != b) expected.push_back(id);
  expected.push_back(b);
  expected.push_back(a);
  EXPECT_EQ(opener.memo->graph()->storageOrder(), expected);
  expectSameGraph(*opener.memo->graph(), *plainOpen(scratch.path()));
}

TEST(VaultGraphMemo, ChangedSinceTellsOnlyOneStep) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 1);
  MemoOpener opener;
  const auto first = opener.open(scratch.path());
  fixture.vault.commit({testkit::snapshotRevision(fixture.vault.newDocument(1), {}, fixture.vault.author())});
  const auto second = opener.open(scratch.path());
  fixture.vault.commit({testkit::snapshotRevision(fixture.vault.newDocument(1), {}, fixture.vault.author())});
  const auto third = opener.open(scratch.path());
  ASSERT_EQ(third->baseGeneration(), second->generation());

  EXPECT_FALSE(first->changedSince(std::nullopt).has_value());
  EXPECT_EQ(first->changedSince(first->generation()), ObjectIdSet{});
  EXPECT_FALSE(first->changedSince(first->generation() - 1).has_value());
  EXPECT_EQ(third->changedSince(third->generation()), ObjectIdSet{});
  EXPECT_EQ(third->changedSince(second->generation()), third->changedObjectIds());
  EXPECT_EQ(third->changedObjectIds().size(), 1u);
  EXPECT_FALSE(third->changedSince(first->generation()).has_value());
  EXPECT_FALSE(third->changedSince(std::nullopt).has_value());
}

// A file the memo read keeps its transactions for as long as its size and
// modification time stay: the memo trusts them without reading the file.
TEST(VaultGraphMemo, KnownFilesAreTakenByTheirStatus) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::vector<std::string> issues;
  };
  const Case cases[] = {
      {"bytes changed, same size and time",
       [](const std::string& path) {
         const auto time = fs::last_write_time(path);
         testkit::flipByte(path, 3);
         fs::last_write_time(path, time);
       },
       {}},
      {"bytes and time changed",
       [](const std::string& path) {
         const auto time = fs::last_write_time(path);
         testkit::flipByte(path, 3);
         fs::last_write_time(path, time + std::chrono::microseconds(1));
       },
       {"invalid_transaction"}},
      {"size changed",
       [](const std::string& path) {
         const auto time = fs::last_write_time(path);
         testkit::truncateFile(path, 20);
         fs::last_write_time(path, time);
       },
       {"invalid_transaction"}},
  };
  for (const std::size_t processors : {2u, 16u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(processors) + " processors");
      Processors fake(processors);
      ScratchDirectory scratch;
      EditedVault fixture(scratch.path(), 8);  // 17 files: read in parallel when the machine allows
      MemoOpener opener;
      const auto first = opener.open(scratch.path());
      ASSERT_TRUE(first->issues().empty());
      // An open with issues leaves the tables behind, so the next open lists
      // and looks at every file again.
      const std::string broken = fixture.vault.looseDirectory() + "/broken.json";
      testkit::writeJsonFile(broken, Json::object());
      EXPECT_EQ(opener.open(scratch.path())->issues(), std::vector<std::string>{"invalid_transaction"});
      EXPECT_EQ(opener.memo->openRecord(), nullptr);
      fs::remove(broken);

      c.change(fixture.objects[0].headFile);
      const auto graph = opener.open(scratch.path());
      EXPECT_EQ(graph->issues(), c.issues);
      EXPECT_EQ(graph == first, c.issues.empty());
      EXPECT_EQ(graph->states().contains(fixture.objects[0].headHash), c.issues.empty());
    }
  }
}

TEST(VaultGraphMemo, OpenWithIssuesKeepsTheLastCleanGraph) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(VaultFolder&)> damage;  // returns the files to remove again
    const char* issue;
  };
  const Case cases[] = {
      {"unreadable file",
       [](VaultFolder& v) {
         const std::string path = v.looseDirectory() + "/broken.json";
         testkit::writeJsonFile(path, Json::object());
         return std::vector<std::string>{path};
       },
       "invalid_transaction"},
      {"topic cycle",
       [](VaultFolder& v) {
         const std::string a = v.nextId();
         const std::string b = v.nextId();
         std::vector<std::string> files;
         for (const auto& [id, parent] : {std::pair{a, b}, std::pair{b, a}}) {
           Json topic = testkit::aggregate("topic", 3);
           topic.mutableObject().set("id", id);
           Json data = topic["data"];
           data.mutableObject().set("parentTopicId", parent);
           topic.mutableObject().set("data", data);
           files.push_back(v.transactionPath(v.commit({testkit::snapshotRevision(topic, {}, v.author())})));
         }
         return files;
       },
       "topic_cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    EditedVault fixture(scratch.path(), 2);
    MemoOpener opener;
    const auto clean = opener.open(scratch.path());
    const std::vector<std::string> added = c.damage(fixture.vault);
    const auto damaged = opener.open(scratch.path());
    EXPECT_EQ(damaged->issues(), std::vector<std::string>{c.issue});
    EXPECT_EQ(opener.memo->openRecord(), nullptr);
    EXPECT_EQ(opener.memo->graph(), clean);

    // Nothing to continue: the next open lists every file again, finds the
    // clean graph's transactions and returns that graph.
    for (const std::string& file : added)
      fs::remove(file);
    EXPECT_EQ(opener.open(scratch.path()), clean);
  }
}

// A file is remembered when it is read, before the build judged its states,
// so the memo must not vouch for a state that failed.
TEST(VaultGraphMemo, StateThatFailedIsCheckedAgain) {
  ScratchDirectory scratch;
  EditedVault fixture(scratch.path(), 2);
  Json bad = testkit::snapshotRevision(fixture.vault.newDocument(2), {}, fixture.vault.author());
  bad.mutableObject().set("stateHash", std::string(64, 'd'));
  bad = testkit::rehashRevision(bad);
  fixture.vault.commit({bad});
  MemoOpener opener;
  for (int open = 0; open < 3; ++open) {
    SCOPED_TRACE(open);
    const auto graph = opener.open(scratch.path());
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
    EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(bad)));
  }
}

// New transactions that the previous graph cannot simply grow by are built
// in full, and the result is what a plain open finds.
TEST(VaultGraphMemo, ExtensionFallsBackToAFullBuild) {
  struct Case {
    const char* name;
    std::function<void(EditedVault&)> change;
    const char* stages;
  };
  const auto newDocuments = [](int count) {
    return [count](EditedVault& f) {
      for (int i = 0; i < count; ++i)
        f.vault.commit({testkit::snapshotRevision(f.vault.newDocument(1), {}, f.vault.author())});
    };
  };
  const Case cases[] = {
      {"256 new transactions", newDocuments(256), kExtension},
      {"257 new transactions", newDocuments(257), kFullBuild},
      {"parent of another object",
       [](EditedVault& f) {
         const Json state = f.vault.newDocument(1);
         f.vault.commit({testkit::snapshotRevision(state, {f.objects[0].headHash}, f.vault.author())});
       },
       kFullBuild},
      {"missing parent",
       [](EditedVault& f) {
         const Json state = f.vault.newDocument(1);
         f.vault.commit(
             {testkit::snapshotRevision(state, {storage_test::hashOf("nowhere")}, f.vault.author())});
       },
       kFullBuild},
      {"old transaction changed",
       [](EditedVault& f) {
         const auto& object = f.objects[1];
         const Json old = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), object.headFile);
         // Same id, another edit on the same base.
         const std::string base = old["revisions"][0]["parents"][0].asString();
         rewrite(object.headFile,
                 testkit::makeTransaction(
                     f.vault.vaultId(), old["transactionId"].asString(),
                     {testkit::snapshotRevision(edited(object.head, 9), {base}, f.vault.author())}));
         f.vault.commit({testkit::snapshotRevision(f.vault.newDocument(1), {}, f.vault.author())});
       },
       kFullBuild},
      {"children listed before their parents",
       [](EditedVault& f) {
         const Json state = f.vault.newDocument(2);
         const Json snapshot = testkit::snapshotRevision(state, {}, f.vault.author());
         const Json delta =
             testkit::deltaRevision(revisionHashOf(snapshot), state, edited(state, 3), f.vault.author());
         const Json later = testkit::deltaRevision(revisionHashOf(delta), edited(state, 3), edited(state, 4),
                                                   f.vault.author());
         // Within one transaction, and across transactions whose ids sort
         // the child first.
         f.vault.writeTransaction(testkit::makeTransaction(
             f.vault.vaultId(), "ffffffff-ffff-4fff-bfff-ffffffffffff", {delta, snapshot}));
         f.vault.writeTransaction(
             testkit::makeTransaction(f.vault.vaultId(), "00000000-0000-4000-8000-00000000000a", {later}));
       },
       kExtension},
      {"a held revision carried again",
       [](EditedVault& f) {
         const Json old = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), f.objects[0].headFile);
         const Json state = f.vault.newDocument(1);
         f.vault.commit({old["revisions"][0], testkit::snapshotRevision(state, {}, f.vault.author())});
       },
       kExtension},
  };
  // Many new files are read in parallel, which verifies their snapshots: the
  // extension then gives them loaders instead of rebuilding them.
  Processors fake(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    EditedVault fixture(scratch.path(), 3);
    MemoOpener opener;
    const auto first = opener.open(scratch.path());
    c.change(fixture);
    const auto graph = opener.open(scratch.path());
    EXPECT_EQ(opener.stages(), c.stages);
    EXPECT_EQ(graph->baseGeneration().has_value(), std::string(c.stages) == kExtension);
    expectSameGraph(*graph, *plainOpen(scratch.path()));
  }
}

TEST(VaultGraphMemo, WriterCommitsThroughItsMemo) {
  ScratchDirectory scratch;
  VaultWriter writer =
      VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::sourcesWithMemo());
  VaultFolder ids(scratch / "ids");  // only a source of documents
  std::vector<Json> documents;
  std::vector<std::int64_t> generations;
  for (int round = 0; round < 4; ++round) {
    std::vector<Json> states;
    VaultWriter::ExpectedHeads expected;
    for (Json& document : documents) {
      // A plain open leaves the writer's memo alone.
      const auto heads = plainOpen(writer.vaultDirectory())->heads(document["id"].asString());
      expected[document["id"].asString()] = {heads.front()->revisionHash()};
      Json data = document["data"];
      data.mutableObject().set("title", "round " + std::to_string(round));
      document.mutableObject().set("data", data);
      states.push_back(document);
    }
    states.push_back(ids.newDocument(2));
    writer.beginWrite().commitSnapshots(states, expected, "edit_document");
    documents = states;
    // Every commit after the first found its predecessor's graph and grew it.
    if (round > 0) {
      EXPECT_EQ(writer.memo()->graph()->baseGeneration(), generations.back());
    }
    generations.push_back(writer.memo()->graph()->generation());
  }
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.memo = writer.memo();
  const auto last = vault_graph::open(writer.vaultDirectory(), options);
  EXPECT_EQ(last->baseGeneration(), generations.back());
  expectSameGraph(*last, *plainOpen(writer.vaultDirectory()));
  // The document added last has not been edited yet.
  for (std::size_t i = 0; i + 1 < documents.size(); ++i)
    EXPECT_EQ(last->heads(documents[i]["id"].asString()).front()->state()["data"]["title"], Json("round 3"));
}

// The files are all unchanged, but the manifest now asks for a feature this
// build lacks: the memo's graph must not hide that from the writer.
TEST(VaultGraphMemo, ManifestChangeIsNotServedFromTheMemo) {
  ScratchDirectory scratch;
  VaultWriter writer =
      VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::sourcesWithMemo());
  std::vector<Json> states{testkit::aggregate("person", 3)};
  writer.beginWrite().commitSnapshots(states, {}, "edit_document");
  MemoOpener opener;
  opener.memo = writer.memo();
  ASSERT_TRUE(opener.open(writer.vaultDirectory())->unsupportedFeatures().empty());

  Json manifest = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(),
                                                 writer.vaultDirectory() + "/workspace.json");
  manifest.mutableObject().set("requiredFeatures", Json::array({"future-feature"}));
  testkit::writeJsonFile(writer.vaultDirectory() + "/workspace.json", manifest);
  EXPECT_EQ(opener.open(writer.vaultDirectory())->unsupportedFeatures(),
            std::vector<std::string>{"future-feature"});
  std::vector<Json> more{testkit::aggregate("person", 4)};
  storage_test::expectFormatError([&] { writer.beginWrite().commitSnapshots(more, {}, "edit_document"); },
                                  "Vault requires a newer app version");
}

}  // namespace
}  // namespace vardle
