#pragma once

// The JSON value used for all vault data, caches and worker messages.
//
// A `Json` is a small value: a kind tag and either an inline scalar (null,
// boolean, 64-bit integer, binary64 number) or a pointer to an immutable,
// atomically reference-counted representation (string, array, object).
// Copying shares the representation; the mutating accessors copy it first
// when it is shared (copy-on-write), so unchanged subtrees stay shared between
// document versions and can be compared by identity.
//
// Integers and binary64 numbers are different kinds: the integer 1 and the
// number 1.0 are different values (they only print alike in canonical form).
// Strings hold UTF-8; a lone UTF-16 surrogate is kept in its three-byte
// generalised form so that text cut at any UTF-16 offset stays representable.
// Objects keep insertion order and index their keys once they grow.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vardle {

enum class JsonKind : std::uint8_t { Null, Bool, Int, Double, String, Array, Object };

std::string_view jsonKindName(JsonKind kind) noexcept;

class Json;
class JsonObject;
using JsonArray = std::vector<Json>;

namespace json_detail {
// Shared representation header; the concrete representation is known from
// the kind tag of the value that points at it, so no virtual table is needed.
struct Rep {
  mutable std::atomic<std::uint32_t> refs{1};
};
// The count of a representation that is never freed (the shared empty
// string, array and object): it is neither raised nor lowered, so that the
// many empty values cost no locked instruction.
inline constexpr std::uint32_t kEverlastingRefs = 1u << 31;
struct StringRep;
struct ArrayRep;
struct ObjectRep;
[[noreturn]] void throwWrongKind(JsonKind expected, JsonKind actual);
}  // namespace json_detail

class Json {
 public:
  Json() noexcept : kind_(JsonKind::Null) { scalar_.i = 0; }
  Json(std::nullptr_t) noexcept : Json() {}
  Json(bool value) noexcept : kind_(JsonKind::Bool) { scalar_.b = value; }
  Json(int value) noexcept : kind_(JsonKind::Int) { scalar_.i = value; }
  Json(long value) noexcept : kind_(JsonKind::Int) { scalar_.i = value; }
  Json(long long value) noexcept : kind_(JsonKind::Int) { scalar_.i = value; }
  Json(double value) noexcept : kind_(JsonKind::Double) { scalar_.d = value; }
  Json(const char* text);
  Json(std::string_view text);
  Json(std::string text);
  Json(JsonArray items);
  Json(JsonObject members);

  // Sizes and unsigned numbers must be converted explicitly, so that a
  // count never slips into the vault as a different kind or overflows.
  Json(unsigned) = delete;
  Json(unsigned long) = delete;
  Json(unsigned long long) = delete;
  Json(const void*) = delete;

  Json(const Json& other) noexcept : scalar_(other.scalar_), kind_(other.kind_) { retain(); }
  Json(Json&& other) noexcept : scalar_(other.scalar_), kind_(other.kind_) {
    other.kind_ = JsonKind::Null;
    other.scalar_.i = 0;
  }
  Json& operator=(const Json& other) noexcept {
    if (this != &other) {
      other.retain();
      release();
      scalar_ = other.scalar_;
      kind_ = other.kind_;
    }
    return *this;
  }
  Json& operator=(Json&& other) noexcept {
    if (this != &other) {
      release();
      scalar_ = other.scalar_;
      kind_ = other.kind_;
      other.kind_ = JsonKind::Null;
      other.scalar_.i = 0;
    }
    return *this;
  }
  ~Json() { release(); }

