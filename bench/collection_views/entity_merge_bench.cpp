// Merging a project with 2,000 filed documents into another project, beside
// its floor measured in the same run:
//   BM_EntityMergeCommitFloor  one commit of the merge's planned states (the
//                              refiled documents, the trashed source and the
//                              redirect) through the vault writer;
//   BM_EntityMerge             the merge as the program runs it on a loaded
//                              graph: the heads of the source and its filed
//                              documents read, the merge planned and the
//                              same states committed.
// The target: BM_EntityMerge within 1.5x the floor. Every iteration starts
// from a fresh vault built while the timer is paused.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/people/entity_merge.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;

constexpr int kFiledDocuments = 2'000;

Json withDataMember(Json state, const char* name, Json value) {
  Json data = state["data"];
  data.mutableObject().set(name, std::move(value));
  state.mutableObject().set("data", std::move(data));
  return state;
}

// A vault with the projects "Quelle" and "Ziel" and 2,000 documents filed
// under "Quelle" (its primary project), in a fresh temporary folder.
struct MergeVault {
  std::string directory = [] {
    std::string made = "/tmp/qavro-merge-bench-XXXXXX";
    return ::mkdtemp(made.data()) ? made : std::string();
  }();
  std::unique_ptr<VaultWriter> writer;
  std::string source, target;
  std::vector<std::string> documents;

  MergeVault() {
    writer = std::make_unique<VaultWriter>(
        VaultWriter::create(directory + "/vault", directory + "/local", {}, testkit::realSources()));
    Json from = withDataMember(testkit::aggregate("project", 7), "name", Json("Quelle"));
    Json to = withDataMember(testkit::aggregate("project", 8), "name", Json("Ziel"));
    source = from["id"].asString();
    target = to["id"].asString();
    std::vector<Json> states{from, to};
    for (int i = 0; i < kFiledDocuments; ++i) {
      Json document = testkit::documentState(4, 5'000 + std::uint64_t(i));
      document = withDataMember(document, "projectIds", Json::array({Json(source)}));
      document = withDataMember(document, "primaryProjectId", Json(source));
      documents.push_back(document["id"].asString());
      states.push_back(std::move(document));
    }
    writer->beginWrite().commitSnapshots(states, {}, "import");
  }
  ~MergeVault() { std::filesystem::remove_all(directory); }

  entity_merge::HeadState head(const VaultGraph& graph, const std::string& id) const {
    const auto heads = graph.heads(id);
    return {heads.front()->revisionHash(), heads.front()->state()};
  }
  std::vector<entity_merge::MergeWrite> plan(const VaultGraph& graph) const {
    std::vector<entity_merge::HeadState> filed;
    filed.reserve(documents.size());
    for (const std::string& id : documents)
      filed.push_back(head(graph, id));
    int redirect = 0;
    auto redirectId = [&redirect] {
      const std::string number = std::to_string(++redirect);
      return "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    };
    return entity_merge::planEntityMerge(worker::Instant{}, {}, filed, head(graph, source), "", target,
                                         "project", {}, redirectId);
  }
};

// Each iteration merges in a fresh vault; with `planTimed` the head reads and
// the planning count as well as the commit.
void runMerges(benchmark::State& state, bool planTimed) {
  for (auto _ : state) {
    state.PauseTiming();
    auto vault = std::make_unique<MergeVault>();
    auto graph = testkit::openGraph(vault->writer->vaultDirectory());
    std::vector<entity_merge::MergeWrite> writes;
    if (!planTimed) writes = vault->plan(*graph);
    state.ResumeTiming();
    if (planTimed) writes = vault->plan(*graph);
    auto transaction = vault->writer->beginWrite();
    benchmark::DoNotOptimize(merges::commitMergeWrites(transaction, writes, "merge_entities"));
    state.PauseTiming();
    graph.reset();
    vault.reset();
    state.ResumeTiming();
  }
}

void BM_EntityMergeCommitFloor(benchmark::State& state) { runMerges(state, false); }
BENCHMARK(BM_EntityMergeCommitFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EntityMerge(benchmark::State& state) { runMerges(state, true); }
BENCHMARK(BM_EntityMerge)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
