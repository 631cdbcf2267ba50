#pragma once

// The index's mirror of the revision graph as it was when the index was
// built: the heads of every object (`indexed_revision_heads`), the objects in
// conflict with their head count (`indexed_conflicts`), the transactions all
// of whose revisions the graph holds (`indexed_applied_transactions`), the
// pending revisions (`indexed_pending_revisions`) and the loose transaction
// files on disk (`indexed_file_inventory`: path below the vault folder,
// size, "applied" when the graph holds the transaction, else "unread").
//
// Only inserts, each statement on its own; the caller starts from empty
// tables. The folder "revisions/loose" is walked recursively, one folder's
// listing at a time, without following links; only regular files ending in
// ".json" count. A file that disappears between its listing and the reading
// of its size (a sync tool at work) is passed over; every other listing or
// status failure propagates (FileSystemError), as do statement failures.
// A vault without the folder has no inventory. Threads: the caller's.

#include <string>

#include "vardle_index/db/sqlite.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/vault_graph.h"

namespace vardle::search_index {

void writeGraphTables(db::Connection& connection, const std::string& vaultDirectory, const VaultGraph& graph,
                      FileSystem& files);

}  // namespace vardle::search_index
