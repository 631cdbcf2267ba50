#pragma once

// Filing blocks of the open document as knowledge: a task's result
// paragraphs, chosen root blocks, children of one block or freely chosen
// blocks are moved (a reference paragraph stays behind) or copied (new ids)
// into a new note or an existing document, both documents published in one
// transaction, the target opened at the first filed block, and the whole
// action recorded in the undo coordinator so that it can be undone and redone.
//
// chooseTaskResult offers the task's non-task children: none shows "Diese
// Aufgabe hat noch keinen Ergebnis-Unterblock.", one is filed at once, more
// go through the chooser "Ergebnisse auswählen" first.
//
// fileBlocks declines silently while an operation runs, for a read-only
// vault, without an open document or without ids, and when saving fails.
// After the target dialog it reads the open document, graph and writer
// anew and refuses with (German source texts, through l10n::tr):
//   "Dokumentkonflikt: Ergebnis bleibt im Meeting." (source not one head),
//   "Die Auswahl enthält keinen gültigen Dokumentabsatz." (root blocks),
//   "Die ausgewählten Absätze gehören nicht mehr zum selben Block." (children),
//   "Bitte einen Ergebnis-Unterblock einer Aufgabe auswählen." (no task),
//   "Das Zieldokument hat einen Konflikt oder ist nicht verfügbar." (target).
// The new states are computed off the user-interface thread
// (`prepare`), the task is marked done when asked (its completedAt kept when
// it was done already), and both states are committed as "copy_task_result"
// or "extract_task_result" on the heads read before. Whether it worked is
// judged by what the reloaded vault shows (resultIsPublished), never by the
// commit's answer alone: a commit that failed but landed is recorded and
// opened; when the reload fails too, the heads are read from the vault's
// files (`freshGraph`) so that a landed filing is still recorded and a retry
// does not file the blocks twice. What did not land shows "Ergebnis konnte
// nicht abgelegt werden: {0}" with the first failure described.
//
// changeKnowledgeHistory (undo true, redo false) takes the next action of
// the undo coordinator. It refuses with "Undo nicht möglich: ein Dokument
// hat mehrere Fassungen." and, when either document's current head (read
// at that moment) no longer holds what the action left (apart from
// "updatedAt"), with "Neuere Änderungen bleiben geschützt; Undo passt nicht
// mehr."; a state missing locally gives "Undo-Historie ist lokal nicht
// vollständig verfügbar.". An undo restores the source and publishes a
// created target as deleted; a redo restores both after-states. The
// publication ("undo_task_result", "redo_task_result") runs under the
// running mark and is checked after a reload: "Undo nicht angewendet;
// neuere Fassungen bleiben erhalten." when the heads do not show it,
// "Undo-Status konnte nicht sicher geprüft werden." when the check failed.
// Only a checked change moves the action to the other list; then the
// source (undo) or the target (redo) opens at its block.
//
// chooseBlocks shows "Inhalte auswählen" over the open document's blocks
// and files the chosen ones as arbitrary blocks, only while the same
// document editor is still open.
//
// Threads: user-interface thread; every future settles there.

#include <QPointer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_state/vault_session.h"
#include "desktop_workflow/result_dialogs.h"
#include "desktop_workflow/result_targets.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/position.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/clock.h"

