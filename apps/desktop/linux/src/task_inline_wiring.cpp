/*
 * Connects task blocks, task dialogs and the reminders to the window around them. taskPillLines()
 * finds the pane that shows a session and asks it for the widget of a block, wireTaskDialogs()
 * fills the dialog hooks, and wireForegroundReturn() forwards Qt's application state to the vault
 * lifecycle, whose resume follow-up updates the reminders.
 */
#include "desktop_host/task_inline_wiring.h"

#include <QGuiApplication>

#include "desktop_host/reminders_wiring.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/task_dialogs.h"

namespace qavro::host {

TaskAccessoryService taskPillLines(
    std::function<state::DocumentSessionPtr(const home::ActingSession&)> resolve,
    std::function<std::vector<home::DocumentPaneView*>()> panes) {
  return [resolve = std::move(resolve), panes = std::move(panes)](
             const home::ActingSession& acting, QWidget* parent,
             const vardle::editor::Block& block) -> QWidget* {
    // Panes are matched by session and not by position, so the widget comes from the first pane
    // showing that very session. No session, no pane list or no match gives nullptr.
    const state::DocumentSessionPtr session = resolve ? resolve(acting) : nullptr;
    if (!session || !panes) return nullptr;
    for (home::DocumentPaneView* view : panes())
      if (auto* pane = dynamic_cast<pane::DocumentPane*>(view); pane && pane->session() == session)
        return pane->taskAccessory(parent, block);
    return nullptr;
  };
}

void wireTaskDialogs(pane::PaneServices& services) {
  services.confirmCompleteWithChildren = pane::confirmCompleteWithChildren;
  services.askSubtaskTitle = pane::askSubtaskTitle;
  services.askReminderInstant = pane::askReminderInstant;
  services.askRecurrence = pane::askRecurrence;
}

namespace {

// Translates Qt's state for the lifecycle controller. The two sets of names differ:
// ApplicationActive becomes resumed and ApplicationSuspended becomes paused.
device::AppLifecycleState lifecycleStateOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return device::AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return device::AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return device::AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return device::AppLifecycleState::paused;
  }
  // Reached only for a value outside the four cases, which then counts as inactive.
  return device::AppLifecycleState::inactive;
}

}  // namespace

void wireForegroundReturn(QObject& context,
                          const std::shared_ptr<lifecycle::VaultLifecycleController>& lifecycle,
                          const std::shared_ptr<WindowReminders>& reminders) {
  // The follow-up is stored in the controller, so it holds the reminders weakly and does not keep
  // them alive. Due reminders are checked before the schedule is refreshed.
  lifecycle->setResumeFollowUp([weak = std::weak_ptr<WindowReminders>(reminders)] {
    if (const auto live = weak.lock()) {
      live->checkDueReminders();
      live->refreshReminders();
    }
  });
  // Without a GUI application there are no state changes to follow; the resume follow-up set above
  // stays in place.
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!application) return;
  // context ends the connection when it is destroyed, and the weak pointer covers a controller
  // that goes earlier.
  QObject::connect(
      application, &QGuiApplication::applicationStateChanged, &context,
      [weak = std::weak_ptr<lifecycle::VaultLifecycleController>(lifecycle)](Qt::ApplicationState state) {
        if (const auto live = weak.lock()) live->applicationStateChanged(lifecycleStateOf(state));
      });
}

}  // namespace qavro::host
