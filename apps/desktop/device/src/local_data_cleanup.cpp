/*
 * Measures and removes the data kept on this device for one vault. Inspection and cleaning both
 * get their paths from placesOf, which refuses a folder outside the device's vaults before any
 * file is touched, so the report covers the same places that cleaning visits. Rebuildable entries
 * are removed on every clean; recovery drafts and mirror edit backups only when the caller
 * includes them.
 */
#include "desktop_device/local_data_cleanup.h"

#include <array>
#include <vector>

#include "device_files.h"
#include "device_layout.h"
#include "vardle_domain/byte_count.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/path_containment.h"

namespace qavro::device {
namespace {

// Rebuildable entries of a vault's device folder, in the order they are
// measured and removed; the print previews follow the search files and the
// cache.
constexpr std::array<std::string_view, 7> kRebuildableInVault = {
    "search.sqlite",          "search.sqlite-wal",      "search.sqlite-shm", "search.next.sqlite",
    "search.next.sqlite-wal", "search.next.sqlite-shm", "graph-cache",
};
// The `.tmp` name is the one writeReplacing uses, which an interrupted write can leave behind.
constexpr std::array<std::string_view, 2> kRebuildableRecords = {"opened-documents.json",
                                                                 "opened-documents.json.tmp"};

struct Places {
  std::vector<std::string> rebuildable;
  std::string recovery;
  std::string mirrorEdits;
};

Places placesOf(const LocalDeviceStore& store, std::string_view vaultId,
                const std::string& vaultDeviceFolder) {
  requireVaultId(vaultId);
  const std::string vaults = store.base() + "/vaults";
  const std::string folder = vardle::path_containment::normalPath(vaultDeviceFolder);
  // The folder must lie strictly below `vaults`: `<base>/vaults/a` passes, while `<base>/vaults`
  // is refused, as its entries belong to no single vault. Any `/..` still in the text is refused
  // too, since it could lead back out after the prefix check.
  if (folder == vaults || !vardle::path_containment::isSameOrInsidePath(folder, vaults) ||
      folder.find("/..") != std::string::npos)
    throw vardle::ArgumentError(std::string(kPathOutsideDeviceFolder));

  Places places;
  for (const auto entry : kRebuildableInVault)
    places.rebuildable.push_back(folder + "/" + std::string(entry));
  // Lies in the store's base, not in the vault's folder, so cleaning one vault clears the print
  // previews of all.
  places.rebuildable.push_back(store.base() + "/" + std::string(layout::kPrintFolder));
  for (const auto entry : kRebuildableRecords)
    places.rebuildable.push_back(folder + "/" + std::string(entry));
  places.recovery = folder + "/" + std::string(layout::kRecoveryFolder);
  places.mirrorEdits = store.mirrorEditBackups(vaultId);
  return places;
}

// A file's length, or the regular files below a folder (following a link to
// the folder itself, but none inside it); nothing counts 0.
std::int64_t bytesOf(const std::string& path) {
  if (files::isDirectory(path)) return static_cast<std::int64_t>(files::treeBytes(path));
  return static_cast<std::int64_t>(files::fileSize(path).value_or(0));
}

void removeEntry(const std::string& path) {
  // entryKind does not follow links, so a linked folder stays in place although bytesOf counts its
  // contents.
  switch (files::entryKind(path)) {
    case files::EntryKind::directory:
      files::removeTree(path);
      break;
    case files::EntryKind::file:
      files::removeFile(path);
      break;
    default:
      break;  // missing, a link or something special: left alone
  }
}

}  // namespace

LocalDataReport inspectLocalData(const LocalDeviceStore& store, std::string_view vaultId,
                                 const std::string& vaultDeviceFolder) {
  const Places places = placesOf(store, vaultId, vaultDeviceFolder);
  LocalDataReport report;
  for (const auto& entry : places.rebuildable)
    report.rebuildableBytes += bytesOf(entry);
  // Listing a missing folder would throw; a vault without drafts reports 0 instead.
  if (files::exists(places.recovery)) {
    files::forEachRegularFile(places.recovery, [&](const std::string& file) {
      // The length test keeps `size() - 5` from wrapping around. `a.json` counts as a draft,
      // `a.json.tmp` does not, though its bytes are in recoveryBytes.
      if (file.size() >= 5 && file.compare(file.size() - 5, 5, ".json") == 0) ++report.recoveryDrafts;
    });
  }
  report.recoveryBytes = bytesOf(places.recovery);
  report.mirrorEditBytes = bytesOf(places.mirrorEdits);
  return report;
}

void cleanLocalData(const LocalDeviceStore& store, std::string_view vaultId,
                    const std::string& vaultDeviceFolder, bool includeDrafts) {
  const Places places = placesOf(store, vaultId, vaultDeviceFolder);
  // The first failure ends the clean-up with earlier entries already gone; a repeated call passes
  // over those as missing.
  for (const auto& entry : places.rebuildable)
    removeEntry(entry);
  if (!includeDrafts) return;
  for (const auto& folder : {places.recovery, places.mirrorEdits}) {
    // Skips a missing folder, and a link in its place is neither followed nor removed.
    if (files::entryKind(folder) == files::EntryKind::directory) files::removeTree(folder);
  }
}

std::string formatBytes(std::int64_t bytes, InterfaceLanguage language) {
  // German gets a comma as the separator, every other language a point.
  return vardle::formatByteCount(bytes, language == InterfaceLanguage::german ? ',' : '.');
}

}  // namespace qavro::device
