/*
 * Edits the fields of a task as editor transactions, builds the block for the next occurrence of a
 * recurring task and names the fields that hold more than their plain value. The setters check
 * their input first and throw FormatError for what they refuse, then go through change, which lets
 * a callback alter a copy of the fields inside updateTask. nextTaskOccurrence wraps
 * nextOccurrenceOf as a callback for a given vault. Both the recurrence setter and that builder
 * take their dates from the rule and its occurrence number, not from today's date.
 */
#include "desktop_documents/task_field_commands.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <utility>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/task_recurrence.h"

namespace qavro::documents {
namespace {

using vardle::FormatError;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;
using vardle::editor::Block;
using vardle::editor::EditorEngine;
using vardle::editor::TransactionPtr;

bool inYearRange(int year) { return year >= 1 && year <= 9999; }

// The ok check refuses days that don't exist, such as 30 February, before the year is looked at.
bool inYearRange(const std::chrono::year_month_day& date) {
  return date.ok() && inYearRange(static_cast<int>(date.year()));
}

// A calendar date from its fields, without any zone conversion.
std::string calendarDate(const std::chrono::year_month_day& date) { return vardle::iso8601::writeDate(date); }

// The edit is captured by reference, and the callers' lambdas mostly refer to their own locals, so
// updateTask has to run the callback before it returns.
TransactionPtr change(EditorEngine& engine, std::string_view taskId,
                      const std::function<void(JsonObject&)>& edit) {
  return vardle::editor::updateTask(engine, taskId, [&edit](JsonObject fields) {
    edit(fields);
    return fields;
  });
}

bool isDateDue(const Json& due) { return due.isObject() && due["kind"] == Json("date"); }
bool isInstantDue(const Json& due) { return due.isObject() && due["kind"] == Json("instant"); }

// The occurrence number of a rule: a whole number, refused beyond what the
// next occurrence could count to.
std::int64_t occurrenceOf(const Json& recurrence) {
  const Json& index = recurrence["occurrenceIndex"];
  // The highest value is refused because nextOccurrenceOf adds 1 to it, which would overflow.
  if (!index.isInt() || index.asInt() < 0 || index.asInt() == INT64_MAX)
    throw FormatError("Invalid recurrence rule");
  return index.asInt();
}

std::string zoneOf(const Json& recurrence) {
  const Json& zone = recurrence["timeZone"];
  if (!zone.isString()) throw FormatError("Invalid recurrence rule");
  return zone.asString();
}

// Days from one yyyy-mm-dd to another.
std::int64_t daysBetween(const std::string& from, const std::string& to) {
  const auto a = vardle::iso8601::readDate(from);
  const auto b = vardle::iso8601::readDate(to);
  if (!a || !b) throw FormatError("Invalid recurrence rule");
  // Counted on the calendar: 2024-02-28 to 2024-03-01 gives 2. The result is negative when the
  // second date is earlier.
  return (std::chrono::sys_days(*b) - std::chrono::sys_days(*a)).count();
}

// The reminder's instant moved by `shift` days of wall-clock time in `zone`.
std::string movedReminder(const Json& at, std::int64_t shift, const std::string& zone) {
  // The strict check comes first, so the lenient reader only sees text in the strict form.
  const auto instant =
      at.isString() && vardle::iso8601::isStrictDateTime(at.asString())
          ? vardle::iso8601::readLenientInstant(at.asString(), vardle::iso8601::kExtendedForms)
          : std::nullopt;
  if (!instant) throw FormatError(kInvalidReminder);
  const i18n::WallClock reading = i18n::meetingLocalTime(*instant, zone);
  // Days are added to the local reading, not to the instant, so the hour survives a clock change.
  // A 09:00 reminder in Berlin is 08:00 UTC in winter and 07:00 UTC once summer time has begun.
  const std::chrono::local_time<std::chrono::minutes> moved = reading.reading() + std::chrono::days(shift);
  const auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(moved));
  if (!inYearRange(day)) throw FormatError("Recurrence date is outside format v1");
  // The time since midnight is split for WallClock: 570 minutes become 9 hours and 30 minutes.
  const auto time = moved - std::chrono::floor<std::chrono::days>(moved);
  const i18n::WallClock target(day, std::chrono::floor<std::chrono::hours>(time),
                               time - std::chrono::floor<std::chrono::hours>(time));
  const std::vector<i18n::Instant> instants = i18n::meetingInstantsForLocal(target, zone);
  // A local time can be missing when clocks go forward or occur twice when they go back. Neither
  // gives a single instant, so both are refused rather than guessed.
  if (instants.size() != 1) throw FormatError(kReminderWallClock);
  return vardle::iso8601::writeUtc(instants.front());
}

// The runs of the occurrence: references get ids of their own, derived
// like the block's.
Json occurrenceRuns(const Json& runs, std::string_view vaultId, std::string_view seriesId,
                    std::int64_t next) {
  JsonArray made;
  if (!runs.isArray()) return Json(std::move(made));
  for (const Json& run : runs.asArray()) {
    if (run.isObject() && run["kind"] == Json("reference") && run["id"].isString()) {
      JsonObject copy = run.asObject();
      // The old id is part of the name: run r in occurrence 4 is named "reference/4/r", so several
      // references in one task stay distinct.
      copy.set("id",
               Json(vardle::task_recurrence::recurringInstanceId(
                   vaultId, seriesId, "reference/" + std::to_string(next) + "/" + run["id"].asString())));
      made.push_back(Json(std::move(copy)));
    } else {
      made.push_back(run);
    }
  }
  return Json(std::move(made));
}

Json nextOccurrenceOf(const std::string& vaultId, const Block& task) {
  const Json& fieldsValue = task.attrs().get("task");
  if (!fieldsValue.isObject()) throw FormatError("Invalid recurrence rule");
  const JsonObject& fields = fieldsValue.asObject();
  const Json& recurrence = fields.get("recurrence");
  if (!recurrence.isObject() || !recurrence["seriesId"].isString())
    throw FormatError("Invalid recurrence rule");
  const std::string& seriesId = recurrence["seriesId"].asString();
  const std::int64_t n = occurrenceOf(recurrence);
  const std::string zone = zoneOf(recurrence);
  // Both dates are computed from the rule, so a due date the user moved by hand doesn't shift the
  // series.
  const std::string nextDate = vardle::task_recurrence::recurrenceDate(recurrence, n + 1);
  const std::string thisDate = vardle::task_recurrence::recurrenceDate(recurrence, n);

  // Starts from a copy of all fields, so those not set below, such as priority and assignees,
  // carry over.
  JsonObject next = fields;
  next.set("status", Json("todo"));
  next.set("completedAt", Json());
  JsonObject rule = recurrence.asObject();
  rule.set("occurrenceIndex", Json(n + 1));
  next.set("recurrence", Json(std::move(rule)));

  // A copy, because next is changed while the old due value is still needed for the planned date.
  const Json due = next.get("due");
  // Only a due date with a calendar day can move with the rule; a due instant stops the occurrence
  // from being built.
  if (isInstantDue(due)) throw FormatError(kInstantRecurrence);
  if (isDateDue(due)) {
    JsonObject moved = due.asObject();
    moved.set("date", Json(nextDate));
    next.set("due", Json(std::move(moved)));
  }
  // A planned date moves along if there was one. It is also set when the task has no due value, so
  // the new task isn't left without a date; a task with only a due date keeps its planned date
  // empty.
  if (!next.get("plannedDate").isNull() || due.isNull()) next.set("plannedDate", Json(nextDate));

  // Reminders move by the same number of days as the occurrence, for example 7 in a weekly series,
  // and so keep their distance to it.
  const std::int64_t shift = daysBetween(thisDate, nextDate);
  JsonArray reminders;
  if (const Json& old = fields.get("reminders"); old.isArray()) {
    for (const Json& reminder : old.asArray()) {
      if (!reminder.isObject() || !reminder["id"].isString()) throw FormatError(kInvalidReminder);
      JsonObject copy = reminder.asObject();
      copy.set("at", Json(movedReminder(reminder["at"], shift, zone)));
      copy.set("id", Json(vardle::task_recurrence::recurringInstanceId(
                         vaultId, seriesId,
                         "reminder/" + std::to_string(n + 1) + "/" + reminder["id"].asString())));
      reminders.push_back(Json(std::move(copy)));
    }
  }
  // Set in every case, so a reminders field that was missing or no list becomes an empty list.
  next.set("reminders", Json(std::move(reminders)));

  JsonObject attrs;
  // Other attributes are passed on unchanged; only the task entry is replaced.
  for (const auto& [key, value] : task.attrs())
    if (key != "task") attrs.set(key, value);
  attrs.set("task", Json(std::move(next)));

  const Json stored = task.toJson();
  JsonObject block;
  // Made from the vault, the series and the occurrence number, not from the id of the task it
  // follows.
  block.set("id", Json(vardle::task_recurrence::recurringTaskId(vaultId, seriesId, n + 1)));
  block.set("type", Json("task"));
  block.set("attrs", Json(std::move(attrs)));
  block.set("runs", occurrenceRuns(stored["runs"], vaultId, seriesId, n + 1));
  // Child blocks and extensions stay with the old task; the new one starts without either.
  block.set("children", Json(JsonArray{}));
  block.set("extensions", Json(JsonObject{}));
  return Json(std::move(block));
}

}  // namespace

