#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"

using namespace vardle;

TEST(Json, IntegersAndRealsAreDifferentKinds) {
  const Json one(1);
  const Json oneReal(1.0);
  EXPECT_TRUE(one.isInt());
  EXPECT_TRUE(oneReal.isDouble());
  EXPECT_FALSE(one == oneReal);
  EXPECT_EQ(one.asNumber(), oneReal.asNumber());
  EXPECT_THROW(one.asDouble(), TypeError);
  EXPECT_THROW(oneReal.asInt(), TypeError);
}

TEST(Json, WrongKindAccessThrowsTypeError) {
  const Json text("x");
  EXPECT_THROW(text.asBool(), TypeError);
  EXPECT_THROW(text.asArray(), TypeError);
  EXPECT_THROW(text.asObject(), TypeError);
  EXPECT_THROW(text["key"], TypeError);
  EXPECT_THROW(Json(true).asString(), TypeError);
  EXPECT_THROW(Json::array({1})[1], ArgumentError);
}

TEST(Json, CopiesShareAndWritesCopyFirst) {
  Json original = Json::object({{"a", Json::array({1, 2})}, {"b", "text"}});
  Json copy = original;
  EXPECT_TRUE(copy.sameRep(original));

  copy.mutableObject().set("c", true);
  EXPECT_FALSE(copy.sameRep(original));
  EXPECT_EQ(original.size(), 2u);
  EXPECT_EQ(copy.size(), 3u);
  // The untouched member is still the same shared array.
  EXPECT_TRUE(copy["a"].sameRep(original["a"]));
}

TEST(Json, ObjectsKeepInsertionOrderAndReplaceInPlace) {
  JsonObject object;
  object.set("z", 1);
  object.set("a", 2);
  object.set("m", 3);
  object.set("a", 4);
  std::vector<std::string> keys;
  for (const auto& member : object) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(object.get("a").asInt(), 4);
  EXPECT_TRUE(object.get("missing").isNull());
  EXPECT_FALSE(object.insertNew("z", Json(9)));
  EXPECT_EQ(object.get("z").asInt(), 1);
}

TEST(Json, LargeObjectsFindEveryKeyThroughTheIndex) {
  JsonObject object;
  for (int i = 0; i < 5000; ++i) object.set("block-" + std::to_string(i), i);
  for (int i = 0; i < 5000; i += 7) ASSERT_EQ(object.get("block-" + std::to_string(i)).asInt(), i);
  EXPECT_EQ(object.find("block-5000"), nullptr);

  for (int i = 0; i < 5000; i += 2) ASSERT_TRUE(object.erase("block-" + std::to_string(i)));
  EXPECT_EQ(object.size(), 2500u);
  EXPECT_EQ(object.find("block-10"), nullptr);
  EXPECT_EQ(object.get("block-11").asInt(), 11);
  EXPECT_EQ(object.at(0).first, "block-1");
}

TEST(Json, EqualityIsStructuralAndIgnoresMemberOrder) {
  const Json a = Json::object({{"x", 1}, {"y", Json::array({"s", nullptr})}});
  const Json b = Json::object({{"y", Json::array({"s", nullptr})}, {"x", 1}});
  const Json c = Json::object({{"x", 1.0}, {"y", Json::array({"s", nullptr})}});
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
}

TEST(Json, SharedValuesSurviveConcurrentCopies) {
  const Json shared = Json::object({{"list", Json::array({1, 2, 3})}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        Json copy = shared;
        copy.mutableObject().set("n", i);
        ASSERT_EQ(copy["list"].size(), 3u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.size(), 1u);
}
