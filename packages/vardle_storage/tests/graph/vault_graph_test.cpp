/*
 * Checks the in-memory revision graph of a vault, from lazily loaded revision states up to heads,
 * conflict ids, parents, summaries, current documents, deleted blocks and storage order, and then
 * the reading of the vault's manifest. Most graph tests follow one path: VaultGraphBuilder
 * collects hand-made revisions under short labels, optionally with a thinning index, build() turns
 * them into a new VaultGraph, and the answers are compared with hashes made from the same labels.
 * Recording order matters, because heads, object ids and storage order are expected in an order
 * derived from it. Summaries are attached after a graph is built and can change later answers. The
 * manifest tests work on real files in a scratch directory instead.
 */
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using vardle::storage_test::hashOf;
using vardle::storage_test::ScratchDirectory;
using vardle::storage_test::strings;

namespace {

// Serves as the vault id of the graphs, as the replica that authors each record, and as the vault
// id in the manifests written further down.
constexpr const char* kGraphVault = storage_test::kTestVaultId;

// A document state holding the given block ids.
// A generated aggregate of the kind with the given id (and, for a document,
// exactly the given block ids), so that summaries see realistic states.
Json stateOf(const std::string& kind, const std::string& objectId, bool deleted) {
  // The second argument is fixed, so two calls with the same arguments must give equal states. The
  // tests depend on this when they compare a loaded state with a freshly made one.
  Json state = testkit::aggregate(kind, 7);
  JsonObject& members = state.mutableObject();
  members.set("id", objectId);
  // A live object carries an explicit null here rather than lacking the member.
  members.set("deletedAt", deleted ? Json("2025-01-02T00:00:00.000Z") : Json());
  return state;
}

// Used both as input and as the expected value. Different block ids make two states of the same
// object distinguishable, which is how the loader tests tell where a state came from.
Json documentState(const std::string& objectId, const std::vector<std::string>& blockIds = {},
                   bool deleted = false) {
  JsonObject blocks;
  for (const std::string& id : blockIds)
    blocks.set(id, Json::object({{"id", id}}));
  Json state = stateOf("document", objectId, deleted);
  // Replaces the whole map instead of adding to it, so no generated block is left over. With no
  // block ids the document ends up with an empty map. The generated document must have a "data"
  // member, since the result of the lookup is dereferenced directly.
  state.mutableObject().findMutable("data")->mutableObject().set("blocksById", Json(std::move(blocks)));
  return state;
}

Json personState(const std::string& objectId) { return stateOf("person", objectId, false); }

Json snapshot(const Json& state) { return Json::object({{"kind", "snapshot"}, {"state", state}}); }

// Takes the base as a finished hash, not as a label, so callers wrap the label in hashOf. The
// block ids are plain ids and are not hashed.
Json delta(const std::string& base, const std::vector<std::string>& deleteBlockIds = {}) {
  return Json::object(
      {{"kind", "document_delta"}, {"baseRevisionHash", base}, {"deleteBlockIds", strings(deleteBlockIds)}});
}

// Expects hashes for the revision and its parents; the builder does the conversion from labels.
// The stateHash is a digest of the text "state-" plus the revision hash, so it is not computed
// from the state and can't be used to verify one.
Json revisionRecord(const std::string& objectId, const std::string& hash,
                    const std::vector<std::string>& parents, const Json& payload) {
  return Json::object({{"objectId", objectId},
                       {"revisionHash", hash},
                       {"parents", strings(parents)},
                       {"author", Json::object({{"kind", "replica"}, {"replicaId", kGraphVault}})},
                       {"stateHash", hashOf("state-" + hash)},
                       {"payload", payload}});
}

// Builds graphs from hand-made revisions. Hashes are named by short labels
// and turned into digests, so tests read as graphs rather than hex.
class VaultGraphBuilder {
 public:
  // Adds a revision of the object with the given parents (labels). Its state
  // is `state`, or a plain document of the object.
  RevisionStatePtr add(const std::string& objectId, const std::string& label,
                       const std::vector<std::string>& parentLabels = {}, Json state = Json(),
                       Json payload = Json()) {
    // The state has to be settled before the payload, because the default payload is a snapshot
    // that embeds it. A caller who passes a delta payload but a null state still gets a plain
    // document with no blocks.
    if (state.isNull()) state = documentState(objectId);
    if (payload.isNull()) payload = snapshot(state);
    std::vector<std::string> parents;
    // Parents need not have been added: a label without a revision still becomes a valid-looking
    // hash. The tests use this for missing, removed and outside parents.
    for (const std::string& parent : parentLabels)
      parents.push_back(hashOf(parent));
    auto revision =
        std::make_shared<RevisionState>(revisionRecord(objectId, hashOf(label), parents, payload), state);
    // Keyed by the hash of the label alone, without the object id. A label must therefore be used
    // for one revision per builder, even across different objects.
    states.set(hashOf(label), revision);
    // Records an object once, at its first revision; later revisions don't move it.
    if (std::find(order.begin(), order.end(), objectId) == order.end()) order.push_back(objectId);
    return revision;
  }

  // What a graph of the revisions added so far is built from.
  VaultGraph::Contents contents(std::shared_ptr<const ThinningIndex> thinning = nullptr,
                                bool withBaseOrder = true) const {
    // The map is copied but its entries are shared pointers, so graphs built from one builder
    // share the same RevisionState objects. Releasing or loading a state through one of them is
    // visible in the others. Without a base order the pointer is null, which is different from an
    // empty list.
    return VaultGraph::Contents{
        .vaultId = kGraphVault,
        .states = states,
        .baseOrder = withBaseOrder ? std::make_shared<const std::vector<std::string>>(order) : nullptr,
        .thinning = std::move(thinning)};
  }

  // Leaves the builder unchanged, so it can be called repeatedly and from several threads at once.
  // Each call gives a new graph with its own generation.
  std::unique_ptr<VaultGraph> build(std::shared_ptr<const ThinningIndex> thinning = nullptr,
                                    bool withBaseOrder = true) const {
    return std::make_unique<VaultGraph>(contents(std::move(thinning), withBaseOrder));
  }

