// The cold open's account: the floor of each piece of work that the open's
// guarantees require, measured on the same vault (large_vault.h) in the same
// run as the read-and-hash floor (read_hash_floor.h), every row on the
// open's own thread count and stated against that floor in processor time
// ("cpu_x_floor") and on the wall ("x_floor").
//
// What the open must do with each transaction file, and the floor each row
// gives that piece:
//   - read it: read() of every file into a 1 MiB buffer, nothing hashed
//     (BM_OpenAccountReadOnly);
//   - parse it: simdjson's DOM parse of every file, held in memory, and one
//     walk over every value of it, the least a contract match must look at
//     (BM_OpenAccountParseFiles: "parse_cpu_x_floor", "walk_cpu_x_floor");
//   - hash every record and every state over its whole canonical text: the
//     transaction without its hash member, each revision without its own,
//     each revision's document state; SHA-256 alone of those texts, already
//     written (BM_OpenAccountHashRequired), with the bytes hashed over the
//     bytes read ("hashed_over_read") and the states rebuilt per transaction;
//   - rebuild, validate and write each state: simdjson's walk over every
//     value of every state (the least a validation must look at) and its
//     writer of the state's text from the parsed tree
//     (BM_OpenAccountStates: "walk_cpu_x_floor", "write_cpu_x_floor");
//   - keep the graph: first touches of 1 GiB of fresh memory (a full open of
//     this vault leaves about 0.85 GiB resident), in huge pages as the
//     application's allocator takes them, each round in a new child process
//     (BM_OpenAccountFreshMemory). On a virtual machine whose host backs
//     memory lazily this costs many times what it does elsewhere, and more
//     when the host has not backed the pages lately.
//
// Beside the floors, the steps themselves (BM_OpenAccountFileSteps): the
// code a reading worker runs on each transaction file, one step after the
// other on one thread over every file (read, strict parse, contract match,
// the record and state hashes, the aggregate rules of snapshot states and
// their owner summaries, and the readers' whole check), each step's
// processor time stated against the floor's ("<step>_cpu_x_floor").
//
// The texts of the last three rows are those of every eighth transaction
// file (by path) and its revisions, held in memory; their times are scaled
// by the whole vault's bytes over the sample's (each row's "sample_share").
// The rows' setup opens the vault once, untimed, to take each revision's
// state.

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph/transaction_reader.h"
#include "large_vault.h"
#include "measured_child.h"
#include "read_hash_floor.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/object_summary.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/writer_sources.h"

namespace {

using namespace vardle;

constexpr std::size_t kSampleEvery = 8;

// A record's canonical text without its own hash member.
std::string envelopeText(const Json& record, std::string_view hashKey) {
  JsonObject members = record.asObject();
  members.erase(hashKey);
  return canonical::canonicalJson(Json(std::move(members)));
}

// Bytes of one kind of text the open hashes: over the whole vault and in
// the sample, whose texts are held.
struct Texts {
  std::size_t bytes = 0;
  std::size_t sampleBytes = 0;
  std::vector<std::string> sample;

