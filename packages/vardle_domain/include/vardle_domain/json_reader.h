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

struct ReaderOptions {
  std::size_t maxBytes = kDefaultMaxBytes;
  // The top-level value has depth 0; elements and member values are one
  // deeper than their container. A value deeper than this is refused (an
  // empty container one level deeper is still accepted).
  std::size_t depthLimit = kDefaultDepthLimit;
  bool requireObject = true;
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

// True when the bytes are well-formed UTF-8 in the strict sense: shortest
// forms only, no encoded surrogates, nothing above U+10FFFF, no cut sequence.
bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace vardle::json_reader
