#pragma once

// "Speicher & Verlauf" ("history-storage"): how much the open vault takes in
// each of its five storage areas, the retention of history thinning, the
// last thinning run and the devices that hold it back.
//
// Content from top to bottom: the total ("storage-total"), the rows of
// "transactions", "packs", "assets", "current" and "other" ("storage-area-"
// and the key), a note, the select "history-retention" (0, 7, 14, 30, 90,
// 365 days; another stored value shows 30), its explanation, the status
// sentence ("history-thinning-status"), and one row per waiting device
// ("history-waiting-<id>") with "Ausmustern…" ("history-retire-<id>").
// Buttons: "Gepackte Einzeldateien entfernen…" ("storage-prune"), "Verlauf
// kürzen…" ("storage-compact") and "Schließen" ("storage-close"). The
// select, the retire buttons and both maintenance buttons are disabled when
// the question is locked (busy or read-only); "Schließen" always works.
//
// The answer carries the chosen retention only when "Schließen" or one of
// the action buttons closed the dialog: Escape, a click beside it or a
// window that goes away keep the stored value.
//
// UI thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "desktop_device/async_result.h"
#include "vardle_domain/json.h"
#include "vardle_storage/maintenance/vault_storage.h"

class QWidget;

namespace qavro::lifecycle {

struct StorageQuestion {
  vardle::vault_storage::VaultStorageUsage usage;
  std::int64_t retentionDays = 30;
  // The last thinning reply of this window; none before the first.
  std::optional<vardle::Json> lastThinning;
  // Busy or read-only: only "Schließen" works.
  bool locked = false;
};

struct StorageAnswer {
  // "compact", "prune", "retire:<replica id>"; none for "Schließen" and
  // for a dismissed dialog.
  std::optional<std::string> action;
  // The retention chosen in the dialog; none when it was dismissed.
  std::optional<std::int64_t> retentionDays;
};

device::AsyncResult<StorageAnswer> storageDialog(QWidget* place, const StorageQuestion& question);

// The value the select shows for a stored retention: 0, 7, 14, 30, 90 or
// 365; any other reads as 30.
std::int64_t shownRetention(std::int64_t days);
// "1023 B", "1,0 KB", "2,5 MB" (German) or "1.0 KB" (English): below 1024
// bytes the number, else KB, MB, GB or TB with one decimal.
std::string formatStorageBytes(std::int64_t bytes);
// The status sentence of a last thinning result (none: not yet checked).
std::string thinningStatusText(const std::optional<vardle::Json>& result);
// The replica ids a result waits for, in list order; empty unless its
// status is "unconfirmed".
std::vector<std::string> waitingDevices(const std::optional<vardle::Json>& result);

}  // namespace qavro::lifecycle
