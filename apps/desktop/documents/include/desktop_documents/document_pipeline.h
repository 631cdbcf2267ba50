#pragma once

// The save road of the open documents: dirty tracking with its timers,
// recovery drafts through the journal worker, the serial save queue with its
// commits, and closing a session without losing what no save holds.
//
// Every operation acts on an explicit home::ActingSession, taken when it
// starts and handed to each timer and continuation it sets up; after every
// wait a ContinuationGuard checks that the home screen, the session and the
// vault writer are still the ones it started with, and the operation stops
// otherwise.
//
// Timers (per session, on the injected ui::TimeSource):
//   - journal: 250 ms after the first edit of a burst, kept while pending;
//   - save: 750 ms after the last edit (re-armed by every edit);
//   - maximum delay: 5 s after the first unsaved edit, kept while pending;
//   - while an input-method composition is open the save retries every
//     300 ms instead (the maximum-delay timer is not re-armed).
// A save cancels and clears all three; a save refused before it wrote its
// own draft (no writer, an operation running, a read-only vault, a conflict)
// writes the session's draft at once instead.
//
// Queues: recovery-journal jobs run one at a time in queue order (a failed
// job does not stop the next); saves and other save-queue jobs never overlap.
//
// Drafts: a draft after text edits carries only the changed blocks, taken
// when its timer fires; which draft it builds on is chosen at its turn in
// the journal queue, when every draft queued before it has settled (a
// complete draft of the state at that turn when none fits). Every draft
// write, clear and failure keeps the editing session's journal base equal
// to what the journal worker holds, so the worker refuses no partial draft.
//
// Threads: user-interface thread only. Vault work goes through VaultAccess,
// drafts through the journal worker; both answer on the user-interface loop.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_documents/document_editor.h"
#include "desktop_documents/recovery_decision.h"
#include "desktop_documents/serial_queue.h"
#include "desktop_home/acting_session.h"
#include "desktop_home/home_services.h"
#include "desktop_jobs/journal_worker.h"
#include "desktop_state/document_session.h"
#include "desktop_state/vault_session.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/block_redirects.h"
#include "vardle_storage/recovery/recovery_journal.h"
#include "vardle_worker/clock.h"
#include "vardle_worker/outcome.h"

namespace vardle {
class RecoveryJournal;
class VaultWriter;
}  // namespace vardle

