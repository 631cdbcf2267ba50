// The worker's reload after each commit continues its last open (the files
// the commit added, the graph extended, facts, lists and read models
// patched, the caches journaled). Whatever it continues, what it hands out
// after each commit must be what a worker that opens the vault for the first
// time hands out, and a worker started on the cache folder the first one
// left behind must hand out the same again.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/vault_writes.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/temporary_vault.h"
#include "vardle_testkit/vault_generation.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;

namespace {

// A worker with the interface's graph cache, as the window keeps one.
class WindowSide {
 public:
  explicit WindowSide(vardle::SharedFileSystem files = vardle::FileSystem::posix())
      : harness_(VaultWorkerOptions{.files = std::move(files)}) {}

  GraphLoad load(const std::string& vault, const std::string& cacheFolder) {
    std::optional<vardle::worker::Outcome<GraphLoad>> load;
    graphInWorker(harness_.client, cache_, vault, cacheFolder,
                  [&](vardle::worker::Outcome<GraphLoad> outcome) { load = std::move(outcome); });
    harness_.loop.runUntil([&] { return load.has_value(); });
    GraphLoad loaded = std::move(*load).get();
    // The after-graph job (owner index, caches, projection files) is over
    // before the next request: jobs of one priority run in the order they
    // were scheduled, and a "graphFacts" request shares its priority (this
    // one, without a port, fails once its turn comes).
    harness_.call("graphFacts", {Json(vault)});
    return loaded;
  }
  vardle::worker::Outcome<Value> call(std::string command, Arguments arguments) {
    return harness_.call(std::move(command), std::move(arguments));
  }

 private:
  ClientHarness harness_;
  GraphClientCache cache_;
};

// The heads of every object with their states, and every list part, task
// row and setting of the load, against the same of `expected`.
template <typename T>
std::vector<T> sortedCopy(const std::vector<T>& items) {
  std::vector<T> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The read models alike, the parts in graph object order compared in any
// order (see below).
void expectSameReadModels(const VaultReadModels& actual, const VaultReadModels& expected) {
  EXPECT_EQ(actual.openTaskCount, expected.openTaskCount);
  EXPECT_EQ(sortedCopy(*actual.documentIds), sortedCopy(*expected.documentIds));
  EXPECT_EQ(*actual.unfiled, *expected.unfiled);
  EXPECT_EQ(*actual.trashedIds, *expected.trashedIds);
  const auto conflicts = [](const VaultReadModels& models) {
    std::vector<std::tuple<std::string, std::optional<std::string>, std::int64_t>> rows;
    for (const ConflictEntry& entry : *models.conflicts)
      rows.emplace_back(entry.id, entry.label, entry.versions);
    return sortedCopy(rows);
  };
  EXPECT_EQ(conflicts(actual), conflicts(expected));
  EXPECT_EQ(*actual.tags, *expected.tags);
  ASSERT_EQ(actual.children->size(), expected.children->size());
  for (const auto& [parent, children] : *expected.children) {
    const auto found = actual.children->find(parent);
    ASSERT_NE(found, actual.children->end()) << parent;
    EXPECT_EQ(sortedCopy(found->second), sortedCopy(children)) << parent;
  }
  EXPECT_EQ(sortedCopy(*actual.redirectIds), sortedCopy(*expected.redirectIds));
  EXPECT_EQ(*actual.supersededBy, *expected.supersededBy);
  ASSERT_EQ(actual.documentTree == nullptr, expected.documentTree == nullptr);
  if (!expected.documentTree) return;
  const auto rows = [](const DocumentTree& tree) {
    std::vector<std::pair<std::string, int>> pairs;
    for (const TreeRow& row : tree)
      pairs.emplace_back(row.documentId, row.depth);
    return sortedCopy(pairs);
  };
  EXPECT_EQ(rows(*actual.documentTree), rows(*expected.documentTree));
}

// A graph extended by new transactions keeps its objects' order and puts the
// changed ones last, where a full build orders them afresh: the objects
// must be the same, in whatever order.
void expectSameLoad(const GraphLoad& actual, const GraphLoad& expected) {
  ASSERT_EQ(sortedCopy(actual.graph->storageOrder()), sortedCopy(expected.graph->storageOrder()));
  for (const std::string& id : expected.graph->storageOrder()) {
    const auto heads = actual.graph->heads(id);
    const auto expectedHeads = expected.graph->heads(id);
    ASSERT_EQ(heads.size(), expectedHeads.size()) << id;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      EXPECT_EQ(heads[i]->revisionHash(), expectedHeads[i]->revisionHash()) << id;
      EXPECT_EQ(heads[i]->state(), expectedHeads[i]->state()) << id;
    }
  }
  EXPECT_EQ(actual.graph->transactions().size(), expected.graph->transactions().size());
  // The summaries the lists show.
  ASSERT_TRUE(actual.graph->summaries() && expected.graph->summaries());
  EXPECT_EQ(actual.graph->summaries()->size(), expected.graph->summaries()->size());
  for (const auto& [id, summary] : *expected.graph->summaries()) {
    const vardle::ObjectSummary* other = actual.graph->attachedSummary(id);
    ASSERT_NE(other, nullptr) << id;
    EXPECT_TRUE(*other == summary) << id;
  }
  for (int part = 0; part + 1 < ListParts::kCount; ++part)
    EXPECT_TRUE(samePart(actual.lists, expected.lists, part)) << "list part " << part;
  expectSameReadModels(*actual.lists.readModels, *expected.lists.readModels);
  EXPECT_EQ(*actual.tasks, *expected.tasks);
  EXPECT_EQ(actual.taskInboxDocumentId, expected.taskInboxDocumentId);
  EXPECT_EQ(actual.timeZone, expected.timeZone);
}

// One random commit: a new document, person or project, a document's title
// or blocks edited, or two objects edited together.
class RandomCommits {
 public:
  RandomCommits(vardle::testkit::TemporaryVault& vault, std::uint64_t seed) : vault_(vault), rng_(seed) {
    ids_.push_back(vault.inboxId);
  }

