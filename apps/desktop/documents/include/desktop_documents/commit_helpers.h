#pragma once

// The one road through which the home screen's document operations write the
// vault: one state, many states, a change on a document's single head, a
// change on the heads of many objects, and any other vault job through the
// command bus. Commits go to the vault worker through VaultAccess (and so the
// bus's listeners hear of them); the head states a batch needs are read in
// the vault worker ("state") and adopted by the loaded graph.
//
// Texts (German source texts, translated through l10n::tr, shown through
// `error`):
//   publishOnHead refuses with "Gerade nicht möglich: Ordner schreibgeschützt
//   oder Konflikt." (no writer, an operation running, a read-only vault, not
//   exactly one head); commitBatch reports a failed collect, commit or reload
//   as "Änderung nicht gespeichert: {0}" with `describe` of the failure (or
//   the text the caller names). commitState, commitMany and command report
//   nothing.
//
// Expected heads are always handed to the writer sorted.
//
// Every operation that waits takes the acting session explicitly (its saves
// act on it) and checks after every wait that the home screen is still
// shown; it stops (false) when it is not.
//
// Threads: user-interface thread only; every future settles there.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_documents/document_pipeline.h"
#include "desktop_home/acting_session.h"
#include "desktop_state/vault_commands.h"
#include "desktop_ui/time_source.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json.h"
#include "vardle_storage/people/merge_write.h"
#include "vardle_worker/clock.h"

namespace qavro::documents {

// A failure's own message ("unknown failure" for one that is not a
// std::exception), for the lines that name why a commit or a step failed.
std::string failureMessage(const std::exception_ptr& failure);

inline constexpr char kPublishRefused[] = "Gerade nicht möglich: Ordner schreibgeschützt oder Konflikt.";
inline constexpr char kChangeNotSaved[] = "Änderung nicht gespeichert: {0}";
// Entries collected between two turns of the event loop.
inline constexpr std::size_t kHeadStatesPerTurn = 20;
// How long a head state is awaited from the vault worker before it is read
// on the user-interface thread instead.
inline constexpr std::chrono::milliseconds kHeadStateWait{2000};

// The single head of an object: its revision hash and aggregate state.
struct HeadState {
  std::string revision;
  vardle::Json state;
};

// What publishOnHead ends with: whether the document's single head holds
// the changed content after the reload, and the commit's own failure when
// it raised one (a lost reply may still have landed; the caller may show it).
struct PublishOutcome {
  bool applied = false;
  std::exception_ptr commitFailure;
};

// Empty hooks do nothing or give their default.
struct CommitHooks {
  std::function<bool()> homeShown;         // default true
  std::function<bool()> operationRunning;  // the running mark
  std::function<bool()> readOnly;          // the vault's files block writes
  std::function<void(bool running)> setOperationRunning;
  std::function<void(const std::string& message)> error;    // already translated
  std::function<std::string(std::exception_ptr)> describe;  // default: what()
  std::function<void()> schedulePack;
  // Operation log lines: `operation`, `outcome` ("ok" / "not_applied"),
  // `ms`, `ids` ({"object": id}) and, after a failed commit, `code` (the
  // failure's message).
  std::function<void(const vardle::Json& line)> log;
  // Saves the open documents; true when nothing is left unsaved. Empty:
  // nothing to save.
  std::function<device::AsyncResult<bool>(const home::ActingSession& acting)> save;
  // The stopwatch and the batch's `updatedAt`.
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
};

// The change of a batch: a new state from a copy of the head's, or none to
// leave the object out.
using BatchChange = std::function<std::optional<vardle::Json>(vardle::Json state)>;

class CommitHelpers : public std::enable_shared_from_this<CommitHelpers> {
 public:
  // `vault` outlives the helpers. `bus` (for command) and `worker` (for
  // reading head states off the user-interface thread) may be null: command
  // then fails with StateError "No command bus", and head states are read
  // on the user-interface thread. Without `timers` a long collect does not
  // yield to the event loop.
  static std::shared_ptr<CommitHelpers> create(VaultAccess& vault,
                                               std::shared_ptr<state::VaultCommandBus> bus,
                                               std::shared_ptr<vault_worker::VaultWorkerCalls> worker,
                                               ui::TimeSource* timers, CommitHooks hooks);

  // One state committed with `expectedHeads` under its `id`; the
  // transaction hash. The commit's failure unchanged ("Stale aggregate
  // revision", ...); TypeError "State has no id" for a state without a text
  // id.
  device::AsyncResult<std::string> commitState(const vardle::VaultWriter& writer, vardle::Json state,
                                               std::vector<std::string> expectedHeads, std::string operation,
                                               std::optional<std::string> operationId = std::nullopt);
  // All states in one transaction, in list order; a later write of the same
  // id replaces the earlier expected heads. Failures as commitState's.
  device::AsyncResult<std::string> commitMany(const vardle::VaultWriter& writer,
                                              const std::vector<vardle::merges::MergeWrite>& writes,
                                              std::string operation,
                                              std::optional<std::string> operationId = std::nullopt);