TransactionPtr AppTaskCommands::setTaskDueDate(Engine& engine, std::string_view taskId,
                                               std::optional<Date> date, std::string_view zone) {
  // No date removes the due value, and the zone is then not looked at.
  if (!date) return change(engine, taskId, [](JsonObject& fields) { fields.set("due", Json()); });
  if (!inYearRange(*date) || zone.empty()) throw FormatError(kInvalidDeadline);
  // The result isn't used; the call matters only if the zone lookup throws, and it comes before
  // any change.
  i18n::meetingLocation(zone);
  JsonObject due;
  due.set("kind", Json("date"));
  due.set("date", Json(calendarDate(*date)));
  due.set("timeZone", Json(std::string(zone)));
  return change(engine, taskId, [&due](JsonObject& fields) { fields.set("due", Json(due)); });
}

TransactionPtr AppTaskCommands::setTaskPlannedDate(Engine& engine, std::string_view taskId,
                                                   std::optional<Date> date) {
  if (date && !inYearRange(*date)) throw FormatError(kInvalidPlannedDate);
  // No date stores null, which clears the field.
  const Json value = date ? Json(calendarDate(*date)) : Json();
  return change(engine, taskId, [&value](JsonObject& fields) { fields.set("plannedDate", value); });
}

TransactionPtr AppTaskCommands::setTaskAssignees(Engine& engine, std::string_view taskId,
                                                 std::vector<std::string> ids) {
  // Sorting puts equal ids next to each other for the check below and makes the stored order
  // independent of the input. Ids b, a are stored as a, b, while a, a is refused, not reduced to
  // one.
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) throw FormatError(kInvalidAssignees);
  for (const std::string& id : ids)
    if (!vardle::ids::isLowerUuid(id)) throw FormatError(kInvalidAssignees);
  JsonArray list;
  for (std::string& id : ids)
    list.push_back(Json(std::move(id)));
  const Json value(std::move(list));
  return change(engine, taskId, [&value](JsonObject& fields) { fields.set("assigneeIds", value); });
}

