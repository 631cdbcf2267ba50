// The frame's rules without widgets: toolbar forms, collapse, sidebar
// entries, percent text, overflow rows and the status icon's generation.

#include <gtest/gtest.h>

#include "desktop_frame/frame_rules.h"
#include "desktop_i18n/l10n.h"

namespace qavro::frame {
namespace {

// Checks the pure functions from which the frame's widgets take their layout and texts, mostly
// with tables of inputs on both sides of a limit. They work on plain values, so no window or
// application object is needed. Positions in the returned lists matter here: several tests read a
// row by its place after asserting the size. Expected texts go through l10n::tr, the saved view's
// own name and the percentages aside.
TEST(ToolbarForms, SwitchAtTheEffectiveWidths) {
  struct Case {
    int width;
    double scale;
    ToolbarForms forms;
  };
  // 1495 / 1.3 is 1150 and 1625 / 1.3 is 1250, so these two land exactly on a limit, and a result
  // rounded just below it would fail. The second and third form switch together at 1150.
  const Case cases[] = {
      {1049, 1.0, {false, false, false, false}},
      {1050, 1.0, {true, false, false, false}},
      {1149, 1.0, {true, false, false, false}},
      {1150, 1.0, {true, true, true, false}},
      {1249, 1.0, {true, true, true, false}},
      {1250, 1.0, {true, true, true, true}},
      // 1300 / 1.15 is about 1130: only new note as text.
      {1300, 1.15, {true, false, false, false}},
      // 1300 / 1.3 is 1000: every action an icon.
      {1300, 1.3, {false, false, false, false}},
      {1495, 1.3, {true, true, true, false}},
      {1625, 1.3, {true, true, true, true}},
      // A scale below 1 counts as 1.
      {1049, 0.9, {false, false, false, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolbarForms(effectiveWidth(c.width, c.scale)), c.forms) << c.width << " at " << c.scale;
}

TEST(SidebarCollapse, TheWidthForcesItBelow700) {
  EXPECT_TRUE(sidebarCollapsed(699, false));
  EXPECT_TRUE(sidebarCollapsed(699, true));
  EXPECT_FALSE(sidebarCollapsed(700, false));
  EXPECT_TRUE(sidebarCollapsed(700, true));
}

// Ten views are given and eight are taken: 11 fixed entries and 8 views make 19.
TEST(SidebarEntries, FixedOrderGroupBreaksAndAtMostEightSavedViews) {
  std::vector<std::optional<std::string>> views(10);
  views[0] = "Offene Fragen";
  const std::vector<SidebarEntry> entries = sidebarEntries({}, views);
  ASSERT_EQ(entries.size(), 19u);
  // An entry's index is its identity, not its place: 9 stands before 7. From place 10 on the two
  // agree again, so entries[11] is the first saved view.
  const int order[] = {0, 1, 2, 3, 4, 5, 6, 9, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].index, order[i]);
    const bool groupBreak = order[i] == 3 || order[i] == 7 || order[i] == 10;
    EXPECT_EQ(entries[i].gapAbove, groupBreak ? 10 : 0) << order[i];
  }
  EXPECT_EQ(entries[11].label, "Offene Fragen");
  // A view without a name still gets a row, with a general label and a short title.
  EXPECT_EQ(entries[12].label, l10n::tr("Suchansicht"));
  EXPECT_EQ(entries[12].shortTitle, l10n::tr("Gespeicherte Ansicht"));
}

TEST(SidebarEntries, CountsShowAlsoAtZeroExceptForConflicts) {
  SidebarCounts counts;
  counts.people = 0;
  counts.conflicts = 0;
  std::vector<SidebarEntry> entries = sidebarEntries(counts, {});
  // Searches by index, since places differ from it. It holds entries by reference, so it also sees
  // the list assigned later. An unknown index gives an empty text, which fails the comparison.
  auto label = [&](int index) {
    for (const SidebarEntry& entry : entries)
      if (entry.index == index) return entry.label;
    return std::string();
  };
  EXPECT_EQ(label(3), l10n::tr("Personen ({0})", {0}));
  EXPECT_EQ(label(2), l10n::tr("Konflikte"));
  // A count whose read model is missing shows the short title.
  EXPECT_EQ(label(1), l10n::tr("Aufgaben"));
  counts.conflicts = 1;
  entries = sidebarEntries(counts, {});
  EXPECT_EQ(label(2), l10n::tr("Konflikte ({0})", {1}));
}

TEST(SectionTitle, DocumentsAlsoOutsideTheSections) {
  EXPECT_EQ(sectionTitle(0), l10n::tr("Dokumente"));
  // 12 is the index of a saved view and -1 of nothing; both fall back to the documents.
  EXPECT_EQ(sectionTitle(12), l10n::tr("Dokumente"));
  EXPECT_EQ(sectionTitle(-1), l10n::tr("Dokumente"));
  EXPECT_EQ(sectionTitle(9), l10n::tr("Graph"));
  EXPECT_EQ(sectionTitle(7), l10n::tr("Suche"));
}

TEST(PercentText, RoundsDown) {
  // An unknown progress gives an empty text. The separator is part of the result, so the text can
  // be appended as it is.
  EXPECT_EQ(percentText(std::nullopt), "");
  EXPECT_EQ(percentText(0.427), " · 42 %");
  // Rounding to the nearest would show 100 % before the work is finished.
  EXPECT_EQ(percentText(0.999), " · 99 %");
  EXPECT_EQ(percentText(1.0), " · 100 %");
  EXPECT_EQ(percentText(0.0), " · 0 %");
}

TEST(OverflowRows, GroupsStandTogetherAndKeysDefaultToTheLabel) {
  const std::vector<OverflowRow> rows = overflowRows();
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0].key, "action-" + l10n::tr("Jetzt speichern"));
  EXPECT_EQ(rows[1].key, "action-new-from-template");
  EXPECT_EQ(rows[12].commandId, "settings.appearance");
  // Four groups that each stand together give three changes between neighbouring rows; a group
  // split in two would add one.
  int groupChanges = 0;
  for (std::size_t i = 1; i < rows.size(); ++i)
    groupChanges += rows[i].group != rows[i - 1].group;
  EXPECT_EQ(groupChanges, 3);
}

TEST(StatusIcon, LockWinsOverDirtyAndTheGenerationCountsChanges) {
  // The checks go from strongest to weakest: no vault, then read-only, then dirty, then saved.
  EXPECT_EQ(statusIcon(false, true, true), StatusIcon::noVault);
  EXPECT_EQ(statusIcon(true, true, true), StatusIcon::readOnly);
  EXPECT_EQ(statusIcon(true, false, true), StatusIcon::dirty);
  EXPECT_EQ(statusIcon(true, false, false), StatusIcon::saved);
  StatusIconGeneration generation;
  EXPECT_EQ(generation.next(true, false, false), 1);
  // The same state again keeps the number. Returning to saved gives 3 and not 1, because changes
  // are counted and not states.
  EXPECT_EQ(generation.next(true, false, false), 1);
  EXPECT_EQ(generation.next(true, false, true), 2);
  EXPECT_EQ(generation.next(true, false, false), 3);
}

}  // namespace
}  // namespace qavro::frame