namespace qavro::workflow {

inline constexpr char kNoResultBlock[] = "Diese Aufgabe hat noch keinen Ergebnis-Unterblock.";
inline constexpr char kSourceConflict[] = "Dokumentkonflikt: Ergebnis bleibt im Meeting.";
inline constexpr char kInvalidRootSelection[] = "Die Auswahl enthält keinen gültigen Dokumentabsatz.";
inline constexpr char kChildrenMoved[] = "Die ausgewählten Absätze gehören nicht mehr zum selben Block.";
inline constexpr char kNoParentTask[] = "Bitte einen Ergebnis-Unterblock einer Aufgabe auswählen.";
inline constexpr char kTargetUnavailable[] = "Das Zieldokument hat einen Konflikt oder ist nicht verfügbar.";
inline constexpr char kFilingFailed[] = "Ergebnis konnte nicht abgelegt werden: {0}";
inline constexpr char kFilingNotVisible[] = "Result operation is not visible in vault";
inline constexpr char kUndoSeveralHeads[] = "Undo nicht möglich: ein Dokument hat mehrere Fassungen.";
inline constexpr char kUndoProtected[] = "Neuere Änderungen bleiben geschützt; Undo passt nicht mehr.";
inline constexpr char kUndoIncomplete[] = "Undo-Historie ist lokal nicht vollständig verfügbar.";
inline constexpr char kUndoNotApplied[] = "Undo nicht angewendet; neuere Fassungen bleiben erhalten.";
inline constexpr char kUndoUnchecked[] = "Undo-Status konnte nicht sicher geprüft werden.";

inline constexpr char kCopyOperation[] = "copy_task_result";
inline constexpr char kMoveOperation[] = "extract_task_result";
inline constexpr char kUndoOperation[] = "undo_task_result";
inline constexpr char kRedoOperation[] = "redo_task_result";

// What is filed and from where.
struct FilingScope {
  FilingMode mode = FilingMode::taskResults;
  std::optional<std::string> parentBlockId;  // childBlocks only
};

// What the operations ask of the window. Every hook must be set but
// `freshGraph`, `newId` and the three dialogs (empty: the dialogs of
// result_dialogs.h).
struct KnowledgeResultServices {
  QPointer<QWidget> place;         // the window the dialogs show over
  std::function<bool()> shown;     // the home screen is still mounted
  std::function<bool()> busy;      // a long operation runs
  std::function<bool()> readOnly;  // the vault's files block writes
  std::function<device::AsyncResult<bool>()> save;
  std::function<std::shared_ptr<const vardle::VaultWriter>()> writer;
  // The document open in the main view, and something that tells its
  // editor apart from a later one (the session).
  std::function<std::optional<std::string>()> openDocument;
  std::function<const void*()> openEditor;
  // The open document as its editor holds it now (saved or not); null
  // without one. The free block chooser lists its blocks.
  std::function<vardle::Json()> openDraft;
  std::function<std::shared_ptr<const state::VaultContents>()> contents;
  std::function<device::AsyncResult<jobs::PreparedExtraction>(jobs::ExtractionRequest request)> prepare;
  // One transaction of `states` on `parents` (object id to expected heads);
  // the transaction hash.
  std::function<device::AsyncResult<std::string>(const vardle::VaultWriter& writer, std::string operation,
                                                 vardle::Json parents, vardle::JsonArray states)>
      commit;
  std::function<device::AsyncResult<void>()> reload;
  // The vault's graph read from its files anew, for when the reload failed.
  std::function<device::AsyncResult<std::shared_ptr<const vardle::VaultGraph>>()> freshGraph;
  std::function<device::AsyncResult<void>(const std::string& documentId, std::optional<std::string> blockId)>
      open;
  std::function<void(const std::string& message)> error;  // already translated
  std::function<std::string(std::exception_ptr)> describe;
  std::function<void(bool running)> setOperationRunning;
  std::function<void()> schedulePack;
  std::function<state::UndoCoordinator*()> history;
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // The id of a new target note; empty: a random vault id.
  std::function<std::string()> newId;
  ResultChooser chooseResults;
  TargetDialog chooseTarget;
  BlockChooser chooseBlocks;
};
using KnowledgeResultServicesPtr = std::shared_ptr<const KnowledgeResultServices>;

// Each completes when the operation ended (it never fails: what went wrong
// is shown through `error`).
device::AsyncResult<void> chooseTaskResult(KnowledgeResultServicesPtr services, std::string taskId);
device::AsyncResult<void> fileBlocks(KnowledgeResultServicesPtr services, std::vector<std::string> blockIds,
                                     FilingScope scope);
device::AsyncResult<void> chooseBlocks(KnowledgeResultServicesPtr services);
device::AsyncResult<void> changeKnowledgeHistory(KnowledgeResultServicesPtr services, bool undo);

// What a selection of the editor files: the run of sibling blocks from the
// anchor's block to the extent's (a selection that ends at the very start of
// a block leaves that block out), as root blocks or as children of their
// parent; `oneParent` false when the two ends have different parents (or
// are not in the tree, or there is no selection): then the user picks the
// blocks. No ids when the run is empty.
struct SelectionFiling {
  bool oneParent = false;
  std::vector<std::string> ids;
  FilingScope scope;
};
SelectionFiling selectionFiling(const vardle::editor::EditorDocument& document,
                                const std::optional<vardle::editor::DocSelection>& selection);

// Files what the selection names (selectionFiling), or lets the user pick
// the blocks when its ends have different parents.
device::AsyncResult<void> fileSelection(KnowledgeResultServicesPtr services,
                                        const vardle::editor::EditorDocument& document,
                                        const std::optional<vardle::editor::DocSelection>& selection);

// The source state with the task block `taskId` marked done at `now`
// (a stored UTC time stamp); unchanged when it is done already or missing.
vardle::Json withTaskDone(const vardle::Json& state, const std::string& taskId, const std::string& now);

}  // namespace qavro::workflow
