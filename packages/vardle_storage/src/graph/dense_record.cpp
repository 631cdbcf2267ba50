#include "graph/dense_record.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/errors.h"
#include "vardle_storage/cache/binary_value.h"

namespace vardle::dense_record {
namespace {

// The tag byte of each value. Texts of at least kNumberedLength bytes
// written out in full (not from the built-in table) are numbered in the
// order they are written; a later equal text is written as its number.
enum DenseTag : std::uint8_t {
  kDenseNull = 0x00,
  kDenseFalse = 0x01,
  kDenseTrue = 0x02,
  kDenseInt = 0x03,          // zigzag varint
  kDenseDouble = 0x04,       // 8 bytes, little-endian bits
  kDenseText = 0x05,         // varint length, then the bytes
  kDenseHash = 0x06,         // 32 bytes: 64 lowercase hexadecimal digits
  kDenseId = 0x07,           // 16 bytes: a lowercase 8-4-4-4-12 identifier
  kDenseEarlier = 0x08,      // varint number of an earlier text
  kDenseArray = 0x09,        // varint count, then the items
  kDenseObject = 0x0a,       // varint count, then key and value of each member
  kDenseShortArray = 0x10,   // + count 0..15
  kDenseShortObject = 0x20,  // + count 0..31
  kDenseShortText = 0x40,    // + length 0..31, then the bytes
  kDenseSmallInt = 0x60,     // + value 0..31
  kDenseKnown = 0x80,        // + index into kKnownTexts
};

constexpr std::size_t kShortArrayCount = 16;
constexpr std::size_t kShortObjectCount = 32;
constexpr std::size_t kShortTextLength = 32;
constexpr std::int64_t kSmallIntCount = 32;
constexpr std::size_t kNumberedLength = 3;
constexpr std::size_t kHashLength = 64;
constexpr std::size_t kIdLength = 36;
constexpr std::size_t kMaxDenseVarintBytes = 10;
// Numbered texts the decoder makes room for at once.
constexpr std::size_t kFirstNumbered = 256;
// Room for most records a lean open keeps; the bytes are fitted at the end.
constexpr std::size_t kFirstCapacity = 1024;

// Member keys of transaction records and the fixed values they repeat most.
// Only the order matters to this process; any text may be listed.
constexpr std::string_view kKnownTexts[] = {
    // transaction and revision envelopes
    "formatId", "formatVersion", "vaultId", "transactionId", "requiredFeatures", "revisions", "objectId",
    "parents", "author", "kind", "replicaId", "authoredAt", "stateHash", "payload", "revisionHash",
    "operation", "affectedBlockIds", "sourceDocumentId", "targetDocumentId", "transactionHash",
    // payloads
    "baseRevisionHash", "headerSet", "dataSet", "dataUnset", "upsertBlocks", "deleteBlockIds", "state",
    "spill", "path", "txHash", "size", "modified",
    // states and blocks
    "id", "schemaVersion", "createdAt", "updatedAt", "deletedAt", "data", "title", "documentType",
    "primaryProjectId", "projectIds", "topicIds", "tags", "parentDocumentId", "meeting", "relations",
    "rootBlockIds", "blocksById", "type", "attrs", "runs", "text", "marks", "children", "extensions",
    "targetId", "targetKind", "label", "labelMode", "fallbackLabel", "url", "level", "bold", "italic",
    "inline_code", "underline", "highlight", "strike", "task", "status", "priority", "plannedDate", "due",
    "assigneeIds", "completedAt", "reminders", "recurrence", "timeZone", "at", "date", "enabled", "language",
    "seriesId", "occurrenceIndex", "frequency", "interval", "anchorDate", "variant", "asset", "hash",
    "length", "name", "collapsed", "anchorIndex", "alt", "capturedAt", "snapshots", "current",
    // values
    "vardle/transaction", "replica", "document_delta", "snapshot", "edit_document", "create_document",
    "document", "paragraph", "heading", "bullet_item", "numbered_item", "reference", "external_link",
    "person", "automatic", "custom", "table", "table_row", "table_cell", "todo", "note", "code", "quote",
    "derived_from", "relates_to", "supersedes", "none"};
static_assert(std::size(kKnownTexts) <= 128);

constexpr std::size_t kLongestKnown = 24;

std::size_t hashOfText(std::string_view text) noexcept { return std::hash<std::string_view>()(text); }

// The index of each built-in text (an open-addressing table of index + 1,
// 0 for a free slot), and the texts as values shared by every decoded
// record.
struct KnownTexts {
  static constexpr std::size_t kSlots = 512;
  std::uint8_t slots[kSlots] = {};
  std::vector<Json> values;
  KnownTexts() {
    values.reserve(std::size(kKnownTexts));
    for (std::size_t i = 0; i < std::size(kKnownTexts); ++i) {
      std::size_t at = hashOfText(kKnownTexts[i]) % kSlots;
      while (slots[at] != 0)
        at = (at + 1) % kSlots;
      slots[at] = static_cast<std::uint8_t>(i + 1);
      values.emplace_back(kKnownTexts[i]);
    }
  }
  // The index of the text, or -1.
  int find(std::string_view text, std::size_t hash) const noexcept {
    for (std::size_t at = hash % kSlots; slots[at] != 0; at = (at + 1) % kSlots)
      if (kKnownTexts[slots[at] - 1] == text) return slots[at] - 1;
    return -1;
  }
};

const KnownTexts& knownTexts() {
  static const KnownTexts known;
  return known;
}

// The numbered texts of the value being encoded: an open-addressing table of
// views (into the value) and their numbers. One per thread, emptied after
// each value, so that numbering allocates nothing once it has grown.
class TextNumbers {
 public:
  static constexpr std::uint32_t kNew = 0xffffffffu;
  static constexpr std::size_t kKeptSlots = 1024;

