#pragma once

// The file-system calls of the per-device folder, in one place. Writes and
// folder creation go through the storage package's durable helpers; what
// those do not offer (measuring, listing, removing trees, appending) is here.
//
// Every failure is a vardle::FileSystemError carrying the path and errno.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vardle_domain/json.h"
#include "vardle_storage/file_system/file_system.h"

namespace qavro::device::files {

enum class EntryKind { missing, file, directory, link, other };

// The entry at `path`, links reported as links.
EntryKind entryKind(const std::string& path);
// Whether something (following links) exists at `path`.
bool exists(const std::string& path);
// Whether `path` is a folder, following links.
bool isDirectory(const std::string& path);

// Creates `directory` and its missing parents (durably); an existing folder
// is fine.
void createDirectories(const std::string& directory);
// Creates one folder whose parent must exist; an existing folder is fine.
void createDirectory(const std::string& directory);

// The path with every symbolic link resolved; fails when it does not exist.
std::string realPath(const std::string& path);

// The whole file, or none when nothing exists at `path`.
std::optional<std::string> readIfPresent(const std::string& path);
std::optional<std::string> readIfPresent(vardle::FileSystem& files, const std::string& path);

// Writes `bytes` to `<target>.tmp`, flushes it, renames it onto `target` and
// synchronises the folder. A `.tmp` left behind by an interrupted earlier
// write is removed first, so it cannot block every later write; callers
// serialise the writes of one target.
void writeReplacing(const std::string& target, std::string_view bytes);

// As writeReplacing, after creating the target's folder with its parents.
void writeReplacingInFolder(const std::string& target, std::string_view bytes);
// Both through `files` instead of the real file system.
void writeReplacing(vardle::FileSystem& files, const std::string& target, std::string_view bytes);
void writeReplacingInFolder(vardle::FileSystem& files, const std::string& target, std::string_view bytes);

// Appends `bytes` to the file, creating it when needed.
void append(const std::string& path, std::string_view bytes);
// The length of the file (following links), or none when it does not exist.
std::optional<std::uint64_t> fileSize(const std::string& path);
void rename(const std::string& from, const std::string& to);
void rename(vardle::FileSystem& files, const std::string& from, const std::string& to);
// Removes a file; false when there was none.
bool removeFile(const std::string& path);
// Removes a folder with all its contents, not following links inside.
void removeTree(const std::string& path);
// Copies a file, replacing `to`.
void copyFile(const std::string& from, const std::string& to);

// The sum of the lengths of the regular files below `folder`, listed
// recursively without following links inside it.
std::uint64_t treeBytes(const std::string& folder);
// Calls `visit` with the path of every regular file below `folder`.
void forEachRegularFile(const std::string& folder, const std::function<void(const std::string&)>& visit);

// Decodes JSON text of a per-device file. Any value may stand at the top;
// the strict reader's FormatError for malformed text.
vardle::Json parseJson(std::string_view text);

}  // namespace qavro::device::files
