#pragma once

#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::folder_removal {

// Removes the folder `path` with everything below it; links are removed, never
// followed. Nothing happens when there is no folder. FileSystemError when an
// entry cannot be removed; what was removed before stays removed.
void removeTree(FileSystem& files, const std::string& path);

// Removes every folder directly in `parent` whose name begins with `prefix`
// (links and files are left alone): the working folders a killed run of an
// operation left behind. Only a caller that no other run of the same
// operation can be running beside may call it. Nothing happens when there is
// no `parent`; FileSystemError as with removeTree.
void removeLeftFolders(FileSystem& files, const std::string& parent, std::string_view prefix);

// As removeLeftFolders, but only folders named `prefix` followed by a
// lower-case UUID (the id a run names its working folder with), so that the
// working folders of other operations sharing the prefix's start
// (".vault-backup-pruning-<id>" beside ".vault-backup-<id>") and folders of
// other names are left alone.
void removeLeftIdFolders(FileSystem& files, const std::string& parent, std::string_view prefix);

}  // namespace vardle::folder_removal
