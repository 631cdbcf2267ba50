// Every way of opening a vault that reuses earlier work or keeps little in
// memory must give exactly what a plain cold open of the same folder gives:
// the same heads, states (by hash), issues and unresolved revisions, or the
// same failure. The ways: a memo kept across opens (which extends its graph
// when transactions were only added), the verified-transaction cache in the
// same process and in a new one, both at once, and lean graphs without a
// cache, with a memo, and with the cache and its lean shards (taken by a new
// process, or left out so that every file is read and spilled again, or with
// every unpacked pack file touched, or in a cache folder that moved so that
// what it holds names unpacked files in the old place), and a cold open of
// the same files written as their canonical text. Some of them save their
// caches only after every few opens, so that what an open learned is either
// taken in by the memo's next open or lost with a new process's memo.
//
// Seeded random histories (two replicas, conflicts and merges, documents at
// the block counts where spilling changes its mind, damaged, replaced and
// touched files, packs, history thinned by a real thinning run and thinning
// records that arrive from the other replica before its deletions) grow one step at a time, and every opener
// looks after every step. Lean graphs must also end their open with no state loaded, and the facts a lean
// open gathers for the current versions must be those of the cold open's states. Lean graphs, and
// what a lean open leaves in its memo, keep their transactions encoded, and the memo's remembered
// files hold the graph's transactions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/verified_cache.h"
#include "filesystem_test_support.h"
#include "graph/lean_graph.h"
#include "graph_open_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/random_history.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle {
namespace {

using storage_test::ScratchDirectory;

using storage_test::describe;
using storage_test::nothingLoaded;
using storage_test::OpenOutcome;
using storage_test::outcomeOfGraph;

struct Opener {
  const char* name;
  bool lean = false;
  std::shared_ptr<VaultGraphMemo> memo = nullptr;  // kept across opens; null for none
  std::string cacheDirectory = {};                 // empty for none
  bool newProcess = false;                         // a fresh memo at every open
  bool withoutShards = false;                      // the lean shards removed before every open
  bool touchUnpacked = false;                      // unpacked files get a new time before every open
  bool moveCache = false;                          // the cache folder moves before every open
  bool inspect = false;                            // gathers facts of the current versions
  bool reopen = false;                             // opens again at once with the same memo
  // The memo's caches are saved after every this many opens only: the opens
  // between leave what they learned unsaved (a new process's memo then goes
  // without saving it, as a program that quits before its caches' save).
  int savesEvery = 1;
  int opens = 0;
  // The graph of the opener's last open: a memo hands the same graph out
  // again, whose facts were taken then.
  std::shared_ptr<VaultGraph> last = nullptr;

