#pragma once

// Replica acknowledgements: what each machine (replica) writing into a vault
// says it holds, so that old history is only thinned once every replica has
// seen it.
//
// A replica publishes "<vault>/revisions/acks/<replicaId>/<sequence>.json",
// the sequence written with 10 digits (the first is "0000000001.json"). The
// file is the canonical JSON of {formatId "vardle/replica-ack", formatVersion
// 1, vaultId, replicaId, sequence, writtenAt, days, pinned, retired, ackHash}:
// `days` is a hash chain over the days of history the replica holds, `pinned`
// the revisions its unsaved work still needs, `retired` the replicas it has
// declared retired (a set that only grows), `ackHash` the JSON hash of the
// rest. Only the replica itself writes into its folder; after a write the
// folder holds its two newest acknowledgements (plus stray temporary files of
// interrupted writes, whose names start with ".").
//
// Threads: no lock is taken; one replica writes from one worker at a time.
// Every file goes through the sources' file system.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/graph/transaction_table.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_worker/clock.h"

namespace vardle {

class VaultGraph;

namespace replica_ack {

inline constexpr std::string_view kFormatId = "vardle/replica-ack";
// Acknowledgements are read with this cap.
inline constexpr std::size_t kAckMaxBytes = 16'777'216;
// The day of a transaction whose revisions carry no readable time.
inline constexpr std::string_view kUnknownDay = "0000-01-01";

// Ascending (day "YYYY-MM-DD", digest) pairs.
using DayDigests = std::vector<std::pair<std::string, std::string>>;

// One valid acknowledgement as read back.
struct ReplicaAck {
  std::int64_t sequence = 0;
  DayDigests days;  // never empty
  std::set<std::string> pinned;
  std::set<std::string> retired;

  const std::string& lastDay() const { return days.back().first; }
  const std::string& lastDigest() const { return days.back().second; }
};

// Replica id to its newest valid acknowledgement.
using ReplicaAcks = std::map<std::string, ReplicaAck>;

// True when the graph holds no pending revision, no issue and no required
// feature this build lacks: only such a graph is acknowledged or thinned.
bool isComplete(const VaultGraph& graph) noexcept;

// True for a name of 1 to 64 characters of [A-Za-z0-9-]: the only replica
// ids that name an acknowledgement folder.
bool isReplicaId(std::string_view text) noexcept;
// True for "YYYY-MM-DD" (digits and dashes in place; the date is not
// checked): `iso8601::readDateFields`.
bool isDay(std::string_view text) noexcept;

// The UTC day of a point in time.
std::string utcDay(worker::Instant time);

// The day of a transaction record: the UTC day of the smallest string
// `authoredAt` among its revisions (code-unit order), read as
// `iso8601::kTimedExtendedForms` (no offset counts as UTC), or "0000-01-01"
// when there is none or it does not read.
std::string transactionDay(const Json& transaction);

// The day digests of a vault: every validated transaction (id to record) and
// every transaction thinning removed (with its recorded day and hash), one
// SHA-256 per day over the previous day's digest, the day and the sorted
// "<transactionId>:<transactionHash>" lines. Two replicas agree on a day's
// digest exactly when they hold the same transactions up to that day.
DayDigests dayDigests(const TransactionTable& transactions, const ThinningIndex& thinning);

// Checks one acknowledgement read from `<replicaId>/<sequence>.json`.
// FormatError "Invalid replica acknowledgement" for a wrong envelope, names
// that disagree with the file's place, bad pins or a hash that does not
// verify; "Invalid acknowledged days" for days that are malformed or not
// strictly ascending.
ReplicaAck parseAck(const Json& ack, std::string_view vaultId, std::string_view replicaId,
                    std::int64_t sequence);

// Every replica's newest valid acknowledgement. No acks folder gives an empty
// map. Folders whose names are no replica id, and files not named like a
// sequence, are ignored; a newest file that cannot be read or fails its
// checks (format or file-system error) gives way to the next older one; a
// replica without a valid file is absent. Other failures, and failures to
// list the acks folder, propagate.
ReplicaAcks readReplicaAcks(const std::string& vaultDirectory, std::string_view vaultId, FileSystem& files);

// Writes this replica's acknowledgement of `graph`, which must be complete
// (no pending revisions, no issues, no unsupported feature), with the given
// pins and the retired set united with the one it acknowledged before.
// Returns false and writes nothing for an incomplete graph, a `replicaId`
// that is no replica id, or when the last day, last digest, pins and retired
// set equal those of its newest valid acknowledgement. Otherwise publishes
// the next sequence (through a flushed temporary file and a rename), deletes
// its files numbered below the previous one, synchronises the folder and
// returns true. File-system failures propagate; an interrupted write leaves
// the previous acknowledgement in force.
bool writeReplicaAck(const std::string& vaultDirectory, const VaultGraph& graph, const std::string& replicaId,
                     const std::set<std::string>& pinned, const std::set<std::string>& retired,
                     const history_thinning::ThinningSources& sources);

// The revisions unsaved local work is based on: the expected heads of the
// newest valid recovery draft of every document below
// "<localStateDirectory>/recovery/". A draft that fails its format checks,
// and a folder that names no document, contribute nothing; other failures
// propagate. Empty without a recovery folder.
std::set<std::string> recoveryPins(const std::string& localStateDirectory, std::string_view vaultId,
                                   const SharedFileSystem& files);

}  // namespace replica_ack
}  // namespace vardle
