/*
 * Tests the gate that decides whether a vault opens, is migrated first or is turned away. The gate
 * reads the vault id from the manifest, detects the format and, if a migration is needed, asks for
 * consent, then for a backup folder, and only then migrates. A scripted migrator supplies the
 * answers and records what it was asked. File work sits in a held queue that the tests run by
 * hand, and the clock is set by hand too, so order and backup name can be checked exactly.
 */
#include "desktop_device/vault_format_gate.h"

#include <atomic>
#include <stdexcept>

#include "desktop_device/local_device_store.h"
#include "device_test_support.h"
#include "vardle_domain/errors.h"

namespace qavro::device {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGateVaultId = "3f2b8c1e-9d4a-4b6e-8f00-1a2b3c4d5e6f";

// What the fake migrator answers, and what it was asked.
struct MigratorScript {
  VaultFormatStatus status;
  std::function<VaultMigrationResult()> migrate = [] { return VaultMigrationResult{}; };
  bool detectFails = false;
  std::atomic<int> made{0};
  std::vector<std::string> backupFolders;
};

// The script is held by reference, so its answers and records are shared by the separate migrators
// of one check; it must outlive them.
class FakeMigrator final : public VaultMigrator {
 public:
  explicit FakeMigrator(MigratorScript& script)
      : VaultMigrator(vardle::FileSystem::posix()), script_(script) {}
  VaultFormatStatus detect(const std::string&, const std::string& device) const override {
    // The device path has to be the one the first gate hook builds from the vault id.
    EXPECT_EQ(device, "/device/" + std::string(kGateVaultId));
    if (script_.detectFails) throw vardle::FormatError("Truncated JSON");
    return script_.status;
  }
  VaultMigrationResult migrate(const std::string&, const std::string&,
                               const std::string& backup) const override {
    script_.backupFolders.push_back(backup);
    return script_.migrate();
  }

