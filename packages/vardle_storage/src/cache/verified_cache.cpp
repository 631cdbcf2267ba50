#include "cache/verified_cache.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::verified_cache {
namespace {

constexpr char kTransactions[] = "transactions";

// The entries of a parsed cache file, or nullopt when the file is not one of
// this vault's caches in the current format.
struct Parsed {
  JsonObject entries;
  std::optional<std::string> ownersFingerprint;
};

// Takes the entries whole when every one is a map, as a file this cache
// wrote always has them; else copies the maps alone.
std::optional<Parsed> parse(Json value, std::string_view vaultId) {
  if (!value.isObject()) return std::nullopt;
  const Json& version = value["formatVersion"];
  if (!version.isInt() || version.asInt() != kFormatVersion) return std::nullopt;
  const Json& id = value["vaultId"];
  if (!id.isString() || id.asString() != vaultId) return std::nullopt;
  const Json& entries = value["entries"];
  if (!entries.isObject()) return std::nullopt;
  const Json* owners = value.asObject().find("ownersFingerprint");
  Parsed parsed;
  if (owners != nullptr && !owners->isNull()) {
    if (!owners->isString()) return std::nullopt;
    parsed.ownersFingerprint = owners->asString();
  }
  const JsonObject& members = entries.asObject();
  const bool allMaps = std::all_of(members.begin(), members.end(),
                                   [](const auto& member) { return member.second.isObject(); });
  if (allMaps) {
    Json whole = entries;
    value = Json();  // leaves `whole` the only holder, so the map is taken without a copy
    parsed.entries = std::move(whole.mutableObject());
    return parsed;
  }
  for (const auto& [key, entry] : members)
    if (entry.isObject()) parsed.entries.set(key, entry);
  return parsed;
}

}  // namespace

std::optional<std::string> fingerprintOf(std::span<const Json> transactions) {
  std::string fingerprint;
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const Json& hash = transactions[i]["transactionHash"];
    if (!hash.isString()) return std::nullopt;
    if (i > 0) fingerprint += ',';
    fingerprint += hash.asString();
  }
  return fingerprint;
}

std::shared_ptr<VerifiedCache> VerifiedCache::load(FileSystem& files, const std::string& cacheDirectory,
                                                   std::string vaultId,
                                                   std::shared_ptr<const worker::Clock> clock) {
  auto cache = std::make_shared<VerifiedCache>(cacheDirectory, std::move(vaultId), std::move(clock));
  // A missing, unreadable or damaged cache only makes this open slower; one
  // that is there but cannot be used says so and is written anew.
  const auto unusable = [&cache](std::string_view reason) {
    cache->unusable_ = cache_file::unusableNote("verified cache", reason);
    cache->dirty_ = true;
  };
  try {
    const cache_file::Read read = cache_file::read(files, cache->file(), kFileKind);
    if (read.outcome == cache_file::Read::Outcome::absent) return cache;
    if (read.outcome == cache_file::Read::Outcome::unusable) {
      unusable(read.reason);
      return cache;
    }
    std::optional<Parsed> parsed =
        parse(binary_value::decodeCheckedBinaryValue(read.payload()), cache->vaultId_);
    if (!parsed) {
      unusable("other vault or format");
      return cache;
    }
    cache->entries_ = std::move(parsed->entries);
    cache->ownersFingerprint_ = std::move(parsed->ownersFingerprint);
  } catch (const std::exception& error) {
    unusable(error.what());
  }
  return cache;
}

VerifiedCache::VerifiedCache(std::string cacheDirectory, std::string vaultId,
                             std::shared_ptr<const worker::Clock> clock)
    : cacheDirectory_(std::move(cacheDirectory)),
      vaultId_(std::move(vaultId)),
      clock_(clock ? std::move(clock) : worker::systemClock()) {}

