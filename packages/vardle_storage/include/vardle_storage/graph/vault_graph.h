#pragma once

// The in-memory revision graph of one vault and the per-revision view it
// hands out.
//
// A `VaultGraph` holds every accepted transaction, every revision whose state
// could be resolved (as a `RevisionState`), the revisions left without a
// state, and the issue codes met while building it. It is built once and then
// only read: the queries below compute a few tables on first use, load and
// keep states on demand, and take attached summaries, but change nothing
// else. A graph that lists an issue code or holds unresolved revisions is
// incomplete: writers and maintenance refuse it, readers use what it holds.
//
// Threads: a graph, its revision states and the per-thread table of shared
// author records belong to the thread that built them and are used without
// locks; generations are numbered across the process. Another thread
// receives a graph as a delta (`deltaFrom`) and patches its own (`patched`).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/object_id_set.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/ordered_map.h"
#include "vardle_storage/graph/transaction_table.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

// One revision held by a graph: the stored revision record and its aggregate
// state, loaded on demand. Several graph generations of one thread share the
// same object, so loading or releasing through one affects all of them.
//
// The record is held as a value tree, or (in a lean graph) encoded with its
// transaction (transaction_table.h): `revision()` then decodes it on each
// call, and the fields the graph reads often (ids, parents, a delta's base)
// stay values beside the bytes.
//
// Invariant: a revision state always has a loaded state, a loader, or both.
// A state without a loader (verified while the graph was built) stays loaded
// until the graph code gives the revision a loader.
class RevisionState {
 public:
  using Loader = std::function<Json()>;

  // ArgumentError "Revision state needs a state or a loader" when `state` is
  // null and `loader` is empty.
  RevisionState(Json revision, Json state, Loader loader = {});
  // A revision kept encoded from the start; the same failure, and
  // ArgumentError "Encoded revision is missing" for a null record.
  RevisionState(std::shared_ptr<const EncodedRevision> revision, Json state, Loader loader = {});

  RevisionState(const RevisionState&) = delete;
  RevisionState& operator=(const RevisionState&) = delete;
  ~RevisionState();

  // The stored revision record; decoded for an encoded one (the codec's
  // FormatError should its bytes not decode). A value: hold it in a local
  // before taking a reference to one of its members.
  Json revision() const { return isEncoded() ? encoded_->record() : revision_; }
  // `revision.objectId` and `revision.revisionHash` (empty when not strings).
  const std::string& objectId() const noexcept {
    return isEncoded() ? textOf(encoded_->objectId) : objectId_.asString();
  }
  const std::string& revisionHash() const noexcept {
    return isEncoded() ? textOf(encoded_->revisionHash) : revisionHash_.asString();
  }
  // `revision.parents` (null when missing), and a document delta's
  // `payload.baseRevisionHash` (null for any other payload); neither decodes.
  const Json& parents() const noexcept;
  const Json& deltaBase() const noexcept;
  bool isEncoded() const noexcept { return objectId_.isNull(); }
  // The encoded record, or null while a tree is held.
  std::shared_ptr<const EncodedRevision> encodedRevision() const noexcept {
    return isEncoded() ? encoded_ : nullptr;
  }

  // The state, loading it through the loader when it is not loaded; a failing
  // loader's error propagates and nothing is kept, so a later call retries.
  Json state();
  // The loaded state, or null.
  const Json& cachedState() const noexcept { return cachedState_; }
  bool isLoaded() const noexcept { return !cachedState_.isNull(); }
  bool hasLoader() const noexcept { return static_cast<bool>(loader_); }
  const Loader& loader() const noexcept { return loader_; }

  // Drops the state when it can be rebuilt (a loader exists); otherwise keeps it.
  void release();
  // Installs a loader and drops the state.
  void releaseWith(Loader loader);
  // Takes a state computed elsewhere (the vault worker's own graph) without
  // verifying its hash again. Nothing happens when a state is loaded;
  // FormatError "State of another object" when its `id` is not this
  // revision's object. The loader stays, so the state can be released later.
  void adoptState(const Json& state);

