#include "vardle_storage/graph/ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vardle {
namespace {

using Map = OrderedMap<int>;
// What a map should hold: its entries in order.
using Entries = std::vector<std::pair<std::string, int>>;

Entries entriesOf(const Map& map) {
  Entries entries;
  for (const auto& [key, value] : map)
    entries.emplace_back(key, value);
  return entries;
}

// Everything a reader can ask agrees with `expected`.
void expectHolds(const Map& map, const Entries& expected) {
  EXPECT_EQ(entriesOf(map), expected);
  EXPECT_EQ(map.size(), expected.size());
  EXPECT_EQ(map.empty(), expected.empty());
  std::vector<std::string> keys;
  std::vector<int> values;
  for (const auto& [key, value] : expected) {
    keys.push_back(key);
    values.push_back(value);
    ASSERT_TRUE(map.contains(key)) << key;
    EXPECT_EQ(*map.find(key), value) << key;
  }
  EXPECT_EQ(map.keys(), keys);
  EXPECT_EQ(map.values(), values);
  EXPECT_FALSE(map.contains("absent"));
  EXPECT_EQ(map.find("absent"), nullptr);
}

void setIn(Entries& entries, const std::string& key, int value) {
  for (auto& entry : entries) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  entries.emplace_back(key, value);
}

void eraseIn(Entries& entries, const std::string& key) {
  std::erase_if(entries, [&key](const auto& entry) { return entry.first == key; });
}

// One change of the given kind to both the map and the plain list: 0 sets,
// 1 sets through `getOrInsert`, 2 edits a held value in place, 3 removes
// (and checks the value handed back).
void changeBoth(Map& map, Entries& entries, const std::string& key, int value, int kind) {
  switch (kind) {
    case 0:
      map.set(key, value);
      setIn(entries, key, value);
      break;
    case 1:
      map.getOrInsert(key) = value;
      setIn(entries, key, value);
      break;
    case 2:
      if (int* held = map.findMutable(key)) {
        *held = value;
        setIn(entries, key, value);
      }
      break;
    case 4:
      // Set with its code worked out ahead, as a filler of a large map does.
      map.prefetchSlot(Map::keyCode(key));
      map.setCoded(key, Map::keyCode(key), value);
      setIn(entries, key, value);
      break;
    default: {
      const auto it = std::find_if(entries.begin(), entries.end(),
                                   [&key](const auto& entry) { return entry.first == key; });
      const std::optional<int> was = it == entries.end() ? std::nullopt : std::optional<int>(it->second);
      EXPECT_EQ(map.erase(key), was) << key;
      eraseIn(entries, key);
    }
  }
}

Map mapOf(const Entries& entries) {
  Map map;
  for (const auto& [key, value] : entries)
    map.set(key, value);
  return map;
}

Entries numbered(int count, const std::string& prefix = "k") {
  Entries entries;
  for (int i = 0; i < count; ++i)
    entries.emplace_back(prefix + std::to_string(i), i);
  return entries;
}

TEST(OrderedMap, EmptyMapHoldsNothing) {
  const Map map;
  expectHolds(map, {});
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(map.depth(), 0);
}

TEST(OrderedMap, KeySetAgainKeepsItsPosition) {
  Map map = mapOf({{"a", 1}, {"b", 2}});
  map.set("c", 3);
  map.set("a", 10);
  map.getOrInsert("b") = 20;
  map.getOrInsert("d") = 4;
  *map.findMutable("c") = 30;
  EXPECT_EQ(map.findMutable("absent"), nullptr);
  expectHolds(map, {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 4}});
  EXPECT_EQ(map.depth(), 0);
}

// A copy shares the entries; changing either side stacks a layer of its own
// and leaves the other as it was.
TEST(OrderedMap, CopyIsALayerThatNeverChangesItsParent) {
  const Entries parentEntries = numbered(5);
  const Map parent = mapOf(parentEntries);
  Map layered = parent;
  layered.set("k3", 33);  // replaces a parent's key
  layered.set("new", 99);
  layered.set("k1", 11);
  layered.getOrInsert("k0") += 100;
  *layered.findMutable("k4") = 44;
  layered.set("new", 98);  // set again on the layer itself
  expectHolds(layered, {{"k0", 100}, {"k1", 11}, {"k2", 2}, {"k3", 33}, {"k4", 44}, {"new", 98}});
  EXPECT_EQ(layered.depth(), 1);
  expectHolds(parent, parentEntries);
  EXPECT_EQ(parent.depth(), 0);

  // The original changes too: it stacks a layer of its own.
  Map original = parent;
  Map copy = original;
  original.set("k2", -2);
  expectHolds(copy, parentEntries);
  Entries changed = parentEntries;
  setIn(changed, "k2", -2);
  expectHolds(original, changed);
}

