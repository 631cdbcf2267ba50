/*
 * Carries documents between their editors, the recovery journal and the vault. An edit reaches
 * markDirty, which arms timers: one writes a recovery draft, the others start a save. A save runs
 * from saveOnce through its own draft and the commit to a reload that adopts the new head, while a
 * reported failure is checked against the reloaded vault before it is believed. Saves and journal
 * jobs each have their own queue, and the order in the journal queue is what lets partial drafts
 * build on one another. Callbacks test the alive_ token or the run's guard before they touch the
 * pipeline again.
 */
#include "desktop_documents/document_pipeline.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "desktop_documents/recovery_decision.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/json_text.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::documents {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

namespace {

// These texts go through l10n::tr both when they are shown and when the current status is compared
// with them. Both sides have to use the same constant, or the checks in markDirty and journalFired
// stop matching. A {0} takes the text from describe().
constexpr char kOpen[] = "Änderungen offen";
constexpr char kOpenProtected[] = "Änderungen offen · lokal gesichert";
constexpr char kSaved[] = "Änderungen gespeichert";
constexpr char kSaving[] = "Speichern läuft";
constexpr char kRestoredSaved[] = "Nicht gespeicherte Änderungen wiederhergestellt und gesichert";
constexpr char kSavedCleaning[] = "Gespeichert · Entwurfskopie wird bereinigt";
constexpr char kDraftFailed[] = "Recovery konnte nicht geschrieben werden: {0}";
constexpr char kReadOnly[] = "Schreibgeschützt: unvollständige oder beschädigte Vault-Dateien";
constexpr char kStateFailed[] = "Editorinhalt konnte nicht übernommen werden: {0}";
constexpr char kConflict[] = "Dokumentkonflikt: Entwurf bleibt lokal geschützt.";
constexpr char kMovedHead[] =
    "Das Dokument wurde inzwischen von außen geändert: beide Fassungen sind gesichert.";
constexpr char kWrittenConflict[] = "Transaktion geschrieben; Dokumentkonflikt bleibt geschützt.";
constexpr char kLanded[] = "Revision veröffentlicht; Spiegelreparatur ausstehend.";
constexpr char kSaveFailed[] = "Speichern fehlgeschlagen; Entwurf bleibt geöffnet: {0}";
constexpr char kExportTitle[] = "Ordner für den Entwurf wählen";
constexpr char kExported[] = "Entwurf als Datei gesichert; der Wissensordner blieb unverändert.";
constexpr char kExportFailed[] = "Entwurf konnte nicht exportiert werden: {0}";

// Lets a session cancel a timer by id without knowing the time source. Dropping the object does
// not cancel the timer, so code that replaces a running timer calls cancel() first. The time
// source has to outlive it.
class TimeSourceTimer final : public state::SessionTimer {
 public:
  TimeSourceTimer(ui::TimeSource& timers, ui::TimerId id) : timers_(timers), id_(id) {}
  void cancel() override { timers_.cancel(id_); }

 private:
  ui::TimeSource& timers_;
  ui::TimerId id_;
};

// One hash means a settled document, several mean a conflict, and an empty list means that the
// graph has no head for the id.
std::vector<std::string> headHashes(const vardle::VaultGraph& graph, const std::string& id) {
  std::vector<std::string> hashes;
  for (const auto& head : graph.heads(id))
    hashes.push_back(head->revisionHash());
  return hashes;
}

}  // namespace

// Expects text that is already translated. Other states, such as a running save or an error, have
// no rank and give no value.
std::optional<int> saveStatusRank(const std::string& text) {
  if (text == l10n::tr(kOpen)) return 0;
  if (text == l10n::tr(kOpenProtected)) return 1;
  if (text == l10n::tr(kSaved)) return 2;
  return std::nullopt;
}

// The check comes before substr, so the name gets eight plain hexadecimal characters and nothing
// that could act as a path. An id starting with 1a2b3c4d at 5000 ms gives
// Qavro-Entwurf-1a2b3c4d-5000.json.
std::string draftExportName(const std::string& documentId, std::int64_t utcMillis) {
  if (!vardle::ids::isLowerUuid(documentId)) throw vardle::FormatError("Invalid document id");
  return "Qavro-Entwurf-" + documentId.substr(0, 8) + "-" + std::to_string(utcMillis) + ".json";
}

// --- One save's working record ----------------------------------------------

struct DocumentPipeline::SaveRun {
  // saveOnce fills the record and the later stages share it through a shared_ptr. The session may
  // be edited meanwhile, so a stage compares the session with these values instead of assuming
  // that they still agree.
  home::ActingSession acting = home::ActingSession::mainView();
  state::DocumentSessionPtr session;
  std::optional<home::ContinuationGuard> guard;
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::string documentId;
  Json baseDocument;
  Json state;
  // The session's edit counter when `state` was read. If it was 5 and someone types during the
  // commit, the session is at 6: the save covers edit 5 and the session has to stay dirty.
  std::int64_t epoch = 0;        // E
  // How many unconfirmed entries the engine held at that same moment. Confirming this number, not
  // all of them, leaves entries added during the save unconfirmed.
  std::int64_t unconfirmed = 0;  // U
  vardle::worker::Instant lastEditAt;
  bool headMoved = false;
  // The revisions this save builds on. They become the commit's parents, and landedCheck compares
  // them with the parents found in the vault. Empty when the session has no revision yet.
  std::vector<std::string> baseRevisions;
  std::optional<std::string> operationId;
  // A copy of the recorded block joins, so that after the commit exactly these are taken off and
  // later ones remain.
  std::vector<std::pair<std::string, std::string>> mergesTaken;
  std::chrono::milliseconds started{0};
  std::int64_t draftMs = 0;
  std::int64_t commitMs = 0;
  bool cleanupFailed = false;
  device::AsyncPromise<bool> promise;

  // Session and writer are looked up again here, not taken from the run, so that the guard judges
  // what is in force now.
  bool current(const DocumentPipeline& pipeline) const {
    return guard->current(pipeline.resolve(acting), pipeline.writer());
  }
};

// --- Construction and small helpers --------------------------------------------

DocumentPipeline::DocumentPipeline(state::DocumentSessionsController& sessions, VaultAccess& vault,
                                   jobs::JournalWorker& journal, ui::TimeSource& timers, PipelineHooks hooks)
    : sessions_(sessions), vault_(vault), journal_(journal), timers_(timers), hooks_(std::move(hooks)) {}

// Callbacks test the value as well as the weak pointer, so this turns them off even while
// something else still holds the token.
DocumentPipeline::~DocumentPipeline() { *alive_ = false; }

state::DocumentSessionPtr DocumentPipeline::resolve(const home::ActingSession& acting) const {
  return acting.resolve(sessions_.state());
}

// Null without a vault, and also for a vault that has no writer. The saving and branching paths
// treat both as not writable.
std::shared_ptr<const vardle::VaultWriter> DocumentPipeline::writer() const {
  const auto vault = vault_.vault();
  return vault ? vault->writer() : nullptr;
}

home::ContinuationGuard DocumentPipeline::guardFor(const state::DocumentSessionPtr& session) const {
  return home::ContinuationGuard(state::Alive(alive_), session, writer());
}

// Without a homeAlive hook the view counts as shown for as long as the pipeline lives.
bool DocumentPipeline::homeShown() const { return *alive_ && (!hooks_.homeAlive || hooks_.homeAlive()); }

std::string DocumentPipeline::statusText() const {
  return hooks_.statusText ? hooks_.statusText() : lastStatus_;
}

void DocumentPipeline::setStatus(const std::string& german, bool statusOnly) {
  lastStatus_ = l10n::tr(german);
  if (hooks_.setStatus) hooks_.setStatus(lastStatus_, statusOnly);
}

