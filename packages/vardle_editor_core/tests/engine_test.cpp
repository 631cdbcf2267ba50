/*
 * Tests EditorEngine's edits together with its undo history, selection, listeners and list of
 * unconfirmed transactions. Most tests type through a small helper into a two-paragraph document
 * and read back text or whole snapshots, with a manual clock deciding whether keystrokes fall into
 * one undo step. Several check that a refused, failing or stale action leaves the document as it
 * was. The last test plays random edits, undos and redos against a simple model that keeps whole
 * document states.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor_fixtures.h"
#include "random_edits.h"
#include "vardle_domain/canonical.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_core/errors.h"
#include "vardle_testkit/generators.h"

namespace vardle::editor {
namespace {

using namespace std::chrono_literals;
using testing::notation;
using testing::parseJson;
using testing::runs;

class Engine : public ::testing::Test {
 protected:
  // Time moves only when a test advances it, so the grouping of keystrokes does not depend on how
  // fast the test runs. The clock and the id counter are declared before the engine, which is
  // given the clock and a function that uses the counter.
  const std::shared_ptr<worker::ManualClock> clock = std::make_shared<worker::ManualClock>(worker::Instant{});
  int ids = 0;
  EditorEngine engine{EditorDocument::fromStateData(parseJson(R"({
      'rootBlockIds':['a','b'],
      'blocksById':{
        'a':{'id':'a','type':'paragraph','runs':[{'kind':'text','text':'abc','marks':{}}]},
        'b':{'id':'b','type':'paragraph','runs':[{'kind':'text','text':'xyz','marks':{}}]}}})")),
                      EngineSources{[this] { return "id" + std::to_string(++ids); }, clock}};

  std::string snapshot() const {
    return canonical::canonicalJson(engine.document().toStateData(Json::object()));
  }

  // Types text at the end of a block as the typing command does.
  TransactionPtr type(const std::string& block, const char* text,
                      UndoGrouping grouping = UndoGrouping::typing) {
    // The group key names the block, so typing in another block starts a new step. The caret goes
    // behind the new text: "1" typed into "abc" replaces 3..3 and leaves the caret at 4. The
    // result is null when the engine refuses the edit.
    return engine.edit(
        [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          const std::int64_t end = builder.document().block(block).length();
          builder.add<ReplaceRuns>(block, end, end, runs(text));
          return DocSelection::collapsed({block, end + runsLength(runs(text))});
        },
        grouping, "type:" + block);
  }

  // An engine on one empty paragraph "a", on the fixture's clock.
  std::unique_ptr<EditorEngine> emptyParagraph() const {
    // The clock is shared and keeps its time from case to case. That does no harm, since only the
    // gaps between keystrokes of one engine count.
    return std::make_unique<EditorEngine>(
        EditorDocument::fromStateData(
            parseJson("{'rootBlockIds':['a'],'blocksById':{'a':{'id':'a','type':'paragraph'}}}")),
        EngineSources{nullptr, clock});
  }

  // One keystroke at the end of paragraph "a", grouped as typing.
  static void typeKey(EditorEngine& target) {
    target.edit(
        [](TransactionBuilder& builder) -> std::optional<DocSelection> {
          const std::int64_t end = builder.document().block("a").length();
          builder.add<ReplaceRuns>("a", end, end, runs("k"));
          return std::nullopt;
        },
        UndoGrouping::typing, std::string("type:a"));
  }

  // Runs are written with "|" between them, so an expected "abc12" also shows that the typed text
  // was merged into one run.
  std::string text(const std::string& block) const { return notation(engine.document().block(block).runs()); }
  std::size_t undoSteps() const { return engine.history().undoSteps().size(); }
};

TEST_F(Engine, TypingGroupsWithinTheWindowMeasuredFromTheNewestKeystroke) {
  struct Case {
    std::vector<std::chrono::microseconds> gaps;  // before the second, third, ... keystroke
    std::size_t steps;
  };
  // Gaps of 1s, 1.5s and 1.9s add up to 4.4s and still give one step, because each is measured
  // from the keystroke before. A gap of exactly 2s splits and one microsecond less does not; after
  // 3s and then 0s, the third key joins the second.
  const std::vector<Case> cases = {
      {{1s, 1s}, 1}, {{1s, 1500ms, 1900ms}, 1}, {{1s, 2s}, 2}, {{1s, 1999999us}, 1}, {{2s}, 2}, {{3s, 0s}, 2},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<EditorEngine> fresh = emptyParagraph();
    typeKey(*fresh);
    for (auto gap : c.gaps) {
      clock->advance(gap);
      typeKey(*fresh);
    }
    EXPECT_EQ(fresh->history().undoSteps().size(), c.steps);
  }
}

TEST_F(Engine, TypingGroupsByTheSteadyTimeWhateverTheWallClockDoes) {
  struct Case {
    std::chrono::microseconds gap;   // steady time between the two keystrokes
    std::chrono::microseconds jump;  // the wall clock set back or ahead meanwhile
    std::size_t steps;
  };
  const std::vector<Case> cases = {
      {500ms, 1h, 1}, {1999ms, 24h, 1}, {1s, -1s, 1},  // within the window, clock set ahead or back
      {3s, -1h, 2},   {2s, -10s, 2},                   // a pause splits, clock set back
  };
  for (const Case& c : cases) {
    const std::unique_ptr<EditorEngine> fresh = emptyParagraph();
    typeKey(*fresh);
    clock->advance(c.gap);
    // Only the wall clock jumps here; the steady time keeps the gap just added. A 500ms gap with
    // the wall clock set an hour ahead must stay one step, and a 3s gap with it set an hour back
    // must still give two.
    clock->setWall(clock->wallNow() + c.jump);
    typeKey(*fresh);
    EXPECT_EQ(fresh->history().undoSteps().size(), c.steps) << c.gap.count() << " " << c.jump.count();
  }
}

TEST_F(Engine, APauseSplitsTheStepAndUndoTakesOnlyTheLastPart) {
  type("a", "1");
  clock->advance(1s);
  type("a", "2");
  // The first two keys are 1s apart and share a step. This pause reaches the 2s limit, so "3" gets
  // its own and the first undo leaves "abc12".
  clock->advance(2s);
  type("a", "3");
  EXPECT_EQ(undoSteps(), 2u);
  engine.undo();
  EXPECT_EQ(text("a"), "abc12");
  engine.undo();
  EXPECT_EQ(text("a"), "abc");
  EXPECT_EQ(engine.selection(), std::nullopt);  // the selection before the first keystroke
  engine.redo();
  engine.redo();
  EXPECT_EQ(text("a"), "abc123");
  // Redo also brings back the selection the step ended with: the caret after six characters.
  EXPECT_EQ(engine.selection(), DocSelection::collapsed({"a", 6}));
}

TEST_F(Engine, GroupKeysAndGroupingsSeparateSteps) {
  type("a", "1");
  type("b", "2");
  EXPECT_EQ(undoSteps(), 2u);
  type("b", "3", UndoGrouping::separate);
  EXPECT_EQ(undoSteps(), 3u);
  type("b", "4", UndoGrouping::typing);
  EXPECT_EQ(undoSteps(), 4u);  // a separate step does not take typing
  // Closing the group by hand splits the typing although block, grouping and time would all let
  // the next key join.
  engine.history().breakGroup();
  type("b", "5");
  EXPECT_EQ(undoSteps(), 5u);
}

TEST_F(Engine, ACompositionIsOneStepHoweverLong) {
  for (int i = 0; i < 6; ++i) {
    type("a", "k", UndoGrouping::composing);
    // The pause is far beyond the typing window, which shows that composing edits are not split by
    // time.
    clock->advance(10s);
    engine.select(DocSelection::collapsed({"a", 4 + i}), /*keepGroup=*/true);
  }
  EXPECT_EQ(undoSteps(), 1u);
  // Typing does not join a composition's step, even on the same block and with the same group key.
  type("a", "t");
  EXPECT_EQ(undoSteps(), 2u);
  engine.undo();
  engine.undo();
  EXPECT_EQ(text("a"), "abc");
}

