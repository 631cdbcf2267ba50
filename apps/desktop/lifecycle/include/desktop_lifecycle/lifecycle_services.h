#pragma once

// What the vault lifecycle takes from outside: the workers that load, create
// and fingerprint vaults, the file system steps of the per-device folder,
// the host's folder chooser and the user's answers, and the window it
// reports to. `LifecycleServices` is a record of seams that tests fill by
// hand; `realLifecycleServices` (real_services.h) fills it for the program.
//
// Every function runs on the user-interface thread; asynchronous answers
// settle there.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_device/backup_schedule.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/diagnostic_log.h"
#include "desktop_device/executor.h"
#include "desktop_device/job_ledger.h"
#include "desktop_device/opened_documents.h"
#include "desktop_device/vault_format_gate.h"
#include "desktop_state/vault_session.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_storage/maintenance/vault_storage.h"

namespace vardle {
class CancelToken;
class LocalWriterLock;
class VaultWriter;
}  // namespace vardle

namespace qavro::lifecycle {

using ContentsPtr = std::shared_ptr<const state::VaultContents>;
using WriterPtr = std::shared_ptr<const vardle::VaultWriter>;
using LockPtr = std::shared_ptr<vardle::LocalWriterLock>;

// What the first-steps guide offers: the topic shown first ("vault",
// "notes", "tasks", "organize", "search", "capture") and the action label of
// each topic that has an action, in topic order.
struct GuideOffer {
  std::string initialTopic;
  std::vector<std::pair<std::string, std::string>> actions;
};

// The daily backup dialog: the schedule it edits and the chooser of its
// "Ziel wählen…" button (a folder and the host's bookmark of it, or none).
struct ScheduleQuestion {
  device::BackupSchedule::Settings settings;
  std::function<device::AsyncResult<std::optional<std::pair<std::string, std::optional<std::string>>>>()>
      chooseTarget;
};
struct ScheduleAnswer {
  enum class Kind { cancel, save, backupNow } kind = Kind::cancel;
  device::BackupSchedule::Settings settings;
};

using IntegrityReport = vardle::vault_integrity::VaultIntegrityReport;

struct IntegrityQuestion {
  IntegrityReport report;
  // Display texts of the listed ids, in the lists' order.
  std::function<std::string(const std::string& objectId)> label;
  bool offerConflicts = false;
  // Rewriting copies covers the stale and the hand-edited ones.
  bool offerRepair = false;
  // Damaged history or attachments: a backup can bring them back.
  bool offerRestore = false;
  // Where a rewrite keeps what an edited copy held (shown in the report);
  // empty when no rewrite is offered.
  std::string keptCopiesFolder;
};

struct LifecycleServices {
  // --- Workers
  // The format gate over the folder; it reports through its own hooks.
  std::function<device::AsyncResult<device::VaultFormatOutcome>(const std::string& folder)> checkFormat;
  // The fingerprint of the vault's revision files, as the graph load that
  // follows lists them where it can; fails when the worker does.
  std::function<device::AsyncResult<std::string>(const std::string& folder)> fingerprint;
  // The graph and its lists; failures pass unchanged (a stale graph cache
  // fails with a FormatError beginning "Spilled snapshot").
  std::function<device::AsyncResult<ContentsPtr>(const std::string& folder, const std::string& graphCache)>
      loadGraph;
  // Drops every cache of the vault's derived state and the graph cache folder.
  std::function<device::AsyncResult<void>(const std::string& folder, const std::string& graphCache)>
      forgetDerivedState;
  // A new vault at `folder` (which must not exist) bound to `localFolder`.
  std::function<device::AsyncResult<WriterPtr>(const std::string& folder, const std::string& localFolder,
                                               const std::string& timeZone)>
      createVault;
  std::function<device::AsyncResult<void>(const std::string& from, const std::string& to)> moveLocalState;
  // A verified backup of `folder` at `backupFolder`; answers its path. The
  // worker stops between its steps once `cancel` is set (VaultError of kind
  // cancelled).
  std::function<device::AsyncResult<std::string>(const std::string& folder, const std::string& backupFolder,
                                                 const vardle::CancelToken& cancel)>
      backup;
  // The backup copied and verified into the new `folder`, bound to
  // `localFolder`; answers its writer.
  std::function<device::AsyncResult<WriterPtr>(const std::string& backupFolder, const std::string& folder,
                                               const std::string& localFolder)>
      restore;
  // Keeps the `keep` newest verified backups in `target`; unverifiable ones stay.
  std::function<device::AsyncResult<void>(const std::string& target, std::int64_t keep)> pruneBackups;
  // Deletes the loose transaction files that verified packs hold, after a
  // verified backup at `backupFolder`; answers how many went. Refuses a
  // vault that changed meanwhile.
  std::function<device::AsyncResult<std::int64_t>(const WriterPtr& writer, const std::string& backupFolder)>
      prunePacked;
  // A compact copy of `folder` (current states only, a new vault id) at
  // `target`, written through `scratch`; stops between steps once `cancel`
  // is set and removes what it wrote. FormatError "Resolve conflicts before
  // compacting" while conflicts stand.
  std::function<device::AsyncResult<vardle::vault_storage::CompactionResult>(
      const std::string& folder, const std::string& target, const std::string& scratch,
      const vardle::CancelToken& cancel)>
      compact;
  // The vault id in the folder's manifest.
  std::function<device::AsyncResult<std::string>(const std::string& folder)> readVaultId;
  // The integrity report of a vault folder; fails when the folder cannot be
  // read or opened.
  std::function<device::AsyncResult<IntegrityReport>(const std::string& folder)> checkIntegrity;
  // Rewrites the readable copies of `ids` from their heads through `writer`,
  // in order; a copy that does not show history is first kept in
  // `keptCopies`. The first failure ends it.
  std::function<device::AsyncResult<void>(const WriterPtr& writer, const std::vector<std::string>& ids,
                                          const std::string& keptCopies)>
      repairMirrors;
  // The device's folder for copies of hand-edited files of the vault.
  std::function<std::string(const std::string& vaultId)> mirrorEditBackups;

