/*
 * Keeps the search index of the open vault opened, rebuilt, published and closed in step with the
 * vault. A request raises the generation, cancels the run under way and starts a timer, and the
 * opening job and the delayed run then pass through one queue that starts a job only after the
 * previous one has settled. Late callbacks hold weak references, and results are checked against
 * the generation before they count. Damage reported by a reader withdraws the index and schedules
 * a rebuild. The rest turns failures into codes and status texts and keeps the count of stale
 * documents.
 */
#include "desktop_search/index_lifecycle.h"

#include <cmath>
#include <utility>

#include "desktop_search/semantic_home.h"
#include "desktop_search/stale_document_count.h"
#include "vardle_domain/errors.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_storage/vault_error.h"

namespace qavro::search {

namespace {

// Has to match the wording of the damage message, since a failure that lost its type is recognised
// by this text alone.
constexpr char kDamageMark[] = "Search index damaged";
// SQLite's result codes for a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB).
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

}  // namespace

// A build that is shown takes precedence over an earlier error. A build too young to be shown
// falls through to the error, or to no text.
std::optional<std::string> indexStatusText(const IndexStatus& status) {
  if (status.busy && status.busyShown) {
    std::string text = status.published ? "Volltextindex wird aktualisiert · Treffer können veraltet sein"
                                        : "Volltextindex wird aufgebaut · Suche eingeschränkt";
    // Rounded down, so 0.999 reads 99 % and 100 % appears only at the very end.
    if (status.progress)
      text += " · " + std::to_string(static_cast<int>(std::floor(*status.progress * 100))) + " %";
    return text;
  }
  if (status.error) return std::string("Volltextindex fehlgeschlagen · erneut versuchen");
  return std::nullopt;
}

// The first matching handler wins, so the specific types come before std::exception. No failure at
// all counts as no damage.
bool isIndexDamage(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::search_index::IndexDamaged&) {
    return true;
  } catch (const vardle::search_index::IndexSchemaChanged&) {
    // A changed schema is an intact file in another layout, so it is kept apart from damage.
    return false;
  } catch (const vardle::search_index::UnusableIndex& unusable) {
    // Other SQLite codes do not count: a file that is merely locked (SQLITE_BUSY, 5) gives false.
    return unusable.sqliteCode() == kSqliteCorrupt || unusable.sqliteCode() == kSqliteNotADatabase;
  } catch (const vardle::db::SqliteError& sqlite) {
    return vardle::db::isDamagedDatabase(sqlite);
  } catch (const std::exception& other) {
    // Failures from the vault worker arrive rebuilt with their message.
    return std::string_view(other.what()).find(kDamageMark) != std::string_view::npos;
  } catch (...) {
    return false;
  }
}

// Needs a failure, because rethrowing a null exception_ptr is undefined. The code names a kind or
// type and leaves the message out of the log.
std::string indexFailureCode(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const vardle::VaultError& vault) {
    return std::string(vardle::vaultErrorKindName(vault.kind()));
  } catch (const vardle::Error& error) {
    return std::string(error.typeName());
  } catch (const vardle::search_index::IndexDamaged&) {
    return "IndexDamaged";
  } catch (const vardle::search_index::IndexSchemaChanged&) {
    return "IndexSchemaChanged";
  } catch (const vardle::search_index::UnusableIndex&) {
    return "UnusableIndex";
  } catch (const vardle::db::SqliteError&) {
    return "SqliteError";
  } catch (const std::exception&) {
    return "Exception";
  } catch (...) {
    return "Unknown";
  }
}

// --- The lifecycle -------------------------------------------------------------------

std::shared_ptr<IndexLifecycle> IndexLifecycle::create(IndexHolders holders, IndexWindow window,
                                                       IndexWork work) {
  // Uses new because make_shared cannot reach a private constructor. The object must be owned by a
  // shared pointer, or weak_from_this would give the callbacks nothing to lock.
  return std::shared_ptr<IndexLifecycle>(
      new IndexLifecycle(std::move(holders), std::move(window), std::move(work)));
}

IndexLifecycle::IndexLifecycle(IndexHolders holders, IndexWindow window, IndexWork work)
    : holders_(std::move(holders)), window_(std::move(window)), work_(std::move(work)) {}

