#pragma once

// The crash guard around PDF parses: marker files that outlive the process.
//
// Before a PDF is parsed its marker "<folder>/<sha256>.v3" is created or its
// count of unfinished attempts raised; a parse that returns deletes it. A
// marker that survives names a PDF whose parse never finished (its program
// crashed, hung or ran out of memory, or the process ended). Such a PDF gets
// one more try and is refused after two, and while three or more markers are
// left no PDF without a marker of its own is parsed.
//
// Parses that share a folder are serialised (`GuardedParseLock`: a mutex per
// folder in this process and a lock on "<folder>/parse.lock" between
// processes), so a parse running elsewhere is never counted as unfinished.
//
// Threads: any thread; every call goes through the FileSystem given.

#include <cstddef>
#include <memory>
#include <string>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::extraction_guard {

// "<folder>/<hash>.v3".
std::string markerFile(const std::string& folder, const std::string& hash);

// Yes when the parse may start, with the marker written (its folder made
// with its parents): fewer than 2 unfinished attempts recorded in it and,
// for a PDF without attempts, fewer than 3 unfinished markers in the folder.
// A marker that cannot be read or is no integer counts 0, a folder that
// cannot be listed no markers. Failures to write the marker pass through as
// FileSystemError.
bool beginGuardedParse(FileSystem& files, const std::string& marker);

// Deletes the marker; file-system failures are ignored.
void endGuardedParse(FileSystem& files, const std::string& marker) noexcept;

// The regular files directly in `folder` whose names end with ".v3" (links
// not followed); 0 when the folder cannot be listed.
std::size_t unfinishedMarkers(FileSystem& files, const std::string& folder) noexcept;

// Holds the parse lock of one guard folder from construction (which makes
// the folder, with its parents, and waits for parses of this process and,
// up to a minute, of other processes) to destruction. FileSystemError when
// the folder cannot be made.
class GuardedParseLock {
 public:
  GuardedParseLock(FileSystem& files, const std::string& folder);
  ~GuardedParseLock();
  GuardedParseLock(const GuardedParseLock&) = delete;
  GuardedParseLock& operator=(const GuardedParseLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace vardle::extraction_guard
