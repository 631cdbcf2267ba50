#pragma once

// The application's edits of a task's fields in an open document, the next
// occurrence of a recurring task, and what turning a task into another block
// type would drop.
//
// Each command checks its value first and then changes the task through
// `editor::updateTask`: one edit (one undo step), its transaction, or null
// when the task had that value already. A refused value changes nothing and
// throws FormatError with one of these texts:
//   "Invalid task deadline"      a due date outside the years 1 to 9999, or
//                                without a zone (clearing needs none)
//   "Invalid planned date"       a planned date outside the years 1 to 9999
//   "Invalid task assignee IDs"  an id twice, or not a lower-case UUID
//   "Invalid task priority"      not "none", "low", "normal" or "high"
//   "Instant deadlines cannot recur as calendar dates"
//   "Invalid reminder instant"   a reminder outside the years 1 to 9999
// An unknown zone throws the zone database's UnknownTimeZoneError, a rule
// whose occurrence date cannot be computed the recurrence's FormatError, and
// the task itself is checked by the editor core (TaskCommandError: a block
// that is no editable task of the document, fields incomplete, an unknown
// status or priority).
//
// `nextTaskOccurrence(vaultId)` is the rule the editor core calls when it
// completes a task whose recurrence is enabled: the stored block form of
// occurrence n + 1, derived from the vault id, the series id and the
// occurrence number alone, so two machines completing the same occurrence
// make the same block. Its reminders keep their wall-clock time in the
// recurrence's zone; a reminder that would fall into a skipped or doubled
// hour fails the completion (FormatError "Recurring reminder falls in an
// ambiguous or missing local time"), as does a due of kind "instant"
// ("Instant deadline recurrence needs local time resolution") and an
// occurrence number or date out of range (the recurrence's FormatError).
//
// User-interface thread only, like the engine; `nextTaskOccurrence`'s
// function and `taskMetadataLoss` are pure and may run anywhere.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_i18n/date_time.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_core/transaction.h"

namespace qavro::documents {

inline constexpr char kInvalidDeadline[] = "Invalid task deadline";
inline constexpr char kInvalidPlannedDate[] = "Invalid planned date";
inline constexpr char kInvalidAssignees[] = "Invalid task assignee IDs";
inline constexpr char kInvalidPriority[] = "Invalid task priority";
inline constexpr char kInstantCannotRecur[] = "Instant deadlines cannot recur as calendar dates";
inline constexpr char kInvalidReminder[] = "Invalid reminder instant";
inline constexpr char kInstantRecurrence[] = "Instant deadline recurrence needs local time resolution";
inline constexpr char kReminderWallClock[] = "Recurring reminder falls in an ambiguous or missing local time";

class AppTaskCommands {
 public:
  using Engine = vardle::editor::EditorEngine;
  using Result = vardle::editor::TransactionPtr;
  using Date = std::chrono::year_month_day;

  // A date: `due` becomes {"kind": "date", "date", "timeZone"}; none clears it.
  static Result setTaskDueDate(Engine& engine, std::string_view taskId, std::optional<Date> date,
                               std::string_view zone);
  static Result setTaskPlannedDate(Engine& engine, std::string_view taskId, std::optional<Date> date);
  // Stored sorted by character codes.
  static Result setTaskAssignees(Engine& engine, std::string_view taskId, std::vector<std::string> ids);
  static Result setTaskPriority(Engine& engine, std::string_view taskId, std::string_view priority);
  // Stores the rule; an enabled one moves a date due and the planned date
  // (when there is one, or no due at all) to the date of its occurrence.
  static Result setTaskRecurrence(Engine& engine, std::string_view taskId, const vardle::Json& recurrence);
  // Appends an enabled reminder with a new id from the engine's id source.
  static Result addTaskReminder(Engine& engine, std::string_view taskId, const i18n::DateTime& at);
  // Removes every reminder with the id.
  static Result removeTaskReminder(Engine& engine, std::string_view taskId, std::string_view reminderId);
};

vardle::editor::NextOccurrence nextTaskOccurrence(std::string vaultId);

// The translated names of the task fields a block of another type would
// drop, in a fixed order; empty for a block that is no task.
std::vector<std::string> taskMetadataLoss(const vardle::editor::Block& block);

}  // namespace qavro::documents
