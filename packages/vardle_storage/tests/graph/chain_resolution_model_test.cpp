// Random histories of verified revisions against a plain model of the
// build: forks, missing parents, parents of another object, cycles within
// and across transactions, revisions carried twice, transactions registered
// part-way, files in several folders and none. Large enough that the build
// shares its passes among threads, and built on one thread and on several:
// both must agree with each other and with the model.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/chain_resolution.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph_delta.h"
#include "vardle_testkit/generators.h"
#include "vardle_worker/worker_pool.h"

namespace vardle {
namespace {

constexpr char kModelVaultId[] = "33333333-3333-4333-8333-333333333333";

// One transaction of a random history as the model sees it.
struct ModelTransaction {
  std::string id;
  std::vector<Json> revisions;
  // How many of its revisions acceptance registered (all unless it stopped
  // part-way).
  std::size_t registered = 0;
  std::string path;
};

Json modelRevision(const std::string& hash, const std::string& objectId,
                   const std::vector<std::string>& parents) {
  JsonArray parentList;
  for (const std::string& parent : parents)
    parentList.push_back(Json(parent));
  JsonObject payload;
  payload.set("kind", Json("snapshot"));
  JsonObject record;
  record.set("revisionHash", Json(hash));
  record.set("objectId", Json(objectId));
  record.set("parents", Json(std::move(parentList)));
  record.set("stateHash", Json(std::string(64, '0')));
  record.set("payload", Json(std::move(payload)));
  return Json(std::move(record));
}

// Where a history's transactions were read from: files of two folders, of
// the unpacked pack cache and unknown ones mixed, or (`kOneFolder`) every
// known file in one folder, named by its transaction's id.
enum class ModelFiles { kMixed, kOneFolder };

// A history: a genesis transaction, then chains of revisions per object
// with the faults above mixed in.
// With `clean`, none of the faults: only forks, and now and then a second
// revision in a transaction after the one it builds on.
std::vector<ModelTransaction> randomHistory(std::uint64_t seed, bool sortedIds,
                                            ModelFiles files = ModelFiles::kMixed, bool clean = false) {
  testkit::Rng rng(seed);
  std::vector<ModelTransaction> history;
  int counter = 0;
  const auto nextId = [&] {
    if (!sortedIds) return rng.uuid();
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++counter);
    return std::string(id);
  };
  const auto pathFor = [&](const std::string& id) -> std::string {
    if (files == ModelFiles::kOneFolder)
      return rng.below(8) == 0 ? std::string() : "/revisions/loose/a/" + id + ".json";
    switch (rng.below(4)) {
      case 0:
        return {};
      case 1:
        return "/unpacked/pack-" + std::to_string(rng.below(3)) + "/" + std::to_string(rng.below(50)) +
               ".json";
      default:
        return "/revisions/loose/" + std::string(rng.chance(50) ? "a" : "b") + "/" + id + ".json";
    }
  };
  const auto add = [&](std::vector<Json> revisions) {
    ModelTransaction tx;
    tx.id = nextId();
    tx.registered = revisions.size();
    tx.revisions = std::move(revisions);
    tx.path = pathFor(tx.id);
    history.push_back(std::move(tx));
    return history.size() - 1;
  };
  add({modelRevision(rng.digest(), rng.uuid(), {})});

