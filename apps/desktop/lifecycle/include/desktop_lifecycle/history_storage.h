#pragma once

// The storage dialog's operations on the open vault ("vault.storage"):
// the usage measured afresh in a worker ("Speicher nicht ermittelt: {0}"
// when it cannot be), the dialog (storage_dialog.h), then:
//
//   retention  a value chosen in the dialog is stored only when a button
//              closed it; Escape or a click beside it keep the stored
//              value and start nothing. A lowered value (older versions
//              become thinnable: from "Aus" to a number, or a smaller
//              number) asks "Alte Versionen früher ausdünnen?" first; "Abbrechen"
//              keeps the stored value ("Die Einstellung zum Ausdünnen bleibt
//              unverändert."). A stored change starts a forced thinning run.
//   retire     "Gerät {0} ausmustern?" confirmed: the thinning service's
//              "retire" for that replica; "Gerät ausgemustert." and a forced
//              thinning run, else "Gerät nicht ausgemustert; später erneut
//              versuchen.".
//   prune,     handed to `prune` and `compact` of the sources (the
//   compact    lifecycle's backups, job ledger and cancel markers).
//
// Threads: user-interface thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_lifecycle/background_maintenance.h"
#include "desktop_lifecycle/lifecycle_services.h"
#include "desktop_lifecycle/storage_dialog.h"

namespace qavro::lifecycle {

struct HistoryStorageSources {
  std::function<state::VaultSessionPtr()> session;
  std::function<bool()> shown;
  std::function<bool()> busy;
  std::function<bool()> readOnly;
  std::function<void(const std::string& text)> status;
  std::function<std::string(const std::exception_ptr& failure)> describe;
  // The usage of the vault folder; fails as the walk fails.
  std::function<device::AsyncResult<vardle::vault_storage::VaultStorageUsage>(
      const std::string& folder, std::int64_t objects, std::int64_t versions)>
      measure;
  std::function<std::int64_t()> retentionDays;
  // Stores the preference; its failure reaches the caller.
  std::function<device::AsyncResult<void>(std::int64_t days)> storeRetention;
  std::function<device::AsyncResult<bool>(const LifecycleServices::Confirmation& question)> confirm;
  std::function<device::AsyncResult<StorageAnswer>(const StorageQuestion& question)> ask;
  // The thinning service's "retire"; answers its reply map.
  std::function<device::AsyncResult<vardle::Json>(const ThinningCall& call, const std::string& retiredId)>
      retire;
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  std::function<device::AsyncResult<void>()> prune;
  std::function<device::AsyncResult<void>()> compact;
  // The chores: the last thinning result and forced runs.
  std::shared_ptr<BackgroundMaintenance> maintenance;
};

// Removes the scratch folders "compaction-<id>" directly in `deviceFolder`
// that a compaction cut short by a crash left behind (at start-up); a link
// of that name goes as a link, nothing it points to is touched, and nothing
// outside `deviceFolder` is. Answers how many went; failures are skipped.
int removeLeftCompactionScratch(const std::string& deviceFolder);

class HistoryStorage final : public std::enable_shared_from_this<HistoryStorage> {
 public:
  // Every source is required (ArgumentError "History storage needs <name>").
  static std::shared_ptr<HistoryStorage> create(HistoryStorageSources sources);

  // "vault.storage". Without an open vault nothing happens.
  device::AsyncResult<void> showStorage();
  // Retires one replica after confirmation.
  device::AsyncResult<void> retireDevice(std::string replicaId);

 private:
  explicit HistoryStorage(HistoryStorageSources sources) : sources_(std::move(sources)) {}
  device::AsyncResult<void> showSteps();
  device::AsyncResult<void> retireSteps(std::string replicaId);
  // Stores a chosen retention as described above.
  device::AsyncResult<void> storeRetention(std::int64_t chosen);
  void status(const std::string& text) const;

  HistoryStorageSources sources_;
};

}  // namespace qavro::lifecycle
