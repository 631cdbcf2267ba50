// The term and person marks of the main editor, each row beside its floor
// measured in the same run, over a vault written for real with its search
// index built:
//   BM_TermMarks_FindOnly        `PersonMatcher::find` of 10,000 people over
//                                the texts of a note of 1,000 blocks, one term
//                                mention each, the mentions left out (the floor)
//   BM_TermMarks_PlaceOnly       placing the stored mentions on the texts of the
//                                same blocks (a share of the next row)
//   BM_TermMarks_Decorations     the marks of all 1,000 blocks from an empty
//                                cache: mentions placed on the text, term and
//                                person marks built (target: at most 2x);
//                                counter `cached`: the blocks a second pass
//                                took from the cache (all 1,000)
//   BM_TermMarks_AverageSlice    building the matcher of 100,000 people at
//                                once, people read and matcher built, divided
//                                by the turns of the sliced build (the floor)
//   BM_TermMarks_LongestStall    the longest turn of the event loop while the
//                                marks rebuild their matcher for 100,000
//                                people in slices (target: at most 1.2x)
// Counters: x_floor on the measured rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "desktop_documents/document_editor.h"
#include "desktop_editor_integration/term_decorations.h"
#include "manual_slice_timers.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/index_build.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

namespace ed = vardle::editor;
namespace ei = qavro::editor_integration;
namespace kit = vardle::testkit;
namespace typing = qavro::typing;
using Clock = std::chrono::steady_clock;
using vardle::Json;

constexpr int kMarkBlocks = 1000;
constexpr int kMarkPeople = 10000;
constexpr int kStallPeople = 100000;

double marksMsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string personName(int i) { return "Vorname" + std::to_string(i) + " Nachname" + std::to_string(i % 97); }

Json markPerson(int i) {
  return kit::aggregateEnvelope(kit::numberedId(200000 + i), "person",
                                Json::object({{"name", personName(i)},
                                              {"role", nullptr},
                                              {"team", nullptr},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}}));
}

// A vault with one term ("CMS"), `people` people and a note of 1,000
// paragraphs that each mention the term and two people; its index built
// and the note open.
struct MarkedVault {
  // `indexed` false: people only, no note and no index.
  MarkedVault(int people, bool indexed) {
    std::vector<Json> states;
    const Json alias = Json::object({{"id", kit::numberedId(190001)},
                                     {"text", "CMS"},
                                     {"matchPolicy", "exact"},
                                     {"scope", nullptr},
                                     {"expansion", nullptr}});
    states.push_back(kit::aggregateEnvelope(
        kit::numberedId(190000), "term",
        Json::object(
            {{"name", "Content Management System"},
             {"description", "Inhalte"},
             {"aliases", Json::array({alias})},
             {"scope", Json::object({{"projectIds", Json::array({})}, {"topicIds", Json::array({})}})},
             {"definitionDocumentId", nullptr}})));
    for (int i = 0; i < people; ++i) {
      states.push_back(markPerson(i));
      ids.push_back(kit::numberedId(200000 + i));
    }
    if (!indexed) {
      commitAll(states);
      return;
    }
    std::vector<std::string> blockIds;
    std::vector<Json> blocks;
    for (int i = 0; i < kMarkBlocks; ++i) {
      blockIds.push_back(kit::numberedId(400000 + i));
      blocks.push_back(kit::paragraphBlock(blockIds.back(), "Absatz " + std::to_string(i) +
                                                                ": im CMS notiert " + personName(i % people) +
                                                                " etwas für " + personName((i * 7) % people) +
                                                                " und noch ein paar Wörter mehr."));
    }
    Json data = kit::noteData(kit::idArray(blockIds), kit::blockMap(blocks));
    data.mutableObject().set("title", "Lang");
    data.mutableObject().set("documentType", "note");
    data.mutableObject().set("meeting", nullptr);
    states.push_back(kit::aggregateEnvelope(kit::numberedId(190002), "document", std::move(data)));
    commitAll(states);
    vardle::search_index::rebuildSearchIndex(vault.path(), scratch.path() + "/index", true, std::nullopt,
                                             nullptr, {});
    const auto head = contents->graph->heads(kit::numberedId(190002)).front();
    const Json state = head->state();
    session = std::make_shared<qavro::state::DocumentSession>(
        state, std::nullopt, "Lang", std::make_shared<qavro::documents::DocumentEditor>(state),
        head->revisionHash(), vardle::worker::systemClock()->wallNow());
    index = std::make_shared<vardle::search_index::SearchIndex>(
        scratch.path() + "/index/" + vardle::search_index::kPreparedIndexFile, vardle::db::OpenMode::existing,
        vardle::search_index::SearchIndex::InCallingThread{});
  }

