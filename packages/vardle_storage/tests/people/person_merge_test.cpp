// Person merges planned over vaults written through the real writer,
// committed as one transaction each, and read back from disk.

#include "vardle_storage/people/person_merge.h"

#include <gtest/gtest.h>

#include "history_test_support.h"
#include "people/people_test_support.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::person_merge {
namespace {

using namespace people_test;

// Other ids used below: blocks 20 to 24, projects 30 and 31, redirects from 901 and 950; uid(99)
// is never stored.
const std::string kSource = uid(1), kTarget = uid(2), kOther = uid(3), kThird = uid(4);
const std::string kMeeting = uid(10), kTasks = uid(11), kPlain = uid(12);

// Keeps the order of the plan, so comparisons check the sequence of writes as well as their
// objects.
std::vector<std::string> idsOf(const std::vector<MergeWrite>& writes) {
  std::vector<std::string> ids;
  for (const MergeWrite& write : writes)
    ids.push_back(write.mergeState()["id"].asString());
  return ids;
}

// Hands out a reference, not a copy, so callers keep the document in a local variable while they
// read the list.
const Json& taskAssignees(const Json& document, const std::string& blockId) {
  return document["data"]["blocksById"][blockId]["attrs"]["task"]["assigneeIds"];
}

// Gives each test its own vault in which the source person is a meeting participant, a task
// assignee and the own person, so one merge touches all three kinds of reference.
class PersonMerge : public ::testing::Test {
 protected:
  // Covers the cases of a list: source alone (block 21), source absent (22), source beside the
  // target (23) and empty (24). The plain document names nobody, so a merge must leave it out of
  // its writes.
  void SetUp() override {
    vault_.put(
        {personState(kSource, "Ada"), personState(kTarget, "Ada L."), personState(kOther, "Bob"),
         personState(kThird, "Cy"),
         documentState(kMeeting, {paragraphBlock(uid(20), "Agenda")},
                       {{"documentType", "meeting"}, {"meeting", meetingWith({kSource, kTarget, kOther})}}),
         documentState(kTasks, {taskBlock(uid(21), "Write", {kSource}), taskBlock(uid(22), "Read", {kOther}),
                                taskBlock(uid(23), "Both", {kTarget, kSource})}),
         documentState(kPlain, {taskBlock(uid(24), "Nobody", {})})});
    // The settings object comes with the vault, so its id is looked up and its head changed, which
    // makes the source the own person.
    settingsId_ = vault_.settingsId();
    vault_.put({withDataMember(vault_.head(settingsId_), "selfPersonId", Json(kSource))});
  }

  // Reads a fresh graph and clock on each call. The first redirect id drawn in a test is uid(901),
  // which the tests use to find the merge again.
  std::vector<MergeWrite> plan(const std::string& from, const std::string& to) {
    return planPersonMerge(*vault_.graph(), vault_.now(), from, to,
                           [this] { return uid(900 + ++redirects_); });
  }

  WrittenVault vault_;
  std::string settingsId_;
  int redirects_ = 0;
};

TEST_F(PersonMerge, MovesParticipantsAssigneesAndTheOwnPerson) {
  const std::vector<MergeWrite> writes = plan(kSource, kTarget);
  const std::string redirectId = uid(901);
  std::vector<std::string> expected;  // the changed objects in the graph's order, then source and redirect
  // The expected order is taken from the graph, so the test does not depend on where the settings
  // object falls among the documents. The three changed objects fill places 0 to 2, the source is
  // 3 and the redirect 4.
  const auto graph = vault_.graph();
  for (const std::string& id : graph->objectIds()) {
    if (id == settingsId_ || id == kMeeting || id == kTasks) expected.push_back(id);
  }
  expected.insert(expected.end(), {kSource, redirectId});
  EXPECT_EQ(idsOf(writes), expected);
  for (const MergeWrite& write : writes) {
    validation::validateAggregate(write.mergeState());
    // Existing objects are written against their one current head; the redirect is new and has
    // none.
    EXPECT_EQ(write.expectedHeads().size(), write.mergeState()["id"] == Json(redirectId) ? 0u : 1u);
  }
  // The source is deleted at the plan's own time, and the other writes carry that same time.
  EXPECT_EQ(writes[3].mergeState()["deletedAt"], writes[3].mergeState()["updatedAt"]);
  EXPECT_EQ(writes[0].mergeState()["updatedAt"], writes[3].mergeState()["updatedAt"]);

  const Json& redirect = writes[4].mergeState();
  EXPECT_EQ(redirect["data"].dump(),
            R"({"fromId":")" + kSource + R"(","toId":")" + kTarget + R"(","reason":"merge_entities"})");
  // The undo record keeps each changed list before and after the merge, and the settings by id
  // alone. Block 22 is missing because its list did not change. In block 23, target and source
  // become just the target, not the target twice. The comparison is on text, so member order
  // counts too.
  EXPECT_EQ(redirect["extensions"]["mergeUndo"].dump(),
            R"({"documents":[{"id":")" + kMeeting + R"(","participants":{"before":[")" + kSource + R"(",")" +
                kTarget + R"(",")" + kOther + R"("],"after":[")" + kTarget + R"(",")" + kOther + R"("]}},)" +
                R"({"id":")" + kTasks + R"(","tasks":[{"blockId":")" + uid(21) + R"(","before":[")" +
                kSource + R"("],"after":[")" + kTarget + R"("]},{"blockId":")" + uid(23) +
                R"(","before":[")" + kTarget + R"(",")" + kSource + R"("],"after":[")" + kTarget +
                R"("]}]}],"settings":")" + settingsId_ + R"("})");

  vault_.commit(writes, "merge_persons");
  // Read from a graph built after the commit, so this shows what was stored and not what was
  // planned.
  EXPECT_EQ(activePersonMerges(*vault_.graph()),
            (std::vector<ActivePersonMerge>{{redirectId, kSource, kTarget}}));
  EXPECT_EQ(stringsOf(vault_.head(kMeeting)["data"]["meeting"]["participantIds"]),
            (std::vector<std::string>{kTarget, kOther}));
  const Json tasks = vault_.head(kTasks);
  EXPECT_EQ(stringsOf(taskAssignees(tasks, uid(21))), std::vector<std::string>{kTarget});
  EXPECT_EQ(stringsOf(taskAssignees(tasks, uid(22))), std::vector<std::string>{kOther});
  EXPECT_EQ(stringsOf(taskAssignees(tasks, uid(23))), std::vector<std::string>{kTarget});
  EXPECT_EQ(vault_.head(settingsId_)["data"]["selfPersonId"], Json(kTarget));
  EXPECT_FALSE(vault_.head(kSource)["deletedAt"].isNull());
}

