#include "maintenance/maintenance_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "recovery/folder_removal.h"
#include "vardle_domain/digest.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_worker/worker_pool.h"

namespace vardle::maintenance {
namespace {

void walkFrom(FileSystem& files, const std::string& directory, const std::string& prefix,
              const TreeVisitor& visit) {
  for (const DirectoryEntry& entry : files.list(directory)) {
    const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
    if (!visit(relative, entry.type) || entry.type != EntryType::directory) continue;
    walkFrom(files, below(directory, entry.name), relative, visit);
  }
}

}  // namespace

std::string below(std::string_view directory, std::string_view relative) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

void walkTree(FileSystem& files, const std::string& directory, const TreeVisitor& visit) {
  const std::optional<EntryStatus> status = files.linkStatus(directory);
  if (!status || status->type != EntryType::directory) return;
  walkFrom(files, directory, "", visit);
}

std::optional<vault_backup::FileFacts> digestRegular(
    FileSystem& files, const std::string& path, const std::function<void(std::string_view chunk)>& alsoEach) {
  digest::Sha256 hasher;
  std::int64_t bytes = 0;
  const bool regular = files.readRegularFileInChunks(path, kReadChunkBytes, [&](std::string_view chunk) {
    hasher.update(chunk);
    bytes += static_cast<std::int64_t>(chunk.size());
    if (alsoEach) alsoEach(chunk);
  });
  if (!regular) return std::nullopt;
  return vault_backup::FileFacts{bytes, hasher.finishHex()};
}

void syncTree(FileSystem& files, const std::string& directory) {
  std::vector<std::string> folders{directory};
  walkTree(files, directory, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::directory) folders.push_back(below(directory, relative));
    return true;
  });
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders)
    directory_durability::syncDirectory(files, folder);
}

void removeTreeQuietly(FileSystem& files, const std::string& directory) noexcept {
  try {
    folder_removal::removeTree(files, directory);
  } catch (...) {
  }
}

void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
  constexpr std::size_t kParallelThreshold = 16;
  if (count < kParallelThreshold || worker::processorCount() <= 2) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  const std::size_t workers = std::clamp<std::size_t>(worker::processorCount() - 1, 2, 8);
  std::atomic<bool> failed = false;
  worker::WorkerPool pool(workers);
  pool.map(workers, [&](std::size_t slice) {
    try {
      for (std::size_t i = slice; i < count && !failed.load(std::memory_order_relaxed); i += workers)
        work(i);
    } catch (...) {
      failed = true;
      throw;
    }
    return 0;
  });
}

std::shared_ptr<VaultGraph> openGraph(const SharedFileSystem& files, const std::string& vaultDirectory) {
  return vault_graph::open(vaultDirectory, {.fileSystem = files});
}

}  // namespace vardle::maintenance
