/*
 * Drives the facet bar the way an owner would and checks which controls show, which are enabled
 * and what a choice changes. The fixture keeps the filters: a click or a menu choice runs a
 * callback, the callback writes new filters into the inputs, and the bar is presented with them
 * again. A test therefore sets the inputs, calls show() and then reads or uses controls by their
 * keys. The last fixture puts the bar into a whole search view and measures whether the header has
 * room for it.
 */
#include "desktop_search_views/global_facet_bar.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "desktop_search_views/global_search_view.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/menu.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::search_views {
namespace {

using search::GlobalSearchFilters;
using search::OrderedIds;
using search::SearchFacet;

class GlobalFacetBarTest : public ui::testing::UiTest {
 protected:
  GlobalFacetBarTest() {
    auto* layout = new QVBoxLayout(&window());
    GlobalFacetBarSupport support;
    // The callbacks that change filters reach the bar through the member, which is set only once
    // the bar is built, so they must not run during its construction.
    support.toggleFacet = [this](SearchFacet facet, const std::string& value) {
      toggled.push_back(value);
      inputs.filters = inputs.filters.toggle(facet, value);
      bar->present(inputs);
    };
    support.changeFilters = [this](const GlobalSearchFilters::Change& change) {
      inputs.filters = inputs.filters.copyWith(change);
      bar->present(inputs);
    };
    // Projects and topics are emptied by name on top of withoutFacets. The change does not mention
    // literalOnly and nested, so both keep their values.
    support.resetFacets = [this] {
      inputs.filters =
          inputs.filters.withoutFacets().copyWith({.projects = OrderedIds{}, .topics = OrderedIds{}});
      bar->present(inputs);
    };
    support.pickModifiedRange = [] {};
    support.showSyntaxHelp = [this] { ++helps; };
    support.saveView = [this] { ++saves; };
    support.applySavedView = [this](const std::string& id) { applied.push_back(id); };
    support.deleteSavedView = [this](const std::string& id) { deleted.push_back(id); };
    support.facetEntries = [this](SearchFacet facet) {
      if (facet == SearchFacet::tag) return tags;
      if (facet == SearchFacet::person) return people;
      if (facet == SearchFacet::taskStatus) return taskStatusEntries();
      return std::vector<FacetEntry>{{"p1", "Projekt Eins"}};
    };
    support.savedViews = [this] { return views; };
    bar = new GlobalFacetBar(std::move(support), &window());
    layout->addWidget(bar);
    showWindow();
  }

  // A test calls this after changing the inputs directly. The callbacks present by themselves but
  // do not flush, so a test flushes after a click.
  void show() {
    bar->present(inputs);
    flush();
  }
  bool shown(const char* key) {
    // A control that was not built counts as not shown, just like a hidden one. isHidden reads the
    // widget's own flag, so a hidden parent does not change the answer.
    auto* widget = window().findChild<QWidget*>(key);
    return widget && !widget->isHidden();
  }
  bool enabled(const char* key) { return byKey(key)->isEnabled(); }
  // Opens the menu of `key` and chooses `value`.
  ui::MMenuEntries choose(const char* key, const QString& value) {
    auto* button = byKey<ui::MMenuButton>(key);
    ui::MMenuRoute* route = button ? button->open() : nullptr;
    // EXPECT and an early return are used because ASSERT works only in functions that return void.
    // A missing button and a menu that does not open both end here with an empty list.
    EXPECT_NE(route, nullptr);
    if (!route) return {};
    // The entries are copied before the choice is made, so the caller sees the menu as it was
    // opened, with the old check marks.
    ui::MMenuEntries entries = route->panel()->entries();
    route->close(value);
    flush();
    return entries;
  }

