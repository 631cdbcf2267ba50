#pragma once

// The window's documents: the save pipeline over the vault command bus, the
// journal worker and the lifecycle's reloads; new notes and meetings; the
// commands the documents own; and the document pane of the main view.
//
//   auto documents = std::make_shared<DocumentWiring>(context, lifecycle, commands);
//   deps.documents = documents->workflow();
//   areaHooks.pane = documents->paneFactory();   // the document area hosts the panes
//   auto* screen = new HomeScreen(std::move(deps), parent);
//   documents->attach(*screen);                   // before the first refresh
//   documents->showIn(mainPaneOfTheArea, compactListShown);
//
// Commands: "document.create", "document.createMeeting", "document.saveNow",
// "document.exportDraft", "document.rename" and "view.toggleDoneTasks".
//
// Ownership: the home parts keep the wiring as long as the home screen
// lives; `detach` (teardown) drops the commands and the pane.
// Threads: user-interface thread only.

#include <functional>
#include <memory>

#include "desktop_app/app_root.h"
#include "desktop_document_list/structure_writes.h"
#include "desktop_home/command_table.h"
#include "desktop_home/document_views.h"
#include "desktop_home/home_screen.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"

namespace qavro::pane {
class DocumentPane;
}

namespace qavro::host {

class DocumentWiring : public std::enable_shared_from_this<DocumentWiring> {
 public:
  DocumentWiring(app::AppContext& context, std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                 std::shared_ptr<home::CommandTable> commands);
  ~DocumentWiring();
  DocumentWiring(const DocumentWiring&) = delete;
  DocumentWiring& operator=(const DocumentWiring&) = delete;

  std::shared_ptr<home::DocumentWorkflow> workflow() const;
  // The panes' factory for the document area (main and second view).
  home::PaneFactory paneFactory();
  // Where the main view's pane is (none while no document is open), and
  // whether the narrow layout shows the document list; both from the area.
  void showIn(std::function<home::DocumentPaneView*()> mainPane, std::function<bool()> compactListShown);
  void attach(home::HomeScreen& screen);
  void detach();

  // The main view's pane; null while no document is open.
  pane::DocumentPane* mainPane() const;
  // Opens a document of the open vault in the main view.
  void open(const std::string& documentId);
  // New notes and meetings, as the toolbar's buttons run them.
  device::AsyncResult<bool> createNote(bool meeting);
  // What the document list's structure writes use: the home screen's busy
  // and read-only marks, saving first, the command bus's commit, the
  // lifecycle's reload, the status line, and the main view opening its
  // document anew after that document's filing changed. Without `rememberPlace`.
  document_list::StructureWriteHooks structureWriteHooks();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qavro::host
