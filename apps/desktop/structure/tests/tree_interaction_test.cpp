/*
 * Checks what keys, clicks, drags and scrolling do with the rows of the tree, and which entities
 * count as overdue or quiet. Rows are written by hand, so the row builder plays no part. A key
 * press is handled in two steps: structureKey names an effect and a row index, and the caller
 * carries it out, as the selection test does by passing the row on to TreeSelection. TreeSelection
 * answers with row keys, which stay meaningful when indexes shift. The health and review tests
 * pass the current time as an argument, so fixed dates can be expected.
 */
#include "desktop_structure/tree_interaction.h"

#include <gtest/gtest.h>

#include "desktop_structure/structure_health.h"

namespace qavro::document_structure {
namespace {

// Fills StructureRow by position, so the argument order has to follow the order of its fields. The
// count is 0 and the last flag false, since no test here depends on them.
StructureRow row(std::string key, StructureKind kind, std::string id, int depth, MaybeId owner,
                 bool expandable = false, bool expanded = false) {
  return {std::move(key), kind, std::move(id), depth, std::move(owner), expandable, expanded, 0, false};
}

// section:projects / project P (open) / document D (closed, has child) /
// done group / project Q ; section:unfiled / document U
Rows sample() {
  using K = StructureKind;
  // Tests use positions in this list as cursors: 0 inbox document, 1 projects, 2 P, 3 D, 4 E, 5
  // done group, 6 Q, 7 unfiled, 8 U. A row inserted in the middle shifts the expected numbers
  // below.
  return {
      row("taskInbox/d:I", K::document, "I", 0, {}),
      row("s:projects", K::section, "projects", 0, {}, true, true),
      row("s:projects/p:P", K::project, "P", 1, "s:projects", true, true),
      row("s:projects/p:P/d:D", K::document, "D", 2, "s:projects/p:P", true, false),
      row("s:projects/p:P/d:E", K::document, "E", 2, "s:projects/p:P"),
      row("s:projects/done", K::done, "projects", 1, "s:projects", true, true),
      row("s:projects/done/p:Q", K::project, "Q", 2, "s:projects/done", true, false),
      row("s:unfiled", K::section, "unfiled", 0, {}, true, true),
      row("s:unfiled/d:U", K::document, "U", 1, "s:unfiled"),
  };
}

Modifiers none() { return {}; }
Modifiers shift() { return {.shift = true}; }
Modifiers ctrl() { return {.control = true}; }
Modifiers alt() { return {.alt = true}; }

TEST(StructureKeys, RulesInOrder) {
  const Rows rows = sample();
  using E = KeyEffect;
  using T = TreeKey;
  // The expected outcome pairs an effect with a row index. A key that passes gives ignored with
  // row 0 wherever the cursor is, whereas none, as for right on a leaf, keeps the cursor's row.
  struct Case {
    const char* name;
    std::optional<std::size_t> cursor;
    bool selectionEmpty;
    TreeKey key;
    Modifiers modifiers;
    KeyOutcome expected;
  };
  // Numbers in the names give the order of the rules, and the first match decides. Control with
  // the menu key opens the document menu by rule 2, and control with shift and up extends by rule
  // 5, although rule 6 passes on keys held with control. Right on an open row goes to the next
  // index, its first child; left goes to the owner, so from Q at 6 to the done group at 5.
  const std::vector<Case> cases = {
      {"no cursor: down", std::nullopt, true, T::down, none(), {E::moveCursor, 0}},
      {"no cursor: shift up", std::nullopt, true, T::up, shift(), {E::moveCursor, 0}},
      {"no cursor: other keys pass", std::nullopt, true, T::enter, none(), {E::ignored, 0}},
      {"1 ctrl+N on a project", 2, true, T::n, ctrl(), {E::newNote, 2}},
      {"1 ctrl+N on a closed project in a done group", 6, true, T::n, ctrl(), {E::newNote, 6}},
      {"1 ctrl+N on a document passes", 3, true, T::n, ctrl(), {E::ignored, 0}},
      {"1 N alone passes", 2, true, T::n, none(), {E::ignored, 0}},
      {"2 menu key on a document", 3, true, T::menu, ctrl(), {E::documentMenu, 3}},
      {"2 shift+F10 on a document", 8, true, T::f10, shift(), {E::documentMenu, 8}},
      {"3 menu key on an entity", 2, true, T::menu, none(), {E::entityMenu, 2}},
      {"3 F10 without shift passes", 2, true, T::f10, none(), {E::ignored, 0}},
      {"menu key on a section passes", 1, true, T::menu, none(), {E::ignored, 0}},
      {"4 escape clears a selection", 3, false, T::escape, none(), {E::clearSelection, 3}},
      {"4 escape without a selection passes", 3, true, T::escape, none(), {E::ignored, 0}},
      {"5 shift+down extends", 3, true, T::down, shift(), {E::extend, 4}},
      {"5 shift+up at the top clamps",
       0,
       true,
       T::up,
       Modifiers{.shift = true, .control = true},
       {E::extend, 0}},
      {"6 ctrl+down passes", 3, true, T::down, ctrl(), {E::ignored, 0}},
      {"6 alt+enter passes", 3, true, T::enter, alt(), {E::ignored, 0}},
      {"7 down", 3, true, T::down, none(), {E::moveCursor, 4}},
      {"7 down on the last row stays", 8, true, T::down, none(), {E::moveCursor, 8}},
      {"8 up on the first row stays", 0, true, T::up, none(), {E::moveCursor, 0}},
      {"9 home", 5, true, T::home, none(), {E::moveCursor, 0}},
      {"10 end", 2, true, T::end, none(), {E::moveCursor, 8}},
      {"11 right on a closed row opens", 3, true, T::right, none(), {E::toggle, 3}},
      {"11 right on an open row goes to its first child", 2, true, T::right, none(), {E::moveCursor, 3}},
      {"11 right on a leaf does nothing", 4, true, T::right, none(), {E::none, 4}},
      {"12 left on an open row closes", 2, true, T::left, none(), {E::toggle, 2}},
      {"12 left on a closed row goes to its owner", 3, true, T::left, shift(), {E::moveCursor, 2}},
      {"12 left on a done group's child goes to the group", 6, true, T::left, none(), {E::moveCursor, 5}},
      {"12 left on the task inbox row does nothing", 0, true, T::left, none(), {E::none, 0}},
      {"13 enter on a section toggles", 1, true, T::enter, none(), {E::toggle, 1}},
      {"13 space on a document opens", 4, true, T::space, shift(), {E::open, 4}},
      {"14 other keys pass", 4, true, T::other, none(), {E::ignored, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(structureKey(rows, c.cursor, c.selectionEmpty, c.key, c.modifiers, false), c.expected)
        << c.name;
  }
  // The last argument is the busy flag: enter on document row 4 then gives none, so nothing opens.
  // Without rows, even down must not answer with a move to row 0, because there is no such row.
  EXPECT_EQ(structureKey(rows, 4, true, T::enter, none(), true), (KeyOutcome{E::none, 4})) << "busy";
  EXPECT_EQ(structureKey({}, std::nullopt, true, T::down, none(), false), KeyOutcome{}) << "no rows";
}

TEST(TreeSelection, ShiftArrowsSelectFromTheStartingRowSkippingSectionsAndDone) {
  const Rows rows = sample();
  TreeSelection selection;
  selection.setCursor(rows[3].key);
  std::size_t cursor = 3;
  // The steps go from 3 to 4, 5 and 6. The cursor passes over the done group at 5 but the group
  // isn't selected, so three steps leave D, E and Q chosen.
  for (int i = 0; i < 3; ++i) {
    auto outcome = structureKey(rows, cursor, selection.empty(), TreeKey::down, shift(), false);
    ASSERT_EQ(outcome.effect, KeyEffect::extend);
    selection.extend(rows, cursor, outcome.row);
    // structureKey doesn't know the selection's cursor, so the index for the next key press has to
    // be carried along here.
    cursor = outcome.row;
  }
  EXPECT_EQ(selection.selectedKeys(), (std::vector<std::string>{rows[3].key, rows[4].key, rows[6].key}));
  EXPECT_EQ(selection.anchor(), rows[3].key);
  EXPECT_EQ(selection.cursor(), rows[6].key);
  // Stepping back from Q onto the done group moves the cursor and leaves Q selected. A range
  // worked out again from the anchor, rows 3 to 5, would hold D and E alone.
  selection.extend(rows, 6, 5);
  EXPECT_EQ(selection.selectedKeys().size(), 3u);
  EXPECT_EQ(selection.cursor(), rows[5].key);
}

TEST(TreeSelection, ClickRangesRunFromTheAnchor) {
  const Rows rows = sample();
  TreeSelection selection;
  // False means that the selection didn't take the click, which is how a caller can tell a plain
  // click from a selecting one.
  EXPECT_FALSE(selection.selectOnClick(rows, 2, none()));
  EXPECT_TRUE(selection.selectOnClick(rows, 0, ctrl()));  // A
  EXPECT_TRUE(selection.selectOnClick(rows, 3, ctrl()));  // B becomes the anchor
  EXPECT_EQ(selection.anchor(), rows[3].key);
  // The range covers rows 3 to 8 without the done group at 5 and the section at 7. Row 0, picked
  // earlier, stays selected, so a range adds to what is there.
  EXPECT_TRUE(selection.selectOnClick(rows, 8, shift()));  // C: B..C without section and done rows
  EXPECT_EQ(selection.selectedKeys(),
            (std::vector<std::string>{rows[0].key, rows[3].key, rows[4].key, rows[6].key, rows[8].key}));
  EXPECT_EQ(selection.cursor(), rows[8].key);
  // Control on a selected row takes it out. The anchor stays on D, so a later shift click would
  // still start its range there.
  EXPECT_TRUE(selection.selectOnClick(rows, 0, ctrl()));  // removing keeps the anchor
  EXPECT_FALSE(selection.isSelected(rows[0].key));
  EXPECT_EQ(selection.anchor(), rows[3].key);

  TreeSelection fresh;
  EXPECT_TRUE(fresh.selectOnClick(rows, 4, shift()));  // shift without an anchor toggles
  EXPECT_EQ(fresh.selectedKeys(), (std::vector<std::string>{rows[4].key}));
  EXPECT_EQ(fresh.anchor(), rows[4].key);
}

TEST(TreeSelection, FocusPutsTheCursorOnTheOpenDocumentOrFirstRow) {
  const Rows rows = sample();
  TreeSelection selection;
  // The open document is given by its id, and the cursor takes the key of the row showing it, here
  // row 4.
  selection.focusGained(rows, std::string("E"));
  EXPECT_EQ(selection.cursor(), rows[4].key);
  // A cursor whose row no longer exists counts as none, so focus falls back to the first row when
  // no document is open.
  selection.setCursor("gone");
  selection.focusGained(rows, std::nullopt);
  EXPECT_EQ(selection.cursor(), rows[0].key);
  selection.focusGained({}, std::nullopt);
  EXPECT_EQ(selection.cursor(), std::nullopt) << "no rows: no cursor";
}

TEST(TreeSelection, ContentListsDocumentsOnceWithTheFirstOwner) {
  using K = StructureKind;
  // D appears twice, under P at index 2 and under Q at index 6, and C is nested in the first D.
  Rows rows = {
      row("s:pinned", K::section, "pinned", 0, {}, true, true),
      row("s:pinned/p:P", K::project, "P", 1, "s:pinned", true, true),
      row("s:pinned/p:P/d:D", K::document, "D", 2, "s:pinned/p:P", true, true),
      row("s:pinned/p:P/d:D/d:C", K::document, "C", 3, "s:pinned/p:P/d:D"),
      row("s:projects", K::section, "projects", 0, {}, true, true),
      row("s:projects/p:Q", K::project, "Q", 1, "s:projects", true, true),
      row("s:projects/p:Q/d:D", K::document, "D", 2, "s:projects/p:Q"),
      row("s:unfiled", K::section, "unfiled", 0, {}, true, true),
      row("s:unfiled/d:U", K::document, "U", 1, "s:unfiled"),
  };
  TreeSelection selection;
  // The clicks are out of row order on purpose: D under Q comes before D under P. The result
  // follows the rows, so D is reported once, with P as its owner.
  for (std::size_t i : {6u, 2u, 3u, 1u, 8u, 0u, 5u})
    selection.selectOnClick(rows, i, ctrl());
  auto content = selectionOf(rows, selection);
  using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // C's row belongs to D, but its reported owner is P, the nearest entity above. U lies directly
  // in a section and so has no owner. The clicked section row adds nothing, which leaves three
  // documents and two entities.
  EXPECT_EQ(content.documents, (Pairs{{"D", "P"}, {"C", "P"}, {"U", std::nullopt}}));
  EXPECT_EQ(content.entities, (std::vector<std::string>{"P", "Q"}));
  EXPECT_EQ(content.size(), 5u);
}

TEST(DropRules, AcceptTable) {
  // C lies under P, G under C and N under T. P and T have no entry, which is what makes them
  // top-level entities.
  Parents parents{{"C", "P"}, {"G", "C"}, {"N", "T"}};
  // A target without an entity id stands for the top level. Entities may be dropped there unless
  // they are already on it; documents may not, as they need an entity.
  DropTarget onP{"P"}, onC{"C"}, onG{"G"}, onT{"T"}, top{};
  EXPECT_FALSE(accepts(onP, DocumentDrag{"D", "P"})) << "same owner";
  EXPECT_TRUE(accepts(onT, DocumentDrag{"D", "P"}));
  EXPECT_TRUE(accepts(onT, DocumentDrag{"D", std::nullopt})) << "from the unfiled section";
  EXPECT_FALSE(accepts(top, DocumentDrag{"D", "P"})) << "documents never on a section";
  EXPECT_FALSE(accepts(onP, EntityDrag{"P"}, parents)) << "itself";
  EXPECT_FALSE(accepts(onG, EntityDrag{"C"}, parents)) << "its descendant";
  EXPECT_FALSE(accepts(onP, EntityDrag{"C"}, parents)) << "its current parent";
  EXPECT_TRUE(accepts(onT, EntityDrag{"C"}, parents));
  EXPECT_TRUE(accepts(onC, EntityDrag{"N"}, parents));
  EXPECT_TRUE(accepts(top, EntityDrag{"N"}, parents)) << "nested entity to the top level";
  EXPECT_FALSE(accepts(top, EntityDrag{"P"}, parents)) << "already at the top level";
  using K = StructureKind;
  // The projects section stands for the top level and can take a drop, unlike the pinned section,
  // done groups and document rows. An entity row is a target in any section shown here, so P works
  // under pinned as well.
  EXPECT_TRUE(dropTargetOf(row("s:projects", K::section, "projects", 0, {})));
  EXPECT_FALSE(dropTargetOf(row("s:pinned", K::section, "pinned", 0, {})));
  EXPECT_FALSE(dropTargetOf(row("s:projects/done", K::done, "projects", 1, "s:projects")));
  EXPECT_FALSE(dropTargetOf(row("s:unfiled/d:U", K::document, "U", 1, "s:unfiled")));
  EXPECT_EQ(dropTargetOf(row("s:pinned/p:P", K::project, "P", 1, "s:pinned"))->entityId, "P");
}

TEST(ScrollTo, MovesAsLittleAsNeededOrCentres) {
  // viewport 300 at offset 1000, row 50 high
  EXPECT_EQ(scrollOffsetFor(1100, 50, 1000, 300, 5000, false), 1000);  // visible
  EXPECT_EQ(scrollOffsetFor(900, 50, 1000, 300, 5000, false), 900);    // above
  // The least move that shows the whole row aligns its bottom with the viewport's: 1400 + 50 - 300
  // = 1150.
  EXPECT_EQ(scrollOffsetFor(1400, 50, 1000, 300, 5000, false), 1150);  // below
  // Half of the free height goes above the row: 1400 - (300 - 50) / 2 = 1275.
  EXPECT_EQ(scrollOffsetFor(1400, 50, 1000, 300, 5000, true), 1275);   // centred
  // Centring would give 10 - 125 = -115, which is raised to 0.
  EXPECT_EQ(scrollOffsetFor(10, 50, 1000, 300, 5000, true), 0);        // clamped
  // Aligning the bottom would give 5750, beyond the largest offset of 5000, so the result stops
  // there.
  EXPECT_EQ(scrollOffsetFor(6000, 50, 0, 300, 5000, false), 5000);
  // Height grows with the scale, 50 * 1.5 = 75; a section row is lower, 34 at scale 1.
  EXPECT_EQ(extentOf(row("x", StructureKind::document, "x", 0, {}), 1.5), 75);
  EXPECT_EQ(extentOf(row("s:projects", StructureKind::section, "projects", 0, {}), 1.0), 34);
}

// The hour is local time and the offset is how far that lies ahead of UTC, so hour 10 with the
// default offset means 09:00 UTC.
i18n::DateTime localAt(int y, unsigned m, unsigned d, int hour,
                       std::chrono::hours offset = std::chrono::hours(1)) {
  auto day = std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d));
  return i18n::DateTime::local(
      i18n::LocalFields(std::chrono::local_days(day).time_since_epoch() + std::chrono::hours(hour)), offset);
}

TEST(Health, OverdueWinsAndQuietCountsWholeDays) {
  auto now = localAt(2024, 3, 2, 10);  // 09:00 UTC
  // Due dates are compared by whole local days: something due on 1 March isn't late at 23:00 that
  // day and becomes so on the next.
  EXPECT_EQ(healthOf(std::string("2024-03-01"), std::nullopt, now), (HealthHint{true, "2024-03-01", 0}));
  EXPECT_EQ(healthOf(std::string("2024-03-01"), std::nullopt, localAt(2024, 3, 1, 23)), std::nullopt);
  EXPECT_EQ(healthOf(std::string("2024-03-02"), std::nullopt, now), std::nullopt) << "due today";
  // 30 days and one second before 09:00 UTC on 2 March: 1 February 08:59:59.
  EXPECT_EQ(healthOf(std::nullopt, std::string("2024-02-01T08:59:59Z"), now), (HealthHint{false, {}, 30}));
  EXPECT_EQ(healthOf(std::nullopt, std::string("2024-02-01T09:00:00Z"), now), std::nullopt)
      << "exactly 30 days";
  // From 17 January 05:00 to 2 March 09:00 UTC it is 14 + 29 + 2 = 45 days and 4 hours, 2024 being
  // a leap year.
  EXPECT_EQ(healthOf(std::nullopt, std::string("2024-01-17T05:00:00.000Z"), now),
            (HealthHint{false, {}, 45}));
  // A text that can't be read as a time gives no hint, the same as having no activity.
  EXPECT_EQ(healthOf(std::nullopt, std::string("nonsense"), now), std::nullopt);
  // Years are padded to four digits, which keeps the order of the texts the same as the order of
  // the days.
  EXPECT_EQ(dayText(localAt(987, 1, 5, 0)), "0987-01-05") << "four-digit year";
}

TEST(Health, InstantOfReadsOffsetlessTextsAsUtcToTheMillisecond) {
  const auto day = std::chrono::sys_days(std::chrono::year(2024) / 3 / 2);
  // Digits beyond the millisecond are cut off and not rounded: .1239 becomes 123 ms, not 124.
  EXPECT_EQ(instantOf("2024-03-02T09:00:00.1239Z"),
            day + std::chrono::hours(9) + std::chrono::milliseconds(123));
  EXPECT_EQ(instantOf("2024-03-02T09:00:00"), day + std::chrono::hours(9));
  EXPECT_EQ(instantOf("2024-03-02T10:00:00+01:00"), day + std::chrono::hours(9));
  EXPECT_EQ(instantOf("nonsense"), std::nullopt);
}

TEST(Review, ListsFinishedOverdueAndQuiet) {
  std::map<std::string, std::string> kinds{
      {"closed", "project"}, {"late", "project"},  {"pausedLate", "topic"}, {"quiet", "topic"},
      {"fresh", "topic"},    {"older", "project"}, {"aDone", "topic"}};
  std::set<std::string> done{"closed", "aDone"};
  std::set<std::string> paused{"pausedLate"};
  // Closed is long past its date but done, so it may appear under finished alone. PausedLate is
  // both past its date and inactive since 2020; pausing keeps it out of the quiet list but not out
  // of the overdue one.
  std::map<std::string, std::string> due{
      {"closed", "2000-01-01"}, {"late", "2024-02-01"}, {"pausedLate", "2024-01-01"}};
  // Fresh was active 11 days before the review, well inside the 30-day limit. Late has no activity
  // at all, which doesn't make it quiet.
  std::map<std::string, std::string> activity{{"quiet", "2024-01-01T00:00:00Z"},
                                              {"older", "2023-12-01T00:00:00Z"},
                                              {"fresh", "2024-02-20T00:00:00Z"},
                                              {"pausedLate", "2020-01-01T00:00:00Z"}};
  // The inputs hold pointers to the local maps and sets, and dueOf captures its map by reference,
  // so these must live until reviewData returns.
  ReviewInputs in;
  in.kinds = &kinds;
  in.done = &done;
  in.paused = &paused;
  in.dueOf = [&](const std::string& id) -> std::optional<std::string> {
    auto found = due.find(id);
    return found == due.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  in.activity = &activity;
  in.name = [](const std::string& id) { return id == "closed" ? std::string("Zeta") : std::string("Alpha"); };
  in.unfiled = 4;
  auto data = reviewData(in, localAt(2024, 3, 2, 10));
  EXPECT_EQ(data.finished, (std::vector<std::string>{"aDone", "closed"}));
  EXPECT_EQ(data.inbox, 4u);
  // Overdue entries run from the earliest due date on; by id, late would come before pausedLate.
  EXPECT_EQ(data.overdue, (std::vector<std::pair<std::string, std::string>>{{"pausedLate", "2024-01-01"},
                                                                            {"late", "2024-02-01"}}));
  // Older has been inactive since December and quiet since January, so the longer silence comes
  // first.
  ASSERT_EQ(data.quiet.size(), 2u);
  EXPECT_EQ(data.quiet[0].first, "older");
  EXPECT_EQ(data.quiet[1].first, "quiet");
}

}  // namespace
}  // namespace qavro::document_structure
