#pragma once

// What the pane's tests share: fixed document and block ids.

#include <cstdio>
#include <functional>
#include <string>

namespace qavro::pane::test {

// "00000000-0000-4000-8000-000000000001", then ...0002 and so on.
inline std::function<std::string()> countingIds() {
  return [n = 0]() mutable {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
    return std::string(id);
  };
}

}  // namespace qavro::pane::test
