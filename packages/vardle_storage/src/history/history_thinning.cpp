/*
 * Keeps account of history that has been thinned out of a vault. readThinningIndex reads the
 * record files of the thinning folder, validates each one and hands the good ones to
 * thinningIndexOf, which merges them into a single index of removed transactions, kept revisions,
 * state anchors and deleted blocks. A record that can't be read or validated becomes an issue in
 * the index and doesn't stop the others. On the writing side, publishFile replaces a file
 * atomically, and ensureThinningFeature uses it to list the thinning feature in the vault's
 * manifest.
 */
#include "vardle_storage/history/history_thinning.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_manifest.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {

// The shared instance is const, so all callers can hold the same one.
const std::shared_ptr<const ThinningIndex>& ThinningIndex::empty() {
  static const std::shared_ptr<const ThinningIndex> instance = std::make_shared<const ThinningIndex>();
  return instance;
}

// Both the ID and the hash must match: a transaction that reuses a removed ID with a different
// hash isn't covered by the record.
bool ThinningIndex::removes(std::string_view id, std::string_view hash) const {
  const auto removed = removedTransactions.find(id);
  return removed != removedTransactions.end() && removed->second.hash == hash;
}

namespace history_thinning {

worker::Instant ThinningSources::now() const { return (clock ? clock : worker::systemClock())->wallNow(); }

std::string ThinningSources::freshId() const { return newId ? newId() : ids::newVaultId(); }

namespace {

// Accepts exactly 64 lower-case hex digits. Upper case is refused, so one digest has one spelling
// and can be compared as plain text.
bool isDigest(const Json& value) {
  if (!value.isString()) return false;
  const std::string& text = value.asString();
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An empty list passes.
bool isDigestList(const Json& value) {
  if (!value.isArray()) return false;
  return std::all_of(value.asArray().begin(), value.asArray().end(), isDigest);
}

bool isDay(const Json& value) { return value.isString() && iso8601::readDateFields(value.asString()); }

bool isInt(const Json* value, std::int64_t expected) {
  return value != nullptr && value->isInt() && value->asInt() == expected;
}

bool isString(const Json* value) { return value != nullptr && value->isString(); }

// Checks the outer members, including that the record belongs to this vault. The later steps read
// the arrays, the deletedBlocks object and the hash without testing their types again, and
// recordOrderKey does the same with createdAt and recordId.
void validateEnvelope(const JsonObject& record, std::string_view vaultId) {
  const Json* formatId = record.find("formatId");
  const Json* vault = record.find("vaultId");
  const Json* removed = record.find("removedTransactions");
  const Json* kept = record.find("kept");
  const Json* deleted = record.find("deletedBlocks");
  const Json* hash = record.find("recordHash");
  // The order within this chain matters: each null and type test stands before the access that
  // depends on it.
  const bool valid = isString(formatId) && formatId->asString() == "vardle/history-thinning" &&
                     isInt(record.find("formatVersion"), 1) && isString(vault) &&
                     vault->asString() == vaultId && isString(record.find("recordId")) &&
                     isString(record.find("replicaId")) && isString(record.find("createdAt")) &&
                     removed != nullptr && removed->isArray() && kept != nullptr && kept->isArray() &&
                     deleted != nullptr && deleted->isObject() && hash != nullptr && isDigest(*hash);
  if (!valid) throw FormatError(vault_messages::kInvalidThinningRecord);
}

void validateRemovedTransaction(const Json& entry) {
  const bool valid = entry.isObject() && isString(entry.find("transactionId")) &&
                     isDigest(entry["transactionHash"]) && isDay(entry["day"]) &&
                     isDigestList(entry["revisions"]);
  if (!valid) throw FormatError(vault_messages::kInvalidRemovedTransaction);
}

// An anchor is either a snapshot, which carries a whole state and has no base, or a document
// delta, whose base must equal the baseRevisionHash in its payload.
void validateAnchor(const Json& anchor) {
  if (!anchor.isObject() || !anchor["payload"].isObject()) throw FormatError(vault_messages::kInvalidAnchor);
  const Json* base = anchor.find("base");
  // An absent base and a null one are treated alike; anything else must be a digest.
  if (base != nullptr && !base->isNull() && !isDigest(*base))
    throw FormatError(vault_messages::kInvalidAnchor);
  const Json& payload = anchor["payload"];
  const Json& kind = payload["kind"];
  if (kind.isString() && kind.asString() == "snapshot") {
    if (!payload["state"].isObject() || (base != nullptr && !base->isNull())) {
      throw FormatError(vault_messages::kInvalidSnapshotAnchor);
    }
  } else if (kind.isString() && kind.asString() == "document_delta") {
    // A delta needs a base to apply to; a null base could never be rebuilt.
    if (base == nullptr || base->isNull() || !(*base == payload["baseRevisionHash"])) {
      throw FormatError(vault_messages::kInvalidDeltaAnchor);
    }
  } else {
    throw FormatError(vault_messages::kUnknownAnchorPayload);
  }
}

void validateKeptEntry(const Json& entry) {
  const bool valid = entry.isObject() && isDigest(entry["revisionHash"]) &&
                     isString(entry.find("objectId")) && isDigestList(entry["ancestors"]);
  if (!valid) throw FormatError(vault_messages::kInvalidKeptRevision);
  // The anchor is optional: absent or null means that this record offers no stored state for the
  // revision.
  const Json* anchor = entry.find("anchor");
  if (anchor != nullptr && !anchor->isNull()) validateAnchor(*anchor);
}

void validateDeletedBlocks(const JsonObject& deletedBlocks) {
  for (const auto& [objectId, blockIds] : deletedBlocks) {
    const bool valid = blockIds.isArray() && std::all_of(blockIds.asArray().begin(), blockIds.asArray().end(),
                                                         [](const Json& id) { return id.isString(); });
    if (!valid) throw FormatError(vault_messages::kInvalidDeletedBlocks);
  }
}

// Sorts by creation time first; records with equal times are ordered by their ID.
std::string recordOrderKey(const Json& record) {
  return record["createdAt"].asString() + "|" + record["recordId"].asString();
}

bool startsWithDot(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Names of the regular "*.json" record files of a folder, links not followed.
std::vector<std::string> recordFileNames(FileSystem& files, const std::string& directory) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : files.list(directory)) {
    // Temporary files named by publishFile start with a dot and end in ".tmp", so a leftover one
    // isn't taken for a record.
    if (startsWithDot(entry.name) || !entry.name.ends_with(".json")) continue;
    // A file that vanished (or cannot be looked at) meanwhile is not listed.
    std::optional<EntryStatus> status;
    try {
      status = files.linkStatus(directory + "/" + entry.name);
    } catch (const FileSystemError&) {
    }
    // A failed lookup leaves the status empty, and the entry is dropped here together with links
    // and folders.
    if (status && status->type == EntryType::regularFile) names.push_back(entry.name);
  }
  // Makes the reading order independent of the order in which the file system lists the folder.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  return names;
}

}  // namespace

// Only the thinning feature is supported here, so any other string is returned. A value that is
// not an array gives an empty result, and elements that are not strings are skipped.
std::vector<std::string> unsupportedVaultFeatures(const Json& requiredFeatures) {
  std::vector<std::string> unsupported;
  if (!requiredFeatures.isArray()) return unsupported;
  for (const Json& feature : requiredFeatures.asArray()) {
    if (feature.isString() && feature.asString() != kThinningFeature)
      unsupported.push_back(feature.asString());
  }
  return unsupported;
}

// Throws FormatError at the first violation. The envelope check has to come first, as it
// establishes the types that the hash comparison and the loops below rely on.
void validateThinningRecord(const Json& record, std::string_view vaultId) {
  if (!record.isObject()) throw FormatError(vault_messages::kInvalidThinningRecord);
  validateEnvelope(record.asObject(), vaultId);
  // Recomputes the hash over the record, so content changed after the hash was written is refused.
  if (canonical::envelopeHash(record, "recordHash") != record["recordHash"].asString()) {
    throw FormatError(vault_messages::kInvalidThinningRecord);
  }
  for (const Json& entry : record["removedTransactions"].asArray())
    validateRemovedTransaction(entry);
  for (const Json& entry : record["kept"].asArray())
    validateKeptEntry(entry);
  validateDeletedBlocks(record["deletedBlocks"].asObject());
}

// Expects records that have passed validateThinningRecord, since it reads their members without
// checking them.
std::shared_ptr<const ThinningIndex> thinningIndexOf(std::vector<Json> records,
                                                     std::vector<std::string> issues) {
  if (records.empty() && issues.empty()) return ThinningIndex::empty();
  auto index = std::make_shared<ThinningIndex>();

  // The pointers refer to elements of the records vector, which must stay unchanged until the
  // merge loop is done.
  std::vector<std::pair<std::string, const Json*>> newestFirst;
  newestFirst.reserve(records.size());
  for (const Json& record : records)
    newestFirst.emplace_back(recordOrderKey(record), &record);
  // The arguments are swapped to sort in descending order: with keys "1|a" and "2|b", the second
  // comes first. Records with equal keys keep their input order.
  std::stable_sort(newestFirst.begin(), newestFirst.end(),
                   [](const auto& a, const auto& b) { return utf16::less(b.first, a.first); });

  for (const auto& [key, recordPointer] : newestFirst) {
    const Json& record = *recordPointer;
    for (const Json& removed : record["removedTransactions"].asArray()) {
      index->removedTransactions[removed["transactionId"].asString()] =
          RemovedTransaction{removed["day"].asString(), removed["transactionHash"].asString()};
      for (const Json& hash : removed["revisions"].asArray())
        index->removedRevisions.insert(hash.asString());
    }
    for (const Json& kept : record["kept"].asArray()) {
      const std::string& revisionHash = kept["revisionHash"].asString();
      // Ancestors from several records are united. The entry is created even if the list is empty,
      // so the revision is still known as kept.
      StringSet& ancestors = index->keptAncestors[revisionHash];
      for (const Json& ancestor : kept["ancestors"].asArray())
        ancestors.insert(ancestor.asString());
      const Json* anchor = kept.find("anchor");
      if (anchor != nullptr && anchor->isObject()) {
        // Since the records are visited newest first, the candidates for a revision stand in that
        // order too.
        index->anchorCandidates[revisionHash].push_back(StateAnchor{(*anchor)["base"], (*anchor)["payload"]});
      }
    }
    for (const auto& [objectId, blockIds] : record["deletedBlocks"].asObject()) {
      // Block IDs are united across records, so a block listed in one record stays listed whatever
      // the others hold.
      StringSet& deleted = index->deletedBlocks[objectId];
      for (const Json& blockId : blockIds.asArray())
        deleted.insert(blockId.asString());
    }
  }
  index->issues = std::move(issues);
  // Moved only now, after the last use of the pointers into it. The index holds the records in
  // input order, not in the sorted one.
  index->records = std::move(records);
  return index;
}

// Errors are handled at two levels: trouble with a single record is noted as an issue, while a
// failure to list the folder is passed on to the caller.
std::shared_ptr<const ThinningIndex> readThinningIndex(const std::string& vaultDirectory,
                                                       std::string_view vaultId, FileSystem& files) {
  const std::string directory = thinningDirectory(vaultDirectory);
  const std::optional<EntryStatus> status = inspectEntry(files, directory, false, "Directory status");
  // A vault without this folder has no thinning records, which is a normal state and not an issue.
  if (!status) return ThinningIndex::empty();
  // Checked before listing, so no records are read through a link that stands in place of the
  // folder.
  if (status->type == EntryType::symlink) throw FormatError(vault_messages::kThinningDirectoryIsSymlink);

  std::vector<Json> records;
  std::vector<std::string> issues;
  for (const std::string& name : recordFileNames(files, directory)) {
    try {
      Json record = strict_json::readVaultJsonFile(files, directory + "/" + name, kRecordMaxBytes);
      // Validation comes before the record is stored, which is what lets thinningIndexOf read it
      // unchecked.
      validateThinningRecord(record, vaultId);
      records.push_back(std::move(record));
    } catch (const FormatError&) {
      // Adds one fixed entry per bad file, so the number of issues shows how many files failed but
      // not which.
      issues.emplace_back(kInvalidThinningRecord);
    } catch (const FileSystemError&) {
      issues.emplace_back(kInvalidThinningRecord);
    }
  }
  return thinningIndexOf(std::move(records), std::move(issues));
}

std::string thinningDirectory(const std::string& vaultDirectory) {
  return vault_layout::thinningDirectory(vaultDirectory);
}

void publishFile(const ThinningSources& sources, const std::string& directory, const std::string& name,
                 std::string_view bytes) {
  // The temporary file lies in the target folder, as a rename is atomic only within one file
  // system. The fresh ID keeps two writers apart: for "a.json" and the ID "x" the name is
  // ".a.json.x.tmp".
  const std::string temporary = vault_layout::join(directory, "." + name + "." + sources.freshId() + ".tmp");
  durable_file::replaceAtomically(sources.files(), temporary, vault_layout::join(directory, name), bytes);
}

// Can be called repeatedly: if the feature is already listed, it returns without writing.
// Otherwise the other manifest members are written back with their values unchanged.
void ensureThinningFeature(const std::string& vaultDirectory, const ThinningSources& sources) {
  Json manifest = vault_manifest::readJson(vaultDirectory, sources.files());
  std::vector<std::string> features;
  // A missing list is treated as empty, so the result then holds just the thinning feature.
  if (const Json* listed = manifest.find("requiredFeatures"); listed != nullptr && listed->isArray()) {
    for (const Json& feature : listed->asArray()) {
      if (feature.isString() && feature.asString() == kThinningFeature) return;
      if (!feature.isString()) throw FormatError(vault_messages::kSchemaValidationFailed);
      features.push_back(feature.asString());
    }
  }
  features.emplace_back(kThinningFeature);
  std::sort(features.begin(), features.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  JsonArray list;
  for (std::string& feature : features)
    list.emplace_back(std::move(feature));
  manifest.mutableObject().set("requiredFeatures", Json(std::move(list)));
  // The edited manifest is validated before it is published, so one that breaks the contract
  // doesn't replace the file on disk.
  contract_schema::validateContract("vault", manifest);
  publishFile(sources, vaultDirectory, std::string(vault_layout::kManifestFile),
              canonical::canonicalJson(manifest));
}

}  // namespace history_thinning
}  // namespace vardle
