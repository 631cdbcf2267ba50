// The bench script (scripts/bench_mode.sh) against the real program: "start"
// and "background" with the "pack" load on a copy of a small vault, the
// result lines read by scripts/bench_results.py; and that reader against
// logs with a missing or malformed line, each of which must fail it.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;

// The scripts are found from the source tree's absolute root given by the build, so the tests do
// not depend on the directory they are started in.
const QString kSource = QStringLiteral(QAVRO_SOURCE_DIR);

// Exit code -1 stands until a program has ended normally. A run that timed out or crashed
// therefore matches neither the 0 nor the 1 that the tests expect.
struct Finished {
  int exitCode = -1;
  QString output;
  QString errors;
};

Finished runProgram(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, int timeoutMs) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, arguments);
  Finished finished;
  if (!process.waitForFinished(timeoutMs)) {
    // After the kill a second wait lets the process really end before the QProcess is destroyed at
    // the return. The exit code stays -1, and whatever the program had printed is dropped.
    process.kill();
    process.waitForFinished();
    finished.errors = "timed out";
    return finished;
  }
  // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
  // here.
  finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  finished.output = QString::fromUtf8(process.readAllStandardOutput());
  finished.errors += QString::fromUtf8(process.readAllStandardError());
  return finished;
}

class BenchResultsTest : public ::testing::Test {
 protected:
  // The reader's verdict on a log holding `text`.
  Finished read(const QString& mode, const std::string& text) {
    const QString log = dir_.filePath("bench.log");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // python3 opens the log. Opening it truncates, so several reads in one test can share the one
    // file name.
    std::ofstream(log.toStdString(), std::ios::binary) << text;
    // The last argument is the ready time measured by the caller, not something found in the log;
    // "start" prints it back as "ready_ms 1234".
    return runProgram("python3", {kSource + "/scripts/bench_results.py", mode, log, "1234"},
                      QProcessEnvironment::systemEnvironment(), 30000);
  }

  QTemporaryDir dir_;
};

// The figures are taken from the sorted list: [3,1,2] gives p50 2, p95 3 and max 3. With two
// values p50 is the upper one, so [5,9] gives 9. An empty list prints no line at all, an empty
// load name prints as "-", and a null load_ms stays "null".
TEST_F(BenchResultsTest, WellFormedRunsPrintTheirFigures) {
  const struct {
    const char* mode;
    std::string log;
    QStringList printed;
  } cases[] = {
      {"start", "Qavro window shown\nVD_BENCH ready\n", {"start ready_ms 1234"}},
      {"idle", "VD_BENCH ready\nVD_BENCH idle\n", {"idle ready"}},
      {"interact",
       "VD_BENCH ready\nVD_BENCH result "
       "{\"palette_us\":[3,1,2],\"open_document_us\":[10],\"open_long_document_us\":[]}\n",
       {"interact palette_us p50 2 p95 3 max 3", "interact open_document_us p50 10 p95 10 max 10"}},
      {"background",
       "VD_BENCH ready\nVD_BENCH load-start\nVD_BENCH result "
       "{\"load\":\"pack\",\"load_ms\":75,\"save_us\":[5,9],\"search_us\":[],\"slow_frames_ms\":[51]}\n",
       {"background load pack load_ms 75", "background save_us p50 9 p95 9 max 9",
        "background slow_frames_ms p50 51 p95 51 max 51"}},
      {"background",
       "VD_BENCH ready\nVD_BENCH load-start\nVD_BENCH result "
       "{\"load\":\"\",\"load_ms\":null,\"save_us\":[],\"search_us\":[],\"slow_frames_ms\":[]}\n",
       {"background load - load_ms null"}},
  };
  for (const auto& c : cases) {
    const Finished finished = read(c.mode, c.log);
    EXPECT_EQ(finished.exitCode, 0) << c.mode << ": " << finished.errors.toStdString();
    // The whole output is compared, so a surplus line, such as one for an empty list, fails the
    // case too. Skipping empty parts only removes the piece after the last newline.
    EXPECT_EQ(finished.output.split('\n', Qt::SkipEmptyParts), c.printed) << c.mode;
  }
}

