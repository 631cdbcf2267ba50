#pragma once

// The vault lifecycle of the main window: opening (through the format gate,
// the fingerprint, the graph load with one healing retry, the vault-id check
// and the per-machine writer lock), creating, closing and activating vaults,
// deep links, the recent-vault list with its tile actions, reloads after
// commits and after changes from outside, the incomplete-vault predicate,
// and the first-run offer with the privacy notice.
//
// Every operation ends in one status-line text through the host and never
// fails to its caller: the returned results always complete. After every
// wait an operation checks that the host is still shown.
//
// Locks: a lock taken by an opening that does not reach activation is
// released before the operation ends; a vault whose lock another process
// holds opens read-only ("Schreibgeschützt: dieser Wissensordner ist lokal
// geöffnet"). The previous session's lock is released only after the new
// session is published.
//
// Construction: the services (lifecycle_services.h), the device store's
// recent-vault store and choice files, then `attach(host)` once the home
// screen exists; until then every operation does nothing.
//
// Threads: user-interface thread only.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/external_change_monitor.h"
#include "desktop_device/job_ledger.h"
#include "desktop_device/recent_vaults.h"
#include "desktop_home/home_services.h"
#include "desktop_lifecycle/background_maintenance.h"
#include "desktop_lifecycle/bench_run.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "vardle_storage/recovery/cancel_token.h"

