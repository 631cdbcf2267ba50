// One save of a document edit through the vault writer, on vaults of a few
// sizes. Without a graph memo every commit opens the whole graph again, so
// the figure grows with the vault; the write path itself (validation, delta,
// staged write, read-back, rename, folder syncs, materialized copy) is the
// constant part.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;

Json withTitle(Json state, const std::string& title) {
  Json data = state["data"];
  data.mutableObject().set("title", Json(title));
  state.mutableObject().set("data", std::move(data));
  return state;
}

void BM_CommitDocumentEdit(benchmark::State& run) {
  std::string directory = "/tmp/qavro-commit-bench-XXXXXX";
  if (::mkdtemp(directory.data()) == nullptr) {
    run.SkipWithError("mkdtemp failed");
    return;
  }
  VaultWriter writer =
      VaultWriter::create(directory + "/vault", directory + "/local", {}, vardle::testkit::realSources());
  std::vector<Json> documents;
  for (int i = 0; i < run.range(0); ++i)
    documents.push_back(testkit::documentState(40, 1000 + i));
  writer.beginWrite().commitSnapshots(documents, {}, "import");

  const std::string id = documents[0]["id"].asString();
  std::vector<std::string> heads{
      vardle::testkit::openGraph(writer.vaultDirectory())->heads(id).front()->revisionHash()};
  std::vector<Json> states{documents[0]};
  int edit = 0;
  for (auto _ : run) {
    states[0] = withTitle(states[0], "Fassung " + std::to_string(++edit));
    const std::string hash = writer.beginWrite().commitSnapshots(states, {{id, heads}}, "edit_document");
    run.PauseTiming();
    heads = {vardle::testkit::openGraph(writer.vaultDirectory())->heads(id).front()->revisionHash()};
    run.ResumeTiming();
    benchmark::DoNotOptimize(hash);
  }
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CommitDocumentEdit)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
