/*
 * Decides whether a document's competing heads have to be settled together with those of other
 * objects, and which heads belong on the same side. Starting from the document, its divergent
 * revisions are looked up in an index of multi-revision transactions, and each forked object found
 * there is explored the same way until the set stops growing. Heads descending from one
 * transaction are then merged into groups, and the groups become sides with one head per object.
 * The index borrows strings from the graph and the head records borrow ancestries from the
 * divergence cache, so both must outlive the computation.
 */
#include "vardle_storage/history/joint_conflict.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "history/revision_ancestry.h"
#include "vardle_domain/utf16.h"

namespace vardle::joint_conflict {
namespace {

// The heads of an object, the ancestry of each, and the revisions that lie
// in some head's history but not in the history all heads share.
struct Divergence {
  // Runs parallel to `ancestries`: entry i of one belongs to entry i of the other, and
  // jointConflictFor pairs them by index.
  std::vector<std::string> heads;
  std::vector<StringSet> ancestries;
  StringSet divergent;
};

Divergence divergenceOf(const VaultGraph& graph, std::string_view objectId) {
  Divergence out;
  for (const RevisionStatePtr& head : graph.heads(objectId)) {
    out.heads.push_back(head->revisionHash());
    out.ancestries.push_back(revision_ancestry::ancestryOf(graph, head->revisionHash()));
  }
  // With ancestries {r1, r2} and {r1, r3}, the shared set is {r1} and the divergent set becomes
  // {r2, r3}.
  const StringSet shared = revision_ancestry::intersectionOf(out.ancestries);
  for (const StringSet& ancestry : out.ancestries) {
    for (const std::string& hash : ancestry) {
      if (!shared.contains(hash)) out.divergent.insert(hash);
    }
  }
  return out;
}

// A revision of a transaction: its object and hash.
struct Written {
  std::string_view objectId;
  std::string_view revisionHash;
};
using Transaction = std::vector<Written>;

// The graph's transactions with at least two revisions, in the graph's
// order, and each of their revision hashes to its transaction.
struct TransactionIndex {
  std::vector<Transaction> joint;
  StringMap<std::size_t> byRevision;

  explicit TransactionIndex(const VaultGraph& graph) {
    for (const auto& [transactionId, record] : graph.transactions()) {
      if (!record.isObject()) continue;
      const Json& revisions = record.asObject().get("revisions");
      // The size test counts raw entries, before malformed ones are skipped, so a stored
      // transaction can end up with fewer than two revisions.
      if (!revisions.isArray() || revisions.size() < 2) continue;
      Transaction written;
      for (const Json& revision : revisions.asArray()) {
        if (!revision.isObject()) continue;
        const Json& objectId = revision.asObject().get("objectId");
        const Json& hash = revision.asObject().get("revisionHash");
        if (!objectId.isString() || !hash.isString()) continue;
        written.push_back(Written{objectId.asString(), hash.asString()});
        // `joint.size()` is the position this transaction takes when it is pushed after the loop,
        // so nothing may be pushed to `joint` in between.
        byRevision.emplace(hash.asString(), joint.size());
      }
      joint.push_back(std::move(written));
    }
  }
};

// Divergences computed once per object.
class Divergences {
 public:
  explicit Divergences(const VaultGraph& graph) : graph_(graph) {}
  // relatedObjects asks for each member once, so the later lookups for members are cache hits and
  // the ancestry pointers in Head are taken without further inserts.
  const Divergence& of(const std::string& objectId) {
    auto found = cache_.find(objectId);
    if (found == cache_.end()) found = cache_.emplace(objectId, divergenceOf(graph_, objectId)).first;
    return found->second;
  }