std::string DocumentPipeline::describe(const std::exception_ptr& failure) const {
  if (hooks_.describe) return hooks_.describe(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

// Also carries messages that are not failures, such as a finished export, which pass no exception
// and so use the text without {0}. Without an error hook the message falls back to the status
// line.
void DocumentPipeline::showError(const std::string& german, const std::exception_ptr& failure) {
  lastStatus_ = failure ? l10n::tr(german, {describe(failure)}) : l10n::tr(german);
  if (hooks_.error)
    hooks_.error(lastStatus_);
  else if (hooks_.setStatus)
    hooks_.setStatus(lastStatus_, false);
}

std::int64_t DocumentPipeline::workerWait(const std::string& command) const {
  return hooks_.workerWaitMs ? hooks_.workerWaitMs(command) : -1;
}

void DocumentPipeline::log(const Json& line) const {
  if (hooks_.log) hooks_.log(line);
}

std::int64_t DocumentPipeline::nowMillis() const {
  return std::chrono::floor<std::chrono::milliseconds>(wallNow().time_since_epoch()).count();
}

vardle::worker::Instant DocumentPipeline::wallNow() const {
  return (hooks_.clock ? hooks_.clock : vardle::worker::systemClock())->wallNow();
}

std::unique_ptr<state::SessionTimer> DocumentPipeline::arm(std::chrono::milliseconds delay,
                                                           std::function<void()> fire) {
  const ui::TimerId id = timers_.startSingleShot(delay, std::move(fire));
  return std::make_unique<TimeSourceTimer>(timers_, id);
}

// True means the caller must return at once. The token is tested before run->current, which reads
// the pipeline. The promise is completed with false here, because the queue job and whoever asked
// for the save wait on it and no later stage will settle it.
bool DocumentPipeline::stopped(const std::weak_ptr<bool>& alive, const DocumentPipeline* self,
                               const std::shared_ptr<SaveRun>& run) {
  const auto live = alive.lock();
  if (live && *live && run->current(*self)) return false;
  run->promise.complete(false);
  return true;
}

// Builds the callback for a finished draft write. The session is held weakly, so a pending write
// does not keep a closed one alive. A failure drops the known base, which makes the next draft a
// complete one. Both branches call `done`, on which the journal queue's turn depends.
Callback<std::int64_t> DocumentPipeline::draftWritten(std::weak_ptr<state::DocumentSession> session,
                                                      std::optional<std::int64_t> contentRevision,
                                                      Callback<Nothing> done) {
  return [session, contentRevision, done](vardle::worker::Outcome<std::int64_t> outcome) {
    const auto held = session.lock();
    DocumentEditor* editor = held ? editorOf(*held) : nullptr;
    if (outcome.ok()) {
      // The worker's base of the document is now this draft; a content of
      // unknown moment cannot carry partial drafts.
      if (editor && contentRevision)
        editor->setJournalBase(outcome.get(), *contentRevision);
      else if (editor)
        editor->journalLost();
      done(vardle::worker::Outcome<Nothing>::success(Nothing{}));
    } else {
      if (editor) editor->journalLost();
      done(vardle::worker::Outcome<Nothing>::failure(outcome.error()));
    }
  };
}

// Searches by the id inside the document, across the sessions the state lists. Disposed sessions
// are skipped, since their editor must not be given a journal base any more.
state::DocumentSessionPtr DocumentPipeline::sessionOf(const std::string& documentId) const {
  for (const auto& [id, session] : sessions_.state().sessions()) {
    if (!session->disposed() && session->document()["id"] == Json(documentId)) return session;
  }
  return nullptr;
}

bool DocumentPipeline::anySaveFailed() const {
  for (const auto& [id, session] : sessions_.state().sessions()) {
    if (session->saveFailed && session->dirty) return true;
  }
  return false;
}

// --- Dirty tracking and timers ----------------------------------------------------

void DocumentPipeline::markDirty(const home::ActingSession& acting, bool fromEditor) {
  if (hooks_.signalBusy) hooks_.signalBusy();
  if (hooks_.cancelPacking) hooks_.cancelPacking();
  const auto session = resolve(acting);
  if (!session) return;
  // Counts on each edit, even when the session is already dirty: a save in progress compares this
  // number to learn whether its state is still the newest.
  session->editEpoch += 1;
  session->lastEditAt = wallNow();
  if (hooks_.hideTermHover) hooks_.hideTermHover();
  // While someone types on, status and dirty flag are already right and are left alone. Once a
  // draft has changed the status to the protected text, the next edit is no longer quiet and sets
  // it back to open.
  const bool quiet = fromEditor && session->dirty && statusText() == l10n::tr(kOpen);
  if (!quiet) {
    session->dirty = true;
    setStatus(kOpen, fromEditor);
  }
  scheduleDraftTimers(acting);
}

void DocumentPipeline::scheduleDraftTimers(const home::ActingSession& acting) {
  const auto session = resolve(acting);
  if (!session) return;
  const std::weak_ptr<bool> alive = alive_;
  // The timer callback keeps the acting session, not the session object, and the action resolves
  // it when the timer fires. A timer that outlives the pipeline does nothing.
  auto fire = [this, alive, acting](void (DocumentPipeline::*action)(const home::ActingSession&)) {
    return [this, alive, acting, action] {
      if (alive.lock() && *alive.lock()) (this->*action)(acting);
    };
  };
  // The journal timer and the maximum timer are left running if already armed, while the save
  // timer starts again with each edit. Typing without a pause therefore keeps pushing the save
  // timer away but cannot hold off the draft or the latest save.
  if (!session->journalTimer)
    session->journalTimer = arm(kJournalDelay, fire(&DocumentPipeline::journalFired));
  if (session->saveTimer) session->saveTimer->cancel();
  session->saveTimer = arm(kSaveDelay, fire(&DocumentPipeline::autosave));
  if (!session->maxSaveTimer) session->maxSaveTimer = arm(kMaxSaveDelay, fire(&DocumentPipeline::autosave));
}

void DocumentPipeline::autosave(const home::ActingSession& acting) {
  if (!homeShown()) return;
  const auto session = resolve(acting);
  DocumentEditor* editor = session ? editorOf(*session) : nullptr;
  const bool composing = editor != nullptr && editor->controller().composingRegion();
  // Edits typed while another operation holds the running mark wait for it
  // to end instead of being refused as if the folder were read-only.
  const bool waitForOperation = session && (hooks_.operationRunning && hooks_.operationRunning()) &&
                                !(hooks_.readOnly && hooks_.readOnly());
  // A save started here covers both views, whichever session's timer fired. A text composition or
  // a running operation just arms the save timer again. A read-only folder is not waited for, so
  // saveOnce gets to report it.
  if (!composing && !waitForOperation) {
    saveAll();
    return;
  }
  if (session->saveTimer) session->saveTimer->cancel();
  const std::weak_ptr<bool> alive = alive_;
  session->saveTimer = arm(composing ? kCompositionRetry : kSaveDelay, [this, alive, acting] {
    if (alive.lock() && *alive.lock()) autosave(acting);
  });
}

// Connects an editor's transactions to markDirty and returns the function that disconnects them.
// For the main view that function is also kept in mainHookRemoval_, replacing the one held there,
// so the former main listener has to be stopped before a new one is attached.
std::function<void()> DocumentPipeline::attachAfterEdit(DocumentEditor& editor,
                                                        const home::ActingSession& acting) {
  const std::weak_ptr<bool> alive = alive_;
  auto& engine = editor.engine();
  const auto id =
      engine.addListener([this, alive, acting, &editor](const vardle::editor::TransactionPtr& edit) {
        if (!alive.lock() || !*alive.lock() || !homeShown()) return;
        const auto session = resolve(acting);
        // The acting session may resolve to another document by now. Without this check an edit in
        // an editor that is no longer shown there would mark the wrong session dirty.
        if (!session || editorOf(*session) != &editor) return;
        if (hooks_.afterEdit) hooks_.afterEdit(editor, acting, edit);
        markDirty(acting, true);
      });
  auto remove = [&engine, id, life = editor.lifeToken()] {
    // The remover can be called after the editor is gone. The life token is what tells whether the
    // captured engine reference may still be used.
    if (!life.expired()) engine.removeListener(id);
  };
  if (!acting.bound()) mainHookRemoval_ = remove;
  return remove;
}

void DocumentPipeline::stopEditorListener() {
  // The member is emptied before the function runs, so a second call does nothing.
  if (mainHookRemoval_) std::exchange(mainHookRemoval_, nullptr)();
}

// --- Recovery drafts ----------------------------------------------------------------

void DocumentPipeline::journalFired(const home::ActingSession& acting) {
  const auto session = resolve(acting);
  if (!session) return;
  // An empty slot lets the next edit arm a new journal timer. If the fired timer stayed here,
  // scheduleDraftTimers would take it for a running one and no further draft would be planned.
  session->journalTimer.reset();
  // Taken before the draft is written. An edit that arrives during the write raises the counter,
  // and the status then does not claim that this edit is protected.
  const std::int64_t epoch = session->editEpoch;
  const auto guard = guardFor(session);
  auto result = protectDraft(acting);
  const std::weak_ptr<bool> alive = alive_;
  result.whenReady([this, alive, acting, weak = std::weak_ptr(session), epoch, guard, result] {
    if (!alive.lock() || !*alive.lock() || !homeShown()) return;
    if (auto failure = result.failure()) {
      showError(kDraftFailed, failure);
      return;
    }
    const auto session = weak.lock();
    if (!session || !guard.current(resolve(acting), writer())) return;
    // The text must still be the plain open one, so a message that came up meanwhile, such as a
    // failed save, is not overwritten.
    if (session->dirty && session->editEpoch == epoch && statusText() == l10n::tr(kOpen))
      setStatus(kOpenProtected, true);
  });
}

// A clean session or a missing vault has nothing to protect and counts as success. Otherwise the
// editor's change list decides: with a list a partial draft is written, without one the complete
// state.
device::AsyncResult<void> DocumentPipeline::protectDraft(const home::ActingSession& acting) {
  const auto session = resolve(acting);
  const auto vault = vault_.vault();
  if (!session || !session->dirty || !vault || !vault->contents().graph)
    return device::AsyncResult<void>::completed();
  DocumentEditor* editor = editorOf(*session);
  std::vector<std::string> base = headHashes(*vault->contents().graph, session->id());
  const OrderedIds* changes = editor ? editor->journalChanges() : nullptr;
  if (editor == nullptr || changes == nullptr) {
    Json state;
    try {
      state = session->currentState();
    } catch (...) {
      return device::AsyncResult<void>::failed(std::current_exception());
    }
    return writeDraft(std::move(state), std::move(base), editor);
  }
  device::AsyncPromise<void> promise;
  writePartialDraft(session, *editor, *changes, std::move(base), promise);
  return promise.result();
}

// The changed blocks are taken now; the draft they build on is chosen at the
// job's turn in the journal queue. By then every draft queued before has
// settled and the editor's journal base is the one the worker holds, so a
// draft queued just before (the base moved meanwhile) is built on, not
// refused. When no base fits (a write failed, the drafts were cleared, a
// draft of unknown moment replaced it) the complete state is written at
// that turn instead, without a round through the worker's refusal.
void DocumentPipeline::writePartialDraft(const state::DocumentSessionPtr& session, DocumentEditor& editor,
                                         const OrderedIds& changes, std::vector<std::string> base,
                                         device::AsyncPromise<void> promise) {
  const auto vault = vault_.vault();
  Json partial;
  try {
    partial = session->currentState(changes.asSet());
  } catch (...) {
    promise.fail(std::current_exception());
    return;
  }
  // The order matters here. `changes` refers to the editor's own list, which journalTaken empties,
  // so the partial state is read first. `since` is read before the call as well, because
  // journalTaken moves the mark. If the last draft was taken at 10 and the document is now at 14,
  // the pair is 10 and 14.
  const std::int64_t since = editor.journalTakenAt();
  editor.journalTaken();
  const std::int64_t takenAt = editor.journalTakenAt();
  auto journal = vault->journal();
  auto result = queueJournal([this, journal, partial, base, session, since, takenAt](Callback<Nothing> done) {
    DocumentEditor* editor = editorOf(*session);
    const auto partialOf = editor ? editor->journalBaseFor(since, takenAt) : std::nullopt;
    if (!partialOf) {
      writeCompleteNow(journal, base, session, done);
      return;
    }
    std::weak_ptr<state::DocumentSession> weak = session;
    journal_.writeDraft(
        *journal, partial, base, *partialOf,
        [this, journal, base, weak, takenAt, done](vardle::worker::Outcome<std::int64_t> outcome) {
          // If the worker no longer holds the base, a complete draft is written within the same
          // queue turn, and `done` is handed on to it. Success and other failures go to
          // draftWritten, which updates the editor's base.
          if (outcome.ok() || !baseUnavailable(outcome.error())) {
            draftWritten(weak, takenAt, done)(std::move(outcome));
            return;
          }
          writeCompleteNow(journal, base, weak.lock(), done);
        });
  });
  result.whenReady([promise, result]() mutable {
    if (auto failure = result.failure())
      promise.fail(failure);
    else
      promise.complete();
  });
}

// Recognises the refusal by exception type and exact message, so the text thrown by the journal
// worker has to stay equal to the constant. The failure must not be null, as it is rethrown.
bool DocumentPipeline::baseUnavailable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::StateError& e) {
    return std::string(e.what()) == jobs::kRecoveryDraftBaseUnavailable;
  } catch (...) {
  }
  return false;
}

