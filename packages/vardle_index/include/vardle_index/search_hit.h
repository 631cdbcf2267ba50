#pragma once

// One result row of a search of the index: a document, an entity, a term, a
// block or an attachment page, with the reason code that says how it matched.
// The filter-only listing (`SearchIndex::browse`) fills the first four fields
// and gives the reason "filter".

#include <cstdint>
#include <optional>
#include <string>

namespace vardle::search_index {

// The reason of a hit found by its filter alone.
inline constexpr char kFilterHitReason[] = "filter";

struct SearchHit {
  // The hit's object: a document id for document, block and attachment
  // hits, the entity id or the term id for those.
  std::string documentId;
  // The document's title, the entity's or the term's name.
  std::string title;
  // The document's type, the entity's kind, or "term".
  std::string documentType;
  std::string reason;
  std::optional<std::string> blockId;
  std::optional<std::string> excerpt;
  std::optional<std::int64_t> pageNumber;
  std::optional<std::string> detail;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

}  // namespace vardle::search_index
