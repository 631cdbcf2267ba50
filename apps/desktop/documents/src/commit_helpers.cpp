/*
 * Writes changed object states to the vault on top of their known heads, for one document or for a
 * batch, and reads the head states this needs. Each write names the revisions it builds on, and
 * the vault is reloaded after the commit so that the loaded graph follows the files. A batch saves
 * first, collects the heads, plans the changes, commits them together and reloads. The steps are
 * chained by callbacks that hold the helpers weakly, so a wait that outlives them ends with a
 * plain answer instead of touching them.
 */
#include "desktop_documents/commit_helpers.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "desktop_documents/recovery_decision.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/journal_worker.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::documents {

using device::AsyncPromise;
using device::AsyncResult;
using vardle::Json;
using vardle::JsonArray;
using vardle::JsonObject;

namespace {

// Throws TypeError for a state without a string id; the commit functions turn that into a failed
// result before the vault is called.
const std::string& idOfState(const Json& state) {
  const Json* id = state.isObject() ? state.find("id") : nullptr;
  if (!id || !id->isString()) throw vardle::TypeError("State has no id");
  return id->asString();
}

// The single head of `id` in the open vault's loaded graph, or null.
vardle::RevisionStatePtr singleHeadOf(const state::VaultSessionPtr& vault, const std::string& id) {
  if (!vault || !vault->contents().graph) return nullptr;
  // An object with several heads gives null just like one with none: there is no single state that
  // a change could build on.
  const auto heads = vault->contents().graph->heads(id);
  return heads.size() == 1 ? heads.front() : nullptr;
}

// Whether `vault` is still the very vault (folder and writer) a wait began with.
bool sameVault(const state::VaultSessionPtr& now, const std::string& directory, const void* writer) {
  // The writer is compared by address only. A vault reopened from the same folder with another
  // writer therefore counts as a different one.
  return now && now->directory() == directory && now->writer().get() == writer;
}

}  // namespace

// Needs a non-null failure, since rethrowing a null exception pointer is undefined; the callers
// here test for that first.
std::string failureMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The progress of one `headStates` call. It lives in a shared pointer because `collectStep` may
// return in the middle of the list and be entered again from a timer or a worker's answer.
struct CommitHelpers::Collect {
  std::vector<std::string> ids;
  std::size_t next = 0;
  std::size_t sinceTurn = 0;
  // The worker was asked for the state of ids[next] (once: whatever it
  // answered, the state is then read here).
  bool asked = false;
  // Folder and writer as they were at the start; each step compares the open vault with them.
  std::string directory;
  const void* writer = nullptr;
  std::vector<HeadState> found;
  AsyncPromise<std::vector<HeadState>> promise;
};

// What one `commitBatch` call carries through its waits. The callbacks share it, so it lives until
// the last of them is gone.
struct CommitHelpers::Batch {
  home::ActingSession acting;
  std::vector<std::string> ids;
  BatchChange change;
  std::string operation;
  // A plain pointer that is read only after the waits, so the caller's text has to outlast the
  // batch, as a string literal does.
  const char* failureText;
  std::shared_ptr<const vardle::VaultWriter> writer;
  std::string updatedAt;
  std::vector<vardle::merges::MergeWrite> planned;
  // Held from the end of the save to the end of the reload, so that a save
  // or another operation cannot slip in between.
  std::shared_ptr<void> running;
  AsyncPromise<bool> promise;

  // Ends the batch: the running mark first, so that what the caller does
  // next (reopening a refiled document, say) is not refused by it.
  void finish(bool committed) {
    running.reset();
    promise.complete(committed);
  }
};

// What `publishJudged` needs after the commit: the state that was meant to be written, to compare
// with the head, and the commit's failure, if there was one.
struct CommitHelpers::PublishRun {
  std::string documentId;
  std::string operation;
  Json changed;
  vardle::worker::TimePoint started;
  std::exception_ptr commitFailure;
  AsyncPromise<PublishOutcome> promise;
};

