#pragma once

// The vault worker's answers about one object's versions, read from the
// graph of the last "graph" run of the vault, so that no screen loads a
// revision state on the user-interface thread:
//
//   "historyMarks" (vault path, object id[, all]): revision hash -> true
//     when that revision's state is a deletion (has a `deletedAt`), newest
//     first (document_history::objectHistory reversed); the 31 newest
//     revisions, or every one when `all` is true. An empty map without a
//     graph of the vault.
//   "historyRows" (vault path, object id): one row per revision, newest
//     first: its hash, whether it is a deletion, and its title (`title` in
//     `data`, else `name`, else empty). An empty list without a graph.
//   "historyDiff" (vault path, older revision hash or null, newer revision
//     hash): document_history::diffDocumentStates of the two states (from
//     an empty state of the same object for a null older hash) as a typed
//     value; false without a graph or when a hash is unknown to it.
//
// States loaded only for an answer are dropped again (when they can be
// reloaded), also when reading one fails; the failure is the command's
// error reply.
//
// Threads: the commands run on the worker's loop; the `...InWorker`
// functions are called on the client's loop, where `done` runs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_vault_worker/vault_worker_client.h"
#include "desktop_vault_worker/vault_worker_service.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::vault_worker {

inline constexpr std::size_t kHistoryMarksShown = 31;

struct HistoryMark {
  std::string revisionHash;
  bool deleted = false;
  friend bool operator==(const HistoryMark&, const HistoryMark&) = default;
};

struct HistoryRow {
  std::string revisionHash;
  bool deleted = false;
  std::string title;
  friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// The answers themselves, over any graph the calling thread owns (a job's
// own open of the vault when the worker holds no graph of it).
std::vector<HistoryMark> historyMarksOf(const vardle::VaultGraph& graph, const std::string& objectId,
                                        std::size_t limit);
std::vector<HistoryRow> historyRowsOf(const vardle::VaultGraph& graph, const std::string& objectId);
std::optional<vardle::document_history::DocumentDiff> historyDiffOf(
    const vardle::VaultGraph& graph, const std::optional<std::string>& olderHash,
    const std::string& newerHash);

// Adds "historyMarks", "historyRows" and "historyDiff" to the table.
void addHistoryCommands(CommandTable& table);

// Newest first; empty when the worker holds no graph of the vault.
void historyMarksInWorker(VaultWorkerCalls& worker, const std::string& vaultPath, const std::string& objectId,
                          bool all,
                          std::function<void(vardle::worker::Outcome<std::vector<HistoryMark>>)> done);
void historyRowsInWorker(VaultWorkerCalls& worker, const std::string& vaultPath, const std::string& objectId,
                         std::function<void(vardle::worker::Outcome<std::vector<HistoryRow>>)> done);
// None when the worker holds no graph of the vault or does not know a hash.
void historyDiffInWorker(
    VaultWorkerCalls& worker, const std::string& vaultPath, const std::optional<std::string>& olderHash,
    const std::string& newerHash,
    std::function<void(vardle::worker::Outcome<std::optional<vardle::document_history::DocumentDiff>>)> done);

}  // namespace qavro::vault_worker
