/*
 * Ties command ids to actions of the home screen and returns their registrations to the caller.
 * The actions added through the helper share one guard and do nothing once the screen is
 * destroyed, unmounted or without a root. The help command is added by hand, since it needs no
 * root and hands chosen ids to the runner, which is held by reference and must therefore outlive
 * the command.
 */
#include "desktop_home/window_commands.h"

#include <QPointer>
#include <string>

#include "desktop_home/home_screen.h"
#include "desktop_ui/help_view.h"

namespace qavro::home {

std::vector<CommandTable::Registration> registerWindowCommands(CommandTable& table, HomeScreen& home,
                                                               Commands& runner) {
  // QPointer turns null when Qt destroys the screen, so a command that stays in the table longer
  // than the window cannot reach a dead object.
  QPointer<HomeScreen> screen(&home);
  std::vector<CommandTable::Registration> registrations;
  const auto add = [&](const std::string& id, std::function<void(HomeScreen&)> run) {
    registrations.push_back(table.add(id, [screen, run = std::move(run)] {
      if (screen && screen->mounted() && screen->root()) run(*screen);
    }));
  };
  add("navigation.back", [](HomeScreen& self) { self.moveHistory(HistoryDirection::back); });
  add("navigation.forward", [](HomeScreen& self) { self.moveHistory(HistoryDirection::forward); });
  // A section without a screen gets no command: its keys and menu items say
  // that it is unavailable.
  for (int section = 0; section <= 9; ++section)
    if (home.sectionHasScreen(section))
      add("navigation.section" + std::to_string(section),
          [section](HomeScreen& self) { self.goToSection(section); });
  if (home.sectionHasScreen(state::section::kSearch))
    add("search.global", [](HomeScreen& self) { self.goToSection(state::section::kSearch); });
  add("view.inboxOnly", [](HomeScreen& self) {
    self.setState([&self] {
      self.navigate([](const state::NavigationState& nav) {
        // Goes to section 0 and flips the filter in one step: from section 7 with inboxOnly false
        // to section 0 with it true.
        return nav.copyWith({.section = 0, .inboxOnly = !nav.inboxOnly});
      });
    });
  });
  add("focus.nextPane", [](HomeScreen& self) { self.focusNextPane(); });
  add("notice.closeAll", [](HomeScreen& self) { self.closeAllNotices(); });
  // The help page works with or without a vault; what it runs goes through the registry.
  registrations.push_back(table.add("help.features", [screen, &runner] {
    if (!screen || !screen->mounted()) return;
    ui::showHelpDialog(screen, {[screen](const QString& id) -> QString {
                                  return screen
                                             ? QString::fromStdString(screen->shortcutLabel(id.toStdString()))
                                             : QString();
                                },
                                [screen, &runner](const QString& id) {
                                  // Checked again here, since the screen can go away while the
                                  // dialog is open.
                                  if (screen && screen->mounted()) runner.run(id.toStdString());
                                }});
  }));
  return registrations;
}

}  // namespace qavro::home
