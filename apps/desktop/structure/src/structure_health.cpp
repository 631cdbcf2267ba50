/*
 * Flags entities that are past their due day or have seen no activity for longer than kQuietAfter.
 * healthOf gives one hint for a single entity, while reviewData sorts a whole set into lists; both
 * take today's date from dayText and the idle time from quietDays, so they agree on the limits.
 */
#include "desktop_structure/structure_health.h"

#include <algorithm>

#include "desktop_i18n/date_format.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"

namespace qavro::document_structure {

std::optional<i18n::Instant> instantOf(const std::string& text) {
  const auto instant = vardle::iso8601::readLenientInstant(text);
  if (!instant) return std::nullopt;
  return std::chrono::floor<std::chrono::milliseconds>(*instant);
}

std::string dayText(const i18n::DateTime& now) { return vardle::iso8601::writeDate(now.date()); }

// Activity exactly kQuietAfter old is not quiet yet, and unreadable text gives no result. The
// count drops the part day: once past the limit, 20 days and 23 hours gives 20.
std::optional<long long> quietDays(const std::string& activity, const i18n::DateTime& now) {
  auto at = instantOf(activity);
  if (!at || *at >= now.instant() - kQuietAfter) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(now.instant() - *at).count() /
         86'400'000'000LL;
}

std::optional<HealthHint> healthOf(const std::optional<std::string>& due,
                                   const std::optional<std::string>& activity, const i18n::DateTime& now) {
  // ISO dates sort as text in calendar order, so 2024-05-09 is overdue on 2024-05-10 but a date
  // due today is not. Overdue wins over quiet.
  if (due && vardle::utf16::less(*due, dayText(now))) return HealthHint{true, *due, 0};
  if (!activity) return std::nullopt;
  if (auto days = quietDays(*activity, now)) return HealthHint{false, {}, *days};
  return std::nullopt;
}

ReviewData reviewData(const ReviewInputs& in, const i18n::DateTime& now) {
  ReviewData data;
  data.inbox = in.unfiled;
  if (!in.kinds) return data;
  const std::string today = dayText(now);
  for (const auto& [id, kind] : *in.kinds) {
    // A done id skips the overdue and quiet checks; a paused one skips only the quiet check.
    if (in.done && in.done->contains(id)) {
      data.finished.push_back(id);
      continue;
    }
    auto due = in.dueOf ? in.dueOf(id) : std::nullopt;
    if (due && vardle::utf16::less(*due, today)) data.overdue.emplace_back(id, *due);
    if (in.paused && in.paused->contains(id)) continue;
    auto activity = in.activity ? in.activity->find(id) : decltype(in.activity->end()){};
    // The null test must come first, because the iterator is only a placeholder when there is no
    // activity map.
    if (!in.activity || activity == in.activity->end()) continue;
    if (auto days = quietDays(activity->second, now)) data.quiet.emplace_back(id, *days);
  }
  std::stable_sort(data.quiet.begin(), data.quiet.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::stable_sort(data.overdue.begin(), data.overdue.end(),
                   [](const auto& a, const auto& b) { return vardle::utf16::less(a.second, b.second); });
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& id : data.finished)
    named.emplace_back(in.name ? in.name(id) : id, id);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return vardle::utf16::less(a.first, b.first); });
  data.finished.clear();
  for (auto& [name, id] : named)
    data.finished.push_back(std::move(id));
  return data;
}

}  // namespace qavro::document_structure
