#include "graph/chain_resolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/lean_graph.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/stack_size.h"
#include "vardle_testkit/vault_fixture.h"

namespace vardle {
namespace {

using storage_test::revisionHashOf;
using testkit::deltaRevision;
using testkit::snapshotRevision;

constexpr char kChainVaultId[] = "11111111-1111-4111-8111-111111111111";
const Json kAuthor = testkit::replicaAuthor("22222222-2222-4222-8222-222222222222");

// A valid state of the same object, changed so that its hash differs.
Json chainEdited(const Json& state, int n) {
  Json copy = state;
  copy.mutableObject().set("updatedAt", "2026-02-0" + std::to_string(n) + "T10:00:00.000Z");
  return copy;
}

Json withMember(Json record, const char* key, Json value) {
  record.mutableObject().set(key, std::move(value));
  return testkit::rehashRevision(std::move(record));
}

Json withPayload(Json revision, const char* key, Json value) {
  Json payload = revision["payload"];
  payload.mutableObject().set(key, std::move(value));
  return withMember(std::move(revision), "payload", std::move(payload));
}

// The working tables of an open, filled by hand, with a valid genesis.
class Tables {
 public:
  Tables() {
    testkit::Rng rng(5);
    const auto states = testkit::genesisStates(rng.uuid(), rng.uuid(), "2026-01-01T00:00:00.000Z");
    genesisId_ = "00000000-0000-4000-8000-000000000000";
    add(testkit::genesisTransaction(kChainVaultId, genesisId_, states, kAuthor, "2026-01-01T00:00:00.000Z"));
  }

  // Adds a transaction with the next id (ids grow, so later ones sort later).
  Json commit(std::vector<Json> revisions, std::string path = {}) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++count_);
    Json tx = testkit::makeTransaction(kChainVaultId, id, std::move(revisions));
    add(tx, std::move(path));
    return tx;
  }

  // Registers the transaction and its first `registered` revisions (all by
  // default), as acceptance does when a collision stops it part-way.
  void add(const Json& tx, std::string path = {}, std::size_t registered = SIZE_MAX) {
    const std::string& id = tx["transactionId"].asString();
    transactions_.set(id, tx);
    if (!path.empty()) paths_.assign(tx["transactionId"], path);
    for (const Json& revision : tx["revisions"].asArray()) {
      if (registered-- == 0) break;
      revisions_.set(revision);
      revisionTransaction_[revision["revisionHash"]] = tx["transactionId"];
    }
  }

  void verify(const std::string& hash) { verified_.insert(hash); }
  void setThinning(std::shared_ptr<const ThinningIndex> thinning) { thinning_ = std::move(thinning); }
  void setGenesis(std::string id) { genesisId_ = std::move(id); }

  // `verifiedStatesHeld`: as an open tells the build when its readers
  // validated every verified snapshot in the tree its record holds.
  std::shared_ptr<VaultGraph> build(bool verifiedStatesHeld = false,
                                    StringMap<OwnerSummary>* ownerSummaries = nullptr) const {
    chain::ChainInput input;
    input.verifiedStatesHeld = verifiedStatesHeld;
    input.ownerSummaries = ownerSummaries;
    input.vaultId = kChainVaultId;
    input.transactions = transactions_;
    input.revisions = &revisions_;
    input.revisionTransaction = &revisionTransaction_;
    input.transactionPaths = &paths_;
    input.verifiedRevisions = &verified_;
    input.thinning = thinning_;
    input.genesisTransactionId = genesisId_;
    return chain::resolveChains(std::move(input));
  }

 private:
  int count_ = 0;
  std::string genesisId_;
  JsonObject transactions_;
  RevisionRecords revisions_;
  TextKeyMap<Json> revisionTransaction_;
  TransactionPaths paths_;
  TextKeySet verified_;
  std::shared_ptr<const ThinningIndex> thinning_ = ThinningIndex::empty();
};

Json document(std::uint64_t seed) { return testkit::documentState(3, seed); }

