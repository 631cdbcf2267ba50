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

}  // namespace

UnknownTimeZoneError::UnknownTimeZoneError(std::string zoneName)
    : std::runtime_error("Time zone not found: " + zoneName), zoneName_(std::move(zoneName)) {}

std::string_view MeetingZone::name() const { return zone_->name(); }

seconds MeetingZone::offsetAt(sys_seconds instant) const { return tz_database::offsetAt(*zone_, instant); }

std::span<const seconds> MeetingZone::offsetsEverUsed() const {
  // Each thread keeps its own list per zone, so nothing is locked on the way.
  thread_local std::unordered_map<const date::time_zone*, std::vector<seconds>> cache;
  auto it = cache.find(zone_);
  if (it == cache.end()) it = cache.emplace(zone_, collectOffsets(*zone_)).first;
  return it->second;
}

void ensureMeetingTimeZones() { (void)date::get_tzdb(); }

MeetingZone meetingLocation(std::string_view name) {
  ensureMeetingTimeZones();
  const auto* zone = tz_database::find(name == kUtcAlias ? kUtcZone : name);
  if (zone == nullptr) throw UnknownTimeZoneError(std::string(name));
  return MeetingZone(*zone);
}

WallClock meetingLocalTime(Instant instant, std::string_view zoneName) {
  const MeetingZone zone = meetingLocation(zoneName);
  return WallClock::fromFields(zone.toLocal(instant).fields());
}

std::vector<Instant> meetingInstantsForLocal(const WallClock& reading, std::string_view zoneName) {
  const MeetingZone zone = meetingLocation(zoneName);
  const auto target = reading.reading().time_since_epoch();
  std::vector<Instant> instants;
  for (const seconds offset : zone.offsetsEverUsed()) {
    const Instant candidate(target - offset);
    if (WallClock::fromFields(zone.toLocal(candidate).fields()) == reading) instants.push_back(candidate);
  }
  std::sort(instants.begin(), instants.end());
  return instants;
}

std::span<const std::string> meetingTimeZones() {
  ensureMeetingTimeZones();
  return tz_database::sortedNames();
}

}  // namespace qavro::i18n
