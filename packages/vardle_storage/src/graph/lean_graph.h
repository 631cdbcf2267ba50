#pragma once

// Lean graphs: keeping little of a vault's history in memory.
//
// A snapshot payload whose state can be read again from the transaction file
// it came from is replaced by a small spill reference to that file
// ("spilling"), and a revision's state is rebuilt on demand: from its
// snapshot, from its spilled snapshot, or from its delta over its base, and
// dropped again afterwards. This unit holds those primitives; the graph open
// (file step, chain build, extension) decides when to use them.
//
// Spill reference: the map {path, txHash, size, modified} naming the
// transaction file (as the open read it), its `transactionHash`, and its size
// in bytes and modification time in microseconds when the reference was made.
// A spilled snapshot payload keeps its `kind` "snapshot" and every other
// entry, has `state` null and `spill` set to the reference. Revisions of one
// transaction spilled together share one reference; a payload that held only
// `kind` and `state` becomes one shared released payload per transaction.
//
// Records are values: spilling changes the record handed in (copying it
// first when it is shared). The graph open therefore spills a transaction
// before it registers it anywhere, so every table holds the spilled form.
//
// Threads: every operation may run on any thread. The read window (the one
// transaction file last read for spilled states) is per thread; each reading
// or inspecting thread reads its own files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle::lean_graph {

// Spill threshold of lean graphs: every document and term snapshot, and
// snapshots of other kinds with at least this many blocks.
inline constexpr std::size_t kLeanThreshold = 30;
// Spill threshold otherwise: only snapshots with at least this many blocks.
inline constexpr std::size_t kDefaultThreshold = 200;

// The reference to the transaction file `path` whose hash is `txHash`, as
// the file stands at `status`. Spilling leaves the status out of the
// reference of a file written within one timestamp tick before it: its
// states are then hashed again whenever they are reloaded.
Json spillReference(const std::string& path, const std::string& txHash, const FileStatus& status);

// The shared payload {kind: "snapshot", state: null, spill: reference}.
Json releasedPayload(const Json& reference);

// Whether a revision's snapshot is spilled at `threshold`: its payload is a
// snapshot that still holds a state map, and that state is a document or a
// term (lean threshold only) or holds at least `threshold` blocks.
bool qualifies(const Json& revision, std::size_t threshold);

struct SpillOptions {
  // The reference to use; a new one from the path, hash and status when null.
  const Json* shared = nullptr;
  // The payload that replaces a payload of exactly two entries; when null,
  // such a payload is changed like any other.
  const Json* sharedPayload = nullptr;
  // The file's status; read (following links) when null.
  const FileStatus* status = nullptr;
  std::size_t threshold = kDefaultThreshold;
  // Where the status is read from; required when `shared` and `status` are
  // both null (std::invalid_argument "File system missing" otherwise).
  FileSystem* files = nullptr;
};

// Spills the snapshot of `revision` (a revision record held by the
// transaction file `path` with hash `txHash`) when it qualifies. Returns
// whether it did. FileSystemError when the status must be read and cannot be.
bool spill(Json& revision, const std::string& path, const std::string& txHash,
           const SpillOptions& options = {});

// Spills every qualifying revision of `transaction` (threshold 30) against
// its file: the status is read once (unless given), and one reference and one
// released payload serve all revisions. Returns whether anything was spilled.
bool spillTransaction(Json& transaction, const std::string& path, FileSystem& files,
                      const FileStatus* status = nullptr);

// True when every spill reference among the transaction's revisions names
// the file `path`: a lean transaction kept from an earlier open is taken only
// while its states would be reloaded from the file it stands for (a vault
// folder that moved, or a copy sharing the cache folder, must not read its
// states from somewhere else). False when `revisions` is not a list.
bool spillsInto(const Json& transaction, const std::string& path);

// The state of the revision `revisionHash` from the spilled snapshot in the
// transaction file `path`. Reads the file unless the read window holds it
// with the same transaction hash; an unchanged file (same size and time as
// given, taken from the file opened for the read) is trusted by its stated
// hash, a changed one is hashed again.
// FormatError "Spilled snapshot is unavailable" (nothing at the path, not a
// regular file, or a symbolic link), "Spilled snapshot changed on disk"
// (another transaction hash, or contents that no longer hash to it),
// "Spilled snapshot revision missing" (no state for the revision), and the
// strict reader's failures; FileSystemError when the file is there but
// cannot be opened or read.
Json loadSpilled(FileSystem& files, const std::string& path, const std::string& txHash,
                 const std::string& revisionHash, std::optional<std::int64_t> size,
                 std::optional<std::int64_t> modified);

