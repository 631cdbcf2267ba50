/*
 * Turns the revisions of a vault's transactions into object states and builds the graph from them.
 * A transaction becomes ready once the revisions it needs from other transactions have states; its
 * own are then resolved into a local table and committed together, which may make waiting
 * transactions ready. Before that ordered loop, states that need checking are rebuilt per object
 * on a worker pool for the loop to take over. Verified revisions get a loader in place of a state.
 * Revisions left without a state enter the graph as unresolved, but an unresolved genesis
 * transaction fails the build.
 */
#include "vardle_storage/chain_resolution.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/transaction_reader.h"

namespace vardle::chain {
namespace {

// Orders by UTF-16 code units, which differs from comparing the bytes of UTF-8 text: U+1F600
// starts with the unit D83D and so sorts before U+FFFD, while its first byte F0 sorts after EF.
struct CodeUnitLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept { return utf16::less(a, b); }
};

// Leaves the base as it was found: with `releaseBase`, a state that had to be loaded for this
// delta is dropped again, while one that was already loaded stays. The release has to come after
// the delta was applied, since that reads the base state.
Json applyDeltaTo(const RevisionStatePtr& base, const Json& delta, bool releaseBase) {
  const bool wasLoaded = base->isLoaded();
  Json result = document_delta::applyDocumentDelta(base->state(), delta);
  if (releaseBase && !wasLoaded) base->release();
  return result;
}

}  // namespace

// The loader owns copies of the revision, the anchor and the shared pointers to its dependencies,
// so it can run after the working tables of the build are gone.
RevisionState::Loader recomputation(Json revision, std::optional<StateAnchor> anchor,
                                    CapturedStates captured) {
  // The lookup refers to the loader's own `captured`, which is sound because it is used only
  // during the call. Captured lists hold just a revision's dependencies, so a linear search does.
  return [revision = std::move(revision), anchor = std::move(anchor), captured = std::move(captured)]() {
    const StateLookup lookup = [&captured](std::string_view hash) -> RevisionStatePtr {
      for (const auto& [key, state] : captured)
        if (key == hash) return state;
      return nullptr;
    };
    return applyRevision(revision, lookup, anchor ? &*anchor : nullptr, false);
  };
}

// An anchor, when given, replaces the revision's own payload entirely. Without one, a snapshot
// yields its state and a delta is applied to the state that `lookup` finds for its base. The
// result is not checked here against the revision's state hash; callers that need that do it
// themselves.
Json applyRevision(const Json& revision, const StateLookup& lookup, const StateAnchor* anchor,
                   bool releaseBase) {
  if (anchor) {
    if (anchor->payload["kind"] == Json("snapshot")) return anchor->payload["state"];
    // An anchor that is no snapshot is a delta on its own base, which need not be the revision's
    // parent. A base that is not a string counts as unavailable.
    RevisionStatePtr base = anchor->base.isString() ? lookup(anchor->base.asString()) : nullptr;
    if (!base) throw FormatError("Anchor base is unavailable");
    return applyDeltaTo(base, anchor->payload, releaseBase);
  }
  const Json& payload = revision["payload"];
  const Json& kind = payload["kind"];
  if (kind == Json("snapshot")) {
    const Json& state = payload["state"];
    if (state.isObject()) return state;
    // Spilled payloads are loaded back from their file once lean graphs exist;
    // until then a snapshot without its state cannot be rebuilt.
    throw FormatError("Snapshot unavailable");
  }
  if (kind == Json("document_delta")) {
    const Json& baseHash = payload["baseRevisionHash"];
    // Compares the whole parent list in canonical form with the one-element list of the base, so
    // no parent, a second parent or a different one is refused alike.
    if (canonical::canonicalJson(revision["parents"]) != canonical::canonicalJson(Json::array({baseHash})))
      throw FormatError("Delta must have exactly its base as parent");
    // A base removed by thinning without an anchor in its place leaves
    // nothing to apply the delta to; that is damage, not a missing state.
    RevisionStatePtr base = lookup(baseHash.asString());
    if (!base) throw FormatError("Delta base is unavailable");
    return applyDeltaTo(base, payload, releaseBase);
  }
  throw FormatError("Unknown revision payload");
}

