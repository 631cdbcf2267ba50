#pragma once

// The lifecycle's services for the program: one-shot jobs for the format
// gate, graph loads, vault creation and the local-state move (an opening's
// fingerprint is its graph load's listing, startVaultLoad);
// the device store for the per-device folders; the real writer lock and
// writer; the host's folder channel (its folder dialog is the program's only
// one); the control kit's dialogs for the questions, the first-steps guide,
// the backup schedule and the integrity report; the device's job ledger and
// cancel markers; stage timing lines on standard error when VD_OPEN_TIMING
// is "1".
//
// Threads: built and used on the user-interface thread; `loop` is its event
// loop, where every job's answer settles.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/local_device_store.h"
#include "desktop_device/vault_migrator.h"
#include "desktop_lifecycle/early_vault_load.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "vardle_platform_bridge/host_channel.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_worker/event_loop.h"

class QWidget;

namespace qavro::lifecycle {

class VaultContentsLoads;
class VaultLifecycleController;

struct RealServiceDependencies {
  std::shared_ptr<device::LocalDeviceStore> store;
  vardle::worker::Executor loop;
  // Null: no host folder channel, so no folder can be chosen.
  std::shared_ptr<vardle::bridge::HostChannels> channels;
  device::VaultMigratorFactory migrators;
  // The parent of the dialogs; may be null.
  QWidget* dialogParent = nullptr;
  // Where the writer, its lock and the graph loads read and write; null: the
  // real file system.
  std::shared_ptr<vardle::FileSystem> files;
  // The start's load of the vault it opens first (early_vault_load.h): the
  // fingerprint and graph loads of that opening take its results; a format
  // gate that does not answer "open" releases it. Null: none. Every later
  // opening's fingerprint starts a load of the same kind, whose graph load
  // that opening then takes: no opening walks the folder before its graph.
  std::shared_ptr<EarlyVaultLoad> earlyLoad;
  // The window's loads of its vault's contents, shared with the early load
  // (startVaultLoad): every graph load of the services goes through them, so
  // that a reload continues the load before it. Null: the services keep
  // their own.
  std::shared_ptr<VaultContentsLoads> contentsLoads;
};

// Every service but `checkFormat`, which needs the controller's gate hooks:
// `installFormatGate` adds it once the controller exists.
LifecycleServices realLifecycleServices(const RealServiceDependencies& dependencies);
void installFormatGate(LifecycleServices& services, const RealServiceDependencies& dependencies,
                       std::weak_ptr<VaultLifecycleController> controller);

// The outside-change monitor of the controller: the vault fingerprint in a
// one-shot job every 30 s on the kit's time source, answers on `loop`.
void installChangeMonitor(VaultLifecycleController& controller, const RealServiceDependencies& dependencies);

// The controller for the program, with its services, the device store's
// files, the format gate and the outside-change monitor wired.
std::shared_ptr<VaultLifecycleController> makeVaultLifecycle(const RealServiceDependencies& dependencies);

// Where a load's caches are written: they are promised for the cache folder
// before the contents return (CacheFolderWrites), and the sink runs the write
// once, on any thread, or drops it unrun (the promise then ends with it);
// without a sink they are written on a job thread of their own.
using CacheWriteSink = std::function<void(std::function<void()> write)>;

// The window's loads of its vault's contents, which keep what the last load
// of the vault left for the next: its projections (the object facts, the
// aggregate, the sorted task rows, the read-model base), so that a reload
// after a local save, or any later load of the same vault, inspects only the
// objects whose heads changed and reads no projection cache file, and the
// owner index its graph open validated, which the next open brings up to
// its graph by the changed objects instead of checking every current object
// again. Each open is otherwise the cached lean open of `contentsOfVault`:
// from the caches as the last load's cache writes left them, an unchanged
// transaction file costing its status. The contents equal those of a fresh
// `contentsOfVault`.
//
// The graph a load hands out is the window's from then on, used on the
// window's thread; nothing kept shares it or its revision states, so no open
// on another thread extends it meanwhile.
//
// What is kept belongs to one vault folder with its graph cache folder and
// file system: a load of another one drops it, and so do `forget` and the
// end of this object (and of the cache writes still holding it). One load at
// a time uses it: a load takes it out and gives it back once its cache
// writes are done; a load of the same vault meanwhile starts fresh, as
// `contentsOfVault` does, rather than wait, and whichever load gives back
// last leaves its state. A load that fails gives back nothing. Failures are
// those of `contentsOfVault`.
//
// Threads: any; a load blocks its thread while it runs, never waiting for
// another load.
class VaultContentsLoads {
 public:
  VaultContentsLoads();
  ~VaultContentsLoads();
  VaultContentsLoads(const VaultContentsLoads&) = delete;
  VaultContentsLoads& operator=(const VaultContentsLoads&) = delete;

