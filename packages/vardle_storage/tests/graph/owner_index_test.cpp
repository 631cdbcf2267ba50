/*
 * Checks an index that maps hashed block ids to their documents, topics to their parents and
 * objects to the head last seen for them. Small JSON builders feed either a Seed, which goes
 * straight into `seedChecked`, or a History, which turns states into revisions and hands out
 * graphs for `syncWith`, `syncValidating` and `check`. Order matters with a History: changes are
 * collected until the next `open` or `derive`, and each of these starts the collection again. The
 * cache file tests build the binary layout by hand and compare it byte by byte, then feed altered
 * copies to `tryLoad`.
 */
#include "vardle_storage/graph/owner_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesystem_test_support.h"
#include "graph_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"
#include "writer_test_support.h"

using namespace vardle;
using vardle::storage_test::expectFormatError;
using vardle::storage_test::fileText;
using vardle::storage_test::ScratchDirectory;
using vardle::storage_test::strings;

namespace {

using vault_messages::kBlockConflict;
// Spelled out here, while the block message comes from `vault_messages`, so a change of the thrown
// wording has to be repeated in this constant.
constexpr char kTopicCycle[] = "Topic hierarchy contains a cycle";
using storage_test::kTestVaultId;
// No test looks at the moment itself; what counts is that `deletedAt` is not null.
constexpr char kDeletedAt[] = "2025-01-02T00:00:00.000Z";

// A deleted object keeps its data, so the tests can tell that the deletion mark, and not missing
// data, is what makes an object own nothing.
Json aggregateState(const std::string& kind, const std::string& id, JsonObject data, bool deleted) {
  return Json::object({{"id", id},
                       {"kind", kind},
                       {"deletedAt", deleted ? Json(kDeletedAt) : Json()},
                       {"data", Json(std::move(data))}});
}

// An empty `blockIds` still writes an empty `blocksById`, which gives a document that owns nothing
// yet.
Json ownedDocument(const std::string& id, const std::vector<std::string>& blockIds, bool deleted = false) {
  JsonObject blocks;
  for (const std::string& blockId : blockIds)
    blocks.set(blockId, Json::object({{"id", blockId}}));
  JsonObject data;
  data.set("blocksById", Json(std::move(blocks)));
  return aggregateState("document", id, std::move(data), deleted);
}

// A topic without a parent gets an explicit null, not a missing key. Whether the parent exists is
// not checked, so a test can build topics in any order and can build cycles.
Json topic(const std::string& id, std::optional<std::string> parent, bool deleted = false) {
  JsonObject data;
  data.set("parentTopicId", parent ? Json(*parent) : Json());
  return aggregateState("topic", id, std::move(data), deleted);
}

Json person(const std::string& id) { return aggregateState("person", id, JsonObject(), false); }

// The index stores blocks and documents as signed 64-bit hashes, so an expected owner or
// contribution has to go through the same function as the index uses.
std::int64_t h(const std::string& id) { return OwnerIndex::hashOf(id); }

// Builds the revision history of a vault step by step and hands out graphs
// of it: full ones, or ones derived from the previous graph that name the
// objects changed since, as the graph code derives them.
class History {
 public:
  // Gives the object a new single head holding `state` on top of its heads.
  void put(const Json& state, bool lazy = false) {
    const std::string id = state["id"].asString();
    std::vector<std::string>& heads = heads_[id];
    // `heads` goes in by reference and still holds the old heads, which become the parents of the
    // new revision. It may be replaced only afterwards, because `addRevision` also uses the empty
    // list to recognise a new object. After a fork the old heads are two, so this revision joins
    // them and ends the conflict.
    const std::string hash = addRevision(id, heads, state, lazy);
    heads = {hash};
  }

  // Adds a second head beside the object's current one: a conflict.
  void fork(const Json& state) {
    const std::string id = state["id"].asString();
    std::vector<std::string>& heads = heads_[id];
    // Sharing the parents of the first head makes the two revisions siblings, so neither replaces
    // the other. For example, `put` gives X a first revision without parents, and `fork` adds a
    // second one, also without parents. The object must have been put before, since `front()`
    // needs a head to return.
    const std::string hash = addRevision(id, parents_.at(heads.front()), state, false);
    heads.push_back(hash);
  }

  // A graph opened from scratch.
  std::unique_ptr<VaultGraph> open(std::vector<std::string> issues = {}) {
    // A full graph covers everything recorded so far, so a later `derive` names only what changes
    // after this point.
    touched_.clear();
    return std::make_unique<VaultGraph>(kTestVaultId, states_, JsonObject(), JsonObject(), std::move(issues),
                                        std::vector<std::string>(),
                                        std::make_shared<const std::vector<std::string>>(order_));
  }

  // A graph derived from `base` naming the objects changed since the last
  // graph, or `changed` when given.
  std::unique_ptr<VaultGraph> derive(const VaultGraph& base,
                                     std::optional<std::vector<std::string>> changed = std::nullopt) {
    std::vector<std::string> changedIds = changed ? *changed : touched_;
    // Also cleared when the caller passed its own `changed`: a change left out of that list is not
    // named by a later graph either, unless the object changes again.
    touched_.clear();
    // `states` holds the whole history, not just the new revisions. What marks the graph as
    // derived is the generation of its base together with the list of changed ids.
    VaultGraph::Contents contents{.vaultId = kTestVaultId,
                                  .states = states_,
                                  .baseOrder = std::make_shared<const std::vector<std::string>>(order_),
                                  .baseGeneration = base.generation(),
                                  .changedObjectIds = std::move(changedIds)};
    return std::make_unique<VaultGraph>(std::move(contents));
  }

  // The object's (first) head.
  const RevisionStatePtr& revision(const std::string& id) const {
    // `fork` appends, so for a conflicted object this is the older head. An id that was never put
    // makes `at` throw.
    return *states_.find(heads_.at(id).front());
  }

  // Counts the calls of the loaders that `addRevision` gives to lazy revisions. Tests set it back
  // to 0 just before the step they measure.
  int loads = 0;

