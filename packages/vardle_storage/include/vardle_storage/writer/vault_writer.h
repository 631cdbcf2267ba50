#pragma once

// The vault writer: the only component that appends to a vault. One writer
// belongs to one vault folder and one replica (the machine's identity for
// that vault, kept in "replica.json" of the per-device vault folder).
//
// A writer is the handle of one open vault: it is opened once with the file
// system, clock and ids it draws on, and its copies (handed to one-shot
// workers) are handles of the same vault. Opening binds the per-device vault
// folder to the vault on first use and keeps that binding afterwards.
//
// Reading needs no lock. Writing does: every write (commit, packing,
// conflict resolution, recovery branches, hand-edited copies, and the vault
// operations of other headers that take a WriteTransaction) runs inside a
// write transaction, which holds for its whole life both the vault's
// in-process write lock (one writer per vault in this process, whichever
// thread and whichever copy) and the per-machine "writer.lock" of the
// per-device vault folder (one writing process per machine). The write
// operations exist only on the transaction, so the single-writer rule cannot
// be skipped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"

namespace vardle {

class VaultGraph;
class RevisionFolderWatch;
class WriteTransaction;
namespace vault_graph {
struct OpenOptions;
}

// Shared caches of graph opens of one vault folder; attached by the vault
// worker.
class VaultGraphMemo;

struct VaultCommitOptions {
  // When false, every state's `updatedAt` becomes the commit time.
  bool keepUpdatedAt = false;
  // A lower-case UUID the caller reuses when it retries the same save; it
  // becomes the transaction id. Empty for none.
  std::string operationId;
};

// Called after each write step of a commit or creation with "staged",
// "verified", "renamed", "synced" and "materialized"; a throwing hook
// stops the operation there, as a crash or a failing disk would.
using VaultStepHook = std::function<void(std::string_view step)>;

struct VaultCreateOptions {
  // The single genesis state used unchanged (compaction); null for a new
  // vault with default settings and a task inbox.
  Json settingsState;
  // The settings' time zone when no settings state is given.
  std::string timeZone = "UTC";
};

// How a writer's graph opens read the vault (vault_graph::OpenOptions `lean`
// and `cacheDirectory`). A memo continues only opens made the same way, so a
// writer sharing its memo with other opens of the vault must open as they do,
// or each side reads the whole vault again after the other.
struct VaultGraphOpenSettings {
  bool lean = false;
  std::string cacheDirectory;
  friend bool operator==(const VaultGraphOpenSettings&, const VaultGraphOpenSettings&) = default;
};

// What the writer draws on and reports to outside its vault, chosen when
// it is built. The file system is required; empty other members mean the
// system clock, random version-4 UUIDs, no graph memo, no step hook and
// no stage timings; tests set the clock and ids to build
// byte-identical vaults. Stored timestamps are the clock's wall time, commit
// timings are measured on its steady time.
struct VaultWriterSources {
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
  std::function<std::string()> newId = {};
  // Every file the writer reads or writes, and its locks, go through it;
  // required (never null: sources cannot be built without naming it).
  SharedFileSystem fileSystem;
  // Shared caches of graph opens of the vault, passed to every graph open
  // of the writer; the vault worker attaches one (see withMemo).
  std::shared_ptr<VaultGraphMemo> memo = nullptr;
  // How the writer's graph opens read the vault; plain opens without a cache
  // folder unless set.
  VaultGraphOpenSettings graphOpens = {};
  // Fault injection and observation of the write steps of commits and of
  // the vault's creation.
  VaultStepHook afterWriteStep = {};
  // Stage timings of written commits and of the writer's graph opens, off
  // unless set (the store reads no environment). The line goes to
  // `timingSink`, or to the process's timing sink (stage_timer.h) when it is
  // empty.
  bool commitTiming = false;
  std::function<void(const std::string& line)> timingSink = {};
};

class VaultWriter {
 public:
  // The delta chain that ends at a revision: total payload bytes and number of
  // links, so that a commit can decide between a delta and a full snapshot.
  struct DeltaChain {
    std::int64_t bytes = 0;
    std::int64_t length = 0;
  };

