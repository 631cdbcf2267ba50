#pragma once

// The document list as the document area takes it: a DocumentListPanel made
// by the ListFactory that `documentListFactory` returns. The panel owns a
// DocumentListView under the area's parent, follows the preferences
// controller for the list's preferences (storing the view menu's choices
// there) and runs the flat list's sort in one-shot workers whose results
// come back on the user-interface loop.
//
// Threads: user-interface thread only; `ui` must be the loop of that thread.

#include <functional>
#include <memory>

#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_home/document_views.h"
#include "desktop_i18n/local_clock.h"
#include "desktop_state/container.h"
#include "vardle_worker/event_loop.h"

namespace qavro::document_list {

struct ListPanelServices {
  state::Container* container = nullptr;  // the application's; outlives every panel
  vardle::worker::Executor ui;
  // The preferences the list reads and the view menu writes; may be null
  // (the defaults, choices are dropped).
  std::shared_ptr<device::PreferencesController> preferences;
  // What the home screen does for the list (open, menus, the actions).
  std::function<ListCallbacks(home::HomeScreen& home)> callbacks;
  // The list's clock; the system's local time when empty.
  std::function<i18n::DateTime()> now;
};

// The services of a list that sorts in one-shot workers answering on `ui`,
// with its clock read in `zone` (which must live as long as the services),
// and the weekly review due by the week of that zone.
ListServices workerListServices(vardle::worker::Executor ui, std::function<i18n::DateTime()> now,
                                const i18n::LocalZone& zone = i18n::systemLocalZone());

// Sets the callbacks of the view menu's choices (sort, tree or flat, tree
// order, reviewed week) to store them in `preferences`; nothing when null.
void storeListChoices(ListCallbacks& callbacks,
                      const std::shared_ptr<device::PreferencesController>& preferences);

home::ListFactory documentListFactory(ListPanelServices services);

}  // namespace qavro::document_list
