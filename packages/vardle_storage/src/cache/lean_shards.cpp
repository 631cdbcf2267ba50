// The lean transactions of the verified cache and their shard files.

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/verified_cache.h"
#include "graph/dense_record.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/cache/binary_value.h"
#include "vardle_storage/file_system/directory_durability.h"

namespace vardle::verified_cache {
namespace {

// Member names of a shard's header and of its stored entries.
constexpr char kShardRecordForm[] = "recordForm";
constexpr char kShardEntries[] = "entries";
constexpr char kEntryTransaction[] = "tx";
constexpr char kEntryRecord[] = "record";

// Why a shard's entries stop counting when one of them cannot be made whole.
constexpr char kEntryNotWhole[] = "an entry that cannot be made whole";

// The length of the binary value that opens a shard's payload, as its
// header says (binary_value.h: 13 header bytes and the payload length);
// the whole payload when it is too short to say.
std::size_t headerLengthOf(std::string_view payload) noexcept {
  constexpr std::size_t kValueHeader = 13;
  if (payload.size() < kValueHeader) return payload.size();
  std::uint64_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>(payload[5 + static_cast<std::size_t>(i)]);
  return static_cast<std::size_t>(std::min<std::uint64_t>(payload.size(), kValueHeader + length));
}

// Revisions whose payload is nothing but one spill reference (equal key by
// key) share one payload object, so that a transaction held as a tree
// keeps a pointer per such revision rather than a map. `tx` comes straight
// from decoding and shares nothing yet.
void shareSpilledPayloads(Json& tx) {
  Json* revisions = tx.isObject() ? tx.mutableObject().findMutable("revisions") : nullptr;
  if (revisions == nullptr || !revisions->isArray() || revisions->size() < 2) return;
  const Json* shared = nullptr;
  for (Json& revision : revisions->mutableArray()) {
    if (!revision.isObject()) continue;
    const Json& payload = revision["payload"];
    const bool onlyTheReference = payload.isObject() && payload.size() == 3 && payload["kind"].isString() &&
                                  payload["kind"].asString() == "snapshot" && payload["state"].isNull() &&
                                  payload.asObject().contains("state") && payload["spill"].isObject();
    if (!onlyTheReference) continue;
    if (shared == nullptr) {
      shared = &payload;
    } else if ((*shared)["spill"] == payload["spill"]) {
      const Json same = *shared;
      revision.mutableObject().set("payload", same);
      shared = &revision["payload"];
    }
  }
}

// The members of a lean transaction that registering it never reads, by
// the depth of the map that holds them (0 the transaction, 2 a revision, 3
// its payload, 4 a spill reference): the envelope's formats, vault id and
// operation, revisions' formats, authors and features, a snapshot's state
// kept in place, a document delta's changes, and a spill reference's all
// but its path. An outline leaves them out (a null one stays).
bool leftOutOfOutline(std::string_view key, std::size_t depth) {
  switch (depth) {
    case 0:
      return key == "formatId" || key == "formatVersion" || key == "vaultId" || key == "operation";
    case 2:
      return key == "formatVersion" || key == "author" || key == "authoredAt" || key == "requiredFeatures";
    case 3:
      return key == "state" || key == "headerSet" || key == "dataSet" || key == "dataUnset" ||
             key == "upsertBlocks" || key == "deleteBlockIds";
    case 4:
      return key == "txHash" || key == "size" || key == "modified";
    default:
      return false;
  }
}

}  // namespace

// Lays a shard out as it is stored: the header (a binary value holding
// every member of the shard's map, the entries with their transactions
// replaced by where their records lie) followed by the records, each a
// transaction in the dense form (graph/dense_record.h) of this build, named
// in the header's "recordForm".
//
// Nothing is copied to be laid out: an entry's members and its record are
// read where they lie when the header is composed and the file written, so
// what an entry is given from (the caller's maps, a stored shard's bytes,
// encoded records) must outlive the layout. Only records encoded here from
// trees are held by the layout itself. The header is composed straight into
// the one buffer it is written from, and the records go to the file as they
// lie, without being joined to it.
class VerifiedCache::ShardLayout {
 public:
  using Node = binary_value::CheckedView::Node;

  // An entry whose transaction, if it has one, is the record `record`.
  void add(std::string_view key, const Json& entry, std::string_view record, bool hasRecord) {
    place(Entry{key, &entry}, record, hasRecord && entry.isObject());
  }
  // An entry as a tree: its transaction becomes a record.
  void addTree(std::string_view key, const Json& entry) {
    const Json* tx = entry.isObject() ? entry.find(kEntryTransaction) : nullptr;
    if (tx == nullptr) {
      add(key, entry, {}, false);
      return;
    }
    const std::string& record = encoded_.emplace_back(dense_record::encode(*tx));
    place(Entry{key, &entry, std::nullopt, kEntryTransaction}, record, true);
  }
  // An entry as a stored shard holds it, with its stored record, if it has
  // one, laid out anew.
  void addStored(std::string_view key, Node members, std::string_view record, bool hasRecord) {
    place(Entry{key, nullptr, members, kEntryRecord}, record, hasRecord);
  }
  void reserve(std::size_t entries) {
    entries_.reserve(entries_.size() + entries);
    index_.reserve(entries_.size() + entries);
    records_.reserve(records_.size() + entries);
  }

