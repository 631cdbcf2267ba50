#pragma once

// Reading and checking transaction files while a revision graph is opened.
//
// An open keeps its working tables in `OpenTables`. Single files go through
// `readFileTransaction` (read, `validateTransaction`, `acceptTransaction`);
// many files at once go through `readInParallel`, which spreads them over
// worker threads balanced by bytes and also verifies snapshot states there,
// so the expensive hashing runs in parallel. A file that fails costs only that
// file: it becomes the issue "invalid_transaction" and the tables keep
// everything accepted before. What a transaction shares with the ones
// accepted before it can be shared on the reading threads, in order, ahead
// of its registering (`shareAhead`, `acceptSharedAhead`).
//
// A file whose bytes are its canonical text (the usual case) has its
// transaction, revisions and snapshot states hashed from those bytes
// (graph/record_text.h); other bytes, and transactions handed over without
// their bytes (`validateTransaction`, `checkTransaction`), are hashed
// through the canonical writer. Both give the same hashes.
//
// Messages (FormatError): "Vault schema validation failed", "Invalid
// transaction", "Invalid revision", "Transaction ID collision", "Revision hash
// collision"; and the strict reader's messages.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graph/dense_record.h"
#include "graph/in_order_steps.h"
#include "graph/shared_texts.h"
#include "graph/snapshot_blocks.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/json.h"
#include "vardle_storage/cache/head_facts.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/revision_records.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::transaction_reader {

inline constexpr char kInvalidTransaction[] = "invalid_transaction";

// Called for every verified snapshot state a reader meets (see
// `vault_graph::OpenOptions::inspectRead`).
using head_facts::Inspector;

// The tables through which accepted transactions share values with the ones
// accepted before them. Both depend on the order in which transactions
// come, so they are filled in the order transactions are accepted.
struct CrossSharing {
  snapshot_blocks::SnapshotBlocks& blocks;
  shared_texts::SharedTexts& texts;
};

// The working tables of one graph open; discarded afterwards unless a memo
// keeps them.
struct OpenTables {
  // Keep what is accepted encoded rather than as trees (a lean open without
  // a memo, whose tables are the only holders of the records): the
  // transactions table is then an encoded one and the revision records are
  // held encoded. Set before anything is accepted.
  bool keepEncoded = false;
  // Transaction id to the accepted transaction, in the order first accepted.
  TransactionTable transactions;
  // Revision hash to the accepted revision, in the order first accepted.
  RevisionRecords revisions;
  // Revision hash to the id of the transaction that carries it: the values
  // of the accepted records, shared rather than copied.
  TextKeyMap<Json> revisionTransaction;
  // Transaction id (the record's own value) to the path of the file it was
  // read from.
  TransactionPaths transactionPaths;
  // Revisions whose state hash was verified already (by a reading worker, a
  // cache or the memo), so the full build need not recompute them.
  // The records' own hash values, shared rather than copied.
  TextKeySet verifiedRevisions;
  // True while every entry of `verifiedRevisions` was entered by a reading
  // check of this open (`takeChecked`, a lean read): a snapshot whose state
  // was validated (contract and rules) and whose state hash was checked, in
  // the tree that was then accepted. Whatever else vouches for a revision (a
  // memo, a verified cache, the tables of an earlier open) clears it.
  bool onlyReadersVerified = true;
  // Owner summaries of verified states, by revision hash.
  StringMap<OwnerSummary> ownerSummaries;
  // Inspector results by revision hash, encoded (head_facts::encodeFacts).
  head_facts::EncodedFacts inspections;
  // Issue codes, each once, in the order first met.
  std::vector<std::string> issues;
  // The last block map of each document's snapshots, whose unchanged blocks
  // later snapshots of the document share.
  snapshot_blocks::SnapshotBlocks snapshotBlocks;
  // One value per revision hash and object id that the accepted records
  // repeat (parents, delta bases); emptied once every file is read.
  shared_texts::SharedTexts sharedTexts;

