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

// The offset from UTC in force in `zone` at `instant`. Past the last change
// that the zone's file lists, the zone's own rule for later years (the POSIX
// TZ text at the end of its file) decides, so clock changes go on after 2037.
std::chrono::seconds offsetAt(const date::time_zone& zone, std::chrono::sys_seconds instant);

// Every zone name of the database, sorted by character codes.
std::span<const std::string> sortedNames();

}  // namespace qavro::i18n::tz_database
