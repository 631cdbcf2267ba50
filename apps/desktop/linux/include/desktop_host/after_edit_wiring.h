#pragma once

// The window's after-edit hooks (after_edit_hooks.h) and its alias
// expansion (alias_expansion.h): every committed transaction of the main
// editor and of the second view's own session runs the hooks, bound to that
// editor's session, before the save pipeline marks it dirty; "term.expandAlias"
// expands the abbreviation at the caret of the acting session.
//
// The trigger sources come from the open vault's live terms (one source per
// term with a single head, in the vault's term order): one shared object per
// set of sources, replaced only when a term's source changes (a term whose
// source is unchanged keeps its very source object, so its triggers stay
// cached), looked at again when other contents are published and warmed up
// in slices after each change.
// The one-turn wait of the hooks is a queued call on the home screen's
// object (dropped with the screen); the chooser is the window-modal
// "Abkürzung wählen" over the home screen.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's hook when it goes. Threads: user-interface
// thread.

#include <memory>

#include "desktop_home/command_table.h"
#include "vardle_editor_core/position.h"

namespace qavro::app {
class AppContext;
}
namespace qavro::home {
class HomeScreen;
}
namespace qavro::documents {
class DocumentEditor;
}

namespace qavro::host {

class DocumentWiring;
class WiringCensus;

class AfterEditWiring {
 public:
  AfterEditWiring(app::AppContext& context, home::HomeScreen& screen,
                  std::shared_ptr<DocumentWiring> documents, home::CommandTable& commands,
                  WiringCensus* census);
  ~AfterEditWiring();
  AfterEditWiring(const AfterEditWiring&) = delete;
  AfterEditWiring& operator=(const AfterEditWiring&) = delete;

  // Links the web addresses of a pasted range (AfterEditHooks::autoLinkBetween).
  void autoLinkBetween(documents::DocumentEditor& editor, const vardle::editor::DocPosition& start,
                       const vardle::editor::DocPosition& end);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
