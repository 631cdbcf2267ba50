// The terms section over 5,000 terms with three aliases each, beside floors
// measured in the same run:
//   TermViewShown       the section shown again for another term of the same
//                       vault: the visible tiles (from the row cache) and the
//                       chosen term's details; the counter "rowsRead" is the
//                       number of tiles read from the graph over all
//                       iterations (the first showing's only);
//   TermTilesFloor      the same visible tiles built anew into a lazy list,
//                       each read from its head without a cache.
// Target: TermViewShown at most twice TermTilesFloor.
//   MarkedExcerpt       a stored excerpt of 120 units with line breaks and
//                       double spaces turned into its marked passage;
//   CollapseFloor       one pass that collapses the white space of the same
//                       excerpt (UTF-8 to UTF-16 and back).
// Target: MarkedExcerpt at most twice CollapseFloor. Offscreen.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "desktop_document_list/lazy_row_list.h"
#include "desktop_people/collection_entities.h"
#include "desktop_people/occurrence_text.h"
#include "desktop_people/people_view_model.h"
#include "desktop_people/term_view.h"
#include "desktop_state/navigation_state.h"
#include "desktop_ui/view_helpers.h"
#include "people_graphs.h"
#include "ui/ui_bench_app.h"
#include "vardle_domain/utf16.h"

namespace {

using namespace qavro;
using people::test::GraphBuilder;
using people::test::personUid;
using vardle::Json;

constexpr int kTerms = 5000;

struct TermVault {
  std::vector<std::string> ids;
  std::shared_ptr<const state::VaultContents> contents;
  TermVault() {
    GraphBuilder builder;
    for (int i = 0; i < kTerms; ++i) {
      ids.push_back(personUid(i + 1));
      Json state = people::newCollectionEntity("term", ids.back(), "2026-01-01T00:00:00.000Z",
                                               "Begriff " + std::to_string(i));
      vardle::JsonArray aliases;
      for (int a = 0; a < 3; ++a)
        aliases.push_back(Json::object({{"id", personUid(100'000 + 3 * i + a)},
                                        {"text", "B" + std::to_string(i) + "-" + std::to_string(a)},
                                        {"matchPolicy", "folded"},
                                        {"scope", nullptr},
                                        {"expansion", nullptr}}));
      Json data = state["data"];
      data.mutableObject().set("aliases", Json(std::move(aliases)));
      state.mutableObject().set("data", std::move(data));
      builder.add(state);
    }
    auto made = std::make_shared<state::VaultContents>(people::test::contentsOf(builder.build()));
    made->terms = ids;
    benchmark::DoNotOptimize(made->graph->heads(ids.front()).size());
    contents = made;
  }
};

const TermVault& vault() {
  static const TermVault built;
  return built;
}

void TermViewShown(benchmark::State& state) {
  bench::application();
  state::Container container;
  container.notifier(state::vault_session::vaultSessionProvider)
      .set(
          std::make_shared<const state::VaultSession>("/vault", nullptr, nullptr, nullptr, vault().contents));
  people::TermView view(container, {}, [] { return people::TermViewFlags{}; });
  view.resize(1200, 800);
  view.show();
  view.rebuild();
  int next = 0;
  for (auto _ : state) {
    const std::string shown = vault().ids[std::size_t(++next % 20)];
    container.notifier(state::navigation_state::navigationProvider)
        .update([&](const state::NavigationState& now) { return now.copyWith({.termId = shown}); });
    view.rebuild();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["tiles"] = double(view.list()->builtCount());
  state.counters["rowsRead"] = double(view.rowCache().computed());
}
BENCHMARK(TermViewShown)->Unit(benchmark::kMillisecond);

void TermTilesFloor(benchmark::State& state) {
  bench::application();
  document_list::LazyRowList list;
  list.resize(people::TermView::kListWidth, 800);
  list.show();
  const auto contents = vault().contents;
  const auto ids = std::make_shared<const std::vector<std::string>>(vault().ids);
  int round = 0;
  for (auto _ : state) {
    // New keys each round: every visible tile is built anew.
    const std::string prefix = "term-" + std::to_string(++round) + "-";
    list.setEntries(
        std::vector<double>(ids->size(), 46.0),
        {.keyOf = [ids, prefix](std::size_t i) { return QString::fromStdString(prefix + ids->at(i)); },
         .create = [contents, ids](std::size_t i, QWidget* parent) -> QWidget* {
           const Json head = people::singleHeadState(contents->graph.get(), ids->at(i));
           std::string aliasLine;
           for (const Json& alias : head["data"]["aliases"].asArray()) {
             if (!aliasLine.empty()) aliasLine += " · ";
             aliasLine += alias["text"].asString();
           }
           return ui::brandEntityTile(
               QString::fromStdString(people::dataText(head, "name").value_or("")),
               QString::fromStdString(aliasLine), false, [] {}, ui::MIcon::outlined("menu_book"),
               std::nullopt, {}, parent);
         },
         .update = [](QWidget*, std::size_t) {}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["tiles"] = double(list.builtCount());
}
BENCHMARK(TermTilesFloor)->Unit(benchmark::kMillisecond);

// 45 units before the match ("CM") and 75 after it, with breaks and runs of blanks.
const std::string kExcerpt =
    "Im Projekt\n\nwir  planen   den Umbau der Redaktion mit CM und einem neuen Ablauf für\n"
    "Freigaben,  Bilder   und\tTexte, bevor der Sommer beginnt und alle";

void MarkedExcerpt(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(people::occurrence_list::markedExcerpt(kExcerpt, 45, 47));
}
BENCHMARK(MarkedExcerpt);

void CollapseFloor(benchmark::State& state) {
  for (auto _ : state) {
    const std::u16string units = vardle::utf16::fromUtf8(kExcerpt);
    std::u16string collapsed;
    collapsed.reserve(units.size());
    bool blank = false;
    for (const char16_t unit : units) {
      const bool space = unit == u' ' || unit == u'\n' || unit == u'\t' || unit == u'\r';
      if (space && blank) continue;
      collapsed.push_back(space ? u' ' : unit);
      blank = space;
    }
    benchmark::DoNotOptimize(vardle::utf16::toUtf8(collapsed));
  }
}
BENCHMARK(CollapseFloor);

}  // namespace
