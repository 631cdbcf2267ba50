/*
 * Maintains the numbered acknowledgement files in which each replica states the history it holds,
 * as one chained digest per day plus its pinned and retired entries. Writing computes the digests
 * from the graph, compares them with the replica's newest valid file, and publishes the next
 * number only when the statement changed, removing older files afterwards. Reading takes, per
 * replica folder, the newest file that passes the checks. Because each day's digest includes the
 * one before, the last digest stands for the whole list. A separate function collects the heads
 * that recovery drafts expect, as pins.
 */
#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/replica_ack.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::replica_ack {
namespace {

using namespace std::chrono;

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view text, std::size_t at, std::size_t count) noexcept {
  // Refuses a range that runs past the end, so the iterators below stay within the text.
  if (at + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + count), isDigit);
}

// The file name of a sequence number: ten digits and ".json".
constexpr std::size_t kSequenceDigits = 10;

// Accepts exactly fifteen characters, so "0000000042.json" gives 42 and "42.json" gives nothing.
// Ten digits reach at most 9999999999, which fits the 64-bit value without overflow.
std::optional<std::int64_t> sequenceOfName(std::string_view name) noexcept {
  if (name.size() != kSequenceDigits + 5 || name.substr(kSequenceDigits) != ".json") return std::nullopt;
  if (!allDigits(name, 0, kSequenceDigits)) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < kSequenceDigits; ++i)
    value = value * 10 + (name[i] - '0');
  return value;
}

std::string nameOfSequence(std::int64_t sequence) {
  std::string digits = std::to_string(sequence);
  // Zero padding yields the width sequenceOfName demands: 42 is written as "0000000042.json".
  if (digits.size() < kSequenceDigits) digits.insert(0, kSequenceDigits - digits.size(), '0');
  return digits + ".json";
}

// The set is already ordered and free of duplicates, so equal sets produce equal arrays and hence
// the same hashed content.
JsonArray sortedStrings(const std::set<std::string>& items) {
  JsonArray array;
  for (const std::string& item : items)
    array.emplace_back(item);
  return array;
}

// Throws the error type that newestValidAck catches, so a bad file there leads on to the next
// older one.
[[noreturn]] void invalidAck() { throw FormatError(vault_messages::kInvalidReplicaAck); }

// An empty array passes; `digests` additionally requires each string to be a lowercase hex digest.
bool isStringList(const Json& value, bool digests) {
  if (!value.isArray()) return false;
  return std::all_of(value.asArray().begin(), value.asArray().end(), [digests](const Json& item) {
    return item.isString() && (!digests || ids::isLowerHexDigest(item.asString()));
  });
}

DayDigests parseDays(const Json& days) {
  DayDigests parsed;
  for (const Json& pair : days.asArray()) {
    // The tests run left to right, so the elements are read only once the pair is known to be an
    // array of two. Days must strictly ascend as text; a repeated or earlier day throws.
    const bool valid = pair.isArray() && pair.size() == 2 && pair[0].isString() &&
                       isDay(pair[0].asString()) && pair[1].isString() &&
                       ids::isLowerHexDigest(pair[1].asString()) &&
                       (parsed.empty() || parsed.back().first < pair[0].asString());
    if (!valid) throw FormatError(vault_messages::kInvalidAcknowledgedDays);
    parsed.emplace_back(pair[0].asString(), pair[1].asString());
  }
  return parsed;
}

