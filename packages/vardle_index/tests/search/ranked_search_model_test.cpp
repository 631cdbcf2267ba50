// A model run of the ranked search: random vaults indexed through the real
// writers, random queries, and a plain-scan oracle that reads the index's
// rows into memory and applies the stage rules to them with a tokenizer of
// its own (the full-text tokenizer's rules on the generator's alphabet).
// Stages ordered by bm25 (or by nothing) are compared as sets; when more
// rows match than the stage may read, the search's choice must be a subset
// of the oracle's rows, and the oracle goes on from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "search/plain_edit_distance.h"
#include "search/random_search_vault.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/ranked_search.h"

namespace vardle::search_test {
namespace {

using search_index::SearchHit;
using search_index::SearchOptions;

// --- The oracle's tokenizer -------------------------------------------------------------

// Tokens of a text on the generator's alphabet: runs of ASCII letters and
// digits, umlauts and sharp s; lower case; umlauts without their dots; the
// capital sharp s as the small one. Everything else separates.
std::vector<std::string> modelTokens(std::string_view text) {
  // Text is read byte by byte. An ASCII letter or digit extends the current token, a sequence from
  // the letters table extends it by its folded form, and any other byte ends it. "Ab-1C" gives
  // "ab" and "1c".
  std::vector<std::string> tokens;
  std::string current;
  // Skips an empty run, so separators in a row, or at either end of the text, yield no empty
  // tokens. An empty token would break the position count in modelHoldsPhrase.
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back(current);
    current.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    // The byte is held as unsigned char because std::isalnum is undefined for negative values. The
    // bound of 0x80 keeps a locale from accepting single bytes of a multi-byte letter.
    if (std::isalnum(c) && c < 0x80) {
      current += char(std::tolower(c));
      ++at;
      continue;
    }
    const std::string_view rest = text.substr(at);
    // Each entry is a whole UTF-8 sequence with its folded form. The position advances by the
    // length of the sequence read, not of the text written, as the two can differ.
    static const std::vector<std::pair<std::string, std::string>> letters{
        {"\xC3\xA4", "a"}, {"\xC3\x84", "a"}, {"\xC3\xB6", "o"},        {"\xC3\x96", "o"},
        {"\xC3\xBC", "u"}, {"\xC3\x9C", "u"}, {"\xC3\x9F", "\xC3\x9F"}, {"\xE1\xBA\x9E", "\xC3\x9F"}};
    bool letter = false;
    for (const auto& [from, to] : letters)
      if (rest.starts_with(from)) {
        current += to;
        at += from.size();
        letter = true;
        break;
      }
    if (letter) continue;
    // A multi-byte character outside the table arrives here once per byte. The first byte closes
    // the token, and the flushes for the rest do nothing.
    flush();
    ++at;
  }
  flush();
  return tokens;
}

// Slides the phrase over the tokens and wants a run of neighbours. With `prefix`, the last phrase
// token alone may be the start of a longer one: {"red", "app"} is found in {"red", "apple", "pie"}
// with it and not without. An empty phrase matches nothing, so a query made of separators finds no
// text.
bool modelHoldsPhrase(const std::vector<std::string>& tokens, const std::vector<std::string>& phrase,
                      bool prefix) {
  if (phrase.empty() || tokens.size() < phrase.size()) return false;
  for (std::size_t start = 0; start + phrase.size() <= tokens.size(); ++start) {
    bool all = true;
    for (std::size_t k = 0; k < phrase.size() && all; ++k) {
      const bool last = k + 1 == phrase.size();
      all = prefix && last ? tokens[start + k].starts_with(phrase[k]) : tokens[start + k] == phrase[k];
    }
    if (all) return true;
  }
  return false;
}

// The search resumes behind the inserted text, so a replacement is not itself replaced: with "ss"
// as `from`, "sss" changes its first two letters and keeps the third. `from` must not be empty, or
// the loop would keep inserting without end.
std::string modelReplaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The phrases of the sharp-s spellings of a text, as token lists.
std::vector<std::vector<std::string>> modelPhrases(const std::string& text) {
  // The replacements compare bytes and so tell "ss" from "SS", which is why capitals have a
  // variant of their own; modelTokens folds the case afterwards. For a text without these letters
  // all four variants are equal, which is harmless because one match is enough.
  std::vector<std::vector<std::string>> phrases;
  for (const std::string& variant :
       {text, modelReplaced(text, "\xC3\x9F", "ss"), modelReplaced(text, "ss", "\xC3\x9F"),
        modelReplaced(text, "SS", "\xE1\xBA\x9E")})
    phrases.push_back(modelTokens(variant));
  return phrases;
}

// Splits the body once and tries each spelling on the same tokens. The spellings are alternatives:
// one phrase found is a match.
bool modelMatchesAny(const std::string& body, const std::vector<std::vector<std::string>>& phrases,
                     bool prefix) {
  const std::vector<std::string> tokens = modelTokens(body);
  return std::any_of(phrases.begin(), phrases.end(), [&](const std::vector<std::string>& phrase) {
    return modelHoldsPhrase(tokens, phrase, prefix);
  });
}

// --- The rows in memory -----------------------------------------------------------------

using ModelRow = std::vector<std::string>;

// Copies the whole result as text. NULL becomes an empty string and numbers become their digits,
// so later tests compare with "0" or ask for empty(), and std::stoll is applied where numeric
// order matters.
std::vector<ModelRow> modelRows(db::Connection& connection, const std::string& sql) {
  std::vector<ModelRow> rows;
  db::Statement statement = connection.prepare(sql);
  while (statement.step()) {
    ModelRow row;
    for (int column = 0; column < statement.columnCount(); ++column)
      row.push_back(statement.isNull(column) ? "" : statement.text(column));
    rows.push_back(row);
  }
  return rows;
}

struct ModelIndexRows {
  // Rows are addressed by column position throughout the oracle. A change to the column list of a
  // SELECT below must be carried into the comments here and into each index that reads the row.
  std::vector<ModelRow> documents;   // id, title, title_key, type, state, revision
  std::vector<ModelRow> entities;    // id, kind, name, name_key, archived
  std::vector<ModelRow> fields;      // entity, field, value, token_key, start
  std::vector<ModelRow> terms;       // alias id, term id, term name, alias text, alias key, policy
  std::vector<ModelRow> people;      // document, person, relation
  std::vector<ModelRow> blocks;      // document, block, body
  std::vector<ModelRow> assets;      // document, block, name, body, status, state, revision, page
  std::vector<ModelRow> references;  // source document, source block, target id, target kind
  std::vector<ModelRow> mentions;  // document, block, term, alias, start, ambiguous, ignored, state, revision
  std::vector<ModelRow> vocab;     // term, doc (in row order)
  std::set<std::pair<std::string, std::string>> tags;
  std::set<std::pair<std::string, std::string>> projects;

