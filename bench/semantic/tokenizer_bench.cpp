// Encoding 10 MB of German and English text with the embedding model's
// tokenizer, beside its floor: SentencePiece's own library encoding the same
// texts with the same model (trained on the project's German and English
// texts when the benchmark starts). `x_floor` is the tokenizer's time over
// the floor's, both measured in this run.

#include <benchmark/benchmark.h>
#include <sentencepiece_processor.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vardle_domain/json_reader.h"
#include "vardle_index/semantic/unigram_tokenizer.h"

namespace {

namespace fs = std::filesystem;
using vardle::semantic::UnigramTokenizer;

std::string readFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
  // string here, not an error.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct TokenizerBench {
  std::vector<std::string> texts;  // passages of about 300 bytes, 10 MB in all
  std::optional<UnigramTokenizer> tokenizer;
  sentencepiece::SentencePieceProcessor processor;
  std::size_t bytes = 0;

  TokenizerBench() {
    const std::string source = QAVRO_SOURCE_DIR;
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("qavro-bench-tokenizer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    { std::ofstream(folder / "texts.txt") << "Hallo Welt\n"; }
    const std::string corpus[] = {source + "/README.md", source + "/CONTRIBUTING.md",
                                  source + "/apps/desktop/i18n/data/translations.json"};
    std::string command =
        "/usr/bin/python3 '" + source +
        "/packages/vardle_index/tests/semantic/spm_tokenizer_oracle.py' --vocab-size 4000 '" +
        folder.string() + "' '" + (folder / "texts.txt").string() + "'";
    for (const auto& file : corpus)
      command += " '" + file + "'";
    // std::system waits for the script to end, so both model files read below are complete by
    // then.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("training the model failed: " + command);
    vardle::json_reader::ReaderOptions options;
    tokenizer =
        UnigramTokenizer::fromJson(vardle::json_reader::parse(readFile(folder / "tokenizer.json"), options));
    // Load reports failure through its status and doesn't throw, so the status has to be checked
    // here.
    if (!processor.Load((folder / "oracle.model").string()).ok())
      throw std::runtime_error("loading the model failed");
    // Both models are in memory by now; removing the folder any earlier would take away the files
    // they are read from.
    fs::remove_all(folder);

    // Passages cut from the same German and English texts at spaces.
    std::string all;
    // Reading word by word turns line breaks and runs of blanks into one space, so the cuts below
    // fall between words.
    for (const auto& file : corpus) {
      std::istringstream lines(readFile(file));
      std::string line;
      while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word)
          all += word + ' ';
      }
    }
    std::string passage;
    // The index wraps to the start of the text once it is used up, so passages go on until the
    // total is reached. `bytes` grows only when a passage is stored, so the loop never ends with a
    // half-built one.
    for (std::size_t at = 0; bytes < 10'000'000; at = (at + 1) % all.size()) {
      passage += all[at];
      // The size still counts the space just added: a space as byte 300 ends a passage of 299
      // bytes, one as byte 299 lets it run on through the next word.
      if (all[at] == ' ' && passage.size() >= 300) {
        passage.pop_back();
        bytes += passage.size();
        texts.push_back(std::move(passage));
        // A moved-from string has an unspecified value, so it is emptied before the next passage.
        passage.clear();
      }
    }
  }

  double floorSeconds() {
    // Starts above any real round, so the first round replaces it; the faster of the two counts,
    // which dampens outside load.
    double best = 1e9;
    for (int round = 0; round < 2; ++round) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<int> ids;
      for (const auto& text : texts) {
        processor.Encode(text, &ids).IgnoreError();
        benchmark::DoNotOptimize(ids.data());
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }
};

TokenizerBench& bench() {
  // Built on the first call and shared by both benchmarks, so training runs once per process,
  // outside the timed loops.
  static TokenizerBench instance;
  return instance;
}

void BM_TokenizerEncode10MB(benchmark::State& state) {
  auto& b = bench();
  const double floor = b.floorSeconds();
  double total = 0;
  std::size_t ids = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : b.texts) {
      const auto encoded = b.tokenizer->encode(text);
      ids += encoded.size();
      benchmark::DoNotOptimize(encoded.data());
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(b.bytes * state.iterations()));
  // The mean iteration over the best floor round: 6 s in 3 iterations beside a floor of 1 s gives
  // 2.
  state.counters["x_floor"] = total / static_cast<double>(state.iterations()) / floor;
  // `ids` adds up over all iterations, hence the division by iterations times texts.
  state.counters["ids_per_text"] =
      static_cast<double>(ids) / static_cast<double>(state.iterations() * b.texts.size());
}
BENCHMARK(BM_TokenizerEncode10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor alone, for its own figure.
void BM_SentencePieceEncode10MB(benchmark::State& state) {
  auto& b = bench();
  std::vector<int> ids;
  for (auto _ : state)
    for (const auto& text : b.texts) {
      b.processor.Encode(text, &ids).IgnoreError();
      benchmark::DoNotOptimize(ids.data());
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(b.bytes * state.iterations()));
}
BENCHMARK(BM_SentencePieceEncode10MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