  constexpr int kObjects = 160;
  std::vector<std::string> objects;
  std::vector<std::vector<std::string>> heads(kObjects);
  for (int i = 0; i < kObjects; ++i)
    objects.push_back(rng.uuid());
  std::vector<std::string> carried;
  std::map<std::string, Json> recordOf;
  for (int step = 0; step < 1400; ++step) {
    const auto object = static_cast<std::size_t>(rng.below(kObjects));
    std::vector<std::string>& objectHeads = heads[object];
    std::vector<std::string> parents;
    if (!objectHeads.empty()) parents.push_back(objectHeads[rng.below(objectHeads.size())]);
    const int fault = clean ? (rng.chance(6) ? 8 : 20) : static_cast<int>(rng.below(100));
    if (fault < 3) parents.push_back(rng.digest());  // carried by no transaction
    if (fault >= 3 && fault < 6 && !heads[(object + 1) % kObjects].empty())
      parents.push_back(heads[(object + 1) % kObjects].back());  // another object's
    const std::string hash = rng.digest();
    if (fault >= 6 && fault < 8) {
      // Two revisions that name each other, in one transaction or in two.
      const std::string other = rng.digest();
      const Json first = modelRevision(hash, objects[object], {other});
      const Json second = modelRevision(other, objects[object], {hash});
      if (rng.chance(50)) {
        add({first, second});
      } else {
        add({first});
        add({second});
      }
      continue;
    }
    std::vector<Json> revisions{modelRevision(hash, objects[object], parents)};
    // Now and then a second revision in the same transaction, before or
    // after the one it builds on.
    if (fault >= 8 && fault < 14) {
      const Json child = modelRevision(rng.digest(), objects[object], {hash});
      if (clean || rng.chance(50))
        revisions.push_back(child);
      else
        revisions.insert(revisions.begin(), child);
      objectHeads.push_back(child["revisionHash"].asString());
    }
    const std::size_t at = add(std::move(revisions));
    if (fault >= 14 && fault < 17 && history[at].revisions.size() == 1) {
      // Acceptance stopped before the revision: it is not registered.
      history[at].registered = 0;
    }
    if (fault >= 17 && fault < 20 && !carried.empty()) {
      // A revision carried again by a later transaction.
      add({recordOf.at(carried[rng.below(carried.size())])});
    }
    if (!rng.chance(20) || objectHeads.empty()) {
      objectHeads.push_back(hash);  // forks stay beside the head they left
    } else {
      objectHeads.back() = hash;
    }
    carried.push_back(hash);
    recordOf.emplace(hash, history[at].revisions[0]["revisionHash"].asString() == hash
                               ? history[at].revisions[0]
                               : history[at].revisions[1]);
  }
  return history;
}

// The working tables of an open for a history, every registered revision
// verified but `unverified` (whose state, a snapshot without one, then
// fails to rebuild).
class ModelTables {
 public:
  explicit ModelTables(const std::vector<ModelTransaction>& history, const std::string& unverified = {})
      : genesisId_(history.front().id) {
    for (const ModelTransaction& tx : history) {
      JsonArray revisions(tx.revisions.begin(), tx.revisions.end());
      JsonObject record;
      record.set("transactionId", Json(tx.id));
      record.set("revisions", Json(std::move(revisions)));
      const Json transaction(std::move(record));
      transactions_.set(tx.id, transaction);
      if (!tx.path.empty()) paths_.assign(transaction["transactionId"], tx.path);
      for (std::size_t i = 0; i < tx.registered; ++i) {
        const Json& revision = transaction["revisions"][i];
        revisions_.set(revision);
        revisionTransaction_[revision["revisionHash"]] = transaction["transactionId"];
        if (revision["revisionHash"].asString() != unverified) verified_.insert(revision["revisionHash"]);
      }
    }
  }

  // With `memo`, the states of a previous open to reuse; with `thinning`,
  // the thinning index the build bridges; with `callers`, the caller's
  // threads the build shares its passes with.
  std::shared_ptr<VaultGraph> build(std::size_t processors, const RevisionStates* memo = nullptr,
                                    std::shared_ptr<const ThinningIndex> thinning = nullptr,
                                    worker::WorkerPool* callers = nullptr) const {
    worker::setProcessorCountForTesting(processors);
    chain::ChainInput input;
    if (thinning) input.thinning = std::move(thinning);
    input.vaultId = kModelVaultId;
    input.transactions = transactions_;
    input.revisions = &revisions_;
    input.revisionTransaction = &revisionTransaction_;
    input.transactionPaths = &paths_;
    input.verifiedRevisions = &verified_;
    input.genesisTransactionId = genesisId_;
    input.memoStates = memo;
    input.sharedThreads = callers;
    auto graph = chain::resolveChains(std::move(input));
    worker::setProcessorCountForTesting(0);
    return graph;
  }

