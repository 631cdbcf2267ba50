// Graph deltas: a receiver that patches its graph with every delta the
// sender computes must hold what the sender holds, and what a graph built in
// full from the same revisions holds.

#include "vardle_storage/graph/vault_graph_delta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/json.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/small_documents.h"

namespace vardle {
namespace {

using storage_test::hashOf;
using storage_test::sorted;
using storage_test::strings;
using testkit::numberedId;

using storage_test::kTestVaultId;

std::vector<std::string> sortedUtf16(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  return ids;
}

Json documentTitled(const std::string& id, const std::string& title) {
  return testkit::smallDocument(id, {"b1"}, {Json::object({{"id", "b1"}, {"type", "paragraph"}})}, title);
}

Json snapshotOf(const Json& state) { return Json::object({{"kind", "snapshot"}, {"state", state}}); }

struct ModelRevision {
  std::string objectId;
  std::string hash;
  std::vector<std::string> parents;
  Json payload;
  Json state;

  Json record() const {
    return Json::object({{"objectId", objectId},
                         {"revisionHash", hash},
                         {"parents", strings(parents)},
                         {"author", Json::object({{"kind", "replica"}, {"replicaId", kTestVaultId}})},
                         {"stateHash", canonical::jsonHash(state)},
                         {"payload", payload}});
  }
};

// A small random generator with a seed, so every run is reproducible.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  int below(int bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state_ >> 33) % static_cast<std::uint64_t>(bound));
  }
  bool chance(int percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// The sender's vault as plain lists: revisions in the order taken, the
// storage order as the rules give it, transactions and attached summaries.
// It changes at random and tells which objects changed.
class VaultModel {
 public:
  explicit VaultModel(std::uint64_t seed) : random_(seed) {}

  std::vector<ModelRevision> revisions;
  JsonObject transactions;
  JsonObject unresolved;
  std::vector<std::string> issues;
  std::vector<std::string> order;
  std::shared_ptr<const SummaryMap> summaries = std::make_shared<const SummaryMap>();
  // Objects changed by the last `change`, in the order met.
  std::vector<std::string> changed;

  void change() {
    const std::map<std::string, std::vector<std::string>> before = revisionsByObject();
    const std::shared_ptr<const SummaryMap> summariesBefore = summaries;
    const int steps = 1 + random_.below(5);
    SummaryMap nextSummaries = *summaries;
    for (int step = 0; step < steps; ++step) {
      switch (random_.below(10)) {
        case 0:
        case 1:
          addObject();
          break;
        case 2:
        case 3:
        case 4:
          editObject(/*fork=*/false);
          break;
        case 5:
          editObject(/*fork=*/true);
          break;
        case 6:
          removeObject();
          break;
        case 7:
          removeNewestRevision();
          break;
        case 8:
          changeTransactions();
          break;
        default:
          changeSummaries(nextSummaries);
      }
    }
    if (random_.chance(20))
      issues =
          random_.chance(50) ? std::vector<std::string>{} : std::vector<std::string>{"invalid_transaction"};
    if (random_.chance(10)) unresolved.set(hashOf("pending" + std::to_string(counter_++)), Json::object());
    summaries = std::make_shared<const SummaryMap>(std::move(nextSummaries));
    noteChanges(before, *summariesBefore);
  }

  // The order a full build gives: here, objects by the position of their
  // newest revision.
  void orderAsBuilt() {
    std::vector<std::string> built;
    for (auto revision = revisions.rbegin(); revision != revisions.rend(); ++revision)
      if (std::find(built.begin(), built.end(), revision->objectId) == built.end())
        built.push_back(revision->objectId);
    std::reverse(built.begin(), built.end());
    order = std::move(built);
  }

  // The order after `changed`: changed objects move to the end, ascending.
  void orderAfterChanges() {
    const std::vector<std::string> moved = sortedUtf16(changed);
    std::erase_if(order, [&moved](const std::string& id) {
      return std::find(moved.begin(), moved.end(), id) != moved.end();
    });
    order.insert(order.end(), moved.begin(), moved.end());
  }

  std::vector<std::string> objectIds() const {
    std::vector<std::string> ids;
    for (const ModelRevision& revision : revisions)
      if (std::find(ids.begin(), ids.end(), revision.objectId) == ids.end()) ids.push_back(revision.objectId);
    return ids;
  }

  // The object's revisions no other revision names as parent.
  std::vector<std::string> headsOf(const std::string& objectId) const {
    std::vector<std::string> heads;
    for (const ModelRevision& candidate : revisions) {
      if (candidate.objectId != objectId) continue;
      const bool named = std::any_of(revisions.begin(), revisions.end(), [&](const ModelRevision& other) {
        return std::find(other.parents.begin(), other.parents.end(), candidate.hash) != other.parents.end();
      });
      if (!named) heads.push_back(candidate.hash);
    }
    return sorted(heads);
  }

  const ModelRevision* find(const std::string& hash) const {
    for (const ModelRevision& revision : revisions)
      if (revision.hash == hash) return &revision;
    return nullptr;
  }

 private:
  std::map<std::string, std::vector<std::string>> revisionsByObject() const {
    std::map<std::string, std::vector<std::string>> result;
    for (const ModelRevision& revision : revisions)
      result[revision.objectId].push_back(revision.hash);
    return result;
  }

  // The objects whose revisions differ from `before`, and those whose
  // attached summary is another entry than in `summariesBefore`.
  void noteChanges(const std::map<std::string, std::vector<std::string>>& before,
                   const SummaryMap& summariesBefore) {
    changed.clear();
    const auto note = [this](const std::string& id) {
      if (std::find(changed.begin(), changed.end(), id) == changed.end()) changed.push_back(id);
    };
    const std::map<std::string, std::vector<std::string>> after = revisionsByObject();
    for (const auto* side : {&before, &after})
      for (const auto& [id, hashes] : *side) {
        const auto a = before.find(id);
        const auto b = after.find(id);
        if (a == before.end() || b == after.end() || a->second != b->second) note(id);
      }
    for (const auto* side : {&summariesBefore, summaries.get()})
      for (const auto& [id, summary] : *side)
        if (summariesBefore.find(id) != summaries->find(id)) note(id);
  }

  std::string nextHash() { return hashOf("revision-" + std::to_string(counter_++)); }

  void addObject() {
    const std::string id = numberedId(counter_++);
    const Json state = documentTitled(id, "t" + std::to_string(counter_));
    revisions.push_back({id, nextHash(), {}, snapshotOf(state), state});
  }

  // A child of a head (or, for a fork, of any revision) of a random object:
  // a snapshot, or a document delta against its parent.
  void editObject(bool fork) {
    const std::vector<std::string> ids = objectIds();
    if (ids.empty()) return addObject();
    const std::string& id = ids[static_cast<std::size_t>(random_.below(static_cast<int>(ids.size())))];
    std::vector<std::string> candidates = headsOf(id);
    if (fork) {
      candidates.clear();
      for (const ModelRevision& revision : revisions)
        if (revision.objectId == id) candidates.push_back(revision.hash);
    }
    const std::string parent =
        candidates[static_cast<std::size_t>(random_.below(static_cast<int>(candidates.size())))];
    const Json& base = find(parent)->state;
    const Json state = documentTitled(id, "t" + std::to_string(counter_++));
    const Json payload =
        random_.chance(50) ? document_delta::makeDocumentDelta(parent, base, state) : snapshotOf(state);
    revisions.push_back({id, nextHash(), {parent}, payload, state});
  }

  void removeObject() {
    const std::vector<std::string> ids = objectIds();
    if (ids.size() < 3) return;
    const std::string id = ids[static_cast<std::size_t>(random_.below(static_cast<int>(ids.size())))];
    std::erase_if(revisions, [&id](const ModelRevision& revision) { return revision.objectId == id; });
  }

  // The newest revision, unless another revision builds on it.
  void removeNewestRevision() {
    if (revisions.size() < 3) return;
    const ModelRevision& newest = revisions.back();
    for (const ModelRevision& other : revisions)
      if (std::find(other.parents.begin(), other.parents.end(), newest.hash) != other.parents.end()) return;
    revisions.pop_back();
  }

  void changeTransactions() {
    const std::string id = "tx-" + std::to_string(random_.below(12));
    if (transactions.contains(id) && random_.chance(40)) {
      transactions.erase(id);
      return;
    }
    transactions.set(id, Json::object({{"transactionId", id},
                                       {"transactionHash", hashOf("tx" + std::to_string(counter_++))}}));
  }

  // New summaries for a few objects, and some attached summaries removed.
  // Untouched entries stay the same entries of the derived map.
  void changeSummaries(SummaryMap& next) {
    const std::vector<std::string> ids = objectIds();
    if (ids.empty()) return;
    const std::string& id = ids[static_cast<std::size_t>(random_.below(static_cast<int>(ids.size())))];
    if (next.contains(id) && random_.chance(30)) {
      next.erase(id);
    } else {
      next.set(id, ObjectSummary::of(documentTitled(id, "summary" + std::to_string(counter_++))));
    }
  }

  Random random_;
  int counter_ = 0;
};

// Revision states of the model, each with its state loaded, as a build that
// verified them leaves them; shared with `previous` where it holds them.
RevisionStates statesOf(const VaultModel& model, const VaultGraph* previous) {
  RevisionStates states;
  for (const ModelRevision& revision : model.revisions) {
    const RevisionStatePtr* shared = previous ? previous->states().find(revision.hash) : nullptr;
    states.set(revision.hash,
               shared ? *shared : std::make_shared<RevisionState>(revision.record(), revision.state));
  }
  return states;
}

// A graph built in full from the model.
std::shared_ptr<VaultGraph> builtInFull(const VaultModel& model) {
  auto graph = std::make_shared<VaultGraph>(
      VaultGraph::Contents{.vaultId = kTestVaultId,
                           .states = statesOf(model, nullptr),
                           .unresolved = model.unresolved,
                           .transactions = model.transactions,
                           .issues = model.issues,
                           .baseOrder = std::make_shared<const std::vector<std::string>>(model.order)});
  graph->attachSummaries(model.summaries, nullptr, std::nullopt);
  return graph;
}

// The sender's next graph derived from `previous`, as an extension makes it:
// the previous graph's states where it holds them, the changed objects moved
// to the end of the storage order.
std::shared_ptr<VaultGraph> derivedFrom(const VaultGraph& previous, const VaultModel& model,
                                        bool summariesAgainstPrevious) {
  VaultGraph::Contents contents{.vaultId = kTestVaultId,
                                .states = statesOf(model, &previous),
                                .unresolved = model.unresolved,
                                .transactions = model.transactions,
                                .issues = model.issues};
  contents.deriveFrom(previous);
  contents.takeOrder(previous, sortedUtf16(model.changed));
  contents.changedObjectIds = model.changed;
  auto graph = std::make_shared<VaultGraph>(std::move(contents));
  if (summariesAgainstPrevious)
    graph->attachSummaries(model.summaries, previous.summaries(), model.changed);
  else
    graph->attachSummaries(model.summaries, nullptr, std::nullopt);
  return graph;
}

std::string stateHashOf(const RevisionStatePtr& state) { return canonical::jsonHash(state->state()); }

std::vector<std::string> headHashes(const VaultGraph& graph, const std::string& objectId) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : graph.heads(objectId))
    hashes.push_back(head->revisionHash());
  return sorted(hashes);
}

