// Every read query against a plain scan of the same rows in memory, on random
// index contents written by the real document and term writers (and then
// partly spoiled: mentions marked ignored, ambiguous or of an older state,
// a document row removed so that the joins must drop its rows).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "reads/read_index.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/index_reads.h"
#include "vardle_index/term_suggestions.h"

namespace vardle::read_queries_test {
namespace {

using search_index::BacklinkHit;
using search_index::SearchHit;
using search_index::TermMentionHit;
using search_index::TermSuggestion;
using search_index::TermSuggestionSample;
namespace reads = search_index::reads;

// The plain rows of the tables the queries read.
struct PlainIndex {
  // A row of indexed_documents, each field kept as the text the table holds, so that updatedAt is
  // compared as text.
  struct Document {
    std::string id, title, titleKey, type, updatedAt, stateHash, revisionHash;
  };
  std::map<std::string, Document> documents;
  std::map<std::string, std::set<std::string>> tags;  // document -> tags
  std::map<std::string, std::string> owners;          // block -> document
  // Columns by position: 0 source document, 1 source block, 2 reference id, 3 target id, 4
  // excerpt. The target can be a document or a block, which oracleBacklinks settles through
  // owners.
  std::vector<std::vector<std::string>> references;
  // Columns by position: 0 document, 1 block, 2 term, 3 alias, 4 start, 5 end, 6 ambiguous, 7
  // ignored, 8 excerpt, 9 state hash, 10 revision hash.
  std::vector<std::vector<std::string>> mentions;
  // One row per alias, by position: 0 alias id, 1 term id, 2 term name, 3 alias text, 4 alias key,
  // 5 match policy.
  std::vector<std::vector<std::string>> terms;
  // Columns by position: 0 document, 1 candidate key, 2 long form, 3 occurrences, 4 block, 5
  // start, 6 end, 7 excerpt.
  std::vector<std::vector<std::string>> candidates;
  // Name keys of entities; a candidate whose lower-cased key is among them is not suggested.
  std::set<std::string> entityKeys;

  // Copies the tables once, so a change to the database after this point is not seen: rows have to
  // be spoiled first. The oracles address columns by number, so a change to the order of a SELECT
  // here must be carried into each row[n] that reads it.
  explicit PlainIndex(db::Connection& connection) {
    for (auto& row : plainRows(connection,
                               "SELECT document_id, title, title_key, document_type, updated_at, state_hash, "
                               "revision_hash FROM indexed_documents"))
      documents[row[0]] = {row[0], row[1], row[2], row[3], row[4], row[5], row[6]};
    for (auto& row : plainRows(connection, "SELECT document_id, tag FROM indexed_document_tags"))
      tags[row[0]].insert(row[1]);
    for (auto& row : plainRows(connection, "SELECT block_id, document_id FROM indexed_block_owners"))
      owners[row[0]] = row[1];
    references =
        plainRows(connection,
                  "SELECT source_document_id, source_block_id, reference_id, target_id, source_excerpt "
                  "FROM indexed_references");
    mentions =
        plainRows(connection,
                  "SELECT document_id, block_id, term_id, alias_id, start_offset, end_offset, ambiguous, "
                  "ignored, source_excerpt, state_hash, revision_hash FROM indexed_mentions");
    terms = plainRows(
        connection,
        "SELECT alias_id, term_id, term_name, alias_text, alias_key, match_policy FROM indexed_terms");
    candidates =
        plainRows(connection,
                  "SELECT document_id, candidate_key, long_form, occurrences, block_id, start_offset, "
                  "end_offset, source_excerpt FROM indexed_term_candidates");
    for (auto& row : plainRows(connection, "SELECT name_key FROM indexed_entities"))
      entityKeys.insert(row[0]);
  }

