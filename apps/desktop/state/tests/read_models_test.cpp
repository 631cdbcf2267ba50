/*
 * Checks that the state holders give the same values whether they take them from the worker's read
 * models or work them out from the graph. A test fills a ProjectionVault, runs GraphProjections
 * over it, turns the result into VaultContents and opens these in a Container, whose holders are
 * then read or listened to. Values are compared where both roads must agree, and pointers where a
 * holder must hand out one particular object without recomputing it. The later tests do the same
 * for entity models, which are built from the run's aggregate and offered for one contents object.
 */
#include <gtest/gtest.h>

#include "../../vault_worker/tests/projection_fixture.h"
#include "desktop_state/entity_models.h"
#include "desktop_state/read_models.h"
#include "desktop_state/vault_session.h"
#include "desktop_vault_worker/graph_projections.h"

using namespace qavro::state;
using namespace qavro::state::read_models;
using qavro::vault_worker::GraphProjections;
using qavro::vault_worker::ProjectionResult;
using qavro::vault_worker::VaultReadModels;
using qavro::vault_worker::test::ProjectionVault;
using qavro::vault_worker::test::withData;
using vardle::Json;

namespace {

// Fills the fields of the contents that the holders in these tests need. Without models, the empty
// read models are put in: workerReadModelsProvider then gives null and the holders fall back on
// computing from the graph. Each call makes a new contents object, even for the same result, while
// the read models inside stay the shared ones.
std::shared_ptr<const VaultContents> contentsOf(const ProjectionResult& result, bool withModels) {
  auto contents = std::make_shared<VaultContents>();
  contents->graph = result.graph;
  contents->tasks = *result.tasks;
  contents->taskInboxId = result.taskInboxDocumentId;
  contents->projects = *result.projects;
  contents->topics = *result.topics;
  for (const auto& [entity, ids] : *result.membersByContainer)
    contents->documentIdsByEntity[entity] = ids;
  contents->readModels = withModels ? result.readModels : VaultReadModels::empty();
  return contents;
}

// A container whose vault session can be replaced. Calling open again on the same object stands
// for a reload, since the holders and their listeners stay in place; a new Open starts with
// nothing computed.
struct Open {
  Container container;
  void open(std::shared_ptr<const VaultContents> contents) {
    // Just the path and the contents are given; the three null arguments stand for parts of the
    // session that the holders read here do without.
    container.notifier(vault_session::vaultSessionProvider)
        .set(std::make_shared<VaultSession>("/vault", nullptr, nullptr, nullptr, std::move(contents)));
  }
};

// The vault with two documents added (and its task inbox), projected.
ProjectionResult projectedTwoDocuments(ProjectionVault& vault) {
  // Fixed seeds give the same two documents on each call. The projection lists three, because the
  // task inbox is a document too.
  vault.add("document", 81);
  vault.add("document", 82);
  GraphProjections worker(qavro::vault_worker::test::quiet());
  return worker.run(vault.path(), vault.cache, nullptr);
}

// Compares what the pointers hold, not the pointers. A null on either side counts as a difference,
// so two missing values fail the test instead of passing as equal.
template <typename T>
bool same(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a && b && *a == *b;
}

}  // namespace

// The container is read without any session being set. The holders must still give an object that
// can be dereferenced, so that their readers need no null check; workerReadModelsProvider is the
// exception, where null is the sign that there are no models to use.
TEST(ReadModelHolders, NoVaultGivesEmptyValues) {
  Container container;
  EXPECT_TRUE(container.read(documentCollectionsProvider).ids->empty());
  EXPECT_TRUE(container.read(documentCollectionsProvider).unfiled->empty());
  EXPECT_TRUE(container.read(documentChildrenProvider)->empty());
  EXPECT_TRUE(container.read(knownTagsProvider)->empty());
  EXPECT_TRUE(container.read(conflictsProvider)->empty());
  EXPECT_TRUE(container.read(trashedDocumentsProvider)->empty());
  EXPECT_TRUE(container.read(documentTreeProvider(false))->empty());
  EXPECT_TRUE(container.read(documentTreeProvider(true))->empty());
  EXPECT_EQ(container.read(openTaskCountProvider), 0);
  EXPECT_TRUE(container.read(entityStructureProvider)->forest.empty());
  EXPECT_TRUE(container.read(entityActivityProvider)->empty());
  EXPECT_EQ(container.read(workerReadModelsProvider), nullptr);
}

