// The documents a bulk edit of selected tasks writes, over real vaults: each
// change on three notes against its expected fields, the refusals that
// leave everything unwritten, and 10,000 tasks over 2,000 notes landing as
// one transaction on their heads.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop_tasks/bulk_task_edit.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::tasks {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Goes into every change that plan() builds, so a stamped updatedAt or completedAt can be compared
// exactly.
constexpr char kStamp[] = "2026-05-01T10:00:00.000Z";

// Notes, tasks and projects draw their ids from the same numbers. In the small vaults note 1000
// has the tasks 1001 and 1002, note 1010 has 1011 and 1012, and the projects are 9001 to 9003.
std::string bulkId(int n) { return tk::numberedId(n); }

// A note `noteId` with the tasks noteId+1 .. noteId+count; the first one has
// a due in Europe/Berlin.
Json bulkNote(int noteId, int count) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  // Counts from 1 because noteId itself is the note's own id.
  for (int i = 1; i <= count; ++i) {
    // Tasks after the first keep no due. The workspace-zone check at the end of the first test
    // needs such a task.
    tk::TaskFields fields;
    if (i == 1)
      fields.due = Json::object({{"kind", "date"}, {"date", "2026-06-01"}, {"timeZone", "Europe/Berlin"}});
    roots.push_back(bulkId(noteId + i));
    blocks.push_back(tk::blockWithRuns(bulkId(noteId + i), "task", tk::taskAttrs(fields),
                                       Json::array({tk::textRun("Aufgabe " + std::to_string(i))})));
  }
  Json note = tk::smallDocument(bulkId(noteId), roots, blocks, "Notiz " + std::to_string(noteId));
  // The note starts with a primary project and a list of two, so a project change has to show that
  // it replaces the whole list instead of adding to it.
  Json data = tk::withMember(note["data"], "primaryProjectId", Json(bulkId(9001)));
  data = tk::withMember(data, "projectIds", Json::array({bulkId(9001), bulkId(9002)}));
  return tk::withMember(note, "data", data);
}

// Only the two ids are filled in. Status, due and zone are not in the row, so a planned write can
// take the old ones only from the note in the graph.
vardle::TaskProjection bulkRow(int noteId, int taskId) {
  vardle::TaskProjection row;
  row.documentId = Json(bulkId(noteId));
  row.taskId = bulkId(taskId);
  return row;
}

// Holds the vault and the two lists a bulk edit is planned from. `documents` is in note order, and
// the tests expect planned.writes in that same order.
struct BulkVault {
  tk::TemporaryVault vault;
  std::vector<vardle::TaskProjection> rows;
  std::vector<std::string> documents;

  // Note ids are ten apart, so tasksEach has to stay below 10: a tenth task of note 1000 would get
  // 1010, the id of the second note.
  BulkVault(int notes, int tasksEach) {
    std::vector<Json> states;
    for (int n = 0; n < notes; ++n) {
      const int noteId = 1000 + n * 10;
      states.push_back(bulkNote(noteId, tasksEach));
      documents.push_back(bulkId(noteId));
      for (int i = 1; i <= tasksEach; ++i)
        rows.push_back(bulkRow(noteId, noteId + i));
    }
    // One commit creates all notes. The map of expected heads is empty because none of them exists
    // yet.
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
  }
  // Plans over all documents of the vault, whichever tasks are selected, and commits nothing. The
  // stamp is always overwritten, the zone only when the caller left it empty.
  BulkTaskWrites plan(const std::unordered_set<std::string>& ids, BulkTaskChange change) {
    change.stamp = kStamp;
    if (change.workspaceZone.empty()) change.workspaceZone = "America/New_York";
    return bulkTaskWrites(*vault.graph(), rows, ids, documents, change);
  }
};

const Json& taskIn(const Json& state, int taskId) {
  return state["data"]["blocksById"][bulkId(taskId)]["attrs"]["task"];
}