  // Public so that a test can hand the revisions to another VaultGraph constructor directly.
  RevisionStates states;
  // Object ids in the order of their first revision; becomes the base order of the graph.
  std::vector<std::string> order;
};

// Keeps the order it is given, so comparisons check the order of the heads as well as which ones
// there are.
std::vector<std::string> headHashes(const std::vector<RevisionStatePtr>& states) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& state : states)
    hashes.push_back(state->revisionHash());
  return hashes;
}

std::vector<std::string> hashesOf(const std::vector<std::string>& labels) {
  std::vector<std::string> hashes;
  for (const std::string& label : labels)
    hashes.push_back(hashOf(label));
  return hashes;
}

// Both arguments are written in labels and hashed here, including the ancestors. Deleted blocks
// are not covered; a test that needs them fills them in on the returned index, which is why it is
// not const.
std::shared_ptr<ThinningIndex> thinningWith(
    const std::vector<std::string>& removed,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& kept) {
  auto index = std::make_shared<ThinningIndex>();
  for (const std::string& label : removed)
    index->removedRevisions.insert(hashOf(label));
  for (const auto& [label, ancestors] : kept) {
    for (const std::string& ancestor : ancestors)
      index->keptAncestors[hashOf(label)].insert(hashOf(ancestor));
  }
  return index;
}

// Sets the two fields these tests look at and leaves the rest at their defaults.
ObjectSummary summaryOf(const std::string& kind, bool deleted) {
  ObjectSummary summary;
  summary.kind = kind;
  summary.deleted = deleted;
  return summary;
}

}  // namespace

// --- RevisionState -------------------------------------------------------------

TEST(RevisionState, ReleaseKeepsAStateThatCannotBeRebuilt) {
  RevisionState revision(revisionRecord("doc", hashOf("a"), {}, Json()), documentState("doc"));
  // The revision was given a state but no loader, so dropping the state would lose it for good.
  // The release has to be a no-op here.
  revision.release();
  EXPECT_TRUE(revision.isLoaded());
  EXPECT_EQ(revision.state(), documentState("doc"));
  EXPECT_EQ(revision.objectId(), "doc");
  EXPECT_EQ(revision.revisionHash(), hashOf("a"));
}

TEST(RevisionState, ReleaseWithALoaderReloadsOnceThroughIt) {
  // The initial state holds block "old" and the loader returns block "rebuilt", so a comparison
  // shows which of the two answered.
  RevisionState revision(revisionRecord("doc", hashOf("a"), {}, Json()), documentState("doc", {"old"}));
  int calls = 0;
  revision.releaseWith([&calls] {
    ++calls;
    return documentState("doc", {"rebuilt"});
  });
  EXPECT_FALSE(revision.isLoaded());
  EXPECT_EQ(calls, 0) << "loading waits for the first ask";
  EXPECT_EQ(revision.state(), documentState("doc", {"rebuilt"}));
  EXPECT_EQ(revision.state(), documentState("doc", {"rebuilt"}));
  EXPECT_EQ(calls, 1);

  // The loader given to releaseWith outlives the first reload. A plain release can therefore drop
  // the state again, and the next ask raises the count from 1 to 2.
  revision.release();
  EXPECT_FALSE(revision.isLoaded());
  revision.state();
  EXPECT_EQ(calls, 2);
}

TEST(RevisionState, AFailingLoaderLeavesNothingLoadedAndIsRetried) {
  int calls = 0;
  // Starts out unloaded, with a null state and a loader. The first call throws and the second
  // succeeds, which separates a retry from a remembered failure.
  RevisionState revision(revisionRecord("doc", hashOf("a"), {}, Json()), Json(), [&calls]() -> Json {
    if (++calls == 1) throw FormatError(vault_messages::kSnapshotUnavailable);
    return documentState("doc");
  });
  EXPECT_THROW(revision.state(), FormatError);
  // The failed call must leave the revision exactly as released; a half-set state would be
  // returned by the next ask instead of calling the loader again.
  EXPECT_FALSE(revision.isLoaded());
  EXPECT_EQ(revision.state(), documentState("doc"));
  EXPECT_EQ(calls, 2);
}

TEST(RevisionState, NeedsAStateOrALoader) {
  // A null state is accepted only together with a loader, since otherwise the state could not be
  // obtained from anywhere.
  EXPECT_THROW(RevisionState(revisionRecord("doc", hashOf("a"), {}, Json()), Json()), ArgumentError);
  RevisionState revision(revisionRecord("doc", hashOf("a"), {}, Json()), documentState("doc"));
  // An empty function counts as no loader. The refusal must come before the held state is dropped,
  // or the revision would be left with neither.
  EXPECT_THROW(revision.releaseWith({}), ArgumentError);
  EXPECT_TRUE(revision.isLoaded()) << "a refused loader changes nothing";
}

TEST(RevisionState, AdoptStateFillsOnlyAReleasedStateOfTheSameObject) {
  int calls = 0;
  RevisionState released(revisionRecord("doc", hashOf("a"), {}, Json()), Json(), [&calls] {
    ++calls;
    return documentState("doc", {"loaded"});
  });
  // Written as try and catch because the message is checked too, not just the exception type.
  try {
    released.adoptState(documentState("other"));
    FAIL() << "a state of another object was adopted";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kStateOfAnotherObject);
  }
  EXPECT_THROW(released.adoptState(Json::object({{"kind", "document"}})), FormatError) << "no id at all";
  EXPECT_FALSE(released.isLoaded());

  // Adopting fills the released state without running the loader, so the count stays at 0 even
  // after the state is read.
  released.adoptState(documentState("doc", {"adopted"}));
  EXPECT_EQ(released.state(), documentState("doc", {"adopted"}));
  EXPECT_EQ(calls, 0);
  released.release();  // the loader stayed, so the adopted state can go
  EXPECT_EQ(released.state(), documentState("doc", {"loaded"}));

  released.adoptState(documentState("doc", {"newer"}));
  EXPECT_EQ(released.state(), documentState("doc", {"loaded"})) << "a loaded state is kept";
  // The id check is part of adopting and is skipped when a state is already loaded. A call that
  // does not throw is thus no proof that the ids match.
  released.adoptState(documentState("other"));  // nothing to adopt, so nothing is checked
}

// --- Generations and per-thread tables -------------------------------------------