std::map<std::string, ObjectSummary> summariesOf(const VaultGraph& graph) {
  std::map<std::string, ObjectSummary> result;
  if (graph.summaries())
    for (const auto& [id, summary] : *graph.summaries())
      result.emplace(id, summary);
  return result;
}

std::vector<std::string> transactionHashList(const VaultGraph& graph) {
  std::vector<std::string> result;
  for (const auto& [id, transaction] : graph.transactions())
    result.push_back(id + "=" + transaction["transactionHash"].asString());
  return sorted(result);
}

// What a reader sees of the receiver agrees with the expected graph and
// with the model.
void expectSameGraph(const VaultGraph& actual, const VaultGraph& expected, const VaultModel& model) {
  ASSERT_EQ(actual.states().size(), expected.states().size());
  for (const auto& [hash, state] : expected.states()) {
    const RevisionStatePtr* held = actual.states().find(hash);
    ASSERT_NE(held, nullptr) << hash;
    EXPECT_EQ(stateHashOf(*held), stateHashOf(state)) << hash;
    EXPECT_EQ(stateHashOf(*held), canonical::jsonHash(model.find(hash)->state)) << hash;
  }
  EXPECT_EQ(sorted(actual.objectIds()), sorted(model.objectIds()));
  for (const std::string& objectId : model.objectIds()) {
    EXPECT_EQ(headHashes(actual, objectId), model.headsOf(objectId)) << objectId;
    EXPECT_EQ(actual.conflictId(objectId), expected.conflictId(objectId)) << objectId;
  }
  EXPECT_EQ(actual.storageOrder(), model.order);
  EXPECT_EQ(expected.storageOrder(), model.order);
  EXPECT_EQ(summariesOf(actual), summariesOf(expected));
  EXPECT_EQ(transactionHashList(actual), transactionHashList(expected));
  EXPECT_EQ(actual.issues(), expected.issues());
  EXPECT_EQ(actual.unresolved().size(), expected.unresolved().size());
  EXPECT_EQ(actual.vaultId(), expected.vaultId());
}