// What must have a state before this revision can: its parents plus the base of its chosen anchor.
// A hash can occur twice when the anchor's base is also a parent.
std::vector<std::string> dependenciesOf(const Json& revision, const ThinningIndex& thinning,
                                        const StringMap<std::string>& revisionTransaction,
                                        const StringMap<std::string>& anchorBases) {
  std::vector<std::string> dependencies;
  for (const Json& parent : revision["parents"].asArray()) {
    const std::string& hash = parent.asString();
    // A parent that thinning removed is left out, as waiting for it would block the revision for
    // good. If some transaction still carries it, it counts as a normal dependency.
    const bool thinnedAway = thinning.removedRevisions.contains(hash) && !revisionTransaction.contains(hash);
    if (!thinnedAway) dependencies.push_back(hash);
  }
  if (const auto base = anchorBases.find(revision["revisionHash"].asString()); base != anchorBases.end())
    dependencies.push_back(base->second);
  return dependencies;
}

namespace {

// Good for a single run(): construct() moves the working tables out into the graph. The tables
// that the input only points to must outlive the run.
class ChainBuild {
 public:
  explicit ChainBuild(ChainInput input) : in_(std::move(input)) {}

  std::shared_ptr<VaultGraph> run() {
    prepare();
    // Committing a transaction can add others to `ready_`, so the loop runs until nothing more
    // becomes ready. Transactions that wait on each other in a circle, or on a revision that never
    // gets a state, are not reached.
    while (!ready_.empty()) {
      // Copied before the erase, which destroys the element. Taking the smallest id makes the
      // order independent of how the tables iterate.
      const std::string transactionId = *ready_.begin();
      ready_.erase(ready_.begin());
      resolveTransaction(transactionId);
    }
    checkGenesis();
    stageEnded("chain");
    // Lean graphs will release states and move large payloads out here.
    stageEnded("spill");
    return construct();
  }

 private:
  ChainInput in_;
  // The one anchor chosen for each kept revision, by revision hash; `anchorBases_` holds the base
  // of those anchors that have one.
  StringMap<StateAnchor> anchors_;
  StringMap<std::string> anchorBases_;
  StringMap<std::vector<std::string>> dependencies_;
  // Committed states only. A transaction's revisions get here together or not at all.
  RevisionStates states_;
  // By transaction id, the foreign revisions it still lacks. `waiters_` is the reverse, from a
  // revision to the transactions waiting for it, and the two must be kept in step.
  StringMap<StringSet> waitingOn_;
  StringMap<std::vector<std::string>> waiters_;
  std::set<std::string, CodeUnitLess> ready_;
  // States rebuilt and verified ahead of the ordered build, by revision hash.
  StringMap<Json> prebuilt_;

  static std::vector<std::string> ownRevisions(const Json& transaction) {
    std::vector<std::string> hashes;
    for (const Json& revision : transaction["revisions"].asArray())
      hashes.push_back(revision["revisionHash"].asString());
    return hashes;
  }

  const Json& revisionOf(const std::string& hash) const { return in_.revisions->get(hash); }

  bool reused(const std::string& hash) const {
    return in_.memoStates != nullptr && in_.memoStates->contains(hash);
  }

  const StateAnchor* anchorOf(const std::string& hash) const {
    const auto found = anchors_.find(hash);
    return found == anchors_.end() ? nullptr : &found->second;
  }

