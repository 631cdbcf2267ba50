/*
 * Checks how a document's task and to-do callout blocks become flat task rows, and how those rows
 * survive a compact JSON encoding. The builders below assemble a document state;
 * `tasksOfDocumentState` turns one state into rows, while `tasksOfDocument` walks all heads and
 * yields either ordinary rows or conflict rows. The codec tests feed such rows through
 * `encodeDocumentTasks` and back through `decodeDocumentTasks` with a `SharingTable`. Two kinds of
 * equality matter throughout: `==` compares values, whereas `sameRep` demands the very same
 * underlying object, which is how sharing is proved. Tables and fake heads are local to a test, so
 * nothing carries over between tests.
 */
#include "vardle_storage/graph/task_projection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"

using namespace vardle;
using namespace vardle::task_projection;

namespace {

using testkit::taskAttrs;
using testkit::TaskFields;
using testkit::textRun;
using testkit::withMember;
// References to functions, so `taskUid(10)` is a direct call of `numberedId(10)`. Binding through
// `auto&` requires that the target isn't overloaded.
constexpr auto& taskUid = testkit::numberedId;
constexpr auto& idList = testkit::idArray;

// Numbers 1 to 5 name the document and the things it points at. The tests number their blocks from
// 10 up, so a block id can't collide with one of these.
const std::string kTaskDoc = taskUid(1);
const std::string kProjectA = taskUid(2), kProjectB = taskUid(3), kTopic = taskUid(4), kPerson = taskUid(5);

// Exactly these three members matter: the sharing table passes a due with an additional member
// through without storing it, so adding one here would break the sharing tests.
Json dateDue(const std::string& date) {
  return Json::object({{"kind", "date"}, {"date", date}, {"timeZone", "Europe/Berlin"}});
}

// A block titled by the last three digits of its id unless `runs` are given.
Json taskBlock(const std::string& id, const std::string& type, Json attrs,
               std::vector<std::string> children = {}, Json runs = Json()) {
  // A null `runs` selects the default title, so an explicitly empty array still gives a block
  // without runs. For `taskUid(11)` the suffix from offset 33 is "011" and the title "Title 011",
  // which the assertions spell out.
  return testkit::blockWithRuns(
      id, type, std::move(attrs),
      runs.isNull() ? Json::array({textRun("Title " + id.substr(33))}) : std::move(runs), children);
}

Json task(const std::string& id, TaskFields fields = {}, std::vector<std::string> children = {}) {
  return taskBlock(id, "task", taskAttrs(fields), std::move(children));
}

// `roots` and `blocks` are independent on purpose: a block may be left out of the roots to make it
// unreachable, and a root or child may name a block that isn't there. Passing `nullptr` as
// `documentType` stores a JSON null instead of the "note" default. Every state carries the one
// topic `kTopic`.
Json taskDocumentState(const std::vector<std::string>& roots, const std::vector<Json>& blocks,
                       Json documentType = "note", Json projectIds = Json::array(),
                       Json primaryProjectId = nullptr) {
  // The envelope is filed under `kTaskDoc`, the same id the tests hand to the projection.
  return testkit::aggregateEnvelope(kTaskDoc, "document",
                                    Json::object({{"title", "Doc"},
                                                  {"documentType", std::move(documentType)},
                                                  {"primaryProjectId", std::move(primaryProjectId)},
                                                  {"projectIds", std::move(projectIds)},
                                                  {"topicIds", idList({kTopic})},
                                                  {"tags", Json::array()},
                                                  {"parentDocumentId", nullptr},
                                                  {"meeting", nullptr},
                                                  {"relations", Json::array()},
                                                  {"rootBlockIds", idList(roots)},
                                                  {"blocksById", testkit::blockMap(blocks)}}),
                                    Json::object(), {"2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"});
}

// Heads served from memory, counting loads and releases.
class FakeHeads : public DocumentHeads {
 public:
  // `failAt` is the index of the head whose load throws. The default of -1 matches no index, so
  // every load succeeds.
  explicit FakeHeads(std::vector<Json> states, int failAt = -1)
      : states_(std::move(states)), failAt_(failAt) {}
  std::size_t headCount() const override { return states_.size(); }
  // Returns a copy, so releasing a head can't invalidate a state already handed out. An index past
  // the end throws `std::out_of_range` from `at`.
  Json state(std::size_t head) override {
    if (static_cast<int>(head) == failAt_) throw std::runtime_error("unreadable head");
    return states_.at(head);
  }
  // Records indexes in call order and drops nothing, which lets tests check both that each head
  // was released and in what sequence.
  void release(std::size_t head) override { released.push_back(head); }
  std::vector<std::size_t> released;

