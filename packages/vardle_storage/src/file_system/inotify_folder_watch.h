#pragma once

// The real change notification behind FileSystem::watchFolders: the kernel's
// inotify queue, read without waiting.

#include <memory>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::posix_watch {

// A new watch, or null when the kernel gives no inotify instance (the
// per-user instance limit is reached).
std::unique_ptr<FolderWatch> newFolderWatch();

}  // namespace vardle::posix_watch
