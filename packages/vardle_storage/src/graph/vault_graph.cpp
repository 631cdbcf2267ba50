/*
 * Holds one vault's revisions grouped by object and answers which of them are current, how they
 * descend and in what order objects are stored. A graph is built from a Contents bundle; questions
 * about heads then go through the per-object index, while ancestry and deletions are read from the
 * revision records together with the thinning index. Revision states are loaded through their
 * loaders when first asked for, so attached summaries are preferred wherever they can answer
 * instead. The index, the current document heads, the deleted blocks and the storage order are
 * computed on first use and then kept. A derived graph carries the generation it came from, which
 * is what lets it say which objects changed.
 */
#include "vardle_storage/graph/vault_graph.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {
namespace {

// Graphs are numbered across the process: a memo or owner index that a graph
// of one thread left behind may meet a graph built on another thread, and
// must never take it for the same generation.
std::atomic<std::int64_t> gGenerationCounter{0};

// Author records repeat across every revision a replica wrote; one shared
// record per (kind, replicaId) and thread keeps a large vault small.
thread_local StringMap<Json> tSharedAuthors;

const auto kNoOrder = std::make_shared<const std::vector<std::string>>();
const auto kNoAnchors = std::make_shared<const VaultGraph::Anchors>();

// The strings in their order, each once.
std::vector<std::string> uniqueInOrder(std::vector<std::string> items) {
  // A list of fewer than two strings cannot hold a duplicate, so it needs no set.
  if (items.size() < 2) return items;
  StringSet seen;
  std::vector<std::string> unique;
  unique.reserve(items.size());
  // The set takes a copy before the string is moved into the result; the other way round it would
  // record a moved-from string. For example b, a, b gives b, a.
  for (std::string& item : items)
    if (seen.insert(item).second) unique.push_back(std::move(item));
  return unique;
}

Json stringOrEmpty(const Json& value) { return value.isString() ? value : Json(std::string()); }

// Callers get a reference, so the empty list has to outlive the call that returns it.
const JsonArray kNoParents;

// The list belongs to the revision record, and the reference is usable only as long as that record
// is. Parents that are missing or not an array read as an empty list.
const JsonArray& parentsOfRevision(const RevisionState& revision) {
  const Json& parents = revision.parents();
  return parents.isArray() ? parents.asArray() : kNoParents;
}

bool listsParent(const JsonArray& parents, std::string_view hash) {
  for (const Json& parent : parents) {
    if (parent.isString() && parent.asString() == hash) return true;
  }
  return false;
}

bool hasKind(const Json& value, std::string_view kind) {
  if (!value.isObject()) return false;
  const Json* found = value.find("kind");
  return found != nullptr && found->isString() && found->asString() == kind;
}

bool isLiveDocument(const ObjectSummary& summary) { return summary.kind == "document" && !summary.deleted; }

// Whether a head's state is a live document whose blocks hold the block id.
bool liveDocumentHolds(const Json& state, std::string_view blockId) {
  if (!hasKind(state, "document")) return false;
  const Json* deletedAt = state.find("deletedAt");
  if (deletedAt != nullptr && !deletedAt->isNull()) return false;
  const Json* data = state.find("data");
  if (data == nullptr || !data->isObject()) return false;
  const Json* blocks = data->find("blocksById");
  return blocks != nullptr && blocks->isObject() && blocks->asObject().contains(blockId);
}

}  // namespace

// --- RevisionState -----------------------------------------------------------

// The constructors check their arguments before the record's union member
// exists, so that a failure never leaves one to destroy.
RevisionState::RevisionState(Json revision, Json state, Loader loader)
    : revision_(requireSource(std::move(revision), state, loader)),
      objectId_(stringOrEmpty(revision_["objectId"])),
      revisionHash_(stringOrEmpty(revision_["revisionHash"])),
      cachedState_(std::move(state)),
      loader_(std::move(loader)) {}

