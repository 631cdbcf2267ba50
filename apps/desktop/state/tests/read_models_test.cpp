#include <gtest/gtest.h>

#include "../../vault_worker/tests/projection_fixture.h"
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

struct Open {
  Container container;
  void open(std::shared_ptr<const VaultContents> contents) {
    container.notifier(vault_session::vaultSessionProvider)
        .set(std::make_shared<VaultSession>("/vault", nullptr, nullptr, nullptr, std::move(contents)));
  }
};

// The vault with two documents added (and its task inbox), projected.
ProjectionResult projectedTwoDocuments(ProjectionVault& vault) {
  vault.add("document", 81);
  vault.add("document", 82);
  GraphProjections worker(qavro::vault_worker::test::quiet());
  return worker.run(vault.path(), vault.cache, nullptr);
}

template <typename T>
bool same(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a && b && *a == *b;
}

}  // namespace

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
  const Subscription listening =
      watched.container.listen(documentCollectionsProvider,
                               [&heard](const DocumentCollections& value) { heard.push_back(value.ids); });
  watched.open(contentsOf(result, true));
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
  struct Heard {
    const char* holder;
    std::function<Subscription(Container&, std::vector<const void*>&)> listen;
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
  const std::string project = vault.add("project", 71, [](Json s) {
    s = withData(s, "archived", Json(false));
    return withData(s, "name", Json("Alpha"));
  });
  const std::string topic = vault.add("topic", 72, [&](Json s) {
    s = withData(s, "name", Json("alpha"));
    s = withData(s, "archived", Json(false));
    return withData(s, "parentTopicId", Json());
  });
  const std::string a = vault.add("document", 73, [&](Json s) {
    s = withData(s, "tags", Json::array({"Work", "Beta"}));
    s = withData(s, "parentDocumentId", Json());
    s = withData(s, "primaryProjectId", Json(project));
    return withData(s, "projectIds", Json::array({project}));
  });
  const std::string b = vault.add("document", 74, [&](Json s) {
    s = withData(s, "tags", Json::array({"work", "alpha"}));
    s = withData(s, "primaryProjectId", Json());
    s = withData(s, "projectIds", Json::array());
    s = withData(s, "topicIds", Json::array());
    return withData(s, "parentDocumentId", Json(a));
  });
  const std::string c = vault.add("document", 75);
  const std::string d = vault.add("document", 76);
  vault.editData(c, "parentDocumentId", Json(d));
  vault.editData(d, "parentDocumentId", Json(c));
  const std::string gone = vault.add("document", 77);
  vault.edit(gone, [](Json s) {
    s.mutableObject().set("deletedAt", Json("2026-02-01T10:00:00.000Z"));
    return s;
  });
  const std::string clash = vault.add("document", 78);
  vault.conflict(clash, "   ");

  GraphProjections worker(qavro::vault_worker::test::quiet());
  const ProjectionResult result = worker.run(vault.path(), vault.cache, nullptr);
  Open withModels, computed;
  withModels.open(contentsOf(result, true));
  computed.open(contentsOf(result, false));
  Container& w = withModels.container;
  Container& g = computed.container;
  ASSERT_NE(w.read(workerReadModelsProvider), nullptr);
  ASSERT_EQ(g.read(workerReadModelsProvider), nullptr);

  const DocumentCollections& wc = w.read(documentCollectionsProvider);
  const DocumentCollections& gc = g.read(documentCollectionsProvider);
  EXPECT_EQ(*wc.ids, *gc.ids);
  EXPECT_EQ(*wc.unfiled, *gc.unfiled);
  EXPECT_EQ(wc.ids, result.readModels->documentIds);  // the worker's very object
  ASSERT_TRUE(result.taskInboxDocumentId);
  EXPECT_FALSE(wc.unfiled->contains(*result.taskInboxDocumentId));
  EXPECT_NE(std::find(wc.ids->begin(), wc.ids->end(), *result.taskInboxDocumentId), wc.ids->end());
  EXPECT_TRUE(result.readModels->unfiled->contains(*result.taskInboxDocumentId));

  EXPECT_TRUE(same(w.read(documentChildrenProvider), g.read(documentChildrenProvider)));
  EXPECT_TRUE(same(w.read(knownTagsProvider), g.read(knownTagsProvider)));
  const auto& tags = *g.read(knownTagsProvider);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "work"), 1);
  EXPECT_TRUE(same(w.read(conflictsProvider), g.read(conflictsProvider)));
  ASSERT_EQ(g.read(conflictsProvider)->size(), 1u);
  // Trimmed: the heads' titles are "    first" and three blanks.
  const auto label = g.read(conflictsProvider)->front().label;
  EXPECT_TRUE(label == std::optional<std::string>("first") || label == std::optional<std::string>(""))
      << *label;
  EXPECT_EQ(*w.read(trashedDocumentsProvider), *g.read(trashedDocumentsProvider));
  EXPECT_EQ(g.read(trashedDocumentsProvider)->size(), 1u);
  for (const bool inbox : {false, true})
    EXPECT_TRUE(same(w.read(documentTreeProvider(inbox)), g.read(documentTreeProvider(inbox)))) << inbox;
  EXPECT_EQ(w.read(openTaskCountProvider), g.read(openTaskCountProvider));
  EXPECT_TRUE(same(w.read(entityStructureProvider), g.read(entityStructureProvider)));
  const auto& structure = *g.read(entityStructureProvider);
  ASSERT_TRUE(structure.kinds.contains(topic));
  EXPECT_EQ(structure.kinds.at(topic), "topic");
  EXPECT_TRUE(same(w.read(entityActivityProvider), g.read(entityActivityProvider)));
  EXPECT_TRUE(g.read(entityActivityProvider)->contains(project));
}

TEST(ReadModelHolders, EntityForestMakesRootsOfMissingSelfAndCyclicParents) {
  const std::vector<std::string> ids{"a", "b", "c", "d", "e"};
  const std::map<std::string, std::string> parents{
      {"a", "b"}, {"b", "a"}, {"c", "c"}, {"d", "x"}, {"e", "a"}};
  const auto forest = entityForest(ids, parents);
  EXPECT_EQ(forest.at(std::nullopt), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(forest.at("a"), (std::vector<std::string>{"e"}));
  EXPECT_EQ(forestParents(forest), (std::map<std::string, std::string>{{"e", "a"}}));
}

TEST(ReadModelHolders, ReplacedContentsWithTheSameReadModelsHandOutTheSameObjects) {
  ProjectionVault vault;
  const ProjectionResult result = projectedTwoDocuments(vault);
  Open open;
  open.open(contentsOf(result, true));
  Container& c = open.container;
  const DocumentCollections first = c.read(documentCollectionsProvider);
  const SharedTree inboxTree = c.read(documentTreeProvider(true));
  const SharedTree allTree = c.read(documentTreeProvider(false));
  EXPECT_EQ(allTree, result.readModels->documentTree);
  EXPECT_NE(first.unfiled, result.readModels->unfiled);  // the task inbox document left out

  open.open(contentsOf(result, true));  // a reload that changed nothing the holders read
  EXPECT_EQ(c.read(documentCollectionsProvider).ids, first.ids);
  EXPECT_EQ(c.read(documentCollectionsProvider).unfiled, first.unfiled);
  EXPECT_EQ(c.read(documentTreeProvider(true)), inboxTree);
  EXPECT_EQ(c.read(documentChildrenProvider), result.readModels->children);
}