  void add(std::string text, bool sampled) {
    bytes += text.size();
    if (!sampled) return;
    sampleBytes += text.size();
    sample.push_back(std::move(text));
  }
  double scale() const { return sampleBytes == 0 ? 0 : static_cast<double>(bytes) / sampleBytes; }
};

// Everything the rows work on, gathered once.
struct Account {
  std::vector<std::string> files;  // every transaction file's bytes
  std::size_t fileBytes = 0;
  Texts transactions;  // envelope texts
  Texts revisions;     // envelope texts
  Texts states;        // whole canonical state texts
  std::size_t transactionCount = 0;
  std::size_t revisionCount = 0;
  std::size_t rebuiltStates = 0;  // states of revisions that are no snapshot
};

const Account& account() {
  static const Account gathered = [] {
    Account built;
    const bench_vault::BenchVault& vault = bench_vault::graphOpenVault();
    FileSystem& files = *FileSystem::posix();
    for (const std::string& path : vault.files) {
      built.files.push_back(files.readRegularFile(path, json_reader::kDefaultMaxBytes).value_or(""));
      built.fileBytes += built.files.back().size();
    }
    const auto graph = vault_graph::open(vault.directory, testkit::realOpenOptions());
    for (std::size_t i = 0; i < built.files.size(); ++i) {
      const bool sampled = i % kSampleEvery == 0;
      const Json tx = strict_json::parseVaultJson(built.files[i]);
      ++built.transactionCount;
      built.transactions.add(envelopeText(tx, "transactionHash"), sampled);
      for (const Json& revision : tx["revisions"].asArray()) {
        ++built.revisionCount;
        built.revisions.add(envelopeText(revision, "revisionHash"), sampled);
        if (revision["payload"]["kind"] != Json("snapshot")) ++built.rebuiltStates;
        const RevisionStatePtr* held = graph->states().find(revision["revisionHash"].asString());
        if (held != nullptr) built.states.add(canonical::canonicalJson((*held)->state()), sampled);
      }
    }
    return built;
  }();
  return gathered;
}

// Runs `work(index)` for every index below `count`, spread over `threads`
// threads as the floor spreads its files; each thread makes its own `work`
// with `makeWork()`.
template <typename MakeWork>
void spread(std::size_t count, std::size_t threads, MakeWork&& makeWork) {
  bench_floor::onThreads(threads, [&](std::size_t first) {
    auto work = makeWork();
    for (std::size_t i = first; i < count; i += threads)
      work(i);
  });
}

// Times `round()` per iteration (on the wall and in processor time), scales
// both by `scale` and states them against the floor with the same argument.
template <typename Round>
void timedRows(benchmark::State& state, double scale, Round&& round) {
  const bench_floor::Processors processors(state.range(0));
  double wall = 0;
  double processor = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double processorStart = bench_floor::processMilliseconds();
    round();
    const double spent = bench_floor::millisecondsSince(start) * scale;
    wall += spent;
    processor += (bench_floor::processMilliseconds() - processorStart) * scale;
    state.SetIterationTime(spent / 1e3);
  }
  const auto iterations = static_cast<double>(state.iterations());
  bench_floor::reportAgainstFloor(state, wall / iterations, processor / iterations);
}

// Per-thread sums of the time two steps of each item take, for rows that
// state steps apart; in milliseconds.
struct StepTimes {
  std::atomic<double> first{0};
  std::atomic<double> second{0};
};

// Counts the values below `element` and looks at each scalar's contents: the
// least a check of every value reads.
std::size_t walk(simdjson::dom::element element) {
  std::size_t values = 1;
  switch (element.type()) {
    case simdjson::dom::element_type::OBJECT:
      for (const auto member : simdjson::dom::object(element))
        values += member.key.size() + walk(member.value);
      break;
    case simdjson::dom::element_type::ARRAY:
      for (const auto item : simdjson::dom::array(element))
        values += walk(item);
      break;
    case simdjson::dom::element_type::STRING:
      values += std::string_view(element).size();
      break;
    default:
      break;
  }
  return values;
}

double floorProcessor(const benchmark::State& state) {
  const auto found = bench_floor::floorProcessMilliseconds().find(state.range(0));
  return found == bench_floor::floorProcessMilliseconds().end() ? 0 : found->second;
}

// Parses each text (untimed per step), then times `first` and `second` of
// the parsed root apart; states each step's processor time (summed over
// threads, scaled) against the floor's as `<firstName>_cpu_x_floor` and
// `<secondName>_cpu_x_floor`.
template <typename First, typename Second>
void parsedSteps(benchmark::State& state, const std::vector<std::string>& texts, double scale,
                 const char* firstName, First&& first, const char* secondName, Second&& second) {
  std::vector<simdjson::padded_string> padded;
  for (const std::string& text : texts)
    padded.emplace_back(text);
  StepTimes times;
  std::atomic<bool> refused{false};
  timedRows(state, scale, [&] {
    spread(padded.size(), bench_floor::threadsOfOpen(), [&] {
      return [&, parser = std::make_unique<simdjson::dom::parser>()](std::size_t i) {
        simdjson::dom::element root;
        if (parser->parse(padded[i]).get(root) != simdjson::SUCCESS) {
          refused = true;
          return;
        }
        const auto parsed = std::chrono::steady_clock::now();
        first(root);
        const auto firstDone = std::chrono::steady_clock::now();
        second(root);
        times.first += std::chrono::duration<double, std::milli>(firstDone - parsed).count();
        times.second +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstDone).count();
      };
    });
  });
  if (refused) state.SkipWithError("simdjson refused a text");
  const double floor = floorProcessor(state);
  const auto iterations = static_cast<double>(state.iterations());
  if (floor > 0) {
    state.counters[std::string(firstName) + "_cpu_x_floor"] = times.first / iterations * scale / floor;
    state.counters[std::string(secondName) + "_cpu_x_floor"] = times.second / iterations * scale / floor;
  }
}

void BM_OpenAccountFloor(benchmark::State& state) {
  bench_floor::floorRow(state, bench_vault::graphOpenVault().files);
}
BENCHMARK(BM_OpenAccountFloor)->Apply(bench_floor::onProcessorCounts);

