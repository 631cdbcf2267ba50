// The save road of an open document, each figure beside its floor measured
// in the same run (the machine is shared, so absolute figures are noisy):
//   edit to commit      the pipeline's work after the 750 ms quiet time
//                       (draft, commit, reload, adopting the head; the quiet
//                       time itself runs on the virtual clock) vs. a direct
//                       commit of the same state
//   partial draft       taking a draft of a 2,000-block document with one
//                       changed block (only that block) vs. a full draft,
//                       on the user-interface thread and with the journal
//                       write

#include <benchmark/benchmark.h>

#include <chrono>

#include "desktop_jobs/journal_worker.h"
#include "pipeline_harness.h"
#include "vardle_testkit/scratch_directory.h"

namespace {

using namespace std::chrono_literals;
using qavro::documents::test::PipelineHarness;
using vardle::Json;

void BM_EditToCommit_Pipeline(benchmark::State& state) {
  PipelineHarness h;
  h.open();
  for (auto _ : state) {
    h.type(u"x");
    h.advance(749ms);  // the quiet time, virtual; the draft is written
    const auto start = std::chrono::steady_clock::now();
    h.advance(1ms);  // the save
    const auto spent = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
}
BENCHMARK(BM_EditToCommit_Pipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EditToCommit_DirectCommit(benchmark::State& state) {
  PipelineHarness h;
  h.open();
  for (auto _ : state) {
    h.type(u"x");
    std::vector<Json> states{h.session->currentState()};
    const vardle::VaultWriter::ExpectedHeads expected{{h.docId, h.heads()}};
    const auto start = std::chrono::steady_clock::now();
    h.vault.writer.beginWrite().commitSnapshots(states, expected, "edit_document");
    const auto spent = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  h.session->dirty = false;
}
BENCHMARK(BM_EditToCommit_DirectCommit)->UseManualTime()->Unit(benchmark::kMillisecond);

// A document of 2,000 paragraphs, opened in an editor.
struct LargeDocument {
  static constexpr int kBlocks = 2000;
  std::shared_ptr<qavro::documents::DocumentEditor> editor;
  std::shared_ptr<qavro::state::DocumentSession> session;
  std::string changed;

  LargeDocument() {
    std::vector<std::string> ids;
    std::vector<Json> blocks;
    for (int n = 0; n < kBlocks; ++n) {
      ids.push_back(vardle::testkit::numberedId(10000 + n));
      blocks.push_back(vardle::testkit::paragraphBlock(
          ids.back(), "Absatz " + std::to_string(n) + " mit etwas Text, wie ihn eine lange Notiz hat."));
    }
    const Json state = vardle::testkit::smallDocument(vardle::testkit::numberedId(1), ids, blocks);
    editor = std::make_shared<qavro::documents::DocumentEditor>(state);
    session = std::make_shared<qavro::state::DocumentSession>(
        state, std::nullopt, "Notiz", editor, std::nullopt, vardle::worker::systemClock()->wallNow());
    changed = ids[kBlocks / 2];
  }
};

void BM_PartialDraft_TakeOneBlock(benchmark::State& state) {
  LargeDocument doc;
  const std::set<std::string> only{doc.changed};
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.session->currentState(only));
}
BENCHMARK(BM_PartialDraft_TakeOneBlock)->Unit(benchmark::kMicrosecond);

void BM_PartialDraft_TakeFull(benchmark::State& state) {
  LargeDocument doc;
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.session->currentState());
}
BENCHMARK(BM_PartialDraft_TakeFull)->Unit(benchmark::kMicrosecond);

// With the journal write (every draft on disk is complete).
void draftWrites(benchmark::State& state, bool partial) {
  LargeDocument doc;
  vardle::testkit::ScratchDirectory scratch;
  const vardle::RecoveryJournal journal(scratch.path(), vardle::testkit::numberedId(900),
                                        {.fileSystem = vardle::FileSystem::posix()});
  qavro::jobs::DraftBases bases;
  const std::vector<std::string> heads{std::string(64, 'a')};
  std::int64_t base =
      qavro::jobs::journalWrite(bases, journal, doc.session->currentState(), heads, std::nullopt);
  const std::set<std::string> only{doc.changed};
  for (auto _ : state) {
    if (partial)
      base = qavro::jobs::journalWrite(bases, journal, doc.session->currentState(only), heads, base);
    else
      base = qavro::jobs::journalWrite(bases, journal, doc.session->currentState(), heads, std::nullopt);
  }
}
void BM_PartialDraft_WriteOneBlock(benchmark::State& state) { draftWrites(state, true); }
void BM_PartialDraft_WriteFull(benchmark::State& state) { draftWrites(state, false); }
BENCHMARK(BM_PartialDraft_WriteOneBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialDraft_WriteFull)->Unit(benchmark::kMillisecond);

}  // namespace
