#pragma once

// Equality of two JSON values as their canonical texts see it: object member
// order does not matter and the integer 1 equals the number 1.0. Comparisons
// of stored data use this, so that a value read back from a file compares
// equal to the value that was written.

#include "vardle_domain/json.h"

namespace vardle::canonical {

// True when `canonicalJson(a) == canonicalJson(b)`. Structurally equal values
// (shared ones first of all) are answered without writing any text. Fails
// like `canonicalJson` only when the values differ structurally and one of
// them has no canonical form.
bool canonicallyEqual(const Json& a, const Json& b);

}  // namespace vardle::canonical
