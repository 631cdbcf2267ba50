// Opening vaults whose transactions sit in revision packs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/revision_pack.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/vault_fixture.h"
#include "writer_test_support.h"

namespace vardle {
namespace {

namespace fs = std::filesystem;
using storage_test::ScratchDirectory;

FileSystem& posix() { return *FileSystem::posix(); }

std::shared_ptr<VaultGraph> openQuietly(const std::string& directory) {
  vault_graph::OpenOptions options;
  // Everything but the timing stays at the defaults, so no cache or memo is set here and each call
  // reads the folder anew.
  options.timing = false;
  return vault_graph::open(directory, options);
}

// What a reader of the graph sees, independent of the order files were read.
struct Shape {
  std::map<std::string, std::vector<std::string>> heads;  // object id -> head revision hashes
  std::map<std::string, std::string> states;              // revision hash -> hash of its state
  std::vector<std::string> transactions;
  std::vector<std::string> issues;
  bool operator==(const Shape&) const = default;
};

// Orders that depend on how files were read are sorted away. The issues keep the order the graph
// reports, so a different order there counts as a difference.
Shape shapeOf(VaultGraph& graph) {
  Shape shape;
  for (const std::string& objectId : graph.objectIds()) {
    for (const RevisionStatePtr& head : graph.heads(objectId))
      shape.heads[objectId].push_back(head->revisionHash());
    std::sort(shape.heads[objectId].begin(), shape.heads[objectId].end());
  }
  // This covers all states of the graph, not only those of heads, so a wrong intermediate revision
  // is noticed too.
  for (const std::string& hash : graph.states().keys())
    shape.states[hash] = canonical::jsonHash((*graph.states().find(hash))->state());
  for (const auto& member : graph.transactions())
    shape.transactions.push_back(member.first);
  std::sort(shape.transactions.begin(), shape.transactions.end());
  shape.issues = graph.issues();
  return shape;
}

// A vault of documents edited a few times (snapshots, then deltas, some
// with conflicting second heads), all loose.
struct GeneratedVault {
  GeneratedVault(const std::string& directory, std::uint64_t seed) : vault(directory, seed) {
    // Between 3 and 6 documents: seed 1 gives 4, seed 3 gives 6, seed 4 gives 3.
    const int documents = 3 + static_cast<int>(seed % 4);
    for (int d = 0; d < documents; ++d) {
      Json state = vault.newDocument(2 + d % 3);
      Json revision = testkit::snapshotRevision(state, {}, vault.author());
      files.push_back(vault.transactionPath(vault.commit({revision})));
      // The first revision and its state are kept because revision and state move along the chain
      // below, and the second head has to start from the beginning.
      const Json base = revision;
      const Json baseState = state;
      // One to three edits: with seed 1 the first document gets 1 + 1 % 3 = 2, the second 3 and
      // the third 1.
      for (int e = 1; e <= 1 + (d + static_cast<int>(seed)) % 3; ++e) {
        Json next = storage_test::edited(state, e);
        Json delta =
            testkit::deltaRevision(storage_test::revisionHashOf(revision), state, next, vault.author());
        files.push_back(vault.transactionPath(vault.commit({delta})));
        state = next;
        revision = delta;
      }
      if ((d + seed) % 2 == 0) {  // a second head beside the chain
        // The numbers from 20 up stay clear of the 1 to 3 used in the chain, so this edit isn't a
        // repeat of one made there.
        Json other = storage_test::edited(baseState, 20 + d);
        files.push_back(vault.transactionPath(vault.commit(
            {testkit::deltaRevision(storage_test::revisionHashOf(base), baseState, other, vault.author())})));
      }
    }
    // Tests that leave the genesis loose cut off the last element, so it has to stay at the end.
    files.push_back(vault.looseDirectory() + "/" + vault.genesis()["transactionId"].asString() + ".json");
  }
  // Returns the path of the new pack. The loose sources are left where they are; a test that wants
  // packs alone removes them itself.
  std::string pack(const std::vector<std::string>& sources, const JsonObject& validated) const {
    return revision_pack::writeRevisionPack(posix(), vault.directory(), vault.vaultId(), sources, validated);
  }
  testkit::VaultFolder vault;
  std::vector<std::string> files;  // every loose file, the genesis last
};

TEST(PackedVaultOpen, PackedTransactionsOpenLikeLooseOnes) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    ScratchDirectory scratch;
    GeneratedVault generated(scratch.path(), seed);
    const auto loose = openQuietly(scratch.path());
    ASSERT_TRUE(loose->issues().empty());
    const Shape expected = shapeOf(*loose);

