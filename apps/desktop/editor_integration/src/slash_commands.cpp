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
    return !command.enabled || command.enabled();
  } catch (...) {
    return false;
  }
}

std::optional<i18n::QuickInsert> quickInsertOfCommand(const std::string& id) {
  for (const i18n::QuickInsert kind : i18n::allQuickInserts())
    if (i18n::quickInsertCommand(kind) == id) return kind;
  return std::nullopt;
}

}  // namespace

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

std::vector<std::string> commandIdWords(const std::string& commandId) {
  std::vector<std::string> words;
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

std::vector<SlashCommandEntry> slashCommandEntries(const home::CommandList& commands,
                                                   SlashCommandHooks hooks) {
  struct Ranked {
    int rank;
    const home::DesktopCommand* command;
  };
  std::vector<Ranked> kept;
  kept.reserve(commands.size());
  for (const home::DesktopCommand& command : commands)
    if (!leftOutOfSlashMenu(command.id) && availableNow(command))
      kept.push_back({slashCommandRank(command.spec()), &command});
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });

  auto shared = std::make_shared<const SlashCommandHooks>(std::move(hooks));
  std::vector<SlashCommandEntry> entries;
  entries.reserve(kept.size());
  for (const Ranked& ranked : kept) {
    const home::DesktopCommand& command = *ranked.command;
    SlashCommandEntry entry{command.id, command.label, command.shortcut, commandIdWords(command.id), {}};
    if (const std::optional<i18n::QuickInsert> kind = quickInsertOfCommand(command.id)) {
      entry.hint = command.detail.value_or(std::string());
      for (const std::string_view word : i18n::quickInsertSearchWords(*kind))
        entry.keywords.emplace_back(word);
    }
    entry.action = [shared, enabled = command.enabled, action = command.action, label = command.label] {
      const auto step = [&] {
        if (enabled && !enabled()) {
          if (shared->unavailable) shared->unavailable(label);
          return;
        }
        if (action) action();
      };
      if (shared->guard)
        shared->guard(step);
      else
        step();
    };
    entries.push_back(std::move(entry));
  }
  return entries;
}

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
