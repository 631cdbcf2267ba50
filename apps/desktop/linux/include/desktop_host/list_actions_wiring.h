#pragma once

// The document list's menus and inbox triage in the window: the context
// menu of a document row of the flat list, the menu of the list's empty
// area and the round through the inbox behind "Inbox abarbeiten"; and the
// tree's open nodes kept per vault.
//
//   wireListActions(callbacks, home, services);   // after callbacks.actions is complete
//   keepStructureState(home, container, preferences);
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/preferences_controller.h"
#include "desktop_document_list/document_list_view.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_state/container.h"

namespace qavro::host {

struct ListActionsServices {
  state::Container* container = nullptr;  // the application's
  // The view menu's store (may be null: choices are dropped).
  std::shared_ptr<device::PreferencesController> preferences;
  std::weak_ptr<home::CommandTable> commands;
  // Opens a document in the main view.
  std::function<device::AsyncResult<void>(const std::string& documentId)> open;
};

// Sets `onDocumentMenu`, `onBackgroundMenu` and `onTriageInbox`; they use
// `callbacks.actions` as it stands, so the actions are set first. The menus
// open over `home` and do nothing while an operation runs; creation entries
// whose command is not registered are disabled.
void wireListActions(document_list::ListCallbacks& callbacks, home::HomeScreen& home,
                     ListActionsServices services);

// Keeps the tree's open nodes of each vault in `preferences` for as long as
// `home` lives.
void keepStructureState(home::HomeScreen& home, state::Container& container,
                        std::shared_ptr<device::PreferencesController> preferences);

}  // namespace qavro::host
