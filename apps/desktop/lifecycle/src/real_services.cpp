#include "desktop_lifecycle/real_services.h"

#include "desktop_state/entity_models.h"
#include "desktop_state/projected_contents.h"
#include "desktop_vault_worker/graph_projections.h"

#include <unistd.h>
#include <QDesktopServices>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "awaitable.h"
#include "desktop_device/executor.h"
#include "desktop_device/external_change_monitor.h"
#include "desktop_device/vault_format_gate.h"
#include "desktop_home/frame_timing.h"
#include "desktop_i18n/l10n.h"
#include "desktop_jobs/one_shot_jobs.h"
#include "desktop_lifecycle/lifecycle_dialogs.h"
#include "desktop_lifecycle/vault_lifecycle_controller.h"
#include "desktop_ui/time_source.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/cache/cache_folder_writes.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/file_system/local_writer_lock.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_worker/job_threads.h"

namespace qavro::lifecycle {

namespace {

using device::AsyncPromise;
using device::AsyncResult;

inline constexpr char kFolderChannel[] = "vardle/folders";
inline constexpr char kFolderPickerFailed[] = "Die Ordnerauswahl konnte nicht geöffnet werden.";
inline constexpr char kFolderPickerFailedCode[] = "Die Ordnerauswahl konnte nicht geöffnet werden ({0}).";
inline constexpr char kFolderPickerTitle[] = "Ordnerauswahl fehlgeschlagen";

// Settles a promise from a job's outcome.
template <typename T>
jobs::JobDone<T> settle(AsyncPromise<T> promise) {
  return [promise](vardle::worker::Outcome<T> outcome) mutable {
    if (outcome.ok())
      promise.complete(std::move(outcome).get());
    else
      promise.fail(outcome.error());
  };
}

template <typename Work>
auto inJob(vardle::worker::Executor loop, Work work) {
  using Value = vardle::worker::OneShotValue<Work>;
  AsyncPromise<Value> promise;
  jobs::runJob(loop, std::move(work), settle(promise));
  return promise.result();
}

// A periodic timer on the kit's time source, so tests run it on a manual clock.
class KitRepeatingTimer final : public device::RepeatingTimer {
 public:
  KitRepeatingTimer(std::chrono::milliseconds period, std::function<void()> tick)
      : period_(period), tick_(std::move(tick)) {
    arm();
  }
  ~KitRepeatingTimer() override { ui::timeSource().cancel(id_); }

 private:
  void arm() {
    id_ = ui::timeSource().startSingleShot(period_, [this] {
      arm();
      tick_();
    });
  }
  std::chrono::milliseconds period_;
  std::function<void()> tick_;
  ui::TimerId id_ = 0;
};

bool openTimingEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("VD_OPEN_TIMING");
    return home::timingEnabled(value ? std::optional<std::string>(value) : std::nullopt);
  }();
  return enabled;
}

// The document list's entity models, worked out on a job of their own from
// the run's aggregate while the run goes on to its task rows and read
// models, and the contents are put together: the window then shows the
// vault without working them out on its thread.
class EntityModelsBeside {
 public:
  void start(const vault_worker::ProjectionAggregate& aggregate) {
    if (!aggregate.summaries || !aggregate.projects || !aggregate.topics || !aggregate.membersByContainer)
      return;
    std::promise<std::optional<state::read_models::EntityModels>> promise;
    result_ = promise.get_future();
    try {
      vardle::worker::JobThreads::process().start(
          [promise = std::move(promise), summaries = aggregate.summaries, projects = aggregate.projects,
           topics = aggregate.topics, members = aggregate.membersByContainer]() mutable {
            try {
              promise.set_value(state::read_models::entityModelsOf(*summaries, *projects, *topics, *members));
            } catch (...) {
              promise.set_value(std::nullopt);  // the window works them out itself
            }
          },
          "entity-models");
    } catch (const std::system_error&) {
      result_ = {};  // the program stops: the window works them out itself
    }
  }