  // Looks up by alias id, not term id. The pointer leads into terms and lives as long as this
  // object; nullptr means the alias is gone, and currentMentions then drops the mention.
  const std::vector<std::string>* term(const std::string& aliasId) const {
    for (const auto& row : terms)
      if (row[0] == aliasId) return &row;
    return nullptr;
  }
};

// Spoils some rows the way older or partly updated indexes hold them.
void spoilRows(db::Connection& connection) {
  // The three divisors differ so that the marks fall on separate rows as well as together: row 4
  // is only ignored, row 1 only ambiguous, row 2 only of an older state, while row 16 gets all
  // three.
  connection.execute("UPDATE indexed_mentions SET ignored = 1 WHERE rowid % 4 = 0");
  connection.execute("UPDATE indexed_mentions SET ambiguous = 1 WHERE rowid % 5 = 1");
  // This no longer equals the state hash of the document row, so the mention must vanish from both
  // mention queries.
  connection.execute("UPDATE indexed_mentions SET state_hash = 'older' WHERE rowid % 7 = 2");
  // Names only the document table. Backlinks, mentions and samples that still point to this
  // document must then be dropped by the queries themselves.
  connection.execute("DELETE FROM indexed_documents WHERE document_id = '" + readId(3) + "'");
}

// Keeps the order of the hits, so comparing the ids checks the sorting too.
std::vector<std::string> hitIds(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const SearchHit& hit : hits)
    ids.push_back(hit.documentId);
  return ids;
}

// A document passes if it carries every one of allTags, and an empty set lets all documents pass.
std::vector<std::string> oracleBrowse(const PlainIndex& plain, const std::set<std::string>& allTags,
                                      int limit) {
  std::vector<const PlainIndex::Document*> passing;
  for (const auto& [id, document] : plain.documents) {
    const auto found = plain.tags.find(id);
    bool all = true;
    // The test for a missing entry comes before the look into found, since a document without tags
    // has no entry in the map to read.
    for (const std::string& tag : allTags)
      all = all && found != plain.tags.end() && found->second.contains(tag);
    if (all) passing.push_back(&document);
  }
  std::sort(passing.begin(), passing.end(), [](const auto* a, const auto* b) {
    // The sides are swapped for updatedAt alone: the newest document comes first, while title key
    // and id rise. Of two documents updated at the same time, the one with the smaller title key
    // leads.
    return std::tie(b->updatedAt, a->titleKey, a->id) < std::tie(a->updatedAt, b->titleKey, b->id);
  });
  std::vector<std::string> ids;
  // The limit is held between 1 and 200, so a limit of 0 still gives one row and 1000 gives at
  // most 200.
  for (const auto* document : passing)
    if (int(ids.size()) < std::clamp(limit, 1, 200)) ids.push_back(document->id);
  return ids;
}

// Makes one condition per tag under an "all" group, so {"rot", "blau"} asks for both tags, as
// oracleBrowse does.
search_query::SearchFilterPtr browseTagFilter(const std::set<std::string>& tags) {
  std::vector<search_query::SearchFilterPtr> filters;
  for (const std::string& tag : tags)
    filters.push_back(std::make_shared<search_query::SearchTags>(std::vector<std::string>{tag}));
  return std::make_shared<search_query::SearchFilterGroup>(search_query::SearchGroupMode::all, filters);
}

// Collects each reference to the document or to a block it owns, sorts by the source and keeps the
// first 100.
std::vector<BacklinkHit> oracleBacklinks(const PlainIndex& plain, const std::string& documentId) {
  std::vector<std::pair<std::vector<std::string>, BacklinkHit>> sorted;
  for (const auto& row : plain.references) {
    const auto owner = plain.owners.find(row[3]);
    // A target that is a block id counts for the document owning the block. A target with no owner
    // entry can match only as the document id itself.
    const bool target = row[3] == documentId || (owner != plain.owners.end() && owner->second == documentId);
    const auto source = plain.documents.find(row[0]);
    // A reference whose source has no document row is left out, because its title and sort key
    // come from that row.
    if (!target || source == plain.documents.end()) continue;
    // Sorted by title key, then source document, block and reference id; the ids settle the order
    // between sources of equal title.
    sorted.push_back({{source->second.titleKey, row[0], row[1], row[2]},
                      BacklinkHit{row[0], row[1], row[2], source->second.title, row[4]}});
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BacklinkHit> hits;
  for (const auto& [key, hit] : sorted)
    if (hits.size() < 100) hits.push_back(hit);
  return hits;
}

// The mentions whose document row is of their state and revision and whose
// alias exists, as hits with their plain sort values.
struct PlainMention {
  TermMentionHit hit;
  // Kept beside the hit, which is filled with the title but not with the key that
  // oracleTermMentions sorts by.
  std::string titleKey;
};

std::vector<PlainMention> currentMentions(const PlainIndex& plain) {
  std::vector<PlainMention> current;
  for (const auto& row : plain.mentions) {
    const auto document = plain.documents.find(row[0]);
    const auto* term = plain.term(row[3]);
    // Both hashes must agree with the document row: a mention of the right revision but an older
    // state is dropped too. Ignored and ambiguous mentions stay in, as the two callers treat them
    // differently.
    if (document == plain.documents.end() || !term || document->second.stateHash != row[9] ||
        document->second.revisionHash != row[10])
      continue;
    current.push_back({TermMentionHit{.documentId = row[0],
                                      .blockId = row[1],
                                      .termId = row[2],
                                      .termName = (*term)[2],
                                      .aliasId = row[3],
                                      .title = document->second.title,
                                      .aliasText = (*term)[3],
                                      .sourceExcerpt = row[8],
                                      .startOffset = std::stoll(row[4]),
                                      .endOffset = std::stoll(row[5]),
                                      .revisionHash = row[10],
                                      .ambiguous = row[6] != "0",
                                      .ignored = row[7] != "0"},
                       document->second.titleKey});
  }
  return current;
}

// Leaves out ignored mentions but keeps ambiguous ones, and gives nothing if revisionHash is not
// the one the index holds.
std::vector<TermMentionHit> oracleDocumentMentions(const PlainIndex& plain, const std::string& documentId,
                                                   const std::string& revisionHash) {
  std::vector<TermMentionHit> hits;
  for (const PlainMention& mention : currentMentions(plain))
    if (mention.hit.documentId == documentId && mention.hit.revisionHash == revisionHash &&
        !mention.hit.ignored)
      hits.push_back(mention.hit);
  std::sort(hits.begin(), hits.end(), [](const TermMentionHit& a, const TermMentionHit& b) {
    return std::tie(a.blockId, a.startOffset, a.termId) < std::tie(b.blockId, b.startOffset, b.termId);
  });
  // Cut only after sorting, so the hits kept are the first 1000 in reading order, not the first
  // ones scanned.
  if (hits.size() > 1000) hits.resize(1000);
  return hits;
}

// Unlike oracleDocumentMentions, this keeps ignored mentions and puts them at the end.
std::vector<TermMentionHit> oracleTermMentions(const PlainIndex& plain, const std::string& termId) {
  std::vector<PlainMention> of;
  for (const PlainMention& mention : currentMentions(plain))
    if (mention.hit.termId == termId) of.push_back(mention);
  std::sort(of.begin(), of.end(), [](const PlainMention& a, const PlainMention& b) {
    // False sorts before true, so the order is: clear mentions, ambiguous ones, ignored ones, and
    // last those both ignored and ambiguous. Title key, document, block and offset decide within
    // each group.
    return std::tie(a.hit.ignored, a.hit.ambiguous, a.titleKey, a.hit.documentId, a.hit.blockId,
                    a.hit.startOffset) < std::tie(b.hit.ignored, b.hit.ambiguous, b.titleKey,
                                                  b.hit.documentId, b.hit.blockId, b.hit.startOffset);
  });
  std::vector<TermMentionHit> hits;
  for (const PlainMention& mention : of)
    if (hits.size() < 100) hits.push_back(mention.hit);
  return hits;
}

// Groups the candidate rows by key, drops keys that are too rare, dismissed or already known, then
// picks a long form, a matching term and up to three samples for each key left.
std::vector<TermSuggestion> oracleSuggestions(const PlainIndex& plain,
                                              const std::set<std::string>& dismissed) {
  struct Counts {
    std::int64_t documents = 0, occurrences = 0;
    bool defined = false;
    std::map<std::string, std::int64_t> longForms;
  };
  std::map<std::string, Counts> keys;
  // Each row counts as one document, which relies on the table holding one row per document and
  // key. Rows of a removed document count here as well, though they give no sample below.
  for (const auto& row : plain.candidates) {
    Counts& counts = keys[row[1]];
    ++counts.documents;
    counts.occurrences += std::stoll(row[3]);
    if (!row[2].empty()) {
      counts.defined = true;
      ++counts.longForms[row[2]];
    }
  }
  // An exact alias blocks only a candidate spelled the same, while folded aliases and entity names
  // block by lower-cased key. An exact alias "KBS" thus leaves a candidate "Kbs" alone.
  std::set<std::string> exact, folded(plain.entityKeys.begin(), plain.entityKeys.end());
  for (const auto& term : plain.terms)
    (term[5] == "exact" ? exact : folded).insert(term[5] == "exact" ? term[3] : term[4]);
  std::vector<TermSuggestion> kept;
  for (const auto& [key, counts] : keys) {
    // A key with a long form is kept from its first document on; one without needs three
    // documents.
    if (!counts.defined && counts.documents < 3) continue;
    if (dismissed.contains(key) || exact.contains(key) || folded.contains(text::lowerCase(key))) continue;
    TermSuggestion suggestion{
        .candidateKey = key, .documents = counts.documents, .occurrences = counts.occurrences};
    std::int64_t most = 0;
    // Takes the long form found in most documents, and on a tie the smaller one in UTF-16 order.
    // The map runs in byte order, which can differ from that, hence the explicit comparison. Since
    // most starts at 0 and each count is at least 1, the first pass always sets longForm before a
    // tie can read it.
    for (const auto& [longForm, documents] : counts.longForms)
      if (documents > most || (documents == most && utf16::less(longForm, *suggestion.longForm))) {
        most = documents;
        suggestion.longForm = longForm;
      }
    if (suggestion.longForm) {
      std::string lowestTerm;
      // Links the long form to an existing term through a folded alias with the same key. If
      // several terms match, the lowest term id wins, whatever the order of the rows.
      for (const auto& term : plain.terms)
        if (term[5] != "exact" && term[4] == text::lowerCase(*suggestion.longForm) &&
            (!suggestion.termId || term[1] < *suggestion.termId)) {
          suggestion.termId = term[1];
          suggestion.termName = term[2];
        }
    }
    struct Ranked {
      // Ascending order puts rows with a long form first, then more occurrences, then title key
      // and document id. The count is negated for this: 5 becomes -5 and goes before -2.
      std::tuple<bool, std::int64_t, std::string, std::string> order;
      TermSuggestionSample sample;
    };
    std::vector<Ranked> ranked;
    for (const auto& row : plain.candidates) {
      const auto document = plain.documents.find(row[0]);
      // A row without its document can't be a sample, as title and sort key are missing. A
      // suggestion may therefore show fewer samples than documents.
      if (row[1] != key || document == plain.documents.end()) continue;
      ranked.push_back(
          {{row[2].empty(), -std::stoll(row[3]), document->second.titleKey, row[0]},
           {row[0], document->second.title, row[4], std::stoll(row[5]), std::stoll(row[6]), row[7]}});
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const Ranked& a, const Ranked& b) { return a.order < b.order; });
    for (const Ranked& sample : ranked)
      if (suggestion.samples.size() < 3) suggestion.samples.push_back(sample.sample);
    kept.push_back(std::move(suggestion));
  }
  // Keys with a long form come first, then those with more documents, then more occurrences. The
  // candidate key is unique here and so settles whatever is still equal.
  std::sort(kept.begin(), kept.end(), [&](const TermSuggestion& a, const TermSuggestion& b) {
    const Counts& x = keys[a.candidateKey];
    const Counts& y = keys[b.candidateKey];
    if (x.defined != y.defined) return x.defined;
    if (a.documents != b.documents) return a.documents > b.documents;
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return utf16::less(a.candidateKey, b.candidateKey);
  });
  if (kept.size() > 100) kept.resize(100);
  return kept;
}

// The parameter is the seed of the random index.
class ReadQueriesModel : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ReadQueriesModel, EveryQueryAnswersAsAPlainScanOfItsRows) {
  RandomReadIndex index(GetParam(), 40);
  db::Connection& connection = index.connection();
  // Must run before the plain copy is taken, or the oracles would work on other rows than the
  // queries.
  spoilRows(connection);
  const PlainIndex plain(connection);
  // Guards against a run that passes only because there was almost nothing to compare.
  ASSERT_GT(plain.references.size(), 5u);
  ASSERT_GT(plain.mentions.size(), 5u);

