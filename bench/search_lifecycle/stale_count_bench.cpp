// The stale-document count after one edit on 10,000 documents (counter
// `x_floor`):
//   BM_StaleCountFull           the full count of the edited graph against
//                               the index (the floor)
//   BM_StaleCountAfterOneEdit   the count derived from the last one: the
//                               index asked about the one changed document
//                               (target: at most 0.01x the full count)

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_search/stale_document_count.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/temporary_vault.h"

namespace {

using namespace vardle;
using StaleClock = std::chrono::steady_clock;

// Compares a full stale-document count with one derived from the previous count after a single
// edit. StaleBench writes the vault, opens it, records every current head in a search index, then
// edits one document and opens the vault again, leaving the index one document behind. Both
// benchmarks share that instance. The full count stores its mean time in staleFloorSeconds, and
// the derived count divides by it, so the full count has to run first for the ratio to appear.
constexpr int kStaleDocuments = 10'000;
// Must divide kStaleDocuments evenly, because the inner loop always writes a whole batch. Here
// that makes ten commits of 1,000.
constexpr int kStaleBatch = 1000;

// Both ids depend on n alone, so calling it again with another title yields an edit of the same
// document. The offset keeps block ids apart from document ids: document 4242 has block 104242.
Json staleBenchDocument(int n, const std::string& title) {
  const std::string id = testkit::numberedId(n);
  const std::string block = testkit::numberedId(100'000 + n);
  return testkit::smallDocument(id, {block}, {testkit::paragraphBlock(block, title)}, title);
}

// A vault of 10,000 documents, all indexed at their heads, then one edited:
// the graphs before and after (the later derived from the earlier) and the index.
struct StaleBench {
  testkit::TemporaryVault vault;
  testkit::ScratchDirectory folder;
  // Passed to both opens, so the second graph can be derived from the first instead of standing
  // alone.
  std::shared_ptr<VaultGraphMemo> memo = std::make_shared<VaultGraphMemo>();
  std::shared_ptr<const VaultGraph> before;
  std::shared_ptr<const VaultGraph> after;
  std::unique_ptr<search_index::SearchIndex> index;

  std::shared_ptr<const VaultGraph> open() {
    vault_graph::OpenOptions options = testkit::realOpenOptions();
    options.memo = memo;
    return vault_graph::open(vault.path(), options);
  }

  // The order matters: the index is filled from the graph opened before the edit, and nothing
  // updates it afterwards.
  StaleBench() {
    for (int first = 0; first < kStaleDocuments; first += kStaleBatch) {
      std::vector<Json> states;
      VaultWriter::ExpectedHeads expected;
      for (int n = first; n < first + kStaleBatch; ++n) {
        states.push_back(staleBenchDocument(n, "Notiz " + std::to_string(n)));
        // An empty list of expected heads, as the document does not exist yet.
        expected[testkit::numberedId(n)] = {};
      }
      vault.writer.beginWrite().commitSnapshots(states, expected, "bench");
    }
    before = open();
    index =
        std::make_unique<search_index::SearchIndex>(folder / "search.sqlite", db::OpenMode::createIfMissing,
                                                    search_index::SearchIndex::InCallingThread{});
    db::Connection& connection = index->connection();
    // One transaction around all 10,000 inserts spares SQLite a commit per row.
    connection.execute("BEGIN");
    db::Statement insert = connection.prepare(
        "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
        "revision_hash, created_at, updated_at, event_start) VALUES (?, 'v', 't', 't', 'note', 's', ?, "
        "'2026-01-01', '2026-01-02', NULL)");
    for (const auto& [id, head] : before->currentDocumentHeads()) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      insert.reset();
      insert.bind(1, id).bind(2, head);
      insert.step();
    }
    connection.execute("COMMIT");
    std::vector<Json> edit{staleBenchDocument(4242, "Geändert")};
    VaultWriter::ExpectedHeads expected;
    // The edit names the document's current heads as expected, so it follows them as a new
    // revision.
    for (const auto& head : before->heads(testkit::numberedId(4242)))
      expected[testkit::numberedId(4242)].push_back(head->revisionHash());
    vault.writer.beginWrite().commitSnapshots(edit, expected, "bench");
    after = open();
  }
};

StaleBench& staleBench() {
  static StaleBench bench;
  return bench;
}

// Carries the full count's mean time to the other benchmark. Zero means that it has not run.
double& staleFloorSeconds() {
  static double seconds = 0;
  return seconds;
}

void BM_StaleCountFull(benchmark::State& state) {
  StaleBench& bench = staleBench();
  std::int64_t count = 0;
  const auto started = StaleClock::now();
  for (auto _ : state)
    qavro::search::fullStaleDocumentCount(
        bench.after.get(), *bench.index, [&](worker::Outcome<std::int64_t> answer) { count = answer.get(); });
  staleFloorSeconds() =
      std::chrono::duration<double>(StaleClock::now() - started).count() / double(state.iterations());
  state.counters["stale"] = double(count);
  state.counters["ms"] = staleFloorSeconds() * 1000;
}
BENCHMARK(BM_StaleCountFull)->Unit(benchmark::kMillisecond);

// Passes 0 as the last count because the index was filled with every head of the earlier graph. An
// empty answer means no count could be derived, which is reported as an error with -1 in the
// counter.
void BM_StaleCountAfterOneEdit(benchmark::State& state) {
  StaleBench& bench = staleBench();
  std::optional<std::int64_t> count;
  const auto started = StaleClock::now();
  for (auto _ : state)
    qavro::search::updatedStaleDocumentCount(
        bench.before, 0, bench.after, *bench.index,
        [&](worker::Outcome<std::optional<std::int64_t>> answer) { count = answer.get(); });
  const double seconds =
      std::chrono::duration<double>(StaleClock::now() - started).count() / double(state.iterations());
  if (!count) state.SkipWithError("the edited graph was not derived from the one before");
  state.counters["stale"] = double(count.value_or(-1));
  state.counters["ms"] = seconds * 1000;
  // Left out when the full count was not run, for example under a filter, which also avoids
  // dividing by zero.
  if (staleFloorSeconds() > 0) state.counters["x_floor"] = seconds / staleFloorSeconds();
}
BENCHMARK(BM_StaleCountAfterOneEdit)->Unit(benchmark::kMillisecond);

}  // namespace
