#pragma once

// What each command of the main window is about and how its effect is taken
// back: a constant catalogue from command id to CommandSpec. The editor's
// slash menu orders commands by their contexts; the palette shows the undo
// text of the selected command.
//
// `commandSpecFor` answers the catalogue entry; ids that the catalogue does
// not list get their CommandSpec from two rules: "navigation.section" plus
// one digit (vault, no stored change) and every "format.style." id (editor,
// undone with the editor's undo). Any other id has none.
//
// Everything here is constant; safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavro::home {

enum class CommandContext { app, vault, document, editor, selection, task, reference };

enum class UndoBehavior { editorUndo, trash, revisionHistory, dedicated, none, confirmed };

struct CommandSpec {
  // Never empty, in the order of CommandContext.
  std::vector<CommandContext> contexts;
  UndoBehavior undo = UndoBehavior::none;
  // The command that reverses this one; only with `dedicated`.
  std::optional<std::string_view> undoCommand;
};

namespace command_catalog {

// The CommandSpec of `commandId`, or none. The pointer refers to a shared
// constant.
const CommandSpec* commandSpecFor(std::string_view commandId);

// The translated description of `undo` ("Mit Rückgängig zurücknehmbar", ...).
std::string undoDescription(UndoBehavior undo);

// The ids the catalogue lists, in catalogue order, and how many distinct
// CommandSpec constants they share (tests check the catalogue against the
// command table).
const std::vector<std::string_view>& catalogueIds();
std::size_t distinctSpecs();

}  // namespace command_catalog
}  // namespace qavro::home