TEST(BulkTaskEdit, EachChangeWritesTheSelectedTasksAndTheDocumentsStamp) {
  // `check` gets the merged state of the first write only, which is note 1000. That is why the
  // checks name 1001, the selected task, and 1002, its unselected neighbour.
  struct Case {
    std::string action;
    std::optional<std::string> dueDate;
    std::function<void(const Json& state)> check;
  };
  const std::vector<Case> cases{
      {"status:done", std::nullopt,
       [](const Json& s) {
         EXPECT_EQ(taskIn(s, 1001)["status"], Json("done"));
         EXPECT_EQ(taskIn(s, 1001)["completedAt"], Json(kStamp));
         EXPECT_EQ(taskIn(s, 1002)["status"], Json("todo")) << "not selected";
       }},
      {"status:blocked", std::nullopt,
       [](const Json& s) {
         EXPECT_EQ(taskIn(s, 1001)["status"], Json("blocked"));
         // A status other than done leaves no completion time behind.
         EXPECT_TRUE(taskIn(s, 1001)["completedAt"].isNull());
       }},
      {"due", "2026-07-15",
       [](const Json& s) {
         // The workspace zone is America/New_York here, so Berlin can only have come from the due
         // being replaced.
         EXPECT_EQ(taskIn(s, 1001)["due"],
                   Json::object({{"kind", "date"}, {"date", "2026-07-15"}, {"timeZone", "Europe/Berlin"}}))
             << "the old due's zone";
         EXPECT_TRUE(taskIn(s, 1002)["due"].isNull()) << "not selected";
       }},
      {"project:" + bulkId(9003), std::nullopt,
       [](const Json& s) {
         EXPECT_EQ(s["data"]["primaryProjectId"], Json(bulkId(9003)));
         // Both old projects, 9001 and 9002, are gone from the list.
         EXPECT_EQ(s["data"]["projectIds"], Json::array({bulkId(9003)}));
         EXPECT_EQ(taskIn(s, 1001)["status"], Json("todo"));
       }},
      {"project-clear", std::nullopt,
       [](const Json& s) {
         EXPECT_TRUE(s["data"]["primaryProjectId"].isNull());
         EXPECT_EQ(s["data"]["projectIds"], Json::array());
       }},
  };
  // One vault serves all cases, because planning leaves it as it was and each case starts from the
  // same heads.
  BulkVault b(3, 2);
  const auto graph = b.vault.graph();
  for (const Case& c : cases) {
    const BulkTaskWrites planned =
        b.plan({bulkId(1001), bulkId(1011), bulkId(1021)}, {.action = c.action, .dueDate = c.dueDate});
    ASSERT_EQ(planned.refusal, nullptr) << c.action;
    ASSERT_EQ(planned.writes.size(), 3u) << c.action;
    for (std::size_t i = 0; i < 3; ++i) {
      const auto heads = graph->heads(b.documents[i]);
      ASSERT_EQ(heads.size(), 1u);
      const vardle::merges::MergeWrite& write = planned.writes[i];
      // Each write names the head it was made from, so it belongs to exactly that revision of the
      // note.
      EXPECT_EQ(write.expectedHeads(), std::vector<std::string>{heads.front()->revisionHash()}) << c.action;
      EXPECT_EQ(write.mergeState()["id"], Json(b.documents[i])) << c.action;
      EXPECT_EQ(write.mergeState()["updatedAt"], Json(kStamp)) << c.action;
      // The head itself is untouched: the writes are copies.
      EXPECT_EQ(taskIn(heads.front()->state(), 1001 + static_cast<int>(i) * 10)["status"], Json("todo"));
    }
    c.check(planned.writes.front().mergeState());
  }
  // A task without a due takes the workspace zone.
  const BulkTaskWrites planned = b.plan({bulkId(1002)}, {.action = "due", .dueDate = "2026-07-15"});
  // Only the first note holds the selected task, yet there are three writes: one for each document
  // passed in.
  ASSERT_EQ(planned.writes.size(), 3u);
  EXPECT_EQ(taskIn(planned.writes.front().mergeState(), 1002)["due"]["timeZone"], Json("America/New_York"));
}

