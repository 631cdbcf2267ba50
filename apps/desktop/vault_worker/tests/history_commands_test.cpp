/*
 * Runs the history commands through a worker client against a vault holding many committed
 * versions of one document, and compares the replies with the history read straight from the
 * vault. The fixture commits the versions and loads the graph into the worker before a test asks
 * for marks, rows or diffs. Replies come by callback, so a helper runs the client's loop until the
 * reply is there and hands it back as a plain value.
 */
#include "desktop_vault_worker/history_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_vault_worker/graph_command.h"
#include "projection_fixture.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;
using vardle::document_history::DocumentDiff;

namespace {

const std::string kVersioned = vardle::testkit::numberedId(701);
const std::string kVersionBlock = vardle::testkit::numberedId(702);
// Has to stay above kHistoryMarksShown, or the short list of marks could not be told from the full
// one. The diff test spells out titles 39 and 40, so it changes along with this number.
constexpr int kVersions = 40;
constexpr int kTrashedVersion = 35;

Json version(int n) {
  Json state = vardle::testkit::smallDocument(
      kVersioned, {kVersionBlock},
      {vardle::testkit::paragraphBlock(kVersionBlock, "Text " + std::to_string(n))},
      "Fassung " + std::to_string(n));
  // Version 36 is built without the field again, so exactly one revision counts as deleted.
  if (n == kTrashedVersion) state.mutableObject().set("deletedAt", Json("2026-03-04T05:06:07.000Z"));
  return state;
}

class HistoryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One commit per version gives each its own revision; a single commit of all would not leave
    // forty steps to list.
    for (int n = 1; n <= kVersions; ++n)
      vault.commit({version(n)});
    std::optional<vardle::worker::Outcome<GraphLoad>> loaded;
    graphInWorker(harness.client, cache, vault.path(), vault.cache,
                  [&](vardle::worker::Outcome<GraphLoad> outcome) { loaded.emplace(std::move(outcome)); });
    harness.loop.runUntil([&] { return loaded.has_value(); });
    // A fatal failure in SetUp keeps the test body from running against a graph that never loaded.
    ASSERT_TRUE(loaded->ok());
  }

  // T needs a default constructor: a failed outcome is recorded as a test failure and yields T{},
  // so the caller carries on with an empty value.
  template <typename T, typename Call>
  T answer(Call call) {
    std::optional<vardle::worker::Outcome<T>> reply;
    call([&](vardle::worker::Outcome<T> outcome) { reply.emplace(std::move(outcome)); });
    // The callback writes to a local of this frame, so the function must not return before it has
    // run.
    harness.loop.runUntil([&] { return reply.has_value(); });
    EXPECT_TRUE(reply->ok());
    return reply->ok() ? std::move(*reply).get() : T{};
  }

  std::vector<HistoryMark> marks(bool all, const std::string& path) {
    return answer<std::vector<HistoryMark>>(
        [&](auto done) { historyMarksInWorker(harness.client, path, kVersioned, all, std::move(done)); });
  }

  // The hashes newest first, from a graph opened anew.
  std::vector<std::string> newestFirst() const {
    std::vector<std::string> hashes;
    // Inserting at the front turns the order around: revisions read as 1, 2, 3 end up as 3, 2, 1.
    for (const auto& revision : vardle::document_history::objectHistory(*vault.graph(), kVersioned))
      hashes.insert(hashes.begin(), revision->revisionHash());
    return hashes;
  }

  ProjectionVault vault;
  ClientHarness harness;
  GraphClientCache cache;
};

TEST_F(HistoryCommandsTest, MarksCoverTheNewestThirtyOneOrEveryRevisionNewestFirst) {
  const std::vector<std::string> expected = newestFirst();
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kVersions));
  for (const bool all : {false, true}) {
    const std::vector<HistoryMark> got = marks(all, vault.path());
    ASSERT_EQ(got.size(), all ? expected.size() : kHistoryMarksShown) << all;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].revisionHash, expected[i]) << i;
      // Version n sits at index kVersions - n, so only index 40 - 35 = 5 may be marked deleted.
      EXPECT_EQ(got[i].deleted, static_cast<int>(i) == kVersions - kTrashedVersion) << i;
    }
  }
  // An unknown path still gives a successful outcome, which answer checks, but with an empty list.
  EXPECT_TRUE(marks(true, vault.path() + "-elsewhere").empty()) << "no graph of that vault";
}

TEST_F(HistoryCommandsTest, RowsNameEveryVersionAndDiffsCompareTwo) {
  const std::vector<std::string> expected = newestFirst();
  const auto rows = answer<std::vector<HistoryRow>>(
      [&](auto done) { historyRowsInWorker(harness.client, vault.path(), kVersioned, std::move(done)); });
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].revisionHash, expected[i]);
    EXPECT_EQ(rows[i].title, "Fassung " + std::to_string(kVersions - static_cast<int>(i)));
  }
  using Diff = std::optional<DocumentDiff>;
  const Diff last = answer<Diff>([&](auto done) {
    // The older hash goes first: index 1 is version 39, index 0 is version 40.
    historyDiffInWorker(harness.client, vault.path(), expected[1], expected[0], std::move(done));
  });
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->titleBefore(), "Fassung 39");
  EXPECT_EQ(last->titleAfter(), "Fassung 40");
  ASSERT_EQ(last->blockChanges().size(), 1u);
  EXPECT_EQ(last->blockChanges()[0].afterText(), "Text 40");
  const Diff first = answer<Diff>([&](auto done) {
    // The first version has no predecessor, so the side before it is left empty.
    historyDiffInWorker(harness.client, vault.path(), std::nullopt, expected.back(), std::move(done));
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->titleAfter(), "Fassung 1");
  const Diff unknown = answer<Diff>([&](auto done) {
    // A hash that no revision has gives a successful outcome holding an empty optional.
    historyDiffInWorker(harness.client, vault.path(), std::string(64, 'a'), expected[0], std::move(done));
  });
  EXPECT_FALSE(unknown.has_value());
}

}  // namespace
