#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <unordered_map>

#include "desktop_vault_worker/graph_command.h"
#include "projection_fixture.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_worker/event_loop.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;

namespace {

const std::string kDeletedAt = "2026-02-01T10:00:00.000Z";

// Deep equality of two read-model bases, apart from the generation.
void expectSameBase(const ReadModelBase& a, const ReadModelBase& b, const std::string& where) {
  EXPECT_TRUE(sameReadModels(*a.models, *b.models)) << where;
  EXPECT_EQ(*a.tagCounts, *b.tagCounts) << where;
  EXPECT_EQ(*a.deletedAt, *b.deletedAt) << where;
  EXPECT_EQ(a.hasStrays, b.hasStrays) << where;
  EXPECT_EQ(a.objectCount, b.objectCount) << where;
  if (!sameReadModels(*a.models, *b.models)) {
    EXPECT_EQ(*a.models->documentIds, *b.models->documentIds) << where;
    EXPECT_EQ(*a.models->unfiled, *b.models->unfiled) << where;
    EXPECT_EQ(*a.models->trashedIds, *b.models->trashedIds) << where;
    EXPECT_EQ(*a.models->tags, *b.models->tags) << where;
    EXPECT_EQ(*a.models->children, *b.models->children) << where;
    EXPECT_EQ(*a.models->supersededBy, *b.models->supersededBy) << where;
    EXPECT_EQ(a.models->openTaskCount, b.models->openTaskCount) << where;
    EXPECT_EQ(*a.models->documentTree, *b.models->documentTree) << where;
  }
}

// Every read-model part that deep-equals its predecessor is the same object.
void expectKeptIdentity(const VaultReadModels& before, const VaultReadModels& after,
                        const std::string& where) {
  const auto check = [&](const auto& a, const auto& b, const char* name) {
    if (a && b && *a == *b) {
      EXPECT_EQ(a.get(), b.get()) << where << " " << name;
    }
  };
  check(before.documentIds, after.documentIds, "documentIds");
  check(before.unfiled, after.unfiled, "unfiled");
  check(before.trashedIds, after.trashedIds, "trashedIds");
  check(before.conflicts, after.conflicts, "conflicts");
  check(before.tags, after.tags, "tags");
  check(before.children, after.children, "children");
  check(before.redirectIds, after.redirectIds, "redirectIds");
  check(before.supersededBy, after.supersededBy, "supersededBy");
  check(before.documentTree, after.documentTree, "documentTree");
}

struct WorkerSide {
  vardle::worker::EventLoop loop;
  VaultWorkerState worker{loop.executor(), {}};
  GraphCommandState state;
  GraphClientCache client;

  explicit WorkerSide(GraphCommandOptions options) : state(std::move(options)) {}

  GraphLoad load(const std::string& vault, const std::string& cache) {
    const GraphReply reply = state.graph(worker, client.graphArguments(vault, cache));
    return client.apply(vault, reply);
  }
  GraphReply reply(const std::string& vault, const std::string& cache) {
    return state.graph(worker, client.graphArguments(vault, cache));
  }
};

GraphCommandOptions quietCommands() { return {.projections = quiet()}; }

// Random edits over every kind of object the projections read.
class RandomEditor {
 public:
  RandomEditor(ProjectionVault& vault, std::uint64_t seed) : vault_(vault), rng_(seed), seed_(seed * 1000) {
    for (int i = 0; i < 4; ++i)
      documents_.push_back(vault_.add("document", nextSeed()));
    for (const char* kind : {"person", "person", "project", "project", "topic", "term", "saved_view"})
      entities_[kind].push_back(vault_.add(kind, nextSeed()));
  }

