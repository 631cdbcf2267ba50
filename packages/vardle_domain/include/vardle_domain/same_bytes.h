#pragma once

// Equality of short byte runs, compared in place.
//
// Keys and most texts of a vault's records are a few dozen bytes. Comparing
// them through memcmp costs a call and its set-up for each; loops over many
// keys (writing canonical text, comparing blocks) compare them here instead:
// eight bytes at a time, the last word read where the run ends (so words may
// overlap), four at a time below eight bytes. Runs over 64 bytes go to
// memcmp. Reads exactly the `size` bytes at `a` and `b`.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vardle::same_bytes {

[[gnu::always_inline]] inline bool same(const char* a, const char* b, std::size_t size) noexcept {
  if (size > 64) return std::memcmp(a, b, size) == 0;
  const auto word = [](const char* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
  };
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8)
      if (word(a + at) != word(b + at)) return false;
    return word(a + size - 8) == word(b + size - 8);
  }
  if (size >= 4) {
    std::uint32_t x[2];
    std::uint32_t y[2];
    std::memcpy(&x[0], a, 4);
    std::memcpy(&x[1], a + size - 4, 4);
    std::memcpy(&y[0], b, 4);
    std::memcpy(&y[1], b + size - 4, 4);
    return x[0] == y[0] && x[1] == y[1];
  }
  for (std::size_t at = 0; at < size; ++at)
    if (a[at] != b[at]) return false;
  return true;
}

}  // namespace vardle::same_bytes
