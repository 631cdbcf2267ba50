// Reading a revision pack of 1,024 generated transactions, against the floor
// of inflating the same members with zlib alone (no directory checks, no
// JSON, no hashes). The reader's target is at most 1.5 times the floor; the
// ratio is the "ratio" counter of the reader's run, in processor time, so
// that other load on the machine does not skew it.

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
#include "vardle_storage/revision_pack.h"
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

void BM_ZlibInflateMembersFloor(benchmark::State& state) {
  const std::string& archive = fixture().bytes;
  const std::clock_t start = std::clock();
  std::int64_t runs = 0;
  for (auto _ : state) {
    inflateAlone(archive);
    ++runs;
  }
  floorSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(runs);
  state.counters["pack_bytes"] = static_cast<double>(archive.size());
}

void BM_ReadPack1024(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::clock_t start = std::clock();
  std::int64_t runs = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(revision_pack::readPackArchive(f.bytes, f.vaultId));
    ++runs;
  }
  const double seconds =
      static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / static_cast<double>(runs);
  if (floorSeconds > 0) state.counters["ratio"] = seconds / floorSeconds;
}

BENCHMARK(BM_ZlibInflateMembersFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPack1024)->Unit(benchmark::kMillisecond);

}  // namespace
