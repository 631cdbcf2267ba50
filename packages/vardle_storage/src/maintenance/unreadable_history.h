#pragma once

// Which files of a vault's history an open could not take: the integrity
// report names them, so that the user knows what a backup must bring back.

#include <string>
#include <string_view>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::maintenance {

// The transaction files below `revisions/loose/` (every entry ending in
// ".json", links not followed) that are not a regular file or not a valid
// transaction of `vaultId`, and the packs directly in `revisions/packs/`
// (entries ending in ".zip") that do not read as revision packs of it: their
// paths relative to the vault folder, sorted. Each file is read in full, so
// the check calls it only for a graph that listed issues. Listing failures
// propagate; a file that cannot be read is named.
std::vector<std::string> unreadableHistoryFiles(FileSystem& files, const std::string& vaultDirectory,
                                                std::string_view vaultId);

}  // namespace vardle::maintenance
