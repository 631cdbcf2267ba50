#pragma once

// The verified-transaction cache of one cache folder and one vault: for every
// transaction file and pack that passed its checks, the file's size,
// modification time and the transaction hashes it held. A file that still
// shows the same size, modification time and hashes is accepted by the graph
// open without checking it again, and its revisions count as verified.
//
// The cache also keeps the fingerprint of the transaction set whose current
// owners were last validated without an issue, so that the owner check can be
// skipped while nothing changed.
//
// Stored as a cache file (cache_file.h: kind "verified-transactions", version
// 2, with a checksum) whose payload is a binary value (binary_value.h, no size
// limit below the codec's own) in "<cache folder>/
// verified-transactions.bin": {"formatVersion":2,"vaultId":...,"entries":
// {key:entry},"ownersFingerprint": text or null}, an entry being {"size",
// "modified","hashes","transactions"}, so that the file grows with the vault
// (a vault of 100,000 documents needs more than the JSON reader's 128 MiB).
// Everything in it can be rebuilt: a missing file loads as an empty cache; an
// unreadable, damaged, foreign (other vault id), legacy (other format
// version, or an unframed file of an earlier build) or otherwise unusable one
// too, and says why (`unusable`, which the
// graph open writes to its timing line) and is written anew at the next
// save. A file whose status or hashes no longer agree simply does not match.
// The earlier JSON form "verified-transactions.json" is never read, only
// deleted when the cache is saved.
//
// A save after a few changes leaves that file as it is and writes what
// changed since it was written to "<cache folder>/verified-journal.bin"
// instead (a cache file of kind "verified-journal", version 1, whose payload
// is {"formatVersion":1,"vaultId","baseLength","baseChecksum","changes":
// [[key, entry, or null for a key forgotten], ...],"ownersFingerprint"}: the
// changes since that file was written, in the order they were made), so
// that a commit's save costs what the commit changed, not what the vault
// holds.
// The journal names the file it continues by its payload's length and
// checksum; loading applies it over that file only, and ignores a journal
// that is unusable, foreign or names another file (the changes it held are
// then only missing: their files are checked again). Once the journal holds
// more than kJournalLimit changes, the save writes the whole file again and
// deletes the journal.
//
// Keys are file paths with a leading "/": a loose file or pack relative to the
// vault folder, an unpacked transaction relative to the cache folder.
//
// Threads: a cache belongs to the thread of the open (or of the memo) that
// loaded it. `vouchedHashes` may be called from reading workers while no
// operation changes the cache.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/dense_record.h"
#include "vardle_domain/json.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/transaction_table.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_worker/clock.h"

