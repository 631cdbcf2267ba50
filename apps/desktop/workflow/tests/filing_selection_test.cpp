/*
 * Exercises the state behind a filing choice: a selection is built from stored fields, changed by
 * selecting, toggling and choosing, and read back through outcome() as the fields to write. The
 * first group of tests covers the primary project, the order of the written lists, the parent, and
 * the conversion from and to a Json state. The second group runs fixed entry lists and a selection
 * through the query functions, which list matches, offer creations and pick a quick-add step. The
 * tests build their own selections, so nothing carries over between them; the entry lists they
 * share are const.
 */
#include "desktop_workflow/filing_selection.h"

#include <gtest/gtest.h>

namespace qavro::workflow {
namespace {

using vardle::Json;

// Starts with nothing stored. The excluded ids default to "doc", the id the other tests exclude as
// well; an excluded id counts as blocked when it is the parent.
FilingSelection blank(std::unordered_set<std::string> excluded = {"doc"}) {
  return FilingSelection(StoredFiling{}, std::move(excluded));
}

// Copies the ids in listed order, so a comparison covers the order too. The pointers are
// dereferenced unchecked and must not be null.
std::vector<std::string> idsOf(const std::vector<const FilingEntry*>& entries) {
  std::vector<std::string> ids;
  for (const FilingEntry* entry : entries)
    ids.push_back(entry->id);
  return ids;
}

TEST(FilingSelection, PrimaryMovesInSelectionOrderWhileListsAreWrittenSorted) {
  FilingSelection selection = blank();
  selection.setProject("p-c", true);
  selection.setProject("p-a", true);
  selection.setProject("p-b", true);
  // Selected first, so it is the primary although p-a sorts before it.
  EXPECT_EQ(selection.primary(), "p-c");
  selection.setProject("p-c", false);
  // The first remaining in selection order, not in sorted order.
  EXPECT_EQ(selection.primary(), "p-a");
  selection.makePrimary("p-b");
  const StoredFiling written = selection.outcome();
  EXPECT_EQ(written.projectIds, (std::vector<std::string>{"p-a", "p-b"}));
  EXPECT_EQ(written.primaryProjectId, "p-b");
  // An id that is not selected is ignored, so the primary stays p-b.
  selection.makePrimary("not-selected");
  EXPECT_EQ(selection.primary(), "p-b");
}

TEST(FilingSelection, QuickChipsNeverSetThePrimary) {
  FilingSelection selection = blank();
  selection.toggleQuick("p-z", true);
  selection.toggleQuick("p-m", true);
  selection.toggleQuick("t-1", false);
  // Toggling selects a project without naming a primary, so primary() stays empty. outcome() then
  // falls back to the first project in sorted order: p-m, although p-z was toggled first.
  EXPECT_EQ(selection.primary(), std::nullopt);
  const StoredFiling written = selection.outcome();
  EXPECT_EQ(written.primaryProjectId, "p-m");
  EXPECT_EQ(written.topicIds, std::vector<std::string>{"t-1"});
  // Toggling the same id again takes it out of the selection.
  selection.toggleQuick("p-m", true);
  EXPECT_FALSE(selection.isSelected("p-m"));
}

TEST(FilingSelection, RemovingEveryProjectWritesNoPrimary) {
  // The braces hold projects, topics, primary and parent, in this order.
  FilingSelection selection(StoredFiling{{"p1", "p2"}, {}, "p1", std::nullopt}, {"doc"});
  selection.setProject("p1", false);
  EXPECT_EQ(selection.primary(), "p2");
  selection.setProject("p2", false);
  EXPECT_EQ(selection.primary(), std::nullopt);
  // With no project left the fallback has nothing to choose, so no stale id may be written as the
  // primary.
  EXPECT_EQ(selection.outcome().primaryProjectId, std::nullopt);
  EXPECT_TRUE(selection.outcome().projectIds.empty());
}

TEST(FilingSelection, StoredPrimaryNotAmongProjectsFallsBackToTheFirstSorted) {
  FilingSelection selection(StoredFiling{{"p9", "p3"}, {}, "elsewhere", std::nullopt}, {"doc"});
  // The fallback goes by sorted order: p9 is stored first, yet p3 is written.
  EXPECT_EQ(selection.outcome().primaryProjectId, "p3");
}

TEST(FilingSelection, OnlyNewPlacesAreRememberedProjectsFirst) {
  FilingSelection selection(StoredFiling{{"p-old"}, {"t-old"}, "p-old", std::nullopt}, {"doc"});
  selection.setTopic("t-new", true);
  selection.setProject("p-new", true);
  selection.setProject("p-old", false);
  selection.setProject("p-old", true);
  // The topic was added before the project but is listed after it. p-old was already stored, so
  // removing it and adding it again does not make it new.
  EXPECT_EQ(selection.newlyAdded(), (std::vector<std::string>{"p-new", "t-new"}));
}

TEST(FilingSelection, ParentChoice) {
  FilingSelection selection(StoredFiling{{}, {}, std::nullopt, "child"}, {"doc", "child"});
  // A stored cycle: shown, choosable, and blocking until changed.
  EXPECT_EQ(selection.parent(), "child");
  EXPECT_TRUE(selection.parentBlocked());
  selection.choose(std::nullopt);  // cancelled: unchanged
  EXPECT_EQ(selection.parent(), "child");
  selection.choose("other");
  EXPECT_FALSE(selection.parentBlocked());
  EXPECT_EQ(selection.outcome().parentDocumentId, "other");
  // The empty string clears the parent, whereas nullopt above left it alone; the two answers must
  // stay distinct.
  selection.choose("");  // no parent
  EXPECT_EQ(selection.parent(), std::nullopt);
  EXPECT_EQ(selection.outcome().parentDocumentId, std::nullopt);
  // choose() takes an excluded id without refusing it; a caller learns of the problem from
  // parentBlocked().
  selection.choose("doc");
  EXPECT_TRUE(selection.parentBlocked());
}

TEST(FilingSelection, StoredFieldsAreReadLeniently) {
  struct Case {
    const char* what;
    Json data;
    StoredFiling expected;
  };
  // A value of the wrong type counts as absent instead of failing the read. In "numbers and
  // repeats" the list 1, "p", "p", null comes down to one "p", and the primary 7 to nullopt. The
  // well formed lists keep their stored order, p2 before p1; sorting is left to outcome().
  const std::vector<Case> cases{
      {"well formed",
       Json::object({{"projectIds", Json::array({"p2", "p1"})},
                     {"topicIds", Json::array({"t"})},
                     {"primaryProjectId", "p1"},
                     {"parentDocumentId", "up"}}),
       {{"p2", "p1"}, {"t"}, "p1", "up"}},
      {"not lists", Json::object({{"projectIds", "p1"}, {"topicIds", Json::object({})}}), {}},
      {"numbers and repeats",
       Json::object({{"projectIds", Json::array({1, "p", "p", nullptr})}, {"primaryProjectId", 7}}),
       {{"p"}, {}, std::nullopt, std::nullopt}},
      {"nothing", Json::object({}), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(storedFilingOf(Json::object({{"data", c.data}})), c.expected) << c.what;
  // A state that is no object has no data to read and gives an empty filing.
  EXPECT_EQ(storedFilingOf(Json("not a state")), StoredFiling{});
}

TEST(FilingSelection, WithFilingReplacesOnlyTheFourFields) {
  // projectIds starts out malformed, as the number 5, to show that the old value is replaced
  // whatever its type; id and title are the neighbours that must survive.
  const Json state = Json::object({{"id", "doc"},
                                   {"kind", "document"},
                                   {"data", Json::object({{"title", "{{Titel}}"}, {"projectIds", 5}})}});
  const Json written = withFiling(state, StoredFiling{{"a", "b"}, {}, "a", std::nullopt});
  EXPECT_EQ(written["id"].asString(), "doc");
  EXPECT_EQ(written["data"]["title"].asString(), "{{Titel}}");
  EXPECT_EQ(written["data"]["projectIds"], Json::array({"a", "b"}));
  // An empty topic list is written as an empty array.
  EXPECT_EQ(written["data"]["topicIds"], Json::array({}));
  EXPECT_EQ(written["data"]["primaryProjectId"].asString(), "a");
  EXPECT_TRUE(written["data"]["parentDocumentId"].isNull());
  // The source stays as it was.
  EXPECT_EQ(state["data"]["projectIds"].asInt(), 5);
}

TEST(FilingSelection, ListsAreSortedByUtf16CodeUnits) {
  // U+FF21 sorts after U+1F600 by code points but before it by UTF-16 units.
  FilingSelection selection = blank();
  // In UTF-16 this character is the pair D83D DE00, and D83D is below FF21, so it comes first.
  // Comparing the UTF-8 bytes would give the opposite order, since EF is below F0.
  selection.setProject("\xF0\x9F\x98\x80", true);
  selection.setProject("\xEF\xBC\xA1", true);
  selection.setProject("a", true);
  EXPECT_EQ(selection.outcome().projectIds,
            (std::vector<std::string>{"a", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

// The false on p4 marks it as conflicted: matchingEntries() still lists it, but a quick add must
// pass it over.
const std::vector<FilingEntry> kProjects{filingEntry("p1", "Garten"), filingEntry("p2", "Gartenhaus"),
                                         filingEntry("p3", "Haus {{Titel}}"),
                                         filingEntry("p4", "Konflikt", false)};
// t2 bears the same name as p1 apart from case, so one query can hit both lists.
const std::vector<FilingEntry> kTopics{filingEntry("t1", "Einkauf"), filingEntry("t2", "garten")};

TEST(FilingQuery, MatchingPutsSelectedFirstAndKeepsTheVaultsOrder) {
  FilingSelection selection = blank();
  selection.setProject("p2", true);
  EXPECT_EQ(idsOf(matchingEntries(kProjects, selection, "")),
            (std::vector<std::string>{"p2", "p1", "p3", "p4"}));
  // The query is trimmed and compared without regard to case, so it finds Garten and Gartenhaus,
  // the selected p2 first.
  EXPECT_EQ(idsOf(matchingEntries(kProjects, selection, "  GART ")), (std::vector<std::string>{"p2", "p1"}));
  // Braces are text, not a placeholder.
  EXPECT_EQ(idsOf(matchingEntries(kProjects, selection, "{{titel}}")), std::vector<std::string>{"p3"});
  EXPECT_TRUE(matchingEntries(kProjects, selection, "xyz").empty());
}

TEST(FilingQuery, CreateOffers) {
  struct Case {
    const char* query;
    bool project;
    bool topic;
  };
  // An offer needs a query that is not blank, and it goes away once an entry of that list bears
  // the whole name. "gartenhaus" is the name of p2 but of no topic, so only the topic is offered.
  const std::vector<Case> cases{
      {"", false, false},          {"   ", false, false},
      {"Neu", true, true},         {"GARTEN", false, false},  // a project and a topic bear the name
      {"gartenhaus", false, true}, {" Einkauf ", true, false},
  };
  for (const Case& c : cases) {
    const CreateOffers offers = createOffers(kProjects, kTopics, c.query);
    EXPECT_EQ(offers.project, c.project) << c.query;
    EXPECT_EQ(offers.topic, c.topic) << c.query;
  }
}

TEST(FilingQuery, QuickAdd) {
  FilingSelection selection = blank();
  struct Case {
    const char* query;
    QuickAdd::Step step;
    const char* id;
  };
  // The first match in the projects' order wins: "haus" is found in p2 and p3 and gives p2. "einK"
  // matches no project and so reaches the topics; creating a project comes last.
  const std::vector<Case> cases{
      {"  ", QuickAdd::Step::nothing, ""},
      {"haus", QuickAdd::Step::selectProject, "p2"},
      {"einK", QuickAdd::Step::selectTopic, "t1"},
      {"konflikt", QuickAdd::Step::createProject, ""},  // a conflicted entry is never chosen
      {"nirgends", QuickAdd::Step::createProject, ""},
  };
  for (const Case& c : cases) {
    const QuickAdd add = quickAddFor(kProjects, kTopics, selection, c.query);
    EXPECT_EQ(add.step, c.step) << c.query;
    EXPECT_EQ(add.id, c.id) << c.query;
  }
  ASSERT_TRUE(applyQuickAdd(selection, quickAddFor(kProjects, kTopics, selection, "haus")));
  EXPECT_EQ(selection.projects(), std::vector<std::string>{"p2"});
  // Unlike a quick chip, an applied quick add does set the primary.
  EXPECT_EQ(selection.primary(), "p2");
  // The selected match is listed first: Enter again selects nothing new.
  ASSERT_TRUE(applyQuickAdd(selection, quickAddFor(kProjects, kTopics, selection, "garten")));
  // In the vault's own order "garten" would lead to p1, and the second Enter would select another
  // project.
  EXPECT_EQ(selection.projects(), std::vector<std::string>{"p2"});
  // A step that asks for a new project is not applied here, and false tells the caller so.
  EXPECT_FALSE(applyQuickAdd(selection, quickAddFor(kProjects, kTopics, selection, "nirgends")));
}

TEST(FilingQuery, ManyLongNames) {
  std::vector<FilingEntry> many;
  // Every hundredth name has 1000 letters before its number, the others 20. The query "x9999"
  // needs a letter right before the digits, so only entry 9999 can match.
  for (int i = 0; i < 10000; ++i)
    many.push_back(filingEntry("p" + std::to_string(i),
                               std::string(i % 100 == 99 ? 1000 : 20, 'x') + std::to_string(i)));
  FilingSelection selection = blank();
  selection.setProject("p9999", true);
  const auto shown = matchingEntries(many, selection, "x9999");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front()->id, "p9999");
  // The selected entry is the last of the 10000 and still has to come out in front.
  EXPECT_EQ(matchingEntries(many, selection, "").front()->id, "p9999");
}

}  // namespace
}  // namespace qavro::workflow