// Called from the first initializer of both constructors, while state and loader have not been
// moved from yet. Passing this check is what guarantees that a revision with a null state has a
// loader to get one from.
Json RevisionState::requireSource(Json record, const Json& state, const Loader& loader) {
  if (state.isNull() && !loader) throw ArgumentError(vault_messages::kRevisionStateNeedsSource);
  return record;
}

// The revision hash and the encoded record share storage, and just one of them is alive. The
// destructor has to ask which, since destroying the other would treat foreign bytes as an object.
RevisionState::~RevisionState() {
  if (isEncoded())
    encoded_.~shared_ptr();
  else
    revisionHash_.~Json();
}

const std::string& RevisionState::textOf(const Json& value) noexcept {
  static const std::string kEmpty;
  return value.isString() ? value.asString() : kEmpty;
}

// An encoded revision answers from its own record, a plain one from its JSON. A plain record
// without the field gives the shared null value, so the returned reference is valid in either
// case.
const Json& RevisionState::parents() const noexcept {
  if (isEncoded()) return encoded_->parents;
  const Json* found = revision_.isObject() ? revision_.find("parents") : nullptr;
  return found != nullptr ? *found : Json::null();
}

const Json& RevisionState::deltaBase() const noexcept {
  return isEncoded() ? encoded_->deltaBase : deltaBaseOf(revision_);
}

RevisionState::RevisionState(std::shared_ptr<const EncodedRevision> revision, Json state, Loader loader)
    : revision_(requireSource(Json(), state, loader)),
      encoded_(requireRecord(std::move(revision))),
      cachedState_(std::move(state)),
      loader_(std::move(loader)) {}

// A record without its transaction is refused as well as a null one, so the encoded branches can
// dereference the pointer without checking it.
std::shared_ptr<const EncodedRevision> RevisionState::requireRecord(
    std::shared_ptr<const EncodedRevision> record) {
  if (!record || !record->transaction) throw ArgumentError(vault_messages::kEncodedRevisionMissing);
  return record;
}

// A null cached state means not loaded, and then a loader is present, because the constructors and
// both release methods keep it so. The loaded value stays cached until a release; a loader that
// returned null would be run again on the next call.
Json RevisionState::state() {
  if (!cachedState_.isNull()) return cachedState_;
  Json loaded = loader_();
  cachedState_ = loaded;
  return loaded;
}

// Without a loader the state could not be rebuilt, so it is kept and the call does nothing.
void RevisionState::release() {
  if (loader_) cachedState_ = Json();
}

// The loader is checked before anything is changed, so a refused call leaves the old loader and
// the cached state as they were.
void RevisionState::releaseWith(Loader loader) {
  if (!loader) throw ArgumentError(vault_messages::kRevisionStateNeedsSource);
  loader_ = std::move(loader);
  cachedState_ = Json();
}

// Lets a caller that already has the decoded state spare the loader its work. A state already
// cached wins and the argument is then not even checked; otherwise its id must equal this
// revision's object id.
void RevisionState::adoptState(const Json& state) {
  if (!cachedState_.isNull()) return;
  const Json* id = state.isObject() ? state.find("id") : nullptr;
  if (id == nullptr || !id->isString() || id->asString() != objectId())
    throw FormatError(vault_messages::kStateOfAnotherObject);
  cachedState_ = state;
}

// --- VaultGraph: construction ------------------------------------------------

VaultGraph::VaultGraph(Contents contents)
    : generation_(gGenerationCounter.fetch_add(1, std::memory_order_relaxed) + 1),
      vaultId_(std::move(contents.vaultId)),
      states_(std::move(contents.states)),
      unresolved_(std::move(contents.unresolved)),
      transactions_(std::move(contents.transactions)),
      issues_(uniqueInOrder(std::move(contents.issues))),
      unsupportedFeatures_(std::move(contents.unsupportedFeatures)),
      baseOrder_(contents.baseOrder ? std::move(contents.baseOrder) : kNoOrder),
      movedToEnd_(contents.movedToEnd ? std::move(contents.movedToEnd) : kNoOrder),
      presetByObject_(std::move(contents.presetByObject)),
      thinning_(contents.thinning ? std::move(contents.thinning) : ThinningIndex::empty()),
      anchors_(contents.anchors ? std::move(contents.anchors) : kNoAnchors),
      files_(std::move(contents.files)),
      baseGeneration_(contents.baseGeneration),
      changedObjectIds_(contents.changedObjectIds.begin(), contents.changedObjectIds.end()),
      summaries_(std::move(contents.summaries)) {}

