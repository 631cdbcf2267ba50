#pragma once

// The term and person marks of the main editor as the window wires them:
// the decorations and cards (term_decorations.h, term_cards.h) over the
// main view's session, the window's search index and the open vault's
// contents; the mentions read again after every opening and after every
// index update; the card in the main window, hidden on every edit, opening
// and index update; a Ctrl-click opening the person or term in its section;
// the mention commands (term_mention_commands.h) for "term.openAtCursor" and
// the terms section's occurrence list. The second view gets no marks.
//
// Ownership: the home parts keep the wiring while the home screen lives; it
// clears the document wiring's mark links when it goes. Threads:
// user-interface thread.

#include <memory>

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
namespace qavro::editor_integration {
class TermDecorations;
class TermMentionCommands;
}  // namespace qavro::editor_integration

namespace qavro::host {

class DocumentWiring;
class IndexLifecycleWiring;
class WiringCensus;

class TermMarksWiring {
 public:
  TermMarksWiring(app::AppContext& context, home::HomeScreen& screen,
                  std::shared_ptr<DocumentWiring> documents, std::shared_ptr<IndexLifecycleWiring> index,
                  std::shared_ptr<lifecycle::VaultLifecycleController> lifecycle,
                  home::CommandTable& commands, WiringCensus* census);
  ~TermMarksWiring();
  TermMarksWiring(const TermMarksWiring&) = delete;
  TermMarksWiring& operator=(const TermMarksWiring&) = delete;

  // What an index update calls when it starts and when it has finished.
  void hideCard();
  void reloadMentions();
  std::weak_ptr<editor_integration::TermMentionCommands> mentionCommands() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