  // SHA-256 (lower-case hex) of a value's canonical JSON and that text's
  // length in UTF-8 bytes.
  struct CanonicalForm {
    std::string hash;
    std::int64_t bytes = 0;
  };

  // Object id -> the revision hashes an edit was based on.
  using ExpectedHeads = std::unordered_map<std::string, std::vector<std::string>>;

  using Sources = VaultWriterSources;
  using CommitOptions = VaultCommitOptions;
  using StepHook = VaultStepHook;
  using CreateOptions = VaultCreateOptions;

  // At most this many states committed by the writer are kept privately.
  static constexpr std::size_t kRecentStatesLimit = 8;

  // Plain construction with empty memos; touches no file.
  VaultWriter(std::string vaultDirectory, std::string vaultId, std::string replicaId,
              std::string localDirectory, Sources sources);

  // The writer of the existing vault in `vaultDirectory`. Reads its manifest
  // (the manifest reader's failures propagate), refuses a vault that requires
  // features this build lacks (FormatError "Vault requires a newer app
  // version"), creates the per-device vault folder durably and reads its
  // "replica.json", or on first use writes one with a fresh replica id.
  // FormatError "Local replica belongs to a different vault" when the file
  // names another vault; "Local replica file is invalid" when it has no
  // lower-case UUID as `replicaId`; the JSON reader's errors when it is not a
  // JSON object.
  static VaultWriter open(const std::string& vaultDirectory, const std::string& localDirectory,
                          Sources sources);

  // Creates a new vault in `vaultDirectory` (which must not exist) with its
  // manifest, genesis transaction and materialized copies, binds
  // `localDirectory` to it and returns its writer. FileSystemError "Vault
  // directory already exists" (empty path) for an existing directory;
  // FormatError "Staged vault manifest differs" when the staged manifest does
  // not read back as written. A creation that fails later leaves what it
  // wrote; without "workspace.json" the folder is no vault. The step hook of
  // `sources` sees the creation's write steps and stays with the writer.
  static VaultWriter create(const std::string& vaultDirectory, const std::string& localDirectory,
                            const CreateOptions& options, Sources sources);

  // Starts a write of this vault: waits for the vault's in-process write
  // lock (held by a transaction of any writer of the same vault folder in
  // this process, on any thread), then takes the per-machine writer lock of
  // the per-device vault folder, which the writer and its copies keep once
  // taken. FileSystemError "Vault is being written by another process"
  // (with the lock file's path) when another process holds that lock; the
  // lock file's own failures propagate. A thread that already holds a
  // transaction of the vault (a step hook that writes as another replica, as
  // tests of two machines do) shares the in-process lock instead of waiting
  // for itself; no other thread gets it until both have ended.
  WriteTransaction beginWrite();

  // --- Writing (reached through a WriteTransaction) --------------------------
 private:
  friend class WriteTransaction;

  // Turns complete states into one transaction of this replica and returns
  // its `transactionHash`. Checks each object's heads against
  // `expectedHeads` (FormatError "Stale aggregate revision"), validates the
  // states, stores a document as a delta while its chain stays short and
  // small, checks block ownership and the materialized copies, then stages,
  // verifies and publishes the transaction and rewrites the copies. Nothing
  // is written unless every check passed. A retry with an operation id that
  // was already published returns that transaction's hash and writes nothing.
  // `states` receive their new `updatedAt` in place.
  std::string commitSnapshots(std::vector<Json>& states, const ExpectedHeads& expectedHeads,
                              std::string_view operationKind, const CommitOptions& options = {});

  // --- Conflicts, recovery branches and hand-edited copies -----------------
  //
  // Each runs in a one-shot worker on a copy of the writer, opens the graph
  // afresh and fails with FormatError "Vault has unreadable or pending
  // revisions" when that graph is incomplete. A failure before the commit or
  // publication leaves the vault unchanged; commitSnapshots' own failures
  // (such as "Stale aggregate revision") propagate.

