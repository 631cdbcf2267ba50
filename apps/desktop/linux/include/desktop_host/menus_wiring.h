#pragma once

// The editor's pointer menus in the window: the commands of the "/" menu
// (slash_commands.h over the command table of the view in which "/" was
// typed), the format bar over the main view's editor and the toolbar over
// a text selection in either view (format_bar.h). Every button and entry
// runs its command by id in the table of its own view; an unavailable
// command says "{0}: gerade nicht verfügbar" with its label in the status
// line.
//
//   parts->menus = std::make_unique<MenusWiring>(*screen, parts->documents, runner);
//
// Ownership: the home parts keep the wiring while the home screen lives;
// it clears the documents' menu links when it goes. Threads: user-interface
// thread.

#include <memory>

namespace qavro::home {
class CommandRunner;
class HomeScreen;
}  // namespace qavro::home

namespace qavro::host {

class DocumentWiring;

class MenusWiring {
 public:
  MenusWiring(home::HomeScreen& screen, std::shared_ptr<DocumentWiring> documents,
              std::shared_ptr<home::CommandRunner> runner);
  ~MenusWiring();
  MenusWiring(const MenusWiring&) = delete;
  MenusWiring& operator=(const MenusWiring&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qavro::host
