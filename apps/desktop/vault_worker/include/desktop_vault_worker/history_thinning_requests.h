#pragma once

// History-thinning requests and replies. Thinning and retiring read whole
// vaults and may rewrite many files, so they run in workers of their own,
// never on the user-interface thread: the background instance registers the
// port "qavro.history-thinning" and starts one job thread per request; when
// that name is not registered, the main instance runs the same job on a job
// thread of its own. Job threads belong to the worker layer (`threads`, the
// process's unless told), which joins them when the program stops: a running
// job finishes first, and a request that arrives after the stop is answered
// "spawn".
//
// A request is six elements: [command ("run" or "retire"), vault path, the
// vault's device folder on this machine, this machine's replica id, retention
// days (an integer, "run") or the replica to retire (a string, "retire"),
// reply port]. Exactly one reply map comes back on the reply port; its
// "status" is "off", "incomplete", "unconfirmed", "nothing" or "thinned" (a
// run, thinning_run.h), "retired", or "error" with a "type": "VaultError."
// and the kind for a storage failure, the failure's type name for any other
// (a request element of the wrong type gives "TypeError"), "unknown" for
// another command, "crash" when the client got something other than a map
// or no reply within the time limit, "spawn" when no thread could be
// started (or the job threads were stopped).
//
// Two jobs on the same vault folder never run at once in this process: the
// second waits for the first.
//
// Threads: `serveHistoryThinningRequest` runs on the job's thread;
// `startHistoryThinningService` and `requestHistoryThinning` on the loop that
// receives the messages and replies.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_storage/history/history_thinning.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"
#include "vardle_worker/port_registry.h"
#include "vardle_worker/ports.h"

namespace qavro::vault_worker {

inline constexpr std::string_view kHistoryThinningPort = "qavro.history-thinning";
// A reply that takes longer than this counts as a crashed job. Thinning a
// large vault on a slow disk takes minutes, never hours.
inline constexpr std::chrono::hours kThinningReplyTimeLimit{6};

// Where a reply map (or a worker's failure notice, any other value) goes.
using ThinningReplyPort = vardle::worker::SendPort<vardle::Json>;

struct ThinningRequest {
  // Elements 0 to 4 as plain values.
  std::vector<vardle::Json> elements;
  // Element 5.
  ThinningReplyPort replyTo;
};
using ThinningRequestPort = vardle::worker::SendPort<ThinningRequest>;

// Serves one request on the calling thread and sends one reply to its reply
// port. Every failure of the job becomes an "error" reply; only a request
// without a reply port fails (ArgumentError "Thinning request has no reply
// port"). Waits while another job of this process works on the same vault.
void serveHistoryThinningRequest(const ThinningRequest& request,
                                 const vardle::history_thinning::ThinningSources& sources);

// Starts `request` on a thread of its own. When that thread ends by a
// failure without replying, the reply port gets null (which the client takes
// as "crash"); when no thread can be started, {"status": "error", "type":
// "spawn"}.
void startHistoryThinningJob(ThinningRequest request,
                             const vardle::history_thinning::ThinningSources& sources,
                             vardle::worker::JobThreads& threads = vardle::worker::JobThreads::process());

// The background instance's side: registers "qavro.history-thinning" on
// `loop` (false when a live port holds the name) and starts a job for every
// request of five elements with a reply port; others are ignored. The port
// lives as long as the loop.
bool startHistoryThinningService(vardle::worker::EventLoop& loop, vardle::worker::PortRegistry& registry,
                                 const vardle::history_thinning::ThinningSources& sources,
                                 vardle::worker::JobThreads& threads = vardle::worker::JobThreads::process());

// The main instance's side: sends the request to `port`, or, without one,
// runs it on a job thread of this process, and calls `done` on `loop`
// with the first reply: a map as it came, anything else as {"status":
// "error", "type": "crash"}, as is no reply within `timeLimit` on the loop's
// clock. `done` is called once. A port that does not take the request fails
// the call (StateError "History thinning service is not running") and
// `done` is not called.
void requestHistoryThinning(vardle::worker::EventLoop& loop, const std::optional<ThinningRequestPort>& port,
                            const std::string& command, const std::string& vaultPath,
                            const std::string& localStatePath, const std::string& replicaId,
                            const vardle::Json& retentionOrRetiredId, std::function<void(vardle::Json)> done,
                            vardle::worker::Duration timeLimit,
                            const vardle::history_thinning::ThinningSources& sources,
                            vardle::worker::JobThreads& threads = vardle::worker::JobThreads::process());

}  // namespace qavro::vault_worker
