#pragma once

// What a vault worker keeps between graph opens of one vault, so that an open
// after a commit need not read and resolve the whole vault again: the last
// clean graph with what is needed to reuse or extend it, the working tables
// of the open that produced it, the transactions of every file already read
// (by file status), and the resolved revision states of the last open.
//
// What a lean open leaves here keeps its transactions encoded, as the lean
// graph holds them (graph/transaction_table.h): the open record's table and
// the remembered files share the graph's encoded records instead of holding
// value trees beside them. A full open leaves value trees.
//
// Files are known by their path below the vault folder (beginning with "/")
// together with their size and modification time: a change of either makes
// everything remembered for the file void. A file rewritten with the same
// size and modification time is trusted unread, unless it was read within one
// timestamp tick of its last write (`unsettled`): such a file is read again.
//
// Threads: a memo belongs to the thread of the vault worker that opens its
// graphs; it and the graphs it holds are used without locks, one open at a
// time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/revision_records.h"
#include "vardle_storage/graph/transaction_paths.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/history_thinning.h"

namespace vardle {

class OwnerIndex;

// Size in bytes and modification time in microseconds since the epoch.
struct FileStatus {
  std::int64_t size = 0;
  std::int64_t modifiedMicros = 0;
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

// The status of the file at `path`, following links. FileSystemError when it
// cannot be read.
FileStatus fileStatusOf(const std::string& path, FileSystem& files);
// The size and modification time of a status the file system gave.
FileStatus fileStatusOf(const EntryStatus& status) noexcept;

// A file's size and modification time vouch for its content only when the
// file was last written more than one timestamp tick (the file system's
// granularity) before the content was read: a rewrite within the same tick
// keeps both. The horizon of reads that start now: a record made of them may
// vouch for a file by its status only when its modification time lies
// before the horizon; any other file is read again next time.
std::int64_t trustHorizon(FileSystem& files);
inline bool settledBefore(const FileStatus& status, std::int64_t horizon) noexcept {
  return status.modifiedMicros < horizon;
}

// The working tables of one clean open, handed over whole so that the next
// open can continue them instead of reading every file again.
struct OpenRecord {
  // Revision hash to the accepted revision.
  RevisionRecords revisions;
  // Fingerprint of the accepted transactions.
  std::string fingerprint;
  // The key of the open: the vault folder, "|" and the lean flag.
  std::string key;
  // Revision hash to the id of the transaction that carries it; both are
  // the records' own values.
  TextKeyMap<Json> revisionTransaction;
  // Relative path to the status of every listed transaction file and pack.
  StringMap<FileStatus> fileStats;
  // Name of every entry of the thinning folder to its status (size and time
  // -1 where it could not be read, -2 for a record written within one tick
  // before the open, `trustHorizon`, which thus never vouches): the open
  // stands only for these records.
  StringMap<FileStatus> thinningStats;
  // Transaction id to the accepted transaction: an encoded table after a
  // lean open, a table of trees after a full one.
  TransactionTable transactions;
  // Revisions whose state hash was verified (the records' own hashes).
  TextKeySet verifiedRevisions;
  // Transaction id (the record's own value) to the path of its file.
  TransactionPaths transactionPaths;
};

namespace verified_cache {
class VerifiedCache;
}

class VaultGraphMemo {
 public:
  // The transactions of one file as read at one status: as value trees, or
  // (remembered by a lean open) encoded, never both.
  struct RememberedFile {
    FileStatus status;
    std::vector<Json> transactions;
    std::vector<EncodedTransactionPtr> encoded;

    std::size_t size() const noexcept { return encoded.empty() ? transactions.size() : encoded.size(); }
    // The transaction at `index` (< size()), decoded when it is held encoded
    // (the codec's FormatError when its bytes do not decode).
    Json transaction(std::size_t index) const;
    // Its `transactionHash` without decoding it (null when it has none).
    Json hashAt(std::size_t index) const;
    // The encoded transaction at `index`, or null when trees are held.
    EncodedTransactionPtr encodedAt(std::size_t index) const;
    // Every transaction as a tree, in order (decoded when held encoded).
    std::vector<Json> trees() const;
  };

  VaultGraphMemo() = default;
  ~VaultGraphMemo();
  VaultGraphMemo(const VaultGraphMemo&) = delete;
  VaultGraphMemo& operator=(const VaultGraphMemo&) = delete;

  // --- Owner index ------------------------------------------------------------

  // The owner index of the vault, or null until loaded or built.
  const std::shared_ptr<OwnerIndex>& owners() const noexcept { return owners_; }
  void setOwners(std::shared_ptr<OwnerIndex> index) { owners_ = std::move(index); }
  // Where the owner index is saved, or empty.
  const std::string& ownersFile() const noexcept { return ownersFile_; }
  void setOwnersFile(std::string file) { ownersFile_ = std::move(file); }

