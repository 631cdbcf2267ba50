#pragma once

// "VDBV": the compact binary form of JSON values kept in per-device caches
// that can always be rebuilt from the vault (never the only copy of data).
//
// Layout: "VDBV", version byte 1, payload length (u32 little-endian, total
// length minus 13), FNV-1a checksum of the payload (u32 little-endian), then
// the payload: a table of every distinct string (keys and values) followed by
// one tagged value tree that refers to strings by table index. Integers and
// binary64 numbers stay distinct kinds; objects keep their member order.
//
// Both functions are pure: they keep no state between calls and may be
// called from any thread at the same time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::binary_value {

// Containers nested deeper than this are refused by both directions, so a
// decoder fed hostile bytes never recurses without bound.
inline constexpr std::size_t kMaxNestingDepth = 512;

// Integers as the varints of the encoded forms hold them (this one and the
// lean graph's in-memory form): small magnitudes of either sign take few
// bytes, as 0, -1, 1, -2, 2 ... become 0, 1, 2, 3, 4 ...
constexpr std::uint64_t zigZag(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
constexpr std::int64_t unZigZag(std::uint64_t value) noexcept {
  return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
}
// The bytes a varint of `value` takes.
constexpr std::size_t varintSize(std::uint64_t value) noexcept {
  std::size_t bytes = 1;
  for (; value >= 0x80; value >>= 7)
    ++bytes;
  return bytes;
}

// Encodes a value. Every string is written once, with its UTF-8 bytes as the
// value holds them. ArgumentError "Value nested too deeply for a binary cache
// value" when containers nest deeper than kMaxNestingDepth.
std::string encodeBinaryValue(const Json& value);

// Decodes untrusted bytes; every failure is a FormatError and leaves nothing
// behind, so a caller treats it as a missing cache:
//   "Not a binary cache value"             fewer than 13 bytes or wrong magic
//   "Unsupported binary cache version"     version byte not 1
//   "Truncated binary cache value"         length field differs from the input
//   "Damaged binary cache value"           checksum mismatch, a read past the
//                                          end, a string index out of range,
//                                          or a count the rest cannot hold
//   "Bad varint"                           a varint longer than 10 bytes
//   "Unknown value in binary cache"        a tag above 7
//   "Trailing bytes in binary cache value" bytes after the root value
//   "Malformed UTF-8 in binary cache value" a string that is not UTF-8 (the
//                                          generalised form of a lone
//                                          surrogate, which values may hold,
//                                          is accepted)
//   "Binary cache value nested too deeply" deeper than kMaxNestingDepth
// Every occurrence of one string in the result shares one representation.
Json decodeBinaryValue(std::string_view bytes);
// The same for bytes whose integrity the caller has checked already (the
// payload of a cache file, whose frame carries a checksum, cache_file.h):
// the codec's own checksum is not computed again; every other check stays.
Json decodeCheckedBinaryValue(std::string_view bytes);

// An encoded value read where it lies, for bytes whose integrity the caller
// has checked already (as `decodeCheckedBinaryValue`): making the view makes
// every check decoding makes and throws the same FormatError for the same
// bytes, but builds no value; its nodes then read integers and strings
// straight from the bytes (strings as views of the table's text). The bytes
// must outlive the view and its nodes. Reading a view never throws.
class CheckedView {
 public:
  class Node {
   public:
    JsonKind kind() const noexcept;
    // The value of an Int node.
    std::int64_t asInt() const noexcept;
    // The text of a String node.
    std::string_view asString() const noexcept;
    // The number of members (an Object) or items (an Array) as stored, a
    // repeated key counted each time; 0 for other kinds.
    std::size_t count() const noexcept;
    // Every member of an Object node in stored order (a repeated key each
    // time it is stored); nothing for other kinds.
    void forEachMember(const std::function<void(std::string_view key, Node value)>& visit) const;
    // Every item of an Array node in stored order; nothing for other kinds.
    void forEachItem(const std::function<void(Node item)>& visit) const;
    // The member of an Object node stored under `key` that decoding keeps
    // (the last one stored under it); none when there is none or the node
    // is no Object.
    std::optional<Node> find(std::string_view key) const noexcept;
    // The node's value built, as decoding the whole value would build this
    // part of it (a repeated key keeps its later value at its first place),
    // except that every string is built anew: a value built alone holds
    // nothing of the view or of other values, and goes once it is dropped.
    // Throws only what allocating throws.
    Json decode() const;

   private:
    friend class CheckedView;
    friend class Composer;
    Node(const CheckedView* view, std::size_t at) noexcept : view_(view), at_(at) {}
    // Where the value after this one starts.
    std::size_t end() const noexcept;
    // `decode` of the value at `at`, which it moves past the value.
    static Json build(const CheckedView& view, std::size_t& at);
    const CheckedView* view_;
    std::size_t at_;
  };

  explicit CheckedView(std::string_view bytes);
  CheckedView(const CheckedView&) = delete;
  CheckedView& operator=(const CheckedView&) = delete;

  Node root() const noexcept;

 private:
  friend class Composer;
  std::string_view bytes_;
  std::vector<std::string_view> table_;
  std::size_t root_ = 0;
};

// Writes one encoded value piece by piece, in the order of its members and
// items, so that a value can be made of parts that are trees and parts that
// lie encoded in a view (a cache file rewritten with a few entries changed)
// without building the whole tree. The bytes `finish` returns are the ones
// `encodeBinaryValue` gives for the value the pieces make, a node written as
// its `decode` (a repeated key keeping its later value at its first place).
//
// Every container begun is given exactly the items (lists) or key and value
// pairs (maps) it was begun with, then ended. What a call is handed is
// taken in by the time it returns (each text the first time it is met, into
// the bytes being made): a caller may let go of it right after, so that the
// parts a value is made of and the value made need not stand whole at once.
// ArgumentError "Value nested too deeply for a binary cache value" when
// containers nest deeper than kMaxNestingDepth. Not thread-safe; used once.
//
// Memory: the bytes of the distinct texts and the tree, about the size of
// the result, and a small index of the texts; `reserve` with a size no
// smaller than the result's makes `finish` hand over the one buffer the texts
// were written to, never a copy of it. A composer that keeps its texts where
// they lie holds a view of each distinct text instead of its bytes.
class Composer {
 public:
  // How the value made is handed over: `finish` joins it into one buffer;
  // `finishLaidOut` hands out its parts where they lie.
  class LaidOut;
  // A composer that keeps where each text it is handed lies instead of
  // copying it, so that a large value whose texts are held elsewhere
  // anyway is never made whole in memory: every text handed to it (a view's
  // included) must outlive the composer and the value it lays out. Only a
  // map a view stores with a repeated key is built, and kept by the value.
  struct TextsWhereTheyLie {};
  Composer() = default;
  explicit Composer(TextsWhereTheyLie) : inPlace_(true) {}
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;

  void null();
  void integer(std::int64_t value);
  void text(std::string_view value);
  void value(const Json& value);
  void value(CheckedView::Node node);
  void beginList(std::size_t items);
  void beginMap(std::size_t members);
  void key(std::string_view key);
  void end();

  // Room for about `texts` distinct texts and an encoded value of about
  // `bytes` bytes, asked for before anything is written; a guess too small
  // only costs growing, one too large holds address space it never touches.
  void reserve(std::size_t texts, std::size_t bytes);

  // The encoded value; the composer is spent afterwards.
  std::string finish();
  // The same value as the header and the count of texts, the texts where
  // they lie and the tree; the composer is spent afterwards.
  LaidOut finishLaidOut();

 private:
  void intern(std::string_view text);
  // The text of index `index`, wherever it is kept.
  std::string_view textOf(std::uint64_t index) const noexcept;
  void enter();
  void tree(const Json& value);
  // Copies the encoded value at `at` of `view`, which it moves past it.
  void copy(const CheckedView& view, std::size_t& at);
  static bool repeatsAKey(const CheckedView& view, std::size_t at);
  // The text of the table's entry that begins at `at` of `table_`.
  std::string_view textAt(std::size_t at) const noexcept;
  void growSlots(std::size_t size);

  // Room for the value's header and its count of texts, then each distinct
  // text, its length and its bytes, in the order of first use: the start of
  // the value `finish` makes, in the buffer it is handed over in.
  std::string table_;
  // Where the entry of each text begins in `table_`, by its index.
  std::vector<std::uint64_t> entries_;
  // Open addressing over the texts: the text's hash in the upper half, its
  // index plus one in the lower, 0 for an empty slot.
  std::vector<std::uint64_t> slots_;
  std::string tree_;
  std::size_t depth_ = 0;
  // Texts kept where they lie (TextsWhereTheyLie): each distinct one in the
  // order of first use, in place of the table's, and the maps built.
  bool inPlace_ = false;
  std::vector<std::string_view> placed_;
  std::deque<Json> built_;
};

// A value laid out by a composer that kept its texts where they lie: the
// bytes `finish` would give, made in bounded pieces as they are asked for.
// It views the texts the composer was handed, which must outlive it.
class Composer::LaidOut {
 public:
  // The bytes of the value.
  std::size_t size() const noexcept { return size_; }
  // Hands the bytes to `piece` in order: the texts gathered into pieces of
  // about kPieceBytes (a longer text as a piece of its own), then the tree.
  // May be asked any number of times; each time gives the same bytes.
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  void emit(const std::function<void(std::string_view)>& piece) const;
  // The bytes joined, as `finish` returns them.
  std::string joined() const;

 private:
  friend class Composer;
  // The texts and the tree, after the header and the count.
  void emitBody(const std::function<void(std::string_view)>& piece) const;
  std::string head_;
  std::vector<std::string_view> texts_;
  std::string tree_;
  std::deque<Json> built_;
  std::size_t size_ = 0;
};

// FNV-1a over the payload of a complete encoded value (bytes 13 to the end),
// four little-endian bytes per step and the last one to three bytes singly.
// `bytes` must hold at least 13 bytes.
std::uint32_t payloadChecksum(std::string_view bytes) noexcept;

// The same FNV-1a over any bytes: also the checksum of cache files
// (cache_file.h).
std::uint32_t checksumOf(std::string_view bytes) noexcept;

// `checksumOf` of bytes handed in piece by piece: the checksum of the pieces
// joined, none of them copied.
class PieceChecksum {
 public:
  void add(std::string_view bytes) noexcept;
  std::uint32_t value() const noexcept;

 private:
  std::uint32_t hash_ = 0x811c9dc5u;
  // The bytes of a step begun in an earlier piece.
  unsigned char pending_[4] = {};
  std::size_t pendingBytes_ = 0;
};

}  // namespace vardle::binary_value
