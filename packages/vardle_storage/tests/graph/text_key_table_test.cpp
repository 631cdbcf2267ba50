#include "vardle_storage/graph/text_key_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vardle_domain/errors.h"

namespace vardle {
namespace {

// Texts whose hashes agree in the 32 bits the index keeps, found by trying
// many: such keys meet at every index size and are told apart by their
// texts alone.
std::vector<std::string> textsOfEqualIndexHash() {
  std::unordered_map<std::uint32_t, std::string> seen;
  std::vector<std::string> equal;
  for (std::uint64_t n = 0; n < 400000 && equal.size() < 6; ++n) {
    std::string text = "k" + std::to_string(n * 2654435761u);
    const auto low = static_cast<std::uint32_t>(textHash(text));
    const auto [held, added] = seen.try_emplace(low, text);
    if (added) continue;
    equal.push_back(held->second);
    equal.push_back(std::move(text));
  }
  return equal;
}

// A pool of keys for random runs: a few texts of equal index hash, short
// and long texts, and the empty text.
std::vector<std::string> textKeyPool(std::mt19937& random) {
  std::vector<std::string> pool = textsOfEqualIndexHash();
  pool.emplace_back();
  for (int i = 0; i < 300; ++i) {
    std::string text;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 70)(random);
    for (std::size_t c = 0; c < length; ++c)
      text.push_back("0123456789abcdef"[random() % 16]);
    pool.push_back(std::move(text));
  }
  return pool;
}

// Every entry of the model is in the table with its value, the table holds
// nothing else, and iteration gives each entry once.
void expectSameAsModel(const TextKeyMap<int>& table, const std::unordered_map<std::string, int>& model) {
  ASSERT_EQ(table.size(), model.size());
  EXPECT_EQ(table.empty(), model.empty());
  for (const auto& [key, value] : model) {
    const auto found = table.find(key);
    ASSERT_NE(found, table.end()) << key;
    EXPECT_EQ(found->first.asString(), key);
    EXPECT_EQ(found->second, value) << key;
    EXPECT_EQ(table.find(std::string_view(key), textHash(key)), found);
  }
  std::unordered_set<std::string> visited;
  for (const auto& [key, value] : table) {
    EXPECT_TRUE(visited.insert(key.asString()).second) << key.asString();
    EXPECT_EQ(model.at(key.asString()), value);
  }
}

// Random changes and lookups, the table against a standard map, through
// growth from empty and erasures that shift the index back.
TEST(TextKeyTable, RandomChangesMatchAStandardMap) {
  const std::vector<std::string> colliding = textsOfEqualIndexHash();
  ASSERT_GE(colliding.size(), 2u);
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const std::vector<std::string> pool = textKeyPool(random);
    TextKeyMap<int> table;
    std::unordered_map<std::string, int> model;
    for (int step = 0; step < 6000; ++step) {
      const std::string& key = pool[random() % pool.size()];
      const int value = static_cast<int>(random() % 1000);
      switch (random() % 9) {
        case 0:
        case 1: {
          const auto [entry, added] = table.insert_or_assign(Json(key), value);
          EXPECT_EQ(added, !model.contains(key));
          EXPECT_EQ(entry->second, value);
          model[key] = value;
          break;
        }
        case 2: {
          const auto [entry, added] = table.try_emplace_hashed(Json(key), textHash(key), value);
          const auto [held, modelAdded] = model.try_emplace(key, value);
          EXPECT_EQ(added, modelAdded);
          EXPECT_EQ(entry->second, held->second);
          break;
        }
        case 3:
          EXPECT_EQ(table.erase(key), model.erase(key)) << key;
          break;
        case 4:
          EXPECT_EQ(table.contains(key), model.contains(key)) << key;
          EXPECT_EQ(table.count(std::string_view(key)), model.count(key));
          if (model.contains(key)) {
            EXPECT_EQ(table.at(Json(key)), model.at(key));
          } else {
            EXPECT_THROW(table.at(key), std::out_of_range);
          }
          break;
        case 5:
          table[Json(key)] += value;
          model[key] += value;
          break;
        case 6:
          table.reserve(random() % 600);
          break;
        case 7:
          // Erasing while iterating visits every entry not erased once.
          if (random() % 20 == 0)
            for (auto entry = table.begin(); entry != table.end();) {
              if (entry->second % 3 == 0) {
                model.erase(entry->first.asString());
                entry = table.erase(entry);
              } else {
                ++entry;
              }
            }
          break;
        default:
          if (random() % 200 == 0) {
            const TextKeyMap<int> copy = table;
            EXPECT_TRUE(copy == table);
            table.clear();
            model.clear();
            EXPECT_EQ(copy == table, copy.empty());
          }
          break;
      }
    }
    expectSameAsModel(table, model);
  }
}

// Keys of equal index hash are found apart, and each stays found while the
// other is erased and added again.
TEST(TextKeyTable, KeysOfEqualIndexHashStayApart) {
  const std::vector<std::string> colliding = textsOfEqualIndexHash();
  ASSERT_GE(colliding.size(), 2u);
  TextKeyMap<int> table;
  for (std::size_t i = 0; i < colliding.size(); ++i)
    EXPECT_TRUE(table.try_emplace(Json(colliding[i]), static_cast<int>(i)).second);
  for (std::size_t i = 0; i < colliding.size(); ++i) {
    ASSERT_EQ(table.erase(colliding[i]), 1u);
    for (std::size_t j = 0; j < colliding.size(); ++j)
      EXPECT_EQ(table.contains(colliding[j]), j != i) << i << " " << j;
    EXPECT_TRUE(table.try_emplace(Json(colliding[i]), static_cast<int>(i)).second);
  }
  for (std::size_t i = 0; i < colliding.size(); ++i)
    EXPECT_EQ(table.at(colliding[i]), static_cast<int>(i));
}

// A key shares the value's text rather than copying it.
TEST(TextKeyTable, KeysShareTheValuesTheyWereGiven) {
  const Json key("4f0c9e12a7b35d68e1f2a0c4b6d8e9f01a2b3c4d5e6f708192a3b4c5d6e7f809");
  TextKeySet set;
  EXPECT_TRUE(set.insert(key).second);
  EXPECT_FALSE(set.insert(Json(key.asString())).second);
  ASSERT_NE(set.find(key.asString()), set.end());
  EXPECT_TRUE(set.find(key.asString())->sameRep(key));
  EXPECT_THROW(set.insert(Json(1)), TypeError);
}

// The set against a standard set under random insertions and erasures.
TEST(TextKeyTable, RandomSetChangesMatchAStandardSet) {
  std::mt19937 random(11);
  const std::vector<std::string> pool = textKeyPool(random);
  TextKeySet set;
  std::unordered_set<std::string> model;
  for (int step = 0; step < 8000; ++step) {
    const std::string& key = pool[random() % pool.size()];
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(set.insert(Json(key)).second, model.insert(key).second);
        break;
      case 1:
        EXPECT_EQ(set.insert_hashed(Json(key), textHash(key)).second, model.insert(key).second);
        break;
      case 2:
        EXPECT_EQ(set.erase(key), model.erase(key));
        break;
      default:
        EXPECT_EQ(set.contains(std::string_view(key), textHash(key)), model.contains(key));
        break;
    }
  }
  ASSERT_EQ(set.size(), model.size());
  std::unordered_set<std::string> visited;
  for (const Json& member : set) {
    EXPECT_TRUE(model.contains(member.asString()));
    EXPECT_TRUE(visited.insert(member.asString()).second);
  }
  EXPECT_EQ(visited.size(), model.size());
}

}  // namespace
}  // namespace vardle
