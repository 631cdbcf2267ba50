/*
 * Tests SearchIndex in its background mode, where submitted work runs on a thread from JobThreads
 * and the answers come back through the caller's event loop. A test submits pairs of lambdas with
 * run, turns the loop until the answers are in, and checks order, threads and errors. The end of
 * life is covered too: dropping or closing the object with work pending, a failed opening, and a
 * run after close. The lambdas capture locals by reference, so a test has to wait for its answers
 * before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "vardle_index/search_index.h"
#include "vardle_testkit/scratch_directory.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace vardle::search_index {
namespace {

// A caller's loop, the background threads it starts and an index file.
class SearchIndexBackground : public ::testing::Test {
 protected:
  // A destructor body runs before the members are destroyed, so the threads are joined while the
  // loop they answer to and the scratch directory still exist.
  ~SearchIndexBackground() override { threads.stopAndJoin(); }

  std::unique_ptr<SearchIndex> backgroundIndex(db::OpenMode mode = db::OpenMode::createIfMissing) {
    return std::make_unique<SearchIndex>(file, mode, SearchIndex::InBackground{loop.executor(), &threads});
  }
  // ASSERT_TRUE leaves only this helper: when the loop gives up, the test is marked as failed but
  // its body goes on.
  void runUntil(const std::function<bool()>& done) { ASSERT_TRUE(loop.runUntil(done)); }

  // The order of the members matters: file is computed from scratch, so scratch has to come first.
  testkit::ScratchDirectory scratch;
  std::filesystem::path file = scratch / "search.sqlite";
  worker::EventLoop loop;
  worker::JobThreads threads;
};

TEST_F(SearchIndexBackground, StatementsRunInOrderOnOneThreadAndAnswerOnTheCallersLoop) {
  auto index = backgroundIndex();
  const std::thread::id caller = std::this_thread::get_id();
  constexpr int kJobs = 200;
  std::vector<int> answered;
  // Sized in advance so that a job writes its own element and the vector never grows under another
  // thread. The elements are read after the answers have arrived.
  std::vector<std::thread::id> jobThreads(kJobs);
  for (int i = 0; i < kJobs; ++i) {
    index->run(
        [i, &jobThreads](db::Connection& connection) {
          jobThreads[std::size_t(i)] = std::this_thread::get_id();
          connection.execute("CREATE TABLE IF NOT EXISTS seen (n INTEGER)");
          // A job adds one row and returns the count, so job i must answer i + 1. Job 0 gives 1
          // and job 199 gives 200; a swapped job or a swapped answer would break the sequence.
          connection.prepare("INSERT INTO seen VALUES (?)").bindAll(i).run();
          return connection.queryInteger("SELECT count(*) FROM seen");
        },
        [&answered, caller](worker::Outcome<std::int64_t> outcome) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          answered.push_back(int(outcome.get()));
        });
  }
  runUntil([&] { return answered.size() == kJobs; });
  for (int i = 0; i < kJobs; ++i) {
    EXPECT_EQ(answered[std::size_t(i)], i + 1);
    EXPECT_EQ(jobThreads[std::size_t(i)], jobThreads[0]);
  }
  EXPECT_NE(jobThreads[0], caller);
  bool released = false;
  index->releaseMemory([&](worker::Outcome<worker::Nothing> outcome) { released = outcome.ok(); });
  runUntil([&] { return released; });
}

TEST_F(SearchIndexBackground, SubmittedWorkOutlivesTheObjectThatSubmittedIt) {
  // Counted on the background thread and therefore atomic, while answers is touched only by
  // callbacks on the caller's loop and can be a plain int.
  std::atomic<int> ran{0};
  int answers = 0;
  {
    auto index = backgroundIndex();
    for (int i = 0; i < 20; ++i)
      index->run(
          [&ran](db::Connection& connection) {
            connection.queryInteger("SELECT count(*) FROM indexed_documents");
            ++ran;
          },
          [&answers](worker::Outcome<worker::Nothing> outcome) {
            EXPECT_TRUE(outcome.ok());
            ++answers;
          });
  }
  // The object is gone; its thread finishes the work, closes and ends.
  threads.stopAndJoin();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(threads.running(), 0u);
  // All 20 jobs ran without a turn of the loop. Their answers wait in its queue and are counted
  // only now.
  loop.runUntilIdle();
  EXPECT_EQ(answers, 20);
}

TEST_F(SearchIndexBackground, AStatementWaitingForALockNeverHoldsUpTheCaller) {
  { SearchIndex(file, db::OpenMode::createIfMissing, SearchIndex::InCallingThread{}).connection(); }
  // A second connection holds the exclusive lock, so the background INSERT cannot proceed until
  // the COMMIT below. The schema had to be created before, since the index is opened with
  // OpenMode::existing.
  db::Connection locker(file, db::OpenMode::existing);
  locker.execute("BEGIN EXCLUSIVE");
  auto index = backgroundIndex(db::OpenMode::existing);
  std::atomic<bool> started{false};
  bool answered = false;
  index->run(
      [&started](db::Connection& connection) {
        started = true;
        connection.execute("INSERT INTO index_meta VALUES ('vault_id', 'v')");
      },
      [&answered](worker::Outcome<worker::Nothing> outcome) {
        EXPECT_TRUE(outcome.ok());
        answered = true;
      });
  // The caller submits, closes and drops its object while the background
  // thread waits for the lock.
  index->close();
  index.reset();
  // Returning from here at all shows that the loop is not blocked by the waiting statement.
  loop.runUntilIdle();
  EXPECT_FALSE(answered);
  locker.execute("COMMIT");
  runUntil([&] { return answered; });
  EXPECT_TRUE(started.load());
  db::Connection reader(file, db::OpenMode::readOnly);
  // The single row proves that the INSERT took effect although its SearchIndex was closed and
  // destroyed before the lock was released.
  EXPECT_EQ(reader.queryInteger("SELECT count(*) FROM index_meta"), 1);
}

TEST_F(SearchIndexBackground, AnOpeningFailureIsTheAnswerOfTheFirstStatement) {
  {
    db::Connection old(file, db::OpenMode::createIfMissing);
    old.execute("PRAGMA user_version = 21");
  }
  auto index = backgroundIndex(db::OpenMode::existing);
  int failures = 0;
  // The failed opening is reported to both statements, not just the first; nothing is thrown at
  // the place where run is called.
  for (int i = 0; i < 2; ++i)
    index->run([](db::Connection& connection) { return connection.queryInteger("SELECT 1"); },
               [&failures](worker::Outcome<std::int64_t> outcome) {
                 EXPECT_THROW(outcome.get(), IndexSchemaChanged);
                 ++failures;
               });
  runUntil([&] { return failures == 2; });
  index->close();
  bool refused = false;
  index->run([](db::Connection&) {},
             [&refused](worker::Outcome<worker::Nothing> outcome) {
               EXPECT_THROW(outcome.get(), std::logic_error);
               refused = true;
             });
  // No turn of the loop lies between run and this check: after close the refusal is answered
  // inside the call itself.
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vardle::search_index
