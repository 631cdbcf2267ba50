#pragma once

// Small builders shared by the revision graph and thinning index tests.

#include <algorithm>
#include <string>
#include <vector>

#include "vardle_domain/digest.h"
#include "vardle_domain/json.h"
#include "vardle_testkit/domain_builders.h"

namespace vardle::storage_test {

inline constexpr char kTestVaultId[] = "11111111-1111-4111-8111-111111111111";

// A digest named by a short label, so tests read as graphs rather than hex.
inline std::string hashOf(const std::string& label) { return digest::sha256Hex(label); }

// A JSON array of the strings.
inline Json strings(const std::vector<std::string>& items) { return testkit::idArray(items); }

// The strings in byte order, for comparing lists whose order is not part of
// what a test checks.
inline std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

}  // namespace vardle::storage_test