TransactionPtr AppTaskCommands::setTaskPriority(Engine& engine, std::string_view taskId,
                                                std::string_view priority) {
  // Clearing the priority means passing "none", which is stored as text; taskMetadataLoss treats
  // it as unset.
  if (priority != "none" && priority != "low" && priority != "normal" && priority != "high")
    throw FormatError(kInvalidPriority);
  const Json value{std::string(priority)};
  return change(engine, taskId, [&value](JsonObject& fields) { fields.set("priority", value); });
}

TransactionPtr AppTaskCommands::setTaskRecurrence(Engine& engine, std::string_view taskId,
                                                  const vardle::Json& recurrence) {
  if (!recurrence.isObject()) throw FormatError("Invalid recurrence rule");
  // Computed for a disabled rule too, so a rule the calculation rejects is never stored.
  const std::string date = vardle::task_recurrence::recurrenceDate(recurrence, occurrenceOf(recurrence));
  i18n::meetingLocation(zoneOf(recurrence));
  // A due instant is refused whether or not the rule is enabled, in line with nextOccurrenceOf,
  // which can't move one. An id for which taskOf gives no fields passes on to updateTask.
  if (const std::optional<JsonObject> fields = vardle::editor::taskOf(engine.document(), taskId);
      fields && isInstantDue(fields->get("due")))
    throw FormatError(kInstantCannotRecur);
  const bool enabled = recurrence["enabled"] == Json(true);
  return change(engine, taskId, [&](JsonObject& fields) {
    fields.set("recurrence", recurrence);
    // A disabled rule is stored, but the task's dates stay as they are.
    if (!enabled) return;
    const Json due = fields.get("due");
    if (isDateDue(due)) {
      JsonObject moved = due.asObject();
      moved.set("date", Json(date));
      fields.set("due", Json(std::move(moved)));
    }
    // The same choice as in nextOccurrenceOf, here with the date of the current occurrence.
    if (!fields.get("plannedDate").isNull() || due.isNull()) fields.set("plannedDate", Json(date));
  });
}