namespace vardle::verified_cache {

inline constexpr std::string_view kFileName = "verified-transactions.bin";
inline constexpr std::string_view kEarlierFileName = "verified-transactions.json";
inline constexpr std::int64_t kFormatVersion = 2;
// Neither the verified cache nor a lean shard is refused for its size below
// this.
inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 40;
inline constexpr cache_file::Kind kFileKind{"verified-transactions", kFormatVersion, kMaxFileBytes};
inline constexpr std::string_view kJournalFileName = "verified-journal.bin";
inline constexpr std::int64_t kJournalFormatVersion = 1;
inline constexpr cache_file::Kind kJournalKind{"verified-journal", kJournalFormatVersion, kMaxFileBytes};
// The most changes a journal holds before a save writes the whole file again.
inline constexpr std::size_t kJournalLimit = 2048;
// Lean shards: "lean-transactions-<n>.bin" for n in 0..kLeanShards-1, cache
// files of kind "lean-transactions" whose payload is a VDBV map
// {"formatVersion":5,"vaultId","shard","shards":8,"recordForm","entries"}
// followed by the records: each entry {"size","modified","hashes","record":
// [offset, length]} names where its lean transaction lies among them, in
// the dense in-memory form of the lean graph (graph/dense_record.h) that
// "recordForm" names, so that a lookup takes the record as the graph keeps
// it, with no value tree to build and encode again. A shard of another
// record form (another build's) or of an earlier format version counts as
// empty and is written anew. Files of an earlier form
// ("lean-transactions-<n>.json", "lean-transactions.json") are never read,
// only deleted when shards are written.
inline constexpr std::uint32_t kLeanShards = 8;
inline constexpr std::int64_t kLeanFormatVersion = 5;
inline constexpr cache_file::Kind kLeanKind{"lean-transactions", kLeanFormatVersion, kMaxFileBytes};
// The lean entries remembered since the shards were last written, when
// few: "<cache folder>/lean-journal.bin", a cache file of kind
// "lean-journal" laid out as a shard whose "shard" is kLeanShards, so that a
// commit's save writes what the commit added instead of a whole shard. A
// lookup takes an entry from the journal before the shard of its key, the
// entry standing for the file as a shard's must; once the journal would
// hold more than kLeanJournalLimit entries, a save folds it into the shards
// of its keys and deletes it.
inline constexpr std::string_view kLeanJournalFileName = "lean-journal.bin";
inline constexpr cache_file::Kind kLeanJournalKind{"lean-journal", kLeanFormatVersion, kMaxFileBytes};
inline constexpr std::size_t kLeanJournalLimit = 512;

// The fingerprint of a file's transactions: their `transactionHash` texts in
// file order joined with ","; none when one of them has no string hash.
std::optional<std::string> fingerprintOf(std::span<const Json> transactions);

class LeanShardsAhead;

class VerifiedCache {
 public:
  // Reads "<cacheDirectory>/verified-transactions.bin" through `files`; any
  // problem gives an empty cache for the same folder and vault, which reports
  // the problem through `unusable` when there was a file. Never throws for
  // the file's sake.
  static std::shared_ptr<VerifiedCache> load(
      FileSystem& files, const std::string& cacheDirectory, std::string vaultId,
      std::shared_ptr<const worker::Clock> clock = worker::systemClock());

  // `clock`'s wall time names the temporary files of rewrites.
  VerifiedCache(std::string cacheDirectory, std::string vaultId,
                std::shared_ptr<const worker::Clock> clock = worker::systemClock());
  VerifiedCache(const VerifiedCache&) = delete;
  VerifiedCache& operator=(const VerifiedCache&) = delete;
  ~VerifiedCache();

  const std::string& cacheDirectory() const noexcept { return cacheDirectory_; }
  const std::string& vaultId() const noexcept { return vaultId_; }
  // "<cache folder>/verified-transactions.bin".
  std::string file() const;

  // Why the file that `load` found could not be used ("verified cache
  // unusable: <reason>"), once: the call hands the text over and clears it.
  // Nothing when there was no file or it was used.
  std::optional<std::string> takeUnusable() { return std::exchange(unusable_, std::nullopt); }
  // Why shard files read since the last call could not be used ("lean shard
  // <n> unusable: <reason>"), each once; a shard with no file is no problem.
  std::vector<std::string> takeLeanUnusable() { return std::exchange(leanUnusable_, {}); }

  // The fingerprint the entry for `key` vouches for when its size and
  // modification time equal `status`; none otherwise. The text lives as long
  // as the entry and no longer than the next change of the cache.
  std::optional<std::string_view> vouchedHashes(std::string_view key, const FileStatus& status) const;
  // What the entry for `key` records: the file's status and fingerprint (the
  // fingerprint lives as `vouchedHashes`'s); none without a sound entry.
  struct Recorded {
    FileStatus status;
    std::string_view hashes;
  };
  std::optional<Recorded> recorded(std::string_view key) const;
  // True when the entry for `key` has this status and the fingerprint of the
  // transactions just read.
  bool matches(std::string_view key, const FileStatus& status, const Json& transaction) const;
  bool matchesPack(std::string_view key, const FileStatus& status, std::span<const Json> transactions) const;

  // Records the file's status and transactions under `key`, replacing an
  // earlier entry. A transaction without a string hash or id records nothing.
  void remember(std::string_view key, const FileStatus& status, const Json& transaction);
  void rememberPack(std::string_view key, const FileStatus& status, std::span<const Json> transactions);
  // Removes every entry that lists the transaction id, a pack's included.
  void forgetTransaction(std::string_view transactionId);

