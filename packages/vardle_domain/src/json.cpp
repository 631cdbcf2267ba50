/*
 * Implements JSON values that are cheap to copy: scalars sit inside the Json, while strings,
 * arrays and objects live in counted representations that several values may share. Writing goes
 * through ownValue, which copies a shared representation first. JsonObject repeats the idea one
 * level down: past kSmallLimit its members move from a plain vector into chunks, found through a
 * hash index, and chunks and index are each copied before a write when another version holds them.
 * Members keep their insertion order. Chunks, index and size describe the same members, so append
 * and erase change them together.
 */
#include "vardle_domain/json.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "vardle_domain/errors.h"
#include "vardle_domain/json_text.h"

namespace vardle {
namespace {}  // namespace

namespace json_detail {
// The names come from jsonKindName, so asNumber on a string reports "Expected JSON number, found
// string".
void throwWrongKind(JsonKind expected, JsonKind actual) {
  std::string message = "Expected JSON ";
  message += jsonKindName(expected);
  message += ", found ";
  message += jsonKindName(actual);
  throw TypeError(message);
}
}  // namespace json_detail

namespace {
using json_detail::ArrayRep;
using json_detail::ObjectRep;
using json_detail::StringRep;

inline void wrongKind(JsonKind expected, JsonKind actual) { json_detail::throwWrongKind(expected, actual); }

std::size_t hashKey(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

// Member keys are looked up very often (every check of a record asks for a
// few of them) and mostly differ from the key asked for in length or in
// their first or last byte, so those decide before the bytes are compared.
inline bool sameKey(const std::string& member, std::string_view key) noexcept {
  const std::size_t size = key.size();
  if (member.size() != size) return false;
  // An empty key has no first or last byte for the test below to look at.
  if (size == 0) return true;
  const char* bytes = member.data();
  return bytes[0] == key[0] && bytes[size - 1] == key[size - 1] && std::memcmp(bytes, key.data(), size) == 0;
}

}  // namespace

std::string_view jsonKindName(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "boolean";
    case JsonKind::Int:
      return "integer";
    case JsonKind::Double:
      return "number";
    case JsonKind::String:
      return "string";
    case JsonKind::Array:
      return "array";
    case JsonKind::Object:
      return "object";
  }
  return "value";
}

// ---------------------------------------------------------------- Json

Json::Json(const char* text) : Json(std::string_view(text)) {}
// Empty strings, arrays and objects are very common in vault data (leaf
// blocks without children, runs without marks); they all share one
// everlasting representation each, which is never counted or freed. Writing
// to one copies it first, like any other shared value.
namespace {
template <typename Rep>
Rep* sharedEmpty() {
  // The static local is built once, even when several threads arrive together, and its
  // initialisation makes the object visible to them, so the relaxed store of the count is enough.
  // One instance exists for each Rep.
  static Rep* const rep = [] {
    auto* made = new Rep(decltype(Rep::value){});
    made->refs.store(json_detail::kEverlastingRefs, std::memory_order_relaxed);
    return made;
  }();
  return rep;
}
}  // namespace

Json::Json(std::string text) : kind_(JsonKind::String) {
  scalar_.rep = text.empty() ? sharedEmpty<StringRep>() : new StringRep(std::move(text));
}
// The text is copied once, straight into its representation.
Json::Json(std::string_view text) : kind_(JsonKind::String) {
  scalar_.rep = text.empty() ? sharedEmpty<StringRep>() : new StringRep(text);
}
Json::Json(JsonArray items) : kind_(JsonKind::Array) {
  scalar_.rep = items.empty() ? sharedEmpty<ArrayRep>() : new ArrayRep(std::move(items));
}
Json::Json(JsonObject members) : kind_(JsonKind::Object) {
  scalar_.rep = members.empty() ? sharedEmpty<ObjectRep>() : new ObjectRep(std::move(members));
}

// A tree is mostly freed long after it was built, when little of it is
// still in the caches: waiting for each child's representation in turn would
// take most of the time. So the children are let go in order while the
// representation of the one kRepAhead places further is fetched, and, for
// the one kContentsAhead places further (whose representation has arrived
// by then), what freeing it writes to next: a long text's characters or the
// elements or members of a container.
namespace {
constexpr std::size_t kRepAhead = 8;
constexpr std::size_t kContentsAhead = 4;
}  // namespace

template <typename At>
void Json::releaseInTurn(std::size_t count, At at) noexcept {
  // The main loop fetches from position kRepAhead onwards, so the first ones are fetched here.
  // With 20 children this loop covers 0 to 7, and the main loop starts with 8.
  for (std::size_t i = 0; i < std::min(kRepAhead, count); ++i)
    prefetchRecord<true>(at(i));
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kRepAhead < count) prefetchRecord<true>(at(i + kRepAhead));
    if (i + kContentsAhead < count) prefetchContents<true>(at(i + kContentsAhead));
    Json& child = at(i);
    // The child is left as Null, so that the container's own destructor, run later by destroy,
    // finds nothing to release a second time.
    child.release();
    child.kind_ = JsonKind::Null;
    child.scalar_.i = 0;
  }
}