 private:
  std::string genesisId_;
  JsonObject transactions_;
  RevisionRecords revisions_;
  TextKeyMap<Json> revisionTransaction_;
  TransactionPaths paths_;
  TextKeySet verified_;
};

// What the build must give, worked out plainly: a transaction is settled
// once every revision outside it that its revisions depend on is resolved;
// its registered revisions then resolve together when each of them, in
// some order, finds its parents resolved or resolved within it, all of its
// own object, and none resolves when one finds a parent of another object.
struct ModelResult {
  std::set<std::string> resolved;
  bool failed = false;
  std::vector<std::string> order;
};

ModelResult modelBuild(const std::vector<ModelTransaction>& history, const std::string& unverified = {}) {
  ModelResult result;
  std::map<std::string, std::string> objectOf;
  std::map<std::string, std::size_t> carrierOf;  // the transaction accepted last
  for (std::size_t t = 0; t < history.size(); ++t)
    for (std::size_t i = 0; i < history[t].registered; ++i) {
      const Json& revision = history[t].revisions[i];
      objectOf[revision["revisionHash"].asString()] = revision["objectId"].asString();
      carrierOf[revision["revisionHash"].asString()] = t;
    }
  const auto parentsOf = [](const Json& revision) {
    std::vector<std::string> parents;
    for (const Json& parent : revision["parents"].asArray())
      parents.push_back(parent.asString());
    return parents;
  };
  std::vector<bool> settled(history.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t t = 0; t < history.size(); ++t) {
      if (settled[t]) continue;
      const ModelTransaction& tx = history[t];
      std::set<std::string> own;
      for (const Json& revision : tx.revisions)
        own.insert(revision["revisionHash"].asString());
      bool ready = true;
      for (const Json& revision : tx.revisions)
        for (const std::string& parent : parentsOf(revision))
          if (!own.contains(parent) && !result.resolved.contains(parent)) ready = false;
      if (!ready) continue;
      settled[t] = changed = true;
      std::vector<const Json*> todo;
      for (std::size_t i = 0; i < tx.registered; ++i)
        if (!result.resolved.contains(tx.revisions[i]["revisionHash"].asString()))
          todo.push_back(&tx.revisions[i]);
      std::set<std::string> local;
      bool failed = false;
      for (bool progressed = true; progressed && !failed;) {
        progressed = false;
        for (const Json* revision : todo) {
          const std::string& hash = (*revision)["revisionHash"].asString();
          if (local.contains(hash)) continue;
          const std::vector<std::string> parents = parentsOf(*revision);
          if (!std::all_of(parents.begin(), parents.end(), [&](const std::string& parent) {
                return local.contains(parent) || result.resolved.contains(parent);
              }))
            continue;
          for (const std::string& parent : parents)
            if (objectOf.at(parent) != (*revision)["objectId"].asString()) failed = true;
          if (hash == unverified) failed = true;  // its state cannot be rebuilt
          if (failed) break;
          local.insert(hash);
          progressed = true;
        }
      }
      result.failed = result.failed || failed;
      if (!failed && local.size() == std::set<const Json*>(todo.begin(), todo.end()).size())
        result.resolved.insert(local.begin(), local.end());
    }
  }
  // Objects by the newest file of their resolved revisions, then by id.
  std::map<std::string, std::string> newest;
  for (const std::string& hash : result.resolved) {
    const std::string& path = history[carrierOf.at(hash)].path;
    auto [entry, added] = newest.try_emplace(objectOf.at(hash), path);
    if (!added && utf16::less(entry->second, path)) entry->second = path;
  }
  std::vector<std::pair<std::string, std::string>> byPath;
  for (const auto& [object, path] : newest)
    byPath.emplace_back(path, object);
  std::sort(byPath.begin(), byPath.end(), [](const auto& a, const auto& b) {
    if (const int byFile = utf16::compare(a.first, b.first); byFile != 0) return byFile < 0;
    return utf16::less(a.second, b.second);
  });
  for (const auto& entry : byPath)
    result.order.push_back(entry.second);
  return result;
}

// The order in which the build takes the resolved revisions: of the
// transactions whose every outside dependency is resolved, the one with the
// smallest id goes next; a transaction that resolves gives its revisions not
// yet resolved in its own order, counting a revision that acceptance did not
// register for it when another transaction registered it. Which ones resolve
// is the model's above.
std::vector<std::string> modelCommitOrder(const std::vector<ModelTransaction>& history,
                                          const std::set<std::string>& resolvable) {
  const auto idLess = [](const std::string& a, const std::string& b) { return utf16::less(a, b); };
  std::map<std::string, std::size_t> byId;
  std::vector<std::set<std::string>> waitingOn(history.size());
  std::map<std::string, std::vector<std::size_t>> waiters;
  std::set<std::string, decltype(idLess)> ready(idLess);
  std::set<std::string> registered;
  for (std::size_t t = 0; t < history.size(); ++t) {
    byId.emplace(history[t].id, t);
    for (std::size_t i = 0; i < history[t].registered; ++i)
      registered.insert(history[t].revisions[i]["revisionHash"].asString());
    std::set<std::string> own;
    for (const Json& revision : history[t].revisions)
      own.insert(revision["revisionHash"].asString());
    for (const Json& revision : history[t].revisions)
      for (const Json& parent : revision["parents"].asArray())
        if (!own.contains(parent.asString())) waitingOn[t].insert(parent.asString());
    for (const std::string& dependency : waitingOn[t])
      waiters[dependency].push_back(t);
    if (waitingOn[t].empty()) ready.insert(history[t].id);
  }
  std::vector<std::string> order;
  std::set<std::string> resolved;
  while (!ready.empty()) {
    const std::size_t t = byId.at(*ready.begin());
    ready.erase(ready.begin());
    std::vector<std::string> todo;
    for (const Json& revision : history[t].revisions) {
      const std::string& hash = revision["revisionHash"].asString();
      if (registered.contains(hash) && !resolved.contains(hash)) todo.push_back(hash);
    }
    if (todo.empty() || !std::all_of(todo.begin(), todo.end(),
                                     [&](const std::string& hash) { return resolvable.contains(hash); }))
      continue;
    for (const std::string& hash : todo) {
      order.push_back(hash);
      resolved.insert(hash);
      for (const std::size_t waiter : waiters[hash])
        if (waitingOn[waiter].erase(hash) == 1 && waitingOn[waiter].empty()) ready.insert(history[waiter].id);
    }
  }
  return order;
}