  // Waits for the models and offers them for `contents`.
  void offerFor(const ContentsPtr& contents) {
    if (!result_.valid()) return;
    if (std::optional<state::read_models::EntityModels> models = result_.get())
      state::read_models::offerEntityModels(contents, std::move(*models));
  }

 private:
  std::future<std::optional<state::read_models::EntityModels>> result_;
};

// What one load of a vault's contents runs with: the memo that chains the
// graph opens, the projections, and the hooks the projections call, which
// go to the load that runs them.
struct LoadState {
  struct Hooks {
    std::function<void(const std::string& fingerprint)> folderFingerprint;
    std::function<void(const vault_worker::ProjectionAggregate& aggregate)> aggregateReady;
    std::function<void()> graphOpened;
  };

  explicit LoadState(std::shared_ptr<vardle::FileSystem> fileSystem)
      : files(std::move(fileSystem)), hooks(std::make_shared<Hooks>()) {
    projections = std::make_shared<vault_worker::GraphProjections>(vault_worker::ProjectionEnvironment{
        .files = files,
        .folderFingerprint =
            [hooks = hooks](const std::string& fingerprint) {
              if (hooks->folderFingerprint) hooks->folderFingerprint(fingerprint);
            },
        .aggregateReady =
            [hooks = hooks](const vault_worker::ProjectionAggregate& aggregate) {
              if (hooks->aggregateReady) hooks->aggregateReady(aggregate);
            },
        .graphOpened =
            [hooks = hooks] {
              if (hooks->graphOpened) hooks->graphOpened();
            },
    });
  }

  std::shared_ptr<vardle::FileSystem> files;
  std::shared_ptr<Hooks> hooks;
  std::shared_ptr<vardle::VaultGraphMemo> memo = std::make_shared<vardle::VaultGraphMemo>();
  std::shared_ptr<vault_worker::GraphProjections> projections;
  // The owner index the last open validated, taken from the memo when that
  // was cut down to its verified caches (see projectedContentsOf).
  std::shared_ptr<vardle::OwnerIndex> openedOwners;
};

// The hooks of one run, unset again when it ends however it ends.
class RunHooks {
 public:
  RunHooks(LoadState::Hooks& hooks, LoadState::Hooks forRun) : hooks_(hooks) { hooks_ = std::move(forRun); }
  ~RunHooks() { hooks_ = {}; }
  RunHooks(const RunHooks&) = delete;
  RunHooks& operator=(const RunHooks&) = delete;

 private:
  LoadState::Hooks& hooks_;
};

// Frees what a memo let go of on a job thread of its own, beside the run
// that goes on from the open; here when no job can start (the program stops).
void freeBeside(std::shared_ptr<void> released) {
  try {
    vardle::worker::JobThreads::process().start(
        [released = std::move(released)]() mutable { released.reset(); }, "memo-free");
  } catch (const std::system_error&) {
    // The job went unrun, and what it held with it.
  }
}

// One run of the projections over the vault, with the entity models worked
// out beside its last stages. Of the memo only the verified caches stay for
// the cache writes (and the owner index for the next load) from the moment
// the graph is open: its graph and the open's tables would otherwise live on
// beside the projection run and the contents until the caches are written,
// where a start without caches peaks.
ContentsPtr projectedContentsOf(LoadState& load, const std::string& folder, const std::string& graphCache,
                                std::function<void(const std::string& fingerprint)> folderFingerprint) {
  auto entityModels = std::make_shared<EntityModelsBeside>();
  ContentsPtr contents;
  load.openedOwners.reset();
  {
    const RunHooks hooks(*load.hooks,
                         {.folderFingerprint = std::move(folderFingerprint),
                          .aggregateReady =
                              [entityModels](const vault_worker::ProjectionAggregate& aggregate) {
                                entityModels->start(aggregate);
                              },
                          .graphOpened =
                              [&load] {
                                load.openedOwners = load.memo->owners();
                                freeBeside(load.memo->releaseAllButVerifiedCaches());
                              }});
    contents = state::projectedContents(load.projections->run(folder, graphCache, load.memo));
  }
  entityModels->offerFor(contents);
  return contents;
}

