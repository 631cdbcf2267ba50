/*
 * Checks what a history thinning plan removes, keeps and waits for, without applying one. Two
 * kinds of vault feed the tests: a ThinningVault edited day by day, and a HandWrittenVault whose
 * revisions are built directly with chosen timestamps, so that delta chains, merges and conflicts
 * get an exact shape. The tests write history first, then plan as of a later morning and compare
 * the plan with hashes or states noted while writing. A plan without a status is ready to run; a
 * set status says why nothing is removed.
 */
#include "vardle_storage/history/thinning_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "history/thinning_test_support.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/document_delta.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/history/replica_ack.h"
#include "vardle_storage/history/thinning_run.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"

using namespace vardle;
using thinning_plan::planHistoryThinning;
using thinning_plan::ThinningPlan;
using thinning_test::morningOf;
using thinning_test::ThinningVault;

namespace {

std::vector<std::string> removedIds(const ThinningPlan& plan) {
  std::vector<std::string> ids;
  for (const Json& entry : plan.removedTransactions)
    ids.push_back(entry["transactionId"].asString());
  return ids;
}

// Flattens to a set, so comparisons ignore order and a hash listed twice counts once;
// removedRevisionCount() is checked separately where the number matters.
std::set<std::string> removedRevisions(const ThinningPlan& plan) {
  std::set<std::string> hashes;
  for (const Json& entry : plan.removedTransactions)
    for (const Json& hash : entry["revisions"].asArray())
      hashes.insert(hash.asString());
  return hashes;
}

// Needs an object with at least one head, since front() of an empty list is undefined. With
// concurrent heads it returns just the first, so it suits linear histories.
std::string headOf(const ThinningVault& vault, const std::string& id) {
  return vault.graph()->heads(id).front()->revisionHash();
}

// A document created and then edited: `edits` retitles a day, one list of
// head revision hashes per day.
struct EditedDocument {
  std::string id;
  std::vector<std::vector<std::string>> versions;
};

// Notes the head after each edit, so versions[d][e] is the hash left by edit e of the d-th day.
// With {5, 1} the first day gets a creation and four retitles, the second day one retitle. Index 0
// is `firstDay`, so the vault's day 1 is versions[0].
EditedDocument editOverDays(ThinningVault& vault, const std::vector<int>& edits, int firstDay = 1) {
  EditedDocument document;
  for (std::size_t day = 0; day < edits.size(); ++day) {
    vault.onDay(firstDay + static_cast<int>(day));
    // Added before the day's edits, so a day with 0 edits keeps an empty list and indexes stay in
    // step with days.
    document.versions.emplace_back();
    for (int edit = 0; edit < edits[day]; ++edit) {
      if (document.id.empty()) {
        document.id = vault.createDocument("v0");
      } else {
        vault.retitle(document.id, "d" + std::to_string(day) + "e" + std::to_string(edit));
      }
      document.versions.back().push_back(headOf(vault, document.id));
    }
  }
  return document;
}

// Fetches the graph at each call, so the plan sees what the test has written since the last one.
ThinningPlan planAt(ThinningVault& vault, int day, int retentionDays = 1, std::set<std::string> pins = {},
                    const std::string& replica = "a") {
  auto graph = vault.graph();
  return planHistoryThinning(vault.vault(), *graph, pins, morningOf(day), vault.replicaId(replica),
                             retentionDays, *vardle::FileSystem::posix());
}

TEST(ThinningPlanning, KeepsTheLastVersionOfEachOldDay) {
  ThinningVault vault;
  const EditedDocument document = editOverDays(vault, {5, 1});
  const ThinningPlan plan = planAt(vault, 10);
  // The streamed dereference is evaluated only when the assertion fails, which is when a status
  // exists.
  ASSERT_FALSE(plan.status) << *plan.status;
  // Day 10 is 2026-03-11, and one day of retention puts the cutoff at 2026-03-10, after both days
  // with edits.
  EXPECT_EQ(plan.cutoffDay, "2026-03-10");
  const std::vector<std::string>& firstDay = document.versions[0];
  // The first day has five versions and loses four; its fifth and the second day's one version
  // stay as the last of their days.
  EXPECT_EQ(removedRevisions(plan), std::set<std::string>(firstDay.begin(), firstDay.begin() + 4));
  EXPECT_EQ(plan.removedRevisionCount(), 4);
  ASSERT_EQ(plan.removedTransactions.size(), 4u);
  EXPECT_EQ(plan.removedTransactions[0]["day"], Json("2026-03-02"));
  // The day tip skips the four removed versions: its parent was the fourth.
  ASSERT_EQ(plan.kept.size(), 1u);
  EXPECT_EQ(plan.kept[0]["revisionHash"], Json(firstDay[4]));
  // The removals reach back to the creation, so no ancestor survives. The second day's version
  // still has its parent and needs no entry in `kept`.
  EXPECT_EQ(plan.kept[0]["ancestors"], Json::array());
  const std::vector<std::string> ids = removedIds(plan);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(ThinningPlanning, CutoffFollowsRetentionAndTheEarliestAcknowledgedDay) {
  ThinningVault vault;
  const EditedDocument document = editOverDays(vault, {3, 3, 3});
  // Another replica that acknowledged up to day 3 and then stopped.
  vault.writer("b");
  auto graph = vault.graph();
  // Written before the edit of day 5, so that b's acknowledged history ends on day 3.
  ASSERT_TRUE(
      replica_ack::writeReplicaAck(vault.vault(), *graph, vault.replicaId("b"), {}, {}, vault.sources()));
  vault.onDay(5);
  vault.retitle(document.id, "later");

  // The earlier of two days wins. Day 30 is 2026-03-31: minus 7 is 03-24, later than b's 03-04, so
  // b decides; minus 28 is 03-03, so retention decides.
  EXPECT_EQ(planAt(vault, 30, 7).cutoffDay, "2026-03-04");   // b's last day
  EXPECT_EQ(planAt(vault, 30, 28).cutoffDay, "2026-03-03");  // retention alone is earlier
  // Thinning stops before b's last day: only days 1 and 2 thin.
  EXPECT_EQ(planAt(vault, 30, 7).removedRevisionCount(), 4);

  // A transaction of b's last day arrives later: b's digest no longer matches.
  vault.onDay(3);
  vault.retitle(document.id, "late");
  const ThinningPlan waiting = planAt(vault, 30, 7);
  // A digest that no longer fits makes the plan wait for its writer instead of falling back to an
  // earlier cutoff.
  EXPECT_EQ(waiting.status, "unconfirmed");
  EXPECT_EQ(waiting.waitingFor, std::vector<std::string>{vault.replicaId("b")});
  EXPECT_FALSE(waiting.cutoffDay);
}

TEST(ThinningPlanning, WaitsForEveryKnownReplicaThatIsNotRetired) {
  ThinningVault vault;
  editOverDays(vault, {3});
  // Writing makes b known while it has acknowledged nothing, so a's plan has to wait.
  vault.createDocument("von b", "b");
  ThinningPlan plan = planAt(vault, 10);
  EXPECT_EQ(plan.status, "unconfirmed");
  EXPECT_EQ(plan.waitingFor, std::vector<std::string>{vault.replicaId("b")});

  // A loose folder alone makes a replica known.
  std::filesystem::create_directories(vault.vault() + "/revisions/loose/zz-tablet");
  plan = planAt(vault, 10);
  EXPECT_EQ(plan.waitingFor, (std::vector<std::string>{vault.replicaId("b"), "zz-tablet"}));

  // Retired by anyone: no longer required.
  auto graph = vault.graph();
  // One call settles both: b confirms the history, and its retired set takes zz-tablet off the
  // list.
  ASSERT_TRUE(replica_ack::writeReplicaAck(vault.vault(), *graph, vault.replicaId("b"), {}, {"zz-tablet"},
                                           vault.sources()));
  plan = planAt(vault, 10);
  EXPECT_TRUE(plan.waitingFor.empty());
  EXPECT_EQ(plan.status, "nothing");        // b's last day is the first day:
  EXPECT_EQ(plan.cutoffDay, "2026-03-02");  // nothing before it
}

TEST(ThinningPlanning, KeepsPinnedAndShownRevisionsAndTheirTransactions) {
  ThinningVault vault;
  // day[0] to day[3] are the candidates for removal, day[4] is the last of its day. The checks
  // below take candidates away one reason at a time.
  const EditedDocument document = editOverDays(vault, {5, 1});
  const std::vector<std::string>& day = document.versions[0];

  // A local pin and a pin of another replica's acknowledgement.
  vault.writer("b");
  auto graph = vault.graph();
  // b pins day[2] and planAt is given day[1], which leaves candidates 0 and 3.
  replica_ack::writeReplicaAck(vault.vault(), *graph, vault.replicaId("b"), {day[2]}, {}, vault.sources());
  ThinningPlan plan = planAt(vault, 10, 1, {day[1]});
  EXPECT_EQ(plan.cutoffDay, "2026-03-03");  // b's last day
  EXPECT_EQ(removedRevisions(plan), (std::set<std::string>{day[0], day[3]}));

  // The copy on disk shows an old version (as after a hand edit of the file).
  const std::string copyPath = vault.vault() + "/documents/" + document.id + ".json";
  // Changed directly on disk, so no new revision enters the history and the shown hash is the one
  // difference.
  Json copy = strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), copyPath);
  copy.mutableObject().set("displayRevisionHash", Json(day[0]));
  testkit::writeJsonFile(copyPath, copy);
  plan = planAt(vault, 10, 1, {day[1]});
  EXPECT_EQ(removedRevisions(plan), std::set<std::string>{day[3]});

