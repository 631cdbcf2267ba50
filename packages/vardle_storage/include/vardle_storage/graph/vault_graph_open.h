#pragma once

// Opening the revision graph of a vault folder.
//
// `open` reads and checks the manifest, lists the loose transaction files and
// the revision packs, reads and checks every transaction (in parallel from 16
// files on, on machines with 2 processors or more: the opening thread and
// `transaction_reader::workerCountFor` workers), resolves the state of
// every revision in dependency order, checks block ownership and the topic
// hierarchy over the current objects, and returns the graph.
//
// A damaged file does not stop the open: it is left out and recorded as an
// issue code on the graph. The open itself fails (FormatError) on a damaged
// or foreign manifest ("Unsupported vault format" and the strict reader's and
// contract's messages), "Revision directory is a symlink", "Pack directory is
// a symlink", "Thinning directory is a symlink", "Genesis transaction
// missing", "Invalid genesis state", a collision between fully read files
// ("Transaction ID collision", "Revision hash collision"), and on
// file-system errors while listing the folders.
//
// Revision packs are read after the loose files, several at once on
// machines with more than 2 processors. A pack that fails records
// "invalid_pack" and gives none of its transactions; a transaction that is
// both loose and packed, or in two packs, loads once.
//
// With a memo, consecutive opens of one vault form a chain. An open that
// finds no listed file changed since the last clean open returns that open's
// graph itself (stage "unchanged"); one that finds only files added reads
// just those and continues the last open's tables; a file the memo holds at
// the same size and modification time is taken unread, unless the memo met
// it within one timestamp tick of its last write: then it is read again. No
// cache records a file written within that tick before the open began (a
// rewrite within one tick keeps size and time). When the accepted
// transactions are those of the memo's graph, that graph is returned; when
// transactions were only added, the graph is extended by them (stage
// "extend") instead of built in full. An open with issues is not remembered
// as clean: the memo keeps its last clean graph but forgets that open's
// tables, so the next open lists and reads every file again.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_worker/clock.h"

