// Latency of saving a one-block edit of one document in vaults of 1,000 and
// 10,000 documents, next to its floor: the file writes, fsyncs and renames
// such a commit performs, done alone with files of the same sizes.
//
// The file work of one commit of one edited document, once its folders exist:
//   - the transaction is written under staging/ and fsynced (1 file fsync),
//     read back, renamed into revisions/loose/<replicaId>/ without replacing
//     (1 rename), and both folders are fsynced (2 folder fsyncs);
//   - the document's materialized copy is written to a temporary file and
//     fsynced (1 file fsync), renamed over documents/<id>.json (1 rename), and
//     documents/ is fsynced (1 folder fsync).
// Together: 2 files written, 5 fsyncs (2 of files, 3 of folders), 2 renames.
// The read-back of the staged file and the read of the old copy (served from
// the page cache) are not part of the floor.
//
// Each vault is generated once per run into a temporary folder through the
// vault writer (100 documents per creating save, then a few edit saves) and
// reused by every iteration; generation time goes to standard error.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vardle_storage/directory_durability.h"
#include "vardle_storage/durable_file.h"
#include "vardle_storage/vault_graph_memo.h"
#include "vardle_storage/vault_graph_open.h"
#include "vardle_storage/vault_writer.h"
#include "vardle_testkit/vault_generation.h"

namespace {

using namespace vardle;
namespace fs = std::filesystem;

// Documents of 40 blocks or so make copies of this size and more.
constexpr std::uintmax_t kTypicalCopyBytes = 12'000;

// Every writer of these benchmarks keeps a graph memo, as the application's
// writer does, so a commit reads only what changed since the last one.
void prepareWriter(VaultWriter& writer) { writer.memo = std::make_shared<VaultGraphMemo>(); }

std::string scratchDirectory(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

// The sizes of what one commit of a one-block edit writes.
struct CommitSizes {
  std::int64_t transactionBytes = 0;
  std::int64_t copyBytes = 0;
};

class BenchVault {
 public:
  explicit BenchVault(std::int64_t documents) : root_(scratchDirectory("qavro-commit-latency")) {
    testkit::VaultGenerationOptions options;
    options.vaultDirectory = root_ + "/vault";
    options.localDirectory = root_ + "/device";
    options.documents = documents;
    options.documentsPerSave = 100;
    options.editSaves = 10;
    options.seed = 42;
    options.prepareWriter = prepareWriter;
    const auto start = std::chrono::steady_clock::now();
    generated_ = testkit::generateVault(options);
    generationSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "generated a vault of %lld documents in %.1f s\n", static_cast<long long>(documents),
                 generationSeconds_);

    writer_ =
        std::make_unique<VaultWriter>(VaultWriter::open(options.vaultDirectory, options.localDirectory));
    prepareWriter(*writer_);
    // The application's writer shares the memo of a vault that is already
    // open, so the first timed commit must not pay for the first open.
    vault_graph::OpenOptions warm;
    warm.memo = writer_->memo;
    vault_graph::open(writer_->vaultDirectory, warm);
    // An ordinary working note of some length from the middle of the
    // vault, created with the same content in both vaults (same seed, same
    // batches), so that the rows differ in the vault's size alone.
    for (std::size_t i = 500; i < generated_.documentIds.size() && documentId_.empty(); ++i) {
      const std::string& id = generated_.documentIds[i];
      if (fs::file_size(options.vaultDirectory + "/documents/" + id + ".json") >= kTypicalCopyBytes)
        documentId_ = id;
    }
    if (documentId_.empty()) throw std::runtime_error("no document of typical size in the vault");
  }
  BenchVault(const BenchVault&) = delete;
  BenchVault& operator=(const BenchVault&) = delete;
  ~BenchVault() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  double generationSeconds() const { return generationSeconds_; }

  // The edited document with the head it was read at.
  struct Edit {
    std::vector<Json> states;
    VaultWriter::ExpectedHeads heads;
  };
  Edit nextEdit() {
    testkit::CurrentDocument current = testkit::readCurrentDocument(writer_->vaultDirectory, documentId_);
    return {{testkit::editBlocks(current.state, 1, rng_)}, {{documentId_, {current.headRevisionHash}}}};
  }

  void commit(Edit& edit) { writer_->commitSnapshots(edit.states, edit.heads, "edit_document"); }

  // One more commit, measured by the files it adds and rewrites.
  const CommitSizes& sizes() {
    if (sizes_.transactionBytes != 0) return sizes_;
    const std::string loose = writer_->vaultDirectory + "/revisions/loose/" + writer_->replicaId;
    std::map<std::string, bool> before;
    for (const auto& entry : fs::directory_iterator(loose))
      before[entry.path().string()] = true;
    Edit edit = nextEdit();
    commit(edit);
    for (const auto& entry : fs::directory_iterator(loose)) {
      if (!before.contains(entry.path().string()))
        sizes_.transactionBytes = static_cast<std::int64_t>(entry.file_size());
    }
    sizes_.copyBytes = static_cast<std::int64_t>(
        fs::file_size(writer_->vaultDirectory + "/documents/" + documentId_ + ".json"));
    return sizes_;
  }

 private:
  std::string root_;
  testkit::GeneratedVault generated_;
  double generationSeconds_ = 0;
  std::unique_ptr<VaultWriter> writer_;
  std::string documentId_;
  testkit::Rng rng_{7};
  CommitSizes sizes_;
};

// One vault per size for the whole run, shared by both benchmarks.
BenchVault* vaultOf(benchmark::State& run) {
  static std::map<std::int64_t, std::unique_ptr<BenchVault>> vaults;
  auto& vault = vaults[run.range(0)];
  try {
    if (!vault) vault = std::make_unique<BenchVault>(run.range(0));
  } catch (const std::exception& error) {
    run.SkipWithError(error.what());
  }
  return vault.get();
}

void BM_CommitOneBlockEdit(benchmark::State& run) {
  BenchVault* vault = vaultOf(run);
  if (vault == nullptr) return;
  for (auto _ : run) {
    run.PauseTiming();
    BenchVault::Edit edit = vault->nextEdit();
    run.ResumeTiming();
    vault->commit(edit);
  }
  const CommitSizes& sizes = vault->sizes();
  run.counters["tx_bytes"] = static_cast<double>(sizes.transactionBytes);
  run.counters["copy_bytes"] = static_cast<double>(sizes.copyBytes);
  run.counters["generation_s"] = vault->generationSeconds();
}
BENCHMARK(BM_CommitOneBlockEdit)->Arg(1000)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOneBlockEdit)->Arg(10000)->Iterations(30)->Unit(benchmark::kMillisecond);