  void batch() {
    const int edits = pick(1, 4);
    for (int i = 0; i < edits; ++i)
      edit();
  }
  // `count` batches; an edit the contract refuses changes nothing.
  void batches(int count) {
    for (int i = 0; i < count; ++i) {
      try {
        batch();
      } catch (const vardle::Error&) {
      }
    }
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  std::uint64_t nextSeed() { return ++seed_; }
  std::string anyDocument() {
    return documents_[static_cast<std::size_t>(pick(0, int(documents_.size()) - 1))];
  }
  std::string anyOf(const std::string& kind) {
    auto& ids = entities_[kind];
    return ids[static_cast<std::size_t>(pick(0, int(ids.size()) - 1))];
  }
  bool usable(const std::string& id) {
    const auto graph = vault_.graph();
    return graph->heads(id).size() == 1;
  }

  void edit() {
    const std::string doc = anyDocument();
    if (!usable(doc) && pick(0, 3) != 0) return;  // mostly leave conflicts alone
    switch (pick(0, 13)) {
      case 0:
        documents_.push_back(vault_.add("document", nextSeed(), [&](Json s) {
          return withData(std::move(s), "parentDocumentId", pick(0, 1) ? Json() : Json(anyDocument()));
        }));
        break;
      case 1:
        vault_.editData(doc, "title", Json(pick(0, 1) ? "Plan \xF0\x9F\x98\x80" : "plan \xEE\x80\x80"));
        break;
      case 2:
        vault_.editData(doc, "tags", pick(0, 1) ? Json::array({"Work", "work"}) : Json::array({"Beta"}));
        break;
      case 3:
        if (pick(0, 1)) {  // a cycle of two (or a document naming itself)
          const std::string other = anyDocument();
          vault_.editData(doc, "parentDocumentId", Json(other));
          if (usable(other)) vault_.editData(other, "parentDocumentId", Json(doc));
        } else {
          vault_.editData(doc, "parentDocumentId", pick(0, 2) ? Json(anyDocument()) : Json());
        }
        break;
      case 4:
        vault_.edit(doc, [](Json s) {
          s.mutableObject().set("deletedAt", Json(kDeletedAt));
          return s;
        });
        break;
      case 5:
        vault_.edit(doc, [](Json s) {
          s.mutableObject().set("deletedAt", Json());
          return s;
        });
        break;
      case 6:
        vault_.edit(doc, [&](Json s) {
          const bool file = pick(0, 1);
          s = withData(std::move(s), "primaryProjectId", file ? Json(anyOf("project")) : Json());
          s = withData(std::move(s), "projectIds",
                       file ? Json::array({s["data"]["primaryProjectId"]}) : Json::array());
          return withData(std::move(s), "topicIds",
                          pick(0, 1) ? Json::array({anyOf("topic")}) : Json::array());
        });
        break;
      case 7:
        if (pick(0, 1))
          entities_["person"].push_back(vault_.add("person", nextSeed()));
        else
          vault_.editData(anyOf("person"), "name", Json(pick(0, 1) ? "Ada" : "ada"));
        break;
      case 8:
        entities_[pick(0, 1) ? "project" : "topic"].push_back(
            vault_.add(pick(0, 1) ? "project" : "topic", nextSeed()));
        break;
      case 9:
        vault_.editData(anyOf("term"), "name", Json(pick(0, 1) ? "API" : "Zeta"));
        break;
      case 10:
        if (usable(doc)) vault_.conflict(doc, "  Clash  ");
        break;
      case 11: {  // sometimes the same target twice
        const std::string target = anyDocument();
        const auto relation = [&](int n) {
          return Json::object({{"id", "11111111-1111-4111-8111-1111111111" + std::to_string(10 + n)},
                               {"kind", "supersedes"},
                               {"targetId", target},
                               {"targetKind", "document"}});
        };
        vault_.editData(doc, "relations",
                        pick(0, 1) ? Json::array({relation(pick(0, 40))})
                                   : Json::array({relation(pick(0, 40)), relation(41 + pick(0, 40))}));
        break;
      }
      case 12:
        vault_.editData(doc, "documentType", Json(pick(0, 1) ? "meeting" : "note"));
        break;
      default:
        entities_["saved_view"].push_back(vault_.add("saved_view", nextSeed()));
        break;
    }
  }

  ProjectionVault& vault_;
  std::mt19937_64 rng_;
  std::uint64_t seed_;
  std::vector<std::string> documents_;
  std::map<std::string, std::vector<std::string>> entities_;
};

}  // namespace

TEST(GraphProjectionsDifferential, PatchedRunsEqualARebuildOfTheSameGraphAndKeepUnchangedParts) {
  const bool ci = std::getenv("CI") != nullptr;
  const int rounds = ci ? 3 : 6;
  const int batches = 8;
  int patchedAggregates = 0;
  int patchedModels = 0;
  bool sawConflict = false, sawTrash = false, sawStrays = false, sawSuperseding = false;
  for (int round = 0; round < rounds; ++round) {
    ProjectionVault vault;
    RandomEditor editor(vault, static_cast<std::uint64_t>(round + 1));
    WorkerSide side(quietCommands());
    GraphLoad previous = side.load(vault.path(), vault.cache);
    for (int batch = 0; batch < batches; ++batch) {
      const std::string where = "round " + std::to_string(round) + " batch " + std::to_string(batch);
      try {
        editor.batch();
      } catch (const vardle::Error& e) {
        // An edit the contract refuses changes nothing; the run still must agree.
      }
      const GraphLoad load = side.load(vault.path(), vault.cache);
      GraphProjections& patched = side.state.projections();
      patchedAggregates += patched.lastReport().aggregatePatched;
      patchedModels += patched.lastReport().readModelsPatched;

      GraphProjections rebuilt(quiet());
      // The same graph object, so that both sides walk one object order.
      rebuilt.runOnGraph(vault.path(), vault.cache + "-rebuilt", side.worker.graphOf(vault.path()));
      ASSERT_TRUE(sameAggregate(*patched.aggregateOf(vault.path()), *rebuilt.aggregateOf(vault.path())))
          << where;
      expectSameBase(*patched.readModelBaseOf(vault.path()), *rebuilt.readModelBaseOf(vault.path()), where);
      EXPECT_EQ(*patched.sortedTasksOf(vault.path()), *rebuilt.sortedTasksOf(vault.path())) << where;
      EXPECT_EQ(*load.tasks, *rebuilt.sortedTasksOf(vault.path())) << where;
      EXPECT_TRUE(sameReadModels(*load.lists.readModels, *rebuilt.readModelBaseOf(vault.path())->models))
          << where;

      for (int part = 0; part < 7; ++part)
        if (samePart(previous.lists, load.lists, part)) {
          const void* left = previous.lists.object(part);
          const void* right = load.lists.object(part);
          EXPECT_EQ(left, right) << where << " part " << part;
        }
      expectKeptIdentity(*previous.lists.readModels, *load.lists.readModels, where);
      const ReadModelBase& base = *rebuilt.readModelBaseOf(vault.path());
      sawConflict = sawConflict || !base.models->conflicts->empty();
      sawTrash = sawTrash || !base.models->trashedIds->empty();
      sawStrays = sawStrays || base.hasStrays;
      sawSuperseding = sawSuperseding || !base.models->supersededBy->empty();
      previous = load;
    }
  }
  EXPECT_GT(patchedAggregates, 0);
  EXPECT_GT(patchedModels, 0);
  EXPECT_TRUE(sawConflict && sawTrash && sawStrays && sawSuperseding)
      << sawConflict << sawTrash << sawStrays << sawSuperseding;
}

// A run tells its caller when its graph is open, before anything is worked
// out from it, and a run given its graph does not: the start's load lets its
// memo keep only the verified caches there. Such a run works out what a run
// over a memo it keeps whole does, and its caches, written after it, give a
// fresh worker's run the same again.
TEST(GraphProjections, ARunWhoseMemoKeepsOnlyItsCachesOnceTheGraphIsOpenEqualsOneThatKeepsItWhole) {
  ProjectionVault vault;
  RandomEditor editor(vault, 7);
  editor.batches(3);
  std::vector<std::string> calls;
  const auto memo = std::make_shared<vardle::VaultGraphMemo>();
  ProjectionEnvironment environment = quiet();
  environment.graphOpened = [&calls, memo] {
    calls.push_back(memo->graph() ? "graph open" : "graph not open yet");
    memo->keepOnlyVerifiedCaches();
  };
  environment.aggregateReady = [&calls](const ProjectionAggregate&) { calls.push_back("aggregate"); };
  GraphProjections trimmed(environment);
  trimmed.run(vault.path(), vault.cache, memo);
  EXPECT_EQ(calls, (std::vector<std::string>{"graph open", "aggregate"}));
  // A vault's first run takes each object's facts from what its open
  // inspected, nothing twice.
  EXPECT_EQ(trimmed.lastReport().inspectedInBatch, 0u);
  EXPECT_EQ(trimmed.lastReport().inspectedOneByOne, 0u);
  calls.clear();
  GraphProjections(environment).runOnGraph(vault.path(), vault.cache + "-given", vault.graph());
  EXPECT_EQ(calls, std::vector<std::string>{"aggregate"}) << "a run given its graph opens none";

  GraphProjections whole(quiet());
  whole.run(vault.path(), vault.cache + "-whole", std::make_shared<vardle::VaultGraphMemo>());
  const auto expectSameRun = [&](const GraphProjections& run, const std::string& where) {
    ASSERT_TRUE(sameAggregate(*run.aggregateOf(vault.path()), *whole.aggregateOf(vault.path()))) << where;
    expectSameBase(*run.readModelBaseOf(vault.path()), *whole.readModelBaseOf(vault.path()), where);
    EXPECT_EQ(*run.sortedTasksOf(vault.path()), *whole.sortedTasksOf(vault.path())) << where;
  };
  expectSameRun(trimmed, "memo trimmed");

  memo->flushCache(*vardle::FileSystem::posix());
  trimmed.runPendingSaves(vault.cache);
  GraphProjections fresh(quiet());
  fresh.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
  expectSameRun(fresh, "from the caches it wrote");
}

// A fresh worker's run over the cache files an earlier one left: its read
// models, built from the heads its walk for stale facts found, equal those
// built by asking the graph for every head, and its projections equal a
// cold run's, whether the files are current, one object has moved on since
// they were written, or the facts file is damaged.
TEST(GraphProjectionsFromCacheFiles, ReadModelsEqualThePlainBuildAndTheProjectionsAColdRun) {
  ProjectionVault vault;
  const std::string parent = vault.add("document", 51);
  const std::string child = vault.add(
      "document", 52, [&](Json s) { return withData(std::move(s), "parentDocumentId", Json(parent)); });
  const std::string trashed = vault.add("document", 53);
  const std::string clashing = vault.add("document", 54);
  const std::string moved = vault.add("document", 55);
  vault.add("person", 56);
  vault.add("project", 57);
  vault.editData(child, "tags", Json::array({"Work", "work"}));
  vault.edit(trashed, [](Json s) {
    s.mutableObject().set("deletedAt", Json(kDeletedAt));
    return s;
  });
  vault.conflict(clashing, "  Clash  ");
  {
    GraphProjections first(quiet());
    first.run(vault.path(), vault.cache, std::make_shared<vardle::VaultGraphMemo>());
    first.runPendingSaves(vault.cache);
  }
  vardle::testkit::ScratchDirectory scratch;
  const struct {
    const char* name;
    std::function<void(const std::string& folder)> change;
    bool inspectsNothing;
  } cases[] = {
      {"current files", [](const std::string&) {}, true},
      {"one object moved on", [&](const std::string&) { vault.editData(moved, "title", Json("Moved on")); },
       false},
      {"a damaged facts file",
       [](const std::string& folder) {
         const std::string file = cacheFileIn(folder, kProjectionFile);
         vardle::testkit::flipByte(file, std::filesystem::file_size(file) / 2);
       },
       false},
  };
  int round = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string folder = scratch / ("case-" + std::to_string(round++));
    std::filesystem::copy(vault.cache, folder, std::filesystem::copy_options::recursive);
    each.change(folder);

    GraphProjections worker(quiet());
    const ProjectionResult result =
        worker.run(vault.path(), folder, std::make_shared<vardle::VaultGraphMemo>());
    const ProjectionRunReport report = worker.lastReport();
    const ReadModelBase plain = qavro::vault_worker::readModelBaseOf(
        *result.graph, worker.aggregateOf(vault.path())->summaries, *worker.sortedTasksOf(vault.path()));
    const ReadModelBase& run = *worker.readModelBaseOf(vault.path());
    expectSameBase(run, plain, each.name);
    EXPECT_EQ(*run.models->documentIds, *plain.models->documentIds);
    EXPECT_FALSE(run.models->conflicts->empty());
    EXPECT_FALSE(run.models->trashedIds->empty());
    EXPECT_FALSE(run.models->children->empty());

    GraphProjections cold(quiet());
    cold.run(vault.path(), scratch / ("cold-" + std::to_string(round)),
             std::make_shared<vardle::VaultGraphMemo>());
    EXPECT_TRUE(sameAggregate(*worker.aggregateOf(vault.path()), *cold.aggregateOf(vault.path())));
    EXPECT_EQ(*worker.sortedTasksOf(vault.path()), *cold.sortedTasksOf(vault.path()));
    const ReadModelBase& coldBase = *cold.readModelBaseOf(vault.path());
    EXPECT_EQ(run.models->openTaskCount, coldBase.models->openTaskCount);
    const auto sorted = [](IdList ids) {
      std::sort(ids.begin(), ids.end());
      return ids;
    };
    EXPECT_EQ(sorted(*run.models->documentIds), sorted(*coldBase.models->documentIds));
    EXPECT_EQ(*run.models->trashedIds, *coldBase.models->trashedIds);
    EXPECT_EQ(*run.models->children, *coldBase.models->children);
    EXPECT_EQ(*run.tagCounts, *coldBase.tagCounts);

    // Only what moved on since the files were written is taken anew.
    const auto& changed = report.changedIds;
    if (each.inspectsNothing) EXPECT_TRUE(changed.empty());
    if (std::string(each.name) == "one object moved on") {
      EXPECT_EQ(changed, std::vector<std::string>{moved});
    }
  }
}