 private:
  // Records a revision and marks its object as changed, but leaves the list of heads to the
  // caller: `put` replaces it, `fork` extends it.
  std::string addRevision(const std::string& id, const std::vector<std::string>& parents, const Json& state,
                          bool lazy) {
    // The hash comes from a counter and not from the state, so putting an equal state again still
    // gives a new head, which the index has to treat as a change.
    const std::string hash = storage_test::hashOf("revision-" + std::to_string(++counter_));
    const Json record =
        Json::object({{"objectId", id}, {"revisionHash", hash}, {"parents", strings(parents)}});
    RevisionStatePtr revision;
    if (lazy) {
      // The loader keeps its own copy of the state but only a pointer to this History, which
      // therefore has to outlive any use of the loader.
      revision = std::make_shared<RevisionState>(record, Json(), [this, state] {
        ++loads;
        return state;
      });
    } else {
      revision = std::make_shared<RevisionState>(record, state);
    }
    states_.set(hash, revision);
    parents_[hash] = parents;
    // `put` has already created an empty entry through `heads_[id]`, so an empty list has to count
    // as new just like a missing one. The order gains an id once, at its first revision; later
    // changes leave the object in its place.
    if (!heads_.contains(id) || heads_[id].empty()) {
      if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
    }
    // An object changed twice between two graphs is listed once, at the place of its first change.
    // `derive` passes the list on in this order.
    if (std::find(touched_.begin(), touched_.end(), id) == touched_.end()) touched_.push_back(id);
    return hash;
  }

  // Every revision ever added, by hash, including those that are no longer heads.
  RevisionStates states_;
  // Object ids in the order of their first revision, handed to each graph as its base order.
  std::vector<std::string> order_;
  // Ids changed since the last graph was handed out, without duplicates.
  std::vector<std::string> touched_;
  // Current heads by object id: one normally, several while the object is in conflict.
  StringMap<std::vector<std::string>> heads_;
  // Parents by revision hash, kept so that `fork` can give a sibling the same ones.
  StringMap<std::vector<std::string>> parents_;
  int counter_ = 0;
};

// The owner facts of an index in readable form: block owners by id.
std::vector<std::pair<std::string, std::string>> ownersOf(const OwnerIndex& index,
                                                          const std::vector<std::string>& blockIds,
                                                          const std::vector<std::string>& documentIds) {
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& block : blockIds) {
    // The index knows hashes only, so the block id is hashed for the lookup, and the owner is
    // turned back into a name by hashing each candidate document.
    const auto owner = index.blockOwners().find(h(block));
    // Blocks without an owner are left out, so asking for a given-up block and not finding it in
    // the result proves that it is free.
    if (owner == index.blockOwners().end()) continue;
    // An owner outside `documentIds` shows up as "?" and makes the comparison fail instead of
    // passing unnoticed.
    std::string name = "?";
    for (const std::string& document : documentIds) {
      if (h(document) == owner->second) name = document;
    }
    result.emplace_back(block, name);
  }
  return result;
}

using Owners = std::vector<std::pair<std::string, std::string>>;

// Lists the topics in the order the table visits them, so comparing the result checks order as
// well as parents. An empty parent means a top-level topic.
std::vector<std::pair<std::string, std::optional<std::string>>> topicsOf(const OwnerIndex& index) {
  std::vector<std::pair<std::string, std::optional<std::string>>> result;
  index.topicParents().forEach([&result](const std::string& id, const std::optional<std::string>& parent) {
    result.emplace_back(id, parent);
  });
  return result;
}

}  // namespace

// --- Insertion-ordered table -----------------------------------------------------

TEST(InsertionOrderedTable, KeepsPositionsOnUpdateAndMovesReAddedKeysToTheEnd) {
  InsertionOrderedTable<int> table;
  table.set("a", 1);
  table.set("b", 2);
  table.set("c", 3);
  // Setting a key that exists replaces its value in place: "a" stays first although it was written
  // last.
  table.set("a", 10);
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*table.find("a"), 10);

  // `take` hands out the value and removes the key, so the second call finds nothing.
  EXPECT_EQ(table.take("a"), 10);
  EXPECT_EQ(table.take("a"), std::nullopt);
  // The old place of "a" was given up by `take`, so it now comes after "b" and "c".
  table.set("a", 11);
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(table.size(), 3u);
}

TEST(InsertionOrderedTable, KeepsOrderAcrossManyRemovals) {
  InsertionOrderedTable<int> table;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i)
    table.set("k" + std::to_string(i), i);
  for (int i = 0; i < 200; ++i) {
    // Takes out 133 of the 200 keys and keeps the 67 whose number is a multiple of three: k0, k3,
    // up to k198.
    if (i % 3 != 0) {
      EXPECT_EQ(table.take("k" + std::to_string(i)), i);
    } else {
      expected.push_back("k" + std::to_string(i));
    }
  }
  EXPECT_EQ(table.keys(), expected);
  // Looked up by key as well as listed, because a table that closes its gaps could keep the right
  // order and still point a key at the wrong slot.
  for (int i = 0; i < 200; i += 3)
    EXPECT_EQ(*table.find("k" + std::to_string(i)), i);
  EXPECT_FALSE(table.contains("k1"));
}

// --- Seeding ------------------------------------------------------------------

namespace {

// Supplies the three inputs of `seedChecked`: ids in the order to index them, a head for each id,
// and a summary for each id.
struct Seed {
  std::vector<std::string> ids;
  StringMap<Json> states;
  // Made-up heads are enough here, since seeding takes whatever string this returns as the head.
  OwnerIndex::HeadOf headOf = [](const std::string& id) { return "head-" + id; };
  OwnerIndex::SummaryOf summaryOf() const {
    // Captures the Seed by pointer, so the returned function must not be used after the Seed is
    // gone. An id without a state makes `at` throw.
    return [this](const std::string& id) { return OwnerSummary::of(states.at(id)); };
  }
  void add(const Json& state) {
    ids.push_back(state["id"].asString());
    states[ids.back()] = state;
  }
};

}  // namespace

