/*
 * Checks which objects of a vault can be offered as link targets and how a typed query picks among
 * them. collectLinkTargets reads a graph into a list sorted by folded name, LinkTargetCache keeps
 * such a list for a graph and a kind set, and linkMatches filters it for a query. Names and
 * queries meet in the folded form from foldLinkName, so the folding rules decide what is found.
 */
#include "desktop_editor_integration/link_targets.h"

#include <gtest/gtest.h>

#include "desktop_i18n/l10n.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vault_test_support.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
namespace tk = vardle::testkit;

Json named(std::string_view kind, std::uint64_t seed, const std::string& id, const std::string& name) {
  Json state = tk::aggregate(kind, seed);
  state.mutableObject().set("id", Json(id));
  return tk::withDataMember(std::move(state), "name", Json(name));
}

// A note whose one block's id is the note's with its last digit group moved on.
Json note(int n, const std::string& title) {
  // Note n gets block 1000 + n, so the blocks of notes 1 to 10 cannot collide with the object ids
  // 1 to 11 used here.
  return jobs::test::noteWithBlocks(tk::numberedId(n), {tk::numberedId(1000 + n)}, title);
}

std::vector<std::string> idsOf(const std::vector<LinkTargetEntry>& targets) {
  std::vector<std::string> ids;
  for (const LinkTargetEntry& target : targets)
    ids.push_back(target.id);
  return ids;
}

// "ü" becomes "u" and not "ue", so "Mueller" and "Müller" stay different names, and "ß" becomes
// two letters. Other accents survive: "é" is kept, and "İ" is lowered to "i" with a combining dot.
TEST(LinkTargets, FoldingLowersAndFoldsOnlyTheGermanLetters) {
  const struct {
    const char* text;
    const char16_t* folded;
  } cases[] = {{"Müller", u"muller"},   {"Straße", u"strasse"}, {"ÖL", u"ol"},
               {"Mueller", u"mueller"}, {"Café", u"café"},      {"İstanbul", u"i̇stanbul"}};
  for (const auto& given : cases)
    EXPECT_EQ(foldLinkName(std::string_view(given.text)), given.folded) << given.text;
  EXPECT_NE(foldLinkName(std::string_view("Mueller")), foldLinkName(std::string_view("Müller")));
}

// A vault with every kind of target and the objects that are never offered:
// one in conflict, one deleted, one without a name, a template.
class LinkTargetVault : public ::testing::Test {
 protected:
  LinkTargetVault() {
    vault.commit({note(1, "Plan"), note(2, "Plantafel"), named("project", 3, tk::numberedId(3), "Planung Q3"),
                  named("topic", 4, tk::numberedId(4), "Überblick"),
                  named("person", 5, tk::numberedId(5), "Ada Plank"),
                  named("person", 6, tk::numberedId(6), "Jürgen Müller"),
                  named("term", 7, tk::numberedId(7), "Straße"), note(8, ""), note(9, "Gelöschter Plan"),
                  note(10, "Plan im Konflikt")});
    vault.commit({jobs::test::trashed(vault.headState(tk::numberedId(9)))});
    // Both sides start from the same head and change the title differently. Committed together
    // they leave note 10 with two heads, which is the conflict that keeps it out of the list.
    Json left = vault.headState(tk::numberedId(10)), right = left;
    left.mutableObject().set("data", tk::withDataMember(left, "title", Json("Plan links"))["data"]);
    right.mutableObject().set("data", tk::withDataMember(right, "title", Json("Plan rechts"))["data"]);
    vault.commitTogether({left}, {right});
  }
  jobs::test::JobVault vault;
};

TEST_F(LinkTargetVault, OnlyLiveNamedObjectsOfTheFiveKindsSortedByFoldedName) {
  const auto graph = vault.graph();
  ASSERT_EQ(graph->heads(tk::numberedId(10)).size(), 2u);
  const std::vector<LinkTargetEntry> all = collectLinkTargets(*graph, false);
  std::vector<std::string> names;
  for (const LinkTargetEntry& target : all)
    names.push_back(target.name);
  // The inbox of a new vault is a live document too.
  EXPECT_EQ(names, (std::vector<std::string>{"Ada Plank", "Aufgaben-Inbox", "Jürgen Müller", "Plan",
                                             "Plantafel", "Planung Q3", "Straße", "Überblick"}));
  EXPECT_EQ(all[3].kind, "document");
  EXPECT_EQ(all[5].kind, "project");
  EXPECT_EQ(idsOf(collectLinkTargets(*graph, true)),
            (std::vector<std::string>{tk::numberedId(5), tk::numberedId(6)}));
}