  // The steps build on each other: the dependencies need the chosen anchor bases, the waiting sets
  // need the dependencies, and the prebuild reads both anchors and dependencies.
  void prepare() {
    const ThinningIndex& thinning = *in_.thinning;
    in_.issues.insert(in_.issues.end(), thinning.issues.begin(), thinning.issues.end());

    // Prefer an anchor whose base this vault still carries; a base that is
    // gone would leave the revision unresolvable.
    for (const auto& [kept, candidates] : thinning.anchorCandidates) {
      if (candidates.empty()) continue;
      // The first candidate stands if none is usable. With candidates based on x (gone) and y
      // (still carried), in that order, y is chosen; a candidate with a null base needs no other
      // revision and is taken at once.
      const StateAnchor* chosen = &candidates.front();
      for (const StateAnchor& candidate : candidates) {
        if (candidate.base.isNull() ||
            (candidate.base.isString() && in_.revisionTransaction->contains(candidate.base.asString()))) {
          chosen = &candidate;
          break;
        }
      }
      anchors_.emplace(kept, *chosen);
      if (chosen->base.isString()) anchorBases_.emplace(kept, chosen->base.asString());
    }

    for (const auto& member : *in_.revisions)
      dependencies_.emplace(member.first,
                            dependenciesOf(member.second, thinning, *in_.revisionTransaction, anchorBases_));

    states_.reserve(in_.revisions->size());
    for (const auto& [transactionId, transaction] : in_.transactions) {
      const std::vector<std::string> own = ownRevisions(transaction);
      StringSet waiting;
      for (const std::string& hash : own) {
        for (const std::string& dependency : dependencies_.at(hash)) {
          // Dependencies inside the same transaction are not waited for; resolveTransaction orders
          // those itself. Waiting for them would keep the transaction from ever becoming ready.
          if (std::find(own.begin(), own.end(), dependency) != own.end()) continue;
          // Two revisions of one transaction may need the same foreign revision; the insert check
          // registers the transaction as its waiter just once.
          if (waiting.insert(dependency).second) waiters_[dependency].push_back(transactionId);
        }
      }
      if (waiting.empty())
        ready_.insert(transactionId);
      else
        waitingOn_.emplace(transactionId, std::move(waiting));
    }
    prebuildStates();
  }

  // Rebuilding and hashing states is most of the build, and the chains of
  // different objects do not depend on each other, so the states that need
  // checking are rebuilt per object in parallel first. The ordered build
  // below still decides everything (order, all-or-nothing, issues); it only
  // takes a prebuilt state in place of rebuilding the same one. Anything
  // unusual (anchors, parents of other objects, any failure) is left to the
  // ordered build, which then meets it exactly as it would have anyway.
  void prebuildStates() {
    std::vector<std::string> objectOrder;
    StringMap<std::vector<std::string>> byObject;
    StringSet needsCheck;
    for (const auto& [hash, revision] : *in_.revisions) {
      const Json& objectId = revision["objectId"];
      if (!objectId.isString()) continue;
      auto [slot, inserted] = byObject.try_emplace(objectId.asString());
      if (inserted) objectOrder.push_back(objectId.asString());
      slot->second.push_back(hash);
      // One revision that is neither verified nor reused puts its whole object on the list,
      // because the others may be needed as bases.
      if (!in_.verifiedRevisions->contains(hash) && !reused(hash)) needsCheck.insert(objectId.asString());
    }
    std::erase_if(objectOrder, [&](const std::string& id) { return !needsCheck.contains(id); });
    if (objectOrder.empty()) return;

    const std::size_t workers = transaction_reader::workerCountFor(processorCount());
    // Several slices per worker even out objects of very different sizes.
    const std::size_t slices = std::min(objectOrder.size(), workers * 8);
    WorkerPool pool(std::min(workers, slices));
    // Slice s takes every `slices`-th object from s on: with 10 objects and 4 slices, slice 1
    // takes objects 1, 5 and 9. The slices only read the shared tables and fill their own list, so
    // they need no lock; the results are merged on the calling thread.
    auto results = pool.map(slices, [&](std::size_t slice) {
      std::vector<std::pair<std::string, Json>> built;
      for (std::size_t i = slice; i < objectOrder.size(); i += slices)
        prebuildObject(byObject.at(objectOrder[i]), objectOrder[i], built);
      return built;
    });
    for (auto& built : results)
      for (auto& [hash, state] : built)
        prebuilt_.insert_or_assign(std::move(hash), std::move(state));
  }

