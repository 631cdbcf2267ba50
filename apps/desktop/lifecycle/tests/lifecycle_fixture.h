/*
 * Lets a test drive a vault lifecycle controller step by step, with each service handing back a
 * result that is already finished, so effects can be checked on the line after a call. SetUp
 * builds the folders and then the service lambdas, which read the fixture's fields when they are
 * called; a test therefore scripts answers and failures by setting fields before the operation.
 * make() joins those services, the files in the device folder and the recording host into a
 * controller, so a service is swapped before make(). Afterwards a test reads `steps`, the recorded
 * questions and the host's fields. TearDown drops the controller and session before it deletes the
 * folder.
 */
#pragma once

// A lifecycle over real vaults in a temporary folder, with synchronous
// services that record each step and a host that records what the window
// would show.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_lifecycle/real_services.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_vault_worker/vault_writes.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle::testing {

using device::AsyncResult;
namespace fs = std::filesystem;

// The fields work in both directions: a test sets isShown, dirty, secondDirty, saves and epoch as
// input, and reads statuses, logs, commands and opened as output in call order.
class RecordingHost final : public LifecycleHost {
 public:
  bool shown() const override { return isShown; }
  bool busy() const override { return isBusy; }
  // The token is a null pointer with a deleter, which a shared_ptr runs even for null. Busy
  // therefore ends when the last copy of the token is dropped, also when an exception drops it.
  // The deleter captures this host, so the host must outlive the token.
  std::shared_ptr<void> beginOperation() override {
    isBusy = true;
    return std::shared_ptr<void>(nullptr, [this](void*) { isBusy = false; });
  }
  void status(const std::string& text) override { statuses.push_back(text); }
  // Rethrowing is the way to get at the message inside an exception_ptr. The plain what() is
  // returned, so a test can compare a status with the exact text it threw. The pointer must not be
  // null, and an exception that does not derive from std::exception passes through to the caller.
  std::string describeError(const std::exception_ptr& failure) override {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  // Keeps just the operation and outcome, joined as in "reload_parts/ok", so tests can count
  // entries without depending on an event's other fields.
  void log(const device::LogEvent& event) override { logs.push_back(event.operation + "/" + event.outcome); }
  bool actingDirty() override { return dirty; }
  // With secondDirty alone set, this answers true while actingDirty() answers false: unsaved edits
  // exist, but not in the acting place.
  bool anyDirty() override { return dirty || secondDirty; }
  void runCommand(const std::string& commandId) override { commands.push_back(commandId); }
  std::int64_t editEpoch() override { return epoch; }
  // Answers what `saves` says and leaves the dirty flags alone, so a test that needs a clean state
  // after saving has to clear them itself.
  AsyncResult<bool> saveAll() override { return AsyncResult<bool>::completed(saves); }
  // The host shares ownership of the session from here on, which is why TearDown has to reset
  // `current` as well as the controller.
  void publishSession(state::VaultSessionPtr next) override { current = std::move(next); }
  state::VaultSessionPtr session() const override { return current; }
  void openObject(const std::string& objectId) override { opened.push_back(objectId); }
  void lifecycleChanged() override { ++changes; }

  // The check comes first because back() on an empty vector is undefined.
  std::string lastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }

  bool isShown = true;
  bool isBusy = false;
  bool saves = true;
  bool dirty = false;
  bool secondDirty = false;
  std::int64_t epoch = 0;
  std::vector<std::string> commands;
  std::vector<std::string> statuses;
  std::vector<std::string> logs;
  std::vector<std::string> opened;
  state::VaultSessionPtr current;
  int changes = 0;
};

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // Without this return, directory_iterator would throw for a missing folder.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no guaranteed order, so sorting is what makes the result comparable
  // with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A timer that never fires: tests scan by hand.
struct NoTimer final : device::RepeatingTimer {};

