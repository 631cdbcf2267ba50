/*
 * Checks that canonicallyEqual gives the same verdict as comparing canonical texts, first on
 * generated aggregates and then on a few hand-written pairs. reordered turns an aggregate into an
 * equal value with its members the other way round, and changedLeaf edits one leaf of that result,
 * so the two sides differ in layout as well as, possibly, in content. The canonical text serves as
 * the reference answer.
 */
#include "vardle_domain/canonical_equality.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/generators.h"

using namespace vardle;
using canonical::canonicalJson;
using canonical::canonicallyEqual;

namespace {

// Rebuilds a value with object members in reverse order, so that equal
// values rarely share a representation or a member order.
Json reordered(const Json& value) {
  // Item order is part of an array's value, so items keep their places and only the objects inside
  // them are reversed.
  if (value.isArray()) {
    JsonArray items;
    for (const Json& item : value.asArray())
      items.push_back(reordered(item));
    return Json(std::move(items));
  }
  if (!value.isObject()) return value;
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, member] : value.asObject())
    members.emplace_back(key, reordered(member));
  JsonObject out;
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    out.set(it->first, it->second);
  return Json(std::move(out));
}

// Changes one scalar somewhere in the value, chosen by `pick`.
Json changedLeaf(const Json& value, std::mt19937& random) {
  // An empty object or array has no leaf to descend into, so it falls through to the last line and
  // becomes the string "other".
  if (value.isObject() && value.size() > 0) {
    const auto& member = value.asObject().at(random() % value.size());
    Json copy = value;
    copy.mutableObject().set(member.first, changedLeaf(member.second, random));
    return copy;
  }
  if (value.isArray() && value.size() > 0) {
    Json copy = value;
    Json& item = copy.mutableArray()[random() % value.size()];
    item = changedLeaf(item, random);
    return copy;
  }
  if (value.isString()) return Json(value.asString() + "x");
  if (value.isInt()) return Json(static_cast<double>(value.asInt()));  // same canonical text
  return Json("other");
}

}  // namespace

TEST(CanonicallyEqual, AgreesWithCanonicalTextOnRandomAggregates) {
  // A fixed seed makes the same leaves change on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const auto& kinds = testkit::aggregateKinds();
    const Json value = testkit::aggregate(kinds[seed % kinds.size()], seed);
    const Json same = reordered(value);
    EXPECT_TRUE(canonicallyEqual(value, same));
    for (int i = 0; i < 5; ++i) {
      const Json other = changedLeaf(same, random);
      // The expected answer can't simply be false: an int leaf 5 turned into 5.0 is still written
      // as 5, and the pair stays equal.
      EXPECT_EQ(canonicallyEqual(value, other), canonicalJson(value) == canonicalJson(other)) << seed;
    }
  }
}

TEST(CanonicallyEqual, NumbersAndMissingMembers) {
  EXPECT_TRUE(canonicallyEqual(Json(1), Json(1.0)));
  EXPECT_FALSE(canonicallyEqual(Json(1), Json(1.5)));
  EXPECT_FALSE(canonicallyEqual(Json(1), Json("1")));
  // Size and value agree here; only the key tells the two apart.
  EXPECT_FALSE(canonicallyEqual(Json::object({{"a", 1}}), Json::object({{"b", 1}})));
  EXPECT_TRUE(canonicallyEqual(Json::object({{"a", 1}, {"b", 2}}), Json::object({{"b", 2}, {"a", 1.0}})));
  EXPECT_FALSE(canonicallyEqual(Json::array({1, 2}), Json::array({2, 1})));
}
