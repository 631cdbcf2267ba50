#include "vardle_storage/vault_graph_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/chain_resolution.h"
#include "vardle_storage/strict_json.h"

namespace vardle::vault_graph {
namespace fs = std::filesystem;
namespace tr = transaction_reader;

namespace {

// Fewer files than this are read one after another: starting workers would
// cost more than it saves.
constexpr std::size_t kParallelFileThreshold = 16;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// lstat without following links; nullopt when the path does not exist.
std::optional<struct stat> linkStatus(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return status;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw FileSystemError::fromErrno("lstat", path, errno);
}

FileSystemError listingError(const fs::filesystem_error& error) {
  return FileSystemError(error.what(), error.path1().string(), error.code().value());
}

// Paths sort by UTF-16 code units. For ASCII paths, the usual case, that is
// plain byte order, which compares long shared prefixes far faster.
void sortByPath(std::vector<VaultListing::Entry>& entries) {
  const bool ascii = std::all_of(entries.begin(), entries.end(), [](const VaultListing::Entry& entry) {
    return std::all_of(entry.path.begin(), entry.path.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  });
  if (ascii) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  } else {
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return utf16::less(a.path, b.path); });
  }
}

// The entry type comes from the directory listing itself where the system
// reports it, which spares one status call per file of a large vault.
VaultListing::Entry entryOf(const fs::directory_entry& entry) {
  return {entry.path().string(), !entry.is_symlink() && entry.is_regular_file()};
}

class Stopwatch {
 public:
  explicit Stopwatch(const OpenOptions& options)
      : on_(options.timing.value_or(graphTimingFromEnvironment())), clock_(options.clock) {
    if (on_) start_ = now();
  }
  bool on() const noexcept { return on_; }
  void stageEnded(std::string_view stage) {
    if (!on_) return;
    const auto at = now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
    entries_.push_back(std::string(stage) + "=" + std::to_string(elapsed));
    start_ = at;
  }
  std::string line() const {
    std::string text = "graph_open";
    for (const std::string& entry : entries_)
      text += " " + entry;
    return text;
  }

 private:
  std::chrono::steady_clock::time_point now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
  }
  bool on_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::chrono::steady_clock::time_point start_;
  std::vector<std::string> entries_;
};

struct Manifest {
  std::string vaultId;
  std::vector<std::string> unsupportedFeatures;
  std::string genesisTransactionId;
  Json genesisTransactionHash;
};

Manifest readManifest(const std::string& vaultDirectory) {
  const Json manifest =
      strict_json::readVaultJsonFile(vaultDirectory + "/workspace.json", VaultGraph::kManifestMaxBytes);
  contract_schema::validateContract("vault", manifest);
  if (manifest["formatId"] != Json("vardle/vault") || manifest["formatVersion"] != Json(1))
    throw FormatError("Unsupported vault format");
  return {manifest["vaultId"].asString(),
          history_thinning::unsupportedVaultFeatures(manifest["requiredFeatures"]),
          manifest["genesisTransactionId"].asString(), manifest["genesisTransactionHash"]};
}

std::string relativeTo(const std::string& vaultDirectory, const std::string& path) {
  return path.substr(vaultDirectory.size());
}

