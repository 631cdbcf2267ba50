#pragma once

// A file system for writing a whole new folder tree that becomes durable at
// once: every flush of a file, and of a folder, below `folder` is left out;
// everything else (reads, writes, renames, flushes elsewhere) goes to the
// wrapped file system unchanged. `makeDurable` then brings the whole tree to
// the device with one flush of its file system and a flush of each of its
// folders, which costs far less than one flush per file. Until it has run
// nothing below `folder` may be taken as durable.
//
// Threads: as the wrapped file system.

#include <memory>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::maintenance {

// The wrapper over `files` for the tree at `folder` (a path as the writer
// spells it; no links resolved).
std::shared_ptr<FileSystem> deferringFlushesBelow(SharedFileSystem files, std::string folder);

// Flushes the file system that holds `folder`, then every folder of the
// tree, innermost first.
void makeDurable(FileSystem& files, const std::string& folder);

}  // namespace vardle::maintenance
