/*
 * Tests the "weekReview" command from the client through the worker and back. The main test loads
 * a vault's graph in the worker, asks for the report and compares it with one that directReport
 * computes on the test's side from a graph opened separately. The graph has to be loaded before
 * the command can give a report; until then it succeeds without one. The helpers turn the callback
 * calls into waiting ones by running the harness's loop until the answer is there.
 */
#include "desktop_vault_worker/week_review_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop_vault_worker/graph_command.h"
#include "desktop_vault_worker/object_info.h"
#include "projection_fixture.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using qavro::week_review::WeekBounds;
using qavro::week_review::WeekReport;
using vardle::Json;

namespace {

// A week wide enough that every generated document counts as changed and
// every dated meeting as one of its meetings.
const WeekBounds kEveryWeek{.firstDay = "0000-01-01", .since = "", .lastDay = "9999-12-31"};
const std::vector<std::string> kMeetings{"meeting"};

// The outcome tells whether the command failed, and the optional inside it whether there was a
// report to give. The callback may capture the local answer by reference, because the function
// waits for it before returning.
vardle::worker::Outcome<std::optional<WeekReport>> weekReview(ClientHarness& harness,
                                                              const std::string& vaultPath,
                                                              const std::optional<std::string>& inbox) {
  std::optional<vardle::worker::Outcome<std::optional<WeekReport>>> answer;
  weekReviewInWorker(harness.client, weekReviewArguments(vaultPath, kEveryWeek, kMeetings, inbox),
                     [&](auto outcome) { answer.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return answer.has_value(); });
  return std::move(*answer);
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper, not the
// test that called it.
void loadWeekGraph(ClientHarness& harness, GraphClientCache& cache, const ProjectionVault& vault) {
  std::optional<vardle::worker::Outcome<GraphLoad>> loaded;
  graphInWorker(harness.client, cache, vault.path(), vault.cache,
                [&](vardle::worker::Outcome<GraphLoad> outcome) { loaded.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return loaded.has_value(); });
  ASSERT_TRUE(loaded->ok());
}

// The report computed straight from a graph opened anew, without the worker.
WeekReport directReport(const ProjectionVault& vault, const std::optional<std::string>& inbox) {
  const auto graph = vault.graph();
  std::vector<std::string> ids = graph->objectIds();
  // The two reports are compared whole, lists included, so the items need a defined order that
  // does not depend on how the graph lists its ids.
  std::sort(ids.begin(), ids.end());
  std::vector<ObjectInfo> infos;
  std::vector<std::string> kept;
  for (const std::string& id : ids) {
    ObjectInfo info = inspectObject(*graph, id);
    // Only living documents with a summary become items, which also makes the dereference of
    // summary below valid.
    if (info.kind != "document" || info.archived || info.deleted || !info.summary) continue;
    infos.push_back(std::move(info));
    kept.push_back(id);
  }
  // The items point into kept and infos, so they are built only after both vectors have stopped
  // growing; a later push_back could move the elements. Equal indexes belong to the same document.
  std::vector<qavro::week_review::WeekItem> items;
  for (std::size_t i = 0; i < infos.size(); ++i)
    items.push_back({&kept[i], &*infos[i].summary, &infos[i].tasks});
  const auto measure = [&](const std::string& id) -> std::size_t {
    const auto heads = graph->heads(id);
    // With several heads there is no single state to measure. The length 1 then keeps the notes
    // from counting as empty.
    return heads.size() == 1 ? qavro::week_review::bodyCharsOf(heads.front()->state()) : 1;
  };
  return qavro::week_review::computeWeekReport(measure, items, {kMeetings.begin(), kMeetings.end()}, inbox,
                                               kEveryWeek, qavro::i18n::systemLocalZone());
}

// Works from the inside out: "when" is set in the meeting, the meeting in the data and the data in
// the state. Skipping a step would leave the change in a local value.
Json asMeeting(Json state, Json when) {
  Json data = state["data"];
  Json meeting = data["meeting"];
  meeting.mutableObject().set("when", std::move(when));
  data.mutableObject().set("meeting", meeting);
  data.mutableObject().set("documentType", "meeting");
  state.mutableObject().set("data", data);
  return state;
}

}  // namespace

TEST(WeekReviewCommand, AnswersNoReportBeforeTheGraphAndFailsOnMistypedArguments) {
  ProjectionVault vault;
  ClientHarness harness;
  // Nothing has loaded the graph yet, so success without a value is expected here, not a failure.
  const auto before = weekReview(harness, vault.path(), std::nullopt);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before.get().has_value());
  EXPECT_EQ(
      harness.call("weekReview", {Json(vault.path()), Json(""), Json(""), Json(""), Json("meeting")}).ok(),
      false);
  // The path alone is too few arguments, and the command must say so rather than fill in defaults.
  EXPECT_EQ(failureOf(harness.call("weekReview", {Json(vault.path())})).second, kInvalidArguments);
}

TEST(WeekReviewCommand, TheWorkersReportEqualsTheOneComputedFromAFreshlyOpenedGraph) {
  ProjectionVault vault;
  for (int i = 0; i < 6; ++i)
    vault.add("document", 40 + i);
  vault.add("document", 60, [](Json) {
    return asMeeting(vardle::testkit::meetingNoteState(3, 60),
                     Json::object({{"kind", "timed"},
                                   {"startsAt", "2026-03-03T09:00:00.000Z"},
                                   {"endsAt", Json()},
                                   {"timeZone", "Europe/Berlin"}}));
  });
  // Only the type is set here, so this meeting keeps the date that the generated state brings
  // along.
  vault.add("document", 61, [](Json) {
    Json state = vardle::testkit::meetingNoteState(1, 61);
    return withData(std::move(state), "documentType", Json("meeting"));
  });
  // A document with competing versions, which the worker and the direct computation have to treat
  // alike.
  const std::string conflicted = vault.add("document", 62);
  vault.conflict(conflicted, "Zweiter Stand");
  // An object of another kind, which must not find its way into the report.
  vault.add("project", 70);

  ClientHarness harness;
  GraphClientCache cache;
  loadWeekGraph(harness, cache, vault);
  const auto answer = weekReview(harness, vault.path(), vault.inboxId());
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(answer.get().has_value());
  const WeekReport& report = *answer.get();
  // Equality alone would also hold for two empty reports, so the checks after it make sure that
  // both meetings and the six plain documents were really counted.
  EXPECT_EQ(report, directReport(vault, vault.inboxId()));
  EXPECT_EQ(report.meetingCount, 2u);
  EXPECT_GE(report.editedCount, 6u);
}
