#include "desktop_i18n/local_clock.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tz_database.h"

namespace qavro::i18n {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::floor<Milliseconds>(std::chrono::system_clock::now()); }
};

class FixedOffsetZone final : public LocalZone {
 public:
  explicit FixedOffsetZone(std::chrono::seconds offset) : offset_(offset) {}
  std::chrono::seconds offsetAt(std::chrono::sys_seconds) const override { return offset_; }

 private:
  std::chrono::seconds offset_;
};

class IanaZone final : public LocalZone {
 public:
  explicit IanaZone(const date::time_zone* zone) : zone_(zone) {}
  std::chrono::seconds offsetAt(std::chrono::sys_seconds instant) const override {
    return tz_database::offsetAt(*zone_, instant);
  }

 private:
  const date::time_zone* zone_;
};

const date::time_zone* machineZone() {
  if (const char* variable = std::getenv("TZ"); variable != nullptr) {
    std::string_view name(variable);
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (const auto* zone = tz_database::find(name)) return zone;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return tz_database::find("Etc/UTC");
  }
}

}  // namespace

DateTime LocalZone::toLocal(Instant instant) const {
  const auto offset = offsetAt(std::chrono::floor<std::chrono::seconds>(instant));
  return DateTime::local(LocalFields(instant.time_since_epoch() + offset), offset);
}

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

const LocalZone& systemLocalZone() {
  static const std::unique_ptr<LocalZone> zone = []() -> std::unique_ptr<LocalZone> {
    if (const auto* found = machineZone()) return std::make_unique<IanaZone>(found);
    return fixedOffsetZone(std::chrono::seconds{0});
  }();
  return *zone;
}

std::unique_ptr<LocalZone> fixedOffsetZone(std::chrono::seconds offset) {
  return std::make_unique<FixedOffsetZone>(offset);
}

std::unique_ptr<LocalZone> ianaZone(std::string_view name) {
  const auto* zone = tz_database::find(name);
  if (zone == nullptr) throw std::runtime_error("Time zone not found: " + std::string(name));
  return std::make_unique<IanaZone>(zone);
}

DateTime localNow(const Clock& clock, const LocalZone& zone) { return zone.toLocal(clock.now()); }

}  // namespace qavro::i18n
