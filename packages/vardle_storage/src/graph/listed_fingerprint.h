#pragma once

// The vault fingerprint (vault_fingerprint.h) of what a graph open listed:
// the open lists the loose transactions and the packs and takes the status
// of every file among them, which is all the fingerprint needs of those two
// areas, so the window gets it without a second pass over a large vault.

#include <optional>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/graph/vault_graph_open.h"

namespace vardle::vault_graph {

// The fingerprint `vault_fingerprint::vaultFingerprint` would give for the
// revision files of `listing` (full paths below `vaultDirectory`, which has
// no trailing "/") at the statuses `statuses` took of them (a file without
// one is left out, as a file that vanished), plus those of the thinning
// folder and of any folder among the packs, walked now (they are few). None
// when a walk fails: a fingerprint that might leave a file out would hide
// that file's changes from whoever compares with it.
std::optional<std::string> listedFingerprint(const std::string& vaultDirectory, const VaultListing& listing,
                                             const ListedStatuses& statuses, FileSystem& files);

}  // namespace vardle::vault_graph