std::shared_ptr<CommitHelpers> CommitHelpers::create(VaultAccess& vault,
                                                     std::shared_ptr<state::VaultCommandBus> bus,
                                                     std::shared_ptr<vault_worker::VaultWorkerCalls> worker,
                                                     ui::TimeSource* timers, CommitHooks hooks) {
  // The callbacks take `weak_from_this`, which works only for an object owned by a shared pointer.
  return std::shared_ptr<CommitHelpers>(
      new CommitHelpers(vault, std::move(bus), std::move(worker), timers, std::move(hooks)));
}

CommitHelpers::CommitHelpers(VaultAccess& vault, std::shared_ptr<state::VaultCommandBus> bus,
                             std::shared_ptr<vault_worker::VaultWorkerCalls> worker, ui::TimeSource* timers,
                             CommitHooks hooks)
    : vault_(vault),
      bus_(std::move(bus)),
      worker_(std::move(worker)),
      timers_(timers),
      hooks_(std::move(hooks)) {
  // From here on the clock is non-null, so it is used without a test, unlike the other hooks,
  // which may be missing.
  if (!hooks_.clock) hooks_.clock = vardle::worker::systemClock();
}

// A missing hook counts as shown, so helpers without a home screen can still run batches.
bool CommitHelpers::homeShown() const { return !hooks_.homeShown || hooks_.homeShown(); }

void CommitHelpers::error(const char* text, const std::exception_ptr& failure) const {
  if (!hooks_.error) return;
  // Without a failure the text is shown alone; with one, its description is passed as the text's
  // argument.
  if (!failure) return hooks_.error(l10n::tr(text));
  hooks_.error(l10n::tr(text, {hooks_.describe ? hooks_.describe(failure) : failureMessage(failure)}));
}

std::int64_t CommitHelpers::elapsedMs(vardle::worker::TimePoint since) const {
  // The cast cuts off fractions: 1.9 ms is reported as 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(hooks_.clock->now() - since).count();
}

// --- Commits.

AsyncResult<std::string> CommitHelpers::commitParents(const vardle::VaultWriter& writer,
                                                      std::string operation, Json parents, JsonArray states,
                                                      std::optional<std::string> operationId) {
  AsyncPromise<std::string> promise;
  vault_.commit(writer, std::move(operation), std::move(parents), std::move(states), std::move(operationId),
                [promise](vardle::worker::Outcome<std::string> outcome) mutable {
                  // Turns the vault's callback into an async result; the promise copy in the
                  // callback settles the result returned below.
                  if (outcome.ok()) return promise.complete(outcome.get());
                  promise.fail(outcome.error());
                });
  return promise.result();
}

AsyncResult<std::string> CommitHelpers::commitState(const vardle::VaultWriter& writer, Json state,
                                                    std::vector<std::string> expectedHeads,
                                                    std::string operation,
                                                    std::optional<std::string> operationId) {
  Json parents{JsonObject{}};
  try {
    // The parents map an object's id to the heads its new state replaces. It is built before
    // `state` is moved into the commit, because the id is read from that state.
    parents.mutableObject().set(idOfState(state), sortedHeads(std::move(expectedHeads)));
  } catch (...) {
    return AsyncResult<std::string>::failed(std::current_exception());
  }
  return commitParents(writer, std::move(operation), std::move(parents), JsonArray{std::move(state)},
                       std::move(operationId));
}

AsyncResult<std::string> CommitHelpers::commitMany(const vardle::VaultWriter& writer,
                                                   const std::vector<vardle::merges::MergeWrite>& writes,
                                                   std::string operation,
                                                   std::optional<std::string> operationId) {
  Json parents{JsonObject{}};
  JsonArray states;
  states.reserve(writes.size());
  try {
    // One transaction for all writes: a state without an id fails the whole call before anything
    // reaches the vault.
    for (const vardle::merges::MergeWrite& write : writes) {
      parents.mutableObject().set(idOfState(write.mergeState()), sortedHeads(write.expectedHeads()));
      states.push_back(write.mergeState());
    }
  } catch (...) {
    return AsyncResult<std::string>::failed(std::current_exception());
  }
  return commitParents(writer, std::move(operation), std::move(parents), std::move(states),
                       std::move(operationId));
}

// --- One document's head.