// A revision that resolves, carried by one transaction alone, on which
// another resolved revision builds: left unverified, it fails to rebuild and
// holds back what depends on it.
std::string aRevisionToLeaveUnverified(const std::vector<ModelTransaction>& history,
                                       const std::set<std::string>& resolved) {
  std::map<std::string, int> carriers;
  std::set<std::string> builtOn;
  for (const ModelTransaction& tx : history)
    for (const Json& revision : tx.revisions) {
      ++carriers[revision["revisionHash"].asString()];
      if (resolved.contains(revision["revisionHash"].asString()))
        for (const Json& parent : revision["parents"].asArray())
          builtOn.insert(parent.asString());
    }
  for (std::size_t t = history.size() / 2; t < history.size(); ++t) {
    const ModelTransaction& tx = history[t];
    if (tx.registered != 1 || tx.revisions.size() != 1) continue;
    const std::string& hash = tx.revisions.front()["revisionHash"].asString();
    if (resolved.contains(hash) && builtOn.contains(hash) && carriers.at(hash) == 1) return hash;
  }
  return {};
}

// What two builds of one history must share. Every state comes unloaded
// with the loader that rebuilds it from its record, which for these
// snapshots without a state fails to load (tried on every tenth).
void expectSameGraphs(const VaultGraph& graph, const VaultGraph& expected) {
  EXPECT_EQ(graph.states().keys(), expected.states().keys());
  EXPECT_EQ(graph.unresolved(), expected.unresolved());
  EXPECT_EQ(graph.baseOrder(), expected.baseOrder());
  EXPECT_EQ(graph.issues(), expected.issues());
  std::size_t count = 0;
  for (const auto& [hash, state] : graph.states()) {
    EXPECT_EQ(state->objectId(), (*expected.states().find(hash))->objectId());
    EXPECT_EQ(state->revisionHash(), hash);
    EXPECT_TRUE(state->hasLoader());
    EXPECT_FALSE(state->isLoaded());
    if (count++ % 10 == 0) {
      EXPECT_THROW(state->state(), FormatError);
    }
  }
}