  plan = planAt(vault, 10, 1, {day[1], day[3]});
  EXPECT_EQ(plan.status, "nothing");
  EXPECT_EQ(plan.cutoffDay, "2026-03-03");
}

TEST(ThinningPlanning, ReportsAnIncompleteGraph) {
  ThinningVault vault;
  editOverDays(vault, {3});
  // The issue is given to the graph that is handed in, so planning stops on what the graph
  // reports. Both this status and `unconfirmed` come without a cutoff; the empty waitingFor tells
  // them apart.
  auto graph = thinning_test::withIssue(*vault.graph(), "invalid_pack");
  const ThinningPlan plan = planHistoryThinning(vault.vault(), *graph, {}, morningOf(10), vault.replicaId(),
                                                1, *vardle::FileSystem::posix());
  EXPECT_EQ(plan.status, "incomplete");
  EXPECT_TRUE(plan.waitingFor.empty());
  EXPECT_FALSE(plan.cutoffDay);
}

// Hand-written histories of one replica, each revision on a chosen day.
class HandWrittenVault : public ::testing::Test {
 protected:
  // "2025-04-01" + `day` days, at `hour`:00 UTC.
  static std::string stamp(int day, int hour = 10) {
    using namespace std::chrono;
    // Adding days to sys_days rolls over months: day 48 becomes 2025-05-19.
    const year_month_day date(sys_days(year(2025) / April / 1) + days(day));
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:00:00.000Z", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hour);
    return text;
  }

