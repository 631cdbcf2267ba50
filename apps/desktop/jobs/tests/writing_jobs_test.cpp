// Jobs that write a vault take the in-process write lock of the vault
// worker's commits; every job hands its failure back unchanged.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_vault_worker/vault_writes.h"
#include "job_test_support.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/materialized_copy.h"
#include "vardle_testkit/writer_sources.h"
#include "vault_test_support.h"

namespace qavro::jobs {
namespace {

using test::Awaited;
using test::failureOf;
using test::JobVault;
using vardle::worker::EventLoop;
using vardle::worker::Nothing;

using Start = std::function<void(Executor caller, std::function<void(std::exception_ptr)> finished)>;

// Narrows a job's typed outcome to its error, so that jobs with different result types fit the one
// Start signature; a result value is dropped here. T occurs only in the return type and cannot be
// deduced, so each call has to name it.
template <typename T>
JobDone<T> reportTo(std::function<void(std::exception_ptr)> finished) {
  return [finished](vardle::worker::Outcome<T> outcome) { finished(outcome.error()); };
}

// Each writing job waits while another writer of this process holds the
// vault; it then runs (and here mostly fails on its made-up arguments).
TEST(WritingJobs, WaitForTheVaultsWriteLock) {
  JobVault vault;
  const vardle::VaultWriter& writer = vault.writer();
  const std::string id = vault.inboxId();
  const std::string backup = vault.path() + "-backup";
  const std::vector<std::string> heads{std::string(64, 'a'), std::string(64, 'b')};
  // The entries capture the test's locals by reference and run later, so a job must have finished
  // before those locals go. Arguments such as vault.headState(id) are evaluated inside start, on
  // this thread, while the lock is already held.
  const struct {
    const char* name;
    Start start;
  } jobs[] = {
      {"pack", [&](Executor c, auto f) { packInWorker(c, writer, reportTo<std::optional<std::string>>(f)); }},
      {"prune", [&](Executor c, auto f) { pruneInWorker(c, writer, backup, reportTo<std::int64_t>(f)); }},
      {"repair mirrors",
       [&](Executor c, auto f) { repairMirrorsInWorker(c, writer, {id}, backup, reportTo<Nothing>(f)); }},
      {"discard mirror",
       [&](Executor c, auto f) { discardMirrorInWorker(c, writer, id, backup, reportTo<Nothing>(f)); }},
      {"adopt mirror",
       [&](Executor c, auto f) { adoptMirrorInWorker(c, writer, id, backup, reportTo<std::string>(f)); }},
      {"resolve conflict",
       [&](Executor c, auto f) {
         resolveConflictInWorker(c, writer, id, heads[0], heads, reportTo<std::string>(f));
       }},
      {"resolve composed",
       [&](Executor c, auto f) {
         resolveComposedInWorker(c, writer, id, vault.headState(id), heads, reportTo<std::string>(f));
       }},
      {"resolve joint",
       [&](Executor c, auto f) {
         resolveJointInWorker(c, writer, id, 0, {{id, heads}}, reportTo<std::string>(f));
       }},
      {"publish recovery",
       [&](Executor c, auto f) {
         publishRecoveryInWorker(c, writer, {vault.headState(id), heads}, reportTo<std::string>(f));
       }},
      {"publish branch",
       [&](Executor c, auto f) {
         publishBranchInWorker(c, writer, vault.headState(id), heads, reportTo<std::string>(f));
       }},
  };
  EventLoop loop;
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.name);
    // Lives outside the inner block because the job reports only after that block has released the
    // lock; the callback writes it by reference.
    bool finished = false;
    {
      vardle::VaultWriter holder = vault_worker::transferableWriter(writer);
      // Taken before the job starts, as a job that came first could finish before there was
      // anything to wait for. The end of the block destroys the transaction and then its writer,
      // which lets the job go on.
      const vardle::WriteTransaction held = holder.beginWrite();
      // Success and failure both count as finished: this test checks when a job ends, not how.
      job.start(loop.executor(), [&finished](std::exception_ptr) { finished = true; });
      // The job cannot end while the lock is held; give it time to try.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
      while (std::chrono::steady_clock::now() < until && !finished) {
        // A job's answer is delivered through this loop. Without running it, finished would stay
        // false even for a job that had already ended, and the check below would prove nothing.
        loop.runUntilIdle();
        std::this_thread::yield();
      }
      EXPECT_FALSE(finished);
    }
    loop.runUntil([&] { return finished; });
    EXPECT_TRUE(finished);
  }
}

