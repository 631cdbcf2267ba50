/*
 * Reads and writes the person extension of a state: company, birthday and birthday reminder. The
 * readers go through personMember and treat missing or malformed values as absent or as defaults,
 * so they do not fail on odd stored data. The writer is stricter and throws on a birthday that
 * validBirthday rejects. The date functions work on a Birthday whose year may be unknown and
 * expect one that is already valid.
 */
#include "vardle_storage/people/person_details.h"

#include <array>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_trim.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::person_details {
namespace {

using namespace std::chrono;

// Returns null as soon as a level is missing or is no object. The pointer leads into the state, so
// it must not outlive it.
const Json* personMember(const Json& state, std::string_view key) {
  if (!state.isObject()) return nullptr;
  const Json* extensions = state.find("extensions");
  if (extensions == nullptr || !extensions->isObject()) return nullptr;
  const Json* person = extensions->find(kPersonExtension);
  if (person == nullptr || !person->isObject()) return nullptr;
  return person->find(key);
}

bool isLeapYear(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

year_month_day birthdayIn(const Birthday& birthday, year y) {
  // Someone born on 29 February gets 28 February in a common year, such as 2023; otherwise the
  // result would be a date that does not exist.
  if (birthday.month == 2 && birthday.day == 29 && !y.is_leap()) return y / February / 28;
  return y / month(unsigned(birthday.month)) / day(unsigned(birthday.day));
}

bool isReminderDayCount(std::int64_t days) { return days == 0 || days == 1 || days == 3 || days == 7; }

Json birthdayJson(const Birthday& birthday) {
  JsonObject out;
  out.set("month", Json(birthday.month));
  out.set("day", Json(birthday.day));
  if (birthday.year) out.set("year", Json(*birthday.year));
  return Json(std::move(out));
}

}  // namespace

bool validBirthday(const Birthday& birthday) {
  if (birthday.month < 1 || birthday.month > 12 || birthday.day < 1) return false;
  if (birthday.year && (*birthday.year < 1800 || *birthday.year > 9999)) return false;
  // February allows 29 here, so 29 February without a year is valid; with the year 2023 the next
  // step lowers the limit to 28. The month was checked above, which keeps the index inside the
  // table.
  static constexpr std::array<int, 12> kLastDay = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int lastDay = kLastDay[std::size_t(birthday.month - 1)];
  if (birthday.month == 2 && birthday.year && !isLeapYear(*birthday.year)) lastDay = 28;
  return birthday.day <= lastDay;
}

year_month_day nextBirthday(const Birthday& birthday, year_month_day today) {
  const year_month_day thisYear = birthdayIn(birthday, today.year());
  // Today itself still counts: for 10 May, asking on 10 May gives today, asking on 11 May gives
  // next year. The date is built anew for each year, so 29 February asked for on 1 March 2023
  // gives 29 February 2024.
  return sys_days(thisYear) >= sys_days(today) ? thisYear : birthdayIn(birthday, today.year() + years(1));
}

std::optional<int> ageOn(const Birthday& birthday, year_month_day date) {
  if (!birthday.year) return std::nullopt;
  // Only the years are subtracted, so this is the age reached in the year of the date: born in
  // 1990, any date in 2024 gives 34. It fits a date that is the birthday itself, as nextBirthday
  // returns.
  return int(date.year()) - *birthday.year;
}

std::optional<std::string> personCompanyOf(const Json& state) {
  const Json* company = personMember(state, "company");
  // A blank company counts as none, while any other is returned as stored, with its outer spaces.
  if (company == nullptr || !company->isString() || text::trimmed(company->asString()).empty())
    return std::nullopt;
  return company->asString();
}

std::optional<Birthday> personBirthdayOf(const Json& state) {
  const Json* stored = personMember(state, "birthday");
  if (stored == nullptr || !stored->isObject()) return std::nullopt;
  const Json* month = stored->find("month");
  const Json* day = stored->find("day");
  if (month == nullptr || day == nullptr || !month->isInt() || !day->isInt()) return std::nullopt;
  // Checked before narrowing to int, as a large stored number could otherwise turn into a
  // plausible one: 4294967301 would become day 5.
  const auto fitsInt = [](std::int64_t value) { return value >= -1'000'000 && value <= 1'000'000; };
  if (!fitsInt(month->asInt()) || !fitsInt(day->asInt())) return std::nullopt;
  Birthday birthday{int(day->asInt()), int(month->asInt()), std::nullopt};
  // A year that is no integer is ignored and the birthday kept without it; an integer year out of
  // range rejects the whole birthday.
  if (const Json* year = stored->find("year"); year != nullptr && year->isInt()) {
    if (!fitsInt(year->asInt())) return std::nullopt;
    birthday.year = int(year->asInt());
  }
  if (!validBirthday(birthday)) return std::nullopt;
  return birthday;
}

BirthdayReminder personBirthdayReminderOf(const Json& state) {
  BirthdayReminder reminder;
  const Json* stored = personMember(state, "birthdayReminder");
  if (stored == nullptr || !stored->isObject()) return reminder;
  const Json* enabled = stored->find("enabled");
  // Only a stored false switches the reminder off; a missing flag or one of another type leaves it
  // on.
  reminder.enabled = !(enabled != nullptr && enabled->isBool() && !enabled->asBool());
  const Json* days = stored->find("daysBefore");
  // A day count other than 0, 1, 3 or 7 is ignored and the default stays.
  if (days != nullptr && days->isInt() && isReminderDayCount(days->asInt()))
    reminder.daysBefore = days->asInt();
  return reminder;
}

Json withPersonDetails(const Json& state, const std::optional<Birthday>& birthday, bool clearBirthday,
                       std::string_view company, std::optional<std::int64_t> reminderDaysBefore,
                       std::optional<bool> reminderEnabled) {
  JsonObject top = state.asObject();
  const Json& currentExtensions = top.get("extensions");
  JsonObject extensions = currentExtensions.isObject() ? currentExtensions.asObject() : JsonObject();
  const Json& currentPerson = extensions.get(kPersonExtension);
  JsonObject person = currentPerson.isObject() ? currentPerson.asObject() : JsonObject();

  const std::string_view trimmedCompany = text::trimmed(company);
  // The company is written on each call, so a caller that wants to keep it must pass it again;
  // blank text removes it.
  if (trimmedCompany.empty()) {
    person.erase("company");
  } else {
    person.set("company", Json(trimmedCompany));
  }

  // Clearing wins over a birthday passed along with it. With neither, the stored birthday stays as
  // it is.
  if (clearBirthday) {
    person.erase("birthday");
  } else if (birthday) {
    if (!validBirthday(*birthday)) throw ArgumentError(vault_messages::kNotARealDate);
    person.set("birthday", birthdayJson(*birthday));
  }

  if (reminderEnabled || reminderDaysBefore) {
    // The half that was not passed is taken from the stored reminder: with {enabled: false,
    // daysBefore: 3} stored and only enabled = true passed, the result is true and 3.
    const BirthdayReminder current = personBirthdayReminderOf(state);
    person.set(
        "birthdayReminder",
        Json::object(
            {{"enabled", Json(reminderEnabled.value_or(current.enabled))},
             {"daysBefore", Json(static_cast<long long>(reminderDaysBefore.value_or(current.daysBefore)))}}));
  }

  // A person with no details left loses the extension instead of keeping an empty one.
  if (person.empty()) {
    extensions.erase(kPersonExtension);
  } else {
    extensions.set(kPersonExtension, Json(std::move(person)));
  }
  top.set("extensions", Json(std::move(extensions)));
  return Json(std::move(top));
}

}  // namespace vardle::person_details
