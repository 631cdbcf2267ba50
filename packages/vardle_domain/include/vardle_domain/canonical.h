#pragma once

// The canonical text of a JSON value (the RFC 8785 form), the record hashes
// built on it, and identifiers derived from a digest.
//
// Canonical text has no white space outside strings, object members sorted by
// the UTF-16 code units of their keys, numbers in ECMAScript's shortest form
// (the integer 1 and the number 1.0 both as "1") and only the escapes JSON
// requires. Every stored record's identity and integrity rest on these bytes,
// so nothing here may change its output.
//
// Failures are FormatError with these messages: "Integer loses precision in
// binary64", "Non-finite JSON number", "Unpaired Unicode surrogate" and, for a
// value of no JSON kind, "Unsupported JSON number or value". (Object keys are
// strings by construction of `JsonObject`, so a non-string key cannot occur.)

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vardle_domain/json.h"

namespace vardle::canonical {

// Canonical texts already written for objects, keyed by `Json::identity()`.
using CanonicalMemo = std::unordered_map<const void*, std::string>;

std::string canonicalJson(const Json& value);

// As canonicalJson, but an object whose identity the memo holds is written as
// the memo's text, verbatim, without looking at its contents. Lets a caller
// that already wrote a large nested object (a state inside a revision) write
// the enclosing record without serialising it again.
std::string canonicalJsonWith(const Json& value, const CanonicalMemo& memo);

// SHA-256 (lower-case hex) of the UTF-8 bytes of the canonical text. The text
// is streamed into the hash, never held whole, except the member values of an
// object of more than 32 members out of key order: those are written in the
// order they lie into a buffer of the calling thread (kept for the next
// call, up to 64 MiB) and passed on in key order from there. Each thread also
// keeps the key order of the last small objects out of key order that it
// wrote, by their keys (about 35 KiB), for the next objects of the same keys.
// Writing an object of more than 32 members takes 16 KiB of the calling
// thread's stack while it is written, and as much again for each such object
// nested in it, up to four (64 KiB) however deep they nest.
std::string jsonHash(const Json& value);
std::string jsonHashWith(const Json& value, const CanonicalMemo& memo);

// jsonHash of the record without its member `hashKey` (when present); the
// record itself is unchanged. TypeError unless `record` is an object.
std::string envelopeHash(const Json& record, std::string_view hashKey);
// As envelopeHash, with the objects `memo` holds written as its texts (see
// canonicalJsonWith): the hash of a record whose large nested objects were
// written already, without copying the record to leave its member out.
std::string envelopeHashWith(const Json& record, std::string_view hashKey, const CanonicalMemo& memo);

// envelopeHash(record, hashKey), from `text` that is the record's canonical
// text (as `json_reader::read` reports it): the bytes are hashed as they are,
// only the member `hashKey` cut out, and of the record only the members on
// the shorter side of that one are written (to find where it stands). Falls
// back to envelopeHash when the record's members are not known to stand in
// canonical order or the text does not hold the member where they put it.
// TypeError unless `record` is an object.
std::string envelopeHashOfText(std::string_view text, const Json& record, std::string_view hashKey);

// A version-8 UUID from the first 16 bytes of a digest text (64 lower-case
// hex digits); the same digest always gives the same identifier. Fails with
// "Expected SHA-256 digest" on anything else.
std::string stableIdFromDigest(std::string_view digestText);

// The pieces of the writer, shared with the plain text writers.
// A binary64 number as ECMAScript's Number::toString writes it.
void appendNumber(std::string& out, double value);
// An integer: its digits within +-(2^53-1), beyond that the binary64 number
// it converts to exactly, or a failure when it does not.
void appendInteger(std::string& out, std::int64_t value);
// A quoted string literal of UTF-8 text (lone surrogates in their three-byte
// form are refused).
void appendString(std::string& out, std::string_view utf8);
// Whether key `a` comes before key `b` in canonical member order (by their
// UTF-16 code units).
bool keyPrecedes(std::string_view a, std::string_view b) noexcept;

}  // namespace vardle::canonical
