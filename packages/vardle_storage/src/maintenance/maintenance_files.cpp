/*
 * Provides the tree walk, chunked hashing, folder flushing and parallel loop that backups and the
 * history check are built on. The walk reports entries to a visitor, and the folder flush uses it
 * to collect its list before flushing anything. Hashing and the parallel loop are independent of
 * the walk, and callers combine them by first collecting paths and then handling each index on its
 * own.
 */
#include "maintenance/maintenance_files.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <future>
#include <vector>

#include "graph/transaction_reader.h"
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
    // The visitor runs first, so files are reported too; its answer matters only for folders.
    if (!visit(relative, entry.type) || entry.type != EntryType::directory) continue;
    walkFrom(files, below(directory, entry.name), relative, visit);
  }
}

}  // namespace

std::string below(std::string_view directory, std::string_view relative) {
  std::string path(directory);
  // An existing trailing slash is not doubled: "v/" and "a" give "v/a". An empty directory gives
  // "/a", an absolute path.
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

void walkTree(FileSystem& files, const std::string& directory, const TreeVisitor& visit) {
  const std::optional<EntryStatus> status = files.linkStatus(directory);
  // A root that is a link or a file counts as an empty tree, just like a missing one.
  if (!status || status->type != EntryType::directory) return;
  walkFrom(files, directory, "", visit);
}

std::optional<vault_backup::FileFacts> digestRegular(
    FileSystem& files, const std::string& path, const std::function<void(std::string_view chunk)>& alsoEach) {
  digest::Sha256 hasher;
  std::int64_t bytes = 0;
  const bool regular = files.readRegularFileInChunks(path, kReadChunkBytes, [&](std::string_view chunk) {
    hasher.update(chunk);
    // Counted from the chunks that were hashed, not from a status, so size and hash describe the
    // same bytes even if the file changes meanwhile.
    bytes += static_cast<std::int64_t>(chunk.size());
    if (alsoEach) alsoEach(chunk);
  });
  if (!regular) return std::nullopt;
  return vault_backup::FileFacts{bytes, hasher.finishHex()};
}

void syncTree(FileSystem& files, const std::string& directory) {
  // The walk does not report its root, so it is added here.
  std::vector<std::string> folders{directory};
  walkTree(files, directory, [&](const std::string& relative, EntryType type) {
    if (type == EntryType::directory) folders.push_back(below(directory, relative));
    return true;
  });
  // A child's path is its parent's plus a slash and a name, so longer first puts children before
  // parents: "/t/a/b" (6), "/t/a" (4), "/t" (2).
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
  const std::size_t processors = worker::processorCount();
  if (count < kParallelThreshold || !transaction_reader::readsInParallelOn(processors)) {
    for (std::size_t i = 0; i < count; ++i)
      work(i);
    return;
  }
  // The calling thread takes items beside the workers instead of waiting for
  // them, so two processors already share the work. Items are claimed one at
  // a time: files of very different sizes even out.
  const std::size_t helpers = std::min(transaction_reader::workerCountFor(processors), count - 1);
  // Each thread may step past the end once: 16 items and 5 threads can leave this at 21, which is
  // harmless because the bound is checked before the work.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // One slot per thread, with 0 for the caller, so storing a failure needs no lock.
  std::vector<std::exception_ptr> failures(helpers + 1);
  const auto take = [&](std::size_t thread) {
    try {
      // A relaxed read is enough, since seeing the flag late only costs one more item.
      for (std::size_t i = next++; i < count && !failed.load(std::memory_order_relaxed); i = next++)
        work(i);
    } catch (...) {
      failures[thread] = std::current_exception();
      failed = true;
    }
  };
  worker::WorkerPool pool(helpers);
  std::vector<std::future<void>> running;
  for (std::size_t thread = 1; thread <= helpers; ++thread)
    running.push_back(pool.submit([&take, thread] { take(thread); }));
  take(0);
  // Every helper must have ended before the slots are read and the captured locals go away.
  for (std::future<void>& helper : running)
    helper.wait();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<VaultGraph> openGraph(const SharedFileSystem& files, const std::string& vaultDirectory) {
  return vault_graph::open(vaultDirectory, vault_graph::OpenOptions{.fileSystem = files});
}

}  // namespace vardle::maintenance