  std::vector<Json> nextStates() {
    const auto graph = vault_.graph();
    std::vector<Json> states;
    const int count = rng_.chance(20) ? 2 : 1;
    for (int i = 0; i < count; ++i) {
      const std::uint64_t seed = 1000 + next_++;
      switch (rng_.below(5)) {
        case 0:
          states.push_back(vardle::testkit::documentState(static_cast<int>(1 + rng_.below(4)), seed));
          break;
        case 1:
          states.push_back(vardle::testkit::aggregate(rng_.chance(50) ? "person" : "project", seed));
          break;
        case 2:
          states.push_back(retitled(headOf(*graph, pick()), "Fassung " + std::to_string(seed)));
          break;
        default: {
          Json head = headOf(*graph, pick());
          states.push_back(head["kind"] == Json("document") ? vardle::testkit::editBlocks(head, 1, rng_)
                                                            : retitled(std::move(head), "x"));
          break;
        }
      }
      if (states.size() == 2 && states[0]["id"] == states[1]["id"]) states.pop_back();
    }
    for (const Json& state : states)
      if (std::find(ids_.begin(), ids_.end(), state["id"].asString()) == ids_.end())
        ids_.push_back(state["id"].asString());
    return states;
  }

  vardle::VaultWriter::ExpectedHeads expected(const std::vector<Json>& states) const {
    const auto graph = vault_.graph();
    vardle::VaultWriter::ExpectedHeads heads;
    for (const Json& state : states) {
      auto& list = heads[state["id"].asString()];
      for (const auto& head : graph->heads(state["id"].asString()))
        list.push_back(head->revisionHash());
    }
    return heads;
  }

 private:
  const std::string& pick() { return ids_[rng_.below(ids_.size())]; }
  static Json headOf(const vardle::VaultGraph& graph, const std::string& id) {
    return graph.heads(id).front()->state();
  }
  static Json retitled(Json state, const std::string& title) {
    Json data = state["data"];
    data.mutableObject().set(state["kind"] == Json("document") ? "title" : "name", Json(title));
    state.mutableObject().set("data", std::move(data));
    return state;
  }

  vardle::testkit::TemporaryVault& vault_;
  vardle::testkit::Rng rng_;
  std::vector<std::string> ids_;
  std::uint64_t next_ = 0;
};

TEST(ReloadAfterCommit, EveryReloadEqualsAFirstOpenAndANewWorkerOnItsCachesEqualsBoth) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    vardle::testkit::TemporaryVault vault;
    const std::string cache = vault.path() + "-device/graph-cache/one";
    // Files count as settled at once, as in a vault in use, so that the
    // caches vouch for them.
    WindowSide window(std::make_shared<vardle::testkit::SettledTimestamps>());
    window.load(vault.path(), cache);
    RandomCommits commits(vault, seed);
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      const std::vector<Json> states = commits.nextStates();
      const vardle::worker::Outcome<Value> committed = window.call(
          "commit", commitArguments(vault.writer, states, commits.expected(states), "edit_document"));
      ASSERT_TRUE(committed.ok()) << failureOf(committed).second;
      const GraphLoad reloaded = window.load(vault.path(), cache);
      if (step % 4 != 3) {
        WindowSide fresh;
        expectSameLoad(reloaded, fresh.load(vault.path(), vault.path() + "-fresh-" + std::to_string(step)));
        continue;
      }
      // A new worker on the caches the first one wrote after each commit.
      WindowSide restarted(std::make_shared<vardle::testkit::SettledTimestamps>());
      expectSameLoad(restarted.load(vault.path(), cache), reloaded);
    }
  }
}

}  // namespace
