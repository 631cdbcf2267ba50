#pragma once

// Filing results as knowledge in the window: a task's pill line ("Ergebnis
// als Wissen ablegen") and "task.extractResult" file the task's result
// paragraphs, "block.extractSelection" lets the user choose blocks of the
// open document freely, and "knowledge.undoResult" / "knowledge.redoResult"
// undo and redo the last filing (knowledge_results.h).
//
//   parts->taskResults = std::make_unique<TaskResultsWiring>(context, *screen, parts->documents,
//                                                            parts->lifecycle, *commands, census.get());
//
// Threads: user-interface thread.

#include <memory>
#include <vector>

#include "desktop_app/app_root.h"
#include "desktop_home/command_table.h"
#include "desktop_home/home_screen.h"
#include "desktop_host/document_wiring.h"
#include "desktop_host/wiring_census.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_workflow/knowledge_results.h"

namespace qavro::host {

class TaskResultsWiring {
 public:
  // Registers the four commands and the pill line's hook for as long as it
  // lives; acts on the main view's document through `documents`.
  TaskResultsWiring(app::AppContext& context, home::HomeScreen& screen,
                    std::shared_ptr<DocumentWiring> documents,
                    std::weak_ptr<lifecycle::VaultLifecycleController> lifecycle,
                    home::CommandTable& commands, WiringCensus* census);
  ~TaskResultsWiring();
  TaskResultsWiring(const TaskResultsWiring&) = delete;
  TaskResultsWiring& operator=(const TaskResultsWiring&) = delete;

  const workflow::KnowledgeResultServicesPtr& services() const { return services_; }

 private:
  std::shared_ptr<DocumentWiring> documents_;
  workflow::KnowledgeResultServicesPtr services_;
  std::vector<home::CommandTable::Registration> registrations_;
};

}  // namespace qavro::host