// Graphs built this way get an empty thinning index, no anchors and no ids moved to the end, as
// those Contents fields keep their defaults.
VaultGraph::VaultGraph(std::string vaultId, RevisionStates states, JsonObject unresolved,
                       TransactionTable transactions, std::vector<std::string> issues,
                       std::vector<std::string> unsupportedFeatures,
                       std::shared_ptr<const std::vector<std::string>> baseOrder,
                       std::shared_ptr<const RevisionsByObject> presetByObject)
    : VaultGraph(Contents{.vaultId = std::move(vaultId),
                          .states = std::move(states),
                          .unresolved = std::move(unresolved),
                          .transactions = std::move(transactions),
                          .issues = std::move(issues),
                          .unsupportedFeatures = std::move(unsupportedFeatures),
                          .baseOrder = std::move(baseOrder),
                          .presetByObject = std::move(presetByObject)}) {}

// Thinning, anchors and files are shared with the previous graph. The base generation makes
// changedSince trust changedObjectIds, so the caller must fill those ids with the changes against
// this same previous graph.
void VaultGraph::Contents::deriveFrom(const VaultGraph& previous) {
  thinning = previous.thinning_;
  anchors = previous.anchors_;
  files = previous.files_;
  baseGeneration = previous.generation_;
}

// Changed objects go to the end of the storage order. With a, b moved earlier and b, c changed
// now, the moved list becomes a, b, c and the long base order is shared, not copied. Ids are
// appended as given, so changedIds should name each object once.
void VaultGraph::Contents::takeOrder(const VaultGraph& source, const std::vector<std::string>& changedIds) {
  const StringSet changed(changedIds.begin(), changedIds.end());
  auto moved = std::make_shared<std::vector<std::string>>();
  for (const std::string& id : source.movedToEnd())
    if (!changed.contains(id)) moved->push_back(id);
  moved->insert(moved->end(), changedIds.begin(), changedIds.end());
  // Past this limit the moved ids are folded into a new base order, which costs one full copy but
  // keeps the moved list short for the derivations that follow.
  if (moved->size() <= kMaxMovedToEnd) {
    baseOrder = source.baseOrder_;
    movedToEnd = std::move(moved);
    return;
  }
  auto folded = std::make_shared<std::vector<std::string>>();
  folded->reserve(source.storageOrder().size() + changedIds.size());
  for (const std::string& id : source.storageOrder())
    if (!changed.contains(id)) folded->push_back(id);
  folded->insert(folded->end(), changedIds.begin(), changedIds.end());
  baseOrder = std::move(folded);
  // The constructor turns this null into the shared empty list, so the folded order is then used
  // as it stands.
  movedToEnd = nullptr;
}

// Keeps the rule set by the constructor that an issue code is listed once.
void VaultGraph::recordOwnerCheckIssue(std::string_view code) {
  if (std::find(issues_.begin(), issues_.end(), code) == issues_.end()) issues_.emplace_back(code);
}

const std::vector<std::string>& VaultGraph::movedToEnd() const noexcept { return *movedToEnd_; }

StringMap<std::string> VaultGraph::takeEncodedReadInspections() {
  StringMap<std::string> taken = std::move(readInspections_);
  // A moved-from map is valid but has unspecified contents, so it is emptied explicitly; otherwise
  // the same inspections might be handed out twice.
  readInspections_ = {};
  return taken;
}