// A memo or owner index may outlive the thread whose graph it remembers; a
// graph built anywhere else must never pass for that one.
TEST(VaultGraphGeneration, NoTwoGraphsOfTheProcessShareOne) {
  // Shared by all the threads below without a lock. That works because build() only reads the
  // builder.
  const VaultGraphBuilder empty;
  const std::shared_ptr<VaultGraph> first = empty.build();
  const std::shared_ptr<VaultGraph> second = empty.build();
  // Within one thread generations grow in the order of building.
  EXPECT_GT(second->generation(), first->generation());

  // Sized up front so that each thread writes its own element and the vector does not reallocate
  // meanwhile. The results are read after all threads are joined.
  std::vector<std::shared_ptr<VaultGraph>> built(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < built.size(); ++i)
    threads.emplace_back([&built, &empty, i] { built[i] = empty.build(); });
  for (std::thread& thread : threads)
    thread.join();
  // Appended after the eight graphs of the other threads, so the loop at the end can leave out the
  // last two: with ten entries, i runs from 0 to 7.
  built.push_back(first);
  built.push_back(second);

  std::vector<std::int64_t> generations;
  for (const auto& graph : built)
    generations.push_back(graph->generation());
  std::sort(generations.begin(), generations.end());
  // After sorting, equal generations would stand next to each other, so finding no adjacent pair
  // proves that all ten differ.
  EXPECT_EQ(std::adjacent_find(generations.begin(), generations.end()), generations.end());
  for (std::size_t i = 0; i + 2 < built.size(); ++i)
    EXPECT_FALSE(built[i]->changedSince(first->generation()).has_value()) << "a graph of another thread";
}

TEST(VaultGraphSharedAuthor, SharesEqualReplicaAuthorsPerThread) {
  const Json author = Json::object({{"kind", "replica"}, {"replicaId", "r-1"}});
  // Same members in the opposite order. It must land on the same shared value, so the lookup may
  // not depend on member order.
  const Json equal = Json::object({{"replicaId", "r-1"}, {"kind", "replica"}});
  const Json shared = VaultGraph::sharedAuthor(author);
  EXPECT_EQ(shared, author);
  // sameRep asks whether two values share one representation, which is stricter than being equal
  // and is the point of the table.
  EXPECT_TRUE(VaultGraph::sharedAuthor(equal).sameRep(shared));
  EXPECT_FALSE(
      VaultGraph::sharedAuthor(Json::object({{"kind", "replica"}, {"replicaId", "r-2"}})).sameRep(shared));

  // Anything but exactly {kind, replicaId} as strings passes through unchanged.
  const Json passThrough[] = {
      Json::object({{"kind", "replica"}, {"replicaId", "r-1"}, {"note", "x"}}),
      Json::object({{"kind", "algorithm"}, {"algorithmId", "merge"}}),
      Json::object({{"kind", "replica"}, {"replicaId", 1}}),
      Json("replica"),
  };
  for (const Json& other : passThrough) {
    // Compares with the argument itself: a value that does not qualify has to come back as the
    // same representation, not as an equal copy.
    EXPECT_TRUE(VaultGraph::sharedAuthor(other).sameRep(other)) << other.dump();
  }

  // The new thread's table is empty, so the first author it sees becomes its shared one and comes
  // back as is. With a table common to both threads the result would have had the representation
  // of the earlier value instead.
  Json fromOtherThread;
  std::thread([&] { fromOtherThread = VaultGraph::sharedAuthor(equal); }).join();
  EXPECT_TRUE(fromOtherThread.sameRep(equal)) << "each thread keeps its own table";
}

// --- Heads and conflict ids --------------------------------------------------------

TEST(VaultGraphHeads, FollowParentsAndThinning) {
  struct Revision {
    std::string label;
    std::vector<std::string> parents;
  };
  // A revision that names itself is a head when it is the sole live one, yet two such revisions
  // yield no head at all, because with several live revisions a self-reference counts like any
  // other name. Expected heads are listed in recording order, for example c before b when c was
  // added first.
  const struct {
    const char* what;
    std::vector<Revision> revisions;
    std::shared_ptr<const ThinningIndex> thinning;
    std::vector<std::string> heads;
  } cases[] = {
      {"a lone revision naming itself", {{"a", {"a"}}}, nullptr, {"a"}},
      {"a lone revision naming a missing parent", {{"a", {"gone"}}}, nullptr, {"a"}},
      {"parent and child", {{"a", {}}, {"b", {"a"}}}, nullptr, {"b"}},
      {"child taken first", {{"b", {"a"}}, {"a", {}}}, nullptr, {"b"}},
      {"two children of one parent", {{"a", {}}, {"c", {"a"}}, {"b", {"a"}}}, nullptr, {"c", "b"}},
      {"a merge closes the fork", {{"a", {}}, {"b", {"a"}}, {"c", {"a"}}, {"d", {"b", "c"}}}, nullptr, {"d"}},
      {"two revisions naming themselves", {{"a", {"a"}}, {"b", {"b"}}}, nullptr, {}},
      {"a removed revision is never a head", {{"a", {}}, {"b", {}}}, thinningWith({"b"}, {}), {"a"}},
      {"removing the child leaves its parent", {{"a", {}}, {"b", {"a"}}}, thinningWith({"b"}, {}), {"a"}},
      {"everything removed", {{"a", {}}}, thinningWith({"a"}, {}), {}},
      {"a kept ancestor counts as a parent",
       {{"a", {}}, {"c", {"gone"}}},
       thinningWith({}, {{"c", {"a"}}}),
       {"c"}},
      {"kept ancestors of another object's revision do not count",
       {{"a", {}}, {"c", {}}},
       thinningWith({}, {{"elsewhere", {"a"}}}),
       {"a", "c"}},
  };
  for (const auto& c : cases) {
    VaultGraphBuilder builder;
    for (const Revision& revision : c.revisions)
      builder.add("doc", revision.label, revision.parents);
    const auto graph = builder.build(c.thinning);
    EXPECT_EQ(headHashes(graph->heads("doc")), hashesOf(c.heads)) << c.what;
    EXPECT_EQ(graph->headCount("doc"), c.heads.size()) << c.what;
    // A conflict needs two or more heads, so both a single head and no head give no id.
    EXPECT_EQ(graph->conflictId("doc").has_value(), c.heads.size() >= 2) << c.what;
  }
}

