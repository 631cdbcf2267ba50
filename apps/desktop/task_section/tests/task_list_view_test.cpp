// The task list screen over rows made here: the new-task action's two forms
// around 1000 pixels, what a conflicted and a read-only row offer, the
// second line, Ctrl+Enter, the selection bar and the empty texts.

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "desktop_task_section/task_list_view.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/select.h"
#include "desktop_ui/toggles.h"
#include "desktop_ui_testing/harness.h"

// Drives a TaskListView in a shown window with synthetic rows and checks what it builds and which
// actions it fires. A test sets the query and selection through notifiers on the fixture's
// container, calls make() to present the rows, acts on widgets found by key, then reads back the
// recorded calls or the widgets. The actions only record, so a row keeps its status after an
// action fires. After a change to the query or the window size, flush() has to run before the
// result is checked. This static registers the UI environment before the tests run, and GoogleTest
// takes ownership of it.
static auto* const taskSectionUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new qavro::ui::testing::UiEnvironment);

namespace qavro::task_section {
namespace {

using vardle::Json;
namespace tls = tasks::task_list_state;

// 2026-03-10 12:00 UTC.
const tasks::Instant kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(12);

// Gives each row a document of its own, "a" becoming "doc-a", and fills the list fields with empty
// JSON arrays. Tests then overwrite just the fields they are about.
Row taskRow(const std::string& id, const std::string& title, const std::string& status = "todo") {
  Row row;
  row.documentId = Json("doc-" + id);
  row.taskId = id;
  row.title = title;
  row.status = Json(status);
  row.priority = Json("none");
  row.documentType = Json("note");
  row.projectIds = Json::array();
  row.topicIds = Json::array();
  row.assigneeIds = Json::array();
  row.reminders = Json::array();
  return row;
}

class TaskListViewTest : public ui::testing::UiTest {
 protected:
  // The width of 1200 is above the 1000 pixel switch, so tests that don't resize get the wide form
  // of the screen.
  TaskListViewTest() {
    window().resize(1200, 700);
    showWindow();
  }

  // Each recorded action appends one line to calls, so comparing the whole vector also proves that
  // nothing else fired. personName is a lookup and records nothing: "p1" gives "Person p1".
  TaskListActions recording() {
    TaskListActions actions;
    actions.openTask = [this](const Row& row) { calls.push_back("open " + row.taskId); };
    actions.setStatus = [this](const Row& row, const std::string& status) {
      calls.push_back("status " + row.taskId + " " + status);
    };
    // The ids come in an unordered set, so only their number is recorded, which keeps the entry
    // independent of iteration order.
    actions.editSelected = [this](std::unordered_set<std::string> ids, const std::string& action) {
      calls.push_back("bulk " + std::to_string(ids.size()) + " " + action);
    };
    actions.createTaskInInbox = [this] { calls.push_back("create"); };
    actions.personName = [](const std::string& id) { return "Person " + id; };
    return actions;
  }

  // Builds a view, presents the rows and lets it settle. Query and selection set on the container
  // beforehand are therefore in place for the first build. The clock is passed in and stands still
  // at kNow unless a test supplies its own.
  TaskListView* make(
      std::vector<Row> rows, TaskListFlags flags = {.writable = true}, std::vector<std::string> people = {},
      std::function<tasks::Instant()> now = [] { return kNow; }) {
    auto contents = std::make_shared<state::VaultContents>();
    contents->tasks = std::move(rows);
    contents->people = std::move(people);
    // The window is the parent and so owns the view, unless a test deletes it earlier.
    auto* view = new TaskListView(container, recording(), std::move(now), &window());
    // A test may call make() more than once. The layout is created the first time and reused after
    // that.
    if (!window().layout()) new QVBoxLayout(&window());
    window().layout()->addWidget(view);
    view->present(TaskListSource{.contents = contents}, flags);
    flush();
    return view;
  }
  // Alternates event processing with 20 ms steps, 100 ms in all, so that work queued by one round
  // is picked up by a later one.
  void flush() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      advance(std::chrono::milliseconds(20));
    }
  }

  // Holds the query and the selection apart from any view, so both survive when a view is deleted
  // and another is made in the same test.
  state::Container container;
  std::vector<std::string> calls;
};