TEST(ChainResolution, ParentLaterInItsTransactionResolvesInASecondPass) {
  for (const bool parentFirst : {true, false}) {
    SCOPED_TRACE(parentFirst ? "parent first" : "parent second");
    Tables tables;
    const Json base = document(1);
    const Json parent = snapshotRevision(base, {}, kAuthor);
    const Json child = deltaRevision(revisionHashOf(parent), base, chainEdited(base, 1), kAuthor);
    tables.commit(parentFirst ? std::vector<Json>{parent, child} : std::vector<Json>{child, parent});
    const auto graph = tables.build();
    EXPECT_TRUE(graph->issues().empty());
    EXPECT_TRUE(graph->unresolved().empty());
    ASSERT_TRUE(graph->states().contains(revisionHashOf(child)));
    EXPECT_EQ(graph->heads(base["id"].asString()).front()->state(), chainEdited(base, 1));
  }
}

TEST(ChainResolution, DeltaChainRebuildsHeadAndReleasesParents) {
  Tables tables;
  const Json s0 = document(2);
  const Json r0 = snapshotRevision(s0, {}, kAuthor);
  const Json r1 = deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 1), kAuthor);
  const Json r2 = deltaRevision(revisionHashOf(r1), chainEdited(s0, 1), chainEdited(s0, 2), kAuthor);
  // Committed out of order: the child waits for its parent's transaction.
  tables.commit({r0});
  tables.commit({r2});
  tables.commit({r1});
  const auto graph = tables.build();
  ASSERT_TRUE(graph->unresolved().empty());
  const RevisionStatePtr& head = *graph->states().find(revisionHashOf(r2));
  EXPECT_TRUE(head->isLoaded());
  EXPECT_FALSE(head->hasLoader());
  for (const Json* parent : {&r0, &r1}) {
    const RevisionStatePtr& state = *graph->states().find(revisionHashOf(*parent));
    EXPECT_FALSE(state->isLoaded()) << "a revision with a child is released";
    EXPECT_TRUE(state->hasLoader());
  }
  EXPECT_EQ((*graph->states().find(revisionHashOf(r1)))->state(), chainEdited(s0, 1));
  EXPECT_EQ((*graph->states().find(revisionHashOf(r0)))->state(), s0);
}

TEST(ChainResolution, VerifiedRevisionsGetALoaderInsteadOfARebuild) {
  Tables tables;
  const Json s0 = document(3);
  const Json r0 = snapshotRevision(s0, {}, kAuthor);
  const Json r1 = deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 1), kAuthor);
  tables.commit({r0, r1});
  tables.verify(revisionHashOf(r1));
  const auto graph = tables.build();
  const RevisionStatePtr& state = *graph->states().find(revisionHashOf(r1));
  EXPECT_FALSE(state->isLoaded());
  EXPECT_EQ(state->state(), chainEdited(s0, 1));
}