// Seeded random runs: the sender builds each generation in full or derives
// it from the one before; the receiver patches its own graph with every
// delta. After each step the receiver agrees with the sender, with a graph
// built in full from the same revisions, and with the model; and it tells
// exactly the objects that changed.
TEST(VaultGraphDelta, PatchedGraphsAgreeWithGraphsBuiltInFull) {
  for (const std::uint64_t seed : {3u, 17u, 101u, 4242u}) {
    SCOPED_TRACE(seed);
    VaultModel model(seed);
    Random random(seed * 31 + 1);
    for (int i = 0; i < 4; ++i)
      model.change();
    model.orderAsBuilt();
    std::shared_ptr<VaultGraph> sent = builtInFull(model);
    std::shared_ptr<VaultGraph> received = builtInFull(model);

    for (int step = 0; step < 40; ++step) {
      SCOPED_TRACE(step);
      model.change();
      const bool derived = random.chance(70);
      std::shared_ptr<VaultGraph> next;
      if (derived) {
        model.orderAfterChanges();
        next = derivedFrom(*sent, model, random.chance(50));
      } else {
        model.orderAsBuilt();
        next = builtInFull(model);
      }

      const VaultGraphDelta delta = next->deltaFrom(*sent);
      EXPECT_EQ(delta.changedObjectIds.has_value(), derived);
      const std::size_t statesBefore = received->states().size();
      std::shared_ptr<VaultGraph> patched = received->patched(delta);
      EXPECT_EQ(received->states().size(), statesBefore) << "the receiver stays as it was";

      expectSameGraph(*patched, *next, model);
      expectSameGraph(*patched, *builtInFull(model), model);
      EXPECT_EQ(patched->baseGeneration(), received->generation());
      const std::optional<ObjectIdSet> changed = patched->changedSince(received->generation());
      ASSERT_TRUE(changed.has_value());
      EXPECT_EQ(*changed, ObjectIdSet(model.changed.begin(), model.changed.end()));

      sent = std::move(next);
      received = std::move(patched);
    }
  }
}

