#pragma once

// The full Levenshtein table over UTF-16 code units: the plain form the
// bounded distance of the search is checked against.

#include <algorithm>
#include <string>
#include <vector>

#include "vardle_domain/utf16.h"

namespace vardle::search_test {

inline std::size_t plainEditDistance(const std::u16string& a, const std::u16string& b) {
  std::vector<std::vector<std::size_t>> table(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i)
    table[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    table[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      table[i][j] = std::min(
          {table[i - 1][j] + 1, table[i][j - 1] + 1, table[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
  return table[a.size()][b.size()];
}

inline std::size_t plainEditDistance(const std::string& a, const std::string& b) {
  return plainEditDistance(utf16::fromUtf8(a), utf16::fromUtf8(b));
}

}  // namespace vardle::search_test