namespace qavro::documents {

template <typename T>
using Callback = std::function<void(vardle::worker::Outcome<T>)>;
using vardle::worker::Nothing;

inline constexpr std::chrono::milliseconds kJournalDelay{250};
inline constexpr std::chrono::milliseconds kSaveDelay{750};
inline constexpr std::chrono::milliseconds kMaxSaveDelay{5000};
inline constexpr std::chrono::milliseconds kCompositionRetry{300};

// What the pipeline needs of the open vault. Every callback runs on the
// user-interface loop, after the call returned.
class VaultAccess {
 public:
  virtual ~VaultAccess() = default;
  // The open vault (writer, recovery journal, loaded contents), or null.
  virtual state::VaultSessionPtr vault() const = 0;
  // One transaction of `states` with `parents` (object id -> expected heads)
  // through the command bus; the transaction hash. Failures as the writer
  // raised them ("Stale aggregate revision", ...).
  virtual void commit(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                      vardle::JsonArray states, std::optional<std::string> operationId,
                      Callback<std::string> done) = 0;
  // `state` as a branch on `baseHeads` ("recover_local_draft"); the new
  // revision's hash.
  virtual void publishBranch(const vardle::VaultWriter& writer, vardle::Json state,
                             std::vector<std::string> baseHeads, Callback<std::string> done) = 0;
  // Loads the vault's contents anew; `vault()` gives them afterwards.
  virtual void reload(Callback<Nothing> done) = 0;
  // The live "link_redirect" objects with one head.
  virtual std::vector<vardle::block_redirects::ActiveRedirect> activeRedirects() const { return {}; }
};

// What runs for one committed transaction of `editor`, the editor of the
// session `acting` names.
using AfterEditHook = std::function<void(DocumentEditor& editor, const home::ActingSession& acting,
                                         const vardle::editor::TransactionPtr& transaction)>;

// What the pipeline needs of the home screen. Texts handed out are already
// translated. Empty hooks do nothing (or give their default).
struct PipelineHooks {
  std::function<bool()> homeAlive;          // default true
  std::function<std::string()> statusText;  // default: the last text set
  std::function<void(const std::string&, bool statusOnly)> setStatus;
  std::function<void(const std::string&)> error;            // a message in the status line
  std::function<std::string(std::exception_ptr)> describe;  // default: what()
  std::function<bool()> operationRunning;                   // the running mark
  std::function<bool()> readOnly;                           // the vault's files block writes
  std::function<void()> signalBusy;                         // the user is active
  // What runs for every committed transaction of an editor the pipeline
  // listens to, before the edit marks its session dirty (the after-edit
  // hooks); `acting` names the session the editor belongs to.
  AfterEditHook afterEdit;
  std::function<void()> cancelPacking;
  std::function<void()> schedulePack;
  std::function<void()> hideTermHover;
  // Shows `documentId` again after a head moved: the main view opens it
  // anew, the second view shows it again.
  std::function<void(const std::string& documentId, bool secondView)> showAgain;
  // Asks for a folder; none when the user cancelled.
  std::function<std::optional<std::string>(const std::string& title)> pickDirectory;
  // Operation log lines (fields `operation`, `outcome`, `code`, `ms`, ...).
  std::function<void(const vardle::Json& line)> log;
  std::function<std::string()> newOperationId;  // default ids::newVaultId
  // The timing switch (VD_OPEN_TIMING is "1").
  std::function<bool()> timing;
  // The queue wait the vault worker last reported for a command ("commit",
  // "graph"); -1 when none is known (VaultWorkerClient::lastWaitMs).
  std::function<std::int64_t(const std::string& command)> workerWaitMs;
  // The clock of edits (the last-edit time) and of export names (its wall
  // time in UTC milliseconds since 1970).
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Asks "Lokaler Entwurf und externe Änderung" with the draft's and the
  // head's titles; true for "Beide Fassungen sichern". Without the hook the
  // answer is "Später entscheiden".
  std::function<device::AsyncResult<bool>(const std::string& draftTitle, const std::string& headTitle)>
      askRecovery;
  // Sets or clears the running mark of a long operation.
  std::function<void(bool running)> setOperationRunning;
  // A document was installed in the main view: history, reveal and focus
  // belong to the window. `blockId` is the block the opening named, when the
  // document holds it (the window reveals it with a flash).
  std::function<void(const state::DocumentSessionPtr& session, bool recovered,
                     const std::optional<std::string>& blockId)>
      opened;
  // Opens a place in the main view (navigation).
  std::function<device::AsyncResult<void>(const home::NavigationPoint&)> openPlace;
  // The document the second view names now (its own session's, the main
  // document's when it shares it, or one it shows read-only); none without
  // a second view.
  std::function<std::optional<std::string>()> secondViewDocument;
};

// An own session for the second view, or what keeps it from being made.
struct SecondSession {
  enum class Obstacle { none, blocked, conflict, deleted, draftDiffers, draftUnreadable, newerEditor };
  state::DocumentSessionPtr session;  // null unless `obstacle` is none
  Obstacle obstacle = Obstacle::none;
};

// What to open and where to put the caret.
struct OpenRequest {
  std::string documentId;
  std::optional<std::string> blockId;            // selects and reveals this block
  std::optional<home::NavigationPoint> restore;  // else the selection of a history place
  // Asked by the opening of a vault for its last document, while that
  // opening still marks the window busy (and so keeps the user's own
  // openings out): not refused as busy.
  bool forOpeningVault = false;
};

// The texts of the status line that the settling display ranks.
std::optional<int> saveStatusRank(const std::string& text);

// The file name of an exported draft copy: "Qavro-Entwurf-", the first 8
// characters of the document id, "-", the UTC milliseconds and ".json".
// FormatError "Invalid document id" unless `documentId` is a lower-case UUID.
std::string draftExportName(const std::string& documentId, std::int64_t utcMillis);

class DocumentPipeline final : public home::DocumentWorkflow {
 public:
  DocumentPipeline(state::DocumentSessionsController& sessions, VaultAccess& vault,
                   jobs::JournalWorker& journal, ui::TimeSource& timers, PipelineHooks hooks);
  ~DocumentPipeline() override;
  DocumentPipeline(const DocumentPipeline&) = delete;
  DocumentPipeline& operator=(const DocumentPipeline&) = delete;