// A conflict resolution job and a commit of the vault worker race for the
// same conflicted document, round after round: exactly one of them lands
// each time, so the document never gets a second head again and no
// transaction that answered success is missing.
TEST(WritingJobs, AConflictResolutionNeverRacesACommit) {
  JobVault vault;
  const std::string id = vault.inboxId();
  EventLoop loop;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    // Two states committed side by side leave the document with two heads. From the second round
    // on they build on the single head which the previous round's winner left.
    vault.commitTogether({vault.temporary().inboxTitled("left " + std::to_string(round))},
                         {vault.temporary().inboxTitled("right " + std::to_string(round))});
    // Both contenders name these same two heads as the ones they replace. Whichever commits first
    // makes the list out of date for the other, which is then refused.
    const std::vector<std::string> seen = vault.heads(id);
    // Stops the test here, before the thread exists; a fatal assertion between the thread's start
    // and its join would destroy a joinable std::thread and terminate the program.
    ASSERT_EQ(seen.size(), 2u);
    Json merged = vault.temporary().inboxTitled("merged " + std::to_string(round));

    Awaited<std::string> resolved;
    resolveComposedInWorker(loop.executor(), vault.writer(), id, merged, seen, resolved.callback());
    std::string committed;
    std::exception_ptr commitFailure;
    // Writes committed and commitFailure by reference, so they may be read only after the join.
    // The catch is needed because an exception that leaves a thread's function ends the whole
    // process.
    std::thread committer([&] {
      try {
        vardle::VaultWriter writer = vault_worker::transferableWriter(vault.writer());
        std::vector<Json> states{merged};
        committed = vault_worker::commitInTransaction(writer, states, {{id, seen}}, "edit_document");
      } catch (...) {
        commitFailure = std::current_exception();
      }
    });
    auto resolution = resolved.wait(loop);
    committer.join();

    EXPECT_EQ(vault.heads(id).size(), 1u) << "round " << round;
    // Adds two booleans: a resolution that landed and a refused commit give 1 + 0 = 1. Two
    // successes would give 2 and two refusals 0.
    EXPECT_EQ(resolution.ok() + !commitFailure, 1)
        << failureOf(resolution).second << " / " << failureOf(commitFailure).second;
    // Opened afresh from the vault's path once both contenders are done, so the search looks at
    // what was stored and not at what either of them answered.
    const auto graph = vardle::testkit::openGraph(vault.path());
    std::vector<std::string> landed;
    for (const auto& [txId, tx] : graph->transactions())
      landed.push_back(tx["transactionHash"].asString());
    // committed is assigned only when the commit returns, so if both sides failed the winner is an
    // empty string and the search below fails too.
    const std::string winner = resolution.ok() ? resolution.get() : committed;
    EXPECT_NE(std::find(landed.begin(), landed.end(), winner), landed.end());
  }
}

