#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
  for (const auto& member : object)
    keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(object.get("a").asInt(), 4);
  EXPECT_TRUE(object.get("missing").isNull());
  EXPECT_FALSE(object.insertNew("z", Json(9)));
  EXPECT_EQ(object.get("z").asInt(), 1);
}

TEST(Json, LargeObjectsFindEveryKeyThroughTheIndex) {
  JsonObject object;
  for (int i = 0; i < 5000; ++i)
    object.set("block-" + std::to_string(i), i);
  for (int i = 0; i < 5000; i += 7)
    ASSERT_EQ(object.get("block-" + std::to_string(i)).asInt(), i);
  EXPECT_EQ(object.find("block-5000"), nullptr);

  for (int i = 0; i < 5000; i += 2)
    ASSERT_TRUE(object.erase("block-" + std::to_string(i)));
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
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(shared.size(), 1u);
}

TEST(Json, LargeObjectVersionsShareWhatDidNotChange) {
  JsonObject base;
  for (int i = 0; i < 1000; ++i)
    base.set("k" + std::to_string(i), Json::array({i}));
  JsonObject next = base;
  next.set("k500", Json::array({-1}));
  next.set("new", true);
  ASSERT_TRUE(next.erase("k3"));

  EXPECT_EQ(base.size(), 1000u);
  EXPECT_EQ(base.get("k500")[0].asInt(), 500);
  EXPECT_TRUE(base.contains("k3"));
  EXPECT_FALSE(base.contains("new"));
  EXPECT_EQ(next.size(), 1000u);
  EXPECT_EQ(next.get("k500")[0].asInt(), -1);
  EXPECT_TRUE(next.get("k999").sameRep(base.get("k999")));
  EXPECT_EQ(next.at(3).first, "k4");
  EXPECT_EQ(next.at(999).first, "new");
}

// Random edits against a plain vector of members as the reference model.
TEST(Json, ObjectMatchesAReferenceModelUnderRandomEdits) {
  std::uint64_t state = 12345;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  JsonObject object;
  std::vector<std::pair<std::string, int>> model;
  std::vector<JsonObject> snapshots;
  std::vector<std::vector<std::pair<std::string, int>>> modelSnapshots;
  for (int step = 0; step < 4000; ++step) {
    const std::string key = "key" + std::to_string(next() % 300);
    const int value = static_cast<int>(next() % 1000);
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
    if (next() % 4 == 0) {
      EXPECT_EQ(object.erase(key), it != model.end());
      if (it != model.end()) model.erase(it);
    } else {
      object.set(key, value);
      if (it != model.end())
        it->second = value;
      else
        model.emplace_back(key, value);
    }
    if (step % 500 == 0) {
      snapshots.push_back(object);
      modelSnapshots.push_back(model);
    }
  }
  snapshots.push_back(object);
  modelSnapshots.push_back(model);
  for (std::size_t s = 0; s < snapshots.size(); ++s) {
    const JsonObject& snapshot = snapshots[s];
    const auto& expected = modelSnapshots[s];
    ASSERT_EQ(snapshot.size(), expected.size());
    std::size_t i = 0;
    for (const auto& [key, value] : snapshot) {
      ASSERT_EQ(key, expected[i].first);
      ASSERT_EQ(value.asInt(), expected[i].second);
      ASSERT_EQ(snapshot.get(key).asInt(), expected[i].second);
      ++i;
    }
    ASSERT_EQ(i, expected.size());
  }
}

