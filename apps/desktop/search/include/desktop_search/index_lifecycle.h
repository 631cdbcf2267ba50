#pragma once

// The life of the open vault's full-text index in the window: when it is
// opened, checked, updated in place, rebuilt and swapped, what the window
// shows of it, and the stale-document count beside it.
//
// Files (per-device vault folder of the open vault):
//   "search.sqlite"        the published index, opened over a background
//                          connection and published through `IndexHolders`;
//   "search.next.sqlite"   a prepared index, moved over it when published;
//   "<cancel folder>/<uuid>.cancel" (+ ".busy")  the marker of one run.
//
// Requests (`scheduleIndex`) raise the generation; only the last request of
// a delay runs (2 s after an edit, `kIndexTestIdleDelay` under the
// test-mode variable, 350 ms otherwise). A newer request cancels the
// running run through its marker and makes every older run, open and count
// change nothing visible. All index work runs on one serial road, one job
// after the other: opening the published index with its check ("indexCheck"
// in the vault worker, else counted here), in-place updates ("index"), full
// preparations (`IndexWork::prepare`), publishing and reopening. So no open
// can meet a file that a swap is about to replace.
//
// A run: when no index is published, or the in-place update is not possible,
// a full index is prepared and swapped in (swapping shown through the
// holders while an index was published); an in-place update bumps the
// revision. Failures are logged ("index_build", "error", the failure's code:
// a VaultError's kind such as "cancelled", else its type name) and, for the
// current generation, shown as `kIndexFailedText`. Three guards beyond that:
//   - a damaged index (SQLite's corruption errors in a check, an update or a
//     reader's query, see `reportFailure`) is withdrawn, its file removed and
//     a full build scheduled;
//   - after a full preparation failed, runs requested by edits try only the
//     in-place road until a request not made by an edit (the retry, the
//     vault opened again);
//   - the cancel marker and its busy file are removed on every road.
//
// Threads: user-interface thread only; the work's answers settle there.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_search/search_index_state.h"
#include "desktop_vault_worker/vault_worker_client.h"
#include "vardle_index/index_build.h"
#include "vardle_index/search_index.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/recovery/cancel_token.h"
#include "vardle_worker/outcome.h"

namespace qavro::search {

inline constexpr std::chrono::milliseconds kIndexIdleDelay{2000};
inline constexpr std::chrono::milliseconds kIndexTestIdleDelay{350};
inline constexpr std::chrono::milliseconds kIndexRequestDelay{350};
// How long the busy flag must be set before the window shows the build.
inline constexpr std::chrono::milliseconds kIndexBusyShownAfter{2000};
// The busy files are touched at most this often.
inline constexpr std::chrono::microseconds kBusySignalInterval{1'000'000};
// Set to "1": edits request a run after kIndexTestIdleDelay.
inline constexpr char kIndexTestModeVariable[] = "QAVRO_INDEX_TEST_MODE";
inline constexpr char kIndexFailedText[] = "Suchindex konnte nicht aufgebaut werden";
inline constexpr char kIndexFileName[] = "search.sqlite";

// The vault whose index is kept: its folder, id and current graph.
struct IndexedVault {
  std::string folder;
  std::string vaultId;
  std::shared_ptr<const vardle::VaultGraph> graph;
};

// Where the window publishes the index this lifecycle opened (and alone
// closes).
struct IndexHolders {
  std::function<void(SharedSearchIndex)> publish;  // null: none
  std::function<void()> bumpRevision;              // same index, new contents
  std::function<void(bool)> setSwapping;
};

// What the window shows and re-runs around the index. Every member may be
// empty (nothing to do) except `mounted` and `openVault`.
struct IndexWindow {
  std::function<bool()> mounted;
  std::function<std::optional<IndexedVault>()> openVault;
  std::function<void()> changed;  // a status-only rebuild
  std::function<void(std::int64_t)> setStaleCount;
  std::function<void(const std::string& text)> announce;  // the screen reader
  std::function<void()> hideTermHover;
  // The index was published or replaced: quick open runs its query again.
  std::function<void()> indexReplaced;
  // A run settled: the visible quick open and global search run again.
  std::function<void()> rerunQueries;
  std::function<void()> reloadTermMentions;
  // Documents whose index edges the graph view reloads; none: all.
  std::function<void(const std::optional<std::vector<std::string>>&)> noteGraphChanges;
  std::function<void(std::chrono::milliseconds)> scheduleSemanticSync;
  std::function<void()> markSemanticBusy;
  // One line of the diagnostic log.
  std::function<void(const std::string& operation, const std::string& outcome,
                     const std::optional<std::string>& code, std::optional<std::chrono::microseconds> took)>
      log;
  bool timing = false;  // "stale_prep" lines
};

// Where the work happens and the time it takes.
struct IndexWork {
  using PrepareDone = std::function<void(vardle::worker::Outcome<vardle::search_index::IndexBuildReport>)>;
  using Progress = std::function<void(std::int64_t done, std::int64_t all)>;
  using Timer = std::uint64_t;

