#pragma once

// EarlyVaultLoad: the start's load of the vault it is about to open, begun as
// soon as the program knows that vault and before the toolkit and the window
// are up, so that reading the vault overlaps building the window instead of
// following its first frame.
//
// One load of one vault folder with its graph cache folder, on a job thread
// of its own (the worker layer's JobThreads): first the vault's fingerprint,
// then its contents (graph and projections), in the order the opening takes
// them, so that what arrives during the load is still news to the change
// monitor seeded with that fingerprint. Each result is handed to the UI loop
// (`loop`) as soon as it is ready.
//
// The opening takes each result once and only for the same folder (and, for
// the contents, the same graph cache folder): `takeFingerprint` and
// `takeContents` answer none for anything else, and a take for another
// folder releases the load, so that no stale contents are ever handed to a
// later opening. `release` drops what no opening took (the start opened
// another vault or none, or the format gate rewrote the vault); the contents
// of a large vault are the biggest object of the program, so they are never
// kept unused.
//
// Failures: those of the fingerprint and of the load travel in their results;
// the opening meets them as it meets its own (a stale cache's "Spilled
// snapshot" heals by a second load of its own). When no job thread can start
// (the program is stopping), nothing is loaded early and every take answers
// none.
//
// Threads: build, take and release on the UI thread; the seams run on the
// job thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "vardle_worker/event_loop.h"

namespace qavro::lifecycle {

struct EarlyVaultLoadSeams {
  // The vault's fingerprint (vault_fingerprint.h); may throw.
  std::function<std::string(const std::string& folder)> fingerprint;
  // The vault's contents with its graph cache folder; may throw.
  std::function<ContentsPtr(const std::string& folder, const std::string& graphCache)> contents;
};

class EarlyVaultLoad {
 public:
  // Starts the load of `folder` at once.
  static std::shared_ptr<EarlyVaultLoad> start(std::string folder, std::string graphCache,
                                               EarlyVaultLoadSeams seams, vardle::worker::Executor loop);

  const std::string& folder() const noexcept { return folder_; }

  std::optional<device::AsyncResult<std::string>> takeFingerprint(const std::string& folder);
  std::optional<device::AsyncResult<ContentsPtr>> takeContents(const std::string& folder,
                                                               const std::string& graphCache);
  // Drops the results not taken yet; a load still running ends unheard.
  void release();

 private:
  EarlyVaultLoad(std::string folder, std::string graphCache);

  std::string folder_;
  std::string graphCache_;
  std::optional<device::AsyncPromise<std::string>> fingerprint_;
  std::optional<device::AsyncPromise<ContentsPtr>> contents_;
  bool fingerprintTaken_ = false;
  bool contentsTaken_ = false;
};

}  // namespace qavro::lifecycle
