#pragma once

// Task rows: the flat view of the task blocks and open points of documents
// that the task list, reminders, weekly review and task filters read, and the
// compact list encoding in which the vault worker sends them to the screens.
//
// Rows are computed for every document of a vault, so they share what repeats:
// one constant for every empty list, one project list and one topic list per
// document state, and one object per distinct date-only due (per worker, up to
// 20,000 of them). Shared values are `Json` values and therefore immutable;
// whether two rows share one can be seen with `Json::sameRep`.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle {

class VaultGraph;

namespace task_projection {
class SharingTable;
}

// One task row. Conflict rows (a document with several heads) carry only the
// document id, the block id, the title "Aufgabenkonflikt" and the document
// type "conflict".
struct TaskProjection {
  Json documentId;     // string
  std::string taskId;  // the block id
  std::string title;   // plain text of the block
  Json status;         // string or null; "open_point" for open points
  bool conflict = false;
  Json priority;          // string or null
  Json plannedDate;       // string or null
  Json due;               // object or null
  Json documentType;      // string
  Json primaryProjectId;  // string or null
  Json projectIds;        // array of strings
  Json topicIds;          // array of strings
  Json assigneeIds;       // array of strings
  std::int64_t openDescendantCount = 0;
  Json recurrence;   // object or null
  Json reminders;    // array of objects
  Json completedAt;  // string or null

  // All 17 keys, always present, in field order.
  Json toJson() const;
  // One row from a `toJson` map, sharing strings, lists and dues through
  // `table`. A member of the wrong type raises TypeError.
  static TaskProjection fromJson(const Json& json, task_projection::SharingTable& table);

  friend bool operator==(const TaskProjection&, const TaskProjection&) = default;
};

namespace task_projection {

// The shared empty list used by every row.
const Json& emptyList();

// Interned strings, string lists and date-only due maps shared by the rows of
// many documents. One table per decoding pass (or per worker for dues).
class SharingTable {
 public:
  // Dues are kept only while the table holds fewer entries than this.
  static constexpr std::size_t kDueLimit = 20'000;

  // The first equal string stored; `text` must be a string.
  Json intern(const Json& text);
  // null gives the shared empty list; otherwise an array of strings whose
  // equal copies are one object.
  Json strings(const Json& list);
  // A date-only due with exactly `kind`, `date` and `timeZone` is shared with
  // every equal one; any other due is returned as it is.
  Json sharedDue(const Json& due);

  std::size_t size() const noexcept { return strings_.size() + lists_.size() + dues_.size(); }

 private:
  std::unordered_map<std::string, Json> strings_;
  std::unordered_map<std::string, Json> lists_;
  std::unordered_map<std::string, Json> dues_;
};

// A callout block of variant "todo".
bool isOpenPointBlock(const Json& block);

// The rows of one document state: one per task block and per open-point
// block, in `blocksById` order. Empty for anything but a live document.
std::vector<TaskProjection> tasksOfDocumentState(std::string_view documentId, const Json& state);

// The heads of one document as the projection reads them from a revision
// graph. States may be loaded on demand; `release` lets the graph drop a state
// that it can load again.
class DocumentHeads {
 public:
  virtual ~DocumentHeads() = default;
  virtual std::size_t headCount() const = 0;
  virtual Json state(std::size_t head) = 0;
  virtual void release(std::size_t head) = 0;
};

// The rows of a document's heads: with one head its rows; with several,
// one conflict row per task block (a block present in several heads once,
// from the first head that has it). Every head's state is released before
// returning, also on failure.
std::vector<TaskProjection> tasksOfDocument(DocumentHeads& heads, std::string_view documentId);

// The same over the document's heads in a revision graph.
std::vector<TaskProjection> tasksOfDocument(const VaultGraph& graph, std::string_view documentId);

// The rows of one document in the compact form (a header of the shared
// document fields, then one positional list per row with trailing defaults
// dropped), in the long form {"tasks": [row maps]} when the rows do not share
// their document fields, or null when there are none.
Json encodeDocumentTasks(std::string_view documentId, const std::vector<TaskProjection>& rows);

// The rows again; `table` shares equal strings, lists and dues across all
// documents decoded with it. A value of the wrong type raises TypeError.
std::vector<TaskProjection> decodeDocumentTasks(std::string_view documentId, const Json& encoded,
                                                SharingTable& table);

}  // namespace task_projection
}  // namespace vardle