// Reads the files that the fast pass could not take. Parallel workers verify
// snapshot states while they read, so their revisions count as verified.
void readFiles(tr::OpenTables& tables, const std::vector<std::string>& files,
               const std::string& vaultDirectory, const std::string& vaultId, const ThinningIndex& thinning,
               const OpenOptions& options, Stopwatch& stopwatch) {
  if (files.size() >= kParallelFileThreshold && processorCount() > 2) {
    std::vector<tr::ReadResult> results = tr::readInParallel(files, options.inspectRead, vaultId);
    stopwatch.stageEnded("parallel");
    tables.reserveFor(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      tr::ReadResult& result = results[i];
      if (result.tx.isNull()) {
        tables.addIssue(tr::kInvalidTransaction);
        continue;
      }
      try {
        for (std::string& hash : result.checked)
          tables.verifiedRevisions.insert(std::move(hash));
        for (auto& [hash, owner] : result.owners)
          tables.ownerSummaries.insert_or_assign(hash, std::move(owner));
        for (auto& [hash, inspection] : result.inspected)
          tables.inspections.insert_or_assign(hash, std::move(inspection));
        tables.transactionPaths.insert_or_assign(result.tx["transactionId"].asString(), files[i]);
        tr::acceptTransaction(tables, std::move(result.tx), thinning);
      } catch (const FormatError&) {
        tables.addIssue(tr::kInvalidTransaction);
      } catch (const FileSystemError&) {
        tables.addIssue(tr::kInvalidTransaction);
      }
    }
  } else {
    for (const std::string& file : files)
      tr::readFileTransaction(tables, file, relativeTo(vaultDirectory, file), vaultId, thinning);
  }
  stopwatch.stageEnded("read");
}

// The current objects (exactly one head) in storage order, fed one state at a
// time to the vault-wide owner rules, so the whole vault is never in memory
// at once beyond the states the graph keeps anyway.
void checkOwners(VaultGraph& graph, tr::OpenTables& tables) {
  try {
    std::vector<RevisionStatePtr> heads;
    std::unordered_set<std::string> objectIds;
    for (const std::string& objectId : graph.storageOrder()) {
      std::vector<RevisionStatePtr> objectHeads = graph.heads(objectId);
      if (objectHeads.size() != 1) continue;
      objectIds.insert(objectId);
      heads.push_back(std::move(objectHeads.front()));
    }
    // Summaries from the readers serve the owner index, which this open does
    // not keep; they are not needed past this point.
    tables.ownerSummaries.clear();
    std::size_t next = 0;
    validation::validateCurrentOwnersStreaming(objectIds, [&]() -> std::optional<Json> {
      if (next == heads.size()) return std::nullopt;
      return heads[next++]->state();
    });
  } catch (const FormatError& error) {
    graph.addIssue(error.message() == "Topic hierarchy contains a cycle" ? graph_issue::kTopicCycle
                                                                         : graph_issue::kDuplicateBlockOwner);
  }
}

}  // namespace

