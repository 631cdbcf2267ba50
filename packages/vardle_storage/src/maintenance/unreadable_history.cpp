/*
 * Lists history files that fail to read by trying each one with the reader for its kind. One
 * shared routine walks an area, filters by name ending and records the failures, and it runs once
 * for loose transactions and once for packs.
 */
#include "maintenance/unreadable_history.h"

#include <algorithm>

#include "graph/transaction_reader.h"
#include "maintenance/maintenance_files.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::maintenance {
namespace {

bool isReadableTransaction(FileSystem& files, const std::string& path, std::string_view vaultId) {
  try {
    transaction_reader::validateTransaction(strict_json::readVaultJsonFile(files, path), vaultId);
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool isReadablePack(FileSystem& files, const std::string& path, std::string_view vaultId) {
  try {
    revision_pack::readRevisionPack(files, path, std::string(vaultId));
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> unreadableHistoryFiles(FileSystem& files, const std::string& vaultDirectory,
                                                std::string_view vaultId) {
  std::vector<std::string> unreadable;
  const auto examine = [&](std::string_view area, std::string_view ending, bool topOnly, auto readable) {
    const std::string folder = below(vaultDirectory, area);
    walkTree(files, folder, [&](const std::string& relative, EntryType type) {
      // Folders are never named, even with a matching ending; for packs they are not entered
      // either.
      if (type == EntryType::directory) return !topOnly;
      if (!relative.ends_with(ending)) return true;
      const std::string path = below(folder, relative);
      // The type is tested first, so a link with a matching ending is named without being opened.
      if (type != EntryType::regularFile || !readable(files, path, vaultId))
        unreadable.push_back(below(area, relative));
      return true;
    });
  };
  examine(vault_layout::kLooseDirectory, ".json", false, isReadableTransaction);
  examine(vault_layout::kPacksDirectory, ".zip", true, isReadablePack);
  // The walk has no set order, so sorting keeps the result stable between runs.
  std::sort(unreadable.begin(), unreadable.end());
  return unreadable;
}

}  // namespace vardle::maintenance
