#pragma once

// The window's commands by name: the registry over the command table, the
// palette behind "commands.open" and the "Befehle" button, and what the
// table reads of the editors and the lifecycle.
//
//   auto runner = std::make_shared<home::CommandRunner>();   // the home screen's Commands
//   ... the home screen is built ...
//   wireCommands(screen, runner, table, lifecycle, census);
//
// Threads: user-interface thread.

#include <functional>
#include <memory>
#include <optional>

#include "desktop_home/command_host.h"
#include "desktop_home/command_runner.h"
#include "desktop_home/command_table.h"
#include "desktop_host/editing_commands_wiring.h"
#include "desktop_host/wiring_census.h"

namespace qavro::lifecycle {
class VaultLifecycleController;
}
namespace qavro::home {
class HomeScreen;
}

namespace qavro::host {

// Gives `runner` the window's host: the home screen's state, the handlers
// of `table`, the editors of the document sessions and the lifecycle's
// recent vaults, what the editing commands answer, the global search's state
// (`searchFacts`); and the palette.
void wireCommands(home::HomeScreen& screen, const std::shared_ptr<home::CommandRunner>& runner,
                  const std::shared_ptr<home::CommandTable>& table,
                  const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                  const std::shared_ptr<WiringCensus>& census, EditingCommandFacts editing = {},
                  std::function<std::optional<home::SearchFacts>()> searchFacts = {});

}  // namespace qavro::host