// A window that watches the documents while a vault opens hears of the
// worker's lists alone: never of lists computed from the new graph beside
// the read models of the contents before (none), which costs a walk over
// every object's heads and is replaced at once.
TEST(ReadModelHolders, AnOpeningVaultGivesWatchersTheWorkersListsOnly) {
  ProjectionVault vault;
  const ProjectionResult result = projectedTwoDocuments(vault);
  ASSERT_EQ(result.readModels->documentIds->size(), 3u) << "two and the task inbox";

  Open watched;
  std::vector<SharedIds> heard;
  // Listening starts before the vault opens, so a list handed out in passing during the opening is
  // recorded as well as the final one.
  const Subscription listening =
      watched.container.listen(documentCollectionsProvider,
                               [&heard](const DocumentCollections& value) { heard.push_back(value.ids); });
  watched.open(contentsOf(result, true));
  // With nothing heard, the loop below would have nothing to check and the test would pass.
  ASSERT_FALSE(heard.empty());
  for (const SharedIds& ids : heard)
    EXPECT_EQ(ids, result.readModels->documentIds);  // the worker's very object, every time
}

// The same for every holder that reads graph and read models: tags,
// conflicts and children come from the worker's objects, never from a walk
// over the new graph's heads beside the read models before.
TEST(ReadModelHolders, AnOpeningVaultGivesEveryHoldersWatchersTheWorkersObjectsOnly) {
  ProjectionVault vault;
  const ProjectionResult result = projectedTwoDocuments(vault);
  const auto& models = *result.readModels;
  // One row per holder. The holders carry different value types, so each row wraps its own listen
  // call and records plain addresses, which lets a single loop check them all.
  struct Heard {
    const char* holder;
    std::function<Subscription(Container&, std::vector<const void*>&)> listen;
    // The address of the worker's object. The result outlives the loop, so no other object can
    // come to lie at this address and pass for it.
    const void* workers;
  };
  const std::vector<Heard> table{
      {"knownTags",
       [](Container& c, std::vector<const void*>& heard) {
         return c.listen(knownTagsProvider, [&heard](const SharedIds& v) { heard.push_back(v.get()); });
       },
       models.tags.get()},
      {"conflicts",
       [](Container& c, std::vector<const void*>& heard) {
         return c.listen(conflictsProvider, [&heard](const SharedConflicts& v) { heard.push_back(v.get()); });
       },
       models.conflicts.get()},
      {"children",
       [](Container& c, std::vector<const void*>& heard) {
         return c.listen(documentChildrenProvider,
                         [&heard](const SharedIdListMap& v) { heard.push_back(v.get()); });
       },
       models.children.get()},
  };
  for (const Heard& row : table) {
    SCOPED_TRACE(row.holder);
    // A new container for each row, so that a holder is watched through its own first opening and
    // not after values were already computed for an earlier row.
    Open watched;
    std::vector<const void*> heard;
    const Subscription listening = row.listen(watched.container, heard);
    watched.open(contentsOf(result, true));
    ASSERT_FALSE(heard.empty());
    for (const void* value : heard)
      EXPECT_EQ(value, row.workers);
  }
}