  // The payload: `header`'s members (the record form added unless given),
  // the entries under "entries", then the records.
  std::string finish(const Json& header) && {
    std::string payload = composeHead(header);
    payload.reserve(payload.size() + recordBytes_);
    for (const std::string_view record : records_)
      payload.append(record);
    return payload;
  }
  // Writes the payload as a cache file of `kind`, the records as they lie.
  void write(FileSystem& files, const std::string& path, const cache_file::Kind& kind, const Json& header,
             std::string_view temporarySuffix) && {
    const std::string head = composeHead(header);
    std::vector<std::string_view> payload;
    payload.reserve(records_.size() + 1);
    payload.push_back(head);
    payload.insert(payload.end(), records_.begin(), records_.end());
    cache_file::write(files, path, kind, payload, temporarySuffix);
  }

 private:
  struct Entry {
    std::string_view key;
    // The members, from a map or (`stored`) from a stored shard.
    const Json* members = nullptr;
    std::optional<Node> stored;
    // A member left out: the transaction a record stands for, or a stored
    // record laid out anew after the other members.
    const char* leftOut = nullptr;
    bool withRecord = false;
    std::uint64_t at = 0;
    std::uint64_t length = 0;
  };

  // A key given again keeps its first place with the later entry; its
  // earlier record stays among the records.
  void place(Entry entry, std::string_view record, bool withRecord) {
    if (withRecord) {
      entry.withRecord = true;
      entry.at = recordBytes_;
      entry.length = record.size();
      records_.push_back(record);
      recordBytes_ += record.size();
    }
    headBytes_ += entry.key.size() + kEntryBytes + textBytesOf(entry);
    const auto [at, added] = index_.try_emplace(entry.key, entries_.size());
    if (added)
      entries_.push_back(std::move(entry));
    else
      entries_[at->second] = std::move(entry);
  }

  // About the bytes of the texts an entry's members bring into the header.
  static std::size_t textBytesOf(const Entry& entry) {
    std::size_t bytes = 0;
    if (entry.stored) {
      entry.stored->forEachMember([&bytes](std::string_view, Node value) {
        if (value.kind() == JsonKind::String) bytes += value.asString().size();
      });
    } else if (entry.members->isObject()) {
      for (const auto& [name, value] : entry.members->asObject())
        if (value.isString()) bytes += value.asString().size();
    }
    return bytes;
  }

  std::string composeHead(const Json& header) const {
    binary_value::Composer composer;
    composer.reserve(2 * entries_.size() + kHeaderTexts, headBytes_ + kHeaderBytes);
    const JsonObject& given = header.asObject();
    const bool formGiven = given.contains(kShardRecordForm);
    const bool entriesGiven = given.contains(kShardEntries);
    composer.beginMap(given.size() - (entriesGiven ? 1 : 0) + (formGiven ? 0 : 1) + 1);
    for (const auto& [name, value] : given) {
      if (name == kShardEntries) continue;
      composer.key(name);
      composer.value(value);
    }
    if (!formGiven) {
      composer.key(kShardRecordForm);
      composer.text(dense_record::formId());
    }
    composer.key(kShardEntries);
    composer.beginMap(entries_.size());
    for (const Entry& entry : entries_) {
      composer.key(entry.key);
      composeEntry(composer, entry);
    }
    composer.end();
    composer.end();
    return composer.finish();
  }

  // The entry's members but the one left out, its record's place in the
  // place of a member "record" it keeps, else after them.
  static void composeEntry(binary_value::Composer& composer, const Entry& entry) {
    Json built;
    const Json* members = entry.members;
    if (entry.stored) {
      built = entry.stored->decode();
      members = &built;
    }
    if (!members->isObject()) {
      composer.value(*members);
      return;
    }
    const JsonObject& object = members->asObject();
    const std::string_view leftOut = entry.leftOut != nullptr ? entry.leftOut : "";
    const bool leavesOut = !leftOut.empty() && object.contains(leftOut);
    const bool inPlace = entry.withRecord && leftOut != kEntryRecord && object.contains(kEntryRecord);
    composer.beginMap(object.size() - (leavesOut ? 1 : 0) + (entry.withRecord && !inPlace ? 1 : 0));
    for (const auto& [name, value] : object) {
      if (leavesOut && name == leftOut) continue;
      composer.key(name);
      if (inPlace && name == kEntryRecord)
        composeRecordPlace(composer, entry);
      else
        composer.value(value);
    }
    if (entry.withRecord && !inPlace) {
      composer.key(kEntryRecord);
      composeRecordPlace(composer, entry);
    }
    composer.end();
  }

  static void composeRecordPlace(binary_value::Composer& composer, const Entry& entry) {
    composer.beginList(2);
    composer.integer(static_cast<std::int64_t>(entry.at));
    composer.integer(static_cast<std::int64_t>(entry.length));
    composer.end();
  }

  // Guesses for the header's size: an entry's tree and the texts of its key
  // and members, and the shard's own members.
  static constexpr std::size_t kEntryBytes = 64;
  static constexpr std::size_t kHeaderTexts = 16;
  static constexpr std::size_t kHeaderBytes = 256;

  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> records_;
  // Records encoded here, where `records_` finds them.
  std::deque<std::string> encoded_;
  std::size_t recordBytes_ = 0;
  std::size_t headBytes_ = 0;
};

// The bytes of a shard file, checked whole (the frame's checksum, the
// header as decoding checks it), with the entries (the maps among them, a
// repeated key's last value at its first place, as decoding takes them)
// found where they lie; each is built, its record decoded, only when it is
// asked for or the shard is written again.
class VerifiedCache::StoredLeanShard {
 public:
  using Node = binary_value::CheckedView::Node;
  // One stored entry: its members but the transaction, and where its
  // record lies.
  struct Entry {
    std::string_view key;
    Node value;
    bool handedOut = false;
  };