// A value changed through a layer is a copy; the value below stays, so
// lists shared with an earlier generation are never changed in place.
TEST(OrderedMap, ValueChangedThroughALayerIsCopied) {
  OrderedMap<std::vector<int>> parent;
  parent.getOrInsert("list").push_back(1);
  const std::vector<int>* shared = parent.find("list");
  OrderedMap<std::vector<int>> layered = parent;
  layered.getOrInsert("list").push_back(2);
  EXPECT_EQ(*layered.find("list"), (std::vector<int>{1, 2}));
  EXPECT_EQ(parent.find("list"), shared);
  EXPECT_EQ(*shared, std::vector<int>{1});
}

// A map that nobody shares any more is changed in place.
TEST(OrderedMap, LayerIsReusedOnceTheCopyIsGone) {
  Map map = mapOf(numbered(3));
  { const Map copy = map; }
  map.set("k9", 9);
  EXPECT_EQ(map.depth(), 0);
  const Map copy = map;
  map.set("k8", 8);
  map.set("k7", 7);
  EXPECT_EQ(map.depth(), 1);
}

TEST(OrderedMap, KeysOfAStackFollowChanges) {
  Map map = mapOf(numbered(2));
  const Map parent = map;
  map.set("x", 1);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"k0", "k1", "x"}));
  map.set("y", 2);
  EXPECT_EQ(map.keys(), (std::vector<std::string>{"k0", "k1", "x", "y"}));
  *map.findMutable("k0") = 5;
  EXPECT_EQ(map.values(), (std::vector<int>{5, 1, 1, 2}));
}

TEST(OrderedMap, BoolValues) {
  OrderedMap<bool> map;
  map.set("a", true);
  OrderedMap<bool> layered = map;
  layered.set("a", false);
  layered.getOrInsert("b") = true;
  EXPECT_TRUE(*map.find("a"));
  EXPECT_FALSE(*layered.find("a"));
  EXPECT_EQ(layered.keys(), (std::vector<std::string>{"a", "b"}));
}

// Generation after generation, each a changed copy of the one before, as a
// graph extends its predecessor: every generation holds exactly what a plain
// list given the same changes holds, stacks stay within their bound, and no
// generation is changed by a later one.
// Generations of copies, each changed by a few steps of the first `kinds`
// kinds of `changeBoth`, hold what a plain list changed alike holds.
void expectGenerationsMatchAPlainList(int kinds) {
  struct Case {
    const char* name;
    int bottom;       // entries of the first map
    int keys;         // keys the changes pick from
    int perStep;      // changes per generation
    int generations;  // copies taken
  };
  const Case cases[] = {
      {"empty start", 0, 12, 3, 40},
      {"large bottom, small steps", 200, 400, 2, 60},
      {"small bottom, large steps", 10, 80, 15, 30},
      {"replacements only", 50, 50, 4, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Map> maps{mapOf(numbered(c.bottom))};
    std::vector<Entries> expected{numbered(c.bottom)};
    std::uint64_t seed = 12345;
    const auto next = [&seed](int bound) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(bound));
    };
    for (int generation = 1; generation <= c.generations; ++generation) {
      Map map = maps.back();
      Entries entries = expected.back();
      for (int step = 0; step < c.perStep; ++step) {
        const std::string key = "k" + std::to_string(next(c.keys));
        const int value = generation * 1000 + step;
        changeBoth(map, entries, key, value, next(kinds));
      }
      EXPECT_LE(map.depth(), Map::kMaxDepth);
      maps.push_back(std::move(map));
      expected.push_back(std::move(entries));
    }
    for (std::size_t i = 0; i < maps.size(); ++i) {
      SCOPED_TRACE(i);
      expectHolds(maps[i], expected[i]);
    }
  }
}

TEST(OrderedMap, GenerationsOfCopiesMatchAPlainList) { expectGenerationsMatchAPlainList(3); }

// Keys set with their codes worked out ahead, among removals and the other
// changes, land where `set` would put them, on every layer of a stack.
TEST(OrderedMap, KeysSetWithTheirCodesMatchAPlainListToo) { expectGenerationsMatchAPlainList(5); }

