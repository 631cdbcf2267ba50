// The editor's pointer menus, each row beside its floor measured in the
// same run:
//   BM_KeyToFrame_FormatBarHidden  a key press to its painted frame in a
//                            document of 2,000 blocks, keys "x", " ",
//                            Backspace, Backspace at the end of a paragraph,
//                            without the format bar and the selection toolbar
//                            (the floor)
//   BM_KeyToFrame_FormatBarShown   the same with both shown over the editor
//                            (target: at most 1.1x)
//   BM_SlashList_SortOnly    sorting the 200 entries of the "/" menu by
//                            their rank alone (the floor)
//   BM_SlashList_Build       the "/" menu's command entries of the same 200
//                            commands (target: at most 2x)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bench_application.h"
#include "bench_floor.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/format_bar.h"
#include "desktop_editor_integration/slash_commands.h"
#include "key_frames.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace {

namespace ed = vardle::editor;
namespace ei = qavro::editor_integration;
using MenusClock = std::chrono::steady_clock;
using vardle::Json;

constexpr int kMenusBlocks = 2000;
constexpr QSize kMenusSize(900, 700);

double menusMsSince(MenusClock::time_point start) {
  return std::chrono::duration<double, std::milli>(MenusClock::now() - start).count();
}

void keyToFrameWithBar(benchmark::State& state, bool barShown) {
  QWidget& window = floorBenchWindow(kMenusSize);
  NoTimers timers;
  qavro::documents::DocumentEditor editor(keyFrameDocumentState(kMenusBlocks));
  const ed::EditorStyle standard = ed::EditorStyle::standard(ed::TextStyle{}, ed::Brightness::light, false);
  QWidget pane(&window);
  pane.setGeometry(QRect(QPoint(0, 0), kMenusSize));
  auto* layout = new QVBoxLayout(&pane);
  layout->setContentsMargins(0, 0, 0, 0);
  const ei::FormatBarHooks hooks{
      .life = editor.lifeToken(), .writable = [] { return true; }, .run = [](const std::string&) {}};
  if (barShown) layout->addWidget(new ei::EditorFormatBar(editor.controller(), hooks, &pane));
  auto* view = new ed::BlockEditorView(editor.controller(), timers, standard, &pane);
  layout->addWidget(view, 1);
  if (barShown) new ei::SelectionToolbar(*view, hooks, &pane);
  pane.show();
  finishKeyFrame();
  const std::string at = "b1000";
  editor.setSelection(ed::DocSelection::collapsed({at, editor.document().block(at).length()}));
  view->setFocus();
  finishKeyFrame();
  double total = 0;
  std::int64_t keys = 0;
  for (auto _ : state) {
    const double ms = typeFourKeys(view, keys);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(keys), "menusKey", !barShown);
  // The view before the editor it reads.
  delete view;
}

void BM_KeyToFrame_FormatBarHidden(benchmark::State& state) { keyToFrameWithBar(state, false); }
void BM_KeyToFrame_FormatBarShown(benchmark::State& state) { keyToFrameWithBar(state, true); }
BENCHMARK(BM_KeyToFrame_FormatBarHidden)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToFrame_FormatBarShown)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);

// 200 commands of the catalogue in a mixed order, every one available.
qavro::home::CommandList twoHundredCommands() {
  const auto& ids = qavro::home::command_catalog::catalogueIds();
  qavro::home::CommandList commands;
  for (std::size_t i = 0; commands.size() < 200; ++i) {
    const std::string id(ids[(i * 37) % ids.size()]);
    commands.push_back(qavro::home::DesktopCommand{.id = id,
                                                   .label = "Befehl " + id,
                                                   .shortcut = "Strg+K",
                                                   .enabled = [] { return true; },
                                                   .action = [] {}});
  }
  return commands;
}

// Each round times one piece of work on a fresh copy of its input (the
// window builds a new table every time the menu opens); making the copy and
// dropping the result are not timed.
template <typename Input, typename Work>
void slashListRounds(benchmark::State& state, const Input& input, bool isFloor, Work work) {
  double total = 0;
  for (auto _ : state) {
    double ms = 0;
    for (int round = 0; round < 100; ++round) {
      Input fresh = input;
      const auto start = MenusClock::now();
      auto result = work(std::move(fresh));
      ms += menusMsSince(start);
      benchmark::DoNotOptimize(result.data());
    }
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "slashList", isFloor);
}

void BM_SlashList_SortOnly(benchmark::State& state) {
  // The 200 entries as the menu lists them, in the table's order, with
  // their ranks: the floor sorts them alone.
  std::vector<std::pair<int, ei::SlashCommandEntry>> entries;
  const qavro::home::CommandList commands = twoHundredCommands();
  for (const qavro::home::DesktopCommand& command : commands)
    entries.emplace_back(ei::slashCommandRank(command.spec()),
                         ei::SlashCommandEntry{command.id, command.label, command.shortcut,
                                               ei::commandIdWords(command.id), command.action});
  slashListRounds(state, entries, true, [](std::vector<std::pair<int, ei::SlashCommandEntry>> fresh) {
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return fresh;
  });
}

void BM_SlashList_Build(benchmark::State& state) {
  slashListRounds(state, twoHundredCommands(), false,
                  [](qavro::home::CommandList fresh) { return ei::slashCommandEntries(std::move(fresh)); });
}
BENCHMARK(BM_SlashList_SortOnly)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlashList_Build)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