TEST(VaultGraphHeads, UnknownObjectsHaveNone) {
  VaultGraphBuilder builder;
  builder.add("doc", "a");
  const auto graph = builder.build();
  // An object id the graph doesn't know gives empty answers instead of an exception, so callers
  // need not check for existence first.
  EXPECT_TRUE(graph->heads("missing").empty());
  EXPECT_EQ(graph->headCount("missing"), 0u);
  EXPECT_EQ(graph->conflictId("missing"), std::nullopt);
  EXPECT_EQ(graph->summary("missing"), std::nullopt);
  EXPECT_TRUE(graph->revisionsOf("missing").empty());
}

// Heads of random histories of every size, small (pairwise scan) and large
// (set of named hashes), against the definition: a revision is a head unless
// a revision of the object names it, and a removed revision never is.
TEST(VaultGraphHeads, AnySizeMatchesTheDefinition) {
  // Fixed start value, so each run tests the same histories and a failure can be repeated from the
  // size and round in its message.
  std::uint64_t seed = 12345;
  // Returns a value from 0 to bound - 1. The bound must not be 0, since it is used in a modulo.
  const auto next = [&seed](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 31 bits, so the result fits an int without overflow.
    return static_cast<int>((seed >> 33) % bound);
  };
  for (int size = 1; size <= 20; ++size) {
    for (int round = 0; round < 5; ++round) {
      std::vector<std::string> labels, hashes;
      for (int i = 0; i < size; ++i) {
        // Size, round and index together keep labels apart across all histories of this test.
        labels.push_back("r" + std::to_string(size) + "-" + std::to_string(round) + "-" + std::to_string(i));
        hashes.push_back(hashOf(labels.back()));
      }
      auto thinning = std::make_shared<ThinningIndex>();
      std::vector<std::vector<std::string>> parents(size);
      std::vector<bool> removed(size);
      for (int i = 0; i < size; ++i) {
        // Ordinary parents are drawn from earlier revisions, so these edges can't form a cycle.
        // The check for i > 0 keeps next(i) from being called with 0. Both tries may pick the same
        // parent, which covers duplicate entries in a parent list.
        for (int tries = 0; i > 0 && tries < 2; ++tries) {
          if (next(3) == 0) parents[i].push_back(labels[next(i)]);
        }
        // Names a revision the graph does not hold, which must not affect the heads.
        if (next(8) == 0) parents[i].push_back("outside-" + std::to_string(i));
        // An occasional self-reference, the one kind of cycle these histories contain.
        if (next(15) == 0) parents[i].push_back(labels[i]);
        if (i > 0 && next(10) == 0) thinning->keptAncestors[hashes[i]].insert(hashes[next(i)]);
        // Chosen independently of the parents, so a removed revision may still be named by others
        // and may itself name live ones.
        removed[i] = next(12) == 0;
        if (removed[i]) thinning->removedRevisions.insert(hashes[i]);
      }
      // The graph takes the revisions in another order than they were made.
      std::vector<int> order(size);
      for (int i = 0; i < size; ++i)
        order[i] = i;
      // Swaps each position with one at or before it, since next(i + 1) gives 0 to i. Children can
      // thus be recorded before their parents.
      for (int i = size - 1; i > 0; --i)
        std::swap(order[i], order[next(i + 1)]);
      VaultGraphBuilder builder;
      for (int i : order)
        builder.add("doc", labels[i], parents[i]);

      // Collected in recording order rather than index order, because the graph is expected to
      // return heads in that order.
      std::vector<int> live;
      for (int i : order) {
        if (!removed[i]) live.push_back(i);
      }
      // One revision names another either through its own parent list or through the ancestors
      // that thinning kept for it; both count alike.
      const auto names = [&](int by, int i) {
        const auto kept = thinning->keptAncestors.find(hashes[by]);
        return std::find(parents[by].begin(), parents[by].end(), labels[i]) != parents[by].end() ||
               (kept != thinning->keptAncestors.end() && kept->second.contains(hashes[i]));
      };
      std::vector<std::string> expected;
      // Only live revisions can take the head role away, and the search includes the revision
      // itself. With live revisions a and b, where a names itself, the expected heads are just b.
      for (int i : live) {
        // A lone revision is the head whatever it names.
        const bool named =
            live.size() > 1 && std::any_of(live.begin(), live.end(), [&](int by) { return names(by, i); });
        if (!named) expected.push_back(hashes[i]);
      }
      const auto graph = builder.build(thinning);
      EXPECT_EQ(headHashes(graph->heads("doc")), expected) << "size " << size << " round " << round;
      EXPECT_EQ(graph->headCount("doc"), expected.size()) << "size " << size << " round " << round;
    }
  }
}

TEST(VaultGraphConflictId, DependsOnTheSetOfHeadsOnly) {
  // Each label becomes a child of the same root, so the heads are exactly the given labels in the
  // given order. Calling it with another order changes the order of recording and nothing else.
  const auto graphWith = [](const std::vector<std::string>& headLabels) {
    VaultGraphBuilder builder;
    builder.add("doc", "root");
    for (const std::string& label : headLabels)
      builder.add("doc", label, {"root"});
    return builder.build();
  };
  const auto id = graphWith({"x", "y", "z"})->conflictId("doc");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(graphWith({"z", "x", "y"})->conflictId("doc"), id);
  EXPECT_EQ(graphWith({"y", "z", "x"})->conflictId("doc"), id);
  EXPECT_NE(graphWith({"x", "y", "z", "w"})->conflictId("doc"), id) << "a new head";
  EXPECT_NE(graphWith({"x", "y", "w"})->conflictId("doc"), id) << "a replaced head";
  EXPECT_EQ(graphWith({"x"})->conflictId("doc"), std::nullopt);

  // Every replica must derive the same id: a stable id of the hash of
  // {"objectId", "heads" sorted by code units}.
  std::vector<std::string> sorted = hashesOf({"x", "y", "z"});
  // The plain sort compares bytes, which gives the same order as UTF-16 code units for ASCII text
  // such as hex digests. The graph's own order must agree, or the id would depend on who computed
  // it.
  std::sort(sorted.begin(), sorted.end());
  const Json key = Json::object({{"objectId", "doc"}, {"heads", strings(sorted)}});
  EXPECT_EQ(id, canonical::stableIdFromDigest(canonical::jsonHash(key)));

  // Has the same head hashes as the first graph, because labels are hashed without the object id.
  // A different conflict id can therefore come only from the object id in the key.
  VaultGraphBuilder otherObject;
  otherObject.add("other", "root");
  for (const char* label : {"x", "y", "z"})
    otherObject.add("other", label, {"root"});
  EXPECT_NE(otherObject.build()->conflictId("other"), id) << "the object id is part of the key";
}

