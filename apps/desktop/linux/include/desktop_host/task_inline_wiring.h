#pragma once

// The pill line under every task block of the window's editors: the editor
// host's task accessory, built by the document pane that shows the acting
// session (main view or second view), so every edit from a pill acts on
// that pane's document. No widget while no pane shows the session (the
// editor asks again when it lays the row out next).
//
// Threads: user-interface thread. The lookups must outlive the editor host.

#include <functional>
#include <memory>
#include <vector>

#include "desktop_editor_integration/editor_host.h"
#include "desktop_home/acting_session.h"
#include "desktop_state/document_session.h"

class QObject;

namespace qavro::home {
class DocumentPaneView;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}
namespace qavro::pane {
struct PaneServices;
}

namespace qavro::host {

using TaskAccessoryService =
    std::function<QWidget*(const home::ActingSession&, QWidget* parent, const vardle::editor::Block&)>;

TaskAccessoryService taskPillLines(
    std::function<state::DocumentSessionPtr(const home::ActingSession&)> resolve,
    std::function<std::vector<home::DocumentPaneView*>()> panes);

// The dialogs of the inline task edits in the panes' services.
void wireTaskDialogs(pane::PaneServices& services);

// Each return of the application to the foreground (Qt's application
// state becoming active) saves, reloads the open vault and then checks the
// due reminders and brings the system's reminder schedule up to date
// (VaultLifecycleController::resumeAndCheckReminders). The connection ends
// with `context`.
class WindowReminders;
void wireForegroundReturn(QObject& context,
                          const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                          const std::shared_ptr<WindowReminders>& reminders);

}  // namespace qavro::host
