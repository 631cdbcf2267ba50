// Term recognition over 10 MB of generated German and English prose.
//
//   AliasRecognize/<n>   the matcher with n aliases over every block
//   GrepFixedFloor/<n>   `grep -F -o -f aliases.txt` over the same text
//   TermCandidates       term candidates over prose without two capitals
//                        in a row (the gate's early exit)
//   CodeUnitScanFloor    a plain scan of the same code units
//
// The aliases are made-up words and phrases; the first thousand are planted
// in the prose (one mention every ~150 words), so the 10,000 aliases find
// the same mentions as the 1,000 they start with.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vardle_domain/utf16.h"
#include "vardle_index/alias_mentions.h"
#include "vardle_index/term_candidates.h"

namespace {

using vardle::alias_mentions::AliasDefinition;
using vardle::alias_mentions::AliasMatcher;

// Lower bound for the UTF-8 size of the prose: generation stops after the block that reaches it,
// so the text can exceed it by part of one block. The byte rates of AliasRecognize and
// GrepFixedFloor are both computed from this nominal figure, which keeps them comparable.
constexpr std::size_t kProseBytes = 10 * 1000 * 1000;
// Both benchmarked alias counts, 1,000 and 10,000, must be at least this large. A smaller set
// would hold only some of the planted texts and so find fewer mentions.
constexpr std::size_t kPlantedAliases = 1000;

// Each word has at most one capital, at its start. TermCandidates depends on this: an acronym
// added here would put two capitals in a row into the prose and change which path that benchmark
// measures. Changing the number or order of the words also changes the generated text, because
// words are picked by random index.
const std::vector<std::string>& proseWords() {
  static const std::vector<std::string> words = {"der",
                                                 "die",
                                                 "das",
                                                 "und",
                                                 "ist",
                                                 "nicht",
                                                 "mit",
                                                 "für",
                                                 "auf",
                                                 "wir",
                                                 "haben",
                                                 "werden",
                                                 "eine",
                                                 "einen",
                                                 "über",
                                                 "nach",
                                                 "bei",
                                                 "noch",
                                                 "schon",
                                                 "heute",
                                                 "morgen",
                                                 "Besprechung",
                                                 "Projekt",
                                                 "Kunden",
                                                 "Angebot",
                                                 "Rechnung",
                                                 "Änderungen",
                                                 "Größe",
                                                 "Straße",
                                                 "müssen",
                                                 "können",
                                                 "sollten",
                                                 "the",
                                                 "and",
                                                 "of",
                                                 "to",
                                                 "in",
                                                 "is",
                                                 "that",
                                                 "for",
                                                 "with",
                                                 "meeting",
                                                 "project",
                                                 "customer",
                                                 "invoice",
                                                 "review",
                                                 "draft",
                                                 "notes",
                                                 "we",
                                                 "should",
                                                 "could",
                                                 "would",
                                                 "next",
                                                 "week",
                                                 "after",
                                                 "before",
                                                 "Team",
                                                 "Planung",
                                                 "Termin",
                                                 "Aufgabe",
                                                 "Entscheidung",
                                                 "Budget",
                                                 "roadmap",
                                                 "release",
                                                 "Zusammenfassung",
                                                 "Verantwortung",
                                                 "implementation",
                                                 "documentation",
                                                 "question",
                                                 "answer",
                                                 "idea",
                                                 "Ergebnis",
                                                 "Ziel",
                                                 "Woche",
                                                 "Monat",
                                                 "Jahr",
                                                 "people",
                                                 "time",
                                                 "work"};
  return words;
}

// A made-up word that prose never holds: syllables no prose word is made of.
std::string madeUpWord(std::mt19937& random) {
  // Every syllable starts with a lowercase ASCII letter, which the capitalising step below relies
  // on. The table has 24 entries and the modulo in the loop repeats that number, so the two must
  // change together.
  static const char* const syllables[] = {"zor",  "vak",  "quen", "plix", "drum", "fex", "yol",  "trav",
                                          "gosh", "mip",  "krel", "suv",  "bant", "wex", "lorp", "nix",
                                          "jask", "tulb", "rimp", "cav",  "dosk", "heb", "lunt", "perz"};
  std::string word;
  // Three or four syllables per word.
  const int count = 3 + static_cast<int>(random() % 2);
  for (int i = 0; i < count; ++i)
    word += syllables[random() % 24];
  // The capital is part of the alias text itself, so a planted alias reads the same inside a
  // sentence as at its start, where proseBlocks raises only lowercase letters.
  word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// Distinct alias texts, one or two made-up words each; the first `count` of
// a larger call are the same texts.
std::vector<std::string> benchAliasTexts(std::size_t count) {
  // The generator is local and its seed fixed, so each call replays the same sequence. That is
  // what lets the prose, the alias file and the matcher agree on the texts although each calls
  // this function separately. Drawing from anything else here would break the shared beginning of
  // calls with different counts.
  std::mt19937 random(7);
  std::vector<std::string> texts;
  std::set<std::string> seen;
  while (texts.size() < count) {
    std::string text = madeUpWord(random);
    // About one text in three becomes a two-word phrase, with both words capitalised.
    if (random() % 3 == 0) text += " " + madeUpWord(random);
    // The set keeps its own copy, so moving the text afterwards is fine. A duplicate is dropped
    // and the loop draws again, so the result has exactly `count` entries; whether a text is
    // dropped depends only on earlier ones, never on `count`.
    if (seen.insert(text).second) texts.push_back(std::move(text));
  }
  return texts;
}

// Blocks of prose, each a paragraph of 40 to 160 words in sentences.
const std::vector<std::string>& proseBlocks() {
  // Built on the first call and shared by all benchmarks, so they read identical text. The seed
  // differs from that of the aliases, and every extra or missing draw in the loops below shifts
  // all the text that follows.
  static const std::vector<std::string> blocks = [] {
    std::mt19937 random(11);
    const std::vector<std::string> planted = benchAliasTexts(kPlantedAliases);
    const std::vector<std::string>& words = proseWords();
    std::vector<std::string> out;
    std::size_t bytes = 0;
    while (bytes < kProseBytes) {
      std::string block;
      const int length = 40 + static_cast<int>(random() % 120);
      bool sentenceStart = true;
      for (int w = 0; w < length; ++w) {
        // A planted phrase of two words fills one slot of the block, just like a single word. The
        // planted text is drawn at random, so some aliases occur several times and others may not
        // occur at all.
        std::string word =
            random() % 150 == 0 ? planted[random() % planted.size()] : words[random() % words.size()];
        // Only ASCII letters are raised: "der" becomes "Der", while "über" keeps its small letter
        // because its first byte is part of a multi-byte UTF-8 character and lies outside 'a' to
        // 'z'.
        if (sentenceStart && word[0] >= 'a' && word[0] <= 'z')
          word[0] = static_cast<char>(word[0] - 'a' + 'A');
        block += word;
        // Decides whether the current word ends its sentence, one time in twelve, and carries that
        // to the next word, which is then capitalised. The comma draw happens only when the
        // sentence goes on.
        sentenceStart = random() % 12 == 0;
        block += sentenceStart ? ". " : (random() % 10 == 0 ? ", " : " ");
      }
      // The extra byte is the newline benchFolder writes after each block, so the sum matches the
      // size of prose.txt.
      bytes += block.size() + 1;
      out.push_back(std::move(block));
    }
    return out;
  }();
  return blocks;
}

// The same blocks in the same order as UTF-16, converted once. Benchmarks fetch the reference
// before their timed loop, so generation and conversion stay out of the measurement.
const std::vector<std::u16string>& proseUnitBlocks() {
  static const std::vector<std::u16string> blocks = [] {
    std::vector<std::u16string> out;
    for (const std::string& block : proseBlocks())
      out.push_back(vardle::utf16::fromUtf8(block));
    return out;
  }();
  return blocks;
}

// Writes prose.txt once per process, replacing one left by an earlier run, so the file matches the
// text the matcher sees. The stream closes when the lambda returns, before any caller can hand the
// path to grep. Each block is one line.
std::filesystem::path benchFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "qavro-bench-index-terms";
    std::filesystem::create_directories(path);
    std::ofstream prose(path / "prose.txt", std::ios::binary);
    for (const std::string& block : proseBlocks())
      prose << block << '\n';
    return path;
  }();
  return folder;
}