  // Works on a copy, so the caller's state can still serve as the base of a delta. updatedAt is
  // what places the version on its day.
  static Json version(const Json& state, const std::string& title, const std::string& at) {
    Json next = state;
    Json data = next["data"];
    data.mutableObject().set("title", Json(title));
    next.mutableObject().set("data", std::move(data));
    next.mutableObject().set("updatedAt", Json(at));
    return next;
  }

  // Commits `revision` as a transaction of its own; returns its hash.
  std::string commit(const Json& revision) {
    folder.commit({revision});
    return revision["revisionHash"].asString();
  }
  // `base` and `baseState` must belong to the same revision: the change is computed from the state
  // and refers to the hash.
  std::string delta(const std::string& base, const Json& baseState, const Json& state,
                    std::vector<std::string> parents = {}) {
    return commit(testkit::deltaRevision(base, baseState, state, folder.author(), std::move(parents)));
  }

  // Counts from 2026-03-01, not from the 2025-04-01 of stamp(). planFor(400) plans as of
  // 2027-04-05, so the hand-stamped versions all lie before the cutoff.
  ThinningPlan planFor(int day) {
    auto graph = open();
    return planHistoryThinning(folder.directory(), *graph, {}, morningOf(0) + std::chrono::hours(24) * day,
                               folder.replicaId(), 1, *vardle::FileSystem::posix());
  }
  std::shared_ptr<VaultGraph> open() { return testkit::openGraph(folder.directory()); }

  // The result points into plan.kept, so the plan must outlive it. It is null when the plan has no
  // entry for `hash`, hence the assertions before it is used.
  const Json* keptEntry(const ThinningPlan& plan, const std::string& hash) {
    for (const Json& entry : plan.kept)
      if (entry["revisionHash"] == Json(hash)) return &entry;
    return nullptr;
  }

