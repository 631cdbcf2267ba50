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
  if (armed_ && onlyOwn(files, taken, own)) return own;
  armed_ = arm(files);
  return std::nullopt;
}

// Every event names one of the own files or a folder on the way to one (a
// folder the writer made for its files), and each own file was seen, in an
// event or inside such a folder: a notification that missed one cannot be
// trusted with the rest.
bool RevisionFolderWatch::onlyOwn(FileSystem& files, const FolderWatch::Events& taken,
                                  const std::vector<std::string>& own) {
  if (taken.lost) return false;
  OwnChanges changes{std::unordered_set<std::string>(own.begin(), own.end()), {}};
  std::vector<std::string> newFolders;
  for (const FolderEvent& event : taken.events) {
    if (event.folderGone || event.name.empty()) return false;
    std::string path = vault_layout::join(event.folder, event.name);
    if (event.isDirectory) {
      if (!changes.holdsOwnBelow(path)) return false;
      newFolders.push_back(std::move(path));
      continue;
    }
    if (!changes.expected.contains(path)) return false;
    changes.seen.insert(std::move(path));
  }
  for (const std::string& folder : newFolders) {
    if (!adoptOwnFolder(files, folder, changes)) return false;
  }
  return changes.seen.size() == changes.expected.size();
}

bool RevisionFolderWatch::OwnChanges::holdsOwnBelow(const std::string& folder) const {
  for (const std::string& path : expected) {
    if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/') return true;
  }
  return false;
}

// A folder the writer made since the watch was armed: its own files went in
// unseen. It is watched from now on, and then read: it must hold nothing
// but own files and folders on the way to them. Whatever lands in it after
// the watch was added is also reported by the watch, so a file that slips
// in between the two is not missed either way.
bool RevisionFolderWatch::adoptOwnFolder(FileSystem& files, const std::string& folder, OwnChanges& changes) {
  try {
    if (!watch_->add(folder)) return false;
    for (const DirectoryEntry& entry : files.list(folder)) {
      std::string path = vault_layout::join(folder, entry.name);
      if (entry.type == EntryType::directory) {
        if (!changes.holdsOwnBelow(path) || !adoptOwnFolder(files, path, changes)) return false;
      } else if (entry.type != EntryType::regularFile || !changes.expected.contains(path)) {
        return false;
      } else {
        changes.seen.insert(std::move(path));
      }
    }
    return true;
  } catch (const FileSystemError&) {
    return false;
  }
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
