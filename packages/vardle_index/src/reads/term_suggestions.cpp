/*
 * Proposes new terms from the candidates stored for the indexed documents. Candidates are grouped
 * and filtered in SQL, sorted, and thinned out against the names that exist already; three lookups
 * by key then add a long form, a term that already has this long form, and sample places. The
 * candidate key as stored links these steps, while lower-cased text serves to compare with aliases
 * and entity names. The sorted list sets the order of the result, because the last loop walks it
 * and only looks things up in the maps.
 */
#include "vardle_index/term_suggestions.h"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_set>

#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/index_reads.h"

namespace vardle::search_index::reads {
namespace {

// One group of candidate rows with the same key. `documents` is a count of rows, so it equals the
// number of documents as long as the table holds one row per key and document.
struct SuggestionCandidate {
  std::string key;
  std::int64_t documents = 0;
  std::int64_t occurrences = 0;
  // True when at least one row of the key has a long form.
  bool defined = false;
};

// The names that a candidate must not repeat.
struct ExistingNames {
  // Alias texts as written, compared with the candidate key without folding.
  std::unordered_set<std::string> exact;
  // Lower-cased alias and entity keys, compared with the lower-cased candidate key.
  std::unordered_set<std::string> folded;
};

// A statement "<head>?, ?, ...<tail>" over `values`, bound in order.
db::Statement statementOverValues(db::Connection& connection, std::string_view head,
                                  const std::vector<std::string>& values, std::string_view tail) {
  // Three values give "<head>?, ?, ?<tail>". Head and tail become SQL as they stand, so they must
  // be text from this code and must hold no placeholders of their own, which would stay unbound.
  std::string sql(head);
  sql += sqlPlaceholders(values.size());
  sql += tail;
  db::Statement statement = connection.prepare(sql);
  // SQLite numbers its parameters from 1, hence i + 1.
  for (std::size_t i = 0; i < values.size(); ++i)
    statement.bind(int(i + 1), values[i]);
  return statement;
}

std::vector<SuggestionCandidate> qualifyingCandidates(db::Connection& connection,
                                                      const std::set<std::string>& dismissed) {
  // MAX over the comparison is 1 as soon as one row has a long form. Such a key qualifies even
  // from a single document; a key without one needs kTermSuggestionMinDocuments rows.
  db::Statement statement = connection.prepare(
      "SELECT candidate_key, COUNT(*) AS documents, SUM(occurrences) AS occurrences, MAX(long_form <> '') AS "
      "defined FROM indexed_term_candidates GROUP BY candidate_key HAVING defined = 1 OR documents >= ?");
  statement.bind(1, kTermSuggestionMinDocuments);
  std::vector<SuggestionCandidate> candidates;
  while (statement.step()) {
    std::string key = statement.text(0);
    // Dismissed keys are compared exactly as stored. They drop out before the limit is applied, so
    // they take no place from other candidates.
    if (dismissed.contains(key)) continue;
    candidates.push_back({.key = std::move(key),
                          .documents = statement.integer(1),
                          .occurrences = statement.integer(2),
                          .defined = statement.integer(3) == 1});
  }
  return candidates;
}

// Defined candidates come first whatever their counts: one defined in 1 document precedes an
// undefined one in 9. Then more documents and more occurrences win. The grouping makes keys
// unique, so the last comparison settles every tie and the unstable std::sort still gives a
// repeatable order.
bool suggestedBefore(const SuggestionCandidate& a, const SuggestionCandidate& b) {
  if (a.defined != b.defined) return a.defined;
  if (a.documents != b.documents) return a.documents > b.documents;
  if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
  return utf16::less(a.key, b.key);
}

// The existing names of the lower-cased keys of one batch of candidates.
ExistingNames existingNames(db::Connection& connection, std::span<const SuggestionCandidate> batch) {
  ExistingNames names;
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const SuggestionCandidate& candidate : batch) {
    std::string key = text::lowerCase(candidate.key);
    // "API" and "Api" share one lower-cased key, which is bound once. The set takes a copy, so the
    // string can still be moved into the list.
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  db::Statement aliases = statementOverValues(
      connection, "SELECT alias_text, alias_key, match_policy FROM indexed_terms WHERE alias_key IN (", keys,
      ")");
  while (aliases.step()) {
    // An exact alias "IT" blocks the candidate "IT" but not "It"; with another policy its key
    // blocks both. Rows are found by `alias_key` in either case, so the policy decides only which
    // set they join.
    if (aliases.text(2) == "exact")
      names.exact.insert(aliases.text(0));
    else
      names.folded.insert(aliases.text(1));
  }
  db::Statement entities =
      statementOverValues(connection, "SELECT name_key FROM indexed_entities WHERE name_key IN (", keys, ")");
  while (entities.step())
    names.folded.insert(entities.text(0));
  return names;
}

// The first 100 candidates in suggestion order that repeat no existing
// name. The names are looked up 500 candidates at a time in that order, and
// no further once 100 have survived: the survivors and their order are the
// same as when every candidate is looked up first.
std::vector<SuggestionCandidate> keptCandidates(db::Connection& connection,
                                                std::vector<SuggestionCandidate> candidates) {
  // Sorting must come before the batches, otherwise stopping early would keep the wrong
  // candidates.
  std::sort(candidates.begin(), candidates.end(), suggestedBefore);
  std::vector<SuggestionCandidate> kept;
  const std::span<const SuggestionCandidate> all(candidates);
  for (std::size_t first = 0; first < all.size() && kept.size() < std::size_t(kTermSuggestionLimit);
       first += kReadIdBatch) {
    // The last batch may be shorter: 1200 candidates are looked up as 500, 500 and 200.
    const std::span<const SuggestionCandidate> batch =
        all.subspan(first, std::min(kReadIdBatch, all.size() - first));
    const ExistingNames names = existingNames(connection, batch);
    // The size is tested again for each candidate because the limit can be reached in the middle
    // of a batch.
    for (const SuggestionCandidate& candidate : batch)
      if (kept.size() < std::size_t(kTermSuggestionLimit) && !names.exact.contains(candidate.key) &&
          !names.folded.contains(text::lowerCase(candidate.key)))
        kept.push_back(candidate);
  }
  return kept;
}

// Key -> the long form written out in the most documents.
std::map<std::string, std::string> chosenLongForms(db::Connection& connection,
                                                   const std::vector<std::string>& keys) {
  struct Choice {
    std::string longForm;
    std::int64_t documents = 0;
  };
  std::map<std::string, Choice> choices;
  // Empty long forms are left out, so a key that has none gets no entry in the result.
  db::Statement statement = statementOverValues(
      connection,
      "SELECT candidate_key, long_form, COUNT(*) AS documents FROM indexed_term_candidates WHERE "
      "candidate_key IN (",
      keys, ") AND long_form <> '' GROUP BY candidate_key, long_form");
  while (statement.step()) {
    std::string longForm = statement.text(1);
    const std::int64_t documents = statement.integer(2);
    // `longForm` is copied here, since it may still be moved into the choice below.
    auto [place, added] = choices.try_emplace(statement.text(0), Choice{longForm, documents});
    Choice& choice = place->second;
    // With equal counts the lower text in UTF-16 order wins, so the choice does not depend on the
    // order in which SQLite returns the groups.
    if (!added && (documents > choice.documents ||
                   (documents == choice.documents && utf16::less(longForm, choice.longForm))))
      choice = Choice{std::move(longForm), documents};
  }
  std::map<std::string, std::string> chosen;
  for (auto& [key, choice] : choices)
    chosen.emplace(key, std::move(choice.longForm));
  return chosen;
}

struct ExistingTerm {
  std::string termId;
  std::string termName;
};

// Lower-cased long form -> the term (lowest id) with it as a folded alias.
std::map<std::string, ExistingTerm> termsOfLongForms(db::Connection& connection,
                                                     const std::map<std::string, std::string>& longForms) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const auto& [key, longForm] : longForms) {
    std::string lowered = text::lowerCase(longForm);
    if (seen.insert(lowered).second) keys.push_back(std::move(lowered));
  }
  std::map<std::string, ExistingTerm> terms;
  // No candidate may have a long form, and then there is nothing to look up.
  if (keys.empty()) return terms;
  db::Statement statement = statementOverValues(
      connection, "SELECT term_id, term_name, alias_key FROM indexed_terms WHERE alias_key IN (", keys,
      ") AND match_policy <> 'exact' ORDER BY term_id");
  // Rows come by rising term id and try_emplace keeps the first one for a key, which makes it the
  // lowest id.
  while (statement.step())
    terms.try_emplace(statement.text(2), ExistingTerm{statement.text(0), statement.text(1)});
  return terms;
}

