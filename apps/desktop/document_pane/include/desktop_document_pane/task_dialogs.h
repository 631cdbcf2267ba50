#pragma once

// The dialogs of the inline task edits, each 440 wide over the window of
// `near`, and the checks behind their confirm buttons.
//
// - "Mit Unteraufgaben erledigen?": `done(true)` only for "Alle erledigen".
// - "Unteraufgabe hinzufügen": one field "new-subtask-title" (placeholder
//   "Was ist zu erledigen?", at most 300 characters, focused); Enter or
//   "Erstellen" close with the trimmed text unless it is empty; "Abbrechen"
//   and any other close answer none.
// - "Erinnerung hinzufügen": a date field ("reminder-date") and a time field
//   ("reminder-time") read as a wall-clock time in `zone`; "Hinzufügen"
//   ("reminder-add") closes with the one instant of that reading, and keeps
//   the dialog open with "Diese lokale Uhrzeit ist wegen der Zeitumstellung
//   nicht eindeutig." ("reminder-error") when the clocks skip or repeat it.
// - "Wiederholung": the frequency select "recurrence-frequency", the
//   interval field "recurrence-interval", the anchor date field
//   ("recurrence-anchor"); "Speichern" ("recurrence-save") closes with the
//   rule when the interval reads as a whole number from 1 to 365, else keeps
//   the dialog open with "Intervall muss zwischen 1 und 365 liegen."
//   ("recurrence-error"); "Wiederholung stoppen" ("recurrence-stop", only for
//   a running rule) closes with a stop.
//
// A dialog answers once; nothing survives it. UI thread only; the zone
// lookups throw UnknownTimeZoneError for a zone the database lacks.

#include <QDate>
#include <QString>
#include <QTime>
#include <functional>
#include <optional>
#include <string>

#include "desktop_i18n/meeting_time.h"

class QWidget;

namespace qavro::pane {

inline constexpr int kSubtaskTitleLimit = 300;

void confirmCompleteWithChildren(QWidget* near, std::function<void(bool)> done);
void askSubtaskTitle(QWidget* near, std::function<void(std::optional<std::string>)> done);

// The one instant whose reading in the zone is `reading`; none in a gap or a
// repeated hour.
std::optional<i18n::Instant> reminderInstantFor(const i18n::WallClock& reading, const std::string& zone);
void askReminderInstant(QWidget* near, const std::string& zone, const i18n::WallClock& initial,
                        std::function<void(std::optional<i18n::Instant>)> done);

// The interval text as a whole number from 1 to 365 in plain decimal digits
// (blanks around allowed); none for anything else ("0", "366", "1e2", "٣").
std::optional<int> recurrenceInterval(const QString& text);

struct RecurrenceDialogInput {
  std::string frequency;  // "daily", "weekly" or "monthly"
  QString interval;
  QDate anchor;
  std::string zone;
  bool canStop = false;
};
struct RecurrenceChoice {
  bool enabled = true;
  // Set when enabled.
  std::string frequency;
  int interval = 1;
  std::string anchorDate;  // YYYY-MM-DD
};
void askRecurrence(QWidget* near, RecurrenceDialogInput input,
                   std::function<void(std::optional<RecurrenceChoice>)> done);

}  // namespace qavro::pane
