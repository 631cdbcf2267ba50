#pragma once

// The worker side of the vault worker: one long-lived thread that owns the
// heavy work on open vaults (commits, revision graphs and their projections,
// read models, graph facts, reminders, index upkeep) and keeps its caches in
// its own memory between requests.
//
// Requests are checked in arrival order as they come in: protocol 1 schedules
// the request's job on the queue at the command's priority (see priorityOf);
// any other protocol is answered at once, unqueued, with
// ("StateError", "Unsupported worker protocol") and waited 0. Jobs run one at
// a time; each answers exactly once: (id, true, payload, waited) or
// (id, false, [type name, message], waited). A command without a handler
// fails with StateError "Unknown vault worker command". A failing job never
// stops the queue.
//
// `waited` is taken from the arrival stamp of the request port, so time spent
// behind a long job of this thread counts as queueing.
//
// Threads: everything here runs on the worker's loop; the tables need no lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop_vault_worker/protocol.h"
#include "desktop_vault_worker/vault_writes.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_queue.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/ports.h"

namespace vardle {
class VaultGraph;
class VaultGraphMemo;
}  // namespace vardle

namespace qavro::vault_worker {

class VaultWorkerState;

// Reports a command's outcome; call it once.
using CommandDone = std::function<void(vardle::worker::Outcome<Value>)>;
// A command's handler; runs as a job of the queue and may finish later.
using CommandHandler = std::function<void(VaultWorkerState& worker, Arguments arguments, CommandDone done)>;
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// A handler whose payload is ready when it returns.
CommandHandler syncCommand(
    std::function<Value(VaultWorkerState& worker, const Arguments& arguments)> handler);

// The commands this build answers: "commit", "state", "graph", "graphFacts", "reminders"
// (reminder_command.h), "weekReview" (week_review_command.h) and "forget"
// (graph_command.h), "indexCheck", "warmIndex" and "index" (index_commands.h,
// reading no PDF attachments), "historyMarks", "historyRows" and
// "historyDiff" (history_commands.h). The other commands
// of the protocol join the table with their subsystems; until then they are
// queued at their priority and answered as unknown.
// The graph commands read and write through `files`.
CommandTable standardCommands(const vardle::SharedFileSystem& files);

struct VaultWorkerOptions {
  // Every file the worker's own commands read or write (graph projections and
  // their caches) goes through it; required. Writers carry their own.
  vardle::SharedFileSystem files;
  // The worker loop's clock (queue waits are measured on it).
  std::shared_ptr<const vardle::worker::Clock> clock = vardle::worker::systemClock();
  // Runs on the worker thread before the request port is sent; a failure
  // fails the start.
  std::function<void(vardle::worker::EventLoop& loop)> onStart;
  // Adds or replaces commands.
  std::function<void(CommandTable&)> extendCommands;
};

// The worker's memory, kept until the worker ends.
class VaultWorkerState {
 public:
  VaultWorkerState(vardle::worker::Executor loop, CommandTable commands);

  // The vault's memo, created empty on first use. Writer and graph commands
  // of one vault path share it.
  std::shared_ptr<vardle::VaultGraphMemo> memoFor(const std::string& vaultPath);
  // The vault's memo, or null when it has none (never creates one).
  std::shared_ptr<vardle::VaultGraphMemo> existingMemo(const std::string& vaultPath) const;
  // The cached writer of the received writer's (folder, replica), with the
  // folder's memo attached, opening its graphs as the folder's "graph"
  // command last did (plain opens before the first).
  vardle::VaultWriter& writerFor(vardle::VaultWriter received);
  // How the "graph" command opens the vault; the writers of the vault open
  // the same way, so that the two continue each other's opens in the memo.
  void rememberGraphOpens(const std::string& vaultPath, vardle::VaultGraphOpenSettings settings);
  // The vault's cached writer when it has exactly one (the "graph" command
  // opens through it); null otherwise.
  const vardle::VaultWriter* soleWriterOf(const std::string& vaultPath) const {
    return writers_.soleWriterOf(vaultPath);
  }
  // The graph of the vault's last "graph" command, or null.
  std::shared_ptr<vardle::VaultGraph> graphOf(const std::string& vaultPath) const;
  void rememberGraph(const std::string& vaultPath, std::shared_ptr<vardle::VaultGraph> graph);
  // Drops the vault's memo, graph and writers (of every replica); a longer
  // path that merely begins with `vaultPath` keeps its own.
  void forgetVault(const std::string& vaultPath);

  // Puts a job on the worker's queue.
  void schedule(int priority, vardle::worker::JobQueue::Job job) {
    queue_.schedule(priority, std::move(job));
  }

  // The request check of one arriving request.
  void accept(Request request, vardle::worker::TimePoint arrivedAt,
              const vardle::worker::SendPort<ToClient>& client);

 private:
  void runRequest(Request request, vardle::worker::TimePoint arrivedAt,
                  vardle::worker::SendPort<ToClient> client, vardle::worker::JobQueue::Finish finish);

  vardle::worker::Executor loop_;
  CommandTable commands_;
  vardle::worker::JobQueue queue_;
  std::unordered_map<std::string, std::shared_ptr<vardle::VaultGraphMemo>> memos_;
  std::unordered_map<std::string, std::shared_ptr<vardle::VaultGraph>> graphs_;
  std::unordered_map<std::string, vardle::VaultGraphOpenSettings> graphOpens_;
  WriterCache writers_;
};

// The worker's entry: opens the request port, sends it to `client` as the
// first message, and leaves the loop serving requests.
void vaultWorkerMain(vardle::worker::EventLoop& loop, vardle::worker::SendPort<ToClient> client,
                     const VaultWorkerOptions& options);

}  // namespace qavro::vault_worker