  void commitAll(std::vector<Json>& states) {
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states)
      heads[state["id"].asString()] = {};
    vault.writer.beginWrite().commitSnapshots(states, heads, "create_document");
    auto made = std::make_shared<qavro::state::VaultContents>();
    made->graph = vault.graph();
    made->people = ids;
    contents = made;
  }

  std::unique_ptr<ei::TermDecorations> marks(typing::SliceTimers* timers) {
    auto made = std::make_unique<ei::TermDecorations>(ei::TermDecorationSources{
        .session = [this] { return session; },
        .index = [this] { return index; },
        .contents = [this] { return contents; },
        .timers = timers,
    });
    return made;
  }
  const ed::EditorDocument& document() { return qavro::documents::editorOf(*session)->document(); }

  kit::TemporaryVault vault;
  kit::ScratchDirectory scratch;
  std::vector<std::string> ids;
  std::shared_ptr<const qavro::state::VaultContents> contents;
  qavro::state::DocumentSessionPtr session;
  std::shared_ptr<vardle::search_index::SearchIndex> index;
};

MarkedVault& markedVault() {
  static MarkedVault vault(kMarkPeople, true);
  return vault;
}

void BM_TermMarks_FindOnly(benchmark::State& state) {
  MarkedVault& vault = markedVault();
  auto marks = vault.marks(nullptr);
  marks->loadInlineTermMentions();
  marks->schedulePersonMatcher();
  const typing::SharedPersonMatcher matcher = marks->currentPersonMatcher();
  std::vector<std::pair<std::u16string, std::vector<typing::TextRange>>> texts;
  for (const std::string& id : vault.document().order()) {
    std::vector<typing::TextRange> clear;
    for (const typing::SharedMentionHit& hit : marks->liveMentions(vault.document().block(id)))
      clear.push_back({static_cast<std::size_t>(hit->startOffset), static_cast<std::size_t>(hit->endOffset)});
    texts.emplace_back(vault.document().block(id).text(), std::move(clear));
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t found = 0;
    for (const auto& [text, clear] : texts)
      found += matcher->find(text, clear).size();
    benchmark::DoNotOptimize(found);
    const double ms = marksMsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "find", true);
}

void BM_TermMarks_Decorations(benchmark::State& state) {
  MarkedVault& vault = markedVault();
  double total = 0;
  std::size_t cached = 0;
  std::size_t marked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto marks = vault.marks(nullptr);
    marks->loadInlineTermMentions();
    marks->schedulePersonMatcher();
    state.ResumeTiming();
    const auto start = Clock::now();
    for (const std::string& id : vault.document().order())
      marked +=
          marks->decorations(vault.document().block(id)).value_or(std::vector<ed::InlineDecoration>{}).size();
    const double ms = marksMsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    state.PauseTiming();
    const std::size_t before = marks->cacheHits();
    for (const std::string& id : vault.document().order())
      benchmark::DoNotOptimize(marks->decorations(vault.document().block(id)));
    cached = marks->cacheHits() - before;
    state.ResumeTiming();
  }
  state.counters["cached"] = static_cast<double>(cached);
  state.counters["marks"] = static_cast<double>(marked / static_cast<std::size_t>(state.iterations()));
  record(state, total / static_cast<double>(state.iterations()), "find", false);
}
// The share of placing the stored mentions on the current texts.
void BM_TermMarks_PlaceOnly(benchmark::State& state) {
  MarkedVault& vault = markedVault();
  auto marks = vault.marks(nullptr);
  marks->loadInlineTermMentions();
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t placed = 0;
    for (const std::string& id : vault.document().order())
      placed += marks->liveMentions(vault.document().block(id)).size();
    benchmark::DoNotOptimize(placed);
    const double ms = marksMsSince(start);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  record(state, total / static_cast<double>(state.iterations()), "find", false);
}
BENCHMARK(BM_TermMarks_FindOnly)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermMarks_PlaceOnly)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermMarks_Decorations)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

MarkedVault& crowdedVault() {
  static MarkedVault vault(kStallPeople, false);
  return vault;
}

// One sliced rebuild: its number of turns and its longest one.
std::pair<std::size_t, double> slicedRebuild(MarkedVault& vault) {
  typing::test::ManualSliceTimers timers;
  auto marks = vault.marks(&timers);
  auto start = Clock::now();
  marks->schedulePersonMatcher();
  double longest = marksMsSince(start);
  std::size_t turns = 1;
  while (true) {
    start = Clock::now();
    if (!timers.fireNext()) break;
    longest = std::max(longest, marksMsSince(start));
    ++turns;
  }
  return {turns, longest};
}

void BM_TermMarks_AverageSlice(benchmark::State& state) {
  MarkedVault& vault = crowdedVault();
  const std::size_t turns = slicedRebuild(vault).first;
  double total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto marks = vault.marks(nullptr);
    marks->schedulePersonMatcher();
    benchmark::DoNotOptimize(marks->currentPersonMatcher());
    const double ms = marksMsSince(start) / static_cast<double>(turns);
    state.SetIterationTime(ms / 1000.0);
    total += ms;
  }
  state.counters["turns"] = static_cast<double>(turns);
  record(state, total / static_cast<double>(state.iterations()), "slice", true);
}

void BM_TermMarks_LongestStall(benchmark::State& state) {
  MarkedVault& vault = crowdedVault();
  double total = 0;
  for (auto _ : state) {
    const double longest = slicedRebuild(vault).second;
    state.SetIterationTime(longest / 1000.0);
    total += longest;
  }
  record(state, total / static_cast<double>(state.iterations()), "slice", false);
}
BENCHMARK(BM_TermMarks_AverageSlice)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TermMarks_LongestStall)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
