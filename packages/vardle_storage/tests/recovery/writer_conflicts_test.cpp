// Ending conflicts made by two replicas of one vault, and recovery branches.

#include <gtest/gtest.h>

#include "recovery_test_support.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/history/joint_conflict.h"
#include "vardle_storage/vault_messages.h"

namespace vardle {
namespace {

using storage_test::expectFormatError;
using storage_test::titled;
using storage_test::TwoReplicas;
using testkit::numberedId;

const std::string kConflictX = numberedId(501);
const std::string kConflictY = numberedId(502);
// The time the writers' fixed clock gives, used to tell a state stamped by a writer from one
// stored as it came.
const std::string kEpoch = "1970-01-01T00:00:00.000Z";

// Document X in conflict: A wrote "mine", B "theirs", both on "base".
class DocumentConflict : public ::testing::Test {
 protected:
  DocumentConflict() {
    vault_.create({titled(kConflictX, "base"), titled(kConflictY, "other")});
    // The base must be read before the race; afterwards the heads are the two competing revisions.
    base_ = vault_.heads(kConflictX);
    vault_.race({titled(kConflictX, "mine")},
                [&] { vault_.commit(vault_.b(), {titled(kConflictX, "theirs")}); });
    heads_ = vault_.heads(kConflictX);
  }

  // Looks the head up by title because the order of the heads says nothing about which replica
  // wrote them. Returns an empty string if no head has the title.
  std::string headWithTitle(const std::string& title) {
    for (const RevisionStatePtr& head : vault_.graph()->heads(kConflictX)) {
      if (head->state()["data"]["title"] == Json(title)) return head->revisionHash();
    }
    return {};
  }

