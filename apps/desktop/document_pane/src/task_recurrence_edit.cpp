/*
 * Computes the recurrence record to store after the user has answered the recurrence dialog.
 * recurrenceAfter merges the existing record with the choice, and the small readers above it turn
 * missing or mistyped members into defaults. The result is a new record; the existing one is not
 * changed.
 */
#include "desktop_document_pane/task_recurrence_edit.h"

#include "vardle_domain/task_recurrence.h"

namespace qavro::pane {

using vardle::Json;

namespace {

const Json* memberOf(const Json& record, std::string_view key) {
  return record.isObject() ? record.find(key) : nullptr;
}

std::string recordText(const Json& record, std::string_view key) {
  const Json* value = memberOf(record, key);
  return value && value->isString() ? value->asString() : std::string();
}

// Negative numbers are refused like missing ones, because the callers use the result as an index.
std::optional<std::int64_t> recordCount(const Json& record, std::string_view key) {
  const Json* value = memberOf(record, key);
  if (value && value->isInt() && value->asInt() >= 0) return value->asInt();
  return std::nullopt;
}

}  // namespace

std::int64_t occurrenceIndexOf(const Json& recurrence) {
  return recordCount(recurrence, "occurrenceIndex").value_or(0);
}

std::string occurrenceDate(const Json& recurrence) {
  return vardle::task_recurrence::recurrenceDate(recurrence, occurrenceIndexOf(recurrence));
}

// Stopping a rule changes just "enabled" and "timeZone" of a complete record, so that it can be
// resumed later. The series id is kept and a new one is made only if there is none.
Json recurrenceAfter(const Json& existing, const RecurrenceChoice& choice, const std::string& zone,
                     const std::function<std::string()>& newSeriesId) {
  const bool had = existing.isObject();
  const std::int64_t current = occurrenceIndexOf(existing);
  std::string seriesId = recordText(existing, "seriesId");
  if (seriesId.empty()) seriesId = newSeriesId();
  std::string frequency = recordText(existing, "frequency");
  Json interval = memberOf(existing, "interval") ? *memberOf(existing, "interval") : Json();
  std::int64_t anchorIndex = recordCount(existing, "anchorIndex").value_or(0);
  std::string anchorDate = recordText(existing, "anchorDate");
  if (choice.enabled) {
    bool reanchor =
        !had || choice.frequency != frequency || !interval.isInt() || interval.asInt() != choice.interval;
    if (!reanchor) {
      try {
        reanchor = occurrenceDate(existing) != choice.anchorDate;
      } catch (const std::exception&) {
        reanchor = true;  // a rule that gives no date starts again at the chosen one
      }
    }
    frequency = choice.frequency;
    interval = Json(choice.interval);
    if (reanchor) {
      // A changed rule starts again at the current occurrence, not at the first: with
      // occurrenceIndex 5 the chosen date is stored with anchorIndex 5, and the count of past
      // occurrences stays.
      anchorIndex = current;
      anchorDate = choice.anchorDate;
    }
  }
  return Json::object({{"seriesId", Json(seriesId)},
                       {"occurrenceIndex", Json(static_cast<long long>(current))},
                       {"anchorIndex", Json(static_cast<long long>(anchorIndex))},
                       {"frequency", Json(frequency)},
                       {"interval", interval},
                       {"anchorDate", Json(anchorDate)},
                       {"timeZone", Json(zone)},
                       {"enabled", Json(choice.enabled)}});
}

}  // namespace qavro::pane