 private:
  static const std::string& textOf(const Json& value) noexcept;
  // The argument, or the constructors' ArgumentErrors.
  static Json requireSource(Json record, const Json& state, const Loader& loader);
  static std::shared_ptr<const EncodedRevision> requireRecord(std::shared_ptr<const EncodedRevision> record);

  // A record held as a tree: the tree, and its id and hash as strings that
  // share the record's own values (which a large graph would otherwise hold
  // twice). A record held encoded: a null tree, a null `objectId_` (which
  // tells the two apart), and `encoded_`, which holds the id and hash.
  // A state is no larger either way.
  Json revision_;
  Json objectId_;
  union {
    Json revisionHash_;
    std::shared_ptr<const EncodedRevision> encoded_;
  };
  Json cachedState_;
  Loader loader_;
};

using RevisionStatePtr = std::shared_ptr<RevisionState>;
using RevisionStates = OrderedMap<RevisionStatePtr>;

// Whether a revision is one of its object's heads, as marked when its
// object's list was made (`VaultGraph::markHeads`); `unknown` in a list made
// without marks, whose heads `VaultGraph::heads` then finds by scanning.
enum class HeadMark : std::uint8_t { unknown, head, notHead };

// One revision of an object as the per-object index lists it. Its hash is
// the state's own (the index of a large graph holds no copy of each).
struct ObjectRevision {
  RevisionStatePtr state;
  HeadMark mark = HeadMark::unknown;
  const std::string& revisionHash() const noexcept { return state->revisionHash(); }
};
using ObjectRevisions = std::vector<ObjectRevision>;
// Object id to its revisions, in the order the graph took them in.
using RevisionsByObject = OrderedMap<ObjectRevisions>;

// Object id to its attached summary, in the order attached. Copies share
// their entries, so a summary carried over into a derived map stays the same
// object.
using SummaryMap = OrderedMap<ObjectSummary>;

// Issue codes a graph may carry.
namespace graph_issue {
inline constexpr char kNonRegularTransaction[] = "non_regular_transaction";
inline constexpr char kInvalidTransaction[] = "invalid_transaction";
inline constexpr char kInvalidPack[] = "invalid_pack";
inline constexpr char kInvalidState[] = "invalid_state";
inline constexpr char kInvalidThinningRecord[] = "invalid_thinning_record";
inline constexpr char kTopicCycle[] = "topic_cycle";
inline constexpr char kDuplicateBlockOwner[] = "duplicate_block_owner";
}  // namespace graph_issue

struct VaultGraphDelta;

class VaultGraph {
 public:
  // What `readManifest` reports: the required features this build does not
  // support (empty when it supports them all) and the vault id.
  struct ManifestInfo {
    std::vector<std::string> requiredFeatures;
    std::string vaultId;
  };

  // The summaries a graph was derived from and the objects whose summary
  // changed since, so that a delta can be computed from the changed ids alone.
  struct SummaryChanges {
    std::shared_ptr<const SummaryMap> base;
    OrderedMap<bool> changedObjectIds;
  };

  // State anchors of revisions kept by history thinning, by revision hash.
  using Anchors = StringMap<StateAnchor>;

  // Objects moved to the end of the storage order that a graph lists apart
  // from its shared base order; more are folded into a new base order.
  static constexpr std::size_t kMaxMovedToEnd = 20000;

  // Everything a graph is built from. A full build fills the first block; a
  // graph derived from another one (extension, patching) also fills the
  // second, usually through `deriveFrom` and `takeOrder`.
  struct Contents {
    std::string vaultId{};
    RevisionStates states{};
    JsonObject unresolved{};
    TransactionTable transactions{};
    // Issue codes met so far; a code listed twice is kept once.
    std::vector<std::string> issues{};
    std::vector<std::string> unsupportedFeatures{};
    // The storage order as built; null for none.
    std::shared_ptr<const std::vector<std::string>> baseOrder{};
    // Handed in by the build or a derived graph instead of building it from
    // `states`; its lists' head marks must follow `thinning` (lists without
    // marks are scanned by `heads`).
    std::shared_ptr<const RevisionsByObject> presetByObject{};
    // Null for none.
    std::shared_ptr<const ThinningIndex> thinning{};
    // Null for none.
    std::shared_ptr<const Anchors> anchors{};
    // The file system the graph was opened through, from which spilled
    // snapshot states are read back; null for a graph built without files
    // (none of its states is spilled).
    std::shared_ptr<FileSystem> files{};

