/*
 * Encodes Json values into a compact byte form and reads them back, as whole Json trees or as
 * nodes walked in place. The bytes are a header, a table of strings and a tree of tagged values
 * that names strings by their table index. Composer fills table and tree side by side and joins
 * them when it finishes. Readers go through checkHeader first, then the table, then the tree,
 * whose indexes are tested against the table. CheckedView runs Checker once when it is built, and
 * its nodes then read without bounds tests, relying on that pass.
 */
#include "vardle_storage/cache/binary_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

#include "vardle_domain/errors.h"

namespace vardle::binary_value {
namespace {

// Four magic bytes, a version byte, the payload length at offset 5 and the checksum at offset 9: 4
// + 1 + 4 + 4 = 13. checkHeader, finish and finishLaidOut use these offsets as literals, so a
// changed layout must change in all three.
constexpr std::size_t kHeaderSize = 13;
// Each byte carries seven bits: nine bytes hold 63, so a full 64-bit number needs a tenth.
constexpr std::size_t kMaxVarintBytes = 10;
constexpr std::uint8_t kVersion = 1;
// The FNV-1a constants, but checksumOf folds in four bytes at a time, so its results are not
// interchangeable with bytewise FNV-1a.
constexpr std::uint32_t kFnvOffset = 0x811c9dc5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;

// These numbers are the tag bytes of the encoding itself: renumbering one makes values stored
// under the same kVersion read as another kind.
enum Tag : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kDouble = 4,
  kString = 5,
  kList = 6,
  kMap = 7
};

// The smallest encoding of one list element (a tag) and of one map entry
// (a key index and a tag): a declared count is believed only as far as the
// remaining bytes could hold it.
constexpr std::size_t kMinElementBytes = 1;
constexpr std::size_t kMinEntryBytes = 2;
// An empty string still takes its one length byte.
constexpr std::size_t kMinStringBytes = 1;

// Byte by byte, which compilers turn into one load or store.
std::uint32_t readU32(const char* at) noexcept {
  // Unsigned, because a plain char may be signed and a byte of 0x80 or more would then spread its
  // sign over the higher bits.
  const auto* bytes = reinterpret_cast<const unsigned char*>(at);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Overwrites four bytes that must already exist, lowest byte first on any host: 0x0102 becomes 02
// 01 00 00.
void writeU32(char* at, std::uint32_t value) noexcept {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

[[noreturn]] void damaged() { throw FormatError("Damaged binary cache value"); }

// The binary64 number stored little-endian at `at`.
double float64At(const char* at) noexcept {
  // Shifting the bytes together gives the same number whatever the byte order of the host.
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i)
    bits |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(at[i])) << (8 * i);
  return std::bit_cast<double>(bits);
}

// The value of a tag that is a whole value: kNull, kFalse or kTrue.
Json literalOf(std::uint8_t tag) noexcept { return tag == kNull ? Json() : Json(tag == kTrue); }

// Adds a decoded member; a repeated key keeps the later value at the first
// key's place.
void putMember(JsonObject& members, std::string_view key, Json value) {
  // A null slot is taken to mean that the key is there already. CheckedView::Node::find follows
  // the same rule that the last value wins, and the two must stay in step.
  if (Json* slot = members.insertSlot(std::string(key))) {
    *slot = std::move(value);
  } else {
    members.set(key, std::move(value));
  }
}

// ---- encoding ----

void appendVarint(std::string& out, std::uint64_t value) {
  // Low seven bits first, with the top bit set on each byte that has a successor. 300 gives 0xac
  // (44 with the top bit) and then 0x02; 0 skips the loop and is a single zero byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void appendFloat64(std::string& out, double value) {
  // The bit pattern is stored, not a rounded text, so it comes back exactly. 1.0 is
  // 0x3ff0000000000000 and is written as six zero bytes, then f0 3f.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

// ---- decoding ----

// Strict UTF-8, plus the three-byte form of a lone surrogate that values
// hold for text cut between the halves of a pair.
bool isValueUtf8(std::string_view text) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  // The test against `end` comes first, so a sequence cut off by the end of the text is refused
  // and not read past.
  auto continuation = [&](const unsigned char* p) { return p < end && (*p & 0xc0) == 0x80; };
  while (at < end) {
    unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      // Leads 0xc0 and 0xc1 are left to the final refusal: they could only spell characters below
      // 0x80, which have a one-byte form.
      if (!continuation(at + 1)) return false;
      at += 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      if (!continuation(at + 1) || !continuation(at + 2)) return false;
      // Strict UTF-8 would also refuse 0xed followed by 0xa0 or more. That is let through here as
      // the surrogate form: ed a0 80 stands for U+D800.
      if (lead == 0xe0 && at[1] < 0xa0) return false;  // overlong
      at += 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      if (!continuation(at + 1) || !continuation(at + 2) || !continuation(at + 3)) return false;
      if (lead == 0xf0 && at[1] < 0x90) return false;  // overlong
      if (lead == 0xf4 && at[1] > 0x8f) return false;  // above U+10FFFF
      at += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool isAscii(std::string_view text) noexcept {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A cursor over the payload that tests what is left before each read. It starts behind the header,
// so the input must have passed checkHeader; position_ then never exceeds the size and remaining()
// cannot wrap below zero.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes), position_(kHeaderSize) {}

  std::uint8_t byte() {
    if (position_ >= bytes_.size()) damaged();
    return static_cast<std::uint8_t>(bytes_[position_++]);
  }
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      std::uint8_t next = byte();
      value |= static_cast<std::uint64_t>(next & 0x7f) << shift;
      if (next < 0x80) return value;
      // The tenth byte is read at shift 63. If it still announces a successor, 70 > 63 ends the
      // loop, so a run of continuation bytes cannot shift beyond the width of the number.
      if (shift + 7 > 63) throw FormatError("Bad varint");
    }
  }
  double float64() {
    if (remaining() < 8) damaged();
    const double value = float64At(bytes_.data() + position_);
    position_ += 8;
    return value;
  }
  std::string_view string(std::uint64_t length) {
    // Tested before substr, which would quietly shorten a length that is too large instead of
    // failing.
    if (length > remaining()) damaged();
    std::string_view text = bytes_.substr(position_, length);
    position_ += length;
    // Plain ASCII is valid UTF-8, so the simple scan settles it and the full one runs only when a
    // byte of 0x80 or more is present.
    if (!isAscii(text) && !isValueUtf8(text)) throw FormatError("Malformed UTF-8 in binary cache value");
    return text;
  }
  // How many items of at least `minBytes` each the rest of the input can hold.
  std::uint64_t believable(std::uint64_t count, std::size_t minBytes) const {
    // Dividing what is left avoids the overflow that multiplying a huge count could cause. With 5
    // bytes left and 2 per entry, a count of 2 passes and 3 fails.
    if (count > remaining() / minBytes) damaged();
    return count;
  }
  std::size_t remaining() const noexcept { return bytes_.size() - position_; }
  std::size_t offset() const noexcept { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_;
};

// Builds a Json tree from the input. The table is complete before the first tree value is read and
// does not change afterwards, so references from entry() stay valid during the recursion.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : reader_(bytes) {}

  Json decode() {
    readTable();
    Json root = read(0);
    if (reader_.remaining() != 0) throw FormatError("Trailing bytes in binary cache value");
    return root;
  }

 private:
  void readTable() {
    std::uint64_t count = reader_.believable(reader_.varint(), kMinStringBytes);
    // Reserving after believable() keeps a false count from asking for more elements than there
    // are bytes left.
    table_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
      table_.emplace_back(std::string(reader_.string(reader_.varint())));
  }

  const Json& entry(std::uint64_t index) const {
    if (index >= table_.size()) damaged();
    return table_[index];
  }

  // `depth` is the number of lists and maps around the value: 0 for the root, one more for each
  // container entered.
  Json read(std::size_t depth) {
    switch (const std::uint8_t tag = reader_.byte()) {
      case kNull:
      case kFalse:
      case kTrue:
        return literalOf(tag);
      case kInt:
        return Json(static_cast<long long>(unZigZag(reader_.varint())));
      case kDouble:
        return Json(reader_.float64());
      case kString:
        return entry(reader_.varint());
      case kList:
        return readList(depth + 1);
      case kMap:
        return readMap(depth + 1);
      default:
        throw FormatError("Unknown value in binary cache");
    }
  }

  Json readList(std::size_t depth) {
    // Checked before any item is read, so that nested input cannot drive the recursion, and with
    // it the call stack, deeper than the limit.
    enter(depth);
    std::uint64_t count = reader_.believable(reader_.varint(), kMinElementBytes);
    JsonArray items;
    items.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
      items.push_back(read(depth));
    return Json(std::move(items));
  }

  Json readMap(std::size_t depth) {
    enter(depth);
    std::uint64_t count = reader_.believable(reader_.varint(), kMinEntryBytes);
    JsonObject members;
    members.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      // Read in a statement of its own: key index and value both advance the reader, and the order
      // in which function arguments are evaluated is not fixed.
      const std::string& key = entry(reader_.varint()).asString();
      putMember(members, key, read(depth));
    }
    return Json(std::move(members));
  }

