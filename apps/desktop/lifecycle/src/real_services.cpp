#include "desktop_lifecycle/real_services.h"

#include "desktop_state/entity_models.h"
#include "desktop_state/projected_contents.h"
#include "desktop_vault_worker/graph_projections.h"

#include <unistd.h>
#include <QDesktopServices>
#include <QPointer>
#include <QTimeZone>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <system_error>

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

// The verified transactions and lean shards an open added, and the
// projection files of its run, left to write once the contents are handed
// on, so that the vault shows without waiting for them; the next start
// verifies only the transactions that came since. The write is promised for
// the folder from the moment it is made, so that an open of the folder that
// the contents set off (the index build's) waits for these caches; the
// promise ends when `write` has run, or with the object when it never runs.
// `write` at most once, on any one thread; failures go to standard error.
class PendingCacheWrites {
 public:
  PendingCacheWrites() = default;
  PendingCacheWrites(std::shared_ptr<vardle::VaultGraphMemo> memo,
                     std::shared_ptr<vault_worker::GraphProjections> projections, std::string graphCache,
                     std::shared_ptr<vardle::FileSystem> files)
      : writing_(vardle::CacheFolderWrites::process().hold(graphCache)),
        memo_(std::move(memo)),
        projections_(std::move(projections)),
        graphCache_(std::move(graphCache)),
        files_(std::move(files)) {}

  void write() {
    if (!memo_) return;
    try {
      memo_->flushCache(*files_);
      projections_->runPendingSaves(graphCache_);
    } catch (const std::exception& failure) {
      std::cerr << "Qavro could not write the graph cache: " << failure.what() << "\n";
    }
    *this = PendingCacheWrites();
  }

 private:
  vardle::CacheFolderWrites::Hold writing_;
  std::shared_ptr<vardle::VaultGraphMemo> memo_;
  std::shared_ptr<vault_worker::GraphProjections> projections_;
  std::string graphCache_;
  std::shared_ptr<vardle::FileSystem> files_;
};

// The writes on a job thread of their own; the program waits for the job at
// its end.
void writeCachesLater(PendingCacheWrites writes) {
  try {
    vardle::worker::JobThreads::process().start([writes = std::move(writes)]() mutable { writes.write(); },
                                                "graph-cache");
  } catch (const std::system_error&) {
    // The program ends: the caches stay as the last start left them.
  }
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

struct LoadedContents {
  ContentsPtr contents;
  PendingCacheWrites writes;
};

// The contents of contentsOfVault, with the caches still to write. Of the
// memo only the verified caches stay for those writes, from the moment the
// graph is open: its graph and the open's tables would otherwise live on
// beside the projection run and the contents until the caches are written,
// where the start peaks.
LoadedContents loadContents(const std::string& folder, const std::string& graphCache,
                            std::shared_ptr<vardle::FileSystem> files,
                            std::function<void(const std::string& fingerprint)> folderFingerprint) {
  if (!files) files = vardle::FileSystem::posix();
  auto memo = std::make_shared<vardle::VaultGraphMemo>();
  auto entityModels = std::make_shared<EntityModelsBeside>();
  auto projections = std::make_shared<vault_worker::GraphProjections>(vault_worker::ProjectionEnvironment{
      .files = files,
      .folderFingerprint = std::move(folderFingerprint),
      .aggregateReady =
          [entityModels](const vault_worker::ProjectionAggregate& aggregate) {
            entityModels->start(aggregate);
          },
      .graphOpened = [memo] { memo->keepOnlyVerifiedCaches(); },
  });
  ContentsPtr contents = state::projectedContents(projections->run(folder, graphCache, memo));
  entityModels->offerFor(contents);
  return LoadedContents{std::move(contents), PendingCacheWrites(std::move(memo), std::move(projections),
                                                                graphCache, std::move(files))};
}

}  // namespace

ContentsPtr contentsOfVault(const std::string& folder, const std::string& graphCache,
                            std::shared_ptr<vardle::FileSystem> files,
                            std::function<void(const std::string& fingerprint)> folderFingerprint) {
  LoadedContents loaded = loadContents(folder, graphCache, std::move(files), std::move(folderFingerprint));
  writeCachesLater(std::move(loaded.writes));
  return std::move(loaded.contents);
}

std::shared_ptr<EarlyVaultLoad> startVaultLoad(std::string folder, std::string graphCache,
                                               std::shared_ptr<vardle::FileSystem> files,
                                               vardle::worker::Executor loop) {
  // The load's caches are written on its own thread once its contents are
  // handed on: that thread's heap holds what the open and the projection
  // run freed, which the writes then take again instead of growing the
  // program beside it.
  auto pending = std::make_shared<PendingCacheWrites>();
  EarlyVaultLoadSeams seams{
      .contents =
          [files = std::move(files), pending](const std::string& vault, const std::string& cache,
                                              const FolderFingerprintSink& fingerprint) {
            LoadedContents loaded = loadContents(vault, cache, files, fingerprint);
            *pending = std::move(loaded.writes);
            return std::move(loaded.contents);
          },
      .afterContents = [pending] { pending->write(); },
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
  services.fingerprint = [loop, files, store, opening](const std::string& folder) {
    if (*opening)
      if (auto taken = (*opening)->takeFingerprint(folder)) return *taken;
    *opening = startVaultLoad(folder, store->graphCacheFor(folder), files, loop);
    if (auto taken = (*opening)->takeFingerprint(folder)) return *taken;
    // No job thread starts: the program stops, and the monitor keeps what it had.
    return AsyncResult<std::string>::failed(std::make_exception_ptr(vardle::StateError(kVaultNotListed)));
  };
  services.loadGraph = [loop, files, opening](const std::string& folder, const std::string& graphCache) {
    if (*opening)
      if (auto taken = (*opening)->takeContents(folder, graphCache)) return *taken;
    return inJob(loop, [folder, graphCache, files] { return contentsOfVault(folder, graphCache, files); });
  };
  services.forgetDerivedState = [loop](const std::string&, const std::string& graphCache) {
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