TEST(ChainResolutionModel, RandomVerifiedHistoriesResolveAsThePlainModelOnOneThreadAndOnSeveral) {
  for (const std::uint64_t seed : {11u, 12u, 13u}) {
    for (const bool sortedIds : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (sortedIds ? ", ids in order" : ", random ids"));
      const std::vector<ModelTransaction> history = randomHistory(seed, sortedIds);
      const ModelResult expected = modelBuild(history);
      const ModelTables tables(history);
      const auto alone = tables.build(1);
      const auto shared = tables.build(4);

      std::set<std::string> resolved;
      for (const auto& [hash, state] : alone->states()) {
        resolved.insert(hash);
        EXPECT_EQ(state->revisionHash(), hash);
        EXPECT_TRUE(state->hasLoader());
      }
      EXPECT_EQ(resolved, expected.resolved);
      EXPECT_EQ(alone->states().keys(), modelCommitOrder(history, expected.resolved));
      EXPECT_EQ(alone->baseOrder(), expected.order);
      EXPECT_EQ(alone->issues(),
                expected.failed ? std::vector<std::string>{"invalid_state"} : std::vector<std::string>{});
      ASSERT_GT(resolved.size(), 600u);  // enough for the passes to be shared
      ASSERT_LT(resolved.size(), history.size());

      expectSameGraphs(*shared, *alone);

      // Where the build may not leave the states to after it, it gives the
      // same graph (half the histories each, to keep the test short): with a
      // memo, whose state for one of the revisions is reused as it is ...
      if (sortedIds) {
        const std::string reusedHash = alone->states().keys()[alone->states().size() / 2];
        RevisionStates memo;
        memo.set(reusedHash, *alone->states().find(reusedHash));
        const auto withMemo = tables.build(1, &memo);
        expectSameGraphs(*withMemo, *alone);
        EXPECT_EQ(*withMemo->states().find(reusedHash), *alone->states().find(reusedHash));
        continue;
      }
      // ... and with one revision unverified, which is rebuilt, fails, and
      // holds back its transaction and whatever builds on it.
      const std::string unverified = aRevisionToLeaveUnverified(history, expected.resolved);
      ASSERT_FALSE(unverified.empty());
      const ModelResult failing = modelBuild(history, unverified);
      ASSERT_LT(failing.resolved.size(), expected.resolved.size());
      const auto graph = ModelTables(history, unverified).build(4);
      std::set<std::string> resolvedThere(graph->states().keys().begin(), graph->states().keys().end());
      EXPECT_EQ(resolvedThere, failing.resolved);
      EXPECT_EQ(graph->states().keys(), modelCommitOrder(history, failing.resolved));
      EXPECT_EQ(graph->baseOrder(), failing.order);
      EXPECT_EQ(graph->issues(), std::vector<std::string>{"invalid_state"});
    }
  }
}

// A replica's folder of loose files: every known file named by its
// transaction's id in one folder (some unknown), so that the files' order
// is that of the ids. The storage order must still be the plain model's, on
// one thread and on several, with revisions carried by several transactions
// among them.
TEST(ChainResolutionModel, StorageOrderOfOneFolderIsThePlainModelsOnOneThreadAndOnSeveral) {
  for (const std::uint64_t seed : {21u, 22u}) {
    for (const bool sortedIds : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (sortedIds ? ", ids in order" : ", random ids"));
      const std::vector<ModelTransaction> history = randomHistory(seed, sortedIds, ModelFiles::kOneFolder);
      const ModelResult expected = modelBuild(history);
      const ModelTables tables(history);
      const auto alone = tables.build(1);
      const auto shared = tables.build(4);
      ASSERT_GT(expected.order.size(), 100u);
      EXPECT_EQ(alone->baseOrder(), expected.order);
      EXPECT_EQ(shared->baseOrder(), expected.order);
    }
  }
}

// A thinning index over a random history: some parents that no transaction
// carries removed (so that what builds on them resolves), some carried
// revisions removed all the same, and kept ancestors that name revisions of
// their own object, of another one, and none at all.
std::shared_ptr<const ThinningIndex> randomThinning(const std::vector<ModelTransaction>& history,
                                                    std::uint64_t seed) {
  testkit::Rng rng(seed);
  auto thinning = std::make_shared<ThinningIndex>();
  std::map<std::string, std::vector<std::string>> byObject;
  std::set<std::string> carried;
  for (const ModelTransaction& tx : history)
    for (std::size_t i = 0; i < tx.registered; ++i) {
      const std::string& hash = tx.revisions[i]["revisionHash"].asString();
      if (carried.insert(hash).second) byObject[tx.revisions[i]["objectId"].asString()].push_back(hash);
    }
  std::vector<std::string> objects;
  for (const auto& [object, hashes] : byObject)
    objects.push_back(object);
  for (const ModelTransaction& tx : history)
    for (const Json& revision : tx.revisions)
      for (const Json& parent : revision["parents"].asArray())
        if (!carried.contains(parent.asString()) && rng.chance(50))
          thinning->removedRevisions.insert(parent.asString());
  for (const auto& [object, hashes] : byObject) {
    for (const std::string& hash : hashes) {
      if (rng.below(100) < 4) thinning->removedRevisions.insert(hash);
      if (rng.below(100) >= 6) continue;
      StringSet& kept = thinning->keptAncestors[hash];
      kept.insert(hashes[rng.below(hashes.size())]);
      if (rng.chance(30)) kept.insert(byObject.at(objects[rng.below(objects.size())]).front());
      if (rng.chance(30)) kept.insert(rng.digest());
    }
  }
  return thinning;
}

