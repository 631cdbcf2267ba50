// The after-edit hooks and the trigger index, each row beside its floor
// measured in the same run:
//   BM_KeyToFrame_HooksOff   a key press to its painted frame in a document
//                            of 2,000 blocks, keys "x", " ", Backspace,
//                            Backspace at the end of a paragraph, without the
//                            hooks (the floor)
//   BM_KeyToFrame_HooksOn    the same with all four hooks on, an index of
//                            1,000 abbreviations (target: at most 1.1x)
//   BM_EndingAt_Scan         the triggers ending at a delimiter's offset found
//                            by comparing each of 50,000 triggers (the floor)
//   BM_EndingAt_Index        the same through the index (target: at most 0.05x)
//   BM_Warm_AverageSlice     building an index of 50,000 new sources at once,
//                            divided by its 50 slices (the floor: one slice's
//                            work)
//   BM_Warm_LongestStall     the longest turn of the event loop during a
//                            warm-up of 50,000 new sources in slices (target:
//                            about one slice's work)
//   BM_Warm_LongestStallOneChanged  the same after one term of 50,000 changed
//                            (the others' triggers cached, as in the window)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <QKeyEvent>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "bench_application.h"
#include "bench_floor.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/after_edit_hooks.h"
#include "desktop_editor_integration/alias_expansion.h"
#include "key_frames.h"
#include "manual_slice_timers.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace {

namespace ed = vardle::editor;
namespace ei = qavro::editor_integration;
namespace typing = qavro::typing;
using Clock = std::chrono::steady_clock;
using vardle::Json;

constexpr int kBlocks = 2000;
constexpr QSize kSize(800, 600);

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A live term whose alias expands `trigger` to `name`.
typing::SharedTermTriggerSource termSource(int i) {
  const std::string n = std::to_string(i);
  const Json alias = Json::object(
      {{"text", "Alias " + n},
       {"expansion", Json::object({{"trigger", "k" + n}, {"enabled", true}, {"insertAsReference", false}})}});
  return typing::term_expansion::termTriggerSourceOf(
      Json::object({{"id", "t" + n},
                    {"kind", "term"},
                    {"deletedAt", Json()},
                    {"data", Json::object({{"name", "Begriff " + n},
                                           {"scope", Json::object({{"projectIds", Json::array({})},
                                                                   {"topicIds", Json::array({})}})},
                                           {"aliases", Json::array({alias})}})},
                    {"extensions", Json::object()}}));
}

std::shared_ptr<const typing::TermTriggerSources> termSources(int count) {
  typing::TermTriggerSources sources;
  for (int i = 0; i < count; ++i)
    sources.push_back(termSource(i));
  return std::make_shared<const typing::TermTriggerSources>(std::move(sources));
}

void keyToFrame(benchmark::State& state, bool hooksOn) {
  QWidget& window = floorBenchWindow(kSize);
  NoTimers timers;
  qavro::documents::DocumentEditor editor(keyFrameDocumentState(kBlocks));
  const ed::EditorStyle standard = ed::EditorStyle::standard(ed::TextStyle{}, ed::Brightness::light, false);
  ed::BlockEditorView view(editor.controller(), timers, standard, &window);
  view.setGeometry(QRect(QPoint(0, 0), kSize));
  view.show();
  finishKeyFrame();
  const auto sources =
      std::make_shared<const ei::VaultTriggerSources>(ei::VaultTriggerSources{1, termSources(1000)});
  auto editorOf = [&editor](const qavro::home::ActingSession&) { return &editor; };
  ei::AliasExpansion expansion({.vaultSources = [&] { return sources; }, .editorOf = editorOf});
  ei::AfterEditHooks hooks({.editorOf = editorOf,
                            .later =
                                [&window](std::function<void()> work) {
                                  QMetaObject::invokeMethod(&window, std::move(work), Qt::QueuedConnection);
                                },
                            .openMenu = [](auto&&...) { return false; }},
                           expansion);
  expansion.triggerIndexFor(sources);
  if (hooksOn)
    editor.engine().addListener([&](const ed::TransactionPtr& transaction) {
      hooks.afterEdit(editor, qavro::home::ActingSession::mainView(), transaction);
    });
  const std::string at = "b1000";
  editor.setSelection(ed::DocSelection::collapsed({at, editor.document().block(at).length()}));
  view.setFocus();
  finishKeyFrame();
  double total = 0;
  std::int64_t keys = 0;
  for (auto _ : state) {
    const double ms = typeFourKeys(&view, keys);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(keys), "key", !hooksOn);
}