 private:
  std::vector<Json> states_;
  int failAt_;
};

// Keeps row order, so comparing the result with a literal list checks the order as well as the set
// of tasks.
std::vector<std::string> taskIds(const std::vector<TaskProjection>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows)
    out.push_back(row.taskId);
  return out;
}

}  // namespace

TEST(TaskProjection, RowsOfAStateFollowBlockOrderWithTaskAndOpenPointFields) {
  const std::string kT = taskUid(10), kOpen = taskUid(11), kOtherCallout = taskUid(12), kPara = taskUid(13);
  TaskFields fields;
  fields.status = "in_progress";
  fields.priority = "high";
  fields.plannedDate = "2026-12-18";
  fields.due = dateDue("2026-12-20");
  fields.assigneeIds = idList({kPerson});
  fields.reminders = Json::array(
      {Json::object({{"id", taskUid(40)}, {"at", "2026-12-19T08:00:00.000Z"}, {"enabled", true}})});
  fields.recurrence = Json::object({{"seriesId", taskUid(41)}, {"frequency", "daily"}});
  const Json state =
      taskDocumentState({kOpen, kT, kOtherCallout, kPara},
                        {taskBlock(kOpen, "callout", Json::object({{"variant", "todo"}})), task(kT, fields),
                         taskBlock(kOtherCallout, "callout", Json::object({{"variant", "info"}})),
                         taskBlock(kPara, "paragraph", Json::object())},
                        "meeting", idList({kProjectA}), kProjectA);

  const auto rows = tasksOfDocumentState(kTaskDoc, state);
  // Fatal on mismatch, because the code after it indexes `rows[0]` and `rows[1]`.
  ASSERT_EQ(taskIds(rows), (std::vector<std::string>{kOpen, kT}));

  const TaskProjection& open = rows[0];
  EXPECT_EQ(open.documentId, Json(kTaskDoc));
  EXPECT_EQ(open.title, "Title 011");
  // An open point gets a status of its own, while the fields that only tasks have stay null or
  // empty. The document fields are filled in as for a task.
  EXPECT_EQ(open.status, Json("open_point"));
  EXPECT_FALSE(open.conflict);
  EXPECT_TRUE(open.priority.isNull());
  EXPECT_TRUE(open.due.isNull());
  EXPECT_EQ(open.documentType, Json("meeting"));
  EXPECT_EQ(open.primaryProjectId, Json(kProjectA));
  EXPECT_EQ(open.projectIds, idList({kProjectA}));
  EXPECT_EQ(open.topicIds, idList({kTopic}));
  // Identity, not mere emptiness: rows without entries must all point to the one shared empty list
  // rather than allocate their own.
  EXPECT_TRUE(open.assigneeIds.sameRep(emptyList()));
  EXPECT_TRUE(open.reminders.sameRep(emptyList()));

  const TaskProjection& row = rows[1];
  EXPECT_EQ(row.status, Json("in_progress"));
  EXPECT_EQ(row.priority, Json("high"));
  EXPECT_EQ(row.plannedDate, Json("2026-12-18"));
  EXPECT_EQ(row.due, dateDue("2026-12-20"));
  EXPECT_EQ(row.assigneeIds, idList({kPerson}));
  EXPECT_EQ(row.reminders, fields.reminders);
  EXPECT_EQ(row.recurrence, fields.recurrence);
  EXPECT_TRUE(row.completedAt.isNull());
  // The document's lists are shared by all rows of the state.
  EXPECT_TRUE(row.projectIds.sameRep(open.projectIds));
  EXPECT_TRUE(row.topicIds.sameRep(open.topicIds));
}

