/*
 * Changes the status and other fields of task blocks, adds subtasks, and turns text blocks into
 * tasks or to-do callouts and back. A task's fields live as one JSON object in the block's
 * attributes; commands copy it, change the copy and write it back whole. Completing tasks goes
 * through one shared routine, which also inserts the next occurrence of a recurring task. Invalid
 * ids or field values throw TaskCommandError, while a request that would change nothing returns
 * null.
 */
#include "vardle_editor_core/task_commands.h"

#include <algorithm>
#include <array>

#include "edit_steps.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

constexpr std::array<std::string_view, 5> kStatuses = {"todo", "in_progress", "blocked", "done", "cancelled"};
constexpr std::array<std::string_view, 4> kPriorities = {"none", "low", "normal", "high"};
// All of these keys must be present in a task's fields, so an unset field is stored as null rather
// than left out.
constexpr std::array<std::string_view, 8> kFieldKeys = {
    "status", "priority", "plannedDate", "due", "assigneeIds", "completedAt", "reminders", "recurrence"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool isStatus(const Json& value) { return value.isString() && oneOf(kStatuses, value.asString()); }

std::string printed(const Json& value) { return value.isString() ? value.asString() : value.dump(); }

// Cancelled counts as finished too, so completeTasks passes over cancelled tasks and toggling one
// reopens it.
bool isFinished(const Json& status) { return status == Json("done") || status == Json("cancelled"); }

// Compares numbers by numeric value and objects without regard to key order: {"a":1,"b":2} equals
// {"b":2,"a":1.0}. Arrays must match in order. Mixed kinds and the remaining simple values are
// left to the ordinary comparison.
bool jsonEquals(const Json& a, const Json& b) {
  if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
  if (a.isObject() && b.isObject()) {
    const JsonObject& left = a.asObject();
    const JsonObject& right = b.asObject();
    // With equal sizes and unique keys, finding each left key on the right is enough; no check in
    // the other direction is needed.
    if (left.size() != right.size()) return false;
    for (const auto& [key, value] : left) {
      const Json* other = right.find(key);
      if (other == nullptr || !jsonEquals(value, *other)) return false;
    }
    return true;
  }
  if (a.isArray() && b.isArray()) {
    const JsonArray& left = a.asArray();
    const JsonArray& right = b.asArray();
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (!jsonEquals(left[i], right[i])) return false;
    }
    return true;
  }
  return a == b;
}

// Gatekeeper for commands that take a task id. It throws when the block is unknown, not in the
// tree, of another type or protected. The result refers to the document's own block.
const Block& editableTask(const EditorDocument& document, std::string_view id) {
  const Block* block = document.maybeBlock(id);
  if (block == nullptr || !document.isInTree(id))
    throw TaskCommandError("Task " + std::string(id) + " is not in this document");
  if (block->type() != "task" || block->isProtected())
    throw TaskCommandError("Block " + std::string(id) + " is no editable task");
  return *block;
}

// Checks that all keys exist, but looks at the values of status and priority only.
void validate(const JsonObject& fields) {
  for (std::string_view key : kFieldKeys) {
    if (!fields.contains(key)) throw TaskCommandError("Task fields incomplete");
  }
  if (!isStatus(fields.get("status")))
    throw TaskCommandError("Unknown task status " + printed(fields.get("status")));
  const Json& priority = fields.get("priority");
  if (!priority.isString() || !oneOf(kPriorities, priority.asString()))
    throw TaskCommandError("Unknown task priority " + printed(priority));
}

void requireStatus(std::string_view status) {
  if (!oneOf(kStatuses, status)) throw TaskCommandError("Unknown task status " + std::string(status));
}

// Returns a copy, so changes reach the document only through setFields. The block must carry a
// task object.
JsonObject fieldsOf(const Block& block) { return block.attrs().get("task").asObject(); }

// Starts from the block's current attributes so that those beside the task object survive.
void setFields(TransactionBuilder& builder, const std::string& id, JsonObject fields) {
  JsonObject attrs = builder.document().block(id).attrs();
  attrs.set("task", Json(std::move(fields)));
  builder.add<SetBlock>(id, "task", std::move(attrs));
}

std::string stamp(const EditorEngine& engine) { return iso8601::writeUtc(engine.now()); }

// Inserts the next occurrence of a recurring task right after it, unless an
// identical block is in the document already.
void addNextOccurrence(TransactionBuilder& builder, const Block& task, const NextOccurrence& next) {
  if (!next) throw TaskCommandError("Recurring task needs its next occurrence");
  const Json json = next(task);
  // Null from the callback means that the series has no further occurrence.
  if (json.isNull()) return;
  Block occurrence = Block::fromJson(json);
  if (occurrence.type() != "task" || !occurrence.children().empty())
    throw TaskCommandError("Next occurrence must be a single task");
  EditorDocument& document = builder.document();
  // A block with the same id is accepted if it matches, which makes a repeated completion
  // harmless. Children are left out of the comparison because the existing block may have gained
  // subtasks, while the new one has none.
  if (const Block* existing = document.maybeBlock(occurrence.id())) {
    JsonObject stored = existing->toJson().asObject();
    JsonObject made = occurrence.toJson().asObject();
    stored.erase("children");
    made.erase("children");
    if (!jsonEquals(Json(std::move(stored)), Json(std::move(made))))
      throw TaskCommandError("Conflicting existing occurrence");
    return;
  }
  const std::optional<std::string> parent = document.parentOf(task.id());
  steps::insertBlock(builder, parent, document.indexOf(task.id()) + 1, std::move(occurrence));
}