  // Takes the snapshot once, and the test reuses it for all queries on a vault, so the index must
  // not change in between. Most rows need no order because the oracle sorts what it selects; vocab
  // is read by rowid because correction() settles ties by the earlier row.
  explicit ModelIndexRows(db::Connection& c)
      : documents(
            modelRows(c,
                      "SELECT document_id, title, title_key, document_type, state_hash, revision_hash FROM "
                      "indexed_documents")),
        entities(modelRows(c, "SELECT entity_id, kind, name, name_key, archived FROM indexed_entities")),
        fields(modelRows(
            c, "SELECT entity_id, field, value, token_key, start_offset FROM indexed_entity_fields")),
        terms(modelRows(
            c,
            "SELECT alias_id, term_id, term_name, alias_text, alias_key, match_policy FROM indexed_terms")),
        people(modelRows(c, "SELECT document_id, person_id, relation FROM indexed_document_people")),
        blocks(modelRows(c, "SELECT document_id, block_id, body FROM indexed_blocks")),
        assets(modelRows(c,
                         "SELECT document_id, block_id, name, body, status, state_hash, revision_hash, "
                         "CAST(page_number AS INTEGER) FROM indexed_assets")),
        references(modelRows(c,
                             "SELECT source_document_id, source_block_id, target_id, target_kind FROM "
                             "indexed_references")),
        mentions(
            modelRows(c,
                      "SELECT document_id, block_id, term_id, alias_id, start_offset, ambiguous, ignored, "
                      "state_hash, revision_hash FROM indexed_mentions")),
        vocab(modelRows(c, "SELECT term, doc FROM indexed_vocab ORDER BY rowid")) {
    for (const ModelRow& row : modelRows(c, "SELECT document_id, tag FROM indexed_document_tags"))
      tags.insert({row[0], row[1]});
    for (const ModelRow& row : modelRows(c,
                                         "SELECT owner_id, collection_id FROM indexed_memberships WHERE "
                                         "collection_kind = 'project'"))
      projects.insert({row[0], row[1]});
  }

