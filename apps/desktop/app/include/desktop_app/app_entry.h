#pragma once

// The entry of the application library's main instance, as the host calls it
// once its channels exist:
//   1. the licence notices of the native libraries are registered (lazily);
//   2. the launch's deep link (the first argument starting with "vardle:")
//      goes unvalidated to the root; the home content validates it when it
//      opens it;
//   3. the root is built under `parent` (the main window);
//   4. after the root's first painted frame, "windowReady" goes to the host
//      on "vardle/app_menu"; a missing host handler is ignored.
// Nothing else is waited for: vault opening and the first-run guide are the
// home content's, after its own first frame.
//
// The background instance is started by the host (HostDelegate).
//
// Threads: user-interface thread.

#include <string>
#include <vector>

#include "desktop_app/app_root.h"

namespace qavro::app {

// The launch of `arguments` (without the program name): the first argument
// starting with "vardle:" is the link; the first argument that is neither an
// option ("-...") nor starts with "vardle:" is the vault folder.
AppLaunch launchFromArguments(const std::vector<std::string>& arguments);

// Steps 1-4 above; the returned root belongs to `parent`.
AppRoot* startApplication(AppServices services, AppLaunch launch, HomeFactory home, QWidget* parent);

}  // namespace qavro::app