AsyncResult<PublishOutcome> CommitHelpers::publishOnHead(const home::ActingSession&,
                                                         const std::string& documentId,
                                                         std::function<Json(const Json&)> change,
                                                         std::string operation) {
  const state::VaultSessionPtr vault = vault_.vault();
  const std::shared_ptr<const vardle::VaultWriter> writer = vault ? vault->writer() : nullptr;
  const vardle::RevisionStatePtr head = singleHeadOf(vault, documentId);
  // Covers a closed vault, a running operation, a read-only vault and a document without a single
  // head. The caller gets a completed default outcome, not a failure, as the message has already
  // been shown.
  if (!writer || (hooks_.operationRunning && hooks_.operationRunning()) ||
      (hooks_.readOnly && hooks_.readOnly()) || !head) {
    error(kPublishRefused, nullptr);
    return AsyncResult<PublishOutcome>::completed(PublishOutcome{});
  }
  auto run = std::make_shared<PublishRun>();
  run->documentId = documentId;
  run->operation = std::move(operation);
  // The change runs before the running mark is set, so an exception here leaves no mark to clear.
  try {
    run->changed = change(head->state());
    if (!run->changed.isObject()) throw vardle::TypeError("Change gave no state");
  } catch (...) {
    return AsyncResult<PublishOutcome>::failed(std::current_exception());
  }
  run->started = hooks_.clock->now();
  // Stays set across the commit and the reload; `publishJudged` clears it once the reload has
  // answered.
  if (hooks_.setOperationRunning) hooks_.setOperationRunning(true);
  const AsyncResult<std::string> committed =
      commitState(*writer, run->changed, {head->revisionHash()}, run->operation);
  committed.whenReady([weak = weak_from_this(), run, committed] {
    // A failed commit does not end the run: the failure is kept and the reloaded head decides.
    run->commitFailure = committed.failure();
    const auto self = weak.lock();
    if (!self) return run->promise.complete(PublishOutcome{false, run->commitFailure});
    self->publishJudged(run);
  });
  return run->promise.result();
}

// Reloads and judges by the document's single head: a commit whose reply was
// lost may have landed, and one that "succeeded" may have been overtaken.
void CommitHelpers::publishJudged(const std::shared_ptr<PublishRun>& run) {
  vault_.reload([weak = weak_from_this(), run](vardle::worker::Outcome<Nothing> reloaded) {
    const auto self = weak.lock();
    if (!reloaded.ok()) {
      // Without a reload there is nothing to judge by, so the run fails with the reload's error,
      // even if the commit had failed before.
      if (self && self->hooks_.setOperationRunning) self->hooks_.setOperationRunning(false);
      return run->promise.fail(reloaded.error());
    }
    if (!self) return run->promise.complete(PublishOutcome{false, run->commitFailure});
    bool applied = false;
    try {
      // If the commit reported an error but the head now has the content of `changed`, the outcome
      // is applied and still carries the commit's failure. With two heads after the reload there
      // is no single one, and the outcome is not applied.
      if (const vardle::RevisionStatePtr head = singleHeadOf(self->vault_.vault(), run->documentId))
        applied = jobs::sameDraftContent(run->changed, head->state());
    } catch (...) {
      applied = false;
    }
    if (applied && self->hooks_.schedulePack) self->hooks_.schedulePack();
    if (self->hooks_.log) {
      JsonObject line;
      line.set("operation", Json(run->operation));
      line.set("outcome", Json(applied ? "ok" : "not_applied"));
      line.set("ms", Json(self->elapsedMs(run->started)));
      JsonObject ids;
      ids.set("object", Json(run->documentId));
      line.set("ids", Json(std::move(ids)));
      // The code is logged only for a change that did not land; a lost reply to a commit that
      // landed is logged as "ok".
      if (!applied && run->commitFailure) line.set("code", Json(failureMessage(run->commitFailure)));
      self->hooks_.log(Json(std::move(line)));
    }
    // Cleared even when the home screen went away: no window is left busy.
    if (self->hooks_.setOperationRunning) self->hooks_.setOperationRunning(false);
    // Comes after the mark is cleared, so that a waiter can start its next operation at once.
    run->promise.complete(PublishOutcome{applied, run->commitFailure});
  });
}

