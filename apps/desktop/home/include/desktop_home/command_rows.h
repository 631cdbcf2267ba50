#pragma once

// The main window's command table: 214 rows in their fixed order, built
// afresh for one acting session. At the start of a build it takes a snapshot
// of the acting editor (E), its selection (S), the block at the start of the
// selection (B) and the selected tasks (T); predicates compare the acting
// session's editor at run time with E ("E is current") so a table held open
// never acts on a document that is no longer the acting one.
//
// A row is enabled when its own condition holds and a screen has registered
// the operation behind its id (`CommandHost::registered`); a row whose
// screen is not built yet is listed, with its label, and disabled. The
// detail pass gives the "task." rows (except "task.createInbox") the caret
// task's text and the quick inserts a preview of what they insert.
//
// Shortcut texts come from the user's profile (`CommandHost::shortcutLabel`),
// never from fixed texts.
//
// Threads: user-interface thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop_home/command_host.h"
#include "desktop_home/command_registry.h"

namespace qavro::home {

// The table for `acting`; every predicate and action keeps `host` alive and
// acts on `acting`.
CommandList buildCommandTable(const std::shared_ptr<CommandHost>& host, const ActingSession& acting);

// The row `commandId` of the table for `acting`, as `buildCommandTable`
// builds it, without building the other rows; none for an id not in the
// table.
std::optional<DesktopCommand> buildCommand(const std::shared_ptr<CommandHost>& host,
                                           const ActingSession& acting, std::string_view commandId);

// The 214 ids in table order.
const std::vector<std::string_view>& commandTableIds();

// The shared predicates of the table, by name ("vaultIdle", ...), for one
// snapshot; tests check each against the window's states.
std::vector<std::pair<std::string_view, std::function<bool()>>> sharedPredicates(
    const std::shared_ptr<CommandHost>& host, const ActingSession& acting);

}  // namespace qavro::home