  // A delta chain of `links` versions, one a day, then two versions on the
  // next day: the first goes, the second is rebuilt through an anchor.
  // Returns the head and the last version of the chain.
  std::pair<std::string, std::string> chainThenRemovedBase(int links) {
    Json state = folder.newDocument(2);
    state.mutableObject().set("createdAt", Json(stamp(0)));
    state = version(state, "v0", stamp(0));
    std::string hash = commit(testkit::snapshotRevision(state, {}, folder.author()));
    // One version a day makes each link the last of its day, so the chain itself survives.
    for (int link = 1; link <= links; ++link) {
      const Json next = version(state, "v" + std::to_string(link), stamp(link));
      hash = delta(hash, state, next);
      state = next;
    }
    // Both versions fall on day links + 1, an hour apart. `kept` is a delta on `gone`, so it loses
    // its base when `gone` is removed.
    const Json gone = version(state, "gone", stamp(links + 1, 10));
    const std::string goneHash = delta(hash, state, gone);
    const Json kept = version(gone, "kept", stamp(links + 1, 11));
    return {delta(goneHash, gone, kept), hash};
  }

  // Must come before `folder`, whose initializer uses it; members are destroyed in reverse, so the
  // vault folder object goes first.
  storage_test::ScratchDirectory scratch;
  testkit::VaultFolder folder{scratch / "vault"};
};

TEST_F(HandWrittenVault, AnchorIsADeltaOnTheSurvivingAncestorBelowTheChainLimit) {
  // The ancestor sits 47 deltas above its snapshot, so an anchor on it is the 48th delta and still
  // fits.
  const auto [head, ancestor] = chainThenRemovedBase(47);
  const ThinningPlan planned = planFor(400);
  ASSERT_FALSE(planned.status) << *planned.status;
  EXPECT_EQ(planned.removedRevisionCount(), 1);
  const Json* entry = keptEntry(planned, head);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)["ancestors"], Json::array({ancestor}));
  EXPECT_EQ((*entry)["anchor"]["base"], Json(ancestor));
  EXPECT_EQ((*entry)["anchor"]["payload"]["kind"], Json("document_delta"));
  // The anchor rebuilds the exact state.
  auto graph = open();
  const Json rebuilt = document_delta::applyDocumentDelta((*graph->states().find(ancestor))->state(),
                                                          (*entry)["anchor"]["payload"]);
  EXPECT_EQ(Json(canonical::jsonHash(rebuilt)), (*graph->states().find(head))->revision()["stateHash"]);
}

TEST_F(HandWrittenVault, AnchorIsASnapshotAtTheChainLimit) {
  // One link more than in the test above: a delta would be the 49th in its chain, so the anchor
  // holds the whole state and its base is null.
  const auto [head, ancestor] = chainThenRemovedBase(48);
  const ThinningPlan planned = planFor(400);
  const Json* entry = keptEntry(planned, head);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)["anchor"]["base"], Json());
  EXPECT_EQ((*entry)["anchor"]["payload"]["kind"], Json("snapshot"));
  auto graph = open();
  EXPECT_EQ(Json(canonical::jsonHash((*entry)["anchor"]["payload"]["state"])),
            (*graph->states().find(head))->revision()["stateHash"]);
}

// A document of two plain paragraphs on day 0, so that dropping one leaves a
// valid document.
Json twoParagraphs(testkit::VaultFolder& folder, const std::string& at) {
  const std::string first = folder.nextId();
  const std::string second = folder.nextId();
  Json root =
      history_test::document(folder.nextId(), {first, second},
                             {history_test::block(first, "eins"), history_test::block(second, "zwei")});
  root.mutableObject().set("createdAt", Json(at));
  root.mutableObject().set("updatedAt", Json(at));
  return root;
}

