/*
 * Keeps on disk, below the device's state folder, which occurrences were delivered and until when
 * they were snoozed. An occurrence is named by the hash of its id and its `at` text: the hash
 * names one receipt file and one folder of numbered snooze records. Both kinds are written to a
 * temporary file and then renamed, so a half-written record does not stand under its final name.
 * Reading checks format, id and `at` again; a damaged record is logged once and passed over.
 */
#include "desktop_reminders/device_reminder_ledger.h"

#include <algorithm>
#include <cstdio>

#include "desktop_reminders/reminder_collection.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/file_system/strict_json.h"

namespace qavro::reminders {

namespace {

using vardle::Json;

// The text of `at` is hashed, not the instant, so the same moment spelled "10:00Z" and
// "12:00+02:00" gives two hashes. Hashing also keeps slashes and other path characters of an id
// out of file names.
std::string occurrenceHash(const std::string& id, const std::string& at) {
  return vardle::canonical::jsonHash(Json::array({Json(id), Json(at)}));
}

bool hasText(const Json& record, std::string_view key, const std::string& expected) {
  const Json* value = record.find(key);
  return value && value->isString() && value->asString() == expected;
}

bool hasFormat(const Json& record, const char* formatId) {
  const Json* version = record.find("formatVersion");
  return hasText(record, "formatId", formatId) && version && version->isInt() && version->asInt() == 1;
}

// The number before the first "-" of a record's name, or none.
std::optional<long long> sequenceOf(const std::string& name) {
  // At most 18 digits are taken, since every 18-digit number fits in a long long.
  // "000000000003-ab" has its dash at 12 and gives 3; "-ab", "ab" and "1x-ab" give none.
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 18) return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

}  // namespace

DeviceReminderLedger::DeviceReminderLedger(vardle::SharedFileSystem files, std::string stateFolder,
                                           std::function<std::string()> newId, Log log)
    : files_(std::move(files)),
      stateFolder_(std::move(stateFolder)),
      newId_(std::move(newId)),
      log_(std::move(log)) {}

std::string DeviceReminderLedger::receiptPath(const std::string& id, const std::string& at) const {
  return stateFolder_ + "/reminders/" + occurrenceHash(id, at) + ".json";
}

std::string DeviceReminderLedger::snoozeFolder(const std::string& id, const std::string& at) const {
  return stateFolder_ + "/reminders/snoozes/" + occurrenceHash(id, at);
}

void DeviceReminderLedger::damaged(const std::string& path, const std::string& reason) {
  // The path is remembered for the ledger's life, so a record that is read again at each check is
  // logged once.
  if (!logged_.insert(path).second) return;
  if (log_) log_("reminder_ledger_damaged " + path + " " + reason);
}

void DeviceReminderLedger::ensureFolder(const std::string& path) {
  // From the top down; each level is made when missing (the state folder
  // itself too, which the device store names without making it).
  std::size_t next = 0;
  // For "/a/b" the search starts behind the leading slash and gives "/a", then "/a/b" when no
  // slash is left. An entry that exists but is no directory is left as it is.
  while (next != std::string::npos) {
    next = path.find('/', next + 1);
    const std::string level = path.substr(0, next);
    if (level.empty()) continue;
    const auto status = files_->status(level);
    if (status && status->type == vardle::EntryType::directory) continue;
    if (!status) files_->createDirectory(level);
  }
}

// A damaged receipt reads as not delivered, so its reminder can show once more rather than be
// lost. Failures other than a FormatError pass to the caller.
bool DeviceReminderLedger::wasDelivered(const std::string& id, const std::string& at) {
  const std::string path = receiptPath(id, at);
  if (!files_->linkStatus(path)) return false;
  try {
    const Json record = vardle::strict_json::readVaultJsonFile(*files_, path, kLedgerFileLimit);
    if (hasFormat(record, kReceiptFormat) && hasText(record, "id", id) && hasText(record, "at", at))
      return true;
    damaged(path, "Invalid device reminder receipt");
  } catch (const vardle::FormatError& failure) {
    damaged(path, failure.what());
  }
  return false;
}

// With `replace` false an existing target makes the rename fail rather than lose a record. After a
// failure the temporary file is removed and the failure goes on to the caller.
void DeviceReminderLedger::writeReplacing(const std::string& temporary, const std::string& target,
                                          const std::string& bytes, bool replace) {
  try {
    auto file = files_->createNew(temporary);
    file->write(bytes);
    file->flush();
    file->close();
    if (replace)
      files_->renameReplacing(temporary, target);
    else
      files_->renameNoReplace(temporary, target);
  } catch (...) {
    try {
      files_->remove(temporary);
    } catch (...) {
      // The write's own failure is the one to report.
    }
    throw;
  }
  try {
    files_->remove(temporary);
  } catch (...) {
    // Nothing is left there after a rename; a failure to look is harmless.
  }
}

void DeviceReminderLedger::markDelivered(const std::string& id, const std::string& at) {
  ensureFolder(stateFolder_ + "/reminders");
  // A valid receipt is left alone; a damaged one reads as not delivered and is replaced below.
  if (wasDelivered(id, at)) return;
  const Json record =
      Json::object({{"formatId", kReceiptFormat}, {"formatVersion", 1}, {"id", Json(id)}, {"at", Json(at)}});
  const std::string path = receiptPath(id, at);
  writeReplacing(path + "." + newId_() + ".tmp", path, vardle::json_text::compact(record), true);
}

std::vector<std::string> DeviceReminderLedger::snoozeRecords(const std::string& folder) {
  std::vector<std::string> records;
  const auto status = files_->linkStatus(folder);
  if (!status || status->type != vardle::EntryType::directory) return records;
  for (const vardle::DirectoryEntry& entry : files_->list(folder))
    if (entry.type == vardle::EntryType::regularFile && entry.name.size() > 5 &&
        entry.name.ends_with(".json"))
      records.push_back(folder + "/" + entry.name);
  // Sorting by path gives the order of writing, because the names start with a zero-padded
  // sequence number.
  std::sort(records.begin(), records.end());
  return records;
}

// Adds a record and leaves the earlier ones in place; the highest number marks the newest. With
// records 1 and 2 in the folder the new one gets 3; a name without a number counts as 0.
void DeviceReminderLedger::snooze(const std::string& id, const std::string& at,
                                  vardle::worker::Instant until) {
  const std::string folder = snoozeFolder(id, at);
  ensureFolder(folder);
  long long last = 0;
  for (const std::string& record : snoozeRecords(folder))
    last = std::max(last, sequenceOf(record.substr(folder.size() + 1)).value_or(0));
  char sequence[32];
  // Twelve padded digits make the text order the number order; unpadded, "10-" would sort before
  // "9-".
  std::snprintf(sequence, sizeof sequence, "%012lld", last + 1);
  const std::string name = std::string(sequence) + "-" + newId_();
  const Json record = Json::object({{"formatId", kSnoozeFormat},
                                    {"formatVersion", 1},
                                    {"id", Json(id)},
                                    {"at", Json(at)},
                                    {"until", Json(utcText(until))}});
  writeReplacing(folder + "/" + name + ".tmp", folder + "/" + name + ".json",
                 vardle::json_text::compact(record), false);
}

std::optional<vardle::worker::Instant> DeviceReminderLedger::latestSnooze(const std::string& id,
                                                                          const std::string& at) {
  const std::vector<std::string> records = snoozeRecords(snoozeFolder(id, at));
  // Newest first: the first readable record wins, even if an older one ends later. A damaged one
  // is logged and the one before it is tried.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    try {
      const Json value = vardle::strict_json::readVaultJsonFile(*files_, *record, kLedgerFileLimit);
      if (hasFormat(value, kSnoozeFormat) && hasText(value, "id", id) && hasText(value, "at", at)) {
        const Json* until = value.find("until");
        if (until && until->isString())
          if (const auto instant = vardle::iso8601::readLenientInstant(until->asString())) return *instant;
      }
      damaged(*record, "Invalid device snooze");
    } catch (const vardle::FormatError& failure) {
      damaged(*record, failure.what());
    }
  }
  return std::nullopt;
}

}  // namespace qavro::reminders
