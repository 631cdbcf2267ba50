#pragma once

// Templates and document types in the window: the commands
// "document.newFromTemplate" (the window's "Neu aus Typ oder Vorlage", the
// list's menu), "document.saveTemplate" and "document.changeType" (the
// pane's "Als Vorlage speichern…" and "Typ ändern…"), acting on the acting
// view's document. See desktop_workflow/templates.h, type_change.h and
// new_document_dialog.h for what they do.
//
//   auto templates = wireTemplates(*screen, context, documents, lifecycle, *table, census);
//   parts->windowCommands.insert(end, templates...);
//
// Threads: user-interface thread.

#include <memory>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

namespace qavro::host {

// Registers the three commands; they last as long as the registrations.
std::vector<home::CommandTable::Registration> wireTemplates(
    home::HomeScreen& screen, app::AppContext& context, const std::shared_ptr<DocumentWiring>& documents,
    std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle, home::CommandTable& table,
    WiringCensus* census);

}  // namespace qavro::host