  static void enter(std::size_t depth) {
    if (depth > kMaxNestingDepth) throw FormatError("Binary cache value nested too deeply");
  }

  Reader reader_;
  std::vector<Json> table_;
};

// Walks an encoded value as `Decoder` reads it, making every read and check
// it makes in the same order (so the same input fails with the same error),
// without building a value; notes the strings of the table in place.
class Checker {
 public:
  // The table belongs to the caller and receives views into `bytes`, which must outlive it. If
  // check() throws, the table may be partly filled.
  Checker(std::string_view bytes, std::vector<std::string_view>& table) : reader_(bytes), table_(table) {}

  void check() {
    const std::uint64_t count = reader_.believable(reader_.varint(), kMinStringBytes);
    table_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
      table_.push_back(reader_.string(reader_.varint()));
    // Must follow the table loop, since index() tests against the finished table size.
    value(0);
    if (reader_.remaining() != 0) throw FormatError("Trailing bytes in binary cache value");
  }

  std::size_t rootOffset() const noexcept { return rootOffset_; }

 private:
  void index(std::uint64_t at) const {
    if (at >= table_.size()) damaged();
  }

  void value(std::size_t depth) {
    // Only the root has depth 0, so the offset is noted once, at its tag byte.
    if (depth == 0) rootOffset_ = reader_.offset();
    switch (reader_.byte()) {
      case kNull:
      case kFalse:
      case kTrue:
        return;
      case kInt:
        // The number is dropped; the call is made for its checks and to step over the bytes.
        reader_.varint();
        return;
      case kDouble:
        reader_.float64();
        return;
      case kString:
        index(reader_.varint());
        return;
      case kList: {
        enter(depth + 1);
        const std::uint64_t count = reader_.believable(reader_.varint(), kMinElementBytes);
        for (std::uint64_t i = 0; i < count; ++i)
          value(depth + 1);
        return;
      }
      case kMap: {
        enter(depth + 1);
        const std::uint64_t count = reader_.believable(reader_.varint(), kMinEntryBytes);
        for (std::uint64_t i = 0; i < count; ++i) {
          index(reader_.varint());
          value(depth + 1);
        }
        return;
      }
      default:
        throw FormatError("Unknown value in binary cache");
    }
  }

