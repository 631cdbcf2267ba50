// Random edit batches on a generated vault; after every batch the in-place
// update of the published index, and the copied update published in another
// folder, must hold exactly what a full build of the same vault holds, in
// every table (full-text rows as document, block and body) and in the
// spelling vocabulary.

#include <gtest/gtest.h>

#include <filesystem>

#include "update/edited_vault.h"
#include "vardle_index/index_update.h"
#include "vardle_testkit/writer_sources.h"

namespace vardle::index_update_test {
namespace {

namespace fs = std::filesystem;
using search_index::IndexBuildReport;
using search_index::IndexUpdateSources;

constexpr int kSeeds = 4;
constexpr int kRoundsPerSeed = 5;

void expectSameIndex(const std::string& file, const std::string& oracle, const std::string& what) {
  const auto actual = indexContents(file);
  const auto expected = indexContents(oracle);
  for (const auto& [table, rows] : expected)
    EXPECT_EQ(actual.at(table), rows) << what << ": table " << table;
}

// The oracle: a full build into a fresh folder; its prepared file.
std::string oracleBuild(const std::string& vault, const testkit::ScratchDirectory& scratch, int round) {
  const std::string folder = scratch / ("oracle-" + std::to_string(round));
  index_build_test::rebuildSearchIndex(vault, folder, false, std::nullopt, nullptr,
                                       index_build_test::testSources());
  return folder + "/" + search_index::kPreparedIndexFile;
}

// The copied update of `folder`, published; false when it declined.
bool copyAndPublish(const std::string& vault, const std::string& folder, const VaultGraph& graph) {
  const std::optional<CancelToken> none;
  const search_index::IndexUpdateInput input{vault, fs::canonical(folder).string(), graph, none, nullptr};
  const auto report = search_index::updateSearchIndexCopy(input, IndexUpdateSources{});
  if (!report) {
    EXPECT_FALSE(fs::exists(folder + "/" + search_index::kPreparedIndexFile));
    return false;
  }
  EXPECT_FALSE(report->inPlace);
  EXPECT_FALSE(report->changedIds);
  search_index::publishSearchIndex(folder, *FileSystem::posix());
  return true;
}

TEST(IndexUpdateDifferential, RandomEditBatchesMatchAFullBuild) {
  int copiedRounds = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    EditedVault vault(static_cast<std::uint64_t>(seed));
    testkit::ScratchDirectory scratch;
    const std::string inPlace = scratch / "in-place";
    const std::string copied = scratch / "copied";
    buildAndPublish(vault.directory(), inPlace);
    buildAndPublish(vault.directory(), copied);
    for (int round = 0; round < kRoundsPerSeed; ++round) {
      // Every other round only documents change, so the copy can serve.
      const bool entities = round % 2 == 1;
      const std::set<std::string> touched = vault.randomBatch(1 + vault.random().below(6), entities);
      const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round);
      const std::shared_ptr<VaultGraph> graph = testkit::openGraph(vault.directory());

      const auto report = search_index::updateSearchIndexInPlace(vault.directory(), inPlace, *graph,
                                                                 std::nullopt, IndexUpdateSources{});
      ASSERT_TRUE(report) << what;
      EXPECT_TRUE(report->inPlace);
      ASSERT_TRUE(report->changedIds);
      EXPECT_EQ(std::set<std::string>(report->changedIds->begin(), report->changedIds->end()), touched)
          << what;

      if (copyAndPublish(vault.directory(), copied, *graph))
        ++copiedRounds;
      else
        buildAndPublish(vault.directory(), copied);

      const std::string oracle = oracleBuild(vault.directory(), scratch, round);
      expectSameIndex(inPlace + "/search.sqlite", oracle, what + " in place");
      expectSameIndex(copied + "/search.sqlite", oracle, what + " copied");
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GE(copiedRounds, kSeeds);
}

}  // namespace
}  // namespace vardle::index_update_test