  // What one open found sound, in the order the cache takes it in: the
  // files it checked (as `rememberPack`), the transactions whose states did
  // not rebuild (as `forgetTransaction`), then the lean forms of the files
  // it read in full (as `rememberLean`, so each is kept only beside a
  // verified entry). A file whose status is not settled before `horizon`
  // (vault_graph_memo.h: `trustHorizon`) is left out: its status would vouch
  // for content a rewrite within the same timestamp tick may have changed.
  struct Lessons {
    struct File {
      std::string key;
      FileStatus status;
      std::vector<Json> transactions;
      // In place of `transactions` (then empty), for a file of one
      // transaction that a lean graph keeps encoded: its record, shared,
      // whose id and hash are those of the transaction, so that the lesson
      // holds nothing of its own but the key.
      EncodedTransactionPtr encoded = nullptr;
      // `encoded` is the file's lean form too, taught as a `leanEncoded`
      // lesson of the same key and status would be, so that a first lean
      // open does not hold its keys and statuses twice. Such lessons come,
      // in the order of `checked`, before every one of `lean` and
      // `leanEncoded`, which must then be empty when the first is noted.
      bool lean = false;
    };
    // A lean form kept encoded: a lean graph's own record, shared.
    struct Encoded {
      std::string key;
      FileStatus status;
      EncodedTransactionPtr transaction;
    };
    std::vector<File> checked;
    std::vector<std::string> forgotten;
    std::vector<File> lean;
    std::vector<Encoded> leanEncoded;
    std::int64_t horizon = 0;
  };
  // Takes the lessons in now.
  void learn(Lessons lessons);
  // Holds the lessons, taking them in only when the cache is next saved
  // (`save` or `saveLean`, both of which take them in first) or
  // `learnHeld` runs, so that an open whose cache is saved later need not
  // spend their cost before it returns. Until then no lookup of the cache
  // knows them: whoever hands the cache to its next user calls `learnHeld`
  // first (VaultGraphMemo::heldVerifiedCache). Either all of them reach the
  // files or none: a cache dropped unsaved, or a process that ends before,
  // leaves the files as they were. Lessons held already are taken in first.
  //
  // Many lessons (a first open of a vault) are written without standing
  // whole in memory twice: a `save` that writes the whole file writes the
  // checked files of keys it holds nowhere yet straight from the lessons,
  // the file laid out from where its texts lie and never made whole in
  // memory, lets go of the layout once the file is written, and keeps what
  // it laid the file out from until its entries are next asked for, which
  // composes the bytes written whole again and holds the entries where they
  // lie in them, as a loaded cache holds its file's (a cache dropped before
  // then never does); more than kLeanJournalLimit lean lessons are taken in
  // one shard at a time, each as its shard is written: by that `save`,
  // right after the file is written and its layout gone (so that the two
  // never stand at once), otherwise by `saveLean`. The cache, and a cache loaded from
  // the files, answer every lookup as taking the lessons in whole would.
  // The bytes are the same for lessons that teach each key once, in order
  // (a first open's); lessons with repeated keys, or with files not
  // settled before `horizon` among many keys, may leave the verified
  // entries in another order.
  void learnLater(Lessons lessons);
  // Takes in the lessons held, if any.
  void learnHeld();
  bool holdsLessons() const noexcept { return held_ != nullptr || heldLean_ != nullptr; }

  // The graph fingerprint of the last open whose owner check found nothing.
  const std::optional<std::string>& ownersFingerprint() const noexcept { return ownersFingerprint_; }
  void setOwnersFingerprint(std::string fingerprint);

  // True once the entries or the owners fingerprint changed in this process;
  // stays true, so every later save writes the file again.
  bool dirty() const noexcept { return dirty_; }
  // The number of entries.
  std::size_t size() const noexcept;

