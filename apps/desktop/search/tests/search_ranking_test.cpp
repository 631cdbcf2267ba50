/*
 * Tests how search hits are put in order and which projects count as the context for that order. A
 * hit's reason gives its tier, and lower tiers come first; within a tier, hits from a context
 * project lead, then below tier 4 the more recently opened ones, and at last the input position
 * decides. Fixed cases pin each rule, and a stable sort over random lists checks them together.
 * The remaining tests read projects from a real vault graph and build the context from an open
 * document and the filters.
 */
#include "desktop_search/search_ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::search::search_ranking {
namespace {

using vardle::Json;
namespace testkit = vardle::testkit;

// Only id and reason are set; the other members keep their defaults, so hits with equal id and
// reason compare equal.
SearchHit hit(const std::string& id, const std::string& reason) {
  return SearchHit{.documentId = id, .reason = reason};
}

std::vector<std::string> idsOf(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const SearchHit& one : hits)
    ids.push_back(one.documentId);
  return ids;
}

TEST(SearchRankingTest, TierOfEveryReason) {
  // Reasons the ranking does not know, here "something_new" and the empty string, fall into the
  // last tier, so a new reason ranks low until it is given a tier.
  const std::map<std::string, int> tiers{
      {"id_exact", 0},
      {"title_exact", 0},
      {"name_exact", 0},
      {"term_alias", 1},
      {"term_reference", 1},
      {"title_prefix", 2},
      {"name_prefix", 2},
      {"title_word_prefix", 3},
      {"person_email", 3},
      {"person_role", 3},
      {"person_team", 3},
      {"person_company", 3},
      {"body_prefix", 4},
      {"body_literal", 4},
      {"body_fuzzy", 4},
      {"title_fuzzy", 4},
      {"person_participant", 4},
      {"person_assignee", 4},
      {"term_mention", 4},
      {"term_mention_ambiguous", 4},
      {"asset_name", 4},
      {"asset_text", 4},
      {"filter", 4},
      {"body_semantic", 4},
      {"something_new", 4},
      {"", 4},
  };
  for (const auto& [reason, tier] : tiers)
    EXPECT_EQ(searchTier(hit("d", reason)), tier) << reason;
}

// One ranking call and its result: the hits in input order, the context's project ids, the opening
// times by document id, and the ids in the expected order.
struct RankCase {
  const char* name;
  std::vector<SearchHit> hits;
  std::set<std::string> context;
  OpenedAt openedAt;
  std::vector<std::string> expected;
};

TEST(SearchRankingTest, OrderByTierContextRecencyAndPosition) {
  // Documents in project "p": "inP" and "alsoInP"; others in none.
  const ProjectsOf projectsOf = [](const std::string& id) -> std::set<std::string> {
    if (id == "inP" || id == "alsoInP") return {"p"};
    return {};
  };
  // Each case isolates one key. In "context before recency at tier 0", A was opened at 50 and inP
  // has no entry, yet inP leads because the context is compared first. In "context at every tier",
  // the two tier 1 hits give inP, A and the two tier 3 hits give alsoInP, B, so the context never
  // lifts a hit across tiers.
  const std::vector<RankCase> cases{
      {"empty list", {}, {"p"}, {}, {}},
      {"tier beats context and recency",
       {hit("body", "body_literal"), hit("title", "title_exact")},
       {"p"},
       {{"body", 99}},
       {"title", "body"}},
      {"recency below tier 4",
       {hit("A", "title_prefix"), hit("B", "title_prefix")},
       {},
       {{"A", 10}, {"B", 20}},
       {"B", "A"}},
      {"no recency at tier 4",
       {hit("A", "body_literal"), hit("B", "body_literal")},
       {},
       {{"A", 10}, {"B", 20}},
       {"A", "B"}},
      {"context at tier 4", {hit("A", "body_literal"), hit("inP", "body_literal")}, {"p"}, {}, {"inP", "A"}},
      {"context before recency at tier 0",
       {hit("A", "title_exact"), hit("inP", "title_exact")},
       {"p"},
       {{"A", 50}},
       {"inP", "A"}},
      {"context at every tier",
       {hit("A", "term_alias"), hit("inP", "term_alias"), hit("B", "title_word_prefix"),
        hit("alsoInP", "title_word_prefix")},
       {"p"},
       {},
       {"inP", "A", "alsoInP", "B"}},
      {"empty context: recency and position only",
       {hit("inP", "name_prefix"), hit("A", "name_prefix")},
       {},
       {{"A", 1}},
       {"A", "inP"}},
      {"duplicates stay",
       {hit("A", "body_literal"), hit("A", "title_exact"), hit("A", "body_literal")},
       {},
       {},
       {"A", "A", "A"}},
      {"an object without projects is never in the context",
       {hit("X", "body_literal"), hit("inP", "body_literal")},
       {"p"},
       {},
       {"inP", "X"}},
  };
  for (const RankCase& c : cases)
    EXPECT_EQ(idsOf(rankSearchHits(c.hits, c.context, c.openedAt, projectsOf)), c.expected) << c.name;
}