  // --- Editing.
  // One edit of the acting session: raises its edit counter, marks it dirty
  // with "Änderungen offen" and arms its timers.
  void markDirty(const home::ActingSession& acting, bool fromEditor = false);
  void scheduleDraftTimers(const home::ActingSession& acting);
  // The save timers' action.
  void autosave(const home::ActingSession& acting);
  // Appends the after-edit hook of the main view to `editor`'s engine: every
  // transaction runs `hooks.afterEdit` and then marks the acting session
  // dirty while `editor` belongs to it.
  // Returns a function that removes it.
  std::function<void()> attachAfterEdit(DocumentEditor& editor, const home::ActingSession& acting);

  // --- Drafts.
  device::AsyncResult<void> writeDraft(vardle::Json state, std::vector<std::string> baseRevisions,
                                       DocumentEditor* editor);
  // Deletes the document's recovery drafts behind the queued journal jobs.
  device::AsyncResult<void> clearDrafts(const std::string& documentId);
  // Runs `job(done)` after every journal job queued before it.
  device::AsyncResult<void> queueJournal(std::function<void(Callback<Nothing>)> job);

  // --- Saving.
  // Runs `job` after every save-queue job queued before it has finished.
  device::AsyncResult<bool> enqueueSave(std::function<device::AsyncResult<bool>()> job);
  device::AsyncResult<bool> saveOnce(const home::ActingSession& acting);
  std::string saveOperationFor(state::DocumentSession& session, std::int64_t editCounter);
  // Writes the acting session's current state to a folder the user picks.
  void exportDraftCopy(const home::ActingSession& acting);

  // --- Opening.
  // Opens a document in the main view (always; a request on the second
  // view's behalf opens there too): saves the open documents first, checks
  // that the document has one live head, decides about its recovery draft
  // (see recovery_decision.h), builds its editor and installs its session.
  // Failures are shown as messages, never raised; the future completes when
  // the document is shown or the opening was given up.
  device::AsyncResult<void> openDocument(const home::ActingSession& acting, OpenRequest request);
  // Makes an editable session of `documentId` (clean, on its single head)
  // for the second view, without installing it: the caller attaches its
  // listener (attachAfterEdit bound to it) and shows it. The obstacles, in
  // test order: blocked (an operation runs, the vault is read-only or has no
  // writer or writer lock), conflict (not exactly one head), deleted,
  // draftDiffers (a recovery draft differs from the head), draftUnreadable,
  // newerEditor (no editor can be built from the head). Drafts are only
  // read, never cleared. An editor built after the home screen went away is
  // disposed and the answer carries neither a session nor an obstacle.
  device::AsyncResult<SecondSession> openSecondSession(const std::string& documentId);

  // Closes the acting view's document (the main view's, or the second
  // view's session when acting for it) through closeSession.
  device::AsyncResult<void> detachOpenDocument(const home::ActingSession& acting);

  // --- Closing.
  // Closes `session`: cancels its timers, takes the state that no save holds
  // (a dirty session) for a recovery draft, then disposes the session at
  // once. The future completes when that draft is on disk and fails with
  // the draft's failure (the earlier drafts stay on disk).
  device::AsyncResult<void> closeSession(const state::DocumentSessionPtr& session);

  // home::DocumentWorkflow
  device::AsyncResult<bool> saveAll() override;
  device::AsyncResult<bool> saveSession(const home::ActingSession& acting) override;
  device::AsyncResult<void> protectDraft(const home::ActingSession& acting) override;
  std::function<device::AsyncResult<void>()> captureDrafts() override;
  device::AsyncResult<void> openPlace(const home::NavigationPoint& place) override;
  std::optional<home::EditorPlace> editorPlace(const home::ActingSession& acting) const override;
  void dropListEdit() override {}
  void stopEditorListener() override;

