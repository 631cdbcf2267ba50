/*
 * Finds the nearest heading before or after a block by walking the reading order one block at a
 * time, and gives nothing when the walk runs off the end.
 */
#include "desktop_documents/heading_navigation.h"

namespace qavro::documents::heading_navigation {

std::optional<std::string> adjacentHeading(const vardle::editor::EditorDocument& document,
                                           const std::optional<std::string>& blockId, bool forward) {
  const std::vector<std::string>& order = document.order();
  const auto count = static_cast<std::int64_t>(order.size());
  const std::int64_t index = blockId ? document.orderIndexOf(*blockId) : -1;
  const std::int64_t step = forward ? 1 : -1;
  // Without a known block the walk starts at an end: with 5 blocks, forward begins at 0 and
  // backward at 4.
  std::int64_t at = index >= 0 ? index + step : (forward ? 0 : count - 1);
  for (; at >= 0 && at < count; at += step) {
    const std::string& id = order[static_cast<std::size_t>(at)];
    if (document.block(id).type() == "heading") return id;
  }
  return std::nullopt;
}

}  // namespace qavro::documents::heading_navigation
