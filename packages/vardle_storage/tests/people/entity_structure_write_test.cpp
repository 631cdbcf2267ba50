/*
 * Exercises the functions that write an entity's parent, pin, status and plan. Each returns a
 * changed copy; parent, pin and status live in one extension and the plan in another, and a topic
 * also mirrors a topic parent in its data. The tests write, then read back through the matching
 * readers, which treat malformed stored values as defaults. Comparing dumps pins the order of the
 * members as well as their values.
 */
#include <gtest/gtest.h>

#include "people/people_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/graph/entity_structure.h"

namespace vardle::entity_structure {
namespace {

using namespace people_test;

const std::string kTopic = uid(1), kParentTopic = uid(2), kProject = uid(3), kOwner = uid(4);

// Replaces the whole extensions object and bypasses withEntityStructure, so a test can store
// members that function would not write.
Json withStructure(Json state, Json structure) {
  state.mutableObject().set("extensions", Json::object({{"qavro.structure", std::move(structure)}}));
  return state;
}

TEST(WithEntityStructure, AStoredNullParentHidesTheTopicParent) {
  // Without a structure extension the reader falls back to data.parentTopicId.
  const Json topic = entityState(kTopic, "topic", "Child", Json(kParentTopic));
  EXPECT_EQ(entityParentOf(topic), kParentTopic);

  // The final true says that the parent is to be written; together with an absent parent it
  // detaches the topic. With false the parent arguments are ignored.
  const Json detached = withEntityStructure(topic, std::nullopt, std::nullopt, true);
  validation::validateAggregate(detached);
  EXPECT_EQ(entityParentOf(detached), std::nullopt);
  EXPECT_TRUE(detached["data"]["parentTopicId"].isNull());
  // The null is kept as an explicit statement that there is no parent, whereas a default pin or
  // status is removed.
  EXPECT_EQ(detached["extensions"]["qavro.structure"].dump(), R"({"parentId":null})");
  // The edit leaves the time stamp alone.
  EXPECT_EQ(detached["updatedAt"], topic["updatedAt"]);
  EXPECT_EQ(topic["data"]["parentTopicId"], Json(kParentTopic));  // input unchanged
}

TEST(WithEntityStructure, ParentsOfEachKind) {
  struct Case {
    const char* name;
    std::string kind;
    std::string parentKind;
    Json parentTopicId;  // expected in the data of a topic
  };
  const Case cases[] = {
      {"topic under topic", "topic", "topic", Json(kParentTopic)},
      {"topic under project", "topic", "project", Json()},
      {"project under topic", "project", "topic", Json()},
  };
  for (const Case& c : cases) {
    // uid(9) is an old parent that a topic must lose in all cases. For a project entityState
    // ignores the argument.
    const Json entity = entityState(kTopic, c.kind, "Child", Json(uid(9)));
    const std::string parent = c.parentKind == "topic" ? kParentTopic : kProject;
    const Json moved = withEntityStructure(entity, parent, c.parentKind, true);
    validation::validateAggregate(moved);
    EXPECT_EQ(entityParentOf(moved), parent) << c.name;
    EXPECT_EQ(moved["extensions"]["qavro.structure"]["parentId"], Json(parent)) << c.name;
    if (c.kind == "topic") {
      EXPECT_EQ(moved["data"]["parentTopicId"], c.parentTopicId) << c.name;
    } else {
      // A project has no parent member in its data, so the data must come back unchanged.
      EXPECT_EQ(moved["data"], entity["data"]) << c.name;
    }
  }
}

TEST(WithEntityStructure, PinsAndStatusWithoutTouchingTheParent) {
  const Json project = withStructure(entityState(kProject, "project", "P"),
                                     Json::object({{"parentId", kParentTopic}, {"odd", 1}}));
  const Json pinned = withEntityStructure(project, std::nullopt, std::nullopt, false, {true, "paused"});
  // The parent and the unknown member "odd" survive in place, and the new members are appended
  // after them.
  EXPECT_EQ(pinned["extensions"]["qavro.structure"].dump(),
            R"({"parentId":")" + kParentTopic + R"(","odd":1,"pinned":true,"status":"paused"})");
  EXPECT_TRUE(entityPinnedOf(pinned));
  EXPECT_EQ(entityStatusOf(pinned), "paused");

  const Json stored = withEntityStructure(pinned, std::nullopt, std::nullopt, false, {std::nullopt, "later"});
  EXPECT_EQ(stored["extensions"]["qavro.structure"]["status"], Json("later"));  // stored, reads as active
  // A status the reader does not recognise counts as active.
  EXPECT_EQ(entityStatusOf(stored), "active");
}

TEST(WithEntityStructure, DefaultsRemoveTheExtension) {
  const Json project = withStructure(entityState(kProject, "project", "P"),
                                     Json::object({{"pinned", true}, {"status", "done"}}));
  // Unpinned and active are the defaults, so both members go; that leaves the extension empty, and
  // it is removed as well.
  const Json plain = withEntityStructure(project, std::nullopt, std::nullopt, false, {false, "active"});
  EXPECT_EQ(plain["extensions"], Json::object());
  EXPECT_FALSE(entityPinnedOf(plain));
  EXPECT_EQ(entityStatusOf(plain), "active");
}

TEST(WithEntityStructure, ATopicWithoutDataObjectIsATypeError) {
  // A topic's parent must also be written into its data, which is impossible when data is an
  // array.
  Json topic = entityState(kTopic, "topic", "T");
  topic.mutableObject().set("data", Json::array());
  EXPECT_THROW(withEntityStructure(topic, kParentTopic, std::string("topic"), true), TypeError);
}

TEST(WithEntityPlan, WritesInOrderAndDropsWhatThePlanLacks) {
  Json project = entityState(kProject, "project", "P");
  project.mutableObject().set(
      "extensions", Json::object({{"qavro.project", Json::object({{"budget", 5}, {"goal", "Old"}})}}));
  // The plan's fields are due date, goal, owner and start date, in that order, while the stored
  // order begins with the start. The goal is trimmed, and the old "budget" member is dropped
  // because the plan replaces the whole extension.
  const Json planned = withEntityPlan(project, {"2026-03-31", "  Ship it ", kOwner, "2026-01-05"});
  validation::validateAggregate(planned);
  EXPECT_EQ(planned["extensions"]["qavro.project"].dump(),
            R"({"start":"2026-01-05","due":"2026-03-31","ownerId":")" + kOwner + R"(","goal":"Ship it"})");
  EXPECT_EQ(entityPlanOf(planned), (EntityPlan{"2026-03-31", "Ship it", kOwner, "2026-01-05"}));

  // The month has one digit. The writer stores the text as given, but the reader treats it as
  // absent, so the plan reads back empty.
  const Json odd = withEntityPlan(project, {std::nullopt, "", std::nullopt, "2026-1-05"});
  EXPECT_EQ(odd["extensions"]["qavro.project"].dump(), R"({"start":"2026-1-05"})");
  EXPECT_EQ(entityPlanOf(odd), EntityPlan{});

  // A goal of blanks is trimmed to nothing, and a plan with no values removes its extension.
  const Json blank = withEntityPlan(planned, {std::nullopt, " \t ", std::nullopt, std::nullopt});
  EXPECT_EQ(blank["extensions"], Json::object());
  EXPECT_EQ(entityPlanOf(blank), EntityPlan{});
}

}  // namespace
}  // namespace vardle::entity_structure
