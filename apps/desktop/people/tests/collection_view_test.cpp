// The collection view over a container of the open vault and the
// navigation: the empty state, the selection's fallback that is never
// written back, the buttons by busy and read-only state, 61 children, the
// indent of a deep outline, and sort values that name no order.

#include "desktop_people/collection_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/entity_tile.h"
#include "desktop_ui/painted_rows.h"
#include "desktop_ui_testing/harness.h"
#include "people_graphs.h"

namespace qavro::people {
namespace collection_view_cases {

using namespace test;
using namespace std::chrono;

// Builds the state of one project or topic. With a parent, the id goes into the "qavro.structure"
// extension as parentId. Without one, the extensions stay the empty object that envelope gives, so
// the entry has no parent and starts a branch of the outline.
Json collection(const std::string& id, const std::string& kind, const std::string& name,
                std::optional<std::string> parent = std::nullopt) {
  Json state = envelope(id, kind, Json::object({{"name", name}, {"description", ""}, {"archived", false}}));
  if (parent)
    state.mutableObject().set("extensions",
                              Json::object({{"qavro.structure", Json::object({{"parentId", *parent}})}}));
  return state;
}

// Holds a container, the flags and a clock, and records what the view asks for. Tests that need a
// vault call openVault first, then makeView once, since a second call would put a second layout on
// the same window. The callbacks for choose, sortChanged and openCollection only append to a list;
// the others do nothing, so a click has no effect on the state by itself.
class CollectionViewTest : public ui::testing::UiTest {
 protected:
  // Project and topic ids are passed apart from the graph, so a test has to name each entry twice:
  // once in the builder and once in the list of its kind. The contents are filled before the
  // session is set, because the session is published as const.
  void openVault(const GraphBuilder& builder, std::vector<std::string> projects,
                 std::vector<std::string> topics = {}) {
    auto contents = std::make_shared<state::VaultContents>(contentsOf(builder.build()));
    contents->projects = std::move(projects);
    contents->topics = std::move(topics);
    container.notifier(state::vault_session::vaultSessionProvider)
        .set(std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, contents));
  }
  // Goes through the navigation provider and not through the view, so a test sees whether the view
  // follows a selection made elsewhere. copyWith is given the project id alone.
  void select(const std::string& projectId) {
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) { return now.copyWith({.projectId = projectId}); });
  }
  CollectionView* makeView(const std::string& kind = "project") {
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    CollectionViewActions actions;
    actions.choose = [this](const std::string&, const std::string& id) { chosen.push_back(id); };
    actions.edit = [](const std::string&, const std::optional<std::string>&) {};
    actions.createFromTemplate = [] {};
    // Records the order and returns a result that is already complete, so nothing stays pending.
    // The order isn't copied into flags.sort; a test that wants it to be the current one sets it
    // itself.
    actions.sortChanged = [this](CollectionSort order) {
      stored.push_back(order);
      return device::AsyncResult<void>::completed();
    };
    actions.openEntityNote = [](const std::string&) {};
    actions.showDocumentHistory = [](const std::string&) {};
    actions.openDocument = [](const std::string&) {};
    actions.createNote = [](const std::string&) {};
    actions.openCollection = [this](const std::string&, const std::string& id) { opened.push_back(id); };
    actions.showTasks = [](const std::string&, const std::string&) {};
    // The flags are handed over as a function that reads the fixture's member, so a later change
    // to flags is what the view gets at its next read. The clock and the zone are the fixture's
    // too, which makes the current day a matter of the test alone.
    view = new CollectionView(
        container, kind, std::move(actions), [this] { return flags; }, {.clock = wall, .zone = &utc},
        &window());
    layout->addWidget(view);
    showWindow();
    flush();
    return view;
  }
  // A missing widget fails the test here and then counts as disabled. Without that check,
  // EXPECT_FALSE(enabled(key)) would pass for a button that doesn't exist.
  bool enabled(const char* key) {
    auto* widget = byKey<QWidget>(key);
    EXPECT_NE(widget, nullptr) << key;
    return widget && widget->isEnabled();
  }
  // A missing label gives a null string, which Qt treats as equal to an empty one. Compare against
  // text that isn't empty, or a label that was not built goes unnoticed.
  QString labelText(const QString& key) {
    auto* label = byKey<QLabel>(key);
    return label ? label->text() : QString();
  }

  state::Container container;
  CollectionViewFlags flags;
  // Starts at noon on 9 March 2026, far from midnight, so that the day changes only where a test
  // moves the clock.
  std::shared_ptr<vardle::worker::ManualClock> wall = std::make_shared<vardle::worker::ManualClock>(
      vardle::worker::Instant(sys_days(2026y / March / 9).time_since_epoch() + hours(12)));
  // An offset of zero puts the day change at midnight UTC, whatever zone the machine is in.
  i18n::FixedOffsetZone utc{seconds(0)};
  CollectionView* view = nullptr;
  std::vector<std::string> chosen;
  std::vector<std::string> opened;
  std::vector<CollectionSort> stored;
};