TEST(VaultGraphDelta, ChangedSinceTellsOneStepOnly) {
  VaultModel model(5);
  model.change();
  model.orderAsBuilt();
  const auto first = builtInFull(model);
  model.change();
  const auto second = derivedFrom(*first, model, false);
  model.change();
  const auto third = derivedFrom(*second, model, false);

  EXPECT_EQ(third->changedSince(third->generation()), ObjectIdSet{});
  EXPECT_EQ(third->changedSince(second->generation()), third->changedObjectIds());
  EXPECT_EQ(third->changedSince(first->generation()), std::nullopt) << "a skipped generation";
  EXPECT_EQ(third->changedSince(std::nullopt), std::nullopt);
  EXPECT_EQ(first->changedSince(first->generation() - 1), std::nullopt) << "a full build has no base";
}

TEST(VaultGraphDelta, SameGraphsGiveAnEmptyDeltaAndAnEqualGraph) {
  VaultModel model(9);
  for (int i = 0; i < 3; ++i)
    model.change();
  model.orderAsBuilt();
  const auto graph = builtInFull(model);
  const auto again = builtInFull(model);

  const VaultGraphDelta delta = again->deltaFrom(*graph);
  EXPECT_TRUE(delta.addedRevisions.empty());
  EXPECT_TRUE(delta.removedRevisions.empty());
  EXPECT_TRUE(delta.changedTransactions.empty());
  EXPECT_TRUE(delta.removedTransactions.empty());
  EXPECT_TRUE(delta.changedSummaries.empty());
  EXPECT_TRUE(delta.removedSummaries.empty());
  EXPECT_EQ(delta.changedObjectIds, std::nullopt);
  EXPECT_EQ(delta.storageOrder, model.order);

  const auto patched = graph->patched(delta);
  expectSameGraph(*patched, *again, model);
  EXPECT_TRUE(patched->changedObjectIds().empty());
}

