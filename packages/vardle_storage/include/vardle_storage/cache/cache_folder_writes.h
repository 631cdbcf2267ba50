#pragma once

// The graph cache folders this process has still to write. A vault's first
// open hands its caches (the verified transactions, the lean shards, the
// projection files) to a job that writes them after the open returned, and
// the vault worker writes its own after it replied. Another open of the same
// folder that starts meanwhile finds the caches not there yet: it reads and
// hashes every file a second time and writes the same caches again. So a
// writer takes a hold of the folder as soon as the write is promised, before
// the open that promised it returns, and lets it go when the write ended or
// was dropped unrun (the hold is released with whatever owns it); an open that
// wants those caches waits for the folder's holds first (`awaitSettled`).
//
// Folders are compared lexically normalised, as given (no links resolved):
// the program names each vault's cache folder in one place.
//
// Threads: every call from any thread; a hold may end on any thread.
// `awaitSettled` and `awaitSettledInSlices` block their thread, so they are
// for worker threads only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vardle_worker/clock.h"

namespace vardle {

class CacheFolderWrites {
 public:
  // While it lives, a write of its folder is pending.
  using Hold = std::shared_ptr<void>;

  CacheFolderWrites() = default;
  CacheFolderWrites(const CacheFolderWrites&) = delete;
  CacheFolderWrites& operator=(const CacheFolderWrites&) = delete;

  // The process's one record.
  static CacheFolderWrites& process();

  // A pending write of `folder` until the hold is destroyed.
  Hold hold(const std::string& folder);
  // Waits until no hold of `folder` is left, or `limit` passed (measured on
  // the system's steady clock); answers whether none is left.
  bool awaitSettled(const std::string& folder, std::chrono::milliseconds limit);
  // The wait of an open that can be cancelled or has other work to let run:
  // waits for `folder`'s holds in slices of kSettleSlice, calls `between`
  // after each slice that still found holds (it may throw to give up, e.g.
  // a cancel; the exception passes through), and gives up waiting once
  // `limit` has passed on `clock`'s steady time. Answers whether no hold is
  // left; either way the caller opens next (without the caches, an open is
  // the same graph, only slower).
  static constexpr std::chrono::milliseconds kSettleSlice{100};
  bool awaitSettledInSlices(const std::string& folder, worker::Duration limit, const worker::Clock& clock,
                            const std::function<void()>& between);
  // The holds of `folder` now.
  std::size_t pending(const std::string& folder) const;

 private:
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::string, std::size_t> pending_;
};

}  // namespace vardle
