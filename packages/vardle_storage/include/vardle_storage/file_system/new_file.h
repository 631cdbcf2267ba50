#pragma once

// The one way exports create files in a user's folder: a file appears under
// its final name only once it is complete and flushed, and an existing file
// is never replaced.
//
// Why this and durable_file::writeNewFile both exist: the store's
// `durable_file::writeNewFile` creates a name of its own choosing (a staged
// transaction, a temporary copy) directly, and a crash may leave it half
// written there for the store's recovery to clear. A user's folder has no
// such recovery, and the wanted name is the user's, so this one writes under
// a partial name beside the target and moves the finished file onto the
// target with the same no-replace rename (FileSystem::renameNoReplace, with
// its link fallback on file systems that lack RENAME_NOREPLACE).
//
// The partial file is "<target>.<32 lower-case hex digits>.partial" in the
// target's folder, the digits from 16 bytes of the given random source. A
// target name of at most 200 bytes (what export_file_names gives out) keeps
// the partial name within the 255-byte limit of common file systems.
//
// Failures are FileSystemError (the file system's own texts) except:
//   - "Target appeared while writing", with the target as its path and
//     EEXIST, when something exists at the target once the bytes are written
//     or is created there before the rename: the existing entry is left
//     unchanged;
//   - a failure of the random source (StateError "Secure random source
//     unavailable"), before anything is created.
// On every way out the partial file has become the target or is removed; a
// removal the file system refuses is ignored (the first failure is the one
// reported). Nothing is locked; the folder is not flushed.
//
// Threads: any thread; the bytes are held whole by the caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::new_file {

inline constexpr char kTargetAppeared[] = "Target appeared while writing";
inline constexpr char kPartialSuffix[] = ".partial";

// Fills the buffer with uniformly random bytes.
using RandomBytes = std::function<void(std::uint8_t* out, std::size_t count)>;

// Writes `bytes` as the new file `target` through the operating system's
// secure random source (ids::secureRandomBytes).
void writeNewFile(FileSystem& files, const std::string& target, std::string_view bytes);
// The same with the random source given (tests fix the partial name).
void writeNewFile(FileSystem& files, const std::string& target, std::string_view bytes,
                  const RandomBytes& random);

// The partial file's path for `target` and 16 random bytes.
std::string partialPath(const std::string& target, const std::uint8_t (&random)[16]);

}  // namespace vardle::new_file