TEST_F(PersonMerge, UndoRestoresAllButTheListsEditedSince) {
  // The plain document and the target are not written by the merge; they are here to show that
  // neither merge nor undo changes them.
  const auto objects = {settingsId_, kMeeting, kTasks, kPlain, kSource, kTarget};
  std::map<std::string, Json> before;
  for (const std::string& id : objects)
    before[id] = vault_.head(id);

  vault_.commit(plan(kSource, kTarget), "merge_persons");
  // The user adds someone to the meeting: its list no longer reads as the merge left it.
  const Json edited =
      withDataMember(vault_.head(kMeeting), "meeting", meetingWith({kTarget, kOther, kThird}));
  vault_.put({edited});

  const MergeUndoPlan undo = planPersonMergeUndo(*vault_.graph(), vault_.now(), uid(901));
  // The merge left target and other in the meeting, but the list now also holds the third person.
  // It no longer matches the recorded "after" list, so the meeting is counted as skipped and gets
  // no write.
  EXPECT_EQ(undo.skipped, 1);
  EXPECT_EQ(idsOf(undo.writes), (std::vector<std::string>{kTasks, settingsId_, kSource, uid(901)}));
  for (const MergeWrite& write : undo.writes)
    validation::validateAggregate(write.mergeState());
  vault_.commit(undo.writes, "unmerge_persons");

  // The meeting keeps the user's edit, everything else has its old data back, and none of the
  // objects is in the trash.
  for (const std::string& id : objects) {
    const Json now = vault_.head(id);
    EXPECT_EQ(now["data"], id == kMeeting ? edited["data"] : before[id]["data"]) << id;
    EXPECT_TRUE(now["deletedAt"].isNull()) << id;
  }
  // Undoing deletes the redirect, which ends the merge: it is no longer listed, and a second undo
  // with the same id is refused.
  EXPECT_FALSE(vault_.head(uid(901))["deletedAt"].isNull());
  EXPECT_TRUE(activePersonMerges(*vault_.graph()).empty());
  expectFormatError([&] { planPersonMergeUndo(*vault_.graph(), vault_.now(), uid(901)); },
                    vault_messages::kNotAnActivePersonMerge);
}

TEST_F(PersonMerge, UndoSkipsADocumentDeletedSinceAndStillRestoresThePerson) {
  vault_.commit(plan(kSource, kTarget), "merge_persons");
  vault_.put({document_history::tombstoneState(vault_.head(kTasks), vault_.now())});
  // Someone else becomes the own person: the settings are left as well.
  vault_.put({withDataMember(vault_.head(settingsId_), "selfPersonId", Json(kOther))});

  const MergeUndoPlan undo = planPersonMergeUndo(*vault_.graph(), vault_.now(), uid(901));
  // One for the deleted task document and one for the settings, whose own person is no longer the
  // merge target. Neither stops the meeting, the source and the redirect from being written.
  EXPECT_EQ(undo.skipped, 2);
  EXPECT_EQ(idsOf(undo.writes), (std::vector<std::string>{kMeeting, kSource, uid(901)}));
  vault_.commit(undo.writes, "unmerge_persons");
  EXPECT_TRUE(vault_.head(kSource)["deletedAt"].isNull());
  // The source returns to its first place, since the recorded list is put back as a whole instead
  // of the person being appended.
  EXPECT_EQ(stringsOf(vault_.head(kMeeting)["data"]["meeting"]["participantIds"]),
            (std::vector<std::string>{kSource, kTarget, kOther}));
  EXPECT_EQ(vault_.head(settingsId_)["data"]["selfPersonId"], Json(kOther));
}