// Random edits on several objects at once that grow past the small limit
// (32 members) and over chunk boundaries and shrink back, some sharing their
// representation (a copied value) and some copied as objects (sharing
// chunks and index), each against its own plain model: a vector of members
// searched linearly. Every object is checked against its model after every
// step, so an edit that leaks into a copy, either way, is caught at once.
TEST(Json, ObjectsAndTheirCopiesMatchPlainModelsUnderRandomEdits) {
  using Model = std::vector<std::pair<std::string, std::int64_t>>;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Some keys are too long for the string's own buffer.
  auto keyOf = [](std::uint64_t n) {
    return n % 5 == 0 ? "a-long-member-key-" + std::to_string(n) : "k" + std::to_string(n);
  };
  auto findIn = [](Model& model, const std::string& key) {
    return std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
  };
  auto check = [](const Json& value, const Model& model) {
    const JsonObject& object = value.asObject();
    ASSERT_EQ(object.size(), model.size());
    ASSERT_EQ(value.size(), model.size());
    ASSERT_EQ(object.empty(), model.empty());
    std::size_t i = 0;
    for (const auto& [key, member] : object) {
      ASSERT_LT(i, model.size());
      ASSERT_EQ(key, model[i].first);
      ASSERT_EQ(member.asInt(), model[i].second);
      ++i;
    }
    ASSERT_EQ(i, model.size());
    std::size_t visited = 0;
    object.forEachRun([&](const JsonObject::Member* first, std::size_t count) {
      for (std::size_t j = 0; j < count; ++j, ++visited) {
        ASSERT_EQ(first[j].first, model[visited].first);
      }
    });
    ASSERT_EQ(visited, model.size());
    for (std::size_t j = 0; j < model.size(); j += 1 + model.size() / 8) {
      ASSERT_EQ(object.at(j).first, model[j].first);
      const Json* found = object.find(model[j].first);
      ASSERT_NE(found, nullptr);
      ASSERT_EQ(found->asInt(), model[j].second);
    }
    EXPECT_THROW(object.at(model.size()), ArgumentError);
    EXPECT_EQ(object.find("absent"), nullptr);
  };

  constexpr std::size_t kPool = 4;
  std::vector<Json> values(kPool, Json::object());
  std::vector<Model> models(kPool);
  for (int step = 0; step < 6000; ++step) {
    const std::size_t which = next() % kPool;
    Model& model = models[which];
    // Mostly growing, so that objects cross 32 and 64 members; erasing
    // sometimes wins for a while, so that they shrink back.
    const std::uint64_t keyRange = step % 1500 < 1000 ? 150 : 40;
    const std::string key = keyOf(next() % keyRange);
    const std::int64_t number = static_cast<std::int64_t>(next() % 100000);
    const auto it = findIn(model, key);
    const bool present = it != model.end();
    const std::uint64_t action = next() % 100;
    if (action < 35) {
      // Both ways of naming the key.
      if (action < 25)
        values[which].mutableObject().set(std::string_view(key), number);
      else
        values[which].mutableObject().set(std::string(key), number);
      if (present)
        it->second = number;
      else
        model.emplace_back(key, number);
    } else if (action < 45) {
      ASSERT_EQ(values[which].mutableObject().insertNew(std::string(key), Json(number)), !present);
      if (!present) model.emplace_back(key, number);
    } else if (action < 55) {
      Json* slot = values[which].mutableObject().insertSlot(std::string(key));
      ASSERT_EQ(slot != nullptr, !present);
      if (slot) {
        *slot = number;
        model.emplace_back(key, number);
      }
    } else if (action < 65) {
      Json* member = values[which].mutableObject().findMutable(key);
      ASSERT_EQ(member != nullptr, present);
      if (member) {
        *member = number;
        it->second = number;
      }
    } else if (action < 80) {
      ASSERT_EQ(values[which].mutableObject().erase(key), present);
      if (present) model.erase(it);
    } else if (action < 88) {
      // A copy of the value: shares the representation until written.
      const std::size_t to = next() % kPool;
      values[to] = values[which];
      models[to] = models[which];
    } else if (action < 96) {
      // A copy of the object itself: shares a large one's chunks and index.
      const std::size_t to = next() % kPool;
      JsonObject copy = values[which].asObject();
      values[to] = Json(std::move(copy));
      models[to] = models[which];
    } else if (action < 99) {
      // Rebuilt from unique members, small or large.
      std::vector<JsonObject::Member> members;
      for (const auto& [k, v] : model)
        members.emplace_back(k, v);
      values[which] = Json(JsonObject::fromUniqueMembers(std::move(members)));
    } else {
      values[which].mutableObject().clear();
      model.clear();
    }
    for (std::size_t v = 0; v < kPool; ++v) {
      ASSERT_NO_FATAL_FAILURE(check(values[v], models[v])) << "step " << step << ", object " << v;
    }
  }
}

