#pragma once

// The vault fingerprint (vault_fingerprint.h) of what a graph open listed:
// the open lists the loose transactions and the packs and takes the status
// of every file among them, which is all the fingerprint needs of those two
// areas, so the window gets it without a second pass over a large vault.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"

namespace vardle::vault_graph {

// The status the open took of a file, by its path below the vault folder;
// null for a file without one (it vanished, or its status failed).
using ListedStatus = std::function<const FileStatus*(std::string_view relativePath)>;

// The fingerprint `vault_fingerprint::vaultFingerprint` would give for the
// revision files of `listing` (full paths below `vaultDirectory`, which has
// no trailing "/") at the statuses `statusOf` gives, plus those of the
// thinning folder and of any folder among the packs, walked now (they are
// few). None when a walk fails: a fingerprint that might leave a file out
// would hide that file's changes from whoever compares with it.
std::optional<std::string> listedFingerprint(const std::string& vaultDirectory, const VaultListing& listing,
                                             const ListedStatus& statusOf, FileSystem& files);

}  // namespace vardle::vault_graph