// Frees the representation without looking at its count, so nobody else may still hold it.
// Children are let go before the container that stores them is deleted.
void Json::destroy() noexcept {
  switch (kind_) {
    case JsonKind::String:
      delete static_cast<StringRep*>(scalar_.rep);
      break;
    case JsonKind::Array: {
      auto* rep = static_cast<ArrayRep*>(scalar_.rep);
      Json* items = rep->value.data();
      releaseInTurn(rep->value.size(), [items](std::size_t i) -> Json& { return items[i]; });
      delete rep;
      break;
    }
    case JsonKind::Object: {
      auto* rep = static_cast<ObjectRep*>(scalar_.rep);
      // A small object's members are its own; a large object's chunks may
      // be shared with other versions of it and go with their last owner.
      if (!rep->value.large_) {
        JsonObject::Member* members = rep->value.small_.data();
        releaseInTurn(rep->value.small_.size(),
                      [members](std::size_t i) -> Json& { return members[i].second; });
      }
      delete rep;
      break;
    }
    default:
      break;
  }
  kind_ = JsonKind::Null;
  scalar_.i = 0;
}

Json Json::array(std::initializer_list<Json> items) { return Json(JsonArray(items)); }

Json Json::object(std::initializer_list<std::pair<std::string_view, Json>> members) {
  return Json(JsonObject(members));
}

double Json::asNumber() const {
  // Integers are accepted as numbers too; beyond 2^53 a double may not hold them exactly.
  if (kind_ == JsonKind::Int) return static_cast<double>(scalar_.i);
  if (kind_ != JsonKind::Double) wrongKind(JsonKind::Double, kind_);
  return scalar_.d;
}

// Gives write access to a value of the expected kind, throwing for another kind. The mutable
// functions below all rest on it.
template <typename Rep>
auto& Json::ownValue(JsonKind kind) {
  if (kind_ != kind) wrongKind(kind, kind_);
  if (scalar_.rep->refs.load(std::memory_order_acquire) != 1) {
    // Shared with another value: write to a fresh copy (never the shared
    // empty representation).
    auto* own = new Rep(static_cast<const Rep*>(scalar_.rep)->value);
    release();
    // destroy leaves kind_ at Null, so the kind is set again rather than taken for granted.
    kind_ = kind;
    scalar_.rep = own;
  }
  return static_cast<Rep*>(scalar_.rep)->value;
}

// Ask for the reference again after the Json has been copied. One kept from before would write
// into a representation that the copy now shares.
std::string& Json::mutableString() { return ownValue<StringRep>(JsonKind::String); }
JsonArray& Json::mutableArray() { return ownValue<ArrayRep>(JsonKind::Array); }
JsonObject& Json::mutableObject() { return ownValue<ObjectRep>(JsonKind::Object); }

const Json* Json::find(std::string_view key) const { return asObject().find(key); }