  // Ends the conflict of `objectId` by committing the state of the head
  // `chosenRevisionHash` (or the composed state `resolved`, a complete
  // aggregate of the object) with every current head as parent, operation
  // "resolve_conflict". `expectedHeads` must be the current heads in any
  // order. FormatError "Document conflict changed or is unsupported" unless
  // the object has two or more heads of one kind equal to `expectedHeads`,
  // the chosen hash is one of them and `resolved` has the object's id and
  // kind; "Structural conflict needs joint resolution" when a transaction
  // among the divergent revisions moved blocks between documents or wrote
  // several revisions. Returns the transaction hash.
  std::string resolveDocumentConflict(const std::string& objectId,
                                      const std::vector<std::string>& expectedHeads,
                                      const std::string& chosenRevisionHash);
  std::string resolveDocumentConflictWithState(const std::string& objectId,
                                               const std::vector<std::string>& expectedHeads,
                                               const Json& resolved);

  // Ends the joint conflict that `documentId` belongs to by committing, in
  // one transaction, the head that side `sideIndex` names for every related
  // document. FormatError "Joint conflict cannot be resolved safely" when
  // there is no resolvable joint conflict, "Unknown conflict side" for an
  // index outside the sides, "Document conflict changed" when
  // `expectedHeads` does not list exactly the related documents with their
  // current heads or a head is no document. Returns the transaction hash.
  std::string resolveJointConflict(const std::string& documentId, std::int64_t sideIndex,
                                   const ExpectedHeads& expectedHeads);

  // Writes `state` (a complete document edited on `baseHeads`) as a new
  // revision on that base, operation "recover_local_draft", so that it
  // becomes a head beside the current ones; no materialized copy is
  // written. Returns its revision hash, or that of an existing revision of
  // the object with the same state hash and parents (nothing is written
  // then). Validation errors propagate; FormatError "Recovery branch requires
  // a document base" for another kind or an empty base, "Recovery base is
  // missing or unrelated" for a repeated hash or one that names no revision
  // of the object, "Recovery base is still current" when the base is the
  // current heads.
  std::string publishRecoveryBranch(const Json& state, const std::vector<std::string>& baseHeads);

  // Commits the hand-edited materialized copy of `objectId` as a new revision
  // (operation "import_external_edit") after backing the file up into
  // `backupFolder` as "<objectId>.json.<UTC digits>.bak". FormatError "Object
  // has a conflict" unless the object has one head, "File is not a readable
  // hand edit" without an edited copy holding its state, "Edited file changed
  // the object kind"; validation errors propagate. Returns the transaction
  // hash.
  std::string adoptMirrorEdit(const std::string& objectId, const std::string& backupFolder);
  // Backs the copy of `objectId` up into `backupFolder` (when there is one)
  // and rewrites it from the object's head. "Object has a conflict" unless
  // the object has one head.
  void discardMirrorEdit(const std::string& objectId, const std::string& backupFolder);
  // Rewrites the copy of `objectId` from its head unless the copy holds a
  // hand edit ("Materialized file differs from history", "Materialized file
  // is not regular"). "Mirror repair requires one head" unless the object has
  // one head.
  void repairMirror(const std::string& objectId);
  // As above, but a copy that does not show a revision of history unchanged
  // (a hand edit, a record edited in place, one that is no JSON) is backed up
  // into `backupFolder` first, as discardMirrorEdit does, and then rewritten,
  // so the repair always ends with the head's copy and loses nothing. A link
  // is replaced without a backup (its target is neither read nor touched);
  // a folder or other entry still fails with "Materialized file is not
  // regular".
  void repairMirror(const std::string& objectId, const std::string& backupFolder);