  // The number of an equal text met before; otherwise numbers the text
  // with how many were numbered before it and returns kNew.
  std::uint32_t numberOrAdd(std::string_view text, std::size_t hash) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at].data != nullptr; at = (at + 1) & mask)
      if (slots_[at].hash == hash && std::string_view(slots_[at].data, slots_[at].size) == text)
        return slots_[at].number;
    slots_[at] = {text.data(), text.size(), hash, static_cast<std::uint32_t>(count_)};
    used_.push_back(static_cast<std::uint32_t>(at));
    ++count_;
    return kNew;
  }

  // Empties the table; one grown for a large value is given back, so that a
  // thread keeps no more than a record's worth.
  void clear() noexcept {
    count_ = 0;
    if (slots_.size() > kKeptSlots) {
      slots_ = std::vector<Slot>();
      used_ = std::vector<std::uint32_t>();
      return;
    }
    for (const std::uint32_t at : used_)
      slots_[at] = {};
    used_.clear();
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t hash = 0;
    std::uint32_t number = 0;
  };

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    used_.clear();
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      std::size_t at = slot.hash & mask;
      while (slots_[at].data != nullptr)
        at = (at + 1) & mask;
      slots_[at] = slot;
      used_.push_back(static_cast<std::uint32_t>(at));
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> used_;
  std::size_t count_ = 0;
};

[[noreturn]] void damagedRecord() { throw FormatError("Damaged in-memory record"); }

int lowerHexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Packs `count` pairs of lowercase hexadecimal digits from `text` into
// `out`; false (and `out` partly written) at the first other character.
bool packHex(const char* text, std::size_t count, unsigned char* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const int high = lowerHexDigit(text[2 * i]);
    const int low = lowerHexDigit(text[2 * i + 1]);
    if ((high | low) < 0) return false;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void unpackHex(const unsigned char* bytes, std::size_t count, char* out) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
}

// Where the digit groups of an 8-4-4-4-12 identifier start, and their
// lengths in bytes.
constexpr std::size_t kIdGroupStart[] = {0, 9, 14, 19, 24};
constexpr std::size_t kIdGroupBytes[] = {4, 2, 2, 2, 6};

