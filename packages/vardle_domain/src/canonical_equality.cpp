#include "vardle_domain/canonical_equality.h"

#include "vardle_domain/canonical.h"

namespace vardle::canonical {
namespace {

bool equalObjects(const JsonObject& a, const JsonObject& b);

bool equalValues(const Json& a, const Json& b) {
  if (a.kind() != b.kind()) {
    // The integer 1 and the number 1.0 have one canonical text.
    return a.isNumber() && b.isNumber() && canonicalJson(a) == canonicalJson(b);
  }
  if (a.sameRep(b)) return true;
  switch (a.kind()) {
    case JsonKind::String:
      return a.asString() == b.asString();
    case JsonKind::Array: {
      const JsonArray& x = a.asArray();
      const JsonArray& y = b.asArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equalValues(x[i], y[i])) return false;
      }
      return true;
    }
    case JsonKind::Object:
      return equalObjects(a.asObject(), b.asObject());
    default:
      return a == b;
  }
}

// Members usually come in the same order on both sides (one writer made
// both), so they are compared pairwise and looked up only where keys differ.
bool equalObjects(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  auto other = b.begin();
  for (const auto& [key, value] : a) {
    const Json* match = nullptr;
    if (other != b.end() && other->first == key) {
      match = &other->second;
      ++other;
    } else {
      match = b.find(key);
      other = b.end();  // orders differ: look up the rest
    }
    if (match == nullptr || !equalValues(value, *match)) return false;
  }
  return true;
}

}  // namespace

bool canonicallyEqual(const Json& a, const Json& b) { return equalValues(a, b); }

bool canonicallyEqual(const JsonObject& a, const JsonObject& b) { return &a == &b || equalObjects(a, b); }

}  // namespace vardle::canonical