std::string VerifiedCache::inFolder(const std::string& cacheDirectory, std::string_view name) {
  std::string path = cacheDirectory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string VerifiedCache::inCacheFolder(std::string_view name) const {
  return inFolder(cacheDirectory_, name);
}

std::string VerifiedCache::file() const { return inCacheFolder(kFileName); }

std::string VerifiedCache::temporarySuffix() const { return "." + std::to_string(nowMicros()) + ".tmp"; }

std::optional<VerifiedCache::Recorded> VerifiedCache::recorded(std::string_view key) const {
  const Json* entry = entries_.find(key);
  if (entry == nullptr) return std::nullopt;
  const Json& size = (*entry)[kSize];
  const Json& modified = (*entry)[kModified];
  const Json& hashes = (*entry)[kHashes];
  if (!size.isInt() || !modified.isInt() || !hashes.isString()) return std::nullopt;
  return Recorded{{size.asInt(), modified.asInt()}, &hashes.asString()};
}

const std::string* VerifiedCache::vouchedHashes(std::string_view key, const FileStatus& status) const {
  const std::optional<Recorded> entry = recorded(key);
  return entry && entry->status == status ? entry->hashes : nullptr;
}

bool VerifiedCache::matches(std::string_view key, const FileStatus& status, const Json& transaction) const {
  return matchesPack(key, status, std::span<const Json>(&transaction, 1));
}

bool VerifiedCache::matchesPack(std::string_view key, const FileStatus& status,
                                std::span<const Json> transactions) const {
  const std::optional<std::string> fingerprint = fingerprintOf(transactions);
  const std::string* vouched = vouchedHashes(key, status);
  return fingerprint && vouched != nullptr && *vouched == *fingerprint;
}

void VerifiedCache::remember(std::string_view key, const FileStatus& status, const Json& transaction) {
  put(key, status, std::span<const Json>(&transaction, 1));
}

void VerifiedCache::rememberPack(std::string_view key, const FileStatus& status,
                                 std::span<const Json> transactions) {
  put(key, status, transactions);
}

void VerifiedCache::put(std::string_view key, const FileStatus& status, std::span<const Json> transactions) {
  std::optional<std::string> fingerprint = fingerprintOf(transactions);
  if (!fingerprint) return;
  JsonArray ids;
  ids.reserve(transactions.size());
  for (const Json& tx : transactions) {
    const Json& id = tx["transactionId"];
    if (!id.isString()) return;
    ids.push_back(id);
  }
  entries_.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                  {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                  {kHashes, Json(std::move(*fingerprint))},
                                  {kTransactions, Json(std::move(ids))}}));
  dirty_ = true;
}

void VerifiedCache::forgetTransaction(std::string_view transactionId) {
  std::vector<std::string> doomed;
  for (const auto& [key, entry] : entries_) {
    const Json& ids = entry[kTransactions];
    if (!ids.isArray()) continue;
    for (const Json& id : ids.asArray()) {
      if (id.isString() && id.asString() == transactionId) {
        doomed.push_back(key);
        break;
      }
    }
  }
  for (const std::string& key : doomed)
    entries_.erase(key);
  dirty_ = true;
}

void VerifiedCache::setOwnersFingerprint(std::string fingerprint) {
  ownersFingerprint_ = std::move(fingerprint);
  dirty_ = true;
}

std::string VerifiedCache::serialize() const {
  return binary_value::encodeBinaryValue(
      Json::object({{"formatVersion", Json(static_cast<long long>(kFormatVersion))},
                    {"vaultId", Json(vaultId_)},
                    {"entries", Json(entries_)},
                    {"ownersFingerprint", ownersFingerprint_ ? Json(*ownersFingerprint_) : Json()}}));
}

void VerifiedCache::save(FileSystem& files) const {
  if (!dirty_) return;
  const std::string bytes = serialize();
  try {
    directory_durability::createDirectoryDurably(files, cacheDirectory_);
    cache_file::write(files, file(), kFileKind, bytes, temporarySuffix());
    files.remove(inCacheFolder(kEarlierFileName));
  } catch (const FileSystemError&) {
    // Not persisted: the next open in a new process checks the files again.
  }
}

}  // namespace vardle::verified_cache
