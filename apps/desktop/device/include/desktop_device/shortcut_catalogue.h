#pragma once

// The fixed catalogue of the 43 actions a keyboard shortcut can reach, in
// the order the settings and the key bindings list them. Each action id is
// also the id of the window command it runs, except "commands.open", which
// opens the command palette. Labels are looked up in the translation table
// when the catalogue is first built (the label of "link.openInSecondView"
// stays German); the catalogue then lives as long as the process.
//
// Threads: built once, on first use, from any thread; read-only afterwards.

#include <memory>

#include "desktop_device/shortcut_registry.h"

namespace qavro::device {

std::shared_ptr<const ShortcutCatalogue> shortcutActions();

}  // namespace qavro::device