  // The two tables above. While a reading stage shares transactions ahead of
  // their registering (`shareAhead`), that stage alone touches them.
  CrossSharing crossSharing() noexcept { return {snapshotBlocks, sharedTexts}; }

  // Records an issue code unless it is listed already.
  void addIssue(std::string_view code);
  // Counts the revision as verified on the word of something other than a
  // reading check of this open (see `onlyReadersVerified`).
  void vouchFor(const Json& revisionHash);
  // Forgets the owner summaries and the inspector results of revisions that
  // another accepted revision names as parent. Only heads' summaries and
  // inspections are asked for, and a missing one is computed from the head's
  // state (a parent whose child fails to resolve is such a head), so this
  // saves memory and changes no result: in a vault whose heads are mostly
  // document deltas, nearly every snapshot the readers inspected is one.
  void dropFactsOfParents();
  // The same for the parents of one accepted transaction's revisions, as it
  // is taken: the facts of a revision continued later in the listing are let
  // go of while the open still reads, and their memory serves the files
  // after it.
  void dropFactsOfParentsOf(const Json& transaction);
  // Makes room in the hash tables for this many more transactions (and at
  // least as many revisions), so that they do not grow step by step.
  void reserveFor(std::size_t transactionCount);
};

// What a reading worker hands back for one file.
struct ReadResult {
  // Revision hashes whose snapshot state was verified in the worker.
  std::vector<std::string> checked;
  // Inspector result by revision hash, encoded on the reading thread
  // (head_facts::encodeFacts).
  head_facts::EncodedFacts inspected;
  // Owner summary of each verified state, by revision hash.
  StringMap<OwnerSummary> owners;
  // The transaction, or null when the file failed.
  Json tx;
  // The transaction encoded on the reading thread, for tables that keep
  // what they accept encoded (see ParallelReads); null otherwise.
  EncodedTransactionPtr encoded;
  // The blocks `tx` took from the blocks other files read
  // (snapshot_blocks::BlockReading::takenBlocks), sorted; empty otherwise.
  // See `settleTakenBlocks`. The bytes read are not kept for it: they are
  // let go of on the reading thread, which reuses their memory at once.
  std::vector<const void*> takenBlocks;
};

// Makes `result` hold what reading its file alone would have given, as its
// transaction is about to be shared with the ones accepted before it through
// `blocks`: when that sharing would not put an earlier identical block in
// place of every block it took (snapshot_blocks::SnapshotBlocks::sharesEach),
// its transaction is made again as reading the file without taking any
// would have made it (json_reader::readAgain, from the transaction itself:
// the bytes it was read from are gone). Then lets go of the list. A result
// that took no block is left as it is.
void settleTakenBlocks(ReadResult& result, const snapshot_blocks::SnapshotBlocks& blocks);

// The one shared empty list that accepted records use in place of their own
// empty `requiredFeatures` and `parents`; never the same value as an empty
// list that a parse produced.
const Json& emptyList();

// Throws FormatError unless the transaction is acceptable for the vault:
// "Vault schema validation failed" (the "transaction" contract), "Invalid
// transaction" (format id and version, vault id, required features,
// transaction hash), "Invalid revision" (format version, required features,
// revision hash, parents not stored sorted and unique). State hashes are not
// checked here.
void validateTransaction(const Json& tx, std::string_view vaultId);

