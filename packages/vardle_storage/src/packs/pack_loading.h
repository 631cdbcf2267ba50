#pragma once

// Taking the transactions of a revision pack into a graph open.

#include <functional>
#include <string>
#include <vector>

#include "vardle_storage/file_system.h"
#include "graph/transaction_reader.h"

namespace vardle::pack_loading {

// Reads and verifies the pack at `path` and accepts all its transactions,
// or none: a pack that fails with a format, file-system or type error is
// recorded as the issue "invalid_pack". A transaction that is also loose, or
// in another pack, with the same hash is taken once; collisions with other
// hashes propagate ("Transaction ID collision", "Revision hash collision").
//
// With `vouching`, a pack whose transactions the verified cache vouches for is
// not checked again (its revisions count as verified), and a pack that passed
// its checks is reported to it.
struct PackVouching {
  std::function<bool(const std::vector<Json>& transactions)> vouchedFor;
  std::function<void(const std::vector<Json>& transactions)> checked;
};
void loadPack(transaction_reader::OpenTables& tables, FileSystem& files, const std::string& path,
              const std::string& vaultId, const ThinningIndex& thinning, const PackVouching& vouching = {});

}  // namespace vardle::pack_loading