  // For a reader that assembles a value on one thread before handing it
  // out: another reference to this value, and dropping one (leaving null),
  // counted without a locked instruction. Only while no other thread holds
  // or can reach a reference to the representation, that is, while nothing
  // sharing it has been handed out yet.
  Json localCopy() const noexcept {
    Json copy;
    copy.scalar_ = scalar_;
    copy.kind_ = kind_;
    if (kind_ >= JsonKind::String) {
      const std::uint32_t refs = scalar_.rep->refs.load(std::memory_order_relaxed);
      if (refs < json_detail::kEverlastingRefs) scalar_.rep->refs.store(refs + 1, std::memory_order_relaxed);
    }
    return copy;
  }
  void dropLocal() noexcept {
    if (kind_ < JsonKind::String) return;
    const std::uint32_t refs = scalar_.rep->refs.load(std::memory_order_relaxed);
    if (refs >= json_detail::kEverlastingRefs) {
      kind_ = JsonKind::Null;
      scalar_.i = 0;
      return;
    }
    if (refs == 1) {
      destroy();
      return;
    }
    scalar_.rep->refs.store(refs - 1, std::memory_order_relaxed);
    kind_ = JsonKind::Null;
    scalar_.i = 0;
  }

  static Json array(std::initializer_list<Json> items = {});
  static Json object(std::initializer_list<std::pair<std::string_view, Json>> members = {});

  JsonKind kind() const noexcept { return kind_; }
  bool isNull() const noexcept { return kind_ == JsonKind::Null; }
  bool isBool() const noexcept { return kind_ == JsonKind::Bool; }
  bool isInt() const noexcept { return kind_ == JsonKind::Int; }
  bool isDouble() const noexcept { return kind_ == JsonKind::Double; }
  bool isNumber() const noexcept { return isInt() || isDouble(); }
  bool isString() const noexcept { return kind_ == JsonKind::String; }
  bool isArray() const noexcept { return kind_ == JsonKind::Array; }
  bool isObject() const noexcept { return kind_ == JsonKind::Object; }

  // Typed access; the wrong kind throws TypeError.
  bool asBool() const {
    if (kind_ != JsonKind::Bool) json_detail::throwWrongKind(JsonKind::Bool, kind_);
    return scalar_.b;
  }
  std::int64_t asInt() const {
    if (kind_ != JsonKind::Int) json_detail::throwWrongKind(JsonKind::Int, kind_);
    return scalar_.i;
  }
  double asDouble() const {  // a binary64 number only
    if (kind_ != JsonKind::Double) json_detail::throwWrongKind(JsonKind::Double, kind_);
    return scalar_.d;
  }
  double asNumber() const;  // either number kind, as binary64
  inline const std::string& asString() const;
  inline const JsonArray& asArray() const;
  inline const JsonObject& asObject() const;

  // Mutable access; copies the representation first when it is shared.
  std::string& mutableString();
  JsonArray& mutableArray();
  JsonObject& mutableObject();

  // Object member lookup: nullptr when absent; TypeError unless an object.
  const Json* find(std::string_view key) const;
  // Object member or a shared null when absent; TypeError unless an object.
  const Json& operator[](std::string_view key) const;
  const Json& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  // Array element; TypeError unless an array, ArgumentError when out of range.
  const Json& operator[](std::size_t index) const;
  const Json& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  // Element or member count of an array or object, bytes of a string, else 0.
  std::size_t size() const noexcept;

  // Identity of a string, array or object representation (nullptr for
  // scalars). Two values with the same identity are the same shared value.
  const void* identity() const noexcept { return kind_ >= JsonKind::String ? scalar_.rep : nullptr; }
  bool sameRep(const Json& other) const noexcept;

  // Deep structural equality; integers and binary64 numbers never compare
  // equal to each other, object member order does not matter.
  friend bool operator==(const Json& a, const Json& b) noexcept;

  // Compact, non-canonical JSON text in member order (for files that are not
  // hashed). Fails like the canonical writer on values JSON cannot express.
  std::string dump() const;

  static const Json& null() noexcept;

