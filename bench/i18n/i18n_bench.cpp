// Translation lookup and meeting-time conversion, each beside a floor: the
// least work the same question needs (hashing the text once; the date
// library's own answer for one local time).

#include <benchmark/benchmark.h>
#include <date/tz.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "desktop_i18n/meeting_time.h"

namespace {

using namespace std::chrono;
using qavro::l10n::translationRows;

// Every 16th key of the table: labels, messages and a few long help texts.
std::vector<std::string> sampleKeys() {
  std::vector<std::string> keys;
  const auto rows = translationRows();
  for (std::size_t i = 0; i < rows.size(); i += 16)
    keys.emplace_back(rows[i].german);
  return keys;
}

void BM_EnglishForKey(benchmark::State& state) {
  const auto keys = sampleKeys();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qavro::l10n::englishFor(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_EnglishForKey);

void BM_TrInEnglish(benchmark::State& state) {
  const auto keys = sampleKeys();
  qavro::l10n::setCurrentLanguage(qavro::l10n::AppLanguage::en);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qavro::l10n::tr(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  qavro::l10n::setCurrentLanguage(qavro::l10n::AppLanguage::de);
}
BENCHMARK(BM_TrInEnglish);

// Floor: hashing the same text once with the standard library.
void BM_FloorHashKey(benchmark::State& state) {
  const auto keys = sampleKeys();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::hash<std::string_view>{}(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_FloorHashKey);

// Reference: a hash map filled at start-up, the path the table avoids.
void BM_ReferenceUnorderedMap(benchmark::State& state) {
  std::unordered_map<std::string_view, std::string_view> map;
  for (const auto& row : translationRows())
    map.emplace(row.german, row.english);
  const auto keys = sampleKeys();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_ReferenceUnorderedMap);

// Readings through 2025 at every 37 hours and 11 minutes, gaps and overlaps included.
std::vector<qavro::i18n::WallClock> sampleReadings() {
  std::vector<qavro::i18n::WallClock> readings;
  const local_days start(year(2025) / January / 1);
  for (minutes at{0}; at < hours(24 * 365); at += hours(37) + minutes(11)) {
    const auto when = start + at;
    const auto day = floor<days>(when);
    readings.emplace_back(year_month_day(sys_days(day.time_since_epoch())), floor<hours>(when - day),
                          floor<minutes>(when - day) % hours(1));
  }
  return readings;
}

void BM_MeetingInstantsForLocal(benchmark::State& state) {
  const auto readings = sampleReadings();
  (void)qavro::i18n::meetingInstantsForLocal(readings[0], "Europe/Berlin");  // the zone's first use
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qavro::i18n::meetingInstantsForLocal(readings[i], "Europe/Berlin"));
    if (++i == readings.size()) i = 0;
  }
}
BENCHMARK(BM_MeetingInstantsForLocal);

// Floor: the date library classifying the same local time in an already
// located zone (unique, none or ambiguous), without any name lookup.
void BM_FloorDateLibraryLocalInfo(benchmark::State& state) {
  const auto readings = sampleReadings();
  const date::time_zone* zone = date::locate_zone("Europe/Berlin");
  std::size_t i = 0;
  for (auto _ : state) {
    const date::local_seconds local(readings[i].reading().time_since_epoch());
    benchmark::DoNotOptimize(zone->get_info(local));
    if (++i == readings.size()) i = 0;
  }
}
BENCHMARK(BM_FloorDateLibraryLocalInfo);

}  // namespace
