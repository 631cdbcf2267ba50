// What a save of the projects, topics and terms dialog writes, the parent
// test, the alias input's duplicate check and the project template's six
// objects, as plain functions over JSON states.

#include "desktop_people/collection_entities.h"

#include <gtest/gtest.h>

#include "people_graphs.h"

namespace qavro::people {
namespace collection_entity_cases {

using vardle::Json;

// Pins down how the projects, topics and terms dialog turns its entries into stored JSON. A
// typical test builds an entity with newCollectionEntity, opens it with collectionEntriesOf, edits
// the entries as the dialog would, and passes both to collectionSaveState through saved or
// problemOf. Those two helpers supply the same small parent tree and a fresh id source, so
// expected ids and parents are known in advance. The remaining tests call the parent check, the
// alias helpers and the project template directly. No vault or window is needed, as states go in
// and come out as values.
const std::string kProject = test::personUid(101), kTopic = test::personUid(102),
                  kChild = test::personUid(103), kTerm = test::personUid(104), kOther = test::personUid(105);

// Ids come out as personUid(500), personUid(501) and so on. The number sits behind a shared_ptr
// because a std::function may be copied: all copies then advance one count, where a plain captured
// int would let two copies hand out the same id.
std::function<std::string()> counter() {
  auto next = std::make_shared<int>(500);
  return [next] { return test::personUid((*next)++); };
}

// kProject and kOther have no entry in parents, which puts them at the top. An id absent from
// kinds, such as personUid(999), stands for an entity that is not active. kTerm is left out
// because no test places a term in the tree.
StructureSnapshot structure() {
  // project > topic > child; other at the top.
  return {.kinds = {{kProject, "project"}, {kTopic, "topic"}, {kChild, "topic"}, {kOther, "topic"}},
          .parents = {{kTopic, kProject}, {kChild, kTopic}}};
}

// Runs a save that is expected to succeed. The id source is new for each call, so the first id a
// save draws is personUid(500) whatever ran before it.
Json saved(const Json& working, const CollectionEntries& entries, bool creating = false,
           bool asLinks = false) {
  const CollectionSave save =
      collectionSaveState(working, entries, structure(), creating, asLinks, counter());
  // A non-fatal check: a refused save prints its problem text, and the null Json returned below
  // lets the calling test go on instead of reading an empty optional.
  EXPECT_TRUE(save.state) << save.problem;
  return save.state.value_or(Json());
}

// Returns only the problem text, for saves that should be refused. Callers compare it with the
// exact constant, so a refusal for another reason also fails the test.
std::string problemOf(const Json& working, const CollectionEntries& entries, bool creating = false) {
  return collectionSaveState(working, entries, structure(), creating, false, counter()).problem;
}

// Lies under kProject both here and in structure(), so reading the entries and saving them
// unchanged counts as no parent change.
Json storedTopic() {
  Json topic = newCollectionEntity("topic", kTopic, "2026-01-01T00:00:00.000Z", "Planung");
  return vardle::entity_structure::withEntityStructure(topic, kProject, "project", true);
}

TEST(CollectionEntityTest, NewEntitiesCarryTheDataOfTheirKind) {
  const Json project = newCollectionEntity("project", kProject, "2026-02-03T04:05:06.000Z", "Web");
  // Compares the whole data object, so a field added to or dropped from new projects fails here
  // even when the other fields are right.
  EXPECT_EQ(project["data"], Json::object({{"name", "Web"},
                                           {"description", ""},
                                           {"iconId", "folder"},
                                           {"colorToken", nullptr},
                                           {"descriptionDocumentId", nullptr},
                                           {"archived", false}}));
  EXPECT_EQ(project["createdAt"], project["updatedAt"]);
  EXPECT_EQ(project["extensions"], Json::object());
  const Json topic = newCollectionEntity("topic", kTopic, "2026-02-03T04:05:06.000Z");
  EXPECT_EQ(topic["data"]["iconId"].asString(), "topic");
  EXPECT_TRUE(topic["data"]["parentTopicId"].isNull());
  // The key itself has to be stored with a null value. The next check is the opposite for
  // projects, which have no parentTopicId key at all.
  EXPECT_NE(topic["data"].find("parentTopicId"), nullptr);
  EXPECT_EQ(project["data"].find("parentTopicId"), nullptr);
  const Json term = newCollectionEntity("term", kTerm, "2026-02-03T04:05:06.000Z");
  // A new term has both scope lists present and empty rather than a null scope.
  EXPECT_EQ(term["data"]["scope"],
            Json::object({{"projectIds", Json::array()}, {"topicIds", Json::array()}}));
  EXPECT_EQ(term["data"]["aliases"], Json::array());
  EXPECT_TRUE(term["data"]["definitionDocumentId"].isNull());
}

TEST(CollectionEntityTest, AParentMayBeNeitherTheEntityNorBelowItNorInactive) {
  // The second argument says whether the entity is new. The tree is kProject > kTopic > kChild
  // with kOther at the top, so kOther is the one place outside the branch that kTopic could move
  // to.
  const StructureSnapshot s = structure();
  EXPECT_TRUE(validCollectionParent(kTopic, false, kOther, s));
  EXPECT_FALSE(validCollectionParent(kTopic, false, kTopic, s)) << "itself";
  EXPECT_FALSE(validCollectionParent(kTopic, false, kChild, s)) << "its child";
  // Needs a walk over more than one step: kChild leads to kTopic and that leads to kProject, the
  // entity being moved. Looking only at the direct parent would miss the cycle.
  EXPECT_FALSE(validCollectionParent(kProject, false, kChild, s)) << "a grandchild";
  EXPECT_FALSE(validCollectionParent(kTopic, false, test::personUid(999), s)) << "not active";
  // A new entity has nothing below it yet, so no cycle can arise; its own id, 998, does not even
  // occur in the structure. The parent kChild is still an active one.
  EXPECT_TRUE(validCollectionParent(test::personUid(998), true, kChild, s)) << "a new entity may go anywhere";
}

// The write table: each row changes entries of a stored topic or project and
// names what the stored JSON then holds.
TEST(CollectionEntityTest, ParentChangesWriteTheStructureAndTheTopicsOwnParent) {
  // The parent is stored in two places. The structure extension holds any parent, while
  // parentTopicId in the data holds it only if it is a topic. Under kProject the first is kProject
  // and the second null; under kOther both are kOther. An empty parent string means the top level,
  // where both are null.
  struct Case {
    const char* name;
    std::string parent;
    Json parentId, parentTopicId;
  };
  const std::vector<Case> cases{
      {"under a project", kProject, Json(kProject), Json()},
      {"under a topic", kOther, Json(kOther), Json(kOther)},
      {"top level", "", Json(), Json()},
  };
  Json topic = newCollectionEntity("topic", kChild, "2026-01-01T00:00:00.000Z", "Kind");
  topic = vardle::entity_structure::withEntityStructure(topic, kTopic, "topic", true);
  for (const Case& c : cases) {
    CollectionEntries entries = collectionEntriesOf(topic, false);
    // Must hold before the edit, because a save treats the parent as changed only when it differs
    // from the opening one. If the opening parent were read wrongly, the rows below would not test
    // a change. It is fatal for that reason.
    ASSERT_EQ(entries.openingParent, kTopic);
    entries.chosenParent = c.parent;
    const Json state = saved(topic, entries);
    EXPECT_EQ(state["extensions"]["qavro.structure"]["parentId"], c.parentId) << c.name;
    EXPECT_EQ(state["data"]["parentTopicId"], c.parentTopicId) << c.name;
  }
}

TEST(CollectionEntityTest, UntouchedEntriesLeaveEveryExtensionAsStored) {
  Json project = newCollectionEntity("project", kProject, "2026-01-01T00:00:00.000Z", "Web");
  project = vardle::entity_structure::withEntityPlan(project, {.due = "2026-05-01", .goal = "Live"});
  project = vardle::entity_structure::withEntityStructure(project, kOther, "topic", true, {.pinned = true});
  Json extensions = project["extensions"];
  // An extension key the dialog has no entry for, as another replica might write it. It has to
  // pass through a save untouched.
  extensions.mutableObject().set("other.replica", Json::object({{"x", 1}}));
  project.mutableObject().set("extensions", extensions);
  const Json state = saved(project, collectionEntriesOf(project, false));
  // Compares the complete state and not just the extensions, so plan, pinned mark, foreign
  // extension, data and updatedAt must all come back as they were. The parent kOther is taken from
  // the stored state; structure() itself gives kProject none.
  EXPECT_EQ(state, project);
}

TEST(CollectionEntityTest, ThePlanIsWrittenOnlyWhenChangedAndRemovedWhenCleared) {
  Json project = newCollectionEntity("project", kProject, "2026-01-01T00:00:00.000Z", "Web");
  // All four plan fields are filled, so losing one of them in an unchanged save would show up in
  // the comparison of the extensions.
  project = vardle::entity_structure::withEntityPlan(
      project, {.due = "2026-05-01", .goal = "Live", .ownerId = kOther, .start = "2026-04-01"});
  CollectionEntries entries = collectionEntriesOf(project, false);
  entries.plan.goal = "  Live  ";  // trimmed, so unchanged
  EXPECT_EQ(saved(project, entries)["extensions"], project["extensions"]);
  // The entries carry over from step to step while the stored project stays the same, so this save
  // still has the padded goal and now also a changed due day.
  entries.plan.due = "2026-06-30";
  EXPECT_EQ(saved(project, entries)["extensions"]["qavro.project"]["due"].asString(), "2026-06-30");
  // Clearing all fields removes the qavro.project key. An empty object left behind would fail,
  // since the check looks for the key and not for its content.
  entries.plan = {};
  EXPECT_EQ(saved(project, entries)["extensions"].find("qavro.project"), nullptr);
}

TEST(CollectionEntityTest, SymbolColourAndArchiveAreWrittenWithTheKindsDefaultSymbol) {
  Json project = newCollectionEntity("project", kProject, "2026-01-01T00:00:00.000Z", "Web");
  Json data = project["data"];
  // Removes the symbol so that the entries open with no iconId, as for a project stored without
  // one. The save then has to fill in "folder", the default of the kind.
  data.mutableObject().erase("iconId");
  data.mutableObject().set("colorToken", "teal-from-another-replica");
  project.mutableObject().set("data", data);
  CollectionEntries entries = collectionEntriesOf(project, false);
  EXPECT_FALSE(entries.iconId);
  Json state = saved(project, entries);
  EXPECT_EQ(state["data"]["iconId"].asString(), "folder");
  EXPECT_EQ(state["data"]["colorToken"].asString(), "teal-from-another-replica")
      << "an unknown token is kept";
  // Neither the symbol nor the colour is checked against a known list: this name is stored as
  // given, like the unknown colour token above.
  entries.iconId = "m:no_such_icon";
  // An empty optional means different things for the two fields. For the colour it is a real
  // choice and is stored as null, whereas a missing symbol is replaced by the default.
  entries.colorToken = std::nullopt;
  entries.archived = true;
  state = saved(project, entries);
  EXPECT_EQ(state["data"]["iconId"].asString(), "m:no_such_icon");
  EXPECT_TRUE(state["data"]["colorToken"].isNull());
  EXPECT_TRUE(state["data"]["archived"].asBool());
}

TEST(CollectionEntityTest, NamesAreTrimmedAndBlankNamesRefused) {
  const Json topic = storedTopic();
  CollectionEntries entries = collectionEntriesOf(topic, false);
  // The third string is a tab, a no-break space and an ideographic space, so trimming has to know
  // Unicode white space. With ASCII trimming alone, that name would count as filled.
  for (const char* blank : {"", "   ", "\t\u00a0\u3000"}) {
    entries.name = blank;
    EXPECT_EQ(problemOf(topic, entries), kNameOrParentInvalid) << blank;
  }
  entries.name = "  Plan  ";
  // A blank description is allowed, unlike a blank name, and is stored as an empty string after
  // trimming.
  entries.description = "  ";
  Json state = saved(topic, entries);
  EXPECT_EQ(state["data"]["name"].asString(), "Plan");
  EXPECT_EQ(state["data"]["description"].asString(), "");
  // A very long name is neither refused nor cut.
  entries.name = std::string(10000, 'x');
  EXPECT_EQ(saved(topic, entries)["data"]["name"].asString().size(), 10000u);
}

TEST(CollectionEntityTest, AChangedParentIsCheckedForProjectsAsForTopicsButAnUnchangedOneNever) {
  Json project = newCollectionEntity("project", kProject, "2026-01-01T00:00:00.000Z", "Web");
  CollectionEntries entries = collectionEntriesOf(project, false);
  // The chain runs kChild > kTopic > kProject, so the project would become its own ancestor. The
  // problem is the same constant as for a blank name.
  entries.chosenParent = kChild;  // below the project: a cycle
  EXPECT_EQ(problemOf(project, entries), kNameOrParentInvalid);
  // A parent that is gone but unchanged is kept as stored.
  Json topic =
      vardle::entity_structure::withEntityStructure(storedTopic(), test::personUid(999), "topic", true);
  // The parent 999 is not in structure() and would be refused as a new choice. Since opening and
  // chosen parent are equal the check is skipped, so an entity whose parent has gone can still be
  // edited and saved.
  const Json state = saved(topic, collectionEntriesOf(topic, false));
  EXPECT_EQ(state["extensions"]["qavro.structure"]["parentId"].asString(), test::personUid(999));
}

// The first alias differs from a new alias in match policy, scope and expansion, so a save that
// rebuilt it from its text would lose visible data. The second has the same values a new alias
// gets: exact, with null scope and null expansion.
Json storedTerm() {
  Json term = newCollectionEntity("term", kTerm, "2026-01-01T00:00:00.000Z", "Content Management");
  Json data = term["data"];
  data.mutableObject().set(
      "aliases",
      Json::array({Json::object({{"id", "a1"},
                                 {"text", "CMS"},
                                 {"matchPolicy", "folded"},
                                 {"scope", Json::object({{"projectIds", Json::array({kProject})}})},
                                 {"expansion", Json::object({{"enabled", false}})}}),
                   Json::object({{"id", "a2"},
                                 {"text", "CM"},
                                 {"matchPolicy", "exact"},
                                 {"scope", nullptr},
                                 {"expansion", nullptr}})}));
  term.mutableObject().set("data", data);
  return term;
}

TEST(CollectionEntityTest, KeptAliasesKeepTheirFieldsAndNewOnesAreExact) {
  const Json term = storedTerm();
  CollectionEntries entries = collectionEntriesOf(term, false);
  ASSERT_EQ(entries.keptAliases.size(), 2u);
  // The second member of a kept alias is its text, the part the dialog can edit. Rows dropped from
  // keptAliases are dropped from the saved term as well.
  entries.keptAliases[0].second = "  CMSys ";
  entries.keptAliases.erase(entries.keptAliases.begin() + 1);  // "CM" removed
  entries.newAliases = {" cm ", "   "};                        // an empty new row is dropped
  entries.aliasInput = "Inhalte ";                             // typed without Enter
  const Json aliases = saved(term, entries)["data"]["aliases"];
  // Three remain: the renamed "CMSys", the new "cm" and the pending input "Inhalte", in that
  // order. "CM" was removed and the blank row is skipped.
  ASSERT_EQ(aliases.size(), 3u);
  // Takes the stored alias and changes nothing but its text, so the comparison shows that id,
  // folded policy, scope and expansion survive a rename.
  Json kept = term["data"]["aliases"][0];
  kept.mutableObject().set("text", "CMSys");
  EXPECT_EQ(aliases[0], kept);
  EXPECT_EQ(aliases[1], Json::object({{"id", test::personUid(500)},
                                      {"text", "cm"},
                                      {"matchPolicy", "exact"},
                                      {"scope", nullptr},
                                      {"expansion", nullptr}}));
  EXPECT_EQ(aliases[2]["text"].asString(), "Inhalte");
}

TEST(CollectionEntityTest, AliasesMustBeNonEmptyAndExactlyUniqueAtSave) {
  const Json term = storedTerm();
  CollectionEntries entries = collectionEntriesOf(term, false);
  // Blank text is treated by origin: a blank new row is silently dropped, but a stored alias
  // emptied in place stops the save. Removing a stored alias takes an explicit removal of its row.
  entries.keptAliases[1].second = "  ";
  EXPECT_EQ(problemOf(term, entries), kAliasesInvalid) << "a cleared stored alias";
  entries = collectionEntriesOf(term, false);
  entries.newAliases = {"CMS"};
  EXPECT_EQ(problemOf(term, entries), kAliasesInvalid) << "an exact repeat";
  // The save compares texts exactly, so "cm" may stand beside the stored "CM", giving 2 + 1 = 3.
  // The check while typing is stricter and ignores case.
  entries.newAliases = {"cm"};
  EXPECT_EQ(saved(term, entries)["data"]["aliases"].size(), 3u) << "CM and cm differ at save";
  // Reads the entries afresh to get rid of "cm", so the count below is exactly the 2 stored
  // aliases plus 1000 new ones.
  entries = collectionEntriesOf(term, false);
  for (int i = 0; i < 1000; ++i)
    entries.newAliases.push_back("alias " + std::to_string(i));
  EXPECT_EQ(saved(term, entries)["data"]["aliases"].size(), 1002u);
}

TEST(CollectionEntityTest, TheAliasInputRefusesAShownTextIgnoringCase) {
  CollectionEntries entries = collectionEntriesOf(storedTerm(), false);
  // The typed text is trimmed and compared without case, so " cms " meets the stored "CMS".
  EXPECT_EQ(aliasInputProblem(entries, " cms "), std::optional<std::string>(kAliasTaken));
  // Only case is ignored, not accents: "ÇMS" is a different text from "CMS" and may be added.
  EXPECT_EQ(aliasInputProblem(entries, "ÇMS"), std::nullopt);
  entries.keptAliases.erase(entries.keptAliases.begin());  // removed rows no longer count
  EXPECT_EQ(aliasInputProblem(entries, "cms"), std::nullopt);
  // New rows not yet saved count as shown texts too, not just the stored aliases.
  entries.newAliases = {"STRASSE"};
  EXPECT_EQ(aliasInputProblem(entries, "strasse"), std::optional<std::string>(kAliasTaken));
}

TEST(CollectionEntityTest, OpeningAliasRowsSkipTextsAStoredAliasHasExactly) {
  // "CM" equals a stored alias exactly and is skipped; "cm" differs in case and stays. The two
  // "Neu" rows show that suggestions are compared with the stored aliases but not with one
  // another.
  EXPECT_EQ(openingAliasRows(storedTerm(), {"CM", "cm", "Neu", "Neu"}),
            (std::vector<std::string>{"cm", "Neu", "Neu"}));
}

TEST(CollectionEntityTest, ScopeIsSortedAndTheExpansionStoresOnlyWhatDiffersFromTheDefault) {
  const Json term = storedTerm();
  // The second argument is the preference for links. The term stores no expansion of its own, so
  // asLinks opens with that preference, and saves below must pass the same value to compare
  // against.
  CollectionEntries entries = collectionEntriesOf(term, true);
  EXPECT_TRUE(entries.expands);
  EXPECT_TRUE(entries.asLinks) << "the preference is the default";
  // Given in the reverse of the expected order, so that the sorting is visible. A fixed order
  // keeps the stored lists independent of the order in which boxes were ticked.
  entries.projectScope = {kOther, kProject};
  entries.topicScope = {kTopic, kChild};
  Json state = saved(term, entries, false, true);
  EXPECT_EQ(state["data"]["scope"]["projectIds"], Json::array({kProject, kOther}));
  EXPECT_EQ(state["data"]["scope"]["topicIds"], Json::array({kTopic, kChild}));
  EXPECT_EQ(state["extensions"].find("qavro.expansion"), nullptr);
  // Now one value differs from the default, so the extension appears with that one key. asLinks
  // still equals the preference and is not written, which leaves it free to follow a later change
  // of the preference.
  entries.expands = false;
  state = saved(term, entries, false, true);
  EXPECT_EQ(state["extensions"]["qavro.expansion"], Json::object({{"enabled", false}}));
}

TEST(CollectionEntityTest, TheTemplateMakesAProjectTwoTopicsAndThreeNotesWithOneTimestamp) {
  // No parent is given, and the last argument stands in for the translation by returning the text
  // unchanged. That is why the names below can be compared with the German source texts.
  const auto states =
      projectTemplateStates("  Website ", std::nullopt, std::nullopt, "2026-03-01T10:00:00.000Z", counter(),
                            [](const char* text) { return std::string(text); });
  ASSERT_EQ(states.size(), 6u);
  const Json& project = states[0];
  const std::string projectId = project["id"].asString();
  EXPECT_EQ(project["data"]["name"].asString(), "Website");
  EXPECT_EQ(project["extensions"], Json::object()) << "no structure without a parent";
  // The result is read by position: index 0 is the project, 1 and 2 are the topics, 3 to 5 the
  // notes. The topics hang below a project, so parentTopicId stays null and only the structure
  // extension names the parent.
  for (int i : {1, 2}) {
    EXPECT_EQ(states[i]["kind"].asString(), "topic");
    EXPECT_EQ(states[i]["extensions"]["qavro.structure"]["parentId"].asString(), projectId);
    EXPECT_TRUE(states[i]["data"]["parentTopicId"].isNull());
  }
  EXPECT_EQ(states[1]["data"]["name"].asString(), "Planung");
  EXPECT_EQ(states[2]["data"]["name"].asString(), "Umsetzung");
  const std::vector<std::pair<std::string, std::string>> notes{
      {"Kickoff", "Ziel, Beteiligte, Rahmen und nächste Schritte."},
      {"Entscheidungen", "Was wurde wann und warum entschieden?"},
      {"Lessons learned", "Was lief gut, was machen wir beim nächsten Mal anders?"}};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Json& note = states[3 + i];
    EXPECT_EQ(note["kind"].asString(), "document");
    EXPECT_EQ(note["data"]["title"].asString(), notes[i].first);
    EXPECT_EQ(note["data"]["primaryProjectId"].asString(), projectId);
    EXPECT_EQ(note["data"]["projectIds"], Json::array({projectId}));
    ASSERT_EQ(note["data"]["rootBlockIds"].size(), 1u);
    const std::string blockId = note["data"]["rootBlockIds"][0].asString();
    // Each note needs an id for itself and another for its block, both from the same source.
    // Reusing one would make the two indistinguishable by id.
    EXPECT_NE(blockId, note["id"].asString());
    const Json& block = note["data"]["blocksById"][blockId];
    EXPECT_EQ(block["type"].asString(), "paragraph");
    EXPECT_EQ(block["runs"], Json::array({Json::object(
                                 {{"kind", "text"}, {"text", notes[i].second}, {"marks", Json::object()}})}));
  }
  for (const Json& state : states) {
    EXPECT_EQ(state["createdAt"].asString(), "2026-03-01T10:00:00.000Z");
    EXPECT_EQ(state["updatedAt"].asString(), "2026-03-01T10:00:00.000Z");
  }
  // Under a topic, the project stores that parent and its data stays as it was.
  const auto placed = projectTemplateStates("Web", kTopic, "topic", "2026-03-01T10:00:00.000Z", counter(),
                                            [](const char* text) { return std::string(text); });
  EXPECT_EQ(placed[0]["extensions"]["qavro.structure"]["parentId"].asString(), kTopic);
  // Id "x" and time "t" are throwaway values, since only the data part is compared. It carries no
  // trace of the parent topic, which a project keeps in its structure extension alone.
  EXPECT_EQ(placed[0]["data"], newCollectionEntity("project", "x", "t", "Web")["data"]);
}

}  // namespace collection_entity_cases
}  // namespace qavro::people