  TwoReplicas vault_;
  std::vector<std::string> base_;
  std::vector<std::string> heads_;
};

TEST_F(DocumentConflict, ChangedOrUnsupportedConflictsAreRefused) {
  // Asserted first, since the lines below index both heads.
  ASSERT_EQ(heads_.size(), 2u);
  // Every head is here, in the other order. As order does not matter, the cases that use this list
  // fail for their own reason alone.
  const std::vector<std::string> reversed{heads_[1], heads_[0]};
  Json otherId = titled(kConflictY, "x");
  // A copy of a real state of X in which only the kind differs, so the id cannot be the cause of
  // the refusal.
  Json otherKind = vault_.headState(kConflictX);
  otherKind.mutableObject().set("kind", Json("person"));
  struct Case {
    const char* name;
    std::function<void(VaultWriter&)> call;
  };
  const std::vector<Case> cases{
      {"single head",
       [&](VaultWriter& w) {
         // The expected heads and the chosen one are right for Y. What is missing is a conflict.
         w.beginWrite().resolveDocumentConflict(kConflictY, vault_.heads(kConflictY),
                                                vault_.heads(kConflictY)[0]);
       }},
      {"one expected head missing",
       [&](VaultWriter& w) { w.beginWrite().resolveDocumentConflict(kConflictX, {heads_[0]}, heads_[0]); }},
      {"an expected head repeated",
       [&](VaultWriter& w) {
         // As a set these are exactly the heads; the repetition alone makes the list wrong.
         w.beginWrite().resolveDocumentConflict(kConflictX, {heads_[0], heads_[0], heads_[1]}, heads_[0]);
       }},
      {"chosen revision is no head",
       [&](VaultWriter& w) { w.beginWrite().resolveDocumentConflict(kConflictX, reversed, base_[0]); }},
      {"state of another object",
       [&](VaultWriter& w) {
         w.beginWrite().resolveDocumentConflictWithState(kConflictX, reversed, otherId);
       }},
      {"state of another kind",
       [&](VaultWriter& w) {
         w.beginWrite().resolveDocumentConflictWithState(kConflictX, reversed, otherKind);
       }},
  };
  const std::size_t before = vault_.transactionCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFormatError([&] { c.call(vault_.a()); }, vault_messages::kConflictChangedOrUnsupported);
  }
  // None of the refused calls may leave a transaction behind, not even one that changes nothing.
  EXPECT_EQ(vault_.transactionCount(), before);
}

TEST_F(DocumentConflict, AChosenHeadWinsAndEndsTheConflict) {
  const std::string theirs = headWithTitle("theirs");
  // The order of the expected heads does not matter.
  vault_.b().beginWrite().resolveDocumentConflict(kConflictX, {heads_[1], heads_[0]}, theirs);
  const std::shared_ptr<VaultGraph> graph = vault_.graph();
  ASSERT_EQ(graph->heads(kConflictX).size(), 1u);
  const RevisionStatePtr head = graph->heads(kConflictX).front();
  // The resolving revision names both old heads as parents, which is what leaves the object with
  // one head.
  EXPECT_EQ(head->revision()["parents"], testkit::idArray(heads_));
  EXPECT_EQ(head->state()["data"]["title"], Json("theirs"));
  // The chosen state is stamped with the writer's time when it is committed again. A recovery
  // branch, by contrast, keeps the time of its draft.
  EXPECT_EQ(head->state()["updatedAt"], Json(kEpoch));
  EXPECT_TRUE(vault_.oneHeadPerObject());
  // The conflict is gone, so a second resolution is refused.
  expectFormatError([&] { vault_.a().beginWrite().resolveDocumentConflict(kConflictX, heads_, theirs); },
                    vault_messages::kConflictChangedOrUnsupported);
}

TEST_F(DocumentConflict, AComposedStateWins) {
  Json composed = titled(kConflictX, "both");
  // The state matches neither head, so this call takes no chosen revision; it still needs the
  // complete list of expected heads.
  vault_.a().beginWrite().resolveDocumentConflictWithState(kConflictX, heads_, composed);
  EXPECT_EQ(vault_.headState(kConflictX)["data"]["title"], Json("both"));
  EXPECT_EQ(composed["data"]["title"], Json("both"));  // the caller's value is untouched
  EXPECT_TRUE(vault_.oneHeadPerObject());
}

TEST_F(DocumentConflict, ARecoveryBranchOnTheOldBaseIsPublishedOnce) {
  // The conflict ends first, so the draft's base is history.
  vault_.a().beginWrite().resolveDocumentConflict(kConflictX, heads_, heads_[0]);
  const std::size_t before = vault_.transactionCount();
  const Json draft = titled(kConflictX, "draft");
  const std::string branch = vault_.b().beginWrite().publishRecoveryBranch(draft, base_);
  // Publishing the same draft on the same base again returns the branch that exists and adds no
  // transaction, so a caller may repeat the call.
  EXPECT_EQ(vault_.b().beginWrite().publishRecoveryBranch(draft, base_), branch);
  EXPECT_EQ(vault_.transactionCount(), before + 1);

  const std::shared_ptr<VaultGraph> graph = vault_.graph();
  // The two heads are the resolution and the new branch: publishing opens a conflict on purpose
  // and does not merge into the current head.
  EXPECT_EQ(graph->heads(kConflictX).size(), 2u);
  const RevisionStatePtr* written = graph->states().find(branch);
  // The lookup gives a null pointer for an unknown revision, so this is asserted before the
  // pointer is used.
  ASSERT_NE(written, nullptr);
  EXPECT_EQ((*written)->revision()["parents"], testkit::idArray(base_));
  EXPECT_EQ((*written)->state(), draft);  // stored unchanged, `updatedAt` too
  // No materialized copy shows the branch.
  EXPECT_NE(json_reader::parse(storage_test::fileText(vault_.vault() + "/documents/" + kConflictX +
                                                      ".json"))["displayRevisionHash"],
            Json(branch));
}

TEST_F(DocumentConflict, RecoveryBranchesNeedARelatedOutdatedBase) {
  const std::vector<std::string> current = vault_.heads(kConflictX);
  // The vault holds objects besides documents. One of their states is picked up here, to offer a
  // publication something that is no document.
  Json settings;
  const std::shared_ptr<VaultGraph> graph = vault_.graph();
  for (const std::string& id : graph->objectIds()) {
    const Json state = vault_.headState(id);
    if (state["kind"] != Json("document")) settings = state;
  }
  ASSERT_FALSE(settings.isNull());
  // Each case pairs the expected message with its call. They run from a missing base, through
  // bases that do not fit the document, to one that is not outdated.
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {vault_messages::kRecoveryNeedsDocumentBase,
       [&] { vault_.a().beginWrite().publishRecoveryBranch(titled(kConflictX, "d"), {}); }},
      {vault_messages::kRecoveryNeedsDocumentBase,
       [&] { vault_.a().beginWrite().publishRecoveryBranch(settings, base_); }},
      {vault_messages::kRecoveryBaseUnrelated,
       [&] {
         // A revision that would do as a base, but listed twice. It is refused in the same way as
         // an unrelated one.
         vault_.a().beginWrite().publishRecoveryBranch(titled(kConflictX, "d"), {base_[0], base_[0]});
       }},
      {vault_messages::kRecoveryBaseUnrelated,
       [&] {
         // These revisions exist in the vault but belong to Y.
         vault_.a().beginWrite().publishRecoveryBranch(titled(kConflictX, "d"), vault_.heads(kConflictY));
       }},
      {vault_messages::kRecoveryBaseUnrelated,
       [&] {
         // Has the length of the test hashes but names no revision of this vault.
         vault_.a().beginWrite().publishRecoveryBranch(titled(kConflictX, "d"), {std::string(64, 'f')});
       }},
      {vault_messages::kRecoveryBaseCurrent,
       [&] {
         // These are all the current heads, in another order. A draft on them has nothing newer to
         // branch away from.
         vault_.a().beginWrite().publishRecoveryBranch(titled(kConflictX, "d"), {current[1], current[0]});
       }},
  };
  const std::size_t before = vault_.transactionCount();
  for (const auto& [message, call] : cases) {
    SCOPED_TRACE(message);
    expectFormatError(call, message);
  }
  EXPECT_EQ(vault_.transactionCount(), before);
}

