#pragma once

// File steps shared by the maintenance operations: walking a folder tree
// without following links, reading files, flushing a whole tree, spreading
// work over workers, and the graph open they all use.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/maintenance/vault_backup.h"
#include "vardle_worker/worker_pool.h"

namespace vardle {
class VaultGraph;
}

namespace vardle::maintenance {

// Called for every entry below the walked folder with its path relative to
// that folder ("/" between segments) and its type, links not followed.
// Folders are reported before their contents; returning false for a folder
// skips its contents.
using TreeVisitor = std::function<bool(const std::string& relative, EntryType type)>;

// Walks `directory` recursively in no set order. A missing `directory` is an
// empty tree. Listing failures propagate.
void walkTree(FileSystem& files, const std::string& directory, const TreeVisitor& visit);

// "<directory>/<relative>".
std::string below(std::string_view directory, std::string_view relative);

// The size of the pieces files are read in: large files are never held
// whole, so several workers reading large assets at once stay small.
inline constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;

// The size and hash of the regular file `path` (links not followed), read in
// pieces of kReadChunkBytes, hashing each and handing it to `alsoEach` when given;
// nullopt, before any piece, when the entry is anything else. Read failures
// and failures of `alsoEach` propagate.
std::optional<vault_backup::FileFacts> digestRegular(
    FileSystem& files, const std::string& path,
    const std::function<void(std::string_view chunk)>& alsoEach = {});

// Flushes every folder of the tree at `directory`, deepest first, the root
// last, so that every name in it is durable once the root is.
void syncTree(FileSystem& files, const std::string& directory);

// Removes the folder `directory` with everything below it and reports
// nothing: the clean-up after a failure must not hide the failure.
void removeTreeQuietly(FileSystem& files, const std::string& directory) noexcept;

// Runs `work(i)` for every i in [0, count): on the calling thread for fewer
// than 16 items or on a machine with one processor, else spread over the
// calling thread and as many workers as the graph open's readers (one fewer
// than the processors, 1 to 8), each claiming the next item in turn. After
// the first failure no further item is started; one of the failures is
// rethrown once every worker has stopped.
void forEachIndex(std::size_t count, const std::function<void(std::size_t)>& work);

// Runs `side` on a worker thread while the calling thread runs `work`, and
// ends as running `side` first and `work` after it would: with `side`'s
// failure when it failed (once `work` is done), else with `work`'s, else
// with `side`'s result.
template <typename Side, typename Work>
auto runBeside(Side side, Work work) -> std::invoke_result_t<Side> {
  worker::WorkerPool pool(1);
  auto sideResult = pool.submit(std::move(side));
  std::exception_ptr workFailure;
  try {
    work();
  } catch (...) {
    workFailure = std::current_exception();
  }
  if constexpr (std::is_void_v<std::invoke_result_t<Side>>) {
    sideResult.get();
    if (workFailure) std::rethrow_exception(workFailure);
  } else {
    auto result = sideResult.get();
    if (workFailure) std::rethrow_exception(workFailure);
    return result;
  }
}

// The graph of the vault in `vaultDirectory`, opened without caches through
// `files`.
std::shared_ptr<VaultGraph> openGraph(const SharedFileSystem& files, const std::string& vaultDirectory);

}  // namespace vardle::maintenance
