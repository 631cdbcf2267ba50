// Per-keystroke work of the icon picker's search and the opening of a popup
// menu, each beside a floor measured in the same run:
//   BM_IconSearch/<prefix length>  searchIconCatalog on the prefixes of
//                                  "arrow down" (one keystroke each)
//   BM_IconScanFloor               one substring scan of the catalogue
//   BM_OpenMenu30                  showMMenu with 30 items, laid out and
//                                  painted once, then closed
//   BM_OpenWidgetFloor             showing, painting and deleting a plain
//                                  widget of the same size
// The counters give the catalogue's size and the hit counts the note quotes.

#include <benchmark/benchmark.h>

#include <QImage>
#include <string>

#include "desktop_ui/icon_picker.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/tokens.h"
#include "ui_bench_app.h"

namespace {

using qavro::bench::application;

using qavro::ui::iconCatalog;
using qavro::ui::searchIconCatalog;

constexpr std::string_view kQuery = "arrow down";

void BM_IconSearch(benchmark::State& state) {
  const std::string query(kQuery.substr(0, static_cast<std::size_t>(state.range(0))));
  for (auto _ : state)
    benchmark::DoNotOptimize(searchIconCatalog(query));
  state.counters["hits"] = static_cast<double>(searchIconCatalog(query).size());
  state.counters["catalogue"] = static_cast<double>(iconCatalog().size());
  state.counters["haus"] = static_cast<double>(searchIconCatalog("Haus").size());
  state.counters["h"] = static_cast<double>(searchIconCatalog("h").size());
  application();
  std::size_t missing = 0;
  for (const std::string_view name : iconCatalog())
    missing +=
        !qavro::ui::icons::hasGlyph(qavro::ui::IconStyle::outlined, *qavro::ui::catalogGlyphName(name));
  state.counters["no_glyph"] = static_cast<double>(missing);
}
BENCHMARK(BM_IconSearch)->DenseRange(1, static_cast<int>(kQuery.size()));

void BM_IconScanFloor(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const std::string_view name : iconCatalog())
      hits += name.find("arrow") != std::string_view::npos;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_IconScanFloor);

QWidget& window() {
  static QWidget* w = [] {
    application();
    auto* created = new QWidget;
    created->resize(1000, 800);
    created->show();
    QCoreApplication::processEvents();
    return created;
  }();
  return *w;
}

void BM_OpenMenu30(benchmark::State& state) {
  QWidget& host = window();
  qavro::ui::MMenuEntries entries;
  for (int i = 0; i < 30; ++i)
    entries.emplace_back(qavro::ui::MMenuItem{.value = i, .label = QString("Eintrag Nummer %1").arg(i)});
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
  // Reduced motion: the fade would otherwise keep the route alive.
  qavro::ui::setAppearance(&host, {.reducedMotion = true});
  for (auto _ : state) {
    auto* route = qavro::ui::showMMenu(&host, QRect(100, 100, 120, 24), entries);
    route->render(&image);
    route->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_OpenMenu30)->Unit(benchmark::kMicrosecond);

void BM_OpenWidgetFloor(benchmark::State& state) {
  QWidget& host = window();
  QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    auto* plain = new QWidget(&host);
    plain->setGeometry(0, 0, host.width(), host.height());
    plain->show();
    plain->render(&image);
    delete plain;
  }
}
BENCHMARK(BM_OpenWidgetFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