TEST(Json, SharingEveryMemberMeansTheSameKeysHoldingTheVeryValues) {
  // Small objects and one large enough to be kept in chunks.
  for (const int count : {3, 3000}) {
    JsonObject members;
    for (int i = 0; i < count; ++i)
      members.set("k" + std::to_string(i), Json::object({{"n", Json(i)}}));
    const Json original(members);
    const auto rebuilt = [&](auto&& edit) {
      Json copy = original;
      edit(copy.mutableObject());
      return copy;
    };
    const JsonObject& base = original.asObject();
    const auto shares = [&](const Json& other) { return other.asObject().sharesEveryMemberWith(base); };
    EXPECT_TRUE(shares(original)) << count;
    // Rebuilt with every member kept, one set again to its own value.
    EXPECT_TRUE(shares(rebuilt([&](JsonObject& o) { o.set("k1", base.get("k1")); }))) << count;
    // An equal value of its own, an added or removed member, another key in
    // the same place, another order: not the same.
    EXPECT_FALSE(shares(rebuilt([](JsonObject& o) { o.set("k1", Json::object({{"n", 1}})); }))) << count;
    EXPECT_FALSE(shares(rebuilt([](JsonObject& o) { o.set("extra", Json::array()); }))) << count;
    EXPECT_FALSE(shares(rebuilt([](JsonObject& o) { o.erase("k0"); }))) << count;
    JsonObject relabelled;
    JsonObject reordered;
    std::vector<std::pair<std::string, Json>> order(base.begin(), base.end());
    for (std::size_t i = 0; i < order.size(); ++i)
      relabelled.set(i == 0 ? std::string("other") : order[i].first, order[i].second);
    std::swap(order.front(), order.back());
    for (const auto& [key, value] : order)
      reordered.set(key, value);
    EXPECT_FALSE(shares(Json(relabelled))) << count;
    EXPECT_FALSE(shares(Json(reordered))) << count;
  }
  // Equal scalars are never the very same value.
  const Json scalars = Json::object({{"a", 1}, {"b", true}, {"c", nullptr}});
  EXPECT_FALSE(scalars.asObject().sharesEveryMemberWith(Json(scalars).asObject()));
  EXPECT_TRUE(Json::object().asObject().sharesEveryMemberWith(Json::object().asObject()));
}

