#include "vardle_storage/vault_graph_memo.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/owner_index.h"

namespace vardle {

FileStatus fileStatusOf(const std::string& path, FileSystem& files) {
  const std::optional<EntryStatus> status = files.status(path);
  if (!status) throw FileSystemError::fromErrno("stat", path, ENOENT);
  return FileStatus{status->size, status->modifiedMicros};
}

std::shared_ptr<OwnerIndex> VaultGraphMemo::loadOwners(std::string_view vaultId) const {
  std::shared_ptr<OwnerIndex> loaded =
      ownersFile.empty() ? nullptr : OwnerIndex::tryLoad(ownersFile, vaultId);
  return loaded ? loaded : std::make_shared<OwnerIndex>();
}

std::shared_ptr<OwnerIndex> VaultGraphMemo::savedValidatedOwners(std::string_view vaultId) {
  if (ownersFile.empty()) return nullptr;
  std::shared_ptr<OwnerIndex> loaded = OwnerIndex::tryLoad(ownersFile, vaultId);
  if (!loaded || !loaded->validated) return nullptr;
  owners = loaded;
  return loaded;
}

void VaultGraphMemo::saveOwnersIfWorthIt(std::string_view vaultId) {
  if (ownersFile.empty() || !owners || !owners->worthSaving()) return;
  const std::filesystem::path folder = std::filesystem::path(ownersFile).parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileSystemError::fromErrno("Create directory", folder.string(), error.value());
  }
  owners->saveTo(ownersFile, vaultId);
}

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
