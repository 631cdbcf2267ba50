// The undo of a list edit against a plain save of the same document, both
// through the pipeline's serial save queue on a real vault: the plain save
// commits the private editor's state on the head and reloads; the undo also
// checks the head, steps the private editor's history and renews its
// record. Target: the undo at most 1.3x the plain save (same run).

#include <benchmark/benchmark.h>

#include <chrono>

#include "desktop_documents/list_edit_record.h"
#include "pipeline_harness.h"

namespace {

using qavro::documents::DocumentEditor;
using qavro::documents::ListEditRecord;
using qavro::documents::ListEditServices;
using qavro::documents::test::PipelineHarness;
using vardle::Json;

std::string listEditCommit(PipelineHarness& h, Json state, const std::string& base) {
  std::vector<Json> states{std::move(state)};
  const std::string hash =
      h.vault.writer.beginWrite().commitSnapshots(states, {{h.docId, {base}}}, "edit_document");
  h.access.reloadNow();
  return hash;
}

ListEditServices benchListEditServices(PipelineHarness& h) {
  ListEditServices s;
  s.heads = [&h](const std::string&) {
    std::vector<std::string> hashes;
    for (const auto& head : h.access.vault()->contents().graph->heads(h.docId))
      hashes.push_back(head->revisionHash());
    return hashes;
  };
  // Every head here was written by the record's own commit.
  s.writtenBy = [](const std::string&, const std::string&) { return true; };
  s.hasWriter = [] { return true; };
  s.enqueueSave = [&h](std::function<qavro::device::AsyncResult<bool>()> job) {
    return h.pipeline->enqueueSave(std::move(job));
  };
  s.commit = [&h](Json state, const std::string& base, const std::string&) {
    return qavro::device::AsyncResult<std::string>::completed(listEditCommit(h, std::move(state), base));
  };
  s.reload = [] { return qavro::device::AsyncResult<void>::completed(); };
  return s;
}

// The floor: one change of the private editor committed on the head
// through the save queue.
void BM_ListEditUndo_PlainSave(benchmark::State& state) {
  PipelineHarness h;
  h.createNote();
  auto editor =
      std::make_shared<DocumentEditor>(h.access.vault()->contents().graph->heads(h.docId).front()->state());
  for (auto _ : state) {
    qavro::documents::test::typeAtEnd(*editor, h.blockA, u"x");
    const auto start = std::chrono::steady_clock::now();
    auto saved = h.pipeline->enqueueSave([&h, editor] {
      listEditCommit(h, editor->currentState(), h.heads().front());
      return qavro::device::AsyncResult<bool>::completed(true);
    });
    h.settle();
    const auto spent = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
    benchmark::DoNotOptimize(saved.ready());
  }
}
BENCHMARK(BM_ListEditUndo_PlainSave)->UseManualTime()->Unit(benchmark::kMillisecond);

// Undo and redo in turn of one list edit kept by the record.
void BM_ListEditUndo_Undo(benchmark::State& state) {
  PipelineHarness h;
  h.createNote();
  auto record = std::make_shared<ListEditRecord>(benchListEditServices(h));
  auto editor =
      std::make_shared<DocumentEditor>(h.access.vault()->contents().graph->heads(h.docId).front()->state());
  qavro::documents::test::typeAtEnd(*editor, h.blockA, u" erledigt");
  listEditCommit(h, editor->currentState(), h.heads().front());
  record->keep(h.docId, editor, "list-op");
  bool redo = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto stepped = record->undoListEdit(redo);
    h.settle();
    const auto spent = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
    redo = !redo;
    benchmark::DoNotOptimize(stepped.ready());
  }
  if (!record->held()) state.SkipWithError("the record went");
}
BENCHMARK(BM_ListEditUndo_Undo)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