void BM_KeyToFrame_HooksOff(benchmark::State& state) { keyToFrame(state, false); }
void BM_KeyToFrame_HooksOn(benchmark::State& state) { keyToFrame(state, true); }
BENCHMARK(BM_KeyToFrame_HooksOff)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyToFrame_HooksOn)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);

constexpr int kTriggers = 50000;
const std::u16string& delimitedText() {
  static const std::u16string text = u"Ein längerer Satz vor der Abkürzung k4711,";
  return text;
}

void BM_EndingAt_Scan(benchmark::State& state) {
  const auto sources = termSources(kTriggers);
  std::vector<std::u16string> triggers;
  for (const auto& source : *sources)
    for (const auto& trigger : typing::term_expansion::activeTriggers(*source, false))
      triggers.push_back(trigger.trigger);
  const std::u16string& text = delimitedText();
  const std::size_t offset = text.size() - 1;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t found = 0;
    for (int round = 0; round < 100; ++round)
      for (const std::u16string& trigger : triggers)
        if (trigger.size() <= offset &&
            std::u16string_view(text).substr(offset - trigger.size(), trigger.size()) == trigger)
          ++found;
    benchmark::DoNotOptimize(found);
    const double ms = msSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "endingAt", true);
}

void BM_EndingAt_Index(benchmark::State& state) {
  const auto index = typing::ExpansionTriggerIndex::of(*termSources(kTriggers), false);
  const std::u16string& text = delimitedText();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t found = 0;
    for (int round = 0; round < 100; ++round)
      found += index->endingAt(text, text.size() - 1, {}, {}).size();
    benchmark::DoNotOptimize(found);
    const double ms = msSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "endingAt", false);
}
BENCHMARK(BM_EndingAt_Scan)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndingAt_Index)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// One slice's share of building the whole index at once: the build of
// 50,000 new sources (their triggers not cached yet) divided by its slices.
void BM_Warm_AverageSlice(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto sources = termSources(kTriggers);
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(typing::ExpansionTriggerIndex::of(*sources, false));
    const double ms = msSince(start) / (kTriggers / static_cast<double>(typing::kTriggerSourcesPerSlice));
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "slice", true);
}

// The longest turn of the event loop during a warm-up of `sources`.
double longestTurn(const std::shared_ptr<const typing::TermTriggerSources>& sources) {
  const auto shared = std::make_shared<const ei::VaultTriggerSources>(ei::VaultTriggerSources{1, sources});
  typing::test::ManualSliceTimers timers;
  ei::AliasExpansion expansion(
      {.vaultSources = [&] { return shared; },
       .aliasesAsLinks = [] { return false; },
       .editorOf = [](const qavro::home::ActingSession&) -> qavro::documents::DocumentEditor* {
         return nullptr;
       },
       .timers = &timers});
  auto start = Clock::now();
  expansion.warmTermTriggers();
  double longest = msSince(start);
  while (true) {
    start = Clock::now();
    if (!timers.fireNext()) break;
    longest = std::max(longest, msSince(start));
  }
  return longest;
}

// A warm-up of 50,000 new sources (none of their triggers cached).
void BM_Warm_LongestStall(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto sources = termSources(kTriggers);
    state.ResumeTiming();
    const double longest = longestTurn(sources);
    state.SetIterationTime(longest / 1000.0);
    total += longest;
  }
  record(state, total / static_cast<double>(state.iterations()), "slice", false);
}

// A warm-up after one term of 50,000 changed: the others keep their source
// objects, as the window keeps them, and their cached triggers.
void BM_Warm_LongestStallOneChanged(benchmark::State& state) {
  const auto before = termSources(kTriggers);
  longestTurn(before);
  double total = 0;
  int changed = kTriggers;
  for (auto _ : state) {
    state.PauseTiming();
    typing::TermTriggerSources next = *before;
    ++changed;
    next[static_cast<std::size_t>(changed % kTriggers)] = termSource(changed);
    const auto sources = std::make_shared<const typing::TermTriggerSources>(std::move(next));
    state.ResumeTiming();
    const double longest = longestTurn(sources);
    state.SetIterationTime(longest / 1000.0);
    total += longest;
  }
  record(state, total / static_cast<double>(state.iterations()), "slice", false);
}
BENCHMARK(BM_Warm_AverageSlice)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_LongestStall)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Warm_LongestStallOneChanged)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
