#pragma once

// A hash map keyed by UTF-16 text that is looked up with views of other
// text, so that a piece of a block's text is never copied to be looked up.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qavro::typing {

struct UnitsHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view text) const noexcept {
    return std::hash<std::u16string_view>()(text);
  }
};

template <typename Value>
using UnitsMap = std::unordered_map<std::u16string, Value, UnitsHash, std::equal_to<>>;

}  // namespace qavro::typing