  // No entries.
  StoredLeanShard() = default;
  // Throws the FormatError that decoding the header (at `payloadOffset`)
  // throws. No entries unless it is a sound shard `shard` of the vault in
  // this build's record form.
  StoredLeanShard(FileBytes bytes, std::size_t payloadOffset, std::string_view vaultId, std::uint32_t shard)
      : bytes_(std::make_shared<const FileBytes>(std::move(bytes))) {
    const std::string_view payload = bytes_->view().substr(payloadOffset);
    const std::size_t headerLength = headerLengthOf(payload);
    view_ = std::make_unique<binary_value::CheckedView>(payload.substr(0, headerLength));
    records_ = payload.substr(headerLength);
    std::optional<Node> entries = entriesOf(view_->root(), vaultId, shard);
    if (entries) take(*entries);
  }
  StoredLeanShard(const StoredLeanShard&) = delete;
  StoredLeanShard& operator=(const StoredLeanShard&) = delete;

  // The entries not handed out yet.
  std::size_t size() const noexcept { return entries_.size() - handedOut_; }

  // The transaction of the entry for `key` when the entry stands for the file
  // at `status` with the `vouched` hashes (usableLeanTransaction), handed
  // over with its record; none otherwise. An entry that is there but does
  // not stand for the file stays. Once the last entry is handed over,
  // nothing is held but what the records viewing the bytes keep. The record
  // views the bytes while the shard holds at most twice `listedShare`
  // entries, the files an open asks for that may fall into it; else it is
  // a copy of its own (VerifiedCache::leanRecord). Throws what placing the
  // entry's record throws (one that does not lie within the records); the
  // shard then holds nothing. A record that lies there but does not decode
  // is handed out as nothing.
  std::optional<LeanRecord> handOut(std::string_view key, const FileStatus& status, std::string_view vouched,
                                    LeanForm form, std::size_t listedShare) {
    const std::optional<std::size_t> position = positionOf(key);
    if (!position || entries_[*position].handedOut) return std::nullopt;
    Entry& stored = entries_[*position];
    std::string_view record;
    Json tx;
    std::optional<dense_record::RecordOutline> outline;
    try {
      // Only an entry that stands for the file has its record decoded.
      if (!standsFor(stored, status, vouched, &record)) return std::nullopt;
    } catch (...) {
      release();
      throw;
    }
    if (form == LeanForm::unread) return handOutUnread(stored, record, vouched, listedShare);
    try {
      if (form == LeanForm::fields) outline = dense_record::decodeRecordOutline(record);
      if (!outline)
        tx = form == LeanForm::whole ? dense_record::decode(record)
                                     : dense_record::decodeOutline(record, leftOutOfOutline);
    } catch (const std::bad_alloc&) {
      release();
      throw;
    } catch (const std::exception&) {
      // A record this cache did not write, where it belongs: its file is
      // read, as for a record handed over unread that does not decode, and
      // the shard's other entries stay.
      (void)handOutUnread(stored, record, vouched, listedShare);
      return std::nullopt;
    }
    // A transaction that is not the one the hashes name was not written by
    // this cache (usableLeanTransaction).
    const Json* own = outline         ? &outline->transactionHash
                      : tx.isObject() ? tx.find("transactionHash")
                                      : nullptr;
    if (own == nullptr || !own->isString() || own->asString() != vouched) return std::nullopt;
    stored.handedOut = true;
    const bool view = entries_.size() <= 2 * listedShare;
    LeanRecord taken{std::move(tx), view ? RecordBytes(bytes_, record) : RecordBytes(record),
                     std::move(outline)};
    if (++handedOut_ == entries_.size()) release();
    if (form == LeanForm::whole) shareSpilledPayloads(taken.transaction);
    return taken;
  }

  // Every entry not handed out, made whole, in stored order; empty when one
  // cannot be made whole.
  JsonObject wholeEntries() {
    JsonObject entries;
    try {
      entries.reserve(size());
      for (const Entry& entry : entries_)
        if (!entry.handedOut) entries.set(entry.key, whole(entry, nullptr, false));
    } catch (const std::exception&) {
      return JsonObject();
    }
    return entries;
  }

  // Every entry not handed out and not `replaced`, as stored, added to
  // `layout`, which reads it where it lies: the shard must outlive the
  // layout. Nothing when one cannot be made whole (its record is checked by
  // decoding it, never kept unread), so that a rewrite heals the shard.
  void copyInto(ShardLayout& layout, const std::function<bool(std::string_view key)>& replaced) {
    struct Copied {
      const Entry* entry;
      std::string_view record;
      bool withRecord = false;
    };
    std::vector<Copied> copied;
    try {
      copied.reserve(size());
      for (const Entry& entry : entries_) {
        if (entry.handedOut || replaced(entry.key)) continue;
        Copied one{&entry};
        (void)withoutRecord(entry, &one.record);
        one.withRecord = hasRecord(entry);
        if (one.withRecord) (void)dense_record::decode(one.record);
        copied.push_back(one);
      }
    } catch (const std::exception&) {
      return;
    }
    layout.reserve(copied.size());
    for (const Copied& one : copied)
      layout.addStored(one.entry->key, one.entry->value, one.record, one.withRecord);
  }

  // True when an entry for the key is there and not handed out.
  bool holds(std::string_view key) const {
    const auto found = index_.find(key);
    return found != index_.end() && !entries_[found->second].handedOut;
  }
  // Calls `visit` with the key of every entry not handed out.
  template <typename Visit>
  void forEachKey(Visit visit) const {
    for (const Entry& entry : entries_)
      if (!entry.handedOut) visit(entry.key);
  }

