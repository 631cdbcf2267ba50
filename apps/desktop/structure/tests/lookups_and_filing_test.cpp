/*
 * Checks the lookups over a tree of projects and topics, and the ranking of places where a
 * document could be filed. The first half hands child-to-parent maps, parent-to-children maps and
 * callbacks to the lookups and compares whole results, with a recursive walk as a second opinion
 * for the outline. Two fixtures own their containers and give out structs of pointers and lambdas
 * into them, so a fixture has to outlive the calls made with its inputs. The last test reads
 * reference targets from parsed JSON, as a list of ids like the one the ranking takes.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "desktop_structure/filing_suggestions.h"
#include "desktop_structure/structure_lookups.h"
#include "vardle_domain/json_reader.h"

namespace qavro::document_structure {
namespace {

using Set = std::unordered_set<std::string>;

NameOf upperName() {
  return [](const std::string& id) { return "N" + id; };
}

TEST(EntityChain, PathsShortenFromFourEntries) {
  // Pairs read child first, then parent: B lies under A, and A, having no entry, is a root.
  Parents parents{{"B", "A"}, {"C", "B"}, {"D", "C"}, {"E", "D"}};
  EXPECT_EQ(entityChain("D", parents), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(entityPath("A", parents, upperName()), "NA");
  EXPECT_EQ(entityPath("C", parents, upperName()), "NA \u203A NB \u203A NC");
  // Up to three names are written out. D has the chain A, B, C, D, so the root gives way to an
  // ellipsis and the last three names stay; E, with five entries, loses A and B behind the same
  // single ellipsis.
  EXPECT_EQ(entityPath("D", parents, upperName()), "\u2026 \u203A NB \u203A NC \u203A ND");
  EXPECT_EQ(entityPath("E", parents, upperName()), "\u2026 \u203A NC \u203A ND \u203A NE");
}

TEST(EntityChain, EndsOnACycleWithEachMemberOnce) {
  // The links run from A to B to C and back to A, so the climb has no root to stop at and must end
  // at an id it has already met. Size and set are compared, which leaves the order within a cycle
  // open.
  Parents parents{{"A", "B"}, {"B", "C"}, {"C", "A"}};
  auto chain = entityChain("A", parents);
  EXPECT_EQ(chain.size(), 3u);
  EXPECT_EQ(Set(chain.begin(), chain.end()), (Set{"A", "B", "C"}));
}

TEST(Subtree, CollectsDescendantsOnceAndUnknownIdsAlone) {
  // The root list sits under nullopt. C names its own ancestor A as a child, so a descent that
  // kept no record of visited ids would not end.
  Forest forest{{std::nullopt, {"A"}}, {"A", {"B", "C"}}, {"C", {"D", "A"}}};
  EXPECT_EQ(subtreeOf("A", forest), (Set{"A", "B", "C", "D"}));
  EXPECT_EQ(subtreeOf("B", forest), (Set{"B"}));
  // An id the forest doesn't know still yields itself, so a caller can't take an empty set as the
  // sign of an unknown id.
  EXPECT_EQ(subtreeOf("unknown", forest), (Set{"unknown"}));
}

TEST(CanNest, RefusesSelfAndDescendantsOnly) {
  // A and S share the parent P, while B and C lie below A. The present parent P is allowed here
  // because canNest guards against loops; refusing a move that changes nothing is left to
  // accepts(), which rejects the current parent.
  Parents parents{{"B", "A"}, {"C", "B"}, {"S", "P"}, {"A", "P"}};
  EXPECT_FALSE(canNest("A", "A", parents));
  EXPECT_FALSE(canNest("A", "B", parents));
  EXPECT_FALSE(canNest("A", "C", parents));
  EXPECT_TRUE(canNest("A", "P", parents));  // current parent
  EXPECT_TRUE(canNest("A", "S", parents));  // sibling
  EXPECT_TRUE(canNest("A", std::nullopt, parents));
}

TEST(CanNest, EndsOnACycle) {
  // Climbing from X gives X, Y and X again. A is not met on the way, so it may go under X; Y is
  // met, so it may not.
  Parents parents{{"X", "Y"}, {"Y", "X"}};
  EXPECT_TRUE(canNest("A", "X", parents));
  EXPECT_FALSE(canNest("Y", "X", parents));
}

TEST(KindOutline, CountsDepthOverTheWantedKindOnly) {
  // P1 holds T1, which holds P2. P2 is two levels down but gets depth 1 in the project outline,
  // since the topic between them isn't listed and adds no depth.
  Forest forest{{std::nullopt, {"P1", "T0"}}, {"P1", {"T1"}}, {"T1", {"P2"}}};
  std::map<std::string, std::string> kinds{
      {"P1", "project"}, {"P2", "project"}, {"T1", "topic"}, {"T0", "topic"}};
  // at() throws for an id without an entry, so the forest may hold no id that is missing from
  // kinds.
  auto kindOf = [&](const std::string& id) { return kinds.at(id); };
  EXPECT_EQ(kindOutline(forest, kindOf, "project"),
            (std::vector<std::pair<std::string, int>>{{"P1", 0}, {"P2", 1}}));
  // T1 is reached through P1, the first root.
  EXPECT_EQ(kindOutline(forest, kindOf, "topic"),
            (std::vector<std::pair<std::string, int>>{{"T1", 0}, {"T0", 0}}));
}

// A plain recursive walk, the outline's oracle for small random forests.
void outlineOracle(const Forest& forest, const KindOf& kindOf, const std::string& kind, const MaybeId& parent,
                   int depth, std::vector<std::pair<std::string, int>>& out, Set& seen) {
  auto children = forest.find(parent);
  if (children == forest.end()) return;
  for (const auto& id : children->second) {
    // The id is marked before its kind is looked at, and the set is shared by the whole walk. An
    // entity listed twice or reached through a cycle therefore counts where the preorder walk
    // first meets it, and the recursion ends.
    if (!seen.insert(id).second) continue;
    const bool listed = kindOf(id) == kind;
    if (listed) out.emplace_back(id, depth);
    // Depth grows beneath a listed entity alone; an unlisted one passes its own depth on to its
    // children.
    outlineOracle(forest, kindOf, kind, id, listed ? depth + 1 : depth, out, seen);
  }
}

TEST(KindOutline, MatchesARecursiveWalkOnRandomForestsWithSharedChildrenAndCycles) {
  // The engine's sequence for a given seed is fixed by the C++ standard, so a failure comes back
  // in the same round, and the round number in the message is enough to find it.
  std::mt19937 random(20261220);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + int(random() % 30);
    Forest forest;
    std::map<std::string, std::string> kinds;
    for (int i = 0; i < count; ++i) {
      const std::string id = "e" + std::to_string(i);
      kinds[id] = random() % 2 ? "project" : "topic";
      // Mostly trees; now and then a child listed twice or under a descendant.
      const int parent = int(random() % (count + 1)) - 1;
      // The parent index runs from -1 to count - 1, where -1 means the top level. It may equal i
      // or be larger, so self-parents and cycles arise, as do groups that no root reaches; the
      // oracle starts at nullopt and leaves those out.
      forest[parent < 0 ? MaybeId() : MaybeId("e" + std::to_string(parent))].push_back(id);
      if (random() % 8 == 0) forest[MaybeId("e" + std::to_string(random() % count))].push_back(id);
    }
    auto kindOf = [&](const std::string& id) { return kinds.at(id); };
    for (const std::string kind : {"project", "topic"}) {
      std::vector<std::pair<std::string, int>> expected;
      // Needs to be new for each kind: the oracle marks unlisted ids too, so a set kept from the
      // project pass would leave the topic pass empty.
      Set seen;
      outlineOracle(forest, kindOf, kind, std::nullopt, 0, expected, seen);
      EXPECT_EQ(kindOutline(forest, kindOf, kind), expected) << "round " << round;
    }
  }
}

TEST(KindOutline, ADeepChainDoesNotGrowTheCallStack) {
  // Each entity is the one child of the entity before it, and all are projects, so the last,
  // e59999, lies at depth 59999. A walk like the oracle above would need a call frame per level.
  constexpr int kDepth = 60'000;
  Forest forest;
  forest[std::nullopt] = {"e0"};
  for (int i = 1; i < kDepth; ++i)
    forest["e" + std::to_string(i - 1)] = {"e" + std::to_string(i)};
  auto outline = kindOutline(
      forest, [](const std::string&) { return std::string("project"); }, "project");
  ASSERT_EQ(outline.size(), std::size_t(kDepth));
  EXPECT_EQ(outline.back(), (std::pair<std::string, int>{"e" + std::to_string(kDepth - 1), kDepth - 1}));
}

// P holds the finished topic E and the project P2; T stands alone. In P2, document D lies under M
// and M under R. inputs() stores pointers to these members and lambdas that capture this, so the
// fixture must stay alive and in place while its RevealInputs are used.
struct RevealFixture {
  std::map<std::string, std::string> kinds{
      {"P", "project"}, {"E", "topic"}, {"T", "topic"}, {"P2", "project"}};
  Parents parents{{"E", "P"}, {"P2", "P"}};
  std::set<std::string> done{"E"};
  FiledDocuments documents{{"P2", {"D", "M", "R"}}, {"T", {"X"}}};
  std::map<std::string, std::string> docParents{{"D", "M"}, {"M", "R"}};
  Set entities{"P", "E", "T", "P2"};

  RevealInputs inputs(const std::string& id, MaybeId primary, std::vector<std::string> topics) {
    RevealInputs in;
    in.documentId = id;
    in.documents = &documents;
    in.isDone = [this](const std::string& e) { return done.contains(e); };
    in.kindOf = [this](const std::string& e) {
      auto found = kinds.find(e);
      return found == kinds.end() ? std::string("topic") : found->second;
    };
    in.parentOf = [this](const std::string& d) -> MaybeId {
      auto found = docParents.find(d);
      return found == docParents.end() ? MaybeId() : MaybeId(found->second);
    };
    in.primaryProject = std::move(primary);
    in.entities = &entities;
    in.parents = &parents;
    in.topics = std::move(topics);
    return in;
  }
};

TEST(EntityPlace, DoneEntityOpensItsDoneGroup) {
  RevealFixture f;
  // E is a finished topic inside P, so its key passes through P's done group. The open set holds
  // the keys above E and not E's own key.
  auto place = entityPlace("E", f.inputs("", {}, {}).isDone, f.inputs("", {}, {}).kindOf, f.parents);
  EXPECT_EQ(place.key, "s:projects/p:P/done/t:E");
  EXPECT_EQ(place.open, (Set{"s:projects/p:P", "s:projects/p:P/done"}));
}

TEST(RevealKeys, OpensPlaceAndParentDocumentsOutermostFirst) {
  RevealFixture f;
  // P2 is nested in P, and D is reached through R and then M, which makes four keys to open. D's
  // own key is left out, since showing a row takes open owners only.
  auto keys = revealKeys(f.inputs("D", "P2", {}));
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, (Set{"s:projects/p:P", "s:projects/p:P/p:P2", "s:projects/p:P/p:P2/d:R",
                        "s:projects/p:P/p:P2/d:R/d:M"}));
  // The primary project isn't among the entities, so the topics are tried in turn: "gone" isn't
  // there either, and T is used. The last check has no usable place left and so gets no keys at
  // all.
  auto byTopic = revealKeys(f.inputs("X", "unknown", {"gone", "T"}));
  ASSERT_TRUE(byTopic);
  EXPECT_EQ(*byTopic, (Set{"s:topics/t:T"}));
  EXPECT_FALSE(revealKeys(f.inputs("X", std::nullopt, {"gone"})));
}

TEST(ScopedQuery, NamePrefixTable) {
  // The keys are lower-case names and the values ids, so "Alpha" has to be lower-cased before the
  // lookup.
  std::unordered_map<std::string, std::string> names{{"alpha", "A1"}, {"a: b", "AB"}};
  using Answer = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(scopedQuery("Alpha: budget", names), (Answer{{"budget", "A1"}}));
  EXPECT_EQ(scopedQuery("alpha:", names), (Answer{{"", "A1"}}));
  EXPECT_EQ(scopedQuery("budget", names), Answer{});
  EXPECT_EQ(scopedQuery(":alpha", names), Answer{});
  // A name may itself contain a colon. Splitting at the first one would look up "a", which isn't
  // in the table, and lose the scope.
  EXPECT_EQ(scopedQuery("A: B: rest", names), (Answer{{"rest", "AB"}}));
}

TEST(UniqueEntityNames, AmbiguousNamesStayBanned) {
  // Trimmed and lower-cased, ids 1, 2 and 3 share the name "plan". Three are needed to test the
  // ban: if the second merely erased the entry, the third would put it back. Missing and blank
  // names give no entry.
  std::map<std::string, std::optional<std::string>> names{{"1", "Plan"}, {"2", "plan "},      {"3", "Plan"},
                                                          {"4", "Solo"}, {"5", std::nullopt}, {"6", "  "}};
  auto unique =
      uniqueEntityNames({"1", "2", "3", "4", "5", "6"}, [&](const std::string& id) { return names.at(id); });
  EXPECT_EQ(unique, (std::unordered_map<std::string, std::string>{{"solo", "4"}}));
}

}  // namespace
}  // namespace qavro::document_structure

namespace qavro::filing_suggestions {
namespace {

// Starts with six entities, T a topic and the others projects, none with filings. suggest() points
// into these members and builds its inputs anew, so changes made by a case's setUp take effect.
struct Vault {
  std::unordered_set<std::string> entities{"P", "T", "alpha", "Beta", "gamma", "delta"};
  std::map<std::string, ObjectInfo> objects;
  std::unordered_set<std::string> current;
  std::vector<std::string> references;
  std::optional<std::string> parent;

  Vault() {
    for (const auto& id : entities)
      objects[id] = {id == "T" ? "topic" : "project", {}, {}};
  }
  std::vector<std::string> suggest() const {
    SuggestionInputs in;
    in.entities = &entities;
    in.info = [this](const std::string& id) -> std::optional<ObjectInfo> {
      auto found = objects.find(id);
      return found == objects.end() ? std::nullopt : std::optional<ObjectInfo>(found->second);
    };
    in.current = &current;
    in.name = [](const std::string& id) { return id; };
    in.parent = parent;
    in.references = &references;
    return filingSuggestions(in);
  }
};

TEST(FilingSuggestions, WeightsAndTies) {
  struct Case {
    const char* name;
    std::function<void(Vault&)> setUp;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"direct references weigh 3, ties by name",
       [](Vault& v) {
         v.references = {"T", "P", "P"};
       },
       {"P", "T"}},
      {"current filing never suggested",
       [](Vault& v) {
         v.references = {"P", "T"};
         v.current = {"P"};
       },
       {"T"}},
      {"referenced documents weigh 1 each; a direct entity ranks above",
       [](Vault& v) {
         v.objects["D1"] = {"document", {"P"}, {"T"}};
         v.objects["D2"] = {"document", {"P"}, {}};
         // D1 gives P and T one point each and D2 gives P another, so P has 2 and T has 1. The
         // direct reference gives gamma 3, which puts it first.
         v.references = {"D1", "D2", "gamma"};
       },
       {"gamma", "P", "T"}},
      {"parent's filing weighs 3",
       [](Vault& v) {
         v.objects["PARENT"] = {"document", {"delta"}, {}};
         v.objects["D1"] = {"document", {"P"}, {}};
         // Even if both mentions of D1 count, P reaches 2 and stays below the 3 that delta gets
         // from the parent.
         v.references = {"D1", "D1"};
         v.parent = "PARENT";
       },
       {"delta", "P"}},
      {"unknown and removed ids ignored",
       [](Vault& v) {
         v.references = {"nothing", "P"};
         // Has object info but is missing from entities, so membership there decides whether an id
         // can be suggested.
         v.objects["archived"] = {"project", {}, {}};
         v.references.push_back("archived");
       },
       {"P"}},
      {"three heaviest, names lower-cased",
       [](Vault& v) {
         // All four weigh the same, so names decide. Compared by raw character codes, "Beta" would
         // come before "alpha"; in lower case the order is alpha, Beta, delta, gamma, and the
         // limit of three drops gamma.
         v.references = {"gamma", "Beta", "delta", "alpha"};
       },
       {"alpha", "Beta", "delta"}},
  };
  for (const auto& c : cases) {
    Vault vault;
    c.setUp(vault);
    EXPECT_EQ(vault.suggest(), c.expected) << c.name;
  }
}

TEST(FilingSuggestions, RecentPlaces) {
  using L = std::vector<std::string>;
  EXPECT_EQ(withRecentPlace({"A", "B", "C"}, "B"), (L{"B", "A", "C"}));
  // The list holds at most eight places: D goes to the front and the oldest, "8", falls off. A
  // place already listed moves to the front instead of appearing twice.
  EXPECT_EQ(withRecentPlace({"1", "2", "3", "4", "5", "6", "7", "8"}, "D"),
            (L{"D", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(withRecentPlace({"A"}, "A"), (L{"A"}));
}

TEST(ReferenceTargets, ReadsRunsThenRelationsOnce) {
  // Blocks come first: b1 gives P and b3 gives T, its second P being a repeat. Relations then add
  // R, and T is known by now. A run of another kind, a reference without a target, runs that
  // aren't a list and the bare 7 are passed over without an error.
  auto state = vardle::json_reader::parse(R"({"data":{"blocksById":{
      "b1":{"runs":[{"kind":"reference","targetId":"P"},{"kind":"text","targetId":"no"},{"kind":"reference"}]},
      "b2":{"runs":"not a list"},
      "b3":{"runs":[{"kind":"reference","targetId":"T"},{"kind":"reference","targetId":"P"}]}},
    "relations":[{"targetId":"R"},{"targetId":"T"},7]}})");
  EXPECT_EQ(referenceTargets(state), (std::vector<std::string>{"P", "T", "R"}));
  EXPECT_TRUE(referenceTargets(vardle::json_reader::parse(R"({"kind":"document"})")).empty());
  EXPECT_EQ(referenceTargets(vardle::json_reader::parse(R"({"data":{"relations":[{"targetId":"R"}]}})")),
            (std::vector<std::string>{"R"}));
}

}  // namespace
}  // namespace qavro::filing_suggestions
