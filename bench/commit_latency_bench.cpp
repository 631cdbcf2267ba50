// Latency of saving a one-block edit of one document in vaults of 1,000,
// 10,000 and 100,000 documents, and in the 1,000-document vault grown to
// 100,000 loose transaction files, next to its floor: the file writes, fsyncs
// and renames such a commit performs, done alone with files of the same
// sizes. Each vault is measured twice: with the writer learning from the
// change notification that nobody else wrote ("watching"), and walking the
// revision folders at every commit ("walking", as a file system without
// notification makes it, and as every commit did before).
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
// the page cache) are not part of the floor. The floor runs inside each
// commit row, one round before each commit, both after a sync().
//
// Each vault is generated once per run into a temporary folder through the
// vault writer (100 documents per creating save, then a few edit saves) and
// reused by every iteration; generation time goes to standard error. The
// extra loose transactions each create one small document and are written
// as files directly, as another replica's commits would arrive.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "measured_child.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/file_system/durable_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/vault_generation.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;
using measured_child::secondsOf;
namespace fs = std::filesystem;

// Documents of 40 blocks or so make copies of this size and more.
constexpr std::uintmax_t kTypicalCopyBytes = 12'000;

// Every writer of these benchmarks keeps a graph memo, as the application's
// writer does, so a commit reads only what changed since the last one.
VaultWriter::Sources withMemo(VaultWriter::Sources sources = {.fileSystem = FileSystem::posix()}) {
  sources.memo = std::make_shared<VaultGraphMemo>();
  return sources;
}

// The real file system without change notification: every graph open walks
// the revision folders.
class WalkingFileSystem final : public testkit::ForwardingFileSystem {
 public:
  std::unique_ptr<FolderWatch> watchFolders() override { return nullptr; }
};

// Writes `count` loose transactions of another replica, each creating one
// small document, straight into the vault folder.
void addForeignTransactions(const std::string& vaultDirectory, const std::string& vaultId,
                            std::int64_t count) {
  const std::string replicaId = "00000000-0000-4000-8000-0000000000ff";
  const Json author = testkit::replicaAuthor(replicaId);
  char id[64];  // room for any two 64-bit numbers in the pattern
  for (std::int64_t i = 0; i < count; ++i) {
    Json state = testkit::documentState(1, 900'000 + static_cast<std::uint64_t>(i));
    std::snprintf(id, sizeof id, "%08llx-0000-4000-8000-%012llx", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(i));
    state.mutableObject().set("id", Json(std::string(id)));
    std::snprintf(id, sizeof id, "%08llx-1111-4000-8000-%012llx", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(i));
    const Json tx = testkit::makeTransaction(vaultId, id, {testkit::snapshotRevision(state, {}, author)},
                                             "create_document");
    testkit::writeTransactionFile(vault_layout::looseTransactionPath(vaultDirectory, replicaId, id), tx);
  }
}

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
  BenchVault(std::int64_t documents, std::int64_t foreignTransactions)
      : root_(scratchDirectory("qavro-commit-latency")) {
    testkit::VaultGenerationOptions options;
    options.vaultDirectory = root_ + "/vault";
    options.localDirectory = root_ + "/device";
    options.documents = documents;
    options.documentsPerSave = 100;
    options.editSaves = 10;
    options.seed = 42;
    const auto start = std::chrono::steady_clock::now();
    generated_ = testkit::generateVault(options);
    addForeignTransactions(options.vaultDirectory, generated_.vaultId, foreignTransactions);
    generationSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "generated a vault of %lld documents and %lld more transactions in %.1f s\n",
                 static_cast<long long>(documents), static_cast<long long>(foreignTransactions),
                 generationSeconds_);

    // Both writers write as this machine's replica, so each one's commits
    // are changes the other's notification reports.
    watching_ = std::make_unique<VaultWriter>(
        VaultWriter::open(options.vaultDirectory, options.localDirectory, withMemo()));
    VaultWriter::Sources walking{.fileSystem = std::make_shared<WalkingFileSystem>()};
    walking_ = std::make_unique<VaultWriter>(
        VaultWriter::open(options.vaultDirectory, options.localDirectory, withMemo(walking)));
    for (VaultWriter* writer : {watching_.get(), walking_.get()}) {
      // The application's writer shares the memo of a vault that is already
      // open, so the first timed commit must not pay for the first open.
      vault_graph::OpenOptions warm = vardle::testkit::realOpenOptions();
      warm.memo = writer->memo();
      vault_graph::open(writer->vaultDirectory(), warm);
    }
    // An ordinary working note of some length from the middle of the
    // vault, created with the same content in every vault (same seed, same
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
    testkit::CurrentDocument current = testkit::readCurrentDocument(watching_->vaultDirectory(), documentId_);
    return {{testkit::editBlocks(current.state, 1, rng_)}, {{documentId_, {current.headRevisionHash}}}};
  }

  void commit(Edit& edit, bool watching) {
    (watching ? watching_ : walking_)->beginWrite().commitSnapshots(edit.states, edit.heads, "edit_document");
  }

  // One more commit, measured by the files it adds and rewrites.
  const CommitSizes& sizes() {
    if (sizes_.transactionBytes != 0) return sizes_;
    const std::string loose = watching_->vaultDirectory() + "/revisions/loose/" + watching_->replicaId();
    std::map<std::string, bool> before;
    for (const auto& entry : fs::directory_iterator(loose))
      before[entry.path().string()] = true;
    Edit edit = nextEdit();
    commit(edit, true);
    for (const auto& entry : fs::directory_iterator(loose)) {
      if (!before.contains(entry.path().string()))
        sizes_.transactionBytes = static_cast<std::int64_t>(entry.file_size());
    }
    sizes_.copyBytes = static_cast<std::int64_t>(
        fs::file_size(watching_->vaultDirectory() + "/documents/" + documentId_ + ".json"));
    return sizes_;
  }

 private:
  std::string root_;
  testkit::GeneratedVault generated_;
  double generationSeconds_ = 0;
  std::unique_ptr<VaultWriter> watching_;
  std::unique_ptr<VaultWriter> walking_;
  std::string documentId_;
  testkit::Rng rng_{7};
  CommitSizes sizes_;
};

