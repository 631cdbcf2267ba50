// The lean transactions of the verified cache and their shard files.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Why a shard's entries stop counting when one of them cannot be made whole.
constexpr char kEntryNotWhole[] = "an entry that cannot be made whole";

}  // namespace

// The bytes of a shard file, checked whole as decoding them would check
// them, with the entries (the maps among them, a repeated key's last value
// at its first place, as decoding takes them) found where they lie; each is
// built and made whole (`expandLean`) only when it is asked for or the
// shard is written again.
class VerifiedCache::StoredLeanShard {
 public:
  // No entries.
  StoredLeanShard() = default;
  // Throws the FormatError that decoding the payload (at `payloadOffset`)
  // throws. No entries unless it is a sound shard `shard` of the vault.
  StoredLeanShard(std::string bytes, std::size_t payloadOffset, std::string_view vaultId, std::uint32_t shard)
      : bytes_(std::move(bytes)),
        view_(std::make_unique<binary_value::CheckedView>(std::string_view(bytes_).substr(payloadOffset))) {
    std::optional<Node> entries = entriesOf(view_->root(), vaultId, shard);
    if (entries) take(*entries);
  }
  StoredLeanShard(const StoredLeanShard&) = delete;
  StoredLeanShard& operator=(const StoredLeanShard&) = delete;

  // The entries not handed out yet.
  std::size_t size() const noexcept { return entries_.size() - handedOut_; }

  // The transaction of the entry for `key` when the entry stands for the file
  // at `status` with the `vouched` hashes (usableLeanTransaction), handed
  // over; none otherwise. An entry that is there but does not stand for the
  // file stays. Once the last entry is handed over, nothing is held. Throws
  // what making the entry whole throws; the shard then holds nothing.
  std::optional<Json> handOut(std::string_view key, const FileStatus& status, std::string_view vouched) {
    const auto found = index_.find(key);
    if (found == index_.end() || entries_[found->second].handedOut) return std::nullopt;
    Entry& stored = entries_[found->second];
    Json entry;
    try {
      entry = whole(stored);
    } catch (...) {
      release();
      throw;
    }
    if (usableLeanTransaction(entry, status, vouched) == nullptr) return std::nullopt;
    stored.handedOut = true;
    if (++handedOut_ == entries_.size()) release();
    // The entry is this call's alone, so the transaction handed over is
    // the only holder of its values.
    return entry["tx"];
  }

  // Every entry not handed out, made whole, in stored order; empty when one
  // cannot be made whole.
  JsonObject wholeEntries() {
    JsonObject entries;
    try {
      entries.reserve(size());
      for (const Entry& entry : entries_)
        if (!entry.handedOut) entries.set(entry.key, whole(entry));
    } catch (const std::exception&) {
      return JsonObject();
    }
    return entries;
  }

 private:
  using Node = binary_value::CheckedView::Node;
  struct Entry {
    std::string_view key;
    Node value;
    bool handedOut = false;
  };

  // The entries map of a sound shard `shard` of the vault.
  static std::optional<Node> entriesOf(Node root, std::string_view vaultId, std::uint32_t shard) {
    if (root.kind() != JsonKind::Object) return std::nullopt;
    // As a decoded map reads: a repeated key's last value counts.
    std::optional<Node> version, id, number, shards, entries;
    root.forEachMember([&](std::string_view key, Node value) {
      if (key == "formatVersion") version = value;
      if (key == "vaultId") id = value;
      if (key == "shard") number = value;
      if (key == "shards") shards = value;
      if (key == "entries") entries = value;
    });
    const auto isInt = [](const std::optional<Node>& member, std::int64_t expected) {
      return member && member->kind() == JsonKind::Int && member->asInt() == expected;
    };
    if (!isInt(version, kLeanFormatVersion) || !isInt(number, shard) || !isInt(shards, kLeanShards) || !id ||
        id->kind() != JsonKind::String || id->asString() != vaultId || !entries ||
        entries->kind() != JsonKind::Object)
      return std::nullopt;
    return entries;
  }

  void take(Node entries) {
    std::vector<Entry> members;
    std::unordered_map<std::string_view, std::size_t> positions;
    entries.forEachMember([&](std::string_view key, Node value) {
      const auto [at, added] = positions.try_emplace(key, members.size());
      if (added)
        members.push_back({key, value});
      else
        members[at->second].value = value;
    });
    entries_.reserve(members.size());
    for (const Entry& member : members)
      if (member.value.kind() == JsonKind::Object) entries_.push_back(member);
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
      index_.emplace(entries_[i].key, i);
  }