  // Rebuilds the revisions of one object in dependency order. Verified
  // revisions are rebuilt only as bases; checked states go to `built`.
  void prebuildObject(const std::vector<std::string>& hashes, const std::string& objectId,
                      std::vector<std::pair<std::string, Json>>& built) const {
    // Walks depth first with an explicit stack, so a long chain does not use up the thread's call
    // stack. For r3 on r2 on r1, starting at r3, the stack grows to r3, r2, r1, and the states are
    // then built from r1 upwards.
    const StringSet own(hashes.begin(), hashes.end());
    StringMap<RevisionStatePtr> done;
    StringSet failed;
    StringSet visiting;
    const StateLookup lookup = [&done](std::string_view hash) -> RevisionStatePtr {
      const auto found = done.find(hash);
      return found == done.end() ? nullptr : found->second;
    };
    std::vector<std::string> stack;
    for (const std::string& start : hashes) {
      stack.push_back(start);
      while (!stack.empty()) {
        // Copied, because pushing a dependency below may move the stack's elements.
        const std::string hash = stack.back();
        if (done.contains(hash) || failed.contains(hash)) {
          stack.pop_back();
          continue;
        }
        if (const RevisionStatePtr* known = in_.memoStates ? in_.memoStates->find(hash) : nullptr) {
          done.emplace(hash, *known);
          stack.pop_back();
          continue;
        }
        // Marks what is on the current path. Meeting a marked dependency means a cycle, including
        // a revision that depends on itself, and without the mark the walk would never end.
        visiting.insert(hash);
        bool usable = !anchors_.contains(hash);
        const std::string* missing = nullptr;
        for (const std::string& dependency : dependencies_.at(hash)) {
          if (!usable) break;
          if (done.contains(dependency)) continue;
          if (!own.contains(dependency) || failed.contains(dependency) || visiting.contains(dependency))
            usable = false;
          else
            missing = &dependency;
        }
        // Only one missing dependency is pushed at a time. The revision stays on the stack and is
        // examined again afterwards, when it finds that dependency either done or failed.
        if (usable && missing) {
          stack.push_back(*missing);
          continue;
        }
        stack.pop_back();
        visiting.erase(hash);
        if (!usable) {
          failed.insert(hash);
          continue;
        }
        try {
          const Json& revision = revisionOf(hash);
          Json state = applyRevision(revision, lookup, nullptr);
          if (!in_.verifiedRevisions->contains(hash)) {
            validation::validateAggregate(state);
            if (state["id"] != Json(objectId) ||
                canonical::jsonHash(state) != revision["stateHash"].asString())
              throw FormatError("Revision state hash mismatch");
            // Copied, not moved: the state is needed once more in `done` as a base for later
            // revisions of the object.
            built.emplace_back(hash, state);
          }
          done.emplace(hash, std::make_shared<RevisionState>(revision, std::move(state)));
        } catch (...) {
          // The ordered build rebuilds it and meets the same failure there.
          failed.insert(hash);
        }
      }
    }
  }

  // Resolves the revisions into `local` first and commits only when each has its state, so a
  // failure halfway leaves `states_` untouched. Errors other than the two caught types leave the
  // build.
  void resolveTransaction(const std::string& transactionId) {
    std::vector<std::string> todo;
    // A revision that another transaction already brought in keeps the state committed first.
    for (const std::string& hash : ownRevisions(in_.transactions.get(transactionId)))
      if (!states_.contains(hash)) todo.push_back(hash);
    if (todo.empty()) return;

    StringMap<RevisionStatePtr> local;
    // Looks in `local` first, so that revisions can build on others of the same transaction that
    // are not committed yet.
    const auto stateOf = [&](std::string_view hash) -> RevisionStatePtr {
      if (const auto found = local.find(hash); found != local.end()) return found->second;
      if (const RevisionStatePtr* found = states_.find(hash)) return *found;
      return nullptr;
    };

    std::vector<std::string> pending = todo;
    bool failed = false;
    try {
      // Passes replace sorting: with b listed before its parent a, the first pass defers b and
      // resolves a, and the second resolves b. A pass that resolves nothing ends the loop, as
      // another would find the same.
      while (!pending.empty()) {
        std::vector<std::string> deferred;
        for (const std::string& hash : pending) {
          if (!resolveRevision(hash, stateOf, local)) deferred.push_back(hash);
        }
        const bool progressed = deferred.size() < pending.size();
        pending = std::move(deferred);
        if (!progressed) break;
      }
    } catch (const FormatError&) {
      failed = true;
    } catch (const TypeError&) {
      failed = true;
    }
    if (failed) {
      // Nothing of the transaction is kept; whatever waits on it stays waiting.
      addIssue(graph_issue::kInvalidState);
      return;
    }
    // Something is still unresolved, such as revisions of this transaction that depend on each
    // other. Nothing is committed, no issue is added, and the revisions not committed elsewhere
    // end up as unresolved in the graph.
    if (!pending.empty()) return;

    for (const std::string& hash : todo)
      commitRevision(hash, local.at(hash));
  }