TEST(OwnerIndexSeed, IndexesEveryGivenObject) {
  Seed seed;
  seed.add(ownedDocument("A", {"a1", "a2"}));
  // T2 comes before its parent T1, so seeding cannot rely on having met a parent already.
  seed.add(topic("T2", "T1"));
  seed.add(person("P"));
  seed.add(topic("T1", std::nullopt));
  seed.add(ownedDocument("B", {}));

  OwnerIndex index;
  EXPECT_TRUE(index.seedChecked(seed.ids, seed.headOf, seed.summaryOf()));
  // One change per object, whether or not it owns anything: the person and the empty document B
  // count too.
  EXPECT_EQ(index.changesSinceSave(), 5);
  EXPECT_FALSE(index.validated()) << "the graph loader decides when a seeded index counts";
  EXPECT_EQ(index.indexedHeads().keys(), seed.ids);
  EXPECT_EQ(*index.indexedHeads().find("P"), "head-P");
  EXPECT_EQ(ownersOf(index, {"a1", "a2"}, {"A"}), (Owners{{"a1", "A"}, {"a2", "A"}}));
  EXPECT_EQ(topicsOf(index), (decltype(topicsOf(index)){{"T2", "T1"}, {"T1", std::nullopt}}));
  // B has an entry although it owns no blocks, while topics and persons have none.
  EXPECT_EQ(index.contributions().keys(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(*index.contributions().find("A"), (std::vector<std::int64_t>{h("a1"), h("a2")}));
}

TEST(OwnerIndexSeed, ReportsBlockConflictsByReturningFalse) {
  struct Case {
    const char* name;
    std::vector<Json> states;
  };
  // A block id must differ from other documents' block ids and from object ids, including its own
  // document's. The person P appears once before and once after the document, because the clash
  // has to be found in either order. These clashes come back as false, whereas the topic cycle in
  // the next test throws.
  const std::vector<Case> cases = {
      {"block claimed by two documents", {ownedDocument("A", {"b"}), ownedDocument("B", {"b"})}},
      {"block id equal to a later object's id", {ownedDocument("A", {"P"}), person("P")}},
      {"block id equal to an earlier object's id", {person("P"), ownedDocument("A", {"P"})}},
      {"block id equal to its own document's id", {ownedDocument("A", {"A"})}},
  };
  for (const Case& c : cases) {
    Seed seed;
    for (const Json& state : c.states)
      seed.add(state);
    OwnerIndex index;
    EXPECT_FALSE(index.seedChecked(seed.ids, seed.headOf, seed.summaryOf())) << c.name;
  }
}

TEST(OwnerIndexSeed, FailsOnATopicCycle) {
  Seed seed;
  // Each topic alone looks harmless: T1 lies below T3, T3 below T2, and T2 below T1. The loop
  // closes only when the last of the three is known.
  seed.add(topic("T1", "T3"));
  seed.add(topic("T2", "T1"));
  seed.add(topic("T3", "T2"));
  OwnerIndex index;
  expectFormatError([&] { index.seedChecked(seed.ids, seed.headOf, seed.summaryOf()); }, kTopicCycle);
}

TEST(OwnerIndexSeed, DeletedObjectsOwnNothing) {
  Seed seed;
  // The deleted A and the live B both list block b, which would be a conflict if A still counted.
  // T1 names itself as parent, which would be a cycle if it were live.
  seed.add(ownedDocument("A", {"b"}, true));
  seed.add(topic("T1", "T1", true));
  seed.add(ownedDocument("B", {"b"}));
  OwnerIndex index;
  EXPECT_TRUE(index.seedChecked(seed.ids, seed.headOf, seed.summaryOf()));
  EXPECT_EQ(ownersOf(index, {"b"}, {"A", "B"}), (Owners{{"b", "B"}}));
  EXPECT_TRUE(index.topicParents().empty());
  // Deleted objects own nothing but still have their heads recorded, so all three ids are present.
  EXPECT_EQ(index.indexedHeads().size(), 3u);
}

TEST(OwnerIndexSeed, GivesTheSameIndexAsASyncFromNothing) {
  History history;
  history.put(ownedDocument("A", {"a1", "a2"}));
  history.put(topic("T1", std::nullopt));
  history.put(topic("T2", "T1"));
  history.put(person("P"));
  history.put(ownedDocument("B", {"b1"}));
  const auto graph = history.open();

  OwnerIndex seeded;
  // The ids have to be given in the graph's own order: `serialize` writes objects in the order
  // they were indexed, so another order would give other bytes.
  const std::vector<std::string>& ids = graph->bulkOrder();
  ASSERT_TRUE(seeded.seedChecked(
      ids, [&](const std::string& id) { return graph->heads(id).front()->revisionHash(); },
      [&](const std::string& id) { return OwnerSummary::of(graph->heads(id).front()->state()); }));
  // Seeding alone leaves the index unvalidated and tied to no graph. The first mark sets the flag
  // that is written to the file, the second records the graph's generation, so that the last
  // `syncWith` finds nothing to do.
  seeded.markValidated();
  seeded.markSynced(*graph);

  OwnerIndex synced;
  synced.syncWith(*graph);
  EXPECT_EQ(seeded.serialize(kTestVaultId), synced.serialize(kTestVaultId));
  EXPECT_EQ(seeded.changesSinceSave(), synced.changesSinceSave());

  seeded.syncWith(*graph);
  EXPECT_EQ(seeded.changesSinceSave(), 5) << "a marked index needs no sync for its own graph";
}

// --- Syncing without checks ---------------------------------------------------------

TEST(OwnerIndexSync, IndexesEveryObjectOnceThenOnlyChangedHeads) {
  History history;
  history.put(ownedDocument("A", {"b1"}));
  history.put(topic("T1", std::nullopt));
  history.put(person("P"));
  history.put(person("X"));
  // X now has two revisions but is still one object, so the first sync counts four changes, not
  // five.
  history.fork(person("X"));
  const auto first = history.open();

  OwnerIndex index;
  index.syncWith(*first);
  EXPECT_TRUE(index.validated());
  EXPECT_EQ(index.syncedGeneration(), first->generation());
  EXPECT_EQ(index.changesSinceSave(), 4);
  EXPECT_EQ(index.indexedHeads().keys(), (std::vector<std::string>{"A", "T1", "P", "X"}));
  EXPECT_EQ(*index.indexedHeads().find("X"), "") << "a conflicted object has no single head";
  EXPECT_EQ(*index.indexedHeads().find("A"), history.revision("A")->revisionHash());
  EXPECT_EQ(ownersOf(index, {"b1"}, {"A"}), (Owners{{"b1", "A"}}));

  const std::string before = index.serialize(kTestVaultId);
  index.syncWith(*first);
  EXPECT_EQ(index.changesSinceSave(), 4) << "a second sync with the same graph does nothing";
  EXPECT_EQ(index.serialize(kTestVaultId), before);

  // The new state lists b2 instead of b1. Only A is indexed again, which takes the count from 4 to
  // 5, and b1 has to lose its owner in the same step.
  history.put(ownedDocument("A", {"b2"}));
  const auto second = history.derive(*first);
  index.syncWith(*second);
  EXPECT_EQ(index.changesSinceSave(), 5);
  EXPECT_EQ(index.syncedGeneration(), second->generation());
  EXPECT_EQ(ownersOf(index, {"b1", "b2"}, {"A"}), (Owners{{"b2", "A"}}));
}

// The changed objects of a derived graph are visited in the order they
// changed, so the cache file lists new objects in that order whatever their
// ids hash to.
TEST(OwnerIndexSync, VisitsChangedObjectsInTheOrderTheyChanged) {
  History history;
  history.put(ownedDocument("A", {"b1"}));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);
  const std::vector<std::string> added{"Z", "M", "B", "Y", "C", "X", "D", "W"};
  for (const std::string& id : added)
    history.put(person(id));
  const auto second = history.derive(*first);
  EXPECT_EQ(second->changedObjectIds().inOrder(), added);
  index.syncWith(*second);
  // A was indexed by the first sync and keeps its place; the new objects follow it.
  std::vector<std::string> expected{"A"};
  expected.insert(expected.end(), added.begin(), added.end());
  EXPECT_EQ(index.indexedHeads().keys(), expected);
}

TEST(OwnerIndexSync, LooksOnlyAtTheChangedObjectsOfAGraphDerivedFromItsOwn) {
  History history;
  history.put(ownedDocument("A", {"a1"}));
  history.put(ownedDocument("B", {"b1"}));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);

  // B changed too, but the derived graph names only A: it is not looked at.
  history.put(ownedDocument("A", {"a2"}));
  history.put(ownedDocument("B", {"b2"}));
  const auto derived = history.derive(*first, std::vector<std::string>{"A"});
  index.syncWith(*derived);
  // Two from the first sync plus one for A. The index still shows b1 for B, although B's newest
  // state lists b2, because nothing told it to look there.
  EXPECT_EQ(index.changesSinceSave(), 3);
  EXPECT_EQ(ownersOf(index, {"a1", "a2", "b1", "b2"}, {"A", "B"}), (Owners{{"a2", "A"}, {"b1", "B"}}));

  // A graph derived from one the index never saw makes it look at everything.
  const auto unrelated = history.derive(*first, std::vector<std::string>{});
  index.syncWith(*unrelated);
  EXPECT_EQ(index.changesSinceSave(), 4) << "only B's head differs from what was indexed";
  EXPECT_EQ(ownersOf(index, {"a1", "a2", "b1", "b2"}, {"A", "B"}), (Owners{{"a2", "A"}, {"b2", "B"}}));
}