TEST(TaskProjection, NothingForDeletedDocumentsAndOtherKinds) {
  // One valid state from which each case changes a single member, so an empty result can be traced
  // to that member.
  const Json live = taskDocumentState({taskUid(10)}, {task(taskUid(10))});
  const struct {
    const char* name;
    Json state;
  } cases[] = {
      {"deleted document", withMember(live, "deletedAt", "2026-02-01T00:00:00.000Z")},
      {"person", withMember(live, "kind", "person")},
      {"null", Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(tasksOfDocumentState(kTaskDoc, c.state).empty());
  }
  // The control: the unchanged state does give a row, which shows that the empty results above
  // come from the altered member.
  EXPECT_EQ(tasksOfDocumentState(kTaskDoc, live).size(), 1u);
}

// The parent's count is 2: `kTodo` directly and `kBlocked` through the bullet item. `kDone` and
// `kCancelled` are closed, and the bullet item isn't a task but is still descended into. `kTodo`
// has only the finished `kDone` below it, hence 0.
TEST(TaskProjection, OpenDescendantsCountOpenTasksAtAnyDepth) {
  const std::string kParent = taskUid(10), kTodo = taskUid(11), kBlocked = taskUid(12), kDone = taskUid(13),
                    kNote = taskUid(14), kLoose = taskUid(15), kCancelled = taskUid(16);
  TaskFields blocked, done, cancelled;
  blocked.status = "blocked";
  done.status = "done";
  cancelled.status = "cancelled";
  // `kLoose` has the open child `kTodo` but isn't a root or anyone's child. Counting by its child
  // list alone would give 1; the expected 0 shows that counts come from the walk that starts at
  // the roots.
  const Json state = taskDocumentState(
      {kParent}, {task(kParent, {}, {kTodo, kNote}), task(kTodo, {}, {kDone}), task(kDone, done),
                  taskBlock(kNote, "bullet_item", Json::object(), {kBlocked, kCancelled}),
                  task(kBlocked, blocked), task(kCancelled, cancelled), task(kLoose, {}, {kTodo})});
  const auto rows = tasksOfDocumentState(kTaskDoc, state);
  std::unordered_map<std::string, std::int64_t> counts;
  for (const auto& row : rows)
    counts[row.taskId] = row.openDescendantCount;
  EXPECT_EQ(counts[kParent], 2);
  EXPECT_EQ(counts[kTodo], 0);
  EXPECT_EQ(counts[kLoose], 0);  // no root reaches it
}

// Traced through the five runs: "Call ", nothing for the external link, "Stored label", nothing
// for the null fallback, then "!". The reference contributes its `fallbackLabel`, not its `label`.
TEST(TaskProjection, TitleJoinsTextAndReferenceFallbackLabels) {
  const Json reference = Json::object({{"kind", "reference"},
                                       {"label", "Custom"},
                                       {"fallbackLabel", "Stored label"},
                                       {"marks", Json::object({{"bold", true}})}});
  const Json nullFallback = Json::object({{"kind", "reference"}, {"fallbackLabel", nullptr}});
  const Json link =
      Json::object({{"kind", "external_link"}, {"text", "link"}, {"url", "https://example.org"}});
  const std::string kT = taskUid(10);
  const Json state = taskDocumentState(
      {kT}, {taskBlock(kT, "task", taskAttrs({}), {},
                       Json::array({textRun("Call "), link, reference, nullFallback, textRun("!")}))});
  EXPECT_EQ(tasksOfDocumentState(kTaskDoc, state)[0].title, "Call Stored label!");
}

TEST(TaskProjection, DocumentTypeDefaultsToNote) {
  // The `nullptr` overrides the builder's own "note", so the "note" in the row has to come from
  // the projection.
  const Json state = taskDocumentState({taskUid(10)}, {task(taskUid(10))}, nullptr);
  EXPECT_EQ(tasksOfDocumentState(kTaskDoc, state)[0].documentType, Json("note"));
}

// Dues of kind "date" with equal members end up as one object, while equal instants stay separate
// objects. The distinction only shows through `sameRep`, since `==` holds for both pairs.
TEST(TaskProjection, EqualDateDuesAreOneObjectButInstantsNeverShared) {
  TaskFields onDate, onDateToo, atInstant, atInstantToo;
  onDate.due = dateDue("2031-03-04");
  onDateToo.due = dateDue("2031-03-04");
  atInstant.due =
      Json::object({{"kind", "instant"}, {"at", "2031-03-04T10:00:00.000Z"}, {"timeZone", "UTC"}});
  // The assignment alone would leave both fields on one object, and the later `EXPECT_FALSE` on
  // `sameRep` would say nothing. Writing the same value back through `mutableObject` separates
  // them.
  atInstantToo.due = atInstant.due;
  atInstantToo.due.mutableObject().set("timeZone", "UTC");  // an equal value, not the same object
  // No roots are given, yet four rows are expected: rows come from the block map, and the roots
  // matter for the descendant counts.
  const Json state = taskDocumentState({}, {task(taskUid(10), onDate), task(taskUid(11), onDateToo),
                                            task(taskUid(12), atInstant), task(taskUid(13), atInstantToo)});
  const auto rows = tasksOfDocumentState(kTaskDoc, state);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].due.sameRep(rows[1].due));
  EXPECT_EQ(rows[2].due, rows[3].due);
  EXPECT_FALSE(rows[2].due.sameRep(rows[3].due));
}