  static void enter(std::size_t depth) {
    if (depth > kMaxNestingDepth) throw FormatError("Binary cache value nested too deeply");
  }

  Reader reader_;
  std::vector<std::string_view>& table_;
  std::size_t rootOffset_ = 0;
};

// Reads a varint of bytes a `Checker` accepted.
std::uint64_t checkedVarint(std::string_view bytes, std::size_t& at) noexcept {
  std::uint64_t value = 0;
  // Has neither a bounds test nor a length limit: bytes that were not checked, or written by
  // appendVarint, could run it past the end. `at` is left behind the varint.
  for (unsigned shift = 0;; shift += 7) {
    const auto next = static_cast<std::uint8_t>(bytes[at++]);
    value |= static_cast<std::uint64_t>(next & 0x7f) << shift;
    if (next < 0x80) return value;
  }
}

}  // namespace

// Needs at least kHeaderSize bytes: substr throws on a shorter input, which in a noexcept function
// ends the program. checkHeader tests the size first for this reason.
std::uint32_t payloadChecksum(std::string_view bytes) noexcept {
  return checksumOf(bytes.substr(kHeaderSize));
}

// Folds in whole little-endian words, then the leftover bytes one by one. Six bytes make one word
// and two single steps, and an empty payload gives kFnvOffset.
std::uint32_t checksumOf(std::string_view payload) noexcept {
  std::uint32_t hash = kFnvOffset;
  std::size_t words = payload.size() / 4;
  for (std::size_t i = 0; i < words; ++i)
    hash = (hash ^ readU32(payload.data() + 4 * i)) * kFnvPrime;
  for (std::size_t i = 4 * words; i < payload.size(); ++i)
    hash = (hash ^ static_cast<std::uint8_t>(payload[i])) * kFnvPrime;
  return hash;
}

