// The date words of quick capture, read at every keystroke of a capture
// preview: one parse of a 1,000-character line (the longest a capture takes)
// beside a floor measured in the same run, one search of one compiled
// pattern over the same text with ICU (the engine the parse runs on).
// A line with a relative day and a clock time, and one with every kind of
// date word (every pass runs).
// Targets: a parse under 1 ms and at most 12x the floor; the patterns are
// compiled once per process (counter "pattern_builds" stays 1).

#include <benchmark/benchmark.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop_tasks/capture_date.h"

namespace {

using namespace std::chrono;

// Words without dates, then a date and a time near the end: every pass runs
// over all of it.
const std::string& captureBenchText() {
  static const std::string text = [] {
    std::string line;
    const char* words[] = {"Angebot", "prüfen", "und", "mit", "Anna", "über", "die", "Preise", "sprechen,"};
    for (int i = 0; line.size() < 970; ++i)
      line += std::string(words[i % 9]) + " ";
    line += "morgen um 14 Uhr";
    while (line.size() < 1000)
      line += ".";
    return line;
  }();
  return text;
}

// Every kind of date word in one line: every pass runs.
const std::string& captureBenchEveryWord() {
  static const std::string text = [] {
    std::string line = "Freitag abends Anna über den 3. Mai fragen, ";
    while (line.size() < 970)
      line += "Angebot prüfen und mit Anna sprechen, ";
    line.resize(970);
    line += " morgen um 14 Uhr";
    while (line.size() < 1000)
      line += ".";
    return line;
  }();
  return text;
}

void BM_ParseCaptureDate1000(benchmark::State& state) {
  const std::string& text = captureBenchText();
  const year_month_day today = 2025y / March / 5;
  for (auto _ : state)
    benchmark::DoNotOptimize(qavro::tasks::capture_date::parseCaptureDate(text, false, today));
  state.counters["pattern_builds"] = static_cast<double>(qavro::tasks::capture_date::patternBuilds());
}
BENCHMARK(BM_ParseCaptureDate1000)->Unit(benchmark::kMicrosecond);

// The same with a weekday, a part of the day and a month name as well (the
// parse fails as ambiguous after every pass ran).
void BM_ParseCaptureDate1000EveryWord(benchmark::State& state) {
  const std::string& text = captureBenchEveryWord();
  const year_month_day today = 2025y / March / 5;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(qavro::tasks::capture_date::parseCaptureDate(text, false, today));
    } catch (const std::exception&) {
    }
  }
}
BENCHMARK(BM_ParseCaptureDate1000EveryWord)->Unit(benchmark::kMicrosecond);

// Floor: one search for the relative day words over the same text.
void BM_FloorOneIcuSearch1000(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  const std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8("(?<![\\p{L}\\p{N}])(?:heute|übermorgen|morgen|gestern|today|tomorrow)"
                                   "(?![\\p{L}\\p{N}])"),
      UREGEX_CASE_INSENSITIVE, where, status));
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(captureBenchText());
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  for (auto _ : state) {
    matcher->reset(text);
    int found = 0;
    while (matcher->find(status))
      ++found;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FloorOneIcuSearch1000)->Unit(benchmark::kMicrosecond);

}  // namespace