  // Takes the held lessons in first, all but many lean ones (`learnLater`);
  // when it writes the whole file from many lessons, it writes those lean
  // ones into their shards right after the file, as `saveLean` does (a cut
  // between leaves verified entries without lean forms, whose files are
  // then read in full), the file's layout let go of before them.
  // Writes what changed since the last save, when anything did: creates the
  // cache folder with missing parents, then writes the journal over the
  // file as loaded or last written, or, without such a file or with more
  // than kJournalLimit changes since it was written, the whole file
  // (deleting the journal after it); each through "<name>.<microseconds>.tmp",
  // flushed and renamed over the file, then the folder flushed. File-system
  // errors are ignored (the cache is then not persisted, and the next save
  // writes the whole file); other errors propagate.
  void save(FileSystem& files);
  // "<cache folder>/verified-journal.bin".
  std::string journalFile() const;

  // The bytes `save` writes.
  std::string serialize() const;

  // --- Lean transactions ---------------------------------------------------------
  //
  // A lean open keeps, per file, the lean form of its transaction (large
  // states replaced by spill references into the file), so that an unchanged
  // file need not even be read. A lean entry counts only while the verified
  // entry of the same key vouches for the same status and hashes.

  // The shard of a key: FNV-1a over its UTF-16 code units, modulo 8.
  static std::uint32_t leanShardOf(std::string_view key);
  // "<cache folder>/lean-transactions-<n>.bin".
  std::string leanShardFile(std::uint32_t shard) const;
  // "<cache folder>/lean-journal.bin".
  std::string leanJournalFile() const;

  // Records the lean transaction of the file when the key's verified entry
  // has the fingerprint of that transaction alone; else nothing.
  void rememberLean(std::string_view key, const FileStatus& status, Json leanTransaction);
  // The same for a lean transaction encoded (a lean graph's own record,
  // shared, not copied): it stays encoded until its shard is written, and a
  // lookup before then hands it out decoded.
  void rememberLean(std::string_view key, const FileStatus& status, EncodedTransactionPtr leanTransaction);
  // The lean transaction of the file when both its lean and its verified
  // entry show `status` and agree on the hashes, and the transaction is the
  // one those hashes name; null otherwise.
  //
  // Memory stays bounded by what an open takes: a shard file is read (on
  // this thread) the first time one of its keys is asked for, unless it was
  // read ahead (`adoptLeanShards`), and checked whole, but only its bytes are
  // kept: an entry is built from them when its key is asked for, and handed
  // over, not kept: asked again, the key misses until the shard is read anew
  // after it was next written. An entry that cannot be made whole (one this
  // cache never wrote) misses: one whose record does not lie within its
  // shard's records ends the shard, so that every entry of it misses from
  // then on (noted for `takeLeanUnusable`); one whose record lies there but
  // does not decode misses alone. Entries remembered since the last write
  // are kept and handed out as copies.
  std::optional<Json> leanTransaction(std::string_view key, const FileStatus& status, FileSystem& files);
  // The same with the transaction's record: `dense` holds the transaction
  // in the dense in-memory form as the shard stored it (an
  // EncodedTransaction takes it as it is), or is empty when the entry was
  // remembered in this process as a tree. The record is a view into the
  // shard's bytes as read (RecordBytes: every record viewing them keeps them
  // alive, so a shard's bytes are given back once the shard and each record
  // taken from it are gone) while the shard holds at most twice as many
  // entries as its share of the files the open listed
  // (`expectLeanLookups`): an unchanged vault takes about every entry, so
  // what its records keep is what they use. A shard that holds more (most of
  // it stale: files packed, thinned or deleted since it was written), or any
  // shard while the open said nothing, hands out copies of their own, so
  // that a few records never keep a whole shard alive. With `outline`, `transaction` is
  // whole only when `dense` is empty; otherwise it is the outline that
  // registering a lean transaction reads (ids, hashes, parents, payload
  // kinds, delta bases and spill paths; no formats, operation, authors,
  // revisions' features, states kept in place, delta changes), and only
  // `dense` holds the whole.
  // With `fields`, a record shaped as a transaction freshly read is
  // handed over as its flat outline alone (dense_record::decodeRecordOutline)
  // in `outline`, its `transaction` null; any other is handed over as with
  // `outline`.
  // With `unread`, a stored record is handed over as its bytes alone in
  // `dense`, neither `transaction` nor `outline` set, undecoded and
  // unchecked, with the hashes that vouch for it in `vouched`: the caller
  // decodes it (on any thread, once the lookup returned) and takes it only
  // when it decodes and its `transactionHash` is `vouched`; otherwise it
  // reads the file. The entry counts as handed out either way, and a record
  // that fails leaves the shard's other entries as they are. An entry
  // remembered in this process as a tree is handed over as with `fields`.
  struct LeanRecord {
    Json transaction;
    RecordBytes dense;
    std::optional<dense_record::RecordOutline> outline;
    // For `unread`: the verified entry's hashes, a text that lives as long
    // as `vouchedHashes`'s does.
    std::string_view vouched;
  };
  enum class LeanForm { whole, outline, fields, unread };
  // A record handed over `unread`, decoded as `fields` hands it over; none
  // when it does not decode or its transaction is not the one `vouched`
  // names (the file is then read). Touches no cache: any thread may call it.
  static std::optional<LeanRecord> decodeUnread(LeanRecord unread);
  std::optional<LeanRecord> leanRecord(std::string_view key, const FileStatus& status, FileSystem& files,
                                       LeanForm form);
  // The open's word that it is about to ask for the files of its listing,
  // `listedFiles` of them: how the shards hand out their records
  // (`leanRecord`). Zero takes the word back.
  void expectLeanLookups(std::size_t listedFiles) noexcept { leanListed_ = listedFiles; }
  // Takes the shards `ahead` read (every one of its reads must be over) for
  // those not read here yet, with their notes for `takeLeanUnusable` in shard
  // order, as if the first lookups had read them. A cache without entries
  // vouches for no file, so its lookups never read a shard: it takes none.
  void adoptLeanShards(LeanShardsAhead& ahead);
  // Takes the held lessons in first, many lean ones shard by shard as each
  // shard is written (`learnLater`); on a file-system error, what was not
  // written yet is taken in whole, for the next save.
  // Writes the lean entries remembered since the last save: into the
  // journal with the entries it holds, while they are at most
  // kLeanJournalLimit and the shards of their keys have files; else every
  // shard that got a new lean entry or has
  // entries in the journal (the entries of its file, also those handed
  // out, with the journal's and the remembered ones over them), then deletes
  // the journal. Each file through a temporary file and a rename.
  // Afterwards nothing remembered is held, nor anything of a rewritten shard.
  // File-system errors are ignored.
  void saveLean(FileSystem& files);