namespace {

// The members and task rows of a run worked out the plain way from its
// facts: every live object under each of its containers, sorted in full by
// lower-cased title, then id; every task row sorted in full by task order.
void expectPlainMembersAndRows(const GraphProjections& run, const std::string& vault,
                               const std::string& where) {
  const FactsMap& facts = *run.factsOf(vault);
  const ProjectionAggregate& aggregate = *run.aggregateOf(vault);
  IdListMap members;
  TaskRows rows;
  for (const auto& [id, info] : facts) {
    rows.insert(rows.end(), info.tasks.begin(), info.tasks.end());
    if (!info.summary || info.deleted) continue;
    for (const std::string& container : info.containers)
      members[container].push_back(id);
  }
  const auto titleKey = [&facts](const std::string& id) {
    const ObjectInfo& info = facts.at(id);
    return info.title ? vardle::text::lowerCase(*info.title) : std::string();
  };
  for (auto& [container, list] : members)
    std::sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
      return compareNames(titleKey(a), a, titleKey(b), b) < 0;
    });
  EXPECT_EQ(*aggregate.membersByContainer, members) << where;
  const TaskRows& sorted = *run.sortedTasksOf(vault);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return compareTasks(a, b) < 0;
  })) << where;
  // Rows equal in task order may come in either order: compared as sets.
  const auto bySet = [](TaskRows list) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      if (const int order = compareTasks(a, b); order != 0) return order < 0;
      return a.documentId.asString() < b.documentId.asString();
    });
    return list;
  };
  EXPECT_EQ(bySet(sorted), bySet(rows)) << where;
}

}  // namespace

