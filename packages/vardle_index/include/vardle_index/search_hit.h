#pragma once

// One result row of a search of the index: a document, an entity, a term, a
// block or an attachment page, with the reason code that says how it matched.
// The ranked search (ranked_search.h) sets the reasons below; the
// filter-only listing (`SearchIndex::browse`) fills the first four fields and
// gives the reason "filter". Plain values; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "vardle_index/search_query.h"

namespace vardle::search_index {

// The reason of a hit found by its filter alone.
inline constexpr char kFilterHitReason[] = "filter";

// The reason codes of the ranked search, in the order of the stages that set
// them.
namespace reasons {
inline constexpr const char* titleExact = "title_exact";
inline constexpr const char* idExact = "id_exact";
inline constexpr const char* nameExact = "name_exact";
inline constexpr const char* termAlias = "term_alias";
inline constexpr const char* titlePrefix = "title_prefix";
inline constexpr const char* namePrefix = "name_prefix";
// "person_" followed by the field ("email", "role", "team", "company").
inline constexpr const char* personFieldPrefix = "person_";
inline constexpr const char* personParticipant = "person_participant";
inline constexpr const char* personAssignee = "person_assignee";
inline constexpr const char* titleWordPrefix = "title_word_prefix";
inline constexpr const char* bodyLiteral = "body_literal";
inline constexpr const char* bodyPrefix = "body_prefix";
inline constexpr const char* assetName = "asset_name";
inline constexpr const char* assetText = "asset_text";
inline constexpr const char* titleFuzzy = "title_fuzzy";
inline constexpr const char* bodyFuzzy = "body_fuzzy";
inline constexpr const char* termReference = "term_reference";
inline constexpr const char* termMention = "term_mention";
inline constexpr const char* termMentionAmbiguous = "term_mention_ambiguous";
}  // namespace reasons

struct SearchHit {
  // The hit's object: a document id for document, block and attachment
  // hits, the entity id or the term id for those.
  std::string documentId;
  // The document's title, the entity's or the term's name.
  std::string title;
  // The document's type, the entity's kind ("person", "project", "topic"),
  // or "term".
  std::string documentType;
  std::string reason;
  // The block that matched (block-level and attachment hits).
  std::optional<std::string> blockId;
  // Text shown under the hit; may hold the highlight markers of
  // search_highlight.h.
  std::optional<std::string> excerpt;
  // The page of an attachment text hit, only when greater than 0.
  std::optional<std::int64_t> pageNumber;
  // The correction text of the typo-tolerant stages ("tagug → tagung").
  std::optional<std::string> detail;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// How a ranked search runs besides its text.
struct SearchOptions {
  // A compiled filter (search_query.h) or none. With a filter no entity,
  // person field, person document or entity typo hit is returned, and term
  // hits are restricted by the filter's condition on the term id. Filters
  // are immutable; a background search shares it with the index's thread.
  search_query::SearchFilterPtr filter;
  // Lets archived entities match (an exact id finds them anyway).
  bool includeArchived = false;
  // Bounds the hits; clamped to 1..50. The answer may hold more when a
  // stage that adds all its rows passes the limit.
  int limit = 20;
  // Leaves out term aliases, word prefixes inside titles, body prefixes,
  // the typo-tolerant stages, term references and mentions.
  bool literalOnly = false;
};

}  // namespace vardle::search_index
