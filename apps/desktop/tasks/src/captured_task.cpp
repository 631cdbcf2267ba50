/*
 * Stores a captured task as a new block in the inbox document, through a chain of asynchronous
 * steps: save what is pending, find the inbox and its head, commit the changed state, reload. One
 * Run travels along the chain with the request and the promise, and every way out ends in its
 * give. Since conditions can change during a wait, they are checked again after the save and after
 * the head lookup. Once the commit is in, the answer is true whatever the reload does.
 */
#include "desktop_tasks/captured_task.h"

#include "desktop_i18n/l10n.h"
#include "desktop_state/commit_landing.h"
#include "vardle_domain/iso8601.h"

namespace qavro::tasks {

using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

// What one persist call carries through its callbacks. The writer is the one found at the start:
// later steps compare the current writer with it, and the commit goes through it.
struct CapturedTaskStore::Run {
  std::string title;
  Json when;
  bool showInTaskView = false;
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::string inboxId;
  std::shared_ptr<void> windowBusy;
  device::AsyncPromise<bool> promise;

  // The busy mark goes first, so whoever is waiting on the promise no longer finds this run
  // holding it.
  void give(bool stored) {
    windowBusy.reset();
    promise.complete(stored);
  }
};

// The store has to be owned by a shared_ptr, because persist and the steps after it call
// shared_from_this to stay alive until their callbacks run.
std::shared_ptr<CapturedTaskStore> CapturedTaskStore::create(CapturedTaskHooks hooks) {
  return std::shared_ptr<CapturedTaskStore>(new CapturedTaskStore(std::move(hooks)));
}

bool CapturedTaskStore::refused() const {
  return hooks_.operationRunning() || busy_ || hooks_.readOnly() || !hooks_.writer();
}

// Builds the state with the task added as the last root block. An id already in use gives nullopt
// instead of replacing that block, and a null `when` leaves the task without a due.
std::optional<Json> CapturedTaskStore::withCapturedTask(const Json& inbox, const std::string& blockId,
                                                        const std::string& title, const Json& when,
                                                        const std::string& updatedAt) {
  Json state = inbox;
  Json data = state["data"];
  if (data["blocksById"].find(blockId) != nullptr) return std::nullopt;
  Json task = Json::object({{"status", Json("todo")},
                            {"priority", Json("normal")},
                            {"plannedDate", Json()},
                            {"due", when},
                            {"assigneeIds", Json(JsonArray{})},
                            {"completedAt", Json()},
                            {"reminders", Json(JsonArray{})},
                            {"recurrence", Json()}});
  Json block = Json::object(
      {{"id", Json(blockId)},
       {"type", Json("task")},
       {"attrs", Json::object({{"task", std::move(task)}})},
       {"runs", Json::array({Json::object(
                    {{"kind", Json("text")}, {"text", Json(title)}, {"marks", Json(JsonObject{})}})})},
       {"children", Json(JsonArray{})},
       {"extensions", Json(JsonObject{})}});
  // The nested values are taken out, changed and set back from the inside out; an addition shows
  // in the result only once its parent has been set again.
  Json blocks = data["blocksById"];
  blocks.mutableObject().set(blockId, std::move(block));
  Json roots = data["rootBlockIds"];
  roots.mutableArray().push_back(Json(blockId));
  data.mutableObject().set("blocksById", std::move(blocks));
  data.mutableObject().set("rootBlockIds", std::move(roots));
  state.mutableObject().set("data", std::move(data));
  state.mutableObject().set("updatedAt", Json(updatedAt));
  return state;
}

// A refusal or a failed save comes back as false, not as a failure. Without a save hook there is
// nothing to wait for, and the chain goes on at once.
device::AsyncResult<bool> CapturedTaskStore::persist(std::string title, Json when, bool showInTaskView) {
  if (refused()) return device::AsyncResult<bool>::completed(false);
  auto run = std::make_shared<Run>();
  run->title = std::move(title);
  run->when = std::move(when);
  run->showInTaskView = showInTaskView;
  run->writer = hooks_.writer();
  const device::AsyncResult<bool> saved =
      hooks_.save ? hooks_.save() : device::AsyncResult<bool>::completed(true);
  saved.whenReady([self = shared_from_this(), run, saved] {
    const bool ok = !saved.failure() && saved.get();
    // The view may have closed or the vault's writer been replaced while the save ran; the task
    // must not land through a different writer than the one it was meant for.
    if (!ok || !self->hooks_.shown() || self->hooks_.writer() != run->writer || self->refused())
      return run->give(false);
    self->afterSave(run);
  });
  return run->promise.result();
}

void CapturedTaskStore::afterSave(const std::shared_ptr<Run>& run) {
  const std::optional<std::string> inbox = hooks_.inboxId();
  if (!inbox) {
    hooks_.error(l10n::tr(kInboxUnavailable));
    return run->give(false);
  }
  run->inboxId = *inbox;
  const device::AsyncResult<std::optional<CaptureHead>> head = hooks_.singleHead(*inbox);
  head.whenReady([self = shared_from_this(), run, head] {
    if (!self->hooks_.shown() || self->hooks_.writer() != run->writer || self->refused())
      return run->give(false);
    // A failed lookup counts the same as no single head, so both end in the inbox notice below.
    const std::optional<CaptureHead> single = head.failure() ? std::nullopt : head.get();
    const bool usable = single && single->state.isObject() && single->state["kind"] == Json("document") &&
                        (single->state.find("deletedAt") == nullptr || single->state["deletedAt"].isNull()) &&
                        single->state.find("data") && single->state["data"].isObject();
    if (!usable) {
      self->hooks_.error(l10n::tr(kInboxUnavailable));
      return run->give(false);
    }
    self->commitTo(run, *single);
  });
}

void CapturedTaskStore::commitTo(const std::shared_ptr<Run>& run, const CaptureHead& head) {
  const std::string blockId = hooks_.newId();
  std::optional<Json> state;
  try {
    state = withCapturedTask(head.state, blockId, run->title, run->when,
                             vardle::iso8601::writeUtc(hooks_.clock->wallNow()));
  } catch (const std::exception&) {
    // An inbox whose blocks are not maps cannot take the task.
    hooks_.error(l10n::tr(kInboxUnavailable));
    return run->give(false);
  }
  if (!state) {
    hooks_.error(l10n::tr(kCapturedIdCollides));
    return run->give(false);
  }
  // Marks the commit as running in one of two ways: on the window if the inbox is open there, else
  // by busy_, which makes refused() turn down further captures.
  if (hooks_.openInView(run->inboxId))
    run->windowBusy = hooks_.markWindowBusy();
  else
    busy_ = true;
  // The revision comes from the same head the state was built on, so the two belong together.
  const device::AsyncResult<std::string> committed =
      hooks_.commit(*run->writer, std::move(*state), head.revision, "create_inline_task");
  committed.whenReady([self = shared_from_this(), run, committed] {
    // Cleared on success and failure alike, before the reload, whereas windowBusy is held until
    // give.
    self->busy_ = false;
    if (committed.failure()) {
      self->hooks_.error(l10n::tr(kCapturedTaskFailed));
      return run->give(false);
    }
    self->landed(run);
  });
}

// The task is already committed here, so a failed reload only changes the notice shown, not the
// result.
void CapturedTaskStore::landed(const std::shared_ptr<Run>& run) {
  const device::AsyncResult<void> reloaded = hooks_.reload();
  reloaded.whenReady([self = shared_from_this(), run, reloaded] {
    const state::Landing landing = state::landingOf(true, !reloaded.failure());
    if (const auto notice = state::landingNotice(landing)) self->hooks_.error(l10n::tr(*notice));
    if (self->hooks_.schedulePack) self->hooks_.schedulePack();
    if (run->showInTaskView && self->hooks_.shown() && self->hooks_.showTaskView)
      self->hooks_.showTaskView(run->when.isNull() ? TaskView::inbox : TaskView::open);
    run->give(true);
  });
}

}  // namespace qavro::tasks