TEST_F(CollectionViewTest, WithoutAVaultTheListIsEmptyAndTheHintShows) {
  makeView("topic");
  EXPECT_EQ(labelText("collection-count"), "0");
  // The expected text is looked up with the same key as the label's, so the check doesn't depend
  // on the language in use.
  EXPECT_EQ(labelText("collection-empty-hint"),
            QString::fromStdString(l10n::tr("Themen ordnen dein Wissen.")));
  EXPECT_EQ(view->shownEntry(), std::nullopt);
}

TEST_F(CollectionViewTest, ASelectionNotAmongTheLiveEntriesShowsTheFirstAndIsNotWrittenBack) {
  GraphBuilder builder;
  builder.add(collection("p1", "project", "Alpha")).add(collection("p2", "project", "Beta"));
  openVault(builder, {"p1", "p2"});
  // This id is in neither list, so the view has to fall back to the first entry, p1, while the
  // navigation goes on naming archived-one.
  select("archived-one");
  makeView();
  EXPECT_EQ(view->shownEntry(), "p1");
  EXPECT_EQ(container.read(state::navigation_state::navigationProvider).projectId, "archived-one");
  select("p2");
  flush();
  EXPECT_EQ(view->shownEntry(), "p2");
  EXPECT_EQ(labelText("collection-name"), "Beta");
  // A click on a tile asks to choose it; the view itself selects nothing.
  auto* slot = view->list()->builtWidget("collection-outline-p1");
  ASSERT_NE(slot, nullptr);
  click(slot->findChild<ui::MEntityTile*>());
  EXPECT_EQ(chosen, std::vector<std::string>{"p1"});
  // The choose callback merely recorded p1 and the navigation still names p2, so the view must
  // still show p2.
  EXPECT_EQ(view->shownEntry(), "p2");
}

TEST_F(CollectionViewTest, BusyAndReadOnlyDisableTheirButtons) {
  GraphBuilder builder;
  builder.add(collection("p1", "project", "Alpha"));
  openVault(builder, {"p1"});
  makeView();
  for (const char* key : {"collection-new-note", "collection-tasks", "collection-note", "collection-history",
                          "collection-edit", "action-new-project", "action-new-project-template"})
    EXPECT_TRUE(enabled(key)) << key;
  flags.operationBusy = true;
  // flags is a plain struct and announces no change, so the view has to be told to read it again.
  view->rebuild();
  EXPECT_FALSE(enabled("collection-new-note"));
  EXPECT_TRUE(enabled("collection-tasks"));
  EXPECT_FALSE(enabled("collection-note"));
  EXPECT_FALSE(enabled("collection-history"));
  EXPECT_TRUE(enabled("collection-edit"));
  // Assigning a fresh value also clears operationBusy. What is disabled from here on is therefore
  // due to the read-only state alone.
  flags = {.readOnly = true};
  view->rebuild();
  EXPECT_FALSE(enabled("collection-new-note"));
  EXPECT_FALSE(enabled("collection-edit"));
  EXPECT_FALSE(enabled("action-new-project"));
  EXPECT_FALSE(enabled("action-new-project-template"));
  EXPECT_TRUE(enabled("collection-note"));
}

TEST_F(CollectionViewTest, SixtyOneChildrenShowSixtyButtonsAndOneMore) {
  GraphBuilder builder;
  builder.add(collection("root", "project", "Root"));
  std::vector<std::string> topics;
  // Numbering from 100 to 160 keeps the same number of digits, so sorting by name or id as text
  // gives the same order as counting. The 61st child is then c160, the one that must be left out.
  for (int i = 0; i < 61; ++i) {
    topics.push_back("c" + std::to_string(100 + i));
    builder.add(collection(topics.back(), "topic", "Child " + std::to_string(100 + i), "root"));
  }
  openVault(builder, {"root"}, topics);
  makeView();
  int buttons = 0;
  // The prefix ends in the c of the child ids, so the label collection-nested-more isn't counted.
  // Each match adds one, as a bool turned into an int.
  for (QWidget* widget : window().findChildren<QWidget*>())
    buttons += widget->objectName().startsWith("collection-nested-c");
  EXPECT_EQ(buttons, 60);
  EXPECT_EQ(window().findChild<QWidget*>("collection-nested-c160"), nullptr);
  EXPECT_EQ(labelText("collection-nested-more"), QString::fromStdString(l10n::tr("und {0} weitere", {"1"})));
  click(byKey("collection-nested-c100"));
  // A nested child goes through openCollection with its own id, not through choose.
  EXPECT_EQ(opened, std::vector<std::string>{"c100"});
}