  // The contents of `folder` as `contentsOfVault` gives them (the same
  // caches written after it), continuing the last load of the same folders
  // over the same `files` (null: the real file system).
  // `writeCaches` as for contentsOfVault; the kept state goes back once the
  // write has run or was dropped.
  ContentsPtr load(const std::string& folder, const std::string& graphCache,
                   std::shared_ptr<vardle::FileSystem> files = nullptr,
                   std::function<void(const std::string& fingerprint)> folderFingerprint = {},
                   CacheWriteSink writeCaches = {});
  // Drops what is kept; a load or cache write running meanwhile gives
  // nothing back.
  void forget();
  // Whether something is kept, or still held by a load or its cache writes,
  // for these folders and `files` (null: the real file system).
  bool keeps(const std::string& folder, const std::string& graphCache,
             const std::shared_ptr<vardle::FileSystem>& files = nullptr) const;

  // What is kept, lent to one load (and its cache writes) at a time; opaque
  // outside the loads.
  class Shelf;

 private:
  std::shared_ptr<Shelf> shelf_;
};

// The contents of the vault as one run of the vault worker's projections
// gives them: the graph and the lists the session shows (tasks, people,
// projects, topics, terms, saved views, the documents filed under each
// project and topic). The graph opens lean from the verified transactions in
// `graphCache` (a stale folder fails with a FormatError beginning "Spilled
// snapshot"), with the summaries of its heads attached; the document list's
// entity models are worked out on a job of JobThreads::process() beside the
// run's last stages and offered for the contents (entity_models.h); a job
// of JobThreads::process() then brings the folder and the projection cache
// up to date, a write promised for the folder before this returns
// (vardle_storage/cache/cache_folder_writes.h), so that an open of the
// folder that the contents set off (the index build's) waits for it.
// `files`: where the graph and the projection caches are read and written
// (null: the real file system). `folderFingerprint`, when set, is called on
// the calling thread with the vault's fingerprint of exactly the revision
// files the graph open listed, before it reads any
// (vault_graph::OpenOptions::folderFingerprint), so that no separate pass
// over the folder is needed for the change monitor; an open that lists no
// folder does not call it.
//
// The caches the load leaves to write go to `writeCaches` (CacheWriteSink).
ContentsPtr contentsOfVault(const std::string& folder, const std::string& graphCache,
                            std::shared_ptr<vardle::FileSystem> files = nullptr,
                            std::function<void(const std::string& fingerprint)> folderFingerprint = {},
                            CacheWriteSink writeCaches = {});

// The load of `folder`'s contents (contentsOfVault over `files`) started at
// once on a job thread of its own, giving its fingerprint first
// (early_vault_load.h): the start's early load, and the one the services
// start for every later opening when it asks for the fingerprint. Its
// caches are written on that same thread once the contents are handed on
// (promised for the folder before that, as above): the thread's heap holds
// what the open and the projection run freed, so the writes do not grow the
// program beside it.
// With `loads`, the load continues their last one of the vault and leaves
// what it read for the next (VaultContentsLoads); without, it starts fresh.
std::shared_ptr<EarlyVaultLoad> startVaultLoad(std::string folder, std::string graphCache,
                                               std::shared_ptr<vardle::FileSystem> files,
                                               vardle::worker::Executor loop,
                                               std::shared_ptr<VaultContentsLoads> loads = nullptr);

// The host's folder chooser ("chooseDirectory" on "vardle/folders"); without
// channels or a handler choosing is unavailable and answers none. Other
// failures show "Die Ordnerauswahl konnte nicht geöffnet werden." and answer
// none.
device::AsyncResult<std::optional<std::string>> pickDirectory(
    const std::shared_ptr<vardle::bridge::HostChannels>& channels, QWidget* parent, const std::string& title,
    const std::optional<std::string>& prompt);

}  // namespace qavro::lifecycle