  for (const std::set<std::string>& tags :
       {std::set<std::string>{"rot"}, std::set<std::string>{"grün"}, std::set<std::string>{"rot", "blau"}})
    for (int limit : {0, 1, 3, 50, 1000}) {
      SCOPED_TRACE(*tags.begin() + " limit " + std::to_string(limit));
      const std::vector<SearchHit> hits = reads::browse(connection, *browseTagFilter(tags), limit);
      EXPECT_EQ(hitIds(hits), oracleBrowse(plain, tags, limit));
      for (const SearchHit& hit : hits) {
        EXPECT_EQ(hit.reason, "filter");
        EXPECT_EQ(hit.title, plain.documents.at(hit.documentId).title);
        EXPECT_EQ(hit.documentType, plain.documents.at(hit.documentId).type);
      }
      // documentIdsMatching takes no limit. Asking the oracle for 200 compares fairly as long as
      // the index holds no more documents than that.
      const std::vector<std::string> all = oracleBrowse(plain, tags, 200);
      EXPECT_EQ(reads::documentIdsMatching(connection, *browseTagFilter(tags)),
                std::set<std::string>(all.begin(), all.end()));
    }

  // Current heads: every indexed document at its revision, some at another,
  // some not indexed at all, in random measure.
  search_index::CurrentRevisions current;
  std::int64_t stale = 0;
  // Fate 0 leaves the document out of the current heads, which does not count as stale; 1 gives it
  // another revision, which does; 2 and 3 keep its own.
  for (const auto& [id, document] : plain.documents) {
    const int fate = index.pick(4);
    if (fate == 0) continue;
    current[id] = fate == 1 ? "other-revision" : document.revisionHash;
    stale += fate == 1 ? 1 : 0;
  }
  // A current document the index doesn't know counts as stale as well, hence the one added below.
  current["not-indexed"] = "x";
  EXPECT_EQ(reads::staleDocumentCount(connection, current), stale + 1);