TEST_F(Engine, RecordingEmptiesTheRedoListUnlessNotRecorded) {
  type("a", "1");
  type("b", "2");
  engine.undo();
  ASSERT_TRUE(engine.history().canRedo());
  // An edit that is not recorded leaves the redo list alone; the recorded one further down empties
  // it.
  type("a", "x", UndoGrouping::none);
  EXPECT_TRUE(engine.history().canRedo());
  type("a", "y");
  EXPECT_FALSE(engine.history().canRedo());
}

TEST_F(Engine, AnEditWithoutOperationsOnlyMovesTheSelection) {
  int calls = 0;
  engine.addListener([&](const TransactionPtr&) { ++calls; });
  const DocSelection wanted{{"a", 1}, {"b", 99}};  // taken as returned, not resolved
  // With no operations there is no transaction: the result is null, and listeners, history and the
  // unconfirmed list see nothing. The selection is still set.
  EXPECT_EQ(engine.edit([&](TransactionBuilder&) { return std::optional<DocSelection>(wanted); }), nullptr);
  EXPECT_EQ(engine.selection(), wanted);
  EXPECT_TRUE(engine.unconfirmed().empty());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(engine.history().canUndo());
}

TEST_F(Engine, AFailingEditLeavesNoTrace) {
  type("a", "1");
  engine.select(DocSelection::collapsed({"a", 1}));
  const std::string before = snapshot();
  int calls = 0;
  engine.addListener([&](const TransactionPtr&) { ++calls; });
  // This command fails by itself after two operations were added. The next one fails inside an
  // operation, since block zz does not exist. In both cases the document, selection, history and
  // unconfirmed list must be as before, and no listener is called.
  EXPECT_THROW(engine.edit([](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<ReplaceRuns>("a", 0, 2, runs("Z"));
    builder.add<RemoveSubtree>("b");
    throw std::runtime_error("command failed");
  }),
               std::runtime_error);
  EXPECT_THROW(engine.edit([](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<ReplaceRuns>("a", 0, 2, runs("Z"));
    builder.add<MoveBlock>("zz", std::nullopt, 0);
    return std::nullopt;
  }),
               DocumentInvariantError);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(engine.selection(), DocSelection::collapsed({"a", 1}));
  EXPECT_EQ(undoSteps(), 1u);
  EXPECT_EQ(engine.unconfirmed().size(), 1u);
  EXPECT_EQ(calls, 0);
}