// A missing key and a member holding null give the same answer here; find tells them apart.
const Json& Json::operator[](std::string_view key) const { return asObject().get(key); }

const Json& Json::operator[](std::size_t index) const {
  const JsonArray& items = asArray();
  if (index >= items.size()) throw ArgumentError("JSON array index out of range");
  return items[index];
}

// Strings count bytes, not characters. Scalars give 0, so 0 alone does not mean an empty
// container.
std::size_t Json::size() const noexcept {
  switch (kind_) {
    case JsonKind::String:
      return static_cast<const StringRep*>(scalar_.rep)->value.size();
    case JsonKind::Array:
      return static_cast<const ArrayRep*>(scalar_.rep)->value.size();
    case JsonKind::Object:
      return static_cast<const ObjectRep*>(scalar_.rep)->value.size();
    default:
      return 0;
  }
}

bool Json::sameRep(const Json& other) const noexcept {
  // Relies on String, Array and Object standing at the end of the enum. Scalars have no
  // representation and give false even when they are equal.
  return kind_ >= JsonKind::String && kind_ == other.kind_ && scalar_.rep == other.scalar_.rep;
}

bool operator==(const Json& a, const Json& b) noexcept {
  // Kinds are not converted, so the integer 1 and the double 1.0 are different values.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonKind::Null:
      return true;
    case JsonKind::Bool:
      return a.scalar_.b == b.scalar_.b;
    case JsonKind::Int:
      return a.scalar_.i == b.scalar_.i;
    case JsonKind::Double:
      return a.scalar_.d == b.scalar_.d;
    case JsonKind::String:
    case JsonKind::Array:
    case JsonKind::Object:
      // Sharing settles equality without walking the tree. An array holding NaN therefore equals
      // its own copy, although NaN compared by itself does not.
      if (a.scalar_.rep == b.scalar_.rep) return true;
      if (a.kind_ == JsonKind::String) return a.asString() == b.asString();
      if (a.kind_ == JsonKind::Array) return a.asArray() == b.asArray();
      return a.asObject() == b.asObject();
  }
  return false;
}

std::string Json::dump() const { return json_text::compact(*this); }

const Json& Json::null() noexcept {
  // One lasting instance, so that lookups returning a reference have something to point to when
  // the key is missing.
  static const Json instance;
  return instance;
}

// ---------------------------------------------------------------- JsonObject

JsonObject::const_iterator& JsonObject::const_iterator::operator++() noexcept {
  if (!owner_->large_) {
    ++current_;
    // A null pointer stands for the end, as in end().
    if (current_ == owner_->small_.data() + owner_->small_.size()) current_ = nullptr;
    return *this;
  }
  const auto& chunks = owner_->large_->chunks;
  const std::vector<Member>& members = chunks[chunk_]->members;
  ++current_;
  if (current_ != members.data() + members.size()) return *this;
  // Move to the next chunk that still holds members.
  current_ = nullptr;
  // erase can leave a chunk without members and does not remove it, so empty ones are stepped
  // over.
  while (++chunk_ < chunks.size()) {
    if (!chunks[chunk_]->members.empty()) {
      current_ = chunks[chunk_]->members.data();
      break;
    }
  }
  return *this;
}

JsonObject::const_iterator JsonObject::begin() const noexcept {
  if (!large_) return const_iterator(this, 0, small_.empty() ? nullptr : small_.data());
  const auto& chunks = large_->chunks;
  // The first chunks may have been emptied by erase. If all were, the result is end().
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    if (!chunks[c]->members.empty()) return const_iterator(this, c, chunks[c]->members.data());
  }
  return end();
}

JsonObject::const_iterator JsonObject::end() const noexcept { return const_iterator(this, 0, nullptr); }

JsonObject::JsonObject(std::initializer_list<std::pair<std::string_view, Json>> members) {
  reserve(members.size());
  // With a repeated key the last value wins in the place of the first: a=1, b=2, a=3 gives a=3,
  // b=2.
  for (const auto& [key, value] : members)
    set(key, value);
}

