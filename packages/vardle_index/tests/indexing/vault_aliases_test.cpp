/*
 * Tests how the terms of a vault become alias definitions, how those are encoded and digested, and
 * how matchers built from the encoded text are cached. Most definition tests commit term states to
 * a real vault and read the definitions from its graph; malformed terms go through a graph built
 * in memory instead. The cache tests work on encoded text and keys alone. They share a per-thread
 * slot that outlives a single test, so each uses keys of its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "indexed_vault.h"
#include "vardle_domain/errors.h"

namespace vardle::index_rows_test {
namespace {

using testkit::idArray;
using testkit::numberedId;

// Ids here start from 6000. By habit of these tests, small numbers are terms and aliases, the
// fifties are projects and 60 is a topic.
std::string aliasId(int n) { return numberedId(6000 + n); }

// A scope left out is stored as null, which means the alias adds no restriction of its own.
Json aliasEntry(const std::string& id, const std::string& text, const std::string& policy,
                Json scope = nullptr) {
  return Json::object({{"id", id},
                       {"text", text},
                       {"matchPolicy", policy},
                       {"scope", std::move(scope)},
                       {"expansion", nullptr}});
}

Json scopeOf(const std::vector<std::string>& projects, const std::vector<std::string>& topics) {
  return Json::object({{"projectIds", idArray(projects)}, {"topicIds", idArray(topics)}});
}

Json termAggregate(const std::string& id, const std::string& name, Json scope, JsonArray aliases) {
  return testkit::aggregateEnvelope(id, "term",
                                    Json::object({{"name", name},
                                                  {"description", ""},
                                                  {"definitionDocumentId", nullptr},
                                                  {"scope", std::move(scope)},
                                                  {"aliases", Json(std::move(aliases))}}));
}

// Commits each state as its own transaction and opens the vault only afterwards, so the graph sees
// them all. The vault is local and is gone by the time the caller looks at the definitions.
std::vector<alias_mentions::AliasDefinition> definitionsOfVault(const std::vector<Json>& states) {
  IndexedVault vault;
  for (const Json& state : states)
    vault.commit(state);
  vault.open();
  return search_index::aliasDefinitionsOf(*vault.graph());
}

// The name itself becomes a definition that uses the term's id for both ids and is not exact. The
// term's scope goes into the term lists, while the alias lists stay empty.
TEST(VaultAliasDefinitions, TermWithoutAliasesGivesItsNameOnly) {
  const auto definitions =
      definitionsOfVault({termAggregate(aliasId(1), "Zebra", scopeOf({aliasId(50)}, {}), {})});
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0].termId(), aliasId(1));
  EXPECT_EQ(definitions[0].id(), aliasId(1));
  EXPECT_EQ(definitions[0].text(), "Zebra");
  EXPECT_FALSE(definitions[0].exact());
  EXPECT_EQ(definitions[0].termProjectIds(), std::vector<std::string>{aliasId(50)});
  EXPECT_TRUE(definitions[0].aliasProjectIds().empty());
  EXPECT_TRUE(definitions[0].aliasTopicIds().empty());
}

TEST(VaultAliasDefinitions, AliasesFollowTheirNameWithPolicyAndScope) {
  const auto definitions =
      definitionsOfVault({termAggregate(aliasId(1), "Zebra", scopeOf({}, {aliasId(60)}),
                                        {aliasEntry(aliasId(2), "ZB", "exact", scopeOf({aliasId(51)}, {})),
                                         aliasEntry(aliasId(3), "zebras", "folded")})});
  // Position 0 holds the term's name and the aliases follow in their stored order. The assertion
  // has to stop the test on a wrong size, since the indexes below would otherwise run past the
  // end.
  ASSERT_EQ(definitions.size(), 3u);
  EXPECT_EQ(definitions[1].id(), aliasId(2));
  EXPECT_TRUE(definitions[1].exact());
  EXPECT_EQ(definitions[1].aliasProjectIds(), std::vector<std::string>{aliasId(51)});
  // The alias keeps its own scope beside that of its term: project 51 comes from the alias, topic
  // 60 from the term, and neither replaces the other.
  EXPECT_EQ(definitions[1].termTopicIds(), std::vector<std::string>{aliasId(60)});
  EXPECT_FALSE(definitions[2].exact());
  EXPECT_TRUE(definitions[2].aliasProjectIds().empty());
}

// Three terms go in and only one may come out. The untouched third term shows that the other two
// are left out one by one, without stopping the collection.
TEST(VaultAliasDefinitions, DeletedAndConflictedTermsGiveNone) {
  IndexedVault vault;
  Json deleted = termAggregate(aliasId(1), "Weg", scopeOf({}, {}), {});
  deleted.mutableObject().set("deletedAt", "2026-01-03T00:00:00.000Z");
  vault.commit(deleted);
  const Json base = termAggregate(aliasId(2), "Streit", scopeOf({}, {}), {});
  const Json baseRevision = testkit::snapshotRevision(base, {}, vault.vault().author());
  vault.vault().commit({baseRevision});
  // Both renamed revisions take this hash as their parent, so neither follows the other and the
  // term is left with two heads.
  const std::string parent = baseRevision["revisionHash"].asString();
  vault.vault().commit({testkit::snapshotRevision(testkit::withDataMember(base, "name", Json("Links")),
                                                  {parent}, vault.vault().author())});
  vault.vault().commit({testkit::snapshotRevision(testkit::withDataMember(base, "name", Json("Rechts")),
                                                  {parent}, vault.vault().author())});
  vault.commit(termAggregate(aliasId(3), "Bleibt", scopeOf({}, {}), {}));
  vault.open();
  // Makes sure the conflict really exists; with a single head the term would be left out for some
  // other reason, or not at all.
  ASSERT_EQ(vault.graph()->heads(aliasId(2)).size(), 2u);
  const auto definitions = search_index::aliasDefinitionsOf(*vault.graph());
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0].text(), "Bleibt");
}

// The first two vaults differ only in the order of projects 51 and 52 and must encode to the same
// text, hence the same digest. The third changes one alias from "ZB" to "ZBs", and both text and
// digest must change.
TEST(VaultAliasDefinitions, ScopeOrderDoesNotChangeTheStoredTextButAnAliasTextDoes) {
  const auto forward =
      definitionsOfVault({termAggregate(aliasId(1), "Zebra", scopeOf({aliasId(52), aliasId(51)}, {}),
                                        {aliasEntry(aliasId(2), "ZB", "folded")})});
  const auto backward =
      definitionsOfVault({termAggregate(aliasId(1), "Zebra", scopeOf({aliasId(51), aliasId(52)}, {}),
                                        {aliasEntry(aliasId(2), "ZB", "folded")})});
  const auto changed =
      definitionsOfVault({termAggregate(aliasId(1), "Zebra", scopeOf({aliasId(51), aliasId(52)}, {}),
                                        {aliasEntry(aliasId(2), "ZBs", "folded")})});
  const std::string text = alias_mentions::encodeAliasDefinitions(forward);
  EXPECT_EQ(text, alias_mentions::encodeAliasDefinitions(backward));
  EXPECT_EQ(search_index::definitionsDigest(text),
            search_index::definitionsDigest(alias_mentions::encodeAliasDefinitions(backward)));
  const std::string changedText = alias_mentions::encodeAliasDefinitions(changed);
  EXPECT_NE(text, changedText);
  EXPECT_NE(search_index::definitionsDigest(text), search_index::definitionsDigest(changedText));
  // No id, name or alias used here contains a space, so one found in the text could only come from
  // the encoding, which has to be compact.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

// Fixed values catch a change of encoding or hash that comparing two computed digests would miss,
// because both would change together.
TEST(VaultAliasDefinitions, DigestOfNoDefinitionsIsThatOfTheEmptyList) {
  EXPECT_EQ(alias_mentions::encodeAliasDefinitions({}), "[]");
  EXPECT_EQ(search_index::definitionsDigest("[]"),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
}

// A graph built in memory from the states as given (no contract check), so
// that data a vault writer refuses still reaches the collection.
std::vector<alias_mentions::AliasDefinition> definitionsOfStates(const std::vector<Json>& states) {
  VaultGraph::Contents contents;
  contents.vaultId = "vault";
  int n = 0;
  for (const Json& state : states) {
    // Yields a 64-character hash whose last digit counts up, so the first state ends in 0 and the
    // second in 1. It repeats after ten states, so one call should not pass more than that.
    const std::string hash = std::string(63, 'a') + std::to_string(n++ % 10);
    // The parent list is empty, so each state stands as a head of its own object and none replaces
    // another.
    contents.states.set(
        hash,
        std::make_shared<RevisionState>(
            Json::object({{"objectId", state["id"]}, {"revisionHash", hash}, {"parents", Json::array()}}),
            state));
  }
  return search_index::aliasDefinitionsOf(VaultGraph(std::move(contents)));
}

TEST(VaultAliasDefinitions, MalformedTermsFailWithTypeErrors) {
  const Json good =
      termAggregate(aliasId(1), "Zebra", scopeOf({}, {}), {aliasEntry(aliasId(2), "ZB", "exact")});
  // Shows that the unbroken term is accepted, giving its name and one alias. The failures below
  // are then due to the single member each case replaces.
  EXPECT_EQ(definitionsOfStates({good}).size(), 2u);
  // An empty scope map reads as no scope at all.
  EXPECT_EQ(definitionsOfStates({testkit::withDataMember(good, "scope", Json::object())}).size(), 2u);
  const std::vector<std::pair<const char*, Json>> cases{
      {"scope not a map", testkit::withDataMember(good, "scope", Json("alle"))},
      {"scope list not a list", testkit::withDataMember(good, "scope", Json::object({{"projectIds", 3}}))},
      {"name not a text", testkit::withDataMember(good, "name", Json(7))},
      {"alias text not a text",
       testkit::withDataMember(good, "aliases",
                               Json::array({Json::object({{"id", aliasId(2)}, {"text", 5}})}))},
      {"alias id not a text",
       testkit::withDataMember(good, "aliases",
                               Json::array({Json::object({{"id", nullptr}, {"text", "ZB"}})}))},
      {"alias not a map", testkit::withDataMember(good, "aliases", Json::array({Json("ZB")}))},
  };
  // Each case gets a graph of its own, so one failure cannot hide another, and the name is printed
  // to tell which one did not throw.
  for (const auto& [name, state] : cases)
    EXPECT_THROW(definitionsOfStates({state}), TypeError) << name;
}

// The cache holds one matcher at a time: a call with the same key returns it, and a call with
// another key puts a new one in its place. cachedMatcher only looks and gives null on a different
// key.
TEST(MatcherCache, SameKeyReusesOtherKeyReplacesTheSlot) {
  const std::string json = alias_mentions::encodeAliasDefinitions(
      {alias_mentions::AliasDefinition({.termId = "t", .id = "t", .text = "Zebra"})});
  const auto first = search_index::matcherFor(json, "key-one");
  // The slot answers without reading the text at all.
  EXPECT_EQ(search_index::matcherFor("not json", "key-one"), first);
  EXPECT_EQ(search_index::cachedMatcher("key-one"), first);
  EXPECT_EQ(search_index::cachedMatcher("key-two"), nullptr);
  const auto second = search_index::matcherFor("[]", "key-two");
  EXPECT_NE(second, first);
  EXPECT_EQ(search_index::cachedMatcher("key-one"), nullptr);
  // The first key was pushed out, so its matcher is built again. `first` still holds the old
  // object, so the new one cannot have the same address and the comparison below is reliable.
  const auto again = search_index::matcherFor(json, "key-one");
  EXPECT_NE(again, first);
  EXPECT_EQ(again->definitions().size(), 1u);
}

// The text is valid JSON but not a valid list of definitions. The slot may be replaced only once
// decoding has succeeded, so the matcher under the earlier key must still be there after the
// error.
TEST(MatcherCache, UndecodableTextFailsAndKeepsTheSlot) {
  const auto kept = search_index::matcherFor("[]", "kept");
  EXPECT_THROW(search_index::matcherFor("[[1]]", "other"), FormatError);
  EXPECT_EQ(search_index::cachedMatcher("kept"), kept);
}

TEST(MatcherCache, EachThreadHasItsOwnSlot) {
  const auto here = search_index::matcherFor("[]", "shared-key");
  // Starts out non-null on purpose, so that the null expected below can only come from the lookup
  // in the other thread.
  std::shared_ptr<const alias_mentions::AliasMatcher> there = here;
  // The join comes before `there` is read, so the two threads never touch it at the same time.
  std::thread([&] { there = search_index::cachedMatcher("shared-key"); }).join();
  EXPECT_EQ(there, nullptr);
  // The lookup in the other thread must leave this thread's slot as it was.
  EXPECT_EQ(search_index::cachedMatcher("shared-key"), here);
}

}  // namespace
}  // namespace vardle::index_rows_test