// --- Parents, state bases, revisions --------------------------------------------------

TEST(VaultGraphParentsOf, StoredListUnlessThinningIsInTheWay) {
  VaultGraphBuilder builder;
  builder.add("doc", "a");
  builder.add("doc", "b");
  builder.add("doc", "c");
  // Stored in reverse code-unit order on purpose: the plain path must not sort.
  std::vector<std::string> twoParents = {"a", "b"};
  // Puts the greater hash first. If the graph sorted the stored list, the comparison with
  // twoParents would fail.
  if (utf16::less(hashOf("a"), hashOf("b"))) std::swap(twoParents[0], twoParents[1]);
  builder.add("doc", "merge", twoParents);
  // The second parent has no revision, no place in the removed set and no kept ancestors, so there
  // is nothing to replace it with.
  builder.add("doc", "afterGap", {"a", "removed-no-record"});
  builder.add("doc", "afterRemoved", {"removed-1"});
  builder.add("doc", "withExtra", {"b"});
  builder.add("doc", "cyclic", {"loop-1"});
  // For afterRemoved, removed-1 leads to removed-2 and c, and removed-2 leads to a and c, which
  // gives a and c with c counted once. withExtra merges its stored parent b with the kept b and a.
  // For cyclic, loop-1 leads to loop-2, which leads back to loop-1 and on to c; the repeated hash
  // is passed over and c remains.
  const auto thinning = thinningWith({"removed-1", "removed-2"}, {{"removed-1", {"removed-2", "c"}},
                                                                  {"removed-2", {"a", "c"}},
                                                                  {"withExtra", {"b", "a"}},
                                                                  {"loop-1", {"loop-2"}},
                                                                  {"loop-2", {"loop-1", "c"}}});
  const auto graph = builder.build(thinning);

  // Uses the UTF-16 comparison because that is the order expected once thinning has changed a
  // parent list. The untouched lists are compared in stored order instead.
  const auto sortedHashes = [](std::vector<std::string> labels) {
    std::vector<std::string> hashes = hashesOf(labels);
    std::sort(hashes.begin(), hashes.end(), [](const auto& x, const auto& y) { return utf16::less(x, y); });
    return hashes;
  };
  EXPECT_EQ(graph->parentsOf(hashOf("merge")), hashesOf(twoParents)) << "stored order";
  EXPECT_TRUE(graph->parentsOf(hashOf("a")).empty());
  EXPECT_TRUE(graph->parentsOf(hashOf("unknown")).empty());
  EXPECT_EQ(graph->parentsOf(hashOf("afterGap")), hashesOf({"a"}))
      << "an unrecorded removed parent disappears";
  EXPECT_EQ(graph->parentsOf(hashOf("afterRemoved")), sortedHashes({"a", "c"}))
      << "through two removed levels";
  EXPECT_EQ(graph->parentsOf(hashOf("withExtra")), sortedHashes({"a", "b"})) << "sorted, without duplicates";
  EXPECT_EQ(graph->parentsOf(hashOf("cyclic")), hashesOf({"c"})) << "a cycle of removed hashes ends";
}

TEST(VaultGraphStateBaseOf, AnchorFirstThenDeltaBase) {
  VaultGraphBuilder builder;
  builder.add("doc", "base");
  builder.add("doc", "snap", {"base"});
  // The payload alone points to the base here. The two revisions after it have the same payload,
  // so any difference in their answers comes from the anchors.
  builder.add("doc", "delta", {"base"}, Json(), delta(hashOf("base")));
  builder.add("doc", "anchoredNull", {"base"}, Json(), delta(hashOf("base")));
  builder.add("doc", "anchored", {"base"}, Json(), delta(hashOf("base")));
  // The builder does not know about anchors, so they are added to the contents before the graph is
  // made from them.
  VaultGraph::Contents contents = builder.contents();
  auto anchors = std::make_shared<VaultGraph::Anchors>();
  (*anchors)[hashOf("anchoredNull")] = StateAnchor{Json(), snapshot(documentState("doc"))};
  (*anchors)[hashOf("anchored")] = StateAnchor{Json(hashOf("snap")), delta(hashOf("snap"))};
  (*anchors)[hashOf("notHeld")] = StateAnchor{Json(hashOf("snap")), delta(hashOf("snap"))};
  contents.anchors = std::move(anchors);
  const auto graph = std::make_unique<VaultGraph>(std::move(contents));

  EXPECT_EQ(graph->stateBaseOf(hashOf("delta")), hashOf("base"));
  // This revision has a parent but a snapshot payload, so it needs no base: the state base is not
  // the same thing as the parent.
  EXPECT_EQ(graph->stateBaseOf(hashOf("snap")), std::nullopt);
  EXPECT_EQ(graph->stateBaseOf(hashOf("anchoredNull")), std::nullopt) << "the anchor's null base wins";
  EXPECT_EQ(graph->stateBaseOf(hashOf("anchored")), hashOf("snap"));
  // No revision with this hash was added, and the anchor still answers. An unknown hash without an
  // anchor gives none.
  EXPECT_EQ(graph->stateBaseOf(hashOf("notHeld")), hashOf("snap"));
  EXPECT_EQ(graph->stateBaseOf(hashOf("unknown")), std::nullopt);
}

TEST(VaultGraphRevisionsOf, EntryOrderPerObject) {
  VaultGraphBuilder builder;
  builder.add("doc", "b");
  // Placed between the two revisions of "doc" so that the per-object lists have to be separated
  // while each keeps its order.
  builder.add("person", "p", {}, personState("person"));
  builder.add("doc", "a", {"b"});
  const auto graph = builder.build();
  std::vector<std::string> seen;
  for (const ObjectRevision& revision : graph->revisionsOf("doc")) {
    // The entry carries its own hash next to the state, and the two must agree.
    EXPECT_EQ(revision.state->revisionHash(), revision.revisionHash());
    seen.push_back(revision.revisionHash());
  }
  EXPECT_EQ(seen, hashesOf({"b", "a"}));
  EXPECT_EQ(graph->objectIds(), (std::vector<std::string>{"doc", "person"}));
}

