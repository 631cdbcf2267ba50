/*
 * Builds the slash menu from the desktop's command list and runs commands by id. Commands that are
 * excluded or currently unavailable are filtered out, the rest are ordered by how closely they
 * relate to editing, and each becomes an entry with search words, hint and action. All entries of
 * a list share one table that owns the commands and hooks, so an action still works after the
 * caller's list is gone. Availability is asked once for the list and again when a command runs.
 */
#include "desktop_editor_integration/slash_commands.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "desktop_i18n/quick_inserts.h"

namespace qavro::editor_integration {

namespace {

bool leftOutOfSlashMenu(const std::string& id) {
  return id == "edit.undo" || id == "edit.redo" || id.starts_with("format.style.");
}

bool availableNow(const home::DesktopCommand& command) {
  try {
    // A command without a check is available. One whose check throws is left out, so it cannot
    // spoil the whole menu.
    return !command.enabled || command.enabled();
  } catch (...) {
    return false;
  }
}

std::optional<i18n::QuickInsert> quickInsertOfCommand(const std::string& id) {
  if (!id.starts_with("insert.")) return std::nullopt;
  for (const i18n::QuickInsert kind : i18n::allQuickInserts())
    if (i18n::quickInsertCommand(kind) == id) return kind;
  return std::nullopt;
}

}  // namespace

// Lower ranks come first. A command with both an editor and a document context gets 0, because the
// editing contexts are tested first; one without a spec goes last.
int slashCommandRank(const home::CommandSpec* spec) {
  if (spec == nullptr) return 2;
  using C = home::CommandContext;
  const auto has = [&](C context) {
    return std::find(spec->contexts.begin(), spec->contexts.end(), context) != spec->contexts.end();
  };
  if (has(C::editor) || has(C::selection) || has(C::task) || has(C::reference)) return 0;
  if (has(C::document)) return 1;
  return 2;
}

// "insert.task_list" gives "insert", "task" and "list". Empty pieces are dropped, so doubled or
// trailing separators add nothing.
std::vector<std::string> commandIdWords(const std::string& commandId) {
  std::vector<std::string> words;
  words.reserve(4);
  std::string word;
  for (const char c : commandId) {
    if (c == '.' || c == '_') {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

namespace {

// What every entry's action reads: the table the list was built from and
// the caller's hooks, held once for the whole list; each entry points at
// its slot through a pointer that shares the whole table's ownership.
struct SlashCommandTable {
  struct Slot {
    const home::DesktopCommand* command;
    const SlashCommandHooks* hooks;
  };
  home::CommandList commands;
  SlashCommandHooks hooks;
  std::vector<Slot> slots;
};

void runSlashSlot(const SlashCommandTable::Slot& slot) {
  const home::DesktopCommand& command = *slot.command;
  const SlashCommandHooks& hooks = *slot.hooks;
  // The check sits inside the step, so it runs when the guard calls it and sees the state of that
  // moment.
  const auto step = [&] {
    if (command.enabled && !command.enabled()) {
      if (hooks.unavailable) hooks.unavailable(command.label);
      return;
    }
    if (command.action) command.action();
  };
  if (hooks.guard)
    hooks.guard(step);
  else
    step();
}

}  // namespace

std::vector<SlashCommandEntry> slashCommandEntries(home::CommandList commands, SlashCommandHooks hooks) {
  struct Ranked {
    int rank;
    std::size_t index;
  };
  // Indexes are sorted instead of commands, and equal ranks keep their list order: ranks 2, 0, 2,
  // 0 give the order 1, 3, 0, 2.
  std::vector<Ranked> kept;
  kept.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (!leftOutOfSlashMenu(commands[i].id) && availableNow(commands[i]))
      kept.push_back({slashCommandRank(commands[i].spec()), i});
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });

  auto table = std::make_shared<SlashCommandTable>();
  table->commands = std::move(commands);
  table->hooks = std::move(hooks);
  // Entries keep pointers to slots. Without this reserve a growing vector would move the slots and
  // leave those pointers dangling.
  table->slots.reserve(kept.size());
  std::vector<SlashCommandEntry> entries;
  entries.reserve(kept.size());
  for (const Ranked& ranked : kept) {
    home::DesktopCommand& command = table->commands[ranked.index];
    SlashCommandEntry& entry = entries.emplace_back();
    entry.keywords = commandIdWords(command.id);
    if (const std::optional<i18n::QuickInsert> kind = quickInsertOfCommand(command.id)) {
      entry.hint = command.detail.value_or(std::string());
      for (const std::string_view word : i18n::quickInsertSearchWords(*kind))
        entry.keywords.emplace_back(word);
    } else {
      entry.hint = command.shortcut;
    }
    // The action needs no id: the table gives it up.
    entry.id = std::move(command.id);
    entry.label = command.label;
    const SlashCommandTable::Slot& slot =
        table->slots.emplace_back(SlashCommandTable::Slot{&command, &table->hooks});
    // The pointer aims at the slot but shares ownership of the table, so one surviving entry keeps
    // commands and hooks alive.
    entry.action = [at = std::shared_ptr<const SlashCommandTable::Slot>(table, &slot)] { runSlashSlot(*at); };
  }
  return entries;
}

// False only if the id is not in the list. A disabled command still returns true, after its label
// went to the unavailable hook.
bool runListedCommand(const home::CommandList& commands, const std::string& commandId,
                      const std::function<void(const std::string& label)>& unavailable) {
  const auto found = std::find_if(commands.begin(), commands.end(), [&](const home::DesktopCommand& command) {
    return command.id == commandId;
  });
  if (found == commands.end()) return false;
  if (found->enabled && !found->enabled()) {
    if (unavailable) unavailable(found->label);
  } else if (found->action) {
    found->action();
  }
  return true;
}

}  // namespace qavro::editor_integration