TEST(Json, UncheckedBuildersKeepOrderAndIndexLargeObjects) {
  for (const int count : {3, 32, 33, 500}) {
    std::vector<JsonObject::Member> members;
    for (int i = 0; i < count; ++i)
      members.emplace_back("m" + std::to_string(i), i);
    JsonObject object = JsonObject::fromUniqueMembers(std::move(members));
    ASSERT_EQ(object.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(object.get("m" + std::to_string(count - 1)).asInt(), count - 1);
    Json* slot = object.insertSlot("extra");
    ASSERT_NE(slot, nullptr);
    *slot = "filled";
    EXPECT_EQ(object.insertSlot("m0"), nullptr);
    EXPECT_EQ(object.get("extra").asString(), "filled");
    EXPECT_EQ(object.at(static_cast<std::size_t>(count)).first, "extra");
  }
}

TEST(Json, EmptyValuesAreSharedAndStillCopiedOnWrite) {
  Json a = Json::object();
  Json b = Json(JsonObject());
  EXPECT_TRUE(a.sameRep(b));
  a.mutableObject().set("x", 1);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(Json::object().size(), 0u);

  Json list = Json::array();
  list.mutableArray().push_back(1);
  EXPECT_EQ(Json::array().size(), 0u);
  Json text = Json("");
  text.mutableString() += "abc";
  EXPECT_EQ(Json("").asString(), "");
}

// Freeing a tree lets go of its children in turn while it fetches those
// ahead; a child that another value still holds must survive it intact, and
// nothing may be freed twice (the sanitizers watch). The values kept are
// compared with their text taken before the tree went.
TEST(Json, FreeingATreeKeepsWhatOtherValuesStillHold) {
  struct Shape {
    const char* name;
    bool object;
    int children;
  };
  const Shape shapes[] = {
      {"array of 1", false, 1},     {"array of 8", false, 8},         {"array of 9", false, 9},
      {"array of 100", false, 100}, {"object of 1", true, 1},         {"object of 9", true, 9},
      {"object of 32", true, 32},   {"large object of 33", true, 33}, {"large object of 200", true, 200}};
  // Every kind of child: long and short texts, empty and full containers,
  // scalars.
  auto child = [](int i) -> Json {
    switch (i % 8) {
      case 0:
        return Json("a text long enough to live outside the value " + std::to_string(i));
      case 1:
        return Json("short" + std::to_string(i % 10));
      case 2:
        return Json::array();
      case 3:
        return Json::object();
      case 4:
        return Json::array({i, Json("in an array, also long enough to be apart"), Json::object({{"k", i}})});
      case 5:
        return Json::object({{"deep", Json::array({Json::array({Json(std::to_string(i))})})}});
      case 6:
        return Json(i);
      default:
        return Json("");
    }
  };
  for (const Shape& shape : shapes) {
    for (const int keepEvery : {1, 2, 3, 0}) {  // 0: keep nothing
      JsonArray items;
      JsonObject members;
      for (int i = 0; i < shape.children; ++i) {
        if (shape.object)
          members.set("member number " + std::to_string(i), child(i));
        else
          items.push_back(child(i));
      }
      Json tree = shape.object ? Json(std::move(members)) : Json(std::move(items));
      std::vector<Json> kept;
      std::vector<std::string> texts;
      for (int i = 0; keepEvery != 0 && i < shape.children; i += keepEvery) {
        kept.push_back(shape.object ? tree["member number " + std::to_string(i)]
                                    : tree[static_cast<std::size_t>(i)]);
        texts.push_back(kept.back().dump());
      }
      tree = Json();
      for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].dump(), texts[i]) << shape.name << ", keeping every " << keepEvery << ", " << i;
    }
  }
  // Versions of a large object share the chunks one did not change; either
  // may go first.
  for (const bool changedGoesFirst : {true, false}) {
    JsonObject members;
    for (int i = 0; i < 200; ++i)
      members.set("member number " + std::to_string(i), child(i));
    Json original(members);
    members.set("member number 5", Json("changed"));
    Json changed(std::move(members));
    const std::string originalText = original.dump();
    const std::string changedText = changed.dump();
    (changedGoesFirst ? changed : original) = Json();
    EXPECT_EQ((changedGoesFirst ? original : changed).dump(), changedGoesFirst ? originalText : changedText);
  }
}

// The empty string, array and object are one everlasting value each, which
// threads copy, drop and write to all at once without counting it.
TEST(Json, EverlastingEmptyValuesStayEmptyAndSharedAcrossThreads) {
  const Json emptyText("");
  const Json emptyList = Json::array();
  const Json emptyObject = Json::object();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        Json text = emptyText;
        Json list = Json(JsonArray{});
        Json object = emptyObject;
        Json tree = Json::array({text, list, object, Json::array({Json::object()})});
        ASSERT_TRUE(list.sameRep(emptyList));
        if ((i + t) % 3 == 0) {
          text.mutableString() += "x";
          list.mutableArray().push_back(i);
          object.mutableObject().set("k", i);
          ASSERT_EQ(text.asString(), "x");
          ASSERT_EQ(list.size(), 1u);
          ASSERT_FALSE(object.sameRep(emptyObject));
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(emptyText.asString(), "");
  EXPECT_EQ(emptyList.size(), 0u);
  EXPECT_EQ(emptyObject.size(), 0u);
  EXPECT_TRUE(Json("").sameRep(emptyText));
  EXPECT_TRUE(Json::object().sameRep(emptyObject));
}