  // Gathers loose transactions that no pack holds yet into one new pack
  // under "revisions/packs/", once at least 500 have piled up (at most 1,024
  // files and 48 MiB, in path order), and returns the pack file; nothing
  // when there were too few. Opens the graph afresh and checks every source
  // against it: FormatError "Vault has unreadable or pending revisions" for
  // an incomplete graph; unreadable loose files or packs and the pack
  // writer's refusals fail with their own errors. Packing only adds a pack:
  // the packed loose files stay, and a failure at any step leaves a vault
  // that opens to the same graph (a pack published whole, or staging files
  // that no open reads). What a killed packing of this replica left in
  // `staging/` is removed first (this writer holds the replica's lock).
  std::optional<std::string> packLooseTransactions();

 public:
  // The current time in the stored timestamp form; one commit takes it once.
  std::string timestamp() const;
  // A fresh lower-case UUID.
  std::string newId() const;
  // The file system the writer was opened with.
  FileSystem& files() const;
  // The sources the writer was built with (its file system set).
  const Sources& sources() const noexcept { return sources_; }

  // The canonical form of `value`, memoised per thread by the identity of the
  // shared value (scalars are computed each time). The memo keeps the values
  // it has seen alive, so an address can never be reused by another value
  // while it is installed; `resetCanonicalMemo` drops it.
  static CanonicalForm canonicalForm(const Json& value);
  static std::string stateHash(const Json& state) { return canonicalForm(state).hash; }
  // As canonicalForm, for a value whose canonical text the caller has already
  // written, so it is not serialised again.
  static CanonicalForm canonicalFormOfText(const Json& value, std::string_view text);
  // Installs an empty memo for this thread. Called at the start of every
  // commit, vault creation and mirror operation, so that nothing hashed by an
  // earlier operation is served again.
  static void resetCanonicalMemo();

  // --- What the writer was built with ----------------------------------------

  // The vault folder.
  const std::string& vaultDirectory() const noexcept { return vaultDirectory_; }
  // The vault's id, from its manifest.
  const std::string& vaultId() const noexcept { return vaultId_; }
  // This machine's replica id, from "replica.json".
  const std::string& replicaId() const noexcept { return replicaId_; }
  // The per-device vault folder.
  const std::string& localDirectory() const noexcept { return localDirectory_; }
  // The graph memo of every graph open of the writer; null for none.
  const std::shared_ptr<VaultGraphMemo>& memo() const noexcept { return sources_.memo; }

  // A copy of this writer (its memos of committed states and delta chains
  // included) whose graph opens use `memo` instead; null for none. The vault
  // worker attaches its memo of the vault to the writers it keeps, and drops
  // it from a writer that crosses into another thread. The rvalue form moves
  // this writer's memos instead of copying them.
  VaultWriter withMemo(std::shared_ptr<VaultGraphMemo> memo) const&;
  VaultWriter withMemo(std::shared_ptr<VaultGraphMemo> memo) &&;
  // The same with its graph opens made as `graphOpens` says, so that they
  // continue the other opens sharing `memo`.
  VaultWriter withMemo(std::shared_ptr<VaultGraphMemo> memo, VaultGraphOpenSettings graphOpens) &&;
  // How the writer's graph opens read the vault.
  const VaultGraphOpenSettings& graphOpens() const noexcept { return sources_.graphOpens; }

  // Opens the vault's graph with `options` (their `onlyAddedLooseFiles`
  // aside) on behalf of another user of the writer's memo, such as the vault
  // worker's graph command. When they open through the writer's memo and file
  // system as its `graphOpens` say, without a pending thinning record, the
  // open takes the word of the writer's change watch as the writer's own
  // opens do: when nothing but the writer's own files changed in the revision
  // folders since the writer's last open, it continues the memo's last open
  // with just those files. The writer and the caller then continue each
  // other's opens instead of each walking the whole vault after the other.
  // Any other options open as given. An open that fails leaves the watch
  // unable to vouch, so the next open walks the folders.
  // Threads: the writer's. Failures: the open's.
  std::shared_ptr<VaultGraph> openGraphWith(vault_graph::OpenOptions options) const;

