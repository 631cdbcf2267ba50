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

// The entries of a loaded file, read where they lie: the same entries
// `parse` takes from the decoded file (maps only, a repeated key keeping its
// last value at its first place), each with what `recorded` asks of it.
class VerifiedCache::StoredEntries {
 public:
  struct Entry {
    std::string_view key;
    std::string_view hashes;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    // Size and time are integers and the hashes a text.
    bool sound = false;
    // False for a key whose last value is no map.
    bool present = false;
  };

  // Throws what decoding the payload throws.
  StoredEntries(std::string bytes, std::size_t payloadOffset)
      : bytes_(std::move(bytes)), payloadOffset_(payloadOffset), view_(payload()) {}

  // False when the payload is not one of this vault's caches in the
  // current format; else takes its entries and owners fingerprint.
  bool take(std::string_view vaultId, std::optional<std::string>& ownersFingerprint) {
    using Node = binary_value::CheckedView::Node;
    const Node root = view_.root();
    if (root.kind() != JsonKind::Object) return false;
    std::optional<Node> version, id, entries, owners;
    root.forEachMember([&](std::string_view key, Node value) {
      if (key == "formatVersion") version = value;
      if (key == "vaultId") id = value;
      if (key == "entries") entries = value;
      if (key == "ownersFingerprint") owners = value;
    });
    if (!version || version->kind() != JsonKind::Int || version->asInt() != kFormatVersion) return false;
    if (!id || id->kind() != JsonKind::String || id->asString() != vaultId) return false;
    if (!entries || entries->kind() != JsonKind::Object) return false;
    if (owners && owners->kind() != JsonKind::Null) {
      if (owners->kind() != JsonKind::String) return false;
      ownersFingerprint = std::string(owners->asString());
    }
    entries->forEachMember([this](std::string_view key, Node value) { add(key, value); });
    return true;
  }

  const Entry* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t slot = hashOf(key) & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t index = slots_[slot];
      if (index == kEmpty) return nullptr;
      const Entry& entry = entries_[index];
      if (entry.key == key) return entry.present ? &entry : nullptr;
    }
  }

  std::size_t size() const noexcept { return present_; }
  std::string_view payload() const noexcept { return std::string_view(bytes_).substr(payloadOffset_); }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  static std::size_t hashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
  std::size_t mask() const noexcept { return slots_.size() - 1; }

  void add(std::string_view key, binary_value::CheckedView::Node value) {
    Entry read{.key = key};
    if (value.kind() == JsonKind::Object) {
      read.present = true;
      bool size = false, modified = false, hashes = false;
      value.forEachMember([&](std::string_view member, binary_value::CheckedView::Node field) {
        if (member == kSize) {
          size = field.kind() == JsonKind::Int;
          if (size) read.size = field.asInt();
        } else if (member == kModified) {
          modified = field.kind() == JsonKind::Int;
          if (modified) read.modified = field.asInt();
        } else if (member == kHashes) {
          hashes = field.kind() == JsonKind::String;
          if (hashes) read.hashes = field.asString();
        }
      });
      read.sound = size && modified && hashes;
    }
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t slot = hashOf(key) & mask();
    for (; slots_[slot] != kEmpty; slot = (slot + 1) & mask()) {
      Entry& entry = entries_[slots_[slot]];
      if (entry.key != key) continue;
      present_ -= entry.present ? 1 : 0;
      present_ += read.present ? 1 : 0;
      entry = read;
      return;
    }
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(read);
    present_ += read.present ? 1 : 0;
  }

  void grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
    slots_.swap(slots);
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
      std::size_t slot = hashOf(entries_[index].key) & mask();
      while (slots_[slot] != kEmpty)
        slot = (slot + 1) & mask();
      slots_[slot] = index;
    }
  }

  const std::string bytes_;
  const std::size_t payloadOffset_;
  const binary_value::CheckedView view_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
  std::size_t present_ = 0;
};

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
    cache_file::Read read = cache_file::read(files, cache->file(), kFileKind);
    if (read.outcome == cache_file::Read::Outcome::absent) return cache;
    if (read.outcome == cache_file::Read::Outcome::unusable) {
      unusable(read.reason);
      return cache;
    }
    // Read in place: the entries are decoded only once the cache changes.
    const std::size_t payloadOffset = read.payloadOffset;
    auto stored = std::make_unique<StoredEntries>(std::move(read.bytes), payloadOffset);
    std::optional<std::string> owners;
    if (!stored->take(cache->vaultId_, owners)) {
      unusable("other vault or format");
      return cache;
    }
    cache->stored_ = std::move(stored);
    cache->ownersFingerprint_ = std::move(owners);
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

VerifiedCache::~VerifiedCache() = default;

std::size_t VerifiedCache::size() const noexcept { return stored_ ? stored_->size() : entries_.size(); }

JsonObject VerifiedCache::decodedStoredEntries() const {
  if (!stored_) return JsonObject();
  // The payload passed these very checks when it was loaded.
  std::optional<Parsed> parsed = parse(binary_value::decodeCheckedBinaryValue(stored_->payload()), vaultId_);
  return parsed ? std::move(parsed->entries) : JsonObject();
}

void VerifiedCache::materialize() {
  if (!stored_) return;
  entries_ = decodedStoredEntries();
  stored_.reset();
}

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
  if (stored_) {
    const StoredEntries::Entry* entry = stored_->find(key);
    if (entry == nullptr || !entry->sound) return std::nullopt;
    return Recorded{{entry->size, entry->modified}, entry->hashes};
  }
  const Json* entry = entries_.find(key);
  if (entry == nullptr) return std::nullopt;
  const Json& size = (*entry)[kSize];
  const Json& modified = (*entry)[kModified];
  const Json& hashes = (*entry)[kHashes];
  if (!size.isInt() || !modified.isInt() || !hashes.isString()) return std::nullopt;
  return Recorded{{size.asInt(), modified.asInt()}, hashes.asString()};
}

std::optional<std::string_view> VerifiedCache::vouchedHashes(std::string_view key,
                                                             const FileStatus& status) const {
  const std::optional<Recorded> entry = recorded(key);
  if (!entry || entry->status != status) return std::nullopt;
  return entry->hashes;
}

bool VerifiedCache::matches(std::string_view key, const FileStatus& status, const Json& transaction) const {
  return matchesPack(key, status, std::span<const Json>(&transaction, 1));
}

bool VerifiedCache::matchesPack(std::string_view key, const FileStatus& status,
                                std::span<const Json> transactions) const {
  const std::optional<std::string> fingerprint = fingerprintOf(transactions);
  const std::optional<std::string_view> vouched = vouchedHashes(key, status);
  return fingerprint && vouched && *vouched == *fingerprint;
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
  materialize();
  entries_.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                  {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                  {kHashes, Json(std::move(*fingerprint))},
                                  {kTransactions, Json(std::move(ids))}}));
  dirty_ = true;
}

void VerifiedCache::forgetTransaction(std::string_view transactionId) {
  materialize();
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
                    {"entries", Json(stored_ ? decodedStoredEntries() : entries_)},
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