  // The lean entries of one shard's payload (the cache file's payload), made
  // whole; empty when it is not a sound shard `shard` of the vault or one of
  // its entries cannot be made whole.
  static JsonObject parseLeanShard(std::string_view payload, std::string_view vaultId, std::uint32_t shard);
  // A shard's payload as one value, each entry's record decoded back into
  // its transaction ("tx" in place of "record"), and the payload of such a
  // value (the record form added unless the value names one): for tools and
  // tests that look into shards or write them by hand. `leanShardValue`
  // throws the FormatError of a payload it cannot read.
  static Json leanShardValue(std::string_view payload);
  static std::string leanShardPayload(const Json& value);

 private:
  // Member names of verified and lean entries.
  static constexpr char kSize[] = "size";
  static constexpr char kModified[] = "modified";
  static constexpr char kHashes[] = "hashes";

  // `recorded`; with `inTurn` the stored entries are searched from the one
  // after the last found on, for the lookups of one open in its listing
  // order (the cache's own thread only, while no reader asks).
  std::optional<Recorded> recordedAt(std::string_view key, bool inTurn) const;
  // "<cache folder>/<name>".
  std::string inCacheFolder(std::string_view name) const;
  void put(std::string_view key, const FileStatus& status, std::span<const Json> transactions);
  // The transaction of a lean entry when it still stands for the file.
  static const Json* usableLeanTransaction(const Json& entry, const FileStatus& status,
                                           std::string_view vouched);
  // The entries as loaded, read where they lie in the file's bytes for as
  // long as the cache lives: an entry recorded anew or forgotten is laid
  // over its stored place, so that neither asking nor changing the cache
  // nor writing it again builds a value per stored entry
  // (verified_cache.cpp).
  class StoredEntries;
  // The same over given entries: `stored` (or none) and `recorded` beside
  // them.
  static std::optional<Recorded> recordedIn(StoredEntries* stored, const JsonObject& recorded,
                                            std::string_view key, bool inTurn);
  // The entry recorded under `key`, wherever it lies.
  void setEntry(std::string_view key, Json entry);
  // A lean shard file's bytes, checked, with its entries found where they
  // lie and built one at a time (lean_shards.cpp).
  class StoredLeanShard;
  // The entries of one shard file; none when it is missing or unusable (and
  // then noted for `takeLeanUnusable`).
  std::shared_ptr<StoredLeanShard> readLeanShard(FileSystem& files, std::uint32_t shard);
  // The same for any cache folder and vault, with the note instead of
  // keeping it; touches no cache, so any thread may call it.
  static std::shared_ptr<StoredLeanShard> readLeanShardOf(FileSystem& files,
                                                          const std::string& cacheDirectory,
                                                          std::string_view vaultId, std::uint32_t shard,
                                                          std::optional<std::string>& note);
  static std::string inFolder(const std::string& cacheDirectory, std::string_view name);
  static std::string leanShardFileIn(const std::string& cacheDirectory, std::uint32_t shard);
  friend class LeanShardsAhead;
  // A shard's payload as it is laid out for writing (lean_shards.cpp).
  class ShardLayout;
  struct LeanShard;
  void writeLeanShard(FileSystem& files, std::uint32_t shard, StoredLeanShard& journal);
  void writeLeanJournal(FileSystem& files, StoredLeanShard& journal);
  // Held lean lessons, taken in one shard at a time (lean_shards.cpp).
  class LeanLessonsByShard;
  struct DropLeanLessons {
    void operator()(LeanLessonsByShard* lessons) const noexcept;
  };
  using HeldLean = std::unique_ptr<LeanLessonsByShard, DropLeanLessons>;
  // `lessons`: held lean lessons, each shard's taken in before it is
  // written; null for none.
  void mergeLeanJournal(FileSystem& files, StoredLeanShard& journal, LeanLessonsByShard* lessons);
  // The checked files and forgotten transactions of `lessons`, taken in
  // (as `rememberPack` and `forgetTransaction`) and let go of.
  void learnChecked(Lessons& lessons);
  // The lean forms of `lessons` (as `rememberLean`), of one shard or of
  // all, let go of as each is taken in.
  void learnLean(Lessons& lessons, std::optional<std::uint32_t> shard);
  // For `save`: takes the held checked files and forgotten transactions
  // in, the lean forms left held. When the file
  // is written whole, the checked files of keys held nowhere yet are not
  // taken in but handed back, each key once with its last lesson in the
  // place of its first, for the file to be written from.
  std::vector<Lessons::File> takeHeldForSave();
  // For `saveLean`: takes the held checked files and forgotten
  // transactions in and hands back many held lean forms to be taken in
  // shard by shard; takes fewer in whole and hands back null.
  HeldLean leanLessonsToWrite();
  // The bytes `save` writes with the checked files `appended` recorded
  // after every entry the cache holds, laid out where their texts lie: the
  // cache's own, those of `appended`, which must outlive what is laid out,
  // and those made on the way (a pack's fingerprint), which `made` keeps.
  binary_value::Composer::LaidOut layOutWith(std::span<const Lessons::File> appended,
                                             std::deque<std::string>& made) const;
  // The entries a value is composed from besides appended lessons: those
  // stored (or none), then those recorded beside them.
  struct HeldEntries {
    const StoredEntries* stored;
    const JsonObject& entries;
  };
  // What both `serialize` and `layOutWith` write: the whole value of the
  // `held` entries with `appended` after them, into `composer`; `made` as
  // above, or none for a composer that copies its texts.
  void composeWith(binary_value::Composer& composer, const HeldEntries& held,
                   std::span<const Lessons::File> appended, std::deque<std::string>* made) const;
  // The owners fingerprint and the end of the value; with `made`, the
  // fingerprint laid out from a copy `made` keeps, as it may change.
  void endWithOwners(binary_value::Composer& composer, std::deque<std::string>* made = nullptr) const;
  // The payload a save laid out from the checked files `appended` and the
  // entries held (`entries` of them in all), in place of every entry held:
  // what it was laid out from is kept until the entries are first asked for
  // (`stored`), which joins it; a cache dropped before then never makes
  // its file's bytes whole in memory.
  struct LaidOutEntries;
  struct DropLaidOut {
    void operator()(LaidOutEntries* laidOut) const noexcept;
  };
  using PendingLaidOut = std::unique_ptr<LaidOutEntries, DropLaidOut>;
  void holdLaidOut(std::vector<Lessons::File> appended, std::size_t entries);
  // The laid-out payload while its entries were not asked for; null
  // otherwise.
  const LaidOutEntries* laidOut() const;
  // The laid-out payload's bytes, joined, or composed again from its parts
  // once its layout went.
  std::string joinedLaidOut() const;
  // Writes the laid-out payload as the whole file (`writeWhole`) and lets
  // go of its layout, keeping what it was laid out from.
  void writeLaidOut(FileSystem& files);
  // Writes `payload` as the whole file, which a later journal continues,
  // and deletes the journal and the earlier JSON form: creates the cache
  // folder with missing parents, writes through a temporary file and a
  // rename. File-system errors are ignored (the file is then not
  // persisted, and the next save writes it whole).
  void writeWhole(FileSystem& files, const durable_file::Pieces& payload);
  // The stored entries, found in a laid-out payload first when one waits;
  // null for none. StateError "Verified cache cannot read the entries it
  // wrote" for a payload it cannot read. Safe beside other lookups.
  StoredEntries* stored() const;
  // A lean entry kept without looking at its verified entry, which the
  // caller found to vouch for it.
  void keepLean(std::string_view key, const FileStatus& status, Json leanTransaction,
                const std::string& fingerprint);
  void keepLean(std::string_view key, const FileStatus& status, EncodedTransactionPtr leanTransaction);
  // More than kLeanJournalLimit held lean forms go to `heldLean_`, each
  // placed by `verified`: the fingerprint of the key's verified entry once
  // what is being saved is taken in. `derived`: checked files being
  // written whose records are lean forms too (`Lessons::File::lean`), held
  // by the caller until the shards are written, counted first.
  void holdLeanLessons(const std::function<std::optional<std::string_view>(std::string_view key)>& verified,
                       std::span<const Lessons::File> derived = {});
  void takeInHeldLean();
  // The held lessons taken in beside the verified entries the cache holds,
  // many lean forms held for `saveLean` instead.
  void learnHeldBesideEntries();
  static void addFresh(ShardLayout& layout, const LeanShard& shard);
  static void forgetFresh(LeanShard& shard, bool rewritten);
  Json shardHeader(std::uint32_t number) const;
  std::shared_ptr<StoredLeanShard> readLeanJournal(FileSystem& files, std::optional<std::string>& note);
  std::optional<LeanRecord> leanJournalRecord(std::string_view key, const FileStatus& status,
                                              std::string_view vouched, FileSystem& files, LeanForm form);

