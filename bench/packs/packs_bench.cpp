// Reading a revision pack of 1,024 generated transactions, against two
// floors measured in the same run:
// - zlib inflating the same members alone (no directory checks, no JSON, no
//   hashes): the reader's target is at most 1.5 times this ("ratio");
// - the same members inflated, parsed, checked against the contract and
//   hashed directly, the work the format asks for each transaction, without
//   the reader's directory and bounds checks ("ratio_to_checks").
// Ratios are in processor time, so that other load on the machine does not
// skew them.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packs/zip_archive.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_storage/revision_pack.h"
#include "vardle_storage/strict_json.h"
#include "vardle_testkit/vault_fixture.h"

namespace {

using namespace vardle;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/qavro-bench-packs-XXXXXX";
    directory = ::mkdtemp(pattern);
    testkit::VaultFolder vault(directory);
    vaultId = vault.vaultId();
    JsonObject validated;
    std::vector<std::string> files;
    for (int i = 0; i < 1024; ++i) {
      const Json tx = vault.commit({testkit::snapshotRevision(vault.newDocument(4), {}, vault.author())});
      validated.set(tx["transactionId"].asString(), tx);
      files.push_back(vault.transactionPath(tx));
    }
    const std::string pack =
        revision_pack::writeRevisionPack(*FileSystem::posix(), directory, vaultId, files, validated);
    std::ifstream in(pack, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove_all(directory);
  }
  std::string directory, vaultId, bytes;
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

double floorSeconds = 0;
double checksFloorSeconds = 0;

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
  const std::string& archive = fixture().bytes;
  floorSeconds = secondsPerRun(state, [&] { inflateAlone(archive); });
  state.counters["pack_bytes"] = static_cast<double>(archive.size());
}

void BM_DirectChecksFloor(benchmark::State& state) {
  const std::string& archive = fixture().bytes;
  checksFloorSeconds = secondsPerRun(state, [&] { checkDirectly(archive); });
  if (floorSeconds > 0) state.counters["ratio"] = checksFloorSeconds / floorSeconds;
}

void BM_ReadPack1024(benchmark::State& state) {
  const Fixture& f = fixture();
  const double seconds = secondsPerRun(
      state, [&] { benchmark::DoNotOptimize(revision_pack::readPackArchive(f.bytes, f.vaultId)); });
  if (floorSeconds > 0) state.counters["ratio"] = seconds / floorSeconds;
  if (checksFloorSeconds > 0) state.counters["ratio_to_checks"] = seconds / checksFloorSeconds;
}

BENCHMARK(BM_ZlibInflateMembersFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectChecksFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPack1024)->Unit(benchmark::kMillisecond);

}  // namespace
