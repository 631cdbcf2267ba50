#pragma once

// The command palette ("Befehle"): a search field ("command-query") over the
// rows of the command table ("command-" + id) taken when it opened. Typing
// filters by label or id (trimmed, any case) and selects the first row;
// Down and Up move the selection and wrap around; Enter or a click on an
// enabled row closes it with that command, on a disabled row ("Gerade nicht
// verfügbar", dimmed) nothing happens; Escape or a click outside closes it
// without one. The selected enabled row shows how its effect is undone.
//
// After it closed with a command and while the home screen lives,
// `openCommandPalette` gives the editor of the opening moment its selection
// back (when that editor is still the main or second view's), then runs the
// command when it is still enabled, through the runner's boundary.
//
// Threads: user-interface thread only.

#include <QString>
#include <cstddef>
#include <memory>
#include <vector>

#include "desktop_home/command_registry.h"

class QWidget;

namespace qavro::ui {
class DialogRoute;
}

namespace qavro::home {

class CommandRunner;
class HomeCommandHost;
class HomeScreen;

// The indexes of the commands that pass `query`, in table order.
std::vector<std::size_t> paletteMatches(const CommandList& commands, const QString& query);

// Shows the palette over `place` with `commands`; `chosen` gets the command
// the user took, after the dialog closed.
ui::DialogRoute* showCommandPalette(QWidget* place, std::shared_ptr<const CommandList> commands,
                                    std::function<void(const DesktopCommand& command)> chosen);

// The palette for the window's command target, as "commands.open" and the
// "Befehle" button open it.
void openCommandPalette(HomeScreen& screen, const std::shared_ptr<HomeCommandHost>& host,
                        CommandRunner& runner);

}  // namespace qavro::home