TEST(OwnerIndexSync, ABlockTakenOverStaysWithItsNewOwnerWhateverTheOrder) {
  for (const bool takerFirst : {false, true}) {
    History history;
    // B starts out empty, before A in the vault order in one run and after it in the other. The
    // handover of block b below is the same both times.
    if (takerFirst) history.put(ownedDocument("B", {}));
    history.put(ownedDocument("A", {"b", "a"}));
    if (!takerFirst) history.put(ownedDocument("B", {}));
    const auto first = history.open();
    OwnerIndex index;
    index.syncWith(*first);

    history.put(ownedDocument("A", {"a"}));
    history.put(ownedDocument("B", {"b"}));
    index.syncWith(*history.derive(*first));
    // Giving up A's old blocks must not remove an entry that B has claimed meanwhile, or b would
    // end up without an owner.
    EXPECT_EQ(ownersOf(index, {"a", "b"}, {"A", "B"}), (Owners{{"a", "A"}, {"b", "B"}}))
        << (takerFirst ? "taker first" : "giver first");
    // The owner table and the list kept for each document have to agree, so b must be on B's list
    // too.
    EXPECT_EQ(*index.contributions().find("B"), std::vector<std::int64_t>{h("b")});
  }
}

TEST(OwnerIndexSync, DeletedAndConflictedObjectsGiveUpWhatTheyOwned) {
  History history;
  history.put(ownedDocument("A", {"a"}));
  history.put(ownedDocument("C", {"c"}));
  history.put(topic("T1", std::nullopt));
  history.put(topic("T2", "T1"));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);

  // A keeps its block list and is only marked as deleted. It must lose the block but still get its
  // new head recorded, as the last check shows.
  history.put(ownedDocument("A", {"a"}, true));
  // Both heads of C list block c, yet c ends up without an owner: with two heads there is no
  // single state to take facts from.
  history.fork(ownedDocument("C", {"c", "c2"}));
  history.put(topic("T2", "T1", true));
  index.syncWith(*history.derive(*first));
  EXPECT_TRUE(index.blockOwners().empty());
  EXPECT_EQ(index.contributions().keys(), std::vector<std::string>{});
  EXPECT_EQ(topicsOf(index), (decltype(topicsOf(index)){{"T1", std::nullopt}}));
  EXPECT_EQ(*index.indexedHeads().find("C"), "");
  EXPECT_EQ(*index.indexedHeads().find("A"), history.revision("A")->revisionHash());
}

