// The vault worker's index commands against a real vault and a published
// index built beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/index_commands.h"
#include "projection_fixture.h"
#include "vardle_index/index_build.h"
#include "vardle_index/index_build_service.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;

namespace {

namespace fs = std::filesystem;

// Members are initialised in declaration order before the constructor body runs, and each path
// builds on the one before: device needs vault.path(), indexFile needs device. Reordering them
// would read a string that does not exist yet.
struct IndexedProjectionVault {
  IndexedProjectionVault() {
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
      vault.add("document", seed);
    vardle::search_index::IndexBuildSources sources;
    // The three documents must be in the vault by now, since the tests expect the first check to
    // find nothing stale.
    vardle::search_index::rebuildSearchIndex(vault.path(), device, false, std::nullopt, nullptr, sources);
    vardle::search_index::publishSearchIndex(device, *vardle::FileSystem::posix());
  }

  ProjectionVault vault;
  std::string device = vault.path() + "-device/index";
  std::string indexFile = device + "/search.sqlite";
};

// The result arrives through a callback that writes to a local by reference, so the loop has to
// run until it is set before this returns. A failed ASSERT here leaves only this helper, not the
// calling test.
void loadIndexGraph(ClientHarness& harness, GraphClientCache& cache, const ProjectionVault& vault) {
  std::optional<vardle::worker::Outcome<GraphLoad>> loaded;
  graphInWorker(harness.client, cache, vault.path(), vault.cache,
                [&](vardle::worker::Outcome<GraphLoad> outcome) { loaded.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return loaded.has_value(); });
  ASSERT_TRUE(loaded->ok());
}

// A failed outcome is recorded with its type and message and becomes a null Json, so get() is not
// called on it and the caller's comparison fails as well.
Json payloadOf(const vardle::worker::Outcome<Value>& outcome) {
  EXPECT_TRUE(outcome.ok()) << failureOf(outcome).first << ": " << failureOf(outcome).second;
  return outcome.ok() ? outcome.get().json() : Json();
}

}  // namespace

TEST(IndexCommands, CheckNeedsTheGraphThenComparesStaleDocumentsAndHeads) {
  IndexedProjectionVault indexed;
  ClientHarness harness;
  GraphClientCache cache;
  const Arguments check{Json(indexed.vault.path()), Json(indexed.indexFile)};
  // This call must come before loadIndexGraph, because it expects the refusal of a worker that
  // holds no graph.
  EXPECT_EQ(failureOf(harness.call("indexCheck", check)),
            std::make_pair(std::string("StateError"), std::string(kNoGraph)));

  loadIndexGraph(harness, cache, indexed.vault);
  // The answer is a pair: the number of stale documents, then whether the heads agree.
  EXPECT_EQ(payloadOf(harness.call("indexCheck", check)), Json::array({Json(0), Json(true)}));

  for (std::uint64_t seed = 11; seed <= 13; ++seed)
    indexed.vault.add("document", seed);
  // The documents were added after the first load, so the graph is loaded again before the check
  // can count them: seeds 11 to 13 give 3.
  loadIndexGraph(harness, cache, indexed.vault);
  EXPECT_EQ(payloadOf(harness.call("indexCheck", check)), Json::array({Json(3), Json(false)}));

  // The update brings the index to the graph's heads.
  const Json updated = payloadOf(harness.call(
      "index", {Json(indexed.vault.path()), Json(indexed.vault.cache), Json(indexed.device), Json(nullptr)}));
  ASSERT_TRUE(updated.isArray());
  ASSERT_EQ(updated.size(), 5u);
  EXPECT_EQ(updated[std::size_t{0}], Json(true));
  // Slot 1 counts the three added documents, and the list in slot 4 has three entries to match.
  EXPECT_EQ(updated[std::size_t{1}], Json(3));
  EXPECT_EQ(updated[std::size_t{3}], Json(0));
  EXPECT_EQ(updated[std::size_t{4}].size(), 3u);
  EXPECT_EQ(payloadOf(harness.call("indexCheck", check)), Json::array({Json(0), Json(true)}));

  // Nothing changed since: an update with zero counts.
  EXPECT_EQ(payloadOf(harness.call("index", {Json(indexed.vault.path()), Json(indexed.vault.cache),
                                             Json(indexed.device), Json(nullptr)})),
            Json::array({Json(true), Json(0), Json(0), Json(0), Json::array()}));
}

TEST(IndexCommands, HeadsOfAnObjectOtherThanDocumentsMakeTheCheckFalse) {
  IndexedProjectionVault indexed;
  ClientHarness harness;
  GraphClientCache cache;
  // A person is no document, so the stale count stays 0 while the new head still makes the
  // comparison false.
  indexed.vault.add("person", 21);
  loadIndexGraph(harness, cache, indexed.vault);
  EXPECT_EQ(payloadOf(harness.call("indexCheck", {Json(indexed.vault.path()), Json(indexed.indexFile)})),
            Json::array({Json(0), Json(false)}));
}

TEST(IndexCommands, AnUpdateThatCannotRunAnswersFalseAndFailuresAreErrors) {
  IndexedProjectionVault indexed;
  ClientHarness harness;
  const std::string elsewhere = indexed.vault.path() + "-device/empty";
  fs::create_directories(elsewhere);
  // The folder exists but holds no index. The null in the last slot tells this answer from an
  // update that ran and changed nothing, which has an empty list there.
  EXPECT_EQ(payloadOf(harness.call("index", {Json(indexed.vault.path()), Json(indexed.vault.cache),
                                             Json(elsewhere), Json(nullptr)})),
            Json::array({Json(false), Json(0), Json(0), Json(0), Json(nullptr)}));

  // An index folder inside the vault fails the command; the worker goes on.
  const std::string inside = indexed.vault.path() + "/index";
  fs::create_directories(inside);
  const auto failed = harness.call(
      "index", {Json(indexed.vault.path()), Json(indexed.vault.cache), Json(inside), Json(nullptr)});
  // failureOf gives the error type first and the message second; the message is compared here.
  EXPECT_EQ(failureOf(failed).second, vardle::search_index::kIndexOutsideVault);

  // A cancel marker that exists ends the update with a cancellation.
  indexed.vault.add("document", 31);
  const std::string marker = indexed.vault.path() + "-device/cancel";
  std::ofstream(marker) << "x";
  const auto cancelled = harness.call(
      "index", {Json(indexed.vault.path()), Json(indexed.vault.cache), Json(indexed.device), Json(marker)});
  // Document 31 must stay pending after the cancellation: the same command without the marker then
  // counts exactly 1.
  EXPECT_FALSE(cancelled.ok());
  fs::remove(marker);
  EXPECT_EQ(payloadOf(harness.call("index", {Json(indexed.vault.path()), Json(indexed.vault.cache),
                                             Json(indexed.device), Json(nullptr)}))[std::size_t{1}],
            Json(1));

  EXPECT_EQ(payloadOf(harness.call("warmIndex", {Json(indexed.device)})), Json(true));
  // Warming a folder without an index answers true as well, so the answer does not tell whether
  // there is one.
  EXPECT_EQ(payloadOf(harness.call("warmIndex", {Json(elsewhere)})), Json(true));
}