// Gives the result of checksumOf over all pieces joined, however they are cut, by holding back up
// to three bytes until a word is full. Pieces of 3 and 6 bytes: the first leaves 3 pending, the
// second completes that word with 1 byte, adds a word of 4 and leaves 1 pending.
void PieceChecksum::add(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (pendingBytes_ > 0 && pendingBytes_ < 4 && at < bytes.size())
    pending_[pendingBytes_++] = static_cast<unsigned char>(bytes[at++]);
  if (pendingBytes_ == 4) {
    hash_ = (hash_ ^ readU32(reinterpret_cast<const char*>(pending_))) * kFnvPrime;
    pendingBytes_ = 0;
  }
  const std::size_t words = (bytes.size() - at) / 4;
  for (std::size_t i = 0; i < words; ++i, at += 4)
    hash_ = (hash_ ^ readU32(bytes.data() + at)) * kFnvPrime;
  while (at < bytes.size())
    pending_[pendingBytes_++] = static_cast<unsigned char>(bytes[at++]);
}

std::uint32_t PieceChecksum::value() const noexcept {
  // Works on a copy of the hash, so the pending bytes stay pending and more pieces may be added
  // afterwards.
  std::uint32_t hash = hash_;
  for (std::size_t i = 0; i < pendingBytes_; ++i)
    hash = (hash ^ pending_[i]) * kFnvPrime;
  return hash;
}

std::string encodeBinaryValue(const Json& value) {
  Composer composer;
  composer.value(value);
  return composer.finish();
}

// The table lists every string once, in the order of its first use, the
// first use of a member being its key's; the tree refers to them by index.
void Composer::intern(std::string_view text) {
  // Leaves room in front of the texts for the header and the longest possible count, which is
  // known only in finish(). Offsets in entries_ include this room.
  if (!inPlace_ && table_.empty()) table_.assign(kHeaderSize + kMaxVarintBytes, '\0');
  const std::size_t texts = inPlace_ ? placed_.size() : entries_.size();
  // At most three slots in four taken: with a part of the hash in each slot
  // a miss rarely reads a text.
  if ((texts + 1) * 4 > slots_.size() * 3) growSlots(std::max<std::size_t>(64, slots_.size() * 2));
  // The low bits of the hash choose the slot. The slot holds the high 32 bits above the text's
  // index plus one, so that zero can mark a free slot: index 0 is held as 1.
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  const auto high = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(hash) & mask;
  // Linear probing. It ends because the growth above always leaves free slots, and the mask works
  // because the slot count is a power of two.
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint64_t held = slots_[slot];
    if (static_cast<std::uint32_t>(held >> 32) != high) continue;
    const std::uint64_t index = (held & 0xffffffffu) - 1;
    // Equal hash parts do not prove equal texts, so the text itself decides.
    if (textOf(index) != text) continue;
    appendVarint(tree_, index);
    return;
  }
  const std::uint64_t index = texts;
  if (inPlace_) {
    placed_.push_back(text);
  } else {
    // Taken before the appends, so it is the offset of the text's length varint, where textAt
    // starts.
    entries_.push_back(table_.size());
    appendVarint(table_, text.size());
    table_.append(text);
  }
  slots_[slot] = static_cast<std::uint64_t>(high) << 32 | (index + 1);
  appendVarint(tree_, index);
}

std::string_view Composer::textOf(std::uint64_t index) const noexcept {
  return inPlace_ ? placed_[index] : textAt(entries_[index]);
}

std::string_view Composer::textAt(std::size_t at) const noexcept {
  const std::uint64_t length = checkedVarint(table_, at);
  return std::string_view(table_).substr(at, length);
}