 private:
  MigratorScript& script_;
};

VaultFormatStatus status(VaultFormatState state, std::int64_t version) {
  VaultFormatStatus s;
  s.state = state;
  s.formatVersion = version;
  s.targetVersion = 1;
  return s;
}

// The gate's callbacks capture this and use the other members, so gate is declared last: it is
// built after them and destroyed before them. The hooks answer at once, which leaves only the held
// worker to wait for.
struct GateFixture {
  test::ScratchDirectory vault;
  std::shared_ptr<vardle::worker::ManualClock> time =
      std::make_shared<vardle::worker::ManualClock>(Instant{1'765'000'000'123'000us});
  MigratorScript script;
  std::optional<bool> consent = true;  // none: confirm must not be asked
  std::optional<std::string> backupParent = "/media/usb";
  int foldersAsked = 0;
  std::vector<VaultFormatReport> reports;
  std::shared_ptr<vardle::testkit::HeldWork> worker = std::make_shared<vardle::testkit::HeldWork>();

  VaultFormatGate gate{
      VaultFormatGateHooks{
          [](const std::string& id) { return AsyncResult<std::string>::completed("/device/" + id); },
          [this](const VaultFormatStatus&) {
            EXPECT_TRUE(consent.has_value());
            return AsyncResult<bool>::completed(consent.value_or(false));
          },
          [this] {
            ++foldersAsked;
            return AsyncResult<std::optional<std::string>>::completed(backupParent);
          },
          [this](const VaultFormatReport& r) { reports.push_back(r); },
      },
      [this] {
        ++script.made;
        return std::make_unique<FakeMigrator>(script);
      },
      time, worker, vardle::worker::inlineExecutor()};

  GateFixture() { writeManifest(std::string(R"({"formatVersion":1,"vaultId":")") + kGateVaultId + R"("})"); }
  void writeManifest(const std::string& text) { test::writeFile(vault / "workspace.json", text); }

  // Without runAll the outcome would stay unfinished, as the queued work runs only when the test
  // releases it.
  AsyncResult<VaultFormatOutcome> check() {
    auto outcome = gate.check(vault.path());
    worker->runAll();
    return outcome;
  }
};

TEST(VaultFormatGate, OutcomesByMigratorStatus) {
  // The fixture's clock ends in 123000 microseconds, which the name shows as the three digits 123.
  const std::string backup = "/media/usb/Qavro-Sicherung-vor-Migration-2025-12-06T05-46-40-123Z";
  struct Case {
    std::string name;
    VaultFormatStatus status;
    std::optional<bool> consent;
    std::optional<std::string> backupParent;
    std::function<VaultMigrationResult()> migrate;
    VaultFormatOutcome outcome;
    std::vector<VaultFormatReport> reports;
    int foldersAsked;
  };
  // This path differs from the backup folder passed to migrate, so the report shows which one is
  // forwarded: the path in the result.
  const auto migrated = [] { return VaultMigrationResult{0, 1, "/media/usb/copy"}; };
  // The first three states end without a question, hence no consent value: a call to the confirm
  // hook would fail the test. Refused consent stops before the folder is asked for, so
  // foldersAsked stays 0; a missing folder stops after that one question. Both are declined,
  // without a running report.
  const std::vector<Case> cases = {
      {"current",
       status(VaultFormatState::current, 1),
       std::nullopt,
       "/media/usb",
       migrated,
       VaultFormatOutcome::open,
       {},
       0},
      {"newer",
       status(VaultFormatState::newerThanApp, 2),
       std::nullopt,
       "/media/usb",
       migrated,
       VaultFormatOutcome::unsupported,
       {{"unsupported", 2, 1, std::nullopt}},
       0},
      {"no path",
       status(VaultFormatState::noMigrationPath, 0),
       std::nullopt,
       "/media/usb",
       migrated,
       VaultFormatOutcome::unsupported,
       {{"unsupported", 0, 1, std::nullopt}},
       0},
      {"no consent",
       status(VaultFormatState::migrationNeeded, 0),
       false,
       "/media/usb",
       migrated,
       VaultFormatOutcome::declined,
       {{"declined", std::nullopt, std::nullopt, std::nullopt}},
       0},
      {"no folder",
       status(VaultFormatState::migrationNeeded, 0),
       true,
       std::nullopt,
       migrated,
       VaultFormatOutcome::declined,
       {{"declined", std::nullopt, std::nullopt, std::nullopt}},
       1},
      {"migrated",
       status(VaultFormatState::migrationNeeded, 0),
       true,
       "/media/usb",
       migrated,
       VaultFormatOutcome::migrated,
       {{"running", std::nullopt, std::nullopt, std::nullopt}, {"migrated", 0, 1, "/media/usb/copy"}},
       1},
      {"migrated without backup",
       status(VaultFormatState::migrationNeeded, 0),
       true,
       "/media/usb",
       [] {
         // A result without a backup path becomes an empty text in the report, not an absent
         // value.
         return VaultMigrationResult{0, 1, std::nullopt};
       },
       VaultFormatOutcome::migrated,
       {{"running", std::nullopt, std::nullopt, std::nullopt}, {"migrated", 0, 1, ""}},
       1},
      {"refused",
       status(VaultFormatState::migrationNeeded, 0),
       true,
       "/media/usb",
       []() -> VaultMigrationResult { throw VaultMigrationRefused(VaultMigrationRefusal::noMigrationPath); },
       VaultFormatOutcome::declined,
       {{"running", std::nullopt, std::nullopt, std::nullopt},
        {"refused", std::nullopt, std::nullopt, "noMigrationPath"}},
       1},
  };
  for (const auto& c : cases) {
    GateFixture f;
    f.script.status = c.status;
    f.script.migrate = c.migrate;
    f.consent = c.consent;
    f.backupParent = c.backupParent;
    EXPECT_EQ(f.check().get(), c.outcome) << c.name;
    EXPECT_EQ(f.reports, c.reports) << c.name;
    EXPECT_EQ(f.foldersAsked, c.foldersAsked) << c.name;
    // Two reports mean running and then an ending, so only these cases reach migrate and record a
    // backup folder.
    const bool migrating = c.reports.size() == 2;
    EXPECT_EQ(f.script.backupFolders,
              migrating ? std::vector<std::string>{backup} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(f.script.made, migrating ? 2 : 1) << "a fresh migrator per worker: " << c.name;
  }
}

TEST(VaultFormatGate, FileWorkWaitsForTheWorker) {
  GateFixture f;
  // Before the worker runs, the check is unfinished and no migrator has been made. Each runOne
  // releases one job, and the outcome is ready only after the second.
  auto outcome = f.gate.check(f.vault.path());
  EXPECT_FALSE(outcome.ready());
  EXPECT_EQ(f.script.made, 0);
  f.worker->runOne();  // the vault id
  EXPECT_FALSE(outcome.ready());
  f.worker->runOne();  // detection
  EXPECT_EQ(outcome.get(), VaultFormatOutcome::open);
}

TEST(VaultFormatGate, FailuresOtherThanARefusalPropagate) {
  GateFixture migrateFails;
  migrateFails.script.status = status(VaultFormatState::migrationNeeded, 0);
  // Only VaultMigrationRefused turns into a declined outcome; another error passes through to get.
  migrateFails.script.migrate = []() -> VaultMigrationResult { throw vardle::FileSystemError("disk gone"); };
  EXPECT_THROW(migrateFails.check().get(), vardle::FileSystemError);

  GateFixture detectFails;
  detectFails.script.detectFails = true;
  EXPECT_THROW(detectFails.check().get(), vardle::FormatError);
  EXPECT_TRUE(detectFails.reports.empty());
}

TEST(VaultFormatGate, TheManifestMustNameTheVaultByALowerCaseUuid) {
  struct Case {
    std::optional<std::string> manifest;  // none: no file
    std::string message;
  };
  // The id becomes part of the device path, so a relative path is refused, as is the upper-case
  // form of an otherwise valid id. The last text puts kManifestReadLimit characters inside a JSON
  // object, so the wrapping alone takes it over the limit.
  const std::vector<Case> cases = {
      {std::nullopt, "Expected regular JSON file"},
      {"{\"vaultId\":", "Truncated JSON"},
      {R"({"formatVersion":1})", "Invalid vault id"},
      {R"({"vaultId":7})", "Invalid vault id"},
      {R"({"vaultId":"../../../home/anna"})", "Invalid vault id"},
      {R"({"vaultId":"3F2B8C1E-9D4A-4B6E-8F00-1A2B3C4D5E6F"})", "Invalid vault id"},
      {"{\"pad\":\"" + std::string(kManifestReadLimit, 'x') + "\"}", "JSON exceeds size limit"},
  };
  for (const auto& c : cases) {
    GateFixture f;
    std::filesystem::remove(f.vault / "workspace.json");
    if (c.manifest) f.writeManifest(*c.manifest);
    test::expectFailure<vardle::FormatError>([&] { f.check().get(); }, c.message);
    // The id is checked before detection, so a bad one stops the check before a migrator is made.
    EXPECT_EQ(f.script.made, 0);
  }
}

TEST(VaultFormatGate, BackupFolderNameHasNoColonsOrDots) {
  // Here the microseconds do not end in zeros, so the name shows six digits, 123456.
  const std::string folder = migrationBackupFolder("/media/usb", Instant{1'765'000'000'123'456us});
  EXPECT_EQ(folder, "/media/usb/Qavro-Sicherung-vor-Migration-2025-12-06T05-46-40-123456Z");
  // Only the part after the last slash is generated; the parent is the caller's choice and may
  // contain dots.
  const std::string name = folder.substr(folder.rfind('/') + 1);
  EXPECT_EQ(name.find_first_of(":."), std::string::npos);
}

}  // namespace
}  // namespace qavro::device