TEST(OwnerIndexSync, TrustsTheIndexUnlessTheGraphReportsAnOwnerProblem) {
  struct Case {
    std::vector<std::string> issues;
    bool validated;
  };
  // Only a duplicate block owner or a topic cycle concerns the facts kept here. Problems with
  // packs, states or transactions leave the index validated, but one owner problem among others is
  // enough to withhold the flag.
  const std::vector<Case> cases = {
      {{}, true},
      {{graph_issue::kInvalidPack, graph_issue::kInvalidState}, true},
      {{graph_issue::kDuplicateBlockOwner}, false},
      {{graph_issue::kInvalidTransaction, graph_issue::kTopicCycle}, false},
  };
  for (const Case& c : cases) {
    History history;
    history.put(ownedDocument("A", {"a"}));
    OwnerIndex index;
    index.syncWith(*history.open(c.issues));
    EXPECT_EQ(index.validated(), c.validated) << testing::PrintToString(c.issues);
  }
}

TEST(OwnerIndexSync, LoadsOnlyChangedHeadsAndReleasesWhatItLoaded) {
  History history;
  history.put(ownedDocument("A", {"a"}), true);
  history.put(ownedDocument("B", {"b"}), true);
  history.put(ownedDocument("C", {"c"}));
  const auto first = history.open();
  history.revision("B")->state();  // someone else holds B's state
  // Loading B just above has run its loader, so the count starts again here.
  history.loads = 0;

  OwnerIndex index;
  index.syncWith(*first);
  // The sync needs the states of all three heads, but B's is already in memory and C's was given
  // directly. Afterwards it lets go of A alone, because A is the only one it loaded itself.
  EXPECT_EQ(history.loads, 1) << "only A had to be loaded";
  EXPECT_FALSE(history.revision("A")->isLoaded());
  EXPECT_TRUE(history.revision("B")->isLoaded()) << "a state loaded elsewhere stays loaded";
  EXPECT_TRUE(history.revision("C")->isLoaded()) << "a state without a loader cannot be released";
  EXPECT_EQ(ownersOf(index, {"a", "b", "c"}, {"A", "B", "C"}), (Owners{{"a", "A"}, {"b", "B"}, {"c", "C"}}));

  history.put(ownedDocument("B", {"b", "b2"}), true);
  history.loads = 0;
  // Only B is named as changed, so A is not loaded again although its state was released by the
  // first sync.
  index.syncWith(*history.derive(*first));
  EXPECT_EQ(history.loads, 1);
  EXPECT_FALSE(history.revision("B")->isLoaded());
}

// --- Syncing with checks --------------------------------------------------------------

TEST(OwnerIndexSyncValidating, ABlockMovingBetweenTwoChangedDocumentsIsNoConflict) {
  History history;
  history.put(ownedDocument("B", {}));  // B comes first, so it claims before A gives up
  history.put(ownedDocument("A", {"moved", "kept"}));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);
  const std::int64_t changes = index.changesSinceSave();

  history.put(ownedDocument("A", {"kept"}));
  history.put(ownedDocument("B", {"moved"}));
  const auto second = history.derive(*first);
  // Both documents are new in this graph, so the check has to judge the outcome and not each step:
  // once both changes are in, only B lists `moved`. Taken one at a time, B's claim could clash
  // with the block A held before.
  index.syncValidating(*second);
  EXPECT_TRUE(index.validated());
  EXPECT_EQ(index.syncedGeneration(), second->generation());
  EXPECT_EQ(index.changesSinceSave(), changes) << "checked syncs are not counted";
  EXPECT_EQ(ownersOf(index, {"moved", "kept"}, {"A", "B"}), (Owners{{"moved", "B"}, {"kept", "A"}}));
  EXPECT_EQ(*index.indexedHeads().find("B"), history.revision("B")->revisionHash());
}

TEST(OwnerIndexSyncValidating, ChecksEveryReindexedObjectAndStopsTrustingAFailedIndex) {
  struct Case {
    const char* name;
    std::vector<Json> changes;
    const char* message;  // null: accepted
  };
  // Each case starts from A owning a, B owning b, the person P, and T2 below T1. Putting T1 below
  // T2 would make each the ancestor of the other, unless T1 is deleted in the same step. The last
  // case shows that a deleted object gives up its blocks but not its own id: D still cannot be
  // used as a block name.
  const std::vector<Case> cases = {
      {"a block of an unchanged document", {ownedDocument("B", {"b", "a"})}, kBlockConflict},
      {"a block that a new document claims", {ownedDocument("N", {"a"})}, kBlockConflict},
      {"a block named like a current object", {ownedDocument("B", {"P"})}, kBlockConflict},
      {"a block named like its own document", {ownedDocument("B", {"B"})}, kBlockConflict},
      {"a topic below its own descendant", {topic("T1", "T2")}, kTopicCycle},
      {"a deleted document listing another's block", {ownedDocument("N", {"a"}, true)}, nullptr},
      {"a document keeping its blocks", {ownedDocument("B", {"b", "b2"})}, nullptr},
      {"a deleted topic below its own descendant", {topic("T1", "T2", true)}, nullptr},
      {"a block named like a trashed object",
       {ownedDocument("B", {"D"}), ownedDocument("D", {}, true)},
       kBlockConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // History and index are built anew for each case, since a refused sync leaves an index that is
    // no longer validated.
    History history;
    history.put(ownedDocument("A", {"a"}));
    history.put(ownedDocument("B", {"b"}));
    history.put(person("P"));
    history.put(topic("T1", std::nullopt));
    history.put(topic("T2", "T1"));
    const auto first = history.open();
    OwnerIndex index;
    index.syncWith(*first);

    for (const Json& state : c.changes)
      history.put(state);
    const auto second = history.derive(*first);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(index.syncValidating(*second));
      EXPECT_TRUE(index.validated());
      EXPECT_EQ(index.syncedGeneration(), second->generation());
    } else {
      expectFormatError([&] { index.syncValidating(*second); }, c.message);
      EXPECT_FALSE(index.validated());
      EXPECT_EQ(index.syncedGeneration(), std::nullopt) << "the next sync must look at everything";
    }
  }
}

TEST(OwnerIndexSyncValidating, AcceptsABlockNamedLikeAConflictedObject) {
  History history;
  history.put(ownedDocument("A", {}));
  history.put(person("X"));
  // With two heads X has no current state, so its id does not block a block of the same name. A
  // deleted object with a single head does, as the case of D above shows.
  history.fork(person("X"));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);

  history.put(ownedDocument("A", {"X"}));
  index.syncValidating(*history.derive(*first));
  EXPECT_TRUE(index.validated());
}