// The slot of a text depends on the lower half of its hash, which a slot
// does not keep: it is taken from the text again.
void Composer::growSlots(std::size_t size) {
  // `size` must be a power of two and larger than the number of texts. The texts held are
  // distinct, so moving them needs no comparison, only the next free slot.
  std::vector<std::uint64_t> slots(size, 0);
  const std::size_t mask = size - 1;
  for (const std::uint64_t held : slots_) {
    if (held == 0) continue;
    const std::uint64_t hash = std::hash<std::string_view>{}(textOf((held & 0xffffffffu) - 1));
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    while (slots[slot] != 0)
      slot = (slot + 1) & mask;
    slots[slot] = held;
  }
  slots_.swap(slots);
}

// Saves regrowth while texts are added. It can be called at any point, as it keeps what is there
// and never makes the slots fewer.
void Composer::reserve(std::size_t texts, std::size_t bytes) {
  if (inPlace_) {
    placed_.reserve(texts);
  } else {
    if (table_.empty()) table_.assign(kHeaderSize + kMaxVarintBytes, '\0');
    table_.reserve(kHeaderSize + kMaxVarintBytes + bytes);
    entries_.reserve(texts);
  }
  // Uses the same three-in-four limit as intern(). For 100 texts 404 is needed: 128 * 3 = 384
  // falls short, so 256 slots are taken.
  std::size_t slots = 64;
  while (slots * 3 < (texts + 1) * 4)
    slots *= 2;
  if (slots > slots_.size()) growSlots(slots);
}

void Composer::enter() {
  // Tested before the tag is written and before depth_ goes up, so a refused container leaves no
  // bytes in the tree.
  if (depth_ >= kMaxNestingDepth) throw ArgumentError("Value nested too deeply for a binary cache value");
}

void Composer::null() { tree_.push_back(static_cast<char>(kNull)); }

void Composer::integer(std::int64_t value) {
  tree_.push_back(static_cast<char>(kInt));
  appendVarint(tree_, zigZag(value));
}

// A text value is a tag and an index. A member's key, written by key(), is the bare index, because
// its place in the map already tells what it is.
void Composer::text(std::string_view value) {
  tree_.push_back(static_cast<char>(kString));
  intern(value);
}

// The count is written at once and not corrected later: the caller must add exactly that many
// values and then call end().
void Composer::beginList(std::size_t items) {
  enter();
  ++depth_;
  tree_.push_back(static_cast<char>(kList));
  appendVarint(tree_, items);
}

// Each announced member must follow as key() and then one value, with end() after the last.
void Composer::beginMap(std::size_t members) {
  enter();
  ++depth_;
  tree_.push_back(static_cast<char>(kMap));
  appendVarint(tree_, members);
}

void Composer::key(std::string_view key) { intern(key); }

// Writes nothing, since the counts already tell a reader where containers stop; it only gives back
// the nesting level.
void Composer::end() { --depth_; }

void Composer::value(const Json& value) { tree(value); }

// With inPlace_ set, the strings of `value` are kept as views, so `value` must then outlive the
// finished output.
void Composer::tree(const Json& value) {
  switch (value.kind()) {
    case JsonKind::Null:
      null();
      return;
    case JsonKind::Bool:
      tree_.push_back(static_cast<char>(value.asBool() ? kTrue : kFalse));
      return;
    case JsonKind::Int:
      integer(value.asInt());
      return;
    case JsonKind::Double:
      tree_.push_back(static_cast<char>(kDouble));
      appendFloat64(tree_, value.asDouble());
      return;
    case JsonKind::String:
      text(value.asString());
      return;
    case JsonKind::Array:
      beginList(value.asArray().size());
      for (const Json& item : value.asArray())
        tree(item);
      end();
      return;
    case JsonKind::Object:
      beginMap(value.asObject().size());
      for (const auto& [name, member] : value.asObject()) {
        key(name);
        tree(member);
      }
      end();
      return;
  }
}

// The strings come from the view's table and, with inPlace_ set, still point into the bytes that
// view was made from.
void Composer::value(CheckedView::Node node) {
  std::size_t at = node.at_;
  copy(*node.view_, at);
}

