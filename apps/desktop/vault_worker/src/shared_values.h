#pragma once

// Comparing the shared immutable values the worker hands out: the same
// object, or two objects with equal contents (null equals only null).

#include <memory>

namespace qavro::vault_worker {

template <typename T>
bool sameShared(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
  return a == b || (a && b && *a == *b);
}

}  // namespace qavro::vault_worker