// The memo the next load of the vault opens through: of `memo`, only the
// owner index, validated against the open's graph, which the next open
// brings up to its own graph by the objects that changed instead of checking
// every current object again. Not the graph, its revision states, or the
// tables and files that share them: the window's thread holds those from
// now on. Nor the verified cache: the next open reads it as the cache
// writes left it.
std::shared_ptr<vardle::VaultGraphMemo> memoForTheNextLoad(const LoadState& load) {
  auto next = std::make_shared<vardle::VaultGraphMemo>();
  next->setOwners(load.memo->owners() ? load.memo->owners() : load.openedOwners);
  return next;
}

// The verified transactions and lean shards the open of `load` added, and
// the projection files of its run, written after the contents are handed
// on, so that the vault shows without waiting for them: by `writeCaches`, or
// on a job thread of their own, which the program waits for at its end. The
// next start verifies only the transactions that came since. `holder` keeps
// `load` for the write and goes when the caches are written (or could not
// be), or when the write is dropped unrun.
template <typename Holder>
void writeCachesLater(LoadState& load, std::string graphCache, Holder holder,
                      const CacheWriteSink& writeCaches) {
  // Promised before the contents are handed on, so that an open of the
  // folder they set off (the index build's) waits for these caches.
  vardle::CacheFolderWrites::Hold writing = vardle::CacheFolderWrites::process().hold(graphCache);
  auto write = [&load, graphCache = std::move(graphCache), writing = std::move(writing),
                holder = std::optional<Holder>(std::move(holder))]() mutable {
    try {
      load.memo->flushCache(*load.files);
      // Nothing asks the caches again: what they were written from goes
      // before the projection files are.
      load.memo->releaseVerifiedCaches();
      load.projections->runPendingSaves(graphCache);
    } catch (const std::exception& failure) {
      std::cerr << "Qavro could not write the graph cache: " << failure.what() << "\n";
    }
    writing.reset();
    holder.reset();
  };
  if (writeCaches) {
    // Shared, so that the sink may copy it; it runs at most once.
    auto once = std::make_shared<std::optional<decltype(write)>>(std::move(write));
    writeCaches([once] {
      if (!once->has_value()) return;
      auto run = std::move(**once);
      once->reset();
      run();
    });
    return;
  }
  try {
    vardle::worker::JobThreads::process().start(std::move(write), "graph-cache");
  } catch (const std::system_error&) {
    // The program ends: the caches stay as the last start left them.
  }
}

}  // namespace

ContentsPtr contentsOfVault(const std::string& folder, const std::string& graphCache,
                            std::shared_ptr<vardle::FileSystem> files,
                            std::function<void(const std::string& fingerprint)> folderFingerprint,
                            CacheWriteSink writeCaches) {
  if (!files) files = vardle::FileSystem::posix();
  auto load = std::make_unique<LoadState>(std::move(files));
  ContentsPtr contents = projectedContentsOf(*load, folder, graphCache, std::move(folderFingerprint));
  LoadState& written = *load;
  writeCachesLater(written, graphCache, std::move(load), writeCaches);
  return contents;
}

// --- VaultContentsLoads ----------------------------------------------------------

// The kept load state of one vault, lent to one load (and its cache writes)
// at a time. Outlives the loads object while cache writes hold a lease.
class VaultContentsLoads::Shelf : public std::enable_shared_from_this<Shelf> {
 public:
  // What one load holds: the state it runs with, given back (when its key
  // is still the shelf's) as the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<Shelf> shelf, std::uint64_t generation, std::unique_ptr<LoadState> load)
        : shelf_(std::move(shelf)), generation_(generation), load_(std::move(load)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (shelf_) shelf_->giveBack(generation_, std::move(load_));
    }
    LoadState& load() { return *load_; }
    // Takes the state out: the lease then gives back nothing, and the next
    // load starts fresh.
    std::unique_ptr<LoadState> take() { return std::move(load_); }
    bool holds() const noexcept { return load_ != nullptr; }