// Drains the same map as takeEncodedReadInspections, so whichever of the two is called first gets
// the entries. One that does not decode is dropped and the rest are still returned.
StringMap<Json> VaultGraph::takeReadInspections() {
  StringMap<Json> decoded;
  for (auto& [revisionHash, encoded] : takeEncodedReadInspections()) {
    try {
      decoded.insert_or_assign(revisionHash, head_facts::decodeFacts(encoded));
    } catch (const FormatError&) {
    }
  }
  return decoded;
}

// --- VaultGraph: per-object index and heads ----------------------------------

namespace {

// The positions of an object's heads in its list, by the rule of
// `VaultGraph::markHeads`.
std::vector<std::size_t> headPositions(std::span<const ObjectRevision> entries,
                                       const ThinningIndex& thinning) {
  // A head is a revision that was not removed and that no other remaining revision of the object
  // names, either as a parent or among its kept ancestors. Parents named by removed revisions do
  // not count.
  const StringSet& removed = thinning.removedRevisions;
  std::vector<std::size_t> live;
  live.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (removed.empty() || !removed.contains(entries[i].revisionHash())) live.push_back(i);
  }
  // With a single remaining revision there is no other to supersede it, so it is the head.
  if (live.size() <= 1) return live;

  const StringMap<StringSet>& kept = thinning.keptAncestors;
  std::vector<std::size_t> result;
  if (live.size() > 8) {
    // A sorted list of views: most objects have a handful to a few dozen
    // revisions, and a table of nodes would cost an allocation per parent.
    std::vector<std::string_view> named;
    for (const std::size_t i : live) {
      for (const Json& parent : parentsOfRevision(*entries[i].state)) {
        if (parent.isString()) named.push_back(parent.asString());
      }
      // Suppose C lists B as its parent, B was thinned away, and the kept ancestors of C hold A.
      // Without this step A would be named by nobody and would show up as a second head beside C.
      const auto ancestors = kept.find(entries[i].revisionHash());
      if (ancestors != kept.end())
        named.insert(named.end(), ancestors->second.begin(), ancestors->second.end());
    }
    // The binary search below relies on this order. Duplicates are harmless, and the views stay
    // valid because the records they point into are not touched here.
    std::sort(named.begin(), named.end());
    for (const std::size_t i : live) {
      if (!std::binary_search(named.begin(), named.end(), std::string_view(entries[i].revisionHash())))
        result.push_back(i);
    }
    return result;
  }

  // A handful of revisions: a pairwise scan is cheaper than building a set.
  const JsonArray* parents[8];
  // Both arrays are sized by the threshold of the branch above, which leaves at most eight
  // revisions here. Raising that threshold means enlarging them too.
  const StringSet* ancestors[8];
  for (std::size_t k = 0; k < live.size(); ++k) {
    parents[k] = &parentsOfRevision(*entries[live[k]].state);
    const auto found = kept.find(entries[live[k]].revisionHash());
    ancestors[k] = found == kept.end() ? nullptr : &found->second;
  }
  for (const std::size_t candidate : live) {
    const std::string& hash = entries[candidate].revisionHash();
    bool named = false;
    for (std::size_t k = 0; k < live.size() && !named; ++k) {
      named = listsParent(*parents[k], hash) || (ancestors[k] != nullptr && ancestors[k]->contains(hash));
    }
    if (!named) result.push_back(candidate);
  }
  return result;
}

// An empty list counts as marked, and forEachHead then visits nothing.
bool allMarked(const ObjectRevisions& entries) {
  return std::none_of(entries.begin(), entries.end(),
                      [](const ObjectRevision& entry) { return entry.mark == HeadMark::unknown; });
}