  // Whether its cache folder is changed behind its back before every open.
  bool disturbed() const { return withoutShards || touchUnpacked || moveCache; }
};

// Which openers a history run checks: all of them, or one of two halves of
// about equal cost, so that a long history runs as two CTest tests side by
// side. The half with the disturbed caches also opens the canonical texts.
enum class Openers { all, keptCaches, disturbedCaches };

// Every unpacked transaction file gets a modification time it never had.
void touchUnpackedFiles(const std::string& cacheDirectory) {
  static std::int64_t stamp = 1'900'000'000;
  const std::filesystem::path unpacked = cacheDirectory + "/unpacked";
  if (!std::filesystem::exists(unpacked)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(unpacked))
    if (entry.is_regular_file() && entry.path().string().ends_with(".tx.json"))
      std::filesystem::last_write_time(entry.path(),
                                       std::filesystem::file_time_type(std::chrono::seconds(++stamp)));
}

// The cache folder moves to a new name: what it holds still names files in
// the old place.
void moveCacheFolder(std::string& cacheDirectory) {
  static int moves = 0;
  const std::string moved =
      cacheDirectory.substr(0, cacheDirectory.find_last_of('-')) + "-" + std::to_string(++moves);
  if (std::filesystem::exists(cacheDirectory)) std::filesystem::rename(cacheDirectory, moved);
  cacheDirectory = moved;
}

void removeLeanShards(const std::string& cacheDirectory) {
  for (std::uint32_t shard = 0; shard < verified_cache::kLeanShards; ++shard)
    std::filesystem::remove(cacheDirectory + "/lean-transactions-" + std::to_string(shard) + ".bin");
}

// Whether two encoded transactions are one record: the same object, or the
// same bytes (which decode alike). Others are compared by their texts.
bool sameEncoding(const EncodedTransactionPtr& a, const EncodedTransactionPtr& b) {
  return a != nullptr && b != nullptr && (a == b || a->bytes() == b->bytes());
}

// The record's transaction `id` (`held`, or `heldTree` when it is not held
// encoded) reads as the graph's transaction of that id.
void expectSameTransaction(const VaultGraph& graph, const std::string& id, const EncodedTransactionPtr& held,
                           const Json& heldTree, const std::string& where) {
  if (sameEncoding(held, graph.transactions().encodedOf(id))) return;
  EXPECT_EQ(storage_test::comparableTransactionText(held ? held->decode() : heldTree),
            storage_test::comparableTransactionText(graph.transactions().find(id)))
      << where;
}

// A lean graph keeps its transactions encoded, and so does what a lean open
// leaves in its memo: the open record's table (the graph's transactions) and
// every remembered loose file, whose one transaction decodes to the graph's
// transaction of that id when the graph holds one with its hash. Snapshot
// payloads are left out of the comparison: a graph the memo hands out again
// keeps the spill references of the files as they were when it was built.
void expectLeanKeepsEncoded(const Opener& opener, const VaultGraph& graph, const std::string& stepsTaken) {
  if (!opener.lean) return;
  EXPECT_TRUE(graph.transactions().isEncoded()) << opener.name << " after steps" << stepsTaken;
  if (!opener.memo) return;
  const OpenRecord* record = opener.memo->openRecord();
  if (record == nullptr) return;
  EXPECT_TRUE(record->transactions.isEncoded()) << opener.name << " after steps" << stepsTaken;
  EXPECT_EQ(record->transactions.size(), graph.transactions().size()) << opener.name << stepsTaken;
  const auto where = [&](const std::string& what) {
    return opener.name + (": " + what) + " after steps" + stepsTaken;
  };
  if (record->transactions.isEncoded()) {
    record->transactions.forEachEncoded([&](const std::string& id, const EncodedTransactionPtr& transaction) {
      expectSameTransaction(graph, id, transaction, Json(), where("the record's " + id));
    });
  } else {
    for (const auto& [id, transaction] : record->transactions)
      expectSameTransaction(graph, id, nullptr, transaction, where("the record's " + id));
  }
  for (const auto& [relativePath, status] : record->fileStats) {
    const VaultGraphMemo::RememberedFile* held = opener.memo->file(relativePath, status);
    if (held == nullptr || !relativePath.ends_with(".json")) continue;
    ASSERT_EQ(held->size(), 1u) << opener.name << ": " << relativePath;
    const EncodedTransactionPtr encoded = held->encodedAt(0);
    EXPECT_NE(encoded, nullptr) << where(relativePath);
    // A file whose transaction the graph holds under another hash (or not at
    // all) still decodes.
    const Json id = encoded ? encoded->id() : held->transaction(0)["transactionId"];
    if (graph.transactions().hashOf(id.asString()) != held->hashAt(0)) {
      (void)held->transaction(0);
      continue;
    }
    expectSameTransaction(graph, id.asString(), encoded, encoded ? Json() : held->transaction(0),
                          where(relativePath));
  }
}

// Opens the vault as the opener does; the failure text when the open fails.
// Lean graphs must end their open with nothing loaded, and gathered facts
// must be the hashes of the cold open's current states.
void expectSameAsCold(Opener& opener, const std::string& vault, const OpenOutcome& cold,
                      const std::string& stepsTaken) {
  if (opener.newProcess) opener.memo = std::make_shared<VaultGraphMemo>();
  if (opener.withoutShards) removeLeanShards(opener.cacheDirectory);
  if (opener.touchUnpacked) touchUnpackedFiles(opener.cacheDirectory);
  if (opener.moveCache) moveCacheFolder(opener.cacheDirectory);
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  options.memo = opener.memo;
  options.cacheDirectory = opener.cacheDirectory;
  options.lean = opener.lean;
  if (opener.inspect)
    options.inspectRead = [](const std::string&, const std::string&, const Json& state) {
      return Json(canonical::jsonHash(state));
    };
  std::shared_ptr<VaultGraph> graph;
  OpenOutcome reused;
  try {
    graph = vault_graph::open(vault, options);
  } catch (const Error& error) {
    reused.failure = error.what();
  }
  // The memo knows every file of a clean open, however their statuses were
  // taken: opened again at once, the vault is unchanged.
  if (graph && opener.reopen && graph->issues().empty()) {
    EXPECT_EQ(vault_graph::open(vault, options), graph) << opener.name << " after steps" << stepsTaken;
  }
  if (graph) {
    if (opener.lean) {
      EXPECT_TRUE(nothingLoaded(*graph)) << opener.name << " after steps" << stepsTaken;
    }
    expectLeanKeepsEncoded(opener, *graph, stepsTaken);
    const StringMap<Json> facts = graph->takeReadInspections();
    try {
      reused = outcomeOfGraph(*graph);
    } catch (const Error& error) {
      reused.failure = std::string("reading the graph: ") + error.what();
    }
    if (opener.inspect && cold.failure.empty() && graph != opener.last) {
      for (const auto& [objectId, heads] : cold.heads) {
        if (heads.size() != 1) continue;
        const auto found = facts.find(heads.front());
        ASSERT_NE(found, facts.end())
            << opener.name << ": no facts of " << objectId << " after steps" << stepsTaken;
        EXPECT_EQ(found->second, Json(cold.stateHashes.at(heads.front()))) << opener.name;
      }
    }
  }
  if (opener.memo && ++opener.opens % opener.savesEvery == 0)
    opener.memo->flushCache(*vardle::FileSystem::posix());
  opener.last = graph;
  ASSERT_EQ(reused, cold) << opener.name << " after steps" << stepsTaken << "\n--- reused\n"
                          << describe(reused) << "\n--- cold\n"
                          << describe(cold);
}

// What a plain cold open of the folder gives, or its failure.
OpenOutcome coldOutcome(const std::string& vault) {
  OpenOutcome outcome;
  try {
    outcome = outcomeOfGraph(*storage_test::quietOpen(vault));
  } catch (const Error& error) {
    outcome.failure = error.what();
  }
  return outcome;
}

// A file's bytes and time, put back after a look at another form of it.
struct KeptFile {
  std::string path;
  std::string bytes;
  std::filesystem::file_time_type modified;
};

// Vaults hold their transactions as committed (compact text in the record's
// own member order), and the reader then hashes each record by writing it
// again; a file that holds its record's canonical text is hashed from its
// bytes. The cold open of the folder with every loose transaction file that
// reads as JSON rewritten as its canonical text must give what the cold open
// of the files as committed gave. The files are put back afterwards, bytes
// and times.
void expectSameWithCanonicalFiles(const std::string& vault, const OpenOutcome& cold,
                                  const std::string& stepsTaken) {
  std::vector<KeptFile> kept;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault + "/revisions/loose")) {
    if (!entry.is_regular_file() || entry.is_symlink() || entry.path().extension() != ".json") continue;
    const std::string path = entry.path().string();
    std::string bytes = storage_test::readText(path);
    json_reader::Reading reading;
    try {
      reading = json_reader::read(bytes);
    } catch (const Error&) {
      continue;  // damaged: read alike in any form
    }
    if (reading.canonical) continue;
    kept.push_back({path, std::move(bytes), entry.last_write_time()});
    storage_test::writeText(path, canonical::canonicalJson(reading.value));
  }
  const OpenOutcome canonicalOpen = coldOutcome(vault);
  for (const KeptFile& file : kept) {
    storage_test::writeText(file.path, file.bytes);
    std::filesystem::last_write_time(file.path, file.modified);
  }
  ASSERT_FALSE(kept.empty()) << "no file was rewritten after steps" << stepsTaken;
  ASSERT_EQ(canonicalOpen, cold) << "canonical files after steps" << stepsTaken << "\n--- canonical\n"
                                 << describe(canonicalOpen) << "\n--- as committed\n"
                                 << describe(cold);
}

