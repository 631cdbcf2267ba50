#include "folder_removal.h"

namespace vardle::folder_removal {

void removeTree(FileSystem& files, const std::string& path) {
  const std::optional<EntryStatus> status = files.linkStatus(path);
  if (!status) return;
  if (status->type != EntryType::directory) {
    files.remove(path);
    return;
  }
  for (const DirectoryEntry& entry : files.list(path)) {
    const std::string child = path + "/" + entry.name;
    if (entry.type == EntryType::directory) {
      removeTree(files, child);
    } else {
      files.remove(child);
    }
  }
  files.removeEmptyDirectory(path);
}

void removeLeftFolders(FileSystem& files, const std::string& parent, std::string_view prefix) {
  const std::optional<EntryStatus> status = files.linkStatus(parent);
  if (!status || status->type != EntryType::directory) return;
  for (const DirectoryEntry& entry : files.list(parent))
    if (entry.type == EntryType::directory && entry.name.starts_with(prefix))
      removeTree(files, parent + "/" + entry.name);
}

}  // namespace vardle::folder_removal
