// The projects and topics sections' model: the outline of one kind among
// mixed kinds and its flat fallback, the three orders (accents, equal names,
// pinned first, newest first), menu values, the path over a parent cycle,
// the plan line around the due day, and the open tasks and meetings of a
// subtree with their caches.

#include <gtest/gtest.h>

#include "desktop_i18n/date_format.h"
#include "desktop_people/collection_view_model.h"
#include "desktop_state/vault_session.h"
#include "people_graphs.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {
namespace {

using test::envelope;
using test::GraphBuilder;
using vardle::Json;

using Forest = std::map<std::optional<std::string>, std::vector<std::string>>;

// Checks the calculations behind the projects and topics sections without showing a window.
// Hand-made EntityStructure trees go through collectionOutline to give rows with depths, and
// sortedOutline then reorders those rows. Further tests cover the ancestor path, the status label,
// the plan line and the open work of a subtree. The two caches are checked through their
// computation counters, which tell a reused result from a repeated calculation. The current day is
// passed in as an argument, so the results do not depend on when the tests run.
EntityStructure structureOf(Forest forest, std::map<std::string, std::string> kinds) {
  EntityStructure structure;
  structure.forest = std::move(forest);
  structure.kinds = std::move(kinds);
  // Parents are derived from the forest so that the two cannot disagree. This has to read
  // structure.forest, because the parameter was moved from above.
  structure.parents = state::read_models::forestParents(structure.forest);
  return structure;
}

// Reduces rows to id and depth, so that a whole outline can be compared in one readable
// expectation, order included.
std::vector<std::pair<std::string, int>> pairsOf(const OutlineRows& rows) {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& row : rows)
    out.emplace_back(row.documentId, row.depth);
  return out;
}

using Pairs = std::vector<std::pair<std::string, int>>;

// T1 (topic) > P2; P1 > P3 > P4, P1 > T2; X has no kind (a topic).
EntityStructure mixedStructure() {
  // The entry under nullopt lists the top level, and the other entries list the children of their
  // key. X is left out of the kinds on purpose, to cover an entity whose kind is unknown.
  return structureOf(
      {{std::nullopt, {"T1", "P1", "X"}}, {"T1", {"P2"}}, {"P1", {"P3", "T2"}}, {"P3", {"P4"}}},
      {{"T1", "topic"},
       {"P1", "project"},
       {"P2", "project"},
       {"P3", "project"},
       {"P4", "project"},
       {"T2", "topic"}});
}

TEST(CollectionOutline, CountsDepthsOverTheViewsKindOnly) {
  // P2 comes first because its parent T1 precedes P1 at the top level. T1 is a topic and does not
  // count, so P2 gets depth 0, while P3 and P4 lie under projects only and get 1 and 2.
  const EntityStructure structure = mixedStructure();
  EXPECT_EQ(pairsOf(collectionOutline(structure, "project", {"P1", "P2", "P3", "P4"})),
            (Pairs{{"P2", 0}, {"P1", 0}, {"P3", 1}, {"P4", 2}}));
  // T2 lies under a project: it keeps the topic depth 0; X without a kind is a topic.
  EXPECT_EQ(pairsOf(collectionOutline(structure, "topic", {"T1", "T2", "X"})),
            (Pairs{{"T1", 0}, {"T2", 0}, {"X", 0}}));
}

TEST(CollectionOutline, FallsBackToTheFlatListWhenTheCountsDiffer) {
  const EntityStructure structure = mixedStructure();
  // P5 is live but missing from the structure: one flat row per listed id.
  EXPECT_EQ(pairsOf(collectionOutline(structure, "project", {"P4", "P1", "P5", "P2", "P3"})),
            (Pairs{{"P4", 0}, {"P1", 0}, {"P5", 0}, {"P2", 0}, {"P3", 0}}));
  // With nothing listed and nothing in the tree the counts agree, and the outline is simply empty.
  EXPECT_TRUE(collectionOutline(EntityStructure{}, "project", {}).empty());
}