  GlobalFacetBar* bar = nullptr;
  GlobalFacetBarInputs inputs;
  std::vector<FacetEntry> tags{{"review", "review"}};
  std::vector<FacetEntry> people{{"anna", "Anna"}};
  std::vector<FacetEntry> views{{"v1", "Review"}};
  std::vector<std::string> toggled, applied, deleted;
  int helps = 0, saves = 0;
};

TEST_F(GlobalFacetBarTest, ControlsShowAndEnableByTheirRules) {
  // Keys that stand in none of a row's lists are not checked for that row, so a row names just
  // what its inputs are meant to change.
  struct Row {
    const char* name;
    std::function<void(GlobalFacetBarInputs&)> set;
    std::vector<const char*> visible;
    std::vector<const char*> hidden;
    std::vector<const char*> disabled;
  };
  const std::vector<Row> rows{
      {"no projects or topics",
       [](GlobalFacetBarInputs&) {},
       {"global-search-literal-only", "global-facet-type", "global-facet-tag", "global-facet-person",
        "global-facet-task-status", "global-facet-archived", "global-facet-modified",
        "global-search-syntax-help", "saved-search-views", "save-search-view"},
       {"global-collection-projects", "global-collection-topics", "search-filter-nested",
        "global-search-mode", "global-facet-relation", "global-facets-clear"},
       {"global-facet-tag", "global-facet-person", "saved-search-views", "save-search-view"}},
      {"topics without projects",
       [](GlobalFacetBarInputs& in) { in.topics = 2; },
       {"global-collection-projects", "global-collection-topics"},
       {"search-filter-nested", "global-search-mode"},
       {"global-collection-projects"}},
      {"one project selected",
       [](GlobalFacetBarInputs& in) {
         // The count offers projects and the toggle selects one. The nesting and mode controls
         // need the selection: the row above has topics but no selected project and hides both.
         in.projects = 1;
         in.filters = in.filters.toggle(SearchFacet::project, "p1");
       },
       {"search-filter-nested", "global-search-mode", "global-facets-clear"},
       {},
       {}},
      {"a person selected, saving allowed",
       [](GlobalFacetBarInputs& in) {
         in.hasPeople = true;
         in.canSave = true;
         in.filters = in.filters.toggle(SearchFacet::person, "anna");
       },
       {"global-facet-relation", "global-facets-clear"},
       {},
       {}},
      {"only the switches set: no reset",
       [](GlobalFacetBarInputs& in) {
         // These three switches do not count as facets, so setting them must not bring up the
         // clear button.
         in.filters = in.filters.copyWith({.literalOnly = true, .includeArchived = true, .nested = true});
       },
       {},
       {"global-facets-clear"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh inputs keep one row's settings out of the next. The bar itself stays, so a row also
    // checks that controls shown for the row before it go away again.
    inputs = GlobalFacetBarInputs();
    row.set(inputs);
    show();
    for (const char* key : row.visible)
      EXPECT_TRUE(shown(key)) << key;
    for (const char* key : row.hidden)
      EXPECT_FALSE(shown(key)) << key;
    for (const char* key : row.disabled)
      EXPECT_FALSE(enabled(key)) << key;
  }
  // The counterpart of the first row: hasTags and canSave enable two of the controls that were
  // disabled there.
  inputs = GlobalFacetBarInputs();
  inputs.hasTags = true;
  inputs.canSave = true;
  show();
  EXPECT_TRUE(enabled("global-facet-tag"));
  EXPECT_TRUE(enabled("save-search-view"));
}

TEST_F(GlobalFacetBarTest, ModeButtonAndUnselectingTheLastPerson) {
  inputs.projects = 1;
  inputs.hasPeople = true;
  inputs.filters = inputs.filters.toggle(SearchFacet::project, "p1");
  show();
  EXPECT_EQ(byKey<ui::MButton>("global-search-mode")->label(), "Mindestens eine");
  // The click goes through the callbacks into the inputs, so the mode is read from the filters and
  // the label from the bar presented with them.
  click(byKey("global-search-mode"));
  flush();
  EXPECT_EQ(inputs.filters.mode(), search::SearchGroupMode::all);
  EXPECT_EQ(byKey<ui::MButton>("global-search-mode")->label(), "Alle Bedingungen");

  choose("global-facet-person", "anna");
  ASSERT_TRUE(shown("global-facet-relation"));
  const ui::MMenuEntries relations = choose("global-facet-relation", "assigneeId");
  EXPECT_EQ(relations.size(), 4U);
  EXPECT_EQ(inputs.filters.personField(), "assigneeId");
  // Choosing the same person again unselects her. Her entry is still checked in the returned list
  // because that list was copied before the choice took effect.
  const ui::MMenuEntries checked = choose("global-facet-person", "anna");
  ASSERT_EQ(checked.size(), 1U);
  EXPECT_TRUE(std::get<ui::MMenuItem>(checked[0]).checked);
  EXPECT_FALSE(shown("global-facet-relation"));
  // The relation stays in the filters for the next person.
  EXPECT_EQ(inputs.filters.personField(), "assigneeId");
}

TEST_F(GlobalFacetBarTest, ResetKeepsLiteralAndNesting) {
  inputs.projects = 1;
  // One value of each kind is set: a project and a tag that the reset must drop, and two switches
  // that it must keep.
  inputs.filters = GlobalSearchFilters().copyWith(
      {.projects = OrderedIds{"p1"}, .literalOnly = true, .tags = OrderedIds{"review"}, .nested = true});
  show();
  click(byKey("global-facets-clear"));
  flush();
  EXPECT_FALSE(inputs.filters.hasFacets());
  // The projects get a check of their own besides hasFacets, since the reset callback empties them
  // in a separate step.
  EXPECT_TRUE(inputs.filters.projects().empty());
  EXPECT_TRUE(inputs.filters.literalOnly());
  EXPECT_TRUE(inputs.filters.nested());
  EXPECT_FALSE(shown("global-facets-clear"));
}

TEST_F(GlobalFacetBarTest, SavedViewsMenuAppliesAndDeletes) {
  inputs.savedViews = 1;
  inputs.writable = true;
  show();
  const ui::MMenuEntries writable = choose("saved-search-views", "v1");
  // One saved view in a writable bar gives three entries: the view, a divider and the entry that
  // deletes it.
  ASSERT_EQ(writable.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<ui::MMenuDivider>(writable[1]));
  EXPECT_EQ(std::get<ui::MMenuItem>(writable[2]).label, "Löschen: Review");
  // The delete entry's value is the view's id behind "delete:". The prefix is gone by the time the
  // callback gets the id, so "delete:v1" arrives as "v1".
  choose("saved-search-views", "delete:v1");
  EXPECT_EQ(applied, std::vector<std::string>{"v1"});
  EXPECT_EQ(deleted, std::vector<std::string>{"v1"});

  inputs.writable = false;
  show();
  // Without write access the divider and the delete entry are left out, and only the view remains.
  EXPECT_EQ(choose("saved-search-views", QString()).size(), 1U);
}

}  // namespace
}  // namespace qavro::search_views

namespace qavro::search_views {
namespace {

class FacetBarInViewTest : public ui::testing::UiTest {};

TEST_F(FacetBarInViewTest, TheHeaderShowsEveryRowOfTheBar) {
  auto* layout = new QVBoxLayout(&window());
  GlobalSearchSupport support;
  support.queryGlobalSearch = [](const std::string&) {};
  support.selectHit = [](int) {};
  support.openSearchHit = [](const SearchHit&) {};
  support.hitMeta = [](const SearchHit&) { return std::string(); };
  support.hitTint = [](const SearchHit&) { return std::optional<QColor>(); };
  support.semanticStatusLine = [] { return std::optional<std::string>(); };
  // The bar below is given a selected project and tag, and this answer tells the view the same.
  support.globalHasFacets = [] { return true; };
  auto* view = new GlobalSearchView(std::move(support), &window());
  layout->addWidget(view);
  GlobalFacetBarSupport bar;
  // The callbacks that would change filters stay unset, because this test only lays the bar out
  // and uses none of its controls.
  bar.facetEntries = [](SearchFacet) { return std::vector<FacetEntry>{}; };
  bar.savedViews = [] { return std::vector<FacetEntry>{}; };
  // The bar is built without a parent. setFacetBar has to bring it under the header's viewport,
  // since mapTo below works only towards an ancestor.
  auto* facets = new GlobalFacetBar(std::move(bar));
  view->setFacetBar(facets);
  showWindow();
  GlobalFacetBarInputs inputs;
  inputs.projects = 1;
  inputs.filters = GlobalSearchFilters().toggle(SearchFacet::project, "p1").toggle(SearchFacet::tag, "t");
  // The bar is measured at a wide and a narrow window, and both have to leave it on more than one
  // row.
  for (const int width : {800, 520}) {
    SCOPED_TRACE(width);
    window().resize(width, 600);
    facets->present(inputs);
    view->present(GlobalSearchInputs{});
    flush();
    settle();
    auto* header = byKey<QScrollArea>("global-search-header");
    ASSERT_NE(header, nullptr);
    // A maximum of 0 means there is nothing to scroll, so the header's content fits its viewport.
    EXPECT_EQ(header->verticalScrollBar()->maximum(), 0);
    const QRect barInHeader(facets->mapTo(header->viewport(), QPoint(0, 0)), facets->size());
    EXPECT_GT(barInHeader.height(), 40);  // more than one row
    EXPECT_LE(barInHeader.bottom(), header->viewport()->rect().bottom());
  }
}

}  // namespace
}  // namespace qavro::search_views
