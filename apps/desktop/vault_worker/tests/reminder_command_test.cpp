/*
 * Drives the "reminders" command through a client and worker run by ClientHarness. The answer
 * depends on the graph the worker keeps for the vault: without one it has neither signature nor
 * list, with one it has both, and a caller that sends back the current signature gets that
 * signature alone. The main test walks through these states in order, so each step relies on the
 * one before.
 */
#include "desktop_vault_worker/reminder_command.h"

#include <gtest/gtest.h>

#include "desktop_vault_worker/graph_command.h"
#include "projection_fixture.h"
#include "vardle_domain/iso8601.h"
#include "worker_harness.h"

using namespace qavro::vault_worker;
using namespace qavro::vault_worker::test;
using vardle::Json;

namespace {

vardle::worker::Outcome<ReminderAnswer> reminders(ClientHarness& harness, const std::string& vaultPath,
                                                  const std::optional<std::string>& signature) {
  // Empty until the callback fills it, which is what ends the loop below. The callback writes to
  // this local, so the function must not return before it has run.
  std::optional<vardle::worker::Outcome<ReminderAnswer>> answer;
  remindersInWorker(
      harness.client, reminderArguments(vaultPath, "Europe/Berlin", {"meeting"}, signature),
      [&](vardle::worker::Outcome<ReminderAnswer> outcome) { answer.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return answer.has_value(); });
  return std::move(*answer);
}

void loadGraph(ClientHarness& harness, GraphClientCache& cache, const ProjectionVault& vault) {
  std::optional<vardle::worker::Outcome<GraphLoad>> loaded;
  graphInWorker(harness.client, cache, vault.path(), vault.cache,
                [&](vardle::worker::Outcome<GraphLoad> outcome) { loaded.emplace(std::move(outcome)); });
  harness.loop.runUntil([&] { return loaded.has_value(); });
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  ASSERT_TRUE(loaded->ok());
}

}  // namespace

TEST(ReminderCommand, AnswersNothingBeforeTheGraphThenTheListThenOnlyTheSignatureUntilForget) {
  ProjectionVault vault;
  // Thirty hours ahead of the clock, cut to whole seconds, so that the meeting lies in the future
  // whenever the test runs.
  const std::string starts = vardle::iso8601::writeUtc(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(30));
  // The callback drops the document it is given and returns a meeting note instead; add() takes
  // the id from the returned state, so meetingId is the note's.
  const std::string meetingId = vault.add("document", 5, [&](Json) {
    Json state = vardle::testkit::meetingNoteState(1, 5);
    Json data = state["data"];
    Json meeting = data["meeting"];
    meeting.mutableObject().set("when", Json::object({{"kind", "timed"},
                                                      {"startsAt", Json(starts)},
                                                      {"endsAt", Json()},
                                                      {"timeZone", "Europe/Berlin"}}));
    data.mutableObject().set("meeting", meeting);
    data.mutableObject().set("documentType", "meeting");
    state.mutableObject().set("data", data);
    return state;
  });
  ClientHarness harness;
  const auto before = reminders(harness, vault.path(), std::nullopt);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before.get().signature);
  EXPECT_FALSE(before.get().occurrences);

  GraphClientCache cache;
  loadGraph(harness, cache, vault);
  const auto first = reminders(harness, vault.path(), std::nullopt);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first.get().signature);
  ASSERT_TRUE(first.get().occurrences);
  ASSERT_EQ(first.get().occurrences->size(), 1u);
  EXPECT_EQ(first.get().occurrences->front()->id, "automatic:" + meetingId);
  EXPECT_TRUE(first.get().occurrences->front()->meeting);

  // The absent list means "unchanged", not "no reminders": the caller goes on using the one it
  // has.
  const auto confirmed = reminders(harness, vault.path(), first.get().signature);
  ASSERT_TRUE(confirmed.ok());
  EXPECT_EQ(confirmed.get().signature, first.get().signature);
  EXPECT_FALSE(confirmed.get().occurrences);

  harness.call("forget", {Json(vault.path())});
  // The signature was current a moment ago, but with the graph forgotten there is nothing left to
  // confirm it against.
  const auto forgotten = reminders(harness, vault.path(), first.get().signature);
  ASSERT_TRUE(forgotten.ok());
  EXPECT_FALSE(forgotten.get().signature);
}

TEST(ReminderCommand, MistypedArgumentsFail) {
  ClientHarness harness;
  // Built by hand with three values, where reminderArguments takes four.
  const auto outcome = harness.call("reminders", {Json("/v"), Json("UTC"), Json("meeting")});
  EXPECT_EQ(failureOf(outcome).second, kInvalidArguments);
}