TEST(CollectionOutline, IndentIsCappedAtSixLevels) {
  // A level is 14 wide, so depth 6 gives 6 * 14 = 84 and deeper rows stay there. A negative depth
  // counts as 0.
  const std::pair<int, int> cases[] = {{-1, 0}, {0, 0}, {1, 14}, {6, 84}, {7, 84}, {9, 84}, {50, 84}};
  for (const auto& [depth, indent] : cases)
    EXPECT_EQ(outlineIndent(depth), indent) << depth;
}

TEST(CollectionOutline, FiftyLevelsDeepStayOneRowEach) {
  Forest forest;
  std::map<std::string, std::string> kinds;
  std::vector<std::string> ids;
  // Starts empty, so p0 is filed at the top level. After that each new id becomes the parent of
  // the next, which makes one chain from p0 to p49.
  std::optional<std::string> parent;
  for (int i = 0; i < 50; ++i) {
    const std::string id = "p" + std::to_string(i);
    forest[parent].push_back(id);
    kinds[id] = "project";
    ids.push_back(id);
    parent = id;
  }
  const OutlineRows rows = collectionOutline(structureOf(forest, kinds), "project", ids);
  ASSERT_EQ(rows.size(), 50u);
  // The depth itself is not capped: p49 has 49 ancestors and reports 49. Only the indent drawn for
  // it stops at 84.
  EXPECT_EQ(rows.back().depth, 49);
  EXPECT_EQ(outlineIndent(rows.back().depth), 84);
}

TEST(CollectionOrder, NameOrderFoldsAccentsKeepsEqualNamesAndMovesSubtrees) {
  const EntityStructure structure = structureOf(
      {{std::nullopt, {"z", "e1", "a", "e2", "dup1", "dup2"}}, {"z", {"zc"}}}, {{"z", "project"},
                                                                                {"e1", "project"},
                                                                                {"a", "project"},
                                                                                {"e2", "project"},
                                                                                {"zc", "project"},
                                                                                {"dup1", "project"},
                                                                                {"dup2", "project"}});
  // " alpha" has a leading space that must not affect its place, "Éclair" has to sort as if it
  // began with a plain e, and "Same" and "same" must count as equal.
  const std::map<std::string, std::string> names{{"z", "Zeta"},   {"zc", "Child"}, {"e1", "Éclair"},
                                                 {"a", " alpha"}, {"e2", "eagle"}, {"dup1", "Same"},
                                                 {"dup2", "same"}};
  const OutlineRows rows =
      collectionOutline(structure, "project", {"z", "zc", "e1", "a", "e2", "dup1", "dup2"});
  // The activity callback stays empty, as ordering by name has no use for it. names.at throws for
  // an id without a name, so asking for an unexpected id would fail the test.
  const OutlineRows sorted = sortedOutline(rows, CollectionSort::name, structure,
                                           [&](const std::string& id) { return names.at(id); }, {});
  EXPECT_EQ(pairsOf(sorted),
            (Pairs{{"a", 0}, {"e2", 0}, {"e1", 0}, {"dup1", 0}, {"dup2", 0}, {"z", 0}, {"zc", 1}}));
}

TEST(CollectionOrder, StructurePutsPinnedSiblingsFirstAndActivityIsNewestFirst) {
  EntityStructure structure =
      structureOf({{std::nullopt, {"a", "b", "c"}}, {"a", {"a1", "a2"}}},
                  {{"a", "topic"}, {"b", "topic"}, {"c", "topic"}, {"a1", "topic"}, {"a2", "topic"}});
  // One pinned entry at the top level and one among the children of a, to show that pinning works
  // within a group of siblings and does not lift a2 above its parent.
  structure.pinned = {"a2", "c"};
  const OutlineRows rows = collectionOutline(structure, "topic", {"a", "a1", "a2", "b", "c"});
  // At the top c moves ahead of a and b, which keep their order; below a, a2 moves ahead of a1.
  // Neither callback is needed for this order.
  EXPECT_EQ(pairsOf(sortedOutline(rows, CollectionSort::structure, structure, {}, {})),
            (Pairs{{"c", 0}, {"a", 0}, {"a2", 1}, {"a1", 1}, {"b", 0}}));
  // a, a1 and a2 have no activity and yield an empty string below, which sorts after the known
  // times. With none to tell them apart, a1 and a2 keep the structure order, and the pin on a2 has
  // no effect here.
  const std::map<std::string, std::string> activity{{"b", "2026-03-01T10:00:00Z"},
                                                    {"c", "2026-01-01T00:00:00Z"}};
  EXPECT_EQ(pairsOf(sortedOutline(rows, CollectionSort::activity, structure, {},
                                  [&](const std::string& id) {
                                    const auto found = activity.find(id);
                                    return found == activity.end() ? std::string() : found->second;
                                  })),
            (Pairs{{"b", 0}, {"c", 0}, {"a", 0}, {"a1", 1}, {"a2", 1}}));
}