// A complete draft of the session's state as it is now, in place of a
// partial one that has no base.
void DocumentPipeline::writeCompleteNow(const std::shared_ptr<const vardle::RecoveryJournal>& journal,
                                        const std::vector<std::string>& base,
                                        const state::DocumentSessionPtr& session,
                                        const Callback<Nothing>& done) {
  // The session may have closed while the job waited. The job still has to answer, or the jobs
  // behind it would keep waiting.
  if (!session) {
    done(vardle::worker::Outcome<Nothing>::failure(
        std::make_exception_ptr(vardle::StateError("Session closed"))));
    return;
  }
  DocumentEditor* editor = editorOf(*session);
  if (editor) editor->journalTaken();
  Json full;
  try {
    full = session->currentState();
  } catch (...) {
    // journalTaken has already emptied the change list. Without marking the journal lost, the next
    // draft could be partial and leave out the edits that this one failed to store.
    if (editor) editor->journalLost();
    done(vardle::worker::Outcome<Nothing>::failure(std::current_exception()));
    return;
  }
  const auto takenAt = editor ? std::optional(editor->journalTakenAt()) : std::nullopt;
  journal_.writeDraft(*journal, full, base, std::nullopt, draftWritten(session, takenAt, done));
}

// Queues a complete draft. With an editor, `state` has to be its present content, because the
// draft is stamped with the editor's current revision. For an older state pass null: the moment is
// then unknown, and draftWritten drops the base instead of letting partial drafts build on it.
device::AsyncResult<void> DocumentPipeline::writeDraft(Json state, std::vector<std::string> baseRevisions,
                                                       DocumentEditor* editor) {
  const auto vault = vault_.vault();
  if (!vault || !vault->journal())
    return device::AsyncResult<void>::failed(
        std::make_exception_ptr(vardle::StateError("No recovery journal")));
  std::optional<std::int64_t> takenAt;
  if (editor) {
    editor->journalTaken();
    takenAt = editor->journalTakenAt();
  }
  auto journal = vault->journal();
  // The editor is reached through its session, so a job that outlives the
  // session touches nothing. A draft without an editor replaces the base of
  // the session that edits the document all the same.
  std::weak_ptr<state::DocumentSession> weak;
  if (editor) {
    for (const auto& [id, session] : sessions_.state().sessions()) {
      if (editorOf(*session) == editor) weak = session;
    }
  } else if (state["id"].isString()) {
    weak = sessionOf(state["id"].asString());
  }
  return queueJournal([this, journal, state = std::move(state), base = std::move(baseRevisions), weak,
                       takenAt](Callback<Nothing> done) {
    journal_.writeDraft(*journal, state, base, std::nullopt, draftWritten(weak, takenAt, done));
  });
}

// The deletion takes its turn in the journal queue, so drafts queued earlier are written first and
// then removed with the rest.
device::AsyncResult<void> DocumentPipeline::clearDrafts(const std::string& documentId) {
  const auto vault = vault_.vault();
  if (!vault || !vault->journal())
    return device::AsyncResult<void>::failed(
        std::make_exception_ptr(vardle::StateError("No recovery journal")));
  return queueJournal([this, journal = vault->journal(), documentId](Callback<Nothing> done) {
    clearDraftJob(*journal, documentId, done);
  });
}

// The worker forgets the document's base before it deletes the drafts, so
// the session editing it does too, whatever the outcome.
void DocumentPipeline::clearDraftJob(const vardle::RecoveryJournal& journal, const std::string& documentId,
                                     Callback<Nothing> done) {
  const std::weak_ptr<bool> alive = alive_;
  journal_.clearDraft(journal, documentId,
                      [this, alive, documentId, done](vardle::worker::Outcome<Nothing> outcome) {
                        if (alive.lock() && *alive.lock()) {
                          if (const auto session = sessionOf(documentId))
                            if (DocumentEditor* editor = editorOf(*session)) editor->journalLost();
                        }
                        done(std::move(outcome));
                      });
}

// Adapts a callback job to the queue, which runs the next job once this result settles. Each path
// through a job therefore has to call its callback, also when there is nothing to do.
device::AsyncResult<void> DocumentPipeline::queueJournal(std::function<void(Callback<Nothing>)> job) {
  return journalQueue_.enqueue([job = std::move(job)] {
    device::AsyncPromise<void> promise;
    job([promise](vardle::worker::Outcome<Nothing> outcome) mutable {
      if (outcome.ok())
        promise.complete();
      else
        promise.fail(outcome.error());
    });
    return promise.result();
  });
}

// --- The save queue -------------------------------------------------------------------

device::AsyncResult<bool> DocumentPipeline::enqueueSave(std::function<device::AsyncResult<bool>()> job) {
  return saveQueue_.enqueue(std::move(job));
}

// Both views are saved in one turn of the save queue, the main view first. The second session is
// looked up after the first save, as it may have changed by then. A failed first save does not
// keep the second from being tried, but the result is true only if both succeed.
device::AsyncResult<bool> DocumentPipeline::saveAll() {
  return enqueueSave([this] {
    device::AsyncPromise<bool> promise;
    auto first = saveOnce(home::ActingSession::mainView());
    first.whenReady([this, promise, first]() mutable {
      const bool mainSaved = !first.failure() && first.get();
      const auto second = sessions_.state().second();
      if (!second || !*alive_) {
        promise.complete(mainSaved);
        return;
      }
      auto next = saveOnce(home::ActingSession::on(second));
      next.whenReady([promise, next, mainSaved]() mutable {
        promise.complete(mainSaved && !next.failure() && next.get());
      });
    });
    return promise.result();
  });
}

device::AsyncResult<bool> DocumentPipeline::saveSession(const home::ActingSession& acting) {
  return enqueueSave([this, acting] { return saveOnce(acting); });
}

