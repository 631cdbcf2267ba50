/*
 * Carries out changes to people in the open vault and answers name lookups from its current
 * contents. A change runs through afterSave, which saves pending edits first, and then reads the
 * contents, builds new states and hands them to commitWrites. That commits against the expected
 * heads and reloads the vault, so the handlers that follow see the new contents. The session is
 * read afresh from the container on each access, and the application is reached through the hooks.
 */
#include "desktop_people/people_operations.h"

#include <algorithm>
#include <chrono>

#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/people/person_merge.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::people {
namespace {

using vardle::merges::MergeWrite;
using vardle::worker::Nothing;
using vardle::worker::Outcome;

// The map of expected heads and the states of `writes`, in list order.
std::pair<vardle::Json, vardle::JsonArray> transactionOf(const std::vector<MergeWrite>& writes) {
  vardle::JsonObject parents;
  vardle::JsonArray states;
  for (const MergeWrite& write : writes) {
    std::vector<std::string> heads = write.expectedHeads();
    // Sorting makes the list independent of the order in which the write names its heads. A new
    // object has none and gets an empty list.
    std::sort(heads.begin(), heads.end());
    vardle::JsonArray hashes;
    for (const std::string& hash : heads)
      hashes.push_back(vardle::Json(hash));
    parents.set(write.mergeState()["id"].asString(), vardle::Json(std::move(hashes)));
    states.push_back(write.mergeState());
  }
  return {vardle::Json(std::move(parents)), std::move(states)};
}

}  // namespace

// Recognizes the failure by its message text, so the comparison depends on that constant being
// thrown unchanged. The pointer must not be null, since rethrowing needs an exception.
bool isStaleFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string(e.what()) == vardle::vault_messages::kStaleRevision;
  } catch (...) {
    return false;
  }
}

// The object has to live in a shared pointer, because its methods call shared_from_this and
// weak_from_this for their callbacks.
std::shared_ptr<PeopleOperations> PeopleOperations::create(state::Container& container, PeopleHooks hooks) {
  return std::shared_ptr<PeopleOperations>(new PeopleOperations(container, std::move(hooks)));
}

PeopleOperations::PeopleOperations(state::Container& container, PeopleHooks hooks)
    : container_(container), hooks_(std::move(hooks)) {
  // With a default clock in place, nowText and the merge planning can use it without a test.
  if (!hooks_.clock) hooks_.clock = vardle::worker::systemClock();
}

// Null without an open session. The returned pointer keeps the contents alive while the caller
// works with them.
std::shared_ptr<const state::VaultContents> PeopleOperations::contents() const {
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  return session ? session->sharedContents() : nullptr;
}

// Null means that nothing can be written: afterSave then ends in false and commitOnly in a
// StateError.
std::shared_ptr<const vardle::VaultWriter> PeopleOperations::writer() const {
  const state::VaultSessionPtr session = container_.read(state::vault_session::vaultSessionProvider);
  return session ? session->writer() : nullptr;
}

std::string PeopleOperations::newId() const {
  return hooks_.newId ? hooks_.newId() : vardle::ids::newVaultId();
}

std::string PeopleOperations::nowText() const { return vardle::iso8601::writeUtc(hooks_.clock->wallNow()); }

void PeopleOperations::error(const std::string& message) const {
  if (hooks_.error) hooks_.error(message);
}

void PeopleOperations::status(const std::string& message) const {
  if (hooks_.status) hooks_.status(message);
}