    // Objects moved to the end of the storage order since `baseOrder` was
    // built; null for none.
    std::shared_ptr<const std::vector<std::string>> movedToEnd{};
    std::optional<std::int64_t> baseGeneration{};
    // Objects changed relative to `baseGeneration`, in the order met; an id
    // listed twice is kept once.
    std::vector<std::string> changedObjectIds{};
    // Summaries carried over from the graph this one is derived from; null
    // for none.
    std::shared_ptr<const SummaryMap> summaries{};

    // Takes the thinning index, anchors and file system of `previous` (a
    // graph derived from it was opened with the same ones) and its
    // generation as the base generation.
    void deriveFrom(const VaultGraph& previous);
    // The storage order after `changedIds` (ascending, unique) changed since
    // `source`: those objects move to the end, behind objects moved earlier.
    // The source's base order is shared, and the moved ids listed apart,
    // until more than `kMaxMovedToEnd` have moved; then the whole order is
    // folded into a new base order and nothing is listed apart.
    void takeOrder(const VaultGraph& source, const std::vector<std::string>& changedIds);
  };

  // Builds a graph; takes the next generation of the process, so no two
  // graphs, built on any threads, share one.
  explicit VaultGraph(Contents contents);
  // Plain construction of a graph from a full build, as above.
  VaultGraph(std::string vaultId, RevisionStates states, JsonObject unresolved, TransactionTable transactions,
             std::vector<std::string> issues, std::vector<std::string> unsupportedFeatures,
             std::shared_ptr<const std::vector<std::string>> baseOrder,
             std::shared_ptr<const RevisionsByObject> presetByObject = nullptr);

  VaultGraph(const VaultGraph&) = delete;
  VaultGraph& operator=(const VaultGraph&) = delete;

  // --- What the open adds after building -----------------------------------

  // Records an issue the owner check found after the states were resolved
  // ("topic_cycle", "duplicate_block_owner"); a code listed already is not
  // listed again. Only the open that built the graph calls it, before the
  // graph is handed out.
  void recordOwnerCheckIssue(std::string_view code);

  // Inspection results gathered while reading files, by revision hash, each
  // encoded (head_facts::encodeFacts); taken once, either way: encoded, for
  // a caller that decodes each as it takes it in, or all decoded (an entry
  // whose bytes do not decode is left out).
  void setReadInspections(StringMap<std::string> encoded) { readInspections_ = std::move(encoded); }
  StringMap<std::string> takeEncodedReadInspections();
  StringMap<Json> takeReadInspections();

  // --- Contents ---------------------------------------------------------------