   private:
    std::shared_ptr<Shelf> shelf_;
    std::uint64_t generation_;
    std::unique_ptr<LoadState> load_;
  };

  // The kept state for the key, taken out so that no other load uses it
  // meanwhile; a fresh one when none is kept (also while another load holds
  // it: a load never waits for another).
  Lease lend(const std::string& key, const std::shared_ptr<vardle::FileSystem>& files) {
    std::unique_ptr<LoadState> dropped;  // goes after the lock
    std::unique_ptr<LoadState> load;
    std::uint64_t generation = 0;
    {
      const std::lock_guard lock(mutex_);
      if (key != key_) {
        ++generation_;
        key_ = key;
        dropped = std::move(kept_);
        lent_ = 0;
      }
      load = std::move(kept_);
      ++lent_;
      generation = generation_;
    }
    if (!load) load = std::make_unique<LoadState>(files);
    return Lease(shared_from_this(), generation, std::move(load));
  }

  // The state a lease ends with becomes the kept one, unless the key
  // changed meanwhile or the lease ends with none (a failed load).
  void giveBack(std::uint64_t generation, std::unique_ptr<LoadState> load) {
    std::unique_ptr<LoadState> dropped;
    const std::lock_guard lock(mutex_);
    if (generation != generation_) {
      dropped = std::move(load);
      return;
    }
    --lent_;
    if (load) {
      dropped = std::move(kept_);
      kept_ = std::move(load);
    }
  }

  void forget() {
    std::unique_ptr<LoadState> dropped;
    const std::lock_guard lock(mutex_);
    ++generation_;
    key_.clear();
    dropped = std::move(kept_);
    lent_ = 0;
  }

  bool keeps(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    return key == key_ && (kept_ || lent_ > 0);
  }

 private:
  mutable std::mutex mutex_;
  // The folders and file system of what is kept, and the number that tells
  // a lease of an earlier key (or one from before `forget`) apart.
  std::string key_;
  std::uint64_t generation_ = 0;
  // Leases of the key not ended yet.
  int lent_ = 0;
  std::unique_ptr<LoadState> kept_;
};

namespace {

// A lease held by the cache writes: once they are done, the state goes back
// with the memo for the next load in place of the open's.
struct KeptAfterWrites {
  std::shared_ptr<vardle::VaultGraphMemo> next;
  VaultContentsLoads::Shelf::Lease lease;

  KeptAfterWrites(std::shared_ptr<vardle::VaultGraphMemo> memo, VaultContentsLoads::Shelf::Lease held)
      : next(std::move(memo)), lease(std::move(held)) {}
  KeptAfterWrites(KeptAfterWrites&&) = default;
  KeptAfterWrites& operator=(KeptAfterWrites&&) = delete;
  ~KeptAfterWrites() {
    if (lease.holds()) lease.load().memo = std::move(next);
  }
};

std::string keptKey(const std::string& folder, const std::string& graphCache,
                    const vardle::FileSystem* files) {
  return folder + '\n' + graphCache + '\n' + std::to_string(reinterpret_cast<std::uintptr_t>(files));
}

}  // namespace

VaultContentsLoads::VaultContentsLoads() : shelf_(std::make_shared<Shelf>()) {}

VaultContentsLoads::~VaultContentsLoads() { shelf_->forget(); }

ContentsPtr VaultContentsLoads::load(const std::string& folder, const std::string& graphCache,
                                     std::shared_ptr<vardle::FileSystem> files,
                                     std::function<void(const std::string& fingerprint)> folderFingerprint,
                                     CacheWriteSink writeCaches) {
  if (!files) files = vardle::FileSystem::posix();
  Shelf::Lease lease = shelf_->lend(keptKey(folder, graphCache, files.get()), files);
  ContentsPtr contents;
  try {
    contents = projectedContentsOf(lease.load(), folder, graphCache, std::move(folderFingerprint));
  } catch (...) {
    lease.take();
    throw;
  }
  LoadState& written = lease.load();
  // The cache writes hold the lease (a load meanwhile starts fresh); the
  // memo they flush is the open's, the one the next load opens through only
  // what no graph shares.
  writeCachesLater(written, graphCache, KeptAfterWrites{memoForTheNextLoad(written), std::move(lease)},
                   writeCaches);
  return contents;
}

