// The id a person stands for after merges and the names shown for it, over
// graphs with chains, cycles, conflicts and redirects of other replicas; and
// when the merges of one graph are taken over by the next.

#include "desktop_people/person_names.h"

#include <gtest/gtest.h>

#include "people_graphs.h"

namespace qavro::people {
namespace names_cases {

using namespace test;

// The numbers are grouped so that no two things share an id: up to 8 for the named objects, 99 for
// the id the vault does not hold, 100 to 109 for the chain, 200 and 201 for the cycle, from 300
// for single cases.
const std::string kAda = personUid(1), kBea = personUid(2), kCy = personUid(3), kDan = personUid(4);
const std::string kGone = personUid(5), kTwice = personUid(6), kUnknown = personUid(99);
const std::string kProject = personUid(7), kSettings = personUid(8);

// The offset of 500 keeps the ids of redirects apart from those of the persons they connect.
std::string redirectUid(int n) { return personUid(500 + n); }

// Ada merged into Bea, Bea into Cy; Twice in conflict; Gone deleted without
// a merge; a project; a chain P0 -> P1 -> ... -> P9 (nine redirects); a
// cycle Q0 -> Q1 -> Q0; one redirect onto itself; a redirect to an id the
// vault does not hold; a redirect with another reason; a deleted redirect.
GraphBuilder namesVault() {
  GraphBuilder vault;
  vault.add(person(kAda, "Ada")).add(person(kBea, "Bea")).add(person(kCy, "Cy")).add(person(kDan, "Dan"));
  vault.add(person(kGone, "Gone", true));
  // Two revisions of the same id under different revision names leave the object with two heads,
  // which is what makes it a conflict.
  vault.add(person(kTwice, "Twice A"), "twice-a").add(person(kTwice, "Twice B"), "twice-b");
  vault.add(envelope(kProject, "project", Json::object({{"name", "Apollo"}})));
  vault.add(redirect(redirectUid(1), kAda, kBea)).add(redirect(redirectUid(2), kBea, kCy));
  for (int i = 0; i < 10; ++i)
    vault.add(person(personUid(100 + i), "P" + std::to_string(i)));
  // i runs from 0 to 8, linking 100 to 101 and so on up to 108 to 109: ten persons, nine
  // redirects.
  for (int i = 0; i < 9; ++i)
    vault.add(redirect(redirectUid(10 + i), personUid(100 + i), personUid(101 + i)));
  vault.add(person(personUid(200), "Q0")).add(person(personUid(201), "Q1"));
  vault.add(redirect(redirectUid(30), personUid(200), personUid(201)));
  vault.add(redirect(redirectUid(31), personUid(201), personUid(200)));
  vault.add(person(personUid(300), "Self"));
  vault.add(redirect(redirectUid(40), personUid(300), personUid(300)));
  vault.add(person(personUid(301), "Lost link"));
  vault.add(redirect(redirectUid(41), personUid(301), kUnknown));
  vault.add(person(personUid(302), "Block move"));
  vault.add(redirect(redirectUid(42), personUid(302), kDan, "block_moved"));
  vault.add(person(personUid(303), "Undone"));
  vault.add(redirect(redirectUid(43), personUid(303), kDan, "merge_entities", true));
  // Two merges from one id: the smaller redirect id (50) wins.
  vault.add(person(personUid(304), "Split"));
  // The larger id is added first, so a resolver that simply took the first redirect added would
  // choose Ada and fail.
  vault.add(redirect(redirectUid(51), personUid(304), kAda))
      .add(redirect(redirectUid(50), personUid(304), kDan));
  // The settings name Ada, who is merged away, so finding the own person needs the merges as well.
  vault.add(settings(kSettings, Json(kAda)));
  return vault;
}

// The resolved id and the shown name are separate expectations because an id can resolve to
// something that has no name to show.
struct ResolutionCase {
  const char* name;
  std::string id;
  std::string resolved;
  std::string shown;
};

class PersonNamesTest : public ::testing::Test {
 protected:
  // The members build on each other in this order: the graph comes from the builder and the
  // contents from the graph. The builder is kept because one test needs its summaries later.
  GraphBuilder vault = namesVault();
  std::shared_ptr<vardle::VaultGraph> graph = vault.build();
  state::VaultContents contents = contentsOf(graph);
  PersonNames names;
};

TEST_F(PersonNamesTest, ResolvesThroughMergesAndNamesTheSurvivor) {
  // At most eight redirects are followed. From 100 that ends at 108, and the ninth redirect to 109
  // is not taken. In the cycle of two, eight steps are an even number and lead back to the start,
  // so Q0 stays Q0 and Q1 stays Q1. A deleted person still gives a name, whereas one in conflict
  // does not.
  const std::vector<ResolutionCase> cases = {
      {"a chain of two", kAda, kCy, "Cy"},
      {"the middle of the chain", kBea, kCy, "Cy"},
      {"not merged", kDan, kDan, "Dan"},
      {"nine redirects stop after eight steps", personUid(100), personUid(108), "P8"},
      {"a cycle ends after the eighth step", personUid(200), personUid(200), "Q0"},
      {"the cycle's other end", personUid(201), personUid(201), "Q1"},
      {"a redirect onto itself", personUid(300), personUid(300), "Self"},
      {"a redirect to an unknown id", personUid(301), kUnknown, kPersonUnavailable},
      {"another reason is no merge", personUid(302), personUid(302), "Block move"},
      {"a deleted redirect is no merge", personUid(303), personUid(303), "Undone"},
      {"the smaller redirect id wins", personUid(304), kDan, "Dan"},
      {"unknown", kUnknown, kUnknown, kPersonUnavailable},
      {"in conflict", kTwice, kTwice, kPersonUnavailable},
      {"not a person", kProject, kProject, kPersonUnavailable},
      {"deleted but not merged", kGone, kGone, "Gone"},
  };
  for (const ResolutionCase& c : cases) {
    EXPECT_EQ(names.resolvedPersonId(contents, c.id), c.resolved) << c.name;
    EXPECT_EQ(names.personName(contents, c.id), c.shown) << c.name;
  }
}

TEST_F(PersonNamesTest, AttachedSummariesGiveTheNamesWhenPresent) {
  // Names can then come from the summaries instead of the full states. The expected answers are
  // those of the test above, so both sources have to agree.
  graph->attachSummaries(vault.summaries(), nullptr, std::nullopt);
  EXPECT_EQ(names.personName(contents, kAda), "Cy");
  EXPECT_EQ(names.personName(contents, kGone), "Gone");
  EXPECT_EQ(names.personName(contents, kProject), kPersonUnavailable);
  EXPECT_EQ(names.personName(contents, kTwice), kPersonUnavailable);
}

TEST_F(PersonNamesTest, WithoutAGraphAnIdIsItselfAndNoOnesName) {
  // Default contents hold no graph. The lookups must cope with that: an id resolves to itself, the
  // lists are empty and the settings are absent.
  const state::VaultContents none;
  EXPECT_EQ(names.resolvedPersonId(none, kAda), kAda);
  EXPECT_EQ(names.personName(none, kAda), kPersonUnavailable);
  EXPECT_TRUE(names.activeRedirects(none).empty());
  EXPECT_EQ(names.settingsHead(none), nullptr);
  EXPECT_EQ(names.selfPersonId(none), std::nullopt);
}

TEST_F(PersonNamesTest, TheReadModelsRedirectsGiveTheSameMergesAsAScan) {
  std::vector<std::string> redirectIds;
  // Live redirects are listed whatever their reason, 18 in this vault: 2 for Ada and Bea, 9 in the
  // chain, 2 in the cycle, 1 onto itself, 1 to the unknown id, 1 with the other reason and 2 from
  // Split.
  for (const ActiveRedirect& active : names.activeRedirects(contents))
    redirectIds.push_back(active.state["id"].asString());
  // The deleted redirect is not live; the scan leaves it out.
  EXPECT_EQ(redirectIds.size(), 2u + 9u + 2u + 1u + 1u + 1u + 2u);
  // A separate object, so that it cannot answer from merges the other one has already computed.
  PersonNames fromModels;
  const state::VaultContents modelled = contentsOf(graph, &redirectIds);
  EXPECT_EQ(fromModels.activePersonMerges(modelled), names.activePersonMerges(contents));
  // The merges are ordered by redirect id. Comparing the two lists for equality relies on that
  // order as well.
  const auto& merges = names.activePersonMerges(contents);
  EXPECT_TRUE(
      std::is_sorted(merges.begin(), merges.end(),
                     [](const ActivePersonMerge& a, const ActivePersonMerge& b) { return a.id < b.id; }));
}

TEST_F(PersonNamesTest, TheOwnPersonFollowsTheMergesAndTheEntityNamesTheHead) {
  ASSERT_NE(names.settingsHead(contents), nullptr);
  EXPECT_EQ(names.settingsHead(contents)->state()["id"].asString(), kSettings);
  // Ada is stored, but she was merged into Bea and Bea into Cy, so Cy is the own person.
  EXPECT_EQ(names.selfPersonId(contents), kCy);
  EXPECT_EQ(entityName(graph.get(), kProject), "Apollo");
  // Unlike personName, entityName has no placeholder: conflict, redirect, unknown id and missing
  // graph each give nullopt, and the caller decides what to show.
  EXPECT_EQ(entityName(graph.get(), kTwice), std::nullopt);
  EXPECT_EQ(entityName(graph.get(), redirectUid(1)), std::nullopt);
  EXPECT_EQ(entityName(graph.get(), kUnknown), std::nullopt);
  EXPECT_EQ(entityName(nullptr, kProject), std::nullopt);
}

TEST(PersonNamesSettings, NoLiveSettingsGiveNoOwnPerson) {
  GraphBuilder vault;
  vault.add(person(kAda, "Ada"));
  // The last argument marks the settings as deleted. They still hold a selfPersonId, which must
  // not be used.
  vault.add(envelope(kSettings, "workspace_settings", Json::object({{"selfPersonId", kAda}}), true));
  PersonNames names;
  const state::VaultContents contents = contentsOf(vault.build());
  EXPECT_EQ(names.settingsHead(contents), nullptr);
  EXPECT_EQ(names.selfPersonId(contents), std::nullopt);
}

// What a reload changed decides whether the merges are scanned again.
struct ReuseCase {
  const char* name;
  bool derived;              // the new graph knows what changed since the old one
  bool attached;             // the vault worker attached summaries
  std::vector<Json> change;  // states of the new graph's changed objects
  std::size_t scans;         // after both graphs were asked
};

TEST(PersonNamesReuse, AReloadWithoutRedirectChangesKeepsTheMerges) {
  // Keeping the merges takes a graph that knows its changes, attached summaries, and no redirect
  // among the changed objects. The fourth case is the subtle one: the new state is a person, so
  // that it used to be a redirect can be seen only from what was there before.
  const std::vector<ReuseCase> cases = {
      {"a renamed person", true, true, {person(kDan, "Daniel")}, 1},
      {"nothing changed", true, true, {}, 1},
      {"a new redirect", true, true, {redirect(redirectUid(9), kDan, kCy)}, 2},
      {"a redirect that became something else", true, true, {person(redirectUid(1), "Now a person")}, 2},
      {"no attached summaries", true, false, {person(kDan, "Daniel")}, 2},
      {"a graph that cannot tell", false, true, {person(kDan, "Daniel")}, 2},
  };
  for (const ReuseCase& c : cases) {
    GraphBuilder first;
    first.add(person(kAda, "Ada")).add(person(kBea, "Bea")).add(person(kDan, "Dan"));
    first.add(redirect(redirectUid(1), kAda, kBea));
    const auto old = first.build();
    old->attachSummaries(first.summaries(), nullptr, std::nullopt);
    PersonNames names;
    // The first question costs one scan, so a final count of 1 means the merges were taken over
    // and 2 that they were scanned again.
    ASSERT_EQ(names.activePersonMerges(contentsOf(old)).size(), 1u) << c.name;

    GraphBuilder second;
    second.add(person(kAda, "Ada")).add(person(kBea, "Bea"));
    std::vector<std::string> changed;
    bool redirectReplaced = false;
    for (const Json& state : c.change) {
      // The revision gets a name of its own, so the changed object differs from the old graph's
      // revision.
      second.add(state, "new-" + state["id"].asString());
      changed.push_back(state["id"].asString());
      redirectReplaced = redirectReplaced || state["id"].asString() == redirectUid(1);
    }
    // Dan is added unchanged unless the case brings its own Dan. Adding both would give him two
    // heads and turn the case into a conflict; the redirect below is guarded for the same reason.
    if (std::none_of(c.change.begin(), c.change.end(),
                     [](const Json& s) { return s["id"].asString() == kDan; }))
      second.add(person(kDan, "Dan"));
    if (!redirectReplaced) second.add(redirect(redirectUid(1), kAda, kBea));
    // Without the old graph the new one cannot say what changed, even though the changed ids are
    // passed along.
    const auto next = second.build(c.derived ? old.get() : nullptr, changed);
    if (c.attached) next->attachSummaries(second.summaries(), nullptr, std::nullopt);
    const auto& merges = names.activePersonMerges(contentsOf(next));
    EXPECT_EQ(names.mergeRecomputations(), c.scans) << c.name;
    // Taken over or scanned, the answer is the scan's.
    EXPECT_EQ(merges, vardle::person_merge::activePersonMerges(*next)) << c.name;
  }
}

}  // namespace names_cases
}  // namespace qavro::people