// The same edit counter gets the same id: a save of edit 7 that fails and is repeated reuses it,
// while edit 8 gets a new one. afterCommit and landedCheck clear the id once the revision is
// adopted.
std::string DocumentPipeline::saveOperationFor(state::DocumentSession& session, std::int64_t editCounter) {
  if (session.saveEpoch == editCounter && session.saveOperationId) return *session.saveOperationId;
  session.saveEpoch = editCounter;
  session.saveOperationId = hooks_.newOperationId ? hooks_.newOperationId() : vardle::ids::newVaultId();
  return *session.saveOperationId;
}

// --- One save ---------------------------------------------------------------------------

device::AsyncResult<bool> DocumentPipeline::saveOnce(const home::ActingSession& acting) {
  auto run = std::make_shared<SaveRun>();
  run->acting = acting;
  auto result = run->promise.result();
  run->session = resolve(acting);
  // The draft timer stays armed until the save writes its own draft: a save
  // refused below leaves the last edits to it.
  if (run->session) run->session->cancelSaveTimers();
  // Nothing to save is a success, which is what lets openDocument go on when no document has
  // changes.
  if (!run->session || !run->session->dirty) {
    run->promise.complete(true);
    return result;
  }
  const auto vault = vault_.vault();
  run->writer = vault ? vault->writer() : nullptr;
  if (!run->writer || !vault->contents().graph || !vault->journal()) {
    run->promise.complete(false);
    return result;
  }
  if ((hooks_.operationRunning && hooks_.operationRunning()) || (hooks_.readOnly && hooks_.readOnly())) {
    showError(kReadOnly);
    run->promise.complete(false);
    return result;
  }
  state::DocumentSession& session = *run->session;
  try {
    // From here to the end of the method nothing is asynchronous except the stage started last.
    // State, edit counter, unconfirmed count and time of the last edit thus describe one moment,
    // and the later comparisons rest on that.
    run->state = session.currentState();
  } catch (...) {
    showError(kStateFailed, std::current_exception());
    run->promise.complete(false);
    return result;
  }
  run->guard.emplace(guardFor(run->session));
  run->documentId = session.id();
  run->baseDocument = session.document();
  run->epoch = session.editEpoch;
  DocumentEditor* editor = editorOf(session);
  run->unconfirmed = editor ? static_cast<std::int64_t>(editor->engine().unconfirmed().size()) : 0;
  run->lastEditAt = session.lastEditAt;
  const auto heads = vault->contents().graph->heads(run->documentId);
  // A commit needs one clear predecessor. With no head or with several, the dirty session is left
  // as it is and the conflict is reported.
  if (heads.size() != 1) {
    showError(kConflict);
    run->promise.complete(false);
    return result;
  }
  // The vault's head is not the revision the editor started from, or the session has none.
  // Committing on that head would pass over the other change, so commitStage publishes a branch
  // instead.
  run->headMoved = !session.revisionHash || heads.front()->revisionHash() != *session.revisionHash;
  if (session.revisionHash) run->baseRevisions = {*session.revisionHash};
  run->started = timers_.now();
  saveStarted(run);
  return result;
}

void DocumentPipeline::saveStarted(const std::shared_ptr<SaveRun>& run) {
  run->session->cancelJournalTimer();  // the save's own draft holds every edit so far
  // The draft comes before the vault is touched. If the commit then fails, the edits are already
  // in the journal; if the draft itself fails, nothing is committed.
  auto draft = writeDraft(run->state, run->baseRevisions, editorOf(*run->session));
  const std::weak_ptr<bool> alive = alive_;
  draft.whenReady([this, alive, run, draft] {
    if (stopped(alive, this, run)) return;
    state::DocumentSession& session = *run->session;
    if (auto failure = draft.failure()) {
      session.saveFailed = true;
      showError(kDraftFailed, failure);
      run->promise.complete(false);
      return;
    }
    run->draftMs = (timers_.now() - run->started).count();
    // Cleared before the commit, so an edit typed during it sets the flag again and is not lost
    // among the saved ones. landedCheck raises it again if the save fails.
    if (session.editEpoch == run->epoch) session.dirty = false;
    if (homeShown()) setStatus(session.dirty ? kOpen : kSaving, true);
    commitStage(run);
  });
}

void DocumentPipeline::commitStage(const std::shared_ptr<SaveRun>& run) {
  if (run->headMoved) {
    publishMovedHead(run);
    return;
  }
  DocumentEditor* editor = editorOf(*run->session);
  // Joined blocks need redirects from the removed block to the one that took over its text. The
  // entries are copied because new joins may be recorded while the commit runs.
  if (editor) run->mergesTaken = editor->blockMerges().entries();
  std::vector<vardle::block_redirects::RedirectChange> redirects;
  if (!run->mergesTaken.empty()) {
    try {
      redirects = vardle::block_redirects::redirectChangesForSave(vault_.activeRedirects(), run->state,
                                                                  wallNow(), run->mergesTaken);
    } catch (...) {
      commitFailed(run, std::current_exception());
      return;
    }
  }
  // Every commit of a save carries the operation id of its edit counter, so
  // a retry after a lost reply is recognised as the transaction it wrote.
  run->operationId = saveOperationFor(*run->session, run->epoch);
  // The document comes first, followed by the redirect objects, all in one commit. `parents` names
  // the expected heads for each id: the save's base for the document, and the heads that the
  // redirect change was computed on for the others.
  JsonArray states{run->state};
  JsonObject parents;
  parents.set(run->documentId, sortedHeads(run->baseRevisions));
  for (const auto& change : redirects) {
    states.push_back(change.state);
    parents.set(change.state["id"].asString(), sortedHeads(change.expectedHeads));
  }
  const std::weak_ptr<bool> alive = alive_;
  const bool withRedirects = !redirects.empty();
  vault_.commit(*run->writer, "edit_document", Json(std::move(parents)), std::move(states), run->operationId,
                [this, alive, run, withRedirects](vardle::worker::Outcome<std::string> outcome) {
                  if (stopped(alive, this, run)) return;
                  if (!outcome.ok()) {
                    staleBase(run, outcome.error());
                    return;
                  }
                  // Just what this commit carried is confirmed and taken off; work added since the
                  // state was read waits for the next save.
                  if (DocumentEditor* editor = editorOf(*run->session)) {
                    editor->engine().confirm(run->unconfirmed);
                    editor->blockMerges().removePublished(run->mergesTaken);
                  }
                  if (!withRedirects) run->commitMs = (timers_.now() - run->started).count() - run->draftMs;
                  afterCommit(run);
                });
}

// Publishes the edited state as a branch on the session's own revision, beside the head that came
// from elsewhere, so neither version replaces the other. The reload then brings the new branch
// into the graph.
void DocumentPipeline::publishMovedHead(const std::shared_ptr<SaveRun>& run) {
  const std::weak_ptr<bool> alive = alive_;
  vault_.publishBranch(*run->writer, run->state, run->baseRevisions,
                       [this, alive, run](vardle::worker::Outcome<std::string> outcome) {
                         if (stopped(alive, this, run)) return;
                         if (!outcome.ok()) {
                           commitFailed(run, outcome.error());
                           return;
                         }
                         vault_.reload([this, alive, run](vardle::worker::Outcome<Nothing> reloaded) {
                           if (stopped(alive, this, run)) return;
                           if (!reloaded.ok()) {
                             commitFailed(run, reloaded.error());
                             return;
                           }
                           state::DocumentSession& session = *run->session;
                           // If someone typed on, the branch lacks those edits. The session then
                           // stays dirty, keeps its drafts and is not shown anew.
                           const bool unchanged = session.editEpoch == run->epoch;
                           if (unchanged) {
                             session.dirty = false;
                             if (DocumentEditor* editor = editorOf(session))
                               editor->engine().confirm(run->unconfirmed);
                             clearDrafts(run->documentId);
                           }
                           showError(kMovedHead);
                           if (unchanged && homeShown() && hooks_.showAgain)
                             hooks_.showAgain(run->documentId, run->acting.onSecond(sessions_.state()));
                           finishSave(run, false);
                         });
                       });
}