TEST(StructuralConflict, AMoveSeveralRevisionsBackNeedsJointResolution) {
  TwoReplicas vault;
  vault.create({titled(kConflictX, "base"), titled(kConflictY, "other")});
  vault.race({titled(kConflictX, "mine")}, [&] {
    // B changes X and Y together, then X alone on top of that.
    vault.commit(vault.b(), {titled(kConflictX, "theirs"), titled(kConflictY, "theirs")});
    // B's head of X now comes from a transaction that holds X alone. The one that ties X to Y lies
    // a step further back.
    vault.commit(vault.b(), {titled(kConflictX, "theirs again")});
  });
  const std::vector<std::string> heads = vault.heads(kConflictX);
  ASSERT_EQ(heads.size(), 2u);
  // Looking only at the transactions of the two heads would miss the tie to Y. The refusal shows
  // that the revisions back to the common base are considered as well.
  expectFormatError([&] { vault.a().beginWrite().resolveDocumentConflict(kConflictX, heads, heads[0]); },
                    vault_messages::kStructuralConflict);
}

// X and Y changed together on both replicas: one joint conflict, two sides.
class JointConflictResolution : public ::testing::Test {
 protected:
  JointConflictResolution() {
    vault_.create({titled(kConflictX, "base"), titled(kConflictY, "base")});
    vault_.race({titled(kConflictX, "mine"), titled(kConflictY, "mine")}, [&] {
      vault_.commit(vault_.b(), {titled(kConflictX, "theirs"), titled(kConflictY, "theirs")});
    });
    // A joint resolution needs the heads of every document involved, so both lists are read after
    // the race has ended.
    expected_ = {{kConflictX, vault_.heads(kConflictX)}, {kConflictY, vault_.heads(kConflictY)}};
  }

  TwoReplicas vault_;
  VaultWriter::ExpectedHeads expected_;
};

