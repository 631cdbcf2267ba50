/*
 * Runs two kinds of background work on the open vault: a delayed pack through its writer and the
 * thinning of older history. Activating a vault starts a timer for thinning; a pack that succeeds
 * also asks for a thinning, while a failed one is logged and may be tried again later. Timer and
 * result callbacks hold only a weak pointer to the object, so a pending one does not keep it
 * alive. A run number together with a running flag decides which thinning answer still counts.
 */
#include "desktop_lifecycle/background_maintenance.h"

#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/vault_error.h"
#include "vardle_storage/writer/vault_writer.h"

namespace qavro::lifecycle {

namespace {

void requireMaintenanceSource(bool present, const char* name) {
  if (!present) throw vardle::ArgumentError(std::string("Maintenance needs ") + name);
}

// The reply's status text; "error" for a reply that is no map or has none.
std::string thinningStatusOf(const vardle::Json& reply) {
  if (!reply.isObject()) return "error";
  const vardle::Json* status = reply.find("status");
  return status && status->isString() ? status->asString() : "error";
}

}  // namespace

// The callbacks are called later without a check, so an empty one is refused here rather than at
// first use. `timers` is not required, because timers() falls back to the common time source. The
// object has to be owned by a shared_ptr: otherwise weak_from_this() gives an empty pointer and
// the delayed steps would do nothing.
std::shared_ptr<BackgroundMaintenance> BackgroundMaintenance::create(MaintenanceSources sources) {
  requireMaintenanceSource(bool(sources.session), "session");
  requireMaintenanceSource(bool(sources.shown), "shown");
  requireMaintenanceSource(bool(sources.busy), "busy");
  requireMaintenanceSource(bool(sources.readOnly), "readOnly");
  requireMaintenanceSource(bool(sources.log), "log");
  requireMaintenanceSource(bool(sources.reload), "reload");
  requireMaintenanceSource(bool(sources.localState), "localState");
  requireMaintenanceSource(bool(sources.retentionDays), "retentionDays");
  requireMaintenanceSource(bool(sources.localNow), "localNow");
  requireMaintenanceSource(bool(sources.pack), "pack");
  requireMaintenanceSource(bool(sources.thin), "thin");
  return std::shared_ptr<BackgroundMaintenance>(new BackgroundMaintenance(std::move(sources)));
}

BackgroundMaintenance::BackgroundMaintenance(MaintenanceSources sources) : sources_(std::move(sources)) {}

BackgroundMaintenance::~BackgroundMaintenance() {
  cancelTimers();
  // cancelTimers() leaves this timer running, so it needs its own stop.
  stop(replyLimitTimer_);
}

ui::TimeSource& BackgroundMaintenance::timers() const {
  return sources_.timers ? *sources_.timers : ui::timeSource();
}

// An id of 0 means that no timer is pending. Each timer callback therefore clears its own id
// first, and stopping twice does nothing.
void BackgroundMaintenance::stop(ui::TimerId& timer) {
  if (timer != 0) timers().cancel(timer);
  timer = 0;
}

// Null stands for no session, a read-only one or a session without a writer, so callers have to
// check it.
WriterPtr BackgroundMaintenance::openWriter() const {
  const state::VaultSessionPtr session = sources_.session();
  if (!session || sources_.readOnly()) return nullptr;
  return session->writer();
}

// --- Packing

void BackgroundMaintenance::schedulePack() {
  // A new request replaces the pending one: several calls in a row end in one pack, kPackDelay
  // after the last. The old timer goes even if no new one can start.
  cancelPacking();
  WriterPtr writer = openWriter();
  if (!writer || !sources_.shown()) return;
  // The callback keeps the writer it was scheduled for and does not look up the session again when
  // it fires.
  packTimer_ = timers().startSingleShot(kPackDelay, [weak = weak_from_this(), writer = std::move(writer)] {
    if (const auto self = weak.lock()) {
      self->packTimer_ = 0;
      self->packNow(writer);
    }
  });
}

void BackgroundMaintenance::cancelPacking() { stop(packTimer_); }

void BackgroundMaintenance::packNow(WriterPtr writer) {
  // An exception thrown by the call itself becomes a failed result, so both ways of failing reach
  // packFailed().
  const device::AsyncResult<void> packed = [&] {
    try {
      return sources_.pack(writer);
    } catch (...) {
      return device::AsyncResult<void>::failed(std::current_exception());
    }
  }();
  packed.whenReady([weak = weak_from_this(), packed, writer] {
    const auto self = weak.lock();
    if (!self) return;
    if (const std::exception_ptr failure = packed.failure()) return self->packFailed(writer, failure);
    self->maybeThinHistory(false);
  });
}

void BackgroundMaintenance::packFailed(const WriterPtr& writer, const std::exception_ptr& failure) {
  const vardle::VaultError kind = vardle::vault_error::classifyVaultError(failure);
  sources_.log(device::LogEvent{
      "pack", "skipped", std::string(vardle::vaultErrorKindName(kind.kind())), std::nullopt, {}});
  const state::VaultSessionPtr session = sources_.session();
  // The retry belongs to the writer that failed. If the vault was closed or another writer opened
  // meanwhile, nothing is scheduled.
  if (!sources_.shown() || !session || session->writer() != writer) return;
  cancelPacking();
  // The retry goes through schedulePack(), so the next pack comes after kPackRetryDelay plus
  // kPackDelay, and the writer and read-only state are read anew.
  packTimer_ = timers().startSingleShot(kPackRetryDelay, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->packTimer_ = 0;
      self->schedulePack();
    }
  });
}

