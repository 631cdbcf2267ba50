#pragma once

// Taking the transactions of a revision pack into a graph open.

#include <string>

#include "vardle_storage/file_system.h"
#include "graph/transaction_reader.h"

namespace vardle::pack_loading {

// Reads and verifies the pack at `path` and accepts all its transactions,
// or none: a pack that fails with a format, file-system or type error is
// recorded as the issue "invalid_pack". A transaction that is also loose, or
// in another pack, with the same hash is taken once; collisions with other
// hashes propagate ("Transaction ID collision", "Revision hash collision").
void loadPack(transaction_reader::OpenTables& tables, FileSystem& files, const std::string& path,
              const std::string& vaultId, const ThinningIndex& thinning);

}  // namespace vardle::pack_loading