TEST(TaskProjection, SharingTableStopsKeepingDuesAtItsCap) {
  // Builds a new object on each call and varies only the zone. Two results can therefore be the
  // same object only if the table supplied it.
  auto due = [](int i) {
    return Json::object(
        {{"kind", "date"}, {"date", "2026-01-01"}, {"timeZone", "zone " + std::to_string(i)}});
  };
  SharingTable table;
  // Stores one due fewer than the limit. With a limit of 3 the loop would add numbers 0 and 1, and
  // `due(-1)` would then take the third and last place.
  for (int i = 0; i + 1 < static_cast<int>(SharingTable::kDueLimit); ++i)
    table.sharedDue(due(i));
  const Json last = table.sharedDue(due(-1));
  EXPECT_TRUE(table.sharedDue(due(-1)).sameRep(last));
  EXPECT_EQ(table.size(), SharingTable::kDueLimit);

  // With the table full, an unknown due is still returned but not kept, so asking twice gives two
  // objects and the size stays at the limit.
  const Json overCap = table.sharedDue(due(-2));
  EXPECT_FALSE(table.sharedDue(due(-2)).sameRep(overCap));
  EXPECT_EQ(table.size(), SharingTable::kDueLimit);
  // Reaching the cap stops insertion, not lookup: a due stored before it is still found and
  // shared, and it hasn't been evicted.
  const Json early = table.sharedDue(due(0));
  EXPECT_TRUE(table.sharedDue(due(0)).sameRep(early));

  // A due with further members is passed through, never stored.
  SharingTable fresh;
  Json extended = due(1);
  extended.mutableObject().set("note", "x");
  EXPECT_TRUE(fresh.sharedDue(extended).sameRep(extended));
  EXPECT_EQ(fresh.size(), 0u);
}

