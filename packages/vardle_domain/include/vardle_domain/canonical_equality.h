#pragma once

// Equality of two JSON values as their canonical texts see it: object member
// order does not matter and the integer 1 equals the number 1.0. Comparisons
// of stored data use this, so that a value read back from a file compares
// equal to the value that was written.

#include "vardle_domain/json.h"

namespace vardle::canonical {

// True when `canonicalJson(a) == canonicalJson(b)`, answered by walking both
// values (shared parts at once) without writing any text. Only an integer
// met against a binary64 number is compared by its canonical text, and fails
// like `canonicalJson` when it has none.
bool canonicallyEqual(const Json& a, const Json& b);
bool canonicallyEqual(const JsonObject& a, const JsonObject& b);

}  // namespace vardle::canonical
