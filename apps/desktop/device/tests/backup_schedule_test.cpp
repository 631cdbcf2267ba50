/*
 * Checks when a backup falls due, how its settings are read and written, and what happens when
 * their file cannot be used. Reading is tested on two levels: fromJson puts a default in place of
 * a bad field, while load gives up the whole file and passes one code to a callback. The last test
 * joins that callback to a DiagnosticLog and looks for the resulting line on disk.
 */
#include "desktop_device/backup_schedule.h"

#include <filesystem>

#include "desktop_device/diagnostic_log.h"
#include "device_files.h"
#include "device_test_support.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;

// 2025-12-06T05:46:40Z in microseconds since the epoch, fixed so that no result depends on the
// machine's clock.
const Instant kNow{1'765'000'000'000'000us};

BackupSchedule enabledSince(std::optional<Instant> lastSuccess) {
  BackupSchedule::Settings s;
  s.enabled = true;
  s.targetPath = "/media/backup";
  s.lastSuccess = lastSuccess;
  return BackupSchedule(s);
}

// A default schedule is off and so not due, one that never succeeded is due at once, and a last
// success in the future, as after a clock set back, does not count as overdue.
TEST(BackupSchedule, DueAtTheTwentyFourHourBoundary) {
  EXPECT_FALSE(BackupSchedule().isDue(kNow));
  EXPECT_TRUE(enabledSince(std::nullopt).isDue(kNow));
  EXPECT_FALSE(enabledSince(kNow - 23h - 59min).isDue(kNow));
  EXPECT_FALSE(enabledSince(kNow - 24h + 1us).isDue(kNow));
  EXPECT_TRUE(enabledSince(kNow - 24h).isDue(kNow));
  EXPECT_FALSE(enabledSince(kNow + 1h).isDue(kNow));
}

TEST(BackupSchedule, ReadingRulesFieldByField) {
  struct Case {
    const char* json;
    std::function<bool(const BackupSchedule::Settings&)> holds;
  };
  // A missing or non-string target turns the schedule off, and the text "true" is not a boolean. A
  // keep of 0, 366 or 7.5 falls back to 7, while 365 is still taken.
  const std::vector<Case> cases = {
      {R"({"enabled":true,"targetPath":null})", [](const auto& s) { return !s.enabled; }},
      {R"({"enabled":"true","targetPath":"/t"})", [](const auto& s) { return !s.enabled; }},
      {R"({"enabled":true,"targetPath":"/t"})",
       [](const auto& s) { return s.enabled && s.targetPath == "/t"; }},
      {R"({"keep":0})", [](const auto& s) { return s.keep == 7; }},
      {R"({"keep":366})", [](const auto& s) { return s.keep == 7; }},
      {R"({"keep":7.5})", [](const auto& s) { return s.keep == 7; }},
      {R"({"keep":365})", [](const auto& s) { return s.keep == 365; }},
      {R"({"lastResult":"error"})", [](const auto& s) { return !s.lastResult; }},
      {R"({"lastResult":"unreachable"})", [](const auto& s) { return s.lastResult == "unreachable"; }},
      {R"({"lastSuccess":"2026-01-02T03:04:05.000Z","lastAttempt":"neulich"})",
       [](const auto& s) { return s.lastSuccess.has_value() && !s.lastAttempt; }},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.holds(BackupSchedule::fromJson(files::parseJson(c.json)).settings())) << c.json;
}

TEST(BackupSchedule, SavedFileReadsBackAndStartsWithTheVersion) {
  test::ScratchDirectory dir;
  // An empty enabled means unchanged, not off: the saved text below still says true.
  const BackupSchedule schedule = enabledSince(kNow).copyWith(
      {.enabled = {}, .keep = 14, .lastAttempt = kNow, .lastResult = "ok", .lastSuccess = {}});
  schedule.save(dir / "device");
  const std::string text = test::readFile(dir / "device/backup-schedule.json");
  // The 35 characters end with the quote that opens the third key, which pins the order of the
  // first two.
  EXPECT_EQ(text.substr(0, 35), R"({"formatVersion":1,"enabled":true,")");
  EXPECT_EQ(BackupSchedule::load(dir / "device"), schedule);
  EXPECT_EQ(schedule.settings().targetPath, "/media/backup");
}

TEST(BackupSchedule, AFileThatCannotBeUsedGivesTheDefaultsAndIsReported) {
  struct Case {
    std::optional<std::string> text;  // none: a folder stands in the file's place
    std::optional<std::string> reported;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "read_failed"},
      {"{\"enabled\":", "malformed"},
      {"[]", "invalid"},
      {R"({"enabled":true,"targetPath":5,"keep":3})", "invalid"},
      {R"({"enabled":true,"targetPath":"/t","bookmark":false})", "invalid"},
  };
  for (const auto& c : cases) {
    test::ScratchDirectory dir;
    const std::string file = dir / "backup-schedule.json";
    if (c.text) {
      test::writeFile(file, *c.text);
    } else {
      // Creating the child x makes the file's own path a folder, so reading fails instead of
      // finding nothing.
      std::filesystem::create_directories(file + "/x");
    }
    std::vector<std::string> reported;
    const auto schedule =
        BackupSchedule::load(dir.path(), [&](std::string_view code) { reported.emplace_back(code); });
    // The valid keep of 3 in one case is lost too, as nothing is salvaged from a rejected file.
    EXPECT_EQ(schedule, BackupSchedule());
    EXPECT_EQ(reported, std::vector<std::string>{*c.reported});
  }
  test::ScratchDirectory empty;
  bool told = false;
  EXPECT_EQ(BackupSchedule::load(empty.path(), [&](std::string_view) { told = true; }), BackupSchedule());
  EXPECT_FALSE(told);  // a missing file is simply no schedule
}

TEST(BackupSchedule, ProblemsReachTheOperationLog) {
  test::ScratchDirectory dir;
  std::shared_ptr<vardle::worker::ManualClock> time = std::make_shared<vardle::worker::ManualClock>();
  test::writeFile(dir / "device/backup-schedule.json", "{");
  // The inline executor writes during the call, so the file can be read right after load.
  DiagnosticLog log(dir / "logs", time, vardle::worker::inlineExecutor());
  BackupSchedule::load(dir / "device", logScheduleProblems(log));
  const std::string line = test::readFile(log.current());
  EXPECT_NE(line.find(R"("operation":"scheduled_backup","outcome":"unreadable","code":"malformed")"),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace qavro::device
