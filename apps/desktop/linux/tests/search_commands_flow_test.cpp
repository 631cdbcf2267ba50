// The search commands in the window built in the test's process: the filter
// chooser switches a task status on and, chosen again through its detail
// "aktiv", off; cancelling changes nothing; a choice made after the vault
// closed changes nothing either. The three switches run there and back,
// and the reset drops the facets and the archive switch but keeps the
// literal switch and the group mode. Once a person is chosen the relation
// is offered too, and "Beliebige Beziehung" clears the chosen relation. The
// modified range's dialog cancelled keeps the range; clearing removes it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <functional>
#include <vector>

#include "desktop_home/home_screen.h"
#include "desktop_search/global_search_state.h"
#include "desktop_state/navigation_state.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/temporary_vault.h"
#include "window_in_process.h"

namespace qavro::host {
namespace {

class SearchCommandsFlowTest : public WindowInProcessTest {
 protected:
  search::GlobalSearchFilters filters(home::HomeScreen& home) {
    return home.mirror().read(search::global_search_state::globalSearchFiltersProvider);
  }
  std::size_t pickers() { return window().findChildren<QWidget*>("pick-query").size(); }

  // Runs "search.filter" and takes `dimension` in its first picker; the
  // value picker is up afterwards with `values` entries.
  // The first picker lists `dimensions` entries (seven with the relation).
  void chooseDimension(const QString& dimension, int values, int dimensions = 6) {
    ASSERT_TRUE(waitFor([&] { return pickers() == 0; }));
    menuCommand("search.filter");
    const std::string lastDimension = "pick-" + std::to_string(dimensions - 1);
    ASSERT_TRUE(waitFor([&] { return pickers() == 1 && find(lastDimension) != nullptr; }));
    EXPECT_EQ(find("pick-" + std::to_string(dimensions)), nullptr)
        << "the relation only with a chosen person";
    typeInto("pick-query", dimension);
    pressEnterIn("pick-query");
    const std::string last = "pick-" + std::to_string(values - 1);
    const std::string beyond = "pick-" + std::to_string(values);
    ASSERT_TRUE(waitFor([&] { return pickers() == 1 && find(last) != nullptr && find(beyond) == nullptr; }));
  }

  vardle::testkit::TemporaryVault vault;
};

TEST_F(SearchCommandsFlowTest, TheFilterChooserSwitchesAValueOnAndItsAktivEntryOff) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitFor([&] { return home->root() == vault.path() && !home->busy(); }));

  // Cancelled: nothing changes, the section stays.
  menuCommand("search.filter");
  ASSERT_TRUE(waitFor([&] { return pickers() == 1; }));
  QTest::keyClick(find("pick-query"), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return pickers() == 0; }));
  EXPECT_EQ(filters(*home), search::GlobalSearchFilters());
  EXPECT_NE(home->section(), state::section::kSearch);

  chooseDimension("aufgabenstatus", 5);
  typeInto("pick-query", "erledigt");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return filters(*home).taskStatuses().contains("done"); }));
  EXPECT_EQ(home->section(), state::section::kSearch) << "the search shows the change";

  // The active value is found by its detail and switched off.
  chooseDimension("aufgabenstatus", 5);
  typeInto("pick-query", "aktiv");
  ASSERT_TRUE(waitFor([&] { return find("pick-0") != nullptr && find("pick-1") == nullptr; }));
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return filters(*home).taskStatuses().empty(); }));

  // The vault closes while the value picker is up: the choice changes nothing.
  chooseDimension("aufgabenstatus", 5);
  typeInto("pick-query", "blockiert");
  menuCommand("vault.close");
  ASSERT_TRUE(waitFor([&] { return !home->root() && !home->busy(); })) << home->statusMessage();
  ASSERT_NE(find("pick-query"), nullptr) << "the picker outlives the vault it was opened for";
  pressEnterIn("pick-query");
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    advance(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(filters(*home).taskStatuses().empty()) << "a choice for the closed vault was applied";
}

