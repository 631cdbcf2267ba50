/*
 * Checks three groups of free functions of the document pane with fixed inputs: the reading of a
 * due's date, the make-up of the editor's context menu and the lookup of table commands. The date
 * test takes QDate as its reference, while the menu and command tests compare with lists written
 * out in full, so a changed id, label or order has to be changed here too. The functions take
 * plain values, so no editor is set up.
 */
#include "desktop_document_pane/editor_commands.h"

#include <gtest/gtest.h>

#include <QDate>

namespace qavro::pane {
namespace {

// The entries' ids in order, dividers as "-".
std::vector<std::string> entryIds(const std::vector<ContextEntry>& entries) {
  std::vector<std::string> out;
  // The divider question comes first, so whatever id a divider carries does not matter here.
  for (const ContextEntry& entry : entries)
    out.push_back(entry.divider() ? "-" : entry.id);
  return out;
}

// A due's date reads as Qt's own ISO date reading read it, except for texts
// that are no yyyy-mm-dd at all, which Qt took by their first ten
// characters.
TEST(DueDate, ReadsTheDaysQtReadAndNoOtherText) {
  const auto dueOn = [](const char* date) {
    return vardle::Json::object({{"kind", "date"}, {"date", date}, {"timeZone", "Europe/Berlin"}});
  };
  // The expected value is computed from Qt, not listed: 2024-02-29 and 2000-02-29 are leap days,
  // while 2026-02-29 and 1900-02-29 name no day and must give nullopt. Texts with a wrong digit
  // count, such as 2026-1-31, must come out as Qt has them too.
  for (const char* text : {"2026-01-31", "2024-02-29", "2026-02-29", "1900-02-29", "2000-02-29", "0001-01-01",
                           "9999-12-31", "0000-01-01", "2026-13-01", "2026-00-10", "2026-04-31", "2026-01-00",
                           "2026-1-31", "26-01-31", "2026-01-3", "2026-01-311", "", "2026"}) {
    const QDate qt = QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    EXPECT_EQ(dueDateOf(dueOn(text)), qt.isValid() ? std::optional<QDate>(qt) : std::nullopt) << text;
  }
  for (const char* other : {"2026/01/31", "2026.01.31", "2026-01-31T10:00:00Z", "2026-01-31 ", "2026-01-31x"})
    EXPECT_EQ(dueDateOf(dueOn(other)), std::nullopt) << other;
  // The kind outranks the date: a real day under "none" still gives no due date.
  EXPECT_EQ(dueDateOf(vardle::Json::object({{"kind", "none"}, {"date", "2026-01-31"}})), std::nullopt);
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
  // Without write access the table flag changes nothing, so both read-only cases expect this same
  // list.
  const std::vector<std::string> readOnly{"edit.copy", "-", "link.copyBlock"};
  for (const Case& example : {Case{true, false, outside}, Case{true, true, inside},
                              Case{false, false, readOnly}, Case{false, true, readOnly}})
    EXPECT_EQ(entryIds(editorContextEntries(example.writable, example.inTable)), example.expected)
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
  // The sizes must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(tableCommands().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tableCommands()[i].id, expected[i].first);
    EXPECT_EQ(tableCommands()[i].label, expected[i].second);
    // Pointers are compared, so the lookup has to return the element inside the list itself, and
    // tableCommands() has to hand out the same list on each call.
    EXPECT_EQ(tableCommand(expected[i].first), &tableCommands()[i]);
  }
  // An id outside the list gives null, so a caller has to check before using the result.
  EXPECT_EQ(tableCommand("table.merge"), nullptr);
}

}  // namespace
}  // namespace qavro::pane