TEST(CollectionOrder, MenuValuesNameAKnownOrderOrNothing) {
  // Both parts have to match exactly: the "sort:" prefix and a known word in lower case. A bare
  // "name" or an unknown word gives no order, so a caller can tell other menu values apart from
  // sort choices.
  const std::pair<const char*, std::optional<CollectionSort>> cases[] = {
      {"sort:structure", CollectionSort::structure},
      {"sort:name", CollectionSort::name},
      {"sort:activity", CollectionSort::activity},
      {"sort:", std::nullopt},
      {"sort:Name", std::nullopt},
      {"sort:title", std::nullopt},
      {"name", std::nullopt},
      {"", std::nullopt},
      {"new", std::nullopt}};
  for (const auto& [value, order] : cases)
    EXPECT_EQ(sortFromMenuValue(value), order) << value;
}

TEST(CollectionOrder, CachesCompareByIdentity) {
  CollectionOutlineCache cache;
  // Held by shared_ptr because the cache recognises its inputs by object and not by content. The
  // ids are shared in the same way.
  auto structure = std::make_shared<const EntityStructure>(mixedStructure());
  auto ids =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"P1", "P2", "P3", "P4"});
  const SharedOutline first = cache.outline(structure, "project", ids);
  EXPECT_EQ(cache.outline(structure, "project", ids), first);
  EXPECT_EQ(cache.outlineComputations(), 1u);
  // The same content in a new object recomputes.
  auto copy = std::make_shared<const EntityStructure>(*structure);
  EXPECT_NE(cache.outline(copy, "project", ids), first);
  EXPECT_EQ(cache.outlineComputations(), 2u);
  const SharedOutline rows = cache.outline(copy, "project", ids);
  // Only the address of this variable matters. It stands for the graph the names come from, and
  // the cache takes a different address as a sign that they may have changed.
  int graph = 0;
  const SharedOutline sorted =
      cache.sorted(rows, CollectionSort::name, &graph, *copy, [](auto&) { return ""; }, {});
  // The lambda here is a new object, but the result is reused all the same: the callbacks are not
  // part of the comparison. Names that change must therefore come with a new graph pointer.
  EXPECT_EQ(cache.sorted(rows, CollectionSort::name, &graph, *copy, [](auto&) { return ""; }, {}), sorted);
  EXPECT_EQ(cache.sortComputations(), 1u);
  // Rows, graph and structure are unchanged; the different order alone is enough for a second
  // sort.
  cache.sorted(rows, CollectionSort::activity, &graph, *copy, {}, {});
  EXPECT_EQ(cache.sortComputations(), 2u);
}

TEST(CollectionStructureLine, PathRunsFromTheTopAndEndsOnACycle) {
  EntityStructure structure;
  // Maps child to parent. From c the walk goes to b and then a, and the path is given from the top
  // down, without c itself.
  structure.parents = {{"c", "b"}, {"b", "a"}};
  EXPECT_EQ(ancestorPath("c", structure), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ancestorPath("a", structure).empty());
  // Parents from two replicas that point at each other.
  structure.parents = {{"x", "y"}, {"y", "z"}, {"z", "x"}};
  EXPECT_EQ(ancestorPath("x", structure), (std::vector<std::string>{"z", "y"}));
  // x is both done and paused, and done wins. y is only paused, and z is in neither set and gets
  // no label.
  structure.done = {"x"};
  structure.paused = {"x", "y"};
  EXPECT_EQ(entityStatusLabel("x", structure), "Abgeschlossen");
  EXPECT_EQ(entityStatusLabel("y", structure), "Pausiert");
  EXPECT_EQ(entityStatusLabel("z", structure), std::nullopt);
}