  // The owner index saved in `ownersFile` for the vault, or a new empty one
  // when there is none usable; not stored into `owners`. A file that is there
  // but cannot be used is noted (`takeOwnersUnusable`) and rewritten at the
  // next `saveOwnersIfWorthIt`, however few objects changed.
  std::shared_ptr<OwnerIndex> loadOwners(std::string_view vaultId, FileSystem& files);
  // The memo's owner index, loaded from `ownersFile` (or made empty) and
  // stored first when the memo has none yet.
  OwnerIndex& ownersFor(std::string_view vaultId, FileSystem& files);
  // The saved owner index when it loads and is validated, stored into
  // `owners`; null otherwise.
  std::shared_ptr<OwnerIndex> savedValidatedOwners(std::string_view vaultId, FileSystem& files);
  // Writes the owner index to `ownersFile` (creating its folder) once enough
  // objects changed since it was last written, so that small commits do not
  // rewrite it, or when the file was found unusable. File-system errors
  // propagate.
  void saveOwnersIfWorthIt(std::string_view vaultId, FileSystem& files);
  // Why the owner index file last loaded could not be used ("owner index
  // unusable: <reason>"), once; nothing when it was missing or used.
  std::optional<std::string> takeOwnersUnusable() { return std::exchange(ownersUnusable_, std::nullopt); }

  // --- The last clean open ------------------------------------------------------

  // The last graph an open without issues produced, or null.
  const std::shared_ptr<VaultGraph>& graph() const noexcept { return graph_; }
  // The key `graph` was opened under, and its fingerprint.
  const std::string& graphKey() const noexcept { return graphKey_; }
  const std::string& fingerprint() const noexcept { return fingerprint_; }
  // The working tables of the last open without issues, or null.
  const OpenRecord* openRecord() const noexcept { return openRecord_.get(); }

  // The memo's graph when an open under `key` that finds the files of
  // `fileStats` changes nothing: the last clean open knew exactly these
  // files at these statuses, and the graph is that open's. Null otherwise.
  std::shared_ptr<VaultGraph> unchangedGraph(std::string_view key,
                                             const StringMap<FileStatus>& fileStats) const;
  // The last clean open's tables for an open under `key` to continue, when
  // every file it knew is still there unchanged (files were only added). The
  // memo gives them up: only a clean open leaves new ones behind.
  std::unique_ptr<OpenRecord> takeContinuableRecord(std::string_view key,
                                                    const StringMap<FileStatus>& fileStats);
  // The last clean open's tables under `key`, given up without comparing
  // file statuses: for a caller that knows from a complete change
  // notification that files were only added. Null for another key.
  std::unique_ptr<OpenRecord> takeRecordUnder(std::string_view key);
  // The memo's graph when it was opened under `key` and, with a fingerprint,
  // holds exactly the transactions of that fingerprint. Null otherwise.
  std::shared_ptr<VaultGraph> graphUnder(std::string_view key,
                                         const std::string* fingerprint = nullptr) const;
  // The last clean open's record, and what the memo remembers of the file,
  // take `status` as the loose file's status in place of the one they knew:
  // for an opener that found the file at a new status only (its bytes
  // written anew, as a sync service does) and read it again to see that it
  // still holds exactly the one transaction the record took from it. The
  // file keeps its path, so the states spilled against it still name it.
  // False, changing nothing, when the record does not know the file or the
  // memo remembers nothing of it at the status the record knew.
  bool carryFileTo(std::string_view relativePath, const FileStatus& status);
  // Leaves `graph` and the tables of its clean open for the next open to
  // reuse or continue.
  void rememberCleanOpen(std::shared_ptr<VaultGraph> graph, std::unique_ptr<OpenRecord> record);
  // An open with issues: the last clean graph stays, its tables go, so the
  // next open reads every file again.
  void forgetOpen() noexcept {
    openRecord_.reset();
    statesSpilledAgainstRecord_ = false;
  }

  // --- Files and states -----------------------------------------------------------

  // What the memo remembers of the file when its size and modification time
  // equal `status`; null otherwise. Valid until the memo changes.
  const RememberedFile* file(std::string_view relativePath, const FileStatus& status) const;
  // Remembers the transactions of the file at `status`, replacing any earlier
  // entry for the path: as trees, or encoded.
  void remember(std::string_view relativePath, const FileStatus& status, std::vector<Json> transactions);
  void rememberEncoded(std::string_view relativePath, const FileStatus& status,
                       std::vector<EncodedTransactionPtr> transactions);
  std::size_t rememberedFileCount() const noexcept { return files_.size(); }
  // Makes room for this many more remembered files, so that an open that
  // remembers every file of a large vault does not grow the table step by
  // step.
  void reserveFiles(std::size_t count) { files_.reserve(files_.size() + count); }
  // Forgets what is remembered of the file.
  void forgetFile(std::string_view relativePath);