TEST(ReadModelHolders, BothRoadsGiveTheSameValues) {
  ProjectionVault vault;
  // The project and the topic have names that differ in case alone, "Alpha" and "alpha". Roots are
  // ordered by name without regard to case, so this is a tie that both roads must settle in the
  // same way.
  const std::string project = vault.add("project", 71, [](Json s) {
    s = withData(s, "archived", Json(false));
    return withData(s, "name", Json("Alpha"));
  });
  const std::string topic = vault.add("topic", 72, [&](Json s) {
    s = withData(s, "name", Json("alpha"));
    s = withData(s, "archived", Json(false));
    return withData(s, "parentTopicId", Json());
  });
  // The tags "Work" here and "work" in the next document must come out as one known tag. This
  // document is filed under the project, which gives the project its activity.
  const std::string a = vault.add("document", 73, [&](Json s) {
    s = withData(s, "tags", Json::array({"Work", "Beta"}));
    s = withData(s, "parentDocumentId", Json());
    s = withData(s, "primaryProjectId", Json(project));
    return withData(s, "projectIds", Json::array({project}));
  });
  // A child of the document above, with project and topics cleared so that the generated state
  // cannot file it anywhere by chance.
  const std::string b = vault.add("document", 74, [&](Json s) {
    s = withData(s, "tags", Json::array({"work", "alpha"}));
    s = withData(s, "primaryProjectId", Json());
    s = withData(s, "projectIds", Json::array());
    s = withData(s, "topicIds", Json::array());
    return withData(s, "parentDocumentId", Json(a));
  });
  const std::string c = vault.add("document", 75);
  const std::string d = vault.add("document", 76);
  // Each of the two documents becomes the other's parent. The cycle has to be closed by edits,
  // because a document's id is known only once it has been added.
  vault.editData(c, "parentDocumentId", Json(d));
  vault.editData(d, "parentDocumentId", Json(c));
  const std::string gone = vault.add("document", 77);
  // The deletion mark belongs to the state itself and not to its data, so it is set through edit
  // and not through editData.
  vault.edit(gone, [](Json s) {
    s.mutableObject().set("deletedAt", Json("2026-02-01T10:00:00.000Z"));
    return s;
  });
  const std::string clash = vault.add("document", 78);
  // Leaves the document with two heads, one of them titled with three blanks, so that the label of
  // the conflict also has to cope with a title that trims to nothing.
  vault.conflict(clash, "   ");

  GraphProjections worker(qavro::vault_worker::test::quiet());
  const ProjectionResult result = worker.run(vault.path(), vault.cache, nullptr);
  // Two containers over one result: the first reads the worker's models, the second has none and
  // must compute. Any difference between them comes from the road taken, not from the vault.
  Open withModels, computed;
  withModels.open(contentsOf(result, true));
  computed.open(contentsOf(result, false));
  Container& w = withModels.container;
  Container& g = computed.container;
  // Makes sure that the two containers really take different roads; otherwise the comparisons
  // below would set one road against itself.
  ASSERT_NE(w.read(workerReadModelsProvider), nullptr);
  ASSERT_EQ(g.read(workerReadModelsProvider), nullptr);

  const DocumentCollections& wc = w.read(documentCollectionsProvider);
  const DocumentCollections& gc = g.read(documentCollectionsProvider);
  EXPECT_EQ(*wc.ids, *gc.ids);
  EXPECT_EQ(*wc.unfiled, *gc.unfiled);
  EXPECT_EQ(wc.ids, result.readModels->documentIds);  // the worker's very object
  // The inbox is treated differently in the two lists. The worker's unfiled set contains it, the
  // holder's leaves it out, and the list of all document ids keeps it.
  ASSERT_TRUE(result.taskInboxDocumentId);
  EXPECT_FALSE(wc.unfiled->contains(*result.taskInboxDocumentId));
  EXPECT_NE(std::find(wc.ids->begin(), wc.ids->end(), *result.taskInboxDocumentId), wc.ids->end());
  EXPECT_TRUE(result.readModels->unfiled->contains(*result.taskInboxDocumentId));

  EXPECT_TRUE(same(w.read(documentChildrenProvider), g.read(documentChildrenProvider)));
  EXPECT_TRUE(same(w.read(knownTagsProvider), g.read(knownTagsProvider)));
  const auto& tags = *g.read(knownTagsProvider);
  // "Work", "Beta", "work" and "alpha" are four spellings of three tags, so "work" must be there
  // exactly once, in a sorted list.
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "work"), 1);
  EXPECT_TRUE(same(w.read(conflictsProvider), g.read(conflictsProvider)));
  ASSERT_EQ(g.read(conflictsProvider)->size(), 1u);
  // Trimmed: the heads' titles are "    first" and three blanks.
  const auto label = g.read(conflictsProvider)->front().label;
  // Either head may supply the label, so both trimmed titles are accepted: "first", or the empty
  // text left of the three blanks.
  EXPECT_TRUE(label == std::optional<std::string>("first") || label == std::optional<std::string>(""))
      << *label;
  EXPECT_EQ(*w.read(trashedDocumentsProvider), *g.read(trashedDocumentsProvider));
  EXPECT_EQ(g.read(trashedDocumentsProvider)->size(), 1u);
  for (const bool inbox : {false, true})
    EXPECT_TRUE(same(w.read(documentTreeProvider(inbox)), g.read(documentTreeProvider(inbox)))) << inbox;
  EXPECT_EQ(w.read(openTaskCountProvider), g.read(openTaskCountProvider));
  EXPECT_TRUE(same(w.read(entityStructureProvider), g.read(entityStructureProvider)));
  const auto& structure = *g.read(entityStructureProvider);
  // Equal values on both roads could still be equally wrong, so a few entries are also checked
  // against what the vault was given.
  ASSERT_TRUE(structure.kinds.contains(topic));
  EXPECT_EQ(structure.kinds.at(topic), "topic");
  EXPECT_TRUE(same(w.read(entityActivityProvider), g.read(entityActivityProvider)));
  EXPECT_TRUE(g.read(entityActivityProvider)->contains(project));
}

