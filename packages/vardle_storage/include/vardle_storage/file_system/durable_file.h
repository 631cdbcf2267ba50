#pragma once

// Building blocks of the store's atomic write: write a new file completely
// under a temporary name, check it if it matters, move it into place with a
// rename, then synchronise the folder (directory_durability::syncDirectory).
// The file's own contents are flushed before the rename so that a power cut
// cannot leave a renamed but empty file behind.
//
// Every failure is a FileSystemError carrying the path concerned and errno.
// Each operation goes through the FileSystem it is given.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vardle_storage/file_system/file_system.h"

namespace vardle::durable_file {

// Creates `path`, which must not exist yet, writes all of `bytes`, flushes the
// file to the device and closes it. A partly written file is removed again.
void writeNewFile(FileSystem& files, const std::string& path, std::string_view bytes);
// The same for contents given in segments, written one after another, so that
// a header need not be joined to a large body in memory first.
void writeNewFile(FileSystem& files, const std::string& path, std::span<const std::string_view> segments);
// The same with segments shorter than `gatherBelow` bytes gathered, in
// order, into writes of at most that many bytes (one buffer of that size,
// held while writing), so that contents made of many small pieces lying
// apart take few writes without being joined whole first; a longer segment
// is written alone.
void writeNewFile(FileSystem& files, const std::string& path, std::span<const std::string_view> segments,
                  std::size_t gatherBelow);

// Contents handed out in order by a call that passes each piece to the
// function it is given, so that contents made as they are written (a large
// cache laid out from where its parts lie) never stand whole in memory.
using Pieces = std::function<void(const std::function<void(std::string_view)>& piece)>;
// `segments` handed out as pieces, in order; the span must outlive the result.
Pieces piecesOf(std::span<const std::string_view> segments);
// The same for contents that `pieces` hands out, asked once, gathered as
// above.
void writeNewFile(FileSystem& files, const std::string& path, const Pieces& pieces, std::size_t gatherBelow);
// The whole atomic replace: writes `bytes` to `temporary` (flushed), renames
// it over `target` and synchronises the folder that holds `target`. The
// temporary file is removed again when the rename fails, so no stray file is
// left in the user's folder.
void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::string_view bytes);
// The same for contents given in segments (see writeNewFile).
void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::span<const std::string_view> segments);
// The same with the segments gathered into writes (see writeNewFile).
void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::span<const std::string_view> segments, std::size_t gatherBelow);
// The same for contents that `pieces` hands out (see writeNewFile).
void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       const Pieces& pieces, std::size_t gatherBelow);

namespace detail {
// The no-replace rename for file systems that refuse RENAME_NOREPLACE: link the
// new name (which fails when it exists), then drop the old one.
void renameNoReplaceByLink(FileSystem& files, const std::string& from, const std::string& to);
}  // namespace detail

}  // namespace vardle::durable_file