  // Heads: the index's table filled from its documents, the vault's map a
  // random variation of it.
  search_index::HeadHashes stored;
  // Each head goes into both the map and the table, so stored stays an exact picture of what the
  // index holds.
  for (const auto& [id, document] : plain.documents)
    if (index.pick(3) != 0) {
      stored[id].insert(document.revisionHash);
      db::Statement head =
          connection.prepare("INSERT INTO indexed_revision_heads (object_id, revision_hash) VALUES (?, ?)");
      head.bindAll(id, document.revisionHash);
      head.run();
    }
  // Change 0 leaves the maps equal; the others remove an object, add one, or give one object a
  // second head. The expected answer comes from comparing the maps, so it stays right even when
  // there is nothing to remove.
  for (int round = 0; round < 20; ++round) {
    search_index::HeadHashes vault = stored;
    const int change = index.pick(4);
    if (change == 1 && !vault.empty()) vault.erase(vault.begin());
    if (change == 2) vault["extra"].insert("h");
    if (change == 3 && !vault.empty()) vault.begin()->second.insert("second-head");
    EXPECT_EQ(reads::headsMatch(connection, vault), vault == stored) << round;
  }

  std::vector<std::string> asked;
  std::map<std::string, std::string> revisions;
  // Only documents with a row get an expected revision; the removed one asked for in addition must
  // be absent from the answer, not returned empty.
  for (const auto& [id, document] : plain.documents)
    if (index.pick(2) == 0) {
      asked.push_back(id);
      revisions[id] = document.revisionHash;
    }
  asked.push_back(readId(3));  // its row was removed
  EXPECT_EQ(reads::indexedRevisions(connection, asked), revisions);