TEST_F(LinkTargetVault, QueriesOfferPrefixesThenContainmentNeverTheOpenDocument) {
  const auto graph = vault.graph();
  LinkTargetCache cache;
  // The open document defaults to note 1, which is why "Plan" is missing from the answers until a
  // query passes an empty id for it.
  const auto query = [&](const std::string& text, bool people, const std::string& open = tk::numberedId(1)) {
    std::vector<std::string> names;
    for (const LinkTargetEntry& target : linkMatches(cache.targetsOf(graph, people), text, open))
      names.push_back(target.name);
    return names;
  };
  // "Plantafel" and "Planung Q3" begin with the query and come first; "Ada Plank" only contains it
  // and follows, although it sorts ahead of them by name.
  EXPECT_EQ(query("pla", false), (std::vector<std::string>{"Plantafel", "Planung Q3", "Ada Plank"}));
  EXPECT_EQ(query("  PLA ", false), (std::vector<std::string>{"Plantafel", "Planung Q3", "Ada Plank"}));
  EXPECT_EQ(query("muller", false), std::vector<std::string>{"Jürgen Müller"});
  EXPECT_TRUE(query("mueller", false).empty());
  EXPECT_EQ(query("strasse", false), std::vector<std::string>{"Straße"});
  EXPECT_EQ(query("uber", false), std::vector<std::string>{"Überblick"});
  EXPECT_EQ(query("", true), (std::vector<std::string>{"Ada Plank", "Jürgen Müller"}));
  EXPECT_EQ(query("pla", true), std::vector<std::string>{"Ada Plank"});
  EXPECT_EQ(query("plan", false, ""),
            (std::vector<std::string>{"Plan", "Plantafel", "Planung Q3", "Ada Plank"}));
}

// Switching between the two kind sets must not hand out the list of the other one: 8 targets
// against 2 people. The commit adds a ninth target, which shows once a new graph is passed in, and
// a null graph gives an empty list.
TEST_F(LinkTargetVault, TheCacheFollowsTheGraphObjectAndTheKindSet) {
  LinkTargetCache cache;
  auto graph = vault.graph();
  const std::vector<LinkTargetEntry>* first = &cache.targetsOf(graph, false);
  EXPECT_EQ(first->size(), 8u);
  EXPECT_EQ(cache.targetsOf(graph, true).size(), 2u) << "the other menu builds anew";
  EXPECT_EQ(cache.targetsOf(graph, false).size(), 8u);
  vault.commit({named("person", 11, tk::numberedId(11), "Neue Person")});
  graph = vault.graph();
  EXPECT_EQ(cache.targetsOf(graph, false).size(), 9u) << "a new graph object builds anew";
  EXPECT_TRUE(cache.targetsOf(nullptr, false).empty());
}

TEST(LinkTargets, ThirtyAtMostPrefixesFirst) {
  std::vector<LinkTargetEntry> sorted;
  for (int i = 0; i < 40; ++i) {
    // Entries 0 to 34 become "Alte Notiz 100" to "Alte Notiz 134" and entries 35 to 39 "Notiz 135"
    // to "Notiz 139". For "notiz" the last five are prefixes and must come first although they
    // sort last; 25 of the others then fill the list up to 30, from "Alte Notiz 100" on. Three
    // digits throughout keep text order equal to number order.
    const std::string name = (i < 35 ? "Alte Notiz " : "Notiz ") + std::to_string(100 + i);
    sorted.push_back({foldLinkName(std::string_view(name)), name, "d" + std::to_string(i), "document"});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const LinkTargetEntry& a, const LinkTargetEntry& b) { return a.folded < b.folded; });
  const auto shown = linkMatches(sorted, "notiz", "");
  ASSERT_EQ(shown.size(), kLinkMatchLimit);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(shown[std::size_t(i)].name.starts_with("Notiz ")) << i;
  EXPECT_EQ(shown[5].name, "Alte Notiz 100");
  EXPECT_EQ(linkMatches(sorted, "", "").size(), kLinkMatchLimit);
  EXPECT_EQ(linkMatches(sorted, "alte", "").size(), kLinkMatchLimit) << "35 prefixes, the walk stops at 30";
}

TEST(LinkTargets, KindLabels) {
  // The expected labels are German literals, so the language is set first. A kind without a label
  // of its own, such as "template", reads "Dokument".
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  EXPECT_EQ(kindLabel("person"), "Person");
  EXPECT_EQ(kindLabel("project"), "Projekt");
  EXPECT_EQ(kindLabel("topic"), "Thema");
  EXPECT_EQ(kindLabel("term"), "Begriff");
  EXPECT_EQ(kindLabel("document"), "Dokument");
  EXPECT_EQ(kindLabel("template"), "Dokument");
}

}  // namespace
}  // namespace qavro::editor_integration
