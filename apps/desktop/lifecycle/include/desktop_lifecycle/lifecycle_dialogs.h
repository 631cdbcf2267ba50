#pragma once

// The lifecycle's dialogs in the control kit's frame (showMDialog over the
// window of `place`). Each answers once it closes; Escape and a click beside
// it answer like the cancel button.
//
//   confirmDialog    title, text, cancel and confirm buttons; the keys of the
//                    question name the card and the confirm button.
//   textDialog       a scrollable text at most 480 px wide and "OK".
//   scheduleDialog   "Tägliche Sicherung" (460 px): the target
//                    ("schedule-target") with "Ziel wählen…", the switch
//                    "schedule-enable" (usable only with a target), the
//                    select "schedule-keep" (1, 3, 7, 14, 30; another stored
//                    value shows 7), the last result ("schedule-last"),
//                    "Abbrechen", "Jetzt sichern" ("schedule-now", only with
//                    a target) and "Speichern" ("schedule-save").
//   integrityDialog  the report ("integrity-report"): its lines, the stale,
//                    conflicted and damaged lists (50 lines each at most),
//                    "Zu den Konflikten" and "Dateien neu schreiben"
//                    ("integrity-repair") when offered, and "OK".
//
// UI thread only.

#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_lifecycle/lifecycle_services.h"

class QWidget;

namespace qavro::lifecycle {

device::AsyncResult<bool> confirmDialog(QWidget* place, const LifecycleServices::Confirmation& question);
device::AsyncResult<void> textDialog(QWidget* place, const std::string& title, const std::string& text);
device::AsyncResult<ScheduleAnswer> scheduleDialog(QWidget* place, const ScheduleQuestion& question);
device::AsyncResult<std::optional<std::string>> integrityDialog(QWidget* place,
                                                                const IntegrityQuestion& question);
device::AsyncResult<std::optional<std::string>> nameDialog(QWidget* place,
                                                           const LifecycleServices::NameQuestion& question);
device::AsyncResult<std::optional<std::string>> guideDialog(QWidget* place, const GuideOffer& offer);

// The line under the schedule's settings that names its last outcome; the
// last success in local time as "yyyy-MM-dd HH:mm".
std::string scheduleLastResult(const device::BackupSchedule::Settings& settings);
// The keep values the select offers, and the one it shows for `keep`.
std::int64_t shownKeep(std::int64_t keep);
// The report's lines above its lists, joined by line breaks.
std::string integritySummary(const IntegrityReport& report);
// One list of the report: "• " and the label of each of the first 50 ids,
// then "… und {0} weitere" when `countRest` and there are more.
std::string integrityList(const std::vector<std::string>& ids,
                          const std::function<std::string(const std::string&)>& label, bool countRest);

}  // namespace qavro::lifecycle
