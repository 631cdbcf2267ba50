#include "tz_database.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "posix_tz_rule.h"

namespace qavro::i18n::tz_database {
namespace {

// The zoneinfo folder holds a few files that are not zones of their own: the
// link to the machine's setting and the rules template of old POSIX systems.
bool isZoneName(std::string_view name) { return name != "localtime" && name != "posixrules"; }

// Where date/tz reads the system's zone files from.
constexpr std::string_view kZoneInfoFolder = "/usr/share/zoneinfo/";

// The POSIX TZ text that ends a zone file of version 2 or later: the bytes
// between the last two line feeds. Empty when there is none.
std::string footerOf(const std::string& name) {
  std::ifstream in(std::string(kZoneInfoFolder) + name, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 6 || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2' || bytes.back() != '\n')
    return {};
  const auto start = bytes.rfind('\n', bytes.size() - 2);
  if (start == std::string::npos) return {};
  return bytes.substr(start + 1, bytes.size() - start - 2);
}

// Each zone's rule, read from its file on first need and kept for the process.
const std::optional<PosixTzRule>& ruleAfterListedChanges(const date::time_zone& zone) {
  static std::mutex mutex;
  static std::map<const date::time_zone*, std::unique_ptr<const std::optional<PosixTzRule>>> rules;
  const std::lock_guard lock(mutex);
  auto& rule = rules[&zone];
  if (!rule)
    rule = std::make_unique<const std::optional<PosixTzRule>>(PosixTzRule::parse(footerOf(zone.name())));
  return *rule;
}

}  // namespace

std::chrono::seconds offsetAt(const date::time_zone& zone, std::chrono::sys_seconds instant) {
  const date::sys_info info = zone.get_info(instant);
  // date/tz reports the span after the last listed change as lasting forever.
  static const std::chrono::sys_seconds kForever(std::chrono::sys_days(std::chrono::year(32767) / 1 / 1));
  if (info.end < kForever) return info.offset;
  const auto& rule = ruleAfterListedChanges(zone);
  return rule ? rule->offsetAt(instant) : info.offset;
}

const date::time_zone* find(std::string_view name) {
  if (!isZoneName(name)) return nullptr;
  const auto& zones = date::get_tzdb().zones;
  const auto it = std::lower_bound(
      zones.begin(), zones.end(), name,
      [](const date::time_zone& zone, std::string_view wanted) { return zone.name() < wanted; });
  return it != zones.end() && it->name() == name ? &*it : nullptr;
}

std::span<const std::string> sortedNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const date::time_zone& zone : date::get_tzdb().zones) {
      if (isZoneName(zone.name())) all.push_back(zone.name());
    }
    std::sort(all.begin(), all.end());
    return all;
  }();
  return names;
}

}  // namespace qavro::i18n::tz_database
