// Importing a 100 MB file into a vault's asset store (the import of a chosen
// or dropped attachment: copied into a staging file, flushed, hashed from
// what the device gives back, published) against its floor, measured in the
// same iteration: `sha256sum` over the source plus `cp` of the source into
// the same folder, both as processes.
//
// Counters: `ms` and `floor_ms` per iteration and their `ratio`.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vardle_storage/assets/vault_asset.h"
#include "vardle_testkit/scratch_directory.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Work>
double importMillisecondsOf(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program by absolute path with its arguments and waits for it.
void runTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("spawn failed: " + arguments[0]);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
}

void BM_ImportAgainstSha256sumAndCp(benchmark::State& state) {
  vardle::testkit::ScratchDirectory scratch;
  const std::string source = scratch.path() + "/large.bin";
  {
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(source, std::ios::binary);
    for (std::size_t written = 0; written < 100'000'000; written += block.size() * 8) {
      for (std::uint64_t& word : block)
        word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const std::string vault = scratch.path() + "/vault";
  const std::string copies = scratch.path() + "/copies";
  std::filesystem::create_directories(vault);
  std::filesystem::create_directories(copies);
  auto files = vardle::FileSystem::posix();
  double total = 0;
  double floor = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(vault + "/assets");
    std::filesystem::remove_all(copies + "/large.bin");
    total += importMillisecondsOf(
        [&] { benchmark::DoNotOptimize(vardle::vault_asset::importVaultAssetFile(*files, vault, source)); });
    floor += importMillisecondsOf([&] {
      runTool({"/usr/bin/sha256sum", source});
      runTool({"/bin/cp", source, copies + "/large.bin"});
    });
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ms"] = total / iterations;
  state.counters["floor_ms"] = floor / iterations;
  state.counters["ratio"] = total / floor;
}
BENCHMARK(BM_ImportAgainstSha256sumAndCp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