void BM_OpenAccountReadOnly(benchmark::State& state) {
  const std::vector<std::string>& paths = bench_vault::graphOpenVault().files;
  timedRows(state, 1, [&] {
    spread(paths.size(), bench_floor::threadsOfOpen(), [&] {
      return [&, buffer = std::vector<char>(std::size_t{1} << 20)](std::size_t i) mutable {
        const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
      };
    });
  });
}
BENCHMARK(BM_OpenAccountReadOnly)->Apply(bench_floor::onProcessorCountsTimedByRow);

void BM_OpenAccountParseFiles(benchmark::State& state) {
  const Account& held = account();
  std::atomic<std::size_t> values{0};
  parsedSteps(
      state, held.files, 1, "walk", [&](simdjson::dom::element root) { values += walk(root); }, "none",
      [](simdjson::dom::element) {});
  state.counters.erase("none_cpu_x_floor");
  // The parse alone: the row's whole time less the walk's.
  state.counters["MiB"] = static_cast<double>(held.fileBytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenAccountParseFiles)->Apply(bench_floor::onProcessorCountsTimedByRow);

void BM_OpenAccountHashRequired(benchmark::State& state) {
  const Account& held = account();
  const std::vector<const Texts*> kinds = {&held.transactions, &held.revisions, &held.states};
  std::vector<const std::string*> sample;
  std::size_t bytes = 0;
  std::size_t sampleBytes = 0;
  for (const Texts* kind : kinds) {
    for (const std::string& text : kind->sample)
      sample.push_back(&text);
    bytes += kind->bytes;
    sampleBytes += kind->sampleBytes;
  }
  const double scale = static_cast<double>(bytes) / static_cast<double>(sampleBytes);
  timedRows(state, scale, [&] {
    spread(sample.size(), bench_floor::threadsOfOpen(), [&] {
      return [&](std::size_t i) {
        digest::Sha256 hasher;
        hasher.update(*sample[i]);
        benchmark::DoNotOptimize(hasher.finish());
      };
    });
  });
  const auto mib = [](std::size_t count) { return static_cast<double>(count) / (1024.0 * 1024.0); };
  state.counters["read_MiB"] = mib(held.fileBytes);
  state.counters["tx_MiB"] = mib(held.transactions.bytes);
  state.counters["revision_MiB"] = mib(held.revisions.bytes);
  state.counters["state_MiB"] = mib(held.states.bytes);
  state.counters["hashed_over_read"] = static_cast<double>(bytes) / static_cast<double>(held.fileBytes);
  state.counters["revisions_per_tx"] =
      static_cast<double>(held.revisionCount) / static_cast<double>(held.transactionCount);
  state.counters["rebuilt_per_tx"] =
      static_cast<double>(held.rebuiltStates) / static_cast<double>(held.transactionCount);
  state.counters["sample_share"] = 1.0 / scale;
}
BENCHMARK(BM_OpenAccountHashRequired)->Apply(bench_floor::onProcessorCountsTimedByRow);

void BM_OpenAccountStates(benchmark::State& state) {
  const Account& held = account();
  std::atomic<std::size_t> values{0};
  std::atomic<std::size_t> written{0};
  parsedSteps(
      state, held.states.sample, held.states.scale(), "walk",
      [&](simdjson::dom::element root) { values += walk(root); }, "write",
      [&](simdjson::dom::element root) { written += simdjson::to_string(root).size(); });
  state.counters["state_MiB"] = static_cast<double>(held.states.bytes) / (1024.0 * 1024.0);
  state.counters["sample_share"] = 1.0 / held.states.scale();
}
BENCHMARK(BM_OpenAccountStates)->Apply(bench_floor::onProcessorCountsTimedByRow);

// The snapshot states of a transaction's revisions.
std::vector<const Json*> snapshotStatesOf(const Json& tx) {
  std::vector<const Json*> states;
  for (const Json& revision : tx["revisions"].asArray()) {
    const Json* payload = revision.find("payload");
    if (payload == nullptr || !payload->isObject() || (*payload)["kind"] != Json("snapshot")) continue;
    if (const Json* state = payload->find("state"); state != nullptr && state->isObject())
      states.push_back(state);
  }
  return states;
}

// Sums of the time each step of the file path takes, in milliseconds.
struct FileStepTimes {
  double read = 0;
  double parse = 0;
  double contract = 0;
  double hashes = 0;
  double rules = 0;
  double check = 0;
};

void BM_OpenAccountFileSteps(benchmark::State& state) {
  const bench_vault::BenchVault& vault = bench_vault::graphOpenVault();
  FileSystem& files = *FileSystem::posix();
  const contract_schema::Node* transaction = contract_schema::node("transaction");
  FileStepTimes times;
  std::size_t refused = 0;
  const auto timed = [](double& sum, auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    sum += bench_floor::millisecondsSince(start);
  };
  for (auto _ : state) {
    times = {};
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : vault.files) {
      CappedFileRead file;
      timed(times.read, [&] { file = files.readCappedRegularFile(path, json_reader::kDefaultMaxBytes); });
      json_reader::Reading reading;
      timed(times.parse, [&] { reading = strict_json::readVaultJsonBytes(file.bytes); });
      const Json& tx = reading.value;
      timed(times.contract, [&] { benchmark::DoNotOptimize(transaction->matches(tx, 0)); });
      const std::vector<const Json*> states = snapshotStatesOf(tx);
      timed(times.hashes, [&] {
        canonical::CanonicalMemo memo;
        for (const Json* held : states)
          memo.emplace(held->identity(), canonical::canonicalJson(*held));
        for (const auto& [identity, text] : memo)
          benchmark::DoNotOptimize(digest::sha256Hex(text));
        benchmark::DoNotOptimize(canonical::envelopeHashWith(tx, "transactionHash", memo));
        for (const Json& revision : tx["revisions"].asArray())
          benchmark::DoNotOptimize(canonical::envelopeHashWith(revision, "revisionHash", memo));
      });
      timed(times.rules, [&] {
        for (const Json* held : states) {
          validation::validateAggregate(*held, /*contractChecked=*/true);
          benchmark::DoNotOptimize(OwnerSummary::of(*held));
        }
      });
      timed(times.check, [&] {
        try {
          benchmark::DoNotOptimize(transaction_reader::checkTransaction(tx, tx["vaultId"].asString(), {}));
        } catch (const Error&) {
          ++refused;
        }
      });
    }
    state.SetIterationTime(bench_floor::millisecondsSince(start) / 1e3);
  }
  if (refused != 0) state.SkipWithError("a generated transaction failed its checks");
  const double floor = floorProcessor(state);
  const auto iterations = static_cast<double>(state.iterations());
  const auto against = [&](const char* name, double milliseconds) {
    if (floor > 0) state.counters[std::string(name) + "_cpu_x_floor"] = milliseconds / iterations / floor;
  };
  against("read", times.read);
  against("parse", times.parse);
  against("contract", times.contract);
  against("hashes", times.hashes);
  against("rules", times.rules);
  against("check", times.check);
  against("steps", times.read + times.parse + times.check);
  state.counters["files"] = static_cast<double>(vault.files.size());
}
BENCHMARK(BM_OpenAccountFileSteps)
    ->ArgName("processors")
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

