/*
 * Keeps a vault's backup schedule as a JSON file in its device folder and decides when the next
 * backup is due. `load` turns every failure it meets into a default schedule and passes a short
 * code to the reporter, so callers always get a usable object. Changes go through `copyWith`,
 * which returns a new schedule that lasts only once `save` has written it.
 */
#include "desktop_device/backup_schedule.h"

#include "desktop_device/diagnostic_log.h"
#include "device_files.h"
#include "device_layout.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {

using vardle::Json;

namespace {

constexpr std::string_view kInvalidSchedule = "Invalid backup schedule";

// Null means "not set", but any other non-text value throws, which makes `fromJson` fail as a
// whole instead of dropping the field.
std::optional<std::string> optionalText(const Json& value) {
  if (value.isNull()) return std::nullopt;
  if (!value.isString()) throw vardle::FormatError(std::string(kInvalidSchedule));
  return value.asString();
}

// More lenient than `optionalText`: a value that is not text counts as no time at all.
std::optional<Instant> optionalInstant(const Json& value) {
  if (!value.isString()) return std::nullopt;
  return vardle::iso8601::readLenientInstant(value.asString());
}

Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }
Json instantOrNull(const std::optional<Instant>& instant) {
  return instant ? Json(vardle::iso8601::writeUtc(*instant)) : Json();
}

std::string fileIn(const std::string& folder) {
  return folder + "/" + std::string(layout::kBackupScheduleFile);
}

}  // namespace

// The returned function holds a reference to `log`, so the log must outlive it.
ScheduleProblemReporter logScheduleProblems(DiagnosticLog& log) {
  return [&log](std::string_view code) {
    log.record({"scheduled_backup", "unreadable", std::string(code), {}, {}});
  };
}

// An empty field in `changes` means "keep the old value", so a time or result can be replaced here
// but not cleared. The target path and bookmark are carried over unchanged.
BackupSchedule BackupSchedule::copyWith(const Changes& changes) const {
  Settings s = settings_;
  if (changes.enabled) s.enabled = *changes.enabled;
  if (changes.keep) s.keep = *changes.keep;
  if (changes.lastAttempt) s.lastAttempt = changes.lastAttempt;
  if (changes.lastResult) s.lastResult = changes.lastResult;
  if (changes.lastSuccess) s.lastSuccess = changes.lastSuccess;
  return BackupSchedule(std::move(s));
}

BackupSchedule BackupSchedule::fromJson(const Json& value) {
  if (!value.isObject()) return BackupSchedule();
  Settings s;
  s.targetPath = optionalText(value["targetPath"]);
  s.bookmark = optionalText(value["bookmark"]);
  // A schedule without a target is read as disabled even if the file says true, so the target has
  // to be read first.
  s.enabled = value["enabled"].isBool() && value["enabled"].asBool() && s.targetPath.has_value();
  const Json& keep = value["keep"];
  // A count outside 1 to 365 is ignored, not clamped: 0 or 400 leaves the default.
  if (keep.isInt() && keep.asInt() >= 1 && keep.asInt() <= 365) s.keep = keep.asInt();
  s.lastSuccess = optionalInstant(value["lastSuccess"]);
  s.lastAttempt = optionalInstant(value["lastAttempt"]);
  const Json& result = value["lastResult"];
  if (result.isString() &&
      (result.asString() == "ok" || result.asString() == "unreachable" || result.asString() == "failed"))
    s.lastResult = result.asString();
  return BackupSchedule(std::move(s));
}

Json BackupSchedule::toJson() const {
  const Settings& s = settings_;
  return Json::object({{"formatVersion", Json(1)},
                       {"enabled", Json(s.enabled)},
                       {"targetPath", textOrNull(s.targetPath)},
                       {"bookmark", textOrNull(s.bookmark)},
                       {"keep", Json(static_cast<long long>(s.keep))},
                       {"lastSuccess", instantOrNull(s.lastSuccess)},
                       {"lastAttempt", instantOrNull(s.lastAttempt)},
                       {"lastResult", textOrNull(s.lastResult)}});
}

BackupSchedule BackupSchedule::load(const std::string& vaultDeviceFolder,
                                    const ScheduleProblemReporter& onProblem) {
  const auto report = [&](std::string_view code) {
    if (onProblem) onProblem(code);
    return BackupSchedule();
  };
  std::optional<std::string> text;
  try {
    text = files::readIfPresent(fileIn(vaultDeviceFolder));
  } catch (const std::exception&) {
    return report("read_failed");
  }
  // A missing file is the normal state before the first save, so it is not reported.
  if (!text) return BackupSchedule();
  Json value;
  try {
    value = files::parseJson(*text);
  } catch (const std::exception&) {
    return report("malformed");
  }
  // Checked here because `fromJson` quietly answers a default schedule for a non-object, and the
  // problem would go unreported.
  if (!value.isObject()) return report("invalid");
  try {
    return fromJson(value);
  } catch (const std::exception&) {
    return report("invalid");
  }
}

void BackupSchedule::save(const std::string& vaultDeviceFolder) const {
  files::writeReplacingInFolder(fileIn(vaultDeviceFolder), vardle::json_text::compact(toJson()));
}

// Counts from the last success, not the last attempt, so a failed backup stays due. Exactly 24
// hours is enough: a success at 08:00 makes the next one due at 08:00 the following day.
bool BackupSchedule::isDue(Instant now) const {
  if (!settings_.enabled || !settings_.targetPath) return false;
  if (!settings_.lastSuccess) return true;
  return now - *settings_.lastSuccess >= std::chrono::hours{24};
}

}  // namespace qavro::device
