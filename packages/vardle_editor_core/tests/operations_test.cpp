/*
 * Checks the edit operations on a document: what each one changes, which edits it refuses, and
 * that the inverse it returns brings the old state back. Most tests take a snapshot, apply an
 * operation, and compare a later snapshot with the first. An inverse can be run through apply,
 * which checks for protected blocks, or through restore, which lets a rollback pass them.
 * TransactionBuilder tests add the grouping of several operations, their net change set and the
 * rollback. The property tests at the end repeat the undo checks on generated documents with
 * random edits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "random_edits.h"
#include "vardle_domain/canonical.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/transaction.h"
#include "vardle_testkit/generators.h"

namespace vardle::editor {
namespace {

using testing::notation;
using testing::parseJson;
using testing::runs;

// Gives the document's state as canonical JSON text, so one string comparison covers every block
// at once. Revision counters are asserted on their own where they matter.
std::string snapshot(const EditorDocument& document) {
  return canonical::canonicalJson(document.toStateData(Json::object()));
}

// Children are only named here. The blocks they name have to be passed beside this one in the
// subtree list, and several refusal cases leave that out on purpose.
Block paragraph(std::string id, std::vector<std::string> children = {}) {
  return Block(std::move(id), "paragraph", {}, freezeRuns(runs("new")), std::move(children));
}

// Runs the call and returns the described exception, or an empty string when nothing was thrown,
// so an edit that unexpectedly succeeds fails the comparison with the expected message.
std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return describe(error);
  }
  return "";
}

class Operations : public ::testing::Test {
 protected:
  // Each test gets a fresh copy of this document. Block a offers two runs and a child for ordinary
  // edits, and d is a quote without runs. Text edits are refused by the divider b, by c with its
  // sticker run, and by task with its numeric task attribute.
  EditorDocument document = EditorDocument::fromStateData(parseJson(R"({
    'rootBlockIds':['a','b','c','d','task'],
    'blocksById':{
      'a':{'id':'a','type':'paragraph','runs':[{'kind':'text','text':'abc','marks':{}},{'kind':'text','text':'def','marks':{'bold':true}}],'children':['a1']},
      'a1':{'id':'a1','type':'paragraph','runs':[{'kind':'text','text':'child','marks':{}}]},
      'b':{'id':'b','type':'divider'},
      'c':{'id':'c','type':'paragraph','runs':[{'kind':'text','text':'x','marks':{}},{'kind':'sticker'}]},
      'd':{'id':'d','type':'quote'},
      'task':{'id':'task','type':'task','attrs':{'task':7}}}})"));
};

TEST_F(Operations, ReplaceRunsInsertsAndItsInverseRestores) {
  const std::string before = snapshot(document);
  OperationPtr inverse = ReplaceRuns("a", 3, 3, runs("XY")).apply(document);
  EXPECT_EQ(notation(document.block("a").runs()), "abcXY|*def");
  // Two characters went in at offset 3, so undoing them means replacing 3..5 with nothing.
  EXPECT_EQ(inverse->toString(), "ReplaceRuns(a, 3..5, \"\")");
  EXPECT_EQ(document.revision(), 1);
  // Plain text edits move only the general revision; the structure revision stays put.
  EXPECT_EQ(document.structureRevision(), 0);
  inverse->apply(document);
  EXPECT_EQ(notation(document.block("a").runs()), "abc|*def");
  EXPECT_EQ(snapshot(document), before);
}

TEST_F(Operations, MapPosition) {
  const ReplaceRuns replace("b2", 2, 5, runs("z"));
  std::vector<std::int64_t> mapped;
  // The edit swaps the three units 2..5 for one, so the new text ends at 3. Offsets up to the
  // start, 0 and 2, stay; 3, 4 and 5 land on the end of the new text; 7 shifts back by two to 5.
  // No document is involved, so b2 need not exist.
  for (std::int64_t offset : {0, 2, 3, 4, 5, 7})
    mapped.push_back(replace.mapPosition({"b2", offset}).offset);
  EXPECT_EQ(mapped, (std::vector<std::int64_t>{0, 2, 3, 3, 3, 5}));
  EXPECT_EQ(replace.mapPosition({"other", 4}), (DocPosition{"other", 4}));
  EXPECT_EQ(SetBlock("b2", "quote", {}).mapPosition({"b2", 4}), (DocPosition{"b2", 4}));
}

TEST_F(Operations, RefusalsLeaveTheDocumentAlone) {
  const std::string before = snapshot(document);
  struct Case {
    OperationPtr operation;
    std::string failure;
  };
  // Ranges in the messages come from the fixture: a holds six characters, hence 0..6, and has one
  // child, hence 0..1. Moving a within the five roots allows only 0..4, because the block itself
  // is taken out before the index counts. A subtree must hold each ID once, contain every child it
  // names and have no block that its first one cannot reach. A child listed twice is reported as
  // missing, like one that was not supplied.
  const std::vector<Case> cases = {
      {std::make_shared<ReplaceRuns>("b", 0, 0, runs("x")), "ProtectedContentError: block b is protected"},
      {std::make_shared<ReplaceRuns>("c", 0, 0, runs("x")), "ProtectedContentError: block c is protected"},
      {std::make_shared<ReplaceRuns>("zz", 0, 0, runs("x")), "DocumentInvariantError: Unknown block zz"},
      {std::make_shared<ReplaceRuns>("a", 4, 2, runs("x")), "RangeError: Invalid run range 4..2"},
      {std::make_shared<ReplaceRuns>("a", 0, 9, runs("x")), "RangeError: Offset 9 outside 0..6"},
      {std::make_shared<SetBlock>("task", "task", JsonObject{{"task", Json::object()}}),
       "ProtectedContentError: block task is protected"},
      {std::make_shared<InsertSubtree>(std::nullopt, 0, std::vector<Block>{}),
       "DocumentInvariantError: Empty subtree"},
      {std::make_shared<InsertSubtree>(std::nullopt, 0, std::vector<Block>{paragraph("a")}),
       "DocumentInvariantError: Block ID a already exists"},
      {std::make_shared<InsertSubtree>(
           std::nullopt, 0, std::vector<Block>{paragraph("n", {"m"}), paragraph("m"), paragraph("m")}),
       "DocumentInvariantError: Block ID m already exists"},
      {std::make_shared<InsertSubtree>(std::nullopt, 0, std::vector<Block>{paragraph("n", {"m"})}),
       "DocumentInvariantError: Subtree child m is missing"},
      {std::make_shared<InsertSubtree>(std::nullopt, 0,
                                       std::vector<Block>{paragraph("n", {"m", "m"}), paragraph("m")}),
       "DocumentInvariantError: Subtree child m is missing"},
      {std::make_shared<InsertSubtree>(std::nullopt, 0, std::vector<Block>{paragraph("n"), paragraph("m")}),
       "DocumentInvariantError: Subtree has unreachable blocks"},
      {std::make_shared<InsertSubtree>("zz", 0, std::vector<Block>{paragraph("n")}),
       "DocumentInvariantError: Unknown block zz"},
      {std::make_shared<InsertSubtree>("a", 2, std::vector<Block>{paragraph("n")}),
       "DocumentInvariantError: Index 2 outside 0..1"},
      {std::make_shared<RemoveSubtree>("zz"), "DocumentInvariantError: Block zz is not in the tree"},
      {std::make_shared<MoveBlock>("a", "a1", 0), "DocumentInvariantError: Cannot move a into itself"},
      {std::make_shared<MoveBlock>("a", "a", 0), "DocumentInvariantError: Cannot move a into itself"},
      {std::make_shared<MoveBlock>("a", std::nullopt, 5), "DocumentInvariantError: Index 5 outside 0..4"},
      {std::make_shared<MoveBlock>("b", "zz", 0), "DocumentInvariantError: Unknown block zz"},
  };
  // All cases share one document, so a refused operation that left a partial change behind would
  // show in its own snapshot check and upset the cases after it.
  for (const Case& c : cases) {
    EXPECT_EQ(failure([&] { c.operation->apply(document); }), c.failure) << c.operation->toString();
    EXPECT_EQ(snapshot(document), before) << c.operation->toString();
  }
  // A refused operation must not count as a change either.
  EXPECT_EQ(document.revision(), 0);
}

TEST_F(Operations, ProtectedBlocksCanStillBeRemovedWhole) {
  // Protection guards a block's content, not its place in the tree: removal is allowed, and the
  // inverse puts the block back still protected.
  OperationPtr inverse = RemoveSubtree("task").apply(document);
  EXPECT_EQ(document.maybeBlock("task"), nullptr);
  inverse->apply(document);
  EXPECT_TRUE(document.block("task").isProtected());
}

// Inverses are checked like any operation: undo and redo leave a block alone
// that has become protected. Only a rollback of a failed edit restores it.
TEST_F(Operations, OnlyARollbackRestoresABlockThatBecameProtected) {
  const std::string before = snapshot(document);
  // An image without attributes is a protected block, so the inverse, which would make d a quote
  // again, now aims at a block that apply refuses.
  OperationPtr toImage = SetBlock("d", "image", {}).apply(document);
  EXPECT_TRUE(document.block("d").isProtected());
  const std::string protectedState = snapshot(document);
  EXPECT_EQ(failure([&] { toImage->apply(document); }), "ProtectedContentError: block d is protected");
  EXPECT_EQ(snapshot(document), protectedState);
  toImage->restore(document);
  EXPECT_EQ(snapshot(document), before);

  // Here the protection comes from the runs: the sticker makes the whole paragraph refuse text,
  // even though its other runs are ordinary text.
  OperationPtr withSticker =
      ReplaceRuns("a", 0, 0, {Run::fromJson(parseJson("{'kind':'sticker'}"))}).apply(document);
  EXPECT_FALSE(document.block("a").acceptsText());
  EXPECT_EQ(failure([&] { withSticker->apply(document); }), "ProtectedContentError: block a is protected");
  withSticker->restore(document);
  EXPECT_TRUE(document.block("a").acceptsText());
  EXPECT_EQ(snapshot(document), before);

  // An edit that protected a block and then failed is rolled back whole.
  TransactionBuilder builder(document, std::nullopt);
  builder.add<SetBlock>("d", "image", Json());
  builder.add<ReplaceRuns>("a", 0, 0, Runs{Run::fromJson(parseJson("{'kind':'sticker'}"))});
  // The sticker added just before makes this third edit fail. The first two stay applied until
  // rollback, which has to undo both although each left its block protected.
  EXPECT_THROW(builder.add<ReplaceRuns>("a", 0, 0, runs("x")), ProtectedContentError);
  builder.rollback();
  EXPECT_EQ(snapshot(document), before);
}

TEST_F(Operations, EachKindOfChangeTouchesTheDocumentAsItsReadersExpect) {
  struct Case {
    OperationPtr operation;
    std::int64_t structureSteps;
  };
  // The cases run in order on one document: n is inserted, then moved, then removed. Replacing
  // runs leaves the structure revision alone as long as the block still takes text; the sticker
  // case raises it because the block becomes protected.
  const std::vector<Case> cases = {
      {std::make_shared<ReplaceRuns>("a", 1, 2, runs("q|@Ann")), 0},
      {std::make_shared<ReplaceRuns>("a", 0, 0, Runs{Run::fromJson(parseJson("{'kind':'sticker'}"))}), 1},
      {std::make_shared<SetBlock>("d", "heading", JsonObject{{"level", Json(1)}}), 1},
      {std::make_shared<InsertSubtree>("d", 0, std::vector<Block>{paragraph("n")}), 1},
      {std::make_shared<MoveBlock>("n", std::nullopt, 0), 1},
      {std::make_shared<RemoveSubtree>("n"), 1},
  };
  for (const Case& c : cases) {
    const std::int64_t revision = document.revision();
    const std::int64_t structure = document.structureRevision();
    // Asking for the order before the edit matters: an order kept from this call and not renewed
    // by the edit would differ from the one rebuilt below.
    document.order();
    c.operation->apply(document);
    EXPECT_EQ(document.revision(), revision + 1) << c.operation->toString();
    EXPECT_EQ(document.structureRevision(), structure + c.structureSteps) << c.operation->toString();
    // The reading order follows every change at once.
    EXPECT_EQ(document.order(), EditorDocument::fromStateData(document.toStateData(Json::object())).order());
  }
}

TEST_F(Operations, MoveWithinOneParentAndBack) {
  const std::string before = snapshot(document);
  // The index counts after b has been taken out: the roots are then a, c, d, task, and position 3
  // puts b between d and task. The inverse names its old index, 1.
  OperationPtr inverse = MoveBlock("b", std::nullopt, 3).apply(document);
  EXPECT_EQ(document.rootBlockIds(), (std::vector<std::string>{"a", "c", "d", "b", "task"}));
  EXPECT_EQ(inverse->toString(), "MoveBlock(b \u2192 null[1])");
  inverse->apply(document);
  EXPECT_EQ(snapshot(document), before);
  OperationPtr under = MoveBlock("d", "a", 1).apply(document);
  EXPECT_EQ(document.parentOf("d"), std::optional<std::string>("a"));
  // d follows a and a1, the first child of a, in reading order.
  EXPECT_EQ(document.order()[2], "d");
  under->apply(document);
  EXPECT_EQ(snapshot(document), before);
}

TEST_F(Operations, TextForms) {
  EXPECT_EQ(SetBlock("a", "quote", {}).toString(), "SetBlock(a, quote)");
  EXPECT_EQ(InsertSubtree("p", 2, {paragraph("n")}).toString(), "InsertSubtree(n \u2192 p[2])");
  EXPECT_EQ(InsertSubtree(std::nullopt, 0, {paragraph("n")}).toString(), "InsertSubtree(n \u2192 null[0])");
  EXPECT_EQ(RemoveSubtree("a").toString(), "RemoveSubtree(a)");
  // Only the text of the runs is shown; the bold mark on y is dropped.
  EXPECT_EQ(ReplaceRuns("a", 1, 2, runs("x|*y")).toString(), "ReplaceRuns(a, 1..2, \"xy\")");
}

TEST_F(Operations, InsertedBlocksAreCopiesSoTheOperationCanBeAppliedAgain) {
  std::vector<Block> blocks = {paragraph("n", {"m"}), paragraph("m")};
  const InsertSubtree insert(std::nullopt, 1, blocks);
  // Neither this change to the source list nor the later one to the inserted block may reach the
  // operation. If it shared its blocks with either, the second apply would insert a quote or a
  // heading instead of a paragraph.
  blocks[0].setType("quote");
  OperationPtr remove = insert.apply(document);
  document.block("n").setType("heading");
  EXPECT_EQ(insert.blocks()[0].type(), "paragraph");
  remove->apply(document);
  insert.apply(document);
  EXPECT_EQ(document.block("n").type(), "paragraph");
  EXPECT_EQ(document.subtree("n"), (std::vector<std::string>{"n", "m"}));
}

// --- change sets

TEST_F(Operations, ChangeSetNetting) {
  struct Case {
    std::function<void(TransactionBuilder&)> edit;
    const char* expected;
  };
  // The sets show the net effect, as added, changed and removed. A block inserted and removed
  // again vanishes, one edited and then removed counts only as removed, and one inserted and then
  // edited only as added. A parent whose child list changes counts as changed, so moving a1 from a
  // to d lists all three; changes among the roots have no parent block to list.
  const std::vector<Case> cases = {
      {[](TransactionBuilder& b) {
         b.add<InsertSubtree>(std::nullopt, 0, std::vector<Block>{paragraph("n")});
         b.add<RemoveSubtree>("n");
       },
       "ChangeSet(tx: null, +{} ~{} -{})"},
      {[](TransactionBuilder& b) { b.add<InsertSubtree>("d", 0, std::vector<Block>{paragraph("n")}); },
       "ChangeSet(tx: null, +{n} ~{d} -{})"},
      {[](TransactionBuilder& b) { b.add<RemoveSubtree>("a"); }, "ChangeSet(tx: null, +{} ~{} -{a, a1})"},
      {[](TransactionBuilder& b) { b.add<RemoveSubtree>("a1"); }, "ChangeSet(tx: null, +{} ~{a} -{a1})"},
      {[](TransactionBuilder& b) {
         b.add<ReplaceRuns>("a1", 0, 0, runs("x"));
         b.add<RemoveSubtree>("a");
       },
       "ChangeSet(tx: null, +{} ~{} -{a, a1})"},
      {[](TransactionBuilder& b) { b.add<MoveBlock>("a1", "d", 0); },
       "ChangeSet(tx: null, +{} ~{a1, a, d} -{})"},
      {[](TransactionBuilder& b) {
         b.add<InsertSubtree>(std::nullopt, 0, std::vector<Block>{paragraph("n")});
         b.add<ReplaceRuns>("n", 0, 0, runs("x"));
         b.add<SetBlock>("d", "heading", JsonObject{{"level", Json(2)}});
       },
       "ChangeSet(tx: null, +{n} ~{d} -{})"},
  };
  for (const Case& c : cases) {
    // Every case edits its own copy, so the changes of one cannot show up in the next.
    EditorDocument copy = EditorDocument::fromStateData(document.toStateData(Json::object()));
    TransactionBuilder builder(copy, std::nullopt);
    c.edit(builder);
    const ChangeSet changes = builder.build(std::nullopt, UndoGrouping::separate, std::nullopt)->changeSet;
    EXPECT_EQ(changes.toString(), c.expected);
  }
  const ChangeSet commit("tx1", {"o1"}, {}, {"o2"});
  EXPECT_EQ(commit.toString(), "ChangeSet(tx: tx1, +{o1} ~{} -{o2})");
  // Removed blocks count as touched too.
  EXPECT_TRUE(commit.touches("o2"));
  EXPECT_FALSE(commit.touches("o3"));
  EXPECT_TRUE(ChangeSet().isEmpty());
}

TEST_F(Operations, RollbackAfterAFailingThirdOperationRestoresExactly) {
  const std::string before = snapshot(document);
  TransactionBuilder builder(document, std::nullopt);
  builder.add<ReplaceRuns>("a", 1, 4, runs("Q"));
  builder.add<RemoveSubtree>("b");
  EXPECT_THROW(builder.add<MoveBlock>("a", "a1", 0), DocumentInvariantError);
  // The refused move was not recorded, so rollback undoes just the two operations that took
  // effect.
  EXPECT_EQ(builder.operations().size(), 2u);
  builder.rollback();
  EXPECT_TRUE(builder.isEmpty());
  EXPECT_EQ(snapshot(document), before);
  EXPECT_TRUE(document.validate().empty());
}

// --- random sequences and their inverses

using testing::RandomEdits;

TEST(OperationProperties, RandomSequencesUndoneInReverseRestoreTheDocument) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    const Json data = testkit::documentData(25, seed);
    EditorDocument document = EditorDocument::fromStateData(data);
    const std::string before = snapshot(document);
    RandomEdits edits(document, seed * 7919);
    std::vector<OperationPtr> inverses;
    std::vector<std::string> states;
    for (int step = 0; step < 40; ++step) {
      // Taken before the step is applied, so states[i] is the state that inverses[i] has to bring
      // back.
      states.push_back(snapshot(document));
      OperationPtr operation = edits.next();
      inverses.push_back(operation->apply(document));
      // The changed model is still a sound tree that reads back the same.
      ASSERT_TRUE(document.validate().empty()) << operation->toString();
      // Steps 0, 10, 20 and 30 also go through state data and back, which must give the same
      // reading order.
      if (step % 10 == 0) {
        const EditorDocument reread = EditorDocument::fromStateData(document.toStateData(data));
        ASSERT_EQ(reread.order(), document.order()) << operation->toString();
      }
    }
    // Rolled back as a failed edit is (some steps left blocks protected).
    for (std::size_t i = inverses.size(); i-- > 0;) {
      // Inverses have to run from the last to the first, since each one fits only the state its
      // own step left behind. Comparing after every one names the step that went wrong, not just
      // the seed.
      inverses[i]->restore(document);
      ASSERT_EQ(snapshot(document), states[i]) << "seed " << seed << " undoing step " << i;
    }
    EXPECT_EQ(snapshot(document), before);
    EXPECT_TRUE(document.validate().empty());
  }
}

TEST(OperationProperties, InversesOfInversesRedoExactly) {
  const Json data = testkit::documentData(40, 99);
  EditorDocument document = EditorDocument::fromStateData(data);
  RandomEdits edits(document, 4242);
  for (int step = 0; step < 80; ++step) {
    OperationPtr operation = edits.next();
    OperationPtr inverse = operation->apply(document);
    const std::string after = snapshot(document);
    // Undoing returns an operation in turn, and running that must lead back to the state after the
    // edit. Both go through restore because a random step may have left its block protected. The
    // document ends each round in the edited state, so the next step builds on it.
    OperationPtr redo = inverse->restore(document);
    redo->restore(document);
    ASSERT_EQ(snapshot(document), after) << operation->toString();
  }
}

}  // namespace
}  // namespace vardle::editor