// Random document histories for the blocks that a build learns from the
// snapshots its readers validated: each step changes the last state of a
// document, and some of those changes break the contract in a block that
// the state inherits from its snapshot or in a block added beside them (an
// extra member, which only the contract refuses), or make a new snapshot
// invalid (a block the contract refuses, or one no root reaches). Only
// valid snapshots count as verified, as a reader would leave them. A build
// told that their states are held as validated must resolve exactly what
// one that is not told resolves, and each revision resolves exactly when
// its state passes validation alone and its base resolves.
namespace {

Json& chainBlocksOf(Json& state) {
  return *state.mutableObject().findMutable("data")->mutableObject().findMutable("blocksById");
}

std::string chainSomeBlock(const Json& state, testkit::Rng& rng) {
  const JsonObject& blocks = state["data"]["blocksById"].asObject();
  return blocks.at(static_cast<std::size_t>(rng.below(blocks.size()))).first;
}

Json chainWithExtraMember(Json state, const std::string& blockId) {
  Json block = state["data"]["blocksById"][blockId];
  block.mutableObject().set("extra", Json(1));
  chainBlocksOf(state).mutableObject().set(blockId, std::move(block));
  return state;
}

// A new block beside the others: a copy of one of them under a new id,
// reached from the roots unless `orphan`.
Json chainWithNewBlock(Json state, testkit::Rng& rng, bool broken, bool orphan) {
  const std::string id = rng.uuid();
  Json block = state["data"]["blocksById"][chainSomeBlock(state, rng)];
  block.mutableObject().set("id", Json(id));
  block.mutableObject().set("children", Json::array());
  if (broken) block.mutableObject().set("extra", Json(1));
  chainBlocksOf(state).mutableObject().set(id, std::move(block));
  if (!orphan)
    state.mutableObject()
        .findMutable("data")
        ->mutableObject()
        .findMutable("rootBlockIds")
        ->mutableArray()
        .push_back(Json(id));
  return state;
}

bool chainStatePasses(const Json& state) {
  try {
    validation::validateAggregate(state);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

}  // namespace

TEST(ChainResolution, BlocksOfValidatedSnapshotsAreKnownAheadWithoutChangingWhatResolves) {
  for (std::uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    testkit::Rng rng(seed * 7919);
    Tables tables;
    // Revision hash to whether it must resolve.
    std::map<std::string, bool> expected;
    int broken = 0;
    for (int documentIndex = 0; documentIndex < 3; ++documentIndex) {
      Json state = testkit::documentState(rng.between(2, 6), seed * 10 + documentIndex);
      Json head = snapshotRevision(state, {}, kAuthor);
      tables.commit({head});
      tables.verify(revisionHashOf(head));
      expected[revisionHashOf(head)] = true;
      bool headResolves = true;
      for (int step = 1; step <= 9; ++step) {
        Json next = chainEdited(state, 1 + step % 9);
        switch (rng.below(6)) {
          case 0: {  // an inherited block breaks
            const std::string id = chainSomeBlock(next, rng);
            next = chainWithExtraMember(std::move(next), id);
            break;
          }
          case 1:  // a broken block beside the inherited ones
            next = chainWithNewBlock(std::move(next), rng, true, false);
            break;
          case 2:  // a valid block beside them
            next = chainWithNewBlock(std::move(next), rng, false, false);
            break;
          default:  // only the envelope changes
            break;
        }
        const bool passes = chainStatePasses(next);
        broken += passes ? 0 : 1;
        if (rng.chance(25)) {
          // A new snapshot: valid (and verified), or invalid by the contract
          // or by the rules (and not verified).
          const int kind = static_cast<int>(rng.below(3));
          if (kind == 1) {
            const std::string id = chainSomeBlock(next, rng);
            next = chainWithExtraMember(std::move(next), id);
          }
          if (kind == 2) next = chainWithNewBlock(std::move(next), rng, false, true);
          head = snapshotRevision(next, {revisionHashOf(head)}, kAuthor);
          headResolves = headResolves && chainStatePasses(next);
          if (chainStatePasses(next)) tables.verify(revisionHashOf(head));
        } else {
          head = deltaRevision(revisionHashOf(head), state, next, kAuthor);
          headResolves = headResolves && passes;
        }
        tables.commit({head});
        expected[revisionHashOf(head)] = headResolves;
        // Nothing resolves after a broken state: the document ends there.
        if (!headResolves) break;
        state = next;
      }
    }
    const storage_test::OpenOutcome told = storage_test::outcomeOfGraph(*tables.build(true));
    const storage_test::OpenOutcome notTold = storage_test::outcomeOfGraph(*tables.build(false));
    EXPECT_EQ(told, notTold) << storage_test::describe(told) << "\n---\n" << storage_test::describe(notTold);
    const auto graph = tables.build(true);
    for (const auto& [hash, resolves] : expected)
      EXPECT_EQ(graph->states().contains(hash), resolves) << hash;
    EXPECT_GT(broken, 0);
  }
}

// Document histories whose deltas change the envelope alone (one after
// another, so that each block map holds the very blocks of the one before),
// change a block's text, add a block or take one away: every head the
// build checks ahead of the ordered build (a valid one no revision depends
// on) comes with its owner summary, so the check ahead found each state's
// hash, whichever text came before it.
TEST(ChainResolution, EveryValidHeadIsCheckedAheadWhateverItsDeltasChanged) {
  testkit::Rng rng(140);
  Tables tables;
  std::vector<std::string> heads;
  for (int documentIndex = 0; documentIndex < 40; ++documentIndex) {
    Json state = testkit::documentState(rng.between(2, 7), 500 + static_cast<std::uint64_t>(documentIndex));
    Json head = snapshotRevision(state, {}, kAuthor);
    tables.commit({head});
    tables.verify(revisionHashOf(head));
    const int steps = rng.between(1, 6);
    for (int step = 1; step <= steps; ++step) {
      Json next = chainEdited(state, step);
      switch (rng.below(5)) {
        case 0: {  // a block's text
          const std::string id = chainSomeBlock(next, rng);
          Json block = next["data"]["blocksById"][id];
          block.mutableObject().set(
              "runs", Json::array({Json::object({{"kind", "text"},
                                                 {"text", Json("changed " + std::to_string(step))},
                                                 {"marks", Json::object()}})}));
          chainBlocksOf(next).mutableObject().set(id, std::move(block));
          break;
        }
        case 1:  // a block added
          next = chainWithNewBlock(std::move(next), rng, false, false);
          break;
        case 2: {  // a root block without children taken away
          const JsonArray& roots = next["data"]["rootBlockIds"].asArray();
          const auto leaf = std::find_if(roots.begin(), roots.end(), [&](const Json& id) {
            return next["data"]["blocksById"][id.asString()]["children"].asArray().empty();
          });
          if (roots.size() < 2 || leaf == roots.end()) break;
          const std::string id = leaf->asString();
          JsonArray kept;
          for (const Json& root : roots)
            if (root.asString() != id) kept.push_back(root);
          Json& data = *next.mutableObject().findMutable("data");
          data.mutableObject().set("rootBlockIds", Json(std::move(kept)));
          chainBlocksOf(next).mutableObject().erase(id);
          break;
        }
        default:  // the envelope alone
          break;
      }
      if (!chainStatePasses(next)) next = chainEdited(state, step);
      head = deltaRevision(revisionHashOf(head), state, next, kAuthor);
      tables.commit({head});
      state = next;
    }
    heads.push_back(revisionHashOf(head));
  }
  StringMap<OwnerSummary> summaries;
  const auto graph = tables.build(true, &summaries);
  EXPECT_TRUE(graph->issues().empty());
  for (const std::string& hash : heads) {
    EXPECT_TRUE(graph->states().contains(hash)) << hash;
    EXPECT_TRUE(summaries.contains(hash)) << hash;
  }
}

// A failed transaction leaves nothing behind: a later transaction that
// carries one of its revisions again, after a verified revision that builds
// on it, gives that revision its loader in a second pass, over the state
// its parent has then.
TEST(ChainResolution, ARevisionOfAFailedTransactionCarriedAgainWaitsForItsParentAgain) {
  Tables tables;
  const Json s0 = document(50);
  const Json r0 = snapshotRevision(s0, {}, kAuthor);
  const Json broken = withMember(deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 1), kAuthor),
                                 "stateHash", Json(std::string(64, 'e')));
  tables.commit({r0, broken});
  const Json r1 = deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 2), kAuthor);
  tables.commit({r1, r0});
  tables.verify(revisionHashOf(r1));
  const auto graph = tables.build();
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
  EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(broken)));
  ASSERT_TRUE(graph->states().contains(revisionHashOf(r0)));
  ASSERT_TRUE(graph->states().contains(revisionHashOf(r1)));
  EXPECT_EQ((*graph->states().find(revisionHashOf(r1)))->state(), chainEdited(s0, 2));
}

