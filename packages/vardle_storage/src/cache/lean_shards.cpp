// The lean transactions of the verified cache and their shard files.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/verified_cache.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::verified_cache {
namespace {

// A stored lean entry made whole again, in place: its shared spill
// reference goes back into the payload of every revision that stood for it,
// and a payload that was nothing but the reference becomes one payload
// object shared by all. The entry comes straight from the decoder, which
// shares no maps or lists between entries, so nothing of it is copied.
void expandLean(Json& entry) {
  JsonObject& members = entry.mutableObject();
  const Json spill = entry["spill"];
  members.erase("spill");
  Json* tx = members.findMutable("tx");
  if (!spill.isObject() || tx == nullptr || !tx->isObject() || !(*tx)["revisions"].isArray()) return;
  const Json sharedPayload = Json::object({{"kind", Json("snapshot")}, {"state", Json()}, {"spill", spill}});
  for (Json& revision : tx->mutableObject().findMutable("revisions")->mutableArray()) {
    const Json& payload = revision["payload"];
    const Json& marker = payload["spill"];
    if (!marker.isInt() || marker.asInt() != 1) continue;
    const bool onlyTheReference = payload.size() == 3 && payload["kind"].isString() &&
                                  payload["kind"].asString() == "snapshot" && payload["state"].isNull() &&
                                  payload.asObject().contains("state");
    JsonObject& fields = revision.mutableObject();
    if (onlyTheReference)
      fields.set("payload", sharedPayload);
    else
      fields.findMutable("payload")->mutableObject().set("spill", spill);
  }
}

}  // namespace

std::uint32_t VerifiedCache::leanShardOf(std::string_view key) {
  std::uint32_t hash = 0x811c9dc5u;
  const auto add = [&hash](char16_t unit) {
    hash ^= unit;
    hash *= 16'777'619u;
  };
  // An ASCII byte is its own UTF-16 code unit: most keys need no conversion.
  if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : key)
      add(static_cast<char16_t>(c));
  } else {
    for (const char16_t unit : utf16::fromUtf8(key))
      add(unit);
  }
  return hash & (kLeanShards - 1);
}

std::string VerifiedCache::leanShardFileIn(const std::string& cacheDirectory, std::uint32_t shard) {
  return inFolder(cacheDirectory, "lean-transactions-" + std::to_string(shard) + ".bin");
}

std::string VerifiedCache::leanShardFile(std::uint32_t shard) const {
  return leanShardFileIn(cacheDirectory_, shard);
}

void VerifiedCache::rememberLean(std::string_view key, const FileStatus& status, Json leanTransaction) {
  const std::optional<Recorded> verified = recorded(key);
  if (!verified) return;
  const std::optional<std::string> fingerprint = fingerprintOf(std::span<const Json>(&leanTransaction, 1));
  if (!fingerprint || verified->hashes != *fingerprint) return;
  LeanShard& shard = leanShards_[leanShardOf(key)];
  shard.fresh.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                     {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                     {kHashes, Json(*fingerprint)},
                                     {"tx", std::move(leanTransaction)}}));
  if (const auto held = shard.freshEncoded.find(key); held != shard.freshEncoded.end())
    shard.freshEncoded.erase(held);
  shard.dirty = true;
}

void VerifiedCache::rememberLean(std::string_view key, const FileStatus& status,
                                 EncodedTransactionPtr leanTransaction) {
  const std::optional<Recorded> verified = recorded(key);
  if (!verified || !leanTransaction) return;
  // The fingerprint of one transaction is its hash text.
  const Json& hash = leanTransaction->hash();
  if (!hash.isString() || verified->hashes != hash.asString()) return;
  LeanShard& shard = leanShards_[leanShardOf(key)];
  shard.fresh.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                     {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                     {kHashes, hash}}));
  shard.freshEncoded.insert_or_assign(std::string(key), std::move(leanTransaction));
  shard.dirty = true;
}

Json VerifiedCache::freshEntry(const LeanShard& shard, std::string_view key) {
  const Json* entry = shard.fresh.find(key);
  if (entry == nullptr) return Json();
  const auto encoded = shard.freshEncoded.find(key);
  if (encoded == shard.freshEncoded.end()) return *entry;
  Json whole = *entry;
  whole.mutableObject().set("tx", encoded->second->decode());
  return whole;
}