bool packId(std::string_view text, unsigned char* out) noexcept {
  if (text.size() != kIdLength || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return false;
  for (int group = 0; group < 5; ++group) {
    if (!packHex(text.data() + kIdGroupStart[group], kIdGroupBytes[group], out)) return false;
    out += kIdGroupBytes[group];
  }
  return true;
}

void unpackId(const unsigned char* bytes, char* out) noexcept {
  for (int group = 0; group < 5; ++group) {
    if (group > 0) out[kIdGroupStart[group] - 1] = '-';
    unpackHex(bytes, kIdGroupBytes[group], out + kIdGroupStart[group]);
    bytes += kIdGroupBytes[group];
  }
}

class DenseEncoder {
 public:
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() && { return std::move(out_); }

  void value(const Json& value, std::size_t depth) {
    switch (value.kind()) {
      case JsonKind::Null:
        out_.push_back(static_cast<char>(kDenseNull));
        return;
      case JsonKind::Bool:
        out_.push_back(static_cast<char>(value.asBool() ? kDenseTrue : kDenseFalse));
        return;
      case JsonKind::Int: {
        const std::int64_t number = value.asInt();
        if (number >= 0 && number < kSmallIntCount) {
          out_.push_back(static_cast<char>(kDenseSmallInt + number));
        } else {
          out_.push_back(static_cast<char>(kDenseInt));
          varint(binary_value::zigZag(number));
        }
        return;
      }
      case JsonKind::Double: {
        out_.push_back(static_cast<char>(kDenseDouble));
        const auto bits = std::bit_cast<std::uint64_t>(value.asDouble());
        for (int i = 0; i < 8; ++i)
          out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        return;
      }
      case JsonKind::String:
        text(value.asString());
        return;
      case JsonKind::Array: {
        enter(depth);
        const JsonArray& items = value.asArray();
        count(items.size(), kDenseShortArray, kShortArrayCount, kDenseArray);
        for (const Json& item : items)
          this->value(item, depth + 1);
        return;
      }
      case JsonKind::Object: {
        enter(depth);
        const JsonObject& members = value.asObject();
        count(members.size(), kDenseShortObject, kShortObjectCount, kDenseObject);
        for (const auto& [key, member] : members) {
          text(key);
          this->value(member, depth + 1);
        }
        return;
      }
    }
  }

 private:
  static void enter(std::size_t depth) {
    if (depth >= binary_value::kMaxNestingDepth)
      throw ArgumentError("Value nested too deeply for a binary cache value");
  }

  void varint(std::uint64_t number) {
    char buffer[kMaxDenseVarintBytes];
    std::size_t length = 0;
    while (number >= 0x80) {
      buffer[length++] = static_cast<char>((number & 0x7f) | 0x80);
      number >>= 7;
    }
    buffer[length++] = static_cast<char>(number);
    out_.append(buffer, length);
  }

  void count(std::size_t size, std::uint8_t shortTag, std::size_t shortLimit, std::uint8_t longTag) {
    if (size < shortLimit) {
      out_.push_back(static_cast<char>(shortTag + size));
    } else {
      out_.push_back(static_cast<char>(longTag));
      varint(size);
    }
  }

  void text(std::string_view text) {
    const std::size_t hash = text.empty() ? 0 : hashOfText(text);
    if (text.size() <= kLongestKnown) {
      if (const int known = knownTexts().find(text, hash); known >= 0) {
        out_.push_back(static_cast<char>(kDenseKnown + known));
        return;
      }
    }
    if (text.size() >= kNumberedLength) {
      if (const std::uint32_t earlier = numbers_.numberOrAdd(text, hash); earlier != TextNumbers::kNew) {
        out_.push_back(static_cast<char>(kDenseEarlier));
        varint(earlier);
        return;
      }
    }
    unsigned char packed[kHashLength / 2];
    if (text.size() == kHashLength && packHex(text.data(), kHashLength / 2, packed)) {
      out_.push_back(static_cast<char>(kDenseHash));
      out_.append(reinterpret_cast<const char*>(packed), kHashLength / 2);
      return;
    }
    if (packId(text, packed)) {
      out_.push_back(static_cast<char>(kDenseId));
      out_.append(reinterpret_cast<const char*>(packed), 16);
      return;
    }
    if (text.size() < kShortTextLength) {
      out_.push_back(static_cast<char>(kDenseShortText + text.size()));
    } else {
      out_.push_back(static_cast<char>(kDenseText));
      varint(text.size());
    }
    out_.append(text);
  }

  std::string out_;
  // The numbered texts (views into the value, which outlives the encoder).
  TextNumbers& numbers_ = threadNumbers();

  static TextNumbers& threadNumbers() {
    thread_local TextNumbers numbers;
    return numbers;
  }

 public:
  DenseEncoder() = default;
  DenseEncoder(const DenseEncoder&) = delete;
  DenseEncoder& operator=(const DenseEncoder&) = delete;
  ~DenseEncoder() { numbers_.clear(); }
};

class DenseDecoder {
 public:
  // Room for the numbered texts of a record at once (a numbered text takes
  // at least four bytes), rather than growing step by step.
  explicit DenseDecoder(std::string_view bytes, LeftOut leftOut = nullptr)
      : bytes_(bytes), leftOut_(leftOut) {
    numbered_.reserve(std::min<std::size_t>(bytes.size() / 4, kFirstNumbered));
  }

  Json decode() {
    Json root = value(0);
    if (position_ != bytes_.size()) damagedRecord();
    return root;
  }

  // See decodeRecordOutline. Every byte is checked (skipped parts as
  // `skipValue` checks them) before the outline is handed back.
  std::optional<RecordOutline> outline() {
    RecordOutline outline;
    bool plain = true;
    bool features = false;
    bool revisions = false;
    const std::optional<std::uint64_t> count = mapCount(0);
    if (!count) {
      skipValue(0);
      plain = false;
    }
    for (std::uint64_t i = 0; count && i < *count; ++i) {
      const std::string_view name = keyView();
      if (name == "transactionId") {
        plain = takeOnce(outline.transactionId, 1) && plain;
      } else if (name == "transactionHash") {
        plain = takeOnce(outline.transactionHash, 1) && plain;
      } else if (name == "requiredFeatures") {
        if (features) damagedRecord();
        features = true;
        if (position_ < bytes_.size() && static_cast<std::uint8_t>(bytes_[position_]) == kDenseShortArray) {
          ++position_;
        } else {
          skipValue(1);
          plain = false;
        }
      } else if (name == "revisions") {
        if (revisions) damagedRecord();
        revisions = true;
        plain = outlineRevisions(outline) && plain;
      } else {
        skipValue(1);
      }
    }
    if (position_ != bytes_.size()) damagedRecord();
    if (!plain || !features || !revisions || !outline.transactionId.isString() ||
        !outline.transactionHash.isString())
      return std::nullopt;
    return outline;
  }

 private:
  std::uint8_t byte() {
    if (position_ >= bytes_.size()) damagedRecord();
    return static_cast<std::uint8_t>(bytes_[position_++]);
  }
  std::uint64_t varint() {
    std::uint64_t number = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t next = byte();
      number |= static_cast<std::uint64_t>(next & 0x7f) << shift;
      if (next < 0x80) return number;
      if (shift + 7 > 63) damagedRecord();
    }
  }
  std::string_view take(std::uint64_t length) {
    if (length > bytes_.size() - position_) damagedRecord();
    const std::string_view taken = bytes_.substr(position_, length);
    position_ += length;
    return taken;
  }
  // A declared count is believed only as far as the rest could hold it
  // (every item takes at least one byte).
  std::uint64_t believable(std::uint64_t count) const {
    if (count > bytes_.size() - position_) damagedRecord();
    return count;
  }

  Json value(std::size_t depth) {
    const std::uint8_t tag = byte();
    if (tag >= kDenseKnown || tag == kDenseEarlier || (tag >= kDenseText && tag <= kDenseId) ||
        (tag >= kDenseShortText && tag < kDenseSmallInt))
      return text(tag);
    if (tag >= kDenseSmallInt) return Json(static_cast<long long>(tag - kDenseSmallInt));
    if (tag >= kDenseShortObject) return object(tag - kDenseShortObject, depth);
    if (tag >= kDenseShortArray) return array(tag - kDenseShortArray, depth);
    switch (tag) {
      case kDenseNull:
        return Json();
      case kDenseFalse:
        return Json(false);
      case kDenseTrue:
        return Json(true);
      case kDenseInt:
        return Json(static_cast<long long>(binary_value::unZigZag(varint())));
      case kDenseDouble: {
        const std::string_view raw = take(8);
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
          bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(raw[i])) << (8 * i);
        return Json(std::bit_cast<double>(bits));
      }
      case kDenseArray:
        return array(believable(varint()), depth);
      case kDenseObject:
        return object(believable(varint()), depth);
      default:
        damagedRecord();
    }
  }

  static bool isTextTag(std::uint8_t tag) noexcept {
    return tag >= kDenseKnown || tag == kDenseEarlier || (tag >= kDenseText && tag <= kDenseId) ||
           (tag >= kDenseShortText && tag < kDenseSmallInt);
  }

  // A text value whose tag was read.
  Json text(std::uint8_t tag) {
    if (tag >= kDenseKnown) {
      const std::size_t index = tag - kDenseKnown;
      if (index >= std::size(kKnownTexts)) damagedRecord();
      return knownTexts().values[index];
    }
    if (tag == kDenseEarlier) {
      const std::uint64_t number = varint();
      if (number >= numbered_.size()) damagedRecord();
      return numberedText(static_cast<std::size_t>(number));
    }
    Json made = textBody(tag);
    if (tag != kDenseHash && tag != kDenseId && made.asString().size() < kNumberedLength) return made;
    numbered_.push_back({made.localCopy(), 0});
    return made;
  }

  // The count of the map that comes next (its tag read), or none (nothing
  // read) when the next value is not a map; `listCount` the same for a list.
  std::optional<std::uint64_t> mapCount(std::size_t depth) {
    return containerCount(depth, kDenseShortObject, kDenseShortText, kDenseObject);
  }
  std::optional<std::uint64_t> listCount(std::size_t depth) {
    return containerCount(depth, kDenseShortArray, kDenseShortObject, kDenseArray);
  }
  // The count of a container whose short tags run from `shortFirst` up to
  // (not including) `shortEnd` and whose long tag is `longTag`.
  std::optional<std::uint64_t> containerCount(std::size_t depth, std::uint8_t shortFirst,
                                              std::uint8_t shortEnd, std::uint8_t longTag) {
    if (position_ >= bytes_.size()) damagedRecord();
    const std::uint8_t tag = static_cast<std::uint8_t>(bytes_[position_]);
    std::uint64_t count = 0;
    if (tag >= shortFirst && tag < shortEnd) {
      ++position_;
      count = tag - shortFirst;
    } else if (tag == longTag) {
      ++position_;
      count = believable(varint());
    } else {
      return std::nullopt;
    }
    enter(depth);
    return count;
  }

  // The member's value into `slot`, which a member met twice would fill
  // twice (the encoder never writes a key twice).
  bool takeOnce(Json& slot, std::size_t depth) {
    if (!slot.isNull()) damagedRecord();
    slot = value(depth);
    return true;
  }

  bool outlineRevisions(RecordOutline& outline) {
    const std::optional<std::uint64_t> count = listCount(1);
    if (!count) {
      skipValue(1);
      return false;
    }
    bool plain = true;
    outline.revisions.reserve(*count);
    for (std::uint64_t i = 0; i < *count; ++i) {
      RecordOutline::Revision& revision = outline.revisions.emplace_back();
      const std::optional<std::uint64_t> members = mapCount(2);
      if (!members) {
        skipValue(2);
        plain = false;
        continue;
      }
      bool payload = false;
      for (std::uint64_t m = 0; m < *members; ++m) {
        const std::string_view name = keyView();
        if (name == "revisionHash") {
          takeOnce(revision.revisionHash, 3);
        } else if (name == "objectId") {
          takeOnce(revision.objectId, 3);
        } else if (name == "parents") {
          takeOnce(revision.parents, 3);
        } else if (name == "payload") {
          if (payload) damagedRecord();
          payload = true;
          outlinePayload(outline, revision);
        } else {
          skipValue(3);
        }
      }
      plain = plain && revision.revisionHash.isString();
    }
    return plain;
  }

  void outlinePayload(RecordOutline& outline, RecordOutline::Revision& revision) {
    const std::optional<std::uint64_t> count = mapCount(3);
    if (!count) return skipValue(3);
    Json kind;
    bool spill = false;
    for (std::uint64_t i = 0; i < *count; ++i) {
      const std::string_view name = keyView();
      if (name == "kind") {
        takeOnce(kind, 4);
      } else if (name == "baseRevisionHash") {
        takeOnce(revision.baseRevisionHash, 4);
      } else if (name == "spill") {
        if (spill) damagedRecord();
        spill = true;
        outlineSpill(outline);
      } else {
        skipValue(4);
      }
    }
    revision.documentDelta = kind.isString() && kind.asString() == "document_delta";
  }

  void outlineSpill(RecordOutline& outline) {
    if (nextIsNull()) {
      ++position_;
      return;
    }
    const std::optional<std::uint64_t> count = mapCount(4);
    if (!count) {
      skipValue(4);
      outline.spillsAgree = false;
      return;
    }
    Json path;
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (keyView() == "path")
        takeOnce(path, 5);
      else
        skipValue(5);
    }
    if (!path.isString()) {
      outline.spillsAgree = false;
    } else if (outline.spillPath.isNull()) {
      outline.spillPath = std::move(path);
    } else if (outline.spillPath.asString() != path.asString()) {
      outline.spillsAgree = false;
    }
  }

  // A numbered text; one met in a part left out is built now, from where it
  // lies, once.
  Json numberedText(std::size_t number) {
    Numbered& numbered = numbered_[number];
    if (numbered.value.isNull()) {
      const std::size_t resume = position_;
      position_ = numbered.at;
      numbered.value = textBody(byte()).localCopy();
      position_ = resume;
    }
    return numbered.value.localCopy();
  }

  // The text whose tag (neither known nor earlier) was read, unnumbered.
  Json textBody(std::uint8_t tag) {
    Json made;
    if (tag == kDenseHash) {
      const auto* raw = reinterpret_cast<const unsigned char*>(take(kHashLength / 2).data());
      std::string digits(kHashLength, '\0');
      unpackHex(raw, kHashLength / 2, digits.data());
      made = Json(std::move(digits));
    } else if (tag == kDenseId) {
      const auto* raw = reinterpret_cast<const unsigned char*>(take(16).data());
      std::string digits(kIdLength, '\0');
      unpackId(raw, digits.data());
      made = Json(std::move(digits));
    } else {
      const std::uint64_t length = tag == kDenseText ? varint() : tag - kDenseShortText;
      made = Json(take(length));
    }
    return made;
  }

  // Moves past a text whose tag was read, numbering it as `text` would,
  // without building it.
  void skipText(std::uint8_t tag) {
    if (tag >= kDenseKnown) {
      if (static_cast<std::size_t>(tag - kDenseKnown) >= std::size(kKnownTexts)) damagedRecord();
      return;
    }
    if (tag == kDenseEarlier) {
      if (varint() >= numbered_.size()) damagedRecord();
      return;
    }
    const std::size_t at = position_ - 1;
    std::uint64_t length = 0;
    if (tag == kDenseHash)
      length = kHashLength / 2;
    else if (tag == kDenseId)
      length = 16;
    else
      length = tag == kDenseText ? varint() : tag - kDenseShortText;
    (void)take(length);
    if (tag == kDenseHash || tag == kDenseId || length >= kNumberedLength) numbered_.push_back({Json(), at});
  }

  // Moves past a value, checking it as `value` would, without building it.
  void skipValue(std::size_t depth) {
    const std::uint8_t tag = byte();
    if (isTextTag(tag)) return skipText(tag);
    if (tag >= kDenseSmallInt) return;
    if (tag >= kDenseShortObject) return skipContainer(tag - kDenseShortObject, true, depth);
    if (tag >= kDenseShortArray) return skipContainer(tag - kDenseShortArray, false, depth);
    switch (tag) {
      case kDenseNull:
      case kDenseFalse:
      case kDenseTrue:
        return;
      case kDenseInt:
        (void)varint();
        return;
      case kDenseDouble:
        (void)take(8);
        return;
      case kDenseArray:
        return skipContainer(believable(varint()), false, depth);
      case kDenseObject:
        return skipContainer(believable(varint()), true, depth);
      default:
        damagedRecord();
    }
  }

  void skipContainer(std::uint64_t count, bool members, std::size_t depth) {
    enter(depth);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (members) {
        const std::uint8_t tag = byte();
        if (!isTextTag(tag)) damagedRecord();
        skipText(tag);
      }
      skipValue(depth + 1);
    }
  }

  // Whether the value next is null, without moving past it.
  bool nextIsNull() const noexcept {
    return position_ < bytes_.size() && static_cast<std::uint8_t>(bytes_[position_]) == kDenseNull;
  }

  std::string key() {
    const std::uint8_t tag = byte();
    if (tag >= kDenseKnown || tag == kDenseEarlier || (tag >= kDenseText && tag <= kDenseId) ||
        (tag >= kDenseShortText && tag < kDenseSmallInt)) {
      if (tag >= kDenseKnown) {
        const std::size_t index = tag - kDenseKnown;
        if (index >= std::size(kKnownTexts)) damagedRecord();
        return std::string(kKnownTexts[index]);
      }
      if (tag >= kDenseShortText && tag < kDenseShortText + kNumberedLength)
        return std::string(take(tag - kDenseShortText));
      return text(tag).asString();
    }
    damagedRecord();
  }

  // `key` as a view, valid until the next one: of the built-in table, of
  // the bytes, or of the last key's value, held until then.
  std::string_view keyView() {
    const std::uint8_t tag = byte();
    if (tag >= kDenseKnown) {
      const std::size_t index = tag - kDenseKnown;
      if (index >= std::size(kKnownTexts)) damagedRecord();
      return kKnownTexts[index];
    }
    if (tag >= kDenseShortText && tag < kDenseShortText + kNumberedLength) return take(tag - kDenseShortText);
    if (!isTextTag(tag)) damagedRecord();
    lastKey_ = text(tag);
    return lastKey_.asString();
  }

  static void enter(std::size_t depth) {
    if (depth >= binary_value::kMaxNestingDepth) damagedRecord();
  }

  Json array(std::uint64_t count, std::size_t depth) {
    enter(depth);
    JsonArray items;
    items.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
      items.push_back(value(depth + 1));
    return Json(std::move(items));
  }

  Json object(std::uint64_t count, std::size_t depth) {
    enter(depth);
    JsonObject members;
    members.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::string name = key();
      if (leftOut_ != nullptr && !nextIsNull() && leftOut_(name, depth)) {
        skipValue(depth + 1);
        continue;
      }
      Json member = value(depth + 1);
      if (Json* slot = members.insertSlot(std::move(name))) {
        *slot = std::move(member);
      } else {
        damagedRecord();  // the encoder never writes a key twice
      }
    }
    return Json(std::move(members));
  }

  // A numbered text: its value, or null until it is built when it was met
  // in a part left out, whose tag lies at `at`.
  struct Numbered {
    Json value;
    std::size_t at;
  };

  std::string_view bytes_;
  std::size_t position_ = 0;
  std::vector<Numbered> numbered_;
  const LeftOut leftOut_;
  Json lastKey_;
};

}  // namespace

