#pragma once

// The last list edit: a change made from a list (the task list) in a
// document that is not open, through a private editor on the document's
// head and committed at once. The record keeps that editor with its own
// undo history, so the window's "Rückgängig" and "Wiederholen" can still
// step it back or forth while it is the newest change and nobody else has
// changed the document since; each step is committed as a new revision
// ("edit_document") on the head the record's last commit produced.
//
// Ownership: the record owns its editor. Whenever the record is dropped,
// replaced by one with another editor, refused (a conflict, someone else's
// head) or destroyed (the window closes), that editor is disposed.
//
// Deciding (`applies`, for undo or redo): false without a record, while
// busy or read-only, or when the record's editor has no step in that
// direction; true when no document is open; when the open document's editor
// has a step in that direction, true only if the record is newer than the
// open document's last edit (an open document without an edit time counts
// as edited now); otherwise true.
//
// Stepping (`undoListEdit`) runs in the serial save queue, so it never
// interleaves with a save or another list-edit commit. When the document's
// single head is no longer the record's revision (another device, a
// conflict, the trash) the record goes and the status line reads
// "Rückgängig nicht möglich: Das Dokument wurde inzwischen anders
// geändert."; nothing is committed on a stale base. A failed commit drops
// the record and reads "Aufgabe konnte nicht gespeichert werden: {0}".
//
// Threads: user-interface thread only; every future settles there.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_documents/document_editor.h"
#include "desktop_state/undo_coordinator.h"
#include "vardle_worker/clock.h"

namespace qavro::documents {

inline constexpr char kListUndoStale[] =
    "Rückgängig nicht möglich: Das Dokument wurde inzwischen anders geändert.";
inline constexpr char kListUndoNotSaved[] = "Aufgabe konnte nicht gespeichert werden: {0}";

// What the open document's editor offers at the moment of asking.
struct OpenEditorSteps {
  bool canUndo = false;
  bool canRedo = false;
  // None: counts as edited now.
  std::optional<vardle::worker::Instant> lastEditAt;
};

// Empty hooks answer "no" or do nothing.
struct ListEditServices {
  // The revision hashes of the object's current heads in the open graph.
  std::function<std::vector<std::string>(const std::string& objectId)> heads;
  // The transaction of `operationId` contains the head revision.
  std::function<bool(const std::string& operationId, const std::string& headRevision)> writtenBy;
  std::function<bool()> busy;
  std::function<bool()> readOnly;
  // The open document's editor; none when no document is open.
  std::function<std::optional<OpenEditorSteps>()> openEditor;
  // One step of the open document's editor (UndoCoordinator::editorStep).
  std::function<state::EditorUndoResult(bool redo)> stepOpenEditor;
  // The open vault has a writer.
  std::function<bool()> hasWriter;
  // The serial save queue (DocumentPipeline::enqueueSave).
  std::function<device::AsyncResult<bool>(std::function<device::AsyncResult<bool>()> job)> enqueueSave;
  // Commits `state` as "edit_document" on `baseRevision` under `operationId`
  // through the open vault's writer.
  std::function<device::AsyncResult<std::string>(vardle::Json state, const std::string& baseRevision,
                                                 const std::string& operationId)>
      commit;
  // Reloads the vault after a local save.
  std::function<device::AsyncResult<void>()> reload;
  std::function<void(const std::string& message)> error;    // already translated
  std::function<std::string(std::exception_ptr)> describe;  // default: what()
  std::function<std::string()> newOperationId;              // default ids::newVaultId
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
};

class ListEditRecord final : public std::enable_shared_from_this<ListEditRecord> {
 public:
  explicit ListEditRecord(ListEditServices services);
  ~ListEditRecord();  // disposes the held editor
  ListEditRecord(const ListEditRecord&) = delete;
  ListEditRecord& operator=(const ListEditRecord&) = delete;

  // After a list edit was committed under `operationId` and the vault
  // reloaded: keeps `editor` when the object's single head was written by
  // that commit (an earlier record with another editor goes first);
  // otherwise the record goes if it holds `editor`, and `editor` is
  // disposed.
  void keep(const std::string& objectId, std::shared_ptr<DocumentEditor> editor,
            const std::string& operationId);
  // Disposes the held editor and clears the record.
  void drop();
  bool applies(bool redo) const;
  // The window's undo (redo false) or redo: the list edit's when it
  // applies, else one step of the open document's editor ("Rückgängig
  // nicht möglich: …" when that step was stale).
  void undoRedo(bool redo);
  // Steps the list edit and commits it through the save queue; settles when
  // the queue has run the job (without failure: failures end in the status
  // line). Nothing without a record or a writer.
  device::AsyncResult<void> undoListEdit(bool redo);

  // The held editor when the record is of `objectId` and its last commit
  // wrote `headRevision`, so that the next list edit there goes on in it;
  // none otherwise.
  std::shared_ptr<DocumentEditor> editorOn(const std::string& objectId,
                                           const std::string& headRevision) const;

  bool held() const { return record_.has_value(); }
  std::optional<std::string> objectId() const;
  const DocumentEditor* editor() const { return record_ ? record_->editor.get() : nullptr; }

 private:
  struct Record {
    vardle::worker::Instant at;
    std::string objectId;
    std::shared_ptr<DocumentEditor> editor;
    std::string revision;
  };
  // The queued job: false when nothing was committed.
  device::AsyncResult<bool> step(const std::shared_ptr<DocumentEditor>& editor, bool redo);
  void report(const std::string& message) const;

  ListEditServices services_;
  std::optional<Record> record_;
};

}  // namespace qavro::documents
