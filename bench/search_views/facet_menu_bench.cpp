// Opening the facet bar's person menu beside the kit's menu of the same
// entries, measured in the same run:
//
//   BM_PersonFacetMenu5000   the bar's "Person" menu opened with 5,000 named
//                            people (entries asked for when it opens, each
//                            checked against the chosen people, the
//                            panel laid out and painted once, then closed)
//   BM_KitMenu5000Floor      showMMenu with the same 5,000 entries, laid out
//                            and painted once, then closed
//   target: x_floor at most 2
//
// The people's names come from a map here; the window reads them from the
// open vault's graph (the single head's state), which this does not count.
//
// Measured (Release, shared machine under load, three runs): the kit's menu
// 121 to 207 ms, the person menu 105 to 209 ms, x_floor 0.59 to 1.30.

#include <benchmark/benchmark.h>

#include <QImage>
#include <map>
#include <string>
#include <vector>

#include "desktop_search_views/global_facet_bar.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/tokens.h"
#include "ui/ui_bench_app.h"

namespace {

using qavro::search::SearchFacet;
using qavro::search_views::FacetEntry;

constexpr int kFacetPeople = 5'000;

std::map<std::string, std::string> facetPeople() {
  std::map<std::string, std::string> people;
  for (int i = 0; i < kFacetPeople; ++i)
    people.emplace("person-" + std::to_string(i), "Person Nummer " + std::to_string(i));
  return people;
}

QWidget& facetWindow() {
  static QWidget* window = [] {
    qavro::bench::application();
    auto* created = new QWidget;
    created->resize(1000, 800);
    qavro::ui::setAppearance(created, {.reducedMotion = true});
    created->show();
    QCoreApplication::processEvents();
    return created;
  }();
  return *window;
}

double kitFloorNs = 0;

void BM_KitMenu5000Floor(benchmark::State& state) {
  QWidget& host = facetWindow();
  const auto people = facetPeople();
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t runs = 0;
  for (auto _ : state) {
    qavro::ui::MMenuEntries entries;
    for (const auto& [id, name] : people)
      entries.emplace_back(
          qavro::ui::MMenuItem{.value = QString::fromStdString(id), .label = QString::fromStdString(name)});
    auto* route = qavro::ui::showMMenu(&host, QRect(100, 100, 120, 24), entries);
    route->render(&image);
    route->close();
    QCoreApplication::processEvents();
    ++runs;
  }
  kitFloorNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_KitMenu5000Floor)->Unit(benchmark::kMillisecond);

void BM_PersonFacetMenu5000(benchmark::State& state) {
  QWidget& host = facetWindow();
  const auto people = facetPeople();
  qavro::search_views::GlobalFacetBarSupport support;
  support.toggleFacet = [](SearchFacet, const std::string&) {};
  support.changeFilters = [](const qavro::search::GlobalSearchFilters::Change&) {};
  support.resetFacets = [] {};
  support.pickModifiedRange = [] {};
  support.showSyntaxHelp = [] {};
  support.saveView = [] {};
  support.applySavedView = [](const std::string&) {};
  support.deleteSavedView = [](const std::string&) {};
  support.facetEntries = [&people](SearchFacet facet) {
    std::vector<FacetEntry> entries;
    if (facet != SearchFacet::person) return entries;
    for (const auto& [id, name] : people)
      entries.push_back({id, name});
    return entries;
  };
  support.savedViews = [] { return std::vector<FacetEntry>{}; };
  auto* bar = new qavro::search_views::GlobalFacetBar(std::move(support), &host);
  qavro::search_views::GlobalFacetBarInputs inputs;
  inputs.hasPeople = true;
  inputs.filters = qavro::search::GlobalSearchFilters().toggle(SearchFacet::person, "person-17");
  bar->present(inputs);
  bar->show();
  QCoreApplication::processEvents();
  auto* menu = bar->findChild<qavro::ui::MMenuButton*>("global-facet-person");
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t runs = 0;
  for (auto _ : state) {
    qavro::ui::MMenuRoute* route = menu->open();
    route->render(&image);
    route->close();
    QCoreApplication::processEvents();
    ++runs;
  }
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<std::int64_t>(runs, 1));
  if (kitFloorNs > 0) state.counters["x_floor"] = ns / kitFloorNs;
  delete bar;
}
BENCHMARK(BM_PersonFacetMenu5000)->Unit(benchmark::kMillisecond);

}  // namespace
