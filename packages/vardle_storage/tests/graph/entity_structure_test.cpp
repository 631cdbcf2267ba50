/*
 * Table-driven checks of the functions that read an entity's parent, pinned flag, status and plan
 * out of its state, a JSON map with kind, data and extensions. Small builders make each state, and
 * every table row pairs one with the result the reader must give. Many rows are malformed on
 * purpose: a reader answers those with a default such as no parent, "active" or an empty goal, and
 * not with an error.
 */
#include "vardle_storage/graph/entity_structure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vardle;
using namespace vardle::entity_structure;

namespace {

using Opt = std::optional<std::string>;

// The two ids differ so that a result shows which source it was read from, the extension or the
// topic data.
const std::string kEntityParent = "00000000-0000-4000-8000-000000000005";
const std::string kTopicParent = "00000000-0000-4000-8000-000000000006";

// Data and extensions may be any JSON value, not just maps, so that rows can put null or a list
// where a map belongs.
Json state(const std::string& kind, Json data, Json extensions) {
  return Json::object({{"kind", kind}, {"data", std::move(data)}, {"extensions", std::move(extensions)}});
}

Json extension(std::string_view key, Json value) { return Json::object({{key, std::move(value)}}); }

// A member given as nullptr is present with a null value, which the parent rows tell apart from a
// member left out.
Json structureExtension(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return extension("qavro.structure", Json::object(members));
}

// A null parent makes a root topic.
Json topicData(Json parentTopicId) {
  return Json::object({{"name", "T"}, {"parentTopicId", std::move(parentTopicId)}});
}

}  // namespace

// A parentId member in the structure extension settles the answer by being there, even as null or
// 5, which both give no parent. Only when it is absent, or the structure is not a map, does
// parentTopicId count, and then only for the kind "topic": the same data under "project" gives no
// parent.
TEST(EntityParentOf, ExtensionDecidesThenTopicData) {
  struct Case {
    const char* name;
    Json state;
    Opt parent;
  };
  const Json withTopicParent = topicData(kTopicParent);
  const std::vector<Case> cases = {
      {"extension parent",
       state("project", Json::object(), structureExtension({{"parentId", kEntityParent}})), kEntityParent},
      {"extension parent wins over topic",
       state("topic", withTopicParent, structureExtension({{"parentId", kEntityParent}})), kEntityParent},
      {"explicit null overrides topic",
       state("topic", withTopicParent, structureExtension({{"parentId", nullptr}})), std::nullopt},
      {"non-string overrides topic", state("topic", withTopicParent, structureExtension({{"parentId", 5}})),
       std::nullopt},
      {"structure without parentId", state("topic", withTopicParent, structureExtension({{"pinned", true}})),
       kTopicParent},
      {"structure not an object", state("topic", withTopicParent, extension("qavro.structure", "x")),
       kTopicParent},
      {"extensions not an object", state("topic", withTopicParent, nullptr), kTopicParent},
      {"root topic", state("topic", topicData(nullptr), Json::object()), std::nullopt},
      {"topic parent not a string", state("topic", topicData(3), Json::object()), std::nullopt},
      {"project ignores parentTopicId", state("project", withTopicParent, Json::object()), std::nullopt},
      {"topic data not an object", state("topic", Json::array(), Json::object()), std::nullopt},
      {"not an object", Json::array({1}), std::nullopt},
      {"null", Json(), std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since EXPECT lets the loop go on to later rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entityParentOf(c.state), c.parent);
  }
}

