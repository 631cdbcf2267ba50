// The dialog "Versionsverlauf" of a document with 1,000 revisions, from the
// graph to its first paint over the window, beside its floor in the same run:
//   BM_HistoryListFloor        the same 1,000 list rows (time only, no kind
//                              or title yet) built in a scrolling list and
//                              painted, without the dialog;
//   BM_HistoryDialogFirstPaint the dialog's content taken from the graph,
//                              the dialog opened and the window painted.
// Every revision's state sits behind a counting loader and the worker's
// answers never arrive: the counter "state_loads" must stay 0 (no state is
// read on this thread), and the target is a first paint within 100 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <cstdio>

#include "desktop_conflicts/history_dialog.h"
#include "desktop_conflicts/version_history.h"
#include "desktop_ui/dialog.h"
#include "desktop_ui/list.h"
#include "ui/ui_bench_app.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"

namespace {

using namespace qavro;
using vardle::Json;
namespace tk = vardle::testkit;

constexpr int kRevisions = 1'000;
const std::string kDocument = tk::numberedId(700'000);

std::atomic<int> stateLoads{0};

std::string revisionHash(int n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n + 1);
  return text;
}

std::string authoredAt(int n) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:00.000Z", 1 + n / 1440, n / 60 % 24, n % 60);
  return text;
}

// A chain of revisions of one note; a state is loaded only through its loader.
std::shared_ptr<const vardle::VaultGraph> longHistory() {
  vardle::RevisionStates states;
  for (int n = 0; n < kRevisions; ++n) {
    Json parents = Json::array();
    if (n > 0) parents.mutableArray().push_back(Json(revisionHash(n - 1)));
    const Json record = Json::object({{"objectId", kDocument},
                                      {"revisionHash", revisionHash(n)},
                                      {"parents", parents},
                                      {"authoredAt", authoredAt(n)}});
    states.set(revisionHash(n), std::make_shared<vardle::RevisionState>(record, Json(), [n] {
                 ++stateLoads;
                 const std::string block = tk::numberedId(710'000);
                 return tk::smallDocument(kDocument, {block}, {tk::paragraphBlock(block, std::to_string(n))});
               }));
  }
  vardle::VaultGraph::Contents contents;
  contents.vaultId = "vault-history-bench";
  contents.states = states;
  contents.baseOrder = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{kDocument});
  return std::make_shared<const vardle::VaultGraph>(std::move(contents));
}

// The worker's answers, asked for and never given.
conflicts::HistoryLoaders pendingLoaders() {
  auto rows = std::make_shared<device::AsyncPromise<std::vector<vault_worker::HistoryRow>>>();
  auto diff = std::make_shared<device::AsyncPromise<std::optional<vardle::document_history::DocumentDiff>>>();
  return {.rows = [rows] { return rows->result(); },
          .diff = [diff](std::optional<std::string>, std::string) { return diff->result(); },
          .formatTime = [](const std::string& instant) { return instant; }};
}

void BM_HistoryListFloor(benchmark::State& state) {
  const auto window = bench::shownWindow();
  for (auto _ : state) {
    auto* scroll = new QScrollArea(window.get());
    scroll->setWidgetResizable(true);
    scroll->setGeometry(170, 140, conflicts::kHistoryListWidth, conflicts::kHistoryDialogHeight);
    std::vector<QWidget*> entries;
    for (int n = kRevisions - 1; n >= 0; --n)
      entries.push_back(new ui::MListRow({.title = QString::fromStdString(authoredAt(n)), .dense = true}));
    scroll->setWidget(new ui::MArrowList(entries));
    scroll->show();
    QApplication::sendPostedEvents();
    benchmark::DoNotOptimize(window->grab());
    delete scroll;
  }
}
BENCHMARK(BM_HistoryListFloor)->Unit(benchmark::kMillisecond);

void BM_HistoryDialogFirstPaint(benchmark::State& state) {
  const auto graph = longHistory();
  const auto window = bench::shownWindow();
  stateLoads = 0;
  for (auto _ : state) {
    auto content = conflicts::historyContent(*graph, kDocument, true);
    if (!content || content->versions.size() != kRevisions) {
      state.SkipWithError("the history has not every revision");
      break;
    }
    const auto chosen = conflicts::askHistoryVersion(window.get(), std::move(*content), pendingLoaders());
    auto* route = window->findChild<ui::DialogRoute*>();
    if (!route) {
      state.SkipWithError("the dialog did not open");
      break;
    }
    QApplication::sendPostedEvents();
    benchmark::DoNotOptimize(window->grab());
    state.PauseTiming();
    route->reject();
    delete route;
    QApplication::sendPostedEvents();
    benchmark::DoNotOptimize(chosen.ready());
    state.ResumeTiming();
  }
  state.counters["state_loads"] = stateLoads.load();
}
BENCHMARK(BM_HistoryDialogFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace
