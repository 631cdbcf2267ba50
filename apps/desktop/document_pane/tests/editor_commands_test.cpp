#include "desktop_document_pane/editor_commands.h"

#include <gtest/gtest.h>

namespace qavro::pane {
namespace {

// The entries' ids in order, dividers as "-".
std::vector<std::string> ids(const std::vector<ContextEntry>& entries) {
  std::vector<std::string> out;
  for (const ContextEntry& entry : entries)
    out.push_back(entry.divider() ? "-" : entry.id);
  return out;
}

TEST(EditorContextEntries, OfferTheTableEditsOnlyInATableOfAWritableDocument) {
  struct Case {
    bool writable;
    bool inTable;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> outside{"edit.cut",       "edit.copy", "edit.paste",   "-",
                                         "link.copyBlock", "-",         "block.moveUp", "block.moveDown"};
  const std::vector<std::string> inside{"edit.cut",
                                        "edit.copy",
                                        "edit.paste",
                                        "-",
                                        "link.copyBlock",
                                        "-",
                                        "table.rowAbove",
                                        "table.rowBelow",
                                        "table.columnLeft",
                                        "table.columnRight",
                                        "-",
                                        "table.deleteRow",
                                        "table.deleteColumn",
                                        "table.delete",
                                        "-",
                                        "block.moveUp",
                                        "block.moveDown"};
  const std::vector<std::string> readOnly{"edit.copy", "-", "link.copyBlock"};
  for (const Case& example : {Case{true, false, outside}, Case{true, true, inside},
                              Case{false, false, readOnly}, Case{false, true, readOnly}})
    EXPECT_EQ(ids(editorContextEntries(example.writable, example.inTable)), example.expected)
        << example.writable << example.inTable;
}

TEST(TableCommandList, NamesEachCommandForTheListAndTheMenu) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"table.rowAbove", "Tabelle: Zeile oberhalb einfügen"},
      {"table.rowBelow", "Tabelle: Zeile unterhalb einfügen"},
      {"table.columnLeft", "Tabelle: Spalte links einfügen"},
      {"table.columnRight", "Tabelle: Spalte rechts einfügen"},
      {"table.deleteRow", "Tabelle: Zeile löschen"},
      {"table.deleteColumn", "Tabelle: Spalte löschen"},
      {"table.delete", "Tabelle löschen"},
  };
  ASSERT_EQ(tableCommands().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tableCommands()[i].id, expected[i].first);
    EXPECT_EQ(tableCommands()[i].label, expected[i].second);
    EXPECT_EQ(tableCommand(expected[i].first), &tableCommands()[i]);
  }
  EXPECT_EQ(tableCommand("table.merge"), nullptr);
}

}  // namespace
}  // namespace qavro::pane
