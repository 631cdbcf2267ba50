/*
 * Keeps the parsed transactions of each file with the size and modification time they were read
 * under, and returns them only while that status is unchanged.
 */
#include "vardle_storage/vault_graph_memo.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "vardle_domain/errors.h"

namespace vardle {

FileStatus fileStatusOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw FileSystemError::fromErrno("stat", path, errno);
  // Time is kept in whole microseconds: 5 s and 1,234,567 ns become 5,001,234.
  return FileStatus{static_cast<std::int64_t>(status.st_size),
                    static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000 +
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec) / 1'000};
}

// The pointer refers into the memo; remembering the same path again replaces the list behind it.
const std::vector<Json>* VaultGraphMemo::file(std::string_view relativePath, const FileStatus& status) const {
  const auto found = files.find(relativePath);
  if (found == files.end() || found->second.status != status) return nullptr;
  return &found->second.transactions;
}

void VaultGraphMemo::remember(std::string_view relativePath, const FileStatus& status,
                              std::vector<Json> transactions) {
  RememberedFile entry{status, std::move(transactions)};
  if (const auto found = files.find(relativePath); found != files.end())
    found->second = std::move(entry);
  else
    files.emplace(std::string(relativePath), std::move(entry));
}

}  // namespace vardle