// A damaged state must raise `TypeError` rather than yield partial rows. Each case breaks one
// expectation of the projection: the nested `task` attributes, a string status, children that
// exist, and a root list that is a list.
TEST(TaskProjection, TypeFaultsOfDamagedStatesReachTheCaller) {
  const std::string kT = taskUid(10);
  const Json good = taskDocumentState({kT}, {task(kT)});
  auto withBlock = [&](Json b) { return taskDocumentState({kT}, {std::move(b)}); };
  Json badRoots = good;
  // Edits a copy of the good state, replacing the list of roots with the bare id string.
  badRoots.mutableObject().findMutable("data")->mutableObject().set("rootBlockIds", kT);
  TaskFields numericStatus;
  Json statusNumber = taskAttrs(numericStatus);
  statusNumber.mutableObject().findMutable("task")->mutableObject().set("status", 3);
  const struct {
    const char* name;
    Json state;
  } cases[] = {
      {"task without attrs.task", withBlock(taskBlock(kT, "task", Json::object()))},
      {"status not a string", withBlock(taskBlock(kT, "task", statusNumber))},
      {"child naming no block", withBlock(task(kT, {}, {taskUid(99)}))},
      {"roots not a list", badRoots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(tasksOfDocumentState(kTaskDoc, c.state), TypeError);
  }
}

// Each block is the other's child, so a descent that didn't remember visited blocks would never
// finish. Only the number of rows is fixed here, not the descendant counts within the cycle.
TEST(TaskProjection, ACyclicTreeEndsInsteadOfLooping) {
  const std::string kA = taskUid(10), kB = taskUid(11);
  const Json state = taskDocumentState({kA}, {task(kA, {}, {kB}), task(kB, {}, {kA})});
  EXPECT_EQ(tasksOfDocumentState(kTaskDoc, state).size(), 2u);
}

// One head gives ordinary rows; two or more give conflict rows, which keep the task id but none of
// the values the heads might disagree on. The blocks below check the single head, two live heads,
// a deleted head beside a live one, and heads that give no rows at all.
TEST(TaskProjection, HeadsOfAGraphGiveRowsOrConflictRows) {
  const std::string kShared = taskUid(10), kOnlyFirst = taskUid(11), kOnlySecond = taskUid(12),
                    kOpen = taskUid(13);
  const Json first = taskDocumentState(
      {kShared, kOnlyFirst, kOpen},
      {task(kShared), task(kOnlyFirst), taskBlock(kOpen, "callout", Json::object({{"variant", "todo"}}))},
      "meeting", idList({kProjectA}), kProjectA);
  // Shares `kShared` with the first state and lists it second, so the merged order reveals which
  // head supplied it.
  const Json second = taskDocumentState({kOnlySecond, kShared}, {task(kOnlySecond), task(kShared)});
  const Json deleted = withMember(first, "deletedAt", "2026-02-01T00:00:00.000Z");
  const Json person = withMember(first, "kind", "person");

  {
    FakeHeads heads({first});
    // Also covers the open point, which appears here but is left out as soon as there is a
    // conflict.
    const auto rows = tasksOfDocument(heads, kTaskDoc);
    EXPECT_EQ(taskIds(rows), (std::vector<std::string>{kShared, kOnlyFirst, kOpen}));
    EXPECT_FALSE(rows[0].conflict);
    EXPECT_EQ(heads.released, std::vector<std::size_t>{0});
  }
  {
    FakeHeads heads({first, second});
    // The first head gives `kShared` and `kOnlyFirst`; the second adds `kOnlySecond`, and its
    // repeated `kShared` is dropped.
    const auto rows = tasksOfDocument(heads, kTaskDoc);
    // One row per task block, from the first head that has it; no open points.
    EXPECT_EQ(taskIds(rows), (std::vector<std::string>{kShared, kOnlyFirst, kOnlySecond}));
    for (const auto& row : rows) {
      EXPECT_EQ(row.title, "Aufgabenkonflikt");
      EXPECT_TRUE(row.conflict);
      EXPECT_EQ(row.documentType, Json("conflict"));
      EXPECT_TRUE(row.status.isNull());
      EXPECT_TRUE(row.priority.isNull());
      EXPECT_TRUE(row.due.isNull());
      EXPECT_TRUE(row.primaryProjectId.isNull());
      EXPECT_TRUE(row.projectIds.sameRep(emptyList()));
      EXPECT_EQ(row.openDescendantCount, 0);
    }
    // Heads are released in index order, each exactly once.
    EXPECT_EQ(heads.released, (std::vector<std::size_t>{0, 1}));
  }
  {
    // The deleted head contributes no rows but still counts as a head. The tasks of the other head
    // are therefore marked as conflicts, although just one state has any.
    FakeHeads heads({deleted, second});
    const auto rows = tasksOfDocument(heads, kTaskDoc);
    EXPECT_EQ(taskIds(rows), (std::vector<std::string>{kOnlySecond, kShared}));
    EXPECT_TRUE(rows[0].conflict);
  }
  for (const auto& states :
       {std::vector<Json>{}, std::vector<Json>{person}, std::vector<Json>{person, person}}) {
    FakeHeads heads(states);
    EXPECT_TRUE(tasksOfDocument(heads, kTaskDoc).empty());
    // Release is owed for every head, even when it is of another kind and yields nothing.
    EXPECT_EQ(heads.released.size(), states.size());
  }
}

// Head 0 loads and head 1 throws. Both must be released, the failing one included, and the
// original exception must still reach the caller, so `release` has to cope with a head whose load
// didn't succeed.
TEST(TaskProjection, HeadStatesAreReleasedWhenLoadingFails) {
  FakeHeads heads({taskDocumentState({}, {}), taskDocumentState({}, {})}, 1);
  EXPECT_THROW(tasksOfDocument(heads, kTaskDoc), std::runtime_error);
  EXPECT_EQ(heads.released, (std::vector<std::size_t>{0, 1}));
}

// The comparison is of an ordered list, so moving a key in `toJson` fails the test. Null and zero
// values are written too, unlike in the compact encoding, which drops them at the end of a row.
TEST(TaskProjection, ToJsonWritesEveryKeyInOrder) {
  const auto rows = tasksOfDocumentState(kTaskDoc, taskDocumentState({taskUid(10)}, {task(taskUid(10))}));
  const Json json = rows[0].toJson();
  std::vector<std::string> keys;
  for (const auto& member : json.asObject())
    keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"documentId", "taskId", "title", "status", "conflict", "priority",
                                            "plannedDate", "due", "documentType", "primaryProjectId",
                                            "projectIds", "topicIds", "assigneeIds", "openDescendantCount",
                                            "recurrence", "reminders", "completedAt"}));
  EXPECT_TRUE(json["due"].isNull());
  EXPECT_EQ(json["openDescendantCount"], Json(0));
}