TEST_F(TaskListViewTest, TheNewTaskActionIsAnIconBelowAThousandPixelsAndALabelledButtonFromThere) {
  // 999 is the widest window that still gets the icon, and 1000 the narrowest that gets the
  // button, so the two sizes pin the boundary from both sides.
  window().resize(999, 700);
  make({taskRow("a", "Brot")});
  EXPECT_NE(qobject_cast<ui::MIconButton*>(byKey<QWidget>("action-new-task")), nullptr);
  window().resize(1000, 700);
  flush();
  EXPECT_EQ(qobject_cast<ui::MIconButton*>(byKey<QWidget>("action-new-task")), nullptr);
  // The null cast above would also hold if the action were absent, so this line proves that it is
  // there in its other form.
  EXPECT_NE(qobject_cast<ui::MButton*>(byKey<QWidget>("action-new-task")), nullptr);
  click(byKey<QWidget>("action-new-task"));
  EXPECT_EQ(calls, std::vector<std::string>{"create"});
}

TEST_F(TaskListViewTest, AConflictedRowShowsKonfliktCannotBeSelectedOrToggledAndStillOpens) {
  Row conflicted = taskRow("c", "Streit");
  conflicted.conflict = true;
  make({conflicted});
  // A conflicted row shows its status as a plain label, whereas the read-only row in the next test
  // has an MSelect under the same kind of key.
  auto* status = byKey<QLabel>("task-row-status-c");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text().toStdString(), l10n::tr("Konflikt"));
  EXPECT_FALSE(byKey<QWidget>("task-select-c")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("task-edit-c")->isEnabled());
  key(byKey<QWidget>("task-focus-c"), Qt::Key_Return, Qt::ControlModifier);
  // Checked before the click, because the click adds an entry of its own.
  EXPECT_TRUE(calls.empty());
  click(byKey<QWidget>("task-open-c"));
  EXPECT_EQ(calls, std::vector<std::string>{"open c"});
}

TEST_F(TaskListViewTest, ReadOnlyKeepsStatusAndDetailsButDisablesSelectionBulkAndNewTask) {
  // The selection is set directly because the row's checkbox is disabled in read-only mode.
  // Without a selected row there would be no bulk actions to look at.
  container.notifier(tls::taskSelectionProvider).toggle("a", true);
  make({taskRow("a", "Brot")}, {.readOnly = true, .writable = true});
  EXPECT_TRUE(byKey<ui::MSelect>("task-row-status-a")->isEnabled());
  EXPECT_TRUE(byKey<QWidget>("task-edit-a")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("task-select-a")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("task-bulk-actions")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("action-new-task")->isEnabled());
}