TEST(BulkTaskEdit, ASourceInConflictDeletedOrWithAChangedTaskIsRefusedWhole) {
  struct Case {
    const char* name;
    std::function<void(BulkVault&)> meanwhile;
    const char* refusal;
  };
  // Another writer commits the second note's head as `change` makes it,
  // and gives back that head.
  const auto moveOn = [](BulkVault& b, const std::function<Json(Json)>& change) {
    // The head is read before the commit and handed back, so that a case can hang a second child
    // on the same parent.
    const auto base = b.vault.graph()->heads(bulkId(1010)).front();
    std::vector<Json> states{change(base->state())};
    // Naming the base as expected head makes the new revision follow it, which leaves the note
    // with one head.
    b.vault.writer.beginWrite().commitSnapshots(states, {{bulkId(1010), {base->revisionHash()}}},
                                                "edit_document");
    return base;
  };
  const std::vector<Case> cases{
      {"two heads",
       [&](BulkVault& b) {
         const auto base = moveOn(b, [](Json state) {
           return tk::withMember(std::move(state), "updatedAt", Json("2030-01-01T00:00:00.000Z"));
         });
         // The edit above and this branch have the same parent, so note 1010 now has two heads.
         b.vault.writer.beginWrite().publishRecoveryBranch(
             tk::withMember(base->state(), "updatedAt", Json("2030-01-02T00:00:00.000Z")),
             {base->revisionHash()});
       },
       kBulkSourceConflict},
      {"deleted",
       [&](BulkVault& b) {
         // The note still has a single head here. A deleted note gets the same refusal as a
         // conflicted one.
         moveOn(b, [](Json state) {
           return tk::withMember(std::move(state), "deletedAt", Json("2030-01-01T00:00:00.000Z"));
         });
       },
       kBulkSourceConflict},
      {"task turned into a paragraph",
       [&](BulkVault& b) {
         moveOn(b, [](Json state) {
           // Only the block's type changes. Its task attributes stay in place, so they are not
           // enough for the block to count as a task.
           const std::vector<std::string> type{"data", "blocksById", bulkId(1011), "type"};
           return tk::withMemberAt(std::move(state), type, Json("paragraph"));
         });
       },
       kBulkTaskBlockChanged},
  };
  for (const Case& c : cases) {
    // Each case alters its vault, so each gets a new one.
    BulkVault b(3, 2);
    c.meanwhile(b);
    const BulkTaskWrites planned =
        b.plan({bulkId(1001), bulkId(1011), bulkId(1021)}, {.action = "status:done"});
    // This compares pointers, not text: the planner has to return the very constant.
    EXPECT_EQ(planned.refusal, c.refusal) << c.name;
    // Notes 1000 and 1020 are in order. That they get no write either shows that one bad source
    // stops the whole edit.
    EXPECT_TRUE(planned.writes.empty()) << c.name;
  }
}

// 10,000 selected tasks over 2,000 notes: one write per note on its head,
// every task done. (Committing many writes as one transaction is the
// writer's own tested property; the three-note case above commits in the
// window's checks.)
TEST(BulkTaskEdit, TenThousandTasksOverTwoThousandNotesGiveOneWritePerNote) {
  BulkVault b(2000, 5);
  std::unordered_set<std::string> ids;
  for (const vardle::TaskProjection& row : b.rows)
    ids.insert(row.taskId);
  // The set would swallow a repeated id, so this makes sure 2000 times 5 really gives 10,000
  // different tasks.
  ASSERT_EQ(ids.size(), 10'000u);
  const BulkTaskWrites planned = b.plan(ids, {.action = "status:done"});
  ASSERT_EQ(planned.refusal, nullptr);
  ASSERT_EQ(planned.writes.size(), 2000u);
  std::size_t done = 0;
  for (std::size_t i = 0; i < planned.writes.size(); ++i) {
    const vardle::merges::MergeWrite& write = planned.writes[i];
    ASSERT_EQ(write.mergeState()["id"], Json(b.documents[i]));
    ASSERT_EQ(write.expectedHeads().size(), 1u);
    // Counts over all blocks of all writes, so a single task left out makes the sum fall short.
    for (const auto& [id, block] : write.mergeState()["data"]["blocksById"].asObject())
      done += block["attrs"]["task"]["status"] == Json("done") ? 1 : 0;
  }
  EXPECT_EQ(done, 10'000u);
}

}  // namespace
}  // namespace qavro::tasks