TEST_F(JointConflictResolution, RefusesUnknownSidesAndChangedConflicts) {
  const std::optional<joint_conflict::JointConflict> joint =
      joint_conflict::jointConflictFor(*vault_.graph(), kConflictX);
  ASSERT_TRUE(joint && joint->resolvable());
  // Sides are numbered from 0, so their count is the first number past the end; with two sides, 0
  // and 1 are valid and 2 is not.
  const auto sides = static_cast<std::int64_t>(joint->sides().size());
  // Leaves Y out, although resolving X would change Y too.
  VaultWriter::ExpectedHeads lacking{{kConflictX, expected_[kConflictX]}};
  // Names both documents but only one of Y's two heads, as a caller would who had not yet seen the
  // other.
  VaultWriter::ExpectedHeads stale{{kConflictX, expected_[kConflictX]},
                                   {kConflictY, {expected_[kConflictY][0]}}};
  const std::vector<std::pair<std::string, std::function<void()>>> cases{
      {vault_messages::kUnknownConflictSide,
       [&] { vault_.a().beginWrite().resolveJointConflict(kConflictX, sides, expected_); }},
      {vault_messages::kUnknownConflictSide,
       [&] { vault_.a().beginWrite().resolveJointConflict(kConflictX, -1, expected_); }},
      {vault_messages::kConflictChanged,
       [&] { vault_.a().beginWrite().resolveJointConflict(kConflictX, 0, lacking); }},
      {vault_messages::kConflictChanged,
       [&] { vault_.a().beginWrite().resolveJointConflict(kConflictY, 0, stale); }},
  };
  for (const auto& [message, call] : cases) {
    SCOPED_TRACE(message);
    expectFormatError(call, message);
  }
  // Resolving one document alone would split what was written together.
  expectFormatError(
      [&] {
        // The heads and the choice are valid for X by itself, so the tie to Y is the only reason
        // for this refusal.
        vault_.a().beginWrite().resolveDocumentConflict(kConflictX, expected_[kConflictX],
                                                        expected_[kConflictX][0]);
      },
      vault_messages::kStructuralConflict);
}

TEST_F(JointConflictResolution, OneSideWinsForEveryDocumentInOneTransaction) {
  // The conflict is looked up through Y here and through X in the test above; either document
  // leads to it.
  const std::optional<joint_conflict::JointConflict> joint =
      joint_conflict::jointConflictFor(*vault_.graph(), kConflictY);
  ASSERT_TRUE(joint);
  // Maps each object id to the revision that this side holds for it.
  const std::map<std::string, std::string> side = joint->sides()[1].sideHeads();
  // Read before the resolution, so the expected title comes from the side itself and not from the
  // result.
  const Json chosenX = (*vault_.graph()->states().find(side.at(kConflictX)))->state();
  const std::size_t before = vault_.transactionCount();

  vault_.b().beginWrite().resolveJointConflict(kConflictY, 1, expected_);
  // One transaction ends the conflict for both documents, so no reader can see one resolved and
  // the other not.
  EXPECT_EQ(vault_.transactionCount(), before + 1);
  EXPECT_TRUE(vault_.oneHeadPerObject());
  const Json headX = vault_.headState(kConflictX);
  EXPECT_EQ(headX["data"]["title"], chosenX["data"]["title"]);
  // Each replica gave both documents the same title, so equal titles mean that X and Y come from
  // one side and were not mixed.
  EXPECT_EQ(vault_.headState(kConflictY)["data"]["title"], headX["data"]["title"]);
  EXPECT_EQ(vault_.graph()->heads(kConflictX).front()->revision()["parents"],
            testkit::idArray(expected_[kConflictX]));
}

TEST(JointConflictRefusal, ADocumentWithoutJointConflictIsRefused) {
  TwoReplicas vault;
  vault.create({titled(kConflictX, "base")});
  // Only X was changed, so no other document is tied to it and there is no joint conflict.
  vault.race({titled(kConflictX, "mine")}, [&] { vault.commit(vault.b(), {titled(kConflictX, "theirs")}); });
  expectFormatError(
      [&] {
        // The heads are complete and current, so the refusal is about the kind of conflict and not
        // about a stale view of it.
        vault.a().beginWrite().resolveJointConflict(kConflictX, 0, {{kConflictX, vault.heads(kConflictX)}});
      },
      vault_messages::kJointConflictUnsafe);
}

}  // namespace
}  // namespace vardle
