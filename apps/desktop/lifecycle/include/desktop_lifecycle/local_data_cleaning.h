#pragma once

// "Lokale App-Daten bereinigen…" ("app.cleanLocalData"): what this device
// keeps for the open vault and can rebuild (search index, graph cache,
// print folder, opened-documents record) is deleted after the dialog
// "Lokale App-Daten bereinigen" ("local-data-cleanup") has said how much it
// is; recovery drafts and kept copies of hand-edited files (the device
// folder's `mirror-edits/<vault id>`) go only when the box "cleanup-drafts"
// is ticked. A running index build is cancelled and the index closed
// before anything is deleted; the index is scheduled again afterwards, also
// after a failure ("Bereinigen fehlgeschlagen: {0}"). The vault folder is
// never touched.
//
// Threads: user-interface thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "desktop_device/local_data_cleanup.h"
#include "desktop_state/vault_session.h"

class QWidget;

namespace qavro::lifecycle {

struct LocalDataCleaningSources {
  std::function<state::VaultSessionPtr()> session;
  std::function<bool()> shown;
  std::function<bool()> busy;
  std::function<device::AsyncResult<bool>()> saveAll;
  std::function<void(const std::string& text)> status;
  std::function<std::string(const std::exception_ptr& failure)> describe;
  std::function<std::string(const std::string& vaultId, const std::string& folder)> localState;
  std::function<device::LocalDataReport(const std::string& vaultId, const std::string& stateFolder)> inspect;
  // The dialog; none for "Abbrechen" and a dismissed dialog, else whether
  // the drafts go too.
  std::function<device::AsyncResult<std::optional<bool>>(const device::LocalDataReport& report)> ask;
  // Cancels a running index build, waits for it and closes the index.
  std::function<device::AsyncResult<void>()> stopIndex;
  std::function<void(const std::string& vaultId, const std::string& stateFolder, bool includeDrafts)> clean;
  std::function<void()> scheduleIndex;
};

device::AsyncResult<void> cleanLocalAppData(LocalDataCleaningSources sources);

// The dialog's size text: above 1048575 bytes MB with one decimal and a
// full stop, else KB rounded up ("0 KB", "2 KB" for 1025 bytes).
std::string cleanupSize(std::int64_t bytes);

device::AsyncResult<std::optional<bool>> cleanupDialog(QWidget* place, const device::LocalDataReport& report);

}  // namespace qavro::lifecycle