TEST(SearchRankingTest, DuplicatesKeepTheirTiersInInputOrder) {
  const std::vector<SearchHit> hits{hit("A", "body_literal"), hit("A", "title_exact")};
  // No project lookup is supplied; that works only because the context is empty and the lookup is
  // then not called.
  const std::vector<SearchHit> ranked = rankSearchHits(hits, {}, {}, {});
  // The ids are equal, so the reasons are checked to see which of the two hits came first.
  EXPECT_EQ(ranked[0].reason, "title_exact");
  EXPECT_EQ(ranked[1].reason, "body_literal");
}

// With an empty context no hit can be in it, so looking up projects would be wasted work for each
// hit.
TEST(SearchRankingTest, EmptyContextNeverAsksForProjects) {
  int asked = 0;
  rankSearchHits({hit("A", "body_literal"), hit("B", "title_exact")}, {}, {}, [&](const std::string&) {
    ++asked;
    return std::set<std::string>{"p"};
  });
  EXPECT_EQ(asked, 0);
}

// Against a plain model: a stable sort by the same keys gives the same order.
TEST(SearchRankingTest, MatchesAStableSortOfRandomLists) {
  const std::vector<std::string> reasons{"title_exact", "term_alias",   "title_prefix",
                                         "person_role", "body_literal", "filter"};
  // The fixed seed gives the same number sequence on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<SearchHit> hits;
    // Gives 0 to 11 hits over five ids, so empty lists occur and a list of six or more is bound to
    // repeat a document.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i)
      hits.push_back(hit("d" + std::to_string(random() % 5), reasons[random() % reasons.size()]));
    // About half the documents get an opening time from 0 to 3; the narrow range makes ties
    // frequent, which puts the position rule to work.
    OpenedAt opened;
    for (int d = 0; d < 5; ++d)
      if (random() % 2) opened["d" + std::to_string(d)] = static_cast<std::int64_t>(random() % 4);
    const std::set<std::string> context = random() % 2 ? std::set<std::string>{"p"} : std::set<std::string>{};
    const ProjectsOf projectsOf = [](const std::string& id) {
      return id == "d1" || id == "d3" ? std::set<std::string>{"p"} : std::set<std::string>{};
    };
    std::vector<SearchHit> model = hits;
    // A document without an entry counts as 0, the same as one opened at 0, so those two tie and
    // keep their input order.
    auto recency = [&](const SearchHit& one) {
      auto found = opened.find(one.documentId);
      return found == opened.end() ? 0 : found->second;
    };
    auto inContext = [&](const SearchHit& one) {
      if (context.empty()) return false;
      for (const std::string& project : projectsOf(one.documentId))
        if (context.contains(project)) return true;
      return false;
    };
    // The keys are compared in order of weight, and equal keys must return false in both
    // directions to keep this a valid ordering. std::stable_sort then leaves tied hits in input
    // order.
    std::stable_sort(model.begin(), model.end(), [&](const SearchHit& a, const SearchHit& b) {
      if (searchTier(a) != searchTier(b)) return searchTier(a) < searchTier(b);
      if (inContext(a) != inContext(b)) return inContext(a);
      // Recency counts in tiers 0 to 3 only; tier 4 hits fall through to the tie.
      if (searchTier(a) < 4) return recency(a) > recency(b);
      return false;
    });
    EXPECT_EQ(rankSearchHits(hits, context, opened, projectsOf), model) << "round " << round;
  }
}