namespace {

// A document with a task of every field, a plain task, an open point, and a
// conflict row appended by hand.
std::vector<TaskProjection> variedRows() {
  TaskFields full;
  full.status = "blocked";
  full.priority = "high";
  full.plannedDate = "2026-12-18";
  full.due = dateDue("2026-12-20");
  full.assigneeIds = idList({kPerson});
  full.completedAt = "2026-12-21T10:00:00.000Z";
  full.reminders = Json::array(
      {Json::object({{"id", taskUid(40)}, {"at", "2026-12-19T08:00:00.000Z"}, {"enabled", true}})});
  full.recurrence = Json::object({{"seriesId", taskUid(41)}, {"frequency", "daily"}});
  const Json state =
      taskDocumentState({taskUid(10), taskUid(11), taskUid(12)},
                        {task(taskUid(10), full, {taskUid(11)}), task(taskUid(11)),
                         taskBlock(taskUid(12), "callout", Json::object({{"variant", "todo"}}))},
                        "meeting", idList({kProjectA, kProjectB}), kProjectA);
  return tasksOfDocumentState(kTaskDoc, state);
}

}  // namespace

// The compact form is an array with a header of four document fields, then one array per row. Of
// the 17 keys of a row, `documentId` and the four header fields are left out, which leaves the 12
// slots of a full row. Defaults at the end of a row are cut off.
TEST(TaskCodec, CompactRowsDropTrailingDefaults) {
  // No rows encode to null, not to an empty array; the decoder treats an empty array as malformed.
  EXPECT_TRUE(encodeDocumentTasks(kTaskDoc, {}).isNull());

  std::vector<TaskProjection> rows = variedRows();
  const Json encoded = encodeDocumentTasks(kTaskDoc, rows);
  ASSERT_TRUE(encoded.isArray());
  ASSERT_EQ(encoded.size(), 4u);
  EXPECT_EQ(encoded[0],
            Json::array({"meeting", kProjectA, idList({kProjectA, kProjectB}), idList({kTopic})}));
  EXPECT_EQ(encoded[1].size(), 12u);  // every slot set
  // Slot 3 holds the conflict flag as 0 or 1, slot 8 the number of open descendants.
  EXPECT_EQ(encoded[1][3], Json(0));
  EXPECT_EQ(encoded[1][8], Json(1));
  // The priority "none" is a value, not a default, so the row must keep slots 0 to 4. The open
  // point's priority is null, so its row ends after the status.
  EXPECT_EQ(encoded[2], Json::array({taskUid(11), "Title 011", "todo", 0, "none"}));
  EXPECT_EQ(encoded[3], Json::array({taskUid(12), "Title 012", "open_point"}));

  // A count of 3 keeps the slots before it, nulls included.
  TaskProjection counted = rows[1];
  // Slots are positional, so the 3 in slot 8 forces everything before it to be written, making
  // nine slots. Slot 7, the assignees, is null for an empty list.
  counted.openDescendantCount = 3;
  counted.priority = Json();
  const Json two = encodeDocumentTasks(kTaskDoc, {counted});
  EXPECT_EQ(two[1],
            Json::array({taskUid(11), "Title 011", "todo", 0, nullptr, nullptr, nullptr, nullptr, 3}));
}

