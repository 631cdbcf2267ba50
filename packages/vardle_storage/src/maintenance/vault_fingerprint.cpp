#include "vardle_storage/maintenance/vault_fingerprint.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "maintenance/maintenance_files.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_fingerprint {

namespace {

// A file the walk found, by its path below the vault folder ("/revisions/...")
// and its full path.
struct CountedFile {
  std::string relative;
  std::string path;
};

// The files of the three areas that count, in walk order.
std::vector<CountedFile> countedFiles(const std::string& vaultDirectory, FileSystem& files) {
  std::vector<CountedFile> counted;
  for (const std::string_view area :
       {vault_layout::kLooseDirectory, vault_layout::kPacksDirectory, vault_layout::kThinningDirectory}) {
    const std::string root = maintenance::below(vaultDirectory, area);
    maintenance::walkTree(files, root, [&](const std::string& relative, EntryType type) {
      const std::string name = vault_layout::lastSegment(relative);
      if (type != EntryType::regularFile || name.starts_with('.') ||
          !(name.ends_with(".json") || name.ends_with(".zip")))
        return true;
      counted.push_back({"/" + std::string(area) + "/" + relative, maintenance::below(root, relative)});
      return true;
    });
  }
  return counted;
}

}  // namespace

std::string vaultFingerprint(const std::string& vaultDirectory, FileSystem& files) {
  const std::vector<CountedFile> counted = countedFiles(vaultDirectory, files);
  // Most of the time goes to the statuses of a large vault's files, so they
  // are read on several threads where the machine has them.
  std::vector<std::optional<EntryStatus>> statuses(counted.size());
  maintenance::forEachIndex(counted.size(),
                            [&](std::size_t i) { statuses[i] = files.linkStatus(counted[i].path); });
  std::vector<std::string> lines;
  lines.reserve(counted.size());
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const std::optional<EntryStatus>& status = statuses[i];
    // A file removed since the listing is no longer part of the area.
    if (!status || status->type != EntryType::regularFile) continue;
    lines.push_back(counted[i].relative + "|" + std::to_string(status->size) + "|" +
                    std::to_string(status->modifiedMicros));
  }
  std::sort(lines.begin(), lines.end());
  JsonArray items;
  items.reserve(lines.size());
  for (std::string& line : lines)
    items.emplace_back(std::move(line));
  return canonical::jsonHash(Json(std::move(items)));
}

}  // namespace vardle::vault_fingerprint
