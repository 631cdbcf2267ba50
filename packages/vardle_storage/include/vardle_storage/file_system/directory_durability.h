#pragma once

// Durability of directory entries. A new name only survives a power cut once
// the directory holding it has been flushed to the device, so every writer of
// the store synchronises the folder after a rename or a mkdir.
//
// Failures are FileSystemError with an empty path; where a system call
// failed, its errno is attached and part of the message text. Every call goes
// through the FileSystem it is given.

#include <functional>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::directory_durability {

// Called with each directory that has just been synchronised.
using SyncObserver = std::function<void(const std::string& directory)>;

// Flushes the entries of `directory` to stable storage. Returns true.
// Throws FileSystemError: "Directory open for sync failed (<errno>)",
// "Directory sync failed (<errno>)", "Directory close failed (<errno>)"; a close
// failure replaces an earlier sync failure of the same call.
bool syncDirectory(FileSystem& files, const std::string& directory);

// Creates `directory` and every missing ancestor, outermost first, and
// synchronises the parent after each creation. Nothing is synchronised when the
// directory already exists. Returns true. Directories created before a failure
// stay; a later call goes on from there.
// Throws FileSystemError: "Vault directory path is not a directory" when a path
// on the way up is a file or a symbolic link (even one to a directory), "No
// existing directory ancestor" when no existing directory is found; a failing
// mkdir propagates with its path and errno.
bool createDirectoryDurably(FileSystem& files, const std::string& directory,
                            const SyncObserver& onSynced = {});

}  // namespace vardle::directory_durability