// Handles a refused commit. A stale revision is recognised by its message text and gets one second
// attempt if that loses nothing; other failures go straight to commitFailed.
void DocumentPipeline::staleBase(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure) {
  bool stale = false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    stale = std::string(e.what()) == vardle::vault_messages::kStaleRevision;
  } catch (...) {
  }
  if (!stale) {
    commitFailed(run, failure);
    return;
  }
  const std::weak_ptr<bool> alive = alive_;
  vault_.reload([this, alive, run, failure](vardle::worker::Outcome<Nothing> reloaded) {
    if (stopped(alive, this, run)) return;
    const auto vault = vault_.vault();
    std::vector<vardle::RevisionStatePtr> heads;
    if (reloaded.ok() && vault && vault->contents().graph)
      heads = vault->contents().graph->heads(run->documentId);
    bool sameBase = false;
    try {
      // The second attempt is allowed when the single new head has the same content as the
      // document this save started from. Heads that are missing, several or unreadable leave this
      // false, and the original failure is reported.
      sameBase = heads.size() == 1 && jobs::sameDraftContent(run->baseDocument, heads.front()->state());
    } catch (...) {
    }
    if (!sameBase) {
      commitFailed(run, failure);
      return;
    }
    // The head moved without changing the content: redo the save on it.
    run->baseRevisions = {heads.front()->revisionHash()};
    // No editor is passed, because the run's state may be older than what the editor holds now.
    // Stamping it with the current revision would let a later partial draft skip the edits in
    // between.
    auto draft = writeDraft(run->state, run->baseRevisions, nullptr);
    draft.whenReady([this, alive, run, draft] {
      if (stopped(alive, this, run)) return;
      if (auto failed = draft.failure()) {
        commitFailed(run, failed);
        return;
      }
      // The edit counter is unchanged, so this returns the id of the refused commit.
      run->operationId = saveOperationFor(*run->session, run->epoch);
      JsonObject parents;
      parents.set(run->documentId, sortedHeads(run->baseRevisions));
      // The second attempt carries the document alone. Recorded block joins are not taken off
      // afterwards, so the next save offers them again.
      vault_.commit(*run->writer, "edit_document", Json(std::move(parents)), JsonArray{run->state},
                    run->operationId, [this, alive, run](vardle::worker::Outcome<std::string> outcome) {
                      if (stopped(alive, this, run)) return;
                      if (!outcome.ok()) {
                        commitFailed(run, outcome.error());
                        return;
                      }
                      if (DocumentEditor* editor = editorOf(*run->session))
                        editor->engine().confirm(run->unconfirmed);
                      afterCommit(run);
                    });
    });
  });
}

namespace {

// Whether the graph holds a transaction `operationId` that wrote `revisionHash`.
bool writtenBy(const vardle::VaultGraph& graph, const std::optional<std::string>& operationId,
               const std::string& revisionHash) {
  if (!operationId) return false;
  const Json transaction = graph.transactions().find(*operationId);
  if (!transaction.isObject()) return false;
  const Json& revisions = transaction["revisions"];
  if (!revisions.isArray()) return false;
  // An entry can be the hash itself or an object with a revisionHash field; both forms count.
  for (const Json& revision : revisions.asArray()) {
    if (revision.isString() && revision.asString() == revisionHash) return true;
    if (revision.isObject() && revision["revisionHash"].isString() &&
        revision["revisionHash"].asString() == revisionHash)
      return true;
  }
  return false;
}

}  // namespace

// A reported success is still checked against the reloaded graph, as another change may have
// arrived between the commit and the reload.
void DocumentPipeline::afterCommit(const std::shared_ptr<SaveRun>& run) {
  const std::weak_ptr<bool> alive = alive_;
  vault_.reload([this, alive, run](vardle::worker::Outcome<Nothing> reloaded) {
    if (stopped(alive, this, run)) return;
    if (!reloaded.ok()) {
      commitFailed(run, reloaded.error());
      return;
    }
    const auto elapsed = (timers_.now() - run->started).count();
    if (hooks_.timing && hooks_.timing()) {
      // The reload figure is what remains of the total: with 100 ms elapsed, 20 for the draft and
      // 50 for the commit, it is 30. A wait of -1 means that no hook supplies the value.
      const std::string code =
          "draft" + std::to_string(run->draftMs) + "_commit" + std::to_string(run->commitMs) + "_reload" +
          std::to_string(elapsed - run->draftMs - run->commitMs) + "_cw" +
          std::to_string(workerWait("commit")) + "_gw" + std::to_string(workerWait("graph"));
      log(Json::object({{"operation", Json("save_phases")},
                        {"outcome", Json("ok")},
                        {"code", Json(code)},
                        {"ms", Json(static_cast<std::int64_t>(elapsed))}}));
    }
    const auto& graph = *vault_.vault()->contents().graph;
    const auto heads = graph.heads(run->documentId);
    state::DocumentSession& session = *run->session;
    // The head counts as this save's own if there is just one and either the save's transaction
    // wrote it or its content equals the saved state. A head that cannot be compared counts as
    // foreign.
    bool foreign = heads.size() != 1;
    if (!foreign && !writtenBy(graph, run->operationId, heads.front()->revisionHash())) {
      try {
        foreign = !jobs::sameDraftContent(run->state, heads.front()->state());
      } catch (...) {
        foreign = true;
      }
    }
    if (foreign) {
      // The session takes over the content it wrote but keeps its old revision hash. A later save
      // then finds a conflict or a moved head and does not build on a version this editor has not
      // seen.
      session.adoptDocument(run->state);
      showError(kWrittenConflict);
      finishSave(run, false);
      return;
    }
    session.adoptDocument(heads.front()->state());
    session.revisionHash = heads.front()->revisionHash();
    if (hooks_.timing && hooks_.timing() && session.editEpoch == run->epoch) {
      const auto sinceEdit =
          std::chrono::duration_cast<std::chrono::milliseconds>(wallNow() - run->lastEditAt);
      log(Json::object({{"operation", Json("edit_to_commit")},
                        {"outcome", Json("ok")},
                        {"ms", Json(static_cast<std::int64_t>(sinceEdit.count()))}}));
    }
    // The transaction is done, so its id must not be used for a further save.
    session.saveOperationId.reset();
    session.saveFailed = false;
    adoptHead(run);
  });
}

void DocumentPipeline::adoptHead(const std::shared_ptr<SaveRun>& run) {
  state::DocumentSession& session = *run->session;
  const auto vault = vault_.vault();
  // Reads the session when it is called, not when it is defined, because edits may arrive while
  // the drafts are being cleared. A draft restored at opening is reported as such once, with the
  // first clean save.
  auto settle = [this, run] {
    state::DocumentSession& session = *run->session;
    if (homeShown()) {
      if (session.dirty)
        setStatus(kOpen, true);
      else
        setStatus(run->cleanupFailed ? kSavedCleaning : restoredDraft_ ? kRestoredSaved : kSaved, true);
    }
    if (!session.dirty) {
      restoredDraft_ = false;
      if (hooks_.schedulePack) hooks_.schedulePack();
    }
    finishSave(run, false);
  };
  // Newer edits may exist in the drafts alone. They are then kept, and the save ends without
  // clearing.
  if (session.dirty || session.editEpoch != run->epoch || !vault || !vault->journal()) {
    settle();
    return;
  }
  auto journal = vault->journal();
  std::weak_ptr<state::DocumentSession> weak = run->session;
  auto cleared = queueJournal([this, journal, weak, run](Callback<Nothing> done) {
    // The same test again at the job's turn: edits may have come in while it waited in the queue,
    // and clearing would remove the drafts that protect them. Skipping still counts as success.
    const auto session = weak.lock();
    if (!session || session->dirty || session->editEpoch != run->epoch) {
      done(vardle::worker::Outcome<Nothing>::success(Nothing{}));
      return;
    }
    clearDraftJob(*journal, run->documentId, done);
  });
  const std::weak_ptr<bool> alive = alive_;
  cleared.whenReady([alive, run, cleared, settle] {
    if (!alive.lock() || !*alive.lock()) return;
    // A failed cleanup does not undo the save. It changes the status text and nothing else.
    run->cleanupFailed = cleared.failure() != nullptr;
    settle();
  });
}

// An error can be reported although the revision was written, for example when the reply got lost.
// The vault is therefore read again before the save is declared failed.
void DocumentPipeline::commitFailed(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure) {
  const std::weak_ptr<bool> alive = alive_;
  vault_.reload([this, alive, run, failure](vardle::worker::Outcome<Nothing> reloaded) {
    if (stopped(alive, this, run)) return;
    (void)reloaded;  // a failed reload leaves the old contents: not landed
    landedCheck(run, failure);
  });
}

// The commit reported a failure: adopt the head when the vault holds exactly
// what this save wrote, else keep the session dirty.
void DocumentPipeline::landedCheck(const std::shared_ptr<SaveRun>& run, std::exception_ptr failure) {
  state::DocumentSession& session = *run->session;
  bool landed = false;
  try {
    const auto vault = vault_.vault();
    const auto& graph = *vault->contents().graph;
    const auto heads = graph.heads(run->documentId);
    // Equal content is not enough to claim the head. The graph must be complete with a single
    // head, its author must be this replica, and its parents must be the revisions this save was
    // based on. Otherwise the same text written elsewhere or on another base would pass for this
    // save.
    if (!graph.isIncomplete() && heads.size() == 1 &&
        jobs::sameDraftContent(run->state, heads.front()->state())) {
      const Json& revision = heads.front()->revision();
      const Json& author = revision["author"];
      const bool ours = author.isObject() && author["replicaId"].isString() &&
                        author["replicaId"].asString() == run->writer->replicaId();
      landed = ours && vardle::canonical::canonicalJson(revision["parents"]) ==
                           vardle::canonical::canonicalJson(sortedHeads(run->baseRevisions));
      if (landed) {
        session.adoptDocument(heads.front()->state());
        session.revisionHash = heads.front()->revisionHash();
        // The landed revision holds the state up to the run's edit counter. If the session has
        // moved from 5 to 6, it stays dirty.
        session.dirty = session.editEpoch != run->epoch;
        if (DocumentEditor* editor = editorOf(session)) {
          editor->engine().confirm(run->unconfirmed);
          editor->blockMerges().removePublished(run->mergesTaken);
        }
        session.saveOperationId.reset();
        session.saveFailed = false;
      }
    }
  } catch (...) {
    // A vault or head that cannot be read proves nothing, so the edits are kept as unsaved.
    landed = false;
  }
  if (landed) {
    showError(kLanded);
    finishSave(run, false);
    return;
  }
  // saveStarted may have cleared the flag. Setting it again keeps the edits due for saving, and
  // together with saveFailed it makes anySaveFailed report the session.
  session.dirty = true;
  session.saveFailed = true;
  showError(kSaveFailed, failure);
  finishSave(run, true);
}

