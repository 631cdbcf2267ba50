#pragma once

// The client of the vault worker, living on the user interface's loop. The
// application keeps one for its lifetime.
//
// `call` sends (1, id, command, arguments) and completes `done` on the
// client's loop with the reply's payload, or with the failure rebuilt from
// its wire form (FormatError, FileSystemError without path but with its
// errno when one came along, StateError, PlainError). Ids count up from 0 in
// the order requests are sent.
//
// The worker starts with the first call; calls made meanwhile wait for it and
// are sent in call order. A failed start fails the calls that waited for it,
// and the next call tries again. When the worker thread ends, every pending
// call fails (with the failure that ended it, else StateError "Vault worker
// ended") and the next call starts a new worker.
//
// Every reply records its `waitedMs` under its command (`lastWaitMs`); a wait
// above 1000 ms calls the slow-wait hook with the command and the wait. A
// reply whose id is not pending is dropped after that.
//
// Threads: every member runs on the client's loop. Destroying the client
// stops the worker and joins it; calls still pending are dropped unanswered.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_vault_worker/protocol.h"
#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/outcome.h"
#include "vardle_worker/worker.h"

namespace qavro::vault_worker {

// The slow-wait hook fires for waits above this many milliseconds.
inline constexpr std::int64_t kSlowWaitMs = 1000;

// What a caller needs of the vault worker: send one command with its
// arguments and hear, once, on the caller's loop, the reply's payload or the
// failure rebuilt on this side. VaultWorkerClient is the real one; screens
// and their logic take this interface so that tests can answer by hand.
class VaultWorkerCalls {
 public:
  using Callback = std::function<void(vardle::worker::Outcome<Value>)>;
  virtual ~VaultWorkerCalls() = default;
  virtual void call(std::string command, Arguments arguments, Callback done) = 0;
};

class VaultWorkerClient final : public VaultWorkerCalls {
 public:
  using SlowWaitHook = std::function<void(const std::string& command, std::int64_t waitedMs)>;

  // `loop` is the client's loop (where replies are handled and `done` runs).
  VaultWorkerClient(vardle::worker::Executor loop, VaultWorkerOptions options);
  ~VaultWorkerClient();
  VaultWorkerClient(const VaultWorkerClient&) = delete;
  VaultWorkerClient& operator=(const VaultWorkerClient&) = delete;

  void call(std::string command, Arguments arguments, Callback done) override;

  void setOnSlowWait(SlowWaitHook hook) { onSlowWait_ = std::move(hook); }
  // The `waitedMs` of the command's last reply; -1 when none arrived.
  std::int64_t lastWaitMs(std::string_view command) const;

 private:
  struct Waiting {
    std::string command;
    Arguments arguments;
    Callback done;
  };

  void start();
  void send(Waiting call);
  void receive(ToClient message);
  void onReply(Reply reply);
  void onEnded(std::exception_ptr failure);
  void failAll(const std::exception_ptr& failure);

  vardle::worker::Executor loop_;
  VaultWorkerOptions options_;
  std::unique_ptr<vardle::worker::ReceivePort<ToClient>> replies_;
  std::unique_ptr<vardle::worker::Worker> worker_;
  std::optional<vardle::worker::SendPort<Request>> requestPort_;
  std::deque<Waiting> waitingForStart_;
  std::int64_t nextId_ = 0;
  std::map<std::int64_t, Callback> pending_;
  std::unordered_map<std::int64_t, std::string> commandById_;
  std::map<std::string, std::int64_t, std::less<>> lastWaitMs_;
  SlowWaitHook onSlowWait_;
};

// The arguments of "commit", always five: a memo-free copy of `writer`, the
// states, the expected heads, the operation kind and the operation id (null
// when none). The first commit of a (folder, replica) pair puts the copy in
// the worker's cache; its clock, id source and hooks then run on the worker
// thread.
Arguments commitArguments(const vardle::VaultWriter& writer, const std::vector<Json>& states,
                          const vardle::VaultWriter::ExpectedHeads& expectedHeads,
                          std::string_view operationKind,
                          std::optional<std::string> operationId = std::nullopt);
// The same from JSON forms: `expectedHeads` maps object ids to lists of
// revision hashes; null stands for no entries.
Arguments commitArgumentsFromJson(const vardle::VaultWriter& writer, vardle::JsonArray states,
                                  Json expectedHeads, std::string_view operationKind,
                                  std::optional<std::string> operationId = std::nullopt);

}  // namespace qavro::vault_worker