TEST_F(SearchCommandsFlowTest, TheSwitchesRunThereAndBackAndTheResetKeepsLiteralAndMode) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitFor([&] { return home->root() == vault.path() && !home->busy(); }));
  struct Switch {
    const char* id;
    std::function<bool(const search::GlobalSearchFilters&)> on;
  };
  const Switch switches[] = {
      {"search.toggleLiteral", [](const auto& f) { return f.literalOnly(); }},
      {"search.toggleArchived", [](const auto& f) { return f.includeArchived(); }},
      {"search.toggleMatchAll", [](const auto& f) { return f.mode() == search::SearchGroupMode::all; }},
  };
  for (const Switch& flip : switches) {
    menuCommand(flip.id);
    ASSERT_TRUE(waitFor([&] { return flip.on(filters(*home)); })) << flip.id;
    EXPECT_EQ(home->section(), state::section::kSearch) << flip.id;
    menuCommand(flip.id);
    ASSERT_TRUE(waitFor([&] { return !flip.on(filters(*home)); })) << flip.id << " back";
  }

  menuCommand("search.toggleLiteral");
  menuCommand("search.toggleArchived");
  menuCommand("search.toggleMatchAll");
  chooseDimension("typ", 4);
  typeInto("pick-query", "meeting");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return filters(*home).hasFacets(); }));
  menuCommand("search.resetFilters");
  ASSERT_TRUE(waitFor([&] { return !filters(*home).hasFacets(); }));
  EXPECT_FALSE(filters(*home).includeArchived());
  EXPECT_TRUE(filters(*home).literalOnly());
  EXPECT_EQ(filters(*home).mode(), search::SearchGroupMode::all);
}

TEST_F(SearchCommandsFlowTest, TheRelationIsOfferedOnceAPersonIsChosenAndAnyRelationClearsIt) {
  const std::string ada = vardle::testkit::numberedId(871);
  std::vector<vardle::Json> people{vardle::testkit::personAggregate(ada, "Ada")};
  vault.writer.beginWrite().commitSnapshots(people, {{ada, {}}}, "create_person");
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(
      waitFor([&] { return home->root() == vault.path() && !home->busy() && !home->people().empty(); }));
  chooseDimension("person", 1);
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return filters(*home).persons().contains(ada); }));

  chooseDimension("beziehung", 4, 7);
  typeInto("pick-query", "zust");
  pressEnterIn("pick-query");
  ASSERT_TRUE(
      waitFor([&] { return filters(*home).personField() == std::optional<std::string>("assigneeId"); }));
  chooseDimension("beziehung", 4, 7);
  typeInto("pick-query", "beliebige");
  pressEnterIn("pick-query");
  ASSERT_TRUE(waitFor([&] { return !filters(*home).personField().has_value(); }));
  EXPECT_TRUE(filters(*home).persons().contains(ada)) << "the person stays chosen";
}

TEST_F(SearchCommandsFlowTest, TheModifiedRangeCancelledStaysAndClearedGoes) {
  home::HomeScreen* home = openWindow(vault.path(), l10n::AppLanguage::de);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitFor([&] { return home->root() == vault.path() && !home->busy(); }));
  using namespace std::chrono;
  const search::DayRange march{year(2026) / 3 / 1, year(2026) / 3 / 31};
  home->mirror()
      .notifier(search::global_search_state::globalSearchFiltersProvider)
      .update([&](const search::GlobalSearchFilters& f) { return f.copyWith({.modifiedRange = march}); });

  menuCommand("search.filterModified");
  ASSERT_TRUE(waitFor([&] { return find("range-start") != nullptr && find("range-clear") != nullptr; }));
  QTest::keyClick(find("range-start"), Qt::Key_Escape);
  ASSERT_TRUE(waitFor([&] { return find("range-start") == nullptr; }));
  EXPECT_EQ(filters(*home).modifiedRange(), std::optional(march)) << "cancelled";
  EXPECT_NE(home->section(), state::section::kSearch) << "cancelled";

  menuCommand("search.filterModified");
  ASSERT_TRUE(waitFor([&] { return find("range-clear") != nullptr; }));
  QTest::mouseClick(find("range-clear"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !filters(*home).modifiedRange().has_value(); }));
  EXPECT_EQ(home->section(), state::section::kSearch);
}

}  // namespace
}  // namespace qavro::host
