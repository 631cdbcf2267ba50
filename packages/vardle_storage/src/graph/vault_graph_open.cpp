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

#include "packs/pack_loading.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/chain_resolution.h"
#include "vardle_storage/file_system.h"
#include "vardle_storage/graph_extension.h"
#include "vardle_storage/owner_index.h"
#include "vardle_storage/strict_json.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_manifest.h"

namespace vardle::vault_graph {
namespace fs = std::filesystem;
namespace tr = transaction_reader;

namespace {

// Fewer files than this are read one after another: starting workers would
// cost more than it saves.
constexpr std::size_t kParallelFileThreshold = 16;
// Below this many files, reading their statuses in one thread is as quick.
constexpr std::size_t kParallelStatusThreshold = 4096;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every entry below `directory`, folders included; folders are entered, links
// to them are not.
void listBelow(FileSystem& files, const std::string& directory, std::vector<VaultListing::Entry>& entries) {
  for (DirectoryEntry& entry : files.list(directory)) {
    std::string path = directory + "/" + entry.name;
    if (entry.type == EntryType::directory) {
      entries.push_back({path, false});
      listBelow(files, path, entries);
    } else {
      entries.push_back({std::move(path), entry.type == EntryType::regularFile});
    }
  }
}

// Paths sort by UTF-16 code units. Every entry of a listing starts with the
// listed folder's path, so only what follows is compared; for ASCII names,
// the usual case, code-unit order is plain byte order, which is far faster.
void sortByPath(std::vector<VaultListing::Entry>& entries, std::size_t commonPrefix) {
  const auto tail = [commonPrefix](const VaultListing::Entry& entry) {
    return std::string_view(entry.path).substr(commonPrefix);
  };
  const bool ascii = std::all_of(entries.begin(), entries.end(), [&](const VaultListing::Entry& entry) {
    const std::string_view name = tail(entry);
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  });
  if (ascii) {
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return tail(a) < tail(b); });
  } else {
    std::sort(entries.begin(), entries.end(),
              [&](const auto& a, const auto& b) { return utf16::less(tail(a), tail(b)); });
  }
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

using Manifest = VaultManifest;

std::string relativeTo(const std::string& vaultDirectory, const std::string& path) {
  return path.substr(vaultDirectory.size());
}

// Reads the files that the fast pass could not take. Parallel workers verify
// snapshot states while they read, so their revisions count as verified.
// With a memo every file read is remembered under the status it had before
// it was read, so a file changed meanwhile is read again next time.
void readFiles(tr::OpenTables& tables, const std::vector<std::string>& files,
               const std::string& vaultDirectory, const std::string& vaultId, const ThinningIndex& thinning,
               const OpenOptions& options, const StringMap<FileStatus>& fileStats, Stopwatch& stopwatch) {
  VaultGraphMemo* memo = options.memo.get();
  FileSystem& fileSystem = fileSystemOr(options.fileSystem);
  const auto statusOf = [&fileStats](const std::string& relativePath) -> const FileStatus* {
    const auto found = fileStats.find(relativePath);
    return found == fileStats.end() ? nullptr : &found->second;
  };
  if (files.size() >= kParallelFileThreshold && processorCount() > 2) {
    std::vector<tr::ReadResult> results = tr::readInParallel(files, options.inspectRead, vaultId, fileSystem);
    stopwatch.stageEnded("parallel");
    tables.reserveFor(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      tr::ReadResult& result = results[i];
      if (result.tx.isNull()) {
        tables.addIssue(tr::kInvalidTransaction);
        continue;
      }
      try {
        const std::string relativePath = relativeTo(vaultDirectory, files[i]);
        FileStatus status;
        if (memo) {
          const FileStatus* listed = statusOf(relativePath);
          status = listed ? *listed : fileStatusOf(files[i], fileSystem);
        }
        tr::takeVerified(tables, result);
        const std::string id = result.tx["transactionId"].asString();
        tables.transactionPaths.insert_or_assign(id, files[i]);
        if (memo) {
          Json read = result.tx;
          tr::acceptTransaction(tables, std::move(result.tx), thinning);
          memo->remember(relativePath, status, {tr::acceptedForm(tables, id, std::move(read))});
        } else {
          tr::acceptTransaction(tables, std::move(result.tx), thinning);
        }
      } catch (const FormatError&) {
        tables.addIssue(tr::kInvalidTransaction);
      } catch (const FileSystemError&) {
        tables.addIssue(tr::kInvalidTransaction);
      }
    }
  } else {
    for (const std::string& file : files) {
      const std::string relativePath = relativeTo(vaultDirectory, file);
      tr::readFileTransaction(
          tables, file, relativePath, vaultId, thinning,
          {.memo = memo, .status = memo ? statusOf(relativePath) : nullptr, .files = &fileSystem});
    }
  }
  stopwatch.stageEnded("read");
}

// Checks the vault-wide owner rules (a block belongs to one current
// document, topics form no cycle) and leaves the memo with an owner index
// that describes the graph. A validated index from the memo or its file is
// brought up to the graph by the objects that changed; otherwise the index is
// seeded from the owner summaries the readers delivered, and only when
// seeding meets a conflict are the current states validated one at a time.
void checkOwners(VaultGraph& graph, tr::OpenTables& tables, VaultGraphMemo* memo) {
  const bool issuesRecorded = !graph.issues.empty();
  try {
    std::shared_ptr<OwnerIndex> index = memo ? memo->owners : nullptr;
    if (!index && memo) index = memo->savedValidatedOwners(graph.vaultId());
    if (index && index->validated && !issuesRecorded) {
      index->syncValidating(graph);
      return;
    }

    std::vector<std::string> objectIds;
    StringMap<RevisionStatePtr> heads;
    for (const std::string& objectId : graph.storageOrder()) {
      std::vector<RevisionStatePtr> objectHeads = graph.heads(objectId);
      if (objectHeads.size() != 1) continue;
      objectIds.push_back(objectId);
      heads.emplace(objectId, std::move(objectHeads.front()));
    }
    const auto headOf = [&heads](const std::string& objectId) -> const RevisionStatePtr& {
      return heads.find(objectId)->second;
    };

    auto seeded = std::make_shared<OwnerIndex>();
    const bool seededCleanly = seeded->seedChecked(
        objectIds, [&](const std::string& objectId) { return headOf(objectId)->revisionHash(); },
        [&](const std::string& objectId) {
          const RevisionStatePtr& head = headOf(objectId);
          const auto delivered = tables.ownerSummaries.find(head->revisionHash());
          if (delivered != tables.ownerSummaries.end()) return delivered->second;
          return OwnerSummary::of(head->state());
        });
    tables.ownerSummaries.clear();

    if (!seededCleanly) {
      // A block claimed twice by hash: the string-based rules decide, and the
      // index is rebuilt from the states they visit.
      seeded = std::make_shared<OwnerIndex>();
      const std::unordered_set<std::string> current(objectIds.begin(), objectIds.end());
      std::size_t next = 0;
      validation::validateCurrentOwnersStreaming(current, [&]() -> std::optional<Json> {
        if (next == objectIds.size()) return std::nullopt;
        const std::string& objectId = objectIds[next++];
        const RevisionStatePtr& head = headOf(objectId);
        Json state = head->state();
        seeded->indexHead(objectId, head->revisionHash(), state);
        return state;
      });
    }

    if (memo && !issuesRecorded) {
      seeded->validated = true;
      seeded->markSynced(graph);
      memo->owners = std::move(seeded);
    }
  } catch (const FormatError& error) {
    graph.addIssue(error.message() == "Topic hierarchy contains a cycle" ? graph_issue::kTopicCycle
                                                                         : graph_issue::kDuplicateBlockOwner);
  }
}

}  // namespace