// Ends a save. Edits typed during it get a new save timer, because their own may have been
// cancelled; after a failure none is armed, so the same error does not repeat by itself. The
// result says whether the session is clean now: a commit that succeeded while someone typed on
// still gives false.
void DocumentPipeline::finishSave(const std::shared_ptr<SaveRun>& run, bool failed) {
  state::DocumentSession& session = *run->session;
  if (session.dirty && !failed && homeShown() && !session.disposed()) {
    if (session.saveTimer) session.saveTimer->cancel();
    const std::weak_ptr<bool> alive = alive_;
    session.saveTimer = arm(kSaveDelay, [this, alive, acting = run->acting] {
      if (alive.lock() && *alive.lock()) autosave(acting);
    });
  }
  run->promise.complete(!session.dirty);
}

// --- Exporting, closing, places ---------------------------------------------------------

void DocumentPipeline::exportDraftCopy(const home::ActingSession& acting) {
  // Writes the editor's current content to a folder the user picks, without going through the
  // vault. State and name are fixed before the question, so what is written is the content at the
  // time of the request. No chosen folder ends the export quietly.
  const auto session = resolve(acting);
  if (!session || editorOf(*session) == nullptr) return;
  Json state;
  std::string name;
  try {
    state = session->currentState();
    name = draftExportName(session->id(), nowMillis());
  } catch (...) {
    showError(kStateFailed, std::current_exception());
    return;
  }
  const auto folder = hooks_.pickDirectory ? hooks_.pickDirectory(l10n::tr(kExportTitle)) : std::nullopt;
  if (!folder) return;
  try {
    const std::string path = *folder + "/" + name;
    // The text goes to a temporary name first and is renamed when complete, so a write that breaks
    // off leaves no partial file under the final name. The inner block closes the stream before
    // the rename.
    const std::string temporary = path + ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << vardle::json_text::pretty(state);
      out.flush();
      if (!out) throw vardle::FileSystemError("Draft export could not be written", temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      throw vardle::FileSystemError("Draft export could not be written", path);
    showError(kExported);
  } catch (...) {
    showError(kExportFailed, std::current_exception());
  }
}

// Disposes the session at once; the returned result settles later, when its last draft is written.
// A null or already disposed session counts as closed.
device::AsyncResult<void> DocumentPipeline::closeSession(const state::DocumentSessionPtr& session) {
  if (!session || session->disposed()) return device::AsyncResult<void>::completed();
  session->cancelTimers();
  device::AsyncResult<void> draft = device::AsyncResult<void>::completed();
  const auto vault = vault_.vault();
  if (session->dirty && vault && vault->journal()) {
    // What no save holds goes into a recovery draft before the editor goes.
    try {
      std::vector<std::string> base;
      if (vault->contents().graph) base = headHashes(*vault->contents().graph, session->id());
      // Without a graph, or when the graph has no head for the document, the revision the session
      // was opened on serves as the draft's base.
      if (base.empty() && session->revisionHash) base = {*session->revisionHash};
      // The state has to be read before dispose() below. The editor is not passed on, since it
      // will be gone when the write reports back.
      draft = writeDraft(session->currentState(), std::move(base), nullptr);
    } catch (...) {
      draft = device::AsyncResult<void>::failed(std::current_exception());
    }
  }
  session->dispose();
  return draft;
}

// Works in two steps. The content of the dirty sessions is copied now, and the returned function
// writes it when called, so editors may change or close in between without affecting what is
// stored. Sessions whose state cannot be read are left out, and the others are still captured.
std::function<device::AsyncResult<void>()> DocumentPipeline::captureDrafts() {
  struct Captured {
    Json state;
    std::vector<std::string> base;
  };
  std::vector<Captured> captured;
  const auto vault = vault_.vault();
  for (const auto& [id, session] : sessions_.state().sessions()) {
    if (!session->dirty || session->disposed()) continue;
    try {
      std::vector<std::string> base;
      if (vault && vault->contents().graph) base = headHashes(*vault->contents().graph, session->id());
      captured.push_back({session->currentState(), std::move(base)});
    } catch (...) {
    }
  }
  const std::weak_ptr<bool> alive = alive_;
  return [this, alive, captured = std::move(captured)]() -> device::AsyncResult<void> {
    if (!alive.lock() || !*alive.lock())
      return device::AsyncResult<void>::failed(std::make_exception_ptr(vardle::StateError("Pipeline ended")));
    device::AsyncResult<void> last = device::AsyncResult<void>::completed();
    // Shared by the callbacks of all writes. The first failure is kept and reported at the end,
    // while the remaining drafts are still written. With nothing captured the result completes at
    // once.
    auto firstFailure = std::make_shared<std::exception_ptr>();
    for (const auto& entry : captured) {
      last = writeDraft(entry.state, entry.base, nullptr);
      last.whenReady([firstFailure, last] {
        if (!*firstFailure) *firstFailure = last.failure();
      });
    }
    device::AsyncPromise<void> promise;
    // Journal jobs run in order: the last one settles after all others.
    last.whenReady([promise, firstFailure]() mutable {
      if (*firstFailure)
        promise.fail(*firstFailure);
      else
        promise.complete();
    });
    return promise.result();
  };
}

device::AsyncResult<void> DocumentPipeline::openPlace(const home::NavigationPoint& place) {
  if (hooks_.openPlace) return hooks_.openPlace(place);
  return device::AsyncResult<void>::completed();
}

// Anchor and extent are stored in the direction of the selection, not sorted, so a backward
// selection is remembered as such. No editor gives no value; an editor without a selection gives
// an empty place.
std::optional<home::EditorPlace> DocumentPipeline::editorPlace(const home::ActingSession& acting) const {
  const auto session = resolve(acting);
  DocumentEditor* editor = session ? editorOf(*session) : nullptr;
  if (editor == nullptr) return std::nullopt;
  home::EditorPlace place;
  if (const auto& selection = editor->engine().selection()) {
    place.startBlockId = selection->anchor.blockId;
    place.startOffset = static_cast<int>(selection->anchor.offset);
    place.endBlockId = selection->extent.blockId;
    place.endOffset = static_cast<int>(selection->extent.offset);
  }
  return place;
}

}  // namespace qavro::documents

namespace qavro::documents {

namespace {

// Whether the revision `older` of `objectId` lies behind `head` in `graph`
// (an ancestor, reached through the parents); false when either is unknown.
bool openedHeadDescendsFrom(const vardle::VaultGraph& graph, const std::string& objectId,
                            const std::string& head, const std::string& older) {
  // Parents are looked up by hash, so each step of the walk below costs one lookup and not a
  // search through the object's revisions.
  std::unordered_map<std::string, const vardle::Json*> parents;
  for (const vardle::ObjectRevision& revision : graph.revisionsOf(objectId))
    parents.emplace(revision.revisionHash(), &revision.state->parents());
  std::vector<std::string> pending{head};
  std::unordered_set<std::string> seen;
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    const auto found = parents.find(next);
    // A revision reached along two branches is expanded once. One that the graph does not list
    // ends its path. Since parents alone are compared, C with parent B and grandparent A descends
    // from B and A, but not from itself.
    if (!seen.insert(next).second || found == parents.end() || !found->second->isArray()) continue;
    for (const vardle::Json& parent : found->second->asArray()) {
      if (!parent.isString()) continue;
      if (parent.asString() == older) return true;
      pending.push_back(parent.asString());
    }
  }
  return false;
}

constexpr char kBusy[] = "Einen Moment – ein Vorgang läuft noch.";
constexpr char kOpenConflict[] = "Dokument hat einen Konflikt oder fehlende Dateien.";
constexpr char kDeleted[] = "Das Dokument wurde gelöscht.";
constexpr char kDraftUnreadable[] = "Recovery-Datei konnte nicht sicher gelesen werden: {0}";
constexpr char kDraftKept[] = "Lokaler Entwurf bleibt geschützt.";
constexpr char kDraftKeptReadOnly[] = "Schreibgeschützt: Entwurf bleibt lokal geschützt.";
constexpr char kBothKept[] = "Beide Fassungen im Revisionsgraphen gesichert; Konflikt offen.";
constexpr char kBranchFailed[] = "Entwurf bleibt lokal geschützt: {0}";
constexpr char kNewerEditor[] = "Dokument benötigt einen neueren Editor; Inhalt bleibt geschützt: {0}";
constexpr char kRecovered[] = "Lokalen Entwurf wiederhergestellt";
constexpr char kBranchNotVerified[] = "Recovery branch was not verified";

std::string titleOf(const Json& state) {
  const Json& data = state["data"];
  return data.isObject() && data["title"].isString() ? data["title"].asString() : std::string();
}

// The meeting of a document state ("data.meeting"), none without one.
std::optional<Json> meetingOf(const Json& state) {
  const Json& data = state["data"];
  // The key is looked for first and an explicit null counts as no meeting, so the session gets a
  // value only when there is something in it.
  if (data.isObject() && data.find("meeting") != nullptr && !data["meeting"].isNull()) return data["meeting"];
  return std::nullopt;
}

// Whether a document state is deleted (a non-null "deletedAt").
bool deletedState(const Json& state) {
  const Json* deletedAt = state.find("deletedAt");
  return deletedAt != nullptr && !deletedAt->isNull();
}

}  // namespace

