#pragma once

// The ranked search of one index: a free text answered in stages, from the
// most exact kind of match to the loosest, each hit with the reason code of
// its stage (search_hit.h). `SearchIndex::search` runs it on the index's
// connection; this header is its synchronous body and the pieces of its
// full-text matching.
//
// Stages, in order (L is the clamped limit; "gate": stop when L is reached):
//    1 title_exact            title key equals the lower-cased text
//      gate
//    2 id_exact (document)    the text is a lower-case-able UUID
//    3 id_exact (entity)      same; archived entities included
//    4 name_exact             entity name key equals the key
//      gate
//    5 term_alias             exact or folded alias of a term (per hit)
//    6 title_prefix           title key starts with the key
//    7 name_prefix            entity name key starts with the key
//    8 person_<field>         a token of a person field starts with the key
//                             (per hit; no filter; one hit per person)
//    9 person_participant / person_assignee
//                             documents of the persons found by name (per hit)
//      gate
//   10 title_word_prefix      a later word of the title starts with the key
//                             (stops after the stage)
//   11 body_literal           blocks matching the text as phrases (per hit)
//      gate
//   12 body_prefix            blocks matching the phrases as prefixes (per hit)
//   13 asset_name             attachment names (per hit)
//   14 asset_text             attachment text and pages (per hit)
//   15 title_fuzzy            titles holding every corrected word (per hit)
//   16 title_fuzzy            entity names holding them (no filter; per hit)
//   17 body_fuzzy             blocks holding every corrected word (per hit)
//   18 term_reference         blocks referring to the terms of stage 5
//   19 term_mention(_ambiguous) blocks mentioning those terms
// Stages 5, 10, 12, 15-19 do not run with `literalOnly`; 15-17 only with a
// spelling correction (search_spelling.h) and fewer than L hits; 18 and 19
// only when stage 5 matched a term and fewer than L hits were found. "Per
// hit" stages return as soon as a new hit makes L; the others add all their
// rows, so the answer can hold more than L hits. Each object, block and
// attachment page is listed once (its seen key), in the order the stages
// found them; an attachment without pages (page 0) has one key for its name
// and its text, so a name hit keeps its text hit out.
//
// Safety: the text reaches SQL only as bound parameters; each full-text
// expression is built here from quoted phrases, so no word of the text is
// read as full-text syntax (AND, OR, NOT, NEAR, ^, *, :, parentheses,
// quotes). A phrase whose text tokenizes to nothing matches nothing.
//
// Failures: a trimmed text of more than 256 UTF-16 units throws
// vardle::FormatError "Search text is too long" before any query; a blank
// text answers an empty list without a query. A filter whose compilation
// throws, and every failing statement, end the search with that failure (no
// partial list); SQLite's corruption errors become `IndexDamaged`.
//
// Threads: the thread that owns the connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vardle_index/db/sqlite.h"
#include "vardle_index/search_hit.h"

namespace vardle::search_index {

// The longest trimmed search text, in UTF-16 code units.
inline constexpr std::size_t kLongestSearchText = 256;
inline constexpr int kFewestSearchHits = 1;
inline constexpr int kMostSearchHits = 50;
// Full-text ranking looks at the newest this many matching blocks only.
inline constexpr int kMostRankedBlocks = 4000;
// Tokens of a full-text snippet.
inline constexpr int kSnippetTokens = 12;

// The text trimmed at both ends (text_trim.h); throws FormatError "Search
// text is too long" beyond 256 UTF-16 units.
std::string_view checkedSearchText(std::string_view text);

// The search of `text` over the index on `connection` (see above).
std::vector<SearchHit> rankedSearch(db::Connection& connection, std::string_view text,
                                    const SearchOptions& options = {});

// --- Full-text matching ------------------------------------------------------

// The sharp-s variants of a text, in this order and without repeats: the
// text; every "ß" written "ss"; every "ss" written "ß"; every "SS" written
// "ẞ".
std::vector<std::string> sharpSVariants(std::string_view text);

// The text as one full-text phrase: in double quotes, inner quotes doubled.
// A NUL character, which would end the expression early, becomes a blank
// (both only separate tokens).
std::string phrase(std::string_view text);

// The phrases of all variants joined by " OR ".
std::string literalExpression(std::string_view text);
// The same, each phrase followed by "*".
std::string prefixExpression(std::string_view text);
// `column : (literal expression)`, for a column of the attachment table.
std::string columnExpression(std::string_view column, std::string_view text);

// The LIKE pattern base of a key: "\" doubled, then "%" and "_" escaped by
// "\" (conditions use ESCAPE '\').
std::string likePatternBase(std::string_view key);

}  // namespace vardle::search_index
