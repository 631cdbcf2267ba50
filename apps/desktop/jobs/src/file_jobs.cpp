// The one-shot jobs that copy or move files outside the vault's history:
// staging an attachment for another program and moving a per-device folder.

#include <cerrno>
#include <filesystem>

#include "desktop_jobs/one_shot_jobs.h"
#include "vardle_domain/digest.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_storage/assets/vault_asset.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace qavro::jobs {

namespace {

using vardle::FileSystem;
using vardle::FileSystemError;

constexpr std::size_t kCopyPiece = 1 << 20;

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().parent_path().string();
}
std::string nameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string newIdFrom(const FileSources& sources) {
  return sources.newId ? sources.newId() : vardle::ids::newVaultId();
}

// The SHA-256 of the regular file at `path`, or none when nothing regular is
// there.
std::optional<std::string> hashOfFile(FileSystem& files, const std::string& path) {
  const auto status = files.linkStatus(path);
  if (!status || status->type != vardle::EntryType::regularFile) return std::nullopt;
  vardle::digest::Sha256 hasher;
  if (!files.readRegularFileInChunks(path, kCopyPiece, [&](std::string_view piece) { hasher.update(piece); }))
    return std::nullopt;
  return hasher.finishHex();
}

// Copies the regular file `from` into the new file `to`, flushed; returns the
// SHA-256 of what it copied. The new file is removed again when the copy
// fails.
std::string copyFile(FileSystem& files, const std::string& from, const std::string& to) {
  vardle::digest::Sha256 hasher;
  auto target = files.createNew(to);
  try {
    const bool regular = files.readRegularFileInChunks(from, kCopyPiece, [&](std::string_view piece) {
      hasher.update(piece);
      target->write(piece);
    });
    if (!regular) throw FileSystemError(kLocalStateNotRegular, from);
    target->flush();
    target->close();
  } catch (...) {
    target.reset();
    files.remove(to);
    throw;
  }
  return hasher.finishHex();
}

// --- Moving a folder across file systems ------------------------------------

void copyTree(FileSystem& files, const std::string& from, const std::string& to) {
  files.createDirectory(to);
  for (const vardle::DirectoryEntry& entry : files.list(from)) {
    const std::string source = from + "/" + entry.name;
    const std::string target = to + "/" + entry.name;
    if (entry.type == vardle::EntryType::directory)
      copyTree(files, source, target);
    else if (entry.type == vardle::EntryType::regularFile)
      copyFile(files, source, target);
    else
      throw FileSystemError(kLocalStateNotRegular, source);
  }
  files.flushDirectory(to);
}

// Removes `folder` with everything in it; links are removed, never followed.
void removeTree(FileSystem& files, const std::string& folder) {
  for (const vardle::DirectoryEntry& entry : files.list(folder)) {
    const std::string path = folder + "/" + entry.name;
    if (entry.type == vardle::EntryType::directory)
      removeTree(files, path);
    else
      files.remove(path);
  }
  files.removeEmptyDirectory(folder);
}

void removeTreeQuietly(FileSystem& files, const std::string& folder) {
  try {
    if (files.linkStatus(folder)) removeTree(files, folder);
  } catch (const std::exception&) {
    // What is left is a hidden temporary sibling; the move has failed anyway.
  }
}

void copyVerifyAndDelete(FileSystem& files, const std::string& current, const std::string& target,
                         const std::string& staging) {
  try {
    copyTree(files, current, staging);
    if (vardle::vault_backup::inventory(files, current) != vardle::vault_backup::inventory(files, staging))
      throw vardle::FormatError(kLocalStateCopyDiffers);
    files.renameNoReplace(staging, target);
  } catch (...) {
    removeTreeQuietly(files, staging);
    throw;
  }
  removeTree(files, current);
}

}  // namespace

std::string stageAttachment(const std::string& vaultDirectory, const std::string& hash, std::int64_t length,
                            const std::string& targetFile, const FileSources& sources) {
  FileSystem& files = *sources.fileSystem;
  if (!vardle::vault_asset::verifyVaultAsset(files, vaultDirectory, hash, length))
    throw vardle::FormatError(kAttachmentBytesDoNotMatch);
  // A target of the right length may still hold other bytes (an older
  // attachment of the same size, or one changed by the program that opened
  // it): only the same content is reused.
  if (hashOfFile(files, targetFile) == hash) return targetFile;
  const std::string folder = parentOf(targetFile);
  vardle::directory_durability::createDirectoryDurably(files, folder);
  const std::string temporary = folder + "/." + nameOf(targetFile) + "." + newIdFrom(sources) + ".tmp";
  const std::string copied = copyFile(files, vardle::vault_asset::assetFile(vaultDirectory, hash), temporary);
  if (copied != hash) {
    files.remove(temporary);
    throw vardle::FormatError(kAttachmentBytesDoNotMatch);
  }
  try {
    files.renameReplacing(temporary, targetFile);
  } catch (...) {
    files.remove(temporary);
    throw;
  }
  return targetFile;
}

void moveLocalState(const std::string& currentFolder, const std::string& newFolder,
                    const FileSources& sources) {
  FileSystem& files = *sources.fileSystem;
  if (files.linkStatus(newFolder)) throw FileSystemError(kLocalStateTargetExists, newFolder, EEXIST);
  const std::string newParent = parentOf(newFolder);
  vardle::directory_durability::createDirectoryDurably(files, newParent);
  try {
    files.renameNoReplace(currentFolder, newFolder);
  } catch (const FileSystemError& error) {
    if (error.osError() != EXDEV) throw;
    const std::string staging = newParent + "/." + nameOf(newFolder) + "." + newIdFrom(sources) + ".moving";
    copyVerifyAndDelete(files, currentFolder, newFolder, staging);
  }
  vardle::directory_durability::syncDirectory(files, parentOf(currentFolder));
  vardle::directory_durability::syncDirectory(files, newParent);
}

}  // namespace qavro::jobs
