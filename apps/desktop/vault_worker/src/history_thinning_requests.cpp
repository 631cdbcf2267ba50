/*
 * Runs history thinning and replica retirement as background jobs that answer through a reply
 * port. A request carries five elements: the command, vault path, local state path, replica id,
 * and either the retention days or the replica to retire. `requestHistoryThinning` sends it to the
 * service's port or, without a port, starts the job directly; both ways lead to
 * `serveHistoryThinningRequest` on a job thread. The requester's callback gets the reply or, once
 * the time limit passes, an error, whichever comes first.
 */
#include "desktop_vault_worker/history_thinning_requests.h"

#include <memory>
#include <system_error>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/history/thinning_run.h"
#include "vardle_storage/vault_error.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::vault_worker {
namespace {

using vardle::Json;
using vardle::history_thinning::ThinningSources;

Json errorReply(std::string_view type) { return Json::object({{"status", "error"}, {"type", type}}); }

// The result refers into the request, which must therefore outlive it. An index past the end makes
// `at` throw.
const std::string& stringAt(const ThinningRequest& request, std::size_t index) {
  const Json& element = request.elements.at(index);
  if (!element.isString())
    throw vardle::TypeError("Thinning request element " + std::to_string(index) + " is no string");
  return element.asString();
}

std::int64_t integerAt(const ThinningRequest& request, std::size_t index) {
  const Json& element = request.elements.at(index);
  if (!element.isInt())
    throw vardle::TypeError("Thinning request element " + std::to_string(index) + " is no integer");
  return element.asInt();
}

// The writer of the request's vault through the per-device folder it names,
// which must be bound to the replica it names.
vardle::VaultWriter requestWriter(const std::string& vaultPath, const std::string& localStatePath,
                                  const std::string& replicaId, const ThinningSources& sources) {
  vardle::VaultWriter writer =
      vardle::VaultWriter::open(vaultPath, localStatePath, {.fileSystem = sources.fileSystem});
  // Checked before `runJob` begins its transaction, so a mismatch ends the job with none begun.
  if (writer.replicaId() != replicaId) throw vardle::ArgumentError("Thinning request names another replica");
  return writer;
}

// The reply type of a failed job: storage failures by their kind, others by
// their type name.
std::string failureType(const std::exception_ptr& failure) {
  // Rethrowing lets the catch clauses sort the failure by type. They are tried from the top, so a
  // derived type must stand before its base.
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::VaultError& error) {
    return "VaultError." + std::string(vardle::vaultErrorKindName(error.kind()));
  } catch (const vardle::FileSystemError& error) {
    // File system errors are classified first, so they reach the requester with the same
    // "VaultError." prefix as vault errors.
    return "VaultError." +
           std::string(vardle::vaultErrorKindName(vardle::vault_error::classifyVaultError(error).kind()));
  } catch (const vardle::Error& error) {
    return std::string(error.typeName());
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "unknown";
  }
}

Json runJob(const ThinningRequest& request, const ThinningSources& sources) {
  const std::string& command = stringAt(request, 0);
  // An unknown command is answered before any path is read or the vault is opened.
  if (command != "run" && command != "retire") return errorReply("unknown");
  const std::string& vaultPath = stringAt(request, 1);
  const std::string& localStatePath = stringAt(request, 2);
  const std::string& replicaId = stringAt(request, 3);
  // Declared before the transaction so that it is destroyed after it.
  vardle::VaultWriter writer = requestWriter(vaultPath, localStatePath, replicaId, sources);
  vardle::WriteTransaction transaction = writer.beginWrite();
  if (command == "run") {
    // The command decides the type of element 4: `run` needs an integer, `retire` a string. A
    // `run` with "30" as a string throws and ends in an error reply.
    const std::int64_t retentionDays = integerAt(request, 4);
    return vardle::thinning_run::runHistoryThinning(transaction, retentionDays, sources);
  }
  const std::string& retiredId = stringAt(request, 4);
  vardle::thinning_run::retireReplica(transaction, retiredId, sources);
  return Json::object({{"status", "retired"}});
}

bool wellFormed(const ThinningRequest& request) {
  return request.elements.size() == 5 && static_cast<bool>(request.replyTo);
}

}  // namespace