// One opening's working record, handed along through a shared_ptr from the save to the installed
// session. Its promise says that the attempt has ended, not that a document was opened: refusals
// complete it too, and the user learns the reason from the message.
struct DocumentPipeline::Opening {
  OpenRequest request;
  std::weak_ptr<bool> alive;
  Json headState;
  std::string headRevision;
  device::AsyncPromise<void> promise;
};

device::AsyncResult<void> DocumentPipeline::openDocument(const home::ActingSession& acting,
                                                         OpenRequest request) {
  // Documents always open in the main view.
  (void)acting;
  auto opening = std::make_shared<Opening>();
  opening->request = std::move(request);
  opening->alive = alive_;
  auto result = opening->promise.result();
  // The opening that belongs to opening a vault is let through, although an operation is marked as
  // running at that time.
  if (hooks_.operationRunning && hooks_.operationRunning() && !opening->request.forOpeningVault) {
    showError(kBusy);
    opening->promise.complete();
    return result;
  }
  // Open documents are saved before another one takes their place. If that fails, or new edits
  // leave a session dirty, nothing is opened and the current document stays.
  auto saved = saveAll();
  saved.whenReady([this, opening, saved] {
    const auto live = opening->alive.lock();
    if (!live || !*live || saved.failure() || !saved.get()) {
      opening->promise.complete();
      return;
    }
    openAfterSave(opening);
  });
  return result;
}

// Reads the head and refuses what cannot be edited: several heads or none, an unreadable state, a
// deleted document. The view and the vault are tested again because the save before it took time.
void DocumentPipeline::openAfterSave(const std::shared_ptr<Opening>& opening) {
  const auto vault = vault_.vault();
  if (!homeShown() || !vault || !vault->contents().graph) {
    opening->promise.complete();
    return;
  }
  const std::string& id = opening->request.documentId;
  const auto heads = vault->contents().graph->heads(id);
  if (heads.size() != 1) {
    showError(kOpenConflict);
    opening->promise.complete();
    return;
  }
  try {
    opening->headState = heads.front()->state();
  } catch (...) {
    showError(kOpenConflict);
    opening->promise.complete();
    return;
  }
  opening->headRevision = heads.front()->revisionHash();
  if (deletedState(opening->headState)) {
    showError(kDeleted);
    opening->promise.complete();
    return;
  }
  // The second view's session of the same document is shared: its content
  // is the newest, and the journal is not consulted.
  if (const auto second = sessions_.state().second(); second && second->id() == id) {
    // The empty content is not read: for a shared document installOpened uses the second view's
    // editor and builds none.
    installOpened(opening, Json(), false);
    return;
  }
  if (!vault->journal()) {
    installOpened(opening, opening->headState, false);
    return;
  }
  // The newest draft and what to do with it are read together in the
  // journal worker: the own-save row reads the earlier drafts too.
  HeadSeen head{opening->headState, heads.front()->revision(), headHashes(*vault->contents().graph, id)};
  // Without a writer the replica is unknown, and the recovery decision is made without it.
  std::optional<std::string> replicaId;
  if (const auto writer = vault->writer()) replicaId = writer->replicaId();
  // The job gets its own copies of journal, id and head, so it does not depend on the vault
  // staying open while it runs on the worker.
  journal_.run(
      [journal = *vault->journal(), id, head = std::move(head), replicaId](jobs::DraftBases&) {
        DraftReading reading;
        reading.draft = journal.latest(id);
        reading.decision = decideRecovery(journal, reading.draft, head, replicaId);
        return reading;
      },
      [this, opening](vardle::worker::Outcome<DraftReading> outcome) {
        const auto live = opening->alive.lock();
        if (!live || !*live) return;
        if (!outcome.ok()) {
          showError(kDraftUnreadable, outcome.error());
          opening->promise.complete();
          return;
        }
        openWithDraft(opening, std::move(outcome).get());
      });
}

// Acts on the recovery decision. openDraft and askUser read the draft without a test, so
// decideRecovery may give these answers only when there is one. For clearDraft the document opens
// without waiting for the deletion.
void DocumentPipeline::openWithDraft(const std::shared_ptr<Opening>& opening, DraftReading reading) {
  std::optional<vardle::RecoveryDraft>& draft = reading.draft;
  switch (reading.decision) {
    case RecoveryDecision::openHead:
      installOpened(opening, opening->headState, false);
      return;
    case RecoveryDecision::clearDraft:
      clearDrafts(opening->request.documentId);
      installOpened(opening, opening->headState, false);
      return;
    case RecoveryDecision::openDraft:
      installOpened(opening, draft->state, true);
      return;
    case RecoveryDecision::askUser:
      break;
  }
  if (!homeShown()) {
    opening->promise.complete();
    return;
  }
  // Without a hook to ask, the answer is no: the draft stays in the journal and the document is
  // not opened.
  auto answer = hooks_.askRecovery ? hooks_.askRecovery(titleOf(draft->state), titleOf(opening->headState))
                                   : device::AsyncResult<bool>::completed(false);
  answer.whenReady([this, opening, answer, draft = std::move(*draft)]() mutable {
    const auto live = opening->alive.lock();
    if (!live || !*live) return;
    if (answer.failure() || !answer.get()) {
      showError(kDraftKept);
      opening->promise.complete();
      return;
    }
    // Looked up after the answer, as the vault may have changed while the question was on screen.
    if (!writer()) {
      showError(kDraftKeptReadOnly);
      opening->promise.complete();
      return;
    }
    keepBothVersions(opening, std::move(draft));
  });
}

// Publishes the older draft as a branch beside the current head; the
// document is then in conflict and is not opened.
void DocumentPipeline::keepBothVersions(const std::shared_ptr<Opening>& opening,
                                        vardle::RecoveryDraft draft) {
  if (hooks_.setOperationRunning) hooks_.setOperationRunning(true);
  // The ending that the outcomes below share: it shows the result, lowers the running mark and
  // completes the opening. A null failure means success.
  auto finish = [this, opening](const std::exception_ptr& failure) {
    if (failure)
      showError(kBranchFailed, failure);
    else
      showError(kBothKept);
    if (homeShown() && hooks_.setOperationRunning) hooks_.setOperationRunning(false);
    opening->promise.complete();
  };
  const auto state = std::make_shared<Json>(draft.state);
  vault_.publishBranch(
      *writer(), draft.state, draft.expectedHeads,
      [this, opening, state, finish](vardle::worker::Outcome<std::string> published) {
        const auto live = opening->alive.lock();
        if (!live || !*live) return;
        if (!published.ok()) return finish(published.error());
        const std::string revision = published.get();
        vault_.reload([this, opening, state, revision, finish](vardle::worker::Outcome<Nothing> reloaded) {
          const auto live = opening->alive.lock();
          if (!live || !*live) return;
          if (!reloaded.ok()) return finish(reloaded.error());
          // The reported success is not enough. The graph must show a head with the published
          // revision hash whose stateHash matches the draft. The drafts are deleted only after
          // that, since until then they are what protects this version.
          bool verified = false;
          const std::string hash = vardle::canonical::jsonHash(*state);
          for (const auto& head : vault_.vault()->contents().graph->heads(opening->request.documentId)) {
            verified =
                verified || (head->revisionHash() == revision && head->revision()["stateHash"] == Json(hash));
          }
          if (!verified) return finish(std::make_exception_ptr(vardle::FormatError(kBranchNotVerified)));
          auto cleared = clearDrafts(opening->request.documentId);
          cleared.whenReady([opening, cleared, finish] {
            const auto live = opening->alive.lock();
            if (!live || !*live) return;
            finish(cleared.failure());
          });
        });
      });
}

