// The diagnostics export over a real log folder: no files, one file named
// with its size rounded up to whole KB and copied alone, and a target that
// cannot take the copy.

#include "desktop_lifecycle/diagnostics_export.h"

#include <fstream>

#include "desktop_device/diagnostic_log.h"
#include "lifecycle_fixture.h"

namespace qavro::lifecycle::testing {
namespace {

// Runs the export over a real DiagnosticLog in the fixture's folder, while the fixture's scripted
// answers stand in for the question and the folder picker.
class DiagnosticsExportTest : public LifecycleTest {
 protected:
  // The lambdas capture the fixture and look up `log`, `host` and `services` only when called, so
  // the result must not outlive the test.
  DiagnosticsExportSources sources() {
    return {
        .shown = [] { return true; },
        .status = [this](const std::string& text) { host.status(text); },
        .files = [this] { return log->files(); },
        .size = [](const std::string& file) { return static_cast<std::int64_t>(fs::file_size(file)); },
        .confirm = services.confirm,
        .pickDirectory =
            [this](const std::string& prompt) { return services.pickDirectory(prompt, std::nullopt); },
        .exportTo = [this](const std::string& target) { return log->exportTo(target); },
    };
  }
  std::string logs() const { return (root / "device" / "logs").string(); }
  void SetUp() override {
    LifecycleTest::SetUp();
    // With the inline executor, work posted to it runs on the calling thread, so the test can
    // check results right after each export without an event loop.
    log = std::make_shared<device::DiagnosticLog>(logs(), vardle::worker::systemClock(),
                                                  vardle::worker::inlineExecutor());
  }
  std::shared_ptr<device::DiagnosticLog> log;
};

TEST_F(DiagnosticsExportTest, NoFilesOneFileAndATargetThatCannotTakeIt) {
  exportDiagnostics(sources());
  EXPECT_EQ(host.lastStatus(), "Es gibt noch keine Diagnosedaten.");
  EXPECT_TRUE(questions.empty()) << "no dialog without files";

  fs::create_directories(logs());
  // 1025 bytes is one more than 1 KB, so only rounding up gives the 2 KB expected below. The
  // temporary stream closes at the end of the statement, so the whole size is on disk before the
  // export reads it.
  std::ofstream(logs() + "/app.log") << std::string(1025, 'x');
  fs::create_directories(root / "export");
  picked = (root / "export").string();
  exportDiagnostics(sources());
  ASSERT_EQ(questions.size(), 1u) << host.lastStatus();
  EXPECT_NE(questions[0].find("1 Protokolldateien (2 KB: app.log)"), std::string::npos) << questions[0];
  EXPECT_EQ(pickedTitles.back(), "Ordner für den Diagnoseexport wählen");
  const auto made = namesIn(root / "export");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].starts_with("Qavro-Diagnose-"));
  EXPECT_EQ(namesIn(root / "export" / made[0]), (std::vector<std::string>{"app.log"}));
  EXPECT_EQ(host.lastStatus(), "Diagnose exportiert.");

  // The log file is still there, so this run gets as far as the copy, which must fail without
  // creating the picked folder.
  picked = (root / "missing").string();
  exportDiagnostics(sources());
  EXPECT_EQ(host.lastStatus(), "Diagnose konnte nicht exportiert werden.");
  EXPECT_FALSE(fs::exists(root / "missing"));

  answer = false;
  // Counted because the last status is still the failure above: a repeat of the same text would go
  // unnoticed if only the text were compared.
  const std::size_t statuses = host.statuses.size();
  exportDiagnostics(sources());
  EXPECT_EQ(host.statuses.size(), statuses) << "Abbrechen ends without a message";
}

}  // namespace
}  // namespace qavro::lifecycle::testing