// A large vault's statuses are read by several threads: most of the time of
// an open that finds nothing changed goes here.
StringMap<FileStatus> fileStatusesOf(const VaultListing& listing, const std::string& vaultDirectory,
                                     FileSystem& files) {
  std::vector<const std::string*> paths;
  paths.reserve(listing.loose.size() + listing.packs.size());
  for (const auto* entries : {&listing.loose, &listing.packs})
    for (const VaultListing::Entry& entry : *entries)
      if (entry.regularFile && (endsWith(entry.path, ".json") || endsWith(entry.path, ".zip")))
        paths.push_back(&entry.path);

  const auto statusesFrom = [&paths, &files](std::size_t first, std::size_t step) {
    std::vector<std::optional<FileStatus>> statuses;
    for (std::size_t i = first; i < paths.size(); i += step) {
      try {
        statuses.emplace_back(fileStatusOf(*paths[i], files));
      } catch (const FileSystemError&) {
        statuses.emplace_back();
      }
    }
    return statuses;
  };
  std::vector<std::vector<std::optional<FileStatus>>> slices;
  if (paths.size() >= kParallelStatusThreshold && processorCount() > 2) {
    const std::size_t workers = tr::workerCountFor(processorCount());
    WorkerPool pool(workers);
    slices = pool.map(workers, [&](std::size_t slice) { return statusesFrom(slice, workers); });
  } else {
    slices.push_back(statusesFrom(0, 1));
  }

  StringMap<FileStatus> statuses;
  statuses.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::optional<FileStatus>& status = slices[i % slices.size()][i / slices.size()];
    if (status) statuses.insert_or_assign(relativeTo(vaultDirectory, *paths[i]), *status);
  }
  return statuses;
}