// --- Checking a commit ---------------------------------------------------------------

TEST(OwnerIndexCheck, AcceptsOrRefusesCommittedStates) {
  History history;
  history.put(ownedDocument("A", {"a1", "a2"}));
  history.put(ownedDocument("B", {"b1"}));
  history.put(ownedDocument("C", {}));
  history.put(person("P"));
  history.put(person("X"));
  history.fork(person("X"));
  // T3 lies below T2 and T2 below T1. Moving T1 below T3 closes the loop, but deleting T2 in the
  // same commit cuts the chain and makes the move acceptable. Moving T3 directly below T1 only
  // shortens the chain.
  history.put(topic("T1", std::nullopt));
  history.put(topic("T2", "T1"));
  history.put(topic("T3", "T2"));
  const auto graph = history.open();
  OwnerIndex index;
  index.syncWith(*graph);
  const std::string before = index.serialize(kTestVaultId);

  struct Case {
    const char* name;
    std::vector<Json> states;
    const char* message;  // null: accepted
  };
  // A commit is judged as a whole, with its states replacing the current ones in any order. B may
  // take a1 if the same commit has A without a1 or deleted, even when B is listed first. If A is
  // not part of the commit, it still owns a1 and B is refused.
  const std::vector<Case> cases = {
      {"a document keeps and adds blocks", {ownedDocument("A", {"a1", "a2", "a3"})}, nullptr},
      {"A drops a block and B takes it",
       {ownedDocument("A", {"a2"}), ownedDocument("B", {"b1", "a1"})},
       nullptr},
      {"B takes a block before A drops it",
       {ownedDocument("B", {"b1", "a1"}), ownedDocument("A", {"a2"})},
       nullptr},
      {"B takes a block that A keeps", {ownedDocument("B", {"b1", "a1"})}, kBlockConflict},
      {"a new document takes a block of an untouched one", {ownedDocument("N", {"a1"})}, kBlockConflict},
      {"A is deleted and gives its blocks to B",
       {ownedDocument("A", {"a1", "a2"}, true), ownedDocument("B", {"b1", "a1", "a2"})},
       nullptr},
      {"two documents claim the same new block",
       {ownedDocument("B", {"b1", "new"}), ownedDocument("C", {"new"})},
       kBlockConflict},
      {"a deleted document's blocks are not claimed", {ownedDocument("N", {"a1"}, true)}, nullptr},
      {"a block named like a current object", {ownedDocument("C", {"P"})}, kBlockConflict},
      {"a block named like another object of the commit",
       {ownedDocument("C", {"Q"}), person("Q")},
       kBlockConflict},
      {"a block named like a deleted object of the commit",
       {ownedDocument("C", {"D"}), ownedDocument("D", {}, true)},
       kBlockConflict},
      {"a block named like a conflicted object", {ownedDocument("C", {"X"})}, nullptr},
      {"a topic below its own descendant", {topic("T1", "T3")}, kTopicCycle},
      {"a new topic below itself", {topic("T9", "T9")}, kTopicCycle},
      {"a topic cycle broken by a deletion in the commit",
       {topic("T1", "T3"), topic("T2", "T1", true)},
       nullptr},
      {"a topic moved below another root", {topic("T3", "T1")}, nullptr},
  };
  // All cases share one index, which works only because `check` leaves it untouched, also when it
  // throws. The comparison after the loop confirms that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(index.check(*graph, c.states));
    } else {
      expectFormatError([&] { index.check(*graph, c.states); }, c.message);
    }
  }
  EXPECT_EQ(index.serialize(kTestVaultId), before) << "checking changes nothing";
}

// --- Cache file --------------------------------------------------------------------

namespace {

// Highest byte first, so 5 becomes 00 00 00 05. Counts, text lengths and the flag are written this
// way, unlike the block hashes.
std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The length counts bytes, so "A" becomes 00 00 00 01 41. An empty text is a zero length; null is
// a different thing, written as the length 0xFFFFFFFF with nothing after it.
std::string text(const std::string& value) { return be32(static_cast<std::uint32_t>(value.size())) + value; }

// Lowest byte first, so 7 becomes 07 followed by seven zero bytes. A hash can be negative; the
// cast to unsigned makes the shift work on its plain bit pattern.
std::string le64(std::int64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return bytes;
}

// Puts one length byte and the vault id before the body, then frames the result. The frame is
// computed for exactly these bytes, so a body that is wrong on purpose still gets a matching
// checksum and reaches the code that reads it.
std::string fileFor(const std::string& vaultId, const std::string& body) {
  return cache_file::frame(OwnerIndex::kFileKind, static_cast<char>(vaultId.size()) + vaultId + body);
}

void writeFile(const std::string& path, const std::string& bytes) {
  // Binary mode keeps bytes that look like line ends unchanged. The stream closes when the
  // function returns, so the caller can read the file at once.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// An index holding one of everything: a document with blocks, an empty one,
// topics with and without a parent, and a conflicted object.
std::unique_ptr<VaultGraph> sampleGraph(History& history) {
  // Gives five objects and six revisions, since X is forked. Tests that use this graph expect five
  // changes and this order in the file.
  history.put(ownedDocument("A", {"a1", "a2"}));
  history.put(topic("T1", std::nullopt));
  history.put(topic("T2", "T1"));
  history.put(ownedDocument("E", {}));
  history.put(person("X"));
  history.fork(person("X"));
  return history.open();
}

}  // namespace

TEST(OwnerIndexFile, WritesTheDocumentedLayout) {
  History history;
  OwnerIndex index;
  // The graph is gone after this statement, so the index has to hold everything that `serialize`
  // needs by itself.
  index.syncWith(*sampleGraph(history));
  // The flag comes first, followed by three counted sections. The five heads stand in vault order,
  // with an empty text for the conflicted X. The two topics follow with their parents, null for
  // T1. The two documents come last with their block hashes, and E is listed with a count of 0.
  // Block owners have no section of their own, as the document lists already hold them.
  const std::string body = be32(1) + be32(5) +                                                  //
                           text("A") + text(history.revision("A")->revisionHash()) +            //
                           text("T1") + text(history.revision("T1")->revisionHash()) +          //
                           text("T2") + text(history.revision("T2")->revisionHash()) +          //
                           text("E") + text(history.revision("E")->revisionHash()) +            //
                           text("X") + text("") +                                               //
                           be32(2) + text("T1") + be32(0xFFFFFFFF) + text("T2") + text("T1") +  //
                           be32(2) + text("A") + be32(2) + le64(h("a1")) + le64(h("a2")) +      //
                           text("E") + be32(0);
  EXPECT_EQ(index.serialize(kTestVaultId), fileFor(kTestVaultId, body));

  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  index.saveTo(*vardle::FileSystem::posix(), path, kTestVaultId);
  EXPECT_EQ(fileText(path), fileFor(kTestVaultId, body));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(OwnerIndexFile, LoadsWhatWasSaved) {
  History history;
  const auto graph = sampleGraph(history);
  OwnerIndex index;
  index.syncWith(*graph);
  ASSERT_EQ(index.changesSinceSave(), 5);

  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  index.saveTo(*vardle::FileSystem::posix(), path, kTestVaultId);
  // Saving starts the count again, so it measures what the file on disk does not have yet.
  EXPECT_EQ(index.changesSinceSave(), 0);

  const std::shared_ptr<OwnerIndex> loaded =
      OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, kTestVaultId);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->validated());
  EXPECT_EQ(loaded->changesSinceSave(), 0);
  // The file does not carry a graph generation, so the loaded index belongs to no graph and its
  // first sync cannot take the short way over changed objects.
  EXPECT_EQ(loaded->syncedGeneration(), std::nullopt);
  EXPECT_EQ(loaded->blockOwners(), index.blockOwners());
  EXPECT_EQ(loaded->serialize(kTestVaultId), index.serialize(kTestVaultId));