  vault_worker::VaultWorkerCalls* worker = nullptr;
  std::function<std::string(const std::string& vaultId, const std::string& folder)> perDeviceFolder;
  std::function<std::string(const std::string& folder)> graphCacheFolder;
  std::function<std::string()> cancelFolder;
  std::function<std::string()> newUuid;
  vardle::CancelToken::Sources cancelSources;
  // A full preparation of "search.next.sqlite" (or an in-place update),
  // whose graph open takes the vault's graph cache folder (`graphCacheFolder`
  // of the vault folder), so that it finds what the window's open verified.
  std::function<void(const std::string& vaultFolder, const std::string& indexFolder,
                     const std::string& graphCacheFolder, const vardle::CancelToken& token, Progress progress,
                     PrepareDone done)>
      prepare;
  std::function<void(const std::string& indexFolder,
                     std::function<void(vardle::worker::Outcome<vardle::worker::Nothing>)> done)>
      publishPrepared;
  // A background index over the file (throws when it cannot start).
  std::function<SharedSearchIndex(const std::string& file)> openIndex;
  std::function<bool(const std::string& path)> fileExists;
  std::function<void(const std::string& path)> removeFile;  // a missing file is fine
  // UI timers and the wall clock (microseconds since the epoch).
  std::function<Timer(std::chrono::milliseconds delay, std::function<void()> fire)> startTimer;
  std::function<void(Timer)> cancelTimer;
  std::function<std::int64_t()> nowMicros;
  std::function<std::int64_t()> steadyMicros;
  std::chrono::milliseconds idleDelay = kIndexIdleDelay;
};

// What the window shows of the index.
struct IndexStatus {
  bool busy = false;       // a run is under way
  bool pending = false;    // a run is scheduled or under way
  bool busyShown = false;  // busy for at least kIndexBusyShownAfter
  bool published = false;
  std::optional<std::string> error;
  std::optional<double> progress;  // 0..1; none: indeterminate
};

// The window's texts of a status (none for nothing to show).
std::optional<std::string> indexStatusText(const IndexStatus& status);
// Whether a failure is SQLite finding the index file damaged.
bool isIndexDamage(const std::exception_ptr& failure);
// The code of a failure in the log: a VaultError's kind, else the type name.
std::string indexFailureCode(const std::exception_ptr& failure);

class IndexLifecycle : public std::enable_shared_from_this<IndexLifecycle> {
 public:
  static std::shared_ptr<IndexLifecycle> create(IndexHolders holders, IndexWindow window, IndexWork work);
  ~IndexLifecycle();
  IndexLifecycle(const IndexLifecycle&) = delete;
  IndexLifecycle& operator=(const IndexLifecycle&) = delete;

  // A check, update or rebuild of the open vault's index; nothing without a
  // vault. Edits pass `afterEdit`.
  void scheduleIndex(bool afterEdit = false);
  // The user's retry ("index.retry", the failure button).
  void retry();
  // A vault became the open one: the old index withdrawn and closed, busy
  // shown at once (without an announcement), the first request made.
  void vaultActivated();
  // The vault was closed: its index withdrawn and closed, the run cancelled.
  void vaultClosed();
  // Cleaning local data: the run cancelled and awaited, the index withdrawn
  // and closed. Completes when nothing touches the index files any more.
  device::AsyncResult<void> stopForCleaning();
  // Teardown: the timer and the running run cancelled.
  void cancelIndexing();
  // Closes the published index (teardown).
  void close();
  void releaseMemory();
  // User activity: touches the running run's busy file, at most once a second.
  void signalBusy();
  // A reader's query of `index` failed with `failure`; a damaged published
  // index is withdrawn and rebuilt.
  void reportFailure(const SharedSearchIndex& index, const std::exception_ptr& failure);

  IndexStatus status() const;
  // The index this lifecycle published, or null.
  const SharedSearchIndex& published() const noexcept { return owned_; }
  std::int64_t generation() const noexcept { return generation_; }

 private:
  struct Run;
  friend struct Run;

  IndexLifecycle(IndexHolders holders, IndexWindow window, IndexWork work);

  using Job = std::function<void(std::function<void()> settled)>;
  void enqueue(Job job);
  void nextJob();
  bool current(std::int64_t generation, const std::string& folder) const;
  bool mounted() const;
  void changed() const;
  void setBusy(bool busy);
  void stopTimer();
  void publish(SharedSearchIndex index);
  void withdrawAndClose();
  void refreshStaleCount(std::int64_t generation);
  void finishStaleCount(std::int64_t generation, const SharedSearchIndex& index,
                        std::shared_ptr<const vardle::VaultGraph> graph, std::int64_t count,
                        std::int64_t started);
  // Opens and publishes "search.sqlite" when no index is; `done` hears
  // whether it was published and current.
  void openPublished(const IndexedVault& vault, std::int64_t generation, std::function<void(bool)> done);
  void startRun(const IndexedVault& vault, std::int64_t generation, bool afterEdit,
                std::shared_ptr<std::optional<bool>> opened, std::function<void()> settled);
  void log(const std::string& operation, const std::string& outcome, const std::optional<std::string>& code,
           std::optional<std::chrono::microseconds> took = std::nullopt) const;
  void warm(const std::string& indexFolder);

  IndexHolders holders_;
  SharedSearchIndex owned_;
  IndexWindow window_;
  IndexWork work_;

  std::optional<IndexWork::Timer> timer_;
  std::optional<IndexWork::Timer> busyShownTimer_;
  std::vector<Job> queue_;
  bool jobRunning_ = false;
  std::int64_t generation_ = 0;
  bool busy_ = false;
  bool pending_ = false;
  std::int64_t busySince_ = 0;
  std::optional<std::string> error_;
  std::optional<double> progress_;
  std::optional<vardle::CancelToken> cancel_;
  std::int64_t lastBusySignal_ = 0;
  bool fullBuildFailed_ = false;
  bool rebuildFromScratch_ = false;
  struct StaleMemo {
    std::int64_t count = 0;
    std::shared_ptr<const vardle::VaultGraph> graph;
    SharedSearchIndex index;
  };
  std::optional<StaleMemo> staleMemo_;
};

}  // namespace qavro::search