void runHistory(std::uint64_t seed, int steps, std::size_t processors, testkit::RandomHistory::Options kind,
                Openers which) {
  SCOPED_TRACE(seed);
  ScratchDirectory scratch;
  storage_test::Processors machine(processors);
  testkit::RandomHistory history(scratch.path() + "/vault", seed, kind);
  const std::string vault = history.vault().directory();
  const auto cache = [&](const char* name) { return scratch.path() + "/cache-" + name; };
  std::vector<Opener> openers{
      {.name = "memo", .memo = std::make_shared<VaultGraphMemo>()},
      {.name = "cache", .cacheDirectory = cache("plain")},
      {.name = "cache in a new process", .cacheDirectory = cache("fresh"), .newProcess = true},
      {.name = "cache in a new process, opened twice",
       .cacheDirectory = cache("fresh-twice"),
       .newProcess = true,
       .reopen = true},
      {.name = "memo and cache", .memo = std::make_shared<VaultGraphMemo>(), .cacheDirectory = cache("memo")},
      {.name = "lean", .lean = true},
      {.name = "lean with a memo", .lean = true, .memo = std::make_shared<VaultGraphMemo>()},
      {.name = "lean with shards", .lean = true, .cacheDirectory = cache("lean")},
      {.name = "lean with shards in a new process",
       .lean = true,
       .cacheDirectory = cache("lean-fresh"),
       .newProcess = true,
       .inspect = true},
      {.name = "lean with memo and shards",
       .lean = true,
       .memo = std::make_shared<VaultGraphMemo>(),
       .cacheDirectory = cache("lean-memo"),
       .inspect = true},
      {.name = "lean with shards in a new process that saves after every other open",
       .lean = true,
       .cacheDirectory = cache("lean-fresh-unsaved"),
       .newProcess = true,
       .inspect = true,
       .savesEvery = 2},
      {.name = "lean with memo and shards, saved after every third open",
       .lean = true,
       .memo = std::make_shared<VaultGraphMemo>(),
       .cacheDirectory = cache("lean-memo-unsaved"),
       .savesEvery = 3},
      {.name = "lean with the cache but without shards",
       .lean = true,
       .cacheDirectory = cache("lean-unsharded"),
       .newProcess = true,
       .withoutShards = true},
      {.name = "lean with shards and touched unpacked files",
       .lean = true,
       .cacheDirectory = cache("lean-touched"),
       .newProcess = true,
       .touchUnpacked = true},
      {.name = "lean with shards in a cache folder that moved",
       .lean = true,
       .cacheDirectory = cache("lean-moving-0"),
       .newProcess = true,
       .moveCache = true},
  };
  if (which != Openers::all)
    std::erase_if(openers, [&](const Opener& opener) {
      return opener.disturbed() != (which == Openers::disturbedCaches);
    });
  const bool canonicalFiles = which != Openers::keptCaches;
  std::string stepsTaken;
  for (int step = 0; step < steps; ++step) {
    stepsTaken += " " + history.step();
    const OpenOutcome cold = coldOutcome(vault);
    for (Opener& opener : openers) {
      expectSameAsCold(opener, vault, cold, stepsTaken);
      if (::testing::Test::HasFatalFailure()) return;
    }
    if (canonicalFiles) expectSameWithCanonicalFiles(vault, cold, stepsTaken);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// One random history per case, so that CTest runs the cases side by side
// (LONG_SUITES in this package's CMakeLists.txt); the longest ones in two
// cases, each with half of the openers.
struct HistoryRun {
  const char* name;
  std::uint64_t seed;
  int steps;
  std::size_t processors;
  testkit::RandomHistory::Options kind;
  Openers openers = Openers::all;
};

class GraphOpenDifferential : public ::testing::TestWithParam<HistoryRun> {};

TEST_P(GraphOpenDifferential, EveryOpenAgreesWithAColdOpen) {
  const HistoryRun& run = GetParam();
  runHistory(run.seed, run.steps, run.processors, run.kind, run.openers);
}

// Thinning only runs on a complete vault: sound histories thin for real,
// damaged ones mostly find their vault incomplete and leave it as it is.
constexpr testkit::RandomHistory::Options kSoundThinning{.thinning = true, .sound = true};
constexpr testkit::RandomHistory::Options kThinning{.thinning = true};

INSTANTIATE_TEST_SUITE_P(
    Histories, GraphOpenDifferential,
    ::testing::Values(
        HistoryRun{"ReadingOneByOne1", 1, 16, 2, {}}, HistoryRun{"ReadingOneByOne2", 2, 16, 2, {}},
        HistoryRun{"ReadingOneByOne3", 3, 16, 2, {}}, HistoryRun{"ReadingInParallel101", 101, 24, 4, {}},
        HistoryRun{"ReadingInParallel102", 102, 24, 4, {}},
        HistoryRun{"WhileHistoryIsThinned201", 201, 24, 2, kSoundThinning},
        HistoryRun{"WhileHistoryIsThinned202", 202, 24, 2, kSoundThinning},
        HistoryRun{"WhileHistoryIsThinned203KeptCaches", 203, 24, 2, kSoundThinning, Openers::keptCaches},
        HistoryRun{"WhileHistoryIsThinned203DisturbedCaches", 203, 24, 2, kSoundThinning,
                   Openers::disturbedCaches},
        HistoryRun{"WhileHistoryIsThinned204", 204, 24, 2, kSoundThinning},
        HistoryRun{"WhileHistoryIsThinned205KeptCaches", 205, 24, 2, kSoundThinning, Openers::keptCaches},
        HistoryRun{"WhileHistoryIsThinned205DisturbedCaches", 205, 24, 2, kSoundThinning,
                   Openers::disturbedCaches},
        HistoryRun{"WhileHistoryIsThinnedInParallel301", 301, 24, 4, kSoundThinning},
        HistoryRun{"WhileADamagedHistoryIsThinned302", 302, 20, 2, kThinning}),
    [](const ::testing::TestParamInfo<HistoryRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vardle