// --- Thinning

void BackgroundMaintenance::maybeThinHistory(bool force) {
  // Starts at most one thinning at a time. `force` skips only the check for a run already made
  // under the same key; a busy, read-only or hidden state still prevents it.
  const state::VaultSessionPtr session = sources_.session();
  if (!session || !session->writer() || !session->contents().graph) return;
  if (sources_.busy() || sources_.readOnly() || thinningRunning_ || !sources_.shown()) return;
  const std::string folder = session->directory();
  // The key is the first ten characters of the local time, the date when the text starts as
  // YYYY-MM-DD, plus the folder. Only the last key is kept, so going from vault A to B and back
  // lets A be thinned again on the same day.
  const std::string key = sources_.localNow().substr(0, 10) + "|" + folder;
  if (!force && key == lastKey_) return;
  // Recorded before the outcome is known: a run that fails is not repeated under this key unless
  // forced.
  lastKey_ = key;
  thinningRunning_ = true;
  const std::uint64_t run = ++thinningRun_;

  ThinningCall call;
  call.vaultPath = folder;
  call.replicaId = session->writer()->replicaId();
  call.retentionDays = sources_.retentionDays();
  const device::AsyncResult<vardle::Json> reply = [&] {
    try {
      call.localStatePath = sources_.localState(session->contents().graph->vaultId(), folder);
      return sources_.thin(call);
    } catch (...) {
      return device::AsyncResult<vardle::Json>::failed(std::current_exception());
    }
  }();
  // Started before the reply is listened to, so an answer finds the timer it must stop, however
  // soon it comes.
  replyLimitTimer_ = timers().startSingleShot(kThinningReplyLimit, [weak = weak_from_this(), run, folder] {
    if (const auto self = weak.lock()) {
      self->replyLimitTimer_ = 0;
      self->thinningAnswered(run, folder, vardle::Json::object({{"status", "error"}, {"type", "crash"}}));
    }
  });
  reply.whenReady([weak = weak_from_this(), reply, run, folder] {
    const auto self = weak.lock();
    // Drops a late reply. If run 4 hit its time limit and run 5 has started, the reply to run 4
    // sees 4 != 5; without a newer run, the cleared flag stops it.
    if (!self || run != self->thinningRun_ || !self->thinningRunning_) return;
    if (reply.failure()) {
      // Not sent or not answered at all: no result and no record.
      self->stop(self->replyLimitTimer_);
      self->thinningRunning_ = false;
      return;
    }
    self->thinningAnswered(run, folder, reply.get());
  });
}

void BackgroundMaintenance::thinningAnswered(std::uint64_t run, const std::string& folder,
                                             vardle::Json reply) {
  if (run != thinningRun_ || !thinningRunning_) return;
  stop(replyLimitTimer_);
  thinningRunning_ = false;
  const std::string status = thinningStatusOf(reply);
  // A reply that is no map is replaced by an error map, so the result kept is an object that can
  // take the time below.
  vardle::Json result =
      reply.isObject() ? reply : vardle::Json::object({{"status", "error"}, {"type", "crash"}});
  try {
    result.mutableObject().set("at", vardle::Json(sources_.localNow()));
  } catch (...) {
    // The result stays without its time.
  }
  lastResult_ = std::move(result);
  sources_.log(
      device::LogEvent{"history_thinning", status == "error" ? "error" : "ok", status, std::nullopt, {}});
  if (status != "thinned" || !sources_.shown()) return;
  const state::VaultSessionPtr session = sources_.session();
  // Another vault may have been opened during the run, and its view must not be reloaded for the
  // old folder's thinning.
  if (session && session->directory() == folder) sources_.reload();
}

// --- Vault changes

void BackgroundMaintenance::vaultActivated() {
  // Drops a pack still waiting for the previous writer. A thinning under way is not stopped; its
  // folder is compared when it answers.
  cancelPacking();
  stop(thinningStartTimer_);
  thinningStartTimer_ = timers().startSingleShot(kThinningStartDelay, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->thinningStartTimer_ = 0;
      self->maybeThinHistory(false);
    }
  });
}

// The reply limit stays active on purpose of the running flag: if no reply came and no limit
// fired, thinningRunning_ would stay true and block later runs.
void BackgroundMaintenance::cancelTimers() {
  stop(packTimer_);
  stop(thinningStartTimer_);
}

}  // namespace qavro::lifecycle