// The recurrence field may be null or switched off; only an object whose enabled value is exactly
// true counts.
bool recurs(const JsonObject& fields) {
  const Json& recurrence = fields.get("recurrence");
  return recurrence.isObject() && recurrence["enabled"] == Json(true);
}

}  // namespace

// The lenient counterpart of editableTask: it answers with nothing instead of throwing, and does
// not ask whether the block is in the tree.
std::optional<JsonObject> taskOf(const EditorDocument& document, std::string_view blockId) {
  const Block* block = document.maybeBlock(blockId);
  if (block == nullptr || block->type() != "task" || block->isProtected()) return std::nullopt;
  return fieldsOf(*block);
}

// Passes a copy of the fields to the callback, then validates and normalises what comes back.
// Moving a task to done this way adds no next occurrence; completeTasks does that.
TransactionPtr updateTask(EditorEngine& engine, std::string_view taskId,
                          const std::function<JsonObject(JsonObject)>& change) {
  const Block& block = editableTask(engine.document(), taskId);
  const JsonObject old = fieldsOf(block);
  JsonObject fields = change(old);
  validate(fields);
  // Keeps completedAt in step with the status: a done task has a time, and an existing one is
  // kept, while any other status clears it.
  if (fields.get("status") == Json("done")) {
    if (fields.get("completedAt").isNull()) fields.set("completedAt", Json(stamp(engine)));
  } else {
    fields.set("completedAt", Json());
  }
  // Compared after completedAt is adjusted, so a callback that touches only that field on an open
  // task causes no edit.
  if (jsonEquals(Json(fields), Json(old))) return nullptr;
  const std::string id(taskId);
  return steps::editKeepingSelection(engine,
                                     [&](TransactionBuilder& builder) { setFields(builder, id, fields); });
}

TransactionPtr setTaskStatus(EditorEngine& engine, std::string_view taskId, std::string_view status,
                             const NextOccurrence& next) {
  requireStatus(status);
  const Block& block = editableTask(engine.document(), taskId);
  if (fieldsOf(block).get("status") == Json(status)) return nullptr;
  // Done takes its own route so that recurring tasks get their next occurrence.
  if (status == "done") return completeTasks(engine, {std::string(taskId)}, next);
  return updateTask(engine, taskId, [&](JsonObject fields) {
    fields.set("status", Json(status));
    return fields;
  });
}

TransactionPtr setTasksStatus(EditorEngine& engine, const std::vector<std::string>& taskIds,
                              std::string_view status, const NextOccurrence& next) {
  requireStatus(status);
  std::vector<std::string> kept;
  // Looks up every id before the edit begins, so one bad id throws before any task has changed.
  for (const std::string& id : taskIds) {
    if (fieldsOf(editableTask(engine.document(), id)).get("status") != Json(status)) kept.push_back(id);
  }
  // Gets the full list, as completeTasks does its own filtering, which leaves out cancelled tasks
  // as well as done ones.
  if (status == "done") return completeTasks(engine, taskIds, next);
  if (kept.empty()) return nullptr;
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const std::string& id : kept) {
      JsonObject fields = fieldsOf(builder.document().block(id));
      fields.set("status", Json(status));
      // Done was handled above, so no status that gets here may keep a completion time. The key is
      // set to null, not erased, because validate requires it.
      fields.set("completedAt", Json());
      validate(fields);
      setFields(builder, id, std::move(fields));
    }
  });
}

// Completes the open tasks among the given ids in a single edit and returns null if all are
// finished already. Every id must still name an editable task.
TransactionPtr completeTasks(EditorEngine& engine, const std::vector<std::string>& taskIds,
                             const NextOccurrence& next) {
  std::vector<std::string> open;
  for (const std::string& id : taskIds) {
    if (!isFinished(fieldsOf(editableTask(engine.document(), id)).get("status"))) open.push_back(id);
  }
  if (open.empty()) return nullptr;
  // Taken once, so all tasks completed together share the same time.
  const std::string completedAt = stamp(engine);
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const std::string& id : open) {
      // A copy is needed because the operations below change the document. It also lets the next
      // occurrence be worked out from the task as it was while still open.
      const Block task = builder.document().block(id).copy();
      JsonObject fields = fieldsOf(task);
      if (recurs(fields)) addNextOccurrence(builder, task, next);
      fields.set("status", Json("done"));
      fields.set("completedAt", Json(completedAt));
      setFields(builder, id, std::move(fields));
    }
  });
}

