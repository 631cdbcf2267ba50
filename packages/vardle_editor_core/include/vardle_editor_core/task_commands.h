#pragma once

// Editor commands on task blocks: reading and changing a task's fields,
// completing tasks (with their open subtasks and the next occurrence of a
// recurring task), turning text blocks into tasks and back, adding a
// subtask, and the "todo" callout marker.
//
// A task is an unprotected block of type "task" in the document tree; its
// attribute `task` holds eight fields: "status" ("todo", "in_progress",
// "blocked", "done", "cancelled"; the last two are finished), "priority"
// ("none", "low", "normal", "high"), "plannedDate", "due", "assigneeIds",
// "completedAt", "reminders", "recurrence". A finished task carries the
// instant it was completed as UTC text with milliseconds, taken from the
// engine's clock; every other status clears it.
//
// Each command is one edit (one undo step) and returns its transaction, or
// null when nothing changed. Only `insertSubtask` moves the caret. Failures
// before the edit change nothing; failures inside it roll it back, so a
// command never applies part of its changes. Errors of the next-occurrence
// function propagate the same way.
//
// Failures (TaskCommandError unless noted):
//   "Task <id> is not in this document"      no block with the id in the tree
//   "Block <id> is no editable task"         not a task, or protected
//   "Unknown task status <status>"           status outside the five
//   "Unknown task priority <priority>"       priority outside the four
//   "Task fields incomplete"                 one of the eight keys missing
//   "Recurring task needs its next occurrence"
//   "Next occurrence must be a single task"
//   "Conflicting existing occurrence"        the occurrence's id is taken by a
//                                            different block
//   DocumentInvariantError "Unknown block <id>" from openTaskDescendants.
//
// User-interface thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/transaction.h"

namespace vardle::editor {

class TaskCommandError : public Error {
 public:
  using Error::Error;
  std::string_view typeName() const noexcept override { return "TaskCommandError"; }
};

// Given a recurring task as it was before completion, the block map (stored
// block form) of its next occurrence, or null when the series ends. The
// occurrence's id is derived from the series, so completing again does not
// duplicate an occurrence still in the document. An empty function stands
// for "no next-occurrence rule available".
using NextOccurrence = std::function<Json(const Block& task)>;

// The task's fields, or nullopt when the block is absent, not a task or
// protected (tree membership is not required).
std::optional<JsonObject> taskOf(const EditorDocument& document, std::string_view blockId);

// Applies `change` to a copy of the fields; a finished status gets a
// completion instant when it has none, any other status clears it.
TransactionPtr updateTask(EditorEngine& engine, std::string_view taskId,
                          const std::function<JsonObject(JsonObject)>& change);
TransactionPtr setTaskStatus(EditorEngine& engine, std::string_view taskId, std::string_view status,
                             const NextOccurrence& next = {});
TransactionPtr setTasksStatus(EditorEngine& engine, const std::vector<std::string>& taskIds,
                              std::string_view status, const NextOccurrence& next = {});
// Every listed open task becomes "done" with one shared completion instant;
// a recurring one gets its next occurrence inserted right after it.
TransactionPtr completeTasks(EditorEngine& engine, const std::vector<std::string>& taskIds,
                             const NextOccurrence& next = {});
TransactionPtr completeTaskWithChildren(EditorEngine& engine, std::string_view taskId,
                                        const NextOccurrence& next = {});
// A finished task reopens as "todo"; an open one is completed.
TransactionPtr toggleTaskDone(EditorEngine& engine, std::string_view taskId, const NextOccurrence& next = {});

// The ids of the open tasks below the block, in reading order.
std::vector<std::string> openTaskDescendants(const EditorDocument& document, std::string_view taskId);
// The tasks (protected ones included) the selection covers; a selection that
// ends at offset 0 of a later block leaves that block out.
std::vector<std::string> selectedTaskIds(const EditorEngine& engine);
// The selected unprotected text blocks all become paragraphs when all are
// tasks, otherwise all become tasks.
TransactionPtr toggleTaskBlocks(EditorEngine& engine);
// Appends a new open subtask holding `text` and puts the caret at its end.
TransactionPtr insertSubtask(EditorEngine& engine, std::string_view taskId, std::u16string_view text);
// The selected text blocks other than code all become paragraphs when all
// are "todo" callouts, otherwise all become such callouts.
TransactionPtr toggleTodoMarker(EditorEngine& engine);

}  // namespace vardle::editor