TEST(VaultGraphRevisionsOf, APresetIndexReplacesTheStates) {
  VaultGraphBuilder builder;
  const auto a = builder.add("doc", "a");
  auto preset = std::make_shared<RevisionsByObject>();
  // The revision's record still says "doc"; the key of the index decides which object it belongs
  // to.
  preset->set("preset-doc", ObjectRevisions{ObjectRevision{a}});
  // The states hold an object "doc", but with a preset index they are not grouped again, so that
  // object can't be found afterwards.
  const VaultGraph graph(kGraphVault, builder.states, JsonObject(), JsonObject(), {}, {}, nullptr, preset);
  EXPECT_EQ(graph.objectIds(), std::vector<std::string>{"preset-doc"});
  EXPECT_TRUE(graph.heads("doc").empty());
  // A list made without head marks is scanned.
  EXPECT_EQ(headHashes(graph.heads("preset-doc")), hashesOf({"a"}));
  EXPECT_EQ(graph.headCount("preset-doc"), 1u);
}

// --- Summaries ---------------------------------------------------------------------

TEST(VaultGraphSummary, AttachedOrComputedForASingleHeadOnly) {
  VaultGraphBuilder builder;
  builder.add("single", "s");
  const auto released = builder.add("computed", "c", {}, documentState("computed", {}, true));
  // Gives the head a loader and drops its state, so that the test can see when the summary first
  // needs it.
  released->releaseWith([] { return documentState("computed", {}, true); });
  builder.add("conflict", "root");
  builder.add("conflict", "left", {"root"});
  builder.add("conflict", "right", {"root"});
  const auto graph = builder.build();

  auto attached = std::make_shared<SummaryMap>();
  // Deliberately says "person" for an object whose state is a document, which shows whether the
  // answer came from the map or from the state.
  attached->set("single", summaryOf("person", false));
  attached->set("conflict", summaryOf("document", false));
  graph->attachSummaries(attached, nullptr, std::nullopt);

  ASSERT_TRUE(graph->summary("single").has_value());
  EXPECT_EQ(graph->summary("single")->kind, "person") << "the attached summary wins";
  EXPECT_EQ(graph->summary("conflict"), std::nullopt) << "even with a summary attached";
  // Looks into the attached map directly and ignores the number of heads. summary() is the one
  // that withholds an answer for a conflicted object.
  EXPECT_NE(graph->attachedSummary("conflict"), nullptr);
  EXPECT_EQ(graph->attachedSummary("computed"), nullptr);

  EXPECT_FALSE(released->isLoaded());
  const auto computed = graph->summary("computed");
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(computed->kind, "document");
  EXPECT_TRUE(computed->deleted);
  EXPECT_TRUE(released->isLoaded()) << "the head's state is loaded and kept";
}

