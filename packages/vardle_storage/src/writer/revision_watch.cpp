#include "writer/revision_watch.h"

#include <unordered_set>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/vault_layout.h"

namespace vardle {

RevisionFolderWatch::RevisionFolderWatch(std::string vaultDirectory)
    : vaultDirectory_(std::move(vaultDirectory)) {}

void RevisionFolderWatch::expectOwn(std::string path) { own_.push_back(std::move(path)); }

std::optional<std::vector<std::string>> RevisionFolderWatch::onlyOwnChanges(FileSystem& files) {
  std::vector<std::string> own = std::move(own_);
  own_.clear();
  if (watchedFiles_ != &files) {
    watch_ = files.watchFolders();
    watchedFiles_ = &files;
    armed_ = false;
  }
  if (!watch_) return std::nullopt;

  const FolderWatch::Events taken = watch_->take();
  if (armed_ && onlyOwn(taken, own)) return own;
  armed_ = arm(files);
  return std::nullopt;
}

// Every event names one of the own files, and each own file was seen: a
// notification that missed one cannot be trusted with the rest.
bool RevisionFolderWatch::onlyOwn(const FolderWatch::Events& taken, const std::vector<std::string>& own) {
  if (taken.lost) return false;
  const std::unordered_set<std::string> expected(own.begin(), own.end());
  std::unordered_set<std::string> seen;
  for (const FolderEvent& event : taken.events) {
    if (event.folderGone || event.isDirectory || event.name.empty()) return false;
    std::string path = vault_layout::join(event.folder, event.name);
    if (!expected.contains(path)) return false;
    seen.insert(std::move(path));
  }
  return seen.size() == expected.size();
}

// Watches every revision folder that exists now, and every folder below the
// loose one (the graph reads transaction files at any depth there); false
// when one of them cannot be watched or read. Folders that do not exist yet
// are seen appearing in their parent.
bool RevisionFolderWatch::arm(FileSystem& files) {
  try {
    if (!watch_->add(vault_layout::revisionsDirectory(vaultDirectory_))) return false;
    for (const std::string& folder :
         {vault_layout::packsDirectory(vaultDirectory_), vault_layout::thinningDirectory(vaultDirectory_)}) {
      const std::optional<EntryStatus> entry = files.linkStatus(folder);
      if (entry && (entry->type != EntryType::directory || !watch_->add(folder))) return false;
    }
    const std::string loose = vault_layout::looseDirectory(vaultDirectory_);
    const std::optional<EntryStatus> entry = files.linkStatus(loose);
    if (!entry) return true;
    return entry->type == EntryType::directory && armBelow(files, loose);
  } catch (const FileSystemError&) {
    return false;
  }
}

bool RevisionFolderWatch::armBelow(FileSystem& files, const std::string& folder) {
  if (!watch_->add(folder)) return false;
  for (const DirectoryEntry& entry : files.list(folder)) {
    if (entry.type == EntryType::directory && !armBelow(files, vault_layout::join(folder, entry.name)))
      return false;
  }
  return true;
}

}  // namespace vardle
