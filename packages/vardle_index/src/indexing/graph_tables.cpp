/*
 * Copies the state of a loaded vault graph into index tables: revision heads, conflicts, applied
 * transactions, pending revisions and an inventory of loose revision files. All but the inventory
 * come from the graph alone; the inventory also walks the vault's folder on disk. Rows are only
 * inserted, so whatever the tables already hold stays there. Each writer prepares its statements
 * once and resets them before every row.
 */
#include "vardle_index/graph_tables.h"

#include <vector>

namespace vardle::search_index {
namespace {

// An object with two heads gets two head rows and, if the graph names a conflict for it, one
// conflict row with a head count of 2.
void writeHeadsAndConflicts(db::Connection& connection, const VaultGraph& graph) {
  db::Statement head =
      connection.prepare("INSERT INTO indexed_revision_heads (object_id, revision_hash) VALUES (?, ?)");
  db::Statement conflict = connection.prepare(
      "INSERT INTO indexed_conflicts (conflict_id, object_id, head_count) VALUES (?, ?, ?)");
  for (const auto& [objectId, revisions] : graph.byObject()) {
    (void)revisions;
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    for (const RevisionStatePtr& state : heads) {
      head.reset();
      head.bindAll(objectId, state->revisionHash()).run();
    }
    if (const std::optional<std::string> conflictId = graph.conflictId(objectId)) {
      conflict.reset();
      conflict.bindAll(*conflictId, objectId, static_cast<std::int64_t>(heads.size())).run();
    }
  }
}

void writeAppliedTransactions(db::Connection& connection, const VaultGraph& graph) {
  db::Statement insert = connection.prepare(
      "INSERT INTO indexed_applied_transactions (transaction_id, transaction_hash) VALUES (?, ?)");
  for (const auto& [transactionId, transaction] : graph.transactions()) {
    // A transaction counts as applied until one of its revisions is found missing from the graph's
    // states. One with an empty list, or with no list at all, therefore gets a row.
    bool applied = true;
    const Json& revisions = transaction["revisions"];
    if (revisions.isArray())
      for (const Json& revision : revisions.asArray()) {
        // An entry that is not a map is read as null, fails the text test below and so keeps the
        // transaction out of the table.
        const Json& hash = revision.isObject() ? revision["revisionHash"] : Json::null();
        if (!hash.isString() || !graph.states().contains(hash.asString())) {
          applied = false;
          break;
        }
      }
    if (!applied) continue;
    // The id written in the record wins; the graph's key stands in when the record has no text
    // there.
    const Json& id = transaction["transactionId"];
    insert.reset();
    insert.bindAll(id.isString() ? id.asString() : transactionId, transaction["transactionHash"].asString())
        .run();
  }
}

void writePendingRevisions(db::Connection& connection, const VaultGraph& graph) {
  if (graph.unresolved().empty()) return;
  db::Statement insert =
      connection.prepare("INSERT INTO indexed_pending_revisions (revision_hash, object_id) VALUES (?, ?)");
  for (const auto& [revisionHash, record] : graph.unresolved()) {
    insert.reset();
    insert.bindAll(revisionHash, record["objectId"].asString()).run();
  }
}

void writeFileInventory(db::Connection& connection, const std::string& vaultDirectory,
                        const VaultGraph& graph, FileSystem& files) {
  const std::string looseFolder = vaultDirectory + "/revisions/loose";
  const std::optional<EntryStatus> root = files.linkStatus(looseFolder);
  // A vault without a loose folder is no error and simply gets no inventory rows.
  if (!root || root->type != EntryType::directory) return;
  db::Statement insert =
      connection.prepare("INSERT INTO indexed_file_inventory (path, bytes, status) VALUES (?, ?, ?)");
  std::vector<std::string> folders{looseFolder};
  while (!folders.empty()) {
    // The name is moved out before the pop because pushing subfolders below may reallocate the
    // list.
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    for (const DirectoryEntry& entry : files.list(folder)) {
      const std::string path = folder + "/" + entry.name;
      if (entry.type == EntryType::directory) {
        folders.push_back(path);
        continue;
      }
      if (entry.type != EntryType::regularFile || !entry.name.ends_with(".json")) continue;
      const std::optional<EntryStatus> status = files.linkStatus(path);
      if (!status || status->type != EntryType::regularFile) continue;  // gone since the listing
      // Drops the 5 characters of ".json", so "ab12.json" is looked up as transaction "ab12".
      const std::string transactionId = entry.name.substr(0, entry.name.size() - 5);
      insert.reset();
      // The path is stored relative to the vault: for "/v" the first 3 characters go and
      // "revisions/loose/ab12.json" remains. "applied" here asks only whether the graph holds the
      // transaction, not whether all its revisions are present as writeAppliedTransactions does.
      insert
          .bindAll(path.substr(vaultDirectory.size() + 1), status->size,
                   graph.transactions().contains(transactionId) ? "applied" : "unread")
          .run();
    }
  }
}

}  // namespace

// The writers do not read each other's rows. If one throws, the rows of those before it have been
// inserted and nothing here takes them back.
void writeGraphTables(db::Connection& connection, const std::string& vaultDirectory, const VaultGraph& graph,
                      FileSystem& files) {
  writeHeadsAndConflicts(connection, graph);
  writeAppliedTransactions(connection, graph);
  writePendingRevisions(connection, graph);
  writeFileInventory(connection, vaultDirectory, graph, files);
}

}  // namespace vardle::search_index
