#pragma once

// EarlyVaultLoad: the start's load of the vault it is about to open, begun as
// soon as the program knows that vault and before the toolkit and the window
// are up, so that reading the vault overlaps building the window instead of
// following its first frame. A later opening loads its vault the same way,
// so that it too takes the fingerprint from its graph open (real_services.h).
//
// One load of one vault folder with its graph cache folder, on a job thread
// of its own (the worker layer's JobThreads): the vault's contents (graph and
// projections), whose graph open gives the vault's fingerprint of what it
// listed before it reads anything, so that what arrives during the load is
// still news to the change monitor seeded with that fingerprint, and no
// separate pass over the folder precedes the graph. Each result is handed to
// the UI loop (`loop`) as soon as it is ready: the fingerprint while the
// contents are still read.
//
// A result ready before the opening asks for it waits for its take; once
// taken and ready, the load keeps no reference to it.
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
// Failures: those of the load travel in its result, and in the
// fingerprint's when the load failed before it gave one; a load that ends
// without giving one fails the fingerprint with "The vault was not listed"
// (the opening then seeds no fingerprint, and the monitor's first scan
// reloads). The opening meets them as it meets its own (a stale cache's
// "Spilled snapshot" heals by a second load of its own). When no job thread
// can start (the program is stopping), nothing is loaded early and every
// take answers none.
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

// Called by the contents' load, on its thread, with the vault's fingerprint
// (vault_fingerprint.h) of what it listed; later calls are not heard.
using FolderFingerprintSink = std::function<void(const std::string& fingerprint)>;

struct EarlyVaultLoadSeams {
  // The vault's contents with its graph cache folder, giving the vault's
  // fingerprint to the sink before its graph reads; may throw.
  std::function<ContentsPtr(const std::string& folder, const std::string& graphCache,
                            const FolderFingerprintSink& fingerprint)>
      contents;
  // Run on the load's thread once the contents it gave are handed on
  // (posted to the loop), when set; not after a failed load. Must not throw.
  std::function<void()> afterContents;
};

// The fingerprint's failure of a load that gave none.
inline constexpr char kVaultNotListed[] = "The vault was not listed";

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
