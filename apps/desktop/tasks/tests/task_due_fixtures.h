/*
 * Builds the JSON objects for a due day and a due instant, with Berlin as the default zone, and
 * turns UTC text into an instant the tests can calculate with.
 */
#pragma once

// Due values and instants written the way the vault stores them.

#include <string>

#include "desktop_i18n/date_time.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json.h"

namespace qavro::tasks::testing {

inline vardle::Json dateDue(const std::string& day, const std::string& zone = "Europe/Berlin") {
  return vardle::Json::object(
      {{"kind", vardle::Json("date")}, {"date", vardle::Json(day)}, {"timeZone", vardle::Json(zone)}});
}
inline vardle::Json instantDue(const std::string& at, const std::string& zone = "Europe/Berlin") {
  return vardle::Json::object(
      {{"kind", vardle::Json("instant")}, {"at", vardle::Json(at)}, {"timeZone", vardle::Json(zone)}});
}
// The text has to parse, because the result is dereferenced without a test for failure.
inline i18n::Instant utc(const std::string& text) {
  return vardle::iso8601::readLenient(text, vardle::iso8601::kExtendedForms)->instant();
}

}  // namespace qavro::tasks::testing
