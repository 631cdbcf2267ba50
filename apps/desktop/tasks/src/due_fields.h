#pragma once

// Reading the fields of task rows and due values, shared by the views and the
// labels.

#include <optional>
#include <string>

#include "desktop_i18n/date_time.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/json.h"

namespace qavro::tasks::due_fields {

inline const std::string* textOf(const vardle::Json& value) {
  return value.isString() ? &value.asString() : nullptr;
}

// The "at" of an instant due; none unless it reads with "Z" or an offset.
inline std::optional<i18n::Instant> instantOf(const vardle::Json& due) {
  const std::string* at = textOf(due["at"]);
  if (!at) return std::nullopt;
  const auto reading = vardle::iso8601::readLenient(*at, vardle::iso8601::kExtendedForms);
  if (!reading || !reading->utcOffset) return std::nullopt;
  return reading->instant();
}

}  // namespace qavro::tasks::due_fields
