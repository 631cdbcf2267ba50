/*
 * Builds the input of the reminder tests from short texts and fills the other fields with fixed
 * defaults, so a test names just what it cares about. Small helpers make the JSON of a due date, a
 * meeting time or a reminder. These go into a task row, or into a generated document state whose
 * members are replaced one at a time. Finished states can be committed to a vault, while task rows
 * stay in memory.
 */
#pragma once

// Shared pieces of the reminder tests: task rows, meeting and person states
// committed to a temporary vault, and instants written as text.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop_reminders/reminder_collection.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json.h"
#include "vardle_storage/people/person_details.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::reminders::test {

using vardle::Json;

// The result is dereferenced without a check, so the text must be one that reads as an instant.
inline Instant at(std::string_view text) { return *vardle::iso8601::readLenientInstant(text); }

inline Json ownReminder(const std::string& id, const std::string& when, bool enabled = true) {
  return Json::object({{"id", Json(id)}, {"at", Json(when)}, {"enabled", enabled}});
}

inline Json dueDate(const std::string& day, const std::string& zone) {
  return Json::object({{"kind", "date"}, {"date", Json(day)}, {"timeZone", Json(zone)}});
}

inline Json dueInstant(const std::string& when, const std::string& zone = "Europe/Berlin") {
  return Json::object({{"kind", "instant"}, {"at", Json(when)}, {"timeZone", Json(zone)}});
}

struct RowFields {
  std::string taskId = "task-1";
  std::string title = "Bericht schreiben";
  std::string status = "todo";
  bool conflict = false;
  Json plannedDate;
  Json due;
  std::vector<Json> reminders;
};

inline vardle::TaskProjection taskRow(const RowFields& fields) {
  vardle::TaskProjection row;
  row.documentId = Json("doc-1");
  row.taskId = fields.taskId;
  row.title = fields.title;
  row.status = Json(fields.status);
  row.conflict = fields.conflict;
  row.plannedDate = fields.plannedDate;
  row.due = fields.due;
  row.documentType = Json("note");
  row.projectIds = Json::array();
  row.topicIds = Json::array();
  row.assigneeIds = Json::array();
  row.reminders = Json(vardle::JsonArray(fields.reminders.begin(), fields.reminders.end()));
  return row;
}

// Takes the object by value and hands it back, so calls can be chained. A change in a nested
// object has to be put back into its parent by a further call.
inline Json withMember(Json object, std::string_view key, Json value) {
  object.mutableObject().set(key, std::move(value));
  return object;
}

// A meeting note of `type` with `when`, created at `created`.
inline Json meetingState(std::uint64_t seed, Json when, const std::string& created,
                         const std::string& type = "meeting", const std::string& title = "Planung") {
  Json state = vardle::testkit::meetingNoteState(1, seed);
  Json data = state["data"];
  // The change travels outwards: `when` goes into the meeting, the meeting into the data, and the
  // data into the state.
  Json meeting = withMember(data["meeting"], "when", std::move(when));
  data = withMember(std::move(data), "meeting", std::move(meeting));
  data = withMember(std::move(data), "documentType", Json(type));
  data = withMember(std::move(data), "title", Json(title));
  state = withMember(std::move(state), "data", std::move(data));
  state = withMember(std::move(state), "createdAt", Json(created));
  return withMember(std::move(state), "updatedAt", Json(created));
}

inline Json timedWhen(const std::string& starts, const std::string& zone = "Europe/Berlin") {
  return Json::object(
      {{"kind", "timed"}, {"startsAt", Json(starts)}, {"endsAt", Json()}, {"timeZone", Json(zone)}});
}

inline Json dayWhen(const std::string& day, const std::string& zone) {
  return Json::object({{"kind", "date"}, {"date", Json(day)}, {"timeZone", Json(zone)}});
}

// A live person named `name` with the birthday and reminder settings.
inline Json personState(std::uint64_t seed, const std::string& name,
                        std::optional<vardle::person_details::Birthday> birthday, std::int64_t daysBefore = 0,
                        bool enabled = true) {
  Json state = vardle::testkit::aggregate("person", seed);
  Json data = withMember(state["data"], "name", Json(name));
  data = withMember(std::move(data), "archived", false);
  state = withMember(std::move(state), "data", std::move(data));
  // The flag after the birthday is its negation, so it is true exactly when no birthday is given.
  return vardle::person_details::withPersonDetails(state, birthday, !birthday, "", daysBefore, enabled);
}

// Commits the states (all new) to the vault in one transaction.
inline void commitNew(vardle::testkit::TemporaryVault& vault, std::vector<Json> states) {
  // The states share one commit; a test that needs separate transactions has to call this more
  // than once.
  vault.writer.beginWrite().commitSnapshots(states, {}, "edit_document", {.keepUpdatedAt = true});
}

// The builders take a seed and no id, so a test reads the id back from the finished state.
inline std::string idOf(const Json& state) { return state["id"].asString(); }

}  // namespace qavro::reminders::test
