#pragma once

// The vault command bus: the single door through which the screens change a
// vault. A screen hands it a ready-made asynchronous action (`run`) or the
// parts of a commit (`commit`) and gets back a CommandResult. After every
// successful command the bus works out which objects it touched and tells its
// change listeners. The bus writes no file itself: a commit is a request to
// the vault worker, whose writer stages, verifies and publishes it.
//
// Threads: the bus lives on the user-interface thread. `run` may be called
// again while an earlier call still waits; calls complete independently.
// Ordering of commits is the worker's and the save pipeline's.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_state/command_result.h"
#include "desktop_state/container.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/json.h"
#include "vardle_editor_core/transaction.h"
#include "vardle_platform_bridge/outcome.h"

namespace vardle {
class VaultWriter;
}

namespace qavro::state {

// The objects one vault command touched, each id once, in order of first
// appearance, and the transaction it wrote: the editor's change set, there
// with object ids and the transaction.
using vardle::editor::ChangeSet;

namespace vault_commands {

// The change set of a commit: each state on its own is removed when its
// `deletedAt` is set (not null), else inserted when `parents` has no entry or
// an empty list for its id, else changed. TypeError when a state's `id` is
// not text or `parents` is neither an object nor null.
ChangeSet changeSetForCommit(const vardle::JsonArray& states, const vardle::Json& parents,
                             const std::string& transactionId);

}  // namespace vault_commands

class VaultCommandBus {
 public:
  using Listener = std::function<void(const ChangeSet&)>;
  using ListenerId = std::uint64_t;
  // Told of a change listener's failure (or of a change set that could not be
  // computed) after a command that succeeded.
  using ListenerFailureSink = std::function<void(std::exception_ptr)>;

  template <typename T>
  using Action = std::function<void(vardle::bridge::Done<T>)>;
  template <typename T>
  using ChangeOf = std::function<ChangeSet(const T&)>;
  template <typename T>
  using Completion = std::function<void(CommandResult<T>)>;

  // `worker` must not be null (in the application it is the vault worker's
  // client on the user-interface loop); without a failure sink, listener
  // failures are dropped.
  explicit VaultCommandBus(std::shared_ptr<vault_worker::VaultWorkerCalls> worker,
                           ListenerFailureSink listenerFailures = {});

  ListenerId addListener(Listener listener);
  // Removing a listener during a notification takes effect from the next
  // command on.
  void removeListener(ListenerId id);

  // Starts `action` and completes `done` with its result:
  //   - a failure (an action that throws or reports a failure) becomes
  //     CommandFailed: the thrown VaultError itself, or the classification of
  //     what was thrown carrying `operationId`; no listener is called;
  //   - a success computes changeOf(value) once and calls a snapshot of the
  //     listeners in order with it, then completes with CommandSucceeded.
  // A listener that throws does not turn the success into a failure (the
  // caller would retry a commit that is already published): its failure goes
  // to the failure sink and the remaining listeners still run. The same holds
  // for a change set that cannot be computed.
  template <typename T>
  void run(Action<T> action, ChangeOf<T> changeOf, std::optional<std::string> operationId,
           Completion<T> done) const;

  // Sends the worker command "commit" with [a copy of the writer, states,
  // parents (null for none), operation, operation id or null] and completes
  // with the id the worker answers: the written transaction's hash. The
  // writer travels whole: the worker keeps the first copy of each (folder,
  // replica) as its own writer, with its clock, id source and hooks. Failures
  // arrive rebuilt on this side, a file-system failure with its errno, so a
  // full disk is classified as such. A reply that is not text fails with
  // TypeError "Commit reply is not a transaction id", classified like any
  // failure.
  void commit(const vardle::VaultWriter& writer, std::string operation, vardle::Json parents,
              vardle::JsonArray states, std::optional<std::string> operationId,
              Completion<std::string> done) const;

 private:
  // What a command still waiting for its action needs of the bus; shared so
  // that a late completion finds it even after the bus is gone.
  struct Listeners {
    ListenerFailureSink failures;
    std::vector<std::pair<ListenerId, Listener>> entries;
    ListenerId nextId = 1;
    void notify(const std::function<ChangeSet()>& changeSet) const;
  };
  static vardle::VaultError classify(const std::exception_ptr& cause,
                                     const std::optional<std::string>& operationId);

  std::shared_ptr<vault_worker::VaultWorkerCalls> worker_;
  std::shared_ptr<Listeners> listeners_;
};

namespace vault_commands {
// The bus of the open application; the application root overrides it with the
// bus bound to its vault worker. Without an override, reading it fails with
// StateError "vaultCommandBusProvider must be overridden".
extern const Provider<std::shared_ptr<VaultCommandBus>> vaultCommandBusProvider;
}  // namespace vault_commands

template <typename T>
void VaultCommandBus::run(Action<T> action, ChangeOf<T> changeOf, std::optional<std::string> operationId,
                          Completion<T> done) const {
  auto completed = std::make_shared<bool>(false);
  auto finish = [listeners = listeners_, changeOf = std::move(changeOf), operationId, completed,
                 done = std::move(done)](vardle::bridge::Outcome<T> outcome) {
    if (*completed) return;  // an action that reports twice is heard once
    *completed = true;
    if (!outcome.ok()) {
      if (done) done(CommandResult<T>::failed(classify(outcome.error(), operationId), outcome.error()));
      return;
    }
    T value = std::move(outcome).get();
    listeners->notify([&] { return changeOf(value); });
    if (done) done(CommandResult<T>::succeeded(std::move(value)));
  };
  try {
    action(finish);
  } catch (...) {
    finish(vardle::bridge::Outcome<T>::failure(std::current_exception()));
  }
}

}  // namespace qavro::state