  // The first sync after loading looks at every object but re-indexes only
  // those whose head changed.
  history.put(ownedDocument("E", {"e1"}));
  loaded->syncWith(*history.open());
  EXPECT_EQ(loaded->changesSinceSave(), 1);
  EXPECT_EQ(ownersOf(*loaded, {"a1", "a2", "e1"}, {"A", "E"}),
            (Owners{{"a1", "A"}, {"a2", "A"}, {"e1", "E"}}));
}

TEST(OwnerIndexFile, IgnoresMissingForeignOrDamagedFiles) {
  OwnerIndex index;
  History history;
  index.syncWith(*sampleGraph(history));
  const std::string good = index.serialize(kTestVaultId);
  const std::string payload(*cache_file::payloadOf(good, OwnerIndex::kFileKind));
  // The payload is the length byte, the vault id and the body, so the body starts one byte after
  // the length of the id.
  const std::string body = payload.substr(1 + std::string(kTestVaultId).size());
  // The payload ends the file, so the difference in size is the length of the header, and the byte
  // just before the payload belongs to the checksum.
  const std::size_t payloadAt = good.size() - payload.size();

  std::string flippedBody = good;
  // Changes a single bit at the end of the payload and leaves the checksum alone. The next copy
  // does the reverse.
  flippedBody.back() ^= 0x01;
  std::string flippedChecksum = good;
  flippedChecksum[payloadAt - 1] ^= 0x01;
  std::string wrongMagic = good;
  wrongMagic[2] = '1';
  std::string longerId = payload;
  // Claims an id of 200 bytes while the id itself stays the same. The payload is framed again
  // afterwards, so it is the length that has to give it away and not the checksum.
  longerId[0] = static_cast<char>(200);
  const std::string otherIdLength = cache_file::frame(OwnerIndex::kFileKind, longerId);

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
  };
  // Copies altered after framing fail on the header or its checksum. Those built by `fileFor` or
  // `frame` have a matching checksum and test the later checks: kind, version, vault id, nulls,
  // counts and ends. For instance, one announces 1000 heads and holds one, and another announces a
  // text of 40 bytes and holds five. Each has to give a null pointer, not an exception.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt},
      {"empty file", std::string()},
      {"magic only", std::string("VDCF")},
      {"other magic", wrongMagic},
      {"the earlier layout", std::string("VDOWNERS2") + std::string(32, '\0') + static_cast<char>(36) +
                                 std::string(kTestVaultId) + body},
      {"a foreign version", cache_file::frame({OwnerIndex::kFileKind.name, 2}, payload)},
      {"another kind", cache_file::frame({"verified-transactions", 3}, payload)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"other vault", fileFor("22222222-2222-4222-8222-222222222222", body)},
      {"length byte disagreeing with the vault id", otherIdLength},
      {"checksum mismatch", flippedChecksum},
      {"body changed", flippedBody},
      {"one extra byte", fileFor(kTestVaultId, body + std::string(1, '\0'))},
      {"body cut short", fileFor(kTestVaultId, body.substr(0, body.size() - 3))},
      {"no body", fileFor(kTestVaultId, "")},
      {"null object id",
       fileFor(kTestVaultId, be32(1) + be32(1) + be32(0xFFFFFFFF) + text("h") + be32(0) + be32(0))},
      {"null head",
       fileFor(kTestVaultId, be32(1) + be32(1) + text("A") + be32(0xFFFFFFFF) + be32(0) + be32(0))},
      {"null topic id",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(1) + be32(0xFFFFFFFF) + text("T") + be32(0))},
      {"null document id",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(0) + be32(1) + be32(0xFFFFFFFF) + be32(0))},
      {"count beyond the end", fileFor(kTestVaultId, be32(1) + be32(1000) + text("A") + text("h"))},
      {"text beyond the end", fileFor(kTestVaultId, be32(1) + be32(1) + text("A") + be32(40) + "short")},
      {"block hashes beyond the end",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(0) + be32(1) + text("A") + be32(2) + le64(1))},
      // Counts far beyond what the file holds must not make room for them.
      {"a head count the file cannot hold",
       fileFor(kTestVaultId, be32(1) + be32(0xFFFFFFF0) + text("A") + text("h"))},
      {"a topic count the file cannot hold",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(0xFFFFFFF0) + text("T") + be32(0xFFFFFFFF))},
      {"a document count the file cannot hold",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(0) + be32(0xFFFFFFF0) + text("A") + be32(0))},
      {"a block count the file cannot hold",
       fileFor(kTestVaultId, be32(1) + be32(0) + be32(0) + be32(1) + text("A") + be32(0xFFFFFFF0) + le64(1))},
  };
  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  for (const Case& c : cases) {
    // Clears the file of the previous case, so that the case without bytes really finds no file.
    std::filesystem::remove(path);
    if (c.bytes) writeFile(path, *c.bytes);
    EXPECT_EQ(OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, kTestVaultId), nullptr) << c.name;
  }
  // Shows that the failures above come from the damage and not from the path or the vault id.
  writeFile(path, good);
  EXPECT_NE(OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, kTestVaultId), nullptr)
      << "the undamaged file loads";
  EXPECT_EQ(OwnerIndex::tryLoad(*vardle::FileSystem::posix(), directory.path(), kTestVaultId), nullptr)
      << "a folder is no cache file";
}

