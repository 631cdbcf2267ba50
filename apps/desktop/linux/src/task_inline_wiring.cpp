#include "desktop_host/task_inline_wiring.h"

#include "desktop_document_pane/document_pane.h"
#include "desktop_document_pane/task_dialogs.h"

namespace qavro::host {

TaskAccessoryService taskPillLines(
    std::function<state::DocumentSessionPtr(const home::ActingSession&)> resolve,
    std::function<std::vector<home::DocumentPaneView*>()> panes) {
  return [resolve = std::move(resolve), panes = std::move(panes)](
             const home::ActingSession& acting, QWidget* parent,
             const vardle::editor::Block& block) -> QWidget* {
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

}  // namespace qavro::host