// The sequence-named files of one replica's folder, newest first.
std::vector<std::pair<std::int64_t, std::string>> ackFiles(FileSystem& files, const std::string& folder) {
  std::vector<std::pair<std::int64_t, std::string>> found;
  for (const DirectoryEntry& entry : files.list(folder)) {
    // Files with other names are left out, so they are neither read as acknowledgements nor
    // deleted by dropOlderAcks.
    if (const auto sequence = sequenceOfName(entry.name)) found.emplace_back(*sequence, entry.name);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return found;
}

// The newest acknowledgement of the folder that reads and checks, if any.
std::optional<ReplicaAck> newestValidAck(FileSystem& files, const std::string& folder,
                                         std::string_view vaultId, std::string_view replicaId) {
  // A file that fails with a format or file system error is passed over for the next older one;
  // other exceptions end the search. The number from the file name goes to parseAck, which
  // requires the same number inside the record.
  for (const auto& [sequence, name] : ackFiles(files, folder)) {
    try {
      const Json ack = strict_json::readVaultJsonFile(files, vault_layout::join(folder, name), kAckMaxBytes);
      return parseAck(ack, vaultId, replicaId, sequence);
    } catch (const FormatError&) {
    } catch (const FileSystemError&) {
    }
  }
  return std::nullopt;
}

bool isFolder(FileSystem& files, const std::string& path, EntryType listedType) {
  if (listedType == EntryType::directory) return true;
  // The listed type decides unless it is `other`; then the entry's own status is asked, and a
  // missing status counts as not a folder.
  if (listedType != EntryType::other) return false;
  const std::optional<EntryStatus> status = files.linkStatus(path);
  return status && status->type == EntryType::directory;
}

// Comparing only the last day and digest is enough, since a change in an earlier day alters each
// digest after it. `days` must not be empty because of back(); writeReplicaAck returns before that
// case.
bool sameStatement(const ReplicaAck& previous, const DayDigests& days, const std::set<std::string>& pinned,
                   const std::set<std::string>& retired) {
  return previous.lastDay() == days.back().first && previous.lastDigest() == days.back().second &&
         previous.pinned == pinned && previous.retired == retired;
}

Json ackRecord(std::string_view vaultId, const std::string& replicaId, std::int64_t sequence,
               const std::string& writtenAt, const DayDigests& days, const std::set<std::string>& pinned,
               const std::set<std::string>& retired) {
  JsonArray dayPairs;
  for (const auto& [day, digest] : days)
    dayPairs.push_back(Json::array({day, digest}));
  Json record = Json::object({{"formatId", kFormatId},
                              {"formatVersion", 1},
                              {"vaultId", vaultId},
                              {"replicaId", replicaId},
                              {"sequence", Json(static_cast<long long>(sequence))},
                              {"writtenAt", writtenAt},
                              {"days", Json(std::move(dayPairs))},
                              {"pinned", Json(sortedStrings(pinned))},
                              {"retired", Json(sortedStrings(retired))}});
  // Set last, when the other fields are final, because parseAck recomputes the hash from the
  // record it reads and rejects a difference.
  record.mutableObject().set("ackHash", canonical::envelopeHash(record, "ackHash"));
  return record;
}

// Deletes the replica's acknowledgements numbered below `keepFrom`.
void dropOlderAcks(FileSystem& files, const std::string& folder, std::int64_t keepFrom) {
  for (const auto& [sequence, name] : ackFiles(files, folder)) {
    // `keepFrom` itself survives. After publishing 8 over 7, the call with 7 removes 6 and below
    // and keeps both 7 and 8.
    if (sequence < keepFrom) files.remove(vault_layout::join(folder, name));
  }
}

}  // namespace

bool isComplete(const VaultGraph& graph) noexcept {
  return !graph.isIncomplete() && graph.unsupportedFeatures().empty();
}