void VaultContentsLoads::forget() { shelf_->forget(); }

bool VaultContentsLoads::keeps(const std::string& folder, const std::string& graphCache,
                               const std::shared_ptr<vardle::FileSystem>& files) const {
  return shelf_->keeps(keptKey(folder, graphCache, files ? files.get() : vardle::FileSystem::posix().get()));
}

std::shared_ptr<EarlyVaultLoad> startVaultLoad(std::string folder, std::string graphCache,
                                               std::shared_ptr<vardle::FileSystem> files,
                                               vardle::worker::Executor loop,
                                               std::shared_ptr<VaultContentsLoads> loads) {
  // The load's caches are written on its own thread once its contents are
  // handed on: that thread's heap holds what the open and the projection
  // run freed, which the writes then take again instead of growing the
  // program beside it.
  auto pending = std::make_shared<std::function<void()>>();
  const CacheWriteSink keep = [pending](std::function<void()> write) { *pending = std::move(write); };
  EarlyVaultLoadSeams seams{
      .contents =
          [files = std::move(files), loads = std::move(loads), keep](
              const std::string& vault, const std::string& cache, const FolderFingerprintSink& fingerprint) {
            if (loads) return loads->load(vault, cache, files, fingerprint, keep);
            return contentsOfVault(vault, cache, files, fingerprint, keep);
          },
      .afterContents =
          [pending] {
            const std::function<void()> write = std::exchange(*pending, nullptr);
            if (write) write();
          },
  };
  return EarlyVaultLoad::start(std::move(folder), std::move(graphCache), std::move(seams), std::move(loop));
}

AsyncResult<std::optional<std::string>> pickDirectory(
    const std::shared_ptr<vardle::bridge::HostChannels>& channels, QWidget* parent, const std::string& title,
    const std::optional<std::string>& prompt) {
  const std::string shownTitle = l10n::tr(title);
  // The host's folder dialog is the only one: without it choosing a folder is unavailable.
  if (!channels) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  vardle::Json argument = vardle::Json(shownTitle);
  if (prompt)
    argument = vardle::Json(
        vardle::JsonObject{{"title", vardle::Json(shownTitle)}, {"prompt", vardle::Json(l10n::tr(*prompt))}});
  AsyncPromise<std::optional<std::string>> promise;
  QPointer<QWidget> guardedParent(parent);
  channels->invoke(kFolderChannel, {"chooseDirectory", argument},
                   [promise, guardedParent, shownTitle](vardle::bridge::ChannelReply reply) mutable {
                     using Kind = vardle::bridge::ChannelReply::Kind;
                     if (reply.kind() == Kind::noHandler) {
                       promise.complete(std::nullopt);
                       return;
                     }
                     if (reply.kind() == Kind::value) {
                       if (reply.value().isString())
                         promise.complete(std::optional<std::string>(reply.value().asString()));
                       else
                         promise.complete(std::nullopt);
                       return;
                     }
                     const std::string message = reply.code().empty()
                                                     ? l10n::tr(kFolderPickerFailed)
                                                     : l10n::tr(kFolderPickerFailedCode, {reply.code()});
                     if (guardedParent) textDialog(guardedParent, l10n::tr(kFolderPickerTitle), message);
                     promise.complete(std::nullopt);
                   });
  return promise.result();
}

