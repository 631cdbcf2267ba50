/*
 * Runs history thinning on vault folders and checks that the heads stay byte for byte the same
 * while superseded transactions leave the disk. A run acknowledges, plans, publishes a record of
 * what goes, then deletes loose files and rewrites packs. The tests enter at different points: the
 * whole run, a plan applied later, or the record alone. Some cut the power, fail single calls or
 * let another replica write in between. expectIntact compares with head texts noted earlier, so
 * these must be read before the step under test and again after new edits.
 */
#include "vardle_storage/history/thinning_run.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/thinning_test_support.h"
#include "packs/revision_packing.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/history/replica_ack.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_testkit/faulty_file_system.h"
#include "vardle_testkit/forwarding_file_system.h"
#include "vardle_testkit/replica_writes.h"
#include "vardle_testkit/vault_fixture.h"
#include "vardle_testkit/writer_sources.h"
#include "writer_test_support.h"

using namespace vardle;
using history_thinning::ThinningSources;
using storage_test::expectFormatError;
using storage_test::filesBelow;
using testkit::FaultyFileSystem;
using testkit::runHistoryThinning;
using thinning_test::morningOf;
using thinning_test::ThinningVault;

namespace {

// Two documents edited over three days, one of them losing a block, so that
// most transactions can go and some kept deltas need anchors.
void writeHistory(ThinningVault& vault, const std::string& replica = "a") {
  std::vector<std::string> ids;
  vault.onDay(1);
  for (int n = 0; n < 2; ++n)
    ids.push_back(vault.createDocument("Dokument " + std::to_string(n), replica));
  // Day 1 ends with three versions per document, so two of each go; day 2 has two, so one goes.
  // With the lines after the loop, day 3 has four versions of the first document and two of the
  // second, so three and one go: ten removals in all.
  for (int day = 1; day <= 3; ++day) {
    vault.onDay(day);
    for (int edit = 0; edit < 2; ++edit)
      for (const std::string& id : ids)
        vault.retitle(id, "Tag " + std::to_string(day) + " Fassung " + std::to_string(edit), replica);
  }
  vault.onDay(3);
  // The version without the block is superseded by the next retitle on the same day, so the delta
  // that deleted the block is among the removals and the head loses its base.
  vault.dropLastBlock(ids[0], replica);
  vault.retitle(ids[0], "zuletzt", replica);
}

// Thinning as of day 20 with a retention of one day.
ThinningSources sourcesOnDay20(const ThinningVault& vault, std::shared_ptr<FileSystem> files = nullptr) {
  // Day 20 is 2026-03-21, so the cutoff is 2026-03-20 and days 1 to 3 are old. A null `files`
  // keeps the file system that came with the vault's sources.
  ThinningSources sources = vault.sources();
  sources.clock = std::make_shared<worker::ManualClock>(morningOf(20));
  if (files) sources.fileSystem = std::move(files);
  return sources;
}

// Goes through the whole run, acknowledgement included. A run that waits or finds nothing to do
// answers with a status, not an exception.
Json thin(ThinningVault& vault, std::shared_ptr<FileSystem> files = nullptr,
          const std::string& replica = "a") {
  return runHistoryThinning(vault.vault(), vault.local(replica), vault.replicaId(replica), 1,
                            sourcesOnDay20(vault, std::move(files)));
}

// Applies `plan` in a write transaction of replica "a".
thinning_run::ThinningResult applyAsA(ThinningVault& vault, const VaultGraph& graph,
                                      const thinning_plan::ThinningPlan& plan, std::int64_t retentionDays,
                                      const ThinningSources& sources = testkit::realThinningSources()) {
  // Plan and graph come from the caller, so a test can change the vault between planning and
  // applying.
  WriteTransaction transaction = vault.writer("a").beginWrite();
  return thinning_run::applyHistoryThinning(transaction, graph, plan, retentionDays, sources);
}

// Uses the same day and retention as thin(), but stops at the plan, so the caller can inspect it,
// publish its record or apply it late.
thinning_plan::ThinningPlan planOnDay20(ThinningVault& vault, VaultGraph& graph) {
  return thinning_plan::planHistoryThinning(vault.vault(), graph, {}, morningOf(20), vault.replicaId(), 1,
                                            *vardle::FileSystem::posix());
}

void expectIntact(const std::string& vault, const std::map<std::string, std::string>& heads) {
  // Opens the folder anew, so the check covers what is on disk and not a graph in memory. front()
  // is evaluated only on failure, when there is an issue to print.
  const auto graph = testkit::openGraph(vault);
  EXPECT_TRUE(graph->issues().empty()) << graph->issues().front();
  EXPECT_TRUE(graph->unresolved().empty());
  EXPECT_EQ(ThinningVault::headTexts(*graph), heads);
}

TEST(ThinningRun, RemovesIntermediateHistoryAndKeepsEveryHeadByteIdentical) {
  ThinningVault vault;
  writeHistory(vault);
  // Held past the run: its transactions and thinning index give the digests from before, to be
  // compared with those taken afterwards.
  const auto before = vault.graph();
  const auto heads = ThinningVault::headTexts(*before);
  const std::size_t transactionsBefore = before->transactions().size();

  const Json result = thin(vault);
  ASSERT_EQ(result["status"], Json("thinned")) << result.dump();
  EXPECT_EQ(result["cutoffDay"], Json("2026-03-20"));
  const auto after = vault.graph();
  EXPECT_EQ(static_cast<std::size_t>(result["removedTransactions"].asInt()),
            transactionsBefore - after->transactions().size());
  // writeHistory leaves ten superseded versions, so a run that skipped the days' intermediate
  // versions in part would fall short here.
  EXPECT_GT(result["removedTransactions"].asInt(), 8);
  EXPECT_GT(result["freedBytes"].asInt(), 0);
  expectIntact(vault.vault(), heads);

  // The removed transactions' days still count; the vault declares the feature.
  EXPECT_EQ(replica_ack::dayDigests(after->transactions(), *after->thinning()),
            replica_ack::dayDigests(before->transactions(), *before->thinning()));
  const Json manifest =
      strict_json::readVaultJsonFile(*vardle::FileSystem::posix(), vault.vault() + "/workspace.json");
  EXPECT_EQ(manifest["requiredFeatures"], Json::array({"history-thinning-v1"}));
  EXPECT_EQ(filesBelow(vault.vault() + "/revisions/thinning").size(), 1u);

  // Nothing is left to thin, and the freed bytes are the files that went.
  EXPECT_EQ(thin(vault)["status"], Json("nothing"));
}

// The thinning records have one reader with one limit: a record at the limit
// is read, one a byte larger is an invalid record (sizes as the file system
// claims them; the record itself stays small).
TEST(ThinningRun, ARecordAtTheLimitIsReadAndOneByteMoreIsInvalid) {
  ThinningVault vault;
  writeHistory(vault);
  ASSERT_EQ(thin(vault)["status"], Json("thinned"));
  const std::string vaultId = vault.graph()->vaultId();
  const std::string records = history_thinning::thinningDirectory(vault.vault());
  const struct {
    std::size_t claimed;
    std::size_t records;
    std::vector<std::string> issues;
  } cases[] = {
      {history_thinning::kRecordMaxBytes, 1, {}},
      {history_thinning::kRecordMaxBytes + 1, 0, {history_thinning::kInvalidThinningRecord}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claimed);
    testkit::ClaimedSizes files(records, c.claimed);
    // A record over the limit ends up in the index's issues and adds no entry; reading does not
    // throw, so the caller has to look at the issues.
    const auto index = history_thinning::readThinningIndex(vault.vault(), vaultId, files);
    EXPECT_EQ(index->records.size(), c.records);
    EXPECT_EQ(index->issues, c.issues);
  }
}

TEST(ThinningRun, FreedBytesCountDeletedFilesMinusReplacementPacks) {
  ThinningVault vault;
  writeHistory(vault);
  const auto graph = vault.graph();
  const auto heads = ThinningVault::headTexts(*graph);
  const thinning_plan::ThinningPlan plan = planOnDay20(vault, *graph);
  ASSERT_FALSE(plan.status);
  // These ids sort the loose files below and, after the run, show that the rewritten pack holds
  // none of them.
  std::set<std::string> removed;
  for (const Json& entry : plan.removedTransactions)
    removed.insert(entry["transactionId"].asString());

  // One pack of removed transactions only, one mixed pack; their loose files go.
  const std::string loose = vault.vault() + "/revisions/loose/" + vault.replicaId();
  std::vector<std::string> onlyRemoved;
  std::vector<std::string> mixed;
  int mixedKept = 0;
  for (const std::string& name : filesBelow(loose)) {
    const std::string path = loose + "/" + name;
    // Cutting 5 characters strips ".json" and leaves the transaction id. Up to five kept files go
    // to `mixed`, the first three removed ones to `onlyRemoved`, and further removed ones to
    // `mixed` while it holds fewer than ten. Removed files beyond that stay loose.
    if (!removed.contains(name.substr(0, name.size() - 5))) {
      if (mixedKept++ < 5) mixed.push_back(path);
    } else if (onlyRemoved.size() < 3) {
      onlyRemoved.push_back(path);
    } else if (mixed.size() < 10) {
      mixed.push_back(path);
    }
  }
  std::map<std::string, std::int64_t> packSizes;
  for (const auto* sources : {&onlyRemoved, &mixed}) {
    const std::string pack = revision_pack::writeRevisionPack(
        *FileSystem::posix(), vault.vault(), graph->vaultId(), *sources, graph->transactions());
    // Sizes are noted now because the run is expected to delete both packs.
    packSizes[pack] = static_cast<std::int64_t>(std::filesystem::file_size(pack));
    // With the loose copies gone, the packs are the one place holding these transactions, so a
    // kept one dropped while rewriting the mixed pack would damage the history that expectIntact
    // opens.
    for (const std::string& path : *sources)
      std::filesystem::remove(path);
  }
  // Measured after packing and over removed transactions alone: these are the loose files the run
  // has to delete. Kept ones stay on disk and free nothing.
  std::int64_t looseBytes = 0;
  for (const std::string& name : filesBelow(loose))
    if (removed.contains(name.substr(0, name.size() - 5)))
      looseBytes += static_cast<std::int64_t>(std::filesystem::file_size(loose + "/" + name));

  const Json result = thin(vault);
  ASSERT_EQ(result["status"], Json("thinned")) << result.dump();
  expectIntact(vault.vault(), heads);
  const std::vector<std::string> packs = filesBelow(vault.vault() + "/revisions/packs");
  // The pack of removed transactions goes without a successor, and the mixed one gives way to a
  // pack under a new name, so one file is left.
  ASSERT_EQ(packs.size(), 1u);
  const std::string replacement = vault.vault() + "/revisions/packs/" + packs[0];
  EXPECT_FALSE(packSizes.contains(replacement));
  std::int64_t oldPacks = 0;
  for (const auto& [path, size] : packSizes)
    oldPacks += size;
  // If the loose files took 2 KB, the old packs 3 KB and 10 KB and the replacement 5 KB, the run
  // would have to report 2 + 13 - 5 = 10 KB.
  EXPECT_EQ(result["freedBytes"].asInt(),
            looseBytes + oldPacks - static_cast<std::int64_t>(std::filesystem::file_size(replacement)));
  for (const auto& [id, bytes] :
       revision_pack::readRevisionPackBytes(*FileSystem::posix(), replacement, graph->vaultId()))
    EXPECT_FALSE(removed.contains(id)) << id;
}

TEST(ThinningRun, LeavesALooseFileThatHoldsAnotherTransaction) {
  ThinningVault vault;
  writeHistory(vault);
  const auto graph = vault.graph();
  const thinning_plan::ThinningPlan plan = planOnDay20(vault, *graph);
  ASSERT_FALSE(plan.status);
  const std::string loose = vault.vault() + "/revisions/loose/" + vault.replicaId() + "/";
  const std::string victim = plan.removedTransactions[0]["transactionId"].asString();
  const std::string other = plan.removedTransactions[1]["transactionId"].asString();
  // A stray copy of another transaction under the removed one's name, in a folder of its own.
  std::filesystem::create_directories(loose + "stray");
  // Name and content disagree: the name is that of a removed transaction, the content that of
  // another. Deleting by name alone would take this file, so it must survive even though both
  // transactions are in the plan.
  std::filesystem::copy_file(loose + other + ".json", loose + "stray/" + victim + ".json");
  applyAsA(vault, *graph, plan, 1, sourcesOnDay20(vault));
  EXPECT_TRUE(std::filesystem::exists(loose + "stray/" + victim + ".json"));
  EXPECT_FALSE(std::filesystem::exists(loose + victim + ".json"));
}

TEST(ThinningRun, ACommitAfterPlanningStopsTheRunBeforeTheRecord) {
  ThinningVault vault;
  writeHistory(vault);
  const auto graph = vault.graph();
  const thinning_plan::ThinningPlan plan = planOnDay20(vault, *graph);
  ASSERT_FALSE(plan.status);
  vault.onDay(19);
  // Moves the head of an object the plan knows. `graph` still shows the state at planning time, so
  // the two no longer agree.
  vault.retitle(graph->currentDocumentHeads().keys().back(), "mittendrin");
  expectFormatError([&] { applyAsA(vault, *graph, plan, 1, sourcesOnDay20(vault)); },
                    vault_messages::kThinningChangedCurrentVersion);
  // Adds an object the plan has not seen. The retitle above is still in place, so this also shows
  // that a change in the set of objects is reported ahead of a moved head.
  vault.createDocument("neu");
  expectFormatError([&] { applyAsA(vault, *graph, plan, 1, sourcesOnDay20(vault)); },
                    vault_messages::kThinningChangedObjects);
  // Both refusals came before a record was published, so no transaction counts as removed.
  EXPECT_FALSE(std::filesystem::exists(vault.vault() + "/revisions/thinning"));
  try {
    // A default plan has nothing to remove and is refused with a StateError, unlike the two cases
    // above. ADD_FAILURE is reached when nothing is thrown.
    applyAsA(vault, *graph, thinning_plan::ThinningPlan{}, 1);
    ADD_FAILURE();
  } catch (const StateError& error) {
    EXPECT_STREQ(error.what(), vault_messages::kNothingToThin);
  }
}

TEST(ThinningRun, AcknowledgesEvenWhenThinningIsOffOrWaiting) {
  ThinningVault vault;
  writeHistory(vault);
  const std::string acks = vault.vault() + "/revisions/acks/" + vault.replicaId();
  // A retention of 0 switches thinning off, but the acknowledgement is written all the same,
  // because other replicas wait for it before they thin.
  EXPECT_EQ(runHistoryThinning(vault.vault(), vault.local("a"), vault.replicaId(), 0, vault.sources()),
            Json::object({{"status", "off"}}));
  EXPECT_EQ(filesBelow(acks).size(), 1u);

  vault.createDocument("von b", "b");
  // b has written but not acknowledged, so a waits for it. The comparison covers the whole object,
  // so cutoffDay has to be there as null and not be left out.
  const Json waiting = thin(vault);
  EXPECT_EQ(waiting, Json::object({{"status", "unconfirmed"},
                                   {"waitingFor", Json::array({vault.replicaId("b")})},
                                   {"cutoffDay", nullptr}}));
}

TEST(ThinningRun, AnIncompleteVaultIsNeitherAcknowledgedNorThinned) {
  ThinningVault vault;
  writeHistory(vault);
  // The temporary stream is closed at the end of this statement, so the malformed JSON is on disk
  // before the run starts.
  std::ofstream(vault.vault() + "/revisions/loose/" + vault.replicaId() + "/broken.json") << "{";
  const Json result = thin(vault);
  EXPECT_EQ(result,
            Json::object({{"status", "incomplete"}, {"waitingFor", Json::array()}, {"cutoffDay", nullptr}}));
  // An acknowledgement confirms the history a replica has read, so a partly readable vault gets
  // none. Retiring a replica is refused on the same ground.
  EXPECT_FALSE(std::filesystem::exists(vault.vault() + "/revisions/acks"));
  expectFormatError(
      [&] {
        testkit::retireReplica(vault.vault(), vault.local("a"), vault.replicaId(), "x", vault.sources());
      },
      vault_messages::kHistoryIncompleteRetryLater);
}

// The vault of `writeHistory` with some of its history packed, so that pack
// rewriting is among the steps of a run.
void writePackedHistory(ThinningVault& vault) {
  writeHistory(vault);
  const auto graph = vault.graph();
  std::vector<std::string> sources;
  const std::string loose = vault.vault() + "/revisions/loose/" + vault.replicaId();
  // Takes the first eight loose files. They stay beside the pack, so these transactions are stored
  // twice and a run has to clear the removed ones from both places.
  for (const std::string& name : filesBelow(loose))
    if (sources.size() < 8) sources.push_back(loose + "/" + name);
  revision_pack::writeRevisionPack(*FileSystem::posix(), vault.vault(), graph->vaultId(), sources,
                                   graph->transactions());
}

// A power cut before each changing file call of a run in turn, each on a
// fresh copy of one vault: whatever the device kept opens with every head as
// it was, and a later run with power finishes the job.
TEST(ThinningRunDurability, APowerCutAtAnyStepLeavesEveryHeadResolvable) {
  ThinningVault original;
  writePackedHistory(original);
  const auto heads = ThinningVault::headTexts(*original.graph());
  const std::string replicaId = original.replicaId();
  bool finished = false;
  // The number of calls allowed grows by one per round, so the cut moves one step further through
  // the run: round 0 fails at the first changing call. The round whose allowance covers the whole
  // run ends the loop, and 400 bounds it should no run get through.
  for (int calls = 0; !finished && calls < 400; ++calls) {
    SCOPED_TRACE("power cut after " + std::to_string(calls) + " changing calls");
    storage_test::ScratchDirectory copy;
    // Vault copy and local folder belong to this round, so nothing a cut leaves behind reaches the
    // next one. `original` is not changed and supplies just the ids, the clock and the expected
    // heads.
    const std::string vault = copy / "vault";
    std::filesystem::copy(original.vault(), vault, std::filesystem::copy_options::recursive);
    auto files = std::make_shared<FaultyFileSystem>(vault);
    files->cutPowerAfter(calls);
    try {
      const Json result =
          runHistoryThinning(vault, copy / "local", replicaId, 1, sourcesOnDay20(original, files));
      EXPECT_EQ(result["status"], Json("thinned"));
      finished = true;
    } catch (const testkit::PowerCut&) {
      // Puts the folder into the state the device kept. This has to happen before the checks below
      // read it.
      files->restoreAfterPowerCut();
    }
    // Checked before the second run, so that run cannot cover up a head the cut lost.
    expectIntact(vault, heads);
    if (finished) break;
    const Json again = runHistoryThinning(vault, copy / "local", replicaId, 1, sourcesOnDay20(original));
    // If the cut came after the record was kept, the superseded versions already count as removed,
    // and "nothing" is as good an answer as "thinned".
    EXPECT_TRUE(again["status"] == Json("thinned") || again["status"] == Json("nothing")) << again.dump();
    expectIntact(vault, heads);
  }
  EXPECT_TRUE(finished);
}

TEST(ThinningRunDurability, AFailingCallOfEachKindIsReportedAndLosesNothing) {
  using Call = FaultyFileSystem::Call;
  ThinningVault original;
  writePackedHistory(original);
  const auto heads = ThinningVault::headTexts(*original.graph());
  for (const Call kind : {Call::create, Call::write, Call::flushFile, Call::flushDirectory,
                          Call::makeDirectory, Call::rename, Call::remove}) {
    // Failing the first and third call of seven kinds gives fourteen runs. A run may make fewer
    // than three calls of a kind and then succeeds, so no exception is demanded; one of another
    // type than FileSystemError still fails the test.
    for (int nth : {1, 3}) {
      SCOPED_TRACE("failing call kind " + std::to_string(static_cast<int>(kind)) + " #" +
                   std::to_string(nth));
      storage_test::ScratchDirectory copy;
      const std::string vault = copy / "vault";
      std::filesystem::copy(original.vault(), vault, std::filesystem::copy_options::recursive);
      auto files = std::make_shared<FaultyFileSystem>(vault);
      files->failCall(kind, nth, EIO);
      try {
        runHistoryThinning(vault, copy / "local", original.replicaId(), 1, sourcesOnDay20(original, files));
      } catch (const FileSystemError&) {
      }
      // Here the power stays on, so the folder is read just as the run left it when it gave up.
      expectIntact(vault, heads);
    }
  }
}

// --- Files of transactions an earlier record removed ---------------------------

// Publishes the record of a ready plan as a run does, and stops: the state a
// run cut off between its record and its deletions leaves behind.
void publishRecordOnly(ThinningVault& vault) {
  const auto graph = vault.graph();
  const thinning_plan::ThinningPlan plan = planOnDay20(vault, *graph);
  // A failed ASSERT returns from this helper only and the test goes on, so callers must still
  // check that something was recorded.
  ASSERT_FALSE(plan.status);
  const ThinningSources sources = sourcesOnDay20(vault);
  // The manifest declares the feature before the record is published, so there is no moment with a
  // record in a vault that does not announce it.
  history_thinning::ensureThinningFeature(vault.vault(), sources);
  const Json record = thinning_run::thinningRecordOf(graph->vaultId(), plan, vault.replicaId(), 1, sources);
  const std::string directory = history_thinning::thinningDirectory(vault.vault());
  std::filesystem::create_directories(directory);
  history_thinning::publishFile(sources, directory, record["recordId"].asString() + ".json",
                                canonical::canonicalJson(record));
}

// The transactions every record of the vault removed, by id.
std::set<std::string> removedByRecords(const ThinningVault& vault) {
  std::set<std::string> removed;
  // The local keeps the graph alive while the loop walks the index it holds.
  const auto graph = vault.graph();
  for (const auto& [id, entry] : graph->thinning()->removedTransactions)
    removed.insert(id);
  return removed;
}

// No pack member and no loose file is a transaction a record removed.
void expectNoRemovedFilesLeft(const ThinningVault& vault) {
  const std::set<std::string> removed = removedByRecords(vault);
  // With an empty set the loops below would pass without testing anything.
  ASSERT_FALSE(removed.empty());
  const std::string packs = vault.vault() + "/revisions/packs/";
  for (const std::string& pack : filesBelow(packs))
    for (const auto& [id, bytes] :
         revision_pack::readRevisionPackBytes(*FileSystem::posix(), packs + pack, vault.graph()->vaultId()))
      EXPECT_FALSE(removed.contains(id)) << pack << " holds " << id;
  const std::string loose = vault.vault() + "/revisions/loose/";
  // stem() drops the replica's folder as well as the extension: "r1/abc.json" gives "abc".
  for (const std::string& file : filesBelow(loose))
    EXPECT_FALSE(removed.contains(std::filesystem::path(file).stem().string())) << file;
}

// Removing packed loose files, then a later run with history of its own to
// thin: both get through, and the later run clears what the earlier left.
void expectMaintenanceCarriesOn(ThinningVault& vault, const storage_test::ScratchDirectory& backups) {
  const auto heads = ThinningVault::headTexts(*vault.graph());
  EXPECT_NO_THROW(testkit::prunePackedLooseTransactions(vault.vault(), backups / "first"));
  expectIntact(vault.vault(), heads);

  // Goes back to days 1 to 3 with two new documents, which gives the later run superseded versions
  // of its own. The heads are read again afterwards because the new documents add to them.
  writeHistory(vault);
  const auto moreHeads = ThinningVault::headTexts(*vault.graph());
  const Json later = thin(vault);
  ASSERT_EQ(later["status"], Json("thinned")) << later.dump();
  expectIntact(vault.vault(), moreHeads);
  // Covers the earlier record as well as the new one, so files that were left on disk until now
  // must be gone too.
  expectNoRemovedFilesLeft(vault);
  EXPECT_NO_THROW(testkit::prunePackedLooseTransactions(vault.vault(), backups / "second"));
  expectIntact(vault.vault(), moreHeads);
}

TEST(ThinningLeftovers, ARunCutOffAfterItsRecordDoesNotBlockMaintenance) {
  ThinningVault vault;
  writePackedHistory(vault);
  const auto heads = ThinningVault::headTexts(*vault.graph());
  publishRecordOnly(vault);
  // The removed transactions still have their files here, so the graph has to go by the record and
  // come out with the same heads and no issue.
  expectIntact(vault.vault(), heads);
  storage_test::ScratchDirectory backups;
  expectMaintenanceCarriesOn(vault, backups);
}

TEST(ThinningLeftovers, APackWrittenByAnotherReplicaWhileThinningDoesNotBlockMaintenance) {
  ThinningVault vault;
  writeHistory(vault);
  // Replica b reads loose files and its graph for a pack ...
  const auto before = vault.graph();
  // Holds the file contents in memory, since the loose files of removed transactions are gone by
  // the time b writes its pack.
  revision_pack::TransactionBytes members;
  const std::string loose = vault.vault() + "/revisions/loose/" + vault.replicaId() + "/";
  for (const std::string& name : filesBelow(loose))
    members.emplace_back(std::filesystem::path(name).stem().string(), storage_test::fileText(loose + name));
  // Orders the members by transaction id, whatever order the file names came in.
  std::sort(members.begin(), members.end());
  // ... a thins meanwhile, then b publishes its pack.
  ASSERT_EQ(thin(vault)["status"], Json("thinned"));
  const auto heads = ThinningVault::headTexts(*vault.graph());
  // Brings removed transactions back in a pack the finished run did not see; `before` still lists
  // them, as b's graph would. The record must keep them out of the history.
  revision_pack::writeRevisionPackFromBytes(*FileSystem::posix(), vault.vault(), before->vaultId(), members,
                                            before->transactions());
  expectIntact(vault.vault(), heads);
  storage_test::ScratchDirectory backups;
  expectMaintenanceCarriesOn(vault, backups);
}

// Packing counts and packs history only: the loose files of transactions a
// record removed (a run cut off after its record leaves them) are passed over,
// so they neither make up the 500 files a pack waits for nor go into it.
TEST(ThinningLeftovers, PackingPassesOverLooseFilesARecordRemoved) {
  ThinningVault vault;
  writeHistory(vault);
  publishRecordOnly(vault);
  const std::set<std::string> removed = removedByRecords(vault);
  ASSERT_FALSE(removed.empty());
  const std::string loose = vault.vault() + "/revisions/loose/" + vault.replicaId() + "/";
  std::size_t history = 0;
  // The negated contains() adds 1 for a file of the history and 0 for one a record removed.
  for (const std::string& file : filesBelow(loose))
    history += !removed.contains(std::filesystem::path(file).stem().string());
  // New documents of replica a written file by file, as its commits leave
  // them (through the writer 500 commits take minutes).
  const std::string vaultId = vault.graph()->vaultId();
  const Json author = testkit::replicaAuthor(vault.replicaId());
  // Names the file after its transaction id, as the loose files of real commits are, so that both
  // packing and the checks here recognise it.
  const auto createDocument = [&] {
    const std::string id = ids::newVaultId();
    const Json tx = testkit::makeTransaction(
        vaultId, ids::newVaultId(),
        {testkit::snapshotRevision(history_test::document(id, {}, {}), {}, author)}, "create_document");
    testkit::writeJsonFile(loose + tx["transactionId"].asString() + ".json", tx);
  };
  const auto pack = [&] {
    // Fetches the graph for each attempt, so the documents written as plain files since the last
    // one are known to it.
    return revision_packing::packLooseTransactions(*FileSystem::posix(), vault.vault(), *vault.graph());
  };
  // Fills up to 499 files of history. The leftovers bring the folder to at least 500, so packing
  // that counted files alone would start here: ten leftovers would make it 509.
  for (; history < revision_packing::kMinCandidates - 1; ++history)
    createDocument();
  ASSERT_GE(filesBelow(loose).size(), revision_packing::kMinCandidates);
  EXPECT_EQ(pack(), std::nullopt);

  // The 500th file of history tips the balance. The member count equals the minimum exactly, which
  // shows that the leftovers did not slip in.
  createDocument();
  const std::optional<std::string> written = pack();
  ASSERT_TRUE(written.has_value());
  const auto members = revision_pack::readRevisionPackBytes(*FileSystem::posix(), *written, vaultId);
  EXPECT_EQ(members.size(), revision_packing::kMinCandidates);
  for (const auto& [id, bytes] : members)
    EXPECT_FALSE(removed.contains(id)) << id;
}

TEST(ThinningReplicas, TwoReplicasThinOneAfterTheOtherAndARetiredReplicaStillCommits) {
  ThinningVault vault;
  vault.onDay(0);
  // A document with a single version has nothing to thin, so it is still whole when c comes back.
  const std::string fromC = vault.createDocument("von c", "c");
  writeHistory(vault, "a");
  writeHistory(vault, "b");
  // c went quiet; a retires it. Both others acknowledge the same folder.
  testkit::retireReplica(vault.vault(), vault.local("a"), vault.replicaId("a"), vault.replicaId("c"),
                         vault.sources());
  testkit::retireReplica(vault.vault(), vault.local("a"), vault.replicaId("a"), vault.replicaId("c"),
                         vault.sources());
  // With a retention of 0, b acknowledges without thinning, and that is the confirmation a's run
  // needs.
  EXPECT_EQ(runHistoryThinning(vault.vault(), vault.local("b"), vault.replicaId("b"), 0, vault.sources()),
            Json::object({{"status", "off"}}));
  const auto heads = ThinningVault::headTexts(*vault.graph());

  const Json first = thin(vault, nullptr, "a");
  ASSERT_EQ(first["status"], Json("thinned")) << first.dump();
  expectIntact(vault.vault(), heads);
  // b's acknowledgement still matches: thinned days keep their digests.
  const Json second = thin(vault, nullptr, "b");
  // "nothing" and not "unconfirmed" is the point: the latter would mean that a's thinning had
  // spoilt an acknowledgement.
  EXPECT_EQ(second["status"], Json("nothing")) << second.dump();
  expectIntact(vault.vault(), heads);

  // The retired replica comes back with a late edit.
  vault.onDay(21);
  // Retirement ends the waiting for c but does not stop it from writing. The edit builds on the
  // version of day 0, which thinning left in place, so its parent resolves and one head results.
  vault.retitle(fromC, "spät", "c");
  const auto graph = vault.graph();
  EXPECT_TRUE(graph->issues().empty());
  EXPECT_TRUE(graph->unresolved().empty());
  EXPECT_EQ(graph->heads(fromC).size(), 1u);
  EXPECT_EQ(graph->heads(fromC).front()->state()["data"]["title"], Json("spät"));
}

}  // namespace