  std::string cacheDirectory_;
  std::string vaultId_;
  // Key to {"size","modified","hashes","transactions"}, in insertion order:
  // the stored entries still standing (none without a loaded file), then
  // `entries_`, which holds every key recorded that no standing stored
  // entry has.
  mutable std::unique_ptr<StoredEntries> stored_;
  // A payload laid out by `save` whose entries are not found yet, with the
  // count of them; `unindexed_` while it waits (`stored`).
  mutable PendingLaidOut laidOut_;
  std::size_t composedEntries_ = 0;
  mutable std::atomic<bool> unindexed_{false};
  mutable std::mutex indexing_;
  JsonObject entries_;
  std::optional<std::string> ownersFingerprint_;
  std::optional<std::string> unusable_;
  std::vector<std::string> leanUnusable_;
  bool dirty_ = false;
  // The file a journal continues: its payload's length and checksum, as
  // loaded or last written; none while there is no such file.
  struct Base {
    std::uint64_t length = 0;
    std::uint32_t checksum = 0;
  };
  std::optional<Base> base_;
  // The changes since the base was written, in order: a key recorded (its
  // entry) or forgotten (null); once there are more than kJournalLimit, no
  // further ones (the save then writes the whole file).
  std::vector<std::pair<std::string, Json>> journal_;
  void noteChange(std::string_view key, Json entry);
  // Something changed since the last save.
  bool unsaved_ = false;
  // Lessons held for the next save (`learnLater`); null for none.
  std::unique_ptr<Lessons> held_;
  // Many lean lessons held past `save` for `saveLean`; null for none.
  HeldLean heldLean_;
  // Applies the journal of the cache folder when it continues the base.
  void applyJournal(FileSystem& files);
  std::string journalPayload() const;
  std::string finishWithOwners(binary_value::Composer& composer) const;
  void eraseEntry(std::string_view key);
  std::shared_ptr<const worker::Clock> clock_;
  // Microseconds since the epoch, for the names of temporary files.
  std::int64_t nowMicros() const { return clock_->wallNow().time_since_epoch().count(); }
  // ".<microseconds>.tmp".
  std::string temporarySuffix() const;
  // Lean entries, key to {"size","modified","hashes","tx"}, per shard.
  struct LeanShard {
    // Read from the shard file, its entries not handed out yet; unset until
    // read.
    std::shared_ptr<StoredLeanShard> stored;
    // Remembered since the shard was last written; an entry remembered
    // encoded has no "tx" here and its transaction in `freshEncoded`.
    JsonObject fresh;
    StringMap<EncodedTransactionPtr> freshEncoded;
    bool dirty = false;
    // Its file was found unusable: the next save writes it whole.
    bool unusable = false;
  };
  std::vector<LeanShard> leanShards_ = std::vector<LeanShard>(kLeanShards);
  // The lean journal as read; null until a lookup first needs it, and again
  // after a save changed it.
  std::shared_ptr<StoredLeanShard> leanJournal_;
  // The files the open listed (expectLeanLookups).
  std::size_t leanListed_ = 0;
  // The entry remembered since the shard was last written for the key, its
  // transaction decoded when it is held encoded; null for none.
  static Json freshEntry(const LeanShard& shard, std::string_view key);
};

// How many of the checked files `files` teach their record as their lean
// form too (`Lessons::File::lean`).
std::size_t leanOfChecked(std::span<const VerifiedCache::Lessons::File> files) noexcept;

// The lean shards of a cache folder and vault, read before the open's first
// lookups by several threads at once, so that a lean open that will ask for
// keys of every shard need not read them one after the other on its own
// thread. Each call of `readNext` claims the next shard no call claimed yet.
// Handed to the cache with `VerifiedCache::adoptLeanShards` once no
// `readNext` runs any more.
//
// Threads: `readNext` may run on several threads at once.
class LeanShardsAhead {
 public:
  LeanShardsAhead(std::string cacheDirectory, std::string vaultId);
  LeanShardsAhead(const LeanShardsAhead&) = delete;
  LeanShardsAhead& operator=(const LeanShardsAhead&) = delete;

  // Reads the next unclaimed shard through `files`; false when every shard
  // was claimed. A missing or unusable file reads as no entries (with its
  // note when it was there). Never throws for a file's sake.
  bool readNext(FileSystem& files);

 private:
  friend class VerifiedCache;
  struct Shard {
    std::shared_ptr<VerifiedCache::StoredLeanShard> entries;
    std::optional<std::string> note;
    bool read = false;
  };
  const std::string cacheDirectory_;
  const std::string vaultId_;
  std::vector<Shard> shards_ = std::vector<Shard>(kLeanShards);
  std::atomic<std::uint32_t> next_{0};
};

}  // namespace vardle::verified_cache