  // Files remembered apart from a memo, for `adoptEarlierFiles`: an open may
  // fill such a table on another thread while it goes on with the memo.
  using RememberedFiles = FlatTextMap<std::string, RememberedFile>;
  // Remembers the encoded transactions of the file at `status` in `files`,
  // as `rememberEncoded` does in a memo.
  static void rememberEncodedIn(RememberedFiles& files, std::string_view relativePath,
                                const FileStatus& status, std::vector<EncodedTransactionPtr> transactions);
  // Takes `earlier`, files remembered before every file this memo remembers
  // now: the memo ends as if it had remembered those first and its own after
  // them (an entry of its own stays over an earlier one for the same path).
  // Costs a step per entry the memo holds.
  void adoptEarlierFiles(RememberedFiles earlier);

  // The files (relative paths) the last open met with a modification time
  // not before its trust horizon (`trustHorizon`): their status does not
  // vouch for what the memo holds of them, so the next open reads them again.
  const std::vector<std::string>& unsettled() const noexcept { return unsettled_; }
  void setUnsettled(std::vector<std::string> relativePaths) { unsettled_ = std::move(relativePaths); }

  // Revision hash to the resolved state of the last open (and of the
  // generations extended from it).
  const RevisionStates& states() const noexcept { return states_; }
  void setStates(RevisionStates states) {
    states_ = std::move(states);
    statesSpilledAgainstRecord_ = false;
  }
  void rememberState(const std::string& revisionHash, RevisionStatePtr state);
  // The opener's word, given right after `rememberCleanOpen`, that every
  // spilled state of `states` whose revision that open accepted is spilled
  // against the file `openRecord` names for the transaction carrying it. A
  // later open with the same transactions at the same paths may then take
  // the spills as holding without looking at each state. Any change of the
  // states or of the record takes the word back.
  void vouchStatesSpilledAgainstRecord() noexcept { statesSpilledAgainstRecord_ = openRecord_ != nullptr; }
  bool statesSpilledAgainstRecord() const noexcept {
    return statesSpilledAgainstRecord_ && openRecord_ != nullptr;
  }

  // --- Verified-transaction caches ------------------------------------------------

  // The verified cache of the cache folder for the vault that this memo
  // keeps, or null when it keeps none yet (the open then loads it). What the
  // last open left the cache to learn (`VerifiedCache::learnLater`) is taken
  // in first, so the cache answers as taught.
  std::shared_ptr<verified_cache::VerifiedCache> heldVerifiedCache(const std::string& cacheDirectory,
                                                                   const std::string& vaultId) const;
  // Keeps `cache` as the verified cache of the folder for the vault, for
  // every later open through this memo and for `flushCache`.
  void keepVerifiedCache(const std::string& cacheDirectory, const std::string& vaultId,
                         std::shared_ptr<verified_cache::VerifiedCache> cache);
  // Saves every verified cache that changed, and its lean shards that got new
  // entries, in the order the caches were loaded, each after taking in what
  // the opens left it to learn.
  // File-system errors are ignored (the caches are then not persisted).
  void flushCache(FileSystem& files) const;
  // Lets go of the verified caches, for a memo whose last use was
  // `flushCache`: a cache that wrote a first open's files whole still holds
  // what it wrote them from until it is next asked or dropped. A later open
  // through the memo loads the caches from their files.
  void releaseVerifiedCaches() noexcept;
  // Lets go of all but the verified caches: the owner index, the last clean
  // graph with its open's tables, the remembered files, the unsettled files
  // and the states. For a memo whose one use left is `flushCache`, once the
  // graph went on without it: what a large vault's open left here is then
  // freed before the caches are written. A later open through the memo reads
  // as a first one, from the caches.
  void keepOnlyVerifiedCaches();
  // The same, handing what it lets go of to the caller instead of freeing it
  // here: a large vault's open tables take a while to free, which a caller
  // may spend on another thread beside its own work. Nothing in it is shared
  // with what stays, or with the graphs of the opens, but through atomic
  // counts, so the caller may free it on any thread.
  std::shared_ptr<void> releaseAllButVerifiedCaches();

 private:
  // Puts the entry in place of any earlier one for the path.
  void keepFile(std::string_view relativePath, RememberedFile entry);
  static void keepFileIn(RememberedFiles& files, std::string_view relativePath, RememberedFile entry);
  // The index in `ownersFile`, or null; notes an unusable file.
  std::shared_ptr<OwnerIndex> tryLoadOwners(std::string_view vaultId, FileSystem& files);

  std::shared_ptr<OwnerIndex> owners_;
  std::string ownersFile_;
  std::optional<std::string> ownersUnusable_;
  // The file on disk was unusable and is not replaced yet.
  bool ownersFileStale_ = false;
  std::shared_ptr<VaultGraph> graph_;
  std::string graphKey_;
  std::string fingerprint_;
  std::unique_ptr<OpenRecord> openRecord_;
  // "<cache folder>|<vault id>" to the cache, in the order loaded.
  std::vector<std::pair<std::string, std::shared_ptr<verified_cache::VerifiedCache>>> verifiedCaches_;
  RememberedFiles files_;
  std::vector<std::string> unsettled_;
  RevisionStates states_;
  bool statesSpilledAgainstRecord_ = false;
};

}  // namespace vardle