  // --- Long operations
  // The device's job ledger (jobs.json); null records nothing.
  std::shared_ptr<device::JobLedger> jobs;
  // The device folder of cancel markers, created when missing.
  std::function<std::string()> cancelFolder;
  // A stage timing line on standard error; empty unless VD_OPEN_TIMING is "1".
  std::function<void(const std::string& line)> timing;
  // Bench mode: a "VD_BENCH ..." line on standard error, and whether the
  // folder is a copy that the bench script made (it holds the marker file
  // ".qavro-bench-vault"); bench mode never works on any other vault.
  std::function<void(const std::string& line)> benchLine;
  std::function<bool(const std::string& folder)> benchVault;

  // --- The recent-vault list (device::RecentVaultUpdates)
  // Where its file is read and rewritten, one step after another, and where
  // the answers settle (the user-interface loop); both inline by default,
  // which keeps the steps on the calling thread. The file goes through
  // `recentFiles` (null: the real file system).
  device::Executor recentFileWork = vardle::worker::inlineExecutor();
  device::Executor recentAnswers = vardle::worker::inlineExecutor();
  std::shared_ptr<vardle::FileSystem> recentFiles;

  // --- Per-device folder and locks (blocking, small)
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  std::function<std::string(const std::string& folder)> graphCacheFor;
  // `<kind>-<uuid>` in the device folder ("new", "restore"), not created.
  std::function<std::string(const std::string& kind, const std::string& id)> scratchFolder;
  std::function<void(const std::string& graphCache, const std::string& localFolder)> seedWriterCache;
  // Null when another process holds the lock.
  std::function<LockPtr(const std::string& localFolder)> tryLock;
  std::function<WriterPtr(const std::string& folder, const std::string& localFolder)> openWriter;
  std::function<bool(const std::string& folder)> directoryExists;
  // The record of documents opened on this machine in the vault whose
  // device folder is `localFolder` (not loaded yet); null keeps none.
  std::function<std::shared_ptr<device::OpenedDocuments>(const std::string& localFolder)> openedDocuments;
  // The folder holds a vault's manifest: a folder of plain notes or a file
  // does not.
  std::function<bool(const std::string& folder)> holdsVault;
  // This process may write the vault folder and the folders of its revisions.
  std::function<bool(const std::string& folder)> writable;
  // The real path (symbolic links resolved); none when it does not exist.
  std::function<std::optional<std::string>(const std::string& path)> realPath;

