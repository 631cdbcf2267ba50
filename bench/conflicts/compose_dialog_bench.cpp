// Preparing the merge dialog "Blockweise zusammenführen" for two variants of
// 5,000 blocks that differ in every block, beside its floor in the same run:
//   BM_ComposeDifferencesFloor  conflict_resolution::blockDifferences alone
//                               on the same variants;
//   BM_ComposeDialogPrepare     the dialog opened over the window: its field
//                               rows and block differences taken, its first
//                               screen of groups made and laid out;
//   BM_ComposeDialogFirstPaint  the same and the window painted once.
// The target: BM_ComposeDialogPrepare within 1.5x the floor; the paint is a
// fixed cost of the window whatever the document, shown beside it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include "desktop_conflicts/compose_dialog.h"
#include "desktop_ui/dialog.h"
#include "ui/ui_bench_app.h"
#include "vardle_domain/conflict_resolution.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace {

using namespace qavro;
using vardle::Json;
namespace tk = vardle::testkit;

constexpr int kBlocks = 5'000;

Json composeVariant(const std::string& prefix) {
  std::vector<std::string> roots;
  std::vector<Json> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    roots.push_back(tk::numberedId(600'000 + i));
    blocks.push_back(tk::paragraphBlock(roots.back(), prefix + " Absatz " + std::to_string(i)));
  }
  return tk::smallDocument(tk::numberedId(599'999), roots, blocks, prefix);
}

const std::vector<Json>& composeVariants() {
  static const std::vector<Json> variants{composeVariant("Links"), composeVariant("Rechts")};
  return variants;
}

void BM_ComposeDifferencesFloor(benchmark::State& state) {
  const auto& variants = composeVariants();
  for (auto _ : state)
    benchmark::DoNotOptimize(vardle::conflict_resolution::blockDifferences(variants));
}
BENCHMARK(BM_ComposeDifferencesFloor)->Unit(benchmark::kMillisecond);

void composeDialogOpen(benchmark::State& state, bool paint) {
  const auto& variants = composeVariants();
  const auto window = bench::shownWindow();
  for (auto _ : state) {
    const auto answer = conflicts::askComposedState(window.get(), variants, variants.front(), {});
    auto* route = window->findChild<ui::DialogRoute*>();
    if (!route) {
      state.SkipWithError("the dialog did not open");
      break;
    }
    QApplication::sendPostedEvents();
    if (paint) benchmark::DoNotOptimize(window->grab());
    state.PauseTiming();
    route->reject();
    delete route;
    QApplication::sendPostedEvents();
    benchmark::DoNotOptimize(answer.ready());
    state.ResumeTiming();
  }
}

void BM_ComposeDialogPrepare(benchmark::State& state) { composeDialogOpen(state, false); }
BENCHMARK(BM_ComposeDialogPrepare)->Unit(benchmark::kMillisecond);

void BM_ComposeDialogFirstPaint(benchmark::State& state) { composeDialogOpen(state, true); }
BENCHMARK(BM_ComposeDialogFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
