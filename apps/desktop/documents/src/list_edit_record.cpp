/*
 * Keeps the private editor of one list edit alive so that the edit can still be undone and redone,
 * with each step saved as a new revision. keep stores the editor together with the head its save
 * produced. undoRedo asks applies whether this record or the open editor should step; undoListEdit
 * then queues the work, and step checks the heads, moves the history, commits, reloads and hands
 * the editor back to keep. The record holds good only while its revision is the sole head, and a
 * step that finds anything else drops it.
 */
#include "desktop_documents/list_edit_record.h"

#include "desktop_documents/commit_helpers.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/ids.h"
#include "vardle_editor_core/errors.h"

namespace qavro::documents {
namespace {

// The private editor's own undo history, as the undo coordinator steps it.
class ListEditSteps final : public state::UndoableEditor {
 public:
  explicit ListEditSteps(DocumentEditor& editor) : editor_(editor) {}
  bool canUndo() const override { return editor_.engine().history().canUndo(); }
  bool canRedo() const override { return editor_.engine().history().canRedo(); }
  // Only a stale undo is turned into a result here; other exceptions pass through to the caller.
  StepOutcome step(bool redo) override {
    try {
      editor_.controller().run(
          [redo](vardle::editor::EditorEngine& engine) { return redo ? engine.redo() : engine.undo(); });
    } catch (const vardle::editor::StaleUndoError&) {
      return StepOutcome::stale;
    }
    return StepOutcome::applied;
  }

