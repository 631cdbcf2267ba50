#pragma once

#include <string>

#include "vardle_storage/file_system.h"

namespace vardle::folder_removal {

// Removes the folder `path` with everything below it; links are removed, never
// followed. Nothing happens when there is no folder. FileSystemError when an
// entry cannot be removed; what was removed before stays removed.
void removeTree(FileSystem& files, const std::string& path);

}  // namespace vardle::folder_removal