// Registers a validated transaction and its revisions. A transaction that
// the thinning index lists as removed with the same hash is ignored. Shared
// values (empty lists, author records, the unchanged blocks of the last
// snapshot registered for the same document) replace the transaction's own.
// FormatError "Transaction ID collision" when another transaction with this
// id but a different hash is registered; "Revision hash collision" when a
// registered revision with the same hash has another state hash or other
// parents (the transaction and the revisions before it stay registered).
// Returns the form in which the transaction now stands registered (with its
// shared values), or `tx` unchanged when it was thinned: what `acceptedForm`
// gives right after. A caller that hands `tx` over and keeps no copy of its
// own lets the shared values go in without copying the transaction's records.
//
// `encoded`, when given, is the transaction already encoded (on another
// thread) for tables that keep what they accept encoded; it must hold the
// same value as `tx`.
Json acceptTransaction(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                       EncodedTransactionPtr encoded = nullptr);

// `acceptTransaction` in two steps, so that the first, the costlier one, can
// run on another thread than the registering: `shareAhead` shares the
// transaction's values with the ones accepted before it through `sharing`
// (the open's `crossSharing`), and `acceptSharedAhead` then registers it as
// `acceptTransaction` would have. Both must take the transactions in the
// order `acceptTransaction` would have (shareAhead strictly one at a time),
// and every transaction that went through `shareAhead` must then be handed
// to `acceptSharedAhead` and to nothing else that accepts; the tables end
// exactly as `acceptTransaction` would leave them, the same values shared,
// even when registering then fails.
//
// `shareAhead` returns false, and changes nothing, when `tx` is not shaped as
// a transaction freshly read and checked (with its own empty
// `requiredFeatures`, text id and hash, revisions with text hashes); that
// transaction and all after it must then go through `acceptTransaction`.
// A thinned transaction is left as it is (and true returned). `tx` must be
// held by the caller alone. Touches nothing but `sharing` and `tx`, and
// reads `thinning`. Nothing throws but allocation failure.
//
// `acceptSharedAhead` puts the shared empty lists, author records and short
// texts of the calling thread in place, and registers the transaction:
// results and failures as `acceptTransaction`.
bool shareAhead(CrossSharing sharing, Json& tx, const ThinningIndex& thinning);
Json acceptSharedAhead(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                       EncodedTransactionPtr encoded = nullptr);
// `acceptSharedAhead` for tables that keep what they accept encoded, with
// the record `encoded` (not null) standing for `tx`, whose tree the caller
// drops afterwards: only the shared values the tables keep of the tree (a
// revision's empty parents) are put in place, the rest of the tree is left
// as it is. `tx` may be an outline of the record that holds at least its
// id, hash and each revision's hash, object id, parents, state hash and
// payload kind and delta base. The tables end as `acceptSharedAhead` leaves
// them; failures as `acceptTransaction`.
void registerSharedAheadRecord(OpenTables& tables, Json tx, const ThinningIndex& thinning,
                               EncodedTransactionPtr encoded);
// The two steps for a record read as its outline alone
// (dense_record::decodeRecordOutline, shaped as a transaction freshly read):
// `shareOutlineAhead` shares what `shareAhead` shares of the transaction
// (nothing of a thinned one), and `registerOutline` registers it into tables
// that keep what they accept encoded, `encoded` (not null) standing for the
// whole transaction, made of the outline's values after their sharing (its
// id and hash those of `encoded`). The tables end as
// `registerSharedAheadRecord` leaves them for the same transaction; failures
// as `acceptTransaction`. The order rules of `shareAhead` hold, and a
// transaction may go through either pair of steps. `registerOutline` takes
// the revisions' object ids, parents and delta bases out of the outline
// (left null), which is then only good for letting go. With `prepared`, the
// sharing takes the outline's text hashes from it and sets aside there the
// values it replaces (shared_texts::SharedTexts::share).
void shareOutlineAhead(CrossSharing sharing, dense_record::RecordOutline& outline,
                       const ThinningIndex& thinning,
                       shared_texts::SharedTexts::Prepared* prepared = nullptr);
void registerOutline(OpenTables& tables, dense_record::RecordOutline& outline, const ThinningIndex& thinning,
                     EncodedTransactionPtr encoded);

