/*
 * Keeps edited document states as numbered draft files, in one folder per document below the local
 * state folder. write stores a draft under a temporary name, reads it back and renames it into
 * place; latest and earlier read drafts back through the same checks, and clear removes them all.
 * File names begin with a zero-padded sequence number, so name order is write order, and finding
 * the newest draft, numbering the next and clearing all depend on that. Hashes over the state and
 * over the whole record expose a damaged file.
 */
#include "vardle_storage/recovery/recovery_journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "folder_removal.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {

namespace {

constexpr const char* kFormatId = "vardle/recovery";
constexpr std::string_view kDraftSuffix = ".json";

// The one reader of draft files (and of a draft's read-back before it is
// published).
Json readDraftFile(FileSystem& files, const std::string& path) {
  return strict_json::readVaultJsonFile(files, path, RecoveryJournal::kMaxDraftBytes);
}

[[noreturn]] void invalidDraft() { throw FormatError(vault_messages::kInvalidRecoveryDraft); }

std::string sequenceText(std::int64_t sequence) {
  char digits[32];
  // Padding makes text order match number order: 9 and 10 become "0000000000000009" and
  // "0000000000000010", while a bare "10" would sort before "9".
  std::snprintf(digits, sizeof digits, "%016lld", static_cast<long long>(sequence));
  return digits;
}

// The sorted heads; FormatError `duplicateMessage` when one repeats.
std::vector<std::string> sortedHeads(std::vector<std::string> heads, const char* duplicateMessage) {
  // adjacent_find compares only neighbours, so equal heads must be brought together first. The
  // sorted order is also what readHeads demands when the draft is read back.
  std::sort(heads.begin(), heads.end());
  if (std::adjacent_find(heads.begin(), heads.end()) != heads.end()) throw FormatError(duplicateMessage);
  return heads;
}

Json headList(const std::vector<std::string>& heads) {
  JsonArray items;
  items.reserve(heads.size());
  for (const std::string& head : heads)
    items.emplace_back(head);
  return Json(std::move(items));
}

Json draftRecord(std::string_view vaultId, const Json& state, std::int64_t sequence,
                 const std::vector<std::string>& heads) {
  JsonObject record;
  record.set("formatId", Json(kFormatId));
  record.set("formatVersion", Json(1));
  record.set("vaultId", Json(vaultId));
  record.set("documentId", state["id"]);
  record.set("sequence", Json(static_cast<long long>(sequence)));
  record.set("expectedHeads", headList(heads));
  record.set("stateHash", Json(canonical::jsonHash(state)));
  record.set("state", state);
  Json json(std::move(record));
  // Added last, so that it covers every other member, the state's own hash included.
  json.mutableObject().set("journalHash", Json(canonical::envelopeHash(json, "journalHash")));
  return json;
}

bool hasString(const Json& record, std::string_view key, std::string_view value) {
  const Json* member = record.find(key);
  return member && member->isString() && member->asString() == value;
}

// The expected heads of a draft read back: a list of strings, sorted, without
// duplicates.
std::vector<std::string> readHeads(const Json& record) {
  const Json* heads = record.find("expectedHeads");
  if (!heads || !heads->isArray()) invalidDraft();
  std::vector<std::string> result;
  for (const Json& head : heads->asArray()) {
    if (!head.isString()) invalidDraft();
    result.push_back(head.asString());
  }
  // An unsorted list is refused rather than sorted, since write stores only sorted ones. The order
  // is tested first because the search for duplicates relies on it.
  if (!std::is_sorted(result.begin(), result.end()) ||
      std::adjacent_find(result.begin(), result.end()) != result.end())
    invalidDraft();
  return result;
}

void checkDraft(const Json& record, std::string_view vaultId, std::string_view documentId) {
  const Json* version = record.find("formatVersion");
  const Json* journalHash = record.find("journalHash");
  const Json* stateHash = record.find("stateHash");
  // The vault and document ids are compared as well as the hashes: a whole, undamaged draft that
  // was copied from another vault or into another document's folder is still refused.
  const bool valid =
      hasString(record, "formatId", kFormatId) && version && version->isInt() && version->asInt() == 1 &&
      hasString(record, "vaultId", vaultId) && hasString(record, "documentId", documentId) && stateHash &&
      stateHash->isString() && stateHash->asString() == canonical::jsonHash(record["state"]) && journalHash &&
      journalHash->isString() && journalHash->asString() == canonical::envelopeHash(record, "journalHash");
  if (!valid) invalidDraft();
}

}  // namespace