std::string encode(const Json& value) {
  DenseEncoder encoder;
  encoder.reserve(kFirstCapacity);
  encoder.value(value, 0);
  std::string bytes = std::move(encoder).take();
  bytes.shrink_to_fit();
  return bytes;
}

Json decode(std::string_view bytes) { return DenseDecoder(bytes).decode(); }

Json decodeOutline(std::string_view bytes, LeftOut leftOut) { return DenseDecoder(bytes, leftOut).decode(); }

std::optional<RecordOutline> decodeRecordOutline(std::string_view bytes) {
  return DenseDecoder(bytes).outline();
}

const std::string& formId() {
  // Raised whenever the encoding changes in a way the checksum below does
  // not see (the layout of a tag's body, the numbering of texts).
  constexpr int kFormVersion = 1;
  static const std::string id = [] {
    std::uint32_t hash = 0x811c9dc5u;
    const auto add = [&hash](std::string_view bytes) {
      for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16'777'619u;
      }
      hash ^= 0xffu;
      hash *= 16'777'619u;
    };
    for (const std::string_view text : kKnownTexts)
      add(text);
    for (const std::size_t limit :
         {kShortArrayCount, kShortObjectCount, kShortTextLength, static_cast<std::size_t>(kSmallIntCount),
          kNumberedLength, kHashLength, kIdLength})
      add(std::to_string(limit));
    for (const DenseTag tag :
         {kDenseNull, kDenseFalse, kDenseTrue, kDenseInt, kDenseDouble, kDenseText, kDenseHash, kDenseId,
          kDenseEarlier, kDenseArray, kDenseObject, kDenseShortArray, kDenseShortObject, kDenseShortText,
          kDenseSmallInt, kDenseKnown})
      add(std::to_string(static_cast<int>(tag)));
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return "dense-record/" + std::to_string(kFormVersion) + "/" + text;
  }();
  return id;
}

}  // namespace vardle::dense_record