// Uses the hook if there is one, then the exception's own message; a thrown value that is no
// std::exception becomes "?".
std::string PeopleOperations::describe(std::exception_ptr failure) const {
  if (hooks_.describe) return hooks_.describe(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

// Refuses at once while busy or, unless `evenReadOnly` is set, when read-only. Without a save hook
// there is nothing to wait for and the answer is true.
device::AsyncResult<bool> PeopleOperations::savedFirst(bool evenReadOnly) {
  if ((hooks_.busy && hooks_.busy()) || (!evenReadOnly && hooks_.readOnly && hooks_.readOnly()))
    return device::AsyncResult<bool>::completed(false);
  if (!hooks_.save) return device::AsyncResult<bool>::completed(true);
  const device::AsyncResult<bool> saved = hooks_.save();
  device::AsyncPromise<bool> promise;
  // A failed save becomes false, so the result carries no failure and callers may call get()
  // directly. The failure has to be tested before the value is read.
  saved.whenReady([saved, promise]() mutable { promise.complete(!saved.failure() && saved.get()); });
  return promise.result();
}

// Runs `next` only after a successful save and passes its answer on. The methods here hand in
// lambdas that own the operations, which keeps them alive during the save.
device::AsyncResult<bool> PeopleOperations::afterSave(std::function<device::AsyncResult<bool>()> next) {
  const device::AsyncResult<bool> saved = savedFirst();
  device::AsyncPromise<bool> promise;
  saved.whenReady([self = weak_from_this(), saved, promise, next = std::move(next)]() mutable {
    const auto me = self.lock();
    // The writer is asked for after the save, because the session may have closed in the meantime.
    if (!me || !saved.get() || !me->writer()) return promise.complete(false);
    device::forwardTo(next(), promise);
  });
  return promise.result();
}

// Wraps the callback of the reload hook in an async result. This hook and the commit hook are
// called without a test, so both must be supplied.
device::AsyncResult<void> PeopleOperations::reload() {
  device::AsyncPromise<void> promise;
  hooks_.reload([promise](Outcome<Nothing> reloaded) mutable {
    if (!reloaded.ok()) return promise.fail(reloaded.error());
    promise.complete();
  });
  return promise.result();
}

// Commits without a reload, which is left to the caller. A missing writer is reported through the
// result like a failed commit, and the text a successful commit returns is dropped.
device::AsyncResult<void> PeopleOperations::commitOnly(const std::vector<MergeWrite>& writes,
                                                       std::string operation) {
  const auto vaultWriter = writer();
  if (!vaultWriter)
    return device::AsyncResult<void>::failed(std::make_exception_ptr(vardle::StateError("No vault writer")));
  auto [parents, states] = transactionOf(writes);
  device::AsyncPromise<void> promise;
  hooks_.commit(*vaultWriter, std::move(operation), std::move(parents), std::move(states),
                [promise](Outcome<std::string> committed) mutable {
                  if (!committed.ok()) return promise.fail(committed.error());
                  promise.complete();
                });
  return promise.result();
}

// Commits, then reloads, and completes only after both. A failure can thus also come from the
// reload, after a commit that has landed.
device::AsyncResult<void> PeopleOperations::commitWrites(const std::vector<MergeWrite>& writes,
                                                         std::string operation) {
  const auto committed = commitOnly(writes, std::move(operation));
  device::AsyncPromise<void> promise;
  committed.whenReady([self = weak_from_this(), committed, promise]() mutable {
    const auto me = self.lock();
    // The commit's failure is passed on even if the operations are gone. Without them a landed
    // commit still counts as success, only the reload is skipped.
    if (committed.failure()) return promise.fail(committed.failure());
    if (!me) return promise.complete();
    const auto reloaded = me->reload();
    reloaded.whenReady([reloaded, promise]() mutable {
      if (reloaded.failure()) return promise.fail(reloaded.failure());
      promise.complete();
    });
  });
  return promise.result();
}

std::string PeopleOperations::personName(const std::string& personId) {
  const auto current = contents();
  return current ? names_.personName(*current, personId) : l10n::tr(kPersonUnavailable);
}

// Without contents there is nothing to resolve against, so the id comes back unchanged.
std::string PeopleOperations::resolvedPersonId(const std::string& personId) {
  const auto current = contents();
  return current ? names_.resolvedPersonId(*current, personId) : personId;
}

std::optional<std::string> PeopleOperations::selfPersonId() {
  const auto current = contents();
  return current ? names_.selfPersonId(*current) : std::nullopt;
}

const std::vector<ActivePersonMerge>& PeopleOperations::activePersonMerges() {
  // The method returns a reference, so the empty answer needs an object that outlives the call.
  static const std::vector<ActivePersonMerge> none;
  const auto current = contents();
  return current ? names_.activePersonMerges(*current) : none;
}

// --- The own person ---------------------------------------------------------

device::AsyncResult<bool> PeopleOperations::setSelfPerson(std::optional<std::string> personId) {
  return afterSave([self = shared_from_this(), personId]() -> device::AsyncResult<bool> {
    const auto current = self->contents();
    // Without contents or a settings head the answer is false and no message appears.
    const vardle::RevisionStatePtr head = current ? self->names_.settingsHead(*current) : nullptr;
    if (!head) return device::AsyncResult<bool>::completed(false);
    vardle::Json state = head->state();
    vardle::Json data = state["data"];
    // No person writes a JSON null, which removes the mark.
    data.mutableObject().set("selfPersonId", personId ? vardle::Json(*personId) : vardle::Json());
    state.mutableObject().set("data", std::move(data));
    state.mutableObject().set("updatedAt", vardle::Json(self->nowText()));
    // The hash of the head just read is the expected one, so the commit names exactly the state
    // that this change builds on.
    const auto committed =
        self->commitWrites({MergeWrite(std::move(state), {head->revisionHash()})}, "set_self_person");
    device::AsyncPromise<bool> promise;
    committed.whenReady([self, committed, personId, promise]() mutable {
      if (committed.failure()) {
        self->error(l10n::tr("Speichern fehlgeschlagen: {0}", {self->describe(committed.failure())}));
        return promise.complete(false);
      }
      // commitWrites has reloaded by now, so personName looks the name up in the new contents.
      self->status(personId ? l10n::tr("„{0}“ ist jetzt als „Ich“ markiert.", {self->personName(*personId)})
                            : l10n::tr("Keine Person ist mehr als „Ich“ markiert."));
      promise.complete(true);
    });
    return promise.result();
  });
}

// --- Merges -----------------------------------------------------------------

device::AsyncResult<bool> PeopleOperations::mergePersonInto(const std::string& personId,
                                                            const std::string& keptId) {
  return afterSave([self = shared_from_this(), personId, keptId]() -> device::AsyncResult<bool> {
    // Both names are read before the commit, so the message shows them as they were before the
    // merge changed the vault.
    const std::string mergedName = self->personName(personId);
    const std::string keptName = self->personName(keptId);
    device::AsyncPromise<bool> promise;
    // Shared by the planning step and the commit: it reports the failure and completes with false,
    // so either path ends the promise once.
    auto failed = [self, promise](std::exception_ptr failure) mutable {
      self->error(l10n::tr("Zusammenführen nicht möglich: {0}", {self->describe(failure)}));
      promise.complete(false);
    };
    std::vector<MergeWrite> writes;
    // Planning may throw. Caught here, the exception becomes a message and a false answer and does
    // not escape into the code that runs this callback.
    try {
      const auto current = self->contents();
      if (!current || !current->graph) return device::AsyncResult<bool>::completed(false);
      writes = vardle::person_merge::planPersonMerge(*current->graph, self->hooks_.clock->wallNow(), personId,
                                                     keptId, [self] { return self->newId(); });
    } catch (...) {
      failed(std::current_exception());
      return promise.result();
    }
    const auto committed = self->commitWrites(writes, "merge_persons");
    // The names, ids and pointers are captured by copy because this runs after the method has
    // returned; `mutable` allows the copied promise to be completed.
    committed.whenReady([=]() mutable {
      if (committed.failure()) return failed(committed.failure());
      if (self->hooks_.showPerson) self->hooks_.showPerson(keptId);
      self->status(l10n::tr("„{0}“ wurde in „{1}“ zusammengeführt.", {mergedName, keptName}));
      promise.complete(true);
    });
    return promise.result();
  });
}

// Works like mergePersonInto: plan inside a try, commit, then report. The plan also counts the
// changes it leaves alone.
device::AsyncResult<bool> PeopleOperations::undoPersonMerge(const std::string& redirectId) {
  return afterSave([self = shared_from_this(), redirectId]() -> device::AsyncResult<bool> {
    device::AsyncPromise<bool> promise;
    auto failed = [self, promise](std::exception_ptr failure) mutable {
      self->error(l10n::tr("Zurücknehmen nicht möglich: {0}", {self->describe(failure)}));
      promise.complete(false);
    };
    vardle::person_merge::MergeUndoPlan plan;
    try {
      const auto current = self->contents();
      if (!current || !current->graph) return device::AsyncResult<bool>::completed(false);
      plan = vardle::person_merge::planPersonMergeUndo(*current->graph, self->hooks_.clock->wallNow(),
                                                       redirectId);
    } catch (...) {
      failed(std::current_exception());
      return promise.result();
    }
    const auto committed = self->commitWrites(plan.writes, "unmerge_persons");
    // The count is copied out of the plan for the later message. Zero gives the short text; 2
    // gives the long one with "2" in it.
    committed.whenReady([=, skipped = plan.skipped]() mutable {
      if (committed.failure()) return failed(committed.failure());
      self->status(skipped == 0 ? l10n::tr("Zusammenführung zurückgenommen.")
                                : l10n::tr("Zusammenführung zurückgenommen. {0} spätere Änderung(en) an "
                                           "Teilnahmen oder Zuständigkeiten blieben unverändert.",
                                           {skipped}));
      promise.complete(true);
    });
    return promise.result();
  });
}

}  // namespace qavro::people