    // Half packed, everything still loose: each transaction loads once.
    const std::size_t half = generated.files.size() / 2;
    // The first range runs through index half and the second starts at it, so both packs hold that
    // file. With seed 1 there are 15 files: indexes 0 to 7 and 7 to 14.
    const std::vector<std::string> first(generated.files.begin(), generated.files.begin() + half + 1);
    const std::vector<std::string> second(generated.files.begin() + half, generated.files.end());
    generated.pack(first, loose->transactions());
    EXPECT_EQ(shapeOf(*openQuietly(scratch.path())), expected);

    // Two packs sharing a transaction and no loose files at all.
    generated.pack(second, loose->transactions());
    // Removed only after both packs exist, since the packs are written from these files. The
    // genesis goes too and is then found in the second pack.
    for (const std::string& file : generated.files)
      fs::remove(file);
    EXPECT_EQ(shapeOf(*openQuietly(scratch.path())), expected);
  }
}

TEST(PackedVaultOpen, ADamagedPackIsAnIssueAndGivesNothing) {
  ScratchDirectory scratch;
  GeneratedVault generated(scratch.path(), 2);
  const auto loose = openQuietly(scratch.path());
  const std::vector<std::string> packed(generated.files.begin(),
                                        generated.files.end() - 1);  // not the genesis
  const std::string pack = generated.pack(packed, loose->transactions());
  for (const std::string& file : packed)
    fs::remove(file);
  testkit::flipByte(pack, 100);
  const auto graph = openQuietly(scratch.path());
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_pack"});
  // Only the loose genesis is left: one changed byte costs the whole pack, not just the
  // transaction it falls in.
  EXPECT_EQ(graph->transactions().size(), 1u);
}

// A power cut after any step of publishing a pack leaves a vault that opens
// to the same graph as before.
TEST(PackedVaultOpen, APowerCutWhilePublishingLeavesTheSameGraph) {
  ScratchDirectory scratch;
  GeneratedVault generated(scratch.path(), 3);
  const auto before = openQuietly(scratch.path());
  const Shape expected = shapeOf(*before);
  // Each round allows one more call before the cut, until a round gets through the whole
  // publication.
  for (int calls = 0;; ++calls) {
    SCOPED_TRACE(calls);
    testkit::FaultyFileSystem files(scratch.path());
    files.cutPowerAfter(calls);
    bool finished = false;
    try {
      revision_pack::writeRevisionPack(files, scratch.path(), generated.vault.vaultId(), generated.files,
                                       before->transactions());
      finished = true;
    } catch (const testkit::PowerCut&) {
      files.restoreAfterPowerCut();
    }
    // Checked after the round that finished as well, where the transactions are both loose and
    // packed.
    EXPECT_EQ(shapeOf(*openQuietly(scratch.path())), expected);
    if (finished) break;
    std::error_code ignored;
    // Takes away what this round left, so the next one again starts from loose files alone.
    fs::remove_all(scratch / "revisions/packs", ignored);
    fs::remove_all(scratch / "staging", ignored);
    // Stops the loop if publishing never finishes, however large the allowance grows.
    ASSERT_LT(calls, 100);
  }
}

}  // namespace
}  // namespace vardle