namespace vardle::vault_graph {

// Built naming its file system: `OpenOptions options{.fileSystem = files};`.
struct OpenOptions {
  // Where every file of the vault is read from; required (never null).
  SharedFileSystem fileSystem;
  // Called by the reading workers for every verified snapshot state; must be
  // callable from any thread. Its results become the graph's read
  // inspections, each held encoded (head_facts::encodeFacts) from the moment
  // it is made; a result too deep to encode is left out as a failure is. A
  // lean open also calls it on the build's threads for each
  // state the build checks that no accepted revision continues, while the
  // build holds that state, and after the build for every object with a
  // single head that neither met: spilled heads are grouped by the file
  // that holds them, each file read once, on up to
  // `transaction_reader::workerCountFor(processorCount())` threads from
  // `head_facts::kMinGroupsForWorkers` files on (more than 2 processors),
  // the rest on the opening thread. An inspector that throws leaves only
  // that entry out; a head whose state cannot be read leaves out all the
  // facts gathered after the build.
  head_facts::Inspector inspectRead;
  // A thinning record not yet written, added to the thinning index as if it
  // were on disk (to prove a planned thinning leaves current objects alone).
  // Null for none; a record that fails validation fails the open.
  Json pendingThinningRecord;
  // Stage timings, off unless set: the program's edge that wants them (a
  // benchmark under VD_GRAPH_TIMING=1) says so; the store reads no
  // environment.
  bool timing = false;
  // The clock the stage timings are measured with (its steady time); the
  // system clock when null.
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
  // Where the timing line goes; the process's timing sink (stage_timer.h)
  // when empty.
  std::function<void(const std::string& line)> timingSink;
  // Reuse of earlier opens of the same vault in the same thread; null for a
  // plain open. The returned graph is shared with the memo.
  std::shared_ptr<VaultGraphMemo> memo;
  // Set by a caller that knows, from a complete change notification of the
  // revision folders, that since the memo's last clean open they changed
  // only by these loose transaction files being added (full paths). The open
  // then continues that open without listing the folders or reading the
  // status of every file, reads just these, and leaves the memo's
  // fingerprint empty instead of hashing every transaction hash: the cost of
  // the open follows the change, not the vault. Ignored (a normal open
  // follows) without a memo, without a record of a clean open under the same
  // key, or when one of the paths is already known to it.
  std::optional<std::vector<std::string>> onlyAddedLooseFiles;
  // The per-device graph cache folder of this vault, or empty for none. It
  // holds the verified-transaction cache: files it vouches for (same size,
  // modification time and transaction hashes) are accepted without their
  // checks, and their revisions count as verified; the owner check is skipped
  // when the owners of the same transaction set were already found sound.
  // Without a memo the open saves the cache itself; with one, the memo keeps
  // it and `VaultGraphMemo::flushCache` saves it, and what the open learned
  // (the files it checked, the lean forms of those it read) waits in the
  // cache until then, or until the memo hands the cache to its next open:
  // the open does not spend that work before it returns, and a process
  // that ends before the flush leaves the cache files as they were. In lean mode the folder
  // also holds the unpacked packs ("unpacked/<pack name>/"), from which packs
  // are read without opening their archives while the pack files stay
  // unchanged, and the lean shards ("lean-transactions-<n>.bin"): the
  // spilled form of every loose file a lean open read in full and the
  // verified entry vouches for. A later lean open, in this process or
  // another, takes a loose file the shards hold at its listed size and
  // modification time without reading it, as long as the verified entry
  // still vouches for the same hashes and the spilled states point at that
  // file; anything else (a changed, tampered, truncated, foreign or legacy
  // shard, a forgotten transaction) reads the file. Without a memo the open
  // writes the shards it changed; with one, `VaultGraphMemo::flushCache`.
  // With two processors or more, one helper thread loads the cache file
  // (unless the memo keeps the cache already) while the opening thread lists
  // the revision folders, and computes the fingerprint of the transaction
  // set while the opening thread builds the graph (unless the memo's graph
  // must be compared with it first); the file system must allow reads from
  // both, as it does for the reading workers.
  std::string cacheDirectory;
  // Keep little in memory: large snapshot states are replaced by references
  // to the transaction files they came from, and every revision state ends
  // the open released, rebuilt on demand and dropped again. Readers get the
  // same states as from a plain open. The graph keeps its transactions
  // encoded (graph/transaction_table.h), and so does what the open leaves in
  // the memo, with or without a cache folder. A lean and a plain open of one
  // folder never reuse each other's graph from the memo.
  bool lean = false;
  // Called on the opening thread with the graph once its revisions are
  // resolved, before the vault-wide owner rules are checked (which may still
  // add an issue); the heads, states and pending revisions are final then.
  // Not called when the open returns a graph it kept from an earlier open
  // (through the memo). What it throws fails the open. Null for none.
  std::function<void(const VaultGraph& graph)> resolved;
  // Called once on the opening thread, right after the listing and the
  // file statuses and before any transaction is read, with the vault's
  // fingerprint (vault_fingerprint.h) of exactly the revision files the open
  // listed, at the statuses it took (the thinning folder and any folder
  // among the packs walked for it then): the same text
  // `vault_fingerprint::vaultFingerprint` gives for those files. Whatever
  // changes after it, the open may or may not see, but a fingerprint taken
  // later differs. Not called by an open told what was added (it lists no
  // folder), nor when a walk for it fails or the open fails before; an open
  // that takes no loose statuses of its own takes them for it. What it
  // throws fails the open. Null for none.
  std::function<void(const std::string& fingerprint)> folderFingerprint;
};

// Opens the graph of the vault folder `vaultDirectory`.
std::shared_ptr<VaultGraph> open(const std::string& vaultDirectory, const OpenOptions& options);

// Sorted path listings of the two revision folders, without following links.
struct VaultListing {
  struct Entry {
    std::string path;
    bool regularFile = false;
  };
  // Everything below "revisions/loose", recursively.
  std::vector<Entry> loose;
  // The direct entries of "revisions/packs".
  std::vector<Entry> packs;
};
VaultListing listRevisionFolders(const std::string& vaultDirectory, FileSystem& files);

// The status of every regular file of the listing whose name ends in ".json"
// or ".zip", by its path below `vaultDirectory` (beginning with "/"). A file
// that vanished since the listing is left out; reading it later fails and is
// recorded then.
StringMap<FileStatus> fileStatusesOf(const VaultListing& listing, const std::string& vaultDirectory,
                                     FileSystem& files);

// The same statuses in the listing's order: the regular files whose name ends
// in ".json" or ".zip", the loose ones first, each with its status (none for
// a file that vanished or whose status failed). The paths point into
// `listing`, which must outlive the result.
struct ListedStatuses {
  std::vector<const std::string*> paths;
  std::vector<std::optional<FileStatus>> statuses;
};
ListedStatuses listedStatusesOf(const VaultListing& listing, FileSystem& files);

// The key a memo knows an open by: the vault folder (without trailing
// slashes), "|" and the lean flag.
std::string openKey(const std::string& vaultDirectory, bool lean = false);

// The fingerprint of a set of accepted transactions: the hash of their sorted
// transaction hashes. Equal sets of transactions give equal fingerprints.
// TypeError when one has no text hash. Nothing is decoded.
std::string fingerprintOf(const TransactionTable& transactions);

// The thinning index with one more record, validated against its own vault
// id (the record's failures propagate); the index's issues carry over.
std::shared_ptr<const ThinningIndex> withRecord(const ThinningIndex& index, const Json& record);

}  // namespace vardle::vault_graph
