// The history, conflict and relation functions over a vault written by two
// replicas through the real writer and read back through a full open: what
// they compute must be committable as it stands.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "filesystem_test_support.h"
#include "vardle_domain/conflict_resolution.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/history/conflict_context.h"
#include "vardle_storage/history/document_history.h"
#include "vardle_storage/history/document_relations.h"
#include "vardle_storage/history/joint_conflict.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/writer_sources.h"

using namespace vardle;
using storage_test::ScratchDirectory;

namespace {

// One clock for all writers, a millisecond per reading, and ids per writer.
class Sources {
 public:
  // Readings move the time on by themselves, so revisions written one after the other get
  // different times without the tests touching the clock.
  Sources() { clock_->stepEachReading(std::chrono::milliseconds(1)); }
  // The generator sits behind a shared pointer, so copies of newId draw from one sequence instead
  // of repeating ids. Writers need different seeds, since equal seeds would hand out equal ids.
  VaultWriter::Sources forWriter(std::uint64_t seed) const {
    auto rng = std::make_shared<testkit::Rng>(seed);
    return {.clock = clock_, .newId = [rng] { return rng->uuid(); }, .fileSystem = FileSystem::posix()};
  }
  // Reads the clock the writers use, so trash and restore times fit in with the times of the
  // commits around them.
  worker::Instant now() const { return clock_->wallNow(); }

