#pragma once

// A person's company, birthday and birthday reminder, and the calendar rules
// of birthdays.
//
// The details live in the extension "qavro.person" of a person aggregate
// ({company, birthday: {month, day, year?}, birthdayReminder: {enabled,
// daysBefore}}), outside the `data` that the contract governs; the extension
// is absent when it would be empty. Readers accept any value and never fail:
// a member that does not fit reads as absent or as its default.
//
// Threads: pure functions without state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::person_details {

inline constexpr char kPersonExtension[] = "qavro.person";

// A birthday with or without its year.
struct Birthday {
  int day = 1;
  int month = 1;
  std::optional<int> year;

  friend bool operator==(const Birthday&, const Birthday&) = default;
};

struct BirthdayReminder {
  std::int64_t daysBefore = 0;  // 0, 1, 3 or 7
  bool enabled = true;

  friend bool operator==(const BirthdayReminder&, const BirthdayReminder&) = default;
};

// A real date: month 1..12, day 1..length of the month, year (when given)
// 1800..9999. February has 29 days unless the year is given and is not a leap
// year, so 29 February without a year is valid.
bool validBirthday(const Birthday& birthday);

// The first day on or after `today` (a local calendar day) that is the
// birthday; 29 February falls on 28 February in years that are not leap
// years. `birthday` must be valid.
std::chrono::year_month_day nextBirthday(const Birthday& birthday, std::chrono::year_month_day today);

// The age reached on `date` (its year minus the birth year), or nullopt when
// the year of birth is unknown. Given the day of `nextBirthday`, the age the
// person turns then.
std::optional<int> ageOn(const Birthday& birthday, std::chrono::year_month_day date);

// The stored company when it is a string that is not blank (as stored).
std::optional<std::string> personCompanyOf(const Json& state);

// The stored birthday when month and day are integers and, with the year
// (a non-integer year counts as unknown), make a valid birthday.
std::optional<Birthday> personBirthdayOf(const Json& state);

// The reminder settings: disabled only when stored `enabled` is exactly false;
// `daysBefore` is the stored value when it is 0, 1, 3 or 7, else 0.
BirthdayReminder personBirthdayReminderOf(const Json& state);

// A new state with changed details; everything else, timestamps included, is
// carried over. The company is stored trimmed, or removed when blank. With
// `clearBirthday` the birthday is removed; else a given birthday replaces the
// stored one and must be valid (ArgumentError vault_messages::kNotARealDate). When the
// reminder's days or flag are given, the reminder is stored whole, the
// missing part taken from the current settings; any integer is stored as the
// days. TypeError when the state is not an object.
Json withPersonDetails(const Json& state, const std::optional<Birthday>& birthday, bool clearBirthday,
                       std::string_view company, std::optional<std::int64_t> reminderDaysBefore,
                       std::optional<bool> reminderEnabled);

}  // namespace vardle::person_details