 private:
  // `handOut` of the form `unread`, for an entry that stands for the file:
  // its record undecoded, with the hashes its transaction must carry.
  std::optional<LeanRecord> handOutUnread(Entry& stored, std::string_view record, std::string_view vouched,
                                          std::size_t listedShare) {
    stored.handedOut = true;
    const bool view = entries_.size() <= 2 * listedShare;
    LeanRecord taken{Json(), view ? RecordBytes(bytes_, record) : RecordBytes(record), std::nullopt, vouched};
    if (++handedOut_ == entries_.size()) release();
    return taken;
  }

  // Where the entry of `key` lies among the entries. An open asks for its
  // keys in the order it listed them, the order in which they were stored,
  // so the entry after the last one asked for is tried before the index.
  std::optional<std::size_t> positionOf(std::string_view key) {
    std::size_t position = next_;
    if (position >= entries_.size() || entries_[position].key != key) {
      const auto found = index_.find(key);
      if (found == index_.end()) return std::nullopt;
      position = found->second;
    }
    next_ = position + 1;
    return position;
  }

  // The entries map of a sound shard `shard` of the vault.
  static std::optional<Node> entriesOf(Node root, std::string_view vaultId, std::uint32_t shard) {
    if (root.kind() != JsonKind::Object) return std::nullopt;
    // As a decoded map reads: a repeated key's last value counts.
    std::optional<Node> version, id, number, shards, form, entries;
    root.forEachMember([&](std::string_view key, Node value) {
      if (key == "formatVersion") version = value;
      if (key == "vaultId") id = value;
      if (key == "shard") number = value;
      if (key == "shards") shards = value;
      if (key == kShardRecordForm) form = value;
      if (key == kShardEntries) entries = value;
    });
    const auto isInt = [](const std::optional<Node>& member, std::int64_t expected) {
      return member && member->kind() == JsonKind::Int && member->asInt() == expected;
    };
    const auto isText = [](const std::optional<Node>& member, std::string_view expected) {
      return member && member->kind() == JsonKind::String && member->asString() == expected;
    };
    if (!isInt(version, kLeanFormatVersion) || !isInt(number, shard) || !isInt(shards, kLeanShards) ||
        !isText(id, vaultId) || !isText(form, dense_record::formId()) || !entries ||
        entries->kind() != JsonKind::Object)
      return std::nullopt;
    return entries;
  }

  // One pass, one index: a repeated key's last value takes its first
  // place; members that are no maps are dropped afterwards (a shard this
  // cache wrote has none), the index then made anew.
  void take(Node entries) {
    const std::size_t count = entries.count();
    entries_.reserve(count);
    index_.reserve(count);
    entries.forEachMember([&](std::string_view key, Node value) {
      const auto [at, added] = index_.try_emplace(key, entries_.size());
      if (added)
        entries_.push_back({key, value});
      else
        entries_[at->second].value = value;
    });
    const auto isMap = [](const Entry& entry) { return entry.value.kind() == JsonKind::Object; };
    if (std::all_of(entries_.begin(), entries_.end(), isMap)) return;
    std::erase_if(entries_, [&isMap](const Entry& entry) { return !isMap(entry); });
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
      index_.emplace(entries_[i].key, i);
  }

  // Whether the stored entry has a record and stands for the file at
  // `status` with the `vouched` hashes (usableLeanTransaction's checks, read
  // where the entry lies), naming its record in `record`. FormatError when
  // the record does not lie within the records.
  bool standsFor(const Entry& entry, const FileStatus& status, std::string_view vouched,
                 std::string_view* record) const {
    // As a decoded map reads: a repeated key's last value counts.
    std::optional<Node> size, modified, hashes, place;
    entry.value.forEachMember([&](std::string_view key, Node value) {
      if (key == kSize) size = value;
      if (key == kModified) modified = value;
      if (key == kHashes) hashes = value;
      if (key == kEntryRecord) place = value;
    });
    if (!place) return false;
    *record = recordAt(*place);
    const auto isInt = [](const std::optional<Node>& member, std::int64_t expected) {
      return member && member->kind() == JsonKind::Int && member->asInt() == expected;
    };
    return isInt(size, status.size) && isInt(modified, status.modifiedMicros) && hashes &&
           hashes->kind() == JsonKind::String && hashes->asString() == vouched;
  }

  // The record an entry's "record" member names (FormatError unless it is
  // [offset, length] within the records).
  std::string_view recordAt(Node place) const {
    std::int64_t numbers[2] = {0, 0};
    std::size_t count = 0;
    bool numeric = place.kind() == JsonKind::Array;
    place.forEachItem([&](Node item) {
      numeric = numeric && item.kind() == JsonKind::Int && count < 2;
      if (numeric) numbers[count++] = item.asInt();
    });
    if (!numeric || count != 2) throw FormatError(kEntryNotWhole);
    return recordWithin(numbers[0], numbers[1]);
  }

  std::string_view recordWithin(std::int64_t at, std::int64_t length) const {
    if (at < 0 || length < 0 || static_cast<std::uint64_t>(at) > records_.size() ||
        static_cast<std::uint64_t>(length) > records_.size() - static_cast<std::size_t>(at))
      throw FormatError(kEntryNotWhole);
    return records_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }

  static bool hasRecord(const Entry& entry) {
    bool found = false;
    entry.value.forEachMember([&found](std::string_view key, Node) { found = found || key == kEntryRecord; });
    return found;
  }

  // The entry's members but its record, and the record's bytes (empty for
  // an entry without one). FormatError when the record does not lie within
  // the records.
  Json withoutRecord(const Entry& entry, std::string_view* record) const {
    Json members = entry.value.decode();
    const Json* place = members.find(kEntryRecord);
    if (place == nullptr) return members;
    const Json& at = (*place)[std::size_t{0}];
    const Json& length = (*place)[std::size_t{1}];
    if (!place->isArray() || place->size() != 2 || !at.isInt() || !length.isInt())
      throw FormatError(kEntryNotWhole);
    const std::string_view bytes = recordWithin(at.asInt(), length.asInt());
    if (record != nullptr) *record = bytes;
    members.mutableObject().erase(kEntryRecord);
    return members;
  }