  // --- System
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // A lower-case UUID.
  std::function<std::string()> newId;
  // The local time-zone name known to the zone database; none when the
  // system names none (the caller takes "UTC"); throws when it cannot tell.
  std::function<std::optional<std::string>()> localTimeZone;

  // --- The user
  // The chosen folder or none; never fails.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& title,
                                                                const std::optional<std::string>& prompt)>
      pickDirectory;
  struct Confirmation {
    std::string title;
    std::string text;
    std::string cancelLabel;
    std::string confirmLabel;
    // The dialog's and its confirm button's keys; empty for none.
    std::string key{};
    std::string confirmKey{};
  };
  std::function<device::AsyncResult<bool>(const Confirmation& question)> confirm;
  struct NameQuestion {
    std::string title;
    std::string text;
    std::string confirmLabel;
    std::string fieldKey;
    std::string help;
  };
  // The entered text, none when cancelled.
  std::function<device::AsyncResult<std::optional<std::string>>(const NameQuestion& question)> askName;
  // The host's bookmark of a folder; none when it has none.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& folder)> bookmark;
  std::function<void(const std::string& folder)> reveal;
  // The dialogs of the help and the notice; complete when closed.
  std::function<device::AsyncResult<void>(const std::string& title, const std::string& text)> showText;
  // The first-steps guide; answers the topic whose action was chosen.
  std::function<device::AsyncResult<std::optional<std::string>>(const GuideOffer& offer)> showGettingStarted;
  // The dialog "Tägliche Sicherung" over a copy of the schedule.
  std::function<device::AsyncResult<ScheduleAnswer>(const ScheduleQuestion& question)> editSchedule;
  // The integrity report dialog; answers "conflicts", "repair", "restore" or
  // none.
  std::function<device::AsyncResult<std::optional<std::string>>(const IntegrityQuestion& question)>
      showIntegrity;
};

// The window the lifecycle reports to: the home screen in the program.
class LifecycleHost {
 public:
  virtual ~LifecycleHost() = default;
  // The home screen is still shown.
  virtual bool shown() const = 0;
  // A long operation runs (`busy` of the home screen).
  virtual bool busy() const = 0;
  // Marks a long operation until the returned guard goes.
  virtual std::shared_ptr<void> beginOperation() = 0;
  virtual void status(const std::string& text) = 0;
  virtual std::string describeError(const std::exception_ptr& failure) = 0;
  virtual void log(const device::LogEvent& event) = 0;
  // The acting document has unsaved edits; its edit counter.
  virtual bool actingDirty() = 0;
  virtual std::int64_t editEpoch() = 0;
  // The main or the second view has unsaved edits.
  virtual bool anyDirty() = 0;
  // Saves the open documents; false when they were not saved.
  virtual device::AsyncResult<bool> saveAll() = 0;
  // Publishes `session` (null: no vault) and resets the window's vault-bound
  // state: documents, navigation, undo, selections, search.
  virtual void publishSession(state::VaultSessionPtr session) = 0;
  virtual state::VaultSessionPtr session() const = 0;
  // Opens one object of the open vault.
  virtual void openObject(const std::string& objectId) = 0;
  // Opens the vault's last document while the opening of the vault still
  // runs; completes when it is shown or the opening gave up. Without a way
  // of its own, as `openObject`.
  virtual device::AsyncResult<void> reopenDocument(const std::string& documentId) {
    openObject(documentId);
    return device::AsyncResult<void>::completed();
  }
  // The lifecycle's own state (recent list, offer, banner, cancel) changed.
  virtual void lifecycleChanged() = 0;
  // Runs a command of the window by id ("document.create", "navigation.section2").
  virtual void runCommand(const std::string& commandId) = 0;
};

}  // namespace qavro::lifecycle
