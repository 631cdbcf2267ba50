/*
 * Checks the comparison of two document states, the copies made to delete, restore or revert an
 * object, and the listing of histories and deleted documents. The comparison is tested first with
 * edits of one four-block document whose expected changes are written out, then with random edits
 * judged by `plainBlockChanges`, a simple second implementation. Both expect the same order:
 * added, changed or moved blocks in the newer document's pre-order, then removed blocks in the
 * older one's. Moves are reported only when no block was added, removed or changed.
 */
#include "vardle_storage/history/document_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "history_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using namespace vardle::document_history;
using namespace vardle::history_test;

namespace {

const std::string kDoc = uid(1);
const std::string kA = uid(11), kB = uid(12), kC = uid(13), kD = uid(14);

// A, B (with child C), D.
Json baseDocument() {
  // The blocks lie flat in one table, and only the children list of `kB` places `kC` in the tree.
  // The pre-order indexes are therefore A 0, B 1, C 2 and D 3, which the move tests below rely on.
  return document(kDoc, {kA, kB, kD},
                  {block(kA, "Alpha"), block(kB, "Beta", {kC}), block(kC, "Gamma"), block(kD, "Delta")});
}

// `path` is relative to the block, so `{"runs"}` becomes `data.blocksById.<id>.runs`. The result
// is a changed copy, which lets calls be nested while the base state is used again.
Json setBlock(const Json& state, const std::string& id, const std::vector<std::string>& path, Json value) {
  std::vector<std::string> full = {"data", "blocksById", id};
  full.insert(full.end(), path.begin(), path.end());
  return withMemberAt(state, full, std::move(value));
}

// Only the root list changes, not the block table. A caller that names a new root must add its
// block as well, and a block dropped from the list stays in the table.
Json setRoots(const Json& state, const std::vector<std::string>& roots) {
  return withMemberAt(state, {"data", "rootBlockIds"}, strings(roots));
}

// Both task keys are set on each call, so `taskAttrs("open")` and `taskAttrs("done", "high")`
// differ in status and in priority.
Json taskAttrs(const std::string& status, const std::string& priority = "normal") {
  return Json::object({{"task", Json::object({{"status", status}, {"priority", priority}})}});
}

// Counts microseconds from the Unix epoch: 1'767'225'600'000'000 is the start of 2026 in UTC.
worker::Instant at(long long micros) { return worker::Instant(std::chrono::microseconds(micros)); }

struct Expected {
  BlockChangeKind kind;
  std::vector<std::string> parts;
};

// `newer` is compared with `baseDocument()`, and `changes` lists the expected kinds and parts in
// the order reported. The texts before and after are not part of the table.
struct DiffCase {
  const char* name;
  Json newer;
  std::vector<Expected> changes;
};

// The base blocks have no task, so gaining one is reported as `task` as a whole and not key by
// key. Swapping the roots to D, B, A gives the pre-order D 0, B 1, C 2, A 3: B and C keep index
// and parent, so only D and A count as moved. With an edit of C added, those two moves are left
// out and the single change remains.
std::vector<DiffCase> diffCases() {
  const Json base = baseDocument();
  return {
      {"identical", base, {}},
      {"only marks",
       setBlock(base, kA, {"runs"}, Json::array({textRun("Alpha", Json::object({{"bold", true}}))})),
       {{BlockChangeKind::changed, {"format"}}}},
      {"words",
       setBlock(base, kA, {"runs"}, Json::array({textRun("Alpha two")})),
       {{BlockChangeKind::changed, {"text"}}}},
      {"task status",
       setBlock(setBlock(base, kA, {"attrs"}, taskAttrs("done", "high")), kA, {"type"}, Json("task")),
       {{BlockChangeKind::changed, {"type", "task"}}}},
      {"attrs beside the task",
       setBlock(base, kA, {"attrs"}, Json::object({{"level", 2}})),
       {{BlockChangeKind::changed, {"attrs"}}}},
      {"swap siblings",
       setRoots(base, {kD, kB, kA}),
       {{BlockChangeKind::moved, {}}, {BlockChangeKind::moved, {}}}},
      {"swap and edit",
       setBlock(setRoots(base, {kD, kB, kA}), kC, {"runs"}, Json::array({textRun("Gamma!")})),
       {{BlockChangeKind::changed, {"text"}}}},
  };
}

}  // namespace

