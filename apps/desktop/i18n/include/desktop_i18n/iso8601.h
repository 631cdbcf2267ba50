#pragma once

// A forgiving reader of ISO 8601 dates and date-times as people and other
// programs write them:
//   date       YYYY-MM-DD or YYYYMMDD
//   then maybe "T", "t" or a blank and a time: hh, hh:mm or hh:mm:ss, each
//              also without colons, seconds with a fraction after "." or ","
//   then maybe "Z"/"z" or an offset +hh, +hh:mm or +hhmm (or "-"), which
//              may follow a blank
// Month, day, hour, minute and second must lie in range; hour 24 is allowed
// only as 24:00:00 and means the start of the next day. Anything else, and
// any text left over, makes the reading fail.

#include <chrono>
#include <optional>
#include <string_view>

#include "desktop_i18n/date_time.h"

namespace qavro::i18n {

struct IsoReading {
  // The calendar fields as written (fraction cut to milliseconds).
  LocalFields fields;
  // The written offset from UTC ("Z" is zero); absent for a local reading.
  std::optional<std::chrono::seconds> utcOffset;
};

std::optional<IsoReading> readIso8601(std::string_view text);

}  // namespace qavro::i18n