// Calls `visit` with each head of an object's list in entry order: read
// from its marks, or found by the scan when one is not marked.
template <typename Visit>
void forEachHead(const ObjectRevisions& entries, const ThinningIndex& thinning, const Visit& visit) {
  // One unmarked entry makes the marks of the whole list unusable: it may name an entry that is
  // still marked as head, so all heads are found afresh.
  if (!allMarked(entries)) {
    for (const std::size_t position : headPositions(entries, thinning))
      visit(entries[position]);
    return;
  }
  for (const ObjectRevision& entry : entries)
    if (entry.mark == HeadMark::head) visit(entry);
}

}  // namespace

// Every mark is cleared first, so a former head loses its mark and no entry stays unknown. Call it
// again after entries are added or removed, with the thinning index of the graph that will use the
// list.
void VaultGraph::markHeads(ObjectRevisions& entries, const ThinningIndex& thinning) {
  for (ObjectRevision& entry : entries)
    entry.mark = HeadMark::notHead;
  for (const std::size_t position : headPositions(entries, thinning))
    entries[position].mark = HeadMark::head;
}

const RevisionsByObject& VaultGraph::byObject() const {
  // A preset index is taken as it is and not compared with the states, so whoever supplies it must
  // keep the two in step.
  if (presetByObject_) return *presetByObject_;
  if (!byObject_) {
    auto built = std::make_shared<RevisionsByObject>();
    for (const auto& [hash, state] : states_)
      built->getOrInsert(state->objectId()).push_back(ObjectRevision{state});
    // Marking waits until all revisions are grouped, because a revision met later may supersede
    // one met earlier.
    for (const std::string& objectId : built->keys())
      markHeads(*built->findMutable(objectId), *thinning_);
    byObject_ = std::move(built);
  }
  return *byObject_;
}

// An empty set means nothing changed; no value means it cannot be told, and the caller must assume
// anything may have. For a graph of generation 7 derived from 5, asking since 7 gives the empty
// set, since 5 the changed ids, and since 6 no value.
std::optional<ObjectIdSet> VaultGraph::changedSince(std::optional<std::int64_t> since) const {
  if (!since) return std::nullopt;
  if (*since == generation_) return ObjectIdSet{};
  if (*since == baseGeneration_) return changedObjectIds_;
  return std::nullopt;
}

// More than one head means that revisions diverged and the object is in conflict.
std::vector<RevisionStatePtr> VaultGraph::heads(std::string_view objectId) const {
  const ObjectRevisions* entries = byObject().find(objectId);
  if (entries == nullptr || entries->empty()) return {};
  std::vector<RevisionStatePtr> result;
  forEachHead(*entries, *thinning_, [&result](const ObjectRevision& head) { result.push_back(head.state); });
  return result;
}

// Counts without collecting the heads, which saves copying a shared pointer for each.
std::size_t VaultGraph::headCount(std::string_view objectId) const {
  const ObjectRevisions* entries = byObject().find(objectId);
  if (entries == nullptr || entries->empty()) return 0;
  std::size_t count = 0;
  forEachHead(*entries, *thinning_, [&count](const ObjectRevision&) { ++count; });
  return count;
}

