#pragma once

// The strict JSON reader for untrusted text: vault files, per-device files and
// clipboard fragments. It refuses everything that the canonical writer would
// never produce or that would hash differently after a round trip: malformed
// UTF-8, lone surrogates, duplicate keys, raw control characters in strings,
// numbers outside the vault's number model, nesting beyond the depth limit and
// anything after the top-level value.
//
// Every refusal is a FormatError with a fixed message:
//   "JSON exceeds size limit"             more bytes than `maxBytes`
//   "Malformed UTF-8 in JSON"             overlong, truncated or stray bytes,
//                                         encoded surrogates, > U+10FFFF
//   "Expected JSON object"                top level is not an object (when required)
//   "Trailing JSON data"                  anything but white space after the value
//   "JSON nesting limit"                  a value deeper than `depthLimit`
//   "Truncated JSON"                      text ends where a value is expected
//   "Invalid JSON literal"                t/f/n not starting true/false/null
//   "Expected object key"                 member not starting with a quote
//   "Duplicate JSON key"                  key repeated in one object (after unescaping)
//   "Invalid JSON separator"              missing colon or comma
//   "Control character in JSON string"    raw character below 0x20 in a string
//   "Unterminated JSON string"            text ends inside a string
//   "Invalid JSON escape"                 unknown escape or bad \u digits
//   "Unpaired Unicode surrogate"          lone escaped high or low surrogate
//   "Invalid JSON value"                  no number characters where a value is expected
//   "Invalid JSON number"                 number token breaking the RFC 8259 grammar
//   "Unsupported JSON number"             number overflowing binary64
//   "Integer loses precision in binary64" integer beyond +-(2^53-1) that binary64
//                                         cannot hold exactly, or beyond int64
//
// Malformed UTF-8 anywhere in the input wins over every syntax error, as if
// the whole input had been decoded before parsing; otherwise the error is the
// one at the first offending character.

#include <cstddef>
#include <string_view>

#include "vardle_domain/json.h"

namespace vardle::json_reader {

inline constexpr std::size_t kDefaultMaxBytes = 134'217'728;
inline constexpr std::size_t kDefaultDepthLimit = 128;
// The parser recurses once per nesting level; this keeps the stack bounded.
inline constexpr std::size_t kMaxDepthLimit = 1024;

// A caller's hand in reading the members of the objects down to a nesting
// depth: before the value of such a member is read, the caller may name a
// value that it may well be (one read before from the same place of an
// earlier file, say), and after a value was read the caller is told of it.
// The parse takes a value named only when the text there reads as exactly
// that value: the same kinds, the same texts, numbers bit for bit, members
// with the same keys in the same order, and no fault the reading would have
// met. So the result is the same as without, but for values that are now
// shared with the caller's (and the parse spares their making); faults are
// reported and canonical text is told apart as ever, and the texts the parse
// shares among the values it makes itself are shared alike, as if a taken
// value had been made in its place and later replaced.
//
// Depths: the top-level object is at depth 1, a value's members or elements
// one deeper than it. Keys are passed as written between their quotes,
// escapes not decoded.
//
// Threads: a parse calls its reading from the parsing thread only. A value
// it is told of may hold parts that the parse still counts without locked
// instructions: it must not reach another thread before the parse returned.
class MemberReading {
 public:
  // Members of objects deeper than `deepest` are read without asking.
  explicit MemberReading(std::size_t deepest) noexcept : deepest_(deepest) {}
  MemberReading(const MemberReading&) = delete;
  MemberReading& operator=(const MemberReading&) = delete;
  virtual ~MemberReading() = default;

  std::size_t deepest() const noexcept { return deepest_; }

  // Asked before the value of the member at `position` (0 for the first)
  // with key `key` of an object at `depth` is read: a value it may be, or
  // null. What it points at must stay as it is until the next call.
  virtual const Json* candidate(std::size_t depth, std::size_t position, std::string_view key) = 0;
  // Told of a member's value once read, or once taken (`taken`: the
  // candidate itself).
  virtual void read(std::size_t depth, std::size_t position, std::string_view key, const Json& value,
                    bool taken) = 0;

 private:
  const std::size_t deepest_;
};

struct ReaderOptions {
  std::size_t maxBytes = kDefaultMaxBytes;
  // The top-level value has depth 0; elements and member values are one
  // deeper than their container. A value deeper than this is refused (an
  // empty container one level deeper is still accepted).
  std::size_t depthLimit = kDefaultDepthLimit;
  bool requireObject = true;
  // When set, asked for and told of the members down to its depth (see
  // MemberReading).
  MemberReading* members = nullptr;
};

// Parses one JSON value from UTF-8 bytes. Integer literals (no fraction, no
// exponent) become Int values, all other numbers Double values; "-0" is the
// integer 0. Throws ArgumentError when `depthLimit` exceeds kMaxDepthLimit.
Json parse(std::string_view utf8Bytes, const ReaderOptions& options = {});

// A value read, and whether the bytes it came from were its canonical text.
struct Reading {
  Json value;
  // True when the bytes are exactly `canonical::canonicalJson(value)`: no
  // white space, members in canonical key order, integers and numbers as the
  // canonical writer prints them, and only the escapes it writes. A caller
  // can then hash the bytes it holds instead of writing them again.
  bool canonical = false;
};

// As parse, and tells whether the bytes were the value's canonical text.
// Same failures as parse.
Reading read(std::string_view utf8Bytes, const ReaderOptions& options = {});

// What `read` of the text `value` was read from would give, made from the
// value instead of the text: equal to it kind for kind and member for member,
// every string, list and object made anew (sharing none with `value`, but
// for the empty texts, lists and maps every parse shares), texts shared among
// them as a parse shares them, each object with the key order the parse of
// its text noted. For a value some parse made (of any file); what the text
// was like beyond its value (white space, escapes) does not matter. Copies
// as deep as the value nests, on the calling thread's stack. Nothing throws
// but allocation failure. Any thread; `value` must not change meanwhile.
Json readAgain(const Json& value);

// True when the bytes are well-formed UTF-8 in the strict sense: shortest
// forms only, no encoded surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace vardle::json_reader
