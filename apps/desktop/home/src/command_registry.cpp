/*
 * Serves lookups and runs from the source that its current owner attached. A finder, when present,
 * answers for one id without building the whole list. Without a source the list is empty and each
 * id is unknown.
 */
#include "desktop_home/command_registry.h"

#include <algorithm>

namespace qavro::home {

void CommandRegistry::attach(const void* owner, Source source, Finder finder) {
  owner_ = owner;
  source_ = std::move(source);
  // A finder without a source is dropped, so find() and all() agree.
  finder_ = source_ ? std::move(finder) : Finder{};
}

void CommandRegistry::detach(const void* owner) {
  // A late detach by an earlier owner must not remove its successor's source.
  if (owner != owner_) return;
  owner_ = nullptr;
  source_ = {};
  finder_ = {};
}

CommandList CommandRegistry::all() const { return source_ ? source_() : CommandList{}; }

std::optional<DesktopCommand> CommandRegistry::find(const std::string& commandId) const {
  if (finder_) return finder_(commandId);
  CommandList commands = all();
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const DesktopCommand& command) { return command.id == commandId; });
  if (found == commands.end()) return std::nullopt;
  return std::move(*found);
}

CommandOutcome CommandRegistry::run(const std::string& commandId) const {
  const std::optional<DesktopCommand> command = find(commandId);
  if (!command) return CommandOutcome::unknown;
  if (!command->enabled || !command->enabled()) return CommandOutcome::unavailable;
  command->action();
  return CommandOutcome::ran;
}

}  // namespace qavro::home