IndexLifecycle::~IndexLifecycle() {
  if (timer_ && work_.cancelTimer) work_.cancelTimer(*timer_);
  if (busyShownTimer_ && work_.cancelTimer) work_.cancelTimer(*busyShownTimer_);
}

// A missing hook counts as not mounted.
bool IndexLifecycle::mounted() const { return window_.mounted && window_.mounted(); }

void IndexLifecycle::changed() const {
  if (mounted() && window_.changed) window_.changed();
}

// The folder is compared as well, so work for one vault cannot pass as current once another is
// open.
bool IndexLifecycle::current(std::int64_t generation, const std::string& folder) const {
  if (!mounted() || generation != generation_) return false;
  const std::optional<IndexedVault> vault = window_.openVault();
  return vault && vault->folder == folder;
}

void IndexLifecycle::log(const std::string& operation, const std::string& outcome,
                         const std::optional<std::string>& code,
                         std::optional<std::chrono::microseconds> took) const {
  if (window_.log) window_.log(operation, outcome, code, took);
}

void IndexLifecycle::stopTimer() {
  if (!timer_) return;
  work_.cancelTimer(*timer_);
  timer_.reset();
}

void IndexLifecycle::setBusy(bool busy) {
  // A repeated request must not restart the clock: busySince_ stays at the start of the first
  // build and the text does not vanish between two runs.
  if (busy == busy_) return;
  busy_ = busy;
  if (busyShownTimer_) {
    work_.cancelTimer(*busyShownTimer_);
    busyShownTimer_.reset();
  }
  if (!busy) return;
  // Taken before the timer starts, so at least the full delay has passed when the timer fires and
  // status then reports the build as shown.
  busySince_ = work_.steadyMicros();
  // The window shows the build only once it has lasted a while.
  busyShownTimer_ = work_.startTimer(kIndexBusyShownAfter, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      self->busyShownTimer_.reset();
      self->changed();
    }
  });
}

IndexStatus IndexLifecycle::status() const {
  IndexStatus status;
  status.busy = busy_;
  status.pending = pending_;
  // Computed from the clock; the timer in setBusy only tells the window to look again.
  status.busyShown =
      busy_ && work_.steadyMicros() - busySince_ >=
                   std::chrono::duration_cast<std::chrono::microseconds>(kIndexBusyShownAfter).count();
  status.published = published() != nullptr;
  status.error = error_;
  status.progress = progress_;
  return status;
}

// --- The serial road ---------------------------------------------------------------

void IndexLifecycle::enqueue(Job job) {
  queue_.push_back(std::move(job));
  // With nothing running, the job starts right here, before enqueue returns.
  if (!jobRunning_) nextJob();
}

// A job must call the function it is given when it has finished, also on its early exits. Until
// then the queue stands still.
void IndexLifecycle::nextJob() {
  if (queue_.empty()) {
    jobRunning_ = false;
    return;
  }
  // Set before the job is called, so that a job which enqueues another only appends it.
  jobRunning_ = true;
  Job job = std::move(queue_.front());
  queue_.erase(queue_.begin());
  // Makes a second call harmless. Without it, the next job would start beside the one still
  // running.
  auto once = std::make_shared<bool>(false);
  job([weak = weak_from_this(), once] {
    if (*once) return;
    *once = true;
    if (const auto self = weak.lock()) self->nextJob();
  });
}

// --- Requests ------------------------------------------------------------------

