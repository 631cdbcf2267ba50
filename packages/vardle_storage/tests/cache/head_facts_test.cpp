/*
 * Exercises inspectHeads, which computes facts for the single head of each given object, against a
 * graph whose states sit in memory or in pretend files. The Vault helper registers revisions,
 * builds the graph and supplies loaders that count how often they are made and how often they
 * change file. A spilled state can be reached by two routes: the loaders handed to inspectHeads,
 * and the loader stored in the revision itself. The tests break one route or both to see which
 * errors are recovered from, and also check worker counts, the dealing of file groups and the
 * release of loaded states.
 */
#include "vardle_storage/cache/head_facts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_testkit/processor_count.h"

namespace vardle::head_facts {
namespace {

constexpr char kHeadFactsVault[] = "11111111-1111-4111-8111-111111111111";

Json stateOf(const std::string& objectId) {
  return Json::object(
      {{"id", objectId}, {"kind", "document"}, {"data", Json::object({{"title", objectId}})}});
}

// Size and modified are fixed, so heads given the same file name carry identical references and
// share one groupKey.
Json spillOf(const std::string& file) {
  return Json::object({{"path", "/revisions/loose/r/" + file + ".json"},
                       {"txHash", "tx-" + file},
                       {"size", 10},
                       {"modified", 20}});
}

// The callback given to inspectHeads. It uses nothing but its arguments, so it does not matter
// which thread runs it.
Json facts(const std::string& objectId, const std::string& revisionHash, const Json& state) {
  return Json::object({{"object", objectId}, {"revision", revisionHash}, {"title", state["data"]["title"]}});
}

// A graph of objects with one version each; some states exist only in
// stand-in "files" that a counting loader serves.
class Vault {
 public:
  RevisionStatePtr addLoaded(const std::string& objectId, const std::string& hash, bool withLoader) {
    // Without withLoader this stays empty, and the state passed to the constructor is then the
    // only copy, with nothing to rebuild it from.
    RevisionState::Loader loader;
    if (withLoader) loader = [objectId] { return stateOf(objectId); };
    Json payload = Json::object({{"kind", "snapshot"}, {"state", stateOf(objectId)}});
    return add(objectId, hash, payload, stateOf(objectId), loader);
  }

  RevisionStatePtr addSpilled(const std::string& objectId, const std::string& hash, const std::string& file) {
    files_[file][hash] = stateOf(objectId);
    Json payload = Json::object({{"kind", "snapshot"}, {"state", nullptr}, {"spill", spillOf(file)}});
    // The state is passed as null, so its content has to come through this loader. The loader
    // captures the Vault, which must therefore outlive the graph's use of it, and its reads do not
    // count in fileReads.
    return add(objectId, hash, payload, Json(), [this, file, hash] { return fileState(file, hash); });
  }

  std::unique_ptr<VaultGraph> build() const {
    return std::make_unique<VaultGraph>(kHeadFactsVault, states_, JsonObject(), JsonObject(),
                                        std::vector<std::string>(), std::vector<std::string>(), nullptr);
  }

  // Every thread's loader remembers the file it parsed last.
  SpilledLoaderFactory loaders() {
    return [this] {
      loadersMade.fetch_add(1);
      // Each call of the factory makes its own window, held by a shared pointer so that copies of
      // the returned loader still agree on the last file.
      auto window = std::make_shared<std::string>();
      return SpilledLoader([this, window](const Json& spill, const std::string& revisionHash) {
        // Cuts the 19 characters of "/revisions/loose/r/" and then the 5 of ".json":
        // "/revisions/loose/r/f3.json" becomes "f3".
        std::string file = spill["path"].asString().substr(19);
        file.resize(file.size() - 5);
        if (*window != file) {
          fileReads.fetch_add(1);
          *window = file;
        }
        // Thrown after the read is counted, so a broken file still adds to fileReads.
        if (file == brokenInWorkers) throw FormatError("Spilled snapshot changed on disk");
        return fileState(file, revisionHash);
      });
    };
  }

