#include "tz_database.h"

#include <algorithm>
#include <vector>

namespace qavro::i18n::tz_database {
namespace {

// The zoneinfo folder holds a few files that are not zones of their own: the
// link to the machine's setting and the rules template of old POSIX systems.
bool isZoneName(std::string_view name) { return name != "localtime" && name != "posixrules"; }

}  // namespace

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