// A map that repeats a key decodes to fewer members than it stores; it is
// written as decoded. Every other value is copied tag by tag, its strings
// taken into this table.
void Composer::copy(const CheckedView& view, std::size_t& at) {
  const std::string_view bytes = view.bytes_;
  const auto tag = static_cast<std::uint8_t>(bytes[at]);
  // Needs `at` on the tag byte, so it comes before the step over the tag. Each nested map is
  // tested in turn as the recursion reaches it.
  if (tag == kMap && repeatsAKey(view, at)) {
    const CheckedView::Node node(&view, at);
    at = node.end();
    // In-place texts are views, so the decoded value is stored in built_, which finishLaidOut
    // hands on; a temporary would leave them dangling.
    if (inPlace_)
      tree(built_.emplace_back(node.decode()));
    else
      tree(node.decode());
    return;
  }
  ++at;
  switch (tag) {
    case kInt:
      integer(unZigZag(checkedVarint(bytes, at)));
      return;
    case kDouble:
      tree_.push_back(static_cast<char>(kDouble));
      appendFloat64(tree_, float64At(bytes.data() + at));
      at += 8;
      return;
    case kString:
      text(view.table_[checkedVarint(bytes, at)]);
      return;
    case kList: {
      const std::uint64_t count = checkedVarint(bytes, at);
      // Nesting counts on from the composer's current depth, so a value that was within the limit
      // in its own view can still be refused here.
      beginList(count);
      for (std::uint64_t i = 0; i < count; ++i)
        copy(view, at);
      end();
      return;
    }
    case kMap: {
      const std::uint64_t count = checkedVarint(bytes, at);
      beginMap(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        key(view.table_[checkedVarint(bytes, at)]);
        copy(view, at);
      }
      end();
      return;
    }
    default:
      // Null, false and true are the tag byte alone, which `at` has already passed.
      tree_.push_back(static_cast<char>(tag));
      return;
  }
}

