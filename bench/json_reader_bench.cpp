// The strict reader against simdjson's DOM parser on a vault-like document
// (a record of 4,000 blocks, about 1.5 MB).
// simdjson only validates and builds its tape; the strict reader also checks
// the vault rules and builds shared `Json` values, and should stay within a
// small factor of it.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "large_vault.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"

namespace {

using vardle::Json;

// A SplitMix64 step: it advances the caller's state by a fixed odd constant and returns a
// scrambled copy of it. The state is passed by reference, so the values depend only on the seed
// and the number of draws before them.
std::uint64_t mix(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Draws one value per digit and keeps its low four bits. Dashes go in before digits 8, 12, 16 and
// 20, giving the 8-4-4-4-12 layout of a UUID in 36 characters; no version or variant bits are set.
std::string hexId(std::uint64_t& state) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kHex[mix(state) & 15];
  }
  return id;
}

std::string sentence(std::uint64_t& state) {
  // Mostly ASCII with some German and typographic characters, an emoji
  // and, rarely, an escape: the mix of an ordinary working note.
  static constexpr const char* kWords[] = {
      "Besprechung", "Projekt", "review", "the",     "plan",    "notes", "and",      "with",
      "Termin",      "next",    "steps",  "Kunde",   "Angebot", "für",   "Änderung", "Größe",
      "„Zitat“",     "déjà",    "to",     "Budget",  "Q3",      "2026",  "😀",        "line\nbreak",
      "team",        "Ablauf",  "status", "Entwurf", "offen",   "done",  "Übergabe", "call"};
  std::string text;
  // The first draw fixes the length, 4 to 23 words; each word then takes one more draw.
  const int count = 4 + static_cast<int>(mix(state) % 20);
  for (int i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += kWords[mix(state) % std::size(kWords)];
  }
  return text;
}

// A transaction-like record holding a document of `blockCount` blocks.
std::string vaultDocument(int blockCount) {
  // The fixed seed makes every run parse the same text, so that rates from different runs can be
  // compared.
  std::uint64_t state = 42;
  vardle::JsonArray blocks;
  for (int i = 0; i < blockCount; ++i) {
    vardle::JsonArray runs;
    const int runCount = 1 + static_cast<int>(mix(state) % 3);
    for (int r = 0; r < runCount; ++r) {
      // Only a second run carries marks, so a block of one run has none and a block of three has
      // them in the middle.
      runs.push_back(Json::object({{"text", Json(sentence(state))},
                                   {"marks", r == 1 ? Json::array({"bold", "link"}) : Json::array()}}));
    }
    // The members draw from the shared state in the order written, as a braced list is evaluated
    // left to right; moving or adding a draw changes all text after it. The indent is a multiple
    // of 1/8 up to 124.875, which a double holds exactly. Blocks 0, 3, 6 and so on have a null
    // parent.
    blocks.push_back(Json::object({{"id", Json(hexId(state))},
                                   {"type", i % 7 == 0 ? "heading" : "paragraph"},
                                   {"level", Json(static_cast<int>(mix(state) % 4))},
                                   {"checked", Json(i % 5 == 0)},
                                   {"indent", Json(static_cast<double>(mix(state) % 1000) / 8.0)},
                                   {"updatedAt", Json(std::int64_t{1765000000000} + i)},
                                   {"runs", Json(std::move(runs))},
                                   {"children", Json::array()},
                                   {"parentId", i % 3 ? Json(hexId(state)) : Json()}}));
  }
  const Json record = Json::object({{"formatId", "vardle/transaction"},
                                    {"formatVersion", 1},
                                    {"transactionId", Json(hexId(state))},
                                    {"authoredAt", "2026-12-16T03:56:00.000Z"},
                                    {"blocks", Json(std::move(blocks))}});
  return vardle::json_text::compact(record);
}

// Built on the first call and then shared, so both parsers get the same bytes. The benchmarks call
// it ahead of their loops, which keeps the generation out of the time.
const std::string& sample() {
  static const std::string text = vaultDocument(4000);
  return text;
}

void BM_StrictReaderVaultDocument(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    // The value dies at the end of each pass, so freeing the tree counts toward this time.
    Json parsed = vardle::json_reader::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StrictReaderVaultDocument);

// The same, with the freeing of each parsed tree left out of the time.
void BM_StrictReaderVaultDocumentParseOnly(benchmark::State& state) {
  const std::string& text = sample();
  for (auto _ : state) {
    Json parsed = vardle::json_reader::parse(text);
    state.PauseTiming();
    // Assigning an empty value drops the tree while the clock is stopped; left to the destructor,
    // the freeing would fall into the timed part.
    parsed = Json();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_StrictReaderVaultDocumentParseOnly);

void BM_SimdjsonDomVaultDocument(benchmark::State& state) {
  // simdjson may read past the end of its input, so the text is copied once, before the loop, into
  // a buffer with the padding it requires.
  const simdjson::padded_string text(sample());
  // One parser serves all passes and reuses its buffers. An element points into the parser's own
  // storage and is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element parsed;
    if (parser.parse(text).get(parsed) != simdjson::SUCCESS)
      state.SkipWithError("simdjson refused the sample");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SimdjsonDomVaultDocument);

// Transaction files as the vault's writer commits them: the first 5,000
// (by path) of the graph-open benchmarks' vault, held in memory, each read
// on its own as an open reads it.
const std::vector<std::string>& transactionTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> paths = vardle::bench_vault::benchVaultIn("/tmp/qavro-bench-graph-open").files;
    // Directory iteration has no fixed order; sorting before the cut makes the selection the same
    // for the same set of paths.
    std::sort(paths.begin(), paths.end());
    // The minimum keeps resize from growing the list with empty paths: 3,000 files would stay
    // 3,000.
    paths.resize(std::min<std::size_t>(paths.size(), 5000));
    std::vector<std::string> read;
    for (const std::string& path : paths) {
      std::ifstream in(path, std::ios::binary);
      read.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return read;
  }();
  return texts;
}

// The size of one pass over all the texts; the transaction benchmarks multiply it by their
// iterations to report throughput.
std::int64_t transactionBytes() {
  std::int64_t bytes = 0;
  for (const std::string& text : transactionTexts())
    bytes += static_cast<std::int64_t>(text.size());
  return bytes;
}

void BM_StrictReaderVaultTransactions(benchmark::State& state) {
  const std::vector<std::string>& texts = transactionTexts();
  for (auto _ : state) {
    // One iteration parses the whole set, so the reported time is per set, not per file, and
    // includes freeing each tree.
    for (const std::string& text : texts) {
      Json parsed = vardle::json_reader::parse(text);
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transactionBytes());
}
BENCHMARK(BM_StrictReaderVaultTransactions)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomVaultTransactions(benchmark::State& state) {
  // The padded copies are made before the loop, so copying is not part of the measured time.
  std::vector<simdjson::padded_string> texts;
  for (const std::string& text : transactionTexts())
    texts.emplace_back(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const simdjson::padded_string& text : texts) {
      simdjson::dom::element parsed;
      if (parser.parse(text).get(parsed) != simdjson::SUCCESS)
        state.SkipWithError("simdjson refused a transaction");
      benchmark::DoNotOptimize(parsed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transactionBytes());
}
BENCHMARK(BM_SimdjsonDomVaultTransactions)->Unit(benchmark::kMillisecond);

}  // namespace
