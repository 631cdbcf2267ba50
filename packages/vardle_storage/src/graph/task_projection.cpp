/*
 * Turns the state of a document into task rows and converts those rows to and from JSON for
 * storage. The heads of a document are loaded, walked block by block and released again; a single
 * head gives full rows, while several heads give bare conflict rows. Encoding picks a compact
 * array when the rows agree on their document fields and a list of full objects otherwise, and
 * decoding tells the two apart by their JSON type. Repeated strings, lists and due values pass
 * through a SharingTable, so that equal values across rows are held once.
 */
#include "vardle_storage/graph/task_projection.h"

#include "vardle_storage/graph/vault_graph.h"

#include <unordered_set>
#include <utility>

#include "vardle_domain/errors.h"

namespace vardle {
namespace task_projection {
namespace {

// The text must be one of the table's keys: `at` throws std::out_of_range for any other, so a new
// constant needs an entry here first.
const Json& constantText(const char* text) {
  // Constants live for the process; leaked so that no destructor races a
  // worker that is still running at exit.
  static const auto* const table = new std::unordered_map<std::string, Json>{
      {"note", Json("note")},
      {"conflict", Json("conflict")},
      {"open_point", Json("open_point")},
  };
  return table->at(text);
}

constexpr const char* kConflictTitle = "Aufgabenkonflikt";

bool isText(const Json& value, std::string_view text) { return value.isString() && value.asString() == text; }

// Null or a string; anything else is a type fault.
const Json& optionalString(const Json& value) {
  // Called only for its type check, which throws on a value that is no string; the result is
  // dropped.
  if (!value.isNull()) value.asString();
  return value;
}

const Json& optionalObject(const Json& value) {
  if (!value.isNull()) value.asObject();
  return value;
}

// A list of maps; null or empty gives the shared empty list.
Json objectList(const Json& value) {
  // The null test has to come first, because `asArray` refuses null.
  if (value.isNull() || value.asArray().empty()) return emptyList();
  for (const Json& item : value.asArray())
    item.asObject();
  return value;
}

// A string list of a document or task; values are immutable, so the row can
// share the list itself once its elements are known to be strings.
Json frozen(const Json& value) {
  if (value.isNull() || value.asArray().empty()) return emptyList();
  for (const Json& item : value.asArray())
    item.asString();
  return value;
}

// Per worker, never cleared; bounded by the table's due limit.
SharingTable& workerDueShare() {
  // One table per thread needs no lock; the price is that equal due values projected on two
  // threads are not shared with each other.
  thread_local SharingTable table;
  return table;
}

// Any status other than "done" and "cancelled" counts as open, unknown ones included. The status
// is read only for task blocks, and one that is not a string is a type fault.
bool isOpenTask(const Json& block) {
  if (!isText(block["type"], "task")) return false;
  const std::string& status = block["attrs"]["task"]["status"].asString();
  return status != "done" && status != "cancelled";
}

// The number of open tasks below each block reached from the roots, children
// before parents, with an explicit stack so that deep trees cannot exhaust
// the call stack. A block reached a second time (only in a damaged state) is
// not expanded again, so a cycle cannot loop forever.
std::unordered_map<std::string, std::int64_t> openDescendantCounts(const JsonObject& blocks,
                                                                   const Json& roots) {
  std::unordered_map<std::string, std::int64_t> counts;
  std::unordered_set<std::string> entered;
  std::vector<std::pair<std::string, bool>> stack;
  const JsonArray& rootIds = roots.asArray();
  // Pushed in reverse so that the first root is popped first; the children below follow the same
  // pattern.
  for (auto it = rootIds.rbegin(); it != rootIds.rend(); ++it)
    stack.emplace_back(it->asString(), false);
  auto blockOf = [&](const std::string& id) -> const Json& {
    const Json* block = blocks.find(id);
    // One dangling child or root id fails the whole count, and with it the projection of the
    // document.
    if (block == nullptr) throw TypeError("Block " + id + " is not in blocksById");
    return *block;
  };
  while (!stack.empty()) {
    auto [id, expanded] = std::move(stack.back());
    stack.pop_back();
    const JsonArray& children = blockOf(id)["children"].asArray();
    if (!expanded) {
      if (!entered.insert(id).second) continue;
      // The block goes back under its children, so it comes up again only after all of them have
      // been counted. For A with children B (open task) and C (done), and D (open task) below C: B
      // and D get 0, C gets 1, and A gets 0 + 1 for B plus 1 + 0 for C, which is 2.
      stack.emplace_back(id, true);
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.emplace_back(it->asString(), false);
      continue;
    }
    std::int64_t count = 0;
    for (const Json& child : children) {
      const std::string& childId = child.asString();
      // A child without a count yet is one that is still being expanded further up, which happens
      // only in a cycle; it adds nothing here.
      if (const auto found = counts.find(childId); found != counts.end()) count += found->second;
      // The child's own openness is added by its parent, so a block's count never includes the
      // block itself.
      if (isOpenTask(blockOf(childId))) ++count;
    }
    counts[id] = count;
  }
  return counts;
}

// Texts of text runs and the fallback labels of reference runs; other runs
// and marks contribute nothing.
std::string plainText(const Json& runs) {
  // Runs of an unexpected shape are skipped rather than refused, so a damaged title gives a
  // shorter or empty text and does not fail the document.
  std::string text;
  if (!runs.isArray()) return text;
  for (const Json& run : runs.asArray()) {
    if (!run.isObject()) continue;
    const Json& kind = run["kind"];
    if (isText(kind, "text")) {
      if (run["text"].isString()) text += run["text"].asString();
    } else if (isText(kind, "reference")) {
      if (run["fallbackLabel"].isString()) text += run["fallbackLabel"].asString();
    }
  }
  return text;
}

// The lists start as the shared empty list and not as null, because `nullWhenEmpty` calls
// `asArray` on them when the row is encoded, and rows for conflicts and open points never set all
// of them.
TaskProjection emptyRow(const Json& documentId, std::string taskId) {
  TaskProjection row;
  row.documentId = documentId;
  row.taskId = std::move(taskId);
  row.projectIds = emptyList();
  row.topicIds = emptyList();
  row.assigneeIds = emptyList();
  row.reminders = emptyList();
  return row;
}

// `seen` is shared by all states of one document, so a block id that occurs in several heads gives
// one row, from the first head that yields it. Deleted states and states of other kinds add
// nothing.
void addTasksOfState(std::vector<TaskProjection>& rows, std::unordered_set<std::string>& seen,
                     const Json& documentId, const Json& state, bool conflict) {
  if (!state.isObject() || !isText(state["kind"], "document") || !state["deletedAt"].isNull()) return;
  const Json& data = state["data"];
  const JsonObject& blocks = data["blocksById"].asObject();

  std::unordered_map<std::string, std::int64_t> counts;
  // In a conflict these defaults stay: the heads may disagree on type and projects, so none of
  // them is consulted. All conflict rows of a document therefore carry equal document fields,
  // which lets them be encoded compactly.
  Json documentType = constantText("conflict");
  Json primaryProjectId;
  Json projectIds = emptyList();
  Json topicIds = emptyList();
  if (!conflict) {
    counts = openDescendantCounts(blocks, data["rootBlockIds"]);
    const Json& type = data["documentType"];
    documentType = type.isNull() ? constantText("note") : type;
    documentType.asString();
    primaryProjectId = optionalString(data["primaryProjectId"]);
    projectIds = frozen(data["projectIds"]);
    topicIds = frozen(data["topicIds"]);
  }

  // Walks every block in the map, not just those reachable from the roots, so a task outside the
  // tree still gets a row.
  for (const auto& [blockId, block] : blocks) {
    // Open points are listed only without a conflict; with several heads such a callout gives no
    // row at all.
    if (!conflict && isOpenPointBlock(block)) {
      if (!seen.insert(blockId).second) continue;
      TaskProjection row = emptyRow(documentId, blockId);
      row.title = plainText(block["runs"]);
      row.status = constantText("open_point");
      row.documentType = documentType;
      row.primaryProjectId = primaryProjectId;
      row.projectIds = projectIds;
      row.topicIds = topicIds;
      rows.push_back(std::move(row));
      continue;
    }
    // The type is tested before the id is entered, so a block that is no task in this head does
    // not hide a task with the same id in a later head.
    if (!isText(block["type"], "task") || !seen.insert(blockId).second) continue;
    TaskProjection row = emptyRow(documentId, blockId);
    if (conflict) {
      // A fixed title stands in for the text, since the heads may hold different ones; status,
      // priority and dates are left unset for the same reason.
      row.title = kConflictTitle;
      row.conflict = true;
      row.documentType = documentType;
      rows.push_back(std::move(row));
      continue;
    }
    const Json& task = block["attrs"]["task"];
    task.asObject();
    row.title = plainText(block["runs"]);
    row.status = task["status"];
    row.status.asString();
    row.priority = task["priority"];
    row.priority.asString();
    row.plannedDate = task["plannedDate"];
    row.due = workerDueShare().sharedDue(optionalObject(task["due"]));
    row.documentType = documentType;
    row.primaryProjectId = primaryProjectId;
    row.projectIds = projectIds;
    row.topicIds = topicIds;
    row.assigneeIds = frozen(task["assigneeIds"]);
    // Blocks not reached from the roots have no entry, and their rows keep the initial count.
    if (const auto found = counts.find(blockId); found != counts.end())
      row.openDescendantCount = found->second;
    row.recurrence = optionalObject(task["recurrence"]);
    row.reminders = objectList(task["reminders"]);
    row.completedAt = task["completedAt"];
    rows.push_back(std::move(row));
  }
}

void releaseAll(DocumentHeads& heads) {
  for (std::size_t head = 0; head < heads.headCount(); ++head)
    heads.release(head);
}

}  // namespace

const Json& emptyList() {
  static const Json* const empty = new Json(JsonArray{});
  return *empty;
}

// The first value entered for a text stays and is returned for each later equal one; a value that
// is not a string throws before the table is touched.
Json SharingTable::intern(const Json& text) {
  const std::string& key = text.asString();
  return strings_.try_emplace(key, text).first->second;
}

// Null and empty lists both give the shared empty list. Otherwise the elements are interned one by
// one, and the list itself is looked up by its joined texts.
Json SharingTable::strings(const Json& list) {
  if (list.isNull()) return emptyList();
  const JsonArray& items = list.asArray();
  if (items.empty()) return emptyList();
  JsonArray interned;
  interned.reserve(items.size());
  std::string key;
  for (const Json& item : items) {
    interned.push_back(intern(item));
    // The size already includes this item, so the separator starts with the second one. It keeps
    // ["ab", "c"] apart from ["a", "bc"].
    if (interned.size() > 1) key += '\0';
    key += item.asString();
  }
  const auto found = lists_.find(key);
  if (found != lists_.end()) return found->second;
  return lists_.emplace(std::move(key), Json(std::move(interned))).first->second;
}

Json SharingTable::sharedDue(const Json& due) {
  if (due.isNull()) return due;
  const JsonObject& fields = due.asObject();
  const Json& date = fields.get("date");
  const Json& timeZone = fields.get("timeZone");
  // The key below holds only date and time zone, so a due with another kind or an additional
  // member must not be shared: it would be swapped for one that differs from it. Such values are
  // returned unchanged.
  if (fields.size() != 3 || !isText(fields.get("kind"), "date") || !date.isString() || !timeZone.isString()) {
    return due;
  }
  std::string key;
  key.reserve(date.asString().size() + timeZone.asString().size() + 1);
  key += date.asString();
  key += '\x02';
  key += timeZone.asString();
  if (const auto found = dues_.find(key); found != dues_.end()) return found->second;
  // At the limit new values are no longer stored, but those already in the table are still found
  // and shared.
  if (size() < kDueLimit) dues_.emplace(std::move(key), due);
  return due;
}

// `attrs` is checked to be an object before its variant is read, so a callout without attributes
// is simply no open point.
bool isOpenPointBlock(const Json& block) {
  const Json& attrs = block["attrs"];
  return isText(block["type"], "callout") && attrs.isObject() && isText(attrs["variant"], "todo");
}

// Treats the state as the document's only head, so it never gives conflict rows.
std::vector<TaskProjection> tasksOfDocumentState(std::string_view documentId, const Json& state) {
  std::vector<TaskProjection> rows;
  std::unordered_set<std::string> seen;
  addTasksOfState(rows, seen, Json(documentId), state, false);
  return rows;
}

std::vector<TaskProjection> tasksOfDocument(DocumentHeads& heads, std::string_view documentId) {
  std::vector<TaskProjection> rows;
  try {
    const std::size_t count = heads.headCount();
    std::vector<Json> states;
    states.reserve(count);
    bool anyDocument = false;
    for (std::size_t head = 0; head < count; ++head) {
      states.push_back(heads.state(head));
      const Json& state = states.back();
      anyDocument = anyDocument || (state.isObject() && isText(state["kind"], "document"));
    }
    if (anyDocument) {
      const Json id(documentId);
      std::unordered_set<std::string> seen;
      // The number of heads decides on a conflict, not the number of live documents among them:
      // with two heads of which one is deleted, the tasks of the other still become conflict rows.
      for (const Json& state : states)
        addTasksOfState(rows, seen, id, state, count != 1);
    }
  } catch (...) {
    try {
      // Releases every head, even those whose state was not reached before the failure, so
      // `release` of a DocumentHeads has to cope with a head that was never loaded.
      releaseAll(heads);
    } catch (...) {
      // The original failure is the one worth reporting.
    }
    throw;
  }
  releaseAll(heads);
  return rows;
}

namespace {
// A graph's heads of one document, loaded and released through their
// revision states.
class GraphHeads final : public DocumentHeads {
 public:
  explicit GraphHeads(std::vector<RevisionStatePtr> heads) : heads_(std::move(heads)) {}
  std::size_t headCount() const override { return heads_.size(); }
  Json state(std::size_t head) override { return heads_.at(head)->state(); }
  void release(std::size_t head) override { heads_.at(head)->release(); }