LifecycleServices realLifecycleServices(const RealServiceDependencies& dependencies) {
  const auto store = dependencies.store;
  const auto loop = dependencies.loop;
  const auto channels = dependencies.channels;
  const std::shared_ptr<vardle::FileSystem> files =
      dependencies.files ? dependencies.files : vardle::FileSystem::posix();
  QPointer<QWidget> parent(dependencies.dialogParent);
  LifecycleServices services;
  // The load whose results an opening takes: first the start's early load,
  // then the one each later opening starts when it asks for the vault's
  // fingerprint, so that the fingerprint is the graph open's own listing and
  // no walk of the folder comes before the graph.
  auto opening = std::make_shared<std::shared_ptr<EarlyVaultLoad>>(dependencies.earlyLoad);
  const std::shared_ptr<VaultContentsLoads> loads =
      dependencies.contentsLoads ? dependencies.contentsLoads : std::make_shared<VaultContentsLoads>();
  services.fingerprint = [loop, files, store, opening, loads](const std::string& folder) {
    if (*opening)
      if (auto taken = (*opening)->takeFingerprint(folder)) return *taken;
    *opening = startVaultLoad(folder, store->graphCacheFor(folder), files, loop, loads);
    if (auto taken = (*opening)->takeFingerprint(folder)) return *taken;
    // No job thread starts: the program stops, and the monitor keeps what it had.
    return AsyncResult<std::string>::failed(std::make_exception_ptr(vardle::StateError(kVaultNotListed)));
  };
  services.loadGraph = [loop, files, opening, loads](const std::string& folder,
                                                     const std::string& graphCache) {
    if (*opening)
      if (auto taken = (*opening)->takeContents(folder, graphCache)) return *taken;
    return inJob(loop, [folder, graphCache, files, loads] { return loads->load(folder, graphCache, files); });
  };
  services.forgetDerivedState = [loop, loads](const std::string&, const std::string& graphCache) {
    // What the last load kept vouches for the caches that go now.
    loads->forget();
    return device::withoutValue(inJob(loop, [graphCache] {
      std::filesystem::remove_all(graphCache);
      return vardle::worker::Nothing{};
    }));
  };
  services.createVault = [loop](const std::string& folder, const std::string& local,
                                const std::string& zone) {
    AsyncPromise<vardle::VaultWriter> promise;
    jobs::createVaultInWorker(loop, folder, local, zone, settle(promise));
    AsyncPromise<WriterPtr> shared;
    const auto created = promise.result();
    created.whenReady([created, shared]() mutable {
      device::settleWith(shared, [&] { return std::make_shared<const vardle::VaultWriter>(created.get()); });
    });
    return shared.result();
  };
  services.moveLocalState = [loop](const std::string& from, const std::string& to) {
    AsyncPromise<vardle::worker::Nothing> promise;
    jobs::moveLocalStateInWorker(loop, from, to, settle(promise));
    return device::withoutValue(promise.result());
  };
  services.backup = [loop](const std::string& folder, const std::string& backupFolder,
                           const vardle::CancelToken& cancel) {
    AsyncPromise<std::string> promise;
    jobs::backupInWorker(loop, folder, backupFolder, cancel, settle(promise));
    return promise.result();
  };
  services.checkIntegrity = [loop](const std::string& folder) {
    AsyncPromise<IntegrityReport> promise;
    jobs::integrityInWorker(loop, folder, settle(promise));
    return promise.result();
  };
  services.repairMirrors = [loop](const WriterPtr& writer, const std::vector<std::string>& ids,
                                  const std::string& keptCopies) {
    AsyncPromise<vardle::worker::Nothing> promise;
    jobs::repairMirrorsInWorker(loop, *writer, ids, keptCopies, settle(promise));
    return device::withoutValue(promise.result());
  };
  services.mirrorEditBackups = [store](const std::string& vaultId) {
    return store->mirrorEditBackups(vaultId);
  };
  services.jobs = std::shared_ptr<device::JobLedger>(store, &store->jobLedger());
  services.cancelFolder = [store] { return store->cancelMarkers(); };
  services.benchLine = [](const std::string& line) { std::cerr << line << std::endl; };
  services.benchVault = [](const std::string& folder) {
    std::error_code failed;
    return std::filesystem::is_regular_file(std::filesystem::path(folder) / ".qavro-bench-vault", failed);
  };
  if (openTimingEnabled()) services.timing = [](const std::string& line) { std::cerr << line << std::endl; };
  // A folder needs no bookmark here: its path is all the next start needs.
  services.bookmark = [](const std::string&) {
    return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
  };
  services.restore = [loop](const std::string& backupFolder, const std::string& folder,
                            const std::string& local) {
    return inJob(loop, [backupFolder, folder, local]() -> WriterPtr {
      return std::make_shared<const vardle::VaultWriter>(vardle::vault_backup::restoreVaultBackup(
          backupFolder, folder, local, {.fileSystem = vardle::FileSystem::posix()}));
    });
  };
  services.prunePacked = [loop](const WriterPtr& writer, const std::string& backupFolder) {
    AsyncPromise<std::int64_t> promise;
    jobs::pruneInWorker(loop, *writer, backupFolder, settle(promise));
    return promise.result();
  };
  services.compact = [loop](const std::string& folder, const std::string& target, const std::string& scratch,
                            const vardle::CancelToken& cancel) {
    AsyncPromise<vardle::vault_storage::CompactionResult> promise;
    jobs::compactInWorker(loop, folder, target, scratch, cancel, settle(promise));
    return promise.result();
  };
  services.pruneBackups = [loop](const std::string& target, std::int64_t keep) {
    AsyncPromise<vardle::vault_backup::PruneResult> promise;
    jobs::pruneBackupsInWorker(loop, target, keep, settle(promise));
    return device::withoutValue(promise.result());
  };
  services.readVaultId = [loop](const std::string& folder) {
    AsyncPromise<std::string> promise;
    jobs::vaultIdInWorker(loop, folder, settle(promise));
    return promise.result();
  };
  services.localState = [store](const std::string& vaultId, const std::string& folder) {
    return store->vaultState(vaultId, folder);
  };
  services.graphCacheFor = [store](const std::string& folder) { return store->graphCacheFor(folder); };
  services.scratchFolder = [store](const std::string& kind, const std::string& id) {
    return store->scratch(kind, id);
  };
  services.seedWriterCache = [](const std::string& cache, const std::string& local) {
    device::seedWriterCache(cache, local);
  };
  services.tryLock = [files](const std::string& local) -> LockPtr {
    return vardle::LocalWriterLock::tryAcquire(local, *files);
  };
  services.openWriter = [files](const std::string& folder, const std::string& local) -> WriterPtr {
    return std::make_shared<const vardle::VaultWriter>(
        vardle::VaultWriter::open(folder, local, {.fileSystem = files}));
  };
  services.directoryExists = [](const std::string& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
  };
  services.openedDocuments = [store = dependencies.store,
                              loop = dependencies.loop](const std::string& local) {
    return std::make_shared<device::OpenedDocuments>(
        local, store->clock(), device::Executor(std::make_shared<device::OneShotJobs>()), loop);
  };
  services.holdsVault = [](const std::string& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error) &&
           std::filesystem::is_regular_file(vardle::vault_layout::manifestPath(folder), error);
  };
  services.writable = [](const std::string& folder) {
    for (const std::string& place :
         {folder, vardle::vault_layout::join(folder, vardle::vault_layout::kRevisionsDirectory),
          vardle::vault_layout::join(folder, vardle::vault_layout::kLooseDirectory)}) {
      std::error_code error;
      if (std::filesystem::is_directory(place, error) && ::access(place.c_str(), W_OK) != 0) return false;
    }
    return true;
  };
  services.realPath = [](const std::string& path) -> std::optional<std::string> {
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return real.string();
  };
  services.clock = store->clock();
  // The list's durable rewrite at each opening waits for the disk on a job
  // of its own, not on the window's thread.
  services.recentFileWork = device::Executor(std::make_shared<device::OneShotJobs>());
  services.recentAnswers = loop;
  services.newId = [] { return vardle::ids::newVaultId(); };
  services.localTimeZone = []() -> std::optional<std::string> {
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone.isEmpty() || zone == "UTC") return std::nullopt;
    return zone.toStdString();
  };
  services.pickDirectory = [channels, parent](const std::string& title,
                                              const std::optional<std::string>& prompt) {
    return pickDirectory(channels, parent, title, prompt);
  };
  services.confirm = [parent](const LifecycleServices::Confirmation& question) {
    if (!parent) return AsyncResult<bool>::completed(false);
    return confirmDialog(parent, question);
  };
  services.askName = [parent](const LifecycleServices::NameQuestion& question) {
    if (!parent) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    return nameDialog(parent, question);
  };
  services.reveal = [](const std::string& folder) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))))
      throw std::runtime_error("Folder not shown");
  };
  services.showText = [parent](const std::string& title, const std::string& text) {
    if (!parent) return AsyncResult<void>::completed();
    return textDialog(parent, title, text);
  };
  services.showGettingStarted = [parent](const GuideOffer& offer) {
    if (!parent) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    return guideDialog(parent, offer);
  };
  services.editSchedule = [parent](const ScheduleQuestion& question) {
    if (!parent) return AsyncResult<ScheduleAnswer>::completed({});
    return scheduleDialog(parent, question);
  };
  services.showIntegrity = [parent](const IntegrityQuestion& question) {
    if (!parent) return AsyncResult<std::optional<std::string>>::completed(std::nullopt);
    return integrityDialog(parent, question);
  };
  return services;
}

