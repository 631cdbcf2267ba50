#pragma once

// The vault worker's cache files in a vault's graph cache folder (inside the
// per-device folder): the object facts of every object (`projections.bin`,
// rewritten rarely) and of the objects changed since (`projections-recent.bin`),
// plus the atomic write step that every cache file of the worker uses.
//
// Every cache file of the worker is a cache file of storage's one form
// (cache_file.h): a header naming its kind and format version, a checksum,
// and as payload one binary cache value. Both projection files hold a map of
// "app" (the application's version), "base" (the full file's identity: the
// microseconds since the epoch at which it was written) and "objects"
// (object id -> compact facts), in kinds "projections" and
// "projections-recent" at format version kProjectionFormat. The recent file
// extends the full file of the same base. Cache files are untrusted bytes: a
// missing file reads as absent; a damaged, cut short, empty, foreign or
// outdated one (the unframed files of earlier builds included), a folder in
// its place, or one whose facts do not decode reads as unusable, never as
// wrong data and never as a failure. Every object is then inspected again,
// the reader says why in a note for the timing line ("<file name> unusable:
// <reason>"), and the file is written anew by the next save.
//
// Threads: the functions touch only their arguments and the files named; the
// worker calls them from its own loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desktop_vault_worker/object_info.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::vault_worker {

inline constexpr std::uint32_t kProjectionFormat = 12;
inline constexpr char kAppVersion[] = "1.0.2";
inline constexpr std::size_t kRecentIdLimit = 20000;
// Larger cache files are not read (a full file of a large vault stays far
// below this).
inline constexpr std::size_t kMaxCacheFileBytes = std::size_t{1} << 31;

inline constexpr char kProjectionFile[] = "projections.bin";
inline constexpr char kRecentProjectionFile[] = "projections-recent.bin";
inline constexpr vardle::cache_file::Kind kProjectionKind{"projections", kProjectionFormat,
                                                          kMaxCacheFileBytes};
inline constexpr vardle::cache_file::Kind kRecentProjectionKind{"projections-recent", kProjectionFormat,
                                                                kMaxCacheFileBytes};

// Object id -> current facts: the worker's facts of one vault.
using FactsMap = std::unordered_map<std::string, ObjectInfo>;

// Notes on cache files that were there but could not be used, one
// "<file name> unusable: <reason>" each, for the timing line.
using CacheNotes = std::vector<std::string>;

// "<folder>/<name>".
std::string cacheFileIn(const std::string& folder, const char* name);

// "<last segment of path> unusable: <reason>".
std::string unusableNote(const std::string& path, std::string_view reason);

// The decoded value of the cache file of `kind` at `path`: none when it is
// missing, and none with a note added to `notes` (when given) when it is
// unusable (cache_file::read's reasons, larger than kMaxCacheFileBytes, or a
// payload the codec rejects).
std::optional<vardle::Json> readCacheValue(vardle::FileSystem& files, const std::string& path,
                                           const vardle::cache_file::Kind& kind, CacheNotes* notes = nullptr);

// The same read, handing the payload to `use` as a checked view of the value
// (binary_value::CheckedView) instead of building it; false, with the same
// notes, when `readCacheValue` would give none. The view lives only while
// `use` runs.
bool readCacheView(vardle::FileSystem& files, const std::string& path, const vardle::cache_file::Kind& kind,
                   CacheNotes* notes,
                   const std::function<void(vardle::binary_value::CheckedView::Node)>& use);

// Writes `value` as a cache file of `kind` to `path` through
// cache_file::write (temporary "<path>.<nowMicros>.tmp", flushed, renamed
// over `path`, a folder in the way removed), then deletes each legacy file of
// `legacyNames` in the same folder. Throws the file system's errors; the
// target is only ever replaced by a complete file.
void writeCacheValue(vardle::FileSystem& files, const std::string& path, const vardle::cache_file::Kind& kind,
                     const vardle::Json& value, const std::vector<std::string>& legacyNames,
                     std::int64_t nowMicros);

// Creates the folder and its missing parents.
void createFolders(vardle::FileSystem& files, const std::string& folder);

// The bookkeeping of one cache folder: the base of the full file on disk
// (none when no usable one is known) and the ids written, or to be written,
// to the recent file since.
struct ProjectionStore {
  std::optional<std::string> base;
  std::unordered_set<std::string> recentIds;
};

struct ProjectionCacheRead {
  FactsMap objects;
  std::optional<std::string> base;
  std::unordered_set<std::string> recentIds;
  // The files found unusable: each is to be written anew.
  CacheNotes unusable;
};

// The base and facts of a decoded projection file payload; none for a value
// of another application version or shape, or whose facts do not decode.
struct ProjectionFile {
  std::string base;
  FactsMap objects;
};
std::optional<ProjectionFile> projectionFileFromValue(const vardle::Json& value);

// The effective cache: the full file's facts overlaid by the recent file's.
// Without a usable full file, an empty read. A recent file of another base,
// or one that fails part way, adds nothing further. Every file that was
// there but not used is noted in `unusable`.
ProjectionCacheRead readProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder);

// Writes the recent file (the store has a base and at most kRecentIdLimit
// recent ids), else a new full file with base `nowMicros`, which resets the
// store and deletes the recent file. File-system failures end the save
// silently; others propagate.
void saveProjectionCache(vardle::FileSystem& files, const std::string& cacheFolder, const FactsMap& facts,
                         ProjectionStore& store, std::int64_t nowMicros);

// Deletes a vault's cache folder with its contents. Refuses (FileSystemError
// "Cache folder outside the per-device folder") a folder that is not strictly
// inside `deviceFolder`; a symbolic link met anywhere below is removed as a
// link, never followed. Missing folders are fine.
inline constexpr char kCacheFolderOutside[] = "Cache folder outside the per-device folder";
void removeCacheFolder(vardle::FileSystem& files, const std::string& deviceFolder,
                       const std::string& cacheFolder);

}  // namespace qavro::vault_worker