TEST(ReadModelHolders, EntityForestMakesRootsOfMissingSelfAndCyclicParents) {
  const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
  // Here a and b are each other's parent, c is its own, d names x, which is not among the ids, and
  // e hangs under a.
  const std::map<std::string, std::string> parents{
      {"a", "b"}, {"b", "a"}, {"c", "c"}, {"d", "x"}, {"e", "a"}};
  const auto forest = entityForest(ids, parents);
  // The key without a value holds the roots. Both members of the cycle become roots, and so do c
  // and d, in the order of the ids.
  EXPECT_EQ(forest.at(std::nullopt), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Having a parent that was in a cycle does not make e a root: a is a root by now, so e stays its
  // child.
  EXPECT_EQ(forest.at("a"), (std::vector<std::string>{"e"}));
  // Turning the forest back into parents gives just the links that were kept; the four dropped
  // ones do not return.
  EXPECT_EQ(forestParents(forest), (std::map<std::string, std::string>{{"e", "a"}}));
}

TEST(ReadModelHolders, ReplacedContentsWithTheSameReadModelsHandOutTheSameObjects) {
  ProjectionVault vault;
  const ProjectionResult result = projectedTwoDocuments(vault);
  Open open;
  open.open(contentsOf(result, true));
  Container& c = open.container;
  // A copy and not a reference, because the holder is read again after the reopening and the
  // earlier pointers must still be at hand to compare.
  const DocumentCollections first = c.read(documentCollectionsProvider);
  const SharedTree inboxTree = c.read(documentTreeProvider(true));
  const SharedTree allTree = c.read(documentTreeProvider(false));
  EXPECT_EQ(allTree, result.readModels->documentTree);
  // The unfiled set is derived from the worker's and is therefore an object of its own. That is
  // what gives the comparison after the reload its weight: the same pointer there means the set
  // was kept, not built anew.
  EXPECT_NE(first.unfiled, result.readModels->unfiled);  // the task inbox document left out

  open.open(contentsOf(result, true));  // a reload that changed nothing the holders read
  EXPECT_EQ(c.read(documentCollectionsProvider).ids, first.ids);
  EXPECT_EQ(c.read(documentCollectionsProvider).unfiled, first.unfiled);
  EXPECT_EQ(c.read(documentTreeProvider(true)), inboxTree);
  EXPECT_EQ(c.read(documentChildrenProvider), result.readModels->children);
}

namespace {

// Puts the structure under its own key and keeps whatever other extensions the state has;
// extensions that are missing or no object are replaced by a new one. An earlier structure is
// replaced whole, not merged, so a later call must name every field it wants to keep.
Json withStructure(Json state, Json structure) {
  Json extensions = state["extensions"].isObject() ? state["extensions"] : Json::object();
  extensions.mutableObject().set("qavro.structure", std::move(structure));
  state.mutableObject().set("extensions", std::move(extensions));
  return state;
}

// Sets archived to false explicitly, since the generated state decides it otherwise and the
// expected structure must depend on the given fields alone.
Json namedEntity(Json state, const char* name, Json structure) {
  state = withData(state, "name", Json(name));
  state = withData(state, "archived", Json(false));
  return withStructure(std::move(state), std::move(structure));
}

// Overwrites all the filing fields of the generated state, so that the expected activity follows
// from the two lists alone. The first project becomes the primary one; with no projects the
// primary is set to null.
Json filedDocument(Json state, const std::vector<std::string>& projects,
                   const std::vector<std::string>& topics) {
  Json projectIds = Json::array();
  for (const std::string& id : projects)
    projectIds.mutableArray().push_back(Json(id));
  Json topicIds = Json::array();
  for (const std::string& id : topics)
    topicIds.mutableArray().push_back(Json(id));
  state = withData(state, "primaryProjectId", projects.empty() ? Json() : Json(projects.front()));
  state = withData(state, "projectIds", std::move(projectIds));
  return withData(state, "topicIds", std::move(topicIds));
}

// A run whose aggregate also gives the entity models, as the start's load
// takes them beside the run.
struct RunWithEntityModels {
  ProjectionResult result;
  // Stays empty if the aggregate never arrives or entityModelsOf has nothing to give, so callers
  // must check it before use.
  std::optional<EntityModels> models;
};
RunWithEntityModels runWithEntityModels(ProjectionVault& vault) {
  RunWithEntityModels run;
  qavro::vault_worker::ProjectionEnvironment environment = qavro::vault_worker::test::quiet();
  // The callback writes through a reference to the local run. The worker is declared after it and
  // so is destroyed first, which keeps the reference valid for as long as the worker exists.
  environment.aggregateReady = [&run](const qavro::vault_worker::ProjectionAggregate& aggregate) {
    run.models = entityModelsOf(*aggregate.summaries, *aggregate.projects, *aggregate.topics,
                                *aggregate.membersByContainer);
  };
  GraphProjections worker(environment);
  run.result = worker.run(vault.path(), vault.cache, nullptr);
  return run;
}

}  // namespace

// Projects and topics worked out from a run's aggregate, beside the run:
// the structure (kinds, done and paused ones, pinned ones in name order, the
// forest with a parent cycle made roots) and the latest activity per project
// or topic, as written down by hand, and the very values the holders work
// out from the graph.
TEST(ReadModelHolders, EntityModelsBesideTheRunEqualTheHandWrittenOnesAndTheGraphRoad) {
  ProjectionVault vault;
  // Returns the new id, so that entities added later can name it as their parent.
  const auto entity = [&](const char* kind, std::uint64_t seed, const char* name, Json structure) {
    return vault.add(kind, seed, [&](Json s) { return namedEntity(std::move(s), name, structure); });
  };
  const std::string beta =
      entity("project", 91, "Beta", Json::object({{"pinned", true}, {"status", "paused"}}));
  const std::string alpha =
      entity("project", 92, "alpha", Json::object({{"status", "done"}, {"parentId", beta}}));
  // Gamma starts without a parent, because delta does not exist yet. Once delta is under gamma,
  // the edit puts gamma under delta, and the two form a cycle that must end as two roots.
  const std::string gamma = entity("project", 93, "Gamma", Json::object());
  const std::string delta = entity("project", 94, "delta", Json::object({{"parentId", gamma}}));
  vault.edit(gamma, [&](Json s) { return withStructure(std::move(s), Json::object({{"parentId", delta}})); });
  const std::string zeta = entity("topic", 95, "Zeta", Json::object());
  const std::string eta = entity("topic", 96, "eta", Json::object({{"pinned", true}, {"parentId", zeta}}));
  const std::string first =
      vault.add("document", 97, [&](Json s) { return filedDocument(std::move(s), {beta}, {}); });
  const std::string both =
      vault.add("document", 98, [&](Json s) { return filedDocument(std::move(s), {beta}, {eta}); });
  const std::string cooking =
      vault.add("document", 99, [&](Json s) { return filedDocument(std::move(s), {}, {zeta}); });
  vault.add("document", 100, [&](Json s) { return filedDocument(std::move(s), {}, {}); });
  vault.editData(first, "title", Json("edited last"));  // the writer stamps its own times
  // Read from the head when the expected values are put together, after the edit, so it is the
  // time the writer stamped and not the one from the generated state.
  const auto updated = [&](const std::string& id) { return vault.head(id)["updatedAt"].asString(); };

  const RunWithEntityModels run = runWithEntityModels(vault);
  ASSERT_TRUE(run.models) << "every project, topic and member has a summary";
  const EntityStructure& structure = *run.models->structure;
  const std::map<std::string, std::string> kinds{{beta, "project"},  {alpha, "project"}, {gamma, "project"},
                                                 {delta, "project"}, {zeta, "topic"},    {eta, "topic"}};
  EXPECT_EQ(structure.kinds, kinds);
  EXPECT_EQ(structure.done, std::set<std::string>{alpha});
  EXPECT_EQ(structure.paused, std::set<std::string>{beta});
  EXPECT_EQ(structure.pinned, (std::vector<std::string>{beta, eta}));
  // Roots in name order without regard to case: Beta, delta, Gamma, Zeta. Comparing capitals first
  // would have put delta last. Alpha is done but still hangs under beta, so being done does not
  // take it out of the forest.
  const std::map<std::optional<std::string>, std::vector<std::string>> forest{
      {std::nullopt, {beta, delta, gamma, zeta}}, {beta, {alpha}}, {zeta, {eta}}};
  EXPECT_EQ(structure.forest, forest);
  EXPECT_EQ(structure.parents, (std::map<std::string, std::string>{{alpha, beta}, {eta, zeta}}));
  // Beta has two documents and takes the later time. Alpha, gamma and delta have none and so have
  // no entry at all, and the document filed nowhere adds nothing.
  const std::map<std::string, std::string> activity{
      {beta, std::max(updated(first), updated(both))}, {eta, updated(both)}, {zeta, updated(cooking)}};
  EXPECT_EQ(*run.models->activity, activity);

  // Nothing was offered for these contents, so the holders work the models out themselves, which
  // gives an independent value to compare with.
  Open graphRoad;
  graphRoad.open(contentsOf(run.result, true));
  EXPECT_EQ(*graphRoad.container.read(entityStructureProvider), structure);
  EXPECT_EQ(*graphRoad.container.read(entityActivityProvider), *run.models->activity);

  // Without the summary of a listed object there is nothing to offer.
  EXPECT_FALSE(entityModelsOf(vardle::SummaryMap(), *run.result.projects, *run.result.topics,
                              *run.result.membersByContainer));
}

// The holders hand out the offered models for the contents they were
// offered for, once, and work out their own for any other contents.
TEST(ReadModelHolders, OfferedEntityModelsServeOnlyTheirOwnContents) {
  ProjectionVault vault;
  const std::string project =
      vault.add("project", 101, [](Json s) { return namedEntity(std::move(s), "Omega", Json::object()); });
  vault.add("document", 102, [&](Json s) { return filedDocument(std::move(s), {project}, {}); });
  const RunWithEntityModels run = runWithEntityModels(vault);
  const RunWithEntityModels again = runWithEntityModels(vault);  // a graph of its own
  ASSERT_TRUE(run.models && again.models);

  // This pointer has to be kept: the offer is tied to this contents object, and another call of
  // contentsOf would give equal contents that the offer does not cover.
  const auto offered = contentsOf(run.result, true);
  offerEntityModels(offered, *run.models);
  // Opened while the offer is still waiting, to show that other contents neither receive the
  // offered models nor use them up before their own contents are shown.
  Open elsewhere;
  elsewhere.open(contentsOf(again.result, true));
  EXPECT_NE(elsewhere.container.read(entityStructureProvider), run.models->structure) << "other contents";
  EXPECT_NE(elsewhere.container.read(entityActivityProvider), run.models->activity) << "other contents";

  Open shown;
  shown.open(offered);
  EXPECT_EQ(shown.container.read(entityStructureProvider), run.models->structure) << "the offered object";
  EXPECT_EQ(shown.container.read(entityActivityProvider), run.models->activity) << "the offered object";
  // The objects differ but the values agree, since both vault states are the same and just the
  // graphs were built separately.
  EXPECT_EQ(*elsewhere.container.read(entityStructureProvider), *run.models->structure);
  EXPECT_EQ(*elsewhere.container.read(entityActivityProvider), *run.models->activity);
}