// Runs `probe` in a child process and answers its exit code.
template <typename Probe>
int inChild(Probe probe) {
  // The child works on a copy of this process's memory: what the probe writes into fixture fields
  // is lost, and the exit code is the one thing that comes back through here.
  const pid_t child = fork();
  // _exit skips destructors and exit handlers, so the child neither tears down the shared test
  // folder nor flushes the parent's buffered output a second time. An exit code keeps its low 8
  // bits, so a probe answering 256 would read as 0.
  if (child == 0) _exit(probe());
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which cannot be mistaken for an exit code since those lie
  // between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    root = fs::temp_directory_path() / ("qavro-lifecycle-" + std::to_string(random()));
    fs::create_directories(root / "device");
    fs::create_directories(root / "vaults");
    // Needs `root` to be set already: the job ledger's path is computed while the services are
    // built, whereas the other paths are computed on call.
    services = syncServices();
  }
  void TearDown() override {
    // The host is detached first, so the controller no longer has it while it is being taken down.
    // The session and the controller follow, because both must let go of the vault before the wait
    // below can mean that nothing is left to do.
    if (controller) controller->attach(nullptr);
    host.current.reset();
    controller.reset();
    // A vault's contents leave their caches to a job of their own (as the
    // program does, which waits for it at its end); the folder goes only
    // once nothing writes into it any more.
    vardle::worker::JobThreads::process().waitUntilIdle();
    // The error_code form does not throw, so a failed removal is reported as a failed expectation.
    // The second check catches a folder that came back after a successful removal.
    std::error_code failure;
    fs::remove_all(root, failure);
    EXPECT_FALSE(failure) << "the test's folder could not go: " << failure.message();
    EXPECT_FALSE(fs::exists(root)) << "something wrote into the test's folder after its steps";
  }

  std::string device() const { return (root / "device").string(); }
  // The per-device folder of a vault id at a folder, one per pair.
  std::string localFor(const std::string& vaultId, const std::string& folder) const {
    // Just the folder's last name enters the path: id "v1" at "/x/vaults/a" gives "vaults/v1-a"
    // under the device folder.
    return device() + "/vaults/" + vaultId + "-" + fs::path(folder).filename().string();
  }
  // Meant for folders that makeVault returned. For another folder the map lookup inserts an empty
  // id, and the path's last part then starts with "-".
  std::string localOf(const std::string& folder) { return localFor(vaultIds[folder], folder); }

  // A new vault at `vaults/<name>`; answers its folder.
  std::string makeVault(const std::string& name) {
    const std::string folder = (root / "vaults" / name).string();
    // Creation needs a local folder, but not the one localFor would name. It is removed again
    // below, so the first open finds no state of this vault on the device, as if the vault had
    // come from elsewhere.
    const std::string scratch = device() + "/scratch-" + name;
    const auto writer = vardle::VaultWriter::create(folder, scratch, {}, vardle::testkit::realSources());
    // Remembered here because localOf and the tests later need the id for a folder without opening
    // the vault.
    vaultIds[folder] = writer.vaultId();
    fs::remove_all(scratch);
    return folder;
  }

  // The lambdas capture the fixture, so the services must not be called after it is gone. Where
  // storage code may throw, current_exception() inside the handler turns the error into a failed
  // result, so the controller meets it as it would meet a failed job.
  LifecycleServices syncServices() {
    LifecycleServices s;
    s.checkFormat = [this](const std::string&) {
      steps.push_back("format");
      return AsyncResult<device::VaultFormatOutcome>::completed(formatOutcome);
    };
    // The same value for any folder, so a changed vault never shows through this service; monitor
    // tests pass their own fingerprint function to attachMonitor.
    s.fingerprint = [this](const std::string&) {
      steps.push_back("fingerprint");
      return AsyncResult<std::string>::completed("fp");
    };
    s.loadGraph = [this](const std::string& folder, const std::string& graphCache) {
      steps.push_back("graph");
      // Counts down before failing: with 1, the first load fails with a FormatError and the second
      // reads the vault, which lets a test see one retry succeed. Both loads record "graph".
      if (spilledFailures > 0) {
        --spilledFailures;
        return AsyncResult<ContentsPtr>::failed(
            std::make_exception_ptr(vardle::FormatError("Spilled snapshot missing")));
      }
      try {
        return AsyncResult<ContentsPtr>::completed(contentsOfVault(folder, graphCache));
      } catch (...) {
        return AsyncResult<ContentsPtr>::failed(std::current_exception());
      }
    };
    // Records the request and deletes nothing, so files of derived state are still there
    // afterwards.
    s.forgetDerivedState = [this](const std::string&, const std::string&) {
      steps.push_back("forget");
      return AsyncResult<void>::completed();
    };
    s.createVault = [](const std::string& folder, const std::string& local, const std::string& zone) {
      try {
        vardle::VaultCreateOptions options;
        options.timeZone = zone;
        return AsyncResult<WriterPtr>::completed(std::make_shared<const vardle::VaultWriter>(
            vardle::VaultWriter::create(folder, local, options, vardle::testkit::realSources())));
      } catch (...) {
        return AsyncResult<WriterPtr>::failed(std::current_exception());
      }
    };
    s.moveLocalState = [](const std::string& from, const std::string& to) {
      jobs::moveLocalState(from, to, {.fileSystem = vardle::FileSystem::posix()});
      return AsyncResult<void>::completed();
    };
    s.readVaultId = [](const std::string& folder) {
      try {
        return AsyncResult<std::string>::completed(device::VaultFormatGate::vaultIdOf(folder));
      } catch (...) {
        return AsyncResult<std::string>::failed(std::current_exception());
      }
    };
    s.localState = [this](const std::string& vaultId, const std::string& folder) {
      return localFor(vaultId, folder);
    };
    s.graphCacheFor = [this](const std::string&) { return device() + "/graph-cache"; };
    s.scratchFolder = [this](const std::string& kind, const std::string& id) {
      // Kind "restore" with id "7" gives "restore-7" in the device folder. The path is named here,
      // not created.
      return device() + "/" + kind + "-" + id;
    };
    s.backup = [this](const std::string& folder, const std::string& backupFolder,
                      const vardle::CancelToken& cancel) {
      steps.push_back("backup");
      // The hook runs after the step is recorded and before the token is checked. A test can
      // therefore look at the running operation or cancel it, and a cancel made here stops the
      // backup before it writes.
      if (onBackup) onBackup(cancel);
      try {
        cancel.throwIfCancelled();
        return AsyncResult<std::string>::completed(vardle::vault_backup::createVerifiedVaultBackup(
            folder, backupFolder, nullptr, vardle::testkit::realSources()));
      } catch (...) {
        return AsyncResult<std::string>::failed(std::current_exception());
      }
    };
    s.restore = [this](const std::string& backupFolder, const std::string& folder, const std::string& local) {
      steps.push_back("restore");
      // Runs before the restore touches the target, so a test can change the folders or look at
      // the controller at that moment.
      if (onRestore) onRestore();
      try {
        return AsyncResult<WriterPtr>::completed(
            std::make_shared<const vardle::VaultWriter>(vardle::vault_backup::restoreVaultBackup(
                backupFolder, folder, local, vardle::testkit::realSources())));
      } catch (...) {
        return AsyncResult<WriterPtr>::failed(std::current_exception());
      }
    };
    s.pruneBackups = [this](const std::string& target, std::int64_t keep) {
      steps.push_back("prune");
      vardle::vault_backup::pruneVaultBackups(target, keep, vardle::testkit::realSources());
      return AsyncResult<void>::completed();
    };
    // Records the call alone; no cache is written.
    s.seedWriterCache = [this](const std::string&, const std::string&) { steps.push_back("seed"); };
    // The lock is a real one on the local folder. The step is recorded before the attempt, so
    // "lock" in `steps` does not show that it was obtained.
    s.tryLock = [this](const std::string& local) -> LockPtr {
      steps.push_back("lock");
      return vardle::LocalWriterLock::tryAcquire(local, *vardle::FileSystem::posix());
    };
    s.openWriter = [this](const std::string& folder, const std::string& local) -> WriterPtr {
      steps.push_back("writer");
      // Thrown directly and not wrapped in a failed result, because this service returns the
      // writer itself.
      if (failWriter) throw vardle::FormatError("Writer refused");
      return std::make_shared<const vardle::VaultWriter>(
          vardle::VaultWriter::open(folder, local, vardle::testkit::realSources()));
    };
    s.directoryExists = [](const std::string& folder) { return fs::is_directory(folder); };
    s.openedDocuments = [this](const std::string& local) {
      return std::make_shared<device::OpenedDocuments>(local, clock, vardle::worker::inlineExecutor(),
                                                       vardle::worker::inlineExecutor());
    };
    s.holdsVault = [](const std::string& folder) {
      return fs::is_directory(folder) && fs::is_regular_file(fs::path(folder) / "workspace.json");
    };
    // Compares the text as given, so a test has to insert the folder spelled the way the
    // controller passes it.
    s.writable = [this](const std::string& folder) { return !readOnlyFolders.contains(folder); };
    s.realPath = [](const std::string& path) -> std::optional<std::string> {
      // canonical() needs an existing path; with the error code a missing one becomes an empty
      // answer instead of an exception.
      std::error_code error;
      auto real = fs::canonical(path, error);
      if (error) return std::nullopt;
      return real.string();
    };
    s.clock = clock;
    s.newId = [] { return vardle::ids::newVaultId(); };
    // A fixed zone keeps results independent of the machine the tests run on.
    s.localTimeZone = [] { return std::optional<std::string>("Europe/Berlin"); };
    s.pickDirectory = [this](const std::string& title, const std::optional<std::string>&) {
      pickedTitles.push_back(title);
      // Queued choices go first, then `picked` answers each further call. With pickQueue {x} and
      // picked y the answers are x, y, y. A queued entry may itself be empty, which differs from
      // an empty queue.
      if (!pickQueue.empty()) {
        auto next = pickQueue.front();
        pickQueue.erase(pickQueue.begin());
        return AsyncResult<std::optional<std::string>>::completed(next);
      }
      return AsyncResult<std::optional<std::string>>::completed(picked);
    };
    s.confirm = [this](const LifecycleServices::Confirmation& question) {
      questions.push_back(question.text);
      confirmKeys.push_back(question.key);
      // The value is copied before the erase shifts the queue. With answers {false} and answer
      // true, the first question gets no and the later ones get yes.
      const bool yes = answers.empty() ? answer : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return AsyncResult<bool>::completed(yes);
    };
    s.askName = [this](const LifecycleServices::NameQuestion& question) {
      // Names, texts and the guide go into `questions` too, but not into confirmKeys, so the two
      // lists have equal length only while nothing but confirmations was asked.
      questions.push_back(question.title);
      return AsyncResult<std::optional<std::string>>::completed(typedName);
    };
    s.showText = [this](const std::string& title, const std::string&) {
      questions.push_back(title);
      return AsyncResult<void>::completed();
    };
    s.showGettingStarted = [this](const GuideOffer& offer) {
      questions.push_back("getting-started");
      guideOffers.push_back(offer);
      return AsyncResult<std::optional<std::string>>::completed(guideAnswer);
    };
    // Created once per test, so controllers from repeated make() calls work on the same ledger, as
    // after a restart.
    s.jobs = std::make_shared<device::JobLedger>(device() + "/jobs.json", vardle::worker::inlineExecutor());
    s.cancelFolder = [this] {
      fs::create_directories(device() + "/cancel");
      return device() + "/cancel";
    };
    s.checkIntegrity = [](const std::string& folder) {
      try {
        return AsyncResult<IntegrityReport>::completed(
            vardle::vault_integrity::checkVaultIntegrity(folder, vardle::FileSystem::posix()));
      } catch (...) {
        return AsyncResult<IntegrityReport>::failed(std::current_exception());
      }
    };
    s.repairMirrors = [this](const WriterPtr& writer, const std::vector<std::string>& ids,
                             const std::string& keptCopies) {
      steps.push_back("repair");
      // A WriterPtr points to a const writer, so the repair takes a writer of its own from it. One
      // write then covers the whole list of ids.
      auto own = vault_worker::transferableWriter(*writer);
      auto write = own.beginWrite();
      for (const auto& id : ids)
        write.repairMirror(id, keptCopies);
      return AsyncResult<void>::completed();
    };
    s.mirrorEditBackups = [this](const std::string& vaultId) {
      return device() + "/mirror-edits/" + vaultId;
    };
    s.showIntegrity = [this](const IntegrityQuestion& question) {
      integrityQuestions.push_back(question);
      return AsyncResult<std::optional<std::string>>::completed(integrityAnswer);
    };
    s.editSchedule = [this](const ScheduleQuestion& question) {
      // Keeps the settings the dialog was opened with, which shows what was stored before the
      // scripted answer takes effect.
      scheduleQuestions.push_back(question.settings);
      return AsyncResult<ScheduleAnswer>::completed(scheduleAnswer);
    };

    return s;
  }

  VaultLifecycleController& make() {
    // These files stay in the device folder, so a second make() starts from what the first
    // controller stored.
    LifecycleFiles files{device() + "/recent-vaults.json", device() + "/app-preferences.json",
                         device() + "/getting-started-seen"};
    // Replaces the controller of an earlier make(), so a reference returned by that call must not
    // be used afterwards.
    controller = std::make_shared<VaultLifecycleController>(services, files);
    controller->attach(&host);
    return *controller;
  }

  // An outside-change monitor on the controller, its work inline, its timer
  // never firing.
  std::shared_ptr<device::ExternalChangeMonitor> attachMonitor(
      std::function<std::string(const std::string&)> fingerprint, std::function<bool()> anyDirty) {
    // make() has to come first, since the hooks are taken from the current controller.
    auto inline_ = vardle::worker::inlineExecutor();
    auto monitor = std::make_shared<device::ExternalChangeMonitor>(
        controller->monitorHooks(std::move(fingerprint), std::move(anyDirty)),
        [](std::chrono::milliseconds, std::function<void()>) { return std::make_unique<NoTimer>(); }, inline_,
        inline_);
    controller->setMonitor(monitor);
    return monitor;
  }

  fs::path root;
  LifecycleServices services;
  RecordingHost host;
  std::shared_ptr<VaultLifecycleController> controller;
  std::vector<std::string> steps;
  // Keyed by the full folder path that makeVault returned, not by the vault's short name.
  std::map<std::string, std::string> vaultIds;
  device::VaultFormatOutcome formatOutcome = device::VaultFormatOutcome::open;
  int spilledFailures = 0;
  bool failWriter = false;
  // Folders that `writable` answers as not writable.
  std::set<std::string> readOnlyFolders;
  std::optional<std::string> picked;
  std::vector<std::string> pickedTitles;
  // Answers of the next choices, before `picked`.
  std::vector<std::optional<std::string>> pickQueue;
  std::vector<std::string> questions;
  bool answer = true;
  // Answers of the next questions, before `answer`.
  std::vector<bool> answers;
  std::vector<std::string> confirmKeys;
  std::optional<std::string> typedName;
  std::function<void()> onRestore;
  std::function<void(const vardle::CancelToken&)> onBackup;
  std::vector<GuideOffer> guideOffers;
  std::optional<std::string> guideAnswer;
  std::vector<IntegrityQuestion> integrityQuestions;
  std::optional<std::string> integrityAnswer;
  std::vector<device::BackupSchedule::Settings> scheduleQuestions;
  ScheduleAnswer scheduleAnswer;
  // Stays empty unless a test sets services.timing to a function that appends here.
  std::vector<std::string> timingLines;
  // Starts at the same moment in each test, so stored times do not depend on the real date. The
  // services hold this same clock.
  std::shared_ptr<vardle::worker::ManualClock> clock = std::make_shared<vardle::worker::ManualClock>(
      device::Instant(std::chrono::milliseconds(1'800'000'000'000)));
  device::Instant now() const { return clock->wallNow(); }
};

}  // namespace qavro::lifecycle::testing