// Puts the plan where a stored project keeps it, in the qavro.project extension and not in the
// data. The plan is passed through unchanged, so tests can also give unusable values.
Json projectWithPlan(Json plan) {
  Json state = envelope("p", "project", Json::object({{"name", "P"}}));
  state.mutableObject().set("extensions", Json::object({{"qavro.project", std::move(plan)}}));
  return state;
}

TEST(CollectionPlanLine, DayCountsAndLatenessFollowTheCalendarDay) {
  using namespace std::chrono;
  const year_month_day today = 2026y / March / 10d;
  struct Case {
    const char* due;
    std::string text;
    bool late;
  };
  // The day text is built with formatIsoDay, the rest is written out. The due day itself still
  // reads "noch 0 Tage" but already counts as late. From 28 February to 10 March 2026 it is 1 + 9
  // = 10 days, since that year has no 29 February.
  const Case cases[] = {
      {"2026-03-09", "Fällig seit " + i18n::formatIsoDay("2026-03-09") + " (1 Tage)", true},
      {"2026-03-10", "Fällig " + i18n::formatIsoDay("2026-03-10") + " (noch 0 Tage)", true},
      {"2026-03-11", "Fällig " + i18n::formatIsoDay("2026-03-11") + " (noch 1 Tage)", false},
      {"2026-02-28", "Fällig seit " + i18n::formatIsoDay("2026-02-28") + " (10 Tage)", true},
  };
  for (const Case& c : cases) {
    // The name lookup is left empty because these plans have no owner.
    const auto line = planLine(projectWithPlan(Json::object({{"due", c.due}})), today, {});
    ASSERT_TRUE(line) << c.due;
    EXPECT_EQ(line->text, c.text);
    EXPECT_EQ(line->late, c.late) << c.due;
    EXPECT_TRUE(line->goal.empty());
  }
}

TEST(CollectionPlanLine, PartsGoalOnlyAndNothing) {
  using namespace std::chrono;
  const year_month_day today = 2026y / March / 10d;
  const auto full =
      planLine(projectWithPlan(Json::object(
                   {{"start", "2026-01-05"}, {"due", "2026-03-20"}, {"ownerId", "ada"}, {"goal", "Ship"}})),
               today, [](const std::string& id) { return id == "ada" ? "Ada" : "Ohne Namen"; });
  ASSERT_TRUE(full);
  EXPECT_EQ(full->goal, "Ship");
  // The parts come in a fixed order, start, due day, owner, joined by a middle dot. The goal is
  // kept apart from the text. From the 10th to the 20th there are 10 days left.
  EXPECT_EQ(full->text, "Beginn " + i18n::formatIsoDay("2026-01-05") + " · Fällig " +
                            i18n::formatIsoDay("2026-03-20") + " (noch 10 Tage) · Verantwortlich: Ada");
  const auto goalOnly = planLine(projectWithPlan(Json::object({{"goal", "Only a goal"}})), today, {});
  // A goal alone is enough for a line, even with an empty text, so callers have to check the text
  // before showing it.
  ASSERT_TRUE(goalOnly);
  EXPECT_EQ(goalOnly->goal, "Only a goal");
  EXPECT_TRUE(goalOnly->text.empty());
  // "soon" is not a day. It is dropped, and as the plan holds nothing else there is no line at
  // all. The topic below has no plan extension and gives the same result.
  EXPECT_FALSE(planLine(projectWithPlan(Json::object({{"due", "soon"}})), today, {}));
  EXPECT_FALSE(planLine(envelope("t", "topic", Json::object({{"name", "T"}})), today, {}));
}

// The project and topic lists are empty, so which entity a meeting belongs to is decided solely by
// the index that the test fills in by hand.
Json meetingDocument(const std::string& id, Json when) {
  return envelope(id, "document",
                  Json::object({{"title", "Meeting " + id},
                                {"projectIds", Json::array({})},
                                {"topicIds", Json::array({})},
                                {"meeting", Json::object({{"when", std::move(when)}})}}));
}