  // Stands in for a join with indexed_documents: a null result means the id has no document row,
  // and callers then drop the row they hold. The pointer refers into `documents` and lives as long
  // as this object.
  const ModelRow* document(const std::string& id) const {
    for (const ModelRow& row : documents)
      if (row[0] == id) return &row;
    return nullptr;
  }
};

// The filters of the run, each with its plain test.
struct ModelFilter {
  // `filter` goes to the search and `passes` to the oracle, so both must state the same condition.
  // The owner id is usually a document, but stage 5 passes a term id, which a test based on
  // document() rejects.
  std::string name;
  search_query::SearchFilterPtr filter;
  std::function<bool(const ModelIndexRows&, const std::string& ownerId)> passes;
};

// --- The oracle ---------------------------------------------------------------------------

struct ModelHit {
  // The key identifies what was hit across stages: "d1/" for a document, entity or term, "d1/b2"
  // for a block, "d1/b2/3" for page 3 of an asset. A key shown by one stage is not expected again
  // from a later one.
  int stage;
  std::string reason;
  std::string key;
  friend bool operator==(const ModelHit&, const ModelHit&) = default;
  friend bool operator<(const ModelHit& a, const ModelHit& b) {
    return std::tie(a.stage, a.reason, a.key) < std::tie(b.stage, b.reason, b.key);
  }
};

bool modelIsEntityKind(const std::string& type) {
  return type == "person" || type == "project" || type == "topic";
}

// Recovers the stage from the reason. Since id_exact and title_fuzzy each serve two stages, the
// document type decides between them.
ModelHit modelHitOf(const SearchHit& hit) {
  static const std::map<std::string, int> stages{{"title_exact", 1},     {"name_exact", 4},
                                                 {"term_alias", 5},      {"title_prefix", 6},
                                                 {"name_prefix", 7},     {"person_participant", 9},
                                                 {"person_assignee", 9}, {"title_word_prefix", 10},
                                                 {"body_literal", 11},   {"body_prefix", 12},
                                                 {"asset_name", 13},     {"asset_text", 14},
                                                 {"body_fuzzy", 17},     {"term_reference", 18},
                                                 {"term_mention", 19},   {"term_mention_ambiguous", 19}};
  // Stage 8 builds its reasons from field names, as in "person_role", so any "person_" reason
  // outside the map belongs there; the two relation reasons are in the map and keep stage 9. A
  // reason known to no branch makes stages.at throw, so a new one has to be added here.
  int stage = 0;
  if (hit.reason == "id_exact")
    stage = modelIsEntityKind(hit.documentType) ? 3 : 2;
  else if (hit.reason == "title_fuzzy")
    stage = modelIsEntityKind(hit.documentType) ? 16 : 15;
  else if (hit.reason.starts_with("person_") && !stages.contains(hit.reason))
    stage = 8;
  else
    stage = stages.at(hit.reason);
  // Asset hits must carry a block id, since it is dereferenced unchecked. A name hit uses page 0
  // and so does a text hit without a page, which makes them one key: after "d1/b2/0" was shown for
  // the name, the text hit is a repeat.
  std::string key = hit.documentId + "/";
  if (stage == 13)
    key += *hit.blockId + "/0";
  else if (stage == 14)
    key += *hit.blockId + "/" + std::to_string(hit.pageNumber.value_or(0));
  else if (hit.blockId)
    key += *hit.blockId;
  return {stage, hit.reason, key};
}

class ModelSearch {
 public:
  // Keeps references to the rows and options and the pointer to the filter, so all of them must
  // outlive this object. The hits are split by stage for comparison, while their original sequence
  // of stages is kept apart for the order check.
  ModelSearch(const ModelIndexRows& rows, const std::string& text, const SearchOptions& options,
              const ModelFilter* filter, const std::vector<SearchHit>& actual)
      : rows_(rows), options_(options), filter_(filter) {
    text_ = std::string(text::trimmed(text));
    // The trimmed text and its lower-case form are both needed: most stages compare the key, but
    // aliases with the exact policy also compare the text as typed.
    key_ = text::lowerCase(text_);
    limit_ = std::clamp(options.limit, 1, 50);
    for (const SearchHit& hit : actual) {
      const ModelHit model = modelHitOf(hit);
      actual_[model.stage].push_back(model);
      actualOrder_.push_back(model.stage);
    }
  }

  // Problems found; empty when the search agreed with the model.
  std::vector<std::string> check() {
    // run() has to come before the loop over actual_, because it records which stages the model
    // reached. Hits of any other stage are then reported. The loop skips empty lists, since
    // looking up a stage in actual_ creates one. An object serves a single check, as run() leaves
    // its counters and sets filled.
    std::vector<std::string> problems;
    if (!std::is_sorted(actualOrder_.begin(), actualOrder_.end())) problems.push_back("stages out of order");
    run();
    for (const auto& [stage, hits] : actual_)
      if (!visited_.contains(stage) && !hits.empty())
        problems.push_back("stage " + std::to_string(stage) + " should not have run");
    problems.insert(problems.end(), problems_.begin(), problems_.end());
    return problems;
  }

 private:
  bool full() const { return count_ >= limit_; }
  bool passes(const std::string& owner) const { return !filter_ || filter_->passes(rows_, owner); }

  // A stage whose rows come in a fixed order: the expected hits are exact.
  bool ordered(int stage, const std::vector<std::pair<std::string, std::string>>& reasonAndKey, bool perHit) {
    // Walks the candidates in order, skips keys already shown and expects the rest exactly. With
    // `perHit` the stage stops at the hit that fills the list and returns true; without it every
    // fresh row is taken and count_ may pass limit_. The test follows the push, so a stage entered
    // with a full list still takes one fresh hit.
    visited_.insert(stage);
    std::vector<ModelHit> expected;
    bool stopped = false;
    for (const auto& [reason, key] : reasonAndKey) {
      if (seen_.contains(key)) continue;
      seen_.insert(key);
      expected.push_back({stage, reason, key});
      ++count_;
      if (perHit && full()) {
        stopped = true;
        break;
      }
    }
    compare(stage, expected);
    return stopped;
  }

