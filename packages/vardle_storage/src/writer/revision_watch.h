#pragma once

// How the writer learns, without walking the vault, that nobody but itself
// changed the revision folders since its last graph open.
//
// The watch covers "revisions" (so that its folders appearing, vanishing or
// being replaced is seen), "revisions/loose" with every replica folder in it,
// "revisions/packs" and "revisions/thinning". It vouches for a quiet vault
// only while the notification is known to be complete: not before it is
// first armed, never after lost events, a folder whose watch ended or could
// not be set up, or a new folder not yet watched. A new folder on the way
// to the writer's own files (its replica folder, made by its first commit)
// is watched when it is first reported, and vouched for when it then holds
// nothing but own files. Whenever it cannot vouch,
// it arms itself again before answering, so a walk of the folders that
// follows the answer sees everything the watch will not report.
//
// Threads: belongs to the thread of its writer.

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace vardle {

class RevisionFolderWatch {
 public:
  // Watches nothing until the first `changesBesidesOwn`.
  explicit RevisionFolderWatch(std::string vaultDirectory);

  // Notes that the writer itself added the loose transaction file `path`.
  void expectOwn(std::string path);

  // The own files noted since the previous call, when the folders changed
  // by exactly these and nothing else since then; nullopt when anything else
  // changed or the watch cannot vouch (the caller then walks the folders).
  // Forgets the noted files either way.
  std::optional<std::vector<std::string>> onlyOwnChanges(FileSystem& files);

 private:
  // The own files a take must account for, and those it did.
  struct OwnChanges {
    std::unordered_set<std::string> expected;
    std::unordered_set<std::string> seen;
    // Whether `folder` lies on the way to one of the expected files.
    bool holdsOwnBelow(const std::string& folder) const;
  };

  bool onlyOwn(FileSystem& files, const FolderWatch::Events& taken, const std::vector<std::string>& own);
  bool adoptOwnFolder(FileSystem& files, const std::string& folder, OwnChanges& changes);
  bool arm(FileSystem& files);
  bool armBelow(FileSystem& files, const std::string& folder);

  std::string vaultDirectory_;
  std::unique_ptr<FolderWatch> watch_;
  // The file system `watch_` came from; a writer handed another one starts
  // over.
  const FileSystem* watchedFiles_ = nullptr;
  bool armed_ = false;
  std::vector<std::string> own_;
};

}  // namespace vardle