 private:
  void retain() const noexcept {
    if (kind_ >= JsonKind::String &&
        scalar_.rep->refs.load(std::memory_order_relaxed) < json_detail::kEverlastingRefs)
      scalar_.rep->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (kind_ >= JsonKind::String && lastReference(*scalar_.rep)) destroy();
  }
  // Drops one reference and tells whether it was the last. The sole owner
  // skips the atomic decrement: no other thread holds a reference it could
  // copy meanwhile, and the acquiring load orders the freeing after the
  // other owners' releases. Freeing a tree thus costs no locked instruction
  // per value. An everlasting representation is never counted down.
  static bool lastReference(const json_detail::Rep& rep) noexcept {
    const std::uint32_t refs = rep.refs.load(std::memory_order_acquire);
    if (refs == 1) return true;
    if (refs >= json_detail::kEverlastingRefs) return false;
    return rep.refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }
  void destroy() noexcept;
  // Drops the references `at(0)` .. `at(count - 1)` hold, leaving them null.
  template <typename At>
  static void releaseInTurn(std::size_t count, At at) noexcept;
  template <typename Rep>
  auto& ownValue(JsonKind kind);

  union Scalar {
    bool b;
    std::int64_t i;
    double d;
    json_detail::Rep* rep;
  } scalar_;
  JsonKind kind_;
};

// An insertion-ordered object.
//
// Small objects keep their members in one vector and search it linearly.
// Large objects (block maps with thousands of entries) keep them in
// fixed-size chunks that copies share, plus a shared hash index of
// positions: copying a large object copies a few chunk pointers, and
// replacing or appending one member copies one chunk, so a new version of a
// document costs in proportion to what changed. The chunk table and the
// index are held in a part of their own that only large objects allocate,
// so that a small object (nearly all of them) is one vector and one pointer.
class JsonObject {
 public:
  using Member = std::pair<std::string, Json>;

  // Whether the members stand in canonical order (keys ascending by their
  // UTF-16 code units), as the canonical writer last found it: an object
  // written again is not checked again. Adding or removing a key forgets
  // it; changing a member's value keeps it. Any thread may read and note it.
  enum class KeyOrder : std::uint8_t { Unknown, Canonical, Other };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = const Member*;
    using reference = const Member&;

