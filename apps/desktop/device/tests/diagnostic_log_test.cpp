/*
 * Checks how a log event becomes one line of JSON and how DiagnosticLog brings such lines to disk.
 * The LogEntry tests call logEntry directly and cover time format and redaction. The DiagnosticLog
 * tests mostly use a fixture whose HeldWork keeps the writer waiting until runAll, so they can
 * look at the state between recording and writing. They cover batching, rotation through app.log,
 * app.1.log and app.2.log, failed writes and export; one test uses real threads instead.
 */
#include "desktop_device/diagnostic_log.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "device_files.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;
using test::present;
using test::readFile;
using vardle::Json;

// Lower case matters: the same id in capitals is redacted in the id test below.
constexpr const char* kUuid = "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f";

std::string line(const LogEvent& event, Instant at) {
  return vardle::json_text::compact(logEntry(event, at));
}

// Splits at line feeds and demands that the text ends with one. For "a\nb" it returns only "a" and
// fails, since start stops at 2 of 3 characters; an empty text gives no lines and passes.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "a line without its line feed";
  return lines;
}

TEST(LogEntry, MinimalLineHasExactlyFourKeys) {
  const Instant at = Instant{1'765'000'000'123'000us};
  EXPECT_EQ(line({"open_vault", "ok", {}, {}, {}}, at),
            R"({"at":"2025-12-06T05:46:40.123Z","version":"1.0.2","operation":"open_vault","outcome":"ok"})");
  // Whole milliseconds print three decimals, and the extra 456us makes them six. The substring
  // skips the 7 characters before the time and takes its 27.
  EXPECT_EQ(line({"a", "b", {}, {}, {}}, at + 456us).substr(7, 27), "2025-12-06T05:46:40.123456Z");
}

TEST(LogEntry, RedactionTable) {
  struct Case {
    std::string text;
    bool token;
  };
  // A token has 1 to 64 characters; the accepted ones here use letters, digits, dot, hyphen and
  // underscore. A space, a slash, a line feed or a letter outside ASCII spoils the whole text.
  const Case cases[] = {
      {"open_vault", true},
      {"a.b-c_9", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"has space", false},
      {"a/b", false},
      {"Bericht über", false},
      {"\n", false},
  };
  for (const auto& c : cases) {
    // The same text serves as operation, outcome, code and id key, so one case checks four places.
    // The id value is valid, which leaves the key as the only part of the id that can be redacted.
    const Json entry = logEntry({c.text, c.text, c.text, {}, {{c.text, kUuid}}}, Instant{});
    const std::string expected = c.token ? c.text : "redacted";
    EXPECT_EQ(entry["operation"].asString(), expected) << c.text;
    EXPECT_EQ(entry["outcome"].asString(), expected);
    EXPECT_EQ(entry["code"].asString(), expected);
    EXPECT_EQ(entry["ids"][expected].asString(), kUuid);
  }
}

// Both "a b" and "c/d" become the key "redacted", and the one entry left holds "redacted", not the
// valid id given with "a b". The duration is cut to whole milliseconds: 1999us gives 1.
TEST(LogEntry, IdValuesMustBeLowerCaseUuidsAndRedactedKeysCollapse) {
  const Json entry = logEntry({"x",
                               "ok",
                               {},
                               1999us,
                               {{"vault", kUuid},
                                {"doc", "3F2B8C1E-9D4A-4B6E-8F00-1A2B3C4D5E6F"},
                                {"a b", kUuid},
                                {"c/d", "not an id"},
                                {"title", "Meine Notizen"}}},
                              Instant{});
  EXPECT_EQ(entry["ms"].asInt(), 1);
  EXPECT_EQ(vardle::json_text::compact(entry["ids"]),
            R"({"vault":")" + std::string(kUuid) +
                R"(","doc":"redacted","redacted":"redacted","title":"redacted"})");
}