TEST_F(TaskListViewTest, CtrlEnterCompletesAnOpenTaskAndReopensADoneOne) {
  container.notifier(tls::taskListQueryProvider).setView(tasks::TaskView::open);
  TaskListView* view = make({taskRow("a", "Brot"), taskRow("d", "Fertig", "done")});
  key(byKey<QWidget>("task-focus-a"), Qt::Key_Return, Qt::ControlModifier);
  // Return without Ctrl must add nothing to calls. The exact comparison at the end, with just two
  // entries, covers this.
  key(byKey<QWidget>("task-focus-a"), Qt::Key_Return);
  container.notifier(tls::taskListQueryProvider).setView(tasks::TaskView::done);
  flush();
  // Confirms that the done view lists only "d" before the key is sent to that row.
  ASSERT_EQ(view->items().size(), 1u);
  key(byKey<QWidget>("task-focus-d"), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(calls, (std::vector<std::string>{"status a done", "status d todo"}));
}

// Nothing else rebuilds the screen: the turn of the minute past midnight on
// the view's own timer moves a task due that day into "Überfällig".
TEST_F(TaskListViewTest, TheMinuteTurningPastMidnightMovesATaskDueTodayIntoOverdue) {
  // 12:00 plus 11 h 59 min is 23:59 UTC on 2026-03-10, the last minute in which the task is not
  // yet overdue.
  const tasks::Instant lateEvening = kNow + std::chrono::hours(11) + std::chrono::minutes(59);
  tasks::Instant clock = lateEvening;
  Row row = taskRow("a", "Brot");
  row.due = Json::object({{"kind", "date"}, {"date", "2026-03-10"}, {"timeZone", "UTC"}});
  container.notifier(tls::taskListQueryProvider).setView(tasks::TaskView::overdue);
  // The lambda captures clock by reference, so assigning to clock changes the time the view reads.
  // advance() moves the timers but not this value.
  TaskListView* view = make({row}, {.writable = true}, {}, [&clock] { return clock; });
  EXPECT_TRUE(view->items().empty());
  EXPECT_EQ(window().findChild<QWidget*>("task-open-a"), nullptr);
  // Within the same minute nothing moves.
  advance(std::chrono::seconds(2));
  flush();
  EXPECT_TRUE(view->items().empty());
  // Now 00:00 on 2026-03-11. The assignment alone changes nothing on screen; the view has to read
  // the clock again during the advance that follows.
  clock = lateEvening + std::chrono::minutes(1);
  advance(std::chrono::seconds(2));
  flush();
  ASSERT_EQ(view->items().size(), 1u);
  ASSERT_NE(byKey<QWidget>("task-open-a"), nullptr);
  EXPECT_TRUE(byKey<QWidget>("task-open-a")->property("overdue").toBool());
}

TEST_F(TaskListViewTest, TheSecondLineJoinsOverdueDuePriorityChildrenAndAssignees) {
  Row row = taskRow("a", "Brot");
  row.due = Json::object({{"kind", "date"}, {"date", "2026-03-01"}, {"timeZone", "UTC"}});
  row.priority = Json("high");
  row.openDescendantCount = 2;
  // Only "p1" is among the people passed to make(), so "gone" has to appear as the text for an
  // unavailable person.
  row.assigneeIds = Json::array({"p1", "gone"});
  make({row}, {.writable = true}, {"p1"});
  auto* body = byKey<QWidget>("task-open-a");
  ASSERT_NE(body, nullptr);
  // Name and description are joined so the check doesn't depend on which of the two carries a
  // given part. Each part is looked up separately, which leaves order and separators open.
  const QString line = body->accessibleName() + " " + body->accessibleDescription();
  for (const std::string& part :
       {l10n::tr("Überfällig"), l10n::tr("Hohe Priorität"), l10n::tr("{0} offene Unteraufgaben", {2}),
        l10n::tr("Zuständig: {0}", {"Person p1, " + l10n::tr("Person nicht verfügbar")})})
    EXPECT_TRUE(line.contains(QString::fromStdString(part))) << line.toStdString() << " / " << part;
  EXPECT_TRUE(body->property("overdue").toBool());
  // The line is drawn in the warning colour.
  const QImage image = body->grab().toImage();
  bool warm = false;
  for (int y = 0; y < image.height() && !warm; ++y)
    for (int x = 0; x < image.width() && !warm; ++x) {
      const QColor color = image.pixelColor(x, y);
      // Accepts strong red with medium green and little blue. For example 230,100,40 passes, while
      // a light grey of 220,220,220 fails on green. One such pixel is enough and ends both loops.
      warm = color.red() > 200 && color.green() > 60 && color.green() < 140 && color.blue() < 90;
    }
  EXPECT_TRUE(warm);
}

TEST_F(TaskListViewTest, TheSelectionBarCountsListedTasksAndClearingDropsHiddenOnesToo) {
  auto& selection = container.notifier(tls::taskSelectionProvider);
  selection.toggle("a", true);
  // No row has this id, so it stays in the stored selection but must not count as visible.
  selection.toggle("hidden", true);
  TaskListView* view = make({taskRow("a", "Brot"), taskRow("b", "Milch")});
  EXPECT_EQ(view->visibleSelection(), (std::unordered_set<std::string>{"a"}));
  auto* bar = byKey<QWidget>("task-selection-bar");
  ASSERT_NE(bar, nullptr);
  bool counted = false;
  for (auto* label : bar->findChildren<QLabel*>())
    counted = counted || label->text().toStdString() == l10n::tr("{0} ausgewählt", {1});
  EXPECT_TRUE(counted);
  click(byKey<QWidget>("task-select-b"));
  flush();
  // Two are visible while the container holds three ids, "hidden" among them.
  EXPECT_EQ(view->visibleSelection().size(), 2u);
  click(byKey<QWidget>("task-clear-selection"));
  flush();
  EXPECT_TRUE(container.read(tls::taskSelectionProvider)->empty());
  // findChild also returns hidden widgets, so the bar must be gone from the window and not merely
  // invisible.
  EXPECT_EQ(window().findChild<QWidget*>("task-selection-bar"), nullptr);
}

TEST_F(TaskListViewTest, EmptyViewsSayWhy) {
  container.notifier(tls::taskListQueryProvider).setView(tasks::TaskView::openPoints);
  make({});
  auto* empty = byKey<QLabel>("task-list-empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(
      empty->text().startsWith(QString::fromStdString(l10n::tr("Keine offenen Punkte.").substr(0, 10))));
  container.notifier(tls::taskListQueryProvider).setView(tasks::TaskView::blocked);
  flush();
  // Reads through the pointer fetched before the view changed, so the label has to be kept and
  // given new text rather than replaced.
  EXPECT_EQ(empty->text().toStdString(), l10n::tr("Keine Aufgaben in dieser Ansicht"));
}

TEST_F(TaskListViewTest, AThousandTasksBuildOnlyTheRowsInView) {
  std::vector<Row> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back(taskRow("t" + std::to_string(1000 + i), "Aufgabe " + std::to_string(1000 + i)));
  TaskListView* view = make(std::move(rows));
  // items() covers every listed task, while builtCount() below covers only the rows that have
  // widgets.
  EXPECT_EQ(view->items().size(), 1000u);
  auto* list = byKey<document_list::LazyRowList>("task-list");
  ASSERT_NE(list, nullptr);
  EXPECT_GT(list->builtCount(), 0u);
  EXPECT_LT(list->builtCount(), 40u);
  list->setOffset(list->maxOffset());
  flush();
  EXPECT_LT(list->builtCount(), 40u);
  // At the bottom the last row, 1000 + 999, must be built and the first one released again.
  EXPECT_NE(window().findChild<QWidget*>("task-focus-t1999"), nullptr);
  EXPECT_EQ(window().findChild<QWidget*>("task-focus-t1000"), nullptr);
}

TEST_F(TaskListViewTest, RebuildingLeavesNoStrayWidgetsBehind) {
  TaskListView* view = make({taskRow("a", "Brot"), taskRow("b", "Milch")});
  // children() counts direct children of every QObject kind, not just widgets, so a leftover
  // helper object would show up too.
  const auto before = view->children().size();
  auto& query = container.notifier(tls::taskListQueryProvider);
  for (int i = 0; i < 5; ++i) {
    query.setGroup(i % 2 ? tasks::TaskGroup::date : tasks::TaskGroup::none);
    flush();
  }
  // Fixes the grouping for the comparison regardless of how many rounds the loop makes.
  query.setGroup(tasks::TaskGroup::none);
  flush();
  EXPECT_EQ(view->children().size(), before);
}

// Tasks of every status with conflicts, due dates, plans, priorities,
// children and assignees, in two documents.
std::vector<Row> variedTasks(int count) {
  const std::vector<std::string> statuses = {"todo", "in_progress", "blocked", "done", "cancelled"};
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row row = taskRow("t" + std::to_string(100 + i), i % 7 == 3 ? "" : "Aufgabe " + std::to_string(i),
                      statuses[static_cast<std::size_t>(i * 3) % statuses.size()]);
    row.documentId = Json(i % 2 ? "doc-a" : "doc-b");
    row.conflict = i % 6 == 4;
    if (i % 4 == 1)
      row.due = Json::object({{"kind", "date"}, {"date", "2026-03-0" + std::to_string(1 + i % 9)}});
    // With i % 5 == 2 the last digit is 2 or 7, giving the 22nd or the 27th.
    if (i % 5 == 2) row.plannedDate = Json("2026-03-2" + std::to_string(i % 10));
    row.priority = Json(i % 3 == 0 ? "high" : i % 3 == 1 ? "none" : "low");
    row.openDescendantCount = i % 8 == 5 ? 2 : 0;
    if (i % 3 == 2) row.assigneeIds = Json::array({Json("p1")});
    rows.push_back(std::move(row));
  }
  return rows;
}