// A fresh worker's run, from nothing or from the cache files of an earlier
// run that the vault has since moved on from, works out on one processor
// what it works out on several: the same aggregate, task rows and read
// models, members and rows as a plain full sort of its facts gives them, and
// list order files that, once written, hold the run's own orders.
TEST(GraphProjectionsLanes, OneProcessorAndSeveralGiveTheSameRunAndThePlainSorts) {
  const bool ci = std::getenv("CI") != nullptr;
  const int rounds = ci ? 3 : 6;
  vardle::testkit::ScratchDirectory scratch;
  int fromHints = 0;
  int withRows = 0;
  for (int round = 0; round < rounds; ++round) {
    ProjectionVault vault;
    RandomEditor editor(vault, static_cast<std::uint64_t>(round + 40));
    // Documents filed under containers of their own, beside the editor's,
    // and under two projects in the reverse of their title order.
    for (int i = 0; i < 12; ++i) {
      const auto seed = static_cast<std::uint64_t>(round * 100 + i + 1);
      // Some of forty blocks, tasks among them.
      vault.add("document", seed, [seed, i](Json s) {
        return i % 3 == 0 ? vardle::testkit::documentState(40, seed) : std::move(s);
      });
    }
    std::string lastInOrder;
    for (int project = 0; project < 2; ++project) {
      const std::string id = vault.add("project", static_cast<std::uint64_t>(round * 100 + 50 + project));
      for (int i = 0; i < 2 + project * 3; ++i) {
        const std::string filed = vault.add(
            "document", static_cast<std::uint64_t>(round * 100 + 60 + project * 10 + i), [&](Json s) {
              s = withData(std::move(s), "title", Json(std::string(1, static_cast<char>('Z' - i))));
              s = withData(std::move(s), "primaryProjectId", Json(id));
              s = withData(std::move(s), "projectIds", Json::array({id}));
              return withData(std::move(s), "topicIds", Json::array());
            });
        if (i == 0) lastInOrder = filed;  // titled "Z"
      }
    }
    editor.batches(4);
    const std::string earlier = scratch / ("earlier-" + std::to_string(round));
    {
      GraphProjections first(quiet());
      first.run(vault.path(), earlier, std::make_shared<vardle::VaultGraphMemo>());
      first.runPendingSaves(earlier);
    }
    // The last document of its project's order moves to the front: in even
    // rounds nothing else changes, so only the members leave their hinted order.
    vault.editData(lastInOrder, "title", Json("A"));
    if (round % 2 == 1) editor.batches(4);
    for (const bool withFiles : {false, true}) {
      std::vector<std::unique_ptr<GraphProjections>> runs;
      for (const std::size_t processors : {std::size_t{1}, std::size_t{4}}) {
        const std::string where = "round " + std::to_string(round) + (withFiles ? " from files" : " cold") +
                                  ", " + std::to_string(processors) + " processors";
        const std::string folder = scratch / ("run-" + std::to_string(round) + "-" +
                                              std::to_string(withFiles) + "-" + std::to_string(processors));
        if (withFiles) std::filesystem::copy(earlier, folder, std::filesystem::copy_options::recursive);
        const vardle::testkit::ProcessorCountForTest count(processors);
        auto run = std::make_unique<GraphProjections>(quiet());
        run->run(vault.path(), folder, std::make_shared<vardle::VaultGraphMemo>());
        expectPlainMembersAndRows(*run, vault.path(), where);
        const ProjectionAggregate& aggregate = *run->aggregateOf(vault.path());
        if (!runs.empty()) {
          const GraphProjections& one = *runs.front();
          EXPECT_TRUE(sameAggregate(aggregate, *one.aggregateOf(vault.path()))) << where;
          EXPECT_EQ(*run->sortedTasksOf(vault.path()), *one.sortedTasksOf(vault.path())) << where;
          expectSameBase(*run->readModelBaseOf(vault.path()), *one.readModelBaseOf(vault.path()), where);
        }
        run->runPendingSaves(folder);
        const std::optional<ListOrders> written =
            loadListOrders(*vardle::FileSystem::posix(), folder, nullptr);
        ASSERT_TRUE(written.has_value()) << where;
        EXPECT_TRUE(sameOrders(*written, aggregate.orders())) << where;
        const std::optional<IdList> taskOrder = loadTaskOrder(*vardle::FileSystem::posix(), folder, nullptr);
        ASSERT_TRUE(taskOrder.has_value()) << where;
        IdList ids;
        for (const auto& row : *run->sortedTasksOf(vault.path()))
          ids.push_back(row.taskId);
        EXPECT_EQ(*taskOrder, ids) << where;
        fromHints += withFiles && !aggregate.membersByContainer->empty();
        withRows += withFiles && run->sortedTasksOf(vault.path())->size() > 1;
        runs.push_back(std::move(run));
      }
    }
  }
  EXPECT_GT(fromHints, 0);
  EXPECT_GT(withRows, 0);
}