bool graphTimingFromEnvironment() {
  thread_local const bool on = [] {
    const char* value = std::getenv("VD_GRAPH_TIMING");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

VaultListing listRevisionFolders(const std::string& vaultDirectory) {
  VaultListing listing;
  const std::string loose = vaultDirectory + "/revisions/loose";
  const std::string packs = vaultDirectory + "/revisions/packs";
  try {
    if (const auto status = linkStatus(loose)) {
      if (S_ISLNK(status->st_mode)) throw FormatError("Revision directory is a symlink");
      for (const auto& entry : fs::recursive_directory_iterator(loose))
        listing.loose.push_back(entryOf(entry));
    }
    if (const auto status = linkStatus(packs)) {
      if (S_ISLNK(status->st_mode)) throw FormatError("Pack directory is a symlink");
      for (const auto& entry : fs::directory_iterator(packs))
        listing.packs.push_back(entryOf(entry));
    }
  } catch (const fs::filesystem_error& error) {
    throw listingError(error);
  }
  sortByPath(listing.loose);
  sortByPath(listing.packs);
  return listing;
}

std::string fingerprintOf(const JsonObject& transactions) {
  std::vector<std::string> hashes;
  hashes.reserve(transactions.size());
  for (const auto& member : transactions)
    hashes.push_back(member.second["transactionHash"].asString());
  std::sort(hashes.begin(), hashes.end(), [](const auto& a, const auto& b) { return utf16::less(a, b); });
  JsonArray list;
  list.reserve(hashes.size());
  for (std::string& hash : hashes)
    list.emplace_back(std::move(hash));
  return canonical::jsonHash(Json(std::move(list)));
}

std::shared_ptr<const ThinningIndex> withRecord(const ThinningIndex& index, const Json& record) {
  history_thinning::validateThinningRecord(record, record["vaultId"].asString());
  std::vector<Json> records = index.records;
  records.push_back(record);
  return history_thinning::thinningIndexOf(std::move(records), index.issues);
}

std::shared_ptr<VaultGraph> open(const std::string& vaultFolder, const OpenOptions& options) {
  Stopwatch stopwatch(options);
  // Relative paths are cut from full ones by length, so no trailing slash.
  std::string vaultDirectory = vaultFolder;
  while (vaultDirectory.size() > 1 && vaultDirectory.back() == '/')
    vaultDirectory.pop_back();

  const Manifest manifest = readManifest(vaultDirectory);
  // The per-device verified-transaction cache and the memo of earlier opens
  // plug in here once they exist; without them every file is read in full.
  const VaultListing listing = listRevisionFolders(vaultDirectory);

  std::shared_ptr<const ThinningIndex> thinning =
      history_thinning::readThinningIndex(vaultDirectory, manifest.vaultId);
  if (!options.pendingThinningRecord.isNull())
    thinning = withRecord(*thinning, options.pendingThinningRecord);

  tr::OpenTables tables;
  stopwatch.stageEnded("list");

  std::vector<std::string> toRead;
  for (const VaultListing::Entry& entry : listing.loose) {
    if (!endsWith(entry.path, ".json")) continue;
    if (!entry.regularFile) {
      tables.addIssue(graph_issue::kNonRegularTransaction);
      continue;
    }
    const bool taken = tr::readFileTransaction(tables, entry.path, relativeTo(vaultDirectory, entry.path),
                                               manifest.vaultId, *thinning, {.fastOnly = true});
    if (!taken) toRead.push_back(entry.path);
  }
  stopwatch.stageEnded("fast");

  readFiles(tables, toRead, vaultDirectory, manifest.vaultId, *thinning, options, stopwatch);

  for (const VaultListing::Entry& entry : listing.packs) {
    if (!endsWith(entry.path, ".zip")) continue;
    // Packs are not read by this build yet; their transactions count as
    // unreadable so that nobody mistakes the graph for a complete one.
    tables.addIssue(graph_issue::kInvalidPack);
  }

  const Json* genesis = tables.transactions.find(manifest.genesisTransactionId);
  if (!genesis || (*genesis)["transactionHash"] != manifest.genesisTransactionHash)
    throw FormatError("Genesis transaction missing");
  stopwatch.stageEnded("packs");

  // The memo of earlier opens will compare `fingerprintOf` the accepted
  // transactions here and reuse or extend its graph.
  stopwatch.stageEnded("fingerprint");

  chain::ChainInput input;
  input.vaultId = manifest.vaultId;
  input.transactions = std::move(tables.transactions);
  input.revisions = &tables.revisions;
  input.revisionTransaction = &tables.revisionTransaction;
  input.transactionPaths = &tables.transactionPaths;
  input.verifiedRevisions = &tables.verifiedRevisions;
  input.thinning = thinning;
  input.issues = tables.issues;
  input.unsupportedFeatures = manifest.unsupportedFeatures;
  input.genesisTransactionId = manifest.genesisTransactionId;
  input.stageEnded = [&stopwatch](std::string_view stage) { stopwatch.stageEnded(stage); };
  std::shared_ptr<VaultGraph> graph = chain::resolveChains(std::move(input));
  stopwatch.stageEnded("resolve");

  checkOwners(*graph, tables);
  stopwatch.stageEnded("owners");

  if (!tables.inspections.empty()) graph->setReadInspections(std::move(tables.inspections));

  if (stopwatch.on()) {
    const std::string line = stopwatch.line();
    if (options.timingSink)
      options.timingSink(line);
    else
      std::cerr << line << '\n';
  }
  return graph;
}

}  // namespace vardle::vault_graph