// The title repeats the id, and the document is the same for all rows. What differs between them
// is the status and the linked projects and topics, which decide whether a task is listed.
vardle::TaskProjection taskRow(const std::string& id, const char* status, Json projects,
                               Json topics = Json::array({})) {
  vardle::TaskProjection row;
  row.documentId = Json("doc");
  row.taskId = id;
  row.title = id;
  row.status = Json(status);
  row.projectIds = std::move(projects);
  row.topicIds = std::move(topics);
  return row;
}

TEST(CollectionActivity, OpenTasksAndMeetingsOfTheSubtreeFromToday) {
  GraphBuilder builder;
  builder.add(meetingDocument("m-yesterday", Json::object({{"kind", "date"}, {"date", "2026-03-09"}})))
      .add(meetingDocument("m-today", Json::object({{"kind", "date"}, {"date", "2026-03-10"}})))
      .add(
          meetingDocument("m-later", Json::object({{"kind", "timed"}, {"startsAt", "2026-04-01T09:00:00Z"}})))
      .add(meetingDocument("m-short", Json::object({{"kind", "timed"}, {"startsAt", "2026-04"}})))
      .add(meetingDocument("m-outside", Json::object({{"kind", "date"}, {"date", "2026-03-12"}})));
  auto contents = std::make_shared<state::VaultContents>(test::contentsOf(builder.build()));
  // P > S (sub-project) > T (topic); Q is elsewhere.
  auto structure = std::make_shared<const EntityStructure>(
      structureOf({{std::nullopt, {"P", "Q"}}, {"P", {"S"}}, {"S", {"T"}}},
                  {{"P", "project"}, {"S", "project"}, {"T", "topic"}, {"Q", "project"}}));
  // m-later is listed under both P and S, yet may appear only once. m-outside belongs to Q alone
  // and is not reached from P.
  contents->documentIdsByEntity = {
      {"P", {"m-later", "m-yesterday"}}, {"S", {"m-today", "m-later", "m-short"}}, {"Q", {"m-outside"}}};
  // The subtree of P is P, S and T. a counts through S, c through its topic T, and d because one
  // of its two projects is P. b, e and f are in P but have a status that is not listed as open,
  // and g belongs only to Q.
  contents->tasks = {taskRow("a", "todo", Json::array({"S"})),
                     taskRow("b", "done", Json::array({"P"})),
                     taskRow("c", "in_progress", Json::array({}), Json::array({"T"})),
                     taskRow("d", "blocked", Json::array({"Q", "P"})),
                     taskRow("e", "cancelled", Json::array({"P"})),
                     taskRow("f", "open_point", Json::array({"P"})),
                     taskRow("g", "todo", Json::array({"Q"}))};
  CollectionActivityCache cache;
  // Bound by reference, so tasks and meetings are both read before the cache is asked again. The
  // day is a plain argument and takes part in deciding whether the stored result still fits.
  const CollectionActivity& activity = cache.activity(contents, structure, "P", "2026-03-10");
  std::vector<std::string> tasks;
  for (const auto* task : activity.tasks)
    tasks.push_back(task->taskId);
  EXPECT_EQ(tasks, (std::vector<std::string>{"a", "c", "d"}));
  // Sorted by day, and the day itself counts as upcoming: m-today is in and m-yesterday is out.
  // For a timed meeting the day comes from startsAt, here 2026-04-01.
  EXPECT_EQ(activity.meetings, (std::vector<std::pair<std::string, std::string>>{{"m-today", "2026-03-10"},
                                                                                 {"m-later", "2026-04-01"}}));
  cache.activity(contents, structure, "P", "2026-03-10");
  EXPECT_EQ(cache.computations(), 1u);
  // The next day drops today's meeting.
  EXPECT_EQ(cache.activity(contents, structure, "P", "2026-03-11").meetings.size(), 1u);
  EXPECT_EQ(cache.computations(), 2u);
  // A sub-entry's subtree only.
  EXPECT_EQ(cache.activity(contents, structure, "T", "2026-03-10").tasks.size(), 1u);
  // Without contents the result is empty, so a caller can ask before a vault has been loaded.
  EXPECT_TRUE(cache.activity(nullptr, structure, "P", "2026-03-10").tasks.empty());
}

}  // namespace
}  // namespace qavro::people
