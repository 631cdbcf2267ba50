#pragma once

// Quick capture in the window: the calls of the host's capture panel on
// "vardle/quick_capture" ("preview", "submit"; through the reminders' seam of
// the home screen) and the capture dialog of the commands "task.createInbox"
// ("Neue Aufgabe in der Inbox") and "capture.appointment" ("Termin aus
// Freitext erfassen…"). A task goes to the end of the task inbox document
// (the documents' commit road, the lifecycle's reload and history packing),
// an appointment or a note through the documents' new-document road, not
// opened. After a task stored from the dialog the task list shows the inbox
// view (no due) or the open view.
//
// The dialog does not open while an operation runs, in a read-only vault or
// without a vault. A failure that is no refusal (a workspace zone the
// database lacks) is the dialog's line, or the channel's error "capture_failed".
//
// Threads: user-interface thread only.

#include <memory>
#include <vector>

#include "desktop_home/command_table.h"

namespace qavro::home {
class HomeScreen;
}
namespace qavro::state {
class Container;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}
namespace qavro::tasks {
class QuickCapture;
class CapturedTaskStore;
}  // namespace qavro::tasks

namespace qavro::host {

class DocumentWiring;
class WindowReminders;
class WiringCensus;

class QuickCaptureWiring {
 public:
  // `screen` and `container` outlive the wiring; `census` may be null.
  QuickCaptureWiring(home::HomeScreen& screen, state::Container& container,
                     std::shared_ptr<DocumentWiring> documents,
                     std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                     std::shared_ptr<WindowReminders> reminders, home::CommandTable& commands,
                     WiringCensus* census);
  ~QuickCaptureWiring();
  QuickCaptureWiring(const QuickCaptureWiring&) = delete;
  QuickCaptureWiring& operator=(const QuickCaptureWiring&) = delete;

 private:
  std::shared_ptr<tasks::CapturedTaskStore> store_;
  std::shared_ptr<tasks::QuickCapture> capture_;
  std::weak_ptr<WindowReminders> reminders_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
