#pragma once

// The vault worker's "weekReview" command and what the interface side sends
// and receives with it.
//
// "weekReview" (vault path, week start instant (ISO-8601 UTC text), week
// start day, today (YYYY-MM-DD), meeting document types (list of texts),
// task inbox document id (text or null)) computes the week's report over the
// live documents of the last "graph" run of that vault, in id order. A
// document body is measured from its single head (1 for a document with no
// or several heads); states loaded only for that are dropped again, also
// when computing fails. The payload is a `WeekReport`, or false before the
// first "graph" run. Meeting days without a zone of their own are read in
// the device's zone.
//
// Threads: the command runs on the worker's loop; the report is a value.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_worker_service.h"
#include "desktop_vault_worker/week_report.h"

namespace qavro::vault_worker {

class GraphCommandState;

// The answer of "weekReview": the report, or none without a graph and facts
// of the vault.
std::optional<week_review::WeekReport> weekReviewAnswer(VaultWorkerState& worker, GraphCommandState& graphs,
                                                        const Arguments& arguments,
                                                        const i18n::LocalZone& deviceZone);

// The arguments of a "weekReview" call.
Arguments weekReviewArguments(const std::string& vaultPath, const week_review::WeekBounds& week,
                              const std::vector<std::string>& meetingTypes,
                              const std::optional<std::string>& taskInboxId);

// Calls "weekReview"; `done` gets the report (none when the worker holds no
// state of the vault or answers anything else) or the failure.
void weekReviewInWorker(
    VaultWorkerCalls& worker, const Arguments& arguments,
    std::function<void(vardle::worker::Outcome<std::optional<week_review::WeekReport>>)> done);

}  // namespace qavro::vault_worker
