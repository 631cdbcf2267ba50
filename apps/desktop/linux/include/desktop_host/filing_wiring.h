#pragma once

// Filing the open document in the window: "document.assign" (the pane's
// "Zuordnen" control and menu entry, the list's "Zuordnen…" and the inbox
// row's button run it) opens the filing dialog over the home screen, and
// the device's recent filing places of the open vault.
//
//   parts->windowCommands.push_back(wireFiling(screen, context, documents, *table, census));
//
// Threads: user-interface thread.

#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_workflow/filing_places.h"

namespace qavro::host {

// The recent places of the open vault in the device preferences.
workflow::RecentPlaces recentPlacesOf(app::AppContext& context);

// Registers "document.assign" for as long as the registration lives; the
// dialog acts on the open document of the main view and uses `documents`'
// saving, commits, reloads and opening.
home::CommandTable::Registration wireFiling(home::HomeScreen& screen, app::AppContext& context,
                                            const std::shared_ptr<DocumentWiring>& documents,
                                            home::CommandTable& table, WiringCensus* census);

}  // namespace qavro::host
