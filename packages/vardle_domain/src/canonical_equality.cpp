#include "vardle_domain/canonical_equality.h"

#include "vardle_domain/canonical.h"

namespace vardle::canonical {

bool canonicallyEqual(const Json& a, const Json& b) {
  if (a.sameRep(b) || a == b) return true;
  return canonicalJson(a) == canonicalJson(b);
}

}  // namespace vardle::canonical