 private:
  std::vector<RevisionStatePtr> heads_;
};
}  // namespace

std::vector<TaskProjection> tasksOfDocument(const VaultGraph& graph, std::string_view documentId) {
  GraphHeads heads(graph.heads(documentId));
  return tasksOfDocument(heads, documentId);
}

}  // namespace task_projection

Json TaskProjection::toJson() const {
  return Json::object({{"documentId", documentId},
                       {"taskId", taskId},
                       {"title", title},
                       {"status", status},
                       {"conflict", conflict},
                       {"priority", priority},
                       {"plannedDate", plannedDate},
                       {"due", due},
                       {"documentType", documentType},
                       {"primaryProjectId", primaryProjectId},
                       {"projectIds", projectIds},
                       {"topicIds", topicIds},
                       {"assigneeIds", assigneeIds},
                       {"openDescendantCount", Json(static_cast<long long>(openDescendantCount))},
                       {"recurrence", recurrence},
                       {"reminders", reminders},
                       {"completedAt", completedAt}});
}

// Reads the long form written by `toJson`. Values likely to repeat are interned, while the task id
// and title are kept per row.
TaskProjection TaskProjection::fromJson(const Json& json, task_projection::SharingTable& table) {
  using namespace task_projection;
  TaskProjection row;
  json["reminders"].asArray();  // null is refused here
  row.reminders = objectList(json["reminders"]);
  row.documentId = table.intern(json["documentId"]);
  row.taskId = json["taskId"].asString();
  row.title = json["title"].asString();
  const Json& status = json["status"];
  row.status = status.isNull() ? status : table.intern(status);
  const Json& priority = json["priority"];
  row.priority = priority.isNull() ? priority : table.intern(priority);
  row.conflict = json["conflict"].asBool();
  row.plannedDate = optionalString(json["plannedDate"]);
  row.completedAt = optionalString(json["completedAt"]);
  row.due = table.sharedDue(optionalObject(json["due"]));
  row.documentType = table.intern(json["documentType"]);
  const Json& primary = json["primaryProjectId"];
  row.primaryProjectId = primary.isNull() ? primary : table.intern(primary);
  // `asArray` is there to refuse null, which `strings` alone would accept as an empty list; the
  // compact form relies on that leniency, the long form does not.
  row.projectIds = table.strings(Json(json["projectIds"].asArray()));
  row.topicIds = table.strings(Json(json["topicIds"].asArray()));
  row.assigneeIds = table.strings(Json(json["assigneeIds"].asArray()));
  row.openDescendantCount = json["openDescendantCount"].asInt();
  row.recurrence = optionalObject(json["recurrence"]);
  return row;
}

namespace task_projection {
namespace {

Json nullWhenEmpty(const Json& list) { return list.asArray().empty() ? Json() : list; }

// Integer 0 covers both an unset conflict flag and a count of zero.
bool isDefault(const Json& slot) { return slot.isNull() || (slot.isInt() && slot.asInt() == 0); }

// The position of a slot is its meaning, and `decodeDocumentTasks` reads by the same indexes, so
// slots must not be reordered and a new one belongs at the end.
Json compactRow(const TaskProjection& row) {
  JsonArray slots{Json(row.taskId),
                  Json(row.title),
                  row.status,
                  Json(row.conflict ? 1 : 0),
                  row.priority,
                  row.plannedDate,
                  row.due,
                  nullWhenEmpty(row.assigneeIds),
                  Json(static_cast<long long>(row.openDescendantCount)),
                  row.recurrence,
                  nullWhenEmpty(row.reminders),
                  row.completedAt};
  // Only trailing defaults go; one before a set slot stays to hold its place. With conflict as the
  // only field set, the row becomes [id, title, null, 1]. Id and title always remain, as the
  // decoder demands both.
  while (slots.size() > 2 && isDefault(slots.back()))
    slots.pop_back();
  return Json(std::move(slots));
}

// `rows` must not be empty, since the first row is the yardstick; the caller has handled that
// case.
bool sharesDocumentFields(std::string_view documentId, const std::vector<TaskProjection>& rows) {
  const TaskProjection& first = rows.front();
  for (const TaskProjection& row : rows) {
    if (!isText(row.documentId, documentId) || !(row.documentType == first.documentType) ||
        !(row.primaryProjectId == first.primaryProjectId) || !(row.projectIds == first.projectIds) ||
        !(row.topicIds == first.topicIds)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Json encodeDocumentTasks(std::string_view documentId, const std::vector<TaskProjection>& rows) {
  if (rows.empty()) return Json();
  // The compact form stores the document fields once and the document id not at all, so a single
  // deviating row sends the whole set to the long form.
  if (!sharesDocumentFields(documentId, rows)) {
    JsonArray longRows;
    longRows.reserve(rows.size());
    for (const TaskProjection& row : rows)
      longRows.push_back(row.toJson());
    return Json::object({{"tasks", Json(std::move(longRows))}});
  }
  const TaskProjection& first = rows.front();
  JsonArray compact;
  compact.reserve(rows.size() + 1);
  compact.push_back(Json::array({first.documentType, first.primaryProjectId, nullWhenEmpty(first.projectIds),
                                 nullWhenEmpty(first.topicIds)}));
  for (const TaskProjection& row : rows)
    compact.push_back(compactRow(row));
  return Json(std::move(compact));
}

std::vector<TaskProjection> decodeDocumentTasks(std::string_view documentId, const Json& encoded,
                                                SharingTable& table) {
  std::vector<TaskProjection> rows;
  if (encoded.isNull()) return rows;
  if (encoded.isObject()) {
    const JsonArray& items = encoded["tasks"].asArray();
    rows.reserve(items.size());
    for (const Json& item : items)
      rows.push_back(TaskProjection::fromJson(item, table));
    return rows;
  }
  const JsonArray& list = encoded.asArray();
  // No rows are encoded as null, so an array without even a header is damaged.
  if (list.empty()) throw TypeError("Compact task rows lack their header");
  const JsonArray& header = list.front().asArray();
  if (header.size() != 4) throw TypeError("Compact task header must have four elements");
  const Json documentType = table.intern(header[0]);
  const Json primaryProjectId = header[1].isNull() ? Json() : table.intern(header[1]);
  // Null stands for an empty list here, which `strings` turns back into the shared one.
  const Json projectIds = table.strings(header[2]);
  const Json topicIds = table.strings(header[3]);
  const Json id = table.intern(Json(documentId));

  rows.reserve(list.size() - 1);
  for (std::size_t index = 1; index < list.size(); ++index) {
    const JsonArray& slots = list[index].asArray();
    if (slots.size() < 2) throw TypeError("Compact task row needs an id and a title");
    // Slots cut off by the encoder read as null, and each field below maps null back to its
    // default.
    auto slot = [&](std::size_t position) -> const Json& {
      return position < slots.size() ? slots[position] : Json::null();
    };
    TaskProjection row;
    row.documentId = id;
    row.taskId = slot(0).asString();
    row.title = slot(1).asString();
    row.status = slot(2).isNull() ? Json() : table.intern(slot(2));
    // Anything but the integer 1, a missing slot included, means no conflict.
    row.conflict = slot(3).isInt() && slot(3).asInt() == 1;
    row.priority = slot(4).isNull() ? Json() : table.intern(slot(4));
    row.plannedDate = optionalString(slot(5));
    row.due = table.sharedDue(optionalObject(slot(6)));
    row.documentType = documentType;
    row.primaryProjectId = primaryProjectId;
    row.projectIds = projectIds;
    row.topicIds = topicIds;
    row.assigneeIds = table.strings(slot(7));
    row.openDescendantCount = slot(8).isNull() ? 0 : slot(8).asInt();
    row.recurrence = optionalObject(slot(9));
    row.reminders = objectList(slot(10));
    row.completedAt = optionalString(slot(11));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace task_projection
}  // namespace vardle