TEST(VaultGraphSummary, AttachRecordsChangesOnlyWithBaseAndIds) {
  const auto graph = VaultGraphBuilder().build();
  auto base = std::make_shared<SummaryMap>();
  auto next = std::make_shared<SummaryMap>();
  // The repeated "b" collapses into its first mention, leaving "b" then "a".
  graph->attachSummaries(next, base, std::vector<std::string>{"b", "a", "b"});
  ASSERT_TRUE(graph->summaryChanges().has_value());
  EXPECT_EQ(graph->summaryChanges()->base, base);
  EXPECT_EQ(graph->summaryChanges()->changedObjectIds.keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(graph->summaries(), next);

  // Attaching again without ids must also clear the changes recorded by the previous call, or they
  // would describe the wrong pair of maps.
  graph->attachSummaries(next, base, std::nullopt);
  EXPECT_FALSE(graph->summaryChanges().has_value());
  graph->attachSummaries(next, nullptr, std::vector<std::string>{"a"});
  EXPECT_FALSE(graph->summaryChanges().has_value());
}

// --- Current documents and deleted blocks --------------------------------------------

TEST(VaultGraphCurrentDocuments, LiveDocumentsWithOneHead) {
  VaultGraphBuilder builder;
  builder.add("second", "s1");
  builder.add("first-conflict", "c-root");
  builder.add("plain", "p1");
  builder.add("first-conflict", "c-left", {"c-root"});
  builder.add("plain", "p2", {"p1"});
  builder.add("first-conflict", "c-right", {"c-root"});
  builder.add("deleted", "d1", {}, documentState("deleted", {}, true));
  builder.add("person", "x1", {}, personState("person"));
  builder.add("thinned", "t-old");
  builder.add("thinned", "t-new", {"t-gone"});
  builder.add("removed-head", "r-kept");
  builder.add("removed-head", "r-removed", {"r-kept"});
  builder.add("second", "s2", {"s1"});
  builder.add("attached", "a1");
  // The kept ancestor makes t-new name t-old, although its stored parent t-gone is not in the
  // graph. Without that entry "thinned" would have two heads and drop out.
  const auto graph = builder.build(thinningWith({"r-removed"}, {{"t-new", {"t-old"}}}));
  auto attached = std::make_shared<SummaryMap>();
  attached->set("attached", summaryOf("document", true));  // attached summary says deleted
  attached->set("person", summaryOf("document", false));   // and it is trusted over the state
  graph->attachSummaries(attached, nullptr, std::nullopt);

  // The expected order follows where each head was recorded: p2, x1, t-new, s2. "second" comes
  // last although its first revision s1 was the first one added.
  const auto& current = graph->currentDocumentHeads();
  EXPECT_EQ(current.keys(), (std::vector<std::string>{"plain", "person", "thinned", "second"}))
      << "in the order of first recording";
  EXPECT_EQ(*current.find("second"), hashOf("s2"));
  EXPECT_EQ(*current.find("plain"), hashOf("p2"));
  EXPECT_EQ(*current.find("thinned"), hashOf("t-new"));
  // This answer differs from heads(), where removing a child makes its parent a head again. Here
  // the object is left out, because r-kept is still named by the removed r-removed.
  EXPECT_EQ(current.find("removed-head"), nullptr) << "its only unnamed revision was removed";
  // Compares addresses, so the second call has to return the very same map and not an equal one.
  EXPECT_EQ(&graph->currentDocumentHeads(), &current) << "computed once";
}

TEST(VaultGraphDeletedBlocks, DeletedUnlessACurrentDocumentHoldsIt) {
  VaultGraphBuilder builder;
  // This older revision still holds "moved", but it is not a head, so it doesn't count as holding
  // the block. The revision of "other" does.
  builder.add("doc", "d1", {}, documentState("doc", {"kept", "moved"}));
  builder.add("doc", "d2", {"d1"}, documentState("doc", {"kept"}),
              delta(hashOf("d1"), {"moved", "gone", "held-by-deleted", "held-by-conflict"}));
  builder.add("other", "o1", {}, documentState("other", {"moved"}));
  builder.add("trash", "t1", {}, documentState("trash", {"held-by-deleted"}, true));
  builder.add("split", "s-root", {}, documentState("split"));
  builder.add("split", "s-left", {"s-root"}, documentState("split", {"held-by-conflict"}));
  builder.add("split", "s-right", {"s-root"}, documentState("split"));
  builder.add("hidden", "h1", {}, documentState("hidden", {"thinned-away"}));
  // Mixes a number into the deleted ids. The whole list must not be rejected because of it, since
  // "odd" is still expected to be found.
  Json oddDelta = delta(hashOf("d1"));
  oddDelta.mutableObject().set("deleteBlockIds", Json::array({7, "odd"}));
  builder.add("doc2", "e1", {}, documentState("doc2"), oddDelta);
  auto thinning = thinningWith({}, {});
  // Deletions whose revisions are gone are supplied by the index, per object. The object "hidden"
  // holds one of the two blocks, which makes that one count as present again.
  thinning->deletedBlocks["doc"] = StringSet{"thinned-away", "thinned-only"};
  const auto graph = builder.build(thinning);

  const struct {
    const char* blockId;
    bool deleted;
  } cases[] = {
      {"never-deleted", false},     // no delta deleted it, though no document holds it
      {"kept", false},              // never deleted
      {"moved", false},             // deleted in one document, held by another
      {"gone", true},               // deleted and held nowhere
      {"held-by-deleted", true},    // only a deleted document holds it
      {"held-by-conflict", false},  // any head of a conflicted document counts
      {"thinned-only", true},       // deleted with thinned history
      {"thinned-away", false},      // deleted with thinned history, held again
      {"odd", true},                // non-string entries are skipped, strings count
  };
  for (const auto& c : cases)
    EXPECT_EQ(graph->isDeletedBlock(c.blockId), c.deleted) << c.blockId;

  // An attached summary that says an object is no live document skips it.
  auto attached = std::make_shared<SummaryMap>();
  // The state of "other" is unchanged and still holds "moved"; the summary alone takes it out of
  // the live documents. The block was reported as not deleted a moment ago, so attaching summaries
  // has to discard any answer derived from the earlier ones.
  attached->set("other", summaryOf("document", true));
  graph->attachSummaries(attached, nullptr, std::nullopt);
  EXPECT_TRUE(graph->isDeletedBlock("moved"));
}

// --- Storage order -------------------------------------------------------------------

TEST(VaultGraphStorageOrder, BaseOrderWithMovedIdsLast) {
  VaultGraphBuilder builder;
  for (const char* id : {"c", "a", "b", "d"})
    builder.add(id, std::string("rev-") + id);
  {
    const auto graph = builder.build();
    // Compares addresses to show that no copy is made when there is nothing to move.
    EXPECT_EQ(&graph->storageOrder(), &graph->baseOrder()) << "nothing moved: the built order itself";
    EXPECT_EQ(&graph->bulkOrder(), &graph->baseOrder());
  }
  {
    VaultGraph::Contents contents = builder.contents();
    // "a" leaves its place in c, a, b, d and goes to the end, while "new" is appended though the
    // base order does not have it: c, b, d, a, new.
    contents.movedToEnd =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "new"});
    const auto graph = std::make_unique<VaultGraph>(std::move(contents));
    EXPECT_EQ(graph->storageOrder(), (std::vector<std::string>{"c", "b", "d", "a", "new"}));
    EXPECT_EQ(&graph->storageOrder(), &graph->storageOrder()) << "cached";
  }
  {
    // Without a base order the storage order is empty rather than guessed, while the bulk order
    // takes the object ids in recording order.
    const auto graph = builder.build(nullptr, /*withBaseOrder=*/false);
    EXPECT_TRUE(graph->storageOrder().empty());
    EXPECT_EQ(graph->bulkOrder(), (std::vector<std::string>{"c", "a", "b", "d"}))
        << "falls back to the objects";
  }
}

// --- Issues and inspections --------------------------------------------------------------

TEST(VaultGraphIssues, ListedOnceAndMakeTheGraphIncomplete) {
  const auto graph = VaultGraphBuilder().build();
  EXPECT_FALSE(graph->isIncomplete());
  graph->recordOwnerCheckIssue(graph_issue::kTopicCycle);
  graph->recordOwnerCheckIssue(graph_issue::kDuplicateBlockOwner);
  // A repeated issue is not listed again and does not move the first entry.
  graph->recordOwnerCheckIssue(graph_issue::kTopicCycle);
  EXPECT_EQ(graph->issues(), (std::vector<std::string>{"topic_cycle", "duplicate_block_owner"}));
  EXPECT_TRUE(graph->isIncomplete());

  JsonObject unresolved;
  unresolved.set(hashOf("pending"), revisionRecord("doc", hashOf("pending"), {}, Json()));
  // Built with an unresolved revision and no issue, so either of the two is enough to make a graph
  // incomplete.
  const VaultGraph pending(kGraphVault, {}, unresolved, JsonObject(), {}, {}, nullptr);
  EXPECT_TRUE(pending.isIncomplete());
}