namespace qavro::lifecycle {

// Files of the device folder that the lifecycle reads and writes.
struct LifecycleFiles {
  std::string recentVaults;        // recent-vaults.json
  std::string preferences;         // app-preferences.json (existence only)
  std::string gettingStartedSeen;  // getting-started-seen (existence only)
};

class VaultLifecycleController final : public home::VaultLifecycle,
                                       public std::enable_shared_from_this<VaultLifecycleController> {
 public:
  VaultLifecycleController(LifecycleServices services, LifecycleFiles files);
  ~VaultLifecycleController() override;

  // The window to report to; null detaches (teardown).
  void attach(LifecycleHost* host);
  // The services it was made with (the program's wiring checks them).
  const LifecycleServices& services() const { return services_; }

  // --- Opening, creating, closing
  device::AsyncResult<void> openVaultAt(const std::string& folder,
                                        std::optional<std::string> expectedVaultId = std::nullopt);
  device::AsyncResult<void> openVault();
  device::AsyncResult<void> createVault();
  device::AsyncResult<void> closeVault();
  device::AsyncResult<void> openDeepLinkFrom(const std::string& link, bool fromReminder);

  // The format gate's hooks for one folder: its per-device folder, the migration dialog
  // (through `confirm`), the backup folder chooser and the reports.
  device::VaultFormatGateHooks formatGateHooks(const std::string& folder);
  // A report of the gate as status text and log line.
  void reportFormat(const device::VaultFormatReport& report);

  // --- Backups
  // "vault.backup": a verified backup of the open vault into a chosen folder,
  // recorded in the job ledger while it runs and cancellable. `resume` (an
  // interrupted ledger entry) gives the source and the destination instead
  // of the open vault and the chooser.
  device::AsyncResult<void> backupVault(std::optional<device::LedgerJob> resume = std::nullopt);
  // "vault.restore": a backup restored into a new folder, through the format
  // gate, and opened; recorded in the job ledger while it runs. `resume`
  // gives the backup folder and the destination.
  device::AsyncResult<void> restoreVault(std::optional<device::LedgerJob> resume = std::nullopt);
  // What reruns an interrupted readable export ("export" in the job
  // ledger) when the start-up offer is taken; none: its entry is only removed.
  void setExportRerun(std::function<void(const device::LedgerJob&)> rerun) {
    exportRerun_ = std::move(rerun);
  }
  // The daily backup when due (or at once when `force`); see the schedule
  // in the vault's device folder.
  device::AsyncResult<void> runScheduledBackup(bool force);
  // "vault.backupSchedule": the dialog "Tägliche Sicherung" for the open
  // vault; saves what it answers ("Tägliche Sicherung eingerichtet." or
  // "Tägliche Sicherung ist ausgeschaltet."), "Jetzt sichern" saves and runs
  // a forced scheduled backup. Without an open vault nothing happens.
  device::AsyncResult<void> editBackupSchedule();

  // --- Long operations
  // Each job still in the ledger, in file order: the dialog "Unterbrochener
  // Vorgang"; the entry is removed whatever the answer, "Erneut ausführen"
  // reruns a backup or restore with the entry and waits for it before the
  // next entry is offered.
  device::AsyncResult<void> offerInterruptedJobsSteps();
  // A cancellable operation runs: "Vorgang abbrechen" ("operation.cancel")
  // sets its cancel marker, which its worker notices at its next step.
  bool cancelAvailable() const { return activeCancel_.has_value(); }
  void cancelOperation();

  // --- Background packing and history thinning
  // The chores told about activations and closes; null: none run.
  void setMaintenance(std::shared_ptr<BackgroundMaintenance> maintenance) {
    maintenance_ = std::move(maintenance);
  }
  const std::shared_ptr<BackgroundMaintenance>& maintenance() const { return maintenance_; }
  // The window's side of bench mode's measuring modes (bench_run.h); without
  // it bench mode ends after "VD_BENCH ready".
  void setBench(BenchWindow window) { bench_ = std::move(window); }
  // "Gepackte Einzeldateien entfernen…": confirmed, a backup folder chosen,
  // busy and in the job ledger while the packed loose files go after a
  // verified backup; "{0} Einzeldateien entfernt; Sicherung {1} geprüft."
  // or "Bereinigung abgebrochen: {0}".
  device::AsyncResult<void> prunePackedHistory();
  // "Verlauf kürzen…": confirmed and saved, a verified backup (cancellable)
  // and a compact new vault "Qavro-kompakt-<8>" written through the device
  // folder's scratch folder "compaction-<8>" (cancellable), which is always
  // removed; the new vault may then be opened. The old vault is never
  // changed. Logged as "compact_vault".
  device::AsyncResult<void> compactHistory();

  // --- Integrity
  // The recent entry's folder checked in a worker and the report shown;
  // for the open vault the report offers the conflicts and rewriting stale
  // readable copies. "Integritätsprüfung fehlgeschlagen: Ordner nicht
  // lesbar." when it cannot be checked.
  device::AsyncResult<void> checkRecentIntegrity(const device::RecentVault& entry);
  // "vault.checkIntegrity": the open vault's check.
  device::AsyncResult<void> checkOpenIntegrity();

  // --- Reloads
  // Rebuilds the contents when `afterLocalSave` or the graph changed.
  // Failures reach the caller.
  device::AsyncResult<void> reload(bool afterLocalSave = false);
  // The hooks of the outside-change monitor: the open folder, the guard
  // (shown, not busy, nothing unsaved unless requested), and on a change a
  // save followed by a reload ("Wissensordner neu eingelesen." when
  // requested). A failed reload fails the hook, so the monitor keeps the old
  // fingerprint and tries again at its next scan.
  device::ChangeMonitorHooks monitorHooks(std::function<std::string(const std::string&)> fingerprint,
                                          std::function<bool()> anyDirty);
  // The host's answer: the main or the second view has unsaved edits.
  bool anyDirty() const { return host_ && host_->anyDirty(); }
  // The monitor the opening seeds and `startExternalChanges` starts.
  void setMonitor(std::shared_ptr<device::ExternalChangeMonitor> monitor) { monitor_ = std::move(monitor); }
  // "vault.rescan": a requested scan; "Neu einlesen fehlgeschlagen: {0}".
  device::AsyncResult<void> scanExternalChanges();
  // The application's state as the platform reports it; each return to the
  // foreground runs `resumeAndCheckReminders` (through the monitor, while it
  // observes).
  void applicationStateChanged(device::AppLifecycleState state);
  // With a vault open: saves the open documents and, when that succeeded,
  // reloads the vault (changes made elsewhere meanwhile) and then runs the
  // follow-up (the reminders' check and schedule). A failed save stops
  // there; a failed reload reaches the caller.
  device::AsyncResult<void> resumeAndCheckReminders();
  void setResumeFollowUp(std::function<void()> followUp) { resumeFollowUp_ = std::move(followUp); }

  // The open vault's record of documents opened on this device; null without one.
  const std::shared_ptr<device::OpenedDocuments>& openedDocuments() const { return openedDocuments_; }

  // --- Recent vaults
  const std::vector<device::RecentVault>& recentVaults() const { return recent_; }
  device::AsyncResult<void> loadRecentVaults();
  // The list's changes read and rewrite its file (durably) off this thread,
  // one after another (`LifecycleServices::recentFileWork`); the list shows
  // each once its file is written. Remembering an opened vault completes
  // before its write, and a failed write leaves the list as it was; a
  // tile's action (forget, remap, rename) completes after its write, and
  // fails with its failure.
  device::AsyncResult<void> rememberVault(const std::string& folder, const std::string& vaultId);
  device::AsyncResult<void> forgetRecent(const device::RecentVault& entry);
  device::AsyncResult<void> remapRecent(const device::RecentVault& entry);
  device::AsyncResult<void> renameRecent(const device::RecentVault& entry);
  void revealRecent(const device::RecentVault& entry);

  // --- First run and notices
  bool offerGuide() const { return offerGuide_; }
  bool vaultActionTaken() const { return vaultActionTaken_; }
  device::AsyncResult<void> chooseGettingStarted(bool start);
  // The first-steps guide with the actions the window offers now; runs the
  // chosen topic's action (creating a vault, or a command).
  device::AsyncResult<void> showGettingStarted();
  device::AsyncResult<void> showPrivacyNotice();

  // --- Incomplete vaults
  // Online-only files of the open vault, relative to its folder.
  const std::set<std::string>& placeholderPaths() const { return placeholders_; }
  void setPlaceholderPaths(std::set<std::string> paths);
  // The banner's text for the open session; empty when no banner shows.
  std::string incompleteVaultText() const;
  // "Was tun?" of the banner and "vault.explainIncomplete": the dialog
  // "Dateien fehlen noch".
  device::AsyncResult<void> explainIncompleteVault();
  // The acting view's open document, for the conflict rule of the predicate.
  void setOpenDocument(std::optional<std::string> documentId) { openDocument_ = std::move(documentId); }
  // A document of the open vault was shown in the main view: its time goes
  // into the vault's record of opened documents, which is written at once.
  // Opening a vault reads that record before the activation; at the end of
  // the opening (still busy when it marks the window so), the newest of its
  // documents that is still live with one head opens
  // (`host.reopenDocument`), unless one was shown meanwhile. A read-only
  // vault keeps no record.
  void documentShown(const std::string& documentId);

  // --- home::VaultLifecycle
  void offerInterruptedJobs() override { offerInterruptedJobsSteps(); }
  device::AsyncResult<void> openDeepLink(const std::string& link) override;
  device::AsyncResult<void> openRecent(const device::RecentVault& entry, bool atStartup) override;
  device::AsyncResult<void> offerFirstRunGuide() override;
  device::AsyncResult<void> runBench(const std::string& mode) override;
  void runScheduledBackupIfDue() override { runScheduledBackup(false); }
  void cancelTimers() override {
    if (maintenance_) maintenance_->cancelTimers();
  }
  void startExternalChanges() override;
  void stopExternalChanges() override;
  bool vaultFilesBlockWrites() const override;
  void updateCaptureLanguage() override {}

 private:
  struct Opened {
    std::string folder;
    ContentsPtr contents;
    WriterPtr writer;
    LockPtr lock;
    // Without a writer because this user may not write the folder.
    bool folderReadOnly = false;
    // The vault's record of opened documents, read before activation; its
    // newest live document opens. Null: an empty record (a new vault), or
    // none at all without a writer.
    std::shared_ptr<device::OpenedDocuments> openedDocuments{};
    // A deep link opens its own target instead.
    bool reopenLast = true;
  };
  device::AsyncResult<ContentsPtr> loadGraphHealing(std::string folder);
  // The vault's record of opened documents, read; null without a writer.
  device::AsyncResult<std::shared_ptr<device::OpenedDocuments>> readOpenedDocuments(WriterPtr writer,
                                                                                    std::string folder);
  device::AsyncResult<void> reopenLastDocument();
  device::AsyncResult<void> openSteps(std::string folder, std::optional<std::string> expectedVaultId);
  device::AsyncResult<void> openAndReopenSteps(std::string folder,
                                               std::optional<std::string> expectedVaultId);
  device::AsyncResult<void> createSteps();
  device::AsyncResult<void> closeSteps();
  device::AsyncResult<void> openVaultSteps();
  device::AsyncResult<void> deepLinkIntoOtherVault(std::string vaultId, std::string objectId);
  device::AsyncResult<void> openRecentSteps(device::RecentVault entry, bool atStartup);
  device::AsyncResult<void> remapSteps(device::RecentVault entry);
  device::AsyncResult<void> renameSteps(device::RecentVault entry);
  device::AsyncResult<void> forgetSteps(device::RecentVault entry);
  device::AsyncResult<void> reloadSteps(bool afterLocalSave);
  device::AsyncResult<void> backupSteps(std::optional<device::LedgerJob> resume);
  device::AsyncResult<void> restoreSteps(std::optional<device::LedgerJob> resume);
  device::AsyncResult<void> scheduledSteps(bool force);
  device::AsyncResult<void> scheduleSteps();
  device::AsyncResult<void> integritySteps(std::string folder);
  device::AsyncResult<void> pruneSteps();
  device::AsyncResult<void> benchSteps(std::string mode);
  // Completes after `delay` on the kit's timers.
  static device::AsyncResult<void> after(std::chrono::milliseconds delay);
  device::AsyncResult<void> compactSteps();
  device::AsyncResult<void> repairSteps(std::vector<std::string> staleIds, std::string keptCopies);
  device::AsyncResult<void> showGettingStartedSteps();
  GuideOffer guideOffer() const;
  // The ledger entry of a job that starts now; none when the ledger did not
  // take it (its file-system failures only lose the record).
  device::AsyncResult<std::optional<std::string>> beginJob(std::string kind, std::string source,
                                                           std::string parent);
  device::AsyncResult<void> endJob(std::optional<std::string> jobId);
  // The worker steps of a backup (cancellable) and of a restore, not started.
  std::function<device::AsyncResult<std::string>()> backupJob(std::string source, std::string backupFolder);
  std::function<device::AsyncResult<WriterPtr>()> restoreJob(std::string backupFolder, std::string folder,
                                                             std::string scratch);
  static LifecycleServices::Confirmation interruptedQuestion(const device::LedgerJob& job);
  decltype(ScheduleQuestion::chooseTarget) targetChooser();
  // Report labels: the title in `graph` (none: the checked vault is not the
  // open one), else the id's first 8 characters.
  static std::function<std::string(const std::string&)> labelsOf(
      std::shared_ptr<const vardle::VaultGraph> graph);
  // `run` recorded in the job ledger while it runs (a backup, a restore).
  template <typename T>
  device::AsyncResult<T> withJob(std::string kind, std::string source, std::string parent,
                                 std::function<device::AsyncResult<T>()> run);
  // `run` with a fresh cancel token that "Vorgang abbrechen" sets; the
  // token's marker files are removed when it ends.
  template <typename T>
  device::AsyncResult<T> cancellable(
      std::function<device::AsyncResult<T>(const vardle::CancelToken& cancel)> run);
  vardle::CancelToken beginCancellable();
  void endCancellable(const vardle::CancelToken& token);
  // Writes a timing line and its log record when timing is on.
  void timing(const std::string& operation, const std::string& code);
  device::AsyncResult<void> changedOutside(bool requested);
  void activate(Opened opened);
  // "<target>/Qavro-Sicherung-<8 characters of a new id>".
  std::string backupFolderIn(const std::string& target);
  void replaceRecent(std::vector<device::RecentVault> entries);
  bool shown() const;
  void status(const std::string& text);
  void log(std::string operation, std::string outcome, std::optional<std::string> code = std::nullopt,
           device::LogIds ids = {});
  static void release(LockPtr& lock) noexcept;
  std::optional<std::string> openRoot() const;
  std::optional<std::string> openVaultId() const;

  LifecycleServices services_;
  std::function<void(const device::LedgerJob&)> exportRerun_;
  LifecycleFiles files_;
  device::RecentVaultUpdates recentUpdates_;
  LifecycleHost* host_ = nullptr;
  std::vector<device::RecentVault> recent_;
  std::set<std::string> placeholders_;
  std::optional<std::string> openDocument_;
  std::shared_ptr<device::OpenedDocuments> openedDocuments_;
  // The activation read a record whose last document is still to open.
  bool reopenPending_ = false;
  std::shared_ptr<device::ExternalChangeMonitor> monitor_;
  std::function<void()> resumeFollowUp_;
  std::shared_ptr<BackgroundMaintenance> maintenance_;
  std::optional<BenchWindow> bench_;
  std::optional<vardle::CancelToken> activeCancel_;
  bool offerGuide_ = false;
  bool scheduledBackupRunning_ = false;
  bool vaultActionTaken_ = false;
};

}  // namespace qavro::lifecycle