// Lists the task first, then its open descendants. If the task itself is finished, it is skipped
// but its open descendants are still completed.
TransactionPtr completeTaskWithChildren(EditorEngine& engine, std::string_view taskId,
                                        const NextOccurrence& next) {
  std::vector<std::string> ids{std::string(taskId)};
  for (std::string& id : openTaskDescendants(engine.document(), taskId))
    ids.push_back(std::move(id));
  return completeTasks(engine, ids, next);
}

TransactionPtr toggleTaskDone(EditorEngine& engine, std::string_view taskId, const NextOccurrence& next) {
  const Block& block = editableTask(engine.document(), taskId);
  const bool finished = isFinished(fieldsOf(block).get("status"));
  return setTaskStatus(engine, taskId, finished ? "todo" : "done", next);
}

// Searches at every depth, including below finished tasks, and skips index 0, the task itself.
// Protected tasks are left out, since taskOf gives nothing for them.
std::vector<std::string> openTaskDescendants(const EditorDocument& document, std::string_view taskId) {
  std::vector<std::string> open;
  const std::vector<std::string> subtree = document.subtree(taskId);
  for (std::size_t i = 1; i < subtree.size(); ++i) {
    const std::optional<JsonObject> fields = taskOf(document, subtree[i]);
    if (fields && !isFinished(fields->get("status"))) open.push_back(subtree[i]);
  }
  return open;
}

std::vector<std::string> selectedTaskIds(const EditorEngine& engine) {
  const EditorDocument& document = engine.document();
  if (!engine.selection()) return {};
  const auto [start, end] = orderedRange(document, *engine.selection());
  std::vector<std::string> blocks = steps::selectedBlocks(document, engine.selection());
  // A selection that ends at offset 0 of a later block covers none of its text, so that block is
  // dropped. From offset 2 in A to offset 0 in C, only A and B count. A caret at offset 0 keeps
  // its block.
  if (end.blockId != start.blockId && end.offset == 0 && !blocks.empty()) blocks.pop_back();
  std::vector<std::string> tasks;
  for (std::string& id : blocks) {
    if (document.block(id).type() == "task") tasks.push_back(std::move(id));
  }
  return tasks;
}

// Turns the blocks into paragraphs only if all selected text blocks are tasks; a mixed selection
// becomes all tasks. Blocks that accept no text have no say, and without any text block nothing
// happens.
TransactionPtr toggleTaskBlocks(EditorEngine& engine) {
  if (!engine.selection()) return nullptr;
  bool allTasks = true;
  bool any = false;
  for (const std::string& id : steps::selectedBlocks(engine.document(), engine.selection())) {
    const Block& block = engine.document().block(id);
    if (!block.acceptsText()) continue;
    any = true;
    allTasks = allTasks && block.type() == "task";
  }
  if (!any) return nullptr;
  return setBlockType(engine, allTasks ? "paragraph" : "task");
}

// Appends the new task as the last child of the given one and puts the caret after its text.
TransactionPtr insertSubtask(EditorEngine& engine, std::string_view taskId, std::u16string_view text) {
  if (!taskOf(engine.document(), taskId))
    throw TaskCommandError("Block " + std::string(taskId) + " is no editable task");
  const std::string parent(taskId);
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    JsonObject attrs;
    attrs.set("task", Json(newTaskFields()));
    Runs runs;
    // Empty text gives a block without runs rather than one with an empty run.
    if (!text.empty()) runs.push_back(textRun(std::u16string(text)));
    Block subtask(engine.newId(), "task", std::move(attrs), freezeRuns(std::move(runs)));
    // The id is read before the block is moved away. The offset counts UTF-16 units, so "abc" puts
    // the caret at 3.
    const DocPosition caret{subtask.id(), static_cast<std::int64_t>(text.size())};
    steps::insertBlock(builder, parent, builder.document().block(parent).children().size(),
                       std::move(subtask));
    return DocSelection::collapsed(caret);
  });
}

// Removes the marker only if every collected block is already a to-do callout; otherwise all
// become one. A paragraph next to a to-do callout thus ends as two callouts. Code blocks and
// blocks without text are passed over.
TransactionPtr toggleTodoMarker(EditorEngine& engine) {
  std::vector<std::string> collected;
  bool allTodo = true;
  for (const std::string& id : steps::selectedBlocks(engine.document(), engine.selection())) {
    const Block& block = engine.document().block(id);
    if (!block.acceptsText() || block.type() == "code") continue;
    collected.push_back(id);
    allTodo = allTodo && block.type() == "callout" && block.attrs().get("variant") == Json("todo");
  }
  if (collected.empty()) return nullptr;
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    for (const std::string& id : collected) {
      const Block& block = builder.document().block(id);
      JsonObject attrs = steps::attrsForType(block, allTodo ? "paragraph" : "callout", std::nullopt);
      if (!allTodo) attrs.set("variant", Json("todo"));
      builder.add<SetBlock>(id, allTodo ? "paragraph" : "callout", std::move(attrs));
    }
  });
}

}  // namespace vardle::editor