  // Loaders read both names without a lock, so set them before calling inspectHeads.
  std::string brokenInWorkers;   // a file every worker fails to read
  std::string brokenEverywhere;  // a file the graph's own loader fails on too
  // Atomic because worker threads may update the counters at the same time.
  std::atomic<int> loadersMade{0};
  std::atomic<int> fileReads{0};

 private:
  RevisionStatePtr add(const std::string& objectId, const std::string& hash, const Json& payload, Json state,
                       RevisionState::Loader loader) {
    Json revision = Json::object(
        {{"objectId", objectId}, {"revisionHash", hash}, {"parents", Json::array()}, {"payload", payload}});
    auto revisionState = std::make_shared<RevisionState>(revision, std::move(state), std::move(loader));
    states_.set(hash, revisionState);
    return revisionState;
  }

  Json fileState(const std::string& file, const std::string& hash) const {
    if (file == brokenEverywhere) throw FormatError("Spilled snapshot changed on disk");
    return files_.at(file).at(hash);
  }

  RevisionStates states_;
  // File name, then revision hash, to state. Filled before the graph is used; lookups afterwards
  // only read it.
  std::map<std::string, std::map<std::string, Json>> files_;
};

// `groups` files of `perGroup` spilled heads each; object ids o<file>-<n>.
std::vector<std::string> fillSpilled(Vault& vault, int groups, int perGroup) {
  std::vector<std::string> ids;
  for (int g = 0; g < groups; ++g) {
    for (int n = 0; n < perGroup; ++n) {
      std::string id = "o" + std::to_string(g) + "-" + std::to_string(n);
      // Group 3, n 1 gives object "o3-1" with hash "ho3-1" in file "f3".
      vault.addSpilled(id, "h" + id, "f" + std::to_string(g));
      ids.push_back(id);
    }
  }
  return ids;
}

// Expects each hash to be "h" plus the object id, so tests using this must name their revisions
// that way. The size check rules out extra results when the ids are distinct.
void expectFacts(const StringMap<Json>& results, const std::vector<std::string>& ids) {
  ASSERT_EQ(results.size(), ids.size());
  for (const std::string& id : ids) {
    ASSERT_TRUE(results.contains(id)) << id;
    EXPECT_EQ(results.at(id), facts(id, "h" + id, stateOf(id)));
  }
}

TEST(HeadFacts, ConflictedAndUnknownObjectsAreLeftOut) {
  Vault vault;
  vault.addLoaded("single", "hsingle", true);
  vault.addLoaded("conflict", "c1", true);
  // Neither revision names a parent, so the object has two heads.
  vault.addLoaded("conflict", "c2", true);
  auto graph = vault.build();
  StringMap<Json> results = inspectHeads(*graph, {"single", "conflict", "unknown"}, facts, vault.loaders());
  expectFacts(results, {"single"});
}

TEST(HeadFacts, ThreadsAreUsedOnlyForManyFilesOnLargerMachines) {
  struct Case {
    int groups;
    std::size_t processors;
    int workers;
  };
  // With 16 processors, 7 files use no workers while 8 files use 8. With 3 or 5 processors there
  // is one worker fewer than processors, and with 2 there are none.
  for (const Case c : {Case{7, 16, 0}, Case{8, 16, 8}, Case{8, 3, 2}, Case{8, 2, 0}, Case{12, 5, 4}}) {
    testkit::ProcessorCountForTest processors(c.processors);
    Vault vault;
    std::vector<std::string> ids = fillSpilled(vault, c.groups, 3);
    auto graph = vault.build();
    StringMap<Json> results = inspectHeads(*graph, ids, facts, vault.loaders());
    expectFacts(results, ids);
    EXPECT_EQ(vault.loadersMade.load(), c.workers)
        << c.groups << " groups, " << c.processors << " processors";
    if (c.workers > 0) {
      // Holds only if the heads of one file go to one worker one after another; splitting or
      // interleaving them would raise the count.
      EXPECT_EQ(vault.fileReads.load(), c.groups) << "every file parsed once";
    }
  }
}

TEST(HeadFacts, BigQueuesAreDealtFirstToTheLeastBusyThread) {
  std::vector<FileGroup> groups;
  // Dealt by size, 5 goes to the first bucket and 4 to the second, then 3 to the second (7), 3 to
  // the first (8), 2 to the second (9), 2 to the first (10), 1 to the second (10). The last 1
  // meets a tie and goes to the first, giving 11 and 10.
  int sizes[] = {1, 5, 2, 3, 1, 4, 2, 3};
  for (int i = 0; i < 8; ++i) {
    FileGroup group{spillOf("f" + std::to_string(i)), {}};
    for (int n = 0; n < sizes[i]; ++n)
      group.heads.emplace_back("o", "h");
    groups.push_back(group);
  }
  std::vector<std::vector<FileGroup>> buckets = spreadGroups(groups, 2);
  auto loads = [](const std::vector<FileGroup>& bucket) {
    std::vector<std::size_t> out;
    for (const FileGroup& group : bucket)
      out.push_back(group.heads.size());
    return out;
  };
  ASSERT_EQ(buckets.size(), 2u);
  EXPECT_EQ(loads(buckets[0]), (std::vector<std::size_t>{5, 3, 2, 1}));
  EXPECT_EQ(loads(buckets[1]), (std::vector<std::size_t>{4, 3, 2, 1}));
}

TEST(HeadFacts, ARewrittenFileCountsAsAnotherFile) {
  Json later = spillOf("f");
  later.mutableObject().set("modified", 21);
  EXPECT_EQ(groupKey(spillOf("f")), "/revisions/loose/r/f.json|tx-f|10|20");
  EXPECT_NE(groupKey(spillOf("f")), groupKey(later));
}

TEST(HeadFacts, AnObjectAThreadCouldNotHandleIsTriedAgain) {
  testkit::ProcessorCountForTest processors(16);
  Vault vault;
  std::vector<std::string> ids = fillSpilled(vault, 8, 2);
  // Only the loaders from the factory fail on this file; the revisions' own loaders still read it,
  // which is how the results can be complete.
  vault.brokenInWorkers = "f3";
  auto graph = vault.build();
  expectFacts(inspectHeads(*graph, ids, facts, vault.loaders()), ids);
  for (const char* id : {"o3-0", "o3-1"})
    EXPECT_FALSE(graph->heads(id).front()->isLoaded()) << id;
}

TEST(HeadFacts, AnErrorOnTheCallingThreadEndsTheCall) {
  // Eight files on 16 processors use workers, so the error has to survive the second try; on 2
  // processors there are no workers and it arises directly.
  for (std::size_t processorCount : {16u, 2u}) {
    testkit::ProcessorCountForTest processors(processorCount);
    Vault vault;
    std::vector<std::string> ids = fillSpilled(vault, 8, 2);
    vault.brokenInWorkers = "f5";
    vault.brokenEverywhere = "f5";
    auto graph = vault.build();
    try {
      inspectHeads(*graph, ids, facts, vault.loaders());
      ADD_FAILURE() << "no error on " << processorCount << " processors";
    } catch (const FormatError& error) {
      EXPECT_STREQ(error.what(), "Spilled snapshot changed on disk");
    }
  }
}

TEST(HeadFacts, StatesLoadedForTheCallAreReleasedWhenRebuildable) {
  Vault vault;
  // The three differ in what could restore them: a loader beside a state in memory, no loader at
  // all, and a loader over a spilled file. Only the second must stay loaded, since releasing it
  // would lose the state.
  RevisionStatePtr rebuildable = vault.addLoaded("a", "ha", true);
  RevisionStatePtr onlyCopy = vault.addLoaded("b", "hb", false);
  RevisionStatePtr spilled = vault.addSpilled("c", "hc", "f0");
  auto graph = vault.build();
  expectFacts(inspectHeads(*graph, {"a", "b", "c"}, facts, vault.loaders()), {"a", "b", "c"});
  EXPECT_FALSE(rebuildable->isLoaded());
  EXPECT_TRUE(onlyCopy->isLoaded());
  EXPECT_FALSE(spilled->isLoaded());
}

}  // namespace
}  // namespace vardle::head_facts
