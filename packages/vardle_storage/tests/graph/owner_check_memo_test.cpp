// The owner rules as a writer and graph opens with a memo enforce them: the
// open leaves an owner index in the memo, later opens bring it up to date by
// the changed objects, and commits are checked against it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_storage/graph/owner_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

using storage_test::expectFormatError;
using storage_test::filesBelow;
using storage_test::ScratchDirectory;

constexpr const auto& kMemoBlockConflict = vault_messages::kBlockConflict;
constexpr char kMemoTopicCycle[] = "Topic hierarchy contains a cycle";

Json withId(Json state, const std::string& id) {
  state.mutableObject().set("id", id);
  return state;
}

Json deleted(Json state) {
  state.mutableObject().set("deletedAt", "2026-02-01T00:00:00.000Z");
  return state;
}

Json memoTopic(const std::string& id, const Json& parent) {
  Json state = withId(testkit::aggregate("topic", 7), id);
  Json data = state["data"];
  data.mutableObject().set("parentTopicId", parent);
  state.mutableObject().set("data", data);
  return state;
}

class OwnersThroughTheMemo : public ::testing::Test {
 protected:
  OwnersThroughTheMemo()
      : writer(
            VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::sourcesWithMemo())) {}

  // Commits `states` on the current single heads of their objects.
  std::string save(std::vector<Json> states) {
    VaultWriter::ExpectedHeads expected;
    const auto graph = openWithMemo();
    for (const Json& state : states) {
      const std::string id = state["id"].asString();
      for (const RevisionStatePtr& head : graph->heads(id))
        expected[id].push_back(head->revisionHash());
    }
    return writer.beginWrite().commitSnapshots(states, expected, "edit_document");
  }

  std::shared_ptr<VaultGraph> openWithMemo() {
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.memo = writer.memo();
    return vault_graph::open(writer.vaultDirectory(), options);
  }

  ScratchDirectory scratch;
  VaultWriter writer;
};

TEST_F(OwnersThroughTheMemo, OpenLeavesAValidatedIndexOfTheGraph) {
  const Json document = testkit::documentState(4, 11);
  save({document});
  const auto graph = openWithMemo();
  const std::shared_ptr<OwnerIndex>& index = writer.memo()->owners();
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->validated());
  EXPECT_EQ(index->syncedGeneration(), graph->generation());
  const std::string* head = index->indexedHeads().find(document["id"].asString());
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(*head, graph->heads(document["id"].asString()).front()->revisionHash());
  EXPECT_EQ(index->contributions().find(document["id"].asString())->size(),
            document["data"]["blocksById"].asObject().size());
}

// Each commit extends the memo's graph; the index must follow every step,
// or blocks released or taken by earlier commits would be judged wrongly.
TEST_F(OwnersThroughTheMemo, CommitsAreJudgedByTheIndexAsItFollowsTheVault) {
  const Json first = testkit::documentState(5, 21);
  save({first});
  const auto before = filesBelow(writer.vaultDirectory());

  // Another document with the same blocks, while the first still owns them.
  const Json second = withId(first, "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");
  expectFormatError([&] { save({second}); }, kMemoBlockConflict);
  EXPECT_EQ(filesBelow(writer.vaultDirectory()), before);

  // Deleting the owner in the same commit hands the blocks over.
  save({deleted(first), second});
  // Now the second document owns them; a third may not take them.
  const Json third = withId(first, "ffffffff-ffff-4fff-8fff-ffffffffffff");
  expectFormatError([&] { save({third}); }, kMemoBlockConflict);

  // Once the second is deleted by a commit of its own, the blocks are free.
  save({deleted(second)});
  save({third});
  EXPECT_TRUE(openWithMemo()->issues().empty());
}

TEST_F(OwnersThroughTheMemo, TopicCycleIsRefused) {
  const std::string a = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const std::string b = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  save({memoTopic(a, Json())});
  save({memoTopic(b, Json(a))});
  expectFormatError([&] { save({memoTopic(a, Json(b))}); }, kMemoTopicCycle);
  // Deleting the child in the same commit removes it from the hierarchy.
  save({memoTopic(a, Json(b)), deleted(memoTopic(b, Json(a)))});
}

// A vault whose current documents share blocks (written by two replicas
// that did not see each other) is reported, and no index vouches for it.
TEST(OwnersThroughTheMemoOpen, OwnerProblemLeavesNoIndex) {
  ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch / "vault");
  const Json first = vault.newDocument(3);
  vault.commit({testkit::snapshotRevision(first, {}, vault.author())});
  vault.commit({testkit::snapshotRevision(withId(first, vault.nextId()), {}, vault.author())});

  auto memo = std::make_shared<VaultGraphMemo>();
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.memo = memo;
  const auto graph = vault_graph::open(vault.directory(), options);
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"duplicate_block_owner"});
  EXPECT_EQ(memo->owners(), nullptr);
  EXPECT_EQ(memo->openRecord(), nullptr);
}

