#pragma once

// The `qavro-vault` command: checks and describes a vault without the window.
//
//   qavro-vault verify <vault>   the integrity check of the integrity screen
//                                (vault_integrity::checkVaultIntegrity)
//   qavro-vault stat <vault>     objects, transactions, revisions, packs,
//                                heads, conflicts and bytes by area
//
// Both only read: no lock is taken and nothing is written, not even a cache.
// The exit status is kExitOk when the command ran and the vault is intact
// (`stat`: described), kExitDamaged when `verify` found damage, and
// kExitFailed for a wrong command line or a folder that is no readable vault;
// each failure is one line on `err` beginning with "qavro-vault: ".

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace qavro::vault_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitFailed = 2;

// Runs the command line `arguments` (without the program name) against the
// vaults of `files` (the program passes the real file system), writing the report to `out` and failures to
// `err`.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
        const vardle::SharedFileSystem& files);

}  // namespace qavro::vault_tool