// The file work of the same commit alone (see the count at the top).
void BM_CommitFloorFileWork(benchmark::State& run) {
  BenchVault* vault = vaultOf(run);
  if (vault == nullptr) return;
  const CommitSizes sizes = vault->sizes();
  const std::string root = scratchDirectory("qavro-commit-floor");
  const std::string staging = root + "/staging";
  const std::string loose = root + "/loose";
  const std::string documents = root + "/documents";
  for (const std::string& folder : {staging, loose, documents})
    directory_durability::createDirectoryDurably(folder);
  const std::string transaction(static_cast<std::size_t>(sizes.transactionBytes), 'x');
  const std::string copy(static_cast<std::size_t>(sizes.copyBytes), 'y');
  const std::string copyPath = documents + "/copy.json";

  std::int64_t next = 0;
  for (auto _ : run) {
    const std::string name = std::to_string(++next) + ".json";
    durable_file::writeNewFile(staging + "/" + name, transaction);
    durable_file::renameNoReplace(staging + "/" + name, loose + "/" + name);
    directory_durability::syncDirectory(staging);
    directory_durability::syncDirectory(loose);
    durable_file::replaceAtomically(documents + "/." + name + ".tmp", copyPath, copy);
  }
  run.counters["tx_bytes"] = static_cast<double>(sizes.transactionBytes);
  run.counters["copy_bytes"] = static_cast<double>(sizes.copyBytes);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_CommitFloorFileWork)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
