#include "cache/verified_cache.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/json_text.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/worker_pool.h"
#include "vardle_storage/binary_value.h"
#include "vardle_storage/directory_durability.h"
#include "vardle_storage/durable_file.h"

namespace vardle::verified_cache {
namespace {

constexpr char kSize[] = "size";
constexpr char kModified[] = "modified";
constexpr char kHashes[] = "hashes";
constexpr char kTransactions[] = "transactions";

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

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
  const bool allMaps =
      std::all_of(members.begin(), members.end(), [](const auto& member) { return member.second.isObject(); });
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

// A stored lean entry made whole again: its shared spill reference goes back
// into the payload of every revision that stood for it, and a payload that
// was nothing but the reference becomes one payload object shared by all.
Json expandedLean(const Json& stored) {
  Json entry = stored;
  JsonObject& members = entry.mutableObject();
  const Json spill = stored["spill"];
  members.erase("spill");
  const Json& tx = stored["tx"];
  if (!spill.isObject() || !tx.isObject() || !tx["revisions"].isArray()) return entry;
  const Json sharedPayload = Json::object({{"kind", Json("snapshot")}, {"state", Json()}, {"spill", spill}});
  JsonArray revisions;
  for (const Json& revision : tx["revisions"].asArray()) {
    const Json& payload = revision["payload"];
    const Json& marker = payload["spill"];
    if (!marker.isInt() || marker.asInt() != 1) {
      revisions.push_back(revision);
      continue;
    }
    Json copy = revision;
    const bool onlyTheReference = payload.size() == 3 && payload["kind"].isString() &&
                                  payload["kind"].asString() == "snapshot" && payload["state"].isNull() &&
                                  payload.asObject().contains("state");
    if (onlyTheReference) {
      copy.mutableObject().set("payload", sharedPayload);
    } else {
      Json withReference = payload;
      withReference.mutableObject().set("spill", spill);
      copy.mutableObject().set("payload", std::move(withReference));
    }
    revisions.push_back(std::move(copy));
  }
  Json expandedTx = tx;
  expandedTx.mutableObject().set("revisions", Json(std::move(revisions)));
  members.set("tx", std::move(expandedTx));
  return entry;
}

}  // namespace

MicrosClock systemMicrosClock() {
  return [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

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
                                                   std::string vaultId, MicrosClock clock) {
  auto cache = std::make_shared<VerifiedCache>(cacheDirectory, std::move(vaultId), std::move(clock));
  try {
    const std::string text = files.readFile(cache->file());
    std::optional<Parsed> parsed = parse(json_reader::parse(text), cache->vaultId_);
    if (!parsed) return cache;
    cache->entries_ = std::move(parsed->entries);
    cache->ownersFingerprint_ = std::move(parsed->ownersFingerprint);
  } catch (const std::exception&) {
    // A missing or unreadable cache only makes this open slower.
  }
  return cache;
}

VerifiedCache::VerifiedCache(std::string cacheDirectory, std::string vaultId, MicrosClock clock)
    : cacheDirectory_(std::move(cacheDirectory)),
      vaultId_(std::move(vaultId)),
      clock_(clock ? std::move(clock) : systemMicrosClock()) {}

std::string VerifiedCache::file() const { return joinPath(cacheDirectory_, kFileName); }

const std::string* VerifiedCache::vouchedHashes(std::string_view key, const FileStatus& status) const {
  const Json* entry = entries_.find(key);
  if (entry == nullptr) return nullptr;
  const Json& size = (*entry)[kSize];
  const Json& modified = (*entry)[kModified];
  const Json& hashes = (*entry)[kHashes];
  if (!size.isInt() || size.asInt() != status.size) return nullptr;
  if (!modified.isInt() || modified.asInt() != status.modifiedMicros) return nullptr;
  return hashes.isString() ? &hashes.asString() : nullptr;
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
  return json_text::compact(
      Json::object({{"formatVersion", Json(static_cast<long long>(kFormatVersion))},
                    {"vaultId", Json(vaultId_)},
                    {"entries", Json(entries_)},
                    {"ownersFingerprint", ownersFingerprint_ ? Json(*ownersFingerprint_) : Json()}}));
}

void VerifiedCache::save(FileSystem& files) const {
  if (!dirty_) return;
  const std::string bytes = serialize();
  const std::string target = file();
  const std::string temporary = target + "." + std::to_string(clock_()) + ".tmp";
  try {
    directory_durability::createDirectoryDurably(files, cacheDirectory_);
    durable_file::replaceAtomically(files, temporary, target, bytes);
  } catch (const FileSystemError&) {
    // Not persisted: the next open in a new process checks the files again.
  }
}

// --- Lean transactions -----------------------------------------------------------

std::uint32_t VerifiedCache::leanShardOf(std::string_view key) {
  std::uint32_t hash = 0x811c9dc5u;
  for (const char16_t unit : utf16::fromUtf8(key)) {
    hash ^= unit;
    hash *= 16'777'619u;
  }
  return hash & (kLeanShards - 1);
}

std::string VerifiedCache::leanShardFile(std::uint32_t shard) const {
  return joinPath(cacheDirectory_, "lean-transactions-" + std::to_string(shard) + ".bin");
}

void VerifiedCache::rememberLean(std::string_view key, const FileStatus& status, Json leanTransaction) {
  if (!lean_) lean_.emplace();
  const Json* verified = entries_.find(key);
  if (verified == nullptr) return;
  const std::optional<std::string> fingerprint = fingerprintOf(std::span<const Json>(&leanTransaction, 1));
  const Json& hashes = (*verified)[kHashes];
  if (!fingerprint || !hashes.isString() || hashes.asString() != *fingerprint) return;
  lean_->set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                {kHashes, hashes},
                                {"tx", std::move(leanTransaction)}}));
  dirtyShards_[leanShardOf(key)] = true;
}

