#pragma once

// What the recurrence dialog's answer makes of a task's recurrence record.
//
// `recurrenceAfter` keeps the series id (a new one from `newSeriesId` when
// the task had no record) and the occurrence index c (0 without a record).
// An enabled answer re-anchors the rule at c with the chosen date when there
// was no record, or when the frequency, the interval or the anchor date
// differ from the record's (the anchor date compared with the date of
// occurrence c); otherwise it keeps the record's anchors. A stop answer
// keeps frequency, interval and anchors and writes enabled false. Keys in
// the stored order: seriesId, occurrenceIndex, anchorIndex, frequency,
// interval, anchorDate, timeZone, enabled.
//
// `occurrenceDate` is the date of occurrence c of a record (FormatError of
// the rule when it gives none). Pure; any thread.

#include <functional>
#include <string>

#include "desktop_document_pane/task_dialogs.h"
#include "vardle_domain/json.h"

namespace qavro::pane {

std::int64_t occurrenceIndexOf(const vardle::Json& recurrence);
std::string occurrenceDate(const vardle::Json& recurrence);

vardle::Json recurrenceAfter(const vardle::Json& existing, const RecurrenceChoice& choice,
                             const std::string& zone, const std::function<std::string()>& newSeriesId);

}  // namespace qavro::pane
