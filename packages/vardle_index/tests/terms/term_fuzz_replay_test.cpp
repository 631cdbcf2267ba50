// The fuzz targets' bodies over a seeded random corpus, so that every test
// run (under the sanitizers) covers what the fuzzers check, in seconds.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "term_fuzz_entries.h"

namespace vardle::term_fuzz {
namespace {

// Seeds that reach deep paths, then random mutations of them.
std::vector<std::string> fuzzReplayCorpus(std::uint32_t seed) {
  // The first three are JSON, for definitions and blocks; the last two are UTF-16 units in
  // little-endian bytes. Those hold zero bytes, so their lengths, 28 and 8, must be given or the
  // strings would end early. The literal is split before "A" because the hex escape would
  // otherwise take it in as another digit.
  const std::vector<std::string> seeds = {
      "[[\"t1\",\"a1\",\"API\",false,[],[],[],[]],[\"t2\",\"t2\",\"New York\",true,[\"p\"],[],[],[\"c\"]]]",
      "{\"type\":\"paragraph\",\"runs\":[{\"kind\":\"text\",\"text\":\"see src/api x API (Application "
      "Programming "
      "Interface)\",\"marks\":{}},{\"kind\":\"reference\",\"labelMode\":\"custom\",\"label\":\"L\"}]}",
      "{\"type\":\"code\",\"runs\":[{\"kind\":\"external_link\",\"text\":\"a/b\"}]}",
      std::string("C\0M\0S\0 \0(\0C\0o\0 \0M\0a\0 \0S\0y\0)\0", 28),
      std::string("\x35\xd8\x00\xdc"
                  "A\0B\0",
                  8),
  };
  std::mt19937 random(seed);
  std::vector<std::string> corpus = seeds;
  for (int i = 0; i < 3000; ++i) {
    std::string input = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    // An earlier edit may have emptied the input, and the remainder by its size would then divide
    // by zero.
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = random() % input.size();
      switch (random() % 4) {
        case 0:
          input[at] = static_cast<char>(random());
          break;
        case 1:
          input.erase(at, 1 + random() % 4);
          break;
        case 2:
          // Copies a piece of the input into itself; substr shortens a length that runs past the
          // end.
          input.insert(at, input.substr(random() % input.size(), 1 + random() % 8));
          break;
        default:
          input.resize(at);
      }
    }
    corpus.push_back(std::move(input));
  }
  return corpus;
}

TEST(TermFuzzReplay, SeededCorpusThroughEveryTarget) {
  // Every input goes to all three targets, whatever format its seed had.
  for (const std::string& input : fuzzReplayCorpus(4242)) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    fuzzAliasDefinitions(data, input.size());
    fuzzEligibleText(data, input.size());
    fuzzTermCandidates(data, input.size());
  }
}

}  // namespace
}  // namespace vardle::term_fuzz