// The text also serves as a folder name: 1 to 64 ASCII letters, digits or hyphens, which excludes
// dots and path separators.
bool isReplicaId(std::string_view text) noexcept {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

bool isDay(std::string_view text) noexcept { return iso8601::readDateFields(text).has_value(); }

// floor rounds towards the past, so an instant before 1970 also lands on its own day; truncation
// would move it to the following one.
std::string utcDay(worker::Instant time) { return iso8601::writeDate(year_month_day(floor<days>(time))); }

std::string transactionDay(const Json& transaction) {
  const Json* earliest = nullptr;
  if (const Json* revisions = transaction.find("revisions"); revisions != nullptr && revisions->isArray()) {
    for (const Json& revision : revisions->asArray()) {
      const Json* authoredAt = revision.isObject() ? revision.find("authoredAt") : nullptr;
      if (authoredAt == nullptr || !authoredAt->isString()) continue;
      // The earliest time is chosen by comparing texts, not instants, and only the winner is
      // parsed. If that one cannot be read, the result is the unknown day even when another
      // revision has a readable time.
      if (earliest == nullptr || utf16::less(authoredAt->asString(), earliest->asString()))
        earliest = authoredAt;
    }
  }
  if (earliest == nullptr) return std::string(kUnknownDay);
  // Revision times keep the day they were first given: read in the extended
  // form with its time, a leap second and offsets as written.
  const auto instant = iso8601::readLenientInstant(earliest->asString(), iso8601::kTimedExtendedForms);
  return instant ? iso8601::writeDate(year_month_day(floor<days>(*instant))) : std::string(kUnknownDay);
}

// Ordered maps make the result independent of the table's order: days ascend, and so do the ids
// within a day. Transactions removed by thinning re-enter with their recorded day and hash, so
// removing them does not by itself change the digests.
DayDigests dayDigests(const TransactionTable& transactions, const ThinningIndex& thinning) {
  // Day to transaction id to hash; a transaction counts once.
  std::map<std::string, std::map<std::string, std::string>> byDay;
  for (const auto& [transactionId, transaction] : transactions) {
    const Json& hash = transaction["transactionHash"];
    // A transaction without a string hash still counts, as its id with an empty hash.
    byDay[transactionDay(transaction)][std::string(transactionId)] = hash.isString() ? hash.asString() : "";
  }
  for (const auto& [transactionId, removed] : thinning.removedTransactions)
    byDay[removed.day].emplace(transactionId, removed.hash);

  DayDigests digests;
  digests.reserve(byDay.size());
  std::string previous;
  for (const auto& [day, lines] : byDay) {
    // The hashed text is the previous digest, the day, then one id:hash line per transaction with
    // no newline at the end. The first day has no previous digest: t1 and t2 on day D give
    // "\nD\nt1:h1\nt2:h2". Changing this layout changes the digests and makes them differ from
    // those in stored acknowledgements.
    std::string text = previous + "\n" + day + "\n";
    bool first = true;
    for (const auto& [transactionId, hash] : lines) {
      if (!first) text += '\n';
      first = false;
      text += transactionId + ":" + hash;
    }
    // Carried into the next day's text, which forms the chain that sameStatement relies on.
    previous = digest::sha256Hex(text);
    digests.emplace_back(day, previous);
  }
  return digests;
}

ReplicaAck parseAck(const Json& ack, std::string_view vaultId, std::string_view replicaId,
                    std::int64_t sequence) {
  if (!ack.isObject()) invalidAck();
  // Vault, replica and sequence must equal what the caller derived from the location, so a file
  // copied to another replica's folder or renamed to another number is rejected.
  const bool envelope = ack["formatId"] == Json(kFormatId) && ack["formatVersion"] == Json(1) &&
                        ack["vaultId"] == Json(vaultId) && ack["replicaId"] == Json(replicaId) &&
                        ack["sequence"] == Json(static_cast<long long>(sequence)) &&
                        ack["writtenAt"].isString();
  if (!envelope) invalidAck();
  const Json& days = ack["days"];
  // At least one day is required, in line with writeReplicaAck, which writes nothing without days.
  // Pins must be digests, while retired entries may be any strings.
  if (!days.isArray() || days.asArray().empty() || !isStringList(ack["pinned"], true) ||
      !isStringList(ack["retired"], false)) {
    invalidAck();
  }
  const Json& hash = ack["ackHash"];
  if (!hash.isString() || !ids::isLowerHexDigest(hash.asString()) ||
      canonical::envelopeHash(ack, "ackHash") != hash.asString()) {
    // Comes before parseDays, so the days are interpreted only after the hash has matched.
    invalidAck();
  }
  ReplicaAck parsed;
  parsed.sequence = sequence;
  parsed.days = parseDays(days);
  for (const Json& pin : ack["pinned"].asArray())
    parsed.pinned.insert(pin.asString());
  for (const Json& retired : ack["retired"].asArray())
    parsed.retired.insert(retired.asString());
  return parsed;
}

ReplicaAcks readReplicaAcks(const std::string& vaultDirectory, std::string_view vaultId, FileSystem& files) {
  ReplicaAcks acks;
  const std::string directory = vault_layout::acksDirectory(vaultDirectory);
  const std::optional<EntryStatus> status = inspectEntry(files, directory, false, "Directory status");
  // With no such directory the result is empty, the same as when no replica has acknowledged
  // anything.
  if (!status || status->type != EntryType::directory) return acks;
  for (const DirectoryEntry& entry : files.list(directory)) {
    const std::string folder = vault_layout::join(directory, entry.name);
    if (!isReplicaId(entry.name) || !isFolder(files, folder, entry.type)) continue;
    // A replica whose files all fail the checks is missing from the result, just like one that
    // never wrote.
    if (std::optional<ReplicaAck> ack = newestValidAck(files, folder, vaultId, entry.name))
      acks.emplace(entry.name, std::move(*ack));
  }
  return acks;
}

// Returns true only after a new file is published. An incomplete graph, an unusable replica id, a
// history without days or an unchanged statement gives false and writes nothing.
bool writeReplicaAck(const std::string& vaultDirectory, const VaultGraph& graph, const std::string& replicaId,
                     const std::set<std::string>& pinned, const std::set<std::string>& retired,
                     const history_thinning::ThinningSources& sources) {
  if (!isComplete(graph) || !isReplicaId(replicaId)) return false;
  FileSystem& files = sources.files();
  const DayDigests days = dayDigests(graph.transactions(), *graph.thinning());
  if (days.empty()) return false;

  const ReplicaAcks existing = readReplicaAcks(vaultDirectory, graph.vaultId(), files);
  const auto mine = existing.find(replicaId);
  // Points into `existing`, which therefore has to stay alive and unchanged until the end of the
  // function.
  const ReplicaAck* previous = mine == existing.end() ? nullptr : &mine->second;
  std::set<std::string> allRetired = retired;
  // Retired entries accumulate: {a} now and {b} before gives {a, b}, so passing fewer does not
  // withdraw any. Pins, in contrast, are replaced by the given set.
  if (previous != nullptr) allRetired.insert(previous->retired.begin(), previous->retired.end());
  // Compares the merged set; using `retired` alone would publish a new file on each call that
  // passes fewer entries than before.
  if (previous != nullptr && sameStatement(*previous, days, pinned, allRetired)) return false;

  // Counts on from the newest file that passed the checks, starting at 1 when there is none.
  const std::int64_t sequence = previous == nullptr ? 1 : previous->sequence + 1;
  const Json record = ackRecord(graph.vaultId(), replicaId, sequence, iso8601::writeUtc(sources.now()), days,
                                pinned, allRetired);
  const std::string folder = vault_layout::replicaAcksDirectory(vaultDirectory, replicaId);
  directory_durability::createDirectoryDurably(files, folder);
  history_thinning::publishFile(sources, folder, nameOfSequence(sequence), canonical::canonicalJson(record));
  // Runs only after the new file is published, so a failure before this point leaves the earlier
  // acknowledgement in place. The previous file is kept as well, giving newestValidAck something
  // to fall back on.
  if (previous != nullptr) dropOlderAcks(files, folder, previous->sequence);
  // Syncs last so that it covers the removals as well as the new entry.
  directory_durability::syncDirectory(files, folder);
  return true;
}

std::set<std::string> recoveryPins(const std::string& localStateDirectory, std::string_view vaultId,
                                   const SharedFileSystem& fileSystem) {
  std::set<std::string> pins;
  FileSystem& files = *fileSystem;
  const std::string directory = vault_layout::recoveryDirectory(localStateDirectory);
  const std::optional<EntryStatus> status = inspectEntry(files, directory, false, "Directory status");
  if (!status || status->type != EntryType::directory) return pins;
  const RecoveryJournal journal(localStateDirectory, std::string(vaultId), {{}, fileSystem});
  for (const DirectoryEntry& entry : files.list(directory)) {
    // Only a document id names a draft folder.
    if (!ids::isLowerUuid(entry.name)) continue;
    // Only the latest draft of each document contributes its expected heads. A draft that raises
    // FormatError is skipped and the others still count; other errors are not caught here and end
    // the call.
    try {
      if (const std::optional<RecoveryDraft> draft = journal.latest(entry.name))
        pins.insert(draft->expectedHeads.begin(), draft->expectedHeads.end());
    } catch (const FormatError&) {
    }
  }
  return pins;
}

}  // namespace vardle::replica_ack
