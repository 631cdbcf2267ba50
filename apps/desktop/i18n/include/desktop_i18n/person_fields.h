#pragma once

// The text side of a person's birthday: what the input field shows, reading
// what the user typed, and the labels of the people screens. Forms follow the
// interface language of the translation lookup (German unless English).
//
// Pure functions; "today" and the current year come from the caller.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_i18n/date_time.h"

namespace qavro::i18n {

// A birthday with or without its year.
struct Birthday {
  int day = 1;
  int month = 1;
  std::optional<int> year;

  friend bool operator==(const Birthday&, const Birthday&) = default;
};

// A real date: month 1..12, day 1..length of the month, year (when given)
// 1800..9999. February has 29 days unless the year is given and is not a leap
// year, so 29 February without a year is valid.
bool validBirthday(const Birthday& birthday);

// The first day on or after `today` that is the birthday; 29 February falls on
// 28 February in years that are not leap years. `birthday` must be valid.
std::chrono::year_month_day nextBirthday(const Birthday& birthday, std::chrono::year_month_day today);

// The age reached on `date` (its year minus the birth year), or nullopt when
// the year of birth is unknown.
std::optional<int> ageOn(const Birthday& birthday, std::chrono::year_month_day date);

// "Januar" ... "Dezember" or "January" ... "December", for months 1 to 12.
std::string_view fullMonthName(unsigned month, bool english);

// The input field's text: 05.03. / 05.03.1980 in German, 3/5 / 3/5/1980 in
// English.
std::string birthdayInput(const Birthday& birthday);

// What the user typed, in either language: "1990-05-17", "17.05.", "17.5",
// "17. 5. 1990", "17.05.90", "5/17", "5/17/1990" and the like (white space
// around it is ignored). A two-digit year is the latest year ending in those
// digits that is not after `currentYear`. Text of no such form, or a date
// that does not exist, gives nullopt; so does empty text.
std::optional<Birthday> parseBirthday(std::string_view text, std::chrono::year currentYear);

// "5. März" / "5. März 1980", or "March 5" / "March 5, 1980".
std::string birthdayLabel(const Birthday& birthday);

// How far away the next birthday is, counted in calendar days from the day of
// the local date-time `now` ("heute", "morgen", "in 12 Tagen"), with the age
// then reached when the year is known ("in 12 Tagen, wird 45"); translated.
std::string nextBirthdayLabel(const Birthday& birthday, const DateTime& now);

}  // namespace qavro::i18n