// Puts the opened document into the main view in one of three ways: it shares the second view's
// session, keeps the session that is already open, or builds a new one from `content`. `recovered`
// tells that the content came from a draft.
void DocumentPipeline::installOpened(const std::shared_ptr<Opening>& opening, Json content, bool recovered) {
  const auto previous = sessions_.state().active();
  const auto second = sessions_.state().second();
  const bool shared = second && second->id() == opening->request.documentId;
  // The opening saved the open documents first, so an open session of this
  // document that is dirty again holds text typed while it opened, and one
  // on another revision than the opening read was saved (or followed a
  // reload) meanwhile: either is newer than what the opening read, so that
  // session stays, and the opening only shows the requested place in it.
  // A clean session on a revision that the opened head descends from (the
  // head moved on through another operation, an adopted hand edit) is
  // older than the opening and gives way to it.
  const auto graph = vault_.vault() ? vault_.vault()->contents().graph : nullptr;
  const bool behindOpened = previous && !previous->dirty && previous->revisionHash && graph &&
                            openedHeadDescendsFrom(*graph, opening->request.documentId, opening->headRevision,
                                                   *previous->revisionHash);
  // Take an opening that read revision R2. A clean session on R1, the parent of R2, is replaced; a
  // clean one on a later R3 stays, and so does a dirty one on any revision.
  const bool keepTyped =
      !shared && previous && !previous->disposed() && previous->id() == opening->request.documentId &&
      (previous->dirty || (previous->revisionHash != opening->headRevision && !behindOpened)) &&
      editorOf(*previous) != nullptr;
  if (keepTyped) recovered = false;
  state::DocumentSessionPtr session = shared ? second : keepTyped ? previous : nullptr;
  std::shared_ptr<DocumentEditor> built;
  if (!shared && !keepTyped) {
    try {
      // Built before anything is taken down. If the editor cannot read the content, the previous
      // document stays open with its listener in place.
      built = std::make_shared<DocumentEditor>(content);
    } catch (...) {
      showError(kNewerEditor, std::current_exception());
      opening->promise.complete();
      return;
    }
  }
  // A kept session goes on with the listener it has, because the method returns before a new one
  // would be attached.
  if (!keepTyped) stopEditorListener();
  if (!homeShown()) {
    if (built) built->dispose();
    opening->promise.complete();
    return;
  }
  // A shared session's listener was bound to the second view. It is removed before the main view's
  // listener is attached below, or an edit would be handled twice.
  if (shared && session->detach) std::exchange(session->detach, nullptr)();
  DocumentEditor& editor = built ? *built : *editorOf(*session);
  const auto& request = opening->request;
  // A remembered or requested block may have been removed since; without it no selection is set
  // from it.
  auto inTree = [&](const std::optional<std::string>& id) {
    return id && editor.document().isInTree(*id) ? id : std::nullopt;
  };
  // A requested block wins over a remembered place. It puts the caret at offset 0 of that block,
  // while a remembered place brings its own offsets.
  const auto start = inTree(request.blockId   ? request.blockId
                            : request.restore ? request.restore->startBlockId
                                              : std::nullopt);
  const auto end = inTree(request.blockId   ? request.blockId
                          : request.restore ? request.restore->endBlockId
                                            : std::nullopt);
  if (start) {
    const std::int64_t anchor = request.blockId || !request.restore ? 0 : request.restore->startOffset;
    const std::int64_t extent = request.blockId || !request.restore || !end ? 0 : request.restore->endOffset;
    editor.controller().select(vardle::editor::DocSelection{{*start, anchor}, {end ? *end : *start, extent}});
  }
  if (keepTyped) {
    if (hooks_.opened) hooks_.opened(session, false, request.blockId ? start : std::nullopt);
    opening->promise.complete();
    return;
  }
  attachAfterEdit(editor, home::ActingSession::mainView());
  if (!shared) {
    session = std::make_shared<state::DocumentSession>(content, meetingOf(content), titleOf(content), built,
                                                       opening->headRevision, wallNow(), recovered);
  }
  // The previous main document moves to the second view when that view
  // shares it: it goes on there as the view's own session, with its editor,
  // undo history and unsaved edits, now heard by a listener bound to it.
  const std::optional<std::string> secondNames =
      hooks_.secondViewDocument ? hooks_.secondViewDocument() : std::nullopt;
  const bool previousMoves =
      !shared && previous && previous->id() != request.documentId && secondNames == previous->id();
  if (previousMoves) {
    if (previous->detach) std::exchange(previous->detach, nullptr)();
    // The main listener was stopped above, so the moved session needs one of its own. Being bound,
    // it is kept in the session's `detach` and not in mainHookRemoval_, which already belongs to
    // the new editor.
    previous->detach = attachAfterEdit(*editorOf(*previous), home::ActingSession::on(previous));
  }
  const auto dropped = sessions_.activate(session, previousMoves ? previous : nullptr);
  // Sessions that no view shows any longer are closed here, and those still dirty get a final
  // draft.
  for (const auto& gone : dropped)
    closeSession(gone);
  if (recovered) setStatus(kRecovered, false);
  // Remembered until the next clean save, so that adoptHead can tell the user that the restored
  // edits are now stored.
  restoredDraft_ = recovered;
  if (hooks_.opened) hooks_.opened(session, recovered, request.blockId ? start : std::nullopt);
  // Restored content is not in the vault yet. The timers start here because no edit may follow
  // that would start them.
  if (recovered) scheduleDraftTimers(home::ActingSession::mainView());
  opening->promise.complete();
}

// --- The second view's own session ---------------------------------------------------

namespace {

using Obstacle = SecondSession::Obstacle;

device::AsyncResult<SecondSession> secondAnswer(Obstacle obstacle) {
  return device::AsyncResult<SecondSession>::completed(SecondSession{nullptr, obstacle});
}

}  // namespace

// Prepares a session for the second view without showing it. It is stricter than opening in the
// main view: it needs a writer and the writer lock, asks no questions and restores no draft. What
// stands in the way is returned as an obstacle for the caller to handle.
device::AsyncResult<SecondSession> DocumentPipeline::openSecondSession(const std::string& documentId) {
  const auto vault = vault_.vault();
  const bool busy = hooks_.operationRunning && hooks_.operationRunning();
  const bool readOnly = hooks_.readOnly && hooks_.readOnly();
  if (busy || readOnly || !vault || !vault->writer() || !vault->writerLock())
    return secondAnswer(Obstacle::blocked);
  const auto& graph = vault->contents().graph;
  const auto heads = graph ? graph->heads(documentId) : std::vector<vardle::RevisionStatePtr>{};
  if (heads.size() != 1) return secondAnswer(Obstacle::conflict);
  auto head = std::make_shared<Json>();
  try {
    *head = heads.front()->state();
  } catch (...) {
    return secondAnswer(Obstacle::conflict);
  }
  if (deletedState(*head)) return secondAnswer(Obstacle::deleted);
  const std::string revision = heads.front()->revisionHash();
  if (!vault->journal())
    return device::AsyncResult<SecondSession>::completed(secondSessionOn(*head, revision));
  device::AsyncPromise<SecondSession> promise;
  const std::weak_ptr<bool> alive = alive_;
  journal_.latestDraft(*vault->journal(), documentId,
                       [this, alive, promise, head, revision](
                           vardle::worker::Outcome<std::optional<vardle::RecoveryDraft>> outcome) mutable {
                         const auto live = alive.lock();
                         if (!live || !*live) return promise.complete(SecondSession{});
                         if (!outcome.ok())
                           return promise.complete(SecondSession{nullptr, Obstacle::draftUnreadable});
                         const std::optional<vardle::RecoveryDraft>& draft = outcome.get();
                         // No draft, or one with the same content as the head, is no obstacle. A
                         // differing draft holds unsaved work, and opening the head beside it
                         // would pass over that work, so it is reported instead.
                         bool same = true;
                         try {
                           same = !draft || jobs::sameDraftContent(draft->state, *head);
                         } catch (...) {
                           return promise.complete(SecondSession{nullptr, Obstacle::draftUnreadable});
                         }
                         promise.complete(same ? secondSessionOn(*head, revision)
                                               : SecondSession{nullptr, Obstacle::draftDiffers});
                       });
  return promise.result();
}

// Builds the session and leaves placing it in the view and attaching a listener to the caller. An
// editor that cannot read the content is reported as an obstacle and not thrown.
SecondSession DocumentPipeline::secondSessionOn(const Json& head, const std::string& revision) {
  std::shared_ptr<DocumentEditor> editor;
  try {
    editor = std::make_shared<DocumentEditor>(head);
  } catch (...) {
    return SecondSession{nullptr, Obstacle::newerEditor};
  }
  if (!homeShown()) {
    editor->dispose();
    return SecondSession{};
  }
  return SecondSession{std::make_shared<state::DocumentSession>(head, meetingOf(head), titleOf(head), editor,
                                                                revision, wallNow()),
                       Obstacle::none};
}

// Takes the document out of one view and closes the sessions this leaves without a place. For the
// main view the listener is stopped first, so edits no longer reach markDirty. The result is that
// of the last session closed, or success if there was none.
device::AsyncResult<void> DocumentPipeline::detachOpenDocument(const home::ActingSession& acting) {
  const auto& sessions = sessions_.state();
  const bool second = acting.onSecond(sessions);
  if (!second) stopEditorListener();
  device::AsyncResult<void> last = device::AsyncResult<void>::completed();
  for (const auto& gone : second ? sessions_.showSecond(nullptr) : sessions_.closeActive())
    last = closeSession(gone);
  return last;
}

}  // namespace qavro::documents