TEST(VaultGraphIssues, ReadInspectionsAreTakenOnce) {
  const auto graph = VaultGraphBuilder().build();
  StringMap<std::string> inspections;
  inspections.emplace(hashOf("a"), head_facts::encodeFacts(Json::object({{"ok", true}})));
  // An entry that can't be decoded must not spoil the others or throw; it is missing from the
  // decoded result but survives in the encoded one.
  inspections.emplace(hashOf("b"), "not encoded facts");
  graph->setReadInspections(inspections);
  // Decoded, the entry that does not decode is left out.
  const StringMap<Json> decoded = graph->takeReadInspections();
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded.at(hashOf("a")), Json::object({{"ok", true}}));
  // Both ways of taking draw on the same stored entries, so taking them decoded leaves nothing to
  // take in encoded form either.
  EXPECT_TRUE(graph->takeReadInspections().empty());
  EXPECT_TRUE(graph->takeEncodedReadInspections().empty());
  // Encoded, they come back as they were handed over.
  graph->setReadInspections(inspections);
  EXPECT_EQ(graph->takeEncodedReadInspections(), inspections);
  EXPECT_TRUE(graph->takeEncodedReadInspections().empty());
}

// --- Manifest ------------------------------------------------------------------------------

// A namespace of their own keeps the fixture's name apart from the manifest
// type, which a source before this one in a unity batch may have brought in.
namespace vault_manifest_test {

class VaultManifest : public ::testing::Test {
 protected:
  // The valid starting point for the cases below, which each change one member so that a refusal
  // has a single cause.
  static Json manifest(const Json& requiredFeatures) {
    return Json::object({{"formatId", "vardle/vault"},
                         {"formatVersion", 1},
                         {"vaultId", kGraphVault},
                         {"createdAt", "2025-01-01T00:00:00.000Z"},
                         {"requiredFeatures", requiredFeatures},
                         {"genesisTransactionId", "22222222-2222-4222-8222-222222222222"},
                         {"genesisTransactionHash", hashOf("genesis")},
                         {"settingsObjectId", "33333333-3333-4333-8333-333333333333"}});
  }
  void write(const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read. An existing manifest is overwritten.
    std::ofstream(vault_ / "workspace.json", std::ios::binary) << bytes;
  }
  // A manifest of exactly `size` bytes, padded with a long feature name.
  void writeOfSize(std::size_t size) const {
    // Measures the manifest with an empty second feature. Each "x" needs no escaping and adds
    // exactly one byte, so size - base of them reach the wanted size.
    const std::size_t base = canonical::canonicalJson(manifest(strings({"history-thinning-v1", ""}))).size();
    // The subtraction is unsigned and would wrap to a huge length for a smaller size. A failed
    // assertion returns from this helper before anything is written, but the calling test goes on.
    ASSERT_GE(size, base);
    const std::string text =
        canonical::canonicalJson(manifest(strings({"history-thinning-v1", std::string(size - base, 'x')})));
    ASSERT_EQ(text.size(), size);
    write(text);
  }
  static std::string changedManifest(const std::string& key, Json value) {
    Json changed = manifest(Json::array());
    // Replaces a member that exists and adds one that does not, which serves both the wrong-value
    // cases and the extra-member case.
    changed.mutableObject().set(key, std::move(value));
    return canonical::canonicalJson(changed);
  }
  // Gives nothing when the manifest is accepted and the message when it is refused with a
  // FormatError. Any other exception passes through and fails the test. The text is copied because
  // the error object ends with the handler.
  std::optional<std::string> refusal() const {
    try {
      VaultGraph::readManifest(vault_.path(), *vardle::FileSystem::posix());
      return std::nullopt;
    } catch (const FormatError& error) {
      return std::string(error.what());
    }
  }

  // Google Test makes a new fixture object for each test, so no manifest carries over from one
  // test to the next.
  ScratchDirectory vault_;
};

TEST_F(VaultManifest, ReportsUnsupportedFeaturesAndTheVaultId) {
  write(canonical::canonicalJson(manifest(strings({"history-thinning-v1"}))));
  const auto info = VaultGraph::readManifest(vault_.path(), *vardle::FileSystem::posix());
  // The manifest requires a feature, yet the list is empty: the result holds what is not
  // supported, not what is required.
  EXPECT_TRUE(info.requiredFeatures.empty());
  EXPECT_EQ(info.vaultId, kGraphVault);

  // The supported feature stands between the two others and is taken out, and the rest keep the
  // manifest's order instead of being sorted.
  write(canonical::canonicalJson(manifest(strings({"future-b", "history-thinning-v1", "future-a"}))));
  EXPECT_EQ(VaultGraph::readManifest(vault_.path(), *vardle::FileSystem::posix()).requiredFeatures,
            (std::vector<std::string>{"future-b", "future-a"}));
}

TEST_F(VaultManifest, SizeCapIsOneMebibyte) {
  // The limit is inclusive: 1,048,576 bytes are read and one more byte is refused. The padded
  // feature name is unsupported, but that is reported in the result and does not cause a refusal.
  writeOfSize(1'048'576);
  EXPECT_EQ(refusal(), std::nullopt);
  EXPECT_EQ(VaultGraph::readManifest(vault_.path(), *vardle::FileSystem::posix()).vaultId, kGraphVault);
  writeOfSize(1'048'577);
  EXPECT_EQ(refusal(), "JSON exceeds size limit");
}

TEST_F(VaultManifest, RefusesWhatIsNotAVaultManifest) {
  // Missing bytes mean that no file is written. A null message means that a refusal is required
  // but its text is left open, as for the malformed JSON.
  const struct {
    const char* what;
    std::optional<std::string> bytes;
    const char* message;
  } cases[] = {
      {"no manifest", std::nullopt, "Expected regular JSON file"},
      {"another format version", changedManifest("formatVersion", 2),
       vault_messages::kSchemaValidationFailed},
      {"another format id", changedManifest("formatId", "vardle/transaction"),
       vault_messages::kSchemaValidationFailed},
      {"an extra member", changedManifest("extra", true), vault_messages::kSchemaValidationFailed},
      {"features not a list", changedManifest("requiredFeatures", "history-thinning-v1"),
       vault_messages::kSchemaValidationFailed},
      {"not JSON", std::string("{"), nullptr},
  };
  for (const auto& c : cases) {
    // Clears the manifest of the previous case, so that a case without bytes really finds no file.
    // Removing a file that doesn't exist is no error, which matters in the first round.
    std::filesystem::remove(vault_ / "workspace.json");
    if (c.bytes) write(*c.bytes);
    const auto message = refusal();
    ASSERT_TRUE(message.has_value()) << c.what;
    if (c.message != nullptr) {
      EXPECT_EQ(*message, c.message) << c.what;
    }
  }
}

}  // namespace vault_manifest_test