// A worker's first run takes each object's facts from what its open
// inspected (read by the parallel readers, checked by the build, or gathered
// after it); later runs patch them (plain documents changed) or rebuild
// them (a person changed too). After each run the facts it keeps are the
// ones inspecting the object in its graph gives, and its task rows are every
// object's rows in task order.
TEST(GraphProjections, KeptFactsAreWhatInspectingEachObjectGivesAfterEveryRun) {
  const vardle::testkit::ProcessorCountForTest processors(4);
  ProjectionVault vault;
  RandomEditor editor(vault, 77);
  std::vector<std::string> withTasks;
  for (int i = 0; i < 20; ++i) {
    const auto seed = static_cast<std::uint64_t>(700 + i);
    const std::string id = vault.add("document", seed, [seed, i](Json s) {
      return i % 2 == 0 ? vardle::testkit::documentState(30, seed) : std::move(s);
    });
    if (i % 2 == 0) withTasks.push_back(id);
  }
  const std::string person = vault.add("person", 790);
  editor.batches(3);
  const struct {
    const char* name;
    bool tasksDocuments;
    bool person;
    int batches;
  } runs[] = {
      {"the first run", false, false, 0},
      {"documents with tasks retitled: patched", true, false, 0},
      {"and a person renamed: rebuilt", true, true, 0},
      {"random edits", true, false, 6},
      {"nothing changed", false, false, 0},
  };
  vardle::testkit::ScratchDirectory scratch;
  GraphProjections run(quiet());
  const auto memo = std::make_shared<vardle::VaultGraphMemo>();
  int round = 0;
  for (const auto& c : runs) {
    ++round;
    if (c.tasksDocuments)
      for (std::size_t i = 0; i < 3; ++i)
        vault.editData(withTasks[(static_cast<std::size_t>(round) + i) % withTasks.size()], "title",
                       Json("Retitled " + std::to_string(round)));
    if (c.person) vault.editData(person, "name", Json("Renamed " + std::to_string(round)));
    editor.batches(c.batches);
    const ProjectionResult result = run.run(vault.path(), scratch / "cache", memo);
    const FactsMap& facts = *run.factsOf(vault.path());
    EXPECT_EQ(facts.size(), result.graph->objectIds().size()) << c.name;
    for (const std::string& id : result.graph->objectIds()) {
      const auto found = facts.find(id);
      ASSERT_NE(found, facts.end()) << c.name << ": " << id;
      EXPECT_EQ(found->second, inspectObject(*result.graph, id)) << c.name << ": " << id;
    }
    EXPECT_FALSE(result.tasks->empty()) << c.name;
    expectPlainMembersAndRows(run, vault.path(), c.name);
  }
}

