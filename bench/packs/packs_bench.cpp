// Reading a revision pack of 1,024 generated transactions, against two
// floors measured in the same run:
// - zlib inflating the same members alone (no directory checks, no JSON, no
//   hashes): the reader's target is at most twice this ("ratio");
// - the same members inflated, parsed, checked against the contract and
//   hashed directly, the work the format asks for each transaction, without
//   the reader's directory and bounds checks ("ratio_to_checks").
// Parts of the read are timed alone as shares of it: the manifest parsed and
// matched, every member parsed into a tree and the trees dropped, the
// contract match of the parsed trees against a bare walk of them, and
// letting go of the read's result.
// Writing the same pack from the loose files (packing) is measured against
// reading the files and deflating them alone into one file; the vault's
// fingerprint against listing and stat-ing the same files.
// Ratios are in processor time, so that other load on the machine does not
// skew them.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack_vault.h"
#include "packs/zip_archive.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;

using bench_packs::PackVault;
using bench_packs::packVault;

double floorSeconds = 0;
double checksFloorSeconds = 0;
double readSeconds = 0;

// Processor seconds per run of `work` while the benchmark loop lasts.
template <typename Work>
double secondsPerRun(benchmark::State& state, Work work) {
  const std::clock_t start = std::clock();
  std::int64_t runs = 0;
  for (auto _ : state) {
    work();
    ++runs;
  }
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(runs);
}

void inflateAlone(const std::string& archive) {
  const auto directory = revision_pack::zip::scanDirectory(archive);
  const auto raw = revision_pack::zip::locateMembers(archive, directory);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string out(directory.entries[i].uncompressedSize, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw[i].data()));
    stream.avail_in = static_cast<uInt>(raw[i].size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(length);
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
  }
}

void checkDirectly(const std::string& archive) {
  const auto directory = revision_pack::zip::scanDirectory(archive);
  const auto raw = revision_pack::zip::locateMembers(archive, directory);
  revision_pack::zip::Inflater inflater;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const Json record = strict_json::parseVaultJson(
        inflater.read(directory.entries[i], raw[i], revision_pack::kMaxTransactionBytes));
    if (directory.entries[i].name == "pack.json") continue;
    contract_schema::validateContract("transaction", record);
    benchmark::DoNotOptimize(canonical::envelopeHash(record, "transactionHash"));
  }
}

void BM_ZlibInflateMembersFloor(benchmark::State& state) {
  const std::string& archive = packVault().bytes;
  floorSeconds = secondsPerRun(state, [&] { inflateAlone(archive); });
  state.counters["pack_bytes"] = static_cast<double>(archive.size());
}

void BM_DirectChecksFloor(benchmark::State& state) {
  const std::string& archive = packVault().bytes;
  checksFloorSeconds = secondsPerRun(state, [&] { checkDirectly(archive); });
  if (floorSeconds > 0) state.counters["ratio"] = checksFloorSeconds / floorSeconds;
}

void BM_ReadPack1024(benchmark::State& state) {
  const PackVault& f = packVault();
  const double seconds = secondsPerRun(
      state, [&] { benchmark::DoNotOptimize(revision_pack::readPackArchive(f.bytes, f.vaultId)); });
  readSeconds = seconds;
  if (floorSeconds > 0) state.counters["ratio"] = seconds / floorSeconds;
  if (checksFloorSeconds > 0) state.counters["ratio_to_checks"] = seconds / checksFloorSeconds;
}

// --- The contract match of the parsed transactions ---------------------------

const std::vector<revision_pack::PackedTransaction>& parsedRecords() {
  static const std::vector<revision_pack::PackedTransaction> records =
      revision_pack::readPackArchive(packVault().bytes, packVault().vaultId);
  return records;
}

// Visits every value of the tree once, reading each name and text's length:
// what any check of the parsed tree must at least do.
std::size_t walk(const Json& value) {
  switch (value.kind()) {
    case JsonKind::String:
      return value.asString().size();
    case JsonKind::Array: {
      std::size_t sum = 1;
      for (const Json& item : value.asArray())
        sum += walk(item);
      return sum;
    }
    case JsonKind::Object: {
      std::size_t sum = 2;
      for (const auto& [name, member] : value.asObject())
        sum += name.size() + walk(member);
      return sum;
    }
    default:
      return 1;
  }
}

double walkFloorSeconds = 0;

void BM_TreeWalkFloor1024(benchmark::State& state) {
  const auto& records = parsedRecords();
  walkFloorSeconds = secondsPerRun(state, [&] {
    for (const revision_pack::PackedTransaction& record : records)
      benchmark::DoNotOptimize(walk(record.record));
  });
}

// The match of the 1,024 parsed transactions alone: against the walk above
// ("ratio") and as a part of reading the pack ("share_of_read").
void BM_ContractMatch1024(benchmark::State& state) {
  const auto& records = parsedRecords();
  const double seconds = secondsPerRun(state, [&] {
    for (const revision_pack::PackedTransaction& record : records)
      contract_schema::validateContract("transaction", record.record);
  });
  if (walkFloorSeconds > 0) state.counters["ratio"] = seconds / walkFloorSeconds;
  if (readSeconds > 0) state.counters["share_of_read"] = seconds / readSeconds;
}