std::map<std::string, std::vector<TermSuggestionSample>> samplesOf(db::Connection& connection,
                                                                   const std::vector<std::string>& keys) {
  // Within each key, rows with a long form rank first, because `long_form = ''` is 0 for them;
  // then come more occurrences, title and document id. The numbering needs the inner SELECT, as a
  // window function cannot be used in the WHERE of its own query. The join drops candidates whose
  // document is not indexed.
  db::Statement statement = statementOverValues(
      connection,
      "SELECT * FROM (SELECT c.candidate_key, c.document_id, c.block_id, c.start_offset, c.end_offset, "
      "c.source_excerpt, c.revision_hash, d.title, ROW_NUMBER() OVER (PARTITION BY c.candidate_key ORDER BY "
      "c.long_form = '', c.occurrences DESC, d.title_key, c.document_id) AS place FROM "
      "indexed_term_candidates "
      "AS c JOIN indexed_documents AS d ON d.document_id = c.document_id WHERE c.candidate_key IN (",
      keys, ")) WHERE place <= " + std::to_string(kTermSuggestionSamples) + " ORDER BY candidate_key, place");
  std::map<std::string, std::vector<TermSuggestionSample>> samples;
  while (statement.step())
    samples[statement.text(0)].push_back(TermSuggestionSample{.documentId = statement.text(1),
                                                              .title = statement.text(7),
                                                              .blockId = statement.text(2),
                                                              .startOffset = statement.integer(3),
                                                              .endOffset = statement.integer(4),
                                                              .sourceExcerpt = statement.text(5)});
  return samples;
}

}  // namespace