// One alias per line, as `grep -f` expects. The count in the name keeps the two sizes apart, and
// the file is closed on return, so grep reads it complete.
std::filesystem::path aliasFile(std::size_t count) {
  const std::filesystem::path path = benchFolder() / ("aliases-" + std::to_string(count) + ".txt");
  std::ofstream out(path, std::ios::binary);
  for (const std::string& text : benchAliasTexts(count))
    out << text << '\n';
  return path;
}

// Building the definitions and the matcher happens before the timed loop; only recognition is
// measured.
void AliasRecognize(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<AliasDefinition> definitions;
  std::size_t term = 0;
  // The loop variable is a non-const reference so that each text can be moved out of the temporary
  // vector, which lives until the loop ends.
  for (std::string& text : benchAliasTexts(count)) {
    const std::string id = "term-" + std::to_string(term++);
    definitions.push_back(AliasDefinition({.termId = id, .id = id, .text = std::move(text)}));
  }
  const AliasMatcher matcher(std::move(definitions));
  const std::vector<std::u16string>& blocks = proseUnitBlocks();
  const std::vector<std::string> projects = {"project-1"};
  std::size_t mentions = 0;
  // One untimed pass first, so that the first benchmark of the run does not
  // pay for touching the text and the allocator's first pages.
  for (const std::u16string& block : blocks)
    mentions += matcher.recognize(block, projects, {}).size();
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the mentions of one pass and not a sum that
    // grows with the iterations.
    mentions = 0;
    for (const std::u16string& block : blocks)
      mentions += matcher.recognize(block, projects, {}).size();
    benchmark::DoNotOptimize(mentions);
  }
  state.counters["mentions"] = static_cast<double>(mentions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kProseBytes));
}
BENCHMARK(AliasRecognize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void GrepFixedFloor(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path aliases = aliasFile(count);
  // With `-o` grep prints each match on its own line, so `wc -l` counts matches even when one
  // block holds several. The count goes through a file because std::system returns only a status.
  // The timed command includes starting the shell and grep's reading of the aliases.
  const std::string command = "grep -F -o -f '" + aliases.string() + "' '" +
                              (benchFolder() / "prose.txt").string() + "' | wc -l > '" +
                              (benchFolder() / "grep-count.txt").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("grep failed");
  }
  // Each iteration overwrites the file, so this is the count of the last one. It stays 0 if the
  // file cannot be read.
  std::ifstream counted(benchFolder() / "grep-count.txt");
  double matches = 0;
  counted >> matches;
  state.counters["matches"] = matches;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kProseBytes));
}
// Wall time is essential here: the work runs in child processes, whose CPU time is not charged to
// the benchmark's thread. The other benchmarks use it too, so the rows compare.
BENCHMARK(GrepFixedFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void TermCandidates(benchmark::State& state) {
  const std::vector<std::u16string>& blocks = proseUnitBlocks();
  std::size_t candidates = 0;
  for (auto _ : state) {
    candidates = 0;
    for (const std::u16string& block : blocks)
      candidates += vardle::term_candidates::findTermCandidates(block).size();
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(TermCandidates)->Unit(benchmark::kMillisecond)->UseRealTime();

// Counts the capital code units of every block: one look at each unit.
void CodeUnitScanFloor(benchmark::State& state) {
  const std::vector<std::u16string>& blocks = proseUnitBlocks();
  std::size_t capitals = 0;
  for (auto _ : state) {
    capitals = 0;
    for (const std::u16string& block : blocks) {
      // Makes the text pointer opaque to the optimiser, so that each pass has to read the units
      // again instead of reusing an earlier count.
      benchmark::DoNotOptimize(block.data());
      // The condition adds 0 or 1 per unit. Besides A to Z it accepts Ä, Ö and Ü, each a single
      // UTF-16 unit, so "Änderungen" counts 1.
      for (const char16_t unit : block)
        capitals +=
            (unit >= u'A' && unit <= u'Z') || unit == u'\u00C4' || unit == u'\u00D6' || unit == u'\u00DC';
    }
    benchmark::DoNotOptimize(capitals);
  }
  state.counters["capitals"] = static_cast<double>(capitals);
}
BENCHMARK(CodeUnitScanFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
