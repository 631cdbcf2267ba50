/*
 * Runs the worker side: requests arrive on a port, pass the protocol check, go through a job queue
 * by priority and are dispatched by command name, with at most one answer each. VaultWorkerState
 * holds what handlers share, namely memos, graphs, graph-open settings and writers, and keeps it
 * between requests until forgetVault. vaultWorkerMain ties this together and hands out the request
 * port last.
 */
#include "desktop_vault_worker/vault_worker_service.h"

#include <chrono>
#include <utility>

#include "vardle_storage/graph/vault_graph_memo.h"

namespace qavro::vault_worker {

using vardle::worker::Outcome;

CommandHandler syncCommand(std::function<Value(VaultWorkerState&, const Arguments&)> handler) {
  return [handler = std::move(handler)](VaultWorkerState& worker, Arguments arguments, CommandDone done) {
    done(vardle::worker::captureOutcome([&] { return handler(worker, arguments); }));
  };
}

VaultWorkerState::VaultWorkerState(vardle::worker::Executor loop, CommandTable commands)
    : loop_(loop), commands_(std::move(commands)), queue_(std::move(loop)) {}

std::shared_ptr<vardle::VaultGraphMemo> VaultWorkerState::memoFor(const std::string& vaultPath) {
  // Indexing inserts a null entry for a new vault, which is then filled; existingMemo looks up
  // without creating one.
  auto& memo = memos_[vaultPath];
  if (!memo) memo = std::make_shared<vardle::VaultGraphMemo>();
  return memo;
}

std::shared_ptr<vardle::VaultGraphMemo> VaultWorkerState::existingMemo(const std::string& vaultPath) const {
  const auto found = memos_.find(vaultPath);
  return found == memos_.end() ? nullptr : found->second;
}

// Drops the vault's entries together; the writers go too because they were built with its memo. A
// graph or memo still shared elsewhere lives on until its last holder lets go.
void VaultWorkerState::forgetVault(const std::string& vaultPath) {
  memos_.erase(vaultPath);
  graphs_.erase(vaultPath);
  graphOpens_.erase(vaultPath);
  writers_.forgetVault(vaultPath);
}

vardle::VaultWriter& VaultWorkerState::writerFor(vardle::VaultWriter received) {
  // Memo and settings are looked up by directory before received is moved away. A vault without
  // remembered settings gets the defaults, and settings remembered later reach the cached writer
  // on the next call here.
  auto memo = memoFor(received.vaultDirectory());
  const auto opens = graphOpens_.find(received.vaultDirectory());
  return writers_.writerFor(std::move(received), std::move(memo),
                            opens == graphOpens_.end() ? vardle::VaultGraphOpenSettings{} : opens->second);
}

void VaultWorkerState::rememberGraphOpens(const std::string& vaultPath,
                                          vardle::VaultGraphOpenSettings settings) {
  graphOpens_.insert_or_assign(vaultPath, std::move(settings));
}

std::shared_ptr<vardle::VaultGraph> VaultWorkerState::graphOf(const std::string& vaultPath) const {
  const auto found = graphs_.find(vaultPath);
  return found == graphs_.end() ? nullptr : found->second;
}

void VaultWorkerState::rememberGraph(const std::string& vaultPath,
                                     std::shared_ptr<vardle::VaultGraph> graph) {
  graphs_[vaultPath] = std::move(graph);
}

void VaultWorkerState::accept(Request request, vardle::worker::TimePoint arrivedAt,
                              const vardle::worker::SendPort<ToClient>& client) {
  if (request.protocol != kProtocol) {
    // Answered at once without entering the queue, so the wait is 0.
    client.send(Reply{request.id, false,
                      failurePair(std::make_exception_ptr(vardle::StateError(kUnsupportedProtocol))), 0});
    return;
  }
  const int priority = priorityOf(request.command);
  queue_.schedule(priority, [this, request = std::move(request), arrivedAt,
                             client](vardle::worker::JobQueue::Finish finish) mutable {
    runRequest(std::move(request), arrivedAt, std::move(client), std::move(finish));
  });
}

void VaultWorkerState::runRequest(Request request, vardle::worker::TimePoint arrivedAt,
                                  vardle::worker::SendPort<ToClient> client,
                                  vardle::worker::JobQueue::Finish finish) {
  // Time from arrival to the start of the job, without the run itself: arriving at 100 ms and
  // starting at 350 ms gives 250.
  const std::int64_t waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now() - arrivedAt).count();
  const std::int64_t id = request.id;
  // Shared by all copies of done: if a handler answers and then throws, done is called twice, and
  // the second call neither sends nor finishes the job again.
  auto answered = std::make_shared<bool>(false);
  CommandDone done = [id, waited, client, finish, answered](Outcome<Value> outcome) {
    if (std::exchange(*answered, true)) return;  // a job answers once
    if (outcome.ok())
      client.send(Reply{id, true, std::move(outcome).get(), waited});
    else
      client.send(Reply{id, false, failurePair(outcome.error()), waited});
    // Comes with the answer, so a handler that replies later keeps its job open until then.
    finish();
  };
  const auto handler = commands_.find(request.command);
  if (handler == commands_.end()) {
    done(Outcome<Value>::failure(std::make_exception_ptr(vardle::StateError(kUnknownCommand))));
    return;
  }
  try {
    handler->second(*this, std::move(request.arguments), done);
  } catch (...) {
    done(Outcome<Value>::failure(std::current_exception()));
  }
}

void vaultWorkerMain(vardle::worker::EventLoop& loop, vardle::worker::SendPort<ToClient> client,
                     const VaultWorkerOptions& options) {
  if (options.onStart) options.onStart(loop);
  CommandTable commands = standardCommands(options.files);
  if (options.extendCommands) options.extendCommands(commands);
  auto state = std::make_shared<VaultWorkerState>(loop.executor(), std::move(commands));
  auto requests = std::make_shared<vardle::worker::ReceivePort<Request>>(loop.executor());
  // The listener holds a bare pointer to the state, which the loop keeps alive.
  requests->listenWithArrival(
      [state = state.get(), client](Request request, vardle::worker::TimePoint arrivedAt) {
        state->accept(std::move(request), arrivedAt, client);
      });
  // The port closes before the state goes.
  loop.adopt(state);
  loop.adopt(requests);
  // Sent once the listener is in place, since the client holds its calls back until this port
  // arrives.
  client.send(requests->sendPort());
}

}  // namespace qavro::vault_worker