  // Applies `change` to the document's single head and commits it on that
  // head (under the running mark), reloads and answers whether the single
  // head now holds the changed content (compared apart from `updatedAt`);
  // then arms the history packing and writes one log line. Refused (message,
  // not applied) as the header says. A change that throws, or gives no map,
  // fails the future (TypeError "Change gave no state") and nothing is
  // written. A failed reload clears the running mark and fails the future.
  device::AsyncResult<PublishOutcome> publishOnHead(const home::ActingSession& acting,
                                                    const std::string& documentId,
                                                    std::function<vardle::Json(const vardle::Json&)> change,
                                                    std::string operation);

  // Saves first, then applies `change` to a copy of each object's single
  // head state (objects without exactly one head are left out, an id named
  // again is taken once), stamps all
  // results with one `updatedAt` and commits them as one transaction on
  // their heads, then reloads. From the end of the save to the end of the
  // reload the running mark is held, so that saves and other operations
  // wait; it is cleared before the future settles. True when a batch was committed and the vault
  // reloaded. False without a message when an operation runs, the vault is
  // read-only, there is no writer, the save fails, nothing is planned, or
  // the home screen or the vault went away meanwhile.
  device::AsyncResult<bool> commitBatch(const home::ActingSession& acting, std::vector<std::string> ids,
                                        BatchChange change, std::string operation,
                                        const char* failureText = kChangeNotSaved);

  // The single heads of `ids`, in order (ids without exactly one head are
  // left out), their states loaded; yields to the event loop after every
  // kHeadStatesPerTurn entries. Empty when the vault closed or changed
  // meanwhile or the home screen went away; a state that cannot be read
  // fails the future.
  device::AsyncResult<std::vector<HeadState>> headStates(std::vector<std::string> ids);

  // Loads the state of the object's single head through the vault worker
  // when it is not loaded yet. The answer is adopted only while the same
  // vault is open and the same revision is still the object's single head,
  // and only when it is a non-empty map of that object. Never fails; with
  // `timers` it settles after kHeadStateWait at the latest (a later answer
  // is dropped).
  device::AsyncResult<void> materializeHeadOffUi(const std::string& objectId);

  // Runs `job` through the bus; its value. The listeners hear of `changed`
  // (as changed ids) with the value as transaction when it is a text. The
  // job's failure unchanged.
  template <typename T>
  device::AsyncResult<T> command(state::VaultCommandBus::Action<T> job, vardle::editor::IdSet changed);

  // Sets the running mark (saves and the other operations refuse, the
  // editors are read-only) until the last copy of the handle goes. For an
  // operation that commits the open document outside publishOnHead and
  // commitBatch and must keep edits off the head it replaces. Null (no
  // mark) without the hook.
  std::shared_ptr<void> holdRunning() { return markRunning(); }

  // Whether the loaded graph holds the transaction `transactionId` and it
  // lists a revision with the hash `headRevision`. False for no id, no
  // graph, or no such transaction or revision.
  bool writtenBy(const std::optional<std::string>& transactionId, const std::string& headRevision) const;

 private:
  struct Collect;
  struct Batch;
  std::shared_ptr<void> markRunning();
  struct PublishRun;
  CommitHelpers(VaultAccess& vault, std::shared_ptr<state::VaultCommandBus> bus,
                std::shared_ptr<vault_worker::VaultWorkerCalls> worker, ui::TimeSource* timers,
                CommitHooks hooks);

  bool homeShown() const;
  void error(const char* text, const std::exception_ptr& failure) const;
  std::int64_t elapsedMs(vardle::worker::TimePoint since) const;
  device::AsyncResult<std::string> commitParents(const vardle::VaultWriter& writer, std::string operation,
                                                 vardle::Json parents, vardle::JsonArray states,
                                                 std::optional<std::string> operationId);
  void collectStep(const std::shared_ptr<Collect>& collect);
  void plan(const std::shared_ptr<Batch>& batch, const std::vector<HeadState>& heads);
  void commitPlanned(const std::shared_ptr<Batch>& batch);
  void publishJudged(const std::shared_ptr<PublishRun>& run);

  VaultAccess& vault_;
  std::shared_ptr<state::VaultCommandBus> bus_;
  std::shared_ptr<vault_worker::VaultWorkerCalls> worker_;
  ui::TimeSource* timers_;
  CommitHooks hooks_;
};

template <typename T>
device::AsyncResult<T> CommitHelpers::command(state::VaultCommandBus::Action<T> job,
                                              vardle::editor::IdSet changed) {
  if (!bus_)
    return device::AsyncResult<T>::failed(std::make_exception_ptr(vardle::StateError("No command bus")));
  device::AsyncPromise<T> promise;
  auto changeOf = [changed = std::move(changed)](const T& value) {
    std::optional<std::string> transaction;
    if constexpr (std::is_convertible_v<const T&, std::string>) transaction = std::string(value);
    return state::ChangeSet(std::move(transaction), {}, changed, {});
  };
  bus_->run<T>(std::move(job), std::move(changeOf), std::nullopt,
               [promise](state::CommandResult<T> result) mutable {
                 if (!result.ok()) return promise.fail(result.cause());
                 promise.complete(result.value());
               });
  return promise.result();
}

}  // namespace qavro::documents