  Json whole(const Entry& entry) {
    Json built = entry.value.decode();
    expandLean(built);
    return built;
  }

  // Frees what the shard holds (assigning empty values would keep the
  // string's and the map's storage).
  void release() {
    std::unordered_map<std::string_view, std::size_t>().swap(index_);
    std::vector<Entry>().swap(entries_);
    handedOut_ = 0;
    view_.reset();
    std::string().swap(bytes_);
  }

  std::string bytes_;
  std::unique_ptr<binary_value::CheckedView> view_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::size_t handedOut_ = 0;
};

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
  if (!shard.stored) shard.stored = readLeanShard(files, number);
  try {
    // Handed over: the open's transaction is then the only holder of the
    // entry's values, which it may change in place without copying them.
    return shard.stored->handOut(key, status, *vouched);
  } catch (const std::exception&) {
    // The shard now holds nothing; its files are read in full.
    leanUnusable_.push_back(cache_file::unusableNote("lean shard " + std::to_string(number), kEntryNotWhole));
    return std::nullopt;
  }
}

void VerifiedCache::adoptLeanShards(LeanShardsAhead& ahead) {
  if (size() == 0) return;
  for (std::uint32_t number = 0; number < kLeanShards; ++number) {
    LeanShardsAhead::Shard& read = ahead.shards_[number];
    LeanShard& shard = leanShards_[number];
    if (!read.read || shard.stored) continue;
    shard.stored = std::move(read.entries);
    if (read.note) leanUnusable_.push_back(std::move(*read.note));
  }
}

std::shared_ptr<VerifiedCache::StoredLeanShard> VerifiedCache::readLeanShard(FileSystem& files,
                                                                             std::uint32_t shard) {
  std::optional<std::string> note;
  std::shared_ptr<StoredLeanShard> entries = readLeanShardOf(files, cacheDirectory_, vaultId_, shard, note);
  if (note) leanUnusable_.push_back(std::move(*note));
  return entries;
}

std::shared_ptr<VerifiedCache::StoredLeanShard> VerifiedCache::readLeanShardOf(
    FileSystem& files, const std::string& cacheDirectory, std::string_view vaultId, std::uint32_t shard,
    std::optional<std::string>& note) {
  cache_file::Read read = cache_file::read(files, leanShardFileIn(cacheDirectory, shard), kLeanKind);
  std::string reason = read.reason;
  std::shared_ptr<StoredLeanShard> entries;
  if (read.outcome == cache_file::Read::Outcome::read) {
    try {
      entries = std::make_shared<StoredLeanShard>(std::move(read.bytes), read.payloadOffset, vaultId, shard);
    } catch (const std::exception&) {
      entries.reset();
    }
    if (!entries || entries->size() == 0) reason = "other vault, shard or format";
  }
  if (!entries) entries = std::make_shared<StoredLeanShard>();
  if (read.outcome != cache_file::Read::Outcome::absent && entries->size() == 0)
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
    shard.entries.reset();
    shard.note.reset();
  }
  return true;
}

JsonObject VerifiedCache::parseLeanShard(std::string_view payload, std::string_view vaultId,
                                         std::uint32_t shard) {
  try {
    return StoredLeanShard(std::string(payload), 0, vaultId, shard).wholeEntries();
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
  JsonObject stored = readLeanShard(files, number)->wholeEntries();
  leanUnusable_.resize(reported);
  const LeanShard& shard = leanShards_[number];
  for (const auto& member : shard.fresh)
    stored.set(member.first, Json());
  // Entries remembered encoded are decoded as their shard is written, one
  // entry at a time: each is encoded and dropped before the next is decoded,
  // so that neither the cache nor the shard being written ever holds them
  // as trees beside the bytes the graph keeps.
  binary_value::Composer composer(binary_value::Composer::Texts::copied);
  composer.beginMap(5);
  composer.key("formatVersion");
  composer.integer(kLeanFormatVersion);
  composer.key("vaultId");
  composer.text(vaultId_);
  composer.key("shard");
  composer.integer(number);
  composer.key("shards");
  composer.integer(kLeanShards);
  composer.key("entries");
  composer.beginMap(stored.size());
  for (const auto& [key, entry] : stored) {
    composer.key(key);
    composer.value(compactLean(entry.isNull() ? freshEntry(shard, key) : entry));
  }
  composer.end();
  composer.end();
  stored.clear();
  const std::string bytes = composer.finish();
  cache_file::write(files, leanShardFile(number), kLeanKind, bytes, temporarySuffix());
}

}  // namespace vardle::verified_cache
