#include "vardle_storage/maintenance/vault_fingerprint.h"

#include <algorithm>
#include <vector>

#include "maintenance/maintenance_files.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/json.h"
#include "vardle_storage/vault_layout.h"

namespace vardle::vault_fingerprint {

std::string vaultFingerprint(const std::string& vaultDirectory, FileSystem& files) {
  std::vector<std::string> lines;
  for (const std::string_view area :
       {vault_layout::kLooseDirectory, vault_layout::kPacksDirectory, vault_layout::kThinningDirectory}) {
    const std::string root = maintenance::below(vaultDirectory, area);
    maintenance::walkTree(files, root, [&](const std::string& relative, EntryType type) {
      const std::string name = vault_layout::lastSegment(relative);
      if (type != EntryType::regularFile || name.starts_with('.') ||
          !(name.ends_with(".json") || name.ends_with(".zip")))
        return true;
      const std::optional<EntryStatus> status = files.linkStatus(maintenance::below(root, relative));
      // A file removed since the listing is no longer part of the area.
      if (!status || status->type != EntryType::regularFile) return true;
      lines.push_back("/" + std::string(area) + "/" + relative + "|" + std::to_string(status->size) + "|" +
                      std::to_string(status->modifiedMicros));
      return true;
    });
  }
  std::sort(lines.begin(), lines.end());
  JsonArray items;
  items.reserve(lines.size());
  for (std::string& line : lines)
    items.emplace_back(std::move(line));
  return canonical::jsonHash(Json(std::move(items)));
}

}  // namespace vardle::vault_fingerprint
