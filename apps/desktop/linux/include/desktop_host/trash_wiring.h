#pragma once

// Trash, restore and supersession in the window: the commands
// "document.trash" (the pane's menu, the list's "doc-trash"),
// "trash.restore" (the picker "Wiederherstellen" of the trashed documents,
// newest deletion first, named by workflow::trashTitle), "trash.history"
// (the picker "Versionen" of the same, then the version history),
// "document.supersede" and "document.unsupersede" on the acting document;
// the trash section's "Wiederherstellen"; and the supersession banner at the
// top of every pane's header. A picker's choice is applied only while the
// window still shows the vault it showed when the picker opened.
//
//   auto trash = std::make_shared<TrashWiring>(context, documents);  // before documents->paneFactory()
//   deps.frame = std::make_shared<BrandFrame>(..., trash->trashActions());
//   ...
//   for (auto& r : trash->attach(*screen, *table)) parts->windowCommands.push_back(std::move(r));
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_frame/trash_view.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "vardle_domain/json.h"

namespace qavro::host {

class TrashWiring {
 public:
  // Adds the supersession banner to `documents`' header lines.
  TrashWiring(app::AppContext& context, std::shared_ptr<DocumentWiring> documents);
  ~TrashWiring();
  TrashWiring(const TrashWiring&) = delete;
  TrashWiring& operator=(const TrashWiring&) = delete;

  // What the trash section's buttons run: restoring, and the history set
  // by `showHistoryWith` (empty before, so its buttons are disabled).
  frame::TrashView::Actions trashActions() const;
  void showHistoryWith(std::function<void(const std::string& objectId)> history);
  // Registers the four commands on the home screen; they last as long as
  // the registrations.
  std::vector<home::CommandTable::Registration> attach(home::HomeScreen& screen, home::CommandTable& table,
                                                       WiringCensus* census);
  // Asks whether to restore the deleted document of `state` (its head
  // state) and restores and opens it on yes; for a followed link whose
  // target is in the trash.
  device::AsyncResult<void> offerRestoreDeleted(const vardle::Json& state);

  // The wiring's state, defined in its source; its hooks hold it weakly.
  struct Parts;

 private:
  std::shared_ptr<Parts> parts_;
};

}  // namespace qavro::host