const Json* VerifiedCache::usableLeanTransaction(const Json& entry, const FileStatus& status,
                                                 std::string_view vouched) {
  const Json& size = entry[kSize];
  const Json& modified = entry[kModified];
  const Json& hashes = entry[kHashes];
  if (!size.isInt() || size.asInt() != status.size || !modified.isInt() ||
      modified.asInt() != status.modifiedMicros || !hashes.isString() || hashes.asString() != vouched)
    return nullptr;
  const Json& tx = entry["tx"];
  if (!tx.isObject()) return nullptr;
  // An entry whose transaction is not the one the hashes name was not
  // written by this cache. The fingerprint of one transaction is its hash
  // text, compared here without a copy.
  const Json& own = tx["transactionHash"];
  if (!own.isString() || own.asString() != vouched) return nullptr;
  return &tx;
}

std::optional<Json> VerifiedCache::leanTransaction(std::string_view key, const FileStatus& status,
                                                   FileSystem& files) {
  const std::optional<std::string_view> vouched = vouchedHashes(key, status);
  if (!vouched) return std::nullopt;
  const std::uint32_t number = leanShardOf(key);
  LeanShard& shard = leanShards_[number];
  if (const Json fresh = freshEntry(shard, key); !fresh.isNull()) {
    const Json* tx = usableLeanTransaction(fresh, status, *vouched);
    return tx ? std::optional<Json>(*tx) : std::nullopt;
  }
  if (!shard.stored) {
    shard.stored = readLeanShard(files, number);
    shard.handedOut = 0;
  }
  // Every entry read is a map; a null one was handed out before.
  Json* stored = shard.stored->findMutable(key);
  if (stored == nullptr || !stored->isObject() || usableLeanTransaction(*stored, status, *vouched) == nullptr)
    return std::nullopt;
  // Handed over: the open's transaction is then the only holder of the
  // entry's values, which it may change in place without copying them. The
  // null left in place is no usable entry; leaving it costs no second
  // lookup, and the map goes as a whole once every entry is out.
  const Json entry = std::exchange(*stored, Json());
  if (++shard.handedOut == shard.stored->size()) {
    shard.stored.emplace();
    shard.handedOut = 0;
  }
  return entry["tx"];
}

void VerifiedCache::adoptLeanShards(LeanShardsAhead& ahead) {
  if (size() == 0) return;
  for (std::uint32_t number = 0; number < kLeanShards; ++number) {
    LeanShardsAhead::Shard& read = ahead.shards_[number];
    LeanShard& shard = leanShards_[number];
    if (!read.read || shard.stored) continue;
    shard.stored = std::move(read.entries);
    shard.handedOut = 0;
    if (read.note) leanUnusable_.push_back(std::move(*read.note));
  }
}

JsonObject VerifiedCache::readLeanShard(FileSystem& files, std::uint32_t shard) {
  std::optional<std::string> note;
  JsonObject entries = readLeanShardOf(files, cacheDirectory_, vaultId_, shard, note);
  if (note) leanUnusable_.push_back(std::move(*note));
  return entries;
}

JsonObject VerifiedCache::readLeanShardOf(FileSystem& files, const std::string& cacheDirectory,
                                          std::string_view vaultId, std::uint32_t shard,
                                          std::optional<std::string>& note) {
  const cache_file::Read read = cache_file::read(files, leanShardFileIn(cacheDirectory, shard), kLeanKind);
  std::string reason = read.reason;
  JsonObject entries;
  if (read.outcome == cache_file::Read::Outcome::read) {
    entries = parseLeanShard(read.payload(), vaultId, shard);
    if (entries.empty()) reason = "other vault, shard or format";
  }
  if (read.outcome != cache_file::Read::Outcome::absent && entries.empty())
    note = cache_file::unusableNote("lean shard " + std::to_string(shard), reason);
  return entries;
}

LeanShardsAhead::LeanShardsAhead(std::string cacheDirectory, std::string vaultId)
    : cacheDirectory_(std::move(cacheDirectory)), vaultId_(std::move(vaultId)) {}