// --- Batches.

std::shared_ptr<void> CommitHelpers::markRunning() {
  // Without the hook the mark is null, and resetting it in `finish` does nothing.
  if (!hooks_.setOperationRunning) return nullptr;
  hooks_.setOperationRunning(true);
  // Cleared by the helpers while they live (their owner, which holds the
  // mark, goes with them).
  return std::shared_ptr<void>(nullptr, [weak = weak_from_this()](void*) {
    // A shared pointer made from null with a deleter still runs that deleter when its last owner
    // lets go, so the mark is cleared exactly once.
    if (const auto self = weak.lock()) self->hooks_.setOperationRunning(false);
  });
}

AsyncResult<bool> CommitHelpers::commitBatch(const home::ActingSession& acting, std::vector<std::string> ids,
                                             BatchChange change, std::string operation,
                                             const char* failureText) {
  const state::VaultSessionPtr vault = vault_.vault();
  // Refused without a message, unlike `publishOnHead`: the caller sees only false.
  if ((hooks_.operationRunning && hooks_.operationRunning()) || (hooks_.readOnly && hooks_.readOnly()) ||
      !vault || !vault->writer())
    return AsyncResult<bool>::completed(false);
  // An id named twice is changed once: two states of one object on the
  // same head would make the writer refuse the whole transaction.
  std::unordered_set<std::string> seen;
  // Keeps the first mention and the order: a, b, a becomes a, b.
  std::erase_if(ids, [&seen](const std::string& id) { return !seen.insert(id).second; });
  auto batch = std::make_shared<Batch>(Batch{.acting = acting,
                                             .ids = std::move(ids),
                                             .change = std::move(change),
                                             .operation = std::move(operation),
                                             .failureText = failureText ? failureText : kChangeNotSaved,
                                             .writer = vault->writer(),
                                             .updatedAt = {},
                                             .planned = {},
                                             .running = {},
                                             .promise = {}});
  // Without a save hook there is nothing to wait for and the batch goes on as if saved.
  const AsyncResult<bool> saved = hooks_.save ? hooks_.save(acting) : AsyncResult<bool>::completed(true);
  saved.whenReady([weak = weak_from_this(), batch, saved] {
    const auto self = weak.lock();
    // `failure()` is tested before `get()`, as a failed save has no value to read. No message is
    // shown for it here.
    if (!self || saved.failure() || !saved.get() || !self->homeShown()) return batch->finish(false);
    batch->running = self->markRunning();
    // Taken once, so that all documents of the batch carry the same "updatedAt".
    batch->updatedAt = vardle::iso8601::writeUtc(self->hooks_.clock->wallNow());
    const AsyncResult<std::vector<HeadState>> heads = self->headStates(batch->ids);
    heads.whenReady([weak, batch, heads] {
      const auto live = weak.lock();
      if (!live) return batch->finish(false);
      if (const std::exception_ptr failure = heads.failure()) {
        live->error(batch->failureText, failure);
        return batch->finish(false);
      }
      live->plan(batch, heads.get());
    });
  });
  return batch->promise.result();
}

void CommitHelpers::plan(const std::shared_ptr<Batch>& batch, const std::vector<HeadState>& heads) {
  // All changes are computed before anything is committed: if the change throws on the third of
  // five documents, the first two are not written either.
  try {
    for (const HeadState& head : heads) {
      // A copy (copy-on-write): the change never touches the graph's state.
      std::optional<Json> changed = batch->change(head.state);
      // No value means that this document stays as it is; it takes no part in the commit and keeps
      // its "updatedAt".
      if (!changed) continue;
      if (!changed->isObject()) throw vardle::TypeError("Change gave no state");
      changed->mutableObject().set("updatedAt", Json(batch->updatedAt));
      // The expected head is the very revision the change was computed from, not whatever head the
      // document has by now.
      batch->planned.emplace_back(std::move(*changed), std::vector<std::string>{head.revision});
    }
  } catch (...) {
    error(batch->failureText, std::current_exception());
    return batch->finish(false);
  }
  // The vault may have been closed or switched while the heads were collected, so the writer is
  // compared with the one the batch began with. `headStates` answers such a switch with an empty
  // list, which also ends here, without a message.
  const state::VaultSessionPtr vault = vault_.vault();
  if (batch->planned.empty() || !homeShown() || !vault || vault->writer() != batch->writer)
    return batch->finish(false);
  commitPlanned(batch);
}