TEST(OwnersThroughTheMemoFile, SavedIndexIsTakenUpByTheNextMemo) {
  ScratchDirectory scratch;
  VaultWriter writer =
      VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::fixedSources());
  std::vector<Json> states;
  for (int i = 0; i < 60; ++i)
    states.push_back(testkit::aggregate("person", 100 + i));
  writer.beginWrite().commitSnapshots(states, {}, "edit_document");

  const std::string ownersFile = scratch / "cache/graph/owners.cache";
  auto memo = std::make_shared<VaultGraphMemo>();
  memo->setOwnersFile(ownersFile);
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.memo = memo;
  vault_graph::open(writer.vaultDirectory(), options);
  ASSERT_NE(memo->owners(), nullptr);
  EXPECT_GE(memo->owners()->changesSinceSave(), 60);
  memo->saveOwnersIfWorthIt(writer.vaultId(), *vardle::FileSystem::posix());
  ASSERT_TRUE(std::filesystem::exists(ownersFile));
  EXPECT_EQ(memo->owners()->changesSinceSave(), 0);
  // Too few changes since: nothing is written.
  std::filesystem::remove(ownersFile);
  memo->saveOwnersIfWorthIt(writer.vaultId(), *vardle::FileSystem::posix());
  EXPECT_FALSE(std::filesystem::exists(ownersFile));
  memo->owners()->saveTo(*FileSystem::posix(), ownersFile, writer.vaultId());

  // A new memo (the next start of the application) takes up the saved index
  // and brings it up to a vault that moved on, instead of seeding anew.
  std::vector<Json> more{testkit::documentState(3, 77)};
  writer.beginWrite().commitSnapshots(more, {}, "edit_document");
  auto next = std::make_shared<VaultGraphMemo>();
  next->setOwnersFile(ownersFile);
  options.memo = next;
  const auto graph = vault_graph::open(writer.vaultDirectory(), options);
  ASSERT_NE(next->owners(), nullptr);
  EXPECT_TRUE(next->owners()->validated());
  EXPECT_EQ(next->owners()->syncedGeneration(), graph->generation());
  EXPECT_EQ(next->owners()->changesSinceSave(), 0) << "a checked sync does not count changes";
  EXPECT_NE(next->owners()->contributions().find(more[0]["id"].asString()), nullptr);

  // The loaded index vouches for the owners no longer than the vault agrees:
  // a file of another vault is not taken.
  auto foreign = std::make_shared<VaultGraphMemo>();
  foreign->setOwnersFile(ownersFile);
  EXPECT_EQ(foreign->savedValidatedOwners("other-vault", *vardle::FileSystem::posix()), nullptr);
  EXPECT_EQ(foreign->owners(), nullptr);
  EXPECT_NE(foreign->loadOwners("other-vault", *vardle::FileSystem::posix()), nullptr);
}

// The next start: a memo whose open the cache folder vouches for leaves the
// owner index to the first commit, which loads it from its file itself.
// Whatever the file holds (the index as saved, one saved before the vault
// moved on, a damaged one, none), a block that would get two owners is
// refused and nothing is written.
TEST(OwnersThroughTheMemoFile, FirstCommitAfterAStartJudgesByTheIndexItLoads) {
  enum class Saved { current, stale, damaged, none };
  const std::vector<std::pair<Saved, const char*>> cases = {{Saved::current, "as saved"},
                                                            {Saved::stale, "saved before a commit"},
                                                            {Saved::damaged, "damaged"},
                                                            {Saved::none, "missing"}};
  for (const auto& [saved, name] : cases) {
    ScratchDirectory scratch;
    const std::string cache = scratch / "cache";
    const std::string ownersFile = cache + "/owners.cache";
    VaultWriter writer =
        VaultWriter::create(scratch / "vault", scratch / "local", {}, storage_test::fixedSources());
    FileSystem& files = *FileSystem::posix();
    const Json first = testkit::documentState(4, 31);
    const Json later = testkit::documentState(3, 32);
    std::vector<Json> states{first};
    writer.beginWrite().commitSnapshots(states, {}, "edit_document");

    // The first run: its open builds the index, which is saved, then the
    // verified cache once the vault is as the next start finds it.
    auto memo = std::make_shared<VaultGraphMemo>();
    memo->setOwnersFile(ownersFile);
    vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
    options.cacheDirectory = cache;
    options.memo = memo;
    vault_graph::open(writer.vaultDirectory(), options);
    std::filesystem::create_directories(cache);
    // Saved as the first commit left the vault: `later` is new to it.
    if (saved == Saved::stale) memo->owners()->saveTo(files, ownersFile, writer.vaultId());
    states = {later};
    writer.beginWrite().commitSnapshots(states, {}, "edit_document");
    const auto graph = vault_graph::open(writer.vaultDirectory(), options);
    memo->owners()->syncWith(*graph);
    if (saved == Saved::current || saved == Saved::damaged)
      memo->owners()->saveTo(files, ownersFile, writer.vaultId());
    memo->flushCache(files);
    if (saved == Saved::damaged) {
      std::string bytes = storage_test::fileText(ownersFile);
      bytes.back() ^= 0x01;
      std::ofstream(ownersFile, std::ios::binary | std::ios::trunc) << bytes;
    }

    auto next = std::make_shared<VaultGraphMemo>();
    next->setOwnersFile(ownersFile);
    VaultWriter restarted = VaultWriter(writer).withMemo(next, {.lean = false, .cacheDirectory = cache});
    options.memo = next;
    vault_graph::open(writer.vaultDirectory(), options);
    ASSERT_EQ(next->owners(), nullptr) << name << ": the cached open left the index to the commit";

    const auto before = filesBelow(writer.vaultDirectory());
    for (const Json& owner : {first, later}) {
      std::vector<Json> taking{withId(owner, "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee")};
      expectFormatError([&] { restarted.beginWrite().commitSnapshots(taking, {}, "edit_document"); },
                        kMemoBlockConflict);
      EXPECT_EQ(filesBelow(writer.vaultDirectory()), before) << name;
    }
    std::vector<Json> fresh{testkit::documentState(2, 33)};
    restarted.beginWrite().commitSnapshots(fresh, {}, "edit_document");
    EXPECT_TRUE(
        vault_graph::open(writer.vaultDirectory(), vardle::testkit::realOpenOptions())->issues().empty())
        << name;
  }
}

}  // namespace
}  // namespace vardle