const JsonObject::Member& JsonObject::at(std::size_t position) const {
  if (position >= size()) throw ArgumentError("JSON object position out of range");
  if (!large_) return small_[position];
  // Erasing leaves chunks partly filled, so the position cannot be split into chunk and offset
  // directly. With chunks of 3 and 5 members, position 4 is offset 1 of the second.
  for (const auto& chunk : large_->chunks) {
    if (position < chunk->members.size()) return chunk->members[position];
    position -= chunk->members.size();
  }
  throw ArgumentError("JSON object position out of range");
}

const JsonObject::Member& JsonObject::memberAt(std::uint32_t locatorPlusOne) const noexcept {
  // A locator holds the chunk number above kChunkBits and the offset below. It is stored plus one
  // because 0 marks a free slot: chunk 2, offset 5 is kept as (2 << kChunkBits | 5) + 1.
  const std::uint32_t locator = locatorPlusOne - 1;
  return large_->chunks[locator >> kChunkBits]->members[locator & (kChunkSize - 1)];
}

std::ptrdiff_t JsonObject::slotOf(std::string_view key) const noexcept {
  const std::vector<std::uint32_t>& slots = large_->index->slots;
  // The number of slots is a power of two, so the mask replaces a division. Probing ends because
  // append keeps at least half of the slots free.
  const std::size_t mask = slots.size() - 1;
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots[slot];
    if (entry == 0) return -1;
    // An erased slot does not end the search: a key placed while that slot was taken may lie
    // behind it.
    if (entry != kErased && sameKey(memberAt(entry).first, key)) return static_cast<std::ptrdiff_t>(slot);
  }
}

// The result is for writing only if forWriting is set; otherwise the chunk may belong to other
// versions as well.
JsonObject::Member* JsonObject::findMember(std::string_view key, bool forWriting) {
  if (!large_) {
    for (Member& member : small_) {
      if (sameKey(member.first, key)) return &member;
    }
    return nullptr;
  }
  const std::ptrdiff_t slot = slotOf(key);
  if (slot < 0) return nullptr;
  const std::uint32_t locator = large_->index->slots[static_cast<std::size_t>(slot)] - 1;
  std::shared_ptr<Chunk>& chunk = large_->chunks[locator >> kChunkBits];
  // Another version of this object still reads the chunk: copy it first.
  if (forWriting && chunk.use_count() != 1) chunk = std::make_shared<Chunk>(*chunk);
  // A copied chunk keeps its members at the same offsets, so the locator found before the copy
  // still fits.
  return &chunk->members[locator & (kChunkSize - 1)];
}

JsonObject::Index& JsonObject::mutableIndex() {
  std::shared_ptr<Index>& index = large_->index;
  if (index.use_count() != 1) index = std::make_shared<Index>(*index);
  return *index;
}

// Does not look for the key, so the caller must know that it is absent. Erased slots are reused.
void JsonObject::placeInIndex(std::vector<std::uint32_t>& slots, std::string_view key,
                              std::uint32_t locatorPlusOne) {
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = hashKey(key) & mask;
  while (slots[slot] != 0 && slots[slot] != kErased)
    slot = (slot + 1) & mask;
  slots[slot] = locatorPlusOne;
}

void JsonObject::rebuildIndex(std::size_t capacityFor) {
  auto index = std::make_shared<Index>();
  // At most half full by design, and rounded up to a power of two: a capacity of 100 asks for 202
  // and gets 256. The + 2 leaves free slots even for an empty object. Starting afresh also drops
  // the erased marks, and other versions keep the old index.
  index->slots.assign(std::bit_ceil(capacityFor * 2 + 2), 0);
  const auto& chunks = large_->chunks;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::vector<Member>& members = chunks[c]->members;
    for (std::size_t o = 0; o < members.size(); ++o) {
      placeInIndex(index->slots, members[o].first, static_cast<std::uint32_t>((c << kChunkBits | o) + 1));
    }
  }
  large_->index = std::move(index);
}