  std::size_t backlinks = 0, embeds = 0, documentMentions = 0;
  // Runs over the removed document too, which must yield no mentions but may still be the target
  // of backlinks.
  for (int document = 0; document < 40; ++document) {
    SCOPED_TRACE(readId(document));
    const std::vector<BacklinkHit> links = reads::backlinksForDocument(connection, readId(document));
    EXPECT_EQ(links, oracleBacklinks(plain, readId(document)));
    backlinks += links.size();
    embeds += std::size_t(
        std::count_if(links.begin(), links.end(), [](const BacklinkHit& hit) { return hit.isEmbed(); }));
    const auto found = plain.documents.find(readId(document));
    const std::string revision = found != plain.documents.end() ? found->second.revisionHash : "none";
    const std::vector<TermMentionHit> mentions =
        reads::mentionsForDocument(connection, readId(document), revision);
    EXPECT_EQ(mentions, oracleDocumentMentions(plain, readId(document), revision));
    documentMentions += mentions.size();
    // A document may have no first block; the query must then answer with nothing instead of an
    // id.
    EXPECT_EQ(reads::ownerOfBlock(connection, readBlockId(document, 0)),
              plain.owners.contains(readBlockId(document, 0))
                  ? std::optional<std::string>(plain.owners.at(readBlockId(document, 0)))
                  : std::nullopt);
  }
  // The contents exercise what they are meant to.
  EXPECT_GT(backlinks, 0u);
  EXPECT_GT(embeds, 0u);
  EXPECT_GT(documentMentions, 0u);
  // Ignored mentions sort last, so an ignored hit at the end shows that the term has such mentions
  // and that the query returned them.
  std::size_t ignoredLast = 0;
  for (int term = 1; term <= 3; ++term) {
    const std::vector<TermMentionHit> mentions = reads::mentionsForTerm(connection, readTermId(term));
    EXPECT_EQ(mentions, oracleTermMentions(plain, readTermId(term)));
    ignoredLast += std::size_t(!mentions.empty() && mentions.back().ignored);
  }
  EXPECT_GT(ignoredLast, 0u);

  for (const std::set<std::string>& dismissed :
       {std::set<std::string>{}, std::set<std::string>{"KBS"}, std::set<std::string>{"MK", "XYZ", ""}}) {
    const std::vector<TermSuggestion> suggestions = reads::termSuggestions(connection, dismissed);
    EXPECT_EQ(suggestions, oracleSuggestions(plain, dismissed));
    EXPECT_FALSE(suggestions.empty());
    // Makes sure that every round reaches both the choice of a long form and the cut to three
    // samples.
    EXPECT_TRUE(std::any_of(suggestions.begin(), suggestions.end(), [](const TermSuggestion& suggestion) {
      return suggestion.longForm && suggestion.samples.size() == 3;
    }));
  }
}

// Each seed makes its own index contents, and a failing run names the seed to repeat.
INSTANTIATE_TEST_SUITE_P(Seeds, ReadQueriesModel, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace vardle::read_queries_test