    const_iterator() = default;
    reference operator*() const noexcept { return *current_; }
    pointer operator->() const noexcept { return current_; }
    const_iterator& operator++() noexcept;
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.current_ == b.current_;
    }

   private:
    friend class JsonObject;
    const_iterator(const JsonObject* owner, std::size_t chunk, const Member* current) noexcept
        : owner_(owner), chunk_(chunk), current_(current) {}
    const JsonObject* owner_ = nullptr;
    std::size_t chunk_ = 0;
    const Member* current_ = nullptr;
  };

  JsonObject() = default;
  JsonObject(std::initializer_list<std::pair<std::string_view, Json>> members);
  JsonObject(const JsonObject& other) = default;
  JsonObject(JsonObject&& other) noexcept = default;
  JsonObject& operator=(const JsonObject& other) = default;
  JsonObject& operator=(JsonObject&& other) noexcept = default;

  std::size_t size() const noexcept { return large_ ? large_->size : small_.size(); }
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  // Member at an insertion position; ArgumentError when out of range.
  const Member& at(std::size_t position) const;

  // Calls `visit(const Member* first, std::size_t count)` for each stretch
  // of members that lie next to each other, in insertion order: one for a
  // small object, one per chunk for a large one. The cheapest way to visit
  // every member; the object must not change meanwhile.
  template <typename Visit>
  void forEachRun(Visit&& visit) const {
    if (!large_) {
      if (!small_.empty()) visit(small_.data(), small_.size());
      return;
    }
    for (const auto& chunk : large_->chunks) {
      if (!chunk->members.empty()) visit(chunk->members.data(), chunk->members.size());
    }
  }

  const Json* find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // The member or a shared null when absent.
  const Json& get(std::string_view key) const noexcept;

  // Sets a member, keeping the position of an existing key.
  void set(std::string_view key, Json value);
  void set(std::string&& key, Json value);
  void set(const char* key, Json value) { set(std::string_view(key), std::move(value)); }
  // Appends a member that must not exist yet; returns false (and changes
  // nothing) when the key is already present.
  bool insertNew(std::string&& key, Json&& value);
  // Appends a null member and returns it for filling in; nullptr (and no
  // change) when the key is already present. The pointer stays valid until
  // the object is next changed.
  Json* insertSlot(std::string&& key);
  // Builds an object from members whose keys the caller knows to be unique
  // (a reader that already refused duplicates).
  static JsonObject fromUniqueMembers(std::vector<Member>&& members);
  // Mutable member, nullptr when absent.
  Json* findMutable(std::string_view key);
  bool erase(std::string_view key);
  void reserve(std::size_t count);
  void clear() noexcept;

  friend bool operator==(const JsonObject& a, const JsonObject& b) noexcept;
  // The same keys in the same order, each holding the very same string,
  // list or object (Json::sameRep; scalars never count as the same): what a
  // copy of an object holds, or one rebuilt with every member kept. Such
  // objects are equal, and whatever is worked out from their values alone
  // is the same for both, so long as those values are not changed in place.
  bool sharesEveryMemberWith(const JsonObject& other) const noexcept;

  KeyOrder keyOrder() const noexcept { return order_.value.load(std::memory_order_relaxed); }
  void noteKeyOrder(KeyOrder order) const noexcept { order_.value.store(order, std::memory_order_relaxed); }

 private:
  // A copyable slot for the remembered order: an object is immutable while
  // threads share it, so they can only ever note the same answer.
  struct RememberedOrder {
    RememberedOrder() = default;
    RememberedOrder(const RememberedOrder& other) noexcept
        : value(other.value.load(std::memory_order_relaxed)) {}
    RememberedOrder& operator=(const RememberedOrder& other) noexcept {
      value.store(other.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    mutable std::atomic<KeyOrder> value{KeyOrder::Unknown};
  };

  // Frees a small object's members in turn (see Json::destroy).
  friend class Json;

  static constexpr std::size_t kSmallLimit = 32;
  static constexpr std::size_t kChunkBits = 6;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
  // A chunk holds up to kChunkSize members; erasing leaves it shorter (or
  // empty) rather than moving members between chunks.
  struct Chunk {
    std::vector<Member> members;
  };
  // Open addressing over locators (chunk << kChunkBits | offset) + 1;
  // 0 marks an empty slot, kErased a removed one.
  struct Index {
    std::vector<std::uint32_t> slots;
    std::size_t erased = 0;
  };
  static constexpr std::uint32_t kErased = 0xFFFFFFFFu;
  // What only a large object has. Each large object owns its own part;
  // copying the object copies the part, that is, the chunk pointers and the
  // index pointer, sharing what they point to.
  struct Large {
    std::vector<std::shared_ptr<Chunk>> chunks;
    std::shared_ptr<Index> index;
    std::uint32_t size = 0;  // members are located by 32 bits
  };
  // Owns the large part, if any; copies copy it.
  class LargePart {
   public:
    LargePart() = default;
    LargePart(const LargePart& other)
        : part_(other.part_ ? std::make_unique<Large>(*other.part_) : nullptr) {}
    LargePart(LargePart&& other) noexcept = default;
    LargePart& operator=(const LargePart& other) {
      if (this != &other) part_ = other.part_ ? std::make_unique<Large>(*other.part_) : nullptr;
      return *this;
    }
    LargePart& operator=(LargePart&& other) noexcept = default;
    ~LargePart() = default;
    explicit operator bool() const noexcept { return part_ != nullptr; }
    Large* operator->() const noexcept { return part_.get(); }
    Large& operator*() const noexcept { return *part_; }
    void make() { part_ = std::make_unique<Large>(); }
    void reset() noexcept { part_.reset(); }

   private:
    std::unique_ptr<Large> part_;
  };

  // Slot of the key in the index, or -1.
  std::ptrdiff_t slotOf(std::string_view key) const noexcept;
  const Member& memberAt(std::uint32_t locatorPlusOne) const noexcept;
  Member* findMember(std::string_view key, bool forWriting);
  Index& mutableIndex();
  Json& append(std::string&& key, Json&& value);
  void becomeLarge();
  void placeInIndex(std::vector<std::uint32_t>& slots, std::string_view key, std::uint32_t locatorPlusOne);
  void rebuildIndex(std::size_t capacityFor);

  std::vector<Member> small_;  // while the object is small
  LargePart large_;            // once it is large
  RememberedOrder order_;
};

namespace json_detail {
// Each is built from its contents moved in once, or copied once.
struct StringRep final : Rep {
  explicit StringRep(std::string&& text) : value(std::move(text)) {}
  explicit StringRep(const std::string& text) : value(text) {}
  explicit StringRep(std::string_view text) : value(text) {}
  std::string value;
};
struct ArrayRep final : Rep {
  explicit ArrayRep(JsonArray&& items) : value(std::move(items)) {}
  explicit ArrayRep(const JsonArray& items) : value(items) {}
  JsonArray value;
};
struct ObjectRep final : Rep {
  explicit ObjectRep(JsonObject&& members) : value(std::move(members)) {}
  explicit ObjectRep(const JsonObject& members) : value(members) {}
  JsonObject value;
};
// The allocator's size classes run 32, 48, 64, 80 bytes: an object's record
// (1.4 million of them in a large vault's open) must stay within 48.
static_assert(sizeof(JsonObject) <= 40 && sizeof(ObjectRep) <= 48, "an object's record grew past 48 bytes");
static_assert(sizeof(ArrayRep) <= 32 && sizeof(StringRep) <= 48, "a value's record grew past its size class");
}  // namespace json_detail

inline const std::string& Json::asString() const {
  if (kind_ != JsonKind::String) json_detail::throwWrongKind(JsonKind::String, kind_);
  return static_cast<const json_detail::StringRep*>(scalar_.rep)->value;
}

inline const JsonArray& Json::asArray() const {
  if (kind_ != JsonKind::Array) json_detail::throwWrongKind(JsonKind::Array, kind_);
  return static_cast<const json_detail::ArrayRep*>(scalar_.rep)->value;
}

inline const JsonObject& Json::asObject() const {
  if (kind_ != JsonKind::Object) json_detail::throwWrongKind(JsonKind::Object, kind_);
  return static_cast<const json_detail::ObjectRep*>(scalar_.rep)->value;
}

// Asks the memory system ahead of time for `value`'s own shared record (for
// a text, array or object); `ForWriting` when the caller will write to it
// (freeing it). A hint only, as prefetchContents below.
template <bool ForWriting = false>
inline void prefetchRecord(const Json& value) noexcept {
  if (const void* rep = value.identity()) __builtin_prefetch(rep, ForWriting ? 1 : 0);
}

// Asks the memory system ahead of time for what `value` points to: a text's
// bytes, the start of an array's elements, the start of each stretch of an
// object's members; nothing for other kinds. Walks over large trees call it
// some steps before they read (or, `ForWriting`, free) a value, so that the
// waits overlap. A hint only: it reads nothing of the contents and changes
// nothing.
template <bool ForWriting = false>
inline void prefetchContents(const Json& value) noexcept {
  constexpr int kWrite = ForWriting ? 1 : 0;
  switch (value.kind()) {
    case JsonKind::String:
      __builtin_prefetch(value.asString().data(), kWrite);
      return;
    case JsonKind::Array:
      if (!value.asArray().empty()) __builtin_prefetch(value.asArray().data(), kWrite);
      return;
    case JsonKind::Object:
      value.asObject().forEachRun(
          [](const JsonObject::Member* first, std::size_t) { __builtin_prefetch(first, kWrite); });
      return;
    default:
      return;
  }
}

}  // namespace vardle