void CommitHelpers::commitPlanned(const std::shared_ptr<Batch>& batch) {
  const AsyncResult<std::string> committed = commitMany(*batch->writer, batch->planned, batch->operation);
  // `commitMany` has taken its own copies, so the planned states need not stay in memory until the
  // reload is done.
  batch->planned.clear();
  committed.whenReady([weak = weak_from_this(), batch, committed] {
    const auto self = weak.lock();
    if (!self) return batch->finish(false);
    if (const std::exception_ptr failure = committed.failure()) {
      // A commit whose reply was lost may have landed: the loaded contents
      // follow the files all the same before the failure is shown.
      return self->vault_.reload([weak, batch, failure](vardle::worker::Outcome<Nothing>) {
        // The commit's failure is the one shown, whatever the reload itself gave.
        if (const auto live = weak.lock()) live->error(batch->failureText, failure);
        batch->finish(false);
      });
    }
    self->vault_.reload([weak, batch](vardle::worker::Outcome<Nothing> reloaded) {
      const auto live = weak.lock();
      // True therefore means both committed and loaded; a failed reload is shown and answered with
      // false.
      if (!reloaded.ok()) {
        if (live) live->error(batch->failureText, reloaded.error());
        return batch->finish(false);
      }
      batch->finish(true);
    });
  });
}

// --- Head states.

AsyncResult<std::vector<HeadState>> CommitHelpers::headStates(std::vector<std::string> ids) {
  const state::VaultSessionPtr vault = vault_.vault();
  // No open vault gives an empty list, not a failure.
  if (!vault) return AsyncResult<std::vector<HeadState>>::completed({});
  auto collect = std::make_shared<Collect>();
  collect->ids = std::move(ids);
  collect->directory = vault->directory();
  collect->writer = vault->writer().get();
  collectStep(collect);
  return collect->promise.result();
}

// Takes entries while their states are at hand; waits for the worker on an
// unloaded one and for the event loop after every kHeadStatesPerTurn entries.
void CommitHelpers::collectStep(const std::shared_ptr<Collect>& collect) {
  // Entered again after each wait, so the vault and home screen are checked anew for every id. If
  // either has changed, the answer is an empty list, not the part found so far, so no caller mixes
  // states of two vaults.
  while (collect->next < collect->ids.size()) {
    const state::VaultSessionPtr vault = vault_.vault();
    if (!homeShown() || !sameVault(vault, collect->directory, collect->writer))
      return collect->promise.complete({});
    const std::string& id = collect->ids[collect->next];
    if (!collect->asked) {
      // Ready at once when the state is loaded, there is no worker or there is no single head; the
      // loop then goes on without a wait.
      const AsyncResult<void> loaded = materializeHeadOffUi(id);
      if (!loaded.ready()) {
        // Set before the wait, so the step that follows it does not ask again. Otherwise a worker
        // that keeps failing on one state would hold the loop at that id.
        collect->asked = true;
        loaded.whenReady([weak = weak_from_this(), collect, loaded] {
          if (const auto self = weak.lock()) return self->collectStep(collect);
          collect->promise.complete({});
        });
        return;
      }
    }
    // Reset here, ahead of the `continue` below, so that the next id gets its own request even
    // when this one is skipped.
    collect->asked = false;
    ++collect->next;
    const vardle::RevisionStatePtr head = singleHeadOf(vault, id);
    // Skipped without a trace: the result can be shorter than `ids`, and entries are told apart by
    // their revision and state, not by position.
    if (!head) continue;
    try {
      // Reading a state that the worker did not deliver happens here and may throw; one such
      // failure fails the whole collection.
      collect->found.push_back(HeadState{head->revisionHash(), head->state()});
    } catch (...) {
      return collect->promise.fail(std::current_exception());
    }
    // Only found entries count. With a limit of 3, the third found state ends the turn, and the
    // zero-delay timer goes on with the id after it once the event loop has had its turn. Without
    // timers the loop runs through in one go.
    if (++collect->sinceTurn < kHeadStatesPerTurn || !timers_) continue;
    collect->sinceTurn = 0;
    timers_->startSingleShot(std::chrono::milliseconds{0}, [weak = weak_from_this(), collect] {
      if (const auto self = weak.lock()) return self->collectStep(collect);
      collect->promise.complete({});
    });
    return;
  }
  collect->promise.complete(std::move(collect->found));
}