 private:
  std::string vaultDirectory_;
  std::string vaultId_;
  std::string replicaId_;
  std::string localDirectory_;
  Sources sources_;
  // The per-machine writer lock, shared by the writer and its copies once
  // the first transaction took it.
  struct MachineLockSlot;
  std::shared_ptr<MachineLockSlot> machineLock_;

  // The two repairs; `backupFolder` null refuses a copy that does not show
  // history instead of keeping it.
  void repairMirrorKeeping(const std::string& objectId, const std::string* backupFolder);

  // A new vault's first transaction, its states and its manifest.
  struct Genesis {
    std::vector<Json> states;
    Json transaction;
    Json manifest;
  };
  // Builds the genesis of a new vault for this writer's vault and replica
  // ids: the given settings state alone, or default settings and a task
  // inbox; each state validated. Writes nothing.
  Genesis buildGenesis(const CreateOptions& options) const;
  // Validates the manifest, stages it, reads it back ("Staged vault manifest
  // differs"), renames it into place and synchronises both folders.
  void writeManifest(const Json& manifest) const;

  // Pipeline steps shared by commits and vault creation.
  std::shared_ptr<VaultGraph> openGraph() const;
  // `stateTexts` holds the canonical texts of the states by identity, so the
  // records' hashes do not serialise a state again.
  Json revisionRecord(const Json& state, const std::vector<std::string>& parents, std::string_view authoredAt,
                      Json payload, const canonical::CanonicalMemo& stateTexts) const;
  Json transactionRecord(JsonArray revisions, std::string_view operationKind, std::string id,
                         const canonical::CanonicalMemo& stateTexts) const;
  Json payloadFor(const Json& state, const std::vector<std::string>& parents, const VaultGraph& graph,
                  DeltaChain& chain) const;
  void publish(const Json& transaction) const;
  void checkOwners(VaultGraph& graph, const std::vector<Json>& states) const;
  void materialize(const Json& transaction, const std::vector<Json>& states) const;
  void reached(std::string_view step) const {
    if (sources_.afterWriteStep) sources_.afterWriteStep(step);
  }
  const Json* recentState(std::string_view revisionHash) const;
  void rememberState(std::string revisionHash, Json state);

  // Change notification of the revision folders, so that a graph open need
  // not walk a large vault to learn that nobody else wrote into it. It holds
  // one kernel notification queue per writer object; a copy starts without
  // one, and every writer walks the folders at its first open.
  class RevisionWatchSlot {
   public:
    RevisionWatchSlot() noexcept;
    ~RevisionWatchSlot();
    RevisionWatchSlot(const RevisionWatchSlot&) noexcept;
    RevisionWatchSlot& operator=(const RevisionWatchSlot&) noexcept;
    RevisionWatchSlot(RevisionWatchSlot&&) noexcept;
    RevisionWatchSlot& operator=(RevisionWatchSlot&&) noexcept;

    // The loose files this writer added since its last open, when they are
    // all that changed in the revision folders since then; nullopt when the
    // folders must be walked. A memo other than the one of the last call
    // cannot be continued on the watch's word.
    std::optional<std::vector<std::string>> onlyOwnChanges(const VaultGraphMemo* memo, FileSystem& files,
                                                           const std::string& vaultDirectory);
    // Notes a loose transaction file this writer added.
    void added(std::string path);
    // Drops the watch: the next call cannot vouch. For an open that failed
    // after the call, so that the memo's last open may be older than it.
    void forget() noexcept;

   private:
    std::unique_ptr<RevisionFolderWatch> watch_;
    const VaultGraphMemo* memo_ = nullptr;
  };
  mutable RevisionWatchSlot revisionWatch_;

