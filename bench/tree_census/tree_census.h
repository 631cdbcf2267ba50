#pragma once

// What the value trees an open or a read keeps cost the allocator, as the JSON
// value lays them out today and as a layout that keeps each string's,
// array's and object's contents inside its one shared record would.
//
// Today (vardle_domain/json.h) a string is a record holding a std::string,
// whose characters take an allocation of their own past 15 bytes; an array is
// a record holding a vector of values (a second allocation); a small object
// is a record holding a vector of (key, value) pairs (a second allocation)
// whose keys past 15 bytes take a third one each; an object past 32 members
// keeps them in shared chunks of 64 plus a hash index. The compact layout
// counted beside it: one allocation per string, array and object, holding a
// small header (count and length), the values, and for an object an offset
// and length per key plus the key bytes; a large object keeps its index as
// a second allocation. Bytes are the allocator's size classes
// (mi_good_size), so that they compare with what the process holds.
//
// A representation shared by several values (copies, texts a parse met
// twice, blocks shared between revisions) is counted once, at the first
// value met. Empty strings, arrays and objects share process-wide records and
// cost nothing. Threads: one census per thread.

#include <mimalloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::tree_census {

struct Tally {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  void add(std::size_t requested) {
    ++count;
    bytes += mi_good_size(requested);
  }
  Tally& operator+=(const Tally& other) {
    count += other.count;
    bytes += other.bytes;
    return *this;
  }
};

// Allocations of the compact layout, by the kind of value.
struct Compact {
  Tally strings, arrays, objects;
  Compact& operator+=(const Compact& other) {
    strings += other.strings;
    arrays += other.arrays;
    objects += other.objects;
    return *this;
  }
  Tally total() const {
    Tally sum = strings;
    sum += arrays;
    sum += objects;
    return sum;
  }
};

// Allocations of the layout today, by what they hold.
struct Layout {
  Tally stringRecords, stringTexts;    // record; characters past 15 bytes
  Tally arrayRecords, arrayItems;      // record; the vector's storage
  Tally objectRecords, objectMembers;  // record; a small object's member vector
  Tally objectKeys;                    // keys past 15 bytes
  Tally largeObjectParts;              // chunks, their vectors and the index
  Layout& operator+=(const Layout& other) {
    stringRecords += other.stringRecords;
    stringTexts += other.stringTexts;
    arrayRecords += other.arrayRecords;
    arrayItems += other.arrayItems;
    objectRecords += other.objectRecords;
    objectMembers += other.objectMembers;
    objectKeys += other.objectKeys;
    largeObjectParts += other.largeObjectParts;
    return *this;
  }
  Tally records() const {
    Tally sum = stringRecords;
    sum += arrayRecords;
    sum += objectRecords;
    return sum;
  }
  Tally contents() const {
    Tally sum = stringTexts;
    sum += arrayItems;
    sum += objectMembers;
    sum += objectKeys;
    sum += largeObjectParts;
    return sum;
  }
  Tally total() const {
    Tally sum = records();
    sum += contents();
    return sum;
  }
};

