#pragma once

// What the window adds to the editing, view and cursor commands of its
// command table:
//   "view.toggleNavigation"      flips the stored preference of a collapsed
//                                sidebar (the frame follows it);
//   the last list edit           one record (list_edit_record.h) that the
//                                window's Undo and Redo step first while it
//                                applies, committed through the documents'
//                                save queue; list screens keep their edits
//                                in it through `DocumentWiring::listEdits`;
//                                it is dropped when another vault opens;
//   the code block's language    the chooser of code_language_choice.h,
//                                opened by the editors' code block accessory;
//   `commandFacts`               what the command table asks of them: whether
//                                the list edit takes the undo, and whether
//                                the acting pane folds closed tasks.
//
//   parts->editing = std::make_unique<EditingCommandsWiring>(
//       *screen, context, parts->documents, parts->lifecycle, deps.preferences, *commands);
//
// Ownership: the home parts keep the wiring while the home screen lives;
// destroying it disposes the list edit's editor. Threads: user-interface
// thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop_device/preferences_controller.h"
#include "desktop_documents/list_edit_record.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/command_table.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::lifecycle {
class VaultLifecycleController;
}

namespace qavro::host {

class DocumentWiring;

// The command table's questions the editing commands answer.
struct EditingCommandFacts {
  std::function<bool(bool redo)> listUndoApplies;
  std::function<std::optional<bool>(const home::ActingSession& acting)> doneTasksFolded;
};

class EditingCommandsWiring {
 public:
  EditingCommandsWiring(home::HomeScreen& screen, app::AppContext& context,
                        std::shared_ptr<DocumentWiring> documents,
                        std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                        std::shared_ptr<device::PreferencesController> preferences,
                        home::CommandTable& commands);
  ~EditingCommandsWiring();
  EditingCommandsWiring(const EditingCommandsWiring&) = delete;
  EditingCommandsWiring& operator=(const EditingCommandsWiring&) = delete;

  EditingCommandFacts commandFacts() const;
  const std::shared_ptr<documents::ListEditRecord>& listEdits() const { return listEdits_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<documents::ListEditRecord> listEdits_;
};

}  // namespace qavro::host
