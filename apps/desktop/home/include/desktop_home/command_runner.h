#pragma once

// The one road of every command of the main window: shortcuts, the host's
// application menu ("command" calls and `--command ID`), the toolbar, the
// help page and the palette all run a command by id through
// `CommandRunner::runCommand`, which asks the registry (a table built for the
// command target: the second view's session while its editor last had the
// focus, else the main view's).
//
// `runCommand` is an exception boundary: a predicate or action that throws
// is described (which logs "ui_error") and its text shown in the status line;
// it never reaches the caller. An unavailable command shows "{0}: gerade
// nicht verfügbar" with its label unless `quiet`; an unknown id (empty,
// overlong or not in the table) runs and shows nothing.
//
// "commands.open" is no command of the table: `run` opens the palette with
// it, and `available` answers whether a palette is installed.
//
// Threads: user-interface thread only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_home/command_host.h"
#include "desktop_home/command_registry.h"
#include "desktop_home/home_services.h"

namespace qavro::home {

struct CommandRunnerHooks {
  // The status line.
  std::function<void(const std::string& message)> status;
  // The user text of a failure (and its "ui_error" line).
  std::function<std::string(std::exception_ptr failure)> describe;
  // The session commands act on now.
  std::function<ActingSession()> commandTarget;
  // Opens the palette.
  std::function<void()> openPalette;
};

class CommandRunner final : public Commands {
 public:
  static constexpr const char* kOpenPalette = "commands.open";

  CommandRunner() = default;
  // The window's host and hooks; until then the registry has no source.
  void attach(std::shared_ptr<CommandHost> host, CommandRunnerHooks hooks);

  CommandRegistry& registry() { return registry_; }
  // The table bound to the command target.
  CommandList commandsForFocusedDocument() const;
  // Its row `commandId` alone; none for an id not in the table.
  std::optional<DesktopCommand> commandForFocusedDocument(const std::string& commandId) const;
  // The table bound to `acting` (the view a menu was opened in); empty
  // before `attach`.
  CommandList commandsFor(const ActingSession& acting) const;
  void runCommand(const std::string& commandId, bool quiet = false);
  // Runs `step` inside the same boundary (the palette's chosen command).
  void guarded(const std::function<void()>& step);

  // Commands
  void installSource() override;
  void removeSource() override;
  void run(const std::string& commandId) override;
  void runQuietly(const std::string& commandId) override;
  bool available(const std::string& commandId) const override;

 private:
  // The session commands act on now: the hooks' command target, else the main view.
  ActingSession target() const;

  std::shared_ptr<CommandHost> host_;
  CommandRunnerHooks hooks_;
  CommandRegistry registry_;
  bool sourceWanted_ = false;
};

}  // namespace qavro::home
