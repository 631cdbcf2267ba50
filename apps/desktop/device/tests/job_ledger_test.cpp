/*
 * Checks the list of unfinished jobs that JobLedger keeps in a JSON file. Each start or finish is
 * a step that reads the file, changes the list and writes it back; the steps run one after another
 * on an executor, while pending reads the file directly. Inline, held and threaded executors are
 * used in turn to test the results, the queueing and concurrent callers. Further tests cover
 * failed writes and damaged content.
 */
#include "desktop_device/job_ledger.h"

#include <filesystem>
#include <thread>

#include "desktop_device/local_device_store.h"
#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;

const Instant kStart{1'765'000'000'000'000us};

// Only id and kind vary; the other fields are fixed so that the round trip can compare the exact
// text.
LedgerJob job(const std::string& id, const std::string& kind = "backup") {
  return {
      id, kind, "/home/anna/vault", "/media/backup", kStart, vardle::JsonObject{{"keep", vardle::Json(7)}}};
}

std::vector<std::string> ids(const JobLedger& ledger) {
  std::vector<std::string> result;
  for (const auto& listed : ledger.pending())
    result.push_back(listed.id);
  return result;
}

TEST(JobLedger, KeepsStartOrderAndARestartMovesToTheEnd) {
  test::DeviceFixture f;
  JobLedger& ledger = f.store.jobLedger();
  // The store hands out one ledger, so its callers share one queue of steps.
  EXPECT_EQ(&ledger, &f.store.jobLedger());
  EXPECT_TRUE(ledger.pending().empty());
  for (const char* id : {"a", "b", "c"})
    ledger.start(job(id)).get();
  ledger.finish("b").get();
  // Starting a known id replaces its entry and does not add a second: from a, c the list becomes
  // c, a, with the new kind.
  ledger.start(job("a", "export")).get();
  EXPECT_EQ(ids(ledger), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ledger.pending().back().kind, "export");
  EXPECT_EQ(ledger.pending().back().options.get("keep"), vardle::Json(7));

  const std::string before = test::readFile(f.store.jobsFile());
  ledger.finish("unknown").get();
  EXPECT_EQ(test::readFile(f.store.jobsFile()), before);
  EXPECT_EQ(before.find('\n'), std::string::npos);  // compact
}

TEST(JobLedger, StepsQueueBehindEachOtherAndEachRereadsTheFile) {
  test::DeviceFixture f;
  auto chain = std::make_shared<vardle::testkit::HeldWork>();
  JobLedger ledger(f.store.jobsFile(), chain);
  auto first = ledger.start(job("a"));
  auto second = ledger.start(job("b"));
  auto third = ledger.finish("a");
  // Three steps give one piece of work, as the later ones wait for their turn. Had finish read the
  // file before the first start was written, "a" would remain.
  EXPECT_EQ(chain->pending(), 1u);
  EXPECT_FALSE(first.ready());
  chain->runAll();
  EXPECT_TRUE(third.ready());
  EXPECT_EQ(ids(ledger), std::vector<std::string>{"b"});
}

TEST(JobLedger, ConcurrentCallersLoseNothing) {
  test::ScratchDirectory dir;
  {
    JobLedger ledger(dir / "jobs.json", std::make_shared<OneShotJobs>());
    std::vector<std::thread> threads;
    // Completed results fill the slots until each thread stores its own; no two threads share one.
    std::vector<AsyncResult<void>> done(12, AsyncResult<void>::completed());
    for (int t = 0; t < 12; ++t)
      threads.emplace_back([&, t] { done[t] = ledger.start(job("job-" + std::to_string(t))); });
    for (auto& thread : threads)
      thread.join();
    for (auto& d : done)
      d.get();
    // Two steps working from the same old content would drop one of the 12 jobs.
    EXPECT_EQ(ledger.pending().size(), 12u);
  }
}

TEST(JobLedger, AFailedStepReachesItsCallerAndLeavesTheFile) {
  test::ScratchDirectory dir;
  JobLedger ledger(dir / "jobs.json", vardle::worker::inlineExecutor());
  ledger.start(job("a")).get();
  // A folder that is not empty at the temporary path makes the write fail before jobs.json is
  // replaced.
  std::filesystem::create_directories(dir / "jobs.json.tmp/blocked");
  EXPECT_THROW(ledger.start(job("b")).get(), vardle::FileSystemError);
  EXPECT_EQ(ids(ledger), std::vector<std::string>{"a"});
  std::filesystem::remove_all(dir / "jobs.json.tmp");
  // A failed step does not block the steps after it.
  EXPECT_NO_THROW(ledger.finish("a").get());
  EXPECT_TRUE(ledger.pending().empty());
}

TEST(JobLedger, DamagedFilesAndEntriesReadAsNoJobs) {
  test::ScratchDirectory dir;
  JobLedger ledger(dir / "jobs.json", vardle::worker::inlineExecutor());
  struct Case {
    const char* text;
    std::size_t jobs;
  };
  // An object in place of the list, or broken JSON, gives no jobs. Entries are judged singly: a
  // null parent costs an entry its place, but in the last list one of two flawed entries still
  // counts.
  const Case cases[] = {
      {R"({"id":"a"})", 0},
      {"[{", 0},
      {R"([{"id":"a","kind":"backup","source":"/v","parent":null,"startedAt":"2026-01-01T00:00:00Z","options":{}}])",
       0},
      {R"([{"id":"a","kind":"backup","source":"/v","parent":"/p","startedAt":"2026-01-01T00:00:00Z","options":[]},
           {"id":"b","kind":"backup","source":"/v","parent":"/p","startedAt":"later","options":{}}])",
       1},
  };
  for (const auto& c : cases) {
    test::writeFile(dir / "jobs.json", c.text);
    EXPECT_EQ(ledger.pending().size(), c.jobs) << c.text;
  }
  std::filesystem::remove(dir / "jobs.json");
  std::filesystem::create_directory(dir / "jobs.json");
  EXPECT_TRUE(ledger.pending().empty());
}

TEST(LedgerJob, RoundTripKeepsKeyOrder) {
  const auto text = vardle::json_text::compact(job("a").toJson());
  EXPECT_EQ(text, R"({"id":"a","kind":"backup","source":"/home/anna/vault","parent":"/media/backup",)"
                  R"("startedAt":"2025-12-06T05:46:40.000Z","options":{"keep":7}})");
  const auto back = LedgerJob::fromJson(files::parseJson(text));
  // fromJson may return nothing, so this has to stop the test before the value is used.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->startedAt, kStart);
}

}  // namespace
}  // namespace qavro::device
