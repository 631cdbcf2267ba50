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
#include "vardle_storage/people/person_details.h"

namespace qavro::i18n {

// The birthday record and its calendar rules belong to the person details.
using vardle::person_details::ageOn;
using vardle::person_details::Birthday;
using vardle::person_details::nextBirthday;
using vardle::person_details::validBirthday;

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
// then reached when the year is known and the age is at least 1 ("in 12
// Tagen, wird 45"); translated.
std::string nextBirthdayLabel(const Birthday& birthday, const DateTime& now);

}  // namespace qavro::i18n