  // The restored-draft flag (set by an opening that applied a draft).
  void setRestoredDraft(bool restored) { restoredDraft_ = restored; }
  // Whether any session's last save failed ("Erneut speichern").
  bool anySaveFailed() const;
  // No journal job and no save-queue job is queued or running.
  bool idle() const noexcept { return journalQueue_.idle() && saveQueue_.idle(); }
  bool saveRunning() const override { return !saveQueue_.idle(); }

 private:
  struct SaveRun;

  state::DocumentSessionPtr resolve(const home::ActingSession& acting) const;
  home::ContinuationGuard guardFor(const state::DocumentSessionPtr& session) const;
  std::shared_ptr<const vardle::VaultWriter> writer() const;
  bool homeShown() const;
  std::string statusText() const;
  void setStatus(const std::string& german, bool statusOnly);
  void showError(const std::string& german, const std::exception_ptr& failure = nullptr);
  std::string describe(const std::exception_ptr& failure) const;
  void log(const vardle::Json& line) const;
  std::int64_t workerWait(const std::string& command) const;
  std::int64_t nowMillis() const;
  vardle::worker::Instant wallNow() const;
  std::unique_ptr<state::SessionTimer> arm(std::chrono::milliseconds delay, std::function<void()> fire);
  // After a wait: true (and the save given false) when the pipeline, the
  // session or the writer the save started with is gone.
  static bool stopped(const std::weak_ptr<bool>& alive, const DocumentPipeline* self,
                      const std::shared_ptr<SaveRun>& run);
  // The answer of a draft write: sets the session editor's journal base to
  // the draft (holding the content of moment `contentRevision`), or marks
  // its journal lost (a failure, or a draft of unknown moment). An expired
  // session touches nothing.
  static Callback<std::int64_t> draftWritten(std::weak_ptr<state::DocumentSession> session,
                                             std::optional<std::int64_t> contentRevision,
                                             Callback<Nothing> done);
  // The live session that edits `documentId`, or null.
  state::DocumentSessionPtr sessionOf(const std::string& documentId) const;
  static bool baseUnavailable(const std::exception_ptr& failure);
  void writeCompleteNow(const std::shared_ptr<const vardle::RecoveryJournal>& journal,
                        const std::vector<std::string>& base, const state::DocumentSessionPtr& session,
                        const Callback<Nothing>& done);
  void clearDraftJob(const vardle::RecoveryJournal& journal, const std::string& documentId,
                     Callback<Nothing> done);

  void journalFired(const home::ActingSession& acting);
  void writePartialDraft(const state::DocumentSessionPtr& session, DocumentEditor& editor,
                         const OrderedIds& changes, std::vector<std::string> base,
                         device::AsyncPromise<void> promise);

  // _saveOnce's stages.
  void saveStarted(const std::shared_ptr<SaveRun>& run);
  void commitStage(const std::shared_ptr<SaveRun>& run);
  void publishMovedHead(const std::shared_ptr<SaveRun>& run);
  void commitFailed(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure);
  void staleBase(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure);
  void afterCommit(const std::shared_ptr<SaveRun>& run);
  void adoptHead(const std::shared_ptr<SaveRun>& run);
  void landedCheck(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure);
  void finishSave(const std::shared_ptr<SaveRun>& run, bool failed);

  struct Opening;
  void openAfterSave(const std::shared_ptr<Opening>& opening);
  // The newest recovery draft of the document being opened, and what to do
  // with it.
  struct DraftReading {
    std::optional<vardle::RecoveryDraft> draft;
    RecoveryDecision decision = RecoveryDecision::openHead;
  };
  void openWithDraft(const std::shared_ptr<Opening>& opening, DraftReading reading);
  void keepBothVersions(const std::shared_ptr<Opening>& opening, vardle::RecoveryDraft draft);
  void installOpened(const std::shared_ptr<Opening>& opening, Json content, bool recovered);
  SecondSession secondSessionOn(const Json& head, const std::string& revision);

  state::DocumentSessionsController& sessions_;
  VaultAccess& vault_;
  jobs::JournalWorker& journal_;
  ui::TimeSource& timers_;
  PipelineHooks hooks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string lastStatus_;
  bool restoredDraft_ = false;

  SerialQueue<void> journalQueue_;
  SerialQueue<bool> saveQueue_;
  std::function<void()> mainHookRemoval_;
};

}  // namespace qavro::documents
