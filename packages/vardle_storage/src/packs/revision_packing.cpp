/*
 * Chooses loose transaction files and hands their paths to the pack writer. The ids held by the
 * existing packs are collected first; the loose folder is then walked in path order, leaving out
 * files that are packed, thinned away or repeat an id, and a selection bounded by size and count
 * goes on to writeRevisionPack. No state is kept between runs, so each one reads the packs and the
 * loose files afresh.
 */
#include "packs/revision_packing.h"

#include <algorithm>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/strict_json.h"
#include "vardle_storage/packs/revision_pack.h"
#include "vardle_storage/vault_layout.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::revision_packing {
namespace {

struct LooseFile {
  std::string path;
  EntryType type;
};

// Every entry below `directory`, links not followed, sorted by path.
std::vector<LooseFile> listRecursively(FileSystem& files, const std::string& directory) {
  std::vector<LooseFile> found;
  std::vector<std::string> pending{directory};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    for (DirectoryEntry& entry : files.list(folder)) {
      std::string path = folder + "/" + entry.name;
      // Copies the path, so it has to come before the move in the next statement.
      if (entry.type == EntryType::directory) pending.push_back(path);
      found.push_back({std::move(path), entry.type});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const LooseFile& a, const LooseFile& b) { return a.path < b.path; });
  return found;
}

std::unordered_set<std::string> packedIds(FileSystem& files, const std::string& vaultDirectory,
                                          const std::string& vaultId) {
  std::unordered_set<std::string> ids;
  const std::string packs = revision_pack::packsDirectory(vaultDirectory);
  // A vault without a packs folder simply has nothing packed yet.
  if (!files.linkStatus(packs)) return ids;
  for (const DirectoryEntry& entry : files.list(packs)) {
    if (!entry.name.ends_with(".zip")) continue;
    for (const Json& record : revision_pack::readRevisionPack(files, packs + "/" + entry.name, vaultId))
      ids.insert(record["transactionId"].asString());
  }
  return ids;
}

// The loose files not packed yet. A file of a transaction that a thinning
// record removed (its run stopped before deleting it) is not history and is
// not packed.
std::vector<Candidate> candidatesOf(FileSystem& files, const std::string& vaultDirectory,
                                    const ThinningIndex& thinning, std::unordered_set<std::string> taken) {
  std::vector<Candidate> candidates;
  for (const LooseFile& file :
       listRecursively(files, vault_layout::join(vaultDirectory, vault_layout::kLooseDirectory))) {
    if (file.type != EntryType::regularFile || !file.path.ends_with(".json")) continue;
    const Json record = strict_json::readVaultJsonFile(files, file.path);
    const Json& hash = record["transactionHash"];
    // A record whose hash is not a string cannot be matched with a thinning record, so it stays a
    // candidate; the pack writer refuses it if it is chosen.
    if (hash.isString() && thinning.removes(record["transactionId"].asString(), hash.asString())) continue;
    // `taken` starts as the packed ids and grows with each file, so this one insert drops both
    // packed transactions and repeated loose copies. Of several copies, the first in path order is
    // kept.
    if (!taken.insert(record["transactionId"].asString()).second) continue;
    const auto status = files.linkStatus(file.path);
    if (status) candidates.push_back({file.path, status->size});
  }
  return candidates;
}

}  // namespace

std::vector<std::string> selectSources(const std::vector<Candidate>& candidates) {
  std::vector<std::string> chosen;
  // Counts all candidates, including those too large to be chosen: 499 give nothing, 500 go on.
  if (candidates.size() < kMinCandidates) return chosen;
  std::int64_t total = 0;
  for (const Candidate& candidate : candidates) {
    if (candidate.size > kMaxSelectedBytes) continue;
    total += candidate.size;
    // The total already includes the current file. With files of 20 MiB it runs 20, 40, 60, so the
    // third one ends the selection with two chosen, and smaller files after it are not tried.
    if (total > kMaxSelectedBytes || chosen.size() == kMaxSelectedFiles) break;
    chosen.push_back(candidate.path);
  }
  return chosen;
}

std::optional<std::string> packLooseTransactions(FileSystem& files, const std::string& vaultDirectory,
                                                 const VaultGraph& graph, std::string_view owner) {
  if (graph.isIncomplete()) throw FormatError(vault_messages::kIncompleteVault);
  // Runs before this run's own staging folder exists, so it can only meet folders left by earlier
  // runs of the same owner.
  if (!owner.empty()) revision_pack::removeLeftStaging(files, vaultDirectory, owner);
  const std::vector<std::string> chosen = selectSources(candidatesOf(
      files, vaultDirectory, *graph.thinning(), packedIds(files, vaultDirectory, graph.vaultId())));
  if (chosen.empty()) return std::nullopt;
  return revision_pack::writeRevisionPack(files, vaultDirectory, graph.vaultId(), chosen,
                                          graph.transactions(), owner);
}

}  // namespace vardle::revision_packing
