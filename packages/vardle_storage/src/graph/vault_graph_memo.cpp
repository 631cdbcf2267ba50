/*
 * Holds what one open of a vault leaves for the next: the graph, the record of the last clean
 * open, files remembered by status, revision states, the owner index and the verified caches. An
 * open first asks for the unchanged graph. Failing that, it takes the record out of the memo,
 * continues it, and hands back a new one through rememberCleanOpen. File entries count only at the
 * exact status they were stored with. The verified caches live apart from the rest, so everything
 * else can be released while they stay.
 */
#include "vardle_storage/graph/vault_graph_memo.h"

#include <cerrno>
#include <utility>

#include "cache/verified_cache.h"
#include "vardle_domain/errors.h"
#include "vardle_storage/file_system/directory_durability.h"
#include "vardle_storage/graph/owner_index.h"

namespace vardle {
namespace {

// The folder part of a file path; empty when the path has none.
std::string folderOf(const std::string& file) {
  const std::size_t slash = file.find_last_of('/');
  // "/data/owners" gives "/data"; "/owners" gives an empty folder, as the root needs no creating.
  return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

// A record can be continued when it comes from an open of the same key and
// every file it knew is still there, unchanged.
bool continuable(const OpenRecord* record, std::string_view key, const StringMap<FileStatus>& fileStats) {
  // Only the record's files are walked, so added files pass: a record of {a, b} continues over {a,
  // b, c}, but not over {a, c}.
  if (record == nullptr || record->key != key) return false;
  for (const auto& [path, status] : record->fileStats) {
    const auto found = fileStats.find(path);
    if (found == fileStats.end() || found->second != status) return false;
  }
  return true;
}

// "<cache folder>|<vault id>": the key under which a verified cache is kept.
std::string verifiedCacheKey(const std::string& cacheDirectory, const std::string& vaultId) {
  return cacheDirectory + "|" + vaultId;
}

}  // namespace

FileStatus fileStatusOf(const std::string& path, FileSystem& files) {
  const std::optional<EntryStatus> status = files.status(path);
  // A missing entry becomes an exception, so callers that tolerate files vanishing must catch
  // FileSystemError.
  if (!status) throw FileSystemError::fromErrno("stat", path, ENOENT);
  return fileStatusOf(*status);
}

FileStatus fileStatusOf(const EntryStatus& status) noexcept {
  return FileStatus{status.size, status.modifiedMicros};
}

// With a clock at 5,000,000 and a granularity of 1,000,000 the horizon is 4,000,000. A file
// modified later than that could be rewritten within the same tick and keep its status, so its
// status alone proves nothing yet.
std::int64_t trustHorizon(FileSystem& files) {
  return files.currentTimeMicros() - files.timestampGranularityMicros();
}

VaultGraphMemo::~VaultGraphMemo() = default;

// --- Owner index ---------------------------------------------------------------

std::shared_ptr<OwnerIndex> VaultGraphMemo::loadOwners(std::string_view vaultId, FileSystem& files) {
  std::shared_ptr<OwnerIndex> loaded = tryLoadOwners(vaultId, files);
  return loaded ? loaded : std::make_shared<OwnerIndex>();
}

std::shared_ptr<OwnerIndex> VaultGraphMemo::tryLoadOwners(std::string_view vaultId, FileSystem& files) {
  if (ownersFile_.empty()) return nullptr;
  std::string unusable;
  std::shared_ptr<OwnerIndex> loaded = OwnerIndex::tryLoad(files, ownersFile_, vaultId, &unusable);
  // The stale mark makes the next saveOwnersIfWorthIt write the file again even when the index
  // itself does not ask to be saved.
  if (!unusable.empty()) {
    ownersUnusable_ = std::move(unusable);
    ownersFileStale_ = true;
  }
  return loaded;
}

// Loads at most once while an index is held. The reference is to the held index, so it must not be
// kept across a call that replaces or releases the owners.
OwnerIndex& VaultGraphMemo::ownersFor(std::string_view vaultId, FileSystem& files) {
  if (!owners_) owners_ = loadOwners(vaultId, files);
  return *owners_;
}

std::shared_ptr<OwnerIndex> VaultGraphMemo::savedValidatedOwners(std::string_view vaultId,
                                                                 FileSystem& files) {
  std::shared_ptr<OwnerIndex> loaded = tryLoadOwners(vaultId, files);
  // An index that was not validated is dropped here and owners_ stays as it was; the owner check
  // then seeds a new one.
  if (!loaded || !loaded->validated()) return nullptr;
  owners_ = loaded;
  return loaded;
}

void VaultGraphMemo::saveOwnersIfWorthIt(std::string_view vaultId, FileSystem& files) {
  if (ownersFile_.empty() || !owners_ || !(owners_->worthSaving() || ownersFileStale_)) return;
  const std::string folder = folderOf(ownersFile_);
  if (!folder.empty()) directory_durability::createDirectoryDurably(files, folder);
  owners_->saveTo(files, ownersFile_, vaultId);
  // Cleared only after saveTo returns: if saving throws, the mark stays and the next call tries
  // again.
  ownersFileStale_ = false;
}

// --- The last clean open ----------------------------------------------------------

std::shared_ptr<VaultGraph> VaultGraphMemo::unchangedGraph(std::string_view key,
                                                           const StringMap<FileStatus>& fileStats) const {
  // Files added or gone show in the counts, without a walk over the statuses.
  if (openRecord_ == nullptr || fileStats.size() != openRecord_->fileStats.size()) return nullptr;
  // With equal counts, finding each recorded file at its status also rules out additions, so the
  // one-way check is enough for equality.
  if (!continuable(openRecord_.get(), key, fileStats)) return nullptr;
  return graphUnder(key, &openRecord_->fingerprint);
}

std::unique_ptr<OpenRecord> VaultGraphMemo::takeContinuableRecord(std::string_view key,
                                                                  const StringMap<FileStatus>& fileStats) {
  // On a match the record leaves the memo while graph_ stays, so unchangedGraph answers null until
  // another clean open is remembered. Without a match the record stays in place.
  if (!continuable(openRecord_.get(), key, fileStats)) return nullptr;
  return std::move(openRecord_);
}

// Compares no file statuses: the caller must already know that the recorded files are unchanged.
std::unique_ptr<OpenRecord> VaultGraphMemo::takeRecordUnder(std::string_view key) {
  if (!openRecord_ || openRecord_->key != key) return nullptr;
  return std::move(openRecord_);
}

std::shared_ptr<VaultGraph> VaultGraphMemo::graphUnder(std::string_view key,
                                                       const std::string* fingerprint) const {
  if (!graph_ || graphKey_ != key) return nullptr;
  // A null fingerprint accepts whatever graph is held under the key, which lets an open learn
  // cheaply whether there is one to compare.
  if (fingerprint != nullptr && fingerprint_ != *fingerprint) return nullptr;
  return graph_;
}

bool VaultGraphMemo::carryFileTo(std::string_view relativePath, const FileStatus& status) {
  if (!openRecord_) return false;
  const auto known = openRecord_->fileStats.find(relativePath);
  if (known == openRecord_->fileStats.end()) return false;
  const auto held = files_.find(relativePath);
  // Both entries must agree on the old status before either is changed, so a false result leaves
  // record and remembered file untouched. The caller has to have checked that the content is the
  // same.
  if (held == files_.end() || held->second.status != known->second) return false;
  known->second = status;
  held->second.status = status;
  return true;
}

void VaultGraphMemo::rememberCleanOpen(std::shared_ptr<VaultGraph> graph,
                                       std::unique_ptr<OpenRecord> record) {
  graph_ = std::move(graph);
  // Key and fingerprint are copied before the record is moved below; the record must not be null.
  graphKey_ = record->key;
  fingerprint_ = record->fingerprint;
  openRecord_ = std::move(record);
  // A new record has not been matched with the states yet; the open vouches for them separately
  // once their spills are known to hold.
  statesSpilledAgainstRecord_ = false;
}

// --- Files and states ---------------------------------------------------------------

Json VaultGraphMemo::RememberedFile::transaction(std::size_t index) const {
  // Just one of the two lists is filled, and a non-empty `encoded` decides which. Each call on an
  // encoded entry decodes again, and an index out of range throws.
  return encoded.empty() ? transactions.at(index) : encoded.at(index)->decode();
}

Json VaultGraphMemo::RememberedFile::hashAt(std::size_t index) const {
  // Read from the encoded record, so comparing hashes needs no decoding.
  if (!encoded.empty()) return encoded.at(index)->hash();
  const Json& tx = transactions.at(index);
  const Json* hash = tx.isObject() ? tx.find("transactionHash") : nullptr;
  return hash != nullptr ? *hash : Json();
}

EncodedTransactionPtr VaultGraphMemo::RememberedFile::encodedAt(std::size_t index) const {
  return encoded.empty() ? nullptr : encoded.at(index);
}

std::vector<Json> VaultGraphMemo::RememberedFile::trees() const {
  if (encoded.empty()) return transactions;
  std::vector<Json> decoded;
  decoded.reserve(encoded.size());
  for (const EncodedTransactionPtr& transaction : encoded)
    decoded.push_back(transaction->decode());
  return decoded;
}

const VaultGraphMemo::RememberedFile* VaultGraphMemo::file(std::string_view relativePath,
                                                           const FileStatus& status) const {
  const auto found = files_.find(relativePath);
  if (found == files_.end() || found->second.status != status) return nullptr;
  // Points into files_: carryFileTo updates the entry in place, but forgetting, replacing or
  // adopting files ends the pointer's use.
  return &found->second;
}

void VaultGraphMemo::remember(std::string_view relativePath, const FileStatus& status,
                              std::vector<Json> transactions) {
  keepFile(relativePath, RememberedFile{status, std::move(transactions), {}});
}

void VaultGraphMemo::rememberEncoded(std::string_view relativePath, const FileStatus& status,
                                     std::vector<EncodedTransactionPtr> transactions) {
  keepFile(relativePath, RememberedFile{status, {}, std::move(transactions)});
}

// Touches no member of a memo, so a helper thread can fill a table of its own while the opening
// thread goes on using the memo.
void VaultGraphMemo::rememberEncodedIn(RememberedFiles& files, std::string_view relativePath,
                                       const FileStatus& status,
                                       std::vector<EncodedTransactionPtr> transactions) {
  keepFileIn(files, relativePath, RememberedFile{status, {}, std::move(transactions)});
}

void VaultGraphMemo::adoptEarlierFiles(RememberedFiles earlier) {
  // The memo's own entries are laid over the earlier ones and win: earlier {a, b} with a newer {b,
  // c} ends as {a, newer b, c}.
  for (auto& [relativePath, entry] : files_)
    keepFileIn(earlier, relativePath, std::move(entry));
  files_ = std::move(earlier);
}

void VaultGraphMemo::keepFile(std::string_view relativePath, RememberedFile entry) {
  keepFileIn(files_, relativePath, std::move(entry));
}

void VaultGraphMemo::keepFileIn(RememberedFiles& files, std::string_view relativePath, RememberedFile entry) {
  // A new file, the usual case, is placed with a single lookup; the entry
  // is left as it is when the file is known.
  if (const auto [found, added] = files.try_emplace(std::string(relativePath), std::move(entry)); !added)
    found->second = std::move(entry);
}

void VaultGraphMemo::forgetFile(std::string_view relativePath) {
  if (const auto found = files_.find(relativePath); found != files_.end()) files_.erase(found);
}

void VaultGraphMemo::rememberState(const std::string& revisionHash, RevisionStatePtr state) {
  states_.set(revisionHash, std::move(state));
  // The added state may be spilled against a path the record does not know, so the open must check
  // the spills one by one again.
  statesSpilledAgainstRecord_ = false;
}

// --- Verified-transaction caches ---------------------------------------------------

std::shared_ptr<verified_cache::VerifiedCache> VaultGraphMemo::heldVerifiedCache(
    const std::string& cacheDirectory, const std::string& vaultId) const {
  const std::string key = verifiedCacheKey(cacheDirectory, vaultId);
  for (const auto& [known, cache] : verifiedCaches_) {
    if (known != key) continue;
    // Lessons put off by learnLater are taken in before the cache is handed out, so that its
    // lookups already reflect them.
    cache->learnHeld();
    return cache;
  }
  return nullptr;
}

void VaultGraphMemo::keepVerifiedCache(const std::string& cacheDirectory, const std::string& vaultId,
                                       std::shared_ptr<verified_cache::VerifiedCache> cache) {
  std::string key = verifiedCacheKey(cacheDirectory, vaultId);
  // One entry per key: a cache kept again replaces the earlier one instead of standing beside it.
  for (auto& [known, kept] : verifiedCaches_) {
    if (known == key) {
      kept = std::move(cache);
      return;
    }
  }
  verifiedCaches_.emplace_back(std::move(key), std::move(cache));
}

void VaultGraphMemo::keepOnlyVerifiedCaches() { releaseAllButVerifiedCaches().reset(); }

// Hands the contents over instead of destroying them, so the caller chooses when, and on which
// thread, a large graph is freed. The caches and the owner file's path and stale mark stay.
std::shared_ptr<void> VaultGraphMemo::releaseAllButVerifiedCaches() {
  struct Released {
    std::shared_ptr<OwnerIndex> owners;
    std::shared_ptr<VaultGraph> graph;
    std::unique_ptr<OpenRecord> openRecord;
    RememberedFiles files;
    std::vector<std::string> unsettled;
    RevisionStates states;
  };
  auto released =
      std::make_shared<Released>(Released{std::move(owners_), std::move(graph_), std::move(openRecord_),
                                          std::move(files_), std::move(unsettled_), std::move(states_)});
  // Moved-from containers have no guaranteed content, so each member is set to a fresh empty value
  // and the memo can be used again at once.
  owners_.reset();
  graph_.reset();
  graphKey_.clear();
  fingerprint_.clear();
  openRecord_.reset();
  files_ = decltype(files_)();
  unsettled_ = std::vector<std::string>();
  states_ = RevisionStates();
  statesSpilledAgainstRecord_ = false;
  return released;
}

// Saves nothing: lessons a cache still holds are lost with its last owner unless flushCache ran
// first.
void VaultGraphMemo::releaseVerifiedCaches() noexcept { verifiedCaches_.clear(); }

void VaultGraphMemo::flushCache(FileSystem& files) const {
  for (const auto& [key, cache] : verifiedCaches_) {
    cache->save(files);
    cache->saveLean(files);
  }
}

}  // namespace vardle