// --- Parts of the read, each as a share of it ------------------------------

// The members' texts, inflated once.
const std::vector<std::string>& inflatedMembers() {
  static const std::vector<std::string> texts = [] {
    const std::string& archive = packVault().bytes;
    const auto directory = revision_pack::zip::scanDirectory(archive);
    const auto raw = revision_pack::zip::locateMembers(archive, directory);
    revision_pack::zip::Inflater inflater;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < raw.size(); ++i)
      out.push_back(inflater.read(directory.entries[i], raw[i], revision_pack::kMaxTransactionBytes));
    return out;
  }();
  return texts;
}

// The manifest alone: parsed, matched against its contract and dropped.
void BM_ManifestParseAndMatch(benchmark::State& state) {
  const std::string& manifest = inflatedMembers().front();
  const double seconds = secondsPerRun(state, [&] {
    const Json parsed = strict_json::parseVaultJson(manifest, revision_pack::kMaxManifestBytes);
    contract_schema::validateContract("pack", parsed);
  });
  if (readSeconds > 0) state.counters["share_of_read"] = seconds / readSeconds;
}

// Every transaction parsed into a tree, the trees kept until all are read
// and then dropped, as a read's caller does; no checks and no hashes.
void BM_ParseAndDropTrees1024(benchmark::State& state) {
  const auto& texts = inflatedMembers();
  std::vector<Json> trees;
  trees.reserve(texts.size());
  const double seconds = secondsPerRun(state, [&] {
    for (std::size_t i = 1; i < texts.size(); ++i)
      trees.push_back(strict_json::parseVaultJson(texts[i], revision_pack::kMaxTransactionBytes));
    trees.clear();
  });
  if (readSeconds > 0) state.counters["share_of_read"] = seconds / readSeconds;
}

// Letting go of what a read returns, long after its trees were built (the
// read itself is not timed): the part of BM_ReadPack1024 that the direct
// checks, which drop each tree at once, do not pay.
void BM_DropReadResult1024(benchmark::State& state) {
  const PackVault& f = packVault();
  std::clock_t dropping = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto result = revision_pack::readPackArchive(f.bytes, f.vaultId);
    state.ResumeTiming();
    const std::clock_t start = std::clock();
    result = {};
    dropping += std::clock() - start;
    ++runs;
  }
  const double seconds = static_cast<double>(dropping) / CLOCKS_PER_SEC / static_cast<double>(runs);
  if (readSeconds > 0) state.counters["share_of_read"] = seconds / readSeconds;
}

BENCHMARK(BM_ZlibInflateMembersFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectChecksFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPack1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeWalkFloor1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractMatch1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestParseAndMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndDropTrees1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropReadResult1024)->Unit(benchmark::kMillisecond);

// --- Packing and the fingerprint over the loose files ----------------------

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

double packingFloorSeconds = 0;
double fingerprintFloorSeconds = 0;

// Reads every loose file, deflates them into one archive and writes it.
void BM_PackingFloorReadDeflateWrite(benchmark::State& state) {
  const PackVault& f = packVault();
  const std::string target = f.directory + "/floor.zip";
  packingFloorSeconds = secondsPerRun(state, [&] {
    std::vector<std::string> contents;
    std::vector<revision_pack::zip::Member> members;
    contents.reserve(f.files.size());
    for (const std::string& path : f.files) {
      contents.push_back(readFile(path));
      members.push_back({path.substr(path.find_last_of('/') + 1), contents.back()});
    }
    std::ofstream(target, std::ios::binary | std::ios::trunc) << revision_pack::zip::encode(members);
  });
  std::filesystem::remove(target);
}

void BM_Packing1024(benchmark::State& state) {
  const PackVault& f = packVault();
  std::string pack;
  const double seconds = secondsPerRun(state, [&] {
    pack = f.writePack();
    state.PauseTiming();
    std::filesystem::remove(pack);
    state.ResumeTiming();
  });
  if (packingFloorSeconds > 0) state.counters["ratio"] = seconds / packingFloorSeconds;
}

// Lists the revision folders and asks once for every file's status.
void BM_FingerprintFloorListAndStat(benchmark::State& state) {
  const PackVault& f = packVault();
  fingerprintFloorSeconds = secondsPerRun(state, [&] {
    std::int64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.directory + "/revisions")) {
      struct stat status {};
      if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
        total += status.st_size + status.st_mtim.tv_nsec;
    }
    benchmark::DoNotOptimize(total);
  });
}

void BM_Fingerprint1024(benchmark::State& state) {
  const PackVault& f = packVault();
  const double seconds = secondsPerRun(state, [&] {
    benchmark::DoNotOptimize(vault_fingerprint::vaultFingerprint(f.directory, *FileSystem::posix()));
  });
  if (fingerprintFloorSeconds > 0) state.counters["ratio"] = seconds / fingerprintFloorSeconds;
}

BENCHMARK(BM_PackingFloorReadDeflateWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packing1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintFloorListAndStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fingerprint1024)->Unit(benchmark::kMillisecond);

}  // namespace