TEST(ChainResolution, MissingParentLeavesTransactionAndDependantsUnresolvedWithoutIssue) {
  Tables tables;
  const Json s0 = document(4);
  const Json orphan = snapshotRevision(s0, {std::string(64, 'a')}, kAuthor);
  const Json sibling = snapshotRevision(document(5), {}, kAuthor);
  const Json later = deltaRevision(revisionHashOf(orphan), s0, chainEdited(s0, 1), kAuthor);
  tables.commit({orphan, sibling});
  tables.commit({later});
  const auto graph = tables.build();
  EXPECT_TRUE(graph->issues().empty());
  for (const Json* revision : {&orphan, &sibling, &later})
    EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(*revision)));
  EXPECT_TRUE(graph->isIncomplete());
}

// Acceptance that stops at a revision hash collision leaves the transaction
// registered with only the revisions before it. The build resolves those and
// skips the rest; what a left-out revision depends on still holds the
// transaction back.
TEST(ChainResolution, RevisionsLeftOutOfAcceptanceAreSkipped) {
  const Json s0 = document(9);
  const Json first = snapshotRevision(s0, {}, kAuthor);
  const Json nobodyCarries = snapshotRevision(document(11), {}, kAuthor);
  struct Case {
    const char* name;
    Json leftOut;
    bool resolves;
  };
  const Case cases[] = {
      {"left out revision builds on a registered one",
       deltaRevision(revisionHashOf(first), s0, chainEdited(s0, 1), kAuthor), true},
      {"left out revision builds on a missing one",
       deltaRevision(revisionHashOf(nobodyCarries), nobodyCarries["payload"]["state"],
                     chainEdited(nobodyCarries["payload"]["state"], 1), kAuthor),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    tables.add(
        testkit::makeTransaction(kChainVaultId, "00000000-0000-4000-8000-000000000099", {first, c.leftOut}),
        {}, 1);
    const auto graph = tables.build();
    EXPECT_TRUE(graph->issues().empty());
    EXPECT_FALSE(graph->states().contains(revisionHashOf(c.leftOut)));
    EXPECT_FALSE(graph->unresolved().contains(revisionHashOf(c.leftOut)));
    EXPECT_EQ(graph->states().contains(revisionHashOf(first)), c.resolves);
    EXPECT_EQ(graph->unresolved().contains(revisionHashOf(first)), !c.resolves);
  }
}

// Runs `work` on a thread with a small stack, so that recursion as deep as
// a long history shows up at a modest length.
void onSmallStack(const std::function<void()>& work) { testkit::onStackOf(256 * 1024, work); }

// Every revision of a long history is verified and gets a loader; freeing
// the graph must not recurse through the whole history.
TEST(ChainResolution, LongHistoryOfSnapshotsIsFreedWithoutDeepRecursion) {
  Tables tables;
  const Json state = document(30);
  std::string parent;
  for (int i = 0; i < 3000; ++i) {
    const Json revision = snapshotRevision(
        chainEdited(state, 1 + i % 9),
        parent.empty() ? std::vector<std::string>{} : std::vector<std::string>{parent}, kAuthor);
    parent = revisionHashOf(revision);
    tables.commit({revision});
    tables.verify(parent);
  }
  std::size_t resolved = 0;
  onSmallStack([&] {
    auto graph = tables.build();
    resolved = graph->states().size();
    EXPECT_EQ(graph->heads(state["id"].asString()).front()->revisionHash(), parent);
    graph.reset();
  });
  EXPECT_EQ(resolved, 3002u);
}

TEST(ChainResolution, ParentRemovedByThinningIsBridged) {
  Tables tables;
  const std::string removed(64, 'b');
  const Json kept = snapshotRevision(document(6), {removed}, kAuthor);
  tables.commit({kept});
  auto thinning = std::make_shared<ThinningIndex>();
  thinning->removedRevisions.insert(removed);
  thinning->issues.push_back("invalid_thinning_record");
  tables.setThinning(thinning);
  const auto graph = tables.build();
  EXPECT_TRUE(graph->states().contains(revisionHashOf(kept)));
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_thinning_record"});
  EXPECT_EQ(graph->thinning(), thinning);
}

TEST(ChainResolution, AnchorRebuildsRevisionWhoseBaseWasRemoved) {
  const Json s0 = document(7);
  const Json r0 = snapshotRevision(s0, {}, kAuthor);
  const Json r1 = deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 1), kAuthor);
  const Json r2 = deltaRevision(revisionHashOf(r1), chainEdited(s0, 1), chainEdited(s0, 2), kAuthor);
  const Json snapshotAnchor = Json::object({{"kind", "snapshot"}, {"state", chainEdited(s0, 2)}});
  const Json deltaOnR0 = testkit::deltaRevision(revisionHashOf(r0), s0, chainEdited(s0, 2),
                                                kAuthor)["payload"];  // r0 -> state of r2
  struct Case {
    const char* name;
    std::vector<StateAnchor> candidates;
    bool r0Carried;
    bool resolves;
    Json chosenBase;
  };
  const Case cases[] = {
      {"snapshot anchor", {{Json(), snapshotAnchor}}, false, true, Json()},
      {"delta anchor on a kept base",
       {{Json(revisionHashOf(r0)), deltaOnR0}},
       true,
       true,
       Json(revisionHashOf(r0))},
      {"carried base preferred over a missing one",
       {{Json(std::string(64, 'c')), deltaOnR0}, {Json(revisionHashOf(r0)), deltaOnR0}},
       true,
       true,
       Json(revisionHashOf(r0))},
      {"only a missing base: waits without issue",
       {{Json(std::string(64, 'c')), deltaOnR0}},
       true,
       false,
       Json(std::string(64, 'c'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    if (c.r0Carried) tables.commit({r0});
    tables.commit({r2});
    auto thinning = std::make_shared<ThinningIndex>();
    thinning->removedRevisions.insert(revisionHashOf(r1));
    thinning->anchorCandidates[revisionHashOf(r2)] = c.candidates;
    tables.setThinning(thinning);
    const auto graph = tables.build();
    EXPECT_TRUE(graph->issues().empty());
    EXPECT_EQ(graph->states().contains(revisionHashOf(r2)), c.resolves);
    ASSERT_TRUE(graph->anchors().contains(revisionHashOf(r2)));
    EXPECT_EQ(graph->anchors().at(revisionHashOf(r2)).base, c.chosenBase);
    if (c.resolves) {
      EXPECT_EQ((*graph->states().find(revisionHashOf(r2)))->state(), chainEdited(s0, 2));
    }
  }
}

// Every way a revision's state can fail to rebuild or verify fails its whole
// transaction once, and whatever builds on the transaction waits for ever.
TEST(ChainResolution, DamagedRevisionFailsItsTransaction) {
  const Json s0 = document(8);
  const Json other = document(9);
  const Json otherRevision = snapshotRevision(other, {}, kAuthor);
  const Json good = snapshotRevision(s0, {}, kAuthor);
  const Json delta = deltaRevision(revisionHashOf(good), s0, chainEdited(s0, 1), kAuthor);
  Json invalidState = chainEdited(s0, 3);
  invalidState.mutableObject().set("kind", "no-such-kind");
  struct Case {
    const char* name;
    Json bad;
  };
  const Case cases[] = {
      {"state hash differs",
       withMember(snapshotRevision(document(10), {}, kAuthor), "stateHash", std::string(64, 'd'))},
      {"state of another object",
       withMember(snapshotRevision(document(10), {}, kAuthor), "objectId", s0["id"])},
      {"unknown payload", withPayload(snapshotRevision(document(10), {}, kAuthor), "kind", "teleport")},
      {"snapshot without state", withPayload(snapshotRevision(document(10), {}, kAuthor), "state", Json())},
      {"delta parents differ from its base",
       withMember(deltaRevision(revisionHashOf(good), s0, chainEdited(s0, 2), kAuthor), "parents",
                  Json::array({revisionHashOf(otherRevision)}))},
      {"parent of another object",
       snapshotRevision(chainEdited(s0, 4), {revisionHashOf(otherRevision)}, kAuthor)},
      {"invalid aggregate", snapshotRevision(invalidState, {}, kAuthor)},
      {"payload of the wrong type", withMember(snapshotRevision(document(10), {}, kAuthor), "payload", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    tables.commit({otherRevision});
    tables.commit({good, c.bad});
    tables.commit({delta});
    const auto graph = tables.build();
    EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
    for (const Json* revision : {&good, &c.bad, &delta})
      EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(*revision)));
    EXPECT_TRUE(graph->states().contains(revisionHashOf(otherRevision)));
  }
}

TEST(ChainResolution, RebuildFailuresNameTheirCause) {
  const Json s0 = document(12);
  const Json base = snapshotRevision(s0, {}, kAuthor);
  const Json delta = deltaRevision(revisionHashOf(base), s0, chainEdited(s0, 1), kAuthor);
  const auto baseState = std::make_shared<RevisionState>(base, s0);
  const lean_graph::StateLookup none = [](std::string_view) { return RevisionStatePtr(); };
  const lean_graph::StateLookup withBase = [&](std::string_view hash) {
    return hash == revisionHashOf(base) ? baseState : RevisionStatePtr();
  };
  const StateAnchor missingBase{Json(std::string(64, 'f')), delta["payload"]};
  struct Case {
    const char* message;
    Json revision;
    const lean_graph::StateLookup* lookup;
    const StateAnchor* anchor;
  };
  const Case cases[] = {
      {vault_messages::kUnknownRevisionPayload, withPayload(base, "kind", "teleport"), &none, nullptr},
      {vault_messages::kSnapshotUnavailable, withPayload(base, "state", Json()), &none, nullptr},
      {vault_messages::kDeltaParentNotBase, withMember(delta, "parents", Json::array()), &withBase, nullptr},
      {vault_messages::kDeltaParentNotBase,
       withMember(delta, "parents", Json::array({Json(std::string(64, 'e'))})), &withBase, nullptr},
      {vault_messages::kDeltaParentNotBase,
       withMember(delta, "parents", Json::array({Json(revisionHashOf(base)), Json(std::string(64, 'e'))})),
       &withBase, nullptr},
      {vault_messages::kDeltaParentNotBase, withPayload(delta, "baseRevisionHash", 7), &withBase, nullptr},
      {vault_messages::kDeltaBaseUnavailable, delta, &none, nullptr},
      {vault_messages::kAnchorBaseUnavailable, delta, &withBase, &missingBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      lean_graph::apply(c.revision, *c.lookup, c.anchor);
      ADD_FAILURE() << "expected a failure";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(ChainResolution, ReleasingBaseKeepsOnlyWhatWasLoadedBefore) {
  const Json s0 = document(13);
  const Json base = snapshotRevision(s0, {}, kAuthor);
  const Json delta = deltaRevision(revisionHashOf(base), s0, chainEdited(s0, 1), kAuthor);
  int loads = 0;
  const auto baseState = std::make_shared<RevisionState>(base, Json(), [&] {
    ++loads;
    return s0;
  });
  const lean_graph::StateLookup lookup = [&](std::string_view) { return baseState; };
  EXPECT_EQ(lean_graph::apply(delta, lookup, nullptr, true), chainEdited(s0, 1));
  EXPECT_FALSE(baseState->isLoaded());
  EXPECT_EQ(lean_graph::apply(delta, lookup, nullptr, false), chainEdited(s0, 1));
  EXPECT_TRUE(baseState->isLoaded());
  EXPECT_EQ(loads, 2);
}

TEST(ChainResolution, GenesisThatDoesNotResolveFailsTheBuild) {
  testkit::Rng rng(11);
  const auto states = testkit::genesisStates(rng.uuid(), rng.uuid(), "2026-01-01T00:00:00.000Z");
  Json genesis = testkit::genesisTransaction(kChainVaultId, "99999999-0000-4000-8000-000000000000", states,
                                             kAuthor, "2026-01-01T00:00:00.000Z");
  JsonArray revisions = genesis["revisions"].asArray();
  revisions[1] = withMember(revisions[1], "stateHash", std::string(64, 'e'));
  genesis.mutableObject().set("revisions", Json(revisions));
  const char* cases[] = {"damaged", "absent"};
  for (const char* which : cases) {
    SCOPED_TRACE(which);
    Tables tables;
    if (std::string(which) == "damaged") tables.add(genesis);
    tables.setGenesis(genesis["transactionId"].asString());
    try {
      tables.build();
      ADD_FAILURE() << "expected a failure";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), vault_messages::kInvalidGenesisState);
    }
  }
}

// Many objects are rebuilt side by side before the ordered build; what the
// graph ends up with must not depend on that: a bad state in the middle of a
// chain still fails only its transaction and leaves its descendants waiting,
// a delta on a verified base is rebuilt from that base, and every other head
// holds exactly its chainEdited state.
TEST(ChainResolution, ManyObjectChainsResolveAsOneByOne) {
  constexpr int kObjects = 40;
  constexpr int kBroken = 17;
  Tables tables;
  std::vector<Json> bases;
  std::vector<std::vector<Json>> chains;
  for (int i = 0; i < kObjects; ++i) {
    const Json s0 = document(100 + i);
    std::vector<Json> chain{snapshotRevision(s0, {}, kAuthor)};
    chain.push_back(deltaRevision(revisionHashOf(chain[0]), s0, chainEdited(s0, 1), kAuthor));
    if (i == kBroken) chain[1] = withMember(chain[1], "stateHash", std::string(64, 'e'));
    chain.push_back(deltaRevision(revisionHashOf(chain[1]), chainEdited(s0, 1), chainEdited(s0, 2), kAuthor));
    for (const Json& revision : chain)
      tables.commit({revision});
    if (i % 3 == 0) tables.verify(revisionHashOf(chain[1]));
    bases.push_back(s0);
    chains.push_back(std::move(chain));
  }
  const auto graph = tables.build();
  EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
  for (int i = 0; i < kObjects; ++i) {
    SCOPED_TRACE(i);
    const std::string& objectId = bases[i]["id"].asString();
    if (i == kBroken) {
      EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(chains[i][1])));
      EXPECT_TRUE(graph->unresolved().contains(revisionHashOf(chains[i][2])));
      ASSERT_EQ(graph->heads(objectId).size(), 1u);
      EXPECT_EQ(graph->heads(objectId).front()->state(), bases[i]);
      continue;
    }
    ASSERT_EQ(graph->heads(objectId).size(), 1u);
    const RevisionStatePtr head = graph->heads(objectId).front();
    EXPECT_EQ(head->revisionHash(), revisionHashOf(chains[i][2]));
    EXPECT_TRUE(head->isLoaded());
    EXPECT_EQ(head->state(), chainEdited(bases[i], 2));
  }
}

TEST(ChainResolution, OrderDoesNotDependOnAcceptanceOrder) {
  std::vector<Json> transactions;
  Tables first;
  for (int i = 0; i < 6; ++i) {
    const Json s = document(20 + i);
    const Json r0 = snapshotRevision(s, {}, kAuthor);
    transactions.push_back(first.commit({r0}, "/revisions/loose/r/" + std::to_string(5 - i) + ".json"));
    transactions.push_back(first.commit({deltaRevision(revisionHashOf(r0), s, chainEdited(s, 1), kAuthor)},
                                        "/revisions/loose/r/" + std::to_string(i % 3) + ".json"));
  }
  // The same transactions and paths, accepted in two orders.
  Tables third;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const int n = static_cast<int>(i / 2);
    third.add(transactions[i], "/revisions/loose/r/" + std::to_string(i % 2 ? n % 3 : 5 - n) + ".json");
  }
  Tables fourth;
  for (std::size_t i = transactions.size(); i-- > 0;) {
    const int n = static_cast<int>(i / 2);
    fourth.add(transactions[i], "/revisions/loose/r/" + std::to_string(i % 2 ? n % 3 : 5 - n) + ".json");
  }
  const auto a = third.build();
  const auto b = fourth.build();
  EXPECT_EQ(a->baseOrder(), b->baseOrder());
  EXPECT_EQ(a->states().keys(), b->states().keys());
  ASSERT_EQ(a->baseOrder().size(), 8u);  // six documents and the two genesis objects
  // Objects are grouped by their newest file: document i was last written
  // to max(5 - i, i % 3), so the order is 4, {3, 5}, 2, 1, 0 after the two
  // genesis objects, whose file is unknown.
  const auto objectOf = [&](int document) {
    return transactions[2 * document]["revisions"][0]["objectId"].asString();
  };
  const std::vector<std::string>& order = a->baseOrder();
  EXPECT_EQ(order[2], objectOf(4));
  EXPECT_EQ((std::vector<std::string>{order[3], order[4]}),
            (utf16::less(objectOf(3), objectOf(5)) ? std::vector<std::string>{objectOf(3), objectOf(5)}
                                                   : std::vector<std::string>{objectOf(5), objectOf(3)}));
  EXPECT_EQ((std::vector<std::string>{order[5], order[6], order[7]}),
            (std::vector<std::string>{objectOf(2), objectOf(1), objectOf(0)}));
}

// A revision that two transactions carry counts with the file of the one
// accepted last, even when the other's file sorts later.
TEST(ChainResolution, RevisionCarriedTwiceCountsWithTheFileAcceptedLast) {
  Tables tables;
  const Json twice = snapshotRevision(document(40), {}, kAuthor);
  const Json once = snapshotRevision(document(41), {}, kAuthor);
  tables.commit({twice}, "/revisions/loose/r/9.json");
  tables.commit({twice}, "/revisions/loose/r/1.json");
  tables.commit({once}, "/revisions/loose/r/5.json");
  const auto graph = tables.build();
  ASSERT_TRUE(graph->unresolved().empty());
  const std::vector<std::string>& order = graph->baseOrder();
  ASSERT_EQ(order.size(), 4u);  // the two genesis objects, whose file is unknown, come first
  EXPECT_EQ((std::vector<std::string>{order[2], order[3]}),
            (std::vector<std::string>{twice["objectId"].asString(), once["objectId"].asString()}));
}

}  // namespace
}  // namespace vardle
