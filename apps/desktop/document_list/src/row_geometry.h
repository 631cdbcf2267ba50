#pragma once

// Where a row's content starts: the left insets of the tree and the flat
// list by depth and the width of the tree's chevron slot, shared by the
// painting and the pointer handling of the rows.

#include <algorithm>

namespace qavro::document_list {

inline constexpr int kChevronSlot = 18;

inline int treeInset(int depth) { return 6 + 14 * std::clamp(depth, 0, 8); }
inline int flatInset(int depth) { return 9 + 16 * std::clamp(depth, 0, 6); }

}  // namespace qavro::document_list
