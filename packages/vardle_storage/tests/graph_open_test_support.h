#pragma once

// Helpers shared by the tests that open revision graphs from vault folders.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/lean_graph.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/processor_count.h"
#include "vardle_testkit/writer_sources.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::storage_test {

// Options of a real open that writes no timing log.
inline vault_graph::OpenOptions quietOpenOptions() {
  vault_graph::OpenOptions options = testkit::realOpenOptions();
  options.timing = false;
  return options;
}

// The graph of the vault folder, opened with quietOpenOptions().
inline std::shared_ptr<VaultGraph> openQuietly(const std::string& directory) {
  return vault_graph::open(directory, quietOpenOptions());
}

// No revision of a lean graph keeps its state after the open.
inline bool nothingLoaded(const VaultGraph& graph) {
  return std::none_of(graph.states().begin(), graph.states().end(),
                      [](const auto& member) { return member.second->isLoaded(); });
}

// Every transaction of the vault's loose files as its file reads, by id.
inline std::map<std::string, Json> looseTransactionsById(const std::string& vault) {
  std::map<std::string, Json> byId;
  const auto files = FileSystem::posix();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vault + "/revisions/loose")) {
    if (!entry.is_regular_file()) continue;
    Json tx = strict_json::readVaultJsonFile(*files, entry.path().string());
    byId.emplace(tx["transactionId"].asString(), std::move(tx));
  }
  return byId;
}

// The revision hash of a revision record.
inline std::string revisionHashOf(const Json& record) { return record["revisionHash"].asString(); }

// The state with `updatedAt` set to day `n` (1 to 31) of March 2026, so that
// every edit gives a different state of the same length.
inline Json edited(const Json& state, int n) {
  Json copy = state;
  copy.mutableObject().set(
      "updatedAt", "2026-03-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T10:00:00.000Z");
  return copy;
}

// A thinning record of the vault `vaultId` by `replicaId` that removes the
// `removed` transactions and keeps `kept`, hashed as published.
inline Json thinningRecordOf(const std::string& vaultId, const std::string& replicaId, Json removed,
                             Json kept) {
  Json record = Json::object({{"formatId", "vardle/history-thinning"},
                              {"formatVersion", 1},
                              {"vaultId", vaultId},
                              {"recordId", "55555555-5555-4555-8555-555555555555"},
                              {"replicaId", replicaId},
                              {"createdAt", "2026-04-01T00:00:00.000Z"},
                              {"retentionDays", 30},
                              {"cutoffDay", "2026-01-02"},
                              {"removedTransactions", std::move(removed)},
                              {"kept", std::move(kept)},
                              {"deletedBlocks", Json::object()}});
  record.mutableObject().set("recordHash", canonical::envelopeHash(record, "recordHash"));
  return record;
}

// Opens without timing, with the memo, cache folder and file system given
// (none for null and empty; the real file system for null).
inline std::shared_ptr<VaultGraph> quietOpen(const std::string& vaultDirectory,
                                             std::shared_ptr<VaultGraphMemo> memo = nullptr,
                                             std::string cacheDirectory = {},
                                             std::shared_ptr<FileSystem> files = nullptr) {
  vault_graph::OpenOptions options = vardle::testkit::realOpenOptions();
  options.timing = false;
  options.memo = std::move(memo);
  options.cacheDirectory = std::move(cacheDirectory);
  if (files) options.fileSystem = std::move(files);
  return vault_graph::open(vaultDirectory, options);
}

// What an open shows of a vault, in a form that compares as a whole.
struct OpenOutcome {
  std::string failure;
  std::map<std::string, std::vector<std::string>> heads;
  std::map<std::string, std::string> stateHashes;
  std::vector<std::string> issues;
  std::vector<std::string> unresolved;
  // Every transaction's canonical text with its revisions' snapshot
  // payloads left out (a lean graph keeps them on disk; the state hashes
  // above cover them), by transaction id.
  std::map<std::string, std::string> records;
  // Every resolved revision's record as its state gives it (decoded from a
  // lean graph's encoded transactions), in the same form, and the parents
  // and delta base its state keeps beside the record, by revision hash.
  std::map<std::string, std::string> stateRecords;

  friend bool operator==(const OpenOutcome&, const OpenOutcome&) = default;
};

inline std::string describe(const OpenOutcome& outcome) {
  std::string text = "failure: " + outcome.failure + "\nissues:";
  for (const std::string& issue : outcome.issues)
    text += " " + issue;
  text += "\nunresolved: " + std::to_string(outcome.unresolved.size()) + "\nheads:";
  for (const auto& [object, heads] : outcome.heads) {
    text += "\n  " + object + ":";
    for (const std::string& head : heads)
      text += " " + head.substr(0, 8);
  }
  text += "\nstates: " + std::to_string(outcome.stateHashes.size());
  text += "\nrecords: " + std::to_string(outcome.records.size());
  return text;
}

// A revision record as every open holds it alike: a snapshot's payload may
// be spilled, so only a document delta's payload is kept.
inline Json comparableRecord(const Json& revision) {
  const Json* payload = revision.find("payload");
  if (payload != nullptr && payload->isObject() && payload->find("kind") != nullptr &&
      *payload->find("kind") == Json("document_delta"))
    return revision;
  JsonObject record = revision.asObject();
  record.erase("payload");
  return Json(std::move(record));
}

// A transaction's canonical text with its revisions as `comparableRecord`
// gives them.
inline std::string comparableTransactionText(const Json& transaction) {
  JsonArray revisions;
  for (const Json& revision : transaction["revisions"].asArray())
    revisions.push_back(comparableRecord(revision));
  JsonObject envelope = transaction.asObject();
  envelope.set("revisions", Json(std::move(revisions)));
  return canonical::canonicalJson(Json(std::move(envelope)));
}

// The outcome of a graph. Reading a state keeps it (a child rebuilds from
// its loaded base); what was not loaded before is released again, so that
// looking does not change what the next open of a memo finds loaded.
inline OpenOutcome outcomeOfGraph(const VaultGraph& graph) {
  OpenOutcome outcome;
  for (const std::string& objectId : graph.objectIds()) {
    std::vector<std::string>& heads = outcome.heads[objectId];
    for (const RevisionStatePtr& head : graph.heads(objectId))
      heads.push_back(head->revisionHash());
    std::sort(heads.begin(), heads.end());
  }
  std::vector<RevisionStatePtr> loadedHere;
  for (const auto& [hash, state] : graph.states()) {
    if (!state->isLoaded()) loadedHere.push_back(state);
    outcome.stateHashes[hash] = canonical::jsonHash(state->state());
    outcome.stateRecords[hash] = canonical::canonicalJson(comparableRecord(state->revision())) + " " +
                                 state->parents().dump() + " " + state->deltaBase().dump();
  }
  for (const RevisionStatePtr& state : loadedHere)
    state->release();
  lean_graph::releaseReadWindow();
  outcome.issues = graph.issues();
  std::sort(outcome.issues.begin(), outcome.issues.end());
  for (const auto& [hash, revision] : graph.unresolved())
    outcome.unresolved.push_back(hash);
  std::sort(outcome.unresolved.begin(), outcome.unresolved.end());
  for (const auto& [id, transaction] : graph.transactions())
    outcome.records[id] = comparableTransactionText(transaction);
  return outcome;
}

// Pretends the machine has this many processors while it lives.
using Processors = testkit::ProcessorCountForTest;

}  // namespace vardle::storage_test