// Looks only at this map's own keys. Sorting brings equal ones together: b, a, b becomes a, b, b,
// and the neighbours match.
bool Composer::repeatsAKey(const CheckedView& view, std::size_t at) {
  std::vector<std::string_view> keys;
  CheckedView::Node(&view, at).forEachMember(
      [&keys](std::string_view key, CheckedView::Node) { keys.push_back(key); });
  if (keys.size() < 2) return false;
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// The texts lie in `table_` behind room for the header and the count; the
// value begins where the count's varint, put right before the texts, needs
// it to, and the room before it is dropped.
std::string Composer::finish() {
  if (inPlace_) return finishLaidOut().joined();
  slots_ = {};
  if (table_.empty()) table_.assign(kHeaderSize + kMaxVarintBytes, '\0');
  std::string count;
  appendVarint(count, entries_.size());
  entries_ = {};
  // The count must end where the texts begin, at offset 23. A count of 300 takes 2 bytes, so
  // `start` is 8: header at 8 to 20, count at 21 and 22, and 8 unused bytes to drop.
  const std::size_t start = kMaxVarintBytes - count.size();
  char* value = table_.data() + start;
  std::memcpy(value, "VDBV", 4);
  value[4] = static_cast<char>(kVersion);
  std::memcpy(value + kHeaderSize, count.data(), count.size());
  // May move the buffer, so `value` must not be used from here on.
  table_.append(tree_);
  tree_ = {};
  table_.erase(0, start);
  // Length and checksum cover the final bytes, so they are filled in only after the tree is
  // appended and the spare room is gone.
  writeU32(table_.data() + 5, static_cast<std::uint32_t>(table_.size() - kHeaderSize));
  writeU32(table_.data() + 9, payloadChecksum(table_));
  return std::move(table_);
}

// The header with the count after it; the length and the checksum are
// those of the bytes the texts and the tree make after it.
Composer::LaidOut Composer::finishLaidOut() {
  if (!inPlace_) throw StateError("Composer keeps no texts where they lie");
  slots_ = {};
  LaidOut laid;
  laid.head_.assign("VDBV");
  laid.head_.push_back(static_cast<char>(kVersion));
  // Placeholders for the length and the checksum, overwritten below once the body is known.
  laid.head_.append(8, '\0');
  appendVarint(laid.head_, placed_.size());
  // The texts remain views: whatever they point into must outlive the LaidOut.
  laid.texts_ = std::move(placed_);
  placed_ = {};
  laid.tree_ = std::move(tree_);
  tree_ = {};
  laid.built_ = std::move(built_);
  std::size_t size = laid.head_.size() + laid.tree_.size();
  for (const std::string_view text : laid.texts_)
    size += varintSize(text.size()) + text.size();
  laid.size_ = size;
  // Starts with the count, which sits in head_ behind the 13 header bytes but belongs to the
  // payload.
  PieceChecksum checksum;
  checksum.add(std::string_view(laid.head_).substr(kHeaderSize));
  laid.emitBody([&checksum](std::string_view piece) { checksum.add(piece); });
  writeU32(laid.head_.data() + 5, static_cast<std::uint32_t>(size - kHeaderSize));
  writeU32(laid.head_.data() + 9, checksum.value());
  return laid;
}

void Composer::LaidOut::emit(const std::function<void(std::string_view)>& piece) const {
  piece(head_);
  emitBody(piece);
}

void Composer::LaidOut::emitBody(const std::function<void(std::string_view)>& piece) const {
  std::string gathered;
  // Holds a full piece plus one more length varint, which is appended before the size is tested.
  gathered.reserve(kPieceBytes + kMaxVarintBytes);
  for (const std::string_view text : texts_) {
    appendVarint(gathered, text.size());
    // With a limit of 100, 60 gathered bytes and a 50-byte text come to 61 + 50 = 111: the 61 go
    // out, the text's length among them, and the text starts the next piece. `gathered` is reused,
    // so a piece is valid only during the call.
    if (gathered.size() + text.size() > kPieceBytes) {
      piece(gathered);
      gathered.clear();
      if (text.size() >= kPieceBytes) {
        piece(text);
        continue;
      }
    }
    gathered.append(text);
  }
  if (!gathered.empty()) piece(gathered);
  piece(tree_);
}

std::string Composer::LaidOut::joined() const {
  std::string bytes;
  bytes.reserve(size_);
  emit([&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

namespace {

// The size is tested before any field is read. `checksumChecked` skips only the checksum, for
// callers that have compared it themselves.
void checkHeader(std::string_view bytes, bool checksumChecked) {
  if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != "VDBV")
    throw FormatError("Not a binary cache value");
  if (static_cast<std::uint8_t>(bytes[4]) != kVersion) throw FormatError("Unsupported binary cache version");
  // The length must match exactly, so extra bytes fail here as missing ones do.
  if (readU32(bytes.data() + 5) != bytes.size() - kHeaderSize)
    throw FormatError("Truncated binary cache value");
  if (!checksumChecked && readU32(bytes.data() + 9) != payloadChecksum(bytes)) damaged();
}

Json decode(std::string_view bytes, bool checksumChecked) {
  checkHeader(bytes, checksumChecked);
  return Decoder(bytes).decode();
}

}  // namespace

Json decodeBinaryValue(std::string_view bytes) { return decode(bytes, false); }

Json decodeCheckedBinaryValue(std::string_view bytes) { return decode(bytes, true); }

// Keeps views into `bytes`, which must outlive this object. The payload checksum is not compared
// here, but the whole structure is walked, and a fault throws before any node exists.
CheckedView::CheckedView(std::string_view bytes) : bytes_(bytes) {
  checkHeader(bytes, true);
  Checker checker(bytes, table_);
  checker.check();
  root_ = checker.rootOffset();
}

// Nodes point back to this view, so it must stay alive and in place while they are used.
CheckedView::Node CheckedView::root() const noexcept { return Node(this, root_); }

JsonKind CheckedView::Node::kind() const noexcept {
  switch (static_cast<std::uint8_t>(view_->bytes_[at_])) {
    case kNull:
      return JsonKind::Null;
    case kFalse:
    case kTrue:
      return JsonKind::Bool;
    case kInt:
      return JsonKind::Int;
    case kDouble:
      return JsonKind::Double;
    case kString:
      return JsonKind::String;
    case kList:
      return JsonKind::Array;
    default:
      // Checker has refused unknown tags, so only kMap is left.
      return JsonKind::Object;
  }
}

// Does not test the tag: only valid on a node whose kind() is Int.
std::int64_t CheckedView::Node::asInt() const noexcept {
  std::size_t at = at_ + 1;
  return unZigZag(checkedVarint(view_->bytes_, at));
}

std::string_view CheckedView::Node::asString() const noexcept {
  std::size_t at = at_ + 1;
  return view_->table_[checkedVarint(view_->bytes_, at)];
}

// Counts members as stored, so a map that repeats a key reports more than its decoded form holds.
std::size_t CheckedView::Node::count() const noexcept {
  const JsonKind held = kind();
  if (held != JsonKind::Object && held != JsonKind::Array) return 0;
  std::size_t at = at_ + 1;
  return static_cast<std::size_t>(checkedVarint(view_->bytes_, at));
}

// Containers store no byte length, so finding the end walks everything inside. In the bytes 6 2 3
// 2 3 4, a list of two integers, each integer takes two bytes and the end is 6.
std::size_t CheckedView::Node::end() const noexcept {
  const std::string_view bytes = view_->bytes_;
  std::size_t at = at_ + 1;
  switch (static_cast<std::uint8_t>(bytes[at_])) {
    case kInt:
    case kString:
      checkedVarint(bytes, at);
      return at;
    case kDouble:
      return at + 8;
    case kList: {
      const std::uint64_t count = checkedVarint(bytes, at);
      for (std::uint64_t i = 0; i < count; ++i)
        at = Node(view_, at).end();
      return at;
    }
    case kMap: {
      const std::uint64_t count = checkedVarint(bytes, at);
      for (std::uint64_t i = 0; i < count; ++i) {
        checkedVarint(bytes, at);
        at = Node(view_, at).end();
      }
      return at;
    }
    default:
      return at;
  }
}

// Visits members in stored order, repeated keys each time they occur; a node that is not a map
// visits nothing.
void CheckedView::Node::forEachMember(
    const std::function<void(std::string_view key, Node value)>& visit) const {
  if (kind() != JsonKind::Object) return;
  std::size_t at = at_ + 1;
  const std::uint64_t count = checkedVarint(view_->bytes_, at);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view key = view_->table_[checkedVarint(view_->bytes_, at)];
    const Node value(view_, at);
    at = value.end();
    visit(key, value);
  }
}

void CheckedView::Node::forEachItem(const std::function<void(Node item)>& visit) const {
  if (kind() != JsonKind::Array) return;
  std::size_t at = at_ + 1;
  const std::uint64_t count = checkedVarint(view_->bytes_, at);
  for (std::uint64_t i = 0; i < count; ++i) {
    const Node item(view_, at);
    at = item.end();
    visit(item);
  }
}

std::optional<CheckedView::Node> CheckedView::Node::find(std::string_view key) const noexcept {
  if (kind() != JsonKind::Object) return std::nullopt;
  std::optional<Node> found;
  std::size_t at = at_ + 1;
  const std::uint64_t count = checkedVarint(view_->bytes_, at);
  for (std::uint64_t i = 0; i < count; ++i) {
    const bool match = view_->table_[checkedVarint(view_->bytes_, at)] == key;
    const Node value(view_, at);
    // The search goes on after a match so that the last of several equal keys is returned.
    if (match) found = value;
    // Nothing follows the last member: its value need not be walked.
    if (i + 1 < count) at = value.end();
  }
  return found;
}

Json CheckedView::Node::decode() const {
  std::size_t at = at_;
  return build(*view_, at);
}

// `at` enters on a tag byte and leaves behind the whole value, so siblings are read in a single
// pass without end().
Json CheckedView::Node::build(const CheckedView& view, std::size_t& at) {
  const std::string_view bytes = view.bytes_;
  switch (const auto tag = static_cast<std::uint8_t>(bytes[at++])) {
    case kNull:
    case kFalse:
    case kTrue:
      return literalOf(tag);
    case kInt:
      return Json(static_cast<long long>(unZigZag(checkedVarint(bytes, at))));
    case kDouble:
      // Advanced first because the return statement leaves no later chance; the number is then
      // read from 8 bytes back.
      at += 8;
      return Json(float64At(bytes.data() + at - 8));
    case kString:
      return Json(view.table_[checkedVarint(bytes, at)]);
    case kList: {
      const std::uint64_t count = checkedVarint(bytes, at);
      JsonArray items;
      items.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i)
        items.push_back(build(view, at));
      return Json(std::move(items));
    }
    default: {
      const std::uint64_t count = checkedVarint(bytes, at);
      JsonObject members;
      members.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view key = view.table_[checkedVarint(bytes, at)];
        putMember(members, key, build(view, at));
      }
      return Json(std::move(members));
    }
  }
}

}  // namespace vardle::binary_value
