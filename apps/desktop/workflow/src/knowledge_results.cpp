/*
 * Files blocks of the open document into another note, by move or copy, and undoes or redoes such
 * filings. A filing runs fileBlocks, askTarget, fileTo, commitPrepared as a chain of asynchronous
 * steps that share one run object; the choosers and selectionFiling only work out which blocks
 * enter that chain. An undo or redo runs stepHistory, then verifyHistory. In both chains the
 * unsaved draft is saved first, source and target are committed together, and the vault as
 * reloaded, not the commit's own answer, decides whether the step counts as done.
 */
#include "desktop_workflow/knowledge_results.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"

namespace qavro::workflow {
namespace {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

bool resultHoldsId(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string nowStamp(const KnowledgeResultServices& services) {
  // Services without a clock use the system clock; an injected one makes the stamps predictable.
  const auto clock = services.clock ? services.clock : vardle::worker::systemClock();
  return vardle::iso8601::writeUtc(clock->wallNow());
}

// The single head of `id`: its revision hash and state; none otherwise.
struct SingleHead {
  std::string revision;
  Json state;
};
std::optional<SingleHead> singleHead(const vardle::VaultGraph& graph, const std::string& id) {
  const auto heads = graph.heads(id);
  // No head means the document is unknown to the graph, several mean it has diverged. Both give
  // none, because a commit here names exactly one parent for an existing document.
  if (heads.size() != 1) return std::nullopt;
  // Copies hash and state out, so the result stays usable after the graph is replaced by a reload.
  return SingleHead{heads.front()->revisionHash(), heads.front()->state()};
}

// The state of a revision the graph knows; none otherwise.
std::optional<Json> revisionState(const vardle::VaultGraph& graph, const std::optional<std::string>& hash) {
  if (!hash) return std::nullopt;
  const vardle::RevisionStatePtr* found = graph.states().find(*hash);
  if (found == nullptr || !*found) return std::nullopt;
  return (*found)->state();
}

// --- Filing ---------------------------------------------------------------------

struct ResultFilingRun {
  // Held by shared_ptr and captured by each callback, so the run lives as long as a step is
  // pending. The fields fill up in the order of the steps: ids and scope at the start, destination
  // and revisions in fileTo, newBlockIds before the commit.
  KnowledgeResultServicesPtr services;
  std::vector<std::string> ids;
  FilingScope scope;
  device::AsyncPromise<void> done;
  ResultDestination destination;
  // Taken in fileTo and kept until the commit, so checks and commit work with the same writer.
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::string sourceId;
  std::string sourceRevision;
  Json sourceState;
  std::string targetId;
  // Also ends up as targetBefore of the recorded action, where its absence tells undo to trash the
  // note instead of restoring an earlier state.
  std::optional<std::string> targetRevision;  // none: a new note
  Json targetState;
  std::optional<std::string> taskId;
  std::vector<std::string> newBlockIds;
  bool recorded = false;
  // The cause that is reported. Later failures while reloading don't replace it.
  std::exception_ptr firstFailure;

  // Each path through the filing must end here, directly or through refuse(), or the caller's
  // result stays pending.
  void finish() { done.complete(); }
  void refuse(const char* text) {
    services->error(l10n::tr(text));
    finish();
  }
  FilingFootprint footprint() const { return {sourceId, targetId, ids, newBlockIds, destination.copy}; }
};
using ResultFilingRunPtr = std::shared_ptr<ResultFilingRun>;

std::shared_ptr<const vardle::VaultGraph> loadedGraphOf(const KnowledgeResultServices& services) {
  const auto contents = services.contents ? services.contents() : nullptr;
  return contents ? contents->graph : nullptr;
}

// Records the action once, from the heads `graph` shows now, when the
// filing is visible there.
bool recordWhenVisible(ResultFilingRun& run, const vardle::VaultGraph* graph) {
  // A filing already recorded counts as visible, so calling this again from the failure path adds
  // no second undo entry.
  if (run.recorded) return true;
  // Past this line both heads and the first new block are used without a check. The answer true
  // must therefore imply a graph, a single head on both sides and at least one new block id.
  if (!resultIsPublished(graph, run.footprint())) return false;
  const auto source = singleHead(*graph, run.sourceId);
  const auto target = singleHead(*graph, run.targetId);
  auto action = std::make_shared<state::KnowledgeAction>(state::KnowledgeAction{
      .sourceId = run.sourceId,
      .targetId = run.targetId,
      .sourceBefore = run.sourceRevision,
      .targetBefore = run.targetRevision,
      .sourceAfter = source->revision,
      .targetAfter = target->revision,
      .sourceBlockId = run.ids.front(),
      .targetBlockId = run.newBlockIds.front(),
      .targetAfterUndo = std::nullopt,
  });
  // Without an undo history the filing still counts as recorded; it just can't be undone from
  // there.
  if (state::UndoCoordinator* history = run.services->history()) history->record(std::move(action));
  run.recorded = true;
  return true;
}

void openFiled(const ResultFilingRunPtr& run) {
  run->services->schedulePack();
  // When the view is no longer shown, the filing stays valid but the target is not opened.
  if (!run->services->shown()) return run->finish();
  const device::AsyncResult<void> opened = run->services->open(run->targetId, run->newBlockIds.front());
  // Completes whether or not opening worked, since the blocks are filed by then.
  opened.whenReady([run] { run->finish(); });
}

void reportFailure(const ResultFilingRunPtr& run) {
  const std::exception_ptr failure =
      run->firstFailure ? run->firstFailure : std::make_exception_ptr(vardle::StateError(kFilingNotVisible));
  run->services->error(l10n::tr(kFilingFailed, {run->services->describe(failure)}));
  run->finish();
}

// After any failure: what the vault shows decides. A reload that fails
// too leaves the loaded graph behind the files; then they are read anew.
void judgeFailure(const ResultFilingRunPtr& run, std::exception_ptr failure) {
  // Keeps the first failure, because it explains the trouble better than a reload that fails after
  // it.
  if (!run->firstFailure) run->firstFailure = failure;
  // A commit can report failure although its revisions were written. Looking at the vault again
  // avoids showing an error for a filing that took place, which could tempt the user to file the
  // blocks twice.
  const device::AsyncResult<void> reloaded = run->services->reload();
  reloaded.whenReady([run, reloaded] {
    // The loaded graph is judged when the reload worked, or when there is no way to read a fresh
    // one. Only a failed reload with freshGraph at hand goes on to the second reading.
    if (!reloaded.failure() || !run->services->freshGraph) {
      const auto graph = loadedGraphOf(*run->services);
      if (recordWhenVisible(*run, graph.get())) return openFiled(run);
      return reportFailure(run);
    }
    const device::AsyncResult<std::shared_ptr<const vardle::VaultGraph>> fresh = run->services->freshGraph();
    fresh.whenReady([run, fresh] {
      // A failed reading passes a null graph on, which then counts as not visible and leads to the
      // error message.
      const auto graph = fresh.failure() ? nullptr : fresh.get();
      if (recordWhenVisible(*run, graph.get())) return openFiled(run);
      reportFailure(run);
    });
  });
}

void commitPrepared(const ResultFilingRunPtr& run, jobs::PreparedExtraction prepared) {
  // Stored before the commit, because the footprint needs the new ids to recognise the filing in
  // the reloaded graph.
  run->newBlockIds = prepared.newRootBlockIds;
  Json source = std::move(prepared.sourceState);
  // The task is marked done in the same source state that is committed, so filing and completion
  // form one step and undo takes back both.
  if (run->destination.markDone && run->taskId)
    source = withTaskDone(source, *run->taskId, nowStamp(*run->services));
  JsonObject parents;
  parents.set(run->sourceId, Json::array({Json(run->sourceRevision)}));
  // Names the revisions the new states build on. A new note has none and gets an empty array; an
  // existing target gets the single head read in fileTo.
  parents.set(run->targetId, run->targetRevision ? Json::array({Json(*run->targetRevision)}) : Json::array());
  JsonArray states{std::move(source), std::move(prepared.targetState)};
  const device::AsyncResult<std::string> committed =
      run->services->commit(*run->writer, run->destination.copy ? kCopyOperation : kMoveOperation,
                            Json(std::move(parents)), std::move(states));
  committed.whenReady([run, committed] {
    // A reported failure is not final here; judgeFailure looks at the vault before it shows an
    // error.
    if (committed.failure()) return judgeFailure(run, committed.failure());
    const device::AsyncResult<void> reloaded = run->services->reload();
    reloaded.whenReady([run, reloaded] {
      if (reloaded.failure()) return judgeFailure(run, reloaded.failure());
      const auto graph = loadedGraphOf(*run->services);
      // A commit and reload without errors are not enough: if the filing can't be seen in the
      // graph, it is treated as a failure.
      if (!recordWhenVisible(*run, graph.get()))
        return judgeFailure(run, std::make_exception_ptr(vardle::StateError(kFilingNotVisible)));
      openFiled(run);
    });
  });
}

jobs::ExtractionRequest requestOf(const ResultFilingRun& run) {
  jobs::ExtractionRequest request;
  // The three block modes set their own marker. For taskResults none of them is set, and the
  // request carries the task through parentTaskBlockId instead.
  request.arbitrarySelection = run.scope.mode == FilingMode::arbitraryBlocks;
  request.rootBlocks = run.scope.mode == FilingMode::rootBlocks;
  if (run.scope.mode == FilingMode::childBlocks) request.parentBlockId = run.scope.parentBlockId;
  request.collections = {run.destination.primaryProjectId, run.destination.projectIds,
                         run.destination.topicIds};
  request.copy = run.destination.copy;
  request.targetDocumentId = run.targetId;
  request.selectedBlockIds = run.ids;
  request.sourceState = run.sourceState;
  request.targetState = run.targetState;
  request.parentTaskBlockId = run.taskId;
  request.targetTitle = run.destination.title;
  return request;
}

// The checks after the dialog, on what is open and loaded now.
void fileTo(const ResultFilingRunPtr& run, ResultDestination destination) {
  // Everything is read again here because the dialog may have stayed open for long: the document,
  // its head and the place of the blocks can all have changed since askTarget.
  const KnowledgeResultServices& services = *run->services;
  run->destination = std::move(destination);
  run->writer = services.writer();
  const auto graph = loadedGraphOf(services);
  const std::optional<std::string> open = services.openDocument();
  // A missing writer, graph or open document ends the run without a message, unlike the refusals
  // below.
  if (!run->writer || !graph || !open) return run->finish();
  run->sourceId = *open;
  const std::optional<SingleHead> source = singleHead(*graph, run->sourceId);
  if (!source) return run->refuse(kSourceConflict);
  run->sourceRevision = source->revision;
  run->sourceState = source->state;
  const Json& data = run->sourceState["data"];
  const Json& blocks = data["blocksById"];
  // The task is derived from the first block alone, so for this mode the ids are expected to share
  // one parent task.
  if (run->scope.mode == FilingMode::taskResults) run->taskId = parentTaskOf(blocks, run->ids.front());
  switch (run->scope.mode) {
    case FilingMode::rootBlocks: {
      const std::vector<std::string> roots = idTexts(data["rootBlockIds"]);
      // One block that is no longer at root level refuses the whole filing; nothing is filed in
      // part.
      for (const std::string& id : run->ids)
        if (!resultHoldsId(roots, id)) return run->refuse(kInvalidRootSelection);
      break;
    }
    case FilingMode::childBlocks: {
      const Json* parent =
          run->scope.parentBlockId && blocks.isObject() ? blocks.find(*run->scope.parentBlockId) : nullptr;
      const std::vector<std::string> children =
          parent ? idTexts((*parent)["children"]) : std::vector<std::string>{};
      // A vanished parent and a child that has moved elsewhere get the same message, as either way
      // the selection no longer matches the document.
      if (!parent) return run->refuse(kChildrenMoved);
      for (const std::string& id : run->ids)
        if (!resultHoldsId(children, id)) return run->refuse(kChildrenMoved);
      break;
    }
    case FilingMode::taskResults:
      if (!run->taskId) return run->refuse(kNoParentTask);
      break;
    // Blocks picked freely have no common place to compare, so no check is made here.
    case FilingMode::arbitraryBlocks:
      break;
  }
  // An existing target must have a single head, like the source. For a new note the id is made up
  // now, while targetRevision and targetState stay unset.
  if (run->destination.documentId) {
    run->targetId = *run->destination.documentId;
    const std::optional<SingleHead> target = singleHead(*graph, run->targetId);
    if (!target) return run->refuse(kTargetUnavailable);
    run->targetRevision = target->revision;
    run->targetState = target->state;
  } else {
    run->targetId = services.newId ? services.newId() : vardle::ids::newVaultId();
  }
  const device::AsyncResult<jobs::PreparedExtraction> prepared = services.prepare(requestOf(*run));
  // The states are only prepared at this point; the commit follows in commitPrepared once they are
  // there.
  prepared.whenReady([run, prepared] {
    if (prepared.failure()) return judgeFailure(run, prepared.failure());
    commitPrepared(run, prepared.get());
  });
}

void askTarget(const ResultFilingRunPtr& run) {
  const KnowledgeResultServices& services = *run->services;
  const auto contents = services.contents();
  const std::optional<std::string> open = services.openDocument();
  if (!contents || !contents->graph || !open) return run->finish();
  // Several heads are tolerated here, as the first one only serves to fill the dialog. fileTo
  // refuses them before anything is written.
  const auto heads = contents->graph->heads(*open);
  const Json data = heads.empty() ? Json() : heads.front()->state()["data"];
  TargetDialogInput input{
      .rootBlocks = run->scope.mode == FilingMode::rootBlocks,
      .candidates = targetCandidates(*contents->graph, *open),
      .collections = collectionRows(contents->projects, contents->topics, idTexts(data["projectIds"]),
                                    idTexts(data["topicIds"])),
      .choice = TargetChoice(data, run->scope.mode == FilingMode::taskResults),
      .graph = contents->graph,
  };
  // The services may bring their own dialog; otherwise the built-in one is shown.
  const TargetDialog dialog = services.chooseTarget ? services.chooseTarget : TargetDialog(showTargetDialog);
  const auto answered = dialog(services.place, std::move(input));
  answered.whenReady([run, answered] {
    // A cancelled dialog, a failed one and a view that has gone all end the run quietly.
    if (answered.failure() || !answered.get() || !run->services->shown()) return run->finish();
    fileTo(run, *answered.get());
  });
}

// --- History --------------------------------------------------------------------

struct HistoryRun {
  // State of one undo or redo, shared by its callbacks. sourceState and targetState are what was
  // handed to the commit and what the reloaded heads are compared with.
  KnowledgeResultServicesPtr services;
  bool undo = true;
  state::KnowledgeActionPtr action;
  device::AsyncPromise<void> done;
  Json sourceState;
  Json targetState;
  bool trashesTarget = false;
  // Set only after the reloaded heads have been checked; it lets finish() open the affected block.
  bool moved = false;
  bool running = false;

  void finish() {
    // Cleared only if this run had raised the flag, so a run that ends early doesn't switch off
    // the running state of another operation.
    if (running) services->setOperationRunning(false);
    running = false;
    if (moved && services->shown()) {
      // Undo leads back to the block in the source document, redo to the block in the target. The
      // caller's result completes only after that opening has ended, with or without success.
      const auto opened = undo ? services->open(action->sourceId, action->sourceBlockId)
                               : services->open(action->targetId, action->targetBlockId);
      opened.whenReady([promise = done]() mutable { promise.complete(); });
      return;
    }
    done.complete();
  }
  void refuse(const char* text) {
    services->error(l10n::tr(text));
    finish();
  }
};
using HistoryRunPtr = std::shared_ptr<HistoryRun>;

bool showsSame(const vardle::VaultGraph& graph, const std::string& id, const Json& expected) {
  const std::optional<SingleHead> head = singleHead(graph, id);
  // Compares content and not hashes, since an undo writes a new revision whose hash differs from
  // that of the state it restores.
  return head && jobs::sameDraftContent(expected, head->state);
}

// Called after the commit whatever it reported. Only if both documents show the committed content
// does the history move; otherwise a message is shown and the history keeps its place.
void verifyHistory(const HistoryRunPtr& run) {
  const device::AsyncResult<void> reloaded = run->services->reload();
  reloaded.whenReady([run, reloaded] {
    try {
      if (reloaded.failure()) std::rethrow_exception(reloaded.failure());
      const auto graph = loadedGraphOf(*run->services);
      if (!graph || !showsSame(*graph, run->action->sourceId, run->sourceState) ||
          !showsSame(*graph, run->action->targetId, run->targetState))
        return run->refuse(kUndoNotApplied);
      // Remembers the revision of the trashed note. It did not exist when the action was recorded,
      // and a later redo needs it to know what the target should look like.
      if (run->undo && run->trashesTarget)
        run->action->targetAfterUndo = singleHead(*graph, run->action->targetId)->revision;
      if (state::UndoCoordinator* history = run->services->history())
        history->applied(run->action, run->undo);
      run->moved = true;
      run->services->schedulePack();
    } catch (...) {
      // Covers the failed reload as well as exceptions from the comparison or the history. The
      // outcome is then unknown, so the message differs from the one for a step that was not
      // applied.
      return run->refuse(kUndoUnchecked);
    }
    run->finish();
  });
}

void stepHistory(const HistoryRunPtr& run) {
  const KnowledgeResultServices& services = *run->services;
  // Refers into the action that the run keeps alive; nothing in this function changes it.
  const state::KnowledgeAction& action = *run->action;
  const auto graph = loadedGraphOf(services);
  const auto writer = services.writer();
  if (!graph || !writer) return run->finish();
  const std::optional<SingleHead> source = singleHead(*graph, action.sourceId);
  const std::optional<SingleHead> target = singleHead(*graph, action.targetId);
  if (!source || !target) return run->refuse(kUndoSeveralHeads);
  // What the documents must hold now: the heads are the ones just read, so a
  // later edit anywhere refuses the step.
  const std::optional<std::string> sourceNow = run->undo ? action.sourceAfter : action.sourceBefore;
  const std::optional<std::string> targetNow =
      run->undo ? action.targetAfter : (action.targetBefore ? action.targetBefore : action.targetAfterUndo);
  const std::optional<Json> expectedSource = revisionState(*graph, sourceNow);
  const std::optional<Json> expectedTarget = revisionState(*graph, targetNow);
  // A revision the graph no longer knows counts like a changed document: without it nobody can
  // tell whether later edits would be lost.
  if (!expectedSource || !expectedTarget || !jobs::sameDraftContent(*expectedSource, source->state) ||
      !jobs::sameDraftContent(*expectedTarget, target->state))
    return run->refuse(kUndoProtected);
  std::optional<Json> newSource;
  std::optional<Json> newTarget;
  if (run->undo) {
    newSource = revisionState(*graph, action.sourceBefore);
    // An existing target returns to its earlier state. A note created by the filing has none, so
    // its present state gets a deletedAt stamp and its content stays readable for a redo.
    if (action.targetBefore) {
      newTarget = revisionState(*graph, action.targetBefore);
    } else {
      Json trashed = target->state;
      trashed.mutableObject().set("deletedAt", Json(nowStamp(services)));
      newTarget = std::move(trashed);
      run->trashesTarget = true;
    }
  } else {
    newSource = revisionState(*graph, action.sourceAfter);
    newTarget = revisionState(*graph, action.targetAfter);
  }
  // The states to restore must still be in the graph; if one is missing, neither document is
  // touched.
  if (!newSource || !newTarget) return run->refuse(kUndoIncomplete);
  run->sourceState = *newSource;
  run->targetState = *newTarget;
  JsonObject parents;
  // The present heads are the parents, so undo and redo add new revisions on top and don't rewind
  // the vault.
  parents.set(action.sourceId, Json::array({Json(source->revision)}));
  parents.set(action.targetId, Json::array({Json(target->revision)}));
  // Raised just before the commit and paired with running, which makes finish() lower it again on
  // each way out.
  services.setOperationRunning(true);
  run->running = true;
  const device::AsyncResult<std::string> committed =
      services.commit(*writer, run->undo ? kUndoOperation : kRedoOperation, Json(std::move(parents)),
                      JsonArray{*newSource, *newTarget});
  // The commit's own failure is not shown: the reloaded heads decide.
  committed.whenReady([run] { verifyHistory(run); });
}

}  // namespace

// Returns a changed copy. The nested objects are rebuilt from the inside out (task, attrs, block,
// blocks, data, state), each taken from the old state with one key replaced, so the other fields
// carry over.
Json withTaskDone(const Json& state, const std::string& taskId, const std::string& now) {
  const Json& block = state["data"]["blocksById"][taskId];
  const Json& task = block["attrs"]["task"];
  // A block without a task, or one already done, gives the state back unchanged, which preserves
  // the original completedAt.
  if (!task.isObject() || task["status"] == Json("done")) return state;
  Json fields = task;
  fields.mutableObject().set("status", Json("done"));
  fields.mutableObject().set("completedAt", Json(now));
  Json attrs = block["attrs"];
  attrs.mutableObject().set("task", std::move(fields));
  Json changedBlock = block;
  changedBlock.mutableObject().set("attrs", std::move(attrs));
  Json blocks = state["data"]["blocksById"];
  blocks.mutableObject().set(taskId, std::move(changedBlock));
  Json data = state["data"];
  data.mutableObject().set("blocksById", std::move(blocks));
  Json changed = state;
  changed.mutableObject().set("data", std::move(data));
  return changed;
}

device::AsyncResult<void> fileBlocks(KnowledgeResultServicesPtr services, std::vector<std::string> blockIds,
                                     FilingScope scope) {
  auto run = std::make_shared<ResultFilingRun>();
  run->services = std::move(services);
  run->ids = std::move(blockIds);
  run->scope = std::move(scope);
  // Taken before the first step, because the run may finish at once and is moved along by
  // callbacks afterwards.
  const device::AsyncResult<void> result = run->done.result();
  const KnowledgeResultServices& hooks = *run->services;
  // An operation in progress, a read-only view, no open document or no blocks ends the run
  // silently, before saving or asking.
  if (hooks.busy() || hooks.readOnly() || !hooks.openDocument() || run->ids.empty()) {
    run->finish();
    return result;
  }
  // The later steps read the document from the loaded graph, so unsaved edits must get there
  // first. If saving fails or is declined, nothing is filed.
  const device::AsyncResult<bool> saved = hooks.save();
  saved.whenReady([run, saved] {
    if (saved.failure() || !saved.get() || !run->services->shown()) return run->finish();
    askTarget(run);
  });
  return result;
}

device::AsyncResult<void> chooseTaskResult(KnowledgeResultServicesPtr services, std::string taskId) {
  const auto graph = loadedGraphOf(*services);
  const std::optional<std::string> open = services->openDocument();
  // A document without a single head yields no candidates and so ends in the same message as a
  // task without result blocks.
  const std::optional<SingleHead> head = graph && open ? singleHead(*graph, *open) : std::nullopt;
  const Json blocks = head ? head->state["data"]["blocksById"] : Json();
  const std::vector<std::string> candidates = resultCandidates(blocks, taskId);
  if (candidates.empty()) {
    services->error(l10n::tr(kNoResultBlock));
    return device::AsyncResult<void>::completed();
  }
  // A single candidate leaves nothing to choose, so the chooser is skipped and the target dialog
  // comes next.
  if (candidates.size() == 1) return fileBlocks(std::move(services), candidates, {});
  std::vector<ResultRow> rows;
  for (const std::string& id : candidates)
    rows.push_back({id, blockLabel(blocks[id], l10n::tr(kEmptyResultLabel))});
  const ResultChooser chooser =
      services->chooseResults ? services->chooseResults : ResultChooser(showResultChooser);
  device::AsyncPromise<void> done;
  const auto chosen = chooser(services->place, std::move(rows));
  // The lambda is mutable because its copy of the promise is completed inside it. The services are
  // captured too, to keep them alive while the chooser is open.
  chosen.whenReady([services, chosen, done]() mutable {
    if (chosen.failure() || !chosen.get() || !services->shown()) return done.complete();
    const device::AsyncResult<void> filed = fileBlocks(services, *chosen.get(), {});
    filed.whenReady([done]() mutable { done.complete(); });
  });
  return done.result();
}

device::AsyncResult<void> chooseBlocks(KnowledgeResultServicesPtr services) {
  const auto graph = loadedGraphOf(*services);
  const std::optional<std::string> open = services->openDocument();
  // Serves only as an identity to compare after the dialog and is not dereferenced.
  const void* editor = services->openEditor();
  const auto heads = graph && open ? graph->heads(*open) : std::vector<vardle::RevisionStatePtr>{};
  const Json draft = services->openDraft ? services->openDraft() : Json();
  // An open draft is preferred to the stored head, so the list shows blocks that are not saved
  // yet. fileBlocks saves before it goes on.
  const Json shown = draft.isObject() ? draft : heads.empty() ? Json() : heads.front()->state();
  if (!shown.isObject() || editor == nullptr) return device::AsyncResult<void>::completed();
  std::vector<BlockRow> rows = blockRows(shown["data"], l10n::tr(kEmptyBlockLabel));
  const BlockChooser chooser =
      services->chooseBlocks ? services->chooseBlocks : BlockChooser(showBlockChooser);
  device::AsyncPromise<void> done;
  const auto chosen = chooser(services->place, std::move(rows));
  chosen.whenReady([services, chosen, done, editor]() mutable {
    // Another document (or none) opened meanwhile: nothing is filed.
    if (chosen.failure() || !chosen.get() || !services->shown() || services->openEditor() != editor)
      return done.complete();
    const device::AsyncResult<void> filed =
        fileBlocks(services, *chosen.get(), {.mode = FilingMode::arbitraryBlocks, .parentBlockId = {}});
    filed.whenReady([done]() mutable { done.complete(); });
  });
  return done.result();
}

SelectionFiling selectionFiling(const vardle::editor::EditorDocument& document,
                                const std::optional<vardle::editor::DocSelection>& selection) {
  SelectionFiling filing;
  // oneParent becomes true only after both ends are found under the same parent. Until then the
  // empty result tells fileSelection to offer the block chooser.
  if (!selection) return filing;
  const vardle::editor::DocPosition& anchor = selection->anchor;
  const vardle::editor::DocPosition& extent = selection->extent;
  if (!document.isInTree(anchor.blockId) || !document.isInTree(extent.blockId)) return filing;
  const std::optional<std::string> parent = document.parentOf(anchor.blockId);
  if (document.parentOf(extent.blockId) != parent) return filing;
  filing.oneParent = true;
  // Without a parent both ends are root blocks, and the siblings are the document's root list.
  const std::vector<std::string>& siblings =
      document.childrenOf(parent ? std::optional<std::string_view>(*parent) : std::nullopt);
  // Signed numbers allow last to drop below first, and an index out of range to be caught by the
  // check below.
  const auto a = static_cast<std::int64_t>(document.indexOf(anchor.blockId));
  const auto b = static_cast<std::int64_t>(document.indexOf(extent.blockId));
  const std::int64_t first = std::min(a, b);
  std::int64_t last = std::max(a, b);
  // A selection that ends at offset 0 of its later block covers none of that block's content, so
  // the block is left out. From block 1 down to the start of block 3, the range is 1 to 2; the
  // same holds when it was dragged upwards, with the anchor in block 3. Within one block nothing
  // is cut off.
  if ((a < b && extent.offset == 0) || (b < a && anchor.offset == 0)) --last;
  if (first < 0 || last < first || last >= static_cast<std::int64_t>(siblings.size())) return filing;
  // The end iterator is exclusive, hence the + 1: first 1 and last 2 take two siblings.
  filing.ids.assign(siblings.begin() + first, siblings.begin() + last + 1);
  filing.scope =
      parent ? FilingScope{FilingMode::childBlocks, parent} : FilingScope{FilingMode::rootBlocks, {}};
  return filing;
}

device::AsyncResult<void> fileSelection(KnowledgeResultServicesPtr services,
                                        const vardle::editor::EditorDocument& document,
                                        const std::optional<vardle::editor::DocSelection>& selection) {
  // Three ways on: ends under different parents, or no selection, open the block chooser; a shared
  // parent with an empty range does nothing; otherwise the range is filed with its scope, which
  // fileTo checks again later.
  SelectionFiling filing = selectionFiling(document, selection);
  if (!filing.oneParent) return chooseBlocks(std::move(services));
  if (filing.ids.empty()) return device::AsyncResult<void>::completed();
  return fileBlocks(std::move(services), std::move(filing.ids), std::move(filing.scope));
}

device::AsyncResult<void> changeKnowledgeHistory(KnowledgeResultServicesPtr services, bool undo) {
  auto run = std::make_shared<HistoryRun>();
  run->services = std::move(services);
  run->undo = undo;
  const device::AsyncResult<void> result = run->done.result();
  const KnowledgeResultServices& hooks = *run->services;
  state::UndoCoordinator* history = hooks.history();
  // Fixes the action before saving, so the step works on the entry that was next when the user
  // asked. If saving changes a document involved, the content check in stepHistory refuses the
  // step.
  run->action = history ? history->next(undo) : nullptr;
  if (!run->action || hooks.busy() || hooks.readOnly()) {
    run->done.complete();
    return result;
  }
  const device::AsyncResult<bool> saved = hooks.save();
  saved.whenReady([run, saved] {
    // The running flag is not raised yet and moved is false, so finish() merely completes the
    // result here.
    if (saved.failure() || !saved.get() || !run->services->shown()) return run->finish();
    stepHistory(run);
  });
  return result;
}

}  // namespace qavro::workflow