TEST_F(Engine, ReadOnlyChangesNothing) {
  type("a", "1");
  engine.setReadOnly(true);
  const std::string before = snapshot();
  // Edit, undo and redo all answer null instead of throwing. The undo step is kept, so it works
  // again once read-only is switched off.
  EXPECT_EQ(type("a", "2"), nullptr);
  EXPECT_EQ(engine.undo(), nullptr);
  EXPECT_EQ(engine.redo(), nullptr);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(undoSteps(), 1u);
  EXPECT_FALSE(engine.history().canRedo());
  engine.setReadOnly(false);
  EXPECT_NE(engine.undo(), nullptr);
}

// A block that became protected after a step (here by an edit the history
// does not hold) is left as it is: undo fails as stale, and so does redo.
TEST_F(Engine, UndoAndRedoLeaveABlockThatBecameProtected) {
  type("a", "1");
  const auto protect = [&](const char* block) {
    engine.edit(
        [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
          // A run of an unknown kind protects the whole block. As the edit is not recorded, the
          // step for "1" is still the next one to undo.
          builder.add<ReplaceRuns>(block, 0, 0, Runs{Run::fromJson(parseJson("{'kind':'sticker'}"))});
          return std::nullopt;
        },
        UndoGrouping::none);
  };
  protect("a");
  std::string before = snapshot();
  try {
    engine.undo();
    FAIL() << "undo over a protected block";
  } catch (const StaleUndoError& error) {
    EXPECT_EQ(describe(error), "StaleUndoError: ProtectedContentError: block a is protected");
  }
  EXPECT_EQ(snapshot(), before);
  // The failed step is not moved over to the redo list.
  EXPECT_FALSE(engine.history().canRedo());

  // For redo the order is turned round: the step is undone first, and the block becomes protected
  // while the step waits on the redo list.
  type("b", "2");
  engine.undo();
  protect("b");
  before = snapshot();
  EXPECT_THROW(engine.redo(), StaleUndoError);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Engine, AStaleStepIsDroppedAndTheNextUndoGoesFurtherBack) {
  type("a", "1");
  type("b", "2");
  engine.edit(
      [](TransactionBuilder& builder) -> std::optional<DocSelection> {
        // The removal is not recorded, so the history still holds the typing step for a block that
        // no longer exists.
        builder.add<RemoveSubtree>("b");
        return std::nullopt;
      },
      UndoGrouping::none);
  const std::string before = snapshot();
  try {
    engine.undo();
    FAIL() << "undo of a step whose block is gone";
  } catch (const StaleUndoError& error) {
    EXPECT_EQ(describe(error), "StaleUndoError: DocumentInvariantError: Unknown block b");
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(engine.history().canRedo());
  // The failed undo dropped b's step, leaving only a's. Without that, every further undo would
  // fail on the same step and never reach the older one.
  EXPECT_EQ(undoSteps(), 1u);
  engine.undo();
  EXPECT_EQ(text("a"), "abc");
  ASSERT_EQ(engine.history().redoSteps().size(), 1u);
  EXPECT_EQ(engine.history().redoSteps().back().groupKey, std::optional<std::string>("type:a"));
}

TEST_F(Engine, TheHistoryKeepsFiveHundredSteps) {
  for (int i = 0; i < 501; ++i)
    type("a", "k", UndoGrouping::separate);
  EXPECT_EQ(undoSteps(), 500u);
  while (engine.history().canUndo())
    engine.undo();
  EXPECT_EQ(text("a"), "abck");  // the first keystroke is beyond the history
}

TEST_F(Engine, SelectClosesTheGroupOnlyOnARealChange) {
  type("a", "1");
  engine.setPendingMarks(Marks{{"bold", Json(true)}});
  // Selecting what is already selected is no change, so both the typing group and the pending
  // marks stay.
  engine.select(engine.selection());
  type("a", "2");
  EXPECT_EQ(undoSteps(), 1u);
  EXPECT_TRUE(engine.pendingMarks().has_value());
  // A real move with keepGroup spares the group and the marks; the same kind of move without it,
  // further down, ends both.
  engine.select(DocSelection::collapsed({"b", 1}), /*keepGroup=*/true);
  EXPECT_TRUE(engine.pendingMarks().has_value());
  type("a", "3");
  EXPECT_EQ(undoSteps(), 1u);
  engine.select(DocSelection::collapsed({"b", 2}));
  EXPECT_FALSE(engine.pendingMarks().has_value());
  type("a", "4");
  EXPECT_EQ(undoSteps(), 2u);
  // If either end lies in an unknown block, the whole selection becomes empty. Offsets outside a
  // known block are pulled to its nearest end instead: 99 in "xyz" becomes 3, and -1 becomes 0.
  engine.select(DocSelection{{"b", 99}, {"gone", 0}});
  EXPECT_EQ(engine.selection(), std::nullopt);
  engine.select(DocSelection{{"b", 99}, {"a", -1}});
  EXPECT_EQ(engine.selection(), (DocSelection{{"b", 3}, {"a", 0}}));
}

TEST_F(Engine, ConfirmForgetsTheOldestUnconfirmed) {
  type("a", "1");
  type("a", "2");
  engine.undo();  // replays are unconfirmed too
  // Transactions are counted here, not undo steps: the two keys share one step, and its undo adds
  // a third transaction.
  ASSERT_EQ(engine.unconfirmed().size(), 3u);
  engine.confirm(-1);
  EXPECT_EQ(engine.unconfirmed().size(), 3u);
  // Dropping one from the old end makes the second key the front, inserted at 4 behind "abc1". A
  // count below zero drops nothing, and one larger than the list empties it.
  engine.confirm(1);
  EXPECT_EQ(engine.unconfirmed().front()->operations.front()->toString(), "ReplaceRuns(a, 4..4, \"2\")");
  engine.confirm(3);
  EXPECT_TRUE(engine.unconfirmed().empty());
}

TEST_F(Engine, EveryListenerHearsAnEditEvenWhenOneThrows) {
  std::vector<std::string> heard;
  EditorEngine::ListenerId self = 0;
  engine.addListener([&](const TransactionPtr&) { heard.push_back("first"); });
  self = engine.addListener([&](const TransactionPtr&) {
    heard.push_back("throws");
    // The listener removes itself while the engine is calling the listeners, which must not make
    // the engine skip those after it.
    engine.removeListener(self);
    throw std::runtime_error("listener one");
  });
  engine.addListener([&](const TransactionPtr&) {
    heard.push_back("also throws");
    throw std::logic_error("listener two");
  });
  engine.addListener([&](const TransactionPtr& transaction) {
    heard.push_back("save " + transaction->changeSet.toString());
  });
  try {
    type("a", "1");
    FAIL();
  } catch (const std::runtime_error& error) {
    // The first exception reaches the caller, but only after the remaining listeners have been
    // called; the second one is not reported.
    EXPECT_STREQ(error.what(), "listener one");
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "throws", "also throws",
                                             "save ChangeSet(tx: null, +{} ~{a} -{})"}));
  // The edit stands despite the failing listeners: the text, the undo step and the unconfirmed
  // transaction are all there.
  EXPECT_EQ(text("a"), "abc1");
  EXPECT_EQ(undoSteps(), 1u);
  EXPECT_EQ(engine.unconfirmed().size(), 1u);

  heard.clear();
  // The listener that threw first has removed itself, so now the other exception comes through,
  // and not as StaleUndoError. The undo itself has happened and can be redone.
  EXPECT_THROW(engine.undo(), std::logic_error);  // a listener's failure is not a stale step
  EXPECT_EQ(text("a"), "abc");
  EXPECT_TRUE(engine.history().canRedo());
  EXPECT_EQ(heard.size(), 3u);
}