// The form in which a transaction read as `read` was registered (with its
// shared values), or `read` itself when it was not registered (thinned), so
// that a remembered transaction is accepted again without changes.
Json acceptedForm(const OpenTables& tables, const std::string& transactionId, Json read);

// Remembers in `memo` the transactions read from one file, each in the form
// in which `tables` registered it (`acceptedForm`): for tables that keep what
// they accept encoded, the registered encoded record itself (so the memo and
// the tables share it), or the transaction as read, encoded, when it was not
// registered (thinned); trees otherwise. The codec's ArgumentError for a
// transaction nested too deeply to encode.
void rememberAccepted(VaultGraphMemo& memo, const OpenTables& tables, std::string_view relativePath,
                      const FileStatus& status, std::vector<Json> read);

// A transaction read from a file, encoded in the form in which `tables`
// registered it: the table's own encoded record when it holds one of that
// id and hash, else the transaction as read, encoded (ArgumentError from the
// codec when it nests too deeply).
EncodedTransactionPtr encodedAsAccepted(const OpenTables& tables, const Json& read);

struct ReadFileOptions {
  // Only take the transaction from a source that needs no full read.
  bool fastOnly = false;
  // Record "invalid_transaction" when the file fails.
  bool reportIssues = true;
  // The memo of earlier opens: a file it holds at the same status is taken
  // from it unread, and a file read in full is remembered there.
  VaultGraphMemo* memo = nullptr;
  // The file's status taken before anything was read; read here when absent.
  const FileStatus* status = nullptr;
  // A lean open: snapshot states are verified while the file is read (as a
  // reading worker does) and large ones spilled against the file before the
  // transaction is registered or remembered, so no table holds them.
  bool lean = false;
  // When set, receives a transaction read in full that passed its checks.
  Json* readInFull = nullptr;
};

// Reads one transaction file (`path`; `relativePath` is its key below the
// vault folder, beginning with "/") and accepts it. Returns false when the
// file failed with a format, file-system or type error (recording the issue
// when asked) or when `fastOnly` stopped before a full read. Collisions of a
// fully read file and every other error propagate; collisions of a
// transaction taken from the memo count as a failed file.
//
// Of a transaction taken from the memo, only the revisions whose states the
// memo holds resolved count as verified: a file is remembered as soon as it
// was read, before the full build judged its states.
// The file is read through `files`.
bool readFileTransaction(OpenTables& tables, const std::string& path, const std::string& relativePath,
                         std::string_view vaultId, const ThinningIndex& thinning, FileSystem& files,
                         const ReadFileOptions& options = {});

// Reads and checks files one after another in the calling thread, verifying
// snapshot states. One result per path, in order; a file that fails with a
// format, file-system or type error gives an empty result; any other error
// propagates.
// With `lean`, each transaction is spilled against its file before it is
// handed back, so the copy that leaves the worker is small.
std::vector<ReadResult> readAndCheck(const std::vector<std::string>& paths, const std::string& vaultId,
                                     const Inspector& inspector, FileSystem& files, bool lean = false);

// The revisions that the files read so far name as parents, for reading
// workers that share it. Only files that passed their checks add to it. A
// snapshot among them is continued, so it is almost never a current
// version, and only current versions are asked for the owner summaries and
// inspector facts that the readers work out (see
// OpenTables::dropFactsOfParents): they need not be worked out for it.
// Should it stay current after all (its child not accepted, or its state
// not rebuilt), or should two hash texts share the 64-bit key a revision is
// known by here, it only goes without the readers' facts, which the open
// then works out from its state as for any current version the readers did
// not inspect: the results do not change.
//
// Threads: any thread may call both at once.
class ParentsNamed {
 public:
  ParentsNamed() = default;
  ParentsNamed(const ParentsNamed&) = delete;
  ParentsNamed& operator=(const ParentsNamed&) = delete;

