/*
 * Plans merges of one project or topic into another and checks the resulting writes. The plan
 * lists the rewritten documents, children and terms first, then the source, and last the redirect,
 * whose mergeUndo extension keeps what an undo needs; the tests index into the writes by that
 * order. Most tests work on heads with made-up hashes and never touch a disk. The last one reads
 * real heads from a WrittenVault, commits the plan and looks at the vault afterwards.
 */
#include "vardle_storage/people/entity_merge.h"

#include <gtest/gtest.h>

#include "people/people_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/validation.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/people/person_merge.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::entity_merge {
namespace {

using namespace people_test;

// Ids chosen so that code-unit order differs from the order of the fixtures.
const std::string kSource = uid(50), kTarget = uid(40), kOtherProject = uid(30), kOtherTopic = uid(60);
// The id callback given to the planner returns kRedirect, so the id of the new redirect object is
// known in advance.
const std::string kDoc = uid(10), kChild = uid(20), kTerm = uid(70), kRedirect = uid(900);

// A braced list is evaluated from left to right, so the id is read before the state is moved away.
// The hash is derived from the id, which lets a test tell whose head a write expects.
HeadState head(Json state) { return {"hash-of-" + state["id"].asString(), std::move(state)}; }

// Nothing here checks that the primary project is also in the list; one case below depends on
// being able to file a document that way.
Json filed(const std::vector<std::string>& projects, const std::vector<std::string>& topics, Json primary) {
  return documentState(
      kDoc, {paragraphBlock(uid(11), "Text")},
      {{"projectIds", idArray(projects)}, {"topicIds", idArray(topics)}, {"primaryProjectId", primary}});
}

std::vector<MergeWrite> plan(const std::string& sourceKind, const std::string& targetKind,
                             std::vector<HeadState> documents, std::vector<HeadState> children = {},
                             std::vector<HeadState> terms = {}) {
  // The empty string is the kind of the source's parent: the sources planned here sit at the top
  // level. Note that the planner takes children before documents, the reverse of this helper.
  return planEntityMerge({}, children, documents, head(entityState(kSource, sourceKind, "Alt")), "", kTarget,
                         targetKind, terms, [] { return kRedirect; });
}

// The result of validateAggregate is not looked at, so an invalid state fails a test by way of an
// exception.
void expectValid(const std::vector<MergeWrite>& writes) {
  for (const MergeWrite& write : writes)
    validation::validateAggregate(write.mergeState());
}

TEST(EntityMerge, RefilesDocuments) {
  struct Case {
    const char* name;
    std::string sourceKind, targetKind;
    Json before;
    std::vector<std::string> projects, topics;
    Json primary;
  };
  // The target's kind decides which list receives its id. The primary follows into a target
  // project; with a target topic it falls to the first remaining project, or to null. Example:
  // projects {50, 30} with primary 50, merged into topic 40, give projects {30}, topics {40} and
  // primary 30.
  const Case cases[] = {
      {"project into project, primary follows",
       "project",
       "project",
       filed({kSource, kTarget}, {}, Json(kSource)),
       {kTarget},
       {},
       Json(kTarget)},
      {"topic into project", "topic", "project", filed({}, {kSource}, Json()), {kTarget}, {}, Json()},
      {"project into topic, primary to the first remaining",
       "project",
       "topic",
       filed({kSource, kOtherProject}, {}, Json(kSource)),
       {kOtherProject},
       {kTarget},
       Json(kOtherProject)},
      {"project into topic, no project left",
       "project",
       "topic",
       filed({kSource}, {}, Json(kSource)),
       {},
       {kTarget},
       Json()},
      {"only the primary names the source",
       "project",
       "project",
       filed({kOtherProject}, {}, Json(kSource)),
       {kOtherProject, kTarget},
       {},
       Json(kTarget)},
      {"lists come out sorted and once",
       "topic",
       "topic",
       filed({kOtherProject}, {kOtherTopic, kSource, kTarget}, Json(kOtherProject)),
       {kOtherProject},
       {kTarget, kOtherTopic},
       Json(kOtherProject)},
  };
  for (const Case& c : cases) {
    const std::vector<MergeWrite> writes = plan(c.sourceKind, c.targetKind, {head(c.before)});
    // The document, the source and the redirect. The check must stop the test on failure, because
    // writes[2] is read below.
    ASSERT_EQ(writes.size(), 3u) << c.name;
    expectValid(writes);
    const Json& data = writes[0].mergeState()["data"];
    EXPECT_EQ(stringsOf(data["projectIds"]), c.projects) << c.name;
    // In the last case the topics {60, 50, 40} become {40, 60}: source 50 turns into 40, which was
    // already there and is kept once, and the ids are sorted.
    EXPECT_EQ(stringsOf(data["topicIds"]), c.topics) << c.name;
    EXPECT_EQ(data["primaryProjectId"], c.primary) << c.name;
    // The write names the head it was planned from, so a commit can notice that the document has
    // changed since.
    EXPECT_EQ(writes[0].expectedHeads(), std::vector<std::string>{"hash-of-" + kDoc});
    // The undo entry holds the lists as they were before the merge, not the difference. The old
    // order and a primary outside the list could not be worked out from the merged document.
    const Json& undo = writes[2].mergeState()["extensions"]["mergeUndo"]["documents"][0];
    EXPECT_EQ(undo["projectIds"], c.before["data"]["projectIds"]) << c.name;
    EXPECT_EQ(undo["topicIds"], c.before["data"]["topicIds"]) << c.name;
    EXPECT_EQ(undo["primaryProjectId"], c.before["data"]["primaryProjectId"]) << c.name;
  }
}

TEST(EntityMerge, LeavesDocumentsThatDoNotNameTheSource) {
  const std::vector<MergeWrite> writes =
      plan("project", "project", {head(filed({kOtherProject}, {kOtherTopic}, Json(kOtherProject)))});
  // With no document to rewrite, only the source and the redirect remain, and the source moves up
  // to index 0.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].mergeState()["id"], Json(kSource));
  EXPECT_EQ(writes[1].mergeState()["extensions"]["mergeUndo"].dump(),
            R"({"documents":[],"children":[],"terms":[]})");
}

TEST(EntityMerge, MovesChildrenUnderTheTarget) {
  // This child names its parent in data.parentTopicId alone; it has no structure extension until
  // the merge writes one.
  const Json childTopic = entityState(kChild, "topic", "Kind", Json(kSource));
  for (const std::string targetKind : {"topic", "project"}) {
    const std::vector<MergeWrite> writes = plan("topic", targetKind, {}, {head(childTopic)});
    expectValid(writes);
    const Json& moved = writes[0].mergeState();
    EXPECT_EQ(entity_structure::entityParentOf(moved), kTarget);
    EXPECT_EQ(moved["extensions"]["qavro.structure"]["parentId"], Json(kTarget));
    // parentTopicId can only point at a topic. Under a project it becomes null, and the extension
    // alone carries the parent.
    EXPECT_EQ(moved["data"]["parentTopicId"], targetKind == "topic" ? Json(kTarget) : Json()) << targetKind;
    EXPECT_EQ(writes[2].mergeState()["extensions"]["mergeUndo"]["children"].dump(),
              R"([{"id":")" + kChild + R"(","parentId":")" + kSource + R"("}])");
  }
}

// The target was a direct child of the source: it takes the source's place
// under the source's parent, filed by that parent's own kind (a project can
// sit under a topic, a topic under a project).
TEST(EntityMerge, ATargetThatWasAChildTakesTheSourcesPlace) {
  // The former child cannot be handled like the other children: moving it under the target would
  // make it its own parent.
  struct Case {
    const char* name;
    std::string sourceKind, parentKind, targetKind;
  };
  const Case cases[] = {
      {"topic under a topic", "topic", "topic", "topic"},
      {"project under a topic", "project", "topic", "topic"},
      {"topic under a project", "topic", "project", "topic"},
      {"project under a project", "project", "project", "topic"},
      {"project child of a project under a topic", "project", "topic", "project"},
  };
  for (const Case& c : cases) {
    // The id has to match the kind: 60 stands for a topic parent, 30 for a project parent.
    const std::string parentId = c.parentKind == "topic" ? kOtherTopic : kOtherProject;
    const Json source = entity_structure::withEntityStructure(entityState(kSource, c.sourceKind, "Alt"),
                                                              parentId, c.parentKind, true);
    const Json target = entity_structure::withEntityStructure(entityState(kTarget, c.targetKind, "Neu"),
                                                              kSource, c.sourceKind, true);
    // The target is passed in as a child of the source, so its own rewritten state is the first
    // write.
    const std::vector<MergeWrite> writes =
        planEntityMerge({}, {head(target)}, {}, head(source), c.parentKind, kTarget, c.targetKind, {},
                        [] { return kRedirect; });
    expectValid(writes);
    const Json& moved = writes[0].mergeState();
    EXPECT_EQ(entity_structure::entityParentOf(moved), parentId) << c.name;
    // Only topics carry parentTopicId in their data; for a project the check of the effective
    // parent above is enough.
    if (c.targetKind == "topic") {
      EXPECT_EQ(moved["data"]["parentTopicId"], c.parentKind == "topic" ? Json(parentId) : Json()) << c.name;
    }
  }
  // A source at the top level leaves the former child at the top level.
  const Json target =
      entity_structure::withEntityStructure(entityState(kTarget, "topic", "Neu"), kSource, "project", true);
  const std::vector<MergeWrite> writes =
      planEntityMerge({}, {head(target)}, {}, head(entityState(kSource, "project", "Alt")), "", kTarget,
                      "topic", {}, [] { return kRedirect; });
  EXPECT_EQ(entity_structure::entityParentOf(writes[0].mergeState()), std::nullopt);
  EXPECT_TRUE(writes[0].mergeState()["data"]["parentTopicId"].isNull());
}

TEST(EntityMerge, RescopesTermsAndTheirAliases) {
  // The first alias is scoped to the source and the second has no scope, while the term itself
  // belongs to another project. Only the first alias may change.
  JsonArray aliases = {alias(uid(71), "Alias", scope({kSource}, {})), alias(uid(72), "Other", Json())};
  const Json term = termState(kTerm, "Begriff", scope({kOtherProject}, {}), aliases);
  const Json untouched = termState(uid(75), "Fremd", scope({kOtherProject}, {kOtherTopic}), {});
  const std::vector<MergeWrite> writes = plan("project", "topic", {}, {}, {head(term), head(untouched)});
  // The rescoped term, the source and the redirect; the term that does not mention the source gets
  // no write.
  ASSERT_EQ(writes.size(), 3u);
  expectValid(writes);
  const Json& data = writes[0].mergeState()["data"];
  EXPECT_EQ(data["scope"], term["data"]["scope"]);
  // A project merged into a topic changes lists: the id leaves projectIds, and the target's id
  // enters topicIds.
  EXPECT_EQ(data["aliases"][0]["scope"], scope({}, {kTarget}));
  EXPECT_TRUE(data["aliases"][1]["scope"].isNull());
  // For terms the undo data keeps bare ids, unlike documents and children, whose old values are
  // stored as well.
  EXPECT_EQ(writes[2].mergeState()["extensions"]["mergeUndo"]["terms"], idArray({kTerm}));
}

TEST(EntityMerge, Guards) {
  const HeadState source = head(entityState(kSource, "project", "Alt"));
  expectFormatError([&] { planEntityMerge({}, {}, {}, source, "", kSource, "project", {}); },
                    vault_messages::kEntryMergedIntoItself);
  expectFormatError([&] { planEntityMerge({}, {}, {}, source, "", kTarget, "person", {}); },
                    vault_messages::kNotAnEntity);
  expectFormatError(
      [&] { planEntityMerge({}, {}, {}, head(personState(kSource, "Ada")), "", kTarget, "project", {}); },
      vault_messages::kNotAnEntity);
  // A former child needs to know what its new parent is.
  const Json filedSource = entity_structure::withEntityStructure(entityState(kSource, "project", "Alt"),
                                                                 kOtherTopic, "topic", true);
  const Json child =
      entity_structure::withEntityStructure(entityState(kTarget, "topic", "Neu"), kSource, "project", true);
  expectFormatError(
      [&] { planEntityMerge({}, {head(child)}, {}, head(filedSource), "", kTarget, "topic", {}); },
      vault_messages::kNotAnEntity);
  // The document names the source through projectIds and so has to be rewritten; the malformed
  // topicIds must then raise an error instead of being replaced.
  Json broken = filed({kSource}, {}, Json());
  broken = withDataMember(broken, "topicIds", Json("not a list"));
  EXPECT_THROW(planEntityMerge({}, {}, {head(broken)}, source, "", kTarget, "project", {}), TypeError);
}

// The whole plan committed through the writer: redirect live, source trashed,
// and the person undo refuses it.
TEST(EntityMerge, CommitsAsOneTransaction) {
  WrittenVault vault;
  const Json childTopic = entityState(kChild, "topic", "Kind", Json(kSource));
  const Json term = termState(kTerm, "Begriff", scope({}, {kSource}), {});
  vault.put({entityState(kSource, "topic", "Alt"), entityState(kTarget, "project", "Neu"), childTopic, term,
             filed({}, {kSource}, Json())});
  // Reads the real hash along with the state, since the commit is made against the heads found in
  // the vault.
  const auto current = [&](const std::string& id) { return HeadState{vault.headHash(id), vault.head(id)}; };

  const std::vector<MergeWrite> writes =
      planEntityMerge(vault.now(), {current(kChild)}, {current(kDoc)}, current(kSource), "", kTarget,
                      "project", {current(kTerm)}, [] { return kRedirect; });
  vault.commit(writes, "merge_entities");

  EXPECT_FALSE(vault.head(kSource)["deletedAt"].isNull());
  EXPECT_EQ(stringsOf(vault.head(kDoc)["data"]["projectIds"]), std::vector<std::string>{kTarget});
  EXPECT_EQ(vault.head(kChild)["extensions"]["qavro.structure"]["parentId"], Json(kTarget));
  EXPECT_EQ(vault.head(kTerm)["data"]["scope"], scope({kTarget}, {}));
  // The reader for person merges lists this redirect too, as id, source and target. The undo for
  // persons must therefore refuse it by itself, which the next check covers.
  EXPECT_EQ(person_merge::activePersonMerges(*vault.graph()),
            (std::vector<person_merge::ActivePersonMerge>{{kRedirect, kSource, kTarget}}));
  expectFormatError([&] { person_merge::planPersonMergeUndo(*vault.graph(), vault.now(), kRedirect); },
                    vault_messages::kMergedPersonUnavailable);
}

}  // namespace
}  // namespace vardle::entity_merge