namespace {

// A record can be continued when it comes from an open of the same key and
// every file it knew is still there, unchanged.
bool usable(const OpenRecord* record, const std::string& key, const StringMap<FileStatus>& fileStats) {
  if (record == nullptr || record->key != key) return false;
  for (const auto& [path, status] : record->fileStats) {
    const auto found = fileStats.find(path);
    if (found == fileStats.end() || found->second != status) return false;
  }
  return true;
}

// The memo's graph stands for the vault only while the manifest says what it
// said then: a vault that now requires a feature this build lacks must not be
// served a graph that reports none, or a writer would commit into it.
bool sameManifest(const VaultGraph& graph, const Manifest& manifest) {
  return graph.vaultId() == manifest.vaultId && graph.unsupportedFeatures() == manifest.unsupportedFeatures;
}

// Leaves `graph` and the working tables of its clean open in the memo, for
// the next open to reuse or continue.
void rememberCleanOpen(VaultGraphMemo& memo, std::shared_ptr<VaultGraph> graph, const std::string& key,
                       std::string fingerprint, tr::OpenTables&& tables, StringMap<FileStatus>&& fileStats) {
  memo.graph = std::move(graph);
  memo.graphKey = key;
  memo.fingerprint = fingerprint;
  auto clean = std::make_unique<OpenRecord>();
  clean->revisions = std::move(tables.revisions);
  clean->fingerprint = std::move(fingerprint);
  clean->key = key;
  clean->revisionTransaction = std::move(tables.revisionTransaction);
  clean->fileStats = std::move(fileStats);
  clean->transactions = std::move(tables.transactions);
  clean->verifiedRevisions = std::move(tables.verifiedRevisions);
  clean->transactionPaths = std::move(tables.transactionPaths);
  memo.openRecord = std::move(clean);
}

void writeTimingLine(const Stopwatch& stopwatch, const OpenOptions& options) {
  if (!stopwatch.on()) return;
  const std::string line = stopwatch.line();
  if (options.timingSink)
    options.timingSink(line);
  else
    std::cerr << line << '\n';
}

}  // namespace

std::string openKey(const std::string& vaultDirectory, bool lean) {
  return vaultDirectory + (lean ? "|true" : "|false");
}