// Builds a note with one text block and the given projects. The primary project is passed as Json
// so that a caller can also hand in null.
Json noteIn(const std::string& id, std::vector<std::string> projects, Json primary) {
  // The block id is the note's id with its last four characters replaced by 9999, so the id must
  // have at least four.
  const Json block = testkit::paragraphBlock(id.substr(0, id.size() - 4) + "9999", "Text");
  Json data = testkit::noteData(testkit::idArray({block["id"].asString()}), testkit::blockMap({block}));
  data.mutableObject().set("projectIds", testkit::idArray(projects));
  data.mutableObject().set("primaryProjectId", std::move(primary));
  return testkit::aggregateEnvelope(id, "document", std::move(data));
}

TEST(SearchRankingTest, ProjectsOfObjectsInARealGraph) {
  testkit::ScratchDirectory scratch;
  testkit::VaultFolder vault(scratch.path() + "/vault");
  const std::string document = testkit::numberedId(1);
  const std::string term = testkit::numberedId(2);
  const std::string conflicted = testkit::numberedId(3);
  const std::string project = testkit::numberedId(4);
  const std::string p1 = testkit::numberedId(11), p2 = testkit::numberedId(12), a = testkit::numberedId(13),
                    b = testkit::numberedId(14), scoped = testkit::numberedId(15),
                    lead = testkit::numberedId(16);
  auto commit = [&](const Json& state) {
    vault.commit({testkit::snapshotRevision(state, {}, vault.author())});
  };
  commit(noteIn(document, {p1, p2}, Json(p1)));
  // A term keeps its projects one level deeper, under scope.projectIds, and has no primary project
  // here.
  commit(testkit::aggregateEnvelope(
      term, "term",
      Json::object({{"name", "CRM"},
                    {"description", ""},
                    {"definitionDocumentId", nullptr},
                    {"scope", Json::object({{"projectIds", testkit::idArray({scoped, lead})},
                                            {"topicIds", Json::array()}})},
                    {"aliases", Json::array()}})));
  commit(noteIn(conflicted, {a}, nullptr));
  // A second snapshot under the same id with another project and title. The lookup below must then
  // answer neither a nor b, nor both, but the empty set.
  commit(testkit::withDataMember(noteIn(conflicted, {b}, nullptr), "title", Json("Andere")));
  // The primary project is a number instead of an id string and must not turn up in the result.
  commit(testkit::aggregateEnvelope(
      project, "project",
      Json::object({{"name", "P"}, {"projectIds", Json::array()}, {"primaryProjectId", Json(7)}})));
  const auto graph = testkit::openGraph(vault.directory());
  EXPECT_EQ(projectsOfObject(graph.get(), document), (std::set<std::string>{p1, p2}));
  EXPECT_EQ(projectsOfObject(graph.get(), term), (std::set<std::string>{scoped, lead}));
  EXPECT_TRUE(projectsOfObject(graph.get(), conflicted).empty());
  EXPECT_TRUE(projectsOfObject(graph.get(), project).empty());
  EXPECT_TRUE(projectsOfObject(graph.get(), "unknown").empty());
  // Without a graph the answer is empty even for a document that has projects.
  EXPECT_TRUE(projectsOfObject(nullptr, document).empty());

  // A term scoped to a context project counts as in the context.
  const ProjectsOf projectsOf = [&](const std::string& id) { return projectsOfObject(graph.get(), id); };
  // Both hits are in tier 4, so only the context can move the term ahead of the hit that stands
  // first.
  EXPECT_EQ(idsOf(rankSearchHits({hit(conflicted, "term_mention"), hit(term, "term_mention")}, {scoped}, {},
                                 projectsOf)),
            (std::vector<std::string>{term, conflicted}));
}

TEST(SearchRankingTest, ContextProjectsOfTheOpenDocumentAndTheFilters) {
  const Json data = Json::object({{"projectIds", testkit::idArray({"a"})}, {"primaryProjectId", "b"}});
  // The primary project b counts although projectIds does not list it. The filter's project f
  // joins only when the last argument is true.
  EXPECT_EQ(searchContextProjects(data, {"f"}, false), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(searchContextProjects(data, {"f"}, true), (std::set<std::string>{"a", "b", "f"}));
  EXPECT_EQ(searchContextProjects(std::nullopt, {"f"}, true), (std::set<std::string>{"f"}));
  EXPECT_TRUE(searchContextProjects(std::nullopt, {"f"}, false).empty());
  // A null primary project and an absent projectIds add nothing.
  EXPECT_TRUE(searchContextProjects(Json::object({{"primaryProjectId", nullptr}}), {}, false).empty());
}

}  // namespace
}  // namespace qavro::search::search_ranking
