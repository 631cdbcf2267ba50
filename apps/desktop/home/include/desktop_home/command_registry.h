#pragma once

// The window's commands by name. A DesktopCommand is one row of the command
// table: its id, translated label, shortcut text, enabled predicate, action
// and optional detail line. The table is never kept: CommandRegistry asks its
// source for a new one on every request, so labels and details are those of
// the moment and predicates read the live state.
//
// A source may come with a finder that builds the one row of an id as the
// table would list it first (`find` and `run` ask it instead of building
// the whole table). `run` finds the first row with the id, asks its predicate once and calls
// its action only when it holds. It catches nothing; CommandRunner
// (command_runner.h) is the boundary that callers use.
//
// Threads: user-interface thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_home/command_catalog.h"

namespace qavro::home {

struct DesktopCommand {
  std::string id;
  std::string label;
  // The shortcut as the user's profile shows it ("Strg+N"), "" when none.
  std::string shortcut;
  std::function<bool()> enabled;
  std::function<void()> action;
  std::optional<std::string> detail;

  const CommandSpec* spec() const { return command_catalog::commandSpecFor(id); }
};

using CommandList = std::vector<DesktopCommand>;

enum class CommandOutcome { ran, unavailable, unknown };

class CommandRegistry {
 public:
  using Source = std::function<CommandList()>;
  // The first row of `source`'s table with the id, none when there is none.
  using Finder = std::function<std::optional<DesktopCommand>(const std::string& commandId)>;

  // Installs `source` (and `finder`, when given, for the same table) under
  // `owner` (the object whose operation it is); `detach(owner)` removes them
  // only while they are still that owner's.
  void attach(const void* owner, Source source, Finder finder = {});
  void detach(const void* owner);
  bool attached() const { return static_cast<bool>(source_); }

  // A new table on every call; empty without a source.
  CommandList all() const;
  std::optional<DesktopCommand> find(const std::string& commandId) const;
  CommandOutcome run(const std::string& commandId) const;

 private:
  const void* owner_ = nullptr;
  Source source_;
  Finder finder_;
};

}  // namespace qavro::home