// A job's failure reaches the caller as the same type and message as the
// operation raised on the calling thread.
TEST(OneShotJobs, CarryTheirFailureAcross) {
  JobVault vault;
  const std::string missing = vault.path() + "-missing";
  const vardle::CancelToken cancelled = vardle::CancelToken::inside(
      vault.path() + "-missing-parent", "job", {.fileSystem = vardle::FileSystem::posix()});
  // The token's folder has to exist before cancel() is called. Both cancelled cases then start
  // with a token that is cancelled already, so their outcome does not depend on timing.
  std::filesystem::create_directories(vault.path() + "-missing-parent");
  cancelled.cancel();
  // Each entry pairs a direct call with its job on the same paths. The direct call runs first, so
  // a case fits here only if its failure leaves behind nothing that would change the job's
  // failure.
  const struct {
    const char* name;
    std::function<void()> direct;
    Start start;
  } cases[] = {
      {"vault id", [&] { vardle::VaultGraph::readManifest(missing, *vardle::FileSystem::posix()); },
       [&](Executor c, auto f) { vaultIdInWorker(c, missing, reportTo<std::string>(f)); }},
      {"stage attachment",
       [&] {
         stageAttachment(vault.path(), std::string(64, 'c'), 3, missing + "/x",
                         {vardle::FileSystem::posix(), {}});
       },
       [&](Executor c, auto f) {
         stageAttachmentInWorker(c, vault.path(), std::string(64, 'c'), 3, missing + "/x",
                                 reportTo<std::string>(f));
       }},
      {"extraction", [&] { prepareExtraction({}); },
       [&](Executor c, auto f) { prepareExtractionInWorker(c, {}, reportTo<PreparedExtraction>(f)); }},
      {"block owner", [&] { blockOwner(missing, "x"); },
       [&](Executor c, auto f) {
         blockOwnerInWorker(c, missing, "x", reportTo<std::optional<std::string>>(f));
       }},
      {"prune backups",
       [&] { vardle::vault_backup::pruneVaultBackups(vault.path(), 0, vardle::testkit::realSources()); },
       [&](Executor c, auto f) {
         pruneBackupsInWorker(c, vault.path(), 0, reportTo<vardle::vault_backup::PruneResult>(f));
       }},
      {"cancelled backup",
       [&] {
         vardle::vault_backup::createVerifiedVaultBackup(vault.path(), missing, &cancelled,
                                                         vardle::testkit::realSources());
       },
       [&](Executor c, auto f) {
         backupInWorker(c, vault.path(), missing, cancelled, reportTo<std::string>(f));
       }},
      {"cancelled compaction",
       [&] {
         vardle::vault_storage::compactVaultInto(vault.path(), missing, missing + "-local", cancelled,
                                                 vardle::testkit::realSources());
       },
       [&](Executor c, auto f) {
         compactInWorker(c, vault.path(), missing, missing + "-local", cancelled,
                         reportTo<vardle::vault_storage::CompactionResult>(f));
       }},
      {"create vault",
       [&] { vardle::VaultWriter::create(vault.path(), missing, {}, vardle::testkit::realSources()); },
       [&](Executor c, auto f) {
         // The target is the folder of the vault that already exists. The direct call passes empty
         // braces where this one passes "UTC", so the expected failure must not depend on that
         // argument.
         createVaultInWorker(c, vault.path(), missing, "UTC", reportTo<vardle::VaultWriter>(f));
       }},
  };
  EventLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::exception_ptr direct;
    try {
      c.direct();
    } catch (...) {
      direct = std::current_exception();
    }
    // A direct call that raised nothing would leave no failure to compare the job with.
    ASSERT_TRUE(direct);
    // The optional tells "not answered yet" from "answered without a failure". A job that wrongly
    // succeeded thus ends the wait and shows up as a mismatch.
    std::optional<std::exception_ptr> crossed;
    c.start(loop.executor(), [&crossed](std::exception_ptr failure) { crossed = failure; });
    loop.runUntil([&] { return crossed.has_value(); });
    EXPECT_EQ(failureOf(*crossed), failureOf(direct));
  }
}