// Empties this thread's read window.
void releaseReadWindow();

// Finds the state of a revision by hash; null when there is none.
using StateLookup = std::function<RevisionStatePtr(std::string_view revisionHash)>;

// The state of a revision: a snapshot payload gives its state (a spilled one
// is loaded from its file through `files`; FormatError "Spilled snapshot
// is unavailable" without one), a document delta is applied to
// its base's state, and an anchor (of a revision whose stored base was
// removed by thinning) replaces the payload. With `releaseBase`, a base whose
// state was not loaded before is released again, so that reading the head of
// a long chain keeps loaded only what was loaded before.
// FormatError "Unknown revision payload", "Delta must have exactly its base
// as parent", "Snapshot unavailable", "Anchor base is unavailable", "Delta
// base is unavailable", the spill failures, or those of applying the delta.
Json apply(const Json& revision, const StateLookup& lookup, const StateAnchor* anchor,
           bool releaseBase = false, FileSystem* files = nullptr);

// The states a loader may look up, each found by its own revision hash.
using CapturedStates = std::vector<RevisionStatePtr>;

// A loader that rebuilds the revision's state with `apply` from the captured
// states (its dependencies) and its anchor; `lean` releases the bases after
// use. Holding the base states directly (child to parent only, never a
// cycle) keeps the loader valid as long as any graph generation holds it; a
// snapshot's loader holds none. Spilled snapshots are read through `files`
// (with none, one fails as `apply` does).
RevisionState::Loader recomputation(Json revision, std::optional<StateAnchor> anchor, CapturedStates captured,
                                    bool lean = false, std::shared_ptr<FileSystem> files = nullptr);
// The same for a record kept encoded, which the loader decodes on each call.
RevisionState::Loader recomputation(std::shared_ptr<const EncodedRevision> revision,
                                    std::optional<StateAnchor> anchor, CapturedStates captured,
                                    bool lean = false, std::shared_ptr<FileSystem> files = nullptr);
// Whether the loader `recomputation` gives for the record keeps the states
// it is given. A snapshot's (or a revision's anchored by a snapshot) holds
// none, so it may be made before the states of the record's dependencies
// exist; an encoded record keeps them only for a document delta.
bool loaderCaptures(const Json& revision, const std::optional<StateAnchor>& anchor);
bool loaderCaptures(const EncodedRevision& revision, const std::optional<StateAnchor>& anchor);
// The same for the record `state` holds: a tree, or an encoded record that
// the loader decodes on each call (so that the loader keeps no tree).
RevisionState::Loader recomputationOf(const RevisionState& state, std::optional<StateAnchor> anchor,
                                      CapturedStates captured, bool lean = false,
                                      std::shared_ptr<FileSystem> files = nullptr);

// A state of the encoded record, without a loaded state, whose loader is
// the record's recomputation (as `recomputation` makes it, with `anchor`,
// `lean` and `files`), made together with it in one allocation: a large
// graph holds one per revision. The loader that `RevisionState::loader`
// hands out points into that allocation, so it is called only while the
// state lives. A loader that looks states up (see `loaderCaptures`) finds
// none until `capture` gives them. ArgumentError "Encoded revision is
// missing" for a null record or one without its transaction.
RevisionStatePtr recomputingState(std::shared_ptr<const EncodedRevision> revision,
                                  std::optional<StateAnchor> anchor, bool lean,
                                  std::shared_ptr<FileSystem> files);
// Gives the loader of a state made by `recomputingState` the states it looks
// up, in place of those it had, as `recomputation` takes its captured
// states. Only while nothing else uses the state (before it is handed out);
// std::logic_error for a state whose loader is another.
void capture(RevisionState& state, std::span<const RevisionStatePtr> captured);

// Drops the revision's state and gives it the lean loader. The records of a
// lean open are spilled before they are registered, so nothing is left to
// spill here.
void makeLean(RevisionState& state, std::optional<StateAnchor> anchor, CapturedStates captured,
              std::shared_ptr<FileSystem> files);

}  // namespace vardle::lean_graph