// Pinned takes the boolean true alone, so 1 and "true" do not count. A status outside the known
// words, in another case or of another type reads as "active".
TEST(EntityPinnedAndStatus, OnlyExactValuesCount) {
  struct Case {
    const char* name;
    Json extensions;
    bool pinned;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"pinned and paused", structureExtension({{"pinned", true}, {"status", "paused"}}), true, "paused"},
      {"done", structureExtension({{"status", "done"}}), false, "done"},
      {"active", structureExtension({{"status", "active"}, {"pinned", false}}), false, "active"},
      {"unknown status", structureExtension({{"status", "archived"}}), false, "active"},
      {"status is case-sensitive", structureExtension({{"status", "Paused"}}), false, "active"},
      {"status not a string", structureExtension({{"status", 1}}), false, "active"},
      {"pinned as text or number", structureExtension({{"pinned", "true"}, {"status", nullptr}}), false,
       "active"},
      {"pinned as 1", structureExtension({{"pinned", 1}}), false, "active"},
      {"no structure", Json::object(), false, "active"},
      {"structure is a list", extension("qavro.structure", Json::array({true})), false, "active"},
      {"no extensions", nullptr, false, "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The nullptr row yields an extensions member that is null, not a missing one.
    const Json s = state("project", Json::object(), c.extensions);
    EXPECT_EQ(entityPinnedOf(s), c.pinned);
    EXPECT_EQ(entityStatusOf(s), c.status);
  }
  // A state that is no map at all gets the same defaults.
  EXPECT_FALSE(entityPinnedOf(Json("x")));
  EXPECT_EQ(entityStatusOf(Json("x")), "active");
}

// Each member is judged by itself, and a bad one falls back without spoiling the rest. A day must
// match as a whole text of four, two and two ASCII digits joined by hyphens, so a time or a
// newline after it makes it no day.
TEST(EntityPlanOf, TakesOnlyWellFormedMembers) {
  struct Case {
    const char* name;
    Json plan;  // the "qavro.project" extension value
    // Rows fill this by position: due, goal, ownerId, start. A missing goal is an empty text,
    // while the other three are empty optionals.
    EntityPlan expected;
  };
  const std::vector<Case> cases = {
      {"no plan", nullptr, {std::nullopt, "", std::nullopt, std::nullopt}},
      {"plan not an object", "x", {std::nullopt, "", std::nullopt, std::nullopt}},
      {"empty plan", Json::object(), {std::nullopt, "", std::nullopt, std::nullopt}},
      {"full plan",
       Json::object(
           {{"due", "2025-06-30"}, {"goal", "Ship"}, {"ownerId", kEntityParent}, {"start", "2025-01-02"}}),
       {"2025-06-30", "Ship", kEntityParent, "2025-01-02"}},
      {"wrong member types",
       Json::object({{"due", 20250630}, {"goal", 5}, {"ownerId", 7}, {"start", nullptr}}),
       {std::nullopt, "", std::nullopt, std::nullopt}},
      {"day without leading zeros",
       Json::object({{"due", "2025-6-30"}, {"start", "25-01-02"}}),
       {std::nullopt, "", std::nullopt, std::nullopt}},
      {"instant is not a day",
       Json::object({{"due", "2025-06-30T00:00:00Z"}}),
       {std::nullopt, "", std::nullopt, std::nullopt}},
      {"trailing newline",
       Json::object({{"due", "2025-06-30\n"}}),
       {std::nullopt, "", std::nullopt, std::nullopt}},
      {"slashes", Json::object({{"start", "2025/06/30"}}), {std::nullopt, "", std::nullopt, std::nullopt}},
      {"non-ASCII digits",
       Json::object({{"start", "\u0662025-06-30"}}),
       {std::nullopt, "", std::nullopt, std::nullopt}},
      // The pattern checks the shape only, not the calendar.
      {"shape only", Json::object({{"due", "2025-13-45"}}), {"2025-13-45", "", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null plan stands for no plan extension at all, so the extensions become an empty map and
    // not one holding a null plan.
    const Json extensions = c.plan.isNull() ? Json::object() : extension("qavro.project", c.plan);
    const EntityPlan plan = entityPlanOf(state("project", Json::object(), extensions));
    EXPECT_EQ(plan.due, c.expected.due);
    EXPECT_EQ(plan.goal, c.expected.goal);
    EXPECT_EQ(plan.ownerId, c.expected.ownerId);
    EXPECT_EQ(plan.start, c.expected.start);
  }
}