  // Revision hash -> the delta chain ending there; filled by commits.
  std::unordered_map<std::string, DeltaChain> deltaChains_;
  // Private copies of states this writer committed, by revision hash, oldest
  // first; at most kRecentStatesLimit.
  std::deque<std::pair<std::string, Json>> recentStates_;
  // Objects whose hand-edited copy is being taken over by the running commit
  // (kept safe in a backup first), so the copy's check lets it pass.
  std::unordered_set<std::string> mirrorExemptions_;
};

// One write of a vault, begun by VaultWriter::beginWrite: it holds the
// vault's in-process write lock and the per-machine writer lock from its
// beginning to its destruction, and carries the write operations of the
// writer it was begun on (see VaultWriter for their contracts and failures).
// It can be neither copied nor moved, so the locks end exactly with the
// scope that holds it. It belongs to the thread that began it; the writer
// must outlive it.
class WriteTransaction {
 public:
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();

  std::string commitSnapshots(std::vector<Json>& states, const VaultWriter::ExpectedHeads& expectedHeads,
                              std::string_view operationKind, const VaultCommitOptions& options = {});
  std::string resolveDocumentConflict(const std::string& objectId,
                                      const std::vector<std::string>& expectedHeads,
                                      const std::string& chosenRevisionHash);
  std::string resolveDocumentConflictWithState(const std::string& objectId,
                                               const std::vector<std::string>& expectedHeads,
                                               const Json& resolved);
  std::string resolveJointConflict(const std::string& documentId, std::int64_t sideIndex,
                                   const VaultWriter::ExpectedHeads& expectedHeads);
  std::string publishRecoveryBranch(const Json& state, const std::vector<std::string>& baseHeads);
  std::string adoptMirrorEdit(const std::string& objectId, const std::string& backupFolder);
  void discardMirrorEdit(const std::string& objectId, const std::string& backupFolder);
  void repairMirror(const std::string& objectId);
  void repairMirror(const std::string& objectId, const std::string& backupFolder);
  std::optional<std::string> packLooseTransactions();

  // The writer the transaction was begun on: its vault, replica and file
  // system, for the write operations of other headers.
  const VaultWriter& writer() const noexcept { return writer_; }

 private:
  friend class VaultWriter;
  struct Locks;
  WriteTransaction(VaultWriter& writer, std::unique_ptr<Locks> locks);

  VaultWriter& writer_;
  std::unique_ptr<Locks> locks_;
};

namespace replica_file {

// The most bytes a replica file may hold; it holds two ids.
inline constexpr std::size_t kMaxBytes = 65'536;

// The compact text of a local replica file: {"vaultId":..,"replicaId":..}.
std::string text(std::string_view vaultId, std::string_view replicaId);

// The one reader of replica files: the replica id that "replica.json" in
// `localDirectory` gives for the vault `vaultId`, or nullopt when nothing is
// there. Links are not followed and a FIFO is never waited on. Failures:
// FormatError "JSON exceeds size limit" for a file of more than kMaxBytes,
// the strict reader's parse failures, "Local replica file is invalid" and
// "Local replica belongs to a different vault"; FileSystemError "Read failed:
// Is a directory (<path>)" for a folder and "Local replica file is not a
// regular file" (with the path) for a link or any other entry that is no
// regular file; FileSystemError when the file cannot be read.
std::optional<std::string> read(const std::string& localDirectory, std::string_view vaultId,
                                FileSystem& files);

// The replica id that `read` gives, or, when there is no replica file, a
// fresh id from `newId` written there: through a temporary file whose contents are flushed before it is
// renamed into place, so that a crash never leaves a half-written identity;
// then the folder is synchronised. Failures as for VaultWriter::open.
std::string readOrCreate(const std::string& localDirectory, std::string_view vaultId,
                         const std::function<std::string()>& newId, FileSystem& files);

// Writes "replica.json" in `localDirectory` (replacing one that is there)
// through a temporary file named with a fresh id from `newId`, flushed before
// the rename, and synchronises the folder.
void write(const std::string& localDirectory, std::string_view vaultId, std::string_view replicaId,
           const std::function<std::string()>& newId, FileSystem& files);

}  // namespace replica_file

}  // namespace vardle
