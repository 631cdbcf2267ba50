#pragma once

#include <string>
#include <vector>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::folder_copy {

// Copies the folder `from` with its sub-folders and regular files into the new
// folder `to`, which must not exist (EEXIST otherwise). Every file is flushed
// and every folder of the copy synchronised before this returns, so the copy
// survives a power cut; `to`'s own entry is left to the caller. Links and
// other entries are not copied. Returns the paths of the copied files relative
// to `from`, each beginning with "/", sorted. FileSystemError on any failure;
// what was copied before stays.
std::vector<std::string> copyTreeDurably(FileSystem& files, const std::string& from, const std::string& to);

}  // namespace vardle::folder_copy
