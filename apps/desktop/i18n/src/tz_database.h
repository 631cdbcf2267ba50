#pragma once

// The one door to the system's time-zone database (/usr/share/zoneinfo, read
// through Howard Hinnant's date/tz). The database index is read once per
// process on first use; each zone's file is read once, on its first use.
// Both are safe to reach from any thread.

#include <date/tz.h>

#include <span>
#include <string>
#include <string_view>

namespace qavro::i18n::tz_database {

// The zone named exactly `name`, or nullptr when the database has none.
const date::time_zone* find(std::string_view name);

// Every zone name of the database, sorted by character codes.
std::span<const std::string> sortedNames();

}  // namespace qavro::i18n::tz_database
