/*
 * Deletes folder trees depth first through the FileSystem interface, and clears a parent folder of
 * folders picked by name. Both sweeps share one template, which takes the name test as a callable
 * and hands each match to the recursive removal.
 */
#include "folder_removal.h"

#include "vardle_domain/ids.h"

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
  // Comes last, because this call takes only a folder that is already empty.
  files.removeEmptyDirectory(path);
}

namespace {

template <typename Named>
void removeLeftFoldersWhere(FileSystem& files, const std::string& parent, Named named) {
  const std::optional<EntryStatus> status = files.linkStatus(parent);
  if (!status || status->type != EntryType::directory) return;
  for (const DirectoryEntry& entry : files.list(parent))
    if (entry.type == EntryType::directory && named(entry.name)) removeTree(files, parent + "/" + entry.name);
}

}  // namespace

void removeLeftFolders(FileSystem& files, const std::string& parent, std::string_view prefix) {
  removeLeftFoldersWhere(files, parent, [&](const std::string& name) { return name.starts_with(prefix); });
}

void removeLeftIdFolders(FileSystem& files, const std::string& parent, std::string_view prefix) {
  removeLeftFoldersWhere(files, parent, [&](const std::string& name) {
    // The prefix test must run first: substr throws std::out_of_range when the prefix is longer
    // than the name.
    return name.starts_with(prefix) && ids::isLowerUuid(std::string_view(name).substr(prefix.size()));
  });
}

}  // namespace vardle::folder_removal