namespace {

// The summaries, names and named lists of a run worked out the plain way
// from its facts: one pass over the graph's objects in bulk order, each list
// then sorted in full by lower-cased name, then id.
void expectPlainNamedLists(const GraphProjections& run, const vardle::VaultGraph& graph,
                           const std::string& vault, const std::string& where) {
  // A patch keeps the previous map's order and appends what it adds.
  const bool rebuilt = !run.lastReport().aggregatePatched;
  const FactsMap& facts = *run.factsOf(vault);
  const ProjectionAggregate& aggregate = *run.aggregateOf(vault);
  std::vector<std::string> summarized;
  std::unordered_map<std::string, std::string> names;
  std::map<std::string, IdList> lists;
  for (const std::string& id : graph.bulkOrder()) {
    const ObjectInfo& info = facts.at(id);
    if (!info.summary) continue;
    summarized.push_back(id);
    if (info.deleted) continue;
    if (info.name) names.insert_or_assign(id, *info.name);
    const std::string kind = info.summary->kind;
    const bool listed = kind == "term" || kind == "saved_view" ||
                        ((kind == "person" || kind == "project" || kind == "topic") && !info.archived);
    if (listed) lists[kind].push_back(id);
  }
  const auto nameKey = [&names](const std::string& id) {
    const auto found = names.find(id);
    return found == names.end() ? std::string() : vardle::text::lowerCase(found->second);
  };
  for (auto& [kind, list] : lists)
    std::sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
      return compareNames(nameKey(a), a, nameKey(b), b) < 0;
    });
  EXPECT_EQ(aggregate.names, names) << where;
  EXPECT_EQ(*aggregate.people, lists["person"]) << where;
  EXPECT_EQ(*aggregate.projects, lists["project"]) << where;
  EXPECT_EQ(*aggregate.topics, lists["topic"]) << where;
  EXPECT_EQ(*aggregate.terms, lists["term"]) << where;
  EXPECT_EQ(*aggregate.savedViews, lists["saved_view"]) << where;
  // Every summary, each one its object's own; a rebuilt map in the graph's
  // bulk order.
  std::vector<std::string> inMap;
  for (const auto& [id, summary] : *aggregate.summaries) {
    inMap.push_back(id);
    EXPECT_EQ(summary, *facts.at(id).summary) << where << ": " << id;
  }
  if (rebuilt) {
    EXPECT_EQ(inMap, summarized) << where;
  } else {
    std::sort(inMap.begin(), inMap.end());
    std::sort(summarized.begin(), summarized.end());
    EXPECT_EQ(inMap, summarized) << where;
  }
  for (const std::string& id : summarized) {
    const vardle::ObjectSummary* found = aggregate.summaries->find(id);
    ASSERT_NE(found, nullptr) << where << ": " << id;
    EXPECT_EQ(*found, *facts.at(id).summary) << where << ": " << id;
  }
}

}  // namespace