  // Whether a file added so far names the revision as a parent.
  bool named(std::string_view revisionHash) const;
  // Adds the parents of every revision of `transaction`.
  void addParentsOf(const Json& transaction);

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_set<std::uint64_t> keys;
  };
  static std::uint64_t keyOf(std::string_view revisionHash) noexcept;
  Shard shards_[kShards];
};

// The checks of `readAndCheck` for a transaction already read (from a pack,
// for instance): throws FormatError or TypeError where that gives an empty
// result; otherwise the result with `tx` and its verified snapshot states.
// With `parents`, a snapshot that it or the transaction itself names as
// parent is verified but not summarized or inspected, and the transaction's
// parents are added to it once it passed.
ReadResult checkTransaction(Json tx, const std::string& vaultId, const Inspector& inspector,
                            ParentsNamed* parents = nullptr);

// Moves what a reading worker verified (checked revisions, owner summaries,
// inspections) from `result` into the tables.
void takeVerified(OpenTables& tables, ReadResult& result);

// Whether an open reads with workers on a machine with this many
// processors: from two on, the opening thread plus at least one worker.
bool readsInParallelOn(std::size_t processors) noexcept;

// Reading workers for a machine with this many processors: one fewer, at
// least 1 and at most 8.
std::size_t workerCountFor(std::size_t processors) noexcept;

// Splits files into `workerCount` buckets of file indexes balanced by bytes:
// largest first, each to the bucket with the smallest running total (the
// lowest-numbered among equal totals). Buckets may be empty.
std::vector<std::vector<std::size_t>> bucketsBySize(const std::vector<std::uint64_t>& sizes,
                                                    std::size_t workerCount);

// `readAndCheck` spread over `workerCountFor(worker::processorCount())` worker
// threads, one per non-empty bucket; results come back in path order. From
// two workers on, fails with FileSystemError "Cannot retrieve length of file"
// when a size cannot be read (one worker reads every file and asks no sizes:
// such a file then fails as its read does, with an empty result); and with
// the error of any worker that failed otherwise.
std::vector<ReadResult> readInParallel(const std::vector<std::string>& paths, const Inspector& inspector,
                                       const std::string& vaultId, FileSystem& files, bool lean = false);

// The reads of `readInParallel`, with each file's result handed over as soon
// as it is read, so that the calling thread takes results while the workers
// go on reading. The buckets are those of `bucketsBySize` (one worker's
// holds every file); each worker reads its bucket in path order, so results
// arrive roughly in the order they are taken. A caller whose result is not ready reads the next unread file
// itself (of the awaited file's bucket first) instead of waiting, so it
// never idles while files are left. Results are the same as `readAndCheck`
// gives, whatever the timing, but for the facts of parents: in lean reads
// with an inspector the readers share a ParentsNamed, so a snapshot that a
// file read before it names as parent comes without owner summary and
// inspection (a lean open keeps those of current versions only; a plain one
// keeps every snapshot's, so its readers work out all). An error met by the caller while
// reading for a bucket counts as that bucket's failure.
//
// With `step`, each result also goes through `step(index, transaction)` in
// path order (in_order_steps.h), on whichever thread read it or on the
// calling thread, before `take` hands it over: `take(i)` returns once the
// step returned for `i` or stopped before it. The step receives the
// result's transaction (null for a file that failed) to change in place.
//
// Threads: construct, take and finish from one thread; the workers share
// nothing with it but the result slots, each handed over once, the
// per-bucket claim counters and what the step touches.
class ParallelReads {
 public:
  using Step = std::function<bool(std::size_t index, Json& tx)>;

