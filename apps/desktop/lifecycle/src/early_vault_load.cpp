/*
 * Begins reading a vault on a worker thread before an opening asks for it, and offers the folder's
 * fingerprint and its contents as two separate results. The worker never touches the load
 * directly: it posts each result to the loop, where the promise is settled. Taking and releasing
 * use the same unlocked members and so belong on that loop too. The job holds only a weak pointer,
 * so results for a load that has been dropped go nowhere.
 */
#include "desktop_lifecycle/early_vault_load.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle {

namespace {

// Settles `promise` of the load on the loop, if the load still waits for it.
// A result not taken yet stays for its take (or its release); a taken one
// is no longer the load's to keep.
template <typename T, typename Settle>
void handOver(const vardle::worker::Executor& loop, std::weak_ptr<EarlyVaultLoad> load,
              std::optional<device::AsyncPromise<T>> EarlyVaultLoad::*promise, bool EarlyVaultLoad::*taken,
              Settle settle) {
  (void)loop.post([load = std::move(load), promise, taken, settle = std::move(settle)]() mutable {
    const auto live = load.lock();
    if (!live || !((*live).*promise)) return;
    // Copied out first, so the promise is still there to settle after the member is reset.
    device::AsyncPromise<T> waiting = *((*live).*promise);
    if ((*live).*taken) ((*live).*promise).reset();
    settle(waiting);
  });
}

// The result of a promise being taken; a settled one is dropped, so that
// the load keeps no contents that an opening took.
template <typename T>
device::AsyncResult<T> takenResult(std::optional<device::AsyncPromise<T>>& promise) {
  // The result is fetched before the promise may go. One not settled yet has to stay, because
  // handOver() finds it through the member.
  device::AsyncResult<T> result = promise->result();
  if (result.ready()) promise.reset();
  return result;
}

}  // namespace

EarlyVaultLoad::EarlyVaultLoad(std::string folder, std::string graphCache)
    : folder_(std::move(folder)), graphCache_(std::move(graphCache)) {}

std::shared_ptr<EarlyVaultLoad> EarlyVaultLoad::start(std::string folder, std::string graphCache,
                                                      EarlyVaultLoadSeams seams,
                                                      vardle::worker::Executor loop) {
  std::shared_ptr<EarlyVaultLoad> load(new EarlyVaultLoad(folder, graphCache));
  load->fingerprint_.emplace();
  load->contents_.emplace();
  std::weak_ptr<EarlyVaultLoad> weak = load;
  auto job = [weak, folder = std::move(folder), graphCache = std::move(graphCache), seams = std::move(seams),
              loop]() mutable {
    // The first fingerprint the load gives is the one of its listing.
    auto given = std::make_shared<std::atomic<bool>>(false);
    // Whichever call sets `given` first decides the fingerprint. After the sink has delivered one,
    // this does nothing, so it can be called on every way out of the job.
    const auto failFingerprint = [&](std::exception_ptr failure) {
      if (given->exchange(true)) return;
      handOver(loop, weak, &EarlyVaultLoad::fingerprint_, &EarlyVaultLoad::fingerprintTaken_,
               [failure](device::AsyncPromise<std::string>& promise) { promise.fail(failure); });
    };
    const FolderFingerprintSink sink = [weak, loop, given](const std::string& fingerprint) {
      if (given->exchange(true)) return;
      handOver(loop, weak, &EarlyVaultLoad::fingerprint_, &EarlyVaultLoad::fingerprintTaken_,
               [fingerprint](device::AsyncPromise<std::string>& promise) { promise.complete(fingerprint); });
    };
    try {
      ContentsPtr contents = seams.contents(folder, graphCache, sink);
      // Takes effect only if the contents were read without the sink being called. Without it, an
      // opening that waits for the fingerprint would wait forever.
      failFingerprint(std::make_exception_ptr(vardle::StateError(kVaultNotListed)));
      handOver(loop, weak, &EarlyVaultLoad::contents_, &EarlyVaultLoad::contentsTaken_,
               [contents = std::move(contents)](device::AsyncPromise<ContentsPtr>& promise) {
                 promise.complete(contents);
               });
    } catch (...) {
      failFingerprint(std::current_exception());
      handOver(loop, weak, &EarlyVaultLoad::contents_, &EarlyVaultLoad::contentsTaken_,
               [failure = std::current_exception()](device::AsyncPromise<ContentsPtr>& promise) {
                 promise.fail(failure);
               });
      return;
    }
    // Runs on the worker thread once both results are posted, and not after a failure.
    if (seams.afterContents) seams.afterContents();
  };
  try {
    vardle::worker::JobThreads::process().start(std::move(job), "early-load");
  } catch (const std::system_error&) {
    // With no thread there will be no results. Empty promises make both takes return nothing, so
    // that no opening waits for this load.
    load->fingerprint_.reset();
    load->contents_.reset();
  }
  return load;
}

// An empty return means there is nothing here to wait for: another folder, a result already taken
// or released, or no thread. Asking for another folder also gives up the contents if they are not
// taken yet.
std::optional<device::AsyncResult<std::string>> EarlyVaultLoad::takeFingerprint(const std::string& folder) {
  if (folder != folder_) {
    release();
    return std::nullopt;
  }
  if (!fingerprint_ || fingerprintTaken_) return std::nullopt;
  fingerprintTaken_ = true;
  return takenResult(fingerprint_);
}

std::optional<device::AsyncResult<ContentsPtr>> EarlyVaultLoad::takeContents(const std::string& folder,
                                                                             const std::string& graphCache) {
  // The contents must match in both folder and graph cache, whereas the fingerprint is matched by
  // folder alone.
  if (folder != folder_ || graphCache != graphCache_) {
    release();
    return std::nullopt;
  }
  if (!contents_ || contentsTaken_) return std::nullopt;
  contentsTaken_ = true;
  return takenResult(contents_);
}

void EarlyVaultLoad::release() {
  // A taken result stays: its opening waits for it.
  if (!fingerprintTaken_) {
    // The worker is not stopped by this; its later hand-over finds no promise and drops the
    // result. The flag makes later takes return nothing.
    fingerprint_.reset();
    fingerprintTaken_ = true;
  }
  if (!contentsTaken_) {
    contents_.reset();
    contentsTaken_ = true;
  }
}

}  // namespace qavro::lifecycle