// What the built entries of the list show, top to bottom: every keyed
// widget with its box, state and texts.
std::vector<std::string> shownEntries(QWidget& window) {
  auto* list = window.findChild<document_list::LazyRowList*>("task-list");
  std::vector<QWidget*> entries;
  // Unnamed and invisible children of the viewport are left out, so only entries on display are
  // compared.
  for (QWidget* entry : list->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!entry->objectName().isEmpty() && entry->isVisible()) entries.push_back(entry);
  // Child order follows how the widgets were created or restacked, not where they sit, so two
  // equal screens could otherwise list their entries differently.
  std::sort(entries.begin(), entries.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  std::vector<std::string> lines;
  auto describe = [&lines](QWidget* widget, const std::string& indent) {
    // The box is relative to the widget's own parent, so a part's position doesn't move with its
    // entry.
    const QRect box = widget->geometry();
    std::string line =
        indent + widget->objectName().toStdString() + " " + widget->metaObject()->className() + " " +
        std::to_string(box.x()) + "," + std::to_string(box.y()) + " " + std::to_string(box.width()) + "x" +
        std::to_string(box.height()) + (widget->isEnabled() ? " enabled" : " disabled") +
        (widget->isVisible() ? "" : " hidden") + " [" + widget->accessibleName().toStdString() + "] [" +
        widget->accessibleDescription().toStdString() + "]" +
        (widget->property("overdue").toBool() ? " overdue" : "") +
        (widget->focusPolicy() == Qt::NoFocus ? "" : " focusable");
    if (auto* check = qobject_cast<ui::MCheckbox*>(widget))
      line += check->value() ? " checked" : " unchecked";
    if (auto* select = qobject_cast<ui::MSelect*>(widget))
      line += " " + select->value().toString().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) line += " " + label->text().toStdString();
    lines.push_back(line);
  };
  for (QWidget* entry : entries) {
    describe(entry, "");
    // Searches at every depth. Labels count even without a name because their text is part of what
    // the row shows.
    for (QWidget* part : entry->findChildren<QWidget*>())
      if (!part->objectName().isEmpty() || qobject_cast<QLabel*>(part)) describe(part, "  ");
  }
  return lines;
}