  // Gives one revision its local state; false when a dependency has no state
  // yet (the revision waits for the next pass).
  bool resolveRevision(const std::string& hash,
                       const std::function<RevisionStatePtr(std::string_view)>& stateOf,
                       StringMap<RevisionStatePtr>& local) {
    const Json& revision = revisionOf(hash);
    const std::vector<std::string>& dependencies = dependencies_.at(hash);
    CapturedStates captured;
    // Done before the reused and verified cases, so that those too wait for their dependencies and
    // are held to the rule that dependencies belong to the same object.
    for (const std::string& dependency : dependencies) {
      RevisionStatePtr state = stateOf(dependency);
      if (!state) return false;
      captured.emplace_back(dependency, std::move(state));
    }
    const std::string& objectId = revision["objectId"].asString();
    for (const auto& entry : captured)
      if (entry.second->objectId() != objectId) throw FormatError("Cross-object revision parent");

    if (in_.memoStates != nullptr) {
      if (const RevisionStatePtr* known = in_.memoStates->find(hash)) {
        local[hash] = *known;
        return true;
      }
    }

    const StateAnchor* anchor = anchorOf(hash);
    if (!in_.verifiedRevisions->contains(hash)) {
      Json state;
      // A prebuilt state has already passed the checks of the other branch. It is moved out, so if
      // the transaction fails later, another one carrying the same revision rebuilds it.
      if (const auto prebuilt = prebuilt_.find(hash); prebuilt != prebuilt_.end()) {
        state = std::move(prebuilt->second);
        prebuilt_.erase(prebuilt);
      } else {
        state = applyRevision(revision, stateOf, anchor);
        validation::validateAggregate(state);
        if (state["id"] != Json(objectId) || canonical::jsonHash(state) != revision["stateHash"].asString())
          throw FormatError("Revision state hash mismatch");
      }
      local[hash] = std::make_shared<RevisionState>(revision, std::move(state));
    } else {
      // A verified revision gets no state now, only the loader to compute it on demand, so damage
      // in its payload does not show up here. The anchor is copied because `anchors_` is later
      // moved into the graph.
      std::optional<StateAnchor> ownAnchor;
      if (anchor) ownAnchor = *anchor;
      local[hash] = std::make_shared<RevisionState>(
          revision, Json(), recomputation(revision, std::move(ownAnchor), std::move(captured)));
    }
    return true;
  }

  // Stores the state, releases loaded parents to loaders and then wakes waiting transactions.
  // Those are only queued here; run() resolves them after the current transaction is fully
  // committed.
  void commitRevision(const std::string& hash, RevisionStatePtr state) {
    states_.set(hash, std::move(state));
    const Json& revision = revisionOf(hash);

    // A revision with a child is rarely read again: drop its state and let
    // it rebuild on demand. (Large payloads are not yet moved out to their
    // files here; lean graphs will add that.)
    for (const Json& parent : revision["parents"].asArray()) {
      const std::string& parentHash = parent.asString();
      const RevisionStatePtr* parentState = states_.find(parentHash);
      // A parent may have no state here because it was thinned away or comes later in the same
      // transaction; one that is not loaded has nothing to drop.
      if (!parentState || !(*parentState)->isLoaded()) continue;
      CapturedStates captured;
      for (const std::string& dependency : dependencies_.at(parentHash))
        if (const RevisionStatePtr* found = states_.find(dependency))
          captured.emplace_back(dependency, *found);
      std::optional<StateAnchor> anchor;
      if (const StateAnchor* found = anchorOf(parentHash)) anchor = *found;
      (*parentState)
          ->releaseWith(recomputation((*parentState)->revision(), std::move(anchor), std::move(captured)));
    }

    const auto waiting = waiters_.find(hash);
    if (waiting == waiters_.end()) return;
    for (const std::string& transactionId : waiting->second) {
      const auto set = waitingOn_.find(transactionId);
      if (set == waitingOn_.end()) continue;
      set->second.erase(hash);
      // The last missing revision moves the transaction from `waitingOn_` to `ready_`, so it is
      // never in both.
      if (set->second.empty()) {
        waitingOn_.erase(set);
        ready_.insert(transactionId);
      }
    }
    waiters_.erase(waiting);
  }

