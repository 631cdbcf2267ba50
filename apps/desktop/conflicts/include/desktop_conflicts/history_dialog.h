#pragma once

// The dialog "Versionsverlauf" ("history-dialog", 860 × 520): on the left,
// 280 px wide, the versions newest first ("history-list", rows "history-" +
// index: the version's kind "Erstellt", "In den Papierkorb",
// "Wiederhergestellt" or "Geändert", " · " and its time; below it
// "Aktuelle Fassung" for the newest and the version's title for the
// others); on the right the heading, the choice "Vergleich" ("In dieser
// Version" / "Zur aktuellen Fassung", "history-compare-0" and "-1"), the
// comparison ("history-diff", or a muted line "history-note": "Erste
// Version dieses Eintrags.", "Keine eindeutige aktuelle Fassung
// (Konflikt).", "Keine Unterschiede.") and the actions "Schließen"
// ("history-close") and "Als neue Version übernehmen" ("history-adopt").
//
// The list shows at once with the times; the kinds and titles arrive from
// `loaders.rows`, each comparison from `loaders.diff` when it is asked for
// the selection; an answer for a selection or mode that is no longer shown
// is dropped. Tapping a row (Enter, Space) selects it; Down and Up move
// between the rows.
//
// The future: the revision hash of the version to adopt; none when closed.
// It never fails; without a place it is none at once.
//
// Threads: user-interface thread only.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_device/async_result.h"
#include "desktop_vault_worker/history_commands.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::conflicts {

inline constexpr int kHistoryDialogWidth = 860;
inline constexpr int kHistoryDialogHeight = 520;
inline constexpr int kHistoryListWidth = 280;

struct HistoryVersion {
  std::string revisionHash;
  std::string authoredAt;
};

struct HistoryDialogContent {
  std::vector<HistoryVersion> versions;  // newest first
  std::size_t selected = 0;
  // The object's single head; none while it is in conflict.
  std::optional<std::string> current;
  // No operation runs and the vault is writable.
  bool adoptable = false;
};

struct HistoryLoaders {
  std::function<device::AsyncResult<std::vector<vault_worker::HistoryRow>>()> rows;
  // The comparison from `older` (none: before the first version) to `newer`.
  std::function<device::AsyncResult<std::optional<vardle::document_history::DocumentDiff>>(
      std::optional<std::string> older, std::string newer)>
      diff;
  std::function<std::string(const std::string& instant)> formatTime;
};

// The kind of version `index` in `rows` (newest first).
std::string versionKind(const std::vector<vault_worker::HistoryRow>& rows, std::size_t index);

// The field label of a changed part ("task.due" -> "Fälligkeit"); other keys unchanged.
std::string changedPartLabel(const std::string& part);

device::AsyncResult<std::optional<std::string>> askHistoryVersion(QWidget* place,
                                                                  HistoryDialogContent content,
                                                                  HistoryLoaders loaders);

}  // namespace qavro::conflicts