 private:
  std::shared_ptr<worker::ManualClock> clock_ =
      std::make_shared<worker::ManualClock>(worker::Instant{std::chrono::seconds(1798761600)});
};

// Works on copies: data is taken out, retitled and put back, and the caller's state stays as it
// was. That lets one document serve as the start of both sides of a race.
Json titled(Json state, const std::string& title) {
  Json data = state["data"];
  data.mutableObject().set("title", Json(title));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// Keeps the order of the heads. The result serves both as a comparison value and as the expected
// heads of a commit.
std::vector<std::string> hashesOf(const std::vector<RevisionStatePtr>& heads) {
  std::vector<std::string> hashes;
  for (const RevisionStatePtr& head : heads)
    hashes.push_back(head->revisionHash());
  return hashes;
}

class HistoryOnAWrittenVault : public ::testing::Test {
 protected:
  HistoryOnAWrittenVault()
      : vault_(scratch_ / "vault"),
        created_(VaultWriter::create(vault_, scratch_ / "creator", {}, sources_.forWriter(1))),
        a_(VaultWriter::open(vault_, scratch_ / "device-a",
                             testkit::withStepHookSlot(sources_.forWriter(2), duringStepOfA_))),
        b_(VaultWriter::open(vault_, scratch_ / "device-b", sources_.forWriter(3))) {}

  // Opens the vault anew on each call, so a graph taken before a commit keeps showing the earlier
  // state and can be compared with a later one.
  std::shared_ptr<VaultGraph> graph() const { return testkit::openGraph(vault_); }

  // The expected heads name, per object id, the revisions the new states build on. For documents
  // that don't exist yet the map is empty.
  std::string commit(VaultWriter& writer, std::vector<Json> states,
                     const VaultWriter::ExpectedHeads& expected, const std::string& operation) {
    return writer.beginWrite().commitSnapshots(states, expected, operation);
  }

  // Both replicas commit on the same heads, each without seeing the other.
  void race(std::vector<Json> mine, std::vector<Json> theirs, const VaultWriter::ExpectedHeads& expected) {
    // Limits B to one commit and proves afterwards that it took place inside A's write.
    bool ran = false;
    // The hook refers to locals of this method, so it must not outlive the call. B was opened
    // without the hook, so its own steps don't lead back here.
    duringStepOfA_ = [&](std::string_view step) {
      if (step != "staged" || ran) return;
      ran = true;
      commit(b_, theirs, expected, "edit_document");
    };
    commit(a_, std::move(mine), expected, "edit_document");
    // Clears the slot before the captured locals go away; A's next commit would otherwise call
    // into a dead frame.
    duringStepOfA_ = nullptr;
    ASSERT_TRUE(ran);
  }

  // Members are built in this order: the directory and sources first, then the hook slot that A's
  // sources refer to, then the creator, which must have made the vault before A and B open it.
  // Destruction runs the other way, so the writers go before the directory.
  ScratchDirectory scratch_;
  Sources sources_;
  std::string vault_;
  // Called after each write step of A while set.
  VaultStepHook duringStepOfA_;
  VaultWriter created_;
  VaultWriter a_;
  VaultWriter b_;
};

}  // namespace

TEST_F(HistoryOnAWrittenVault, JointConflictResolvedByAComposedStateThatCommits) {
  const Json d = testkit::documentState(12, 5);
  const Json e = testkit::documentState(8, 6);
  const std::string dId = d["id"].asString(), eId = e["id"].asString();
  commit(a_, {d, e}, {}, "create_document");
  auto before = graph();
  const std::string d0 = before->heads(dId).front()->revisionHash();
  const std::string e0 = before->heads(eId).front()->revisionHash();

  // Two documents in one commit per replica, on the same heads d0 and e0: each document ends with
  // two heads, and each commit ties one head of D to one of E.
  race({titled(d, "mine"), titled(e, "mine")}, {titled(d, "theirs"), titled(e, "theirs")},
       {{dId, {d0}}, {eId, {e0}}});
  auto conflicted = graph();
  const std::vector<RevisionStatePtr> heads = conflicted->heads(dId);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(conflict_context::commonBaseRevision(*conflicted, hashesOf(heads)), d0);
  // Three revisions, the oldest first: d0 and the two retitled ones that follow it.
  EXPECT_EQ(document_history::objectHistory(*conflicted, dId).front()->revisionHash(), d0);
  EXPECT_EQ(document_history::objectHistory(*conflicted, dId).size(), 3u);
  for (const RevisionStatePtr& head : heads) {
    const std::string label = conflict_context::replicaLabel(head->revision());
    EXPECT_TRUE(label == a_.replicaId().substr(0, 8) || label == b_.replicaId().substr(0, 8)) << label;
  }

  const auto joint = joint_conflict::jointConflictFor(*conflicted, dId);
  ASSERT_TRUE(joint.has_value());
  ASSERT_TRUE(joint->resolvable());
  for (const joint_conflict::JointSide& side : joint->sides()) {
    const auto dHead = conflicted->states().find(side.sideHeads().at(dId));
    const auto eHead = conflicted->states().find(side.sideHeads().at(eId));
    ASSERT_TRUE(dHead && eHead);
    // The title marks the author. A side pairing "mine" with "theirs" would mix the work of both
    // replicas.
    EXPECT_EQ((*dHead)->state()["data"]["title"], (*eHead)->state()["data"]["title"]) << "one replica's work";
  }

  const std::vector<Json> variants = {heads[0]->state(), heads[1]->state()};
  // Index 1 takes the title from variants[1], which titleAfter confirms below.
  const Json composed = conflict_resolution::composeBlockResolution(variants, {}, {}, {{"title", 1}}, 0);
  // Names both heads of D as expected, so the new revision replaces the two and one head remains.
  // E is not part of this commit.
  commit(a_, {composed}, {{dId, hashesOf(heads)}}, "resolve_conflict");
  auto resolved = graph();
  ASSERT_EQ(resolved->heads(dId).size(), 1u);
  const auto diff = document_history::diffDocumentStates(before->heads(dId).front()->state(),
                                                         resolved->heads(dId).front()->state());
  EXPECT_EQ(diff.titleBefore(), d["data"]["title"].asString());
  EXPECT_EQ(diff.titleAfter(), variants[1]["data"]["title"].asString());
  EXPECT_TRUE(diff.blockChanges().empty());
}

TEST_F(HistoryOnAWrittenVault, TrashRestoreAndSupersessionCommit) {
  const Json d = testkit::documentState(4, 7);
  const Json f = testkit::documentState(4, 8);
  const std::string dId = d["id"].asString(), fId = f["id"].asString();
  commit(a_, {d, f}, {}, "create_document");

  auto g = graph();
  const RevisionStatePtr fHead = g->heads(fId).front();
  commit(b_, {document_history::tombstoneState(fHead->state(), sources_.now())},
         {{fId, {fHead->revisionHash()}}}, "trash_object");
  g = graph();
  ASSERT_EQ(hashesOf(document_history::trashedDocuments(*g)), hashesOf(g->heads(fId)));
  // A document in the trash can't be superseded; the same call succeeds below once F is restored.
  EXPECT_THROW(document_relations::withSupersedes(*g, g->heads(dId).front()->state(), fId), FormatError);

  const RevisionStatePtr trashed = g->heads(fId).front();
  // Builds on the tombstone's revision, not on fHead, because the tombstone is the current head of
  // F.
  commit(a_, {document_history::restoredState(trashed->state(), sources_.now())},
         {{fId, {trashed->revisionHash()}}}, "restore_object");
  g = graph();
  EXPECT_TRUE(document_history::trashedDocuments(*g).empty());

  const RevisionStatePtr dHead = g->heads(dId).front();
  commit(a_, {document_relations::withSupersedes(*g, dHead->state(), fId)}, {{dId, {dHead->revisionHash()}}},
         "supersede_document");
  // Holds on to the graph from before the supersession while g moves on to the new one.
  const auto older = g;
  g = graph();
  const auto incoming = document_relations::incomingRelations(*g);
  ASSERT_TRUE(incoming->contains(fId));
  // The map is keyed by the target and lists the sources: the relation is stored in D, yet found
  // under F.
  EXPECT_EQ(*incoming->at(fId), std::vector<std::string>{dId});
  EXPECT_TRUE(document_relations::supersedes(*g, dId, fId));
  EXPECT_EQ(
      document_relations::patchedIncomingRelations(document_relations::incomingRelations(*older), *older, *g),
      nullptr)
      << "two full opens are no consecutive generations";
}
