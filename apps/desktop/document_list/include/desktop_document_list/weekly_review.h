#pragma once

// The weekly review: one modal dialog that looks back on the week ("Diese
// Woche": finished tasks, meetings, edited notes, progress per project and
// topic), asks to capture what is still fresh ("Festhalten, solange es frisch
// ist": meetings with gaps, open points, meeting tasks without date or
// person, unfiled notes of the week) and offers to tidy up projects and
// topics ("Aufräumen": the inbox, overdue, quiet and finished entries).
//
// The week's report is asked for once per opening; while it is on its way a
// spinner stands in for the first two sections, and when it fails or brings
// no report they stay away and one status line says so through
// `reportFailed` — the failure never leaves the dialog. The tidy-up data is
// read anew on every rebuild, so entries changed through the dialog drop out
// once the list's data has caught up. "Behalten" and "Passt so" hide an
// entry until the dialog closes. Every "Öffnen", "Ergänzen", "Inbox
// abarbeiten" and "Zuordnen" closes the dialog before it acts.
//
// Threads: user-interface thread only; a report that arrives after the
// dialog closed is dropped.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_document_list/structure_actions.h"
#include "desktop_structure/structure_health.h"
#include "desktop_vault_worker/week_report.h"

class QWidget;

namespace qavro::ui {
class DialogRoute;
}

namespace qavro::document_list {

struct WeeklyReviewInputs {
  // Used: openEntity, setEntityStatus and bulkEntities.
  StructureActions actions;
  std::function<document_structure::ReviewData()> reviewData;
  // "project" or "topic".
  std::function<std::string(const std::string& id)> kindOf;
  std::function<std::string(const std::string& id)> entityName;
  std::function<std::string(const std::string& documentId)> documentTitle;
  std::function<void()> triageInbox;
  std::function<void(const std::string& documentId, const std::optional<std::string>& blockId)> openDocument;
  // Starts the report request; none: no report.
  std::function<device::AsyncResult<std::optional<week_review::WeekReport>>()> weekReport;
  // Told once when the report request failed.
  std::function<void(const std::string& message)> reportFailed;
};

// Shows the review over the window of `context`; `closed` runs when it
// closes. Returns the dialog's route.
ui::DialogRoute* showWeeklyReview(QWidget* context, WeeklyReviewInputs inputs,
                                  std::function<void()> closed = {});

// "und {0} weitere" for the part of `count` beyond the 50 listed; empty
// when nothing lies beyond.
QString moreThanListed(std::size_t count);

}  // namespace qavro::document_list