// The heads of every object of a graph worked out plainly from its states,
// in the graph's order: the revisions not removed, and of several of them
// those that none of them names as a parent or a kept ancestor.
std::vector<std::pair<std::string, std::vector<std::string>>> plainHeads(const VaultGraph& graph) {
  const ThinningIndex& thinning = *graph.thinning();
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> live;
  for (const auto& [hash, state] : graph.states()) {
    if (!live.contains(state->objectId())) order.push_back(state->objectId());
    std::vector<std::string>& hashes = live[state->objectId()];
    if (!thinning.removedRevisions.contains(hash)) hashes.push_back(hash);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> result;
  for (const std::string& object : order) {
    const std::vector<std::string>& hashes = live.at(object);
    std::set<std::string> named;
    for (const std::string& hash : hashes) {
      for (const Json& parent : (*graph.states().find(hash))->parents().asArray())
        named.insert(parent.asString());
      if (const auto kept = thinning.keptAncestors.find(hash); kept != thinning.keptAncestors.end())
        named.insert(kept->second.begin(), kept->second.end());
    }
    std::vector<std::string> heads;
    for (const std::string& hash : hashes)
      if (hashes.size() == 1 || !named.contains(hash)) heads.push_back(hash);
    result.emplace_back(object, std::move(heads));
  }
  return result;
}

// What every caller reads of a graph's heads must be the plain scan's: the
// objects, each object's heads in order, their count and its conflict id.
// Returns how many objects have several heads.
std::size_t expectPlainHeads(const VaultGraph& graph) {
  const auto expected = plainHeads(graph);
  std::vector<std::string> objects;
  std::size_t conflicted = 0;
  for (const auto& [object, heads] : expected) {
    SCOPED_TRACE(object);
    objects.push_back(object);
    std::vector<std::string> found;
    for (const RevisionStatePtr& head : graph.heads(object))
      found.push_back(head->revisionHash());
    EXPECT_EQ(found, heads);
    EXPECT_EQ(graph.headCount(object), heads.size());
    if (heads.size() < 2) {
      EXPECT_EQ(graph.conflictId(object), std::nullopt);
      continue;
    }
    ++conflicted;
    std::vector<std::string> sortedHeads = heads;
    std::sort(sortedHeads.begin(), sortedHeads.end(),
              [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
    JsonArray headList;
    for (const std::string& hash : sortedHeads)
      headList.emplace_back(hash);
    const Json key = Json::object({{"objectId", Json(object)}, {"heads", Json(std::move(headList))}});
    EXPECT_EQ(graph.conflictId(object), canonical::stableIdFromDigest(canonical::jsonHash(key)));
  }
  EXPECT_EQ(graph.objectIds(), objects);
  return conflicted;
}

// The heads the build marks, on one thread and on several, with and without
// thinning, and those of a graph patched from an earlier build of part of
// the history, are the plain scan's. Objects with a handful of revisions and
// with more than eight are both among them.
TEST(ChainResolutionModel, HeadsOfRandomHistoriesWithThinningAreThoseOfAPlainScan) {
  for (const std::uint64_t seed : {31u, 32u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<ModelTransaction> history = randomHistory(seed, seed % 2 == 0);
    const ModelTables tables(history);
    const auto thinning = randomThinning(history, seed);
    const std::vector<ModelTransaction> earlier(
        history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() * 2 / 3));
    for (const bool thinned : {false, true}) {
      SCOPED_TRACE(thinned ? "thinned" : "not thinned");
      const std::shared_ptr<const ThinningIndex> index = thinned ? thinning : nullptr;
      for (const std::size_t processors : {1u, 4u}) {
        const auto graph = tables.build(processors, nullptr, index);
        EXPECT_GT(expectPlainHeads(*graph), 10u);
        std::size_t large = 0;
        for (const std::string& object : graph->objectIds())
          if (graph->revisionsOf(object).size() > 8) ++large;
        EXPECT_GT(large, 10u);
        EXPECT_LT(large, graph->objectIds().size());
      }
      const auto older = ModelTables(earlier).build(1, nullptr, index);
      const auto newer = tables.build(1, nullptr, index);
      const auto patched = older->patched(newer->deltaFrom(*older));
      EXPECT_EQ(patched->states().size(), newer->states().size());
      expectPlainHeads(*patched);
      expectPlainHeads(*older);
    }
  }
}

// The build shares its passes with the caller's threads (as the open does
// with its helper, which may still be filing statuses or taking the
// fingerprint): while the caller's thread is busy the build goes on without
// it, never waiting for it, and what it queued there does nothing once the
// build has returned; once free, the thread joins the passes. On one, two
// and three processors the graph is the one built alone.
// The same object's revisions one after another, from their transactions'
// heads on: the heads of a history, for the faults added to it below.
std::vector<std::string> headsOf(const std::vector<ModelTransaction>& history) {
  std::set<std::string> named;
  std::vector<std::string> all;
  for (const ModelTransaction& tx : history)
    for (const Json& revision : tx.revisions) {
      all.push_back(revision["revisionHash"].asString());
      for (const Json& parent : revision["parents"].asArray())
        named.insert(parent.asString());
    }
  std::vector<std::string> heads;
  for (const std::string& hash : all)
    if (!named.contains(hash)) heads.push_back(hash);
  return heads;
}

// The object of a revision of the history.
std::string objectOfRevision(const std::vector<ModelTransaction>& history, const std::string& hash) {
  for (const ModelTransaction& tx : history)
    for (const Json& revision : tx.revisions)
      if (revision["revisionHash"].asString() == hash) return revision["objectId"].asString();
  return {};
}

// One build of a history against the plain model, on one thread and on
// several.
void expectModelsBuild(const std::vector<ModelTransaction>& history) {
  const ModelResult expected = modelBuild(history);
  const ModelTables tables(history);
  const auto alone = tables.build(1);
  std::set<std::string> resolved(alone->states().keys().begin(), alone->states().keys().end());
  EXPECT_EQ(resolved, expected.resolved);
  EXPECT_EQ(alone->states().keys(), modelCommitOrder(history, expected.resolved));
  EXPECT_EQ(alone->baseOrder(), expected.order);
  EXPECT_EQ(alone->issues(),
            expected.failed ? std::vector<std::string>{"invalid_state"} : std::vector<std::string>{});
  expectSameGraphs(*tables.build(4), *alone);
}

// A history without faults resolves whole, each transaction as soon as it
// is ready, which the build then commits without resolving revision by
// revision; one fault of any kind added to it (at its end, or between its
// transactions) makes the build resolve it revision by revision, and either
// way the graph is the plain model's, on one thread and on several.
TEST(ChainResolutionModel, HistoriesWithoutFaultsAndWithEachFaultAloneResolveAsThePlainModel) {
  enum class Fault {
    kNone,
    kOtherObjectsParent,
    kCycleInOneTransaction,
    kChildBeforeItsBase,
    kCarriedAgain,
    kNotRegistered,
    kMissingParent,
  };
  const std::vector<std::pair<Fault, const char*>> cases = {
      {Fault::kNone, "no fault"},
      {Fault::kOtherObjectsParent, "a parent of another object"},
      {Fault::kCycleInOneTransaction, "two revisions of one transaction naming each other"},
      {Fault::kChildBeforeItsBase, "a revision listed before its base in its transaction"},
      {Fault::kCarriedAgain, "a revision carried again by a later transaction"},
      {Fault::kNotRegistered, "a revision acceptance did not register"},
      {Fault::kMissingParent, "a parent no transaction carries"},
  };
  for (const auto& [fault, name] : cases) {
    for (const bool sortedIds : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (sortedIds ? ", ids in order" : ", random ids"));
      std::vector<ModelTransaction> history = randomHistory(41u, sortedIds, ModelFiles::kMixed, true);
      const ModelResult clean = modelBuild(history);
      ASSERT_EQ(clean.resolved.size(), [&] {
        std::size_t count = 0;
        for (const ModelTransaction& tx : history)
          count += tx.revisions.size();
        return count;
      }());
      testkit::Rng rng(43u);
      const std::vector<std::string> heads = headsOf(history);
      const std::string& head = heads[heads.size() / 2];
      const std::string& otherHead = heads[heads.size() / 3];
      const std::string object = objectOfRevision(history, head);
      ModelTransaction tx;
      tx.id = sortedIds ? "00000000-0000-4000-8000-000000000000" : rng.uuid();
      tx.path = "/revisions/loose/a/" + tx.id + ".json";
      const std::string hash = rng.digest();
      const std::string second = rng.digest();
      switch (fault) {
        case Fault::kNone:
          break;
        case Fault::kOtherObjectsParent:
          tx.revisions = {modelRevision(hash, object, {head, otherHead})};
          break;
        case Fault::kCycleInOneTransaction:
          tx.revisions = {modelRevision(hash, object, {head, second}), modelRevision(second, object, {hash})};
          break;
        case Fault::kChildBeforeItsBase:
          tx.revisions = {modelRevision(second, object, {hash}), modelRevision(hash, object, {head})};
          break;
        case Fault::kCarriedAgain:
          for (const ModelTransaction& earlier : history)
            for (const Json& revision : earlier.revisions)
              if (revision["revisionHash"].asString() == head) tx.revisions = {revision};
          break;
        case Fault::kNotRegistered:
          tx.revisions = {modelRevision(hash, object, {head})};
          break;
        case Fault::kMissingParent:
          tx.revisions = {modelRevision(hash, object, {head, rng.digest()})};
          break;
      }
      if (fault != Fault::kNone) {
        tx.registered = fault == Fault::kNotRegistered ? 0 : tx.revisions.size();
        // A revision building on the added one, so that its outcome reaches
        // further (on the head, where the added one is no new revision of
        // its transaction's).
        const bool newRevision = fault != Fault::kCarriedAgain && fault != Fault::kNotRegistered;
        ModelTransaction child;
        child.id = rng.uuid();
        child.revisions = {modelRevision(rng.digest(), object, {newRevision ? hash : head})};
        child.registered = 1;
        child.path = "/revisions/loose/b/" + child.id + ".json";
        history.insert(history.begin() + static_cast<std::ptrdiff_t>(history.size() / 2), std::move(child));
        history.push_back(std::move(tx));
      }
      expectModelsBuild(history);
    }
  }
}

// The smallest ready id goes first in code-unit order, however the ids
// compare by their first bytes: ids alike in their first eight bytes or
// shorter than that, ids whose texts differ only past those bytes in code
// points whose UTF-8 bytes order them otherwise than their code units, and
// ids that are not ASCII from their start.
TEST(ChainResolutionModel, ReadyTransactionsGoInCodeUnitOrderOfTheirIdsWhateverTheirFirstBytes) {
  const std::vector<std::vector<std::string>> idSets = {
      {"abcdefgh", "abcdefg", "abcdefgh-2", "abcdefgh-10", "abc", "abcdefgh\xEE\x80\x80",
       "abcdefgh\xF0\x9F\x98\x80", "abcdefgg", "abcdefgi", "ABCDEFGH", "abcdefgh", "abcdefgh-1"},
      {"\xEE\x80\x80-1", "\xF0\x9F\x98\x80-1", "\xEE\x80\x80-2", "\xF0\x9F\x98\x80-2", "a", "\xC3\xA9", "z"},
  };
  for (std::size_t set = 0; set < idSets.size(); ++set) {
    SCOPED_TRACE(testing::Message() << "set " << set);
    testkit::Rng rng(51u + set);
    std::vector<ModelTransaction> history;
    std::set<std::string> seen;
    for (const std::string& id : idSets[set]) {
      if (!seen.insert(id).second) continue;
      ModelTransaction tx;
      tx.id = id;
      tx.revisions = {modelRevision(rng.digest(), rng.uuid(), {})};
      tx.registered = 1;
      history.push_back(std::move(tx));
    }
    expectModelsBuild(history);
    const auto graph = ModelTables(history).build(1);
    std::vector<std::string> ids;
    for (const std::string& hash : graph->states().keys())
      for (const ModelTransaction& tx : history)
        if (tx.revisions.front()["revisionHash"].asString() == hash) ids.push_back(tx.id);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(),
                               [](const std::string& a, const std::string& b) { return utf16::less(a, b); }));
  }
}

TEST(ChainResolutionModel, ABuildSharingTheCallersBusyOrFreeThreadsNeitherWaitsForThemNorDiffers) {
  const std::vector<ModelTransaction> history = randomHistory(31u, false);
  const ModelTables tables(history);
  const auto alone = tables.build(1);
  ASSERT_GT(alone->states().size(), 600u);  // enough for the passes to be shared
  for (const std::size_t processors : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << processors << " processors");
    worker::WorkerPool callers(1);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::future<bool> busy = callers.submit(
        [released] { return released.wait_for(std::chrono::seconds(30)) == std::future_status::ready; });
    const auto whileBusy = tables.build(processors, nullptr, nullptr, &callers);
    release.set_value();
    EXPECT_TRUE(busy.get()) << "the build waited for the caller's busy thread";
    expectSameGraphs(*whileBusy, *alone);

    const auto withFree = tables.build(processors, nullptr, nullptr, &callers);
    expectSameGraphs(*withFree, *alone);
  }
}

}  // namespace
}  // namespace vardle