TransactionPtr AppTaskCommands::addTaskReminder(Engine& engine, std::string_view taskId,
                                                const i18n::DateTime& at) {
  if (!inYearRange(at.date())) throw FormatError(kInvalidReminder);
  JsonObject reminder;
  reminder.set("id", Json(engine.newId()));
  reminder.set("at", Json(vardle::iso8601::writeUtc(at.instant())));
  reminder.set("enabled", Json(true));
  const Json value(std::move(reminder));
  return change(engine, taskId, [&value](JsonObject& fields) {
    // Works on a copy of the list; a missing field or one that isn't a list starts an empty one.
    JsonArray reminders = fields.get("reminders").isArray() ? fields.get("reminders").asArray() : JsonArray{};
    reminders.push_back(value);
    fields.set("reminders", Json(std::move(reminders)));
  });
}

TransactionPtr AppTaskCommands::removeTaskReminder(Engine& engine, std::string_view taskId,
                                                   std::string_view reminderId) {
  return change(engine, taskId, [reminderId](JsonObject& fields) {
    // Nothing to remove from, so the field stays as it is and isn't turned into an empty list.
    if (!fields.get("reminders").isArray()) return;
    JsonArray kept;
    // Drops every entry with this id. Entries that aren't objects are kept, and an unknown id
    // leaves the list's contents unchanged.
    for (const Json& reminder : fields.get("reminders").asArray())
      if (!(reminder.isObject() && reminder["id"] == Json(std::string(reminderId)))) kept.push_back(reminder);
    fields.set("reminders", Json(std::move(kept)));
  });
}

vardle::editor::NextOccurrence nextTaskOccurrence(std::string vaultId) {
  // The callback owns its copy of the vault id, so it can be kept after this call returns.
  return [vaultId = std::move(vaultId)](const Block& task) { return nextOccurrenceOf(vaultId, task); };
}

// Gives the translated names in a fixed order, and an empty list for other block types or a task
// without a fields object.
std::vector<std::string> taskMetadataLoss(const Block& block) {
  std::vector<std::string> names;
  if (block.type() != "task") return names;
  const Json& fieldsValue = block.attrs().get("task");
  if (!fieldsValue.isObject()) return names;
  const JsonObject& fields = fieldsValue.asObject();
  const auto set = [&fields](std::string_view key) { return !fields.get(key).isNull(); };
  const auto nonEmptyList = [&fields](std::string_view key) {
    const Json& value = fields.get(key);
    return value.isArray() && !value.asArray().empty();
  };
  const auto other = [&fields](std::string_view key, std::string_view plain) {
    const Json& value = fields.get(key);
    return !value.isNull() && value != Json(std::string(plain));
  };
  if (set("due")) names.push_back(l10n::tr("Fälligkeit"));
  if (set("plannedDate")) names.push_back(l10n::tr("geplantes Datum"));
  if (other("priority", "none")) names.push_back(l10n::tr("Priorität"));
  if (nonEmptyList("assigneeIds")) names.push_back(l10n::tr("Zuständigkeit"));
  if (nonEmptyList("reminders")) names.push_back(l10n::tr("Erinnerungen"));
  if (set("recurrence")) names.push_back(l10n::tr("Wiederholung"));
  if (other("status", "todo")) names.push_back(l10n::tr("Status"));
  return names;
}

}  // namespace qavro::documents