void JsonObject::becomeLarge() {
  large_.make();
  auto& chunks = large_->chunks;
  chunks.reserve(small_.size() / kChunkSize + 1);
  for (std::size_t i = 0; i < small_.size(); i += kChunkSize) {
    auto chunk = std::make_shared<Chunk>();
    const std::size_t end = std::min(small_.size(), i + kChunkSize);
    chunk->members.reserve(kChunkSize);
    for (std::size_t j = i; j < end; ++j)
      chunk->members.push_back(std::move(small_[j]));
    chunks.push_back(std::move(chunk));
  }
  // The size must be taken before small_ is cleared, and the chunks must be complete before
  // rebuildIndex reads them.
  large_->size = static_cast<std::uint32_t>(small_.size());
  small_.clear();
  small_.shrink_to_fit();
  rebuildIndex(large_->size * 2);
}

// The key must not be present yet; this is not tested here. The returned reference holds until the
// object next changes its members.
Json& JsonObject::append(std::string&& key, Json&& value) {
  // The new key may break the order remembered for the old ones.
  order_ = RememberedOrder();
  if (!large_) {
    small_.emplace_back(std::move(key), std::move(value));
    if (small_.size() <= kSmallLimit) return small_.back().second;
    becomeLarge();
    // The member just added was the last of small_, so it is now the last of the last chunk.
    return large_->chunks.back()->members.back().second;
  }
  Large& large = *large_;
  // A full last chunk is left as it is, even when shared, and a new one is begun. A shared chunk
  // with room is copied before it is written to.
  if (large.chunks.back()->members.size() == kChunkSize) {
    large.chunks.push_back(std::make_shared<Chunk>());
    large.chunks.back()->members.reserve(kChunkSize);
  } else if (large.chunks.back().use_count() != 1) {
    large.chunks.back() = std::make_shared<Chunk>(*large.chunks.back());
  }
  const std::size_t chunk = large.chunks.size() - 1;
  const std::size_t offset = large.chunks.back()->members.size();
  Member& member = large.chunks.back()->members.emplace_back(std::move(key), std::move(value));
  ++large.size;
  // Erased slots lengthen probing like used ones, so they count towards the load. The new member
  // is already in its chunk, so a rebuild indexes it and it must not be placed again.
  if ((large.size + large.index->erased) * 2 > large.index->slots.size()) {
    rebuildIndex(large.size * 2);
  } else {
    placeInIndex(mutableIndex().slots, member.first,
                 static_cast<std::uint32_t>((chunk << kChunkBits | offset) + 1));
  }
  return member.second;
}

Json* JsonObject::insertSlot(std::string&& key) {
  // find copies no chunk, so a refused key costs nothing and is not moved from. A new key starts
  // out as null for the caller to fill in.
  if (find(key)) return nullptr;
  return &append(std::move(key), Json());
}

// Trusts the caller that no key occurs twice. The members are taken over in their given order
// without a lookup for each.
JsonObject JsonObject::fromUniqueMembers(std::vector<Member>&& members) {
  JsonObject object;
  object.small_ = std::move(members);
  if (object.small_.size() > kSmallLimit) object.becomeLarge();
  return object;
}

const Json* JsonObject::find(std::string_view key) const noexcept {
  if (!large_) {
    for (const Member& member : small_) {
      if (sameKey(member.first, key)) return &member.second;
    }
    return nullptr;
  }
  const std::ptrdiff_t slot = slotOf(key);
  return slot < 0 ? nullptr : &memberAt(large_->index->slots[static_cast<std::size_t>(slot)]).second;
}

// Makes the chunk this object's own before handing out the pointer, even if the caller then writes
// nothing.
Json* JsonObject::findMutable(std::string_view key) {
  Member* member = findMember(key, true);
  return member ? &member->second : nullptr;
}

const Json& JsonObject::get(std::string_view key) const noexcept {
  const Json* found = find(key);
  return found ? *found : Json::null();
}

