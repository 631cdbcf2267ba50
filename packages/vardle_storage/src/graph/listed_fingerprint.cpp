/*
 * Builds a vault fingerprint from the files a graph open has already listed, and walks only the
 * folders that listing did not descend into. Listed and walked files collect in one vector, which
 * goes to the fingerprint function at the end. The collected entries view path text held
 * elsewhere, so the listing and the walked names must outlive that last call.
 */
#include "graph/listed_fingerprint.h"

#include <deque>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/maintenance/vault_fingerprint.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_graph {

namespace {

namespace vf = vault_fingerprint;

std::string_view nameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The listed files that count, each at its status, viewed in the listing's
// own paths.
void addListedFiles(const ListedStatuses& listed, std::size_t vaultPrefix,
                    std::vector<vf::CountedFile>& into) {
  // Status i belongs to path i, so both lists need the same length, and each path pointer must be
  // non-null.
  for (std::size_t i = 0; i < listed.paths.size(); ++i) {
    const std::string& path = *listed.paths[i];
    const std::optional<FileStatus>& status = listed.statuses[i];
    if (status && vf::countsName(nameOf(path)))
      into.push_back({std::string_view(path).substr(vaultPrefix), status->size, status->modifiedMicros});
  }
}

}  // namespace

std::optional<std::string> listedFingerprint(const std::string& vaultDirectory, const VaultListing& listing,
                                             const ListedStatuses& statuses, FileSystem& files) {
  std::vector<vf::CountedFile> counted;
  counted.reserve(statuses.paths.size());
  addListedFiles(statuses, vaultDirectory.size(), counted);
  // A deque leaves its strings in place as it grows at the end, so views into earlier names stay
  // valid.
  std::deque<std::string> walked;
  try {
    // The packs folder is listed one level deep; what lies in a folder
    // below it still counts.
    for (const VaultListing::Entry& entry : listing.packs) {
      if (entry.regularFile) continue;
      // An entry that has no status by now, or is not a directory, adds nothing and does not count
      // as a failure.
      const std::optional<EntryStatus> status = files.linkStatus(entry.path);
      if (status && status->type == EntryType::directory)
        vf::addCountedFilesBelow(vaultDirectory,
                                 std::string_view(entry.path).substr(vaultDirectory.size() + 1), files,
                                 walked, counted);
    }
    vf::addCountedFilesBelow(vaultDirectory, vault_layout::kThinningDirectory, files, walked, counted);
  } catch (const FileSystemError&) {
    // Files gathered before the failure are discarded; other exception types pass through to the
    // caller.
    return std::nullopt;
  }
  return vf::fingerprintOf(counted);
}

}  // namespace vardle::vault_graph
