#include "cache/verified_cache.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::verified_cache {
namespace {

constexpr char kTransactions[] = "transactions";
constexpr char kUnreadableOwnBytes[] = "Verified cache cannot read the entries it wrote";

// True when the entry's "transactions" list holds the id.
bool listsTransaction(const Json& entry, std::string_view transactionId) {
  const Json& ids = entry[kTransactions];
  if (!ids.isArray()) return false;
  return std::any_of(ids.asArray().begin(), ids.asArray().end(),
                     [&](const Json& id) { return id.isString() && id.asString() == transactionId; });
}

}  // namespace

// The entries of a loaded file, read where they lie: the entries of the
// file's "entries" map that are maps (a repeated key keeping its last value
// at its first place), in stored order, each with what `recorded` asks of
// it. An entry recorded anew takes its value in place; a forgotten one stops
// standing. Only what was changed is ever a value.
class VerifiedCache::StoredEntries {
 public:
  using Node = binary_value::CheckedView::Node;

  struct Entry {
    std::string_view key;
    std::string_view hashes;
    std::int64_t size = 0;
    std::int64_t modified = 0;
    // Size and time are integers and the hashes a text.
    bool sound = false;
    // False for a key whose last value is no map.
    bool present = false;
    // Forgotten since it was loaded.
    bool erased = false;
    // Recorded anew in its place (`replacements` holds the entry).
    bool replaced = false;
    // The stored value.
    std::optional<Node> value;

    bool standing() const noexcept { return present && !erased; }
  };

  // Throws what decoding the payload throws.
  StoredEntries(FileBytes bytes, std::size_t payloadOffset)
      : bytes_(std::move(bytes)), payloadOffset_(payloadOffset), view_(payload()) {}

  // False when the payload is not one of this vault's caches in the
  // current format; else takes its entries and owners fingerprint.
  bool take(std::string_view vaultId, std::optional<std::string>& ownersFingerprint) {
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
    reserve(entries->count());
    entries->forEachMember([this](std::string_view key, Node value) { add(key, value); });
    return true;
  }

  // The standing entry of the key; null for none.
  const Entry* find(std::string_view key) const {
    const std::uint32_t index = indexOf(key);
    return index != kEmpty ? &entries_[index] : nullptr;
  }

  // `find` for keys asked for in the order they were stored, as an open
  // lists its files: the entry after the one found last is tried before the
  // slots. Not while another thread calls `find`.
  const Entry* findInTurn(std::string_view key) {
    if (next_ < entries_.size() && entries_[next_].key == key) {
      const Entry& entry = entries_[next_++];
      return entry.standing() ? &entry : nullptr;
    }
    const std::uint32_t index = indexOf(key);
    if (index == kEmpty) return nullptr;
    next_ = index + 1;
    return &entries_[index];
  }

  // The entry recorded anew in the place of a standing one; null for none.
  const Json* replacement(const Entry& entry) const {
    if (!entry.replaced) return nullptr;
    return &replacements_.at(static_cast<std::uint32_t>(&entry - entries_.data()));
  }

  // Records the entry in the place of the key's standing entry, which must
  // be there (`find`).
  void replace(std::string_view key, Json entry) {
    const std::uint32_t index = indexOf(key);
    entries_[index].replaced = true;
    replacements_.insert_or_assign(index, std::move(entry));
  }