 private:
  const VaultGraph& graph_;
  StringMap<Divergence> cache_;
};

struct Related {
  std::vector<std::string> ids;
  // Set when a divergent revision was written together with an object that has fewer than two
  // heads.
  bool oneSided = false;
};

// The objects that share a transaction with a divergent revision of an
// object already related, starting from the document itself.
Related relatedObjects(const VaultGraph& graph, const TransactionIndex& transactions,
                       Divergences& divergences, const std::string& documentId) {
  Related related;
  // Doubles as the visited set: an id enters it when pushed on the stack, so cyclic relations end
  // and no object is explored twice.
  StringSet members{documentId};
  std::vector<std::string> stack{documentId};
  while (!stack.empty()) {
    const std::string current = std::move(stack.back());
    stack.pop_back();
    for (const std::string& hash : divergences.of(current).divergent) {
      const auto transaction = transactions.byRevision.find(hash);
      if (transaction == transactions.byRevision.end()) continue;
      for (const Written& written : transactions.joint[transaction->second]) {
        if (members.contains(written.objectId)) continue;
        // An object without competing heads offers no choice between sides, so it is not added or
        // explored, only reported through the flag.
        if (graph.heads(written.objectId).size() >= 2) {
          members.emplace(written.objectId);
          stack.emplace_back(written.objectId);
        } else {
          related.oneSided = true;
        }
      }
    }
  }
  related.ids.assign(members.begin(), members.end());
  // Gives the ids a fixed order whatever the set's iteration order; the head list and the
  // numbering of groups follow from it.
  std::sort(related.ids.begin(), related.ids.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  return related;
}

// Groups of heads joined by union-find with path compression.
class HeadGroups {
 public:
  explicit HeadGroups(std::size_t count) : parent_(count) {
    for (std::size_t i = 0; i < count; ++i)
      parent_[i] = i;
  }
  std::size_t find(std::size_t head) {
    std::size_t root = head;
    while (parent_[root] != root)
      root = parent_[root];
    // Second pass points each head on the path straight at the root. With parents 3 to 2 to 1,
    // find(3) returns 1 and leaves 3 pointing at 1.
    while (parent_[head] != root) {
      const std::size_t next = parent_[head];
      parent_[head] = root;
      head = next;
    }
    return root;
  }
  void attach(std::size_t head, std::size_t toGroupOf) {
    const std::size_t from = find(head);
    const std::size_t to = find(toGroupOf);
    // Links root to root, so the whole group moves, not just the one head.
    if (from != to) parent_[from] = to;
  }

 private:
  std::vector<std::size_t> parent_;
};

struct Head {
  std::string objectId;
  std::string hash;
  const StringSet* ancestry;
};

// Joins the heads that descend from the divergent revisions of one
// transaction, transaction by transaction.
void joinTouchedHeads(const TransactionIndex& transactions, Divergences& divergences,
                      const StringSet& memberIds, const std::vector<Head>& heads, HeadGroups& groups) {
  for (const Transaction& transaction : transactions.joint) {
    std::vector<Written> divergent;
    for (const Written& written : transaction) {
      const std::string objectId(written.objectId);
      if (memberIds.contains(objectId) && divergences.of(objectId).divergent.contains(written.revisionHash))
        divergent.push_back(written);
    }
    if (divergent.empty()) continue;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      // If a transaction wrote a2 and b2, the heads with a2 or b2 in their ancestry are touched
      // and end in one group. Two heads of the same object can both qualify; sidesOf then finds
      // the clash.
      const bool touched = std::any_of(divergent.begin(), divergent.end(), [&](const Written& written) {
        return heads[i].ancestry->contains(written.revisionHash);
      });
      if (!touched) continue;
      if (first) {
        groups.attach(i, *first);
      } else {
        first = i;
      }
    }
  }
}

// The sides of the grouped heads, or none when they are inconsistent.
std::optional<std::vector<JointSide>> sidesOf(const std::vector<Head>& heads, HeadGroups& groups,
                                              std::size_t objectCount) {
  bool consistent = true;
  std::vector<std::map<std::string, std::string>> maps;
  // `heads.size()` marks a root that has no map yet; real map indexes stay below it, since there
  // are at most as many groups as heads.
  std::vector<std::size_t> groupOfRoot(heads.size(), heads.size());
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const std::size_t root = groups.find(i);
    if (groupOfRoot[root] == heads.size()) {
      groupOfRoot[root] = maps.size();
      maps.emplace_back();
    }
    auto& map = maps[groupOfRoot[root]];
    // Two heads of one object in the same group cannot both be that side's version.
    if (map.contains(heads[i].objectId)) consistent = false;
    map[heads[i].objectId] = heads[i].hash;
  }
  std::vector<JointSide> sides;
  std::map<std::string, std::string> pool;
  for (auto& map : maps) {
    if (map.size() == objectCount) {
      sides.emplace_back(std::move(map));
      continue;
    }
    // Groups that miss some object are pooled into one last side. With heads a1, a2, b1, b2 and
    // only a1 and b1 joined, {a1, b1} is a complete side, while a2 and b2 meet in the pool as the
    // other.
    for (auto& [objectId, hash] : map) {
      if (pool.contains(objectId)) consistent = false;
      pool[objectId] = std::move(hash);
    }
  }
  if (!pool.empty()) {
    // The pool must cover each object too, otherwise the leftover heads do not form a full
    // version.
    if (pool.size() < objectCount) consistent = false;
    sides.emplace_back(std::move(pool));
  }
  if (!consistent) return std::nullopt;
  return sides;
}

}  // namespace

std::optional<JointConflict> jointConflictFor(const VaultGraph& graph, std::string_view documentId) {
  const TransactionIndex transactions(graph);
  Divergences divergences(graph);
  Related related = relatedObjects(graph, transactions, divergences, std::string(documentId));
  // A lone document that is one-sided still counts as a conflict, so both conditions are needed
  // here.
  if (related.ids.size() == 1 && !related.oneSided) return std::nullopt;
  if (related.oneSided) return JointConflict(std::move(related.ids), std::string(kOneSidedReason));

  std::vector<Head> heads;
  for (const std::string& objectId : related.ids) {
    const Divergence& divergence = divergences.of(objectId);
    for (std::size_t i = 0; i < divergence.heads.size(); ++i)
      heads.push_back(Head{objectId, divergence.heads[i], &divergence.ancestries[i]});
  }
  const StringSet memberIds(related.ids.begin(), related.ids.end());
  HeadGroups groups(heads.size());
  // Must run before sidesOf, because until then each head is a group of its own.
  joinTouchedHeads(transactions, divergences, memberIds, heads, groups);
  std::optional<std::vector<JointSide>> sides = sidesOf(heads, groups, related.ids.size());
  if (!sides) return JointConflict(std::move(related.ids), std::string(kInconsistentReason));
  return JointConflict(std::move(related.ids), std::move(*sides));
}

}  // namespace vardle::joint_conflict
