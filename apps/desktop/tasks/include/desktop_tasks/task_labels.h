#pragma once

// What the screens show for a task's due value, its status and the people
// assigned to it: the full and the short due label, the status label and the
// tone of its colour, a person's initials and the colour of their avatar.
//
// Pure functions of their arguments, the interface language and the date
// style (both read at the call); texts pass through the translation lookup.
// Nothing here fails: an unreadable due gives no label (or the empty short
// label), a zone the database lacks is read as the device zone. Any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_i18n/local_clock.h"
#include "vardle_domain/json.h"

namespace qavro::tasks {

// The date of a "date" due in the date style, the reading of an "instant"
// due in its zone with date and time; none for no due, an unknown kind or a
// value that does not read.
std::optional<std::string> taskDueLabel(const vardle::Json& due);

// "Heute", "Morgen", "Gestern", a weekday for two to six days ahead, else day
// and month (German "5. März", English "March 5"), with the year when it is
// not this year's. Days are calendar days from `today` (the device's local
// date) to the due's date; an instant due without a zone is read in
// `deviceZone`. Falls back to `taskDueLabel`, then the empty text.
std::string taskDueShort(const vardle::Json& due, std::chrono::year_month_day today,
                         const i18n::LocalZone& deviceZone = i18n::systemLocalZone());

// The statuses a task can be given, in the order menus and pickers list them.
inline constexpr std::array<std::string_view, 5> kTaskStatuses{"todo", "in_progress", "blocked", "done",
                                                               "cancelled"};

// "In Arbeit", "Blockiert", "Erledigt", "Abgebrochen", else "Offen"; translated.
std::string taskStatusLabel(std::string_view status);

// Which colour a status is drawn in; the kit turns it into a colour.
enum class StatusTone { accent, amber, green, muted };
StatusTone taskStatusTone(std::string_view status);

// Parenthesised parts removed, then the first grapheme of the only word, or
// of the first and the last word, upper-cased; "?" without words.
std::string personInitials(std::string_view name);

// The avatar palette and the index into it of a person id (stable: the
// same id always gets the same colour).
struct AvatarColor {
  int red;
  int green;
  int blue;
};
inline constexpr std::array<AvatarColor, 5> kAvatarPalette = {
    {{99, 102, 241}, {14, 165, 233}, {249, 115, 22}, {16, 185, 129}, {236, 72, 153}}};
std::size_t avatarColorIndex(std::string_view personId);

}  // namespace qavro::tasks