TEST_F(BenchResultsTest, AMissingOrMalformedLineFailsTheRead) {
  // The valid start of a background log, so that the cases built on it fail for their result line
  // and not for a missing load-start.
  const std::string background = "VD_BENCH ready\nVD_BENCH load-start\n";
  // `reason` is a piece of the message expected on the error stream. The "keys" case holds the
  // right three keys with the first two swapped, so their order is part of the format.
  const struct {
    const char* mode;
    std::string log;
    const char* reason;
  } cases[] = {
      {"start", "", "no VD_BENCH ready line"},
      {"start", "VD_BENCH ready\nVD_BENCH idle\n", "more than VD_BENCH ready"},
      {"start", "VD_BENCH error not-a-bench-vault\n", "not-a-bench-vault"},
      {"idle", "VD_BENCH ready\n", "no VD_BENCH idle line"},
      {"interact", "VD_BENCH ready\nVD_BENCH error no-documents\n", "no-documents"},
      {"interact", "VD_BENCH ready\n", "0 result lines"},
      {"interact", "VD_BENCH ready\nVD_BENCH result {\"palette_us\":[1],\"open_document_us\":[\n", "no JSON"},
      {"interact",
       "VD_BENCH ready\nVD_BENCH result "
       "{\"open_document_us\":[],\"palette_us\":[],\"open_long_document_us\":[]}\n",
       "keys"},
      {"interact",
       "VD_BENCH ready\nVD_BENCH result "
       "{\"palette_us\":[1.5],\"open_document_us\":[],\"open_long_document_us\":[]}\n",
       "palette_us is not a list of integers"},
      {"background",
       "VD_BENCH ready\nVD_BENCH result "
       "{\"load\":\"\",\"load_ms\":null,\"save_us\":[],\"search_us\":[],\"slow_frames_ms\":[]}\n",
       "load-start"},
      {"background",
       background + "VD_BENCH result {\"load\":\"pack\",\"load_ms\":\"7\",\"save_us\":[],\"search_us\":[],"
                    "\"slow_frames_ms\":[]}\n",
       "load_ms"},
      {"background",
       background + "VD_BENCH result {\"load\":\"pack\",\"load_ms\":7,\"save_us\":[],\"search_us\":[],"
                    "\"slow_frames_ms\":[]}\nVD_BENCH result {}\n",
       "2 result lines"},
  };
  for (const auto& c : cases) {
    const Finished finished = read(c.mode, c.log);
    // Exactly 1 is asked for, which leaves out the -1 of a timeout or crash. A Python script that
    // dies of an uncaught exception also exits with 1, so the reason below is what shows that the
    // intended check fired.
    EXPECT_EQ(finished.exitCode, 1) << c.mode << " " << c.reason;
    EXPECT_TRUE(finished.errors.contains(c.reason)) << c.mode << ": " << finished.errors.toStdString();
    // Nothing may be printed before the log is found bad, or a caller could take part of the
    // figures for a complete result.
    EXPECT_TRUE(finished.output.isEmpty()) << finished.output.toStdString();
  }
}

// The script's runs in the real program: each on a fresh marked copy; the
// vault the test made is never touched.
TEST(BenchScriptTest, StartAndBackgroundPackRunOnACopyAndReportTheirFigures) {
  QTemporaryDir dir;
  const std::string vault = dir.filePath("vault").toStdString();
  // The list shows documents by title: the notes come before the empty task
  // inbox ("Aufgaben-Inbox"), so the first document has a paragraph to type in.
  {
    // The writer lives only in this block, so it is destroyed before the entries are counted and
    // the script copies the vault.
    vardle::VaultWriter writer =
        vardle::VaultWriter::create(vault, dir.filePath("creation").toStdString(), {},
                                    vardle::VaultWriter::Sources{.fileSystem = vardle::FileSystem::posix()});
    // Documents get the numbers 900 to 902 and their blocks 950 to 952, so no two ids meet. Each
    // document is committed in a write of its own.
    for (int i = 0; i < 3; ++i) {
      const std::string id = vardle::testkit::numberedId(900 + i);
      const std::string block = vardle::testkit::numberedId(950 + i);
      std::vector<vardle::Json> states{vardle::testkit::smallDocument(
          id, {block}, {vardle::testkit::paragraphBlock(block, "Absatz " + std::to_string(i))},
          "Abendnotiz " + std::to_string(i))};
      writer.beginWrite().commitSnapshots(states, {}, "create_document");
    }
  }
  // Counts files and folders at every depth; the same count after the run shows an entry added to
  // or removed from the vault.
  const auto namesBefore = std::distance(fs::recursive_directory_iterator(vault), {});
  // Starts from the inherited environment, because bash and the programs it calls still need PATH
  // and the like; the lines below only add to it.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QAVRO_PROGRAM", QAVRO_HOST_PROGRAM);
  environment.insert("QAVRO_BENCH_VAULT", QString::fromStdString(vault));
  environment.insert("QAVRO_BENCH_SETTLE_MS", "300");
  environment.insert("QAVRO_BENCH_TIMEOUT", "150");
  // Qt's offscreen platform, as the road tests run: no virtual display to
  // share with other programs starting at the same time.
  environment.insert("QAVRO_BENCH_PLATFORM", "offscreen");
  // Both modes run in one call, and their lines are expected in the order of the arguments. The
  // limit of 300000 ms, five minutes, covers the two runs together.
  const Finished finished = runProgram(
      "bash", {kSource + "/scripts/bench_mode.sh", "start", "background-pack"}, environment, 300000);
  ASSERT_EQ(finished.exitCode, 0) << finished.errors.toStdString();
  const QStringList lines = finished.output.split('\n', Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 2) << finished.output.toStdString();
  EXPECT_TRUE(QRegularExpression("^start ready_ms \\d+$").match(lines[0]).hasMatch())
      << lines[0].toStdString();
  // The script prints its own mode name, "background-pack", in front of the figures, where the
  // reader called directly prints "background". An empty load or a null time does not match, so
  // the load must really have run and finished.
  EXPECT_TRUE(QRegularExpression("^background-pack load pack load_ms \\d+$").match(lines[1]).hasMatch())
      << lines[1].toStdString();
  const QRegularExpression figures(
      "^background-pack (save_us|search_us|slow_frames_ms) p50 \\d+ p95 \\d+ max \\d+$");
  // A list without samples gives no line, so which of the three appear depends on the run. With
  // only two lines in all the loop has nothing to check, and that is accepted.
  for (qsizetype i = 2; i < lines.size(); ++i)
    EXPECT_TRUE(figures.match(lines[i]).hasMatch()) << lines[i].toStdString();
  EXPECT_FALSE(fs::exists(fs::path(vault) / ".qavro-bench-vault")) << "the marker goes only into the copy";
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(vault), {}), namesBefore)
      << "the vault is untouched";
}

}  // namespace
}  // namespace qavro::host