RecoveryJournal::RecoveryJournal(std::string localStateFolder, std::string vaultId, Sources sources)
    : localStateFolder_(std::move(localStateFolder)),
      vaultId_(std::move(vaultId)),
      sources_(std::move(sources)) {
  if (!sources_.newId) sources_.newId = [] { return ids::newVaultId(); };
}

FileSystem& RecoveryJournal::files() const { return *sources_.fileSystem; }

std::string RecoveryJournal::folder(const std::string& documentId) const {
  // The id becomes part of a path that is written to and deleted, so a text with "/" or ".." must
  // not get through.
  if (!ids::isLowerUuid(documentId)) throw ArgumentError(vault_messages::kInvalidDocumentId);
  return localStateFolder_ + "/recovery/" + documentId;
}

std::vector<std::string> RecoveryJournal::draftNames(const std::string& folder) const {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : files().list(folder)) {
    // The suffix leaves out the ".tmp" files of writes that were cut short. After the sort, the
    // newest draft is last.
    if (entry.type == EntryType::regularFile && entry.name.ends_with(kDraftSuffix))
      names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t RecoveryJournal::nextSequence(const std::string& folder) const {
  const std::vector<std::string> names = draftNames(folder);
  if (names.empty()) return 1;
  const std::string& newest = names.back();
  const std::size_t dash = newest.find('-');
  std::int64_t sequence = 0;
  // Without a dash the range to parse is empty, and the check below refuses the name.
  const char* end = newest.data() + (dash == std::string::npos ? 0 : dash);
  const auto parsed = std::from_chars(newest.data(), end, sequence);
  // For "0000000000000007-<id>.json" the part before the dash gives 7 and the next number is 8.
  // That part must be a number to its end and fit 64 bits. A name that fails stops the write,
  // because starting again at 1 would sort the new draft below the older ones.
  if (dash == 0 || dash == std::string::npos || parsed.ec != std::errc() || parsed.ptr != end || sequence < 0)
    invalidDraft();
  return sequence + 1;
}

void RecoveryJournal::write(const Json& state, const std::vector<std::string>& expectedHeads) const {
  validation::validateAggregate(state);
  if (state["kind"] != Json("document")) throw FormatError(vault_messages::kRecoveryRequiresDocument);
  const std::vector<std::string> heads = sortedHeads(expectedHeads, vault_messages::kDuplicateRecoveryHead);
  const std::string directory = folder(state["id"].asString());
  // The folder must exist before nextSequence lists it.
  directory_durability::createDirectoryDurably(files(), directory);

  const std::int64_t sequence = nextSequence(directory);
  // The id keeps names apart when two writers arrive at the same number; their order then follows
  // the ids.
  const std::string name = sequenceText(sequence) + "-" + sources_.newId();
  const Json record = draftRecord(vaultId_, state, sequence, heads);
  const std::string temporary = directory + "/" + name + ".tmp";
  // The draft holds edits that exist nowhere else, so its bytes are flushed
  // before the rename can make it the newest draft.
  durable_file::writeNewFile(files(), temporary, json_text::pretty(record));
  // Uses the reader that latest uses, with the same size limit, so a draft it cannot read fails
  // here, while the caller still has the state, and not at recovery.
  const Json readBack = readDraftFile(files(), temporary);
  const Json* storedHash = readBack.find("journalHash");
  // The recomputed hash shows that the stored record agrees with itself, and the comparison with
  // `record` that it is the one just built. On failure the ".tmp" file stays behind, where
  // draftNames passes over it, and the earlier drafts are untouched.
  if (!storedHash || !storedHash->isString() ||
      storedHash->asString() != canonical::envelopeHash(readBack, "journalHash") ||
      storedHash->asString() != record["journalHash"].asString())
    throw FormatError(vault_messages::kRecoveryVerificationFailed);
  files().renameReplacing(temporary, directory + "/" + name + std::string(kDraftSuffix));
  // Until the folder is synced, a power cut could still undo the rename and with it the draft.
  directory_durability::syncDirectory(files(), directory);
}

std::vector<std::string> RecoveryJournal::storedDraftNames(const std::string& directory) const {
  const std::optional<EntryStatus> status = files().linkStatus(directory);
  // A document without drafts has no folder, which gives an empty list and not an error.
  if (!status || status->type != EntryType::directory) return {};
  return draftNames(directory);
}

std::optional<RecoveryDraft> RecoveryJournal::latest(const std::string& documentId) const {
  const std::string directory = folder(documentId);
  const std::vector<std::string> names = storedDraftNames(directory);
  if (names.empty()) return std::nullopt;

  // A damaged newest draft throws here instead of giving way to an older one without a word;
  // earlier is the way to those.
  return readDraft(directory, names.back(), documentId);
}

std::optional<RecoveryDraft> RecoveryJournal::earlier(
    const std::string& documentId, const std::function<bool(const RecoveryDraft&)>& matches) const {
  const std::string directory = folder(documentId);
  const std::vector<std::string> names = storedDraftNames(directory);
  // Runs from the second newest down to the oldest. With three names, `index` is 2 and then 1,
  // which reads names[1] and names[0]; with one name or none the body never runs.
  for (std::size_t index = names.size(); index-- > 1;) {
    std::optional<RecoveryDraft> draft;
    try {
      // A draft that fails its checks is passed over, so one damaged file does not hide the older
      // ones. A FileSystemError still ends the search.
      draft = readDraft(directory, names[index - 1], documentId);
    } catch (const FormatError&) {
    } catch (const TypeError&) {
    }
    if (draft && matches(*draft)) return draft;
  }
  return std::nullopt;
}

// One draft file read back and checked.
RecoveryDraft RecoveryJournal::readDraft(const std::string& folder, const std::string& name,
                                         const std::string& documentId) const {
  const Json record = readDraftFile(files(), folder + "/" + name);
  const Json* state = record.find("state");
  // Must come before checkDraft, which hashes record["state"] without asking whether it is there.
  if (!state || !state->isObject()) invalidDraft();
  std::vector<std::string> heads = readHeads(record);
  checkDraft(record, vaultId_, documentId);
  validation::validateAggregate(*state);
  // checkDraft compared the record's `documentId`; the state carries an id of its own, which has
  // to agree too.
  if ((*state)["id"] != Json(documentId) || (*state)["kind"] != Json("document"))
    throw FormatError(vault_messages::kRecoveryDraftOfAnotherObject);
  return RecoveryDraft{*state, std::move(heads)};
}

void RecoveryJournal::clear(const std::string& documentId) const {
  const std::string directory = folder(documentId);
  const std::optional<EntryStatus> status = files().linkStatus(directory);
  if (!status || status->type != EntryType::directory) {
    // Covers a missing folder, where nothing happens, and a file or link in its place, which is
    // removed itself.
    folder_removal::removeTree(files(), directory);
    return;
  }
  // Oldest first, in name order: a clear cut off half way (a killed program,
  // a failing device) leaves the newest drafts, so the newest is never
  // replaced by an older one that lacks the last edits.
  std::vector<DirectoryEntry> entries = files().list(directory);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  // The list is not filtered, so ".tmp" files go too; the folder could not be removed below while
  // one remained.
  for (const DirectoryEntry& entry : entries)
    folder_removal::removeTree(files(), directory + "/" + entry.name);
  files().removeEmptyDirectory(directory);
}

}  // namespace vardle