void installFormatGate(LifecycleServices& services, const RealServiceDependencies& dependencies,
                       std::weak_ptr<VaultLifecycleController> controller) {
  const device::Executor loop = dependencies.loop;
  const device::Executor worker(std::make_shared<device::OneShotJobs>());
  const auto clock = dependencies.store->clock();
  services.checkFormat = [controller, migrators = dependencies.migrators, loop, worker, clock,
                          early = dependencies.earlyLoad](const std::string& folder) {
    const auto self = controller.lock();
    if (!self) {
      if (early) early->release();
      return AsyncResult<device::VaultFormatOutcome>::completed(device::VaultFormatOutcome::declined);
    }
    device::VaultFormatGate gate(self->formatGateHooks(folder), migrators, clock, worker, loop);
    const AsyncResult<device::VaultFormatOutcome> checked = gate.check(folder);
    if (!early) return checked;
    // A vault the gate migrated, or one that does not open, has no use for
    // what was read of it early.
    AsyncPromise<device::VaultFormatOutcome> forwarded;
    checked.whenReady([checked, forwarded, early]() mutable {
      if (checked.failure() || checked.get() != device::VaultFormatOutcome::open) early->release();
      device::forwardTo(checked, forwarded);
    });
    return forwarded.result();
  };
}

void installChangeMonitor(VaultLifecycleController& controller, const RealServiceDependencies& dependencies) {
  std::weak_ptr<VaultLifecycleController> weak = controller.weak_from_this();
  auto hooks = controller.monitorHooks(
      [](const std::string& folder) {
        return vardle::vault_fingerprint::vaultFingerprint(folder, *vardle::FileSystem::posix());
      },
      [weak] {
        const auto self = weak.lock();
        return self && self->anyDirty();
      });
  device::TimerFactory timers = [](std::chrono::milliseconds period, std::function<void()> tick) {
    return std::make_unique<KitRepeatingTimer>(period, std::move(tick));
  };
  controller.setMonitor(std::make_shared<device::ExternalChangeMonitor>(
      std::move(hooks), std::move(timers), std::make_shared<device::OneShotJobs>(), dependencies.loop));
}

std::shared_ptr<VaultLifecycleController> makeVaultLifecycle(const RealServiceDependencies& dependencies) {
  auto services = realLifecycleServices(dependencies);
  LifecycleFiles files{dependencies.store->recentVaultsFile(), dependencies.store->preferencesFile(),
                       dependencies.store->gettingStartedChoiceFile()};
  // The gate needs the controller's hooks, the controller its services: the
  // gate finds the controller through a slot filled right after.
  using Check = decltype(services.checkFormat);
  auto gate = std::make_shared<Check>();
  services.checkFormat = [gate](const std::string& folder) { return (*gate)(folder); };
  auto controller = std::make_shared<VaultLifecycleController>(std::move(services), std::move(files));
  LifecycleServices withGate;
  installFormatGate(withGate, dependencies, controller);
  *gate = std::move(withGate.checkFormat);
  installChangeMonitor(*controller, dependencies);
  return controller;
}

}  // namespace qavro::lifecycle