TEST(DiffDocumentStates, TableOfBlockChanges) {
  for (const DiffCase& item : diffCases()) {
    SCOPED_TRACE(item.name);
    const DocumentDiff diff = diffDocumentStates(baseDocument(), item.newer);
    // The loop below indexes both lists by `i`, so their sizes must agree first. A failed ASSERT
    // leaves the whole test, and the later table rows are then not run.
    ASSERT_EQ(diff.blockChanges().size(), item.changes.size());
    for (std::size_t i = 0; i < item.changes.size(); ++i) {
      EXPECT_EQ(toString(diff.blockChanges()[i].kind()), toString(item.changes[i].kind));
      EXPECT_EQ(diff.blockChanges()[i].changedParts(), item.changes[i].parts);
    }
    EXPECT_EQ(diff.isEmpty(), item.changes.empty());
  }
}

TEST(DiffDocumentStates, InsertedBlockAtTheTopHidesTheShiftOfTheOthers) {
  const Json base = baseDocument();
  // The new first root moves A, B, C and D from indexes 0 to 3 to indexes 1 to 4. Each would count
  // as a move by itself, but the added block suppresses moves.
  const Json newer = withMemberAt(setRoots(base, {uid(20), kA, kB, kD}), {"data", "blocksById", uid(20)},
                                  block(uid(20), "New"));
  const DocumentDiff diff = diffDocumentStates(base, newer);
  ASSERT_EQ(diff.blockChanges().size(), 1u);
  EXPECT_EQ(diff.blockChanges()[0], BlockChange(BlockChangeKind::added, std::nullopt, "New"));
}

TEST(DiffDocumentStates, TaskKeysAreListedOneByOneInCodeUnitOrder) {
  // The type is already `task` in the older state, so the later edit changes nothing but the
  // task's keys.
  const Json older =
      setBlock(setBlock(baseDocument(), kA, {"type"}, Json("task")), kA, {"attrs"}, taskAttrs("open"));
  const Json newer = setBlock(older, kA, {"attrs"}, taskAttrs("done", "high"));
  const DocumentDiff diff = diffDocumentStates(older, newer);
  ASSERT_EQ(diff.blockChanges().size(), 1u);
  EXPECT_EQ(diff.blockChanges()[0].changedParts(),
            (std::vector<std::string>{"task.priority", "task.status"}));
  // Both texts are filled in for a changed block even though its words are the same.
  EXPECT_EQ(diff.blockChanges()[0].beforeText(), "Alpha");
  EXPECT_EQ(diff.blockChanges()[0].afterText(), "Alpha");
}

TEST(DiffDocumentStates, MoveUnderAnotherParentAtTheSameIndexIsAMove) {
  // A, B[C], D  ->  A, B, C, D: C keeps pre-order index 2 but leaves B.
  const Json base = baseDocument();
  // B loses its child here, yet it is not reported as changed: a different children list shows
  // only through the blocks that moved.
  const Json newer = setBlock(setRoots(base, {kA, kB, kC, kD}), kB, {"children"}, Json::array());
  const DocumentDiff diff = diffDocumentStates(base, newer);
  ASSERT_EQ(diff.blockChanges().size(), 1u);
  EXPECT_EQ(diff.blockChanges()[0], BlockChange(BlockChangeKind::moved, std::nullopt, "Gamma"));
}