std::vector<TermSuggestion> termSuggestions(db::Connection& connection,
                                            const std::set<std::string>& dismissed) {
  std::vector<SuggestionCandidate> candidates = qualifyingCandidates(connection, dismissed);
  // This return and the next one also keep empty IN lists out of the lookups below.
  if (candidates.empty()) return {};
  candidates = keptCandidates(connection, std::move(candidates));
  if (candidates.empty()) return {};

  std::vector<std::string> keys;
  for (const SuggestionCandidate& candidate : candidates)
    keys.push_back(candidate.key);
  const std::map<std::string, std::string> longForms = chosenLongForms(connection, keys);
  const std::map<std::string, ExistingTerm> terms = termsOfLongForms(connection, longForms);
  std::map<std::string, std::vector<TermSuggestionSample>> samples = samplesOf(connection, keys);

  std::vector<TermSuggestion> suggestions;
  suggestions.reserve(candidates.size());
  for (const SuggestionCandidate& candidate : candidates) {
    TermSuggestion suggestion{.candidateKey = candidate.key,
                              .documents = candidate.documents,
                              .occurrences = candidate.occurrences};
    if (const auto longForm = longForms.find(candidate.key); longForm != longForms.end()) {
      suggestion.longForm = longForm->second;
      // The long form must be lower-cased in the same way as in termsOfLongForms, or the lookup
      // misses. A candidate without a long form gets no term here.
      if (const auto term = terms.find(text::lowerCase(longForm->second)); term != terms.end()) {
        suggestion.termId = term->second.termId;
        suggestion.termName = term->second.termName;
      }
    }
    // Moving the samples out is fine because each key occurs once among the candidates.
    if (auto found = samples.find(candidate.key); found != samples.end())
      suggestion.samples = std::move(found->second);
    suggestions.push_back(std::move(suggestion));
  }
  return suggestions;
}

}  // namespace vardle::search_index::reads
