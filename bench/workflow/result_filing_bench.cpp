// Filing blocks as knowledge: moving 500 root blocks out of a document of
// 10,000 blocks into a new note (planning the two new states and committing
// them on the source's head; target: at most 1.5x the floor), against its
// floor in the same run: the commit of the very same two states alone.
// Every iteration works on a vault of its own, set up outside the measured
// time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop_jobs/one_shot_jobs.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using vardle::Json;
namespace tk = vardle::testkit;

// Must be at least kMoved: the constructor picks every (kBlocks / kMoved)-th block, and a quotient
// of 0 would pick the first block again and again.
constexpr int kBlocks = 10000;
constexpr int kMoved = 500;

// One vault on disk for one iteration. The constructor commits the source document and keeps its
// state and head; request() describes the move from these, and commit() writes the outcome on that
// same head.
struct FilingVault {
  tk::TemporaryVault vault;
  std::string sourceId = tk::numberedId(1);
  std::vector<std::string> moved;
  Json source;
  std::string head;

  FilingVault() {
    std::vector<std::string> roots;
    std::vector<Json> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      // Block ids count from 10, which keeps them apart from the source's id (1) and the target's
      // (2).
      roots.push_back(tk::numberedId(10 + i));
      blocks.push_back(tk::paragraphBlock(roots.back(), "Absatz " + std::to_string(i) + " mit etwas Text"));
    }
    // The stride is 10000 / 500 = 20, so blocks 0, 20, 40 up to 9980 are chosen: spread over the
    // whole document, no two adjacent.
    for (int i = 0; i < kMoved; ++i)
      moved.push_back(roots[static_cast<std::size_t>(i * (kBlocks / kMoved))]);
    std::vector<Json> states{tk::smallDocument(sourceId, roots, blocks, "Quelle")};
    vault.writer.beginWrite().commitSnapshots(states, {}, "create_document");
    // State and head are read back from the graph because commit() has to name the revision it
    // builds on.
    const auto heads = vault.graph()->heads(sourceId);
    source = heads.front()->state();
    head = heads.front()->revisionHash();
  }

  qavro::jobs::ExtractionRequest request() const {
    qavro::jobs::ExtractionRequest request;
    request.rootBlocks = true;
    request.targetDocumentId = tk::numberedId(2);
    request.selectedBlockIds = moved;
    request.sourceState = source;
    request.targetTitle = "Ziel";
    return request;
  }

  void commit(const Json& newSource, const Json& target) {
    std::vector<Json> states{newSource, target};
    // The source is expected at the head the constructor read, the target at no head since it is
    // new. `head` is not updated afterwards, so an instance serves for one commit only.
    vardle::VaultWriter::ExpectedHeads heads{{sourceId, {head}}, {tk::numberedId(2), {}}};
    vault.writer.beginWrite().commitSnapshots(states, heads, "extract_task_result");
  }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ResultFilingFloorCommitOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto vault = std::make_unique<FilingVault>();
    // Planned before the clock starts, so that only the commit counts towards the floor.
    const qavro::jobs::PreparedExtraction prepared = qavro::jobs::prepareExtraction(vault->request());
    const auto start = std::chrono::steady_clock::now();
    vault->commit(prepared.sourceState, prepared.targetState);
    // SetIterationTime takes seconds, hence the division.
    state.SetIterationTime(millisecondsSince(start) / 1000.0);
  }
  state.counters["blocks"] = kBlocks;
  state.counters["moved"] = kMoved;
}
BENCHMARK(BM_ResultFilingFloorCommitOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_ResultFilingMoveFiveHundredBlocks(benchmark::State& state) {
  for (auto _ : state) {
    auto vault = std::make_unique<FilingVault>();
    // The clock starts before request(), so copying the chosen ids into it is measured along with
    // planning and commit.
    const auto start = std::chrono::steady_clock::now();
    const qavro::jobs::PreparedExtraction prepared = qavro::jobs::prepareExtraction(vault->request());
    // A plan that moves fewer blocks would look faster than it is; any count but 500 reports the
    // run as an error.
    if (prepared.newRootBlockIds.size() != static_cast<std::size_t>(kMoved))
      state.SkipWithError("not all moved");
    vault->commit(prepared.sourceState, prepared.targetState);
    state.SetIterationTime(millisecondsSince(start) / 1000.0);
  }
  state.counters["blocks"] = kBlocks;
  state.counters["moved"] = kMoved;
}
// The count is fixed because the library would otherwise choose it from the reported time, which
// leaves out building a vault of 10,000 blocks for each iteration.
BENCHMARK(BM_ResultFilingMoveFiveHundredBlocks)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);

}  // namespace
