/*
 * Tests the natural title key, the stored names of the sort modes, the sibling sort of a tree and
 * the merge of an old row order with a live one. A tree is a flat pre-order list of id and depth,
 * so the subtree of a row is the run of deeper rows right behind it. Tables pin down single cases
 * with readable ids. Random inputs then hold the sort against properties of the result, and the
 * merge against a slower recursive model written here.
 */
#include "desktop_structure/tree_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace qavro::tree_sort {
namespace {

TreeRows rowsOf(std::initializer_list<std::pair<const char*, int>> items) {
  TreeRows rows;
  for (const auto& [id, depth] : items)
    rows.push_back({id, depth});
  return rows;
}

std::vector<std::string> idsOf(const TreeRows& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows)
    ids.push_back(row.documentId);
  return ids;
}

TEST(NaturalKey, FoldsTheTwentyThreeCharactersCaseAndWhitespace) {
  struct Case {
    const char* text;
    const char* key;
  };
  // The vowels listed here lose their marks and ß becomes two letters, while ç, ñ, å and ø are
  // lower-cased but stay distinct. Outer whitespace goes and inner whitespace stays: "  Zebra\t"
  // gives "zebra", "Note 10" gives "note 10".
  const Case cases[] = {
      {"Äpfel", "apfel"},       {"apfel", "apfel"},         {"  Zebra\t", "zebra"},
      {"Straße", "strasse"},    {"STRASSE", "strasse"},     {"São Tomé", "sao tome"},
      {"Õhtu", "ohtu"},         {"ÀÁÂÃ àáâã", "aaaa aaaa"}, {"ÈÉÊË", "eeee"},
      {"ÌÍÎÏ", "iiii"},         {"ÒÓÔÕÖ", "ooooo"},         {"ÙÚÛÜ", "uuuu"},
      {"Ça ñ å ø", "ça ñ å ø"}, {"Note 10", "note 10"},     {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(naturalKey(c.text), c.key) << c.text;
}

TEST(SortModes, NamesRoundTripAndUnknownReadsAsStandard) {
  for (auto sort : {DocumentSort::standard, DocumentSort::updated, DocumentSort::title, DocumentSort::type}) {
    EXPECT_EQ(sortFromName(sortName(sort)), sort);
  }
  EXPECT_EQ(toString(DocumentSort::title), "DocumentSort.title");
  // A missing stored value and an unknown name both fall back to the standard order, so reading
  // the setting needs no error path.
  EXPECT_EQ(storedSort(std::nullopt), DocumentSort::standard);
  EXPECT_EQ(storedSort(std::string("nonsense")), DocumentSort::standard);
  EXPECT_EQ(storedSort(std::string("type")), DocumentSort::type);
}

TEST(SortTreeSiblings, OrdersTable) {
  struct Case {
    const char* name;
    TreeRows rows;
    // Matched to the rows by position at every depth: keys[i] belongs to rows[i] of the unsorted
    // list.
    std::vector<std::string> keys;
    bool descending;
    std::vector<std::string> expected;
  };
  // Descending is not the ascending result reversed. Keys b, a, b for x, y, z give x, z, y,
  // whereas reversing the ascending y, x, z would put z before x. In the subtree case b1x stays
  // behind its parent b1 although its key q is below x, because keys compete among siblings only.
  // The type keys are joined as std::string, since a plain C string would end at the zero
  // character.
  const std::vector<Case> cases = {
      {"folded titles keep ties in order",
       rowsOf({{"z", 0}, {"a1", 0}, {"a2", 0}}),
       {naturalKey("Zebra"), naturalKey("Äpfel"), naturalKey("apfel")},
       false,
       {"a1", "a2", "z"}},
      {"ties keep order descending too",
       rowsOf({{"x", 0}, {"y", 0}, {"z", 0}}),
       {"b", "a", "b"},
       true,
       {"x", "z", "y"}},
      {"no numeric comparison",
       rowsOf({{"n9", 0}, {"n10", 0}}),
       {naturalKey("Note 9"), naturalKey("Note 10")},
       false,
       {"n10", "n9"}},
      {"subtrees move with their roots and sort inside",
       rowsOf({{"b", 0}, {"b2", 1}, {"b1", 1}, {"b1x", 2}, {"a", 0}}),
       {"b", "y", "x", "q", "a"},
       false,
       {"a", "b", "b1", "b1x", "b2"}},
      {"updated descending puts empty last",
       rowsOf({{"none", 0}, {"old", 0}, {"new", 0}}),
       {"", "2024-01-01", "2025-01-01"},
       true,
       {"new", "old", "none"}},
      {"type key groups a type by title",
       rowsOf({{"m2", 0}, {"n1", 0}, {"m1", 0}}),
       {std::string("meeting") + '\0' + "b", std::string("notiz") + '\0' + "a",
        std::string("meeting") + '\0' + "a"},
       false,
       {"m1", "m2", "n1"}},
  };
  for (const auto& c : cases) {
    auto sorted = sortTreeSiblings(c.rows, c.keys, c.descending);
    EXPECT_EQ(idsOf(sorted), c.expected) << c.name;
  }
}

TEST(SortTreeSiblings, FewerThanTwoRowsComeBackUnchanged) {
  EXPECT_TRUE(sortTreeSiblings({}, {}, false).empty());
  // The lone row keeps its depth of 3 although no shallower row stands above it.
  EXPECT_EQ(sortTreeSiblings(rowsOf({{"a", 3}}), {"z"}, true), rowsOf({{"a", 3}}));
}

// Against a plain model: a sorted pre-order tree keeps every row's depth and
// its set of descendants, and siblings appear in key order.
TEST(SortTreeSiblings, RandomTreesKeepSubtreesAndOrderSiblings) {
  std::mt19937 random(3);
  for (int round = 0; round < 100; ++round) {
    TreeRows rows;
    std::vector<std::string> keys;
    int depth = 0;
    for (int i = 0; i < 60; ++i) {
      // Moves the depth by -1, 0 or +1 and stops at 0. Rising by one at most keeps the list a
      // proper pre-order tree. The cast comes before the subtraction because 0 - 1 would wrap in
      // unsigned arithmetic.
      depth = std::max(0, depth + static_cast<int>(random() % 3) - 1);
      if (rows.empty()) depth = 0;
      rows.push_back({"r" + std::to_string(i), depth});
      // Five letters for 60 rows make equal keys among siblings common.
      keys.push_back(std::string(1, static_cast<char>('a' + random() % 5)));
    }
    // Ids carry the row's original index, so "r17" finds keys[17] wherever the sort has moved the
    // row.
    auto keyOf = [&](const std::string& id) { return keys[std::stoul(id.substr(1))]; };
    auto sorted = sortTreeSiblings(rows, keys, round % 2 == 1);
    ASSERT_EQ(sorted.size(), rows.size());
    // Collects the ids up to the first row that is not deeper than row i. They are sorted because
    // the order inside a subtree may change while its members may not.
    auto subtree = [](const TreeRows& list, std::size_t i) {
      std::vector<std::string> ids;
      for (std::size_t j = i + 1; j < list.size() && list[j].depth > list[i].depth; ++j)
        ids.push_back(list[j].documentId);
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto at = std::find_if(sorted.begin(), sorted.end(),
                             [&](const TreeRow& r) { return r.documentId == rows[i].documentId; });
      ASSERT_NE(at, sorted.end());
      EXPECT_EQ(at->depth, rows[i].depth);
      EXPECT_EQ(subtree(sorted, static_cast<std::size_t>(at - sorted.begin())), subtree(rows, i));
    }
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      // The next sibling of row i, if any.
      std::size_t j = i + 1;
      // Skips the descendants of row i. Stopping at a shallower row means that i was the last
      // child, and there is nothing to compare.
      while (j < sorted.size() && sorted[j].depth > sorted[i].depth)
        ++j;
      if (j < sorted.size() && sorted[j].depth == sorted[i].depth) {
        auto a = keyOf(sorted[i].documentId);
        auto b = keyOf(sorted[j].documentId);
        // Equal keys pass in both directions; the order of ties is left to the table test above.
        EXPECT_TRUE(round % 2 == 1 ? a >= b : a <= b);
      }
    }
  }
}

TEST(ReconcileTree, KeepsOldOrderAndPlacesNewRowsAfterTheirLivePredecessor) {
  struct Case {
    TreeRows previous;
    TreeRows live;
    std::vector<std::string> expected;
  };
  // In the second case N1 follows A in the live list and N2 follows N1, so both go behind A, which
  // the old order has last: B, A, N1, N2. In the first, B is dropped because it is no longer live,
  // and X, with nothing before it, goes to the front.
  const std::vector<Case> cases = {
      {rowsOf({{"A", 0}, {"B", 0}, {"C", 0}}),
       rowsOf({{"X", 0}, {"A", 0}, {"C", 0}, {"Y", 0}}),
       {"X", "A", "C", "Y"}},
      {rowsOf({{"B", 0}, {"A", 0}}),
       rowsOf({{"A", 0}, {"N1", 0}, {"N2", 0}, {"B", 0}}),
       {"B", "A", "N1", "N2"}},
      {rowsOf({{"A", 0}}), rowsOf({{"N1", 0}, {"N2", 0}, {"A", 0}}), {"N1", "N2", "A"}},
      {rowsOf({{"C", 0}, {"A", 0}}), rowsOf({{"A", 0}, {"C", 0}}), {"C", "A"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(idsOf(reconcileTree(c.previous, c.live)), c.expected);
  // Depths come from the live rows.
  auto depths = reconcileTree(rowsOf({{"A", 0}, {"B", 0}}), rowsOf({{"B", 0}, {"A", 1}}));
  // The order still comes from the old list, so A stands at depth 1 ahead of B.
  EXPECT_EQ(depths, rowsOf({{"A", 1}, {"B", 0}}));
}

// Text of code points below U+0100 is lower-cased without the case tables;
// the full tables decide once a later character lies outside that range, so
// the same text with such a character appended is the oracle.
TEST(NaturalKey, LatinOneTextMatchesTheFullCaseTables) {
  const std::string beyond = "\xC4\x81";  // ā
  std::vector<std::string> texts = {"Straße ÄÖÜ", "  ÀÉÎÕÙ Þorn ×÷ Ÿ", "Ça SOUFFLE Ñ Ø Å", "µ ª º ¿"};
  for (std::uint32_t cp = 1; cp < 0x100; ++cp) {
    // The character sits between A and z so that whitespace is not at the edge. Trailing
    // whitespace would be trimmed from the short text but kept once the extra character follows
    // it.
    std::string text = "A";
    if (cp < 0x80) {
      text.push_back(static_cast<char>(cp));
    } else {
      // Two-byte UTF-8 for 0x80 to 0xFF: 0xE4 becomes C3 A4.
      text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    texts.push_back(text + "z");
  }
  for (const auto& text : texts)
    EXPECT_EQ(naturalKey(text) + beyond, naturalKey(text + beyond)) << text;
}

// The order a plain reading of the rule gives: new rows grouped by the id of
// the live row before them, each group placed (with the groups after its own
// rows) right after that row, the group with no predecessor first.
TreeRows reconciledByGroups(const TreeRows& previous, const TreeRows& live) {
  std::map<std::string, int> depthOf;
  for (const auto& row : live)
    depthOf.emplace(row.documentId, row.depth);
  std::set<std::string> before;
  for (const auto& row : previous)
    before.insert(row.documentId);
  std::map<std::string, TreeRows> following;
  std::string last;
  for (const auto& row : live) {
    // The predecessor may itself be new. Live A, N1, N2 with only A known gives A the group {N1}
    // and N1 the group {N2}, which the recursion below chains together.
    if (!before.contains(row.documentId)) following[last].push_back(row);
    last = row.documentId;
  }
  TreeRows result;
  std::function<void(const std::string&)> placeAfter = [&](const std::string& id) {
    // Taking the group out of the map means that it is placed once, and the recursion ends.
    auto group = following.extract(id);
    if (group.empty()) return;
    for (const auto& row : group.mapped()) {
      result.push_back(row);
      placeAfter(row.documentId);
    }
  };
  placeAfter("");
  for (const auto& row : previous) {
    if (!depthOf.contains(row.documentId)) continue;
    result.push_back({row.documentId, depthOf[row.documentId]});
    placeAfter(row.documentId);
  }
  return result;
}

TEST(ReconcileTree, RandomEditsMatchTheGroupedPlacement) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    const int ids = 1 + static_cast<int>(random() % 30);
    std::vector<int> pool(static_cast<std::size_t>(ids));
    std::iota(pool.begin(), pool.end(), 0);
    // Shuffles the ids and keeps about two thirds, so the two lists overlap in part and differ in
    // order. Ids stay unique within a list. The depths need not form a tree, as the model merely
    // copies them.
    auto pick = [&] {
      std::shuffle(pool.begin(), pool.end(), random);
      TreeRows rows;
      for (int id : pool) {
        if (random() % 3 != 0) rows.push_back({"n" + std::to_string(id), static_cast<int>(random() % 3)});
      }
      return rows;
    };
    const TreeRows previous = pick();
    const TreeRows live = pick();
    EXPECT_EQ(reconcileTree(previous, live), reconciledByGroups(previous, live)) << "round " << round;
  }
}

}  // namespace
}  // namespace qavro::tree_sort