TEST_F(HandWrittenVault, AMergedAncestryGetsASnapshotAnchor) {
  const Json root = version(twoParagraphs(folder, stamp(0)), "root", stamp(0));
  const std::string rootHash = commit(testkit::snapshotRevision(root, {}, folder.author()));
  // The two branches leave the root on separate days, so each is the last version of its day and
  // survives.
  const Json left = version(root, "left", stamp(1));
  const std::string leftHash = delta(rootHash, root, left);
  const Json right = version(root, "right", stamp(2));
  const std::string rightHash = delta(rootHash, root, right);
  // The merge goes; its child stays.
  const Json merged = version(left, "merged", stamp(3, 10));
  const std::string mergedHash =
      commit(testkit::snapshotRevision(merged, {leftHash, rightHash}, folder.author()));
  const Json after = version(merged, "after", stamp(3, 11));
  const std::string head = delta(mergedHash, merged, after);

  const ThinningPlan planned = planFor(400);
  ASSERT_FALSE(planned.status) << *planned.status;
  EXPECT_EQ(removedRevisions(planned), std::set<std::string>{mergedHash});
  const Json* entry = keptEntry(planned, head);
  ASSERT_NE(entry, nullptr);
  // The plan lists ancestors in sorted order, not in the order of the merge's parents. With two
  // survivors there is no single base for a delta, hence the snapshot.
  std::vector<std::string> both{leftHash, rightHash};
  std::sort(both.begin(), both.end());
  EXPECT_EQ((*entry)["ancestors"], Json::array({both[0], both[1]}));
  EXPECT_EQ((*entry)["anchor"]["payload"]["kind"], Json("snapshot"));
}

TEST_F(HandWrittenVault, CollectsTheBlocksRemovedDeltasDeleted) {
  const Json root = version(twoParagraphs(folder, stamp(0)), "root", stamp(0));
  const std::string rootHash = commit(testkit::snapshotRevision(root, {}, folder.author()));
  // `shorter` drops the block at 10:00 and is superseded at 11:00, so the delta holding the
  // deletion goes; the plan has to carry the block id on.
  const auto [shorter, dropped] = thinning_test::withoutLastBlock(version(root, "shorter", stamp(1, 10)));
  const std::string shorterHash = delta(rootHash, root, shorter);
  const std::string head = delta(shorterHash, shorter, version(shorter, "head", stamp(1, 11)));

  const ThinningPlan planned = planFor(400);
  ASSERT_FALSE(planned.status) << *planned.status;
  EXPECT_EQ(planned.deletedBlocks.at(root["id"].asString()), std::vector<std::string>{dropped});
  const Json* entry = keptEntry(planned, head);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)["anchor"]["base"], Json(rootHash));
}

TEST_F(HandWrittenVault, LeavesObjectsInConflictWhole) {
  Json root = folder.newDocument(2);
  root.mutableObject().set("createdAt", Json(stamp(0)));
  root = version(root, "root", stamp(0, 8));
  const std::string rootHash = commit(testkit::snapshotRevision(root, {}, folder.author()));
  const Json middle = version(root, "middle", stamp(0, 9));
  const std::string middleHash = delta(rootHash, root, middle);
  // Two children of one parent give the document two heads. In a linear history root and middle
  // would go, being superseded on day 0.
  delta(middleHash, middle, version(middle, "one", stamp(0, 10)));
  delta(middleHash, middle, version(middle, "two", stamp(0, 11)));
  EXPECT_EQ(open()->heads(root["id"].asString()).size(), 2u);
  EXPECT_EQ(planFor(400).status, "nothing");
}

TEST_F(HandWrittenVault, NeverRemovesTheGenesisTransaction) {
  // Both genesis revisions are superseded on their own day.
  const Json settings = folder.genesisStates().settings;
  const Json inbox = folder.genesisStates().inbox;
  // The first 11 characters are the date and its "T", so only the time changes:
  // 2025-04-01T10:00:00.000Z would become 2025-04-01T23:00:00.000Z.
  const std::string later = settings["updatedAt"].asString().substr(0, 11) + "23:00:00.000Z";
  Json newerSettings = settings;
  newerSettings.mutableObject().set("updatedAt", Json(later));
  Json newerInbox = inbox;
  newerInbox.mutableObject().set("updatedAt", Json(later));
  // One transaction supersedes both genesis revisions, so neither is a head or the last of its
  // day, and being genesis is what keeps them.
  folder.commit({testkit::snapshotRevision(newerSettings, {folder.settingsRevisionHash()}, folder.author()),
                 testkit::snapshotRevision(newerInbox, {folder.inboxRevisionHash()}, folder.author())});
  const ThinningPlan planned = planFor(400);
  EXPECT_EQ(planned.status, "nothing");
}

}  // namespace
