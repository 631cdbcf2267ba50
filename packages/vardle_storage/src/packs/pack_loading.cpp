#include "packs/pack_loading.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "graph/lean_graph.h"
#include "packs/unpacked_packs.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_messages.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::pack_loading {
namespace tr = transaction_reader;
namespace {

// Fewer packs than this are read in the opening thread.
constexpr std::size_t kParallelPackThreshold = 2;

struct Pack {
  std::string path;
  std::string relativePath;
  std::optional<FileStatus> status;
  // Transactions the memo holds for the pack at this status.
  std::optional<std::vector<Json>> remembered;
};

// What reading one pack gives: every transaction checked, or a failure.
struct PackRead {
  bool failed = false;
  std::vector<tr::ReadResult> results;
  // Per transaction, the unpacked file it can be reloaded from; empty when
  // the pack has no unpacked folder.
  std::vector<std::string> unpackedPaths;
  // Unpacked files checked in full, for the verified cache and its shards.
  struct Lesson {
    std::string key;
    FileStatus status;
    Json tx;
    Json lean;
  };
  std::vector<Lesson> lessons;
};

bool usesUnpacked(const PackSources& sources) { return sources.lean && !sources.cacheDirectory.empty(); }

bool learnsUnpacked(const PackSources& sources) { return usesUnpacked(sources) && sources.cache != nullptr; }

// What the cache learns of an unpacked file checked in full: the file's
// transaction, and its lean form spilled against the file.
PackRead::Lesson lessonOf(std::string key, const std::string& path, const FileStatus& status, const Json& tx,
                          FileSystem& files) {
  Json lean = tx;
  lean_graph::spillTransaction(lean, path, files, &status);
  return {std::move(key), status, tx, std::move(lean)};
}

FileStatus statusOf(const Pack& pack, FileSystem& files) {
  return pack.status ? *pack.status : fileStatusOf(pack.path, files);
}

// The transactions of a complete unpacked folder, each bound to the id its
// name gives and the hash its marker promises and checked in full; nothing
// when any file fails, so that a tampered folder contributes nothing.
std::optional<PackRead> readUnpacked(const Pack& pack, const std::string& vaultId,
                                     const PackSources& sources) {
  FileSystem& files = *sources.files;
  const FileStatus status = statusOf(pack, files);
  const auto folder = unpacked_packs::unpackedFiles(files, sources.cacheDirectory, pack.path, status);
  if (!folder) return std::nullopt;
  PackRead read;
  read.results.reserve(folder->files.size());
  try {
    for (const auto& file : folder->files) {
      // Taken before the read, so that a file changed meanwhile is not
      // recorded at its new status.
      const std::optional<FileStatus> fileStatus =
          learnsUnpacked(sources) ? std::optional<FileStatus>(fileStatusOf(file.path, files)) : std::nullopt;
      Json tx = strict_json::readVaultJsonFile(files, file.path, revision_pack::kMaxTransactionBytes);
      const Json* id = tx.find("transactionId");
      const Json* hash = tx.find("transactionHash");
      if (!id || !hash || *id != Json(file.transactionId) || *hash != Json(file.transactionHash))
        throw FormatError(vault_messages::kUnpackedTransactionDiffers);
      if (fileStatus) read.lessons.push_back(lessonOf(file.relativePath, file.path, *fileStatus, tx, files));
      read.results.push_back(tr::checkTransaction(std::move(tx), vaultId, sources.inspector));
      read.unpackedPaths.push_back(file.path);
    }
  } catch (const FormatError&) {
    unpacked_packs::dropUnpacked(files, sources.cacheDirectory, pack.path);
    return std::nullopt;
  } catch (const FileSystemError&) {
    unpacked_packs::dropUnpacked(files, sources.cacheDirectory, pack.path);
    return std::nullopt;
  } catch (const TypeError&) {
    unpacked_packs::dropUnpacked(files, sources.cacheDirectory, pack.path);
    return std::nullopt;
  }
  return read;
}

PackRead readArchive(const Pack& pack, const std::string& vaultId, const PackSources& sources) {
  FileSystem& files = *sources.files;
  // The status is taken before the archive is read, so that a pack replaced
  // meanwhile leaves a marker that no longer matches.
  std::optional<FileStatus> status =
      usesUnpacked(sources) ? std::optional<FileStatus>(statusOf(pack, files)) : std::nullopt;
  if (status && !settledBefore(*status, sources.trustHorizon)) status.reset();
  // The full checks of every transaction stand in for the pack's own.
  PackRead read;
  std::vector<Json> records;
  for (revision_pack::PackedTransaction& packed :
       revision_pack::readPackFile(files, pack.path, vaultId, [&](const Json& tx) {
         read.results.push_back(tr::checkTransaction(tx, vaultId, sources.inspector));
       }))
    records.push_back(std::move(packed.record));
  if (status) {
    for (unpacked_packs::UnpackedFile& file :
         unpacked_packs::unpackTo(files, sources.cacheDirectory, pack.path, *status, records)) {
      if (learnsUnpacked(sources))
        read.lessons.push_back(
            lessonOf(std::move(file.relativePath), file.path, file.status, file.transaction, files));
      read.unpackedPaths.push_back(std::move(file.path));
    }
    if (read.unpackedPaths.size() != records.size()) {
      read.unpackedPaths.clear();
      read.lessons.clear();
    }
  }
  return read;
}

// The transactions of a complete unpacked folder when the lean shards hold
// every file at its current status and hashes, spilled against that file,
// as the transaction the marker promises; nothing otherwise (the folder is
// then read). Runs in the opening thread: the cache is not shared.
std::optional<PackRead> takeFromLeanShards(const Pack& pack, const PackSources& sources) {
  if (!learnsUnpacked(sources) || !pack.status) return std::nullopt;
  FileSystem& files = *sources.files;
  const auto folder = unpacked_packs::unpackedFiles(files, sources.cacheDirectory, pack.path, *pack.status);
  if (!folder) return std::nullopt;
  PackRead read;
  read.results.reserve(folder->files.size());
  try {
    for (const auto& file : folder->files) {
      std::optional<Json> tx =
          sources.cache->leanTransaction(file.relativePath, fileStatusOf(file.path, files), files);
      if (!tx || (*tx)["transactionId"] != Json(file.transactionId) ||
          (*tx)["transactionHash"] != Json(file.transactionHash) || !lean_graph::spillsInto(*tx, file.path))
        return std::nullopt;
      // Vouched for by the cache: its revisions count as verified.
      tr::ReadResult result;
      for (const Json& revision : (*tx)["revisions"].asArray())
        result.checked.push_back(revision["revisionHash"].asString());
      result.tx = std::move(*tx);
      read.results.push_back(std::move(result));
      read.unpackedPaths.push_back(file.path);
    }
  } catch (const FileSystemError&) {
    return std::nullopt;
  } catch (const TypeError&) {
    return std::nullopt;
  }
  return read;
}

PackRead readPack(const Pack& pack, const std::string& vaultId, const PackSources& sources) {
  try {
    if (usesUnpacked(sources))
      if (std::optional<PackRead> unpacked = readUnpacked(pack, vaultId, sources))
        return std::move(*unpacked);
    return readArchive(pack, vaultId, sources);
  } catch (const FormatError&) {
  } catch (const FileSystemError&) {
  } catch (const TypeError&) {
  }
  PackRead failed;
  failed.failed = true;
  return failed;
}

std::vector<PackRead> readPacks(const std::vector<const Pack*>& packs, const std::string& vaultId,
                                const PackSources& sources) {
  const std::size_t processors = worker::processorCount();
  if (packs.size() < kParallelPackThreshold || processors <= 2) {
    std::vector<PackRead> reads;
    reads.reserve(packs.size());
    for (const Pack* pack : packs)
      reads.push_back(readPack(*pack, vaultId, sources));
    return reads;
  }
  worker::WorkerPool pool(std::min(tr::workerCountFor(processors), packs.size()));
  return pool.map(packs.size(), [&](std::size_t i) { return readPack(*packs[i], vaultId, sources); });
}

// --- Accepting ------------------------------------------------------------------

// A pack the memo holds: its revisions count as verified only where the memo
// holds their resolved states, as the pack was remembered before the full
// build judged them.
void acceptRemembered(tr::OpenTables& tables, const std::vector<Json>& transactions,
                      const ThinningIndex& thinning, const VaultGraphMemo& memo) {
  try {
    for (const Json& tx : transactions) {
      for (const Json& revision : tx["revisions"].asArray()) {
        const Json& hash = revision["revisionHash"];
        if (memo.states().contains(hash.asString())) tables.vouchFor(hash);
      }
      tr::acceptTransaction(tables, tx, thinning);
    }
  } catch (const FormatError&) {
    tables.addIssue(graph_issue::kInvalidPack);
  } catch (const TypeError&) {
    tables.addIssue(graph_issue::kInvalidPack);
  }
}

void acceptRead(tr::OpenTables& tables, const Pack& pack, PackRead& read, const ThinningIndex& thinning,
                const PackSources& sources) {
  VaultGraphMemo* memo = sources.memo;
  if (read.failed) {
    tables.addIssue(graph_issue::kInvalidPack);
    return;
  }
  std::vector<Json> remembered;
  if (memo) remembered.reserve(read.results.size());
  std::vector<Json> checked;
  for (std::size_t i = 0; i < read.results.size(); ++i) {
    tr::ReadResult& result = read.results[i];
    tr::takeVerified(tables, result);
    static_cast<void>(result.tx["transactionId"].asString());  // a TypeError for a record without a text id
    if (!read.unpackedPaths.empty())
      tables.transactionPaths.assign(result.tx["transactionId"], read.unpackedPaths[i]);
    Json tx = std::move(result.tx);
    if (sources.checked) checked.push_back(tx);
    if (memo) remembered.push_back(tx);
    tr::acceptTransaction(tables, std::move(tx), thinning);
  }
  if (memo && pack.status)
    tr::rememberAccepted(*memo, tables, pack.relativePath, *pack.status, std::move(remembered));
  if (sources.checked && pack.status) sources.checked(pack.relativePath, *pack.status, checked);
  if (sources.unpackedChecked)
    for (PackRead::Lesson& lesson : read.lessons)
      sources.unpackedChecked(lesson.key, lesson.status, std::move(lesson.tx), std::move(lesson.lean));
}

const FileStatus* listedStatus(const PackSources& sources, const std::string& relativePath) {
  if (!sources.fileStats) return nullptr;
  const auto found = sources.fileStats->find(relativePath);
  return found == sources.fileStats->end() ? nullptr : &found->second;
}

// The packs to load, with their statuses and what the memo holds for them.
std::vector<Pack> packsToLoad(const std::vector<std::string>& packPaths, const std::string& vaultDirectory,
                              const PackSources& sources, tr::OpenTables& tables) {
  std::vector<Pack> packs;
  packs.reserve(packPaths.size());
  for (const std::string& path : packPaths) {
    Pack pack{path, path.substr(vaultDirectory.size()), std::nullopt, std::nullopt};
    if (sources.known && sources.known(pack.relativePath)) continue;
    if (sources.memo || usesUnpacked(sources) || sources.checked) {
      if (const FileStatus* listed = listedStatus(sources, pack.relativePath)) {
        pack.status = *listed;
      } else {
        try {
          pack.status = fileStatusOf(path, *sources.files);
        } catch (const FileSystemError&) {
          tables.addIssue(graph_issue::kInvalidPack);
          continue;
        }
      }
    }
    if (sources.memo && pack.status)
      if (const VaultGraphMemo::RememberedFile* known = sources.memo->file(pack.relativePath, *pack.status))
        pack.remembered = known->trees();
    packs.push_back(std::move(pack));
  }
  return packs;
}

void pruneVanished(const std::vector<std::string>& packPaths, const PackSources& sources) {
  std::vector<std::string> names;
  names.reserve(packPaths.size());
  for (const std::string& path : packPaths)
    names.push_back(unpacked_packs::packName(path));
  unpacked_packs::pruneUnpacked(*sources.files, sources.cacheDirectory, names);
}

}  // namespace

void loadPacks(tr::OpenTables& tables, const std::vector<std::string>& packPaths,
               const std::string& vaultDirectory, const std::string& vaultId, const ThinningIndex& thinning,
               const PackSources& sources) {
  const std::vector<Pack> packs = packsToLoad(packPaths, vaultDirectory, sources, tables);
  std::vector<std::optional<PackRead>> fromShards(packs.size());
  std::vector<const Pack*> unread;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (packs[i].remembered) continue;
    fromShards[i] = takeFromLeanShards(packs[i], sources);
    if (!fromShards[i]) unread.push_back(&packs[i]);
  }
  std::vector<PackRead> reads = readPacks(unread, vaultId, sources);

  std::size_t next = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const Pack& pack = packs[i];
    if (pack.remembered)
      acceptRemembered(tables, *pack.remembered, thinning, *sources.memo);
    else
      acceptRead(tables, pack, fromShards[i] ? *fromShards[i] : reads[next++], thinning, sources);
  }
  if (usesUnpacked(sources) && tables.issues.empty()) pruneVanished(packPaths, sources);
}

}  // namespace vardle::pack_loading