  void stageEnded(std::string_view stage) const {
    if (in_.stageEnded) in_.stageEnded(stage);
  }

  void addIssue(const std::string& code) { in_.issues.push_back(code); }

  // Other transactions may stay unresolved, but without its genesis no graph is returned at all. A
  // genesis that is absent and one with a revision lacking a state fail alike.
  void checkGenesis() const {
    const Json* genesis = in_.transactions.find(in_.genesisTransactionId);
    if (!genesis) throw FormatError("Invalid genesis state");
    for (const std::string& hash : ownRevisions(*genesis))
      if (!states_.contains(hash)) throw FormatError("Invalid genesis state");
  }

  // Objects are grouped by the newest file that carries one of their
  // revisions, so that bulk passes read the vault roughly in file order.
  std::vector<std::string> storageOrder() const {
    StringMap<std::string> newestPath;
    static const std::string kNoPath;
    // Newest means the greatest path in code-unit order. If object a has revisions in files p1 and
    // p3 and object b in p2, b comes before a, since a counts with p3.
    for (const auto& [hash, state] : states_) {
      const std::string* path = &kNoPath;
      if (const auto tx = in_.revisionTransaction->find(hash); tx != in_.revisionTransaction->end())
        if (const auto found = in_.transactionPaths->find(tx->second); found != in_.transactionPaths->end())
          path = &found->second;
      auto [slot, inserted] = newestPath.try_emplace(state->objectId(), *path);
      if (!inserted && utf16::less(slot->second, *path)) slot->second = *path;
    }
    std::vector<std::pair<std::string, std::string>> entries(newestPath.begin(), newestPath.end());
    // Ties on the path are broken by object id, which is unique here, so the order does not depend
    // on how the map iterates.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      if (const int byPath = utf16::compare(a.second, b.second); byPath != 0) return byPath < 0;
      return utf16::less(a.first, b.first);
    });
    std::vector<std::string> order;
    order.reserve(entries.size());
    for (auto& entry : entries)
      order.push_back(std::move(entry.first));
    return order;
  }

  std::shared_ptr<VaultGraph> construct() {
    std::vector<std::string> issues;
    StringSet seen;
    // Keeps the first occurrence of each code in its place. The set takes its copy before the
    // string is moved away.
    for (std::string& code : in_.issues)
      if (seen.insert(code).second) issues.push_back(std::move(code));

    // Must run before `states_` is moved into the graph, as must storageOrder(): both read it to
    // tell what was resolved.
    JsonObject unresolved;
    for (const auto& member : *in_.revisions)
      if (!states_.contains(member.first)) unresolved.set(member.first, member.second);

    auto order = std::make_shared<const std::vector<std::string>>(storageOrder());
    auto graph = std::make_shared<VaultGraph>(
        std::move(in_.vaultId), std::move(states_), std::move(unresolved), std::move(in_.transactions),
        std::move(issues), std::move(in_.unsupportedFeatures), std::move(order));
    graph->thinning = in_.thinning;
    graph->anchors = std::move(anchors_);
    return graph;
  }
};

}  // namespace

// The four tables checked here are required, and a null one is refused before any work starts.
// Thinning is optional and replaced by an empty index, so the build can use it without checking;
// `memoStates` may stay null and is tested wherever it is used.
std::shared_ptr<VaultGraph> resolveChains(ChainInput input) {
  if (!input.revisions || !input.revisionTransaction || !input.transactionPaths || !input.verifiedRevisions)
    throw ArgumentError("Chain resolution needs every working table");
  if (!input.thinning) input.thinning = ThinningIndex::empty();
  return ChainBuild(std::move(input)).run();
}

}  // namespace vardle::chain