TEST_F(CollectionViewTest, NineLevelsDeepAreIndentedLikeSix) {
  GraphBuilder builder;
  std::vector<std::string> ids;
  // Empty in the first round, which makes p0 the root; after that each entry hangs below the one
  // before, so p0 has depth 0 and p9 has depth 9.
  std::optional<std::string> parent;
  for (int i = 0; i < 10; ++i) {
    const std::string id = "p" + std::to_string(i);
    builder.add(collection(id, "project", "Level " + std::to_string(i), parent));
    ids.push_back(id);
    parent = id;
  }
  openVault(builder, ids);
  makeView();
  ASSERT_EQ(view->rows().size(), 10u);
  // The row keeps its true depth of 9. The limit checked below applies to the drawn indent, not to
  // the data.
  EXPECT_EQ(view->rows().back().depth, 9);
  // The list builds rows lazily, and builtWidget finds built ones only. Scrolling to the end
  // brings the deepest rows into being before their tiles are measured.
  view->list()->setOffset(view->list()->maxOffset());
  flush();
  auto left = [&](const char* id) {
    auto* slot = view->list()->builtWidget(QString("collection-outline-") + id);
    EXPECT_NE(slot, nullptr) << id;
    return slot ? slot->findChild<ui::MEntityTile*>()->geometry().left() : -1;
  };
  // Levels 6 and 9 start at the same x, while 6 is still further in than 5. Together the two
  // checks pin the limit at exactly six steps.
  EXPECT_EQ(left("p9"), left("p6"));
  EXPECT_GT(left("p6"), left("p5"));
}

TEST_F(CollectionViewTest, TenThousandFiledDocumentsAreBuiltAPageAtATimeWhileScrolling) {
  GraphBuilder builder;
  builder.add(collection("p1", "project", "Alpha"));
  auto contents = std::make_shared<state::VaultContents>(contentsOf(builder.build()));
  contents->projects = {"p1"};
  // openVault has no way to file documents under an entity, so the contents are put together by
  // hand. The ids name no documents in the graph; this test looks only at which rows get built.
  std::vector<std::string>& filed = contents->documentIdsByEntity["p1"];
  for (int i = 0; i < 10'000; ++i)
    filed.push_back("d" + std::to_string(i));
  container.notifier(state::vault_session::vaultSessionProvider)
      .set(std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, contents));
  makeView();
  EXPECT_EQ(view->documentRowsBuilt(), CollectionView::kDocumentPage);
  auto* scroll = byKey<QScrollArea>("collection-detail-scroll");
  for (int step = 0; step < 3; ++step) {
    // Each page that is added makes the content taller, so the maximum is read anew in every step.
    // The first page plus three scrolls to the end gives four pages.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    flush();
  }
  EXPECT_EQ(view->documentRowsBuilt(), 4 * CollectionView::kDocumentPage);
  // Four pages end at d159 and d160 is not yet built, which puts a page at 40 rows.
  EXPECT_NE(window().findChild<QWidget*>("collection-document-d159"), nullptr);
  EXPECT_EQ(window().findChild<QWidget*>("collection-document-d160"), nullptr);
  // A rebuild of the same entry keeps its rows.
  view->rebuild();
  EXPECT_EQ(view->documentRowsBuilt(), 4 * CollectionView::kDocumentPage);
}