// A graph derived from the same summaries map with one entry replaced: only
// that entry travels, and an entry that merely equals the older one (a new
// object) travels too, since summaries are compared by identity.
TEST(VaultGraphDelta, SummariesAreComparedByIdentity) {
  VaultModel model(11);
  while (model.objectIds().size() < 3)
    model.change();
  model.orderAsBuilt();
  const std::vector<std::string> ids = model.objectIds();
  SummaryMap base;
  for (const std::string& id : ids)
    base.set(id, ObjectSummary::of(documentTitled(id, "first")));
  const auto older = builtInFull(model);
  older->attachSummaries(std::make_shared<const SummaryMap>(base), nullptr, std::nullopt);

  SummaryMap next = *older->summaries();
  next.set(ids[0], ObjectSummary::of(documentTitled(ids[0], "renamed")));
  next.set(ids[1], ObjectSummary(*base.find(ids[1])));  // an equal value, but a new object
  const auto newer = builtInFull(model);
  newer->attachSummaries(std::make_shared<const SummaryMap>(std::move(next)), nullptr, std::nullopt);

  const VaultGraphDelta delta = newer->deltaFrom(*older);
  EXPECT_EQ(sorted(delta.changedSummaries.keys()), sorted({ids[0], ids[1]}));
  EXPECT_TRUE(delta.removedSummaries.empty());
}

// The last revision of an object removed: the object is gone from the
// patched graph, and its id counts as changed.
TEST(VaultGraphDelta, RemovingTheLastRevisionRemovesTheObject) {
  const Json state = documentTitled(numberedId(1), "one");
  const Json other = documentTitled(numberedId(2), "two");
  RevisionStates states;
  const ModelRevision first{numberedId(1), hashOf("r1"), {}, snapshotOf(state), state};
  const ModelRevision second{numberedId(2), hashOf("r2"), {}, snapshotOf(other), other};
  states.set(first.hash, std::make_shared<RevisionState>(first.record(), state));
  states.set(second.hash, std::make_shared<RevisionState>(second.record(), other));
  const VaultGraph receiver(kTestVaultId, states, {}, {}, {}, {}, nullptr);

  VaultGraphDelta delta;
  delta.vaultId = kTestVaultId;
  delta.removedRevisions = {first.hash, hashOf("never held")};
  delta.removedSummaries = {"never attached"};
  delta.changedObjectIds = std::vector<std::string>{numberedId(1)};
  const auto patched = receiver.patched(delta);
  EXPECT_EQ(patched->objectIds(), std::vector<std::string>{numberedId(2)});
  EXPECT_TRUE(patched->heads(numberedId(1)).empty());
  EXPECT_EQ(patched->states().size(), 1u);
  EXPECT_EQ(patched->changedObjectOrder(), (std::vector<std::string>{numberedId(1), "never attached"}));
  EXPECT_EQ(receiver.objectIds().size(), 2u) << "the receiver keeps its objects";
}

// Added revisions arrive without states: the first read rebuilds a delta's
// state from its base (which may arrive in the same delta, after it), and
// the base is released again when it was not loaded before.
TEST(VaultGraphDelta, AddedStatesAreRebuiltOnFirstUse) {
  const std::string id = numberedId(1);
  const Json baseState = documentTitled(id, "base");
  const Json midState = documentTitled(id, "mid");
  const Json headState = documentTitled(id, "head");
  const ModelRevision base{id, hashOf("base"), {}, snapshotOf(baseState), baseState};
  const ModelRevision mid{id,
                          hashOf("mid"),
                          {base.hash},
                          document_delta::makeDocumentDelta(base.hash, baseState, midState),
                          midState};
  const ModelRevision head{id,
                           hashOf("head"),
                           {mid.hash},
                           document_delta::makeDocumentDelta(mid.hash, midState, headState),
                           headState};
  RevisionStates states;
  auto baseRevision =
      std::make_shared<RevisionState>(base.record(), Json(), [baseState] { return baseState; });
  states.set(base.hash, baseRevision);
  const VaultGraph receiver(kTestVaultId, states, {}, {}, {}, {}, nullptr);

  VaultGraphDelta delta;
  delta.vaultId = kTestVaultId;
  delta.addedRevisions = {head.record(), mid.record()};
  const auto patched = receiver.patched(delta);
  const RevisionStatePtr headRevision = *patched->states().find(head.hash);
  const RevisionStatePtr midRevision = *patched->states().find(mid.hash);
  EXPECT_FALSE(headRevision->isLoaded());
  EXPECT_FALSE(midRevision->isLoaded());
  EXPECT_EQ(canonical::jsonHash(headRevision->state()), canonical::jsonHash(headState));
  EXPECT_FALSE(midRevision->isLoaded()) << "bases are released after use";
  EXPECT_FALSE(baseRevision->isLoaded());
  EXPECT_EQ(headHashes(*patched, id), std::vector<std::string>{head.hash});
}

