/*
 * Runs one search as a series of stages, from exact titles and ids through prefixes, people, body
 * text and attachments to corrected spellings and places that use a matched term. Stages append to
 * one shared hit list, so their order is the ranking, and the first stage to find an item decides
 * its reason. A set of keys stops repeats, and the run ends between groups once the limit is
 * reached. Most statements pass through one helper that adds the filter condition, the order and
 * the limit. Search text is trimmed and checked for length before a run starts.
 */
#include "vardle_index/ranked_search.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <variant>

#include "vardle_domain/errors.h"
#include "vardle_domain/search_highlight.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/search_index.h"
#include "vardle_index/search_spelling.h"
#include "vardle_index/search_words.h"

namespace vardle::search_index {
namespace {

using search_query::SqlCondition;
using StageValue = std::variant<std::string, std::int64_t>;

constexpr const char* kSearchTextTooLong = "Search text is too long";
// The snippet of a full-text column with the highlight markers, "…" where
// text is cut, at most kSnippetTokens tokens.
std::string searchSnippetOf(std::string_view table, int column) {
  return "snippet(" + std::string(table) + ", " + std::to_string(column) + ", '" +
         search_highlight::kMatchOpen + "', '" + search_highlight::kMatchClose + "', '" +
         search_highlight::kSnippetCut + "', " + std::to_string(kSnippetTokens) + ")";
}
// The body column of `indexed_blocks` and the body of `indexed_assets`.
const std::string kRankedBlockSnippet = searchSnippetOf("indexed_blocks", 2);
const std::string kRankedAssetSnippet = searchSnippetOf("indexed_assets", 4);
// Ends in WHERE so that a stage can add its condition. The column order id, title, type is what
// addDocuments reads and what fuzzyTitles passes on as columns 1 and 2.
constexpr const char* kStageDocumentColumns =
    "SELECT d.document_id, d.title, d.document_type FROM indexed_documents AS d WHERE ";
constexpr const char* kStageTitleOrder = " ORDER BY d.title_key, d.document_id";
// Matching blocks counted to tell whether the ranking cap applies.
constexpr std::int64_t kCountedMatchingBlocks = kMostRankedBlocks + 1;

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and lower-case hex digits elsewhere. An id
// typed in capitals passes as well, since the run tests the lower-cased key.
bool isLowerCaseUuid(std::string_view key) {
  if (key.size() != 36) return false;
  for (std::size_t at = 0; at < key.size(); ++at) {
    const char c = key[at];
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The state of one search.
class RankedSearchRun {
 public:
  RankedSearchRun(db::Connection& connection, std::string_view text, const SearchOptions& options)
      : connection_(connection),
        options_(options),
        text_(text),
        key_(text::lowerCase(text)),
        limit_(std::clamp(options.limit, kFewestSearchHits, kMostSearchHits)),
        likeBase_(likePatternBase(key_)),
        range_(searchPrefixRange(key_)) {
    // The two conditions name the columns `d.document_id` and `t.term_id`, so a statement that
    // takes one of them must use the alias d for documents or t for terms.
    if (options_.filter) {
      documentCondition_ = options_.filter->compile("d.document_id");
      termCondition_ = options_.filter->compile("t.term_id");
    }
  }

  // Can be used once per object, because the hits are moved out. The explicit move is needed:
  // `hits_` is a member, and returning it plainly would copy it.
  std::vector<SearchHit> run() {
    if (exactStages()) return std::move(hits_);
    if (prefixAndPersonStages()) return std::move(hits_);
    if (wordAndBodyStages()) return std::move(hits_);
    if (attachmentStages()) return std::move(hits_);
    if (typoTolerantStages()) return std::move(hits_);
    termStages();
    return std::move(hits_);
  }

 private:
  // --- Stage groups: each returns true when the search ends there. ---

  bool exactStages() {
    addDocuments(std::string(kStageDocumentColumns) + "d.title_key = ?", {key_}, reasons::titleExact);
    if (full()) return true;
    if (isLowerCaseUuid(key_)) {
      addDocuments(std::string(kStageDocumentColumns) + "d.document_id = ?", {key_}, reasons::idExact, false);
      // Runs in addition to the document lookup, as the id may belong to either. The reason
      // idExact also lets addEntities find archived entries.
      addEntities("entity_id = ? ", {key_}, reasons::idExact);
    }
    addEntities("name_key = ? ", {key_}, reasons::nameExact);
    return full();
  }

  bool prefixAndPersonStages() {
    // Aliases come before title prefixes, and this stage also fills `matchedTerms_`, which
    // termStages reads at the end.
    if (!options_.literalOnly && termAliases()) return true;
    // With a range, the prefix test is a half-open comparison from `first` up to but not including
    // `second`. Without one, the escaped LIKE pattern does the same job.
    if (range_) {
      addDocuments(std::string(kStageDocumentColumns) + "d.title_key >= ? AND d.title_key < ? ",
                   {range_->first, range_->second}, reasons::titlePrefix);
      addEntities("name_key >= ? AND name_key < ? ", {range_->first, range_->second}, reasons::namePrefix);
    } else {
      addDocuments(std::string(kStageDocumentColumns) + "d.title_key LIKE ? ESCAPE '\\' ", {likeBase_ + "%"},
                   reasons::titlePrefix);
      addEntities("name_key LIKE ? ESCAPE '\\' ", {likeBase_ + "%"}, reasons::namePrefix);
    }
    // personFields reads `range_` without a test of its own, so the check here is required. Both
    // person stages are left out of a filtered search, as addEntities is.
    if (!options_.filter && range_ && personFields()) return true;
    if (!options_.filter && personDocuments()) return true;
    return full();
  }

  bool wordAndBodyStages() {
    if (!options_.literalOnly) {
      // The space in the pattern asks for the start of a later word: "plan" finds "project plan"
      // but not "explanation". Titles that begin with the text were found by the prefix stage.
      addDocuments(std::string(kStageDocumentColumns) + "d.title_key LIKE ? ESCAPE '\\' ",
                   {"% " + likeBase_ + "%"}, reasons::titleWordPrefix);
      if (full()) return true;
    }
    if (bodyHits(literalExpression(text_), reasons::bodyLiteral)) return true;
    return full();
  }

  bool attachmentStages() {
    if (!options_.literalOnly && bodyHits(prefixExpression(text_), reasons::bodyPrefix)) return true;
    if (attachments("name", reasons::assetName)) return true;
    return attachments("body", reasons::assetText);
  }

  // Works on the corrected words instead of the typed text. Without a correction the group adds
  // nothing and the run goes on to the term stages.
  bool typoTolerantStages() {
    if (options_.literalOnly || full()) return false;
    const std::optional<SpellingCorrection> correction = correctSpelling(connection_, text_);
    if (!correction) return false;
    if (fuzzyTitles(*correction)) return true;
    if (!options_.filter && fuzzyNames(*correction)) return true;
    return fuzzyBlocks(*correction);
  }

  void termStages() {
    // The placeholder lists of both term stages are built from `matchedTerms_`, so they are
    // entered only when it holds at least one term.
    if (options_.literalOnly || matchedTerms_.empty() || full()) return;
    if (termReferences()) return;
    termMentions();
  }

  // --- Stages ---

  bool termAliases() {
    // The two policies are alternatives inside one outer pair of parentheses. Without it, the
    // filter condition appended with AND would bind to the second alternative only.
    db::Statement rows = statement(
        "SELECT t.term_id, t.term_name, t.alias_text FROM indexed_terms AS t WHERE ((t.match_policy = ? AND "
        "t.alias_key = ? AND t.alias_text = ?) OR (t.match_policy = ? AND t.alias_key = ?))",
        {"exact", key_, text_, "folded", key_}, termCondition_, " ORDER BY t.term_name, t.term_id", limit_);
    while (rows.step()) {
      const std::string termId = rows.text(0);
      // A term with two matching aliases is listed once. It is noted before addHit, so a term that
      // is already among the hits still serves the later stages.
      if (std::find(matchedTerms_.begin(), matchedTerms_.end(), termId) == matchedTerms_.end())
        matchedTerms_.push_back(termId);
      SearchHit hit{
          .documentId = termId, .title = rows.text(1), .documentType = "term", .reason = reasons::termAlias};
      hit.excerpt = rows.text(2);
      if (addHit(std::move(hit), termId + "/") && full()) return true;
    }
    return false;
  }

  bool personFields() {
    // Several fields of one entity collapse into a single hit, so four times the limit is read to
    // leave enough different entities.
    db::Statement rows = statement(
        std::string(
            "SELECT f.entity_id, e.name, e.kind, f.field, f.value, f.start_offset FROM "
            "indexed_entity_fields AS f JOIN indexed_entities AS e ON e.entity_id = f.entity_id WHERE "
            "f.token_key >= ? AND f.token_key < ? ") +
            (options_.includeArchived ? "" : "AND e.archived = 0 "),
        {range_->first, range_->second}, std::nullopt, "ORDER BY f.token_key, f.entity_id", 4 * limit_);
    const std::size_t marked = utf16::length(text_);
    while (rows.step()) {
      const std::string entityId = rows.text(0);
      const std::string value = rows.text(4);
      const std::size_t length = utf16::length(value);
      const auto stored = rows.integer(5);
      // Offsets count UTF-16 units and are clamped to the value, with a negative one read as 0.
      // For "Berlin Mitte", start 7 and the search "mit", the marked part is 7 to 10, "Mit".
      const std::size_t start = stored < 0 ? 0 : std::min(std::size_t(stored), length);
      const std::size_t end = std::min(start + marked, length);
      SearchHit hit{.documentId = entityId,
                    .title = rows.text(1),
                    .documentType = rows.text(2),
                    .reason = std::string(reasons::personFieldPrefix) + rows.text(3)};
      hit.excerpt = utf16::substring(value, 0, start) + search_highlight::kMatchOpen +
                    utf16::substring(value, start, end) + search_highlight::kMatchClose +
                    utf16::substring(value, end, length);
      if (addHit(std::move(hit), entityId + "/") && full()) return true;
    }
    return false;
  }

  bool personDocuments() {
    // The ids are collected first because addHit appends to `hits_`, which must not happen while
    // the list is being walked. Only people found by name count, recognized by the start of the
    // reason.
    std::vector<std::string> persons;
    for (const SearchHit& hit : hits_)
      if (hit.documentType == "person" && hit.reason.starts_with("name_")) persons.push_back(hit.documentId);
    for (const std::string& person : persons) {
      // Someone can be both assignee and participant of a document. Sorting by relation puts
      // "assignee" first, and the second row is then dropped as a repeat.
      db::Statement rows = statement(
          "SELECT d.document_id, d.title, d.document_type, p.relation FROM indexed_document_people AS p JOIN "
          "indexed_documents AS d ON d.document_id = p.document_id WHERE p.person_id = ? AND p.relation IN "
          "('participant', 'assignee')",
          {person}, std::nullopt, " ORDER BY d.title_key, d.document_id, p.relation", limit_);
      while (rows.step()) {
        const std::string documentId = rows.text(0);
        SearchHit hit{
            .documentId = documentId,
            .title = rows.text(1),
            .documentType = rows.text(2),
            .reason = rows.text(3) == "participant" ? reasons::personParticipant : reasons::personAssignee};
        if (addHit(std::move(hit), documentId + "/") && full()) return true;
      }
    }
    return false;
  }

  // The body query for one expression; true when a hit made the limit.
  bool bodyHits(const std::string& expression, const char* reason) {
    db::Statement rows = options_.filter ? filteredBodyQuery(expression) : bodyQuery(expression);
    while (rows.step()) {
      if (addBlockHit(rows, reason, std::nullopt)) return true;
    }
    return false;
  }

  // Ranks all matches, or only the newest kMostRankedBlocks by row id when there are more. Suppose
  // the cap were 3 and rows 2, 5, 7, 9 and 12 matched: the four newest are counted, `low` is 5,
  // and ranking from row 6 on leaves exactly 7, 9 and 12.
  db::Statement bodyQuery(const std::string& expression) {
    db::Statement counted = connection_.prepare(
        "SELECT count(*) AS n, min(rowid) AS low FROM (SELECT rowid FROM indexed_blocks WHERE indexed_blocks "
        "MATCH ?1 ORDER BY rowid DESC LIMIT ?2)");
    counted.bind(1, expression).bind(2, kCountedMatchingBlocks);
    counted.step();
    const bool capped = counted.integer(0) > kMostRankedBlocks;
    // min() over no rows is NULL. The 0 used then has no effect, because `low` matters only when
    // the cap applies.
    const std::int64_t low = counted.isNull(1) ? 0 : counted.integer(1);
    // The best L row ids first, then each joined back for its snippet: the
    // CROSS JOIN keeps that order (the planner would otherwise run the whole
    // match again as the outer loop).
    db::Statement rows = connection_.prepare(
        std::string("SELECT b.document_id, d.title, d.document_type, b.block_id, ") + kRankedBlockSnippet +
        " FROM (SELECT rowid AS block_row, bm25(indexed_blocks) AS score FROM indexed_blocks WHERE "
        "indexed_blocks "
        "MATCH ?1 " +
        (capped ? "AND rowid >= ?3 " : "") +
        "ORDER BY bm25(indexed_blocks), document_id, block_id LIMIT ?2) AS best CROSS JOIN indexed_blocks AS "
        "b ON "
        "b.rowid = best.block_row JOIN indexed_documents AS d ON d.document_id = b.document_id WHERE "
        "indexed_blocks MATCH ?1 ORDER BY best.score, d.document_id, b.block_id");
    rows.bind(1, expression).bind(2, std::int64_t(limit_));
    // ?3 exists in the SQL only when capped, and binding a parameter that is not there would fail.
    if (capped) rows.bind(3, low + 1);
    return rows;
  }

  // Applies the filter before counting, so the cap covers blocks that pass it rather than all
  // matches. Row ids come newest first, and after the loop `last` is the oldest one read.
  db::Statement filteredBodyQuery(const std::string& expression) {
    db::Statement newest = statement(
        "SELECT b.rowid AS block_row FROM indexed_blocks AS b JOIN indexed_documents AS d ON d.document_id = "
        "b.document_id WHERE indexed_blocks MATCH ?",
        {expression}, documentCondition_, " ORDER BY b.rowid DESC", kCountedMatchingBlocks);
    std::int64_t count = 0;
    std::int64_t last = 0;
    while (newest.step()) {
      ++count;
      last = newest.integer(0);
    }
    // Reading one more than the cap proves that there are too many. `rowid > last` then leaves out
    // just that extra row.
    const bool capped = count == kCountedMatchingBlocks;
    // The values must follow the order of the question marks: the expression, then the row id. The
    // filter's parameters and the limit are bound after them by `statement`.
    std::vector<StageValue> values{expression};
    if (capped) values.emplace_back(last);
    return statement(
        std::string("SELECT b.document_id, d.title, d.document_type, b.block_id, ") + kRankedBlockSnippet +
            " FROM indexed_blocks AS b JOIN indexed_documents AS d ON d.document_id = b.document_id "
            "WHERE indexed_blocks MATCH ?" +
            (capped ? " AND b.rowid > ?" : ""),
        values, documentCondition_, " ORDER BY bm25(indexed_blocks), d.document_id, b.block_id", limit_);
  }

  bool attachments(const char* column, const char* reason) {
    // The join asks for equal state and revision hashes, so attachment rows of another state of
    // the document do not show up.
    db::Statement rows = statement(
        std::string("SELECT d.document_id, d.title, d.document_type, a.block_id, a.name, a.status, "
                    "CAST(a.page_number AS INTEGER) AS page_number, ") +
            kRankedAssetSnippet +
            " FROM indexed_assets AS a JOIN indexed_documents AS d ON d.document_id = a.document_id AND "
            "d.state_hash = a.state_hash AND d.revision_hash = a.revision_hash WHERE indexed_assets MATCH ?",
        {columnExpression(column, text_)}, documentCondition_,
        " ORDER BY bm25(indexed_assets), d.document_id, a.block_id", limit_);
    const bool byName = std::string_view(reason) == reasons::assetName;
    while (rows.step()) {
      const std::string documentId = rows.text(0);
      const std::string blockId = rows.text(3);
      const std::string name = rows.text(4);
      // A missing page is read as 0, which adds no page label and leaves `pageNumber` unset.
      const std::int64_t page = rows.isNull(6) ? 0 : rows.integer(6);
      SearchHit hit{
          .documentId = documentId, .title = rows.text(1), .documentType = rows.text(2), .reason = reason};
      hit.blockId = blockId;
      if (byName) {
        hit.excerpt = name + " \xC2\xB7 " + rows.text(5);
      } else {
        std::string excerpt = name;
        if (page != 0) excerpt += " \xC2\xB7 Seite " + std::to_string(page);
        hit.excerpt = excerpt + " \xC2\xB7 " + rows.text(7);
        if (page > 0) hit.pageNumber = page;
      }
      // A match on the name counts once per block whatever the page, while text gives one hit per
      // page. Text without a page shares the key ending in "/0" with the name hit and is not
      // listed again.
      const std::string seenKey = documentId + "/" + blockId + "/" + std::to_string(byName ? 0 : page);
      if (addHit(std::move(hit), seenKey) && full()) return true;
    }
    return false;
  }

  // The substring pre-filter of the typo-tolerant title stages.
  static std::string containsCondition(std::string_view column, std::size_t words) {
    // One placeholder per word, joined with AND. A value with a character outside the range from
    // space to ~ passes regardless, leaving the decision to the word test that follows.
    std::string condition;
    for (std::size_t word = 0; word < words; ++word) {
      if (word > 0) condition += " AND ";
      condition +=
          "(instr(" + std::string(column) + ", ?) > 0 OR " + std::string(column) + " GLOB '*[^ -~]*')";
    }
    return condition;
  }

  // Compares whole words as a set, so order and repetition do not matter: "house red" holds "red"
  // and "house". The given words must be folded in the same way as the text.
  static bool holdsEveryWord(const std::string& text, const std::vector<std::string>& words) {
    const std::vector<std::string> folded = foldSearchWords(text);
    const std::set<std::string> present(folded.begin(), folded.end());
    return std::all_of(words.begin(), words.end(),
                       [&](const std::string& word) { return present.contains(word); });
  }

  static std::string joinedWords(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
      if (!joined.empty()) joined += " ";
      joined += word;
    }
    return joined;
  }

  bool fuzzyTitles(const SpellingCorrection& correction) {
    return fuzzyHits(std::string(kStageDocumentColumns) +
                         containsCondition("d.title_key", correction.words.size()) +
                         " AND vd_has_words(d.title, ?)",
                     correction, documentCondition_, kStageTitleOrder, 1, 2);
  }

  // Selects id, kind and name, the reverse of the document columns, hence title column 2 and type
  // column 1.
  bool fuzzyNames(const SpellingCorrection& correction) {
    return fuzzyHits(std::string("SELECT entity_id, kind, name FROM indexed_entities WHERE ") +
                         containsCondition("name_key", correction.words.size()) +
                         " AND vd_has_words(name, ?) " +
                         (options_.includeArchived ? "" : "AND archived = 0 "),
                     correction, std::nullopt, "ORDER BY name_key, entity_id", 2, 1);
  }

  // Rows of id, title or name, and type or kind (at the columns given) that
  // hold every corrected word; bound to the words and then all of them.
  bool fuzzyHits(const std::string& select, const SpellingCorrection& correction,
                 const std::optional<SqlCondition>& condition, std::string_view order, int titleColumn,
                 int typeColumn) {
    // The bound values mirror the SQL: one for each word in containsCondition, then all words
    // joined by spaces for vd_has_words, which the connection must provide as an SQL function.
    std::vector<StageValue> values(correction.words.begin(), correction.words.end());
    values.emplace_back(joinedWords(correction.words));
    // Items found earlier can come up again and be skipped. With a limit of 20 and 5 hits so far,
    // 25 rows are read, so repeats alone cannot use up the places.
    db::Statement rows = statement(select, values, condition, order, limit_ + std::int64_t(hits_.size()));
    while (rows.step()) {
      SearchHit hit{.documentId = rows.text(0),
                    .title = rows.text(titleColumn),
                    .documentType = rows.text(typeColumn),
                    .reason = reasons::titleFuzzy};
      if (!holdsEveryWord(hit.title, correction.words)) continue;
      hit.detail = correction.text;
      const std::string seenKey = hit.documentId + "/";
      if (addHit(std::move(hit), seenKey) && full()) return true;
    }
    return false;
  }

  bool fuzzyBlocks(const SpellingCorrection& correction) {
    // Phrases next to each other mean AND in a full-text expression, so a block must hold every
    // corrected word, in any order.
    std::string expression;
    for (const std::string& word : correction.words) {
      if (!expression.empty()) expression += " ";
      expression += phrase(word);
    }
    db::Statement rows = statement(
        std::string("SELECT b.document_id, d.title, d.document_type, b.block_id, ") + kRankedBlockSnippet +
            " FROM indexed_blocks AS b JOIN indexed_documents AS d ON d.document_id = b.document_id "
            "WHERE indexed_blocks MATCH ?",
        {expression}, documentCondition_, "", limit_);
    while (rows.step()) {
      if (addBlockHit(rows, reasons::bodyFuzzy, correction.text)) return true;
    }
    return false;
  }

  static std::string placeholders(std::size_t count) {
    std::string list;
    for (std::size_t at = 0; at < count; ++at)
      list += at == 0 ? "?" : ", ?";
    return list;
  }

  bool termReferences() {
    // The kind fills the first placeholder, and the term ids fill the IN list after it.
    std::vector<StageValue> values{std::string("term")};
    values.insert(values.end(), matchedTerms_.begin(), matchedTerms_.end());
    db::Statement rows = statement(
        "SELECT r.source_document_id, d.title, d.document_type, r.source_block_id, r.source_excerpt FROM "
        "indexed_references AS r JOIN indexed_documents AS d ON d.document_id = r.source_document_id WHERE "
        "r.target_kind = ? AND r.target_id IN (" +
            placeholders(matchedTerms_.size()) + ")",
        values, documentCondition_, " ORDER BY d.title_key, r.source_document_id, r.source_block_id", limit_);
    while (rows.step()) {
      if (addBlockHit(rows, reasons::termReference, std::nullopt)) return true;
    }
    return false;
  }

  bool termMentions() {
    std::vector<StageValue> values(matchedTerms_.begin(), matchedTerms_.end());
    // Clear mentions sort before ambiguous ones, and ignored ones are left out. Several mentions
    // in a block give one hit, that of the first row.
    db::Statement rows = statement(
        "SELECT m.document_id, d.title, d.document_type, m.block_id, m.ambiguous, t.alias_text, "
        "m.source_excerpt "
        "FROM indexed_mentions AS m JOIN indexed_documents AS d ON d.document_id = m.document_id AND "
        "d.state_hash "
        "= m.state_hash AND d.revision_hash = m.revision_hash JOIN indexed_terms AS t ON t.alias_id = "
        "m.alias_id "
        "WHERE m.term_id IN (" +
            placeholders(matchedTerms_.size()) + ") AND m.ignored = 0",
        values, documentCondition_,
        " ORDER BY m.ambiguous, d.title_key, m.document_id, m.block_id, m.start_offset", limit_);
    while (rows.step()) {
      const std::string documentId = rows.text(0);
      const std::string blockId = rows.text(3);
      SearchHit hit{.documentId = documentId,
                    .title = rows.text(1),
                    .documentType = rows.text(2),
                    .reason = rows.integer(4) != 0 ? reasons::termMentionAmbiguous : reasons::termMention};
      hit.blockId = blockId;
      // The literal is split after \x9C because a hex escape takes in all hex digits that follow,
      // and the "be" would become part of it.
      hit.excerpt =
          "\xC3\x9C"
          "ber Alias " +
          rows.text(5) + ": " + rows.text(6);
      if (addHit(std::move(hit), documentId + "/" + blockId) && full()) return true;
    }
    return false;
  }

  // --- Recording ---

  bool full() const noexcept { return hits_.size() >= std::size_t(limit_); }

  // False means a repeat, and the earlier hit keeps its reason and place. Keys are "id/" for a
  // document, entity or term, "id/block" for a block and "id/block/page" for an attachment, so one
  // document can appear by title and again by its blocks.
  bool addHit(SearchHit hit, const std::string& seenKey) {
    if (!seen_.insert(seenKey).second) return false;
    hits_.push_back(std::move(hit));
    return true;
  }

  // A row of document id, title, type, block id and excerpt; true when it
  // made the limit.
  bool addBlockHit(db::Statement& row, const char* reason, const std::optional<std::string>& detail) {
    // Reads fixed positions 0 to 4, so every query handed to it must select its columns in that
    // order.
    const std::string documentId = row.text(0);
    const std::string blockId = row.text(3);
    SearchHit hit{
        .documentId = documentId, .title = row.text(1), .documentType = row.text(2), .reason = reason};
    hit.blockId = blockId;
    hit.excerpt = row.text(4);
    hit.detail = detail;
    return addHit(std::move(hit), documentId + "/" + blockId) && full();
  }

  // `select` (rows of document id, title and type) under `reason`, every new
  // row recorded; without a LIMIT for the id lookup.
  void addDocuments(const std::string& select, const std::vector<StageValue>& values, const char* reason,
                    bool limited = true) {
    db::Statement rows = statement(select, values, documentCondition_, limited ? kStageTitleOrder : "",
                                   limited ? std::optional<std::int64_t>(limit_) : std::nullopt);
    // Does not stop at the limit, so the count can pass it; this is why `full` compares with >=.
    while (rows.step()) {
      const std::string documentId = rows.text(0);
      addHit(
          {.documentId = documentId, .title = rows.text(1), .documentType = rows.text(2), .reason = reason},
          documentId + "/");
    }
  }

  void addEntities(const std::string& condition, const std::vector<StageValue>& values, const char* reason) {
    // Entities are left out of filtered searches, since the filter is compiled for documents and
    // terms only.
    if (options_.filter) return;
    // An exact id finds an archived entity even when the options leave archived ones out.
    const bool withArchived = options_.includeArchived || std::string_view(reason) == reasons::idExact;
    db::Statement rows = statement("SELECT entity_id, kind, name FROM indexed_entities WHERE " + condition +
                                       (withArchived ? "" : "AND archived = 0 "),
                                   values, std::nullopt, "ORDER BY name_key, entity_id", limit_);
    while (rows.step()) {
      const std::string entityId = rows.text(0);
      addHit({.documentId = entityId, .title = rows.text(2), .documentType = rows.text(1), .reason = reason},
             entityId + "/");
    }
  }

  // `sql`, then " AND " and the condition, then `order` and " LIMIT ?";
  // bound to `values`, the condition's parameters and the limit.
  db::Statement statement(const std::string& sql, const std::vector<StageValue>& values,
                          const std::optional<SqlCondition>& condition, std::string_view order,
                          std::optional<std::int64_t> limit) {
    // `sql` must already hold a WHERE, with any OR in parentheses. Nothing puts a space before
    // `order`, so it has to begin with one whenever a condition is given or `sql` does not end in
    // a space.
    std::string text = sql;
    if (condition) text += " AND " + condition->sql;
    text += order;
    if (limit) text += " LIMIT ?";
    db::Statement prepared = connection_.prepare(text);
    // Binding follows the text from left to right; changing the order of the parts above means
    // changing it here too.
    int position = 0;
    for (const StageValue& value : values)
      std::visit([&](const auto& bound) { prepared.bind(++position, bound); }, value);
    if (condition)
      for (const std::string& parameter : condition->parameters)
        prepared.bind(++position, parameter);
    if (limit) prepared.bind(++position, *limit);
    return prepared;
  }

  db::Connection& connection_;
  // Held by reference, so the options must outlive the run.
  const SearchOptions& options_;
  std::string text_;
  // Must stay declared before `likeBase_` and `range_`, which are initialized from it, because
  // members are set up in the order of declaration.
  std::string key_;
  int limit_;
  std::string likeBase_;
  std::optional<std::pair<std::string, std::string>> range_;
  std::optional<SqlCondition> documentCondition_;
  std::optional<SqlCondition> termCondition_;
  std::vector<SearchHit> hits_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> matchedTerms_;
};

}  // namespace

// Returns a view into the caller's text, which must stay alive while the view is used. The length
// is measured after trimming and in UTF-16 units, so outer blanks do not count and "ß" counts as 1
// although it takes two bytes.
std::string_view checkedSearchText(std::string_view text) {
  const std::string_view trimmedText = text::trimmed(text);
  if (utf16::length(trimmedText) > kLongestSearchText) throw FormatError(kSearchTextTooLong);
  return trimmedText;
}

std::vector<SearchHit> rankedSearch(db::Connection& connection, std::string_view text,
                                    const SearchOptions& options) {
  const std::string_view trimmedText = checkedSearchText(text);
  // Blank text gives no hits and does not touch the database.
  if (trimmedText.empty()) return {};
  try {
    return RankedSearchRun(connection, trimmedText, options).run();
  } catch (const db::SqliteError& failure) {
    // Only errors that point to a damaged database become IndexDamaged; any other is thrown on
    // unchanged.
    if (db::isDamagedDatabase(failure)) throw IndexDamaged(failure.what(), failure.code());
    throw;
  }
}

}  // namespace vardle::search_index