// The flag 1 in slot 3 is the last value that isn't a default, so the null status before it has to
// stay. Empty project and topic lists become null in the header, and decoding must turn them back
// into empty lists for the rows to compare equal.
TEST(TaskCodec, ConflictRowsEncodeToFourSlots) {
  const Json state = taskDocumentState({taskUid(10)}, {task(taskUid(10))});
  FakeHeads heads({state, state});
  const auto rows = tasksOfDocument(heads, kTaskDoc);
  const Json encoded = encodeDocumentTasks(kTaskDoc, rows);
  EXPECT_EQ(encoded[0], Json::array({"conflict", nullptr, nullptr, nullptr}));
  EXPECT_EQ(encoded[1], Json::array({taskUid(10), "Aufgabenkonflikt", nullptr, 1}));
  SharingTable table;
  EXPECT_EQ(decodeDocumentTasks(kTaskDoc, encoded, table), rows);
}

// The compact header holds one set of document fields for all rows, so it can't represent rows
// that differ in them. Each variant changes one such field in one row and must fall back to an
// object with complete rows under "tasks". A changed order of project ids counts as a difference.
TEST(TaskCodec, RowsWithoutSharedDocumentFieldsTakeTheLongForm) {
  const auto rows = variedRows();
  std::vector<TaskProjection> otherDocument = rows;
  otherDocument[1].documentId = Json(taskUid(77));
  std::vector<TaskProjection> reordered = rows;
  reordered[2].projectIds = idList({kProjectB, kProjectA});
  std::vector<TaskProjection> otherType = rows;
  otherType[0].documentType = Json("note");
  std::vector<TaskProjection> otherPrimary = rows;
  otherPrimary[2].primaryProjectId = Json();
  std::vector<TaskProjection> otherTopics = rows;
  otherTopics[1].topicIds = emptyList();

  for (const auto* variant : {&otherDocument, &reordered, &otherType, &otherPrimary, &otherTopics}) {
    const Json encoded = encodeDocumentTasks(kTaskDoc, *variant);
    ASSERT_TRUE(encoded.isObject());
    ASSERT_EQ(encoded["tasks"].size(), 3u);
    EXPECT_EQ(encoded["tasks"][1], (*variant)[1].toJson());
    SharingTable table;
    // The fallback must lose nothing: the differing row keeps its own value after a round trip.
    EXPECT_EQ(decodeDocumentTasks(kTaskDoc, encoded, table), *variant);
  }
  // A different document id than the one given also forces the long form.
  EXPECT_TRUE(encodeDocumentTasks(taskUid(78), rows).isObject());
}

// Using one table for several documents lets equal lists, dues and strings be one object across
// all of them, whichever of the two encodings they came from.
TEST(TaskCodec, DecodingRestoresTheRowsAndSharesAcrossDocuments) {
  const auto rows = variedRows();
  SharingTable table;
  EXPECT_TRUE(decodeDocumentTasks(kTaskDoc, Json(), table).empty());
  const auto decoded = decodeDocumentTasks(kTaskDoc, encodeDocumentTasks(kTaskDoc, rows), table);
  EXPECT_EQ(decoded, rows);

  // A second document with the same project list decoded with the same table.
  std::vector<TaskProjection> other = rows;
  // Every row has to change, since a single differing `documentId` would force the long form.
  for (auto& row : other)
    row.documentId = Json(taskUid(88));
  const auto decodedOther = decodeDocumentTasks(taskUid(88), encodeDocumentTasks(taskUid(88), other), table);
  EXPECT_EQ(decodedOther[0].documentId, Json(taskUid(88)));
  EXPECT_TRUE(decodedOther[0].projectIds.sameRep(decoded[0].projectIds));
  // Compares different rows of different documents, so the sharing isn't tied to a row's position.
  EXPECT_TRUE(decodedOther[0].topicIds.sameRep(decoded[2].topicIds));
  EXPECT_TRUE(decodedOther[0].due.sameRep(decoded[0].due));
  EXPECT_TRUE(decodedOther[1].status.sameRep(decoded[1].status));
  // These slots were cut from the encoded row, so the decoder has to supply the shared empty list
  // itself.
  EXPECT_TRUE(decoded[1].assigneeIds.sameRep(emptyList()));
  EXPECT_TRUE(decoded[1].reminders.sameRep(emptyList()));
  // The long form shares through the same table.
  Json longForm = Json::object({{"tasks", Json::array({other[0].toJson()})}});
  const auto fromLong = decodeDocumentTasks(taskUid(88), longForm, table);
  EXPECT_EQ(fromLong[0], other[0]);
  EXPECT_TRUE(fromLong[0].projectIds.sameRep(decoded[0].projectIds));
  EXPECT_TRUE(fromLong[0].documentId.sameRep(decodedOther[0].documentId));
}

