#pragma once

// Occurrence dates and occurrence ids of recurring tasks.
//
// Both are pure functions of the recurrence record and the occurrence index,
// so every machine computes the same date and the same block ids for the same
// occurrence without walking the earlier ones.

#include <cstdint>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::task_recurrence {

// The namespace of every occurrence id. Ids derived from it are stored in
// vaults that several machines write: it must never change.
inline constexpr std::string_view kOccurrenceNamespace = "3271ef0c-0da9-4b6c-bb28-58b65b3089e8";

// The date (yyyy-MM-dd) of occurrence `index` of the recurrence record
// (`anchorDate`, `interval`, `frequency`, optional `anchorIndex`). Monthly
// occurrences keep the anchor's day, clamped to the month's last day.
// Throws FormatError "Invalid recurrence rule", "Invalid anchor date",
// "Invalid recurrence frequency" or "Recurrence date is outside format v1".
std::string recurrenceDate(const Json& recurrence, std::int64_t index);

// A version 5 UUID over "<vaultId>/<seriesId>/<key>" in the occurrence
// namespace, lower-case 8-4-4-4-12. Throws FormatError "Empty occurrence key"
// or "Invalid recurrence UUID".
std::string recurringInstanceId(std::string_view vaultId, std::string_view seriesId, std::string_view key);

// The id of the task block of occurrence `index`: the instance id of key
// "task/<index>". Throws FormatError "Negative occurrence index".
std::string recurringTaskId(std::string_view vaultId, std::string_view seriesId, std::int64_t index);

}  // namespace vardle::task_recurrence
