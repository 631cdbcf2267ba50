/*
 * Single path components without slashes, which callers join to a folder with "/". They name data
 * already on disk, so after a change of value the code no longer finds what was stored under the
 * old name.
 */
#pragma once

// Names inside the per-device folder and inside a vault's device folder.

#include <string_view>

namespace qavro::device::layout {

inline constexpr std::string_view kBaseName = "Qavro";
inline constexpr std::string_view kPreferencesFile = "app-preferences.json";
inline constexpr std::string_view kRecentVaultsFile = "recent-vaults.json";
inline constexpr std::string_view kShortcutsFile = "shortcuts.json";
inline constexpr std::string_view kQuickCaptureFile = "quick-capture.json";
inline constexpr std::string_view kJobsFile = "jobs.json";
inline constexpr std::string_view kGettingStartedFile = "getting-started-seen";
inline constexpr std::string_view kLogsFolder = "logs";
// placesOf in local_data_cleanup.cpp spells this name out when it checks a vault's folder; change
// both together.
inline constexpr std::string_view kVaultsFolder = "vaults";
// Also spelled out in the clean-up's list of rebuildable entries.
inline constexpr std::string_view kGraphCacheFolder = "graph-cache";
inline constexpr std::string_view kCancelFolder = "cancel";
inline constexpr std::string_view kMirrorEditsFolder = "mirror-edits";
inline constexpr std::string_view kOpenedAttachmentsFolder = "opened-attachments";
inline constexpr std::string_view kShareFolder = "share";
// Images pasted from the clipboard, written for one paste each.
inline constexpr std::string_view kPastedImagesFolder = "pasted-images";
inline constexpr std::string_view kPrintFolder = "print";

// Inside a vault's device folder.
inline constexpr std::string_view kVerifiedTransactionsFile = "verified-transactions.bin";
// Clean-up empties this folder only when drafts are included, and counts its `.json` files as
// drafts.
inline constexpr std::string_view kRecoveryFolder = "recovery";
// The clean-up list repeats this name, together with its `.tmp` form.
inline constexpr std::string_view kOpenedDocumentsFile = "opened-documents.json";
inline constexpr std::string_view kBackupScheduleFile = "backup-schedule.json";

}  // namespace qavro::device::layout