 private:
  // Borrowed, so the editor must outlive this adapter, which ListEditRecord::step makes for a
  // single call.
  DocumentEditor& editor_;
};

}  // namespace

ListEditRecord::ListEditRecord(ListEditServices services) : services_(std::move(services)) {
  // keep and applies use the clock without checking it, so it has to be set from here on.
  if (!services_.clock) services_.clock = vardle::worker::systemClock();
}

ListEditRecord::~ListEditRecord() { drop(); }

std::optional<std::string> ListEditRecord::objectId() const {
  return record_ ? std::optional<std::string>(record_->objectId) : std::nullopt;
}

std::shared_ptr<DocumentEditor> ListEditRecord::editorOn(const std::string& objectId,
                                                         const std::string& headRevision) const {
  // The editor stands for one revision, so another head gives nullptr even for the same object.
  if (!record_ || record_->objectId != objectId || record_->revision != headRevision) return nullptr;
  return record_->editor;
}

void ListEditRecord::report(const std::string& message) const {
  if (services_.error) services_.error(message);
}

void ListEditRecord::keep(const std::string& objectId, std::shared_ptr<DocumentEditor> editor,
                          const std::string& operationId) {
  if (!editor) return;
  const std::vector<std::string> heads =
      services_.heads ? services_.heads(objectId) : std::vector<std::string>();
  // After its own undo step the editor is already in the record; dropping the record then would
  // dispose the very editor that is to be kept.
  const bool holdsThis = record_ && record_->editor == editor;
  // The editor is kept only if this operation wrote the sole head. A missing heads or writtenBy
  // service counts as a no.
  if (heads.size() == 1 && services_.writtenBy && services_.writtenBy(operationId, heads.front())) {
    if (record_ && !holdsThis) drop();
    record_ = Record{services_.clock->wallNow(), objectId, std::move(editor), heads.front()};
    return;
  }
  // A conflict arose, or someone else's revision is already on top.
  if (holdsThis) record_.reset();
  editor->dispose();
}

void ListEditRecord::drop() {
  if (!record_) return;
  // The record is emptied before the disposal, so anything that dispose calls back into finds no
  // record left to drop.
  const std::shared_ptr<DocumentEditor> editor = std::move(record_->editor);
  record_.reset();
  if (editor) editor->dispose();
}

bool ListEditRecord::applies(bool redo) const {
  if (!record_ || (services_.busy && services_.busy()) || (services_.readOnly && services_.readOnly()))
    return false;
  const vardle::editor::UndoHistory& own = record_->editor->engine().history();
  if (!(redo ? own.canRedo() : own.canUndo())) return false;
  const std::optional<OpenEditorSteps> open = services_.openEditor ? services_.openEditor() : std::nullopt;
  if (!open) return true;
  // Both sides could step, so the later edit goes first: a list edit at 10:05 beats an open editor
  // last edited at 10:00. Equal times go to the open editor, and so, as a rule, does a missing
  // edit time, which is read as now.
  if (redo ? open->canRedo : open->canUndo)
    return record_->at > open->lastEditAt.value_or(services_.clock->wallNow());
  return true;
}

void ListEditRecord::undoRedo(bool redo) {
  if (applies(redo)) return void(undoListEdit(redo));
  const state::EditorUndoResult result =
      services_.stepOpenEditor ? services_.stepOpenEditor(redo) : state::EditorUndoResult::nothing;
  if (result == state::EditorUndoResult::stale) report(l10n::tr(kListUndoStale));
}

device::AsyncResult<void> ListEditRecord::undoListEdit(bool redo) {
  const bool writer = services_.hasWriter && services_.hasWriter();
  if (!record_ || !writer || !services_.enqueueSave) return device::AsyncResult<void>::completed();
  const std::shared_ptr<DocumentEditor> editor = record_->editor;
  // The queued job holds this object weakly, so a step still waiting when the object goes away
  // ends with false.
  const std::weak_ptr<ListEditRecord> weak = weak_from_this();
  const device::AsyncResult<bool> queued = services_.enqueueSave([weak, editor, redo] {
    const auto self = weak.lock();
    return self ? self->step(editor, redo) : device::AsyncResult<bool>::completed(false);
  });
  device::AsyncPromise<void> done;
  queued.whenReady([weak, queued, done]() mutable {
    const auto self = weak.lock();
    if (self && queued.failure()) {
      const std::string described = self->services_.describe ? self->services_.describe(queued.failure())
                                                             : failureMessage(queued.failure());
      self->report(l10n::tr(kListUndoNotSaved, {described}));
    }
    // Completes after a failure too: the failure is reported above and not passed on to the
    // caller.
    done.complete();
  });
  return done.result();
}

device::AsyncResult<bool> ListEditRecord::step(const std::shared_ptr<DocumentEditor>& editor, bool redo) {
  // The record went, or holds another editor than when the step was asked.
  if (!record_ || record_->editor != editor) return device::AsyncResult<bool>::completed(false);
  const std::vector<std::string> heads =
      services_.heads ? services_.heads(record_->objectId) : std::vector<std::string>();
  const bool writer = services_.hasWriter && services_.hasWriter();
  // A step may be committed only on top of the recorded revision. If that was A and the heads are
  // now A and B, or just C, the history no longer fits, so the record goes and the user is told.
  if (heads.size() != 1 || record_->revision.empty() || heads.front() != record_->revision || !writer ||
      !services_.commit) {
    drop();
    report(l10n::tr(kListUndoStale));
    return device::AsyncResult<bool>::completed(false);
  }
  ListEditSteps steps(*editor);
  if (state::UndoCoordinator::editorStep(&steps, redo) != state::EditorUndoResult::done)
    return device::AsyncResult<bool>::completed(false);
  // From here the editor has already moved in memory, while nothing is saved yet.
  const std::string operationId =
      services_.newOperationId ? services_.newOperationId() : vardle::ids::newVaultId();
  const std::string objectId = record_->objectId;
  device::AsyncPromise<bool> answer;
  const device::AsyncResult<std::string> committed =
      services_.commit(editor->currentState(), record_->revision, operationId);
  const std::weak_ptr<ListEditRecord> weak = weak_from_this();
  committed.whenReady([weak, committed, answer, editor, objectId, operationId]() mutable {
    const auto self = weak.lock();
    if (!self) return answer.complete(false);
    if (const std::exception_ptr failure = committed.failure()) {
      // The editor is now one step ahead of the stored revision, so it can't be kept after a
      // failed commit.
      if (self->record_ && self->record_->editor == editor) self->drop();
      return answer.fail(failure);
    }
    // The reload comes before keep, because keep reads the heads again to look for the revision
    // just written.
    const device::AsyncResult<void> reloaded =
        self->services_.reload ? self->services_.reload() : device::AsyncResult<void>::completed();
    reloaded.whenReady([weak, reloaded, answer, editor, objectId, operationId]() mutable {
      const auto self = weak.lock();
      if (!self) return answer.complete(false);
      // A record dropped meanwhile (another list edit began) keeps its end.
      if (self->record_ && self->record_->editor == editor) self->keep(objectId, editor, operationId);
      // keep has already decided about the editor by now; a failed reload changes only the answer.
      if (const std::exception_ptr failure = reloaded.failure()) return answer.fail(failure);
      answer.complete(true);
    });
  });
  return answer.result();
}

}  // namespace qavro::documents
