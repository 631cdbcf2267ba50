#pragma once

// What this device did with reminder occurrences of one vault: receipts of
// the ones it delivered and the snoozes the user asked for here. The ledger
// lives in the vault's per-device state folder, so every device delivers an
// occurrence once and a snooze acts on this device only.
//
// Files below the state folder, <hash> being jsonHash([id, at]):
//   reminders/<hash>.json
//     {"formatId":"vardle/device-reminder","formatVersion":1,"id":..,"at":..}
//   reminders/snoozes/<hash>/<seq>-<uuid>.json, one per snooze, seq counting
//   from 000000000001 (12 digits); the record whose path sorts last counts:
//     {"formatId":"vardle/device-snooze","formatVersion":1,"id":..,"at":..,
//      "until":<utc text>}
// Files are written compact under a temporary name and renamed onto their
// final name, so a reader never sees a partial file; they are read with the
// strict JSON reader within 4,096 bytes, regular files only.
//
// Damaged files stop nothing: a receipt that fails to read or validate
// (too large, not UTF-8, another format, a folder in its place) counts as
// absent, so the occurrence may be delivered once more and `markDelivered`
// then replaces the bad file by rename; a snooze record that fails is
// skipped for the one before it. Each bad path is logged once per ledger.
// Writes that fail pass the file system's error on after removing their
// temporary file.
//
// Threads: the thread that owns the ledger (the user-interface thread).
// Every operation is a few small file operations.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/clock.h"

namespace qavro::reminders {

inline constexpr char kReceiptFormat[] = "vardle/device-reminder";
inline constexpr char kSnoozeFormat[] = "vardle/device-snooze";
inline constexpr std::size_t kLedgerFileLimit = 4096;

class DeviceReminderLedger {
 public:
  using Log = std::function<void(const std::string& line)>;
  // `stateFolder` is the vault's per-device folder (made on the first
  // write when missing); `newId`
  // gives the random part of temporary and snooze file names.
  DeviceReminderLedger(vardle::SharedFileSystem files, std::string stateFolder,
                       std::function<std::string()> newId, Log log = {});

  // A valid receipt of exactly (id, at) is there.
  bool wasDelivered(const std::string& id, const std::string& at);
  // Writes the receipt unless a valid one is there.
  void markDelivered(const std::string& id, const std::string& at);
  // Adds a snooze record of the occurrence (its own `at`) ending at `until`.
  void snooze(const std::string& id, const std::string& at, vardle::worker::Instant until);
  // The end of the newest valid snooze record of the occurrence, or none.
  std::optional<vardle::worker::Instant> latestSnooze(const std::string& id, const std::string& at);

  std::string receiptPath(const std::string& id, const std::string& at) const;
  std::string snoozeFolder(const std::string& id, const std::string& at) const;
  const std::string& stateFolder() const noexcept { return stateFolder_; }

 private:
  void ensureFolder(const std::string& path);
  std::vector<std::string> snoozeRecords(const std::string& folder);
  void writeReplacing(const std::string& temporary, const std::string& target, const std::string& bytes,
                      bool replace);
  void damaged(const std::string& path, const std::string& reason);

  vardle::SharedFileSystem files_;
  std::string stateFolder_;
  std::function<std::string()> newId_;
  Log log_;
  std::set<std::string> logged_;
};

}  // namespace qavro::reminders