// Only an object with two or more heads has a conflict id. It is a digest of the object id and the
// head hashes, so it changes as soon as the set of heads does.
std::optional<std::string> VaultGraph::conflictId(std::string_view objectId) const {
  const std::vector<RevisionStatePtr> current = heads(objectId);
  if (current.size() < 2) return std::nullopt;
  std::vector<std::string> hashes;
  hashes.reserve(current.size());
  for (const RevisionStatePtr& head : current)
    hashes.push_back(head->revisionHash());
  // Sorting makes the id independent of the order in which the heads arrived: heads x, y and y, x
  // give the same one. The ordering goes into the digest, so another comparison could yield other
  // ids for the same conflict.
  std::sort(hashes.begin(), hashes.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  JsonArray sorted;
  sorted.reserve(hashes.size());
  for (std::string& hash : hashes)
    sorted.emplace_back(std::move(hash));
  const Json key = Json::object({{"objectId", Json(objectId)}, {"heads", Json(std::move(sorted))}});
  return canonical::stableIdFromDigest(canonical::jsonHash(key));
}

// The span looks into the index of this graph and must not outlive it.
std::span<const ObjectRevision> VaultGraph::revisionsOf(std::string_view objectId) const {
  const ObjectRevisions* entries = byObject().find(objectId);
  if (entries == nullptr) return {};
  return *entries;
}

const std::vector<std::string>& VaultGraph::objectIds() const { return byObject().keys(); }

// --- VaultGraph: summaries ---------------------------------------------------

const ObjectSummary* VaultGraph::attachedSummary(std::string_view objectId) const {
  if (!summaries_) return nullptr;
  return summaries_->find(objectId);
}

// Unlike summary, this returns an attached summary even when the object has several heads or none.
std::optional<ObjectSummary> VaultGraph::knownSummary(std::string_view objectId) const {
  if (const ObjectSummary* attached = attachedSummary(objectId)) return *attached;
  return summary(objectId);
}

std::optional<ObjectSummary> VaultGraph::summary(std::string_view objectId) const {
  const ObjectSummary* attached = attachedSummary(objectId);
  const std::vector<RevisionStatePtr> current = heads(objectId);
  // No value covers both an object without heads and one in conflict. The heads are checked before
  // the attached summary is used, so a conflict is not hidden by it.
  if (current.size() != 1) return std::nullopt;
  if (attached != nullptr) return *attached;
  return ObjectSummary::of(current.front()->state());
}

void VaultGraph::attachSummaries(std::shared_ptr<const SummaryMap> summaries,
                                 std::shared_ptr<const SummaryMap> base,
                                 std::optional<std::vector<std::string>> changedObjectIds) {
  summaries_ = std::move(summaries);
  // Changes are recorded only when both the base map and the ids are given. A delta uses them only
  // if the older graph holds that very map, so base must be the same shared pointer and not an
  // equal copy.
  if (base && changedObjectIds) {
    SummaryChanges changes{std::move(base), {}};
    for (std::string& id : *changedObjectIds)
      changes.changedObjectIds.set(std::move(id), true);
    summaryChanges_ = std::move(changes);
  } else {
    summaryChanges_.reset();
  }
}

// --- VaultGraph: parents through thinning and state bases ---------------------

std::vector<std::string> VaultGraph::parentsOf(std::string_view revisionHash) const {
  const RevisionStatePtr* found = states_.find(revisionHash);
  if (found == nullptr) return {};
  const JsonArray& parents = parentsOfRevision(**found);
  const StringMap<StringSet>& kept = thinning_->keptAncestors;
  const auto extra = kept.find(revisionHash);

  // True for a revision without parents as well, which then takes the short path and returns an
  // empty list.
  const bool allHeld = std::all_of(parents.begin(), parents.end(), [this](const Json& parent) {
    return parent.isString() && states_.contains(parent.asString());
  });
  // When nothing was thinned away the parents come back in recorded order; the walk below returns
  // them sorted instead.
  if (extra == kept.end() && allHeld) {
    std::vector<std::string> stored;
    stored.reserve(parents.size());
    for (const Json& parent : parents)
      stored.push_back(parent.asString());
    return stored;
  }

  // A parent removed by thinning stands for its kept ancestors, which may in
  // turn have been removed; walk until held revisions are reached.
  StringSet visited;
  std::vector<std::string> result;
  std::vector<std::string> pending;
  for (const Json& parent : parents) {
    if (parent.isString()) pending.push_back(parent.asString());
  }
  if (extra != kept.end()) pending.insert(pending.end(), extra->second.begin(), extra->second.end());
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    std::string hash = std::move(pending.back());
    pending.pop_back();
    // Branches can meet again in a common ancestor; each hash is followed once, which also ends
    // the walk if the links form a loop.
    if (!visited.insert(hash).second) continue;
    if (states_.contains(hash)) {
      result.push_back(std::move(hash));
      continue;
    }
    const auto ancestors = kept.find(hash);
    // A hash that is neither held nor listed with kept ancestors leads nowhere and is left out of
    // the result.
    if (ancestors != kept.end())
      pending.insert(pending.end(), ancestors->second.begin(), ancestors->second.end());
  }
  std::sort(result.begin(), result.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  return result;
}

std::optional<std::string> VaultGraph::stateBaseOf(std::string_view revisionHash) const {
  const auto anchor = anchors_->find(revisionHash);
  // An anchor overrides what the record says. If its base is not a string the revision has no base
  // at all, and the record's delta base must not be used in its place.
  if (anchor != anchors_->end()) {
    if (anchor->second.base.isString()) return anchor->second.base.asString();
    return std::nullopt;
  }
  const RevisionStatePtr* found = states_.find(revisionHash);
  if (found == nullptr) return std::nullopt;
  const Json& base = (*found)->deltaBase();
  if (!base.isString()) return std::nullopt;
  return base.asString();
}

// --- VaultGraph: current documents and deleted blocks --------------------------

const OrderedMap<std::string>& VaultGraph::currentDocumentHeads() const {
  // Works in two passes over all revisions without building the per-object index: first collect
  // every named hash, then look for objects with exactly one revision that is neither named nor
  // removed.
  if (currentDocumentHeads_) return *currentDocumentHeads_;

  // Views into the graph's own revision records and thinning index, which
  // outlive this computation; saves copying every parent hash.
  std::unordered_set<std::string_view> named;
  named.reserve(states_.size());
  for (const auto& [hash, state] : states_) {
    for (const Json& parent : parentsOfRevision(*state)) {
      if (parent.isString()) named.insert(parent.asString());
    }
  }
  for (const auto& [hash, ancestors] : thinning_->keptAncestors)
    named.insert(ancestors.begin(), ancestors.end());

  // Object id to its only unnamed revision; null once a second one shows up.
  std::unordered_map<std::string_view, const RevisionStatePtr*> single;
  // The hash map has no dependable iteration order, so the order in which objects were met is kept
  // separately and decides the order of the result.
  std::vector<std::string_view> firstRecorded;
  const StringSet& removed = thinning_->removedRevisions;
  for (const auto& [hash, state] : states_) {
    if (named.contains(hash) || removed.contains(hash)) continue;
    const auto [entry, inserted] = single.try_emplace(state->objectId(), &state);
    if (inserted) {
      firstRecorded.push_back(state->objectId());
    } else {
      // The entry is nulled and not erased: after an erase, a third unnamed revision would be
      // inserted anew and pass for the only head.
      entry->second = nullptr;
    }
  }

  auto result = std::make_unique<OrderedMap<std::string>>();
  for (const std::string_view objectId : firstRecorded) {
    const RevisionStatePtr* head = single.at(objectId);
    // An object in conflict has no single current document and is left out.
    if (head == nullptr) continue;
    const ObjectSummary* attached = attachedSummary(objectId);
    const bool live =
        attached != nullptr ? isLiveDocument(*attached) : isLiveDocument(ObjectSummary::of((*head)->state()));
    if (live) result->set(std::string(objectId), (*head)->revisionHash());
  }
  // Stored only once complete, so if loading a state throws, the next call starts over and does
  // not find a partial result.
  currentDocumentHeads_ = std::move(result);
  return *currentDocumentHeads_;
}

const StringSet& VaultGraph::deletedBlocks() const {
  if (deletedBlocks_) return *deletedBlocks_;
  auto result = std::make_unique<StringSet>();
  for (const auto& [hash, state] : states_) {
    // Only a document delta deletes blocks; other records are not decoded.
    if (state->deltaBase().isNull()) continue;
    // The payload reference below points into this record, so the record has to stay a named
    // local.
    const Json record = state->revision();
    const Json& payload = record["payload"];
    if (!hasKind(payload, "document_delta")) continue;
    const Json* deleted = payload.find("deleteBlockIds");
    if (deleted == nullptr || !deleted->isArray()) continue;
    for (const Json& blockId : deleted->asArray()) {
      if (blockId.isString()) result->insert(blockId.asString());
    }
  }
  // Adds the deletions listed in the thinning index, so they count even where no held delta names
  // them.
  for (const auto& [objectId, blockIds] : thinning_->deletedBlocks)
    result->insert(blockIds.begin(), blockIds.end());
  deletedBlocks_ = std::move(result);
  return *deletedBlocks_;
}

// A recorded deletion is not enough: the block may still stand in another head or have come back
// later. It counts as deleted only if no live document head holds it, heads in conflict included.
bool VaultGraph::isDeletedBlock(std::string_view blockId) const {
  if (!deletedBlocks().contains(blockId)) return false;
  for (const auto& [objectId, revisions] : byObject()) {
    const ObjectSummary* attached = attachedSummary(objectId);
    // An attached summary that rules the object out spares loading its head states, which is the
    // costly part of this scan.
    if (attached != nullptr && !isLiveDocument(*attached)) continue;
    for (const RevisionStatePtr& head : heads(objectId)) {
      if (liveDocumentHolds(head->state(), blockId)) return false;
    }
  }
  return true;
}

// --- VaultGraph: storage order -------------------------------------------------

const std::vector<std::string>& VaultGraph::storageOrder() const {
  if (storageOrderCache_) return *storageOrderCache_;
  // With nothing moved the base order itself is shared as the result, without a copy.
  if (movedToEnd_->empty()) {
    storageOrderCache_ = baseOrder_;
    return *storageOrderCache_;
  }
  // Moved ids are taken out of their old place and appended. Base a, b, c with a moved gives b, c,
  // a; a moved id that the base lacks is simply added at the end.
  const StringSet moved(movedToEnd_->begin(), movedToEnd_->end());
  auto order = std::make_shared<std::vector<std::string>>();
  order->reserve(baseOrder_->size() + movedToEnd_->size());
  for (const std::string& id : *baseOrder_) {
    if (!moved.contains(id)) order->push_back(id);
  }
  order->insert(order->end(), movedToEnd_->begin(), movedToEnd_->end());
  storageOrderCache_ = std::move(order);
  return *storageOrderCache_;
}

// A graph without a recorded storage order falls back to the order of its index, so bulk work
// still reaches each object.
const std::vector<std::string>& VaultGraph::bulkOrder() const {
  const std::vector<std::string>& order = storageOrder();
  return order.empty() ? objectIds() : order;
}

// --- VaultGraph: manifest and shared records -------------------------------------

VaultGraph::ManifestInfo VaultGraph::readManifest(const std::string& vaultDirectory, FileSystem& files) {
  VaultManifest manifest = readVaultManifest(vaultDirectory, files);
  return ManifestInfo{std::move(manifest.unsupportedFeatures), std::move(manifest.vaultId)};
}

Json VaultGraph::sharedAuthor(const Json& author) {
  // Only a record made of exactly these two strings is shared. One with a further field is
  // returned as it came, since the key would not tell it from a record without that field.
  if (!author.isObject() || author.size() != 2) return author;
  const Json* kind = author.find("kind");
  const Json* replicaId = author.find("replicaId");
  if (kind == nullptr || !kind->isString() || replicaId == nullptr || !replicaId->isString()) return author;
  // One scratch key per thread: almost every lookup finds a record, and
  // needs no key of its own.
  thread_local std::string key;
  key.assign(kind->asString());
  // The separator keeps the pairs apart: without it, kind ab with replica c and kind a with
  // replica bc would share one key.
  key.push_back('\0');
  key += replicaId->asString();
  if (const auto found = tSharedAuthors.find(key); found != tSharedAuthors.end()) return found->second;
  // The table stores its own copy of the key, so the scratch string keeps its buffer for the next
  // lookup.
  return tSharedAuthors.emplace(key, author).first->second;
}

}  // namespace vardle
