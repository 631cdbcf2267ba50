#pragma once

// The daily automatic backup of one vault: its settings and last outcome, in
// `backup-schedule.json` of the vault's device folder (compact JSON,
// `formatVersion` 1 first).
//
// Reading is forgiving: a missing or unreadable file, malformed JSON or a
// field of the wrong type give the defaults (disabled, keep 7), which are
// never due. Because that silently stops the backups, a file that exists but
// cannot be used is reported through the given reporter (the home screen
// logs it) rather than passed over.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_device/device_clock.h"
#include "vardle_domain/json.h"

namespace qavro::device {

class DiagnosticLog;

// Told why an existing schedule file gave the defaults: "read_failed",
// "malformed" or "invalid".
using ScheduleProblemReporter = std::function<void(std::string_view code)>;

// A reporter that records the problem in `log` as operation
// "scheduled_backup", outcome "unreadable", with the code. `log` must outlive
// it.
ScheduleProblemReporter logScheduleProblems(DiagnosticLog& log);

class BackupSchedule {
 public:
  struct Settings {
    bool enabled = false;
    std::optional<std::string> targetPath;
    std::optional<std::string> bookmark;  // the host's access grant to the target
    std::int64_t keep = 7;                // scheduled backups kept, 1 to 365
    std::optional<Instant> lastSuccess;
    std::optional<Instant> lastAttempt;
    std::optional<std::string> lastResult;  // "ok", "unreachable" or "failed"

    friend bool operator==(const Settings&, const Settings&) = default;
  };

  BackupSchedule() = default;
  explicit BackupSchedule(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  struct Changes {
    std::optional<bool> enabled;
    std::optional<std::int64_t> keep;
    std::optional<Instant> lastAttempt;
    std::optional<std::string> lastResult;
    std::optional<Instant> lastSuccess;
  };
  // A copy with the given fields; the target and its bookmark are kept.
  BackupSchedule copyWith(const Changes& changes) const;

  // The defaults for anything but an object. FormatError "Invalid backup
  // schedule" when `targetPath` or `bookmark` is neither a string nor null.
  static BackupSchedule fromJson(const vardle::Json& value);
  vardle::Json toJson() const;

  // The schedule of `<vaultDeviceFolder>/backup-schedule.json`; the defaults
  // on any failure, reported through `onProblem` unless the file is missing.
  static BackupSchedule load(const std::string& vaultDeviceFolder,
                             const ScheduleProblemReporter& onProblem = {});
  // Creates the folder, writes `backup-schedule.json.tmp` and renames it.
  void save(const std::string& vaultDeviceFolder) const;

  // Enabled with a target, and never backed up or last backed up at least
  // 24 hours before `now`.
  bool isDue(Instant now) const;

  friend bool operator==(const BackupSchedule&, const BackupSchedule&) = default;

 private:
  Settings settings_;
};

}  // namespace qavro::device