  // Reads the sizes (from two workers on) and starts the workers.
  // `knownSizes`, when not empty, holds a size per path that the caller took
  // this open; only the paths without one are asked for their status.
  // FileSystemError "Cannot retrieve length of file" (nothing started) when
  // a size cannot be read.
  // With `encode`, each lean transaction is also encoded on the reading
  // thread (ReadResult::encoded).
  // With `sharing` (not lean): the block sharing of the tables the results
  // go to, which takes them in path order. The readers then share the blocks
  // of snapshot states through a snapshot_blocks::ReadBlocks: a block that
  // reads as exactly the block of the same id that a reader read before for
  // the same object is taken as that value. Each result is settled against
  // `sharing` (`settleTakenBlocks`) right before the step, or, when not
  // stepped, as it is taken, so that what the tables end with is exactly
  // what they would hold without. The table is let go of once the reads are
  // finished. For reads whose transactions are all kept, so that the table
  // holds on to nothing the results would not.
  ParallelReads(std::vector<std::string> paths, Inspector inspector, std::string vaultId, FileSystem& files,
                bool lean, const std::vector<std::optional<std::uint64_t>>& knownSizes = {}, Step step = {},
                bool encode = false, const snapshot_blocks::SnapshotBlocks* sharing = nullptr);
  // Stops the workers after their current file and waits for them.
  ~ParallelReads();
  ParallelReads(const ParallelReads&) = delete;
  ParallelReads& operator=(const ParallelReads&) = delete;

  std::size_t size() const noexcept { return paths_.size(); }
  // The path at `index`, as given.
  const std::string& path(std::size_t index) const { return paths_[index]; }
  // The result for the path at `index`, waiting until it is read; each index
  // is taken once. Once any worker failed (with an error other than the file
  // errors that give empty results), waits for all and throws as `finish`.
  ReadResult take(std::size_t index);
  // Waits until every worker has ended, then rethrows the error of the
  // lowest-numbered bucket whose worker failed, if any. May be called again.
  void finish();

 private:
  // `step_` over the result slots; none without it.
  in_order_steps::InOrderSteps::Step stepOverResults();
  // The next unclaimed file of the bucket, or none (the largest size_t).
  std::size_t claim(std::size_t bucket);
  // `step`: the reading thread also runs the due steps afterwards.
  void readOne(std::size_t index, const std::string& vaultId, const Inspector& inspector,
               const contract_schema::Node& node, bool step);
  void readBucket(std::size_t bucket);
  // Reads one unclaimed file on the calling thread; false when none is left.
  bool helpRead(std::size_t awaited);
  void publish(std::size_t index, bool step);
  void fail(std::size_t bucket, std::exception_ptr error);

  const std::vector<std::string> paths_;
  const Inspector inspector_;
  const std::string vaultId_;
  FileSystem& files_;
  const bool lean_;
  const bool encode_;
  // The parents named by the files read so far (only for lean reads with an
  // inspector).
  std::unique_ptr<ParentsNamed> parents_;
  // The blocks the readers read, shared between them, and the sharing the
  // results are settled against (with `sharing` only).
  std::unique_ptr<snapshot_blocks::ReadBlocks> readBlocks_;
  const snapshot_blocks::SnapshotBlocks* const sharing_;
  // One result per path while it waits to be taken (null before it is
  // read, once taken, and for a file that failed): a slot per file costs a
  // pointer, not a whole result, while a large vault is read.
  std::vector<std::unique_ptr<ReadResult>> results_;
  std::vector<std::vector<std::size_t>> buckets_;
  std::vector<std::size_t> bucketOf_;
  // Per bucket, how many of its files were claimed.
  std::unique_ptr<std::atomic<std::size_t>[]> cursors_;
  std::vector<std::exception_ptr> failures_;

  const Step step_;
  in_order_steps::InOrderSteps steps_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<char> ready_;  // guarded by mutex_
  std::size_t waitingFor_;   // guarded by mutex_
  bool failed_ = false;      // guarded by mutex_
  std::atomic<bool> stop_{false};

  std::vector<std::future<void>> workers_;
  // Last, so that its threads are joined before anything they use goes.
  std::unique_ptr<worker::WorkerPool> pool_;
};

}  // namespace vardle::transaction_reader