TEST_F(CollectionViewTest, ThePlanLineFollowsTheDayWithoutAnotherChange) {
  GraphBuilder builder;
  Json project = collection("p1", "project", "Alpha");
  project.mutableObject().set("extensions",
                              Json::object({{"qavro.project", Json::object({{"due", "2026-03-10"}})}}));
  builder.add(project);
  openVault(builder, {"p1"});
  // Set before the view is made, so its first text is worked out one minute before midnight. The
  // due day is the next calendar day, hence 1 day left although it begins in a minute.
  wall->setWall(
      vardle::worker::Instant(sys_days(2026y / March / 9).time_since_epoch() + hours(23) + minutes(59)));
  makeView();
  const std::string due = i18n::formatIsoDay("2026-03-10");
  EXPECT_EQ(labelText("collection-plan").toStdString(), l10n::tr("Fällig {0} (noch {1} Tage)", {due, "1"}));
  const QColor muted = byKey<QLabel>("collection-plan")->palette().color(QPalette::WindowText);
  // Midnight passes: due today, in the error colour.
  wall->setWall(vardle::worker::Instant(sys_days(2026y / March / 10).time_since_epoch() + minutes(1)));
  // The wall clock already shows the new day when the harness's time moves on, so whatever runs
  // during these two minutes reads 10 March. Neither rebuild nor a provider change is involved.
  advance(minutes(2));
  flush();
  EXPECT_EQ(labelText("collection-plan").toStdString(), l10n::tr("Fällig {0} (noch {1} Tage)", {due, "0"}));
  EXPECT_NE(byKey<QLabel>("collection-plan")->palette().color(QPalette::WindowText), muted);
}

// The open menu's rows: key -> enabled.
std::map<std::string, bool> menuRows(QWidget& window) {
  std::map<std::string, bool> rows;
  auto* menu = window.findChild<QWidget*>("m-menu-rows");
  if (!menu) return rows;
  // The rows are painted by one widget and have no child widgets, so whether a row is enabled is
  // read from the accessibility node. The index of the painted row serves as the index of the
  // accessible child.
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(menu);
  // Only these keys are looked up. A menu entry with another key would not appear in the map, so a
  // new entry has to be added here before a test can notice it.
  for (const char* key :
       {"collection-menu-new-topic", "collection-menu-new-project", "collection-menu-template",
        "collection-menu-open", "collection-menu-note", "collection-menu-tasks",
        "collection-menu-description", "collection-menu-edit", "collection-menu-history",
        "collection-sort-structure", "collection-sort-name", "collection-sort-activity"}) {
    const int index = ui::paintedRowWithKey(menu, key);
    // An absent row is left out of the map, while a disabled one is present with false; the
    // comparisons below tell the two apart.
    if (index >= 0) rows[key] = !node->child(index)->state().disabled;
  }
  return rows;
}

TEST_F(CollectionViewTest, MenusOfferTheirEntriesByKindAndReadOnlyState) {
  GraphBuilder builder;
  builder.add(collection("t1", "topic", "Recherche"));
  openVault(builder, {}, {"t1"});
  makeView("topic");
  view->openBackgroundMenu(QPoint(20, 200));
  flush();
  std::map<std::string, bool> rows = menuRows(window());
  EXPECT_EQ(rows, (std::map<std::string, bool>{{"collection-menu-new-topic", true},
                                               {"collection-sort-structure", true},
                                               {"collection-sort-name", true},
                                               {"collection-sort-activity", true}}))
      << "no template for topics";
  QTest::keyClick(window().findChild<QWidget*>("m-menu-rows"), Qt::Key_Escape);
  // Gives the closing menu time to go away. menuRows searches by object name, so a menu still
  // alive would be read in place of the next one.
  advance(milliseconds(500));
  flush();
  ASSERT_EQ(window().findChild<QWidget*>("m-menu-rows"), nullptr);
  EXPECT_TRUE(stored.empty()) << "dismissing changes nothing";
  flags.readOnly = true;
  // The view isn't rebuilt after the flag changed: the menu has to take the read-only state as it
  // stands when it opens.
  view->openEntryMenu("t1", QRect(20, 120, 100, 40));
  flush();
  rows = menuRows(window());
  EXPECT_EQ(rows, (std::map<std::string, bool>{{"collection-menu-open", true},
                                               {"collection-menu-note", false},
                                               {"collection-menu-tasks", true},
                                               {"collection-menu-description", true},
                                               {"collection-menu-edit", false},
                                               {"collection-menu-history", true}}));
}

TEST_F(CollectionViewTest, SortValuesThatNameNoOrderStoreNothing) {
  makeView();
  // Neither a bare prefix, an unknown order, an order without the prefix, nor the value of another
  // menu entry may reach sortChanged.
  for (const char* value : {"sort:", "sort:title", "name", "template"})
    view->applySort(value);
  view->runBackgroundChoice("sort:bogus");
  EXPECT_TRUE(stored.empty());
  view->applySort("sort:name");
  // The order is now the current one, and choosing it again is stored once more. That makes two
  // equal entries: one from applySort, one from runBackgroundChoice.
  flags.sort = CollectionSort::name;
  view->runBackgroundChoice("sort:name");
  EXPECT_EQ(stored, (std::vector<CollectionSort>{CollectionSort::name, CollectionSort::name}));
}

}  // namespace collection_view_cases
}  // namespace qavro::people
