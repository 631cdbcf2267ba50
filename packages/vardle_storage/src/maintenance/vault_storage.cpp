/*
 * Builds a compacted copy of a vault from the current state of its objects, and measures how a
 * vault's files and bytes divide over storage areas. Compaction first reads and checks the source
 * graph, then creates the target with the workspace settings, imports the remaining states and the
 * assets, makes the result durable and reopens it to compare it with the source. Measuring is
 * independent of this: it walks the vault directory and assigns every regular file to one area by
 * the first one or two segments of its path.
 */
#include "vardle_storage/maintenance/vault_storage.h"

#include <algorithm>
#include <array>
#include <vector>

#include "maintenance/deferred_flushes.h"
#include "maintenance/maintenance_files.h"
#include "recovery/folder_removal.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_memo.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_storage/vault_error.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_storage {
namespace {

using maintenance::below;

// --- Compaction ----------------------------------------------------------------

// The head states of the source: the live workspace settings, and every other
// object's state sorted by id.
struct SourceStates {
  // Null until the live settings are found, which is how collectStates notices both a second one
  // and a missing one.
  Json settings;
  // Deleted workspace settings belong here too, as they are imported like an ordinary object.
  std::vector<Json> others;
};

SourceStates collectStates(const VaultGraph& graph) {
  SourceStates collected;
  for (const std::string& objectId : graph.objectIds()) {
    const std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    // No head fails here as well as several: compaction carries over exactly one state per object
    // and never chooses between heads.
    if (heads.size() != 1) throw FormatError("Resolve conflicts before compacting");
    Json state = heads.front()->state();
    if (state["kind"] == Json("workspace_settings") && state["deletedAt"].isNull()) {
      if (!collected.settings.isNull()) throw FormatError("Ambiguous workspace settings");
      collected.settings = std::move(state);
    } else {
      collected.others.push_back(std::move(state));
    }
  }
  if (collected.settings.isNull()) throw FormatError("Vault is incomplete or has invalid files");
  // Sorting makes the content of the import batches independent of the order in which the graph
  // lists its objects.
  std::sort(collected.others.begin(), collected.others.end(),
            [](const Json& a, const Json& b) { return a["id"].asString() < b["id"].asString(); });
  return collected;
}

// Commits all states in slices within one write transaction. With a batch size of 2, five states
// would go in as the ranges 0 to 2, 2 to 4 and 4 to 5; cancellation is noticed between slices. An
// empty list commits nothing.
void importStates(VaultWriter& writer, const std::vector<Json>& states, const CancelToken& cancel) {
  WriteTransaction transaction = writer.beginWrite();
  VaultCommitOptions options;
  // verifyCompacted compares whole states, so a state whose update time changed on import would be
  // rejected there.
  options.keepUpdatedAt = true;
  for (std::size_t start = 0; start < states.size(); start += kImportBatchSize) {
    cancel.throwIfCancelled();
    const std::size_t end = std::min(states.size(), start + kImportBatchSize);
    std::vector<Json> batch(states.begin() + static_cast<std::ptrdiff_t>(start),
                            states.begin() + static_cast<std::ptrdiff_t>(end));
    // Each object is expected to have no heads yet, since the target is new and every id is
    // imported once.
    VaultWriter::ExpectedHeads expected;
    for (const Json& state : batch)
      expected.emplace(state["id"].asString(), std::vector<std::string>{});
    transaction.commitSnapshots(batch, expected, "compact_import", options);
  }
}

std::int64_t importAssets(FileSystem& files, const std::string& sourceDirectory,
                          const std::string& vaultDirectory, const CancelToken& cancel) {
  std::int64_t imported = 0;
  const std::string assets = below(sourceDirectory, vault_layout::kAssetsDirectory);
  maintenance::walkTree(files, assets, [&](const std::string& relative, EntryType type) {
    cancel.throwIfCancelled();
    const std::string name = vault_layout::lastSegment(relative);
    if (type != EntryType::regularFile || !name.ends_with(".bin")) return true;
    const auto asset = vault_asset::importVaultAsset(files, vaultDirectory, below(assets, relative));
    // The file name without its four-character ".bin" ending must equal the hash computed on
    // import: "ab12.bin" has to yield "ab12".
    if (asset.hash != name.substr(0, name.size() - 4)) throw FormatError("Asset hash differs from its name");
    ++imported;
    return true;
  });
  return imported;
}

// The new vault must hold every object of the source with one head of the
// same state, and nothing else.
void verifyCompacted(const VaultGraph& source, const SourceStates& states, const VaultGraph& compacted) {
  const auto differs = [] { return FormatError("Compacted vault differs from source"); };
  // The target must have a vault id of its own. Equal object counts, together with the check of
  // every source state below, rule out additional objects: three source objects and four in the
  // target fail here.
  if (compacted.vaultId() == source.vaultId() || compacted.isIncomplete() ||
      compacted.objectIds().size() != source.objectIds().size())
    throw differs();
  const auto sameHead = [&](const Json& state) {
    const std::vector<RevisionStatePtr> heads = compacted.heads(state["id"].asString());
    return heads.size() == 1 &&
           canonical::canonicalJson(heads.front()->state()) == canonical::canonicalJson(state);
  };
  if (!sameHead(states.settings)) throw differs();
  for (const Json& state : states.others)
    if (!sameHead(state)) throw differs();
}

// --- Storage usage -------------------------------------------------------------

constexpr std::array<std::string_view, 5> kAreas = {kTransactionsArea, kPacksArea, kAssetsArea, kCurrentArea,
                                                    kOtherArea};

std::int64_t valueOf(const std::vector<std::pair<std::string, std::int64_t>>& values, std::string_view area) {
  for (const auto& [name, value] : values)
    if (name == area) return value;
  return 0;
}

// An amount for an area missing from the list is dropped, so measureVaultStorage enters every area
// before it adds anything.
void add(std::vector<std::pair<std::string, std::int64_t>>& values, std::string_view area,
         std::int64_t amount) {
  for (auto& [name, value] : values)
    if (name == area) value += amount;
}

}  // namespace

