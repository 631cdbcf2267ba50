#pragma once

// The thinning index: what history thinning removed from a vault and how the
// surviving history still hangs together. Every replica reads all thinning
// records of a vault into one index when it opens the vault, and the revision
// graph reads heads, parents and deleted blocks through it.
//
// A thinning record lives in "<vault>/revisions/thinning/<recordId>.json" and
// is never changed. A damaged or foreign record does not stop a vault from
// opening: it becomes the issue "invalid_thinning_record".

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/text_key_table.h"
#include "vardle_worker/clock.h"

namespace vardle {

// Hash for string-keyed tables that are looked up with string views.
//
// The call operator is deliberately not noexcept: the standard library then
// keeps each key's hash code in its node, so growing a table and walking a
// bucket compare stored codes instead of hashing and comparing 64-character
// revision hashes over and over.
struct StringKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

using StringSet = std::unordered_set<std::string, StringKeyHash, std::equal_to<>>;
template <typename Value>
using StringMap = std::unordered_map<std::string, Value, StringKeyHash, std::equal_to<>>;

// Tables keyed by string values (`TextKeyMap`, `TextKeySet`):
// graph/text_key_table.h.

// How the state of a kept revision is rebuilt when its stored delta was based
// on a removed revision: `base` is a revision hash or null, `payload` a
// snapshot payload (with a null base) or a document delta on `base`.
struct StateAnchor {
  Json base;
  Json payload;
};

// Day and transaction hash of one removed transaction.
struct RemovedTransaction {
  std::string day;
  std::string hash;
};

// One index serves a graph for its whole life and is shared, immutable, by
// the graphs derived from it; hence it is handed around as a shared pointer
// to const.
struct ThinningIndex {
  // Every revision hash of every removed transaction.
  StringSet removedRevisions;
  // Transaction id of each removed transaction to its day and hash.
  StringMap<RemovedTransaction> removedTransactions;
  // Kept revision hash to the revisions that stand in for its removed
  // ancestors (the union over all records).
  StringMap<StringSet> keptAncestors;
  // Kept revision hash to its anchors, newest record first.
  StringMap<std::vector<StateAnchor>> anchorCandidates;
  // Object id to the block ids deleted with the removed history.
  StringMap<StringSet> deletedBlocks;
  // Issue codes met while reading the records.
  std::vector<std::string> issues;
  // The valid records, in the order they were given.
  std::vector<Json> records;

  // The index with every table and list empty (one shared instance).
  static const std::shared_ptr<const ThinningIndex>& empty();

  // Whether a record removed the transaction `id` with exactly this hash:
  // its files are expected to be gone, and where one is still found (a loose
  // file or a pack member a run did not get to delete, or a pack another
  // replica wrote meanwhile) it is no longer part of the history.
  bool removes(std::string_view id, std::string_view hash) const;
};

namespace history_thinning {

// Where acknowledging, planning and applying take the time (the clock's wall
// time), fresh ids and files from. The file system is required; an empty
// clock or id source means the system clock and random version-4 UUIDs;
// tests set them to run deterministically and to inject failures.
// Built naming its file system: `ThinningSources{.fileSystem = files}`.
struct ThinningSources {
  std::shared_ptr<const worker::Clock> clock = worker::systemClock();
  std::function<std::string()> newId;
  SharedFileSystem fileSystem;

  worker::Instant now() const;
  std::string freshId() const;
  FileSystem& files() const { return *fileSystem; }
};

// The one feature this build supports beyond the base format.
inline constexpr char kThinningFeature[] = "history-thinning-v1";
inline constexpr char kInvalidThinningRecord[] = "invalid_thinning_record";
// Thinning records may be large (anchors carry whole states).
inline constexpr std::size_t kRecordMaxBytes = 268'435'456;

// The entries of a `requiredFeatures` value that are strings and are not
// supported, in list order. Null (or any value that is not a list) counts as
// an empty list; entries that are not strings are skipped. Never fails.
std::vector<std::string> unsupportedVaultFeatures(const Json& requiredFeatures);

// Returns normally when the record is a well-formed thinning record of the
// vault whose hash verifies; otherwise throws FormatError with one of
// "Invalid thinning record", "Invalid removed transaction", "Invalid kept
// revision", "Invalid anchor", "Invalid snapshot anchor", "Invalid delta
// anchor", "Unknown anchor payload", "Invalid deleted blocks".
void validateThinningRecord(const Json& record, std::string_view vaultId);

// The index of validated records: the shared empty index when both lists are
// empty; otherwise the tables built from the records newest first (by
// "<createdAt>|<recordId>"), with the issues and the records kept as given.
std::shared_ptr<const ThinningIndex> thinningIndexOf(std::vector<Json> records,
                                                     std::vector<std::string> issues);

// Reads every thinning record of the vault folder. The empty index when
// "revisions/thinning" does not exist; FormatError "Thinning directory is a
// symlink" when it is a symbolic link. Regular "*.json" files whose names do
// not start with "." are read in path order; each one that fails to read or
// to validate (format or file-system error) adds "invalid_thinning_record"
// and is left out. Other errors, and failures to list the folder, propagate.
std::shared_ptr<const ThinningIndex> readThinningIndex(const std::string& vaultDirectory,
                                                       std::string_view vaultId, FileSystem& files);

// "<vault>/revisions/thinning".
std::string thinningDirectory(const std::string& vaultDirectory);

// Replaces `<directory>/<name>` with `bytes`: the bytes go to
// ".<name>.<new id>.tmp" in the same folder and are flushed, the file is
// renamed onto the name and the folder is synchronised. A reader sees the old
// or the new file, and after a power cut the new name never holds a partly
// written file. File-system failures propagate; a failed rename removes the
// temporary file again.
void publishFile(const ThinningSources& sources, const std::string& directory, const std::string& name,
                 std::string_view bytes);

// Adds "history-thinning-v1" to the `requiredFeatures` of the vault's
// manifest when it is missing (sorted, everything else unchanged), checking
// the new manifest against the vault contract ("Vault schema validation
// failed") and publishing it with `publishFile`. Writes nothing when the
// feature is listed already. The strict reader's failures (cap 1 MiB) and
// file-system failures propagate.
void ensureThinningFeature(const std::string& vaultDirectory, const ThinningSources& sources);

}  // namespace history_thinning
}  // namespace vardle