// A change of the query in a view that showed another one shows exactly the
// entries a view built for the new query alone shows.
TEST_F(TaskListViewTest, AQueryChangeShowsTheEntriesOfAFreshView) {
  // before runs ahead of building the view and after runs on the live one. The selected ids are
  // set ahead of both.
  struct Case {
    const char* name;
    std::function<void(tasks::TaskListQueryController&)> before;
    std::function<void(tasks::TaskListQueryController&)> after;
    std::vector<std::string> selected;
  };
  auto status = [](const char* value) {
    return [value](tasks::TaskListQueryController& query) {
      // Starts from default filters, so any filter set earlier is dropped along with the old
      // status.
      tasks::TaskFilters filters;
      filters.status = value;
      query.setFilters(filters);
    };
  };
  auto all = [](tasks::TaskListQueryController& query) {
    query.setFilters({});
    query.setGroup(tasks::TaskGroup::none);
  };
  const std::vector<Case> cases = {
      {"one status, then another", status("todo"), status("blocked"), {"t103"}},
      {"all, then grouped by date",
       all,
       [](tasks::TaskListQueryController& query) { query.setGroup(tasks::TaskGroup::date); },
       {"t100", "t112"}},
      {"grouped, then one status",
       [](tasks::TaskListQueryController& query) { query.setGroup(tasks::TaskGroup::date); },
       status("in_progress"),
       {}},
      {"another view",
       all,
       [](tasks::TaskListQueryController& query) { query.setView(tasks::TaskView::done); },
       {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto& query = container.notifier(tls::taskListQueryProvider);
    // The container is shared by all cases, so view, filters, grouping and selection are reset
    // here; otherwise the previous case would leak into this one.
    query.setView(tasks::TaskView::open);
    all(query);
    container.notifier(tls::taskSelectionProvider).clear();
    for (const std::string& id : test.selected)
      container.notifier(tls::taskSelectionProvider).toggle(id, true);
    test.before(query);
    TaskListView* view = make(variedTasks(40), {.writable = true}, {"p1"});
    test.after(query);
    flush();
    const std::vector<std::string> changed = shownEntries(window());
    // The old view has to go first: shownEntries() finds the list by name in the window, and two
    // views would share the layout's space.
    delete view;
    view = make(variedTasks(40), {.writable = true}, {"p1"});
    const std::vector<std::string> fresh = shownEntries(window());
    // Keeps two nearly empty screens from passing as equal.
    ASSERT_GT(fresh.size(), 5u);
    EXPECT_EQ(changed, fresh);
    delete view;
  }
}

// Counts the resizes of the widgets it watches.
class TaskListResizes final : public QObject {
 public:
  int resizes = 0;

 protected:
  // Returning false passes the event on, so the watched widget still handles its resize.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) ++resizes;
    return false;
  }
};

// The strips above the list are made anew at a change of the filters; the
// list keeps its box throughout (every status fills more than the screen,
// so the scroll bar stays), and its rows are laid out and filled once.
TEST_F(TaskListViewTest, AFilterChangeLeavesTheListItsBox) {
  make(variedTasks(200), {.writable = true}, {"p1"});
  auto* list = byKey<document_list::LazyRowList>("task-list");
  ASSERT_NE(list, nullptr);
  TaskListResizes counter;
  // Installed after make() has settled the layout, so the resizes of the first build are not
  // counted.
  list->viewport()->installEventFilter(&counter);
  auto& query = container.notifier(tls::taskListQueryProvider);
  // The 200 tasks spread evenly over five statuses, 40 for each. Flushing after every change lets
  // each one be laid out by itself.
  for (const char* status : {"todo", "blocked", "in_progress"}) {
    tasks::TaskFilters filters;
    filters.status = status;
    query.setFilters(filters);
    flush();
  }
  // Counting events also catches a box that changes and returns to its old size, which comparing
  // sizes before and after would miss.
  EXPECT_EQ(counter.resizes, 0);
}

}  // namespace
}  // namespace qavro::task_section