// One more layer over a full stack squashes the stack first. When its
// layers are small beside the bottom map they become one layer over that
// map; otherwise everything is copied into a fresh bottom map.
TEST(OrderedMap, FullStackIsSquashedEitherWay) {
  struct Case {
    const char* name;
    int bottom;
    int depthAfter;
  };
  // Six layers of one new key and one replaced key: 12 entries above.
  const Case cases[] = {
      {"bottom of 8 per entry above is kept", 96, 2},
      {"smaller bottom is copied", 95, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Map> maps{mapOf(numbered(c.bottom))};
    Entries entries = numbered(c.bottom);
    for (int layer = 1; layer <= Map::kMaxDepth + 1; ++layer) {
      Map map = maps.back();
      map.set("new" + std::to_string(layer), layer);
      map.set("k" + std::to_string(layer), -layer);
      setIn(entries, "new" + std::to_string(layer), layer);
      setIn(entries, "k" + std::to_string(layer), -layer);
      EXPECT_EQ(map.depth(), layer <= Map::kMaxDepth ? layer : c.depthAfter);
      maps.push_back(std::move(map));
    }
    expectHolds(maps.back(), entries);
    expectHolds(maps.front(), numbered(c.bottom));
  }
}

TEST(OrderedMap, RemovedKeyIsGoneAndComesBackLast) {
  const Map parent = mapOf(numbered(3));
  Map layered = Map::over(parent);
  EXPECT_EQ(layered.depth(), 1);
  EXPECT_EQ(layered.erase("k0"), 0);
  EXPECT_EQ(layered.erase("k0"), std::nullopt) << "removing an absent key changes nothing";
  EXPECT_EQ(layered.erase("absent"), std::nullopt);
  expectHolds(layered, {{"k1", 1}, {"k2", 2}});
  layered.set("k0", 7);
  expectHolds(layered, {{"k1", 1}, {"k2", 2}, {"k0", 7}});
  EXPECT_EQ(layered.size(), parent.size());
  expectHolds(parent, numbered(3));

  // A key added on the layer and removed again leaves nothing behind.
  layered.set("new", 5);
  EXPECT_EQ(layered.erase("new"), 5);
  EXPECT_EQ(layered.erase("k0"), 7);
  expectHolds(layered, {{"k1", 1}, {"k2", 2}});
  layered.set("k0", 8);
  layered.set("new", 6);
  expectHolds(layered, {{"k1", 1}, {"k2", 2}, {"k0", 8}, {"new", 6}});

  // The same on a map that shares nothing.
  Map plainMap = mapOf(numbered(3));
  EXPECT_EQ(plainMap.erase("k1"), 1);
  plainMap.set("k1", 11);
  expectHolds(plainMap, {{"k0", 0}, {"k2", 2}, {"k1", 11}});
  EXPECT_EQ(plainMap.depth(), 0);
}

// Many removals from one map: the slots they leave are given back, and the
// map still answers like a plain one.
TEST(OrderedMap, ManyRemovalsCompactTheMap) {
  Map map = mapOf(numbered(200));
  Entries entries = numbered(200);
  for (int i = 0; i < 200; i += 3) {
    map.erase("k" + std::to_string(i));
    eraseIn(entries, "k" + std::to_string(i));
  }
  for (int i = 0; i < 200; i += 2) {
    map.erase("k" + std::to_string(i));
    eraseIn(entries, "k" + std::to_string(i));
  }
  map.set("k0", -1);
  setIn(entries, "k0", -1);
  expectHolds(map, entries);
}

// Model-based runs: every generation is a copy (or an explicit layer) of an
// earlier one, changed by random sets, removals and in-place edits, and must
// hold exactly what a plain list given the same changes holds, in the same
// order; no generation is changed by a later one. Generations are dropped at
// random, so both shared layers and layers changed in place are exercised,
// and stacks are squashed both ways.
TEST(OrderedMap, ModelRunAgainstAPlainList) {
  for (std::uint64_t seed : {1u, 7u, 42u, 2024u, 99991u}) {
    SCOPED_TRACE(seed);
    std::uint64_t state = seed;
    const auto next = [&state](int bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
    };
    const int keySpace = 20 + next(300);
    std::vector<Map> maps{mapOf(numbered(next(keySpace)))};
    std::vector<Entries> expected{entriesOf(maps.front())};
    for (int generation = 1; generation <= 80; ++generation) {
      const std::size_t from =
          maps.size() - 1 - static_cast<std::size_t>(next(std::min<int>(3, maps.size())));
      Map map = next(2) == 0 ? Map::over(maps[from]) : maps[from];
      Entries entries = expected[from];
      const int steps = 1 + next(next(4) == 0 ? 60 : 6);
      for (int step = 0; step < steps; ++step) {
        const std::string key = "k" + std::to_string(next(keySpace));
        const int value = generation * 1000 + step;
        changeBoth(map, entries, key, value, std::min(next(5), 3));
        if (next(8) == 0) {
          EXPECT_EQ(map.contains(key), map.find(key) != nullptr);
        }
      }
      EXPECT_LE(map.depth(), Map::kMaxDepth);
      maps.push_back(std::move(map));
      expected.push_back(std::move(entries));
      // Dropping a generation leaves its layer to the generation that
      // shares it, which may then change it in place.
      if (maps.size() > 4 && next(3) == 0) {
        const std::size_t dropped = static_cast<std::size_t>(next(static_cast<int>(maps.size()) - 1));
        maps.erase(maps.begin() + static_cast<std::ptrdiff_t>(dropped));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(dropped));
      }
    }
    for (std::size_t i = 0; i < maps.size(); ++i) {
      SCOPED_TRACE(i);
      expectHolds(maps[i], expected[i]);
    }
  }
}

