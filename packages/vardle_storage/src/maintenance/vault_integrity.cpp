#include "vardle_storage/vault_integrity.h"

#include "maintenance/maintenance_files.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/materialized_copy.h"
#include "vardle_storage/strict_json.h"
#include "vardle_storage/vault_graph.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_integrity {
namespace {

using maintenance::below;

enum class CopyState { current, stale, leftToReview };

// Whether some revision of the object (head or older) has `stateHash`.
bool isStateOfHistory(const VaultGraph& graph, const std::string& objectId, const Json& stateHash) {
  if (!stateHash.isString()) return false;
  for (const ObjectRevision& revision : graph.revisionsOf(objectId))
    if (revision.state->revision()["stateHash"] == stateHash) return true;
  return false;
}

CopyState copyStateOf(FileSystem& files, const std::string& vaultDirectory, const VaultGraph& graph,
                      RevisionState& head) {
  const std::string path = materialized_copy::copyPath(vaultDirectory, head.state());
  Json copy;
  try {
    if (!files.linkStatus(path)) return CopyState::stale;
    copy = strict_json::readVaultJsonFile(files, path);
  } catch (const Error&) {
    return CopyState::leftToReview;
  }
  // A state that no revision ever had is an edit made outside the application.
  if (!isStateOfHistory(graph, head.objectId(), copy["stateHash"])) return CopyState::leftToReview;
  const Json& shown = copy["headRevisionHashes"];
  const bool current = shown.isArray() && shown.size() == 1 && shown[0].isString() &&
                       shown[0].asString() == head.revisionHash();
  return current ? CopyState::current : CopyState::stale;
}

void checkCopies(FileSystem& files, const std::string& vaultDirectory, const VaultGraph& graph,
                 VaultIntegrityReport::Counts& counts, VaultIntegrityReport::Lists& lists) {
  for (const std::string& objectId : graph.objectIds()) {
    ++counts.objects;
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    if (heads.size() >= 2) {
      lists.conflictedObjectIds.push_back(objectId);
      continue;
    }
    if (heads.empty()) continue;
    if (copyStateOf(files, vaultDirectory, graph, *heads.front()) == CopyState::stale)
      lists.staleCopyObjectIds.push_back(objectId);
  }
}

// "<64 lower-case hex digits>.bin" gives the digits.
std::optional<std::string> assetHashOf(const std::string& name) {
  constexpr std::string_view kSuffix = ".bin";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string hash = name.substr(0, name.size() - kSuffix.size());
  if (!ids::isLowerHexDigest(hash)) return std::nullopt;
  return hash;
}

void checkAssets(FileSystem& files, const std::string& vaultDirectory, VaultIntegrityReport::Counts& counts,
                 VaultIntegrityReport::Lists& lists) {
  const std::string assets = below(vaultDirectory, vault_layout::kAssetsDirectory);
  maintenance::walkTree(files, assets, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::directory) return true;
    ++counts.assetsChecked;
    const std::optional<std::string> hash = assetHashOf(vault_layout::lastSegment(relative));
    const std::optional<std::string> bytes = type == EntryType::regularFile && hash
                                                 ? maintenance::readRegular(files, below(assets, relative))
                                                 : std::nullopt;
    if (!bytes) {
      ++counts.assetsDamaged;
    } else if (digest::sha256Hex(*bytes) != *hash) {
      ++counts.assetsDamaged;
      lists.damagedAssetHashes.push_back(*hash);
    }
    return true;
  });
}

}  // namespace

VaultIntegrityReport checkVaultIntegrity(const std::string& vaultDirectory,
                                         const std::shared_ptr<FileSystem>& files) {
  const std::shared_ptr<FileSystem> shared = files ? files : FileSystem::posix();
  const auto graph = maintenance::openGraph(shared, vaultDirectory);
  VaultIntegrityReport::Counts counts;
  VaultIntegrityReport::Lists lists;
  counts.pending = static_cast<std::int64_t>(graph->unresolved().size());
  counts.revisions = static_cast<std::int64_t>(graph->states().size()) + counts.pending;
  lists.issues = graph->issues();
  checkCopies(*shared, vaultDirectory, *graph, counts, lists);
  checkAssets(*shared, vaultDirectory, counts, lists);
  return VaultIntegrityReport(counts, std::move(lists));
}

}  // namespace vardle::vault_integrity
