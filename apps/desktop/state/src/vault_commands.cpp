/*
 * Sends commits to the vault worker and tells listeners which ids each commit inserted, changed or
 * removed. A commit is split into two callables passed to run: one calls the worker and yields a
 * transaction id, the other turns that id and the committed states into a change set. Listeners
 * sit in a shared registry that passes their exceptions to a failure sink.
 */
#include "desktop_state/vault_commands.h"

#include <algorithm>

#include "vardle_storage/writer/vault_writer.h"

namespace qavro::state {

namespace {

// Null parents, a missing id, a null entry and an empty entry all count as having no parents.
bool hasParents(const vardle::Json& parents, const std::string& id) {
  if (parents.isNull()) return false;
  const vardle::Json* entry = parents.asObject().find(id);
  return entry && !entry->isNull() && entry->size() > 0;
}

}  // namespace

namespace vault_commands {

const Provider<std::shared_ptr<VaultCommandBus>> vaultCommandBusProvider(
    "vaultCommandBusProvider",
    Provider<std::shared_ptr<VaultCommandBus>>::mustBeOverridden("vaultCommandBusProvider"));

// Sorts the states by what happened to them. With parents {"a": ["t1"], "b": []} and neither state
// deleted, a is changed and b is inserted.
ChangeSet changeSetForCommit(const vardle::JsonArray& states, const vardle::Json& parents,
                             const std::string& transactionId) {
  vardle::editor::IdSet inserted;
  vardle::editor::IdSet changed;
  vardle::editor::IdSet removed;
  for (const vardle::Json& state : states) {
    const std::string& id = state["id"].asString();
    const vardle::Json* deletedAt = state.find("deletedAt");
    // Deletion is tested first, so a deleted state counts as removed whether or not it has
    // parents. A null deletedAt means not deleted.
    if (deletedAt && !deletedAt->isNull()) {
      removed.insert(id);
    } else if (hasParents(parents, id)) {
      changed.insert(id);
    } else {
      inserted.insert(id);
    }
  }
  return ChangeSet(transactionId, std::move(inserted), std::move(changed), std::move(removed));
}

}  // namespace vault_commands

VaultCommandBus::VaultCommandBus(std::shared_ptr<vault_worker::VaultWorkerCalls> worker,
                                 ListenerFailureSink listenerFailures)
    : worker_(std::move(worker)), listeners_(std::make_shared<Listeners>()) {
  // Tests the member because the parameter has already been moved from.
  if (!worker_) throw vardle::ArgumentError("Vault command bus needs a worker");
  listeners_->failures = std::move(listenerFailures);
}

VaultCommandBus::ListenerId VaultCommandBus::addListener(Listener listener) {
  // Ids come from a rising counter and are not taken back on removal, so an old id cannot remove a
  // later listener.
  ListenerId id = listeners_->nextId++;
  listeners_->entries.emplace_back(id, std::move(listener));
  return id;
}

// An unknown or already removed id leaves the list as it was.
void VaultCommandBus::removeListener(ListenerId id) {
  auto& entries = listeners_->entries;
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [id](const auto& entry) { return entry.first == id; }),
      entries.end());
}

void VaultCommandBus::Listeners::notify(const std::function<ChangeSet()>& changeSet) const {
  // With no listeners the change set is never built, which saves walking the states.
  if (entries.empty()) return;
  // Must be called from inside a catch block, where the current exception is set. Without a sink,
  // the failure is dropped.
  auto report = [this] {
    if (failures) failures(std::current_exception());
  };
  std::optional<ChangeSet> changes;
  try {
    // Built once and shared by all listeners. If building throws, the failure is reported and no
    // listener is called.
    changes.emplace(changeSet());
  } catch (...) {
    report();
    return;
  }
  // A snapshot: listeners added or removed from here on count for later
  // commands only.
  auto snapshot = entries;
  for (const auto& [id, listener] : snapshot) {
    // Each call has its own try block, so one throwing listener does not keep the rest from
    // hearing of the change.
    try {
      listener(*changes);
    } catch (...) {
      report();
    }
  }
}

vardle::VaultError VaultCommandBus::classify(const std::exception_ptr& cause,
                                             const std::optional<std::string>& operationId) {
  return vardle::vault_error::classifyVaultError(cause, operationId);
}

void VaultCommandBus::commit(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
                             vardle::JsonArray states, std::optional<std::string> operationId,
                             Completion<std::string> done) const {
  // The request must be built first: states, parents and operationId are moved away further down.
  vault_worker::Arguments request =
      vault_worker::commitArgumentsFromJson(writer, states, parents, operation, operationId);
  // The action holds its own pointer to the worker, so it does not need this bus to reach it.
  auto worker = worker_;
  Action<std::string> action = [worker,
                                request = std::move(request)](vardle::bridge::Done<std::string> reply) {
    worker->call("commit", request, [reply](vardle::worker::Outcome<vault_worker::Value> answer) {
      if (!answer.ok()) {
        reply(vardle::bridge::Outcome<std::string>::failure(answer.error()));
        return;
      }
      vardle::bridge::completeWith<std::string>(reply, [&]() -> std::string {
        const vault_worker::Value& value = answer.get();
        // The reply must be a JSON string; anything else raises a TypeError instead of passing on
        // a bad id.
        if (!value.isJson() || !value.json().isString())
          throw vardle::TypeError("Commit reply is not a transaction id");
        return value.json().asString();
      });
    });
  };
  // Takes over the states and parents because the change set needs the transaction id, which is
  // known only once the worker has answered.
  ChangeOf<std::string> changeOf = [states = std::move(states),
                                    parents = std::move(parents)](const std::string& transactionId) {
    return vault_commands::changeSetForCommit(states, parents, transactionId);
  };
  run<std::string>(std::move(action), std::move(changeOf), std::move(operationId), std::move(done));
}

}  // namespace qavro::state
