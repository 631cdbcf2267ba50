#pragma once

// The main content of one web page as blocks: what `extractWebPage`
// (web_page.h) returns, what the web card capture judges and downloads the
// images of, and what the storing of a page capture stores.
//
// Texts are UTF-8; lengths and limits count UTF-16 code units. Every cut
// ends on a code-point boundary, so no text here holds a lone surrogate.
// The value is plain data and may be copied to any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::page_capture {

struct WebPageExtract {
  // The page title: at most 300 code units, unless it is the page host.
  std::string title;
  // The site name, at most 200 code units.
  std::string siteName;
  // The document's `lang`, trimmed; none when absent or empty.
  std::optional<std::string> language;
  // Ids of the top-level blocks in document order.
  std::vector<std::string> rootBlockIds;
  // Object from block id to block map, in the order the blocks were made.
  // A block map has `id`, `type`, `attrs`, `runs`, `children` (block ids)
  // and `extensions` (empty), in that order. Types: "paragraph", "quote",
  // "heading" (`attrs.level` 1 to 3), "bullet_item", "numbered_item",
  // "code", "divider", "table" > "table_row" > "table_cell" > "paragraph",
  // and "image" (`attrs.pendingImage`: position in `images`, `attrs.alt`).
  // Runs are {`kind` "text", `text`, `marks`} or {`kind` "external_link",
  // `text`, `url`, `marks`}; `marks` holds only marks set, each true.
  Json blocksById = Json::object();
  // Object from fragment identifier (an `id` or `name` of the page, 1 to
  // 200 code units, at most 5,000 of them) to the block it names.
  Json anchors = Json::object();
  // Image sources in the order met: absolute "http…" addresses or whole
  // "data:" addresses (at most 40).
  std::vector<std::string> images;
  // Summed length of the text of every run of every block.
  std::int64_t textLength = 0;
  // True once the page gave 20,000 blocks; later content was dropped.
  bool truncated = false;

  // The extract as one JSON object with the fields in the order above
  // (`language` null when none), for sending it between threads.
  Json toJson() const;
};

}  // namespace vardle::page_capture