TEST(DiffDocumentStates, RemovedBlocksComeLastInTheOlderOrder) {
  const Json base = baseDocument();
  // The new table holds only B and D, and B no longer lists C. A and C are therefore gone, and the
  // index shifts of B from 1 to 0 and of D from 3 to 1 stay hidden behind the removals.
  const Json newer =
      withMemberAt(withMemberAt(setRoots(base, {kB, kD}), {"data", "blocksById"},
                                Json::object({{kB, block(kB, "Beta")}, {kD, block(kD, "Delta")}})),
                   {"data", "title"}, Json("Renamed"));
  const DocumentDiff diff = diffDocumentStates(base, newer);
  ASSERT_EQ(diff.blockChanges().size(), 2u);
  EXPECT_EQ(diff.blockChanges()[0], BlockChange(BlockChangeKind::removed, "Alpha", std::nullopt));
  EXPECT_EQ(diff.blockChanges()[1], BlockChange(BlockChangeKind::removed, "Gamma", std::nullopt));
  EXPECT_EQ(diff.titleBefore(), "Notiz");
  EXPECT_EQ(diff.titleAfter(), "Renamed");
  EXPECT_TRUE(diff.changedFields().empty()) << "the title is reported apart";
}

TEST(DiffDocumentStates, ChangedFieldsAreSortedAndDeletionComesLast) {
  const Json base = baseDocument();
  Json newer = withMemberAt(base, {"data", "tags"}, Json::array({"x"}));
  newer = withMemberAt(newer, {"data", "documentType"}, Json("meeting"));
  newer = withMemberAt(newer, {"data", "extra"}, Json());  // missing and null compare equal
  newer = withMemberAt(newer, {"deletedAt"}, Json("2026-02-01T00:00:00.000Z"));
  const DocumentDiff diff = diffDocumentStates(base, newer);
  // The fields inside `data` are sorted among themselves. `deletedAt` lies outside `data` and is
  // appended afterwards, although it would sort before `documentType`.
  EXPECT_EQ(diff.changedFields(), (std::vector<std::string>{"documentType", "tags", "deletedAt"}));
  EXPECT_FALSE(diff.isEmpty());
}

TEST(DiffDocumentStates, ObjectsWithoutTitlesUseTheirName) {
  // This state has neither a root list nor a block table, and the comparison must accept that and
  // report no block changes. The name takes the title's place, so it is not listed among the
  // changed fields either.
  const Json older =
      Json::object({{"id", kDoc}, {"kind", "person"}, {"data", Json::object({{"name", "Ada"}})}});
  const Json newer = withMemberAt(older, {"data", "name"}, Json("Ada L."));
  const DocumentDiff diff = diffDocumentStates(older, newer);
  EXPECT_EQ(diff.titleBefore(), "Ada");
  EXPECT_EQ(diff.titleAfter(), "Ada L.");
  EXPECT_TRUE(diff.changedFields().empty());
  EXPECT_TRUE(diff.blockChanges().empty());
}

TEST(DiffDocumentStates, ACyclicStateEndsTheWalkInsteadOfLooping) {
  // B lists C and C now lists B, so a walk that did not remember the blocks it has visited would
  // never end.
  const Json cyclic = setBlock(baseDocument(), kC, {"children"}, strings({kB}));
  const DocumentDiff diff = diffDocumentStates(cyclic, cyclic);
  EXPECT_TRUE(diff.isEmpty());
}

TEST(DiffDocumentStates, DataThatIsNoObjectIsATypeError) {
  const Json broken = withMemberAt(baseDocument(), {"data"}, Json("text"));
  // The malformed value is on the older side in both checks: first `data` as a whole, then a
  // single block that is a number.
  EXPECT_THROW(diffDocumentStates(broken, baseDocument()), TypeError);
  EXPECT_THROW(
      diffDocumentStates(withMemberAt(baseDocument(), {"data", "blocksById", kA}, Json(3)), baseDocument()),
      TypeError);
}

TEST(DiffDocumentStates, GeneratedDocumentAgainstItselfIsEmpty) {
  const Json state = testkit::documentState(300, 5);
  EXPECT_TRUE(diffDocumentStates(state, state).isEmpty());
}

