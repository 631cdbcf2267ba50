#pragma once

// What the vault lifecycle takes from outside: the workers that load, create
// and fingerprint vaults, the file system steps of the per-device folder,
// the host's folder chooser and the user's answers, and the window it
// reports to. `LifecycleServices` is a record of seams that tests fill by
// hand; `realLifecycleServices` (real_services.h) fills it for the program.
//
// Every function runs on the user-interface thread; asynchronous answers
// settle there.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/device_clock.h"
#include "desktop_device/diagnostic_log.h"
#include "desktop_device/vault_format_gate.h"
#include "desktop_state/vault_session.h"

namespace vardle {
class LocalWriterLock;
class VaultWriter;
}  // namespace vardle

namespace qavro::lifecycle {

using ContentsPtr = std::shared_ptr<const state::VaultContents>;
using WriterPtr = std::shared_ptr<const vardle::VaultWriter>;
using LockPtr = std::shared_ptr<vardle::LocalWriterLock>;

struct LifecycleServices {
  // --- Workers
  // The format gate over the folder; it reports through its own hooks.
  std::function<device::AsyncResult<device::VaultFormatOutcome>(const std::string& folder)> checkFormat;
  // The fingerprint of the vault's revision files; fails when the worker does.
  std::function<device::AsyncResult<std::string>(const std::string& folder)> fingerprint;
  // The graph and its lists; failures pass unchanged (a stale graph cache
  // fails with a FormatError beginning "Spilled snapshot").
  std::function<device::AsyncResult<ContentsPtr>(const std::string& folder, const std::string& graphCache)>
      loadGraph;
  // Drops every cache of the vault's derived state and the graph cache folder.
  std::function<device::AsyncResult<void>(const std::string& folder, const std::string& graphCache)>
      forgetDerivedState;
  // A new vault at `folder` (which must not exist) bound to `localFolder`.
  std::function<device::AsyncResult<WriterPtr>(const std::string& folder, const std::string& localFolder,
                                               const std::string& timeZone)>
      createVault;
  std::function<device::AsyncResult<void>(const std::string& from, const std::string& to)> moveLocalState;
  // A verified backup of `folder` at `backupFolder`; answers its path.
  std::function<device::AsyncResult<std::string>(const std::string& folder, const std::string& backupFolder)>
      backup;
  // The backup copied and verified into the new `folder`, bound to
  // `localFolder`; answers its writer.
  std::function<device::AsyncResult<WriterPtr>(const std::string& backupFolder, const std::string& folder,
                                               const std::string& localFolder)>
      restore;
  // Keeps the `keep` newest verified backups in `target`; unverifiable ones stay.
  std::function<device::AsyncResult<void>(const std::string& target, std::int64_t keep)> pruneBackups;
  // The vault id in the folder's manifest.
  std::function<device::AsyncResult<std::string>(const std::string& folder)> readVaultId;

  // --- Per-device folder and locks (blocking, small)
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  std::function<std::string(const std::string& folder)> graphCacheFor;
  // `<kind>-<uuid>` in the device folder ("new", "restore"), not created.
  std::function<std::string(const std::string& kind, const std::string& id)> scratchFolder;
  std::function<void(const std::string& graphCache, const std::string& localFolder)> seedWriterCache;
  // Null when another process holds the lock.
  std::function<LockPtr(const std::string& localFolder)> tryLock;
  std::function<WriterPtr(const std::string& folder, const std::string& localFolder)> openWriter;
  std::function<bool(const std::string& folder)> directoryExists;
  // The real path (symbolic links resolved); none when it does not exist.
  std::function<std::optional<std::string>(const std::string& path)> realPath;

  // --- System
  device::Clock clock;
  // A lower-case UUID.
  std::function<std::string()> newId;
  // The local time-zone name known to the zone database; none when the
  // system names none (the caller takes "UTC"); throws when it cannot tell.
  std::function<std::optional<std::string>()> localTimeZone;

  // --- The user
  // The chosen folder or none; never fails.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& title,
                                                                const std::optional<std::string>& prompt)>
      pickDirectory;
  struct Confirmation {
    std::string title;
    std::string text;
    std::string cancelLabel;
    std::string confirmLabel;
  };
  std::function<device::AsyncResult<bool>(const Confirmation& question)> confirm;
  struct NameQuestion {
    std::string title;
    std::string text;
    std::string confirmLabel;
    std::string fieldKey;
    std::string help;
  };
  // The entered text, none when cancelled.
  std::function<device::AsyncResult<std::optional<std::string>>(const NameQuestion& question)> askName;
  // The host's bookmark of a folder; none when it has none.
  std::function<device::AsyncResult<std::optional<std::string>>(const std::string& folder)> bookmark;
  std::function<void(const std::string& folder)> reveal;
  // The dialogs of the help and the notice; complete when closed.
  std::function<device::AsyncResult<void>(const std::string& title, const std::string& text)> showText;
  std::function<device::AsyncResult<void>(bool vaultOpen)> showGettingStarted;
};

// The window the lifecycle reports to: the home screen in the program.
class LifecycleHost {
 public:
  virtual ~LifecycleHost() = default;
  // The home screen is still shown.
  virtual bool shown() const = 0;
  // A long operation runs (`busy` of the home screen).
  virtual bool busy() const = 0;
  // Marks a long operation until the returned guard goes.
  virtual std::shared_ptr<void> beginOperation() = 0;
  virtual void status(const std::string& text) = 0;
  virtual std::string describeError(const std::exception_ptr& failure) = 0;
  virtual void log(const device::LogEvent& event) = 0;
  // The acting document has unsaved edits; its edit counter.
  virtual bool actingDirty() = 0;
  virtual std::int64_t editEpoch() = 0;
  // Saves the open documents; false when they were not saved.
  virtual device::AsyncResult<bool> saveAll() = 0;
  // Publishes `session` (null: no vault) and resets the window's vault-bound
  // state: documents, navigation, undo, selections, search.
  virtual void publishSession(state::VaultSessionPtr session) = 0;
  virtual state::VaultSessionPtr session() const = 0;
  // Opens one object of the open vault.
  virtual void openObject(const std::string& objectId) = 0;
  // The lifecycle's own state (recent list, offer, banner) changed.
  virtual void lifecycleChanged() = 0;
};

}  // namespace qavro::lifecycle