std::optional<Json> VerifiedCache::leanTransaction(std::string_view key, const FileStatus& status,
                                                   FileSystem& files) {
  const JsonObject& lean = leanEntries(files);
  const Json* entry = lean.find(key);
  const std::string* vouched = vouchedHashes(key, status);
  if (entry == nullptr || vouched == nullptr) return std::nullopt;
  const Json& size = (*entry)[kSize];
  const Json& modified = (*entry)[kModified];
  const Json& hashes = (*entry)[kHashes];
  if (!size.isInt() || size.asInt() != status.size || !modified.isInt() ||
      modified.asInt() != status.modifiedMicros || !hashes.isString() || hashes.asString() != *vouched)
    return std::nullopt;
  const Json& tx = (*entry)["tx"];
  if (!tx.isObject()) return std::nullopt;
  // An entry whose transaction is not the one the hashes name was not
  // written by this cache.
  const std::optional<std::string> own = fingerprintOf(std::span<const Json>(&tx, 1));
  if (!own || *own != *vouched) return std::nullopt;
  return tx;
}

const JsonObject& VerifiedCache::leanEntries(FileSystem& files) {
  if (lean_) return *lean_;
  // The shards are independent files: parsed side by side, merged in shard
  // order (a key in two shards keeps the later one).
  WorkerPool pool(kLeanShards);
  std::vector<JsonObject> shards = pool.map(kLeanShards, [&](std::size_t shard) {
    try {
      const std::string path = leanShardFile(static_cast<std::uint32_t>(shard));
      if (!files.status(path)) return JsonObject();
      return parseLeanShard(files.readFile(path), vaultId_, static_cast<std::uint32_t>(shard));
    } catch (const std::exception&) {
      return JsonObject();
    }
  });
  lean_.emplace();
  for (JsonObject& shard : shards)
    for (const auto& [key, entry] : shard)
      lean_->set(key, entry);
  return *lean_;
}

JsonObject VerifiedCache::parseLeanShard(std::string_view bytes, std::string_view vaultId,
                                         std::uint32_t shard) {
  JsonObject entries;
  try {
    const Json value = binary_value::decodeBinaryValue(bytes);
    if (!value.isObject()) return entries;
    const auto isInt = [](const Json& member, std::int64_t expected) {
      return member.isInt() && member.asInt() == expected;
    };
    if (!isInt(value["formatVersion"], kLeanFormatVersion) || !isInt(value["shard"], shard) ||
        !isInt(value["shards"], kLeanShards) || !value["vaultId"].isString() ||
        value["vaultId"].asString() != vaultId || !value["entries"].isObject())
      return entries;
    for (const auto& [key, stored] : value["entries"].asObject())
      if (stored.isObject()) entries.set(key, expandedLean(stored));
  } catch (const std::exception&) {
    return JsonObject();
  }
  return entries;
}

Json VerifiedCache::compactLean(const Json& entry) {
  const Json& tx = entry["tx"];
  if (!tx.isObject() || !tx["revisions"].isArray()) return entry;
  const Json* shared = nullptr;
  for (const Json& revision : tx["revisions"].asArray()) {
    const Json& spill = revision["payload"]["spill"];
    if (spill.isNull()) continue;
    if (shared == nullptr) {
      shared = &spill;
    } else if (!shared->sameRep(spill) && (!shared->isObject() || !spill.isObject() || !(*shared == spill))) {
      return entry;
    }
  }
  if (shared == nullptr) return entry;
  JsonArray revisions;
  for (const Json& revision : tx["revisions"].asArray()) {
    if (revision["payload"]["spill"].isNull()) {
      revisions.push_back(revision);
      continue;
    }
    Json payload = revision["payload"];
    payload.mutableObject().set("spill", Json(1));
    Json copy = revision;
    copy.mutableObject().set("payload", std::move(payload));
    revisions.push_back(std::move(copy));
  }
  Json compactTx = tx;
  compactTx.mutableObject().set("revisions", Json(std::move(revisions)));
  Json compact = entry;
  compact.mutableObject().set("tx", std::move(compactTx));
  compact.mutableObject().set("spill", *shared);
  return compact;
}

void VerifiedCache::saveLean(FileSystem& files) {
  if (!lean_) return;
  try {
    bool created = false;
    for (std::uint32_t shard = 0; shard < kLeanShards; ++shard) {
      if (!dirtyShards_[shard]) continue;
      if (!created) {
        directory_durability::createDirectoryDurably(files, cacheDirectory_);
        files.remove(joinPath(cacheDirectory_, "lean-transactions.json"));
        created = true;
      }
      JsonObject entries;
      for (const auto& [key, entry] : *lean_)
        if (leanShardOf(key) == shard) entries.set(key, compactLean(entry));
      const std::string bytes = binary_value::encodeBinaryValue(
          Json::object({{"formatVersion", Json(static_cast<long long>(kLeanFormatVersion))},
                        {"vaultId", Json(vaultId_)},
                        {"shard", Json(static_cast<long long>(shard))},
                        {"shards", Json(static_cast<long long>(kLeanShards))},
                        {"entries", Json(std::move(entries))}}));
      const std::string target = leanShardFile(shard);
      durable_file::replaceAtomically(files, target + "." + std::to_string(clock_()) + ".tmp", target, bytes);
      dirtyShards_[shard] = false;
    }
    if (!created) return;
    for (std::uint32_t shard = 0; shard < kLeanShards; ++shard)
      files.remove(joinPath(cacheDirectory_, "lean-transactions-" + std::to_string(shard) + ".json"));
  } catch (const FileSystemError&) {
    // Not persisted: a later lean open reads those files again.
  }
}

}  // namespace vardle::verified_cache
