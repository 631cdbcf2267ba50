/*
 * Checks the commands that change task blocks: field updates, status changes, completion with
 * children, recurring tasks, toggles and subtasks. Commands take block ids or the engine's
 * selection and report in two ways: a null pointer when there is nothing to change, and a
 * TaskCommandError when the request is invalid. Tests of refusals write the tree before and after
 * and expect the same text. Completion times come from the tree's manual clock, which stands still
 * unless a test advances it, so exact stamps can be compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_tree_notation.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/task_commands.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

// Runs the command and compares the message both bare and as describe() prints it. If nothing is
// thrown, ADD_FAILURE records that and lets the test go on; an exception of another type is not
// caught here.
template <typename Command>
void expectTaskError(Command&& command, const std::string& message) {
  try {
    command();
    ADD_FAILURE() << "no TaskCommandError, expected " << message;
  } catch (const TaskCommandError& error) {
    EXPECT_EQ(error.what(), message);
    EXPECT_EQ(describe(error), "TaskCommandError: " + message);
  }
}

// Dereferences the result of taskOf unchecked, so the id has to name a task.
Json status(const EditorDocument& document, const char* id) { return taskOf(document, id)->get("status"); }
Json completedAt(const EditorDocument& document, const char* id) {
  return taskOf(document, id)->get("completedAt");
}

// Works on its own copy and returns it, so calls can be nested to set several fields in one
// update.
JsonObject withField(JsonObject fields, const char* key, Json value) {
  fields.set(key, std::move(value));
  return fields;
}

TEST(TaskCommands, UpdateValidatesAndStampsCompletion) {
  TreeEngine tree("task#t ^a ; x#p");
  // An updater that returns the fields as it got them leads to no edit.
  EXPECT_EQ(updateTask(tree.engine(), "t", [](JsonObject f) { return f; }), nullptr);
  ASSERT_NE(updateTask(tree.engine(), "t", [](JsonObject f) { return withField(f, "status", Json("done")); }),
            nullptr);
  EXPECT_EQ(completedAt(tree.document(), "t"), Json("2026-01-01T00:00:00.000Z"));
  // A completion time passed in together with an open status is dropped: the key stays, its value
  // becomes null.
  updateTask(tree.engine(), "t", [](JsonObject f) {
    return withField(withField(f, "status", Json("todo")), "completedAt", Json("2026-02-02T00:00:00.000Z"));
  });
  EXPECT_TRUE(completedAt(tree.document(), "t").isNull());
  EXPECT_TRUE(taskOf(tree.document(), "t")->contains("completedAt"));

  const std::string before = tree.write();
  // An updater has to hand back the full set of fields; leaving one out is refused, not filled in.
  expectTaskError(
      [&] {
        updateTask(tree.engine(), "t", [](JsonObject f) {
          f.erase("reminders");
          return f;
        });
      },
      "Task fields incomplete");
  // The message prints the offending JSON value itself, so a number shows as 3 and a missing value
  // as null.
  expectTaskError(
      [&] { updateTask(tree.engine(), "t", [](JsonObject f) { return withField(f, "status", Json(3)); }); },
      "Unknown task status 3");
  expectTaskError(
      [&] { updateTask(tree.engine(), "t", [](JsonObject f) { return withField(f, "priority", Json()); }); },
      "Unknown task priority null");
  expectTaskError([&] { setTaskStatus(tree.engine(), "t", "later"); }, "Unknown task status later");
  // An id that is not in the document and a block that is no task get different messages.
  expectTaskError([&] { setTaskStatus(tree.engine(), "nope", "done"); }, "Task nope is not in this document");
  expectTaskError([&] { setTaskStatus(tree.engine(), "p", "done"); }, "Block p is no editable task");
  EXPECT_EQ(tree.write(), before);
}

TEST(TaskCommands, StatusChanges) {
  TreeEngine tree("task#a a ; done#b b ; task#c c");
  const std::size_t steps = tree.engine().history().undoSteps().size();
  // b is done already, so no undo step may appear.
  EXPECT_EQ(setTaskStatus(tree.engine(), "b", "done"), nullptr);
  EXPECT_EQ(tree.engine().history().undoSteps().size(), steps);
  // Three tasks change within a single undo step. Moving b from done to blocked also clears its
  // completion time.
  ASSERT_NE(setTasksStatus(tree.engine(), {"a", "b", "c"}, "blocked"), nullptr);
  EXPECT_EQ(tree.engine().history().undoSteps().size(), steps + 1);
  EXPECT_EQ(status(tree.document(), "b"), Json("blocked"));
  EXPECT_TRUE(completedAt(tree.document(), "b").isNull());
  const std::string before = tree.write();
  // One unknown id makes the whole call fail, although the valid id comes first.
  expectTaskError(
      [&] {
        setTasksStatus(tree.engine(), {"a", "zz"}, "todo");
      },
      "Task zz is not in this document");
  EXPECT_EQ(tree.write(), before);

  TreeEngine finished("done#a a ; task#b b");
  updateTask(finished.engine(), "b", [](JsonObject f) { return withField(f, "status", Json("cancelled")); });
  EXPECT_EQ(completeTasks(finished.engine(), {"a", "b"}), nullptr);
  ASSERT_NE(toggleTaskDone(finished.engine(), "b"), nullptr);
  EXPECT_EQ(status(finished.document(), "b"), Json("todo"));
  EXPECT_TRUE(completedAt(finished.document(), "b").isNull());
}

TEST(TaskCommands, CompletionWithChildrenSharesOneInstant) {
  TreeEngine tree("task#a a ; >done#b b ; >>task#c c ; >p d ; task#e e");
  // Moves the clock 1.5 seconds past the moment at which b was stamped, so that old and new stamps
  // differ.
  tree.clock->advance(std::chrono::milliseconds(1500));
  // Reaches c through b even though b is done already. b keeps its earlier stamp, a and c share
  // the new one, and the sibling e stays open.
  ASSERT_NE(completeTaskWithChildren(tree.engine(), "a"), nullptr);
  EXPECT_EQ(tree.write(), "done a ; >done b ; >>done c ; >p d ; task e");
  EXPECT_EQ(completedAt(tree.document(), "a"), Json("2026-01-01T00:00:01.500Z"));
  EXPECT_EQ(completedAt(tree.document(), "c"), completedAt(tree.document(), "a"));
  EXPECT_EQ(completedAt(tree.document(), "b"), Json("2026-01-01T00:00:00.000Z"));
  EXPECT_EQ(openTaskDescendants(tree.document(), "e"), std::vector<std::string>{});
}

// Holds a tree in which the recurring task r sits between its parent's text and a sibling
// paragraph, along with a callback that supplies the next occurrence.
class Recurring : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so the tree already contains r here.
  Recurring() {
    updateTask(tree.engine(), "r", [](JsonObject f) {
      return withField(f, "recurrence", testing::parseJson("{'enabled':true,'rule':'daily'}"));
    });
  }

  // Builds an open task with default fields. With the same id and text it gives an identical block
  // each time, which the check for repeated occurrences relies on.
  static Json occurrence(const char* id, const char* text) {
    JsonObject attrs;
    attrs.set("task", Json(newTaskFields()));
    return Block(id, "task", attrs, freezeRuns(testing::runs(text))).toJson();
  }

  TreeEngine tree{"p a ; >task#r ^r ; >p z"};
  int calls = 0;
  NextOccurrence next = [this](const Block& task) {
    ++calls;
    EXPECT_EQ(taskOf(tree.document(), task.id())->get("status"), Json("todo"));
    return occurrence("occ", "r");
  };
};

TEST_F(Recurring, CompletionInsertsTheNextOccurrenceAfterTheTask) {
  ASSERT_NE(completeTasks(tree.engine(), {"r"}, next), nullptr);
  EXPECT_EQ(tree.write(), "p a ; >done ^r ; >task r ; >p z");
  // Completion and inserted occurrence form one step, so a single undo takes back both.
  tree.engine().undo();
  EXPECT_EQ(tree.write(), "p a ; >task ^r ; >p z");
  ASSERT_NE(toggleTaskDone(tree.engine(), "r", next), nullptr);
  EXPECT_EQ(tree.write(), "p a ; >done ^r ; >task r ; >p z");
  // Reopened and completed again: the identical occurrence is not repeated.
  toggleTaskDone(tree.engine(), "r", next);
  toggleTaskDone(tree.engine(), "r", next);
  EXPECT_EQ(tree.write(), "p a ; >done ^r ; >task r ; >p z");
}

TEST_F(Recurring, RefusalsLeaveTheTaskOpen) {
  const std::string before = tree.write();
  expectTaskError([&] { completeTasks(tree.engine(), {"r"}); }, "Recurring task needs its next occurrence");
  // b1 is the id of the paragraph above the task. An occurrence may not reuse the id of a block
  // with different content.
  expectTaskError(
      [&] { completeTasks(tree.engine(), {"r"}, [](const Block&) { return occurrence("b1", "x"); }); },
      "Conflicting existing occurrence");
  expectTaskError(
      [&] {
        completeTasks(tree.engine(), {"r"}, [](const Block&) { return Block("o", "paragraph").toJson(); });
      },
      "Next occurrence must be a single task");
  EXPECT_EQ(tree.write(), before);
  // A null result from the callback is a valid answer: the task is completed and nothing follows
  // it.
  ASSERT_NE(completeTasks(tree.engine(), {"r"}, [](const Block&) { return Json(); }), nullptr);
  EXPECT_EQ(tree.write(), "p a ; >done ^r ; >p z");
}

TEST(TaskCommands, SelectionAndToggles) {
  TreeEngine tree("task#a x[y ; task#b ]z ; p q");
  // The selection ends at offset 0 of b and covers none of its text, so b is left out. A bare
  // caret at that same offset does count b.
  EXPECT_EQ(selectedTaskIds(tree.engine()), std::vector<std::string>{"a"});
  tree.engine().select(DocSelection::collapsed({"b", 0}));
  EXPECT_EQ(selectedTaskIds(tree.engine()), std::vector<std::string>{"b"});

  TreeEngine mixed("p [a ; done b]");
  // While a selected block is no task yet, the toggle turns it into one and leaves the done task
  // as it is. Once both are tasks, it turns them into paragraphs.
  ASSERT_NE(toggleTaskBlocks(mixed.engine()), nullptr);
  EXPECT_EQ(mixed.write(), "task [a ; done b]");
  toggleTaskBlocks(mixed.engine());
  EXPECT_EQ(mixed.write(), "p [a ; p b]");

  TreeEngine code("code ^a");
  EXPECT_EQ(toggleTodoMarker(code.engine()), nullptr);
  TreeEngine todos("todo [a ; p b]");
  toggleTodoMarker(todos.engine());
  EXPECT_EQ(todos.write(), "todo [a ; todo b]");
  toggleTodoMarker(todos.engine());
  EXPECT_EQ(todos.write(), "p [a ; p b]");
}

TEST(TaskCommands, Subtasks) {
  TreeEngine tree("task#t a^ ; >task b ; x#p");
  // The new task becomes the last child, after b, and takes the caret. Empty text has to give a
  // block without runs, not one with an empty run.
  ASSERT_NE(insertSubtask(tree.engine(), "t", u""), nullptr);
  EXPECT_EQ(tree.write(), "task a ; >task b ; >task ^ ; x");
  EXPECT_TRUE(tree.document().block("n1").runs().empty());
  insertSubtask(tree.engine(), "t", u"cd");
  EXPECT_EQ(tree.write(), "task a ; >task b ; >task ; >task cd^ ; x");
  expectTaskError([&] { insertSubtask(tree.engine(), "p", u"x"); }, "Block p is no editable task");
}

}  // namespace
}  // namespace vardle::editor