  // A stage ranked by bm25 or unordered: `candidates` are all rows that
  // match, of which the query reads at most `readLimit`.
  bool ranked(int stage, const std::vector<std::pair<std::string, std::string>>& candidates,
              std::size_t readLimit) {
    // Repeated candidates and those shown earlier fall out of `fresh`, but they still use up the
    // read limit, so the checks below compare candidates.size() with it, not fresh.size().
    visited_.insert(stage);
    std::set<std::pair<std::string, std::string>> fresh;
    for (const auto& candidate : candidates)
      if (!seen_.contains(candidate.second)) fresh.insert(candidate);
    const std::vector<ModelHit>& actual = actual_[stage];
    // Earlier stages may have pushed count_ past limit_; without the min the difference would be
    // negative and turn into a huge unsigned number.
    const std::size_t room = std::size_t(limit_ - std::min(count_, limit_));
    for (const ModelHit& hit : actual)
      if (!fresh.contains({hit.reason, hit.key}))
        problems_.push_back("stage " + std::to_string(stage) + ": unexpected " + hit.reason + " " + hit.key);
    // The number of hits is certain only if the query could read every candidate. With limit 5 and
    // 3 hits so far, the room is 2: one fresh row must give 1 hit, four fresh rows must give 2.
    // Beyond the read limit only membership and the upper bound are checked.
    if (candidates.size() <= readLimit && fresh.size() <= room && actual.size() != fresh.size())
      problems_.push_back("stage " + std::to_string(stage) + ": " + std::to_string(actual.size()) +
                          " hits, expected " + std::to_string(fresh.size()));
    if (candidates.size() <= readLimit && fresh.size() > room && actual.size() != room)
      problems_.push_back("stage " + std::to_string(stage) + ": " + std::to_string(actual.size()) +
                          " hits, expected the room of " + std::to_string(room));
    if (actual.size() > room)
      problems_.push_back("stage " + std::to_string(stage) + ": more hits than the limit leaves");
    // Continues from the hits the search returned, not from the candidates. Otherwise rows it was
    // free to leave out would count as shown, and later stages would be judged wrongly.
    for (const ModelHit& hit : actual) {
      seen_.insert(hit.key);
      ++count_;
    }
    return full();
  }

  // Compares reasons, keys and order at once, and writes both lists into one problem line when
  // they differ.
  void compare(int stage, const std::vector<ModelHit>& expected) {
    const std::vector<ModelHit>& actual = actual_[stage];
    if (actual == expected) return;
    std::ostringstream out;
    out << "stage " << stage << ": expected";
    for (const ModelHit& hit : expected)
      out << " " << hit.reason << ":" << hit.key;
    out << " | actual";
    for (const ModelHit& hit : actual)
      out << " " << hit.reason << ":" << hit.key;
    problems_.push_back(out.str());
  }

  // Documents (in title order, limited) passing `test`.
  std::vector<std::pair<std::string, std::string>> documentsWhere(
      const std::function<bool(const ModelRow&)>& test, const std::string& reason, std::size_t limit) {
    // The limit is applied after filter and sort but before ordered() drops repeats, so a document
    // already shown still takes one of the places. The id breaks ties between equal title keys,
    // which makes the order unique.
    std::vector<const ModelRow*> found;
    for (const ModelRow& row : rows_.documents)
      if (test(row) && passes(row[0])) found.push_back(&row);
    std::sort(found.begin(), found.end(), [](const ModelRow* a, const ModelRow* b) {
      return std::tie((*a)[2], (*a)[0]) < std::tie((*b)[2], (*b)[0]);
    });
    std::vector<std::pair<std::string, std::string>> out;
    for (const ModelRow* row : found)
      if (out.size() < limit) out.push_back({reason, (*row)[0] + "/"});
    return out;
  }

  std::vector<std::pair<std::string, std::string>> entitiesWhere(
      const std::function<bool(const ModelRow&)>& test, const std::string& reason, bool withArchived,
      std::size_t limit) {
    // Takes no account of the filter: its callers leave entity stages out when one is set.
    // Archived entities, marked by anything but "0", pass only with `withArchived`.
    std::vector<const ModelRow*> found;
    for (const ModelRow& row : rows_.entities)
      if (test(row) && (withArchived || row[4] == "0")) found.push_back(&row);
    std::sort(found.begin(), found.end(), [](const ModelRow* a, const ModelRow* b) {
      return std::tie((*a)[3], (*a)[0]) < std::tie((*b)[3], (*b)[0]);
    });
    std::vector<std::pair<std::string, std::string>> out;
    for (const ModelRow* row : found)
      if (out.size() < limit) out.push_back({reason, (*row)[0] + "/"});
    return out;
  }

  // Works on the lower-cased key, so an id typed in capitals qualifies too. The conditional picks
  // the test for a wrong character: a missing hyphen at 8, 13, 18 and 23, anything but a
  // lower-case hex digit elsewhere.
  bool isUuid() const {
    if (key_.size() != 36) return false;
    for (std::size_t at = 0; at < 36; ++at) {
      const char c = key_[at];
      if (at == 8 || at == 13 || at == 18 || at == 23 ? c != '-' : !std::isxdigit(c) || std::isupper(c))
        return false;
    }
    return true;
  }

  // Guards stage 8 alone; the title and name prefix stages run without this condition.
  bool prefixRangeExists() const { return !key_.empty() && utf16::isWellFormed(key_); }

