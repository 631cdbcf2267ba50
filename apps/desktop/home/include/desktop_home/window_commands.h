#pragma once

// The commands the home screen itself runs, registered in the window's
// command table for as long as the returned registrations live:
// "navigation.back" and "navigation.forward" (the history), "navigation.section0"
// to "navigation.section9" (the sections; "Suche" opens the global search) and
// "search.global" for each section the frame shows a screen for (the others
// stay unregistered, so running them says "{0}: gerade nicht verfügbar"),
// "view.inboxOnly", "focus.nextPane" and "notice.closeAll",
// each doing nothing without an open vault, as its key or button would; and
// "help.features", the help page, whose "Jetzt ausführen" runs the chosen
// command through `runner` (which must outlive the registrations).
//
// Threads: user-interface thread only.

#include <vector>

#include "desktop_home/command_table.h"

namespace qavro::home {

class HomeScreen;

[[nodiscard]] std::vector<CommandTable::Registration> registerWindowCommands(CommandTable& table,
                                                                             HomeScreen& home,
                                                                             Commands& runner);

}  // namespace qavro::home