bool graphTimingFromEnvironment() {
  thread_local const bool on = [] {
    const char* value = std::getenv("VD_GRAPH_TIMING");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

VaultListing listRevisionFolders(const std::string& vaultDirectory, FileSystem& files) {
  VaultListing listing;
  const std::string loose = vaultDirectory + "/revisions/loose";
  const std::string packs = vaultDirectory + "/revisions/packs";
  if (const auto status = files.linkStatus(loose)) {
    if (status->type == EntryType::symlink) throw FormatError("Revision directory is a symlink");
    listBelow(files, loose, listing.loose);
  }
  if (const auto status = files.linkStatus(packs)) {
    if (status->type == EntryType::symlink) throw FormatError("Pack directory is a symlink");
    for (DirectoryEntry& entry : files.list(packs))
      listing.packs.push_back({packs + "/" + entry.name, entry.type == EntryType::regularFile});
  }
  sortByPath(listing.loose, loose.size());
  sortByPath(listing.packs, packs.size());
  return listing;
}

std::string fingerprintOf(const JsonObject& transactions) {
  std::vector<std::string_view> hashes;
  hashes.reserve(transactions.size());
  for (const auto& member : transactions)
    hashes.push_back(member.second["transactionHash"].asString());
  std::sort(hashes.begin(), hashes.end(), [](const auto& a, const auto& b) { return utf16::less(a, b); });
  // The canonical text of the sorted list, hashed as it is written: every
  // open with a memo computes this over the whole vault.
  digest::Sha256 hasher;
  std::string item;
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    item.clear();
    item.push_back(i == 0 ? '[' : ',');
    canonical::appendString(item, hashes[i]);
    hasher.update(item);
  }
  hasher.update(hashes.empty() ? std::string_view("[]") : std::string_view("]"));
  return hasher.finishHex();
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
  VaultGraphMemo* memo = options.memo.get();
  const std::string key = openKey(vaultDirectory, options.lean);

  FileSystem& files = fileSystemOr(options.fileSystem);
  const Manifest manifest = readVaultManifest(vaultDirectory, files);
  // The per-device verified-transaction cache plugs in here once it exists.
  const VaultListing listing = listRevisionFolders(vaultDirectory, files);

  StringMap<FileStatus> fileStats;
  std::unique_ptr<OpenRecord> record;
  if (memo) {
    fileStats = fileStatusesOf(listing, vaultDirectory, files);
    if (usable(memo->openRecord.get(), key, fileStats)) {
      if (fileStats.size() == memo->openRecord->fileStats.size() && memo->graph && memo->graphKey == key &&
          memo->fingerprint == memo->openRecord->fingerprint && sameManifest(*memo->graph, manifest)) {
        stopwatch.stageEnded("unchanged");
        writeTimingLine(stopwatch, options);
        return memo->graph;
      }
      // Files were added: this open continues the record, and only a clean
      // open leaves a new one behind.
      record = std::move(memo->openRecord);
    }
  }

  std::shared_ptr<const ThinningIndex> thinning =
      history_thinning::readThinningIndex(vaultDirectory, manifest.vaultId, files);
  if (!options.pendingThinningRecord.isNull())
    thinning = withRecord(*thinning, options.pendingThinningRecord);

  tr::OpenTables tables;
  if (record) {
    tables.transactions = std::move(record->transactions);
    tables.transactionPaths = std::move(record->transactionPaths);
    tables.revisions = std::move(record->revisions);
    tables.revisionTransaction = std::move(record->revisionTransaction);
    tables.verifiedRevisions = std::move(record->verifiedRevisions);
  }
  const auto known = [&record](std::string_view relativePath) {
    return record && record->fileStats.contains(relativePath);
  };
  const auto statusOf = [&fileStats](const std::string& relativePath) -> const FileStatus* {
    const auto found = fileStats.find(relativePath);
    return found == fileStats.end() ? nullptr : &found->second;
  };
  stopwatch.stageEnded("list");

  std::vector<std::string> toRead;
  for (const VaultListing::Entry& entry : listing.loose) {
    if (!endsWith(entry.path, ".json")) continue;
    // Most entries of a vault that grew are known; no copy of their path.
    if (known(std::string_view(entry.path).substr(vaultDirectory.size()))) continue;
    const std::string relativePath = relativeTo(vaultDirectory, entry.path);
    if (!entry.regularFile) {
      tables.addIssue(graph_issue::kNonRegularTransaction);
      continue;
    }
    const bool taken = tr::readFileTransaction(
        tables, entry.path, relativePath, manifest.vaultId, *thinning,
        {.fastOnly = true, .memo = memo, .status = memo ? statusOf(relativePath) : nullptr, .files = &files});
    if (!taken) toRead.push_back(entry.path);
  }
  stopwatch.stageEnded("fast");

  readFiles(tables, toRead, vaultDirectory, manifest.vaultId, *thinning, options, fileStats, stopwatch);

  std::vector<std::string> packPaths;
  for (const VaultListing::Entry& entry : listing.packs)
    if (endsWith(entry.path, ".zip")) packPaths.push_back(entry.path);
  pack_loading::loadPacks(tables, packPaths, vaultDirectory, manifest.vaultId, *thinning,
                          {.files = &files,
                           .memo = memo,
                           .fileStats = memo ? &fileStats : nullptr,
                           .cacheDirectory = options.cacheDirectory,
                           .lean = options.lean,
                           .inspector = options.inspectRead,
                           .known = known});

  const Json* genesis = tables.transactions.find(manifest.genesisTransactionId);
  if (!genesis || (*genesis)["transactionHash"] != manifest.genesisTransactionHash)
    throw FormatError("Genesis transaction missing");
  stopwatch.stageEnded("packs");

  std::string fingerprint;
  std::shared_ptr<VaultGraph> graph;
  if (memo) {
    fingerprint = fingerprintOf(tables.transactions);
    if (memo->graph && tables.issues.empty() && memo->graphKey == key) {
      // The same transactions as the memo's graph: nothing to build. The
      // open is still recorded, so that files whose status alone changed do
      // not send every later open down this path again.
      if (memo->fingerprint == fingerprint && sameManifest(*memo->graph, manifest)) {
        rememberCleanOpen(*memo, memo->graph, key, std::move(fingerprint), std::move(tables),
                          std::move(fileStats));
        return memo->graph;
      }
      graph = extended(*memo->graph, *memo, tables.transactions, tables.verifiedRevisions,
                       manifest.unsupportedFeatures, manifest.vaultId);
    }
  }
  stopwatch.stageEnded(graph ? "extend" : "fingerprint");

  if (!graph) {
    chain::ChainInput input;
    input.vaultId = manifest.vaultId;
    // The memo's record keeps the transactions table; copying an object
    // shares its members.
    input.transactions = memo ? tables.transactions : std::move(tables.transactions);
    input.revisions = &tables.revisions;
    input.revisionTransaction = &tables.revisionTransaction;
    input.transactionPaths = &tables.transactionPaths;
    input.verifiedRevisions = &tables.verifiedRevisions;
    input.thinning = thinning;
    input.issues = tables.issues;
    input.unsupportedFeatures = manifest.unsupportedFeatures;
    input.genesisTransactionId = manifest.genesisTransactionId;
    input.stageEnded = [&stopwatch](std::string_view stage) { stopwatch.stageEnded(stage); };
    input.memoStates = memo ? &memo->states : nullptr;
    graph = chain::resolveChains(std::move(input));
    if (memo) memo->states = graph->states();
  }
  stopwatch.stageEnded("resolve");

  checkOwners(*graph, tables, memo);
  stopwatch.stageEnded("owners");

  if (!tables.inspections.empty()) graph->setReadInspections(std::move(tables.inspections));

  writeTimingLine(stopwatch, options);

  if (memo) {
    if (tables.issues.empty() && graph->issues.empty())
      rememberCleanOpen(*memo, graph, key, std::move(fingerprint), std::move(tables), std::move(fileStats));
    else
      memo->openRecord.reset();
  }
  return graph;
}

}  // namespace vardle::vault_graph