TEST(TaskCodec, MalformedEncodingsRaiseTypeErrors) {
  // An id and a title. Combined with a broken header it makes the header the thing under test,
  // just as `header` below is combined with broken rows.
  const Json row = Json::array({taskUid(10), "Title"});
  auto compact = [&](Json header, Json body) { return Json::array({std::move(header), std::move(body)}); };
  const Json header = Json::array({"note", nullptr, nullptr, nullptr});
  Json longRow = variedRows()[0].toJson();
  const struct {
    const char* name;
    Json encoded;
  } cases[] = {
      {"empty compact list", Json::array()},
      {"short header", compact(Json::array({"note", nullptr, nullptr}), row)},
      {"document type not a string", compact(Json::array({1, nullptr, nullptr, nullptr}), row)},
      {"row of one slot", compact(header, Json::array({taskUid(10)}))},
      {"title not a string", compact(header, Json::array({taskUid(10), 5}))},
      {"count not an integer",
       compact(header, Json::array({taskUid(10), "t", nullptr, 0, nullptr, nullptr, nullptr, nullptr, "3"}))},
      {"due not a map",
       compact(header, Json::array({taskUid(10), "t", nullptr, 0, nullptr, nullptr, "2026-01-01"}))},
      {"long row with null project list",
       Json::object({{"tasks", Json::array({withMember(longRow, "projectIds", nullptr)})}})},
      {"long row with text conflict",
       Json::object({{"tasks", Json::array({withMember(longRow, "conflict", "false")})}})},
      {"long row with null reminders",
       Json::object({{"tasks", Json::array({withMember(longRow, "reminders", nullptr)})}})},
      {"not an encoding", Json("rows")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new table per case, so values taken in before one decode failed can't influence the next.
    SharingTable table;
    EXPECT_THROW(decodeDocumentTasks(kTaskDoc, c.encoded, table), TypeError);
  }
}

// The graph entry point reads the document's heads from the revision graph
// and releases every head that can be loaded again.
TEST(TaskProjection, GraphHeadsOfADocumentInConflictGiveConflictRows) {
  // Two revisions without parents are both heads, so the graph reports a conflict even though
  // their states are equal.
  const std::string kTask = taskUid(20);
  const Json state = taskDocumentState({kTask}, {task(kTask)});
  const auto revision = [](const std::string& hash) {
    return Json::object({{"revisionHash", hash}, {"objectId", kTaskDoc}, {"parents", Json::array()}});
  };
  RevisionStates states;
  int loads = 0;
  // Counts by reference but holds its own copy of the state, so it can be called again after a
  // release.
  const auto loader = [&loads, state] {
    ++loads;
    return state;
  };
  // Revision "a" starts without a state and must use its loader, while "b" already holds one. That
  // is why exactly one load is expected.
  states.set("a", std::make_shared<RevisionState>(revision("a"), Json(), loader));
  states.set("b", std::make_shared<RevisionState>(revision("b"), state, loader));
  const VaultGraph graph("vault", states, JsonObject(), JsonObject(), {}, {},
                         std::make_shared<const std::vector<std::string>>());

  const auto rows = tasksOfDocument(graph, kTaskDoc);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].conflict);
  EXPECT_EQ(rows[0].taskId, kTask);
  EXPECT_EQ(loads, 1);
  // The graph was built from the same shared pointers, so the release is visible through `states`.
  // Revision "b" is unloaded too, since its loader could supply the state again.
  EXPECT_FALSE((*states.find("a"))->isLoaded());
  EXPECT_FALSE((*states.find("b"))->isLoaded());
  // An id without any revision has no heads and gives no rows, not an error.
  EXPECT_TRUE(tasksOfDocument(graph, taskUid(99)).empty());
}