  // Every standing entry that lists the transaction stops standing; `erased`
  // gets each one's key.
  template <typename Erased>
  void forget(std::string_view transactionId, Erased erased) {
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
      Entry& entry = entries_[index];
      if (!entry.standing() || !lists(entry, transactionId)) continue;
      eraseAt(index);
      erased(entry.key);
    }
  }

  // The key's standing entry stops standing.
  void erase(std::string_view key) {
    const std::uint32_t index = indexOf(key);
    if (index != kEmpty) eraseAt(index);
  }

  // Writes the standing entries, in stored order, as members of the map
  // being composed.
  void write(binary_value::Composer& composer) const {
    for (const Entry& entry : entries_) {
      if (!entry.standing()) continue;
      composer.key(entry.key);
      if (const Json* recordedAnew = replacement(entry))
        composer.value(*recordedAnew);
      else
        composer.value(*entry.value);
    }
  }

  std::size_t size() const noexcept { return standing_; }

  // The payload the entries lie in.
  std::string_view payload() const noexcept { return bytes_.view().substr(payloadOffset_); }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  void eraseAt(std::uint32_t index) {
    Entry& entry = entries_[index];
    entry.erased = true;
    entry.replaced = false;
    replacements_.erase(index);
    --standing_;
  }
  static std::size_t hashOf(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
  std::size_t mask() const noexcept { return slots_.size() - 1; }

  std::uint32_t indexOf(std::string_view key) const {
    if (slots_.empty()) return kEmpty;
    for (std::size_t slot = hashOf(key) & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t index = slots_[slot];
      if (index == kEmpty) return kEmpty;
      if (entries_[index].key == key) return entries_[index].standing() ? index : kEmpty;
    }
  }

  // Whether the entry's (last) "transactions" member lists the id.
  bool lists(const Entry& entry, std::string_view transactionId) const {
    if (const Json* recordedAnew = replacement(entry)) return listsTransaction(*recordedAnew, transactionId);
    std::optional<Node> ids;
    entry.value->forEachMember([&ids](std::string_view member, Node value) {
      if (member == kTransactions) ids = value;
    });
    bool found = false;
    if (ids)
      ids->forEachItem([&](Node id) {
        found = found || (id.kind() == JsonKind::String && id.asString() == transactionId);
      });
    return found;
  }

  void add(std::string_view key, Node value) {
    Entry read{.key = key};
    if (value.kind() == JsonKind::Object) {
      read.present = true;
      read.value = value;
      bool size = false, modified = false, hashes = false;
      value.forEachMember([&](std::string_view member, Node field) {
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
      standing_ -= entry.present ? 1 : 0;
      standing_ += read.present ? 1 : 0;
      entry = read;
      return;
    }
    slots_[slot] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(read);
    standing_ += read.present ? 1 : 0;
  }

  // Room for `count` entries, so that taking them neither moves the
  // entries nor grows the slots.
  void reserve(std::size_t count) {
    entries_.reserve(count);
    std::size_t slots = 64;
    while (slots < count * 2 + 2)
      slots *= 2;
    if (slots > slots_.size()) grow(slots);
  }

  void grow() { grow(std::max<std::size_t>(64, slots_.size() * 2)); }
  void grow(std::size_t size) {
    std::vector<std::uint32_t> slots(size, kEmpty);
    slots_.swap(slots);
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
      std::size_t slot = hashOf(entries_[index].key) & mask();
      while (slots_[slot] != kEmpty)
        slot = (slot + 1) & mask();
      slots_[slot] = index;
    }
  }

  const FileBytes bytes_;
  const std::size_t payloadOffset_;
  const binary_value::CheckedView view_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;
  std::unordered_map<std::uint32_t, Json> replacements_;
  std::size_t standing_ = 0;
  // The entry after the one `findInTurn` found last.
  std::size_t next_ = 0;
};

// The payload laid out from the lessons and the entries held so far, which
// it views and so keeps. Once the payload is written its layout goes
// (`laid` then empty, `written` set): joining it composes it again from the
// parts it was laid out from.
struct VerifiedCache::LaidOutEntries {
  std::vector<Lessons::File> lessons;
  std::deque<std::string> made;
  std::unique_ptr<StoredEntries> stored;
  JsonObject entries;
  binary_value::Composer::LaidOut laid;
  bool written = false;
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

namespace {

using File = VerifiedCache::Lessons::File;

// The transactions a checked file taught, as many as it holds.
std::size_t countOf(const File& file) noexcept { return file.encoded ? 1 : file.transactions.size(); }
const Json& idOf(const File& file, std::size_t index) {
  return file.encoded ? file.encoded->id() : file.transactions[index]["transactionId"];
}
const Json& hashOf(const File& file, std::size_t index) {
  return file.encoded ? file.encoded->hash() : file.transactions[index]["transactionHash"];
}
// The file's transactions as `rememberPack` takes them, moved out of it: a
// record's id and hash as a tree of their own.
std::vector<Json> treesOf(File& file) {
  if (!file.encoded) return std::move(file.transactions);
  std::vector<Json> trees;
  trees.push_back(Json::object({{"transactionId", idOf(file, 0)}, {"transactionHash", hashOf(file, 0)}}));
  return trees;
}

// The lean forms the checked files teach, as lessons of their own ahead of
// the others, for a taking in that lets the checked files go first.
void setLeanApart(VerifiedCache::Lessons& lessons) {
  const std::size_t derived = leanOfChecked(lessons.checked);
  if (derived == 0) return;
  std::vector<VerifiedCache::Lessons::Encoded> encoded;
  encoded.reserve(derived + lessons.leanEncoded.size());
  for (File& file : lessons.checked)
    if (std::exchange(file.lean, false)) encoded.push_back({file.key, file.status, file.encoded});
  std::move(lessons.leanEncoded.begin(), lessons.leanEncoded.end(), std::back_inserter(encoded));
  lessons.leanEncoded = std::move(encoded);
}

}  // namespace

std::size_t leanOfChecked(std::span<const VerifiedCache::Lessons::File> files) noexcept {
  return static_cast<std::size_t>(std::count_if(
      files.begin(), files.end(), [](const VerifiedCache::Lessons::File& file) { return file.lean; }));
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
    const Base base{read.payload().size(), read.checksum};
    auto stored = std::make_unique<StoredEntries>(std::move(read.bytes), payloadOffset);
    std::optional<std::string> owners;
    if (!stored->take(cache->vaultId_, owners)) {
      unusable("other vault or format");
      return cache;
    }
    cache->stored_ = std::move(stored);
    cache->ownersFingerprint_ = std::move(owners);
    cache->base_ = base;
  } catch (const std::exception& error) {
    unusable(error.what());
    return cache;
  }
  cache->applyJournal(files);
  return cache;
}

namespace {

// The journal's value when it is one of this vault's journals in the current
// format that continues the base; none otherwise.
std::optional<Json> journalOver(const cache_file::Read& read, std::string_view vaultId,
                                std::uint64_t baseLength, std::uint32_t baseChecksum) {
  if (read.outcome != cache_file::Read::Outcome::read) return std::nullopt;
  Json value = binary_value::decodeBinaryValue(read.payload());
  if (!value.isObject()) return std::nullopt;
  const Json& version = value["formatVersion"];
  const Json& id = value["vaultId"];
  const Json& length = value["baseLength"];
  const Json& checksum = value["baseChecksum"];
  const Json& owners = value["ownersFingerprint"];
  if (!version.isInt() || version.asInt() != kJournalFormatVersion) return std::nullopt;
  if (!id.isString() || id.asString() != vaultId) return std::nullopt;
  if (!length.isInt() || length.asInt() < 0 || static_cast<std::uint64_t>(length.asInt()) != baseLength)
    return std::nullopt;
  if (!checksum.isInt() || checksum.asInt() != static_cast<std::int64_t>(baseChecksum)) return std::nullopt;
  if (!value["changes"].isArray() || !(owners.isNull() || owners.isString())) return std::nullopt;
  for (const Json& change : value["changes"].asArray()) {
    if (!change.isArray() || change.asArray().size() != 2) return std::nullopt;
    const Json& key = change[std::size_t{0}];
    const Json& entry = change[std::size_t{1}];
    if (!key.isString() || !(entry.isNull() || entry.isObject())) return std::nullopt;
  }
  return value;
}

}  // namespace

void VerifiedCache::noteChange(std::string_view key, Json entry) {
  // Past the limit the save writes the whole file, which needs no journal.
  if (journal_.size() > kJournalLimit) return;
  journal_.emplace_back(key, std::move(entry));
}

void VerifiedCache::applyJournal(FileSystem& files) {
  std::optional<Json> journal;
  try {
    journal = journalOver(cache_file::read(files, journalFile(), kJournalKind), vaultId_, base_->length,
                          base_->checksum);
  } catch (const std::exception&) {
    // A journal that cannot be decoded continues nothing.
  }
  if (!journal) return;
  for (const Json& change : (*journal)["changes"].asArray()) {
    const std::string& key = change[std::size_t{0}].asString();
    const Json& entry = change[std::size_t{1}];
    if (entry.isNull())
      eraseEntry(key);
    else
      setEntry(key, entry);
    noteChange(key, entry);
  }
  const Json& owners = (*journal)["ownersFingerprint"];
  if (owners.isString())
    ownersFingerprint_ = owners.asString();
  else
    ownersFingerprint_.reset();
}

VerifiedCache::VerifiedCache(std::string cacheDirectory, std::string vaultId,
                             std::shared_ptr<const worker::Clock> clock)
    : cacheDirectory_(std::move(cacheDirectory)),
      vaultId_(std::move(vaultId)),
      clock_(clock ? std::move(clock) : worker::systemClock()) {}

VerifiedCache::~VerifiedCache() = default;

std::size_t VerifiedCache::size() const noexcept {
  if (unindexed_.load(std::memory_order_acquire)) return composedEntries_;
  return (stored_ ? stored_->size() : 0) + entries_.size();
}

VerifiedCache::StoredEntries* VerifiedCache::stored() const {
  if (unindexed_.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(indexing_);
    if (unindexed_.load(std::memory_order_relaxed)) {
      // Joined once asked for, and what it was laid out from let go of.
      auto stored = std::make_unique<StoredEntries>(FileBytes(joinedLaidOut()), 0);
      laidOut_.reset();
      std::optional<std::string> owners;
      if (!stored->take(vaultId_, owners)) throw StateError(kUnreadableOwnBytes);
      stored_ = std::move(stored);
      unindexed_.store(false, std::memory_order_release);
    }
  }
  return stored_.get();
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

std::string VerifiedCache::journalFile() const { return inCacheFolder(kJournalFileName); }

std::string VerifiedCache::temporarySuffix() const { return "." + std::to_string(nowMicros()) + ".tmp"; }

std::optional<VerifiedCache::Recorded> VerifiedCache::recorded(std::string_view key) const {
  return recordedAt(key, false);
}

std::optional<VerifiedCache::Recorded> VerifiedCache::recordedAt(std::string_view key, bool inTurn) const {
  return recordedIn(this->stored(), entries_, key, inTurn);
}

std::optional<VerifiedCache::Recorded> VerifiedCache::recordedIn(StoredEntries* entries,
                                                                 const JsonObject& recorded,
                                                                 std::string_view key, bool inTurn) {
  const Json* entry = nullptr;
  const StoredEntries::Entry* stored = !entries ? nullptr
                                       : inTurn ? entries->findInTurn(key)
                                                : entries->find(key);
  if (stored != nullptr) {
    entry = entries->replacement(*stored);
    if (entry == nullptr) {
      if (!stored->sound) return std::nullopt;
      return Recorded{{stored->size, stored->modified}, stored->hashes};
    }
  } else {
    entry = recorded.find(key);
  }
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
  Json entry = Json::object({{kSize, Json(static_cast<long long>(status.size))},
                             {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                             {kHashes, Json(std::move(*fingerprint))},
                             {kTransactions, Json(std::move(ids))}});
  noteChange(key, entry);
  setEntry(key, std::move(entry));
  dirty_ = true;
  unsaved_ = true;
}

// A standing stored entry is replaced in its place; any other key goes to
// `entries_`, at its place there or after every entry.
void VerifiedCache::setEntry(std::string_view key, Json entry) {
  if (StoredEntries* stored = this->stored(); stored && stored->find(key) != nullptr) {
    stored->replace(key, std::move(entry));
    return;
  }
  entries_.set(key, std::move(entry));
}

void VerifiedCache::eraseEntry(std::string_view key) {
  if (StoredEntries* stored = this->stored()) stored->erase(key);
  entries_.erase(key);
}

void VerifiedCache::forgetTransaction(std::string_view transactionId) {
  if (StoredEntries* stored = this->stored())
    stored->forget(transactionId, [this](std::string_view key) { noteChange(key, Json()); });
  std::vector<std::string> doomed;
  for (const auto& [key, entry] : entries_)
    if (listsTransaction(entry, transactionId)) doomed.push_back(key);
  for (std::string& key : doomed) {
    entries_.erase(key);
    noteChange(key, Json());
  }
  dirty_ = true;
  unsaved_ = true;
}

// Each lesson is let go of as it is taken in, so that the lessons and what
// the cache makes of them do not both stand whole.
void VerifiedCache::learn(Lessons lessons) {
  learnChecked(lessons);
  // After the verified entries: a lean entry is kept only beside one.
  learnLean(lessons, std::nullopt);
}

void VerifiedCache::learnChecked(Lessons& lessons) {
  setLeanApart(lessons);
  for (Lessons::File& file : lessons.checked) {
    Lessons::File taken = std::exchange(file, {});
    if (settledBefore(taken.status, lessons.horizon)) {
      const std::vector<Json> transactions = treesOf(taken);
      rememberPack(taken.key, taken.status, transactions);
    }
  }
  lessons.checked = {};
  for (const std::string& transactionId : lessons.forgotten)
    forgetTransaction(transactionId);
  lessons.forgotten = {};
}

void VerifiedCache::learnLater(Lessons lessons) {
  learnHeld();
  held_ = std::make_unique<Lessons>(std::move(lessons));
}

void VerifiedCache::learnHeld() {
  takeInHeldLean();
  if (!held_) return;
  const std::unique_ptr<Lessons> lessons = std::move(held_);
  learn(std::move(*lessons));
}

namespace {

// Some of a list of checked files, found by key: their places in the list,
// in key order (files of one key in list order). A first open of a large
// vault hands over a lesson per transaction file, and a table of their keys
// beside them would cost several times this one number per file while the
// window already holds the vault.
class FilesByKey {
 public:
  // The files for which `taken(index)` is true.
  template <typename Taken>
  FilesByKey(const std::vector<File>& files, Taken taken) : files_(files) {
    for (std::size_t index = 0; index < files.size(); ++index)
      if (taken(index)) places_.push_back(index);
    std::stable_sort(places_.begin(), places_.end(),
                     [&files](std::size_t a, std::size_t b) { return files[a].key < files[b].key; });
  }
  // The first rank (a place in key order) that holds `key`, or none.
  std::optional<std::size_t> rankOf(std::string_view key) const {
    const auto found = std::lower_bound(
        places_.begin(), places_.end(), key,
        [this](std::size_t place, std::string_view wanted) { return files_[place].key < wanted; });
    if (found == places_.end() || files_[*found].key != key) return std::nullopt;
    return static_cast<std::size_t>(found - places_.begin());
  }
  // The place of the file at `rank`, and of the last file of its key.
  std::size_t placeAt(std::size_t rank) const { return places_[rank]; }
  std::size_t lastPlaceOfKeyAt(std::size_t rank) const {
    const std::string_view key = files_[places_[rank]].key;
    while (rank + 1 < places_.size() && files_[places_[rank + 1]].key == key)
      ++rank;
    return places_[rank];
  }
  std::size_t size() const noexcept { return places_.size(); }

 private:
  const std::vector<File>& files_;
  std::vector<std::size_t> places_;
};

// Whether the cache records a checked file (`put`): settled before the
// horizon, and each transaction with a string hash and id.
bool recordsChecked(const VerifiedCache::Lessons::File& file, std::int64_t horizon) {
  if (!settledBefore(file.status, horizon) || countOf(file) == 0) return false;
  for (std::size_t index = 0; index < countOf(file); ++index)
    if (!hashOf(file, index).isString() || !idOf(file, index).isString()) return false;
  return true;
}

}  // namespace

std::vector<VerifiedCache::Lessons::File> VerifiedCache::takeHeldForSave() {
  if (!held_) return {};
  Lessons& lessons = *held_;
  std::vector<Lessons::File> appended;
  std::size_t recorded = 0;
  for (const Lessons::File& file : lessons.checked)
    recorded += recordsChecked(file, lessons.horizon) ? 1 : 0;
  // Written whole (no file to continue, or more changes than a journal
  // holds): the lessons of keys held nowhere yet go straight into the file.
  if (recorded > 0 && (!base_ || journal_.size() + recorded > kJournalLimit)) {
    std::unordered_set<std::string_view> forgotten(lessons.forgotten.begin(), lessons.forgotten.end());
    const auto listsForgotten = [&forgotten](const Lessons::File& file) {
      for (std::size_t index = 0; index < countOf(file); ++index)
        if (forgotten.contains(std::string_view(idOf(file, index).asString()))) return true;
      return false;
    };
    // A key taught twice keeps its first place and its last entry, as
    // recording it twice does.
    std::vector<std::size_t> order;
    std::vector<bool> written(lessons.checked.size(), false);
    {
      const FilesByKey unheld(lessons.checked, [&](std::size_t index) {
        const Lessons::File& file = lessons.checked[index];
        return recordsChecked(file, lessons.horizon) &&
               !((stored() && stored_->find(file.key) != nullptr) || entries_.contains(file.key));
      });
      // Every lesson of those keys is written from here, none recorded;
      // each key in the order of its first lesson.
      std::vector<bool> placed(unheld.size(), false);
      order.reserve(unheld.size());
      for (std::size_t index = 0; index < lessons.checked.size(); ++index) {
        const std::optional<std::size_t> rank = unheld.rankOf(lessons.checked[index].key);
        if (!rank) continue;
        written[index] = true;
        if (!placed[*rank]) {
          placed[*rank] = true;
          order.push_back(unheld.lastPlaceOfKeyAt(*rank));
        }
      }
    }
    if (!order.empty()) {
      dirty_ = true;
      unsaved_ = true;
    }
    // Forgetting comes after recording: an entry listing a forgotten
    // transaction does not stand.
    bool everyOneInPlace = order.size() == lessons.checked.size();
    for (std::size_t index = 0; everyOneInPlace && index < order.size(); ++index)
      everyOneInPlace = order[index] == index;
    // Lean forms taught by the checked files stay with them only for many
    // of them written from the list itself (the save hands them on).
    const std::size_t lean =
        lessons.lean.size() + lessons.leanEncoded.size() + leanOfChecked(lessons.checked);
    if (!everyOneInPlace || !forgotten.empty() || lean <= kLeanJournalLimit) setLeanApart(lessons);
    if (everyOneInPlace) {
      // Each lesson its key's only one, in list order (a first open): the
      // list itself is what is written, never copied beside itself.
      std::erase_if(lessons.checked, listsForgotten);
      appended = std::move(lessons.checked);
      lessons.checked = {};
    } else {
      appended.reserve(order.size());
      for (const std::size_t index : order) {
        Lessons::File& file = lessons.checked[index];
        if (!listsForgotten(file)) appended.push_back(std::move(file));
      }
      std::vector<Lessons::File> rest;
      for (std::size_t index = 0; index < lessons.checked.size(); ++index)
        if (!written[index]) rest.push_back(std::move(lessons.checked[index]));
      lessons.checked = std::move(rest);
    }
  }
  learnChecked(lessons);
  return appended;
}

void VerifiedCache::setOwnersFingerprint(std::string fingerprint) {
  ownersFingerprint_ = std::move(fingerprint);
  dirty_ = true;
  unsaved_ = true;
}

// Both files end with the owners fingerprint.
void VerifiedCache::endWithOwners(binary_value::Composer& composer, std::deque<std::string>* made) const {
  composer.key("ownersFingerprint");
  if (ownersFingerprint_ && made != nullptr)
    composer.text(made->emplace_back(*ownersFingerprint_));
  else if (ownersFingerprint_)
    composer.text(*ownersFingerprint_);
  else
    composer.null();
  composer.end();
}

std::string VerifiedCache::finishWithOwners(binary_value::Composer& composer) const {
  endWithOwners(composer);
  return composer.finish();
}

// The stored entries still standing are copied from the file's bytes, not
// built; the bytes are those of encoding the whole cache as values.
std::string VerifiedCache::serialize() const {
  binary_value::Composer composer;
  composeWith(composer, {this->stored(), entries_}, {}, nullptr);
  return composer.finish();
}

namespace {

// Room for what `composeWith` writes, so that its bytes are made in one
// buffer: the stored payload as it lies (with room for wider indices), the
// entries recorded anew, and each appended lesson counted as it is written,
// with every text taken as new.
void reserveFor(binary_value::Composer& composer, std::size_t storedBytes, std::size_t storedEntries,
                const JsonObject& recorded, std::span<const VerifiedCache::Lessons::File> appended,
                std::size_t headerBytes) {
  using binary_value::varintSize;
  const auto textBytes = [](std::string_view text) { return varintSize(text.size()) + text.size(); };
  constexpr std::size_t kEntryMembers = 4;
  std::size_t texts = 16 + storedEntries * 3;
  std::size_t bytes = headerBytes + storedBytes + storedEntries * 8;
  std::size_t references = 0;
  for (const auto& [key, entry] : recorded) {
    const std::size_t ids = entry["transactions"].isArray() ? entry["transactions"].size() : 0;
    texts += 2 + ids;
    bytes += textBytes(key) + 48 + (entry["hashes"].isString() ? textBytes(entry["hashes"].asString()) : 0);
    for (std::size_t i = 0; i < ids; ++i) {
      const Json& id = entry["transactions"][i];
      bytes += 3 + (id.isString() ? textBytes(id.asString()) : 16);
    }
    references += 2 + kEntryMembers + ids;
  }
  for (const VerifiedCache::Lessons::File& file : appended) {
    const std::size_t ids = countOf(file);
    texts += 2 + ids;
    bytes += textBytes(file.key);
    std::size_t fingerprint = ids > 0 ? ids - 1 : 0;
    for (std::size_t index = 0; index < ids; ++index) {
      fingerprint += hashOf(file, index).asString().size();
      bytes += textBytes(idOf(file, index).asString()) + 1;
    }
    bytes += varintSize(fingerprint) + fingerprint;
    // The map and its integers, the hashes' tag and the list's.
    bytes += 2 + 1 + varintSize(binary_value::zigZag(file.status.size)) + 1 +
             varintSize(binary_value::zigZag(file.status.modifiedMicros)) + 1 + 1 + varintSize(ids);
    references += 2 + kEntryMembers + ids;
  }
  composer.reserve(texts, bytes + references * varintSize(texts));
}

}  // namespace

binary_value::Composer::LaidOut VerifiedCache::layOutWith(std::span<const Lessons::File> appended,
                                                          std::deque<std::string>& made) const {
  binary_value::Composer composer(binary_value::Composer::TextsWhereTheyLie{});
  composeWith(composer, {this->stored(), entries_}, appended, &made);
  return composer.finishLaidOut();
}

void VerifiedCache::composeWith(binary_value::Composer& composer, const HeldEntries& held,
                                std::span<const Lessons::File> appended,
                                std::deque<std::string>* made) const {
  const StoredEntries* stored = held.stored;
  const JsonObject& entries = held.entries;
  reserveFor(composer, stored ? stored->payload().size() : 0, stored ? stored->size() : 0, entries, appended,
             64 + vaultId_.size() + (ownersFingerprint_ ? ownersFingerprint_->size() : 0));
  composer.beginMap(4);
  composer.key("formatVersion");
  composer.integer(kFormatVersion);
  composer.key("vaultId");
  composer.text(vaultId_);
  composer.key("entries");
  composer.beginMap((stored ? stored->size() : 0) + entries.size() + appended.size());
  if (stored) stored->write(composer);
  for (const auto& [key, entry] : entries) {
    composer.key(key);
    composer.value(entry);
  }
  // Each as `put` would record it; laid out where the texts lie, a pack's
  // fingerprint is kept in `made`.
  for (const Lessons::File& file : appended) {
    composer.key(file.key);
    composer.beginMap(4);
    composer.key(kSize);
    composer.integer(file.status.size);
    composer.key(kModified);
    composer.integer(file.status.modifiedMicros);
    composer.key(kHashes);
    if (countOf(file) == 1)
      composer.text(hashOf(file, 0).asString());
    else if (made != nullptr)
      composer.text(made->emplace_back(fingerprintOf(file.transactions).value_or(std::string())));
    else
      composer.text(fingerprintOf(file.transactions).value_or(std::string()));
    composer.key(kTransactions);
    composer.beginList(countOf(file));
    for (std::size_t index = 0; index < countOf(file); ++index)
      composer.text(idOf(file, index).asString());
    composer.end();
    composer.end();
  }
  composer.end();
  endWithOwners(composer, made);
}

void VerifiedCache::DropLaidOut::operator()(LaidOutEntries* laidOut) const noexcept { delete laidOut; }

void VerifiedCache::holdLaidOut(std::vector<Lessons::File> appended, std::size_t entries) {
  PendingLaidOut laidOut(new LaidOutEntries);
  laidOut->lessons = std::move(appended);
  laidOut->laid = layOutWith(laidOut->lessons, laidOut->made);
  laidOut->stored = std::move(stored_);
  laidOut->entries = std::move(entries_);
  stored_.reset();
  entries_ = JsonObject();
  laidOut_ = std::move(laidOut);
  composedEntries_ = entries;
  unindexed_.store(true, std::memory_order_release);
}

const VerifiedCache::LaidOutEntries* VerifiedCache::laidOut() const {
  return unindexed_.load(std::memory_order_acquire) ? laidOut_.get() : nullptr;
}

std::string VerifiedCache::joinedLaidOut() const {
  const LaidOutEntries& laidOut = *laidOut_;
  if (!laidOut.written) return laidOut.laid.joined();
  // The same walk as the layout's, its texts copied: the same bytes.
  binary_value::Composer composer;
  composeWith(composer, {laidOut.stored.get(), laidOut.entries}, laidOut.lessons, nullptr);
  return composer.finish();
}

void VerifiedCache::writeLaidOut(FileSystem& files) {
  const binary_value::Composer::LaidOut& laid = laidOut_->laid;
  // Written from where the parts lie, never joined for it.
  writeWhole(files, [&laid](const std::function<void(std::string_view)>& piece) { laid.emit(piece); });
  // The layout (a view per text and the value's tree) is as large as a
  // tenth of the file: it goes before the lean shards are written.
  laidOut_->laid = binary_value::Composer::LaidOut();
  laidOut_->written = true;
}

void VerifiedCache::writeWhole(FileSystem& files, const durable_file::Pieces& payload) {
  // A journal left over a file written before this one continues nothing
  // (it names the file it continues).
  base_.reset();
  try {
    directory_durability::createDirectoryDurably(files, cacheDirectory_);
    cache_file::write(files, file(), kFileKind, payload, temporarySuffix());
    binary_value::PieceChecksum checksum;
    std::size_t size = 0;
    payload([&checksum, &size](std::string_view piece) {
      checksum.add(piece);
      size += piece.size();
    });
    base_ = Base{size, checksum.value()};
    journal_.clear();
    files.remove(journalFile());
    files.remove(inCacheFolder(kEarlierFileName));
    unsaved_ = false;
  } catch (const FileSystemError&) {
    // Not persisted: the next open in a new process checks the files again,
    // and the next save writes the whole file.
    base_.reset();
  }
}

// The changes since the base was written, and the owners fingerprint.
std::string VerifiedCache::journalPayload() const {
  binary_value::Composer composer;
  composer.beginMap(6);
  composer.key("formatVersion");
  composer.integer(kJournalFormatVersion);
  composer.key("vaultId");
  composer.text(vaultId_);
  composer.key("baseLength");
  composer.integer(static_cast<std::int64_t>(base_->length));
  composer.key("baseChecksum");
  composer.integer(static_cast<std::int64_t>(base_->checksum));
  composer.key("changes");
  composer.beginList(journal_.size());
  for (const auto& [key, entry] : journal_) {
    composer.beginList(2);
    composer.text(key);
    composer.value(entry);
    composer.end();
  }
  composer.end();
  return finishWithOwners(composer);
}

void VerifiedCache::save(FileSystem& files) {
  std::vector<Lessons::File> appended = takeHeldForSave();
  // Lessons written straight into the file: the cache holds their entries
  // as the bytes laid out for it from now on (made whole once asked for),
  // whether or not the file can be written.
  const bool composed = !appended.empty();
  if (composed) {
    const bool manyLean =
        held_ && held_->lean.size() + held_->leanEncoded.size() + leanOfChecked(appended) > kLeanJournalLimit;
    const std::size_t entries = size() + appended.size();
    holdLaidOut(std::move(appended), entries);
    // The file is written first, and its layout let go of, so that the
    // layout and what writing the shards takes never stand at once. A cut
    // between leaves verified entries without their lean forms, whose files
    // are then read in full.
    writeLaidOut(files);
    // Many lean lessons are placed by the entries just written and those
    // held before, without asking for the entries.
    const LaidOutEntries& laidOut = *laidOut_;
    const std::vector<Lessons::File>& written = laidOut.lessons;
    {
      const FilesByKey byKey(written,
                             [&](std::size_t index) { return manyLean && countOf(written[index]) == 1; });
      holdLeanLessons(
          [&laidOut, &byKey, &written](std::string_view key) -> std::optional<std::string_view> {
            if (const std::optional<std::size_t> rank = byKey.rankOf(key))
              return std::string_view(hashOf(written[byKey.placeAt(*rank)], 0).asString());
            const std::optional<Recorded> verified =
                recordedIn(laidOut.stored.get(), laidOut.entries, key, false);
            return verified ? std::optional(verified->hashes) : std::nullopt;
          },
          written);
    }
    // Those lean forms go into their shards now, each shard's taken in as
    // it is written.
    if (heldLean_) saveLean(files);
  }
  // After the verified entries, which they need beside them; many wait for
  // `saveLean`.
  learnHeldBesideEntries();
  // A file composed from lessons was written above, or could not be.
  if (composed || !dirty_ || !unsaved_) return;
  if (!base_ || journal_.size() > kJournalLimit) {
    // A payload laid out by an earlier save may hold an owners fingerprint
    // since replaced: the file is composed anew.
    const std::string serialized = serialize();
    writeWhole(files,
               [&serialized](const std::function<void(std::string_view)>& piece) { piece(serialized); });
    return;
  }
  try {
    directory_durability::createDirectoryDurably(files, cacheDirectory_);
    cache_file::write(files, journalFile(), kJournalKind, journalPayload(), temporarySuffix());
    unsaved_ = false;
  } catch (const FileSystemError&) {
    // Not persisted: the next save writes the whole file.
    base_.reset();
  }
}

}  // namespace vardle::verified_cache