TEST(BlockPlainText, JoinsTextRunsAndSkipsTheRest) {
  // The reference has a label but no text, and the number is no run at all, so both add nothing.
  // The link's text counts like that of a plain run: "Hello " and "world" are joined without a
  // separator.
  Json runs = Json::array({textRun("Hello "), Json::object({{"kind", "reference"}, {"label", "x"}}), Json(3),
                           Json::object({{"kind", "external_link"}, {"text", "world"}})});
  EXPECT_EQ(blockPlainText(Json::object({{"runs", runs}})), "Hello world");
  EXPECT_EQ(blockPlainText(Json::object({{"id", kA}})), "");
}

TEST(StateCopies, RestoreRevertAndTombstone) {
  const Json live = baseDocument();
  // One instant is written to both `deletedAt` and `updatedAt`, which is why the two are compared
  // with each other below.
  const Json trashed = tombstoneState(live, at(1'767'225'600'000'000));
  EXPECT_EQ(trashed["deletedAt"], Json("2026-01-01T00:00:00.000Z"));
  EXPECT_EQ(trashed["updatedAt"], trashed["deletedAt"]);
  EXPECT_TRUE(live["deletedAt"].isNull()) << "the input stays as it was";
  EXPECT_THROW(tombstoneState(trashed, at(0)), StateError);

  const Json restored = restoredState(trashed, at(1'767'225'600'123'456));
  EXPECT_TRUE(restored["deletedAt"].isNull());
  // The fraction has six digits when the instant has microseconds beyond whole milliseconds, and
  // three otherwise, as in the checks with `.000Z`.
  EXPECT_EQ(restored["updatedAt"], Json("2026-01-01T00:00:00.123456Z"));
  EXPECT_EQ(restored["createdAt"], live["createdAt"]);
  EXPECT_THROW(restoredState(live, at(0)), StateError);

  // The older version differs from the live one in three ways: it is deleted, has another creation
  // time and has another title. Only the title may reach the reverted state, because the creation
  // time and the deletion mark follow the live object.
  const Json older = withMemberAt(withMemberAt(trashed, {"createdAt"}, Json("2020-01-01T00:00:00.000Z")),
                                  {"data", "title"}, Json("Old title"));
  const Json reverted = revertedState(live, older, at(1'767'225'600'000'000));
  EXPECT_EQ(reverted["createdAt"], live["createdAt"]);
  EXPECT_TRUE(reverted["deletedAt"].isNull());
  EXPECT_EQ(reverted["data"]["title"], Json("Old title"));
  EXPECT_EQ(reverted["updatedAt"], Json("2026-01-01T00:00:00.000Z"));
  try {
    // Everything but the id would do for a revert, so the error can come only from the two
    // versions belonging to different objects.
    revertedState(live, withMemberAt(older, {"id"}, Json(uid(2))), at(0));
    FAIL();
  } catch (const ArgumentError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kVersionsOfDifferentObjects);
  }
}

// EXPECT_THROW compares only the type of an exception, so these cases catch it and compare the
// message too. `FAIL()` is reached only if the call did not throw.
TEST(StateCopies, GuardTexts) {
  try {
    restoredState(baseDocument(), at(0));
    FAIL();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kObjectNotDeleted);
  }
  try {
    tombstoneState(withMemberAt(baseDocument(), {"deletedAt"}, Json("2026-01-01T00:00:00.000Z")), at(0));
    FAIL();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kObjectAlreadyDeleted);
  }
}

TEST(ObjectHistory, OldestFirstWithTiesByHash) {
  GraphBuilder builder;
  builder.add(kDoc, "late", {}, Json(), "2026-03-01T00:00:00.000Z");
  // Both ties name `late` as their parent although their time is a month earlier, so the expected
  // order follows the times and not the parent links.
  builder.add(kDoc, "tie-1", {"late"}, Json(), "2026-02-01T00:00:00.000Z");
  builder.add(kDoc, "tie-2", {"late"}, Json(), "2026-02-01T00:00:00.000Z");
  builder.add(uid(2), "other");
  const auto graph = builder.build();
  const auto history = objectHistory(*graph, kDoc);
  ASSERT_EQ(history.size(), 3u);
  // The labels do not show which hash is smaller, so the expected order of the two ties is worked
  // out here.
  const bool tieOrder = hashOf("tie-1") < hashOf("tie-2");
  EXPECT_EQ(history[0]->revisionHash(), hashOf(tieOrder ? "tie-1" : "tie-2"));
  EXPECT_EQ(history[1]->revisionHash(), hashOf(tieOrder ? "tie-2" : "tie-1"));
  EXPECT_EQ(history[2]->revisionHash(), hashOf("late"));
  EXPECT_TRUE(objectHistory(*graph, uid(99)).empty());
}

TEST(TrashedDocuments, NewestDeletionFirstThenByIdAndNoConflicts) {
  // Sets both times to the same value, as `tombstoneState` does.
  const auto deletedAt = [](const std::string& id, const std::string& time) {
    return withMemberAt(withMemberAt(document(id, {}, {}), {"deletedAt"}, Json(time)), {"updatedAt"},
                        Json(time));
  };
  GraphBuilder builder;
  builder.add(uid(3), "early", {}, deletedAt(uid(3), "2026-01-05T00:00:00.000Z"));
  // The two documents deleted at the same time are added with the larger id first, so the expected
  // order cannot come from the order of insertion.
  builder.add(uid(5), "late-b", {}, deletedAt(uid(5), "2026-01-09T00:00:00.000Z"));
  builder.add(uid(4), "late-a", {}, deletedAt(uid(4), "2026-01-09T00:00:00.000Z"));
  builder.add(uid(6), "live", {}, document(uid(6), {}, {}));
  // Neither revision is a parent of the other, so the object has two heads. It is left out of the
  // list although its deletions are the newest of all.
  builder.add(uid(7), "conflict-1", {}, deletedAt(uid(7), "2026-01-10T00:00:00.000Z"));
  builder.add(uid(7), "conflict-2", {}, deletedAt(uid(7), "2026-01-11T00:00:00.000Z"));
  const auto graph = builder.build();
  std::vector<std::string> listed;
  for (const auto& head : trashedDocuments(*graph))
    listed.push_back(head->objectId());
  EXPECT_EQ(listed, (std::vector<std::string>{uid(4), uid(5), uid(3)}));
}

namespace {

// The comparison written the plain way, with index and parent maps over
// canonical texts, as the oracle for the optimised one.
std::vector<BlockChange> plainBlockChanges(const Json& older, const Json& newer) {
  // Walks the tree in pre-order with a stack of its own. Roots and children are pushed in reverse
  // so that the first one is popped first: for A, B[C], D this gives A, B, C, D.
  const auto orderOf = [](const Json& data) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    std::vector<std::string> stack;
    const JsonArray& roots = data["rootBlockIds"].asArray();
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
      stack.push_back(it->asString());
    while (!stack.empty()) {
      const std::string id = stack.back();
      stack.pop_back();
      const Json* block = data["blocksById"].find(id);
      // An id without a block is skipped, and one met before is not entered again, which also ends
      // a cycle.
      if (block == nullptr || !seen.insert(id).second) continue;
      order.push_back(id);
      const JsonArray& children = (*block)["children"].asArray();
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back(it->asString());
    }
    return order;
  };
  // A root gets no entry, so a missing parent means top level or not listed by any block.
  const auto parentsOf = [](const Json& data) {
    std::map<std::string, std::string> parents;
    for (const auto& [id, block] : data["blocksById"].asObject()) {
      for (const Json& child : block["children"].asArray())
        parents[child.asString()] = id;
    }
    return parents;
  };
  // Canonical text makes the order of an object's members irrelevant to the comparison.
  const auto text = [](const Json& value) { return canonical::canonicalJson(value); };
  const Json& a = older["data"];
  const Json& b = newer["data"];
  const std::vector<std::string> oa = orderOf(a), ob = orderOf(b);
  std::map<std::string, std::size_t> ia;
  for (std::size_t i = 0; i < oa.size(); ++i)
    ia[oa[i]] = i;
  const auto pa = parentsOf(a), pb = parentsOf(b);
  std::vector<BlockChange> changes;
  for (std::size_t i = 0; i < ob.size(); ++i) {
    const Json& n = b["blocksById"][ob[i]];
    // The lookup uses the whole table, not the walk. A block that the older state stores but does
    // not reach is thus not added; if its content is unchanged, it counts as moved because `ia`
    // has no index for it.
    const Json* o = a["blocksById"].find(ob[i]);
    if (o == nullptr) {
      changes.emplace_back(BlockChangeKind::added, std::nullopt, blockPlainText(n));
      continue;
    }
    std::vector<std::string> parts;
    if (text((*o)["type"]) != text(n["type"])) parts.push_back("type");
    // Differing runs with equal plain text can differ only in marks or other run data, hence
    // `format`; otherwise the words changed.
    if (text((*o)["runs"]) != text(n["runs"]))
      parts.push_back(blockPlainText(*o) == blockPlainText(n) ? "format" : "text");
    const Json& ta = (*o)["attrs"]["task"];
    const Json& tb = n["attrs"]["task"];
    // A task on one side only is reported as a whole. The keys are compared one by one only when
    // both sides have a task.
    if (ta.isNull() != tb.isNull()) {
      parts.push_back("task");
    } else if (!ta.isNull()) {
      // Both directions are needed, since a key may exist on one side only. The set drops keys
      // found twice and sorts them, so `task.priority` comes before `task.status`.
      std::set<std::string> keys;
      for (const auto& [key, value] : ta.asObject())
        if (text(value) != text(tb["" + key])) keys.insert("task." + key);
      for (const auto& [key, value] : tb.asObject())
        if (text(value) != text(ta["" + key])) keys.insert("task." + key);
      parts.insert(parts.end(), keys.begin(), keys.end());
    }
    // `task` is removed from copies of the attributes because it has been compared above; left in,
    // a change of status would be reported as `attrs` too.
    Json attrsA = (*o)["attrs"], attrsB = n["attrs"];
    attrsA.mutableObject().erase("task");
    attrsB.mutableObject().erase("task");
    if (text(attrsA) != text(attrsB)) parts.push_back("attrs");
    // A block with any changed part is finished here, so it is never listed as moved as well,
    // whatever its position.
    if (!parts.empty()) {
      changes.emplace_back(BlockChangeKind::changed, blockPlainText(*o), blockPlainText(n), parts);
      continue;
    }
    const auto at = ia.find(ob[i]);
    const auto parentA = pa.find(ob[i]), parentB = pb.find(ob[i]);
    // The parents agree when both are missing or when both are present and equal. The first
    // comparison keeps the iterators from being read when only one side has a parent.
    const bool sameParent = (parentA == pa.end()) == (parentB == pb.end()) &&
                            (parentA == pa.end() || parentA->second == parentB->second);
    // The index alone would miss a block that leaves its parent but keeps its pre-order place, and
    // the parent alone would miss reordered siblings.
    if (at == ia.end() || at->second != i || !sameParent)
      changes.emplace_back(BlockChangeKind::moved, std::nullopt, blockPlainText(n));
  }
  // Follows the older walk, so removed blocks come out in the older order. A block that is still
  // in the newer table but no longer reachable there is not reported.
  for (const std::string& id : oa) {
    if (b["blocksById"].find(id) == nullptr)
      changes.emplace_back(BlockChangeKind::removed, blockPlainText(a["blocksById"][id]), std::nullopt);
  }
  // Moves survive only if nothing else is in the list. An empty list passes as well and is
  // returned as it is.
  const bool onlyMoves = std::all_of(changes.begin(), changes.end(),
                                     [](const BlockChange& c) { return c.kind() == BlockChangeKind::moved; });
  if (!onlyMoves)
    std::erase_if(changes, [](const BlockChange& c) { return c.kind() == BlockChangeKind::moved; });
  return changes;
}

// One random edit of a generated document that keeps it a tree.
Json randomlyEdited(Json state, std::mt19937& random) {
  // The nested values are edited as copies, so they have to be written back from the inside out at
  // the end: block into table, table into data, data into state.
  Json data = state["data"];
  Json table = data["blocksById"];
  std::vector<std::string> ids;
  for (const auto& [id, block] : table.asObject())
    ids.push_back(id);
  const std::string id = ids[random() % ids.size()];
  Json block = table[id];
  // Finds the blocks whose children list names `child`. An empty result sends case 2 to the root
  // list instead.
  const auto listsHolding = [&](const std::string& child) {
    std::vector<std::string> owners;
    for (const auto& [owner, value] : table.asObject()) {
      const JsonArray& list = value["children"].asArray();
      if (std::find(list.begin(), list.end(), Json(child)) != list.end()) owners.push_back(owner);
    }
    return owners;
  };
  switch (random() % 5) {
    case 0:
      block.mutableObject().set("runs", Json::array({textRun("changed " + std::to_string(random() % 100))}));
      break;
    case 1: {  // same words, another mark
      // All text runs of the block become one italic run with the same words, which the comparison
      // should call `format` and not `text`.
      Json runs = Json::array({textRun(blockPlainText(block), Json::object({{"italic", true}}))});
      block.mutableObject().set("runs", runs);
      break;
    }
    case 2: {  // reverse the roots or one children list
      const std::vector<std::string> owners = listsHolding(id);
      if (owners.empty()) {
        JsonArray roots = data["rootBlockIds"].asArray();
        std::reverse(roots.begin(), roots.end());
        data.mutableObject().set("rootBlockIds", Json(std::move(roots)));
      } else {
        // The list belongs to the parent, so the parent is changed and stored here while `block`
        // stays as it was read.
        Json owner = table[owners.front()];
        std::reverse(owner.mutableObject().findMutable("children")->mutableArray().begin(),
                     owner.mutableObject().findMutable("children")->mutableArray().end());
        table.mutableObject().set(owners.front(), owner);
      }
      break;
    }
    case 3: {  // a new first root
      const std::string added = uid(7000 + static_cast<int>(random() % 1000));
      // The local variable `block` hides the helper function of the same name, hence the qualified
      // call.
      table.mutableObject().set(added, history_test::block(added, "new"));
      JsonArray roots = data["rootBlockIds"].asArray();
      roots.insert(roots.begin(), Json(added));
      data.mutableObject().set("rootBlockIds", Json(std::move(roots)));
      break;
    }
    default:
      // Replaces all attributes, so a task the block had is dropped and one edit can yield both
      // `task` and `attrs`. The level is 0, 1 or 2.
      block.mutableObject().set("attrs", Json::object({{"level", static_cast<int>(random() % 3)}}));
  }
  // Cases 2 and 3 leave `block` untouched and have already stored their changes in the table, so
  // nothing is written for them here.
  if (table.asObject().contains(id) && !(table[id] == block)) table.mutableObject().set(id, block);
  data.mutableObject().set("blocksById", table);
  state.mutableObject().set("data", data);
  return state;
}

}  // namespace

TEST(DiffDocumentStates, AgreesWithAPlainComparisonOverRandomEdits) {
  // The standard fixes the number sequence of `mt19937` for a given seed, and the draws are
  // reduced with `%` instead of a library distribution, so each run makes the same edits.
  std::mt19937 random(107);
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const Json older = testkit::documentState(40, seed);
    Json newer = older;
    // Gives 0, 1 or 2 edits; with 0 the two states are equal and both comparisons must return an
    // empty list.
    const int edits = static_cast<int>(random() % 3);
    for (int i = 0; i < edits; ++i)
      newer = randomlyEdited(newer, random);
    SCOPED_TRACE(seed);
    EXPECT_EQ(diffDocumentStates(older, newer).blockChanges(), plainBlockChanges(older, newer));
    // Swapping the sides tests the opposite changes with the same pair: a root added by an edit is
    // a removed block in this direction.
    EXPECT_EQ(diffDocumentStates(newer, older).blockChanges(), plainBlockChanges(newer, older));
  }
}