void JsonObject::set(std::string_view key, Json value) {
  // An existing member keeps its place, so the remembered key order stays valid.
  if (Json* existing = findMutable(key)) {
    *existing = std::move(value);
    return;
  }
  append(std::string(key), std::move(value));
}

void JsonObject::set(std::string&& key, Json value) {
  if (Json* existing = findMutable(key)) {
    *existing = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

bool JsonObject::insertNew(std::string&& key, Json&& value) {
  if (find(key)) return false;
  append(std::move(key), std::move(value));
  return true;
}

bool JsonObject::erase(std::string_view key) {
  // Taking a key out keeps the others in order, but an unordered object may
  // become ordered.
  if (keyOrder() == KeyOrder::Other) order_ = RememberedOrder();
  if (!large_) {
    for (auto it = small_.begin(); it != small_.end(); ++it) {
      if (it->first == key) {
        small_.erase(it);
        return true;
      }
    }
    return false;
  }
  const std::ptrdiff_t slot = slotOf(key);
  if (slot < 0) return false;
  const std::uint32_t locator = large_->index->slots[static_cast<std::size_t>(slot)] - 1;
  const std::size_t chunkIndex = locator >> kChunkBits;
  const std::size_t offset = locator & (kChunkSize - 1);
  // The members behind the erased one move down by one within the chunk;
  // find their slots while the locators still point at them.
  std::vector<std::size_t> movedSlots;
  {
    const std::vector<Member>& members = large_->chunks[chunkIndex]->members;
    for (std::size_t o = offset + 1; o < members.size(); ++o)
      movedSlots.push_back(static_cast<std::size_t>(slotOf(members[o].first)));
  }
  // A copied index has the same slots at the same positions, so slot and movedSlots remain right.
  // They had to be found earlier, as slotOf compares keys through the locators.
  Index& index = mutableIndex();
  index.slots[static_cast<std::size_t>(slot)] = kErased;
  // Counts erasures since the last rebuild; a slot reused by placeInIndex is not taken off again.
  ++index.erased;
  std::shared_ptr<Chunk>& chunk = large_->chunks[chunkIndex];
  if (chunk.use_count() != 1) chunk = std::make_shared<Chunk>(*chunk);
  chunk->members.erase(chunk->members.begin() + static_cast<std::ptrdiff_t>(offset));
  --large_->size;
  for (std::size_t i = 0; i < movedSlots.size(); ++i) {
    // Erasing offset 2 brings the member from 3, the first in movedSlots, to 2 + 0. Other chunks
    // keep their locators, which is why the gap is not filled from them.
    index.slots[movedSlots[i]] = static_cast<std::uint32_t>((chunkIndex << kChunkBits | (offset + i)) + 1);
  }
  // Rebuild once the erasures outnumber the members left, to keep probing short. The object stays
  // in its large form, even when it is empty.
  if (index.erased > large_->size) rebuildIndex(large_->size * 2);
  return true;
}

void JsonObject::reserve(std::size_t count) {
  // Larger counts are ignored, since chunks reserve their own room as they are made.
  if (!large_ && count <= kSmallLimit) small_.reserve(count);
}

// Also returns a large object to its small form.
void JsonObject::clear() noexcept {
  small_.clear();
  large_.reset();
  order_ = RememberedOrder();
}

// True only if both hold the same representations under the same keys in the same order. Scalars
// never pass sameRep, so one number, boolean or null makes this false; false does not mean that
// the objects differ.
bool JsonObject::sharesEveryMemberWith(const JsonObject& other) const noexcept {
  if (size() != other.size()) return false;
  auto theirs = other.begin();
  for (const auto& [key, value] : *this) {
    if (!value.sameRep(theirs->second) || key != theirs->first) return false;
    ++theirs;
  }
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) noexcept {
  if (a.size() != b.size()) return false;
  // Order does not matter. As keys are unique and the sizes are equal, finding each member of a in
  // b is enough.
  for (const auto& [key, value] : a) {
    const Json* other = b.find(key);
    if (!other || !(*other == value)) return false;
  }
  return true;
}

}  // namespace vardle
