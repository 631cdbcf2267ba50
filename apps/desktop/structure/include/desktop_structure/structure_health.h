#pragma once

// How projects and topics are doing: the health hint a tree row shows
// (overdue, or quiet for more than 30 days) and the tidy-up data of the
// weekly review. The caller passes the current local time; nothing here
// reads a clock. Pure functions; any thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop_i18n/date_time.h"

namespace qavro::document_structure {

// An entity counts as quiet when its last activity lies more than this far back.
inline constexpr std::chrono::seconds kQuietAfter{2'592'000};

// The instant of an ISO-8601 text, to the millisecond (a reading without an
// offset is taken as UTC, as the activity texts are); none when it does not
// parse.
std::optional<i18n::Instant> instantOf(const std::string& text);

// "YYYY-MM-DD" of the local date of `now`.
std::string dayText(const i18n::DateTime& now);

// Whole days from an ISO-8601 activity text to `now`, when the activity lies
// more than 30 days back; none when it is more recent or does not parse.
std::optional<long long> quietDays(const std::string& activity, const i18n::DateTime& now);

struct HealthHint {
  bool overdue = false;
  std::string due;         // the due text as stored, when overdue
  long long idleDays = 0;  // when quiet
  friend bool operator==(const HealthHint&, const HealthHint&) = default;
};
// Overdue (a due date before today's date text) wins over quiet; none
// without either.
std::optional<HealthHint> healthOf(const std::optional<std::string>& due,
                                   const std::optional<std::string>& activity, const i18n::DateTime& now);

struct ReviewInputs {
  const std::map<std::string, std::string>* kinds = nullptr;  // the entities, in key order
  const std::set<std::string>* done = nullptr;
  const std::set<std::string>* paused = nullptr;
  std::function<std::optional<std::string>(const std::string& id)> dueOf;
  const std::map<std::string, std::string>* activity = nullptr;
  std::function<std::string(const std::string& id)> name;
  std::size_t unfiled = 0;
};
struct ReviewData {
  std::vector<std::string> finished;                         // by display name
  std::size_t inbox = 0;                                     // unfiled documents
  std::vector<std::pair<std::string, std::string>> overdue;  // (id, due), earliest first
  std::vector<std::pair<std::string, long long>> quiet;      // (id, idle days), longest first
};
ReviewData reviewData(const ReviewInputs& inputs, const i18n::DateTime& now);

}  // namespace qavro::document_structure