  // Yields each matching block in table order with no limit. That suits ranked(), which needs the
  // full number of candidates to know whether the search could read them all.
  std::vector<std::pair<std::string, std::string>> blocksMatching(
      const std::vector<std::vector<std::string>>& phrases, bool prefix, const std::string& reason) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ModelRow& block : rows_.blocks)
      if (rows_.document(block[0]) && passes(block[0]) && modelMatchesAny(block[2], phrases, prefix))
        out.push_back({reason, block[0] + "/" + block[1]});
    return out;
  }

  // Gives no correction if there are no words, more than six, an unknown word with nothing close
  // enough, or nothing to change. One hopeless word therefore cancels the whole attempt. Known
  // words stay as typed, and so do unknown ones under four units.
  std::optional<std::pair<std::vector<std::string>, bool>> correction() const {
    std::vector<std::string> words = modelTokens(text_);
    if (words.empty() || words.size() > 6) return std::nullopt;
    bool changed = false;
    for (std::string& word : words) {
      // Lengths and distances are counted in UTF-16 units, so a sharp s counts as one where its
      // UTF-8 form has two bytes.
      const std::u16string units = utf16::fromUtf8(word);
      const bool known = std::any_of(rows_.vocab.begin(), rows_.vocab.end(),
                                     [&](const ModelRow& r) { return r[0] == word; });
      if (known || units.size() < 4) continue;
      // Words of 4 to 6 units may differ by one edit, longer ones by two. "projct" has 6 units and
      // reaches "project" at distance 1; "calandar" has 8 and could go as far as 2.
      const std::size_t bound = units.size() > 6 ? 2 : 1;
      std::size_t bestDistance = bound + 1;
      long long bestCount = -1;
      std::string best;
      for (const ModelRow& row : rows_.vocab) {
        const std::size_t distance = plainEditDistance(units, utf16::fromUtf8(row[0]));
        if (distance > bound) continue;
        const long long count = std::stoll(row[1]);
        // The smaller distance wins, then the higher document count. The comparison is strict, so
        // of equal candidates the first in row order stays. Starting from bound + 1 and -1 lets
        // the first word within the bound win.
        if (distance < bestDistance || (distance == bestDistance && count > bestCount)) {
          bestDistance = distance;
          bestCount = count;
          best = row[0];
        }
      }
      if (best.empty()) return std::nullopt;
      word = best;
      changed = true;
    }
    if (!changed) return std::nullopt;
    return std::pair{words, true};
  }

  void run() {
    const std::size_t L = std::size_t(limit_);
    const bool filtered = filter_ != nullptr;
    // 1-4
    ordered(1, documentsWhere([&](const ModelRow& d) { return d[2] == key_; }, "title_exact", L), false);
    // Tested only after the title stage, not between the id and name stages; those may take the
    // count past the limit before the next test.
    if (full()) return;
    // The ids are compared with the lower-cased key. An entity asked for by its id is found even
    // if archived, whatever the options say, unlike in the name stages.
    if (isUuid()) {
      ordered(2, documentsWhere([&](const ModelRow& d) { return d[0] == key_; }, "id_exact", 1), false);
      if (!filtered)
        ordered(3, entitiesWhere([&](const ModelRow& e) { return e[0] == key_; }, "id_exact", true, L),
                false);
    }
    if (!filtered)
      ordered(4,
              entitiesWhere([&](const ModelRow& e) { return e[3] == key_; }, "name_exact",
                            options_.includeArchived, L),
              false);
    if (full()) return;
    // 5
    if (!options_.literalOnly) {
      // A folded alias needs only the key, an exact one also the text as typed: exact "IT" is not
      // found by "it". The cut to L counts alias rows, so two matching aliases of one term use two
      // places though they give one hit.
      std::vector<const ModelRow*> found;
      for (const ModelRow& t : rows_.terms)
        if (((t[5] == "exact" && t[4] == key_ && t[3] == text_) || (t[5] == "folded" && t[4] == key_)) &&
            passes(t[1]))
          found.push_back(&t);
      std::sort(found.begin(), found.end(), [](const ModelRow* a, const ModelRow* b) {
        return std::tie((*a)[2], (*a)[1]) < std::tie((*b)[2], (*b)[1]);
      });
      if (found.size() > L) found.resize(L);
      std::vector<std::pair<std::string, std::string>> hits;
      for (const ModelRow* t : found)
        hits.push_back({"term_alias", (*t)[1] + "/"});
      // Term ids are gathered up to the row that fills the list.
      std::size_t counted = std::size_t(count_);
      // Works on a copy of seen_ and before ordered(), which would change seen_ and count_. The
      // loop keeps the same count as ordered() will, but a term whose key was already shown is
      // still remembered for stages 18 and 19.
      std::set<std::string> keys = seen_;
      for (const ModelRow* t : found) {
        if (counted >= L) break;
        matchedTerms_.insert((*t)[1]);
        if (keys.insert((*t)[1] + "/").second) ++counted;
      }
      if (ordered(5, hits, true)) return;
    }
    // 6, 7
    const auto startsWithKey = [&](const std::string& value) { return value.starts_with(key_); };
    // Exact matches also start with the key and drop out through seen_. No full() test stands
    // between stages 6 and 7, so both add their fresh rows even when the first has filled the
    // list.
    ordered(6, documentsWhere([&](const ModelRow& d) { return startsWithKey(d[2]); }, "title_prefix", L),
            false);
    if (!filtered)
      ordered(7,
              entitiesWhere([&](const ModelRow& e) { return startsWithKey(e[3]); }, "name_prefix",
                            options_.includeArchived, L),
              false);
    // 8
    if (!filtered && prefixRangeExists()) {
      // Pairs each field with its entity, since the archived flag is on the entity. One entity can
      // match by several fields, which collapse into one hit, so 4 * L rows are read. The first
      // row in token key order gives the reason.
      std::vector<std::pair<const ModelRow*, const ModelRow*>> found;
      for (const ModelRow& f : rows_.fields)
        if (startsWithKey(f[3]))
          for (const ModelRow& e : rows_.entities)
            if (e[0] == f[0] && (options_.includeArchived || e[4] == "0")) found.push_back({&f, &e});
      std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return std::tie((*a.first)[3], (*a.first)[0]) < std::tie((*b.first)[3], (*b.first)[0]);
      });
      if (found.size() > 4 * L) found.resize(4 * L);
      std::vector<std::pair<std::string, std::string>> hits;
      for (const auto& [f, e] : found)
        hits.push_back({"person_" + (*f)[1], (*f)[0] + "/"});
      if (ordered(8, hits, true)) return;
    }
    // 9
    if (!filtered) {
      visited_.insert(9);
      // Follows persons that the search itself returned by name, in its order; projects and topics
      // are dropped. The key is the id plus a slash, so the last character is cut off to get the
      // id back.
      std::vector<std::string> persons;
      for (const ModelHit& hit : hitsSoFar())
        if ((hit.reason == "name_exact" || hit.reason == "name_prefix")) {
          const std::string id = hit.key.substr(0, hit.key.size() - 1);
          for (const ModelRow& e : rows_.entities)
            if (e[0] == id && e[1] == "person") persons.push_back(id);
        }
      std::vector<std::pair<std::string, std::string>> hits;
      for (const std::string& person : persons) {
        // The limit L applies to each person separately, before repeats are dropped. "assignee"
        // sorts before "participant", so a document where the person is both is expected as
        // person_assignee, and its second row is skipped as a repeat.
        std::vector<std::tuple<std::string, std::string, std::string>> found;  // title key, id, relation
        for (const ModelRow& p : rows_.people)
          if (p[1] == person && (p[2] == "participant" || p[2] == "assignee"))
            if (const ModelRow* d = rows_.document(p[0])) found.push_back({(*d)[2], p[0], p[2]});
        std::sort(found.begin(), found.end());
        if (found.size() > L) found.resize(L);
        for (const auto& [titleKey, id, relation] : found)
          hits.push_back({relation == "participant" ? "person_participant" : "person_assignee", id + "/"});
      }
      if (ordered(9, hits, true)) return;
    }
    if (full()) return;
    // 10
    if (!options_.literalOnly) {
      // Looks for the key directly behind a space, so titles that begin with it are left to stage
      // 6 and a word after a hyphen does not count.
      ordered(10,
              documentsWhere([&](const ModelRow& d) { return d[2].find(" " + key_) != std::string::npos; },
                             "title_word_prefix", L),
              false);
      if (full()) return;
    }
    // 11, 12
    const auto phrases = modelPhrases(text_);
    if (ranked(11, blocksMatching(phrases, false, "body_literal"), L)) return;
    if (full()) return;
    // Each literal match is a prefix match as well. The blocks shown by stage 11 are thus
    // candidates again: they give no new hit, but they count against the read limit.
    if (!options_.literalOnly && ranked(12, blocksMatching(phrases, true, "body_prefix"), L)) return;
    // 13, 14
    for (const int stage : {13, 14}) {
      std::vector<std::pair<std::string, std::string>> found;
      for (const ModelRow& a : rows_.assets) {
        const ModelRow* d = rows_.document(a[0]);
        // An asset row counts only while its state and revision hashes equal those of its document
        // row; rows left from another state or revision are passed over. The filter is asked about
        // the document, not the asset.
        if (!d || (*d)[4] != a[5] || (*d)[5] != a[6] || !passes(a[0])) continue;
        if (!modelMatchesAny(stage == 13 ? a[2] : a[3], phrases, false)) continue;
        found.push_back({stage == 13 ? "asset_name" : "asset_text",
                         a[0] + "/" + a[1] + "/" + (stage == 13 ? "0" : (a[7].empty() ? "0" : a[7]))});
      }
      if (ranked(stage, found, L)) return;
    }
    // 15-17
    if (!options_.literalOnly && !full()) {
      if (const auto corrected = correction()) {
        const std::vector<std::string>& words = corrected->first;
        // Unlike the phrase stages, this wants every corrected word as a whole token but in any
        // order and at any distance.
        const auto holdsWords = [&](const std::string& text) {
          const std::vector<std::string> tokens = modelTokens(text);
          return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return std::find(tokens.begin(), tokens.end(), w) != tokens.end();
          });
        };
        // Reads as many extra rows as there are hits so far, since that many could be repeats:
        // with limit 5 and 3 hits, 8 rows still leave 5 fresh ones. Stage 16 works out its own
        // value because stage 15 may have raised count_.
        const std::size_t read = L + std::size_t(count_);
        if (ordered(15,
                    documentsWhere([&](const ModelRow& d) { return holdsWords(d[1]); }, "title_fuzzy", read),
                    true))
          return;
        if (!filtered &&
            ordered(16,
                    entitiesWhere([&](const ModelRow& e) { return holdsWords(e[2]); }, "title_fuzzy",
                                  options_.includeArchived, L + std::size_t(count_)),
                    true))
          return;
        std::vector<std::pair<std::string, std::string>> found;
        for (const ModelRow& block : rows_.blocks)
          if (rows_.document(block[0]) && passes(block[0]) && holdsWords(block[2]))
            found.push_back({"body_fuzzy", block[0] + "/" + block[1]});
        if (ranked(17, found, L)) return;
      }
    }
    // 18, 19
    if (options_.literalOnly || matchedTerms_.empty() || full()) return;
    {
      // Depends on the terms gathered in stage 5. A block with two references to matched terms
      // appears twice here and takes two of the L places before ordered() merges them.
      std::vector<std::tuple<std::string, std::string, std::string>> found;
      for (const ModelRow& r : rows_.references)
        if (r[3] == "term" && matchedTerms_.contains(r[2]) && passes(r[0]))
          if (const ModelRow* d = rows_.document(r[0])) found.push_back({(*d)[2], r[0], r[1]});
      std::sort(found.begin(), found.end());
      if (found.size() > L) found.resize(L);
      std::vector<std::pair<std::string, std::string>> hits;
      for (const auto& [titleKey, documentId, blockId] : found)
        hits.push_back({"term_reference", documentId + "/" + blockId});
      if (ordered(18, hits, true)) return;
    }
    {
      // The ambiguous flag comes first in the tuple, so clear mentions precede ambiguous ones, and
      // a block with both is expected as term_mention. Flag and offset are numbers here because as
      // text "10" would sort before "9".
      std::vector<std::tuple<long long, std::string, std::string, std::string, long long>> found;
      for (const ModelRow& m : rows_.mentions) {
        const ModelRow* d = rows_.document(m[0]);
        // Drops mentions whose hashes differ from the document's, ignored ones, and those of terms
        // not matched in stage 5. The check after it also requires that the alias still has a row
        // in the terms.
        if (!d || (*d)[4] != m[7] || (*d)[5] != m[8] || m[6] != "0" || !matchedTerms_.contains(m[2]) ||
            !passes(m[0]))
          continue;
        if (std::none_of(rows_.terms.begin(), rows_.terms.end(),
                         [&](const ModelRow& t) { return t[0] == m[3]; }))
          continue;
        found.push_back({std::stoll(m[5]), (*d)[2], m[0], m[1], std::stoll(m[4])});
      }
      std::sort(found.begin(), found.end());
      if (found.size() > L) found.resize(L);
      std::vector<std::pair<std::string, std::string>> hits;
      for (const auto& [ambiguous, titleKey, documentId, blockId, start] : found)
        hits.push_back(
            {ambiguous != 0 ? "term_mention_ambiguous" : "term_mention", documentId + "/" + blockId});
      ordered(19, hits, true);
    }
  }

  // Returns the search's own hits, not the expected ones, limited to stages the model has reached.
  // Stage 9 takes its persons from them.
  std::vector<ModelHit> hitsSoFar() const {
    std::vector<ModelHit> hits;
    for (const auto& [stage, stageHits] : actual_)
      if (visited_.contains(stage)) hits.insert(hits.end(), stageHits.begin(), stageHits.end());
    return hits;
  }

  const ModelIndexRows& rows_;
  const SearchOptions& options_;
  const ModelFilter* filter_;
  std::string text_;
  std::string key_;
  int limit_ = 20;
  // Counts expected hits in ordered stages and actual hits in ranked ones; seen_ is filled in the
  // same way, so the two must be updated together.
  int count_ = 0;
  std::set<std::string> seen_;
  std::set<std::string> matchedTerms_;
  std::set<int> visited_;
  std::map<int, std::vector<ModelHit>> actual_;
  std::vector<int> actualOrder_;
  std::vector<std::string> problems_;
};