void IndexLifecycle::scheduleIndex(bool afterEdit) {
  // Without an open vault, a folder and an id the request changes nothing, not even the
  // generation.
  const std::optional<IndexedVault> vault = window_.openVault();
  if (!vault || vault->folder.empty() || vault->vaultId.empty()) return;
  // Only a request that does not come from an edit lifts the mark of a failed full build.
  if (!afterEdit) fullBuildFailed_ = false;
  // Makes earlier work outdated and, with the timer stopped, merges bursts: three quick edits lead
  // to one run, after the last of them.
  const std::int64_t generation = ++generation_;
  stopTimer();
  if (window_.scheduleSemanticSync)
    window_.scheduleSemanticSync(afterEdit ? kSemanticSyncAfterEdit : kSemanticSyncOtherwise);
  if (cancel_) {
    try {
      cancel_->cancel();
    } catch (...) {
      // The run then ends on its own; its result is dropped as stale.
    }
  }
  // Passes the result of the opening job to the run. It stays empty when an index was already
  // published and no opening was needed. It is shared because both jobs outlive this call.
  auto opened = std::make_shared<std::optional<bool>>();
  if (!published()) {
    // Queued at once, while the run is queued only after the delay, so an existing index is opened
    // before the run starts.
    enqueue([weak = weak_from_this(), vault = *vault, generation, opened](std::function<void()> settled) {
      const auto self = weak.lock();
      if (!self) return settled();
      self->openPublished(vault, generation, [opened, settled](bool current) {
        *opened = current;
        settled();
      });
    });
  }
  if (mounted() && !afterEdit) {
    // Read before setBusy changes it, so a request during a running build is not announced again.
    const bool wasBusy = busy_;
    setBusy(true);
    error_.reset();
    if (window_.hideTermHover) window_.hideTermHover();
    changed();
    if (!wasBusy && window_.announce)
      window_.announce(published() ? "Volltextindex wird aktualisiert. Treffer können veraltet sein."
                                   : "Volltextindex wird aufgebaut. Suche eingeschränkt.");
  }
  if (mounted()) refreshStaleCount(generation);
  if (mounted() && !pending_) {
    pending_ = true;
    changed();
  }
  // Edits wait for the idle delay, so that a run does not start in the middle of typing; other
  // requests use the fixed delay.
  const std::chrono::milliseconds delay = afterEdit ? work_.idleDelay : kIndexRequestDelay;
  timer_ = work_.startTimer(delay, [weak = weak_from_this(), vault = *vault, generation, afterEdit, opened] {
    const auto self = weak.lock();
    if (!self) return;
    self->timer_.reset();
    // The timer does not run the build itself: a job that is still active must settle first.
    self->enqueue([weak, vault, generation, afterEdit, opened](std::function<void()> settled) {
      const auto self = weak.lock();
      if (!self) return settled();
      self->startRun(vault, generation, afterEdit, opened, std::move(settled));
    });
  });
}

// Counts as a request without an edit, so it also clears the error and the mark of a failed full
// build.
void IndexLifecycle::retry() { scheduleIndex(false); }

void IndexLifecycle::publish(SharedSearchIndex index) {
  owned_ = std::move(index);
  holders_.publish(owned_);
}

// Readers lose the index before it is closed, so nobody picks up a closed one from the holders.
// The local copy keeps it alive after publish has overwritten owned_. The memo goes first because
// it holds the index too.
void IndexLifecycle::withdrawAndClose() {
  const SharedSearchIndex index = owned_;
  staleMemo_.reset();
  if (!index) return;
  publish(nullptr);
  index->close();
}

void IndexLifecycle::vaultActivated() {
  stopTimer();
  // Raised before the old index goes, so that results still under way for the previous vault no
  // longer count.
  ++generation_;
  withdrawAndClose();
  fullBuildFailed_ = false;
  // Both marks describe the previous vault and must not steer the first build of the new one.
  rebuildFromScratch_ = false;
  setBusy(true);
  error_.reset();
  changed();
  scheduleIndex(false);
}

// Unlike activation, this schedules nothing. A job already in the queue still runs, but its
// generation is outdated.
void IndexLifecycle::vaultClosed() {
  stopTimer();
  ++generation_;
  withdrawAndClose();
  cancelIndexing();
  setBusy(false);
  pending_ = false;
  progress_.reset();
  error_.reset();
  changed();
}

// The result completes only when the queued job has withdrawn and closed the index, so the caller
// must wait for it before touching the files.
device::AsyncResult<void> IndexLifecycle::stopForCleaning() {
  stopTimer();
  ++generation_;
  cancelIndexing();
  device::AsyncPromise<void> promise;
  // Behind whatever runs now: when this job starts, nothing else touches the files.
  enqueue([weak = weak_from_this(), promise](std::function<void()> settled) mutable {
    if (const auto self = weak.lock()) {
      self->withdrawAndClose();
      self->setBusy(false);
      self->pending_ = false;
      self->changed();
    }
    // Completed before the queue moves on to its next job.
    promise.complete();
    settled();
  });
  return promise.result();
}

// This is only a request: the run may go on for a while, and cancel_ stays set until the run ends.
void IndexLifecycle::cancelIndexing() {
  stopTimer();
  if (!cancel_) return;
  try {
    cancel_->cancel();
  } catch (...) {
    // The run's own end disposes of the token either way.
  }
}