// Repairs run in order; the first failure ends the job and what was
// repaired before it stays repaired.
TEST(WritingJobs, MirrorRepairsStopAtTheFirstFailure) {
  JobVault vault;
  const std::string x = vardle::testkit::numberedId(1), y = vardle::testkit::numberedId(2),
                    z = vardle::testkit::numberedId(3);
  vault.commit({test::noteWithBlocks(x, {}), test::noteWithBlocks(y, {}), test::noteWithBlocks(z, {})});
  // Gives y two heads, which a mirror repair refuses. Standing between x and z in the request, it
  // shows both what happens before a failure and what no longer happens after it.
  vault.commitTogether({test::noteWithBlocks(y, {}, "one")}, {test::noteWithBlocks(y, {}, "two")});
  const auto copyOf = [&](const std::string& id) {
    // Takes the first head without a check, so the document must have one; x and z have exactly
    // one each.
    return vardle::materialized_copy::copyPath(vault.path(), vault.graph()->heads(id).front()->state());
  };
  const std::string copyX = copyOf(x), copyZ = copyOf(z);
  // With both copies gone, a file that exists after the job can only have come from the repair:
  // x's returns, while z's is never reached.
  std::filesystem::remove(copyX);
  std::filesystem::remove(copyZ);

  EventLoop loop;
  Awaited<Nothing> repaired;
  repairMirrorsInWorker(loop.executor(), vault.writer(), {x, y, z}, vault.path() + "-kept",
                        repaired.callback());
  EXPECT_EQ(failureOf(repaired.wait(loop)),
            std::make_pair(std::string("FormatError"), std::string("Mirror repair requires one head")));
  EXPECT_TRUE(std::filesystem::exists(copyX));
  EXPECT_FALSE(std::filesystem::exists(copyZ));

  // A hand edit of X's copy is found, with its path and state.
  Json record = vardle::json_reader::parse(vardle::FileSystem::posix()->readFile(copyX));
  const Json edited = vardle::testkit::withDataMember(record["state"], "title", Json("by hand"));
  // Only the state changes; the record's other members stay as the repair wrote them.
  record.mutableObject().set("state", edited);
  // The temporary stream is closed at the end of this statement, so the edit is fully written
  // before the job below reads the file.
  std::ofstream(copyX, std::ios::trunc) << vardle::json_text::compact(record);
  Awaited<std::vector<ModifiedMirrorRecord>> modified;
  modifiedMirrorsInWorker(loop.executor(), vault.path(), modified.callback());
  // Exactly one record is expected: neither z's missing copy nor y with its two heads counts as a
  // hand edit.
  EXPECT_EQ(modified.wait(loop).get(), (std::vector<ModifiedMirrorRecord>{{x, copyX, edited}}));
}

// Covers the successful side: each value arrives while wait runs the caller's loop, and is
// compared with a direct read where there is one.
TEST(OneShotJobs, AnswerOnTheCallersLoop) {
  JobVault vault;
  EventLoop loop;
  Awaited<std::string> id;
  vaultIdInWorker(loop.executor(), vault.path(), id.callback());
  EXPECT_EQ(id.wait(loop).get(),
            vardle::VaultGraph::readManifest(vault.path(), *vardle::FileSystem::posix()).vaultId);
  Awaited<std::optional<std::string>> owner;
  blockOwnerInWorker(loop.executor(), vault.path(), "00000000-0000-4000-8000-000000000999", owner.callback());
  // A block that no document owns is a successful answer without a value, whereas a missing vault
  // fails the same job.
  EXPECT_EQ(owner.wait(loop).get(), std::nullopt);
  // A writer crosses back whole.
  Awaited<vardle::VaultWriter> created;
  createVaultInWorker(loop.executor(), vault.path() + "-second", vault.path() + "-second-local",
                      "Europe/Berlin", created.callback());
  const vardle::VaultWriter writer = created.wait(loop).get();
  EXPECT_EQ(writer.vaultDirectory(), vault.path() + "-second");
  EXPECT_EQ(vardle::VaultGraph::readManifest(writer.vaultDirectory(), *vardle::FileSystem::posix()).vaultId,
            writer.vaultId());
  // These folders lie beside the first vault's folder, not inside it, so they are removed by name,
  // after the last read of the new manifest.
  std::filesystem::remove_all(vault.path() + "-second");
  std::filesystem::remove_all(vault.path() + "-second-local");
}

}  // namespace
}  // namespace qavro::jobs