bool LeanShardsAhead::readNext(FileSystem& files) {
  const std::uint32_t number = next_.fetch_add(1, std::memory_order_relaxed);
  if (number >= kLeanShards) return false;
  Shard& shard = shards_[number];
  try {
    shard.entries = VerifiedCache::readLeanShardOf(files, cacheDirectory_, vaultId_, number, shard.note);
    shard.read = true;
  } catch (const std::exception&) {
    // Left unread: the cache's own lookup reads it, and meets what failed.
    shard.entries = JsonObject();
    shard.note.reset();
  }
  return true;
}

JsonObject VerifiedCache::parseLeanShard(std::string_view payload, std::string_view vaultId,
                                         std::uint32_t shard) {
  try {
    Json value = binary_value::decodeCheckedBinaryValue(payload);
    if (!value.isObject()) return JsonObject();
    const auto isInt = [](const Json& member, std::int64_t expected) {
      return member.isInt() && member.asInt() == expected;
    };
    if (!isInt(value["formatVersion"], kLeanFormatVersion) || !isInt(value["shard"], shard) ||
        !isInt(value["shards"], kLeanShards) || !value["vaultId"].isString() ||
        value["vaultId"].asString() != vaultId || !value["entries"].isObject())
      return JsonObject();
    // The decoded value is this function's alone: its entries are expanded
    // where they lie and handed over as they are, members that are not maps
    // dropped.
    JsonObject& entries = value.mutableObject().findMutable("entries")->mutableObject();
    std::vector<std::string_view> keys;
    std::vector<std::string> notMaps;
    keys.reserve(entries.size());
    entries.forEachRun([&](const JsonObject::Member* first, std::size_t count) {
      for (const JsonObject::Member* member = first; member != first + count; ++member) {
        if (member->second.isObject())
          keys.push_back(member->first);
        else
          notMaps.push_back(member->first);
      }
    });
    for (const std::string_view key : keys)
      expandLean(*entries.findMutable(key));
    for (const std::string& key : notMaps)
      entries.erase(key);
    return std::move(entries);
  } catch (const std::exception&) {
    return JsonObject();
  }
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
  try {
    bool created = false;
    for (std::uint32_t number = 0; number < kLeanShards; ++number) {
      LeanShard& shard = leanShards_[number];
      if (!shard.dirty) continue;
      if (!created) {
        directory_durability::createDirectoryDurably(files, cacheDirectory_);
        files.remove(inCacheFolder("lean-transactions.json"));
        created = true;
      }
      writeLeanShard(files, number);
      // What was read of the shard is in the file now; a later lookup reads
      // it again.
      shard.fresh.clear();
      shard.freshEncoded.clear();
      shard.stored.reset();
      shard.dirty = false;
    }
    if (!created) return;
    for (std::uint32_t number = 0; number < kLeanShards; ++number)
      files.remove(inCacheFolder("lean-transactions-" + std::to_string(number) + ".json"));
  } catch (const FileSystemError&) {
    // Not persisted: a later lean open reads those files again.
  }
}

void VerifiedCache::writeLeanShard(FileSystem& files, std::uint32_t number) {
  // Entries handed out to an open are no longer held here: the shard file
  // still has them, and the new entries go over it. A file found unusable
  // here was reported when the open read it, and is replaced now.
  const std::size_t reported = leanUnusable_.size();
  JsonObject stored = readLeanShard(files, number);
  leanUnusable_.resize(reported);
  const LeanShard& shard = leanShards_[number];
  for (const auto& member : shard.fresh)
    stored.set(member.first, Json());
  // Entries remembered encoded are decoded as their shard is written, one
  // shard at a time, so that the cache never holds every one of them as a
  // tree beside the bytes the graph keeps.
  JsonObject entries;
  entries.reserve(stored.size());
  for (const auto& [key, entry] : stored)
    entries.set(key, compactLean(entry.isNull() ? freshEntry(shard, key) : entry));
  stored.clear();
  const std::string bytes = binary_value::encodeBinaryValue(
      Json::object({{"formatVersion", Json(static_cast<long long>(kLeanFormatVersion))},
                    {"vaultId", Json(vaultId_)},
                    {"shard", Json(static_cast<long long>(number))},
                    {"shards", Json(static_cast<long long>(kLeanShards))},
                    {"entries", Json(std::move(entries))}}));
  cache_file::write(files, leanShardFile(number), kLeanKind, bytes, temporarySuffix());
}

}  // namespace vardle::verified_cache