// Random vaults, each run by a fresh worker (cold, and from the cache files
// of an earlier run the vault has moved on from) and then by the same worker
// after more edits: the summaries, names and named lists always equal a
// plain pass over the run's facts.
TEST(GraphProjectionsPlainLists, SummariesNamesAndNamedListsEqualAPlainPassOverTheFacts) {
  const bool ci = std::getenv("CI") != nullptr;
  const int rounds = ci ? 3 : 6;
  vardle::testkit::ScratchDirectory scratch;
  for (int round = 0; round < rounds; ++round) {
    ProjectionVault vault;
    RandomEditor editor(vault, static_cast<std::uint64_t>(round + 90));
    editor.batches(6);
    const std::string earlier = scratch / ("earlier-" + std::to_string(round));
    {
      GraphProjections first(quiet());
      first.run(vault.path(), earlier, std::make_shared<vardle::VaultGraphMemo>());
      first.runPendingSaves(earlier);
    }
    editor.batches(3);
    const struct {
      const char* name;
      bool fromFiles;
    } starts[] = {{"cold", false}, {"from files", true}};
    for (const auto& start : starts) {
      const std::string where = "round " + std::to_string(round) + ", " + start.name;
      const std::string folder = scratch / ("run-" + std::to_string(round) + "-" + start.name);
      if (start.fromFiles) std::filesystem::copy(earlier, folder, std::filesystem::copy_options::recursive);
      GraphProjections run(quiet());
      const auto memo = std::make_shared<vardle::VaultGraphMemo>();
      ProjectionResult result = run.run(vault.path(), folder, memo);
      expectPlainNamedLists(run, *result.graph, vault.path(), where);
      editor.batches(3);
      result = run.run(vault.path(), folder, memo);
      expectPlainNamedLists(run, *result.graph, vault.path(), where + ", after edits");
    }
  }
}