// Member order matters: log is built from folder, time and writer, and folder from dir.
// Destruction runs backwards, so the log goes before its scratch folder.
struct LogFixture {
  test::ScratchDirectory dir;
  std::shared_ptr<vardle::worker::ManualClock> time = std::make_shared<vardle::worker::ManualClock>();
  std::shared_ptr<vardle::testkit::HeldWork> writer = std::make_shared<vardle::testkit::HeldWork>();
  std::string folder = dir / "logs";
  DiagnosticLog log{folder, time, writer};

  void record(const std::string& operation) { log.record({operation, "ok", {}, {}, {}}); }
};

// Neither creating the log nor asking for its files makes the folder; the first write does.
TEST(DiagnosticLog, NothingOnDiskBeforeTheFirstLine) {
  LogFixture f;
  EXPECT_FALSE(present(f.folder));
  EXPECT_TRUE(f.log.files().empty());
  f.record("first");
  f.writer->runAll();
  EXPECT_EQ(f.log.files(), std::vector<std::string>{f.folder + "/app.log"});
  EXPECT_EQ(linesOf(readFile(f.log.current())).size(), 1u);
}

TEST(DiagnosticLog, BurstWhileWaitingLandsInOneAppendWithOneCompletion) {
  LogFixture f;
  std::vector<AsyncResult<void>> done;
  for (int i = 0; i < 11; ++i)
    done.push_back(f.log.record({"op" + std::to_string(i), "ok", {}, {}, {}}));
  EXPECT_EQ(f.writer->pending(), 1u);  // one writer for the whole burst
  for (const auto& d : done)
    EXPECT_FALSE(d.ready());
  f.writer->runAll();
  for (const auto& d : done)
    EXPECT_TRUE(d.ready());
  const auto lines = linesOf(readFile(f.log.current()));
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 11; ++i)
    EXPECT_NE(lines[i].find("\"op" + std::to_string(i) + "\""), std::string::npos);
  // The next record starts a new writer.
  f.record("later");
  EXPECT_EQ(f.writer->pending(), 1u);
}

// The size is compared before the append. One byte under the limit, the line is added and the file
// grows past it; at the limit, the old file moves to app.1.log and the new one holds a single
// line, so it is smaller than before.
TEST(DiagnosticLog, RotatesOnlyOnceTheFileHasReachedTheLimit) {
  for (const std::uint64_t size : {kLogRotationBytes - 1, kLogRotationBytes}) {
    LogFixture f;
    test::writeFile(f.folder + "/app.log", std::string(size, 'x'));
    f.record("next");
    f.writer->runAll();
    const bool rotated = size >= kLogRotationBytes;
    EXPECT_EQ(present(f.folder + "/app.1.log"), rotated) << size;
    EXPECT_EQ(std::filesystem::file_size(f.folder + "/app.log") < size, rotated);
  }
}

// The files must shift from the oldest end: app.1.log replaces app.2.log before app.log takes its
// place. In another order "previous" would be overwritten.
TEST(DiagnosticLog, RotationKeepsThreeFilesAtMost) {
  LogFixture f;
  test::writeFile(f.folder + "/app.log", std::string(kLogRotationBytes, 'c'));
  test::writeFile(f.folder + "/app.1.log", "previous");
  test::writeFile(f.folder + "/app.2.log", "oldest");
  f.record("next");
  f.writer->runAll();
  EXPECT_EQ(readFile(f.folder + "/app.2.log"), "previous");
  EXPECT_EQ(readFile(f.folder + "/app.1.log"), std::string(kLogRotationBytes, 'c'));
  EXPECT_EQ(linesOf(readFile(f.folder + "/app.log")).size(), 1u);
  EXPECT_EQ(f.log.files().size(), 3u);
}

TEST(DiagnosticLog, TracksTheSizeAcrossBatches) {
  LogFixture f;
  // Ten bytes of room are less than one line needs, so the first record passes the limit and the
  // second is the one that rotates.
  test::writeFile(f.folder + "/app.log", std::string(kLogRotationBytes - 10, 'x'));
  f.record("fills");  // lands before the limit is reached
  f.writer->runAll();
  EXPECT_FALSE(present(f.folder + "/app.1.log"));
  f.record("rotates");
  f.writer->runAll();
  EXPECT_TRUE(present(f.folder + "/app.1.log"));
}

