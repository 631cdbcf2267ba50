/*
 * Exercises the state behind the task list: the query and selection held in a container, the
 * keeper that moves the query to and from a store per vault, and the two caches. A task list and a
 * query go through the row cache, and the rows it returns are the input of the item cache, so the
 * object identity of each result matters as much as its content. Tests that need a container make
 * their own, and the keeper's store is a local map with a write counter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_state/container.h"
#include "desktop_state/vault_session.h"
#include "desktop_tasks/task_list_state.h"
#include "task_due_fixtures.h"
#include "vardle_testkit/temporary_vault.h"

namespace qavro::tasks {
namespace {

using testing::dateDue;
using testing::utc;

TaskProjection listedTask(const std::string& id, Json due = Json()) {
  TaskProjection row;
  row.documentId = Json("doc");
  row.taskId = id;
  row.title = id;
  row.status = Json("todo");
  row.due = std::move(due);
  row.projectIds = Json(vardle::JsonArray{});
  row.topicIds = Json(vardle::JsonArray{});
  row.assigneeIds = Json(vardle::JsonArray{});
  return row;
}

TEST(TaskListStateHolders, ControllersReplaceTheQueryAndTheSelection) {
  state::Container container;
  auto& queries = container.notifier(task_list_state::taskListQueryProvider);
  EXPECT_EQ(container.read(task_list_state::taskListQueryProvider), TaskListQuery{});
  TaskFilters filters;
  filters.status = "todo";
  queries.setView(TaskView::today);
  queries.setGroup(TaskGroup::date);
  // The setter returns the resulting query, so this one comparison also shows that each of the
  // three setters left the other parts alone.
  EXPECT_EQ(queries.setFilters(filters), (TaskListQuery{TaskView::today, TaskGroup::date, filters}));

  auto& selection = container.notifier(task_list_state::taskSelectionProvider);
  int heard = 0;
  auto subscription =
      container.listen(task_list_state::taskSelectionProvider, [&](const TaskSelection&) { ++heard; });
  selection.toggle("a", true);
  selection.toggle("b", true);
  selection.toggle("a", false);
  EXPECT_EQ(*selection.state(), (std::unordered_set<std::string>{"b"}));
  // "zz" was not selected, and removing it is harmless.
  selection.removeAll({"b", "zz"});
  EXPECT_TRUE(selection.state()->empty());
  // Clearing an already empty selection still notifies: three toggles, removeAll and this call
  // make the five.
  selection.clear();
  EXPECT_EQ(heard, 5);  // a new set after every change
}

TEST(TaskQueryKeeperTest, RestoresPerVaultAndWritesOnlyRealChanges) {
  state::Container container;
  TaskViewMap stored = {{"vault-a", {{"view", "today"}, {"group", "date"}}},
                        {"vault-b", {{"view", "no such view"}, {"nested", "1"}}}};
  int writes = 0;
  // The first callback reads the whole map and the second replaces it. Both capture locals by
  // reference, so the keeper is declared after them and is destroyed first.
  TaskQueryKeeper keeper(container, {[&] { return stored; },
                                     [&](TaskViewMap next) {
                                       ++writes;
                                       stored = std::move(next);
                                     }});
  keeper.restore("vault-a");
  EXPECT_EQ(container.read(task_list_state::taskListQueryProvider).view, TaskView::today);
  EXPECT_EQ(writes, 0);  // restoring stores nothing
  auto& queries = container.notifier(task_list_state::taskListQueryProvider);
  queries.setView(TaskView::today);  // unchanged
  EXPECT_EQ(writes, 0);
  queries.setView(TaskView::done);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(stored.at("vault-a").at("view"), "done");
  // The same query again, or a store equal to the entry, writes nothing.
  queries.setGroup(TaskGroup::date);
  EXPECT_EQ(writes, 1);
  // Puts the outcome of the next change into the store beforehand. The keeper last wrote the group
  // "date", so it can only stay quiet here by comparing with the stored entry.
  stored["vault-a"] = {{"view", "done"}, {"group", "none"}};
  queries.setGroup(TaskGroup::none);
  EXPECT_EQ(writes, 1);

  stored["vault-c"] = {{"view", "done"}, {"projectId", "deleted"}, {"status", "done"}};
  // The predicate tells whether an id still exists. "deleted" fails it, so the project filter goes
  // while the status filter stays. The pruned query is not written back either: the count remains
  // 1.
  keeper.restore("vault-c", [](const std::string& id) { return id != "deleted"; });
  EXPECT_FALSE(container.read(task_list_state::taskListQueryProvider).filters.projectId);
  EXPECT_EQ(container.read(task_list_state::taskListQueryProvider).filters.status, "done");
  EXPECT_EQ(writes, 1);
  keeper.restore("vault-b");  // broken entry: the default query
  EXPECT_EQ(container.read(task_list_state::taskListQueryProvider), TaskListQuery{});
  keeper.restore("vault-b");
  // Restoring a vault that has no entry must not create one, which the last line of the test
  // checks.
  keeper.restore("vault-new");
  EXPECT_EQ(writes, 1);
  // From here on, a change of the query no longer reaches the store.
  keeper.beginDisposal();
  queries.setView(TaskView::inbox);
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(stored.contains("vault-new"));
}

TEST(TaskListCaches, SameInputsSameObjectsAndAMinuteTurnRecomputes) {
  auto tasks = std::make_shared<const std::vector<TaskProjection>>(
      std::vector<TaskProjection>{listedTask("late", dateDue("2024-05-10")), listedTask("other")});
  TaskRowsCache rows;
  TaskItemsCache items;
  const TaskListQuery today{TaskView::today, TaskGroup::none, {}};
  const auto nameOf = [](const std::string& id) { return id; };
  // 21:59:30Z is 23:59:30 in Berlin: the task is due today.
  const Instant before = utc("2024-05-10T21:59:30Z");
  // The second call is 20 seconds later, 23:59:50 in Berlin and thus within the same minute, so
  // the cache has to return the same object.
  const auto first = rows.rows(tasks, today, nullptr, nullptr, "Europe/Berlin", before);
  EXPECT_EQ(rows.rows(tasks, today, nullptr, nullptr, "Europe/Berlin", before + std::chrono::seconds(20)),
            first);
  const auto firstItems = items.items(first, nullptr, TaskView::today, TaskGroup::none, before, nameOf);
  EXPECT_EQ(items.items(first, nullptr, TaskView::today, TaskGroup::none, before, nameOf), firstItems);
  // One heading and one row: "other" has no due value, so the today view leaves it out. ASSERT
  // stops the test here, since front() needs a non-empty list.
  ASSERT_EQ(firstItems->size(), 2u);
  EXPECT_EQ(std::get<std::string>(firstItems->front()), "Heute");

  // After midnight in Berlin the same task moves to "Überfällig".
  const Instant after = utc("2024-05-10T22:00:10Z");
  const auto second = rows.rows(tasks, today, nullptr, nullptr, "Europe/Berlin", after);
  EXPECT_NE(second, first);
  const auto secondItems = items.items(second, nullptr, TaskView::today, TaskGroup::none, after, nameOf);
  EXPECT_EQ(std::get<std::string>(secondItems->front()), "Überfällig");
  // Another task list object recomputes too.
  auto copy = std::make_shared<const std::vector<TaskProjection>>(*tasks);
  // The copy has equal content, but rows refer to tasks by pointer, so a result made from one list
  // cannot stand in for another.
  EXPECT_NE(rows.rows(copy, today, nullptr, nullptr, "Europe/Berlin", after), second);
}

TEST(TaskListStateHolders, SelectionStartsOverWhenTheVaultFolderChanges) {
  state::Container container;
  auto& sessions = container.notifier(state::vault_session::vaultSessionProvider);
  // Each call makes a new session object, so two sessions for one folder differ only in identity.
  // The selection has to go by the folder.
  const auto sessionAt = [](const std::string& folder) {
    return std::make_shared<const state::VaultSession>(folder, nullptr, nullptr, nullptr,
                                                       std::make_shared<const state::VaultContents>());
  };
  sessions.set(sessionAt("/vaults/one"));
  container.notifier(task_list_state::taskSelectionProvider).toggle("a", true);
  sessions.set(sessionAt("/vaults/one"));  // a reload keeps it
  EXPECT_EQ(container.read(task_list_state::taskSelectionProvider)->size(), 1u);
  sessions.set(sessionAt("/vaults/two"));
  EXPECT_TRUE(container.read(task_list_state::taskSelectionProvider)->empty());
  // Selects again, so that closing the session has something to clear.
  container.notifier(task_list_state::taskSelectionProvider).toggle("b", true);
  sessions.close();
  EXPECT_TRUE(container.read(task_list_state::taskSelectionProvider)->empty());
}

TEST(TaskListQueryTest, FiltersOfVanishedEntitiesAreDropped) {
  TaskFilters filters;
  filters.projectId = "gone";
  filters.topicId = "kept";
  filters.personId = "gone-too";
  filters.status = "todo";
  // rfind with position 0 matches at the start only, so the predicate rejects ids beginning with
  // "gone": "gone-too" is dropped and "kept" stays. The status refers to no entity and is left as
  // it is.
  const TaskFilters pruned =
      withoutMissingEntities(filters, [](const std::string& id) { return id.rfind("gone", 0) != 0; });
  EXPECT_FALSE(pruned.projectId);
  EXPECT_EQ(pruned.topicId, "kept");
  EXPECT_FALSE(pruned.personId);
  EXPECT_EQ(pruned.status, "todo");
}

TEST(TaskFilterNames, OneHeadGivesItsTitleElseAConflict) {
  EXPECT_EQ(taskFilterName(nullptr, "p"), "Konflikt");
  vardle::testkit::TemporaryVault vault;
  const auto graph = vault.graph();
  const Json data = graph->heads(vault.inboxId).front()->state()["data"];
  // The name may sit in either field, so the expected text is read from the same head and not
  // written out here. An id without a head, like a null graph, gives the conflict text.
  const Json& title = data["title"].isString() ? data["title"] : data["name"];
  ASSERT_TRUE(title.isString());
  EXPECT_EQ(taskFilterName(graph.get(), vault.inboxId), title.asString());
  EXPECT_EQ(taskFilterName(graph.get(), "no-such-object"), "Konflikt");
}

}  // namespace
}  // namespace qavro::tasks