// --- Queries ------------------------------------------------------------------------------

std::string randomModelQuery(SearchRandom& random, const SearchVaultContent& content) {
  // Kind 7 gets an extra chance because the alias, reference and mention stages depend on a term
  // being hit. Kinds 8 and 9, and kinds whose condition fails, end up with a plain random word.
  const int kind = random.chance(20) ? 7 : random.below(10);
  if (kind == 0 && !content.documents.empty()) return random.pick(content.documents).title;
  if (kind == 1 && !content.persons.empty()) return random.pick(content.persons).name;
  if (kind == 7 && !content.terms.empty()) {
    const SearchTerm& term = random.pick(content.terms);
    return term.aliases.empty() || random.chance(20) ? term.name : random.pick(term.aliases).text;
  }
  if (kind == 2) {
    std::string id = random.pick(content.documents).id;
    // An id in capitals must still be found, which exercises the lower-casing ahead of the id
    // stages.
    if (random.chance(50)) std::transform(id.begin(), id.end(), id.begin(), ::toupper);
    return id;
  }
  std::string word = randomSearchWord(random);
  if (kind == 3) return word.substr(0, std::size_t(1 + random.below(4)));  // a prefix (maybe mid-letter)
  if (kind == 4 && word.size() > 3) {                                      // a typo
    // Edits one byte, not one letter, so a multi-byte letter may be torn and the query need not be
    // valid UTF-8.
    const std::size_t at = std::size_t(random.below(int(word.size()) - 1));
    const int edit = random.below(3);
    if (edit == 0) word.erase(at, 1);
    if (edit == 1) word.insert(at, 1, 'x');
    if (edit == 2) word[at] = 'q';
    return word;
  }
  if (kind == 5) return randomSearchWords(random, 3);
  if (kind == 6) {
    // Operators, punctuation and odd bytes that must act as plain text in a full-text query. For
    // the oracle "AND" is the word "and" and ":" a mere separator. The NUL is built with a length
    // because as a literal it would end the string at once.
    static const std::vector<std::string> shapes{
        "AND",  "OR",           "NOT", "NEAR(",  "^", "*", ":", "(", ")", "\"", "\\", std::string(1, '\0'),
        "\x01", "\xED\xA0\x80", "-",   "{body}:"};
    return randomSearchWord(random) + " " + random.pick(shapes) + " " + randomSearchWord(random);
  }
  return word;
}