// One vault per size for the whole run, shared by all benchmarks: range(0)
// documents, range(1) further loose transactions.
BenchVault* vaultOf(benchmark::State& run) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<BenchVault>> vaults;
  auto& vault = vaults[{run.range(0), run.range(1)}];
  try {
    if (!vault) vault = std::make_unique<BenchVault>(run.range(0), run.range(1));
  } catch (const std::exception& error) {
    run.SkipWithError(error.what());
  }
  return vault.get();
}

// The file work of one commit alone (see the count at the top), with files
// of the sizes the vault's commits write, in a scratch folder of its own.
class FloorFileWork {
 public:
  explicit FloorFileWork(const CommitSizes& sizes)
      : root_(scratchDirectory("qavro-commit-floor")),
        transaction_(static_cast<std::size_t>(sizes.transactionBytes), 'x'),
        copy_(static_cast<std::size_t>(sizes.copyBytes), 'y') {
    for (const std::string& folder : {staging(), loose(), documents()})
      directory_durability::createDirectoryDurably(*vardle::FileSystem::posix(), folder);
  }
  ~FloorFileWork() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  FloorFileWork(const FloorFileWork&) = delete;
  FloorFileWork& operator=(const FloorFileWork&) = delete;

  void once() {
    const std::string name = std::to_string(++next_) + ".json";
    durable_file::writeNewFile(*vardle::FileSystem::posix(), staging() + "/" + name, transaction_);
    vardle::FileSystem::posix()->renameNoReplace(staging() + "/" + name, loose() + "/" + name);
    directory_durability::syncDirectory(*vardle::FileSystem::posix(), staging());
    directory_durability::syncDirectory(*vardle::FileSystem::posix(), loose());
    durable_file::replaceAtomically(*vardle::FileSystem::posix(), documents() + "/." + name + ".tmp",
                                    documents() + "/copy.json", copy_);
  }

 private:
  std::string staging() const { return root_ + "/staging"; }
  std::string loose() const { return root_ + "/loose"; }
  std::string documents() const { return root_ + "/documents"; }

  std::string root_;
  std::string transaction_;
  std::string copy_;
  std::int64_t next_ = 0;
};

// range(2): 1 when the writer learns from the change notification, 0 when
// it walks the folders at every commit. Each commit alternates with a round
// of its floor's file work, each after a sync() of everything written
// before, so that both meet the device in the same state; "x_floor" is the
// mean commit over the mean floor round of the same row.
void BM_CommitOneBlockEdit(benchmark::State& run) {
  BenchVault* vault = vaultOf(run);
  if (vault == nullptr) return;
  const bool watching = run.range(2) == 1;
  // The other writer's commits are news to this one: its first open walks.
  BenchVault::Edit settle = vault->nextEdit();
  vault->commit(settle, watching);
  FloorFileWork floor(vault->sizes());
  double floorSeconds = 0;
  double commitSeconds = 0;
  for (auto _ : run) {
    BenchVault::Edit edit = vault->nextEdit();
    ::sync();
    floorSeconds += secondsOf([&] { floor.once(); });
    ::sync();
    const double seconds = secondsOf([&] { vault->commit(edit, watching); });
    commitSeconds += seconds;
    run.SetIterationTime(seconds);
  }
  const CommitSizes& sizes = vault->sizes();
  run.counters["floor_ms"] = 1000 * floorSeconds / static_cast<double>(run.iterations());
  if (floorSeconds > 0) run.counters["x_floor"] = commitSeconds / floorSeconds;
  run.counters["tx_bytes"] = static_cast<double>(sizes.transactionBytes);
  run.counters["copy_bytes"] = static_cast<double>(sizes.copyBytes);
  run.counters["generation_s"] = vault->generationSeconds();
}
BENCHMARK(BM_CommitOneBlockEdit)
    ->ArgNames({"documents", "more_loose", "watching"})
    ->Args({1000, 0, 1})
    ->Args({1000, 0, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 0, 0})
    ->Args({100000, 0, 1})
    ->Args({100000, 0, 0})
    ->Args({1000, 99000, 1})
    ->Args({1000, 99000, 0})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