// Random edits, undos and redos against a model of the two histories kept
// as whole document states. Typing edits (one group key, well within the
// typing window) join the open typing step; an undo or redo that happens
// closes it.
TEST(EngineModel, UndoAndRedoFollowAModelOfStates) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    EditorEngine engine(EditorDocument::fromStateData(testkit::documentData(25, seed)));
    auto snapshot = [&] { return canonical::canonicalJson(engine.document().toStateData(Json::object())); };
    // A step that leaves a block protected cannot be undone (the block is
    // left alone), so the model's edits keep every block editable.
    testing::RandomEdits edits(const_cast<EditorDocument&>(engine.document()), seed,
                               testing::RandomEdits::Protection::keepEditable);
    testkit::Rng rng(seed * 31);
    // Here past holds the state before each undo step and future the states that were undone, both
    // with the nearest one last.
    std::vector<std::string> past;
    std::vector<std::string> future;
    std::string current = snapshot();
    bool typingOpen = false;
    std::string trace;
    for (int step = 0; step < 120; ++step) {
      const auto action = rng.below(4);
      // Actions 0 and 1 edit, 2 undoes and 3 redoes, so about half of the steps are edits.
      if (action < 2) {
        OperationPtr operation = edits.next();
        const bool typing = rng.chance(50);
        engine.edit(
            [&](TransactionBuilder& builder) -> std::optional<DocSelection> {
              builder.add(operation);
              return std::nullopt;
            },
            typing ? UndoGrouping::typing : UndoGrouping::separate, std::string("type:x"));
        // A typing edit that joins the open step adds no state, as the one before the group is
        // already stored. Two joined edits taking S0 to S1 to S2 leave only S0 in past, so one
        // undo goes from S2 straight to S0.
        if (!(typing && typingOpen)) past.push_back(current);
        typingOpen = typing;
        future.clear();
        current = snapshot();
      } else if (action == 2) {
        const bool any = engine.undo() != nullptr;
        // The engine must return null exactly when the model has nothing to undo. Such an empty
        // undo leaves the typing group open.
        ASSERT_EQ(any, !past.empty());
        if (any) {
          typingOpen = false;
          future.push_back(current);
          current = past.back();
          past.pop_back();
        }
      } else {
        const bool any = engine.redo() != nullptr;
        ASSERT_EQ(any, !future.empty());
        if (any) {
          typingOpen = false;
          past.push_back(current);
          current = future.back();
          future.pop_back();
        }
      }
      // The trace lists the actions so far, with "t" for typing and "s" for separate edits: "0t 1s
      // 2 " is a typing edit, a separate one and an undo.
      trace += std::to_string(action) + (action < 2 ? (typingOpen ? "t " : "s ") : " ");
      ASSERT_EQ(snapshot(), current) << "seed " << seed << " step " << step << ": " << trace;
      ASSERT_TRUE(engine.document().validate().empty());
    }
  }
}

}  // namespace
}  // namespace vardle::editor