// Read models made from the summaries a run attached equal those made from
// the heads' own summaries (none attached): parents, children and the tree
// alike, whichever side holds the summaries they were read from.
TEST(GraphProjectionsPlainLists, ReadModelsFromHeadsEqualThoseFromAttachedSummaries) {
  vardle::testkit::ScratchDirectory scratch;
  for (int round = 0; round < 3; ++round) {
    ProjectionVault vault;
    RandomEditor editor(vault, static_cast<std::uint64_t>(round + 130));
    const std::string parent = vault.add("document", static_cast<std::uint64_t>(round * 10 + 1));
    vault.add("document", static_cast<std::uint64_t>(round * 10 + 2),
              [&](Json s) { return withData(std::move(s), "parentDocumentId", Json(parent)); });
    editor.batches(6);
    GraphProjections run(quiet());
    const ProjectionResult result = run.run(vault.path(), scratch / ("cache-" + std::to_string(round)),
                                            std::make_shared<vardle::VaultGraphMemo>());
    const TaskRows& rows = *run.sortedTasksOf(vault.path());
    const ReadModelBase attached =
        qavro::vault_worker::readModelBaseOf(*result.graph, run.aggregateOf(vault.path())->summaries, rows);
    const ReadModelBase fromHeads = qavro::vault_worker::readModelBaseOf(*result.graph, nullptr, rows);
    const std::string where = "round " + std::to_string(round);
    expectSameBase(fromHeads, attached, where);
    EXPECT_FALSE(fromHeads.models->children->empty()) << where;
  }
}