  // The entry as it was remembered: its members with its transaction back
  // in place of its record, which `record` then names; with `outline`, the
  // transaction's outline (leftOutOfOutline).
  Json whole(const Entry& entry, std::string_view* record, bool outline) const {
    std::string_view bytes;
    Json built = withoutRecord(entry, &bytes);
    if (hasRecord(entry))
      built.mutableObject().set(kEntryTransaction, outline
                                                       ? dense_record::decodeOutline(bytes, leftOutOfOutline)
                                                       : dense_record::decode(bytes));
    if (record != nullptr) *record = bytes;
    return built;
  }

  // Frees what the shard holds (assigning empty values would keep the
  // string's and the map's storage). Records handed out as views keep the
  // bytes, of which they read no more than the records: the header before
  // them goes back at once.
  void release() {
    std::unordered_map<std::string_view, std::size_t>().swap(index_);
    std::vector<Entry>().swap(entries_);
    handedOut_ = 0;
    next_ = 0;
    view_.reset();
    if (bytes_ && bytes_.use_count() > 1 && !records_.empty())
      bytes_->giveBackBefore(static_cast<std::size_t>(records_.data() - bytes_->view().data()));
    records_ = {};
    bytes_.reset();
  }

  // Shared with the records handed out as views into them.
  std::shared_ptr<const FileBytes> bytes_;
  std::unique_ptr<binary_value::CheckedView> view_;
  std::string_view records_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::size_t handedOut_ = 0;
  // The entry after the one last asked for.
  std::size_t next_ = 0;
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
  keepLean(key, status, std::move(leanTransaction), *fingerprint);
}

void VerifiedCache::keepLean(std::string_view key, const FileStatus& status, Json leanTransaction,
                             const std::string& fingerprint) {
  LeanShard& shard = leanShards_[leanShardOf(key)];
  shard.fresh.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                     {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                     {kHashes, Json(fingerprint)},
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
  keepLean(key, status, std::move(leanTransaction));
}

void VerifiedCache::keepLean(std::string_view key, const FileStatus& status,
                             EncodedTransactionPtr leanTransaction) {
  LeanShard& shard = leanShards_[leanShardOf(key)];
  shard.fresh.set(key, Json::object({{kSize, Json(static_cast<long long>(status.size))},
                                     {kModified, Json(static_cast<long long>(status.modifiedMicros))},
                                     {kHashes, leanTransaction->hash()}}));
  shard.freshEncoded.insert_or_assign(std::string(key), std::move(leanTransaction));
  shard.dirty = true;
}

void VerifiedCache::learnLean(Lessons& lessons, std::optional<std::uint32_t> shard) {
  const auto ours = [shard](std::string_view key) {
    // A lesson taken in already has no key.
    return !key.empty() && (!shard || leanShardOf(key) == *shard);
  };
  for (Lessons::File& file : lessons.lean) {
    if (!ours(file.key)) continue;
    Lessons::File taken = std::exchange(file, {});
    if (settledBefore(taken.status, lessons.horizon) && !taken.transactions.empty())
      rememberLean(taken.key, taken.status, std::move(taken.transactions.front()));
  }
  for (Lessons::Encoded& file : lessons.leanEncoded) {
    if (!ours(file.key)) continue;
    Lessons::Encoded taken = std::exchange(file, {});
    if (settledBefore(taken.status, lessons.horizon))
      rememberLean(taken.key, taken.status, std::move(taken.transaction));
  }
  if (shard) return;
  lessons.lean = {};
  lessons.leanEncoded = {};
}

// Lean lessons held for a save of the shards, taken in one shard at a time
// as the shards are written, so that the entries of them all never stand
// at once. What each shard gets is worked out first, so that the save
// chooses between the journal and the shards as if all had been taken in.
class VerifiedCache::LeanLessonsByShard {
 public:
  // `verified`: the fingerprint of the verified entry the cache holds for
  // a key once what it is saving is taken in; none without one.
  // `derived`: checked files whose records are lean forms too, which must
  // outlive this; their lessons come before those of `lessons`.
  LeanLessonsByShard(VerifiedCache& cache, std::unique_ptr<Lessons> lessons,
                     const std::function<std::optional<std::string_view>(std::string_view key)>& verified,
                     std::span<const Lessons::File> derived)
      : cache_(cache), lessons_(std::move(lessons)), derived_(derived) {
    // The keys placed, counted once each below: a list of them, sorted,
    // costs a fraction of a set of them beside a first open's lessons.
    std::vector<std::string_view> keys;
    keys.reserve(lessons_->lean.size() + lessons_->leanEncoded.size() + derived_.size());
    const auto place = [&](std::string_view key, const FileStatus& status,
                           const std::optional<std::string>& hash) -> std::uint8_t {
      if (key.empty() || !hash || !settledBefore(status, lessons_->horizon)) return kNone;
      const std::optional<std::string_view> vouched = verified(key);
      if (!vouched || *vouched != *hash) return kNone;
      const std::uint32_t shard = leanShardOf(key);
      taken_[shard] = true;
      keys.push_back(key);
      return static_cast<std::uint8_t>(shard);
    };
    const auto hashOf = [](const EncodedTransactionPtr& transaction) -> std::optional<std::string> {
      const Json* hash = transaction ? &transaction->hash() : nullptr;
      return hash && hash->isString() ? std::optional(hash->asString()) : std::nullopt;
    };
    shardOfLean_.reserve(lessons_->lean.size());
    shardOfDerived_.reserve(derived_.size());
    shardOfEncoded_.reserve(lessons_->leanEncoded.size());
    for (const Lessons::File& file : lessons_->lean)
      shardOfLean_.push_back(
          place(file.key, file.status,
                file.transactions.empty() ? std::nullopt : fingerprintOf({&file.transactions.front(), 1})));
    for (const Lessons::File& file : derived_)
      shardOfDerived_.push_back(file.lean ? place(file.key, file.status, hashOf(file.encoded)) : kNone);
    for (const Lessons::Encoded& file : lessons_->leanEncoded)
      shardOfEncoded_.push_back(place(file.key, file.status, hashOf(file.transaction)));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const std::string_view key : keys) {
      const std::uint32_t shard = leanShardOf(key);
      if (!cache_.leanShards_[shard].fresh.contains(key)) ++added_[shard];
    }
  }

  // Whether the shard gets a lean entry, and how many keys it gets that it
  // does not hold.
  bool gives(std::uint32_t shard) const { return taken_[shard]; }
  std::size_t adds(std::uint32_t shard) const { return added_[shard]; }

  // Takes in the lessons of the shard, found beside their verified entries
  // when they were placed.
  void takeIn(std::uint32_t shard) {
    for (std::size_t index = 0; index < shardOfLean_.size(); ++index) {
      if (shardOfLean_[index] != shard) continue;
      Lessons::File taken = std::exchange(lessons_->lean[index], {});
      Json& tx = taken.transactions.front();
      const std::string fingerprint = tx["transactionHash"].asString();
      cache_.keepLean(taken.key, taken.status, std::move(tx), fingerprint);
    }
    for (std::size_t index = 0; index < shardOfDerived_.size(); ++index) {
      if (shardOfDerived_[index] != shard) continue;
      const Lessons::File& file = derived_[index];
      cache_.keepLean(file.key, file.status, file.encoded);
      shardOfDerived_[index] = kNone;
    }
    for (std::size_t index = 0; index < shardOfEncoded_.size(); ++index) {
      if (shardOfEncoded_[index] != shard) continue;
      Lessons::Encoded taken = std::exchange(lessons_->leanEncoded[index], {});
      cache_.keepLean(taken.key, taken.status, std::move(taken.transaction));
    }
    taken_[shard] = false;
  }
  void takeInAll() {
    for (std::uint32_t shard = 0; shard < kLeanShards; ++shard)
      if (taken_[shard]) takeIn(shard);
  }

 private:
  static constexpr std::uint8_t kNone = 0xff;
  VerifiedCache& cache_;
  const std::unique_ptr<Lessons> lessons_;
  const std::span<const Lessons::File> derived_;
  // The shard of each lesson the cache takes, kNone for one it leaves.
  std::vector<std::uint8_t> shardOfLean_;
  std::vector<std::uint8_t> shardOfDerived_;
  std::vector<std::uint8_t> shardOfEncoded_;
  std::array<bool, kLeanShards> taken_{};
  std::array<std::size_t, kLeanShards> added_{};
};

void VerifiedCache::DropLeanLessons::operator()(LeanLessonsByShard* lessons) const noexcept {
  delete lessons;
}

VerifiedCache::HeldLean VerifiedCache::leanLessonsToWrite() {
  if (held_) {
    learnChecked(*held_);
    learnHeldBesideEntries();
  }
  return std::move(heldLean_);
}

void VerifiedCache::learnHeldBesideEntries() {
  holdLeanLessons([this](std::string_view key) -> std::optional<std::string_view> {
    const std::optional<Recorded> verified = recorded(key);
    return verified ? std::optional(verified->hashes) : std::nullopt;
  });
  if (!held_) return;
  const std::unique_ptr<Lessons> lessons = std::move(held_);
  learn(std::move(*lessons));
}

void VerifiedCache::holdLeanLessons(
    const std::function<std::optional<std::string_view>(std::string_view key)>& verified,
    std::span<const Lessons::File> derived) {
  if (!held_ || held_->lean.size() + held_->leanEncoded.size() + leanOfChecked(derived) <= kLeanJournalLimit)
    return;
  if (heldLean_) heldLean_->takeInAll();
  heldLean_ = HeldLean(new LeanLessonsByShard(*this, std::move(held_), verified, derived));
}

void VerifiedCache::takeInHeldLean() {
  if (!heldLean_) return;
  const HeldLean lessons = std::move(heldLean_);
  lessons->takeInAll();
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
  std::optional<LeanRecord> taken = leanRecord(key, status, files, LeanForm::whole);
  if (!taken) return std::nullopt;
  return std::move(taken->transaction);
}

std::optional<VerifiedCache::LeanRecord> VerifiedCache::leanRecord(std::string_view key,
                                                                   const FileStatus& status,
                                                                   FileSystem& files, LeanForm form) {
  const std::optional<Recorded> verified = recordedAt(key, true);
  if (!verified || verified->status != status) return std::nullopt;
  const std::optional<std::string_view> vouched = verified->hashes;
  const std::uint32_t number = leanShardOf(key);
  LeanShard& shard = leanShards_[number];
  if (const Json fresh = freshEntry(shard, key); !fresh.isNull()) {
    const Json* tx = usableLeanTransaction(fresh, status, *vouched);
    return tx ? std::optional<LeanRecord>(LeanRecord{*tx, {}}) : std::nullopt;
  }
  if (std::optional<LeanRecord> journaled = leanJournalRecord(key, status, *vouched, files, form))
    return journaled;
  if (!shard.stored) {
    const std::size_t noted = leanUnusable_.size();
    shard.stored = readLeanShard(files, number);
    shard.unusable = leanUnusable_.size() > noted;
  }
  try {
    // Handed over: the open's transaction is then the only holder of the
    // entry's values, which it may change in place without copying them.
    return shard.stored->handOut(key, status, *vouched, form, (leanListed_ + kLeanShards - 1) / kLeanShards);
  } catch (const std::exception&) {
    // The shard now holds nothing; its files are read in full.
    leanUnusable_.push_back(cache_file::unusableNote("lean shard " + std::to_string(number), kEntryNotWhole));
    shard.unusable = true;
    return std::nullopt;
  }
}

std::optional<VerifiedCache::LeanRecord> VerifiedCache::decodeUnread(LeanRecord unread) {
  const std::string_view record = unread.dense.view();
  std::optional<dense_record::RecordOutline> outline;
  Json tx;
  try {
    outline = dense_record::decodeRecordOutline(record);
    if (!outline) tx = dense_record::decodeOutline(record, leftOutOfOutline);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // As `handOut` checks a record it decodes.
  const Json* own = outline         ? &outline->transactionHash
                    : tx.isObject() ? tx.find("transactionHash")
                                    : nullptr;
  if (own == nullptr || !own->isString() || own->asString() != unread.vouched) return std::nullopt;
  unread.transaction = std::move(tx);
  unread.outline = std::move(outline);
  return unread;
}

std::string VerifiedCache::leanJournalFile() const { return inCacheFolder(kLeanJournalFileName); }

std::shared_ptr<VerifiedCache::StoredLeanShard> VerifiedCache::readLeanJournal(
    FileSystem& files, std::optional<std::string>& note) {
  cache_file::Read read = cache_file::read(files, leanJournalFile(), kLeanJournalKind);
  std::shared_ptr<StoredLeanShard> entries;
  std::string reason = read.reason;
  if (read.outcome == cache_file::Read::Outcome::read) {
    try {
      // The journal is laid out as a shard whose number is the count of
      // shards: no shard file has it.
      entries =
          std::make_shared<StoredLeanShard>(std::move(read.bytes), read.payloadOffset, vaultId_, kLeanShards);
    } catch (const std::exception&) {
      entries.reset();
    }
    if (!entries || entries->size() == 0) reason = "other vault or format";
  }
  if (!entries) entries = std::make_shared<StoredLeanShard>();
  if (read.outcome != cache_file::Read::Outcome::absent && entries->size() == 0)
    note = cache_file::unusableNote("lean journal", reason);
  return entries;
}

std::optional<VerifiedCache::LeanRecord> VerifiedCache::leanJournalRecord(std::string_view key,
                                                                          const FileStatus& status,
                                                                          std::string_view vouched,
                                                                          FileSystem& files, LeanForm form) {
  if (!leanJournal_) {
    std::optional<std::string> note;
    leanJournal_ = readLeanJournal(files, note);
    if (note) leanUnusable_.push_back(std::move(*note));
  }
  if (leanJournal_->size() == 0) return std::nullopt;
  try {
    // An entry the journal holds but that no longer stands for the file
    // leaves the word to the shard.
    // Its entries may be of any shard.
    return leanJournal_->handOut(key, status, vouched, form, leanListed_);
  } catch (const std::exception&) {
    leanUnusable_.push_back(cache_file::unusableNote("lean journal", kEntryNotWhole));
    leanJournal_ = std::make_shared<StoredLeanShard>();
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
    shard.unusable = read.note.has_value();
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
    return StoredLeanShard(FileBytes(std::string(payload)), 0, vaultId, shard).wholeEntries();
  } catch (const std::exception&) {
    return JsonObject();
  }
}

Json VerifiedCache::leanShardValue(std::string_view payload) {
  const std::size_t headerLength = headerLengthOf(payload);
  Json value = binary_value::decodeBinaryValue(payload.substr(0, headerLength));
  const std::string_view records = payload.substr(headerLength);
  if (!value.isObject() || !value[kShardEntries].isObject()) return value;
  JsonObject entries;
  for (const auto& [key, stored] : value[kShardEntries].asObject()) {
    const Json& place = stored.isObject() ? stored[kEntryRecord] : Json::null();
    if (!place.isArray()) {
      entries.set(key, stored);
      continue;
    }
    const auto at = static_cast<std::size_t>(place[std::size_t{0}].asInt());
    const auto length = static_cast<std::size_t>(place[std::size_t{1}].asInt());
    if (at > records.size() || length > records.size() - at) throw FormatError(kEntryNotWhole);
    Json entry = stored;
    entry.mutableObject().erase(kEntryRecord);
    entry.mutableObject().set(kEntryTransaction, dense_record::decode(records.substr(at, length)));
    entries.set(key, std::move(entry));
  }
  value.mutableObject().set(kShardEntries, Json(std::move(entries)));
  return value;
}

std::string VerifiedCache::leanShardPayload(const Json& value) {
  ShardLayout layout;
  const Json& entries = value[kShardEntries];
  if (entries.isObject())
    for (const auto& [key, entry] : entries.asObject())
      layout.addTree(key, entry);
  return std::move(layout).finish(value);
}

void VerifiedCache::saveLean(FileSystem& files) {
  // Many lessons are taken in shard by shard, each as its shard is written.
  const HeldLean lessons = leanLessonsToWrite();
  std::array<bool, kLeanShards> dirty{};
  for (std::uint32_t number = 0; number < kLeanShards; ++number)
    dirty[number] = leanShards_[number].dirty || (lessons && lessons->gives(number));
  if (std::none_of(dirty.begin(), dirty.end(), [](bool shard) { return shard; })) return;
  try {
    directory_durability::createDirectoryDurably(files, cacheDirectory_);
    files.remove(inCacheFolder("lean-transactions.json"));
    // What the journal on disk holds (entries handed out to an open are no
    // longer held in memory); one found unusable was reported when read.
    std::optional<std::string> ignored;
    const std::shared_ptr<StoredLeanShard> journal = readLeanJournal(files, ignored);
    // A shard not written yet, or found unusable, is written whole, so
    // that the journal only ever continues sound shard files.
    std::size_t fresh = 0;
    bool shardsThere = true;
    for (std::uint32_t number = 0; number < kLeanShards; ++number) {
      const LeanShard& shard = leanShards_[number];
      if (!dirty[number]) continue;
      fresh += shard.fresh.size() + (lessons ? lessons->adds(number) : 0);
      const std::optional<EntryStatus> file = files.linkStatus(leanShardFile(number));
      shardsThere = shardsThere && !shard.unusable && file && file->type == EntryType::regularFile;
    }
    if (shardsThere && journal->size() + fresh <= kLeanJournalLimit) {
      if (lessons) lessons->takeInAll();
      writeLeanJournal(files, *journal);
    } else {
      mergeLeanJournal(files, *journal, lessons.get());
    }
    leanJournal_.reset();
    for (std::uint32_t number = 0; number < kLeanShards; ++number)
      files.remove(inCacheFolder("lean-transactions-" + std::to_string(number) + ".json"));
  } catch (const FileSystemError&) {
    // Not persisted: a later lean open reads those files again. What was
    // not written yet is kept for the next save.
    if (lessons) lessons->takeInAll();
  }
}

// A few new entries go to the journal, beside the shard files, which stay
// as they are.
void VerifiedCache::writeLeanJournal(FileSystem& files, StoredLeanShard& journal) {
  ShardLayout layout;
  journal.copyInto(
      layout, [this](std::string_view key) { return leanShards_[leanShardOf(key)].fresh.contains(key); });
  for (LeanShard& shard : leanShards_)
    if (shard.dirty) addFresh(layout, shard);
  std::move(layout).write(files, leanJournalFile(), kLeanJournalKind, shardHeader(kLeanShards),
                          temporarySuffix());
  for (LeanShard& shard : leanShards_)
    if (shard.dirty) forgetFresh(shard, false);
}

// A full journal is folded into the shards it holds entries of (and the
// dirty ones), then deleted: an open that finds it after a cut between the
// two takes entries the shards hold too.
void VerifiedCache::mergeLeanJournal(FileSystem& files, StoredLeanShard& journal,
                                     LeanLessonsByShard* lessons) {
  std::vector<bool> write(kLeanShards, false);
  for (std::uint32_t number = 0; number < kLeanShards; ++number)
    write[number] = leanShards_[number].dirty || (lessons && lessons->gives(number));
  journal.forEachKey([&write](std::string_view key) { write[leanShardOf(key)] = true; });
  for (std::uint32_t number = 0; number < kLeanShards; ++number) {
    if (!write[number]) continue;
    if (lessons && lessons->gives(number)) lessons->takeIn(number);
    writeLeanShard(files, number, journal);
    forgetFresh(leanShards_[number], true);
  }
  files.remove(leanJournalFile());
}

void VerifiedCache::addFresh(ShardLayout& layout, const LeanShard& shard) {
  // Entries remembered encoded are stored as the records they are: nothing
  // is decoded or encoded for them.
  for (const auto& [key, entry] : shard.fresh) {
    const auto encoded = shard.freshEncoded.find(key);
    if (encoded != shard.freshEncoded.end())
      layout.add(key, entry, encoded->second->bytes(), true);
    else
      layout.addTree(key, entry);
  }
}

// What was remembered of the shard is in a file now; a later lookup reads
// it again. A shard file rewritten is read again too.
void VerifiedCache::forgetFresh(LeanShard& shard, bool rewritten) {
  shard.fresh.clear();
  shard.freshEncoded.clear();
  if (rewritten) {
    shard.stored.reset();
    shard.unusable = false;
  }
  shard.dirty = false;
}

Json VerifiedCache::shardHeader(std::uint32_t number) const {
  return Json::object({{"formatVersion", Json(static_cast<long long>(kLeanFormatVersion))},
                       {"vaultId", Json(vaultId_)},
                       {"shard", Json(static_cast<long long>(number))},
                       {"shards", Json(static_cast<long long>(kLeanShards))}});
}

void VerifiedCache::writeLeanShard(FileSystem& files, std::uint32_t number, StoredLeanShard& journal) {
  // Entries handed out to an open are no longer held here: the shard file
  // still has them, and the new entries go over it, their records copied as
  // they lie, the journal's over the file's and the remembered ones over
  // both. A file found unusable here was reported when the open read it,
  // and is replaced now.
  const std::size_t reported = leanUnusable_.size();
  const std::shared_ptr<StoredLeanShard> stored = readLeanShard(files, number);
  leanUnusable_.resize(reported);
  const LeanShard& shard = leanShards_[number];
  ShardLayout layout;
  stored->copyInto(layout, [&shard, &journal](std::string_view key) {
    return shard.fresh.contains(key) || journal.holds(key);
  });
  journal.copyInto(layout, [&shard, number](std::string_view key) {
    return leanShardOf(key) != number || shard.fresh.contains(key);
  });
  addFresh(layout, shard);
  std::move(layout).write(files, leanShardFile(number), kLeanKind, shardHeader(number), temporarySuffix());
}

}  // namespace vardle::verified_cache
