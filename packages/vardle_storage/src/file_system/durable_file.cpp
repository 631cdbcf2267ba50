#include "vardle_storage/file_system/durable_file.h"

#include <string>

#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::durable_file {

void writeNewFile(FileSystem& files, const std::string& path, std::string_view bytes) {
  writeNewFile(files, path, std::span<const std::string_view>(&bytes, 1));
}

void writeNewFile(FileSystem& files, const std::string& path, std::span<const std::string_view> segments) {
  writeNewFile(files, path, segments, 0);
}

Pieces piecesOf(std::span<const std::string_view> segments) {
  return [segments](const std::function<void(std::string_view)>& piece) {
    for (const std::string_view segment : segments)
      piece(segment);
  };
}

void writeNewFile(FileSystem& files, const std::string& path, std::span<const std::string_view> segments,
                  std::size_t gatherBelow) {
  writeNewFile(files, path, piecesOf(segments), gatherBelow);
}

void writeNewFile(FileSystem& files, const std::string& path, const Pieces& pieces, std::size_t gatherBelow) {
  std::unique_ptr<NewFile> file = files.createNew(path);
  try {
    std::string gathered;
    const auto writeGathered = [&file, &gathered] {
      if (gathered.empty()) return;
      file->write(gathered);
      gathered.clear();
    };
    pieces([&](std::string_view segment) {
      if (segment.size() >= gatherBelow) {
        writeGathered();
        file->write(segment);
        return;
      }
      if (gathered.size() + segment.size() > gatherBelow) writeGathered();
      if (gathered.capacity() < gatherBelow) gathered.reserve(gatherBelow);
      gathered.append(segment);
    });
    writeGathered();
    file->flush();
    file->close();
  } catch (const FileSystemError&) {
    // The file was created by this call, so removing a partial one is safe and
    // keeps a half-written file from being mistaken for a complete one.
    file.reset();
    try {
      files.remove(path);
    } catch (const FileSystemError&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::string_view bytes) {
  replaceAtomically(files, temporary, target, std::span<const std::string_view>(&bytes, 1));
}

void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::span<const std::string_view> segments) {
  replaceAtomically(files, temporary, target, segments, 0);
}

void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       std::span<const std::string_view> segments, std::size_t gatherBelow) {
  replaceAtomically(files, temporary, target, piecesOf(segments), gatherBelow);
}

void replaceAtomically(FileSystem& files, const std::string& temporary, const std::string& target,
                       const Pieces& pieces, std::size_t gatherBelow) {
  writeNewFile(files, temporary, pieces, gatherBelow);
  try {
    files.renameReplacing(temporary, target);
  } catch (const FileSystemError&) {
    try {
      files.remove(temporary);
    } catch (const FileSystemError&) {
      // The rename's failure is the one to report.
    }
    throw;
  }
  const std::size_t slash = target.find_last_of('/');
  directory_durability::syncDirectory(
      files, slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash)));
}

namespace detail {

void renameNoReplaceByLink(FileSystem& files, const std::string& from, const std::string& to) {
  files.link(from, to);
  // The target is in place now; an old name that cannot be dropped is a stray
  // temporary file, not a failed publication, so it is left for clean-up.
  try {
    files.remove(from);
  } catch (const FileSystemError&) {
  }
}

}  // namespace detail

}  // namespace vardle::durable_file