  std::int64_t generation() const noexcept { return generation_; }
  const std::string& vaultId() const noexcept { return vaultId_; }
  // Every revision whose state was resolved, in the order the graph took them.
  const RevisionStates& states() const noexcept { return states_; }
  // Accepted revisions that got no state, by revision hash.
  const JsonObject& unresolved() const noexcept { return unresolved_; }
  // Every accepted transaction by transaction id (kept encoded in a lean
  // graph: see TransactionTable).
  const TransactionTable& transactions() const noexcept { return transactions_; }
  // Issue codes of this open, each once, in the order first met.
  const std::vector<std::string>& issues() const noexcept { return issues_; }
  const std::vector<std::string>& unsupportedFeatures() const noexcept { return unsupportedFeatures_; }
  const std::vector<std::string>& baseOrder() const noexcept { return *baseOrder_; }
  const std::shared_ptr<const std::vector<std::string>>& sharedBaseOrder() const noexcept {
    return baseOrder_;
  }
  // Objects that later generations moved to the end of the storage order.
  const std::vector<std::string>& movedToEnd() const noexcept;
  const std::shared_ptr<const RevisionsByObject>& presetByObject() const noexcept { return presetByObject_; }
  // Thinning records the graph was opened with; never null, shared by
  // derived graphs.
  const std::shared_ptr<const ThinningIndex>& thinning() const noexcept { return thinning_; }
  const Anchors& anchors() const noexcept { return *anchors_; }
  const std::shared_ptr<const Anchors>& sharedAnchors() const noexcept { return anchors_; }
  // The file system the graph was opened through (see Contents::files).
  const std::shared_ptr<FileSystem>& fileSystem() const noexcept { return files_; }
  // Generation of the graph this one was derived from; none after a full open.
  const std::optional<std::int64_t>& baseGeneration() const noexcept { return baseGeneration_; }
  // Objects changed relative to `baseGeneration`, as a set and in the order
  // the derivation met them.
  const ObjectIdSet& changedObjectIds() const noexcept { return changedObjectIds_; }
  const std::vector<std::string>& changedObjectOrder() const noexcept { return changedObjectIds_.inOrder(); }
  // True when the graph lists an issue or holds unresolved revisions.
  bool isIncomplete() const noexcept { return !issues_.empty() || !unresolved_.empty(); }

  // --- Queries ---------------------------------------------------------------

  // The object's current heads in entry order; empty for an unknown object.
  // More than one head means a conflict. Revisions removed by thinning are
  // never heads; kept ancestors count as parents. Read from the head marks
  // of the object's list, without looking at parents; a list without marks
  // is scanned.
  std::vector<RevisionStatePtr> heads(std::string_view objectId) const;
  // How many heads the object has (that of `heads`), without a list.
  std::size_t headCount(std::string_view objectId) const;
  // A stable id of the object's set of heads, the same on every replica;
  // none when the object has fewer than two heads.
  std::optional<std::string> conflictId(std::string_view objectId) const;
  // The summary of an object with exactly one head: the attached one, or one
  // computed from the head's state (which is loaded and kept). None for an
  // unknown or conflicted object, even when a summary is attached.
  std::optional<ObjectSummary> summary(std::string_view objectId) const;
  // The attached summary, or null. Valid while the attached map is.
  const ObjectSummary* attachedSummary(std::string_view objectId) const;
  // The attached summary whatever the number of heads (a conflicted object
  // keeps the one the vault worker computed), else `summary`.
  std::optional<ObjectSummary> knownSummary(std::string_view objectId) const;
  // Stores the summaries computed by the vault worker. With both a base map
  // and changed ids, `summaryChanges` records them; otherwise it is cleared.
  // A summary carried over unchanged should stay the same entry of a map
  // derived (copied) from the base map: deltas compare summaries by identity.
  void attachSummaries(std::shared_ptr<const SummaryMap> summaries, std::shared_ptr<const SummaryMap> base,
                       std::optional<std::vector<std::string>> changedObjectIds);
  const std::shared_ptr<const SummaryMap>& summaries() const noexcept { return summaries_; }
  const std::optional<SummaryChanges>& summaryChanges() const noexcept { return summaryChanges_; }