AsyncResult<void> CommitHelpers::materializeHeadOffUi(const std::string& objectId) {
  const state::VaultSessionPtr vault = vault_.vault();
  const vardle::RevisionStatePtr head = singleHeadOf(vault, objectId);
  // A head that is loaded, missing or not single needs no worker. The result only says that the
  // wait is over, never that the state is there, so it has no failing path.
  if (!worker_ || !head || head->isLoaded()) return AsyncResult<void>::completed();
  AsyncPromise<void> promise;
  // A worker that has not answered within the limit leaves the state to be
  // read here when it is needed: nothing waits for it for ever.
  if (timers_)
    timers_->startSingleShot(kHeadStateWait, [promise]() mutable {
      // Timer and worker race for one promise, and whichever comes second finds it settled and
      // leaves it alone.
      if (!promise.result().ready()) promise.complete();
    });
  vault_worker::Arguments arguments{Json(vault->directory()), Json(head->revisionHash())};
  worker_->call("state", std::move(arguments),
                [weak = weak_from_this(), promise, head, objectId, directory = vault->directory(),
                 writer = static_cast<const void*>(vault->writer().get())](
                    vardle::worker::Outcome<vault_worker::Value> answer) mutable {
                  // An answer after the limit is dropped whole, not adopted late, as the waiting
                  // step has already gone on.
                  if (promise.result().ready()) return;
                  const auto self = weak.lock();
                  try {
                    const state::VaultSessionPtr now = self ? self->vault_.vault() : nullptr;
                    // The vault may have been reloaded or switched during the call. The answer is
                    // used only if the same vault is open and its head is still this very object,
                    // compared by pointer.
                    const bool current =
                        sameVault(now, directory, writer) && singleHeadOf(now, objectId) == head;
                    if (answer.ok() && current && answer.get().isJson()) {
                      const Json& state = answer.get().json();
                      const Json* id = state.isObject() ? state.find("id") : nullptr;
                      // The last test before adopting: the answered state must name the object
                      // that was asked for.
                      if (id && id->isString() && id->asString() == objectId) head->adoptState(state);
                    }
                  } catch (...) {
                    // The state is read on this thread when it is needed.
                  }
                  // Reached after an error or an unusable answer too, so the waiting step goes on
                  // and reads the state itself.
                  promise.complete();
                });
  return promise.result();
}

// --- Reads.

bool CommitHelpers::writtenBy(const std::optional<std::string>& transactionId,
                              const std::string& headRevision) const {
  // Looks for the head's hash among the revisions recorded in the transaction: if it lists r1 and
  // r2, a head r2 gives true and r3 false. No id, no graph, a malformed entry or a failed read all
  // count as not written by it.
  if (!transactionId) return false;
  const state::VaultSessionPtr vault = vault_.vault();
  if (!vault || !vault->contents().graph) return false;
  try {
    const Json transaction = vault->contents().graph->transactions().find(*transactionId);
    const Json* revisions = transaction.isObject() ? transaction.find("revisions") : nullptr;
    if (!revisions || !revisions->isArray()) return false;
    return std::any_of(revisions->asArray().begin(), revisions->asArray().end(), [&](const Json& revision) {
      const Json* hash = revision.isObject() ? revision.find("revisionHash") : nullptr;
      return hash && hash->isString() && hash->asString() == headRevision;
    });
  } catch (...) {
    return false;
  }
}

}  // namespace qavro::documents
