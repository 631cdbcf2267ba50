#include "desktop_i18n/meeting_time.h"

#include <algorithm>
#include <unordered_map>

#include "tz_database.h"

namespace qavro::i18n {
namespace {

using namespace std::chrono;

// The database's name for UTC; the plain name is kept for stored meetings.
constexpr std::string_view kUtcAlias = "UTC";
constexpr std::string_view kUtcZone = "Etc/UTC";

// Walks the zone's whole history once: each sys_info covers the span up to
// the next change of offset or abbreviation.
std::vector<seconds> collectOffsets(const date::time_zone& zone) {
  std::vector<seconds> offsets;
  const sys_seconds last(sys_days(year::max() / January / 1));
  sys_seconds at(sys_days(year::min() / January / 1));
  while (true) {
    const date::sys_info info = zone.get_info(at);
    if (std::find(offsets.begin(), offsets.end(), info.offset) == offsets.end())
      offsets.push_back(info.offset);
    if (info.end >= last || info.end <= at) break;
    at = info.end;
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// Every offset from UTC the zone has ever used, ascending. Each thread keeps
// its own list per zone, so nothing is locked on the way.
std::span<const seconds> offsetsEverUsed(const IanaZone& zone) {
  thread_local std::unordered_map<const date::time_zone*, std::vector<seconds>> cache;
  const date::time_zone* key = &zone.databaseZone();
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, collectOffsets(*key)).first;
  return it->second;
}

}  // namespace

void ensureMeetingTimeZones() { (void)date::get_tzdb(); }

IanaZone meetingLocation(std::string_view name) {
  ensureMeetingTimeZones();
  return ianaZone(name == kUtcAlias ? kUtcZone : name);
}

WallClock meetingLocalTime(Instant instant, std::string_view zoneName) {
  const IanaZone zone = meetingLocation(zoneName);
  return WallClock::fromFields(zone.toLocal(instant).fields());
}

std::vector<Instant> meetingInstantsForLocal(const WallClock& reading, std::string_view zoneName) {
  const IanaZone zone = meetingLocation(zoneName);
  const auto target = reading.reading().time_since_epoch();
  std::vector<Instant> instants;
  // A candidate counts only when its reading is the wall-clock time to the
  // second: an old offset with seconds (local mean time) lands a few seconds
  // past the minute under today's offset and is no second meeting time.
  for (const seconds offset : offsetsEverUsed(zone)) {
    const Instant candidate(target - offset);
    if (zone.toLocal(candidate).fields() == LocalFields(target)) instants.push_back(candidate);
  }
  std::sort(instants.begin(), instants.end());
  return instants;
}

std::span<const std::string> meetingTimeZones() {
  ensureMeetingTimeZones();
  return tz_database::sortedNames();
}

}  // namespace qavro::i18n