CompactionResult compactVaultInto(const std::string& sourceDirectory, const std::string& vaultDirectory,
                                  const std::string& localDirectory, const CancelToken& cancel,
                                  const Sources& sources) {
  const SharedFileSystem shared(sources.fileSystem);
  const auto source = maintenance::openGraph(shared, sourceDirectory);
  if (!source->unsupportedFeatures().empty()) throw FormatError("Vault requires a newer app version");
  vault_backup::requireComplete(*source);
  // Runs before the target is created, so a source with conflicts or without settings fails with
  // nothing written.
  const SourceStates states = collectStates(*source);
  cancel.throwIfCancelled();

  VaultCreateOptions create;
  // The settings enter the target on creation, which is why importStates receives only the other
  // states.
  create.settingsState = states.settings;
  // The new vault is written batch after batch and becomes durable as a
  // whole before it is verified, as a backup's copy does, instead of one
  // flush per file; a memo of its graph lets each commit continue the last
  // open instead of reading everything written so far again.
  Sources writing = sources;
  writing.fileSystem = maintenance::deferringFlushesBelow(shared, vaultDirectory);
  VaultWriter writer = VaultWriter::create(vaultDirectory, localDirectory, create, writing)
                           .withMemo(std::make_shared<VaultGraphMemo>());
  // Counts the settings and deleted objects too, as each has its id in the source graph.
  CompactionResult result{static_cast<std::int64_t>(source->objectIds().size()), 0};
  try {
    importStates(writer, states.others, cancel);
    result.assets = importAssets(*shared, sourceDirectory, vaultDirectory, cancel);
  } catch (const VaultError& error) {
    // Only cancellation removes the partly written target; after other errors, what was written
    // stays in place.
    if (error.kind() == VaultErrorKind::cancelled) maintenance::removeTreeQuietly(*shared, vaultDirectory);
    throw;
  }
  maintenance::makeDurable(*shared, vaultDirectory);
  // Opens the target anew through the plain file system, so the comparison rests on the stored
  // files and not on the writer's memo.
  verifyCompacted(*source, states, *maintenance::openGraph(shared, vaultDirectory));
  return result;
}

std::int64_t VaultStorageUsage::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& [area, value] : bytes)
    total += value;
  return total;
}

std::int64_t VaultStorageUsage::bytesOf(std::string_view area) const { return valueOf(bytes, area); }
std::int64_t VaultStorageUsage::filesOf(std::string_view area) const { return valueOf(files, area); }

std::string_view areaOf(std::string_view relativePath) {
  std::string path(relativePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.find('/');
  const std::string first = path.substr(0, slash);
  // For "a/bc/d" the slashes are at 1 and 4, giving the length 4 - 1 - 1 = 2 and so "bc". Without
  // a second slash the length is huge and substr stops at the end of the path.
  const std::string second = slash == std::string::npos
                                 ? std::string()
                                 : path.substr(slash + 1, path.find('/', slash + 1) - slash - 1);
  const std::string firstTwo = first + "/" + second;
  if (firstTwo == vault_layout::kLooseDirectory) return kTransactionsArea;
  if (firstTwo == vault_layout::kPacksDirectory) return kPacksArea;
  if (first == vault_layout::kAssetsDirectory) return kAssetsArea;
  if (first == vault_layout::kDocumentsDirectory || first == vault_layout::kEntitiesDirectory)
    return kCurrentArea;
  return kOtherArea;
}

VaultStorageUsage measureVaultStorage(const std::string& vaultDirectory, std::int64_t objects,
                                      std::int64_t revisions, FileSystem& files) {
  VaultStorageUsage usage;
  for (const std::string_view area : kAreas) {
    // Areas without files are thus still listed, with zero.
    usage.bytes.emplace_back(area, 0);
    usage.files.emplace_back(area, 0);
  }
  usage.objects = objects;
  usage.revisions = revisions;
  maintenance::walkTree(files, vaultDirectory, [&](const std::string& relative, EntryType type) {
    if (type != EntryType::regularFile) return true;
    // The entry may have vanished or changed its type since the walk listed it; it is then left
    // out of both totals.
    const std::optional<EntryStatus> status = files.linkStatus(below(vaultDirectory, relative));
    if (!status || status->type != EntryType::regularFile) return true;
    const std::string_view area = areaOf(relative);
    add(usage.bytes, area, status->size);
    add(usage.files, area, 1);
    return true;
  });
  return usage;
}

}  // namespace vardle::vault_storage
