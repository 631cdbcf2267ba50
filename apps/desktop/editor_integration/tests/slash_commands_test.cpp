/*
 * Checks how a table of desktop commands becomes the entries of the slash menu: which rows are
 * dropped, how the others are ranked, what keywords and hint an entry carries and what happens
 * when it runs. The tests build rows with command(), pass them to slashCommandEntries and compare
 * the resulting ids through idsOf. Ranks come from the contexts that the home command catalogue
 * holds for an id, so a change to the catalogue can change the expected order here.
 */
#include "desktop_editor_integration/slash_commands.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop_i18n/quick_inserts.h"

namespace qavro::editor_integration {
namespace {

using home::CommandContext;
using home::DesktopCommand;

// An id without a spec gives false just like a spec that lacks the context, so a false answer does
// not prove that the catalogue knows the id.
bool hasContext(const std::string& id, CommandContext context) {
  const home::CommandSpec* spec = home::command_catalog::commandSpecFor(id);
  return spec && std::find(spec->contexts.begin(), spec->contexts.end(), context) != spec->contexts.end();
}

// The action keeps the raw pointer `ran`, so that vector must outlive the row and the entries made
// from it; with null the action does nothing. The shortcut takes the first letter of the id:
// "link.copy_block_now" gives "Strg+l".
DesktopCommand command(std::string id, std::vector<std::string>* ran = nullptr, bool enabled = true) {
  DesktopCommand row;
  row.label = "Label " + id;
  row.shortcut = "Strg+" + id.substr(0, 1);
  row.enabled = [enabled] { return enabled; };
  row.action = [ran, id] {
    if (ran) ran->push_back(id);
  };
  // Moved last, because the label, the shortcut and the action's capture above still read id.
  row.id = std::move(id);
  return row;
}

std::vector<std::string> idsOf(const std::vector<SlashCommandEntry>& entries) {
  std::vector<std::string> ids;
  for (const SlashCommandEntry& entry : entries)
    ids.push_back(entry.id);
  return ids;
}

TEST(SlashCommands, TheCatalogueContextsRankEditorBeforeDocumentBeforeVaultCommands) {
  // The catalogue's own contexts of the ids used below.
  ASSERT_TRUE(hasContext("format.bold", CommandContext::editor));
  ASSERT_TRUE(hasContext("table.rowAbove", CommandContext::editor));
  ASSERT_TRUE(hasContext("document.trash", CommandContext::document));
  ASSERT_FALSE(hasContext("help.features", CommandContext::document));
  ASSERT_FALSE(hasContext("help.features", CommandContext::editor));

  // Vault-wide first, editor last in the table: the menu turns them round
  // and keeps the table's order within a rank.
  const home::CommandList table{command("help.features"), command("document.trash"), command("unknown.thing"),
                                command("table.rowAbove"), command("format.bold")};
  // The rows have the ranks 2, 1, 2, 0, 0. Equal ranks keep the table's order, so table.rowAbove
  // stays before format.bold and help.features before unknown.thing.
  EXPECT_EQ(idsOf(slashCommandEntries(table)),
            (std::vector<std::string>{"table.rowAbove", "format.bold", "document.trash", "help.features",
                                      "unknown.thing"}));
}

TEST(SlashCommands, RankOfEachContext) {
  using C = CommandContext;
  struct Case {
    std::vector<C> contexts;
    int rank;
  };
  // The lowest rank among a spec's contexts wins, wherever it stands in the list: document with
  // task gives 0, and app with document gives 1.
  const Case cases[] = {
      {{C::editor}, 0},
      {{C::selection}, 0},
      {{C::task}, 0},
      {{C::reference}, 0},
      {{C::document, C::task}, 0},
      {{C::document}, 1},
      {{C::vault}, 2},
      {{C::app}, 2},
      {{C::app, C::document}, 1},
  };
  for (const Case& c : cases) {
    const home::CommandSpec spec{c.contexts};
    EXPECT_EQ(slashCommandRank(&spec), c.rank);
  }
  // A command without a spec ranks with the vault and app commands instead of being dropped.
  EXPECT_EQ(slashCommandRank(nullptr), 2);
}

TEST(SlashCommands, UndoRedoStylesAndUnavailableCommandsAreLeftOut) {
  DesktopCommand throwing = command("document.rename");
  // An enabled callback that throws counts as unavailable; the exception must not leave
  // slashCommandEntries, or one bad row would cost the user the whole menu.
  throwing.enabled = []() -> bool { throw std::runtime_error("gone"); };
  // Undo and redo are left out by id and the styles by their prefix. edit.copy shows that the
  // "edit." prefix alone excludes nothing.
  const home::CommandList table{command("edit.undo"),
                                command("edit.redo"),
                                command("format.style.heading1"),
                                command("format.style.paragraph"),
                                command("block.insertDivider", nullptr, false),
                                throwing,
                                command("edit.copy")};
  EXPECT_EQ(idsOf(slashCommandEntries(table)), std::vector<std::string>{"edit.copy"});
  EXPECT_TRUE(slashCommandEntries({}).empty());
}

TEST(SlashCommands, KeywordsAreTheIdsPiecesAndTheQuickInsertsWords) {
  DesktopCommand date = command("insert.date");
  date.detail = "20.12.2026";
  const home::CommandList table{date, command("link.copy_block_now")};
  const std::vector<SlashCommandEntry> entries = slashCommandEntries(table);
  ASSERT_EQ(entries.size(), 2u);
  // Picked by id, so that this test does not depend on the ranks of the two commands.
  const SlashCommandEntry& link = entries[0].id == "link.copy_block_now" ? entries[0] : entries[1];
  const SlashCommandEntry& quick = entries[0].id == "insert.date" ? entries[0] : entries[1];
  // The id is split at dots and at underscores alike.
  EXPECT_EQ(link.keywords, (std::vector<std::string>{"link", "copy", "block", "now"}));
  EXPECT_EQ(link.hint, "Strg+l");
  EXPECT_EQ(link.label, "Label link.copy_block_now");
  // A quick insert shows its detail, not its shortcut, and adds its own words.
  EXPECT_EQ(quick.hint, "20.12.2026");
  // The order counts: first the pieces of the id, then the translated search words.
  std::vector<std::string> words{"insert", "date"};
  for (const std::string_view word : i18n::quickInsertSearchWords(i18n::QuickInsert::date))
    words.emplace_back(word);
  EXPECT_EQ(quick.keywords, words);
  // Without this check the comparison above would also pass if the quick insert had no search
  // words at all.
  EXPECT_GT(quick.keywords.size(), 2u);
  // Without a detail the hint stays empty.
  EXPECT_EQ(slashCommandEntries({command("insert.week")}).front().hint, "");
  // Leading, trailing and doubled separators yield no empty pieces.
  EXPECT_EQ(commandIdWords("..a__b."), (std::vector<std::string>{"a", "b"}));
}

TEST(SlashCommands, AnEntryAsksAgainWhenItRunsAndReportsAnUnavailableCommand) {
  std::vector<std::string> ran;
  std::vector<std::string> unavailable;
  int guarded = 0;
  bool available = true;
  DesktopCommand divider = command("block.insertDivider", &ran);
  // Captured by reference, so the test can switch the command off after the entry has been built.
  divider.enabled = [&available] { return available; };
  const std::vector<SlashCommandEntry> entries = slashCommandEntries(
      {divider},
      SlashCommandHooks{.guard =
                            [&guarded](const std::function<void()>& step) {
                              // The hook has to call step itself; a guard that did not would keep
                              // the action from running.
                              ++guarded;
                              step();
                            },
                        .unavailable = [&](const std::string& label) { unavailable.push_back(label); }});
  ASSERT_EQ(entries.size(), 1u);
  entries[0].action();
  EXPECT_EQ(ran, std::vector<std::string>{"block.insertDivider"});
  // The vault turned read-only while the menu was open.
  available = false;
  entries[0].action();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(unavailable, std::vector<std::string>{"Label block.insertDivider"});
  // The guard wraps the refused run as well, so it counts 2 although the command ran once.
  EXPECT_EQ(guarded, 2);
}

TEST(SlashCommands, TwoHundredCommandsKeepTheirOrderWithinEachRank) {
  // The lambda returns its static vector, so the reference stays valid after the call.
  const std::vector<std::string>& catalogue = [] {
    static std::vector<std::string> ids;
    for (const std::string_view id : home::command_catalog::catalogueIds())
      ids.emplace_back(id);
    return ids;
  }();
  home::CommandList table;
  // Steps of 37 take the ids out of catalogue order: indexes 0, 37, 74 and so on, modulo the
  // catalogue's size. Ids may repeat, and repeated rows must all survive. The catalogue must not
  // be empty, since its size is the divisor.
  for (std::size_t i = 0; table.size() < 200; ++i)
    table.push_back(command(catalogue[(i * 37) % catalogue.size()]));
  const std::vector<SlashCommandEntry> entries = slashCommandEntries(table);
  // The model: each rank's commands in table order, ranks ascending.
  std::vector<std::string> expected;
  // Three plain passes over the table build the expected order without sorting. The model calls
  // slashCommandRank itself, so it proves the order and the filtering, while the rank values are
  // covered by RankOfEachContext.
  for (int rank = 0; rank <= 2; ++rank)
    for (const DesktopCommand& row : table)
      if (row.id != "edit.undo" && row.id != "edit.redo" && !row.id.starts_with("format.style.") &&
          slashCommandRank(row.spec()) == rank)
        expected.push_back(row.id);
  EXPECT_EQ(idsOf(entries), expected);
}

}  // namespace
}  // namespace qavro::editor_integration
