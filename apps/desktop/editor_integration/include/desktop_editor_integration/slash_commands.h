#pragma once

// The command half of the editor's "/" menu: the window's commands that are
// available at the moment the menu opens, editing commands first.
//
// `slashCommandEntries` takes the command table of the acting view (the
// view in which "/" was typed) and
//   - drops "edit.undo", "edit.redo", every "format.style." command (the
//     menu's block entries set styles) and every command whose predicate
//     answers false now (or throws);
//   - ranks the rest by the contexts of their catalogue entry: 0 with any of
//     editor, selection, task or reference; 1 with document; 2 otherwise
//     (no catalogue entry: 2); a stable sort keeps the table's order within
//     a rank;
//   - gives each entry the command's id and label, as hint the detail line
//     for a quick insert ("insert.date", ...) and the shortcut for every
//     other command, and as keywords the pieces of the id split at "." and
//     "_", followed by the quick insert's own search words.
// The entry's action asks the command's predicate again and runs its action
// only when it holds; otherwise it calls `unavailable` with the command's
// label (the status line's "{0}: gerade nicht verfügbar"). Failures of the
// predicate or action are left to the `guard` the caller hands in (the
// command runner's exception boundary).
//
// Pure over the table; user-interface thread only (the actions run the
// window's commands).

#include <functional>
#include <string>
#include <vector>

#include "desktop_home/command_registry.h"

namespace qavro::editor_integration {

struct SlashCommandEntry {
  std::string id;
  std::string label;
  std::string hint;  // empty: none
  std::vector<std::string> keywords;
  std::function<void()> action;
};

// 0, 1 or 2 as above.
int slashCommandRank(const home::CommandSpec* spec);

// The pieces of a command id between "." and "_", empty pieces dropped.
std::vector<std::string> commandIdWords(const std::string& commandId);

struct SlashCommandHooks {
  // Runs a step inside the caller's exception boundary; empty: runs it as is.
  std::function<void(const std::function<void()>&)> guard;
  // Told the label of a command that became unavailable before it ran.
  std::function<void(const std::string& label)> unavailable;
};

// Keeps `commands` (moved in) alive while any entry's action lives.
std::vector<SlashCommandEntry> slashCommandEntries(home::CommandList commands, SlashCommandHooks hooks = {});

// Runs the first command of `commands` with `commandId` when its predicate
// holds, else tells `unavailable` its label (the format bar's and the
// toolbar's buttons); false for an id the table does not hold. Failures of
// the predicate or the action reach the caller.
bool runListedCommand(const home::CommandList& commands, const std::string& commandId,
                      const std::function<void(const std::string& label)>& unavailable);

}  // namespace qavro::editor_integration