void serveHistoryThinningRequest(const ThinningRequest& request, const ThinningSources& sources) {
  // Thrown instead of replied, as there is no port to reply through.
  if (!request.replyTo) throw vardle::ArgumentError("Thinning request has no reply port");
  Json reply;
  try {
    if (request.elements.size() != 5) throw vardle::TypeError("Thinning request needs six elements");
    reply = runJob(request, sources);
  } catch (...) {
    // A failed job still produces a reply, so the requester need not wait for its time limit.
    reply = errorReply(failureType(std::current_exception()));
  }
  request.replyTo.send(std::move(reply));
}

void startHistoryThinningJob(ThinningRequest request, const ThinningSources& sources,
                             vardle::worker::JobThreads& threads) {
  // Taken before `request` moves into the job, because the handler below needs a port when no
  // thread could be started.
  const ThinningReplyPort replyTo = request.replyTo;
  try {
    // `sources` is captured by copy, since the job can run on after this function has returned.
    threads.start(
        [request = std::move(request), sources]() {
          try {
            serveHistoryThinningRequest(request, sources);
          } catch (...) {
            // The worker's failure notice: not a map.
            request.replyTo.send(Json());
          }
        },
        "qavro-thinning");
  } catch (const std::system_error&) {
    replyTo.send(errorReply("spawn"));
  }
}

bool startHistoryThinningService(vardle::worker::EventLoop& loop, vardle::worker::PortRegistry& registry,
                                 const ThinningSources& sources, vardle::worker::JobThreads& threads) {
  auto requests = std::make_shared<vardle::worker::ReceivePort<ThinningRequest>>(loop.executor());
  // A failed registration returns before the port listens or is handed to the loop.
  if (!registry.registerPort(kHistoryThinningPort, requests->sendPort())) return false;
  // `threads` is captured by reference and must outlive the listening port; `sources` is copied.
  requests->listen([sources, &threads](ThinningRequest request) {
    // A malformed request is dropped without a reply.
    if (wellFormed(request)) startHistoryThinningJob(std::move(request), sources, threads);
  });
  loop.adopt(requests);
  return true;
}

void requestHistoryThinning(vardle::worker::EventLoop& loop, const std::optional<ThinningRequestPort>& port,
                            const std::string& command, const std::string& vaultPath,
                            const std::string& localStatePath, const std::string& replicaId,
                            const Json& retentionOrRetiredId, std::function<void(Json)> done,
                            vardle::worker::Duration timeLimit, const ThinningSources& sources,
                            vardle::worker::JobThreads& threads) {
  // The reply port, the time limit and `done` live together until the first
  // of reply and time limit.
  struct Pending {
    explicit Pending(vardle::worker::Executor loop) : replies(std::move(loop)) {}
    vardle::worker::ReceivePort<Json> replies;
    // Also the mark of an open request: once it is empty, the request is finished.
    std::function<void(Json)> done;
    vardle::worker::TimerId timer = 0;
  };
  auto pending = std::make_shared<Pending>(loop.executor());
  pending->done = std::move(done);
  const auto finish = [&loop](const std::shared_ptr<Pending>& state, Json reply) {
    // The later of reply and time limit finds `done` empty and stops here, so the callback runs at
    // most once.
    if (!state->done) return;
    state->replies.close();
    loop.cancelTimer(state->timer);
    // Moved out and cleared before the call, because a moved-from `std::function` is not sure to
    // be empty, and the check above relies on that.
    auto call = std::move(state->done);
    state->done = nullptr;
    // A reply that is no object becomes "crash". This covers both the job's failure notice and the
    // empty value the timer passes.
    call(reply.isObject() ? std::move(reply) : errorReply("crash"));
  };

  ThinningRequest request{
      {Json(command), Json(vaultPath), Json(localStatePath), Json(replicaId), retentionOrRetiredId},
      pending->replies.sendPort()};
  // The timer task holds the pending request; the listener only looks it up.
  const std::weak_ptr<Pending> weak = pending;
  pending->replies.listen([weak, finish](Json reply) {
    if (auto state = weak.lock()) finish(state, std::move(reply));
  });
  if (port) {
    // When the port refuses the request, the caller gets an exception and `done` is not called.
    if (!port->send(std::move(request))) {
      pending->replies.close();
      throw vardle::StateError("History thinning service is not running");
    }
  } else {
    startHistoryThinningJob(std::move(request), sources, threads);
  }
  // Set only after the request is on its way, so the exception above leaves no timer behind.
  pending->timer = loop.postAfter(timeLimit, [pending, finish] { finish(pending, Json()); });
}

}  // namespace qavro::vault_worker
