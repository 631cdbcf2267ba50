/*
 * Decides which zone's clocks apply and reads instants on them. Each kind of zone supplies only
 * its offset at an instant, and LocalZone::toLocal turns that into a local date-time. The
 * machine's zone is worked out once, from the TZ setting, the system's zone or UTC, in that order.
 */
#include "desktop_i18n/local_clock.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "posix_tz_rule.h"
#include "tz_database.h"

namespace qavro::i18n {
namespace {

// A zone given by a POSIX TZ rule rather than by name.
class PosixRuleZone final : public LocalZone {
 public:
  explicit PosixRuleZone(PosixTzRule rule) : rule_(rule) {}
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override {
    return rule_.offsetAt(instant);
  }

 private:
  PosixTzRule rule_;
};

std::unique_ptr<LocalZone> machineZone() {
  if (const char* setting = std::getenv("TZ"); setting != nullptr) {
    // A setting that is neither a known name nor a rule does not end the search; the system's zone
    // is tried next.
    if (auto zone = zoneForTzSetting(setting)) return zone;
  }
  try {
    return std::make_unique<IanaZone>(*date::current_zone());
  } catch (const std::exception&) {
    // A std::exception from the lookup ends in UTC, so systemLocalZone has a zone to return.
    return std::make_unique<FixedOffsetZone>(std::chrono::seconds{0});
  }
}

}  // namespace

DateTime LocalZone::toLocal(Instant instant) const {
  // Rounds down, also before 1970: -0.5 s becomes -1 s, where a cast would give 0. The offset is
  // then added to the unrounded instant, which keeps the fraction.
  const auto offset = offsetAt(std::chrono::floor<std::chrono::seconds>(instant));
  return DateTime::local(LocalFields(instant.time_since_epoch() + offset), offset);
}

std::unique_ptr<LocalZone> zoneForTzSetting(std::string_view setting) {
  if (!setting.empty() && setting.front() == ':') setting.remove_prefix(1);
  // The name is tried first, so a setting that is both a database name and a valid rule, such as
  // "EST5EDT", gets the database's history.
  if (const auto* zone = tz_database::find(setting)) return std::make_unique<IanaZone>(*zone);
  if (auto rule = PosixTzRule::parse(setting)) return std::make_unique<PosixRuleZone>(*rule);
  return nullptr;
}

const LocalZone& systemLocalZone() {
  // Initialised once even when several threads arrive together; later changes to TZ have no
  // effect.
  static const std::unique_ptr<LocalZone> zone = machineZone();
  return *zone;
}

// The base class is initialised first, so the message is built before the name is moved away.
UnknownTimeZoneError::UnknownTimeZoneError(std::string zoneName)
    : std::runtime_error("Time zone not found: " + zoneName), zoneName_(std::move(zoneName)) {}

std::string_view IanaZone::name() const { return zone_->name(); }

std::chrono::seconds IanaZone::offsetAt(std::chrono::sys_seconds instant) const {
  return tz_database::offsetAt(*zone_, instant);
}

IanaZone ianaZone(std::string_view name) {
  const auto* zone = tz_database::find(name);
  if (zone == nullptr) throw UnknownTimeZoneError(std::string(name));
  return IanaZone(*zone);
}

DateTime localNow(const vardle::worker::Clock& clock, const LocalZone& zone) {
  return zone.toLocal(clock.wallNow());
}

}  // namespace qavro::i18n