// Leaves the index published and the generation unchanged, unlike withdrawAndClose.
void IndexLifecycle::close() {
  if (const SharedSearchIndex index = published()) index->close();
}

void IndexLifecycle::releaseMemory() {
  if (const SharedSearchIndex index = published())
    index->releaseMemory([](vardle::worker::Outcome<vardle::worker::Nothing>) {});
}

void IndexLifecycle::signalBusy() {
  const std::int64_t now = work_.nowMicros();
  // Measured from the last signal passed on, not the last received, so steady input still sends
  // one per interval.
  if (now - lastBusySignal_ < kBusySignalInterval.count()) return;
  lastBusySignal_ = now;
  if (cancel_) cancel_->markBusy();
  if (window_.markSemanticBusy) window_.markSemanticBusy();
}

// Several readers can hit the same damage. The first report withdraws the index, and the later
// ones fail the comparison with the published index, so only one rebuild is scheduled.
void IndexLifecycle::reportFailure(const SharedSearchIndex& index, const std::exception_ptr& failure) {
  if (!index || index != published() || !isIndexDamage(failure)) return;
  log("index_build", "damaged", indexFailureCode(failure));
  withdrawAndClose();
  // Set before scheduling, so the requested run finds it.
  rebuildFromScratch_ = true;
  scheduleIndex(false);
}

// The answer is ignored, since nothing waits for it and a failure has no effect here.
void IndexLifecycle::warm(const std::string& indexFolder) {
  if (!work_.worker) return;
  vault_worker::Arguments arguments{vardle::Json(indexFolder)};
  work_.worker->call("warmIndex", std::move(arguments), [](vardle::worker::Outcome<vault_worker::Value>) {});
}

// --- The stale count ------------------------------------------------------------

void IndexLifecycle::refreshStaleCount(std::int64_t generation) {
  const SharedSearchIndex index = published();
  const std::optional<IndexedVault> vault = window_.openVault();
  // Without an index or a graph nothing is counted and the last count stays.
  if (!index || !vault || !vault->graph) return;
  const std::shared_ptr<const vardle::VaultGraph> graph = vault->graph;
  const std::int64_t started = work_.steadyMicros();
  // The full count receives a bare graph pointer, so the callback holds the shared one to keep the
  // graph alive until the answer arrives.
  auto full = [weak = weak_from_this(), generation, index, graph, started] {
    fullStaleDocumentCount(
        graph.get(), *index,
        [weak, generation, index, graph, started](vardle::worker::Outcome<std::int64_t> count) {
          const auto self = weak.lock();
          if (self && count.ok()) self->finishStaleCount(generation, index, graph, count.get(), started);
        });
  };
  // An update from the last count is valid only for the same index and needs the graph that count
  // was based on. Otherwise everything is counted afresh, as after withdrawAndClose has dropped
  // the memo.
  if (!staleMemo_ || staleMemo_->index != index || !staleMemo_->graph) return full();
  try {
    updatedStaleDocumentCount(staleMemo_->graph, staleMemo_->count, graph, *index,
                              [weak = weak_from_this(), generation, index, graph, started,
                               full](vardle::worker::Outcome<std::optional<std::int64_t>> count) {
                                const auto self = weak.lock();
                                if (!self || !count.ok()) return;
                                // A successful answer without a number means that the difference
                                // could not be used, so the full count takes over.
                                if (!count.get()) return full();
                                self->finishStaleCount(generation, index, graph, *count.get(), started);
                              });
  } catch (...) {
    // A failed count leaves the last one on screen.
  }
}

void IndexLifecycle::finishStaleCount(std::int64_t generation, const SharedSearchIndex& index,
                                      std::shared_ptr<const vardle::VaultGraph> graph, std::int64_t count,
                                      std::int64_t started) {
  // The duration is logged even if the count turns out to be outdated.
  if (window_.timing)
    log("stale_prep", "ok", std::nullopt, std::chrono::microseconds(work_.steadyMicros() - started));
  if (!mounted() || generation != generation_ || published() != index) return;
  // Count, graph and index are stored together, because the next update starts from exactly this
  // combination.
  staleMemo_ = StaleMemo{count, std::move(graph), index};
  if (window_.setStaleCount) window_.setStaleCount(count);
  changed();
}

}  // namespace qavro::search
