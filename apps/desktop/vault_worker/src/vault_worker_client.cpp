/*
 * Runs the calling side of the vault worker: call sends or queues a command, and its callback
 * receives the outcome. The first call starts the worker; calls then wait until the worker
 * delivers its request port, and go out in order under fresh ids. Replies are matched to callbacks
 * by id. When the worker ends or fails to start, all outstanding calls fail and the client is back
 * in its unstarted state, so the next call starts a new worker.
 */
#include "desktop_vault_worker/vault_worker_client.h"

#include <utility>

namespace qavro::vault_worker {

using vardle::worker::Outcome;

VaultWorkerClient::VaultWorkerClient(vardle::worker::Executor loop, VaultWorkerOptions options)
    : loop_(std::move(loop)), options_(std::move(options)) {}

// Closes the port before the worker goes, since the listener captures this. Callbacks still
// outstanding are dropped without being called.
VaultWorkerClient::~VaultWorkerClient() {
  if (replies_) replies_->close();
  worker_.reset();
}

void VaultWorkerClient::call(std::string command, Arguments arguments, Callback done) {
  Waiting call{std::move(command), std::move(arguments), std::move(done)};
  if (requestPort_) {
    send(std::move(call));
    return;
  }
  // Queued before start, so that a start that throws fails this call too; the callback then runs
  // before call returns.
  waitingForStart_.push_back(std::move(call));
  if (!worker_) start();
}

std::int64_t VaultWorkerClient::lastWaitMs(std::string_view command) const {
  const auto found = lastWaitMs_.find(command);
  return found == lastWaitMs_.end() ? -1 : found->second;
}

void VaultWorkerClient::start() {
  // A fresh port per start: messages of an ended worker never reach the next.
  replies_ = std::make_unique<vardle::worker::ReceivePort<ToClient>>(loop_);
  replies_->listen([this](ToClient message) { receive(std::move(message)); });
  auto toClient = replies_->sendPort();
  try {
    worker_ = std::make_unique<vardle::worker::Worker>(
        [toClient, options = options_](vardle::worker::EventLoop& loop) {
          vaultWorkerMain(loop, toClient, options);
        },
        [toClient](std::exception_ptr failure) { toClient.send(WorkerEnded{failure}); }, options_.clock);
  } catch (...) {
    const auto failure = std::current_exception();
    replies_.reset();
    failAll(failure);
  }
}

void VaultWorkerClient::send(Waiting call) {
  const std::int64_t id = nextId_++;
  // Both maps are filled before sending, so a reply finds its callback and its command name.
  pending_.emplace(id, std::move(call.done));
  commandById_.emplace(id, call.command);
  requestPort_->send(Request{kProtocol, id, std::move(call.command), std::move(call.arguments)});
}

void VaultWorkerClient::receive(ToClient message) {
  if (auto* port = std::get_if<vardle::worker::SendPort<Request>>(&message)) {
    requestPort_ = std::move(*port);
    // requestPort_ is set first because send uses it.
    auto waiting = std::exchange(waitingForStart_, {});
    for (auto& call : waiting)
      send(std::move(call));
  } else if (auto* reply = std::get_if<Reply>(&message)) {
    onReply(std::move(*reply));
  } else {
    onEnded(std::get<WorkerEnded>(message).failure);
  }
}

void VaultWorkerClient::onReply(Reply reply) {
  Callback done;
  if (const auto found = pending_.find(reply.id); found != pending_.end()) {
    // The callback leaves the map before it runs, so it may issue new calls. A reply with an
    // unknown id finds no callback and is ignored.
    done = std::move(found->second);
    pending_.erase(found);
  }
  if (const auto found = commandById_.find(reply.id); found != commandById_.end()) {
    const std::string command = std::move(found->second);
    commandById_.erase(found);
    lastWaitMs_[command] = reply.waitedMs;
    if (reply.waitedMs > kSlowWaitMs && onSlowWait_) onSlowWait_(command, reply.waitedMs);
  }
  if (!done) return;
  if (reply.ok)
    done(Outcome<Value>::success(std::move(reply.payload)));
  else
    done(Outcome<Value>::failure(rebuildFailure(reply.payload.json())));
}

void VaultWorkerClient::onEnded(std::exception_ptr failure) {
  // The thread has ended or is about to; joining it is immediate.
  worker_.reset();
  replies_.reset();
  requestPort_.reset();
  failAll(failure ? failure : std::make_exception_ptr(vardle::StateError(kWorkerEnded)));
}

void VaultWorkerClient::failAll(const std::exception_ptr& failure) {
  // The lists are emptied before callbacks run, so a call made from a callback joins a fresh list
  // instead of changing the one being walked. Calls already sent fail before those still waiting.
  auto pending = std::exchange(pending_, {});
  auto waiting = std::exchange(waitingForStart_, {});
  commandById_.clear();
  for (auto& [id, done] : pending)
    done(Outcome<Value>::failure(failure));
  for (auto& call : waiting)
    call.done(Outcome<Value>::failure(failure));
}

Arguments commitArguments(const vardle::VaultWriter& writer, const std::vector<Json>& states,
                          const vardle::VaultWriter::ExpectedHeads& expectedHeads,
                          std::string_view operationKind, std::optional<std::string> operationId) {
  // Turns the heads into JSON: an object id with hashes h1 and h2 becomes that id mapped to ["h1",
  // "h2"].
  vardle::JsonObject heads;
  for (const auto& [objectId, hashes] : expectedHeads) {
    vardle::JsonArray list;
    for (const auto& hash : hashes)
      list.emplace_back(hash);
    heads.set(objectId, Json(std::move(list)));
  }
  return commitArgumentsFromJson(writer, vardle::JsonArray(states.begin(), states.end()),
                                 Json(std::move(heads)), operationKind, std::move(operationId));
}

Arguments commitArgumentsFromJson(const vardle::VaultWriter& writer, vardle::JsonArray states,
                                  Json expectedHeads, std::string_view operationKind,
                                  std::optional<std::string> operationId) {
  if (expectedHeads.isNull()) expectedHeads = Json::object();
  // The writer travels without its memo, because the worker attaches its own.
  return Arguments{Value::of(transferableWriter(writer)), Json(std::move(states)), std::move(expectedHeads),
                   Json(operationKind), operationId ? Json(std::move(*operationId)) : Json()};
}

}  // namespace qavro::vault_worker
