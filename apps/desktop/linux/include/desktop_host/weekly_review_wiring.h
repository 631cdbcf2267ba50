#pragma once

// The weekly review in the window: the document list's view menu entry and
// the command "tasks.weeklyReview" ("Wochenrückblick") open the review
// dialog over the home screen. Its figures come from the vault worker's
// "weekReview" for the week of now in the device's zone (the same reading
// of the week that the list's offer and the stored key use); the tidy-up
// data is the list's structure data; "Inbox abarbeiten" and "Zuordnen" start
// the list's inbox round. Closing the dialog stores the week's key as
// `reviewedWeek` (only when it differs), so the offer goes away.
//
//   wireWeeklyReview(callbacks, home, services);  // after wireListActions
//
// A failed report request hides the week's sections and says so on the
// status line. Threads: user-interface thread.

#include <memory>

#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_state/container.h"
#include "desktop_vault_worker/vault_worker_client.h"

namespace qavro::host {

struct WeeklyReviewServices {
  state::Container* container = nullptr;  // the application's
  // Where the reviewed week is kept (may be null: nothing is stored).
  std::shared_ptr<device::PreferencesController> preferences;
  std::weak_ptr<home::CommandTable> commands;
  // Null: no report (the review shows only its tidy-up part).
  std::shared_ptr<vault_worker::VaultWorkerCalls> worker;
};

// Sets `onOpenReview` and registers the command for as long as `home`
// lives; uses `onOpenAt`, `onTriageInbox` and `actions` as they stand.
void wireWeeklyReview(document_list::ListCallbacks& callbacks, home::HomeScreen& home,
                      WeeklyReviewServices services);

}  // namespace qavro::host
