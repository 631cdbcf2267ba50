// The typing-time engines, each beside a floor measured in the same run:
//   - `endingAt` over 10,000 triggers of many lengths against one hash
//     lookup per distinct trigger length in a plain map of the same triggers
//     (target: at most 2x);
//   - `PersonMatcher::find` over a paragraph of 10 KB with 10,000 people
//     against a plain scan of the same text's words (target: at most 3x);
//   - building the matcher of 10,000 people against sorting their names
//     (target: at most 2x).

#include <benchmark/benchmark.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_typing/person_mentions.h"
#include "desktop_typing/term_expansion.h"
#include "vardle_domain/utf16.h"

namespace {

using namespace qavro::typing;
using vardle::Json;

// benchSources() indexes benchTriggers() up to this count, and benchTypedText() takes entry 4242,
// so the value has to stay above 4242.
constexpr int kTerms = 10'000;
constexpr int kPeople = 10'000;

// One own trigger per term, 4 to 33 units long (32 distinct lengths), each
// different: a semicolon, the term's number in base 36, then letters.
std::string benchTrigger(int number, std::size_t length) {
  std::string trigger = ";";
  // The digits come out least significant first. The size test makes number 0 still yield one
  // digit: the trigger is then ";0" and the loop ends.
  for (int rest = number; rest > 0 || trigger.size() == 1; rest /= 36)
    trigger += "0123456789abcdefghijklmnopqrstuvwxyz"[rest % 36];
  // Closes the number so that the padding letters, which are also base 36 digits, can't run into
  // it; without it two numbers could give the same trigger.
  trigger += '-';
  // `length` is a minimum, since nothing is cut off. Each letter follows from its position: number
  // 37 with length 8 gives ";11-efgh", while number 1320 with length 4 gives ";o01-", 5 units.
  while (trigger.size() < length)
    trigger += char('a' + trigger.size() % 26);
  return trigger;
}

const std::vector<std::string>& benchTriggers() {
  static const std::vector<std::string> triggers = [] {
    std::vector<std::string> made;
    // The base length cycles through 4 to 33, and every 97th term gets 2 more, which adds the
    // lengths 34 (term 388: 4 + 28 + 2) and 35 (term 1649: 4 + 29 + 2).
    for (int i = 0; i < kTerms; ++i)
      made.push_back(benchTrigger(i, 4 + std::size_t(i) % 30 + (i % 97 == 0 ? 2 : 0)));
    return made;
  }();
  return triggers;
}

// Built once on first use and shared by the index and its floor, so both work on the same
// triggers. Term i carries trigger i in a single enabled alias.
const TermTriggerSources& benchSources() {
  static const TermTriggerSources sources = [] {
    TermTriggerSources made;
    for (int i = 0; i < kTerms; ++i)
      made.push_back(term_expansion::termTriggerSourceOf(Json::object(
          {{"id", "term-" + std::to_string(i)},
           {"kind", "term"},
           {"deletedAt", Json()},
           {"data", Json::object({{"name", "Term " + std::to_string(i)},
                                  {"aliases", Json::array({Json::object(
                                                  {{"text", "x"},
                                                   {"expansion",
                                                    Json::object({{"trigger", benchTriggers()[i]},
                                                                  {"enabled", true},
                                                                  {"insertAsReference", false}})}})})}})}})));
    return made;
  }();
  return sources;
}

// Text typed up to a delimiter, ending in the trigger of one term.
const std::u16string& benchTypedText() {
  // Nothing follows the trigger, so the end of the text is the position to look up. Term 4242 has
  // the 16-unit trigger ";u93-fghijklmnop".
  static const std::u16string text = u"Im Meeting mit dem Team haben wir den Plan besprochen " +
                                     vardle::utf16::fromUtf8(benchTriggers()[4242]);
  return text;
}

void BM_TriggersEndingAt(benchmark::State& state) {
  // Built ahead of the loop, so the timing covers lookups alone.
  const auto index = ExpansionTriggerIndex::of(benchSources(), false);
  const IdSet none;
  const std::u16string& text = benchTypedText();
  std::size_t matches = 0;
  for (auto _ : state) {
    const auto found = index->endingAt(text, text.size(), none, none);
    matches = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["lengths"] = double(index->lengths().size());
  state.counters["matches"] = double(matches);
}
BENCHMARK(BM_TriggersEndingAt);

void BM_FloorOneLookupPerTriggerLength(benchmark::State& state) {
  UnitsMap<int> triggers;  // the index's own map type
  std::set<std::size_t> lengthSet;
  for (const auto& source : benchSources())
    for (const auto& trigger : term_expansion::activeTriggers(*source, false)) {
      triggers.emplace(trigger.trigger, 0);
      lengthSet.insert(trigger.trigger.size());
    }
  // Reverse iteration over the ordered set puts the longest length first; the set has already
  // merged equal lengths, leaving one lookup for each.
  const std::vector<std::size_t> lengths(lengthSet.rbegin(), lengthSet.rend());
  const std::u16string& text = benchTypedText();
  for (auto _ : state) {
    int found = 0;
    // The length test must come before the subtraction, which is unsigned: a trigger longer than
    // the text would wrap round and make substr throw. The suffix is a view, so no text is copied
    // for it.
    for (const std::size_t length : lengths)
      if (length <= text.size())
        found += int(triggers.count(std::u16string_view(text).substr(text.size() - length, length)));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FloorOneLookupPerTriggerLength);

const std::vector<PersonName>& benchPeople() {
  static const std::vector<PersonName> people = [] {
    const std::vector<std::string> first = {"Anna",  "Bernd", "Clara", "Dieter", "Eva",   "Frank",
                                            "Greta", "Hans",  "Ines",  "Jonas",  "Karla", "Lukas",
                                            "Mia",   "Noah",  "Olga",  "Paul"};
    std::vector<PersonName> made;
    // The first 100 people have a first name of their own, such as "Solo7 Nachname7". The rest
    // share 16 first names in turn, so "Anna" belongs to 618 people, from number 112 to 9984,
    // while the numbered surnames stay unique.
    for (int i = 0; i < kPeople; ++i)
      made.push_back({"person-" + std::to_string(i),
                      (i < 100 ? "Solo" + std::to_string(i) : first[std::size_t(i) % first.size()]) +
                          " Nachname" + std::to_string(i)});
    return made;
  }();
  return people;
}

const std::u16string& benchParagraph() {
  static const std::u16string paragraph = [] {
    // The fixed seed and plain remainders, instead of a library distribution, give the same
    // paragraph on every run and platform.
    std::mt19937 random(5);
    const std::vector<std::string> words = {"und",    "der", "Projekt", "Anna",    "Nachname17",
                                            "Termin", "mit", "Solo7",   "Bericht", "Clara",
                                            "über",   "Mia", "wir",     "Plan"};
    std::string text;
    // Measured in UTF-16 units because the text is still UTF-8 here, where the "ü" of "über" takes
    // two bytes. The last round may carry the text slightly past 10,000.
    while (vardle::utf16::length(text) < 10'000) {
      text += words[random() % words.size()];
      text += random() % 9 == 0 ? ", " : " ";
      if (random() % 40 == 0) text += "Eva Nachname4 ";
    }
    return vardle::utf16::fromUtf8(text);
  }();
  return paragraph;
}

void BM_PersonFindInParagraph(benchmark::State& state) {
  const PersonMatcher matcher(benchPeople());
  const std::vector<TextRange> clear;
  std::size_t mentions = 0;
  for (auto _ : state) {
    const auto found = matcher.find(benchParagraph(), clear);
    mentions = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["mentions"] = double(mentions);
}
BENCHMARK(BM_PersonFindInParagraph)->Unit(benchmark::kMicrosecond);

bool benchWordCharacter(char32_t c) {
  // ASCII is decided by comparisons alone; other characters need ICU's category lookup, which
  // accepts letters and numbers of any script.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

void BM_FloorWordScan(benchmark::State& state) {
  const std::u16string& text = benchParagraph();
  for (auto _ : state) {
    std::size_t words = 0;
    bool inWord = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Each UTF-16 unit is judged on its own, so half of a surrogate pair counts as no word
      // character.
      const bool word = benchWordCharacter(text[at]);
      // A word is counted at its first character only: "Anna, der" gives 2, as the comma and the
      // space both leave `inWord` false.
      if (word && !inWord) ++words;
      inWord = word;
    }
    benchmark::DoNotOptimize(words);
  }
}
BENCHMARK(BM_FloorWordScan)->Unit(benchmark::kMicrosecond);

void BM_PersonMatcherBuild(benchmark::State& state) {
  // The temporary matcher is destroyed within the iteration, so its teardown is timed along with
  // the build.
  for (auto _ : state)
    benchmark::DoNotOptimize(PersonMatcher(benchPeople()));
}
BENCHMARK(BM_PersonMatcherBuild)->Unit(benchmark::kMillisecond);

void BM_FloorSortPersonNames(benchmark::State& state) {
  for (auto _ : state) {
    // Copied afresh in each iteration because the sort works in place; a reused vector would
    // already be sorted from the second iteration on. The copying therefore counts towards the
    // floor.
    std::vector<std::string> names;
    names.reserve(benchPeople().size());
    for (const PersonName& person : benchPeople())
      names.push_back(person.name);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names);
  }
}
// Same unit as the matcher build, so the two rows can be divided directly.
BENCHMARK(BM_FloorSortPersonNames)->Unit(benchmark::kMillisecond);

}  // namespace