// Each round runs in a child process of its own, as a newly started
// application opens a vault: the pages it touches are fresh to it.
void BM_OpenAccountFreshMemory(benchmark::State& state) {
  const bench_floor::Processors processors(state.range(0));
  const std::size_t threads = bench_floor::threadsOfOpen();
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t slice = ((std::size_t{1} << 30) / threads + kHugePage - 1) / kHugePage * kHugePage;
  double wall = 0;
  double processor = 0;
  for (auto _ : state) {
    const std::optional<std::string> figures = measured_child::bytesFromChild([&] {
      const auto start = std::chrono::steady_clock::now();
      const double processorStart = bench_floor::processMilliseconds();
      bench_floor::onThreads(threads, [&](std::size_t) {
        void* memory = ::mmap(nullptr, slice, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("no memory to touch");
        ::madvise(memory, slice, MADV_HUGEPAGE);
        auto* bytesOf = static_cast<volatile char*>(memory);
        for (std::size_t offset = 0; offset < slice; offset += 4096)
          bytesOf[offset] = 1;
      });
      return std::to_string(bench_floor::millisecondsSince(start)) + " " +
             std::to_string(bench_floor::processMilliseconds() - processorStart);
    });
    double spentWall = 0;
    double spentProcessor = 0;
    if (!figures || std::sscanf(figures->c_str(), "%lf %lf", &spentWall, &spentProcessor) != 2) {
      state.SkipWithError("the child touching fresh memory failed");
      break;
    }
    wall += spentWall;
    processor += spentProcessor;
    state.SetIterationTime(spentWall / 1e3);
  }
  const auto iterations = static_cast<double>(state.iterations());
  bench_floor::reportAgainstFloor(state, wall / iterations, processor / iterations);
  state.counters["MiB"] = static_cast<double>(slice * threads) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenAccountFreshMemory)->Apply(bench_floor::onProcessorCountsTimedByRow);

}  // namespace