// The receiver's anchors stay with the patched graph and rebuild the states
// of added revisions whose stored base was thinned away.
TEST(VaultGraphDelta, PatchedGraphKeepsThinningAndAnchors) {
  const std::string id = numberedId(1);
  const Json anchoredState = documentTitled(id, "anchored");
  const ModelRevision added{
      id,
      hashOf("added"),
      {hashOf("thinned")},
      document_delta::makeDocumentDelta(hashOf("thinned"), anchoredState, anchoredState),
      anchoredState};
  auto anchors = std::make_shared<VaultGraph::Anchors>();
  (*anchors)[added.hash] = StateAnchor{Json(), snapshotOf(anchoredState)};
  auto thinning = std::make_shared<ThinningIndex>();
  thinning->removedRevisions.insert(hashOf("thinned"));
  const VaultGraph receiver(
      VaultGraph::Contents{.vaultId = kTestVaultId, .thinning = thinning, .anchors = anchors});

  VaultGraphDelta delta;
  delta.vaultId = kTestVaultId;
  delta.addedRevisions = {added.record()};
  const auto patched = receiver.patched(delta);
  EXPECT_EQ(patched->thinning(), receiver.thinning());
  EXPECT_EQ(patched->sharedAnchors(), receiver.sharedAnchors());
  EXPECT_EQ(canonical::jsonHash((*patched->states().find(added.hash))->state()),
            canonical::jsonHash(anchoredState));
}

// The storage order of a patched graph: changed objects move to the end.
// Up to 20,000 moved ids the base order is shared and the moved ids listed
// apart; one more folds them into a new base order. The order read is the
// same either way; a delta without changed ids replaces the order.
TEST(VaultGraphDelta, StorageOrderFoldsPastTwentyThousandMovedIds) {
  std::vector<std::string> base;
  for (int i = 0; i < 20100; ++i)
    base.push_back(numberedId(i));
  const auto baseOrder = std::make_shared<const std::vector<std::string>>(base);
  const auto moved = std::make_shared<const std::vector<std::string>>(base.begin(), base.begin() + 19990);
  const VaultGraph receiver(
      VaultGraph::Contents{.vaultId = kTestVaultId, .baseOrder = baseOrder, .movedToEnd = moved});

  struct Case {
    int changed;  // ids changed beyond those moved already
    bool folds;
  };
  for (const Case c : {Case{10, false}, Case{11, true}, Case{40, true}}) {
    SCOPED_TRACE(c.changed);
    std::vector<std::string> changed{base[5]};  // moved before: moves again, to the end
    for (int i = 0; i < c.changed; ++i)
      changed.push_back(base[static_cast<std::size_t>(20000 + i)]);
    changed = sortedUtf16(changed);
    VaultGraphDelta delta;
    delta.vaultId = kTestVaultId;
    delta.changedObjectIds = changed;
    const auto patched = receiver.patched(delta);

    std::vector<std::string> expected = receiver.storageOrder();
    std::erase_if(expected, [&changed](const std::string& id) {
      return std::find(changed.begin(), changed.end(), id) != changed.end();
    });
    expected.insert(expected.end(), changed.begin(), changed.end());
    EXPECT_EQ(patched->storageOrder(), expected);
    EXPECT_EQ(patched->movedToEnd().size(), c.folds ? 0u : 19990u + c.changed);
    EXPECT_EQ(patched->sharedBaseOrder() == baseOrder, !c.folds);
  }

  VaultGraphDelta whole;
  whole.vaultId = kTestVaultId;
  whole.storageOrder = {"b", "a"};
  EXPECT_EQ(receiver.patched(whole)->storageOrder(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(receiver.patched(whole)->movedToEnd().empty());
}

}  // namespace
}  // namespace vardle