TEST(DiagnosticLog, WriteFailureDropsTheBatchSilentlyAndLaterBatchesTryAgain) {
  LogFixture f;
  // A plain file at this path keeps the log folder from being created, so the append has to fail.
  test::writeFile(f.folder, "a file where the folder should be");
  auto dropped = f.log.record({"lost", "ok", {}, {}, {}});
  f.writer->runAll();
  // The result completes normally even though the line is gone; a caller cannot learn of the loss
  // from it.
  EXPECT_NO_THROW(dropped.get());
  std::filesystem::remove(f.folder);
  f.record("kept");
  f.writer->runAll();
  const auto lines = linesOf(readFile(f.log.current()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST(DiagnosticLog, ConcurrentRecordsReachTheFileWholeAndInOrder) {
  test::ScratchDirectory dir;
  const auto clock = std::make_shared<vardle::worker::ManualClock>(Instant{1'765'000'000'000'001us});
  // Each reading is 1us later than the one before, so no two lines share a time. The strict
  // comparison below then fails if records reach the file in another order than their times were
  // read.
  clock->stepEachReading(1us);
  const std::string folder = dir / "logs";
  {
    DiagnosticLog log(folder, clock, std::make_shared<OneShotJobs>());
    constexpr int kThreads = 8, kEach = 150;
    std::vector<std::thread> threads;
    // Each thread writes only its own slot. Waiting for the last result of each thread is enough,
    // because the file keeps the order of the records: 8 threads with 150 each give 1200 lines.
    std::vector<AsyncResult<void>> last(kThreads, AsyncResult<void>::completed());
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          last[t] = log.record({"t" + std::to_string(t), std::to_string(i), {}, {}, {}});
      });
    }
    for (auto& thread : threads)
      thread.join();
    for (const auto& done : last)
      done.get();
    const auto lines = linesOf(readFile(log.current()));
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kEach});
    Instant previousAt{};
    // The next number expected from each thread; a lost, doubled or swapped line breaks its count.
    std::vector<int> nextOf(kThreads, 0);
    for (const auto& text : lines) {
      const Json entry = files::parseJson(text);
      const Instant at = *vardle::iso8601::readLenientInstant(entry["at"].asString());
      EXPECT_LT(previousAt, at);
      previousAt = at;
      const int t = std::stoi(entry["operation"].asString().substr(1));
      EXPECT_EQ(entry["outcome"].asString(), std::to_string(nextOf[t]++));
    }
  }
}

TEST(DiagnosticLog, ExportCopiesTheExistingFilesIntoANamedFolder) {
  LogFixture f;
  // The folder name holds the digits of this time down to the millisecond, so an export at the
  // same clock time gets the same folder.
  f.time->setWall(Instant{1'765'000'000'123'000us});
  const std::string empty = f.log.exportTo(f.dir.path());
  EXPECT_EQ(empty, f.dir / "Qavro-Diagnose-20251206054640123");
  EXPECT_TRUE(std::filesystem::is_empty(empty));

  f.record("one");
  f.writer->runAll();
  test::writeFile(f.folder + "/app.2.log", "old");
  // The second export must replace this file, and it must not create an app.1.log that the log
  // does not have.
  test::writeFile(empty + "/app.log", "stale");
  EXPECT_EQ(f.log.exportTo(f.dir.path()), empty);  // reused
  EXPECT_EQ(readFile(empty + "/app.log"), readFile(f.log.current()));
  EXPECT_EQ(readFile(empty + "/app.2.log"), "old");
  EXPECT_FALSE(present(empty + "/app.1.log"));
  // The export creates its own folder but not a missing destination around it.
  EXPECT_THROW(f.log.exportTo(f.dir / "missing"), vardle::FileSystemError);
}

}  // namespace
}  // namespace qavro::device