TEST(RankedSearchModel, AgreesWithAPlainScanOfTheRows) {
  // The tag filter is given "Alpha" while its test looks for the stored "alpha", so the run also
  // covers the folding of tags by the search.
  const std::vector<ModelFilter> filters{
      {"meetings", std::make_shared<search_query::SearchDocumentTypes>(std::vector<std::string>{"meeting"}),
       [](const ModelIndexRows& rows, const std::string& owner) {
         const ModelRow* d = rows.document(owner);
         return d && (*d)[3] == "meeting";
       }},
      {"tag alpha", std::make_shared<search_query::SearchTags>(std::vector<std::string>{"Alpha"}),
       [](const ModelIndexRows& rows, const std::string& owner) {
         return rows.tags.contains({owner, "alpha"});
       }},
  };
  int compared = 0;
  std::map<std::string, int> reasonCounts;
  // Fixed seeds make a failure repeatable from the seed in its message. Ten vaults with 40 queries
  // each give 400 searches, and the queries draw from a generator separate from the vault's.
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SearchVault vault(randomSearchVault(seed, 50000));
    const ModelIndexRows rows(vault.connection());
    SearchRandom random(seed * 977);
    for (int query = 0; query < 40; ++query) {
      const std::string text = randomModelQuery(random, vault.content());
      static const std::vector<int> limits{1, 2, 3, 5, 20, 50};
      SearchOptions options{.includeArchived = random.chance(30),
                            .limit = random.pick(limits),
                            .literalOnly = random.chance(30)};
      const ModelFilter* filter = random.chance(25) ? &random.pick(filters) : nullptr;
      // The search gets the same condition that the oracle applies through `passes`. Setting only
      // one of them would make every filtered run disagree.
      if (filter) options.filter = filter->filter;
      std::vector<SearchHit> hits;
      // An exception ends the whole test with the query text in the message, whereas a
      // disagreement below is recorded and the run goes on.
      ASSERT_NO_THROW(hits = search_index::rankedSearch(vault.connection(), text, options)) << text;
      const std::vector<std::string> problems = ModelSearch(rows, text, options, filter, hits).check();
      EXPECT_TRUE(problems.empty()) << "seed " << seed << " text \"" << text << "\" limit " << options.limit
                                    << (options.literalOnly ? " literal" : "")
                                    << (filter ? " " + filter->name : "")
                                    << (options.includeArchived ? " archived" : "") << ":\n"
                                    << [&] {
                                         std::string all;
                                         for (const std::string& p : problems)
                                           all += "  " + p + "\n";
                                         return all;
                                       }();
      // Counts searches with at least one hit. Without this figure, a search and a model that both
      // found nothing would agree and the test would pass emptily.
      compared += hits.empty() ? 0 : 1;
      for (const SearchHit& hit : hits)
        ++reasonCounts[hit.reason];
    }
  }
  // The runs found something most of the time, by every kind of stage.
  EXPECT_GT(compared, 150);
  // Each listed reason must have occurred at least once, or its stage would have gone untested. A
  // reason never seen reads as 0 from the map and fails by name; after a change to the generator
  // this shows which stage lost its cover.
  for (const char* reason :
       {"title_exact", "id_exact", "name_exact", "term_alias", "title_prefix", "name_prefix", "person_role",
        "person_assignee", "person_participant", "title_word_prefix", "body_literal", "body_prefix",
        "asset_name", "asset_text", "title_fuzzy", "body_fuzzy", "term_reference", "term_mention"})
    EXPECT_GT(reasonCounts[reason], 0) << reason;
}

}  // namespace
}  // namespace vardle::search_test