class Census {
 public:
  // Counts `value` and everything below it not counted yet.
  void add(const Json& value) {
    switch (value.kind()) {
      case JsonKind::String:
        if (value.size() != 0 && firstMeeting(value)) addString(value.asString());
        return;
      case JsonKind::Array:
        if (value.size() != 0 && firstMeeting(value)) addArray(value.asArray());
        return;
      case JsonKind::Object:
        if (value.size() != 0 && firstMeeting(value)) {
          today_.objectRecords.add(sizeof(json_detail::ObjectRep));
          addMembers(value.asObject());
        }
        return;
      default:
        ++scalars_;
        return;
    }
  }
  // Counts the members of an object held outside a value (a table of the
  // graph), with its own storage, not its record.
  void addMembers(const JsonObject& object) {
    ++objects_;
    members_ += object.size();
    std::size_t keyBytes = 0;
    object.forEachRun([&](const JsonObject::Member* first, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        const std::string& key = first[i].first;
        keyBytes += key.size();
        if (key.capacity() > kInlineText) today_.objectKeys.add(key.capacity() + 1);
        add(first[i].second);
      }
    });
    const std::size_t size = object.size();
    std::size_t compact = kHeader + size * (sizeof(Json) + kKeyLocator) + keyBytes;
    if (size <= kSmallObjectLimit) {
      today_.objectMembers.add(size * sizeof(JsonObject::Member));
      compact_.objects.add(compact);
      return;
    }
    const std::size_t chunks = (size + kChunk - 1) / kChunk;
    const std::size_t slots = indexSlots(size);
    for (std::size_t c = 0; c < chunks; ++c) {
      today_.largeObjectParts.add(kChunkRecord);
      today_.largeObjectParts.add(kChunk * sizeof(JsonObject::Member));
    }
    today_.largeObjectParts.add(kLargeRecord);
    today_.largeObjectParts.add(chunks * kSharedPointer);
    today_.largeObjectParts.add(kIndexRecord);
    today_.largeObjectParts.add(slots * sizeof(std::uint32_t));
    compact_.objects.add(compact);
    compact_.objects.add(slots * sizeof(std::uint32_t));
  }

  // Adds the counts of another census (of trees not alive together, whose
  // records may reuse each other's addresses).
  void addCounts(const Census& other) {
    today_ += other.today_;
    compact_ += other.compact_;
    strings_ += other.strings_;
    arrays_ += other.arrays_;
    objects_ += other.objects_;
    members_ += other.members_;
    scalars_ += other.scalars_;
  }

  const Layout& today() const noexcept { return today_; }
  // One allocation per string, array and object (and a large object's index).
  Tally compact() const noexcept { return compact_.total(); }
  const Compact& compactByKind() const noexcept { return compact_; }
  std::uint64_t strings() const noexcept { return strings_; }
  std::uint64_t arrays() const noexcept { return arrays_; }
  std::uint64_t objects() const noexcept { return objects_; }
  std::uint64_t members() const noexcept { return members_; }
  std::uint64_t scalars() const noexcept { return scalars_; }

 private:
  static constexpr std::size_t kInlineText = 15;        // std::string's own buffer
  static constexpr std::size_t kSmallObjectLimit = 32;  // JsonObject::kSmallLimit
  static constexpr std::size_t kChunk = 64;             // JsonObject::kChunkSize
  static constexpr std::size_t kSharedPointer = 16;
  static constexpr std::size_t kChunkRecord = 16 + sizeof(std::vector<JsonObject::Member>);  // make_shared
  static constexpr std::size_t kIndexRecord = 16 + sizeof(std::vector<std::uint32_t>) + sizeof(std::size_t);
  // The part only a large object allocates: its chunk pointers' vector, the
  // index pointer and the member count (JsonObject::Large).
  static constexpr std::size_t kLargeRecord =
      sizeof(std::vector<std::shared_ptr<void>>) + kSharedPointer + sizeof(std::uint64_t);
  static constexpr std::size_t kHeader = 16;     // count, size, flags of the compact record
  static constexpr std::size_t kKeyLocator = 8;  // offset and length of a key

  // The index of a large object holds at least four slots per member,
  // rounded up to a power of two (JsonObject::rebuildIndex).
  static std::size_t indexSlots(std::size_t members) {
    std::size_t slots = 1;
    while (slots < members * 4 + 2)
      slots <<= 1;
    return slots;
  }

  bool firstMeeting(const Json& value) { return seen_.insert(value.identity()).second; }

  void addString(const std::string& text) {
    ++strings_;
    today_.stringRecords.add(sizeof(json_detail::StringRep));
    if (text.capacity() > kInlineText) today_.stringTexts.add(text.capacity() + 1);
    compact_.strings.add(kHeader / 2 + text.size());
  }

  void addArray(const JsonArray& items) {
    ++arrays_;
    today_.arrayRecords.add(sizeof(json_detail::ArrayRep));
    today_.arrayItems.add(items.capacity() * sizeof(Json));
    compact_.arrays.add(kHeader / 2 + items.size() * sizeof(Json));
    for (const Json& item : items)
      add(item);
  }

  std::unordered_set<const void*> seen_;
  Layout today_;
  Compact compact_;
  std::uint64_t strings_ = 0, arrays_ = 0, objects_ = 0, members_ = 0, scalars_ = 0;
};

}  // namespace vardle::tree_census