  // The parents of a revision that the graph holds. Without thinning in the
  // way, the stored list as it is; otherwise removed parents are replaced by
  // their kept ancestors and the result is sorted and unique.
  std::vector<std::string> parentsOf(std::string_view revisionHash) const;
  // The revision whose state this revision's state is built on: the anchor's
  // base, else a delta's `baseRevisionHash`; none otherwise.
  std::optional<std::string> stateBaseOf(std::string_view revisionHash) const;
  // The object's revisions (hash and state) in entry order, without copying;
  // empty for an unknown object.
  std::span<const ObjectRevision> revisionsOf(std::string_view objectId) const;
  // Live documents with a single head: object id to its head revision hash.
  const OrderedMap<std::string>& currentDocumentHeads() const;
  // True when some delta (or thinned history) deleted the block id and no
  // current live document still holds it.
  bool isDeletedBlock(std::string_view blockId) const;
  // The order bulk passes visit objects in: the built order with the objects
  // moved to the end since.
  const std::vector<std::string>& storageOrder() const;
  // `storageOrder` when it is not empty, else `objectIds`.
  const std::vector<std::string>& bulkOrder() const;
  // The objects of the graph, in the order their first revision was taken.
  const std::vector<std::string>& objectIds() const;
  // The per-object index (the preset one, or built on first use with its
  // heads marked).
  const RevisionsByObject& byObject() const;
  // Marks the heads of one object's list of revisions (all of the object's
  // revisions in the graph). The live revisions are those not in
  // `thinning.removedRevisions`; the only live one is a head, and of several
  // a head is one that no live revision of the list (itself included) names
  // among its parents or its `thinning.keptAncestors`. Whoever makes or
  // changes a list of an index marks it again.
  static void markHeads(ObjectRevisions& entries, const ThinningIndex& thinning);
  // The objects changed since the graph of `generation`: none for this
  // graph's own generation, `changedObjectIds` for its base generation, and
  // nothing to tell (the caller rebuilds) for null or any other generation.
  std::optional<ObjectIdSet> changedSince(std::optional<std::int64_t> generation) const;

  // --- Deltas between generations ------------------------------------------------

  // What turns `older` (the graph last sent to another thread, built by the
  // same thread as this one) into this graph. Only the changed objects are
  // scanned when this graph was derived from `older`; removals are looked
  // for only when the counts show some. Summaries are compared by identity.
  VaultGraphDelta deltaFrom(const VaultGraph& older) const;
  // The next graph on the receiving side: this graph (which must be the
  // receiver's graph for the delta's older graph) with the delta applied.
  // The large maps of the result are layers over this graph's, so the cost
  // follows the delta, not the vault; this graph stays valid and unchanged.
  // Nothing is validated: a removed revision or id this graph lacks is
  // skipped, and the states of added revisions are rebuilt on first use
  // (their failures surface through `RevisionState::state`). The result's
  // `baseGeneration` is this graph's generation.
  std::shared_ptr<VaultGraph> patched(const VaultGraphDelta& delta) const;

  // Reads and checks "<vaultDirectory>/workspace.json" (readVaultManifest:
  // at most 1 MiB, the "vault" contract) without opening the graph. Fails with the strict
  // reader's errors and "Vault schema validation failed".
  static ManifestInfo readManifest(const std::string& vaultDirectory, FileSystem& files);

  // The shared copy of an author record {kind, replicaId}, one per pair and
  // thread; any other author record is returned as it is.
  static Json sharedAuthor(const Json& author);

  // Empties this thread's read window: the one transaction file last read
  // for the spilled snapshot states of lean graphs, kept so that reading
  // several states of one file parses it once.
  static void releaseReadWindow();

 private:
  std::int64_t generation_;
  std::string vaultId_;
  RevisionStates states_;
  JsonObject unresolved_;
  TransactionTable transactions_;
  std::vector<std::string> issues_;
  std::vector<std::string> unsupportedFeatures_;
  std::shared_ptr<const std::vector<std::string>> baseOrder_;
  std::shared_ptr<const std::vector<std::string>> movedToEnd_;
  std::shared_ptr<const RevisionsByObject> presetByObject_;
  std::shared_ptr<const ThinningIndex> thinning_;
  std::shared_ptr<const Anchors> anchors_;
  std::shared_ptr<FileSystem> files_;
  std::optional<std::int64_t> baseGeneration_;
  ObjectIdSet changedObjectIds_;
  StringMap<std::string> readInspections_;
  std::shared_ptr<const SummaryMap> summaries_;
  std::optional<SummaryChanges> summaryChanges_;

  // Computed once on first use; the revisions of a graph never change.
  mutable std::shared_ptr<const std::vector<std::string>> storageOrderCache_;
  mutable std::shared_ptr<const RevisionsByObject> byObject_;
  mutable std::unique_ptr<StringSet> deletedBlocks_;
  mutable std::unique_ptr<OrderedMap<std::string>> currentDocumentHeads_;

  const StringSet& deletedBlocks() const;
};

}  // namespace vardle
