#pragma once

// Taking the transactions of revision packs into a graph open.
//
// Each listed pack comes from the fastest trustworthy source: the memo (the
// pack file at the same size and modification time), then, in lean mode with
// a cache folder, its unpacked folder (every file checked against the marker,
// and taken from the verified cache's lean shards when they hold it at its
// status and hashes, spilled against that very file, else checked in full,
// before any is taken), then the archive itself. Packs that need
// reading are read and checked by worker threads when there are several and
// the machine has more than 2 processors; snapshot states are verified there
// too, so the full build need not rebuild them. Transactions are accepted in
// the opening thread, pack by pack in listing order.
//
// A pack that fails with a format, file-system or type error records
// "invalid_pack" and gives none of its transactions. A transaction that is
// also loose, or in another pack, with the same hash is taken once;
// collisions with other hashes of a pack read from its archive or unpacked
// folder propagate ("Transaction ID collision", "Revision hash collision"),
// those of a pack taken from the memo record "invalid_pack".

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/verified_cache.h"
#include "graph/transaction_reader.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph_memo.h"

namespace vardle::pack_loading {

struct PackSources {
  FileSystem* files = nullptr;
  // Earlier opens of the vault; null for none.
  VaultGraphMemo* memo = nullptr;
  // Statuses taken when the folders were listed, by relative path; a pack
  // not listed here has its status read when it is needed.
  const StringMap<FileStatus>* fileStats = nullptr;
  // The per-device graph cache folder; empty for none.
  std::string cacheDirectory;
  // Lean opens serve packs from their unpacked folders (with a cache folder).
  bool lean = false;
  // Called by the reading threads for every verified snapshot state.
  head_facts::Inspector inspector;
  // Packs (by relative path) that an earlier open already accepted.
  std::function<bool(std::string_view relativePath)> known;
  // Told of every pack read and checked in full, with its status, so that
  // the verified-transaction cache can learn it; null for none.
  std::function<void(const std::string& relativePath, const FileStatus& status,
                     const std::vector<Json>& transactions)>
      checked;
  // Lean opens with a cache folder: the verified cache whose lean shards may
  // serve the unpacked files; null for none. Used in the opening thread only.
  verified_cache::VerifiedCache* cache = nullptr;
  // With `cache`: told, in the opening thread, of every unpacked file whose
  // transaction was checked in full and accepted, with its key
  // ("/unpacked/<pack name>/<transactionId>.tx.json"), its status, the
  // transaction and its lean form (spilled against the file).
  std::function<void(const std::string& key, const FileStatus& status, Json tx, Json lean)> unpackedChecked;
  // The open's trust horizon (vault_graph_memo.h): a pack written later is
  // not unpacked, since the marker would vouch for it by its status.
  std::int64_t trustHorizon = 0;
};

// Loads every pack of `packPaths` (the listing's ".zip" entries, in listing
// order) below `vaultDirectory` that `known` does not name. In lean mode with
// a cache folder, when no issue has been recorded, unpacked folders of packs
// no longer listed are pruned afterwards.
void loadPacks(transaction_reader::OpenTables& tables, const std::vector<std::string>& packPaths,
               const std::string& vaultDirectory, const std::string& vaultId, const ThinningIndex& thinning,
               const PackSources& sources);

}  // namespace vardle::pack_loading