TEST_F(PersonMerge, GuardsOfTheMerge) {
  expectFormatError([&] { plan(kSource, kSource); }, vault_messages::kPersonMergedIntoItself);
  // Three ways of not being an available person share one message: an id that was never stored, an
  // id that belongs to a document, and a person in the trash.
  expectFormatError([&] { plan(kSource, uid(99)); }, vault_messages::kPeopleUnavailable);
  expectFormatError([&] { plan(kMeeting, kTarget); }, vault_messages::kPeopleUnavailable);
  vault_.put({document_history::tombstoneState(vault_.head(kThird), vault_.now())});
  expectFormatError([&] { plan(kSource, kThird); }, vault_messages::kPeopleUnavailable);

  // Merged away, then taken back out of the trash while the redirect lives.
  vault_.commit(plan(kSource, kTarget), "merge_persons");
  vault_.put({document_history::restoredState(vault_.head(kSource), vault_.now())});
  // The source is live again, but its redirect still is too, so it can be neither merged once more
  // nor used as a target. Each role has its own message.
  expectFormatError([&] { plan(kSource, kOther); }, vault_messages::kPersonAlreadyMerged);
  expectFormatError([&] { plan(kOther, kSource); }, vault_messages::kTargetPersonMergedAway);
}

TEST_F(PersonMerge, APlanIsStaleAsAWholeWhenAHeadMoved) {
  const std::vector<MergeWrite> writes = plan(kSource, kTarget);
  // A new title has nothing to do with people, yet it moves the head that the plan expects for
  // this document.
  vault_.put({withDataMember(vault_.head(kTasks), "title", Json("Renamed"))});
  expectFormatError([&] { vault_.commit(writes, "merge_persons"); }, vault_messages::kStaleRevision);
  // The source, the settings and the redirect had no stale heads of their own; they must stay
  // unwritten because the commit is one transaction.
  EXPECT_TRUE(vault_.head(kSource)["deletedAt"].isNull());
  EXPECT_EQ(vault_.head(settingsId_)["data"]["selfPersonId"], Json(kSource));
  EXPECT_TRUE(activePersonMerges(*vault_.graph()).empty());
}

TEST_F(PersonMerge, UndoRefusesRedirectsOfOtherMerges) {
  const std::string project = uid(30), otherProject = uid(31);
  vault_.put({entityState(project, "project", "Alt"), entityState(otherProject, "project", "Neu")});
  const Json redirect = merges::newMergeRedirect([] { return uid(950); }, "2026-02-01T00:00:00.000Z", project,
                                                 otherProject, Json::object());
  vault_.put({redirect});
  // This redirect is active, but it leads from a project and not a person. The next case differs:
  // its id belongs to a person and is no redirect at all, hence the other message.
  expectFormatError([&] { planPersonMergeUndo(*vault_.graph(), vault_.now(), uid(950)); },
                    vault_messages::kMergedPersonUnavailable);
  expectFormatError([&] { planPersonMergeUndo(*vault_.graph(), vault_.now(), kSource); },
                    vault_messages::kNotAnActivePersonMerge);
  // Listed all the same: entity merges share the reason.
  EXPECT_EQ(activePersonMerges(*vault_.graph()),
            (std::vector<ActivePersonMerge>{{uid(950), project, otherProject}}));
}

// Uses a hand-built graph instead of the fixture, since the conflict needs two revisions side by
// side.
TEST(PersonMergeGuards, APersonInConflictCannotTakePart) {
  history_test::GraphBuilder builder;
  builder.add(kSource, "s", {}, personState(kSource, "Ada"));
  builder.add(kTarget, "t", {}, personState(kTarget, "Ada"));
  // Both revisions name "t" as parent, which leaves the target with two heads. It is then refused
  // as target and as source alike.
  builder.add(kTarget, "t1", {"t"}, personState(kTarget, "Ada L."));
  builder.add(kTarget, "t2", {"t"}, personState(kTarget, "A. L."));
  const auto graph = builder.build();
  expectFormatError([&] { planPersonMerge(*graph, {}, kSource, kTarget); },
                    vault_messages::kPeopleUnavailable);
  expectFormatError([&] { planPersonMerge(*graph, {}, kTarget, kSource); },
                    vault_messages::kPeopleUnavailable);
}

}  // namespace
}  // namespace vardle::person_merge