// One large map under heavy churn: thousands of keys set, set again and
// removed at random, the lookups' table growing and giving slots back all the
// while (and the removed keys compacted away), must answer like a plain list
// at every check. A second map stacked over it at the end changes its own
// layer only.
TEST(OrderedMap, LargeChurnAgainstAPlainList) {
  for (std::uint64_t seed : {3u, 5150u}) {
    SCOPED_TRACE(seed);
    std::uint64_t state = seed;
    const auto next = [&state](int bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
    };
    constexpr int kKeySpace = 1500;
    Map map;
    Entries entries;
    for (int step = 0; step < 8000; ++step) {
      const std::string key = "key-" + std::to_string(next(kKeySpace));
      // Removals come in bursts, so that the map both grows and shrinks.
      const bool removing = (step / 1000) % 3 == 2 ? next(4) != 0 : next(5) == 0;
      changeBoth(map, entries, key, step, removing ? 3 : next(3));
      if (step % 2000 == 1999) expectHolds(map, entries);
    }
    expectHolds(map, entries);
    const Entries below = entries;
    Map above = Map::over(map);
    for (int step = 0; step < 800; ++step)
      changeBoth(above, entries, "key-" + std::to_string(next(kKeySpace)), -step, std::min(next(5), 3));
    expectHolds(above, entries);
    expectHolds(map, below);
  }
}

// A map made at once from distinct keys with their codes answers as the map
// that setting them one by one gives, also under changes afterwards and to
// a map stacked over it; lists of different lengths are refused.
TEST(OrderedMap, AMapMadeAtOnceFromDistinctKeysAnswersAsOneSetKeyByKey) {
  for (const int count : {0, 1, 7, 300, 5000}) {
    SCOPED_TRACE(count);
    std::uint64_t state = static_cast<std::uint64_t>(count) + 11;
    const auto next = [&state](int bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
    };
    Entries entries = numbered(count, "distinct-");
    for (std::size_t i = entries.size(); i > 1; --i)
      std::swap(entries[i - 1], entries[static_cast<std::size_t>(next(static_cast<int>(i)))]);
    std::vector<std::string> keys;
    std::vector<std::size_t> codes;
    std::vector<int> values;
    for (const auto& [key, value] : entries) {
      keys.push_back(key);
      codes.push_back(Map::keyCode(key));
      values.push_back(value);
    }
    Map made = Map::ofDistinct(std::move(keys), codes, std::move(values));
    expectHolds(made, entries);
    expectHolds(made, entriesOf(mapOf(entries)));
    Map above = Map::over(made);
    Entries changed = entries;
    for (int step = 0; step < 400; ++step) {
      const std::string key = "distinct-" + std::to_string(next(count + 20));
      changeBoth(step % 2 == 0 ? made : above, step % 2 == 0 ? entries : changed, key, -step,
                 std::min(next(5), 3));
    }
    expectHolds(made, entries);
    expectHolds(above, changed);
  }
  EXPECT_THROW(Map::ofDistinct({"a", "b"}, {Map::keyCode("a")}, {1, 2}), std::invalid_argument);
  EXPECT_THROW(Map::ofDistinct({"a"}, {Map::keyCode("a")}, {}), std::invalid_argument);
}

// Seven layers, each stacked explicitly and changed: the stack stays within
// its bound and lists every key once.
TEST(OrderedMap, SevenLayersStayWithinTheBound) {
  Map map = mapOf(numbered(10));
  Entries entries = numbered(10);
  for (int layer = 1; layer <= 7; ++layer) {
    map = Map::over(map);
    map.set("new" + std::to_string(layer), layer);
    setIn(entries, "new" + std::to_string(layer), layer);
    map.erase("k" + std::to_string(layer));
    eraseIn(entries, "k" + std::to_string(layer));
    map.set("k" + std::to_string(layer - 1), -layer);
    setIn(entries, "k" + std::to_string(layer - 1), -layer);
    EXPECT_LE(map.depth(), Map::kMaxDepth);
  }
  expectHolds(map, entries);
}

}  // namespace
}  // namespace vardle
