/*
 * Projects one generated vault a single time, then builds contents from that same result under a
 * processor count of one and again of four, and compares them field by field with the result. Most
 * of the result's rows sit behind pointers, so they are dereferenced and compared by value.
 */
#include <gtest/gtest.h>

#include "../../vault_worker/tests/projection_fixture.h"
#include "desktop_state/projected_contents.h"
#include "desktop_vault_worker/graph_projections.h"
#include "vardle_testkit/processor_count.h"

namespace {

using qavro::vault_worker::GraphProjections;
using qavro::vault_worker::ProjectionResult;
using qavro::vault_worker::test::ProjectionVault;

// Copies a map of ids to id lists into a std::map, so that the comparison depends on neither the
// type nor the iteration order of the run's own map.
template <typename Map>
std::map<std::string, std::vector<std::string>> ordered(const Map& map) {
  return {map.begin(), map.end()};
}

}  // namespace

// The contents of a run hold what the run handed out, each part equal to
// the run's own, whether the rows are copied on the calling thread alone or
// beside it.
TEST(ProjectedContents, OneProcessorAndSeveralHoldWhatTheRunHandedOut) {
  ProjectionVault vault;
  // Documents of forty blocks, tasks among them.
  for (std::uint64_t seed = 1; seed <= 6; ++seed)
    vault.add("document", seed, [seed](vardle::Json) { return vardle::testkit::documentState(40, seed); });
  for (const char* kind : {"person", "project", "topic", "term", "saved_view"})
    vault.add(kind, 20);
  GraphProjections worker(qavro::vault_worker::test::quiet());
  const ProjectionResult result = worker.run(vault.path(), vault.cache, nullptr);
  // Two empty lists would compare equal without a single row being copied, so the run must have
  // produced some.
  ASSERT_FALSE(result.tasks->empty());
  ASSERT_FALSE(result.membersByContainer->empty());
  for (const std::size_t processors : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(processors);
    // Holds for one pass of the loop, so it has to be declared before the contents are built.
    const vardle::testkit::ProcessorCountForTest count(processors);
    const auto contents = qavro::state::projectedContents(result);
    EXPECT_EQ(contents->graph, result.graph);
    EXPECT_EQ(contents->tasks, *result.tasks);
    EXPECT_EQ(contents->people, *result.people);
    EXPECT_EQ(contents->projects, *result.projects);
    EXPECT_EQ(contents->topics, *result.topics);
    EXPECT_EQ(contents->terms, *result.terms);
    EXPECT_EQ(contents->savedViews, *result.savedViews);
    EXPECT_EQ(contents->meetingIdsByPerson, ordered(*result.meetingsByPerson));
    EXPECT_EQ(contents->documentIdsByEntity, *result.membersByContainer);
    EXPECT_EQ(contents->taskInboxId, result.taskInboxDocumentId);
    EXPECT_EQ(contents->workspaceTimeZone, result.timeZone);
    EXPECT_EQ(contents->readModels, result.readModels);
  }
}