TEST(OwnerIndexFile, OnlyFlagOneMeansValidated) {
  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  for (const std::uint32_t flag : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    // Apart from the flag, each file is a valid empty index with three zero counts. Any flag
    // loads, but 2 or 0xFFFFFFFF must not pass for true.
    writeFile(path, fileFor(kTestVaultId, be32(flag) + be32(0) + be32(0) + be32(0)));
    const std::shared_ptr<OwnerIndex> loaded =
        OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, kTestVaultId);
    ASSERT_NE(loaded, nullptr) << flag;
    EXPECT_EQ(loaded->validated(), flag == 1) << flag;
  }
}

TEST(OwnerIndexFile, LaterContributionsOwnTheBlocksOnLoading) {
  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  // Both documents list the hash 8. Owners are rebuilt from the lists in file order, so B, which
  // comes later, replaces A for 8, while 7 stays with A. The head and topic sections are empty,
  // which does not stop the file from loading.
  writeFile(path, fileFor(kTestVaultId, be32(1) + be32(0) + be32(0) + be32(2) +  //
                                            text("A") + be32(2) + le64(7) + le64(8) + text("B") + be32(1) +
                                            le64(8)));
  const std::shared_ptr<OwnerIndex> loaded =
      OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, kTestVaultId);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->blockOwners(),
            (std::unordered_map<std::int64_t, std::int64_t>{{7, h("A")}, {8, h("B")}}));
}

TEST(OwnerIndexFile, AVaultIdTooLongForItsLengthByteNeverLoadsBack) {
  // One byte cannot hold 300: it keeps 300 - 256 = 44. The file must therefore be refused for the
  // full id, and also for its first 44 characters, which are what a reader going by that byte
  // would find.
  const std::string longId(300, 'v');
  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  OwnerIndex index;
  index.saveTo(*vardle::FileSystem::posix(), path, longId);
  EXPECT_EQ(OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, longId), nullptr);
  EXPECT_EQ(OwnerIndex::tryLoad(*vardle::FileSystem::posix(), path, longId.substr(0, 300 - 256)), nullptr);
}

TEST(OwnerIndexFile, SavingReplacesTheFileThroughATemporaryOne) {
  ScratchDirectory directory;
  const std::string path = directory / "owners.cache";
  writeFile(path, "old contents");
  // A leftover temporary file must neither stop the save nor leave any of its bytes in the result.
  writeFile(path + ".tmp", "left by an interrupted save");

  History history;
  OwnerIndex index;
  index.syncWith(*sampleGraph(history));
  index.saveTo(*vardle::FileSystem::posix(), path, kTestVaultId);
  EXPECT_EQ(fileText(path), index.serialize(kTestVaultId));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(OwnerIndexFile, SavingIntoAMissingFolderFailsAndKeepsTheCount) {
  ScratchDirectory directory;
  History history;
  OwnerIndex index;
  index.syncWith(*sampleGraph(history));
  EXPECT_THROW(index.saveTo(*vardle::FileSystem::posix(), directory / "missing/owners.cache", kTestVaultId),
               FileSystemError);
  // The count is cleared only by a save that succeeds. After a failure the five changes are still
  // waiting to be written.
  EXPECT_EQ(index.changesSinceSave(), 5);
}

TEST(OwnerIndexFile, IsWorthSavingFromFiftyChanges) {
  History history;
  for (int i = 0; i < 50; ++i)
    history.put(ownedDocument("D" + std::to_string(i), {"b" + std::to_string(i)}));
  const auto first = history.open();
  OwnerIndex index;
  index.syncWith(*first);
  ASSERT_EQ(index.changesSinceSave(), 50);

  ScratchDirectory directory;
  // Brings the count from 50 back to 0, so the next steps can approach the limit from below.
  index.saveTo(*vardle::FileSystem::posix(), directory / "owners.cache", kTestVaultId);
  // Changes every document but D49, which gives 49 changes, one short of the limit.
  for (int i = 0; i < 49; ++i)
    history.put(ownedDocument("D" + std::to_string(i), {"c" + std::to_string(i)}));
  const auto second = history.derive(*first);
  index.syncWith(*second);
  EXPECT_EQ(index.changesSinceSave(), 49);
  EXPECT_FALSE(index.worthSaving());

  history.put(ownedDocument("D49", {"c49"}));
  // The graph derives from `second`, which the index has just synced, so only D49 is looked at and
  // the count reaches exactly 50.
  index.syncWith(*history.derive(*second));
  EXPECT_EQ(index.changesSinceSave(), 50);
  EXPECT_TRUE(index.worthSaving());
}

TEST(OwnerIndexFile, SameBytesComparesLengthAndContents) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  // The texts with a zero byte inside are built with an explicit length, because a plain literal
  // would end there. They differ only after the zero byte, so a comparison that stops at it would
  // wrongly call them equal.
  const std::vector<Case> cases = {
      {"", "", true},
      {"abc", "abc", true},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {"abc", "ab", false},
      {"", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OwnerIndex::sameBytes(c.a, c.b), c.same)
        << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
}
