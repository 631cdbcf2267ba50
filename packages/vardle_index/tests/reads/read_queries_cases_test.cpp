// The read queries' caps, the head check's table, embeds, older states, the
// term suggestions' rules, bad input and failures, on hand-made rows.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "index_test_support.h"
#include "reads/read_index.h"
#include "vardle_domain/errors.h"
#include "vardle_index/index_reads.h"
#include "vardle_index/search_index.h"
#include "vardle_index/term_suggestions.h"
#include "vardle_worker/event_loop.h"
#include "vardle_worker/job_threads.h"

namespace vardle::read_queries_test {
namespace {

using search_index::BacklinkHit;
using search_index::HeadHashes;
using search_index::SearchHit;
using search_index::TermSuggestion;
namespace reads = search_index::reads;

// Hand-made rows in a fresh index.
class ReadRows : public ::testing::Test {
 protected:
  db::Connection& connection() { return fresh.index.connection(); }

  // Every row gets the type 'note', which notesFilter() asks for. The title is bound twice, once
  // for the key that lower() makes. Note the order: the revision comes before the state in the
  // parameters, but after it in the INSERT.
  void document(const std::string& id, const std::string& title, const std::string& updatedAt,
                const std::string& revision = "r1", const std::string& state = "s1") {
    db::Statement statement = connection().prepare(
        "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
        "revision_hash, created_at, updated_at) VALUES (?, 'v', ?, lower(?), 'note', ?, ?, '', ?)");
    statement.bindAll(id, title, title, state, revision, updatedAt);
    statement.run();
  }
  // Uses version 3, which headsMatch accepts as current; rows of another version go through
  // assetRowOfVersion.
  void assetRow(const std::string& hash, const std::string& status) {
    assetRowOfVersion(hash, status, std::int64_t(3));
  }
  // A template so that the version can be bound as an integer or as text, which the column then
  // stores as two different kinds of value.
  template <typename Version>
  void assetRowOfVersion(const std::string& hash, const std::string& status, Version version) {
    db::Statement statement = connection().prepare(
        "INSERT INTO indexed_assets (document_id, block_id, asset_hash, name, body, status, state_hash, "
        "revision_hash, parser_version, page_number) VALUES ('d', 'b', ?, 'a.pdf', '', ?, 's', 'r', ?, 0)");
    statement.bindAll(hash, status, version);
    statement.run();
  }
  // Adds one hash for one object; an object with several heads takes one call for each.
  void head(const std::string& objectId, const std::string& hash) {
    db::Statement statement =
        connection().prepare("INSERT INTO indexed_revision_heads (object_id, revision_hash) VALUES (?, ?)");
    statement.bindAll(objectId, hash);
    statement.run();
  }
  // The document id is not checked against indexed_documents, so a test can add a candidate whose
  // document has no row. An empty long form means that the abbreviation was not written out there.
  void candidate(const std::string& documentId, const std::string& key, const std::string& longForm,
                 int occurrences = 1) {
    db::Statement statement = connection().prepare(
        "INSERT INTO indexed_term_candidates (document_id, candidate_key, long_form, occurrences, block_id, "
        "start_offset, end_offset, source_excerpt, revision_hash) VALUES (?, ?, ?, ?, 'b', 0, 3, 'x', 'r')");
    statement.bindAll(documentId, key, longForm, occurrences);
    statement.run();
  }
  // The key is the lowercased text whatever the policy, so an exact alias must be told apart by
  // its text and policy, not by its key.
  void termAlias(const std::string& aliasId, const std::string& termId, const std::string& name,
                 const std::string& text, const std::string& policy) {
    db::Statement statement = connection().prepare(
        "INSERT INTO indexed_terms (alias_id, term_id, term_name, alias_text, alias_key, match_policy) "
        "VALUES "
        "(?, ?, ?, ?, lower(?), ?)");
    statement.bindAll(aliasId, termId, name, text, text, policy);
    statement.run();
  }
  void entity(const std::string& id, const std::string& name) {
    db::Statement statement = connection().prepare(
        "INSERT INTO indexed_entities (entity_id, kind, name, name_key) VALUES (?, 'person', ?, lower(?))");
    statement.bindAll(id, name, name);
    statement.run();
  }
  // Keeps the order in which the query returns the suggestions, so comparing the result checks the
  // ranking as well as the selection.
  std::vector<std::string> suggestedKeys(const std::set<std::string>& dismissed = {}) {
    std::vector<std::string> keys;
    for (const TermSuggestion& suggestion : reads::termSuggestions(connection(), dismissed))
      keys.push_back(suggestion.candidateKey);
    return keys;
  }

  // GoogleTest builds a new fixture for each test, so rows inserted by one test are not seen by
  // the next.
  index_test::FreshIndex fresh;
};

search_query::SearchDocumentTypes notesFilter() { return search_query::SearchDocumentTypes({"note"}); }

std::vector<std::string> browsedIds(db::Connection& connection, int limit) {
  std::vector<std::string> ids;
  for (const SearchHit& hit : reads::browse(connection, notesFilter(), limit))
    ids.push_back(hit.documentId);
  return ids;
}

// Counts the statements run whose SQL begins with a text.
class StatementCount {
 public:
  // SQLite holds one trace callback per connection, so two of these must not be alive on the same
  // connection: the second would replace the first, and the end of either would stop tracing.
  StatementCount(db::Connection& connection, std::string prefix)
      : connection_(connection), prefix_(std::move(prefix)) {
    sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementCount::traced, this);
  }
  // Unregisters the callback before the object goes away, since SQLite holds a pointer to it. The
  // connection must therefore outlive the counter.
  ~StatementCount() { sqlite3_trace_v2(connection_.handle(), 0, nullptr, nullptr); }
  // A copy would not be the object registered with SQLite, yet its destructor would switch the
  // tracing off.
  StatementCount(const StatementCount&) = delete;
  StatementCount& operator=(const StatementCount&) = delete;
  // One number per matching statement, in running order: how many parameters its SQL has. The
  // length is the count of statements, the values show the batch sizes.
  const std::vector<int>& boundCounts() const { return bound_; }

 private:
  // Static because SQLite takes a plain function pointer; the object comes back through the
  // context argument given at registration.
  static int traced(unsigned, void* self, void* statement, void*) {
    auto* count = static_cast<StatementCount*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // The null check must come first, as a string_view cannot be built from a null pointer.
    if (sql && std::string_view(sql).starts_with(count->prefix_))
      count->bound_.push_back(sqlite3_bind_parameter_count(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }
  db::Connection& connection_;
  std::string prefix_;
  std::vector<int> bound_;
};

// --- browse and documentIdsMatching ---------------------------------------------------------

TEST_F(ReadRows, BrowseClampsItsLimitAndOrdersNewestThenByTitleKey) {
  // All 250 share one date, older than that of the two rows added next, and exceed the largest
  // limit that browse allows.
  for (int i = 0; i < 250; ++i)
    document("d" + std::to_string(1000 + i), "T" + std::to_string(i), "2026-01-01");
  document("late-b", "beta", "2026-03-01");
  // Inserted after "beta" with the same time, so insertion order would give the wrong result; the
  // title key alpha puts it first.
  document("late-a", "Alpha", "2026-03-01");
  // Limits are clamped to 1 through 200: 0 and -5 both give one row, and 1000 gives 200 of the
  // 252.
  EXPECT_EQ(browsedIds(connection(), 0), (std::vector<std::string>{"late-a"}));
  EXPECT_EQ(browsedIds(connection(), -5).size(), 1u);
  EXPECT_EQ(browsedIds(connection(), 1000).size(), 200u);
  EXPECT_EQ(browsedIds(connection(), 200).size(), 200u);
  const std::vector<std::string> two = browsedIds(connection(), 2);
  EXPECT_EQ(two, (std::vector<std::string>{"late-a", "late-b"}));
  // Without a limit argument browse returns 50 rows.
  EXPECT_EQ(reads::browse(connection(), notesFilter()).size(), 50u);
  // The set of ids is not capped: 250 + 2 = 252, beyond the 200 that browse would return.
  EXPECT_EQ(reads::documentIdsMatching(connection(), notesFilter()).size(), 252u);
}

TEST_F(ReadRows, IdsWithSqlAndFullTextCharactersAreOnlyData) {
  // Two ids are stored with quotes, comment marks and full-text operators in them, so they must be
  // found literally as well as do no harm.
  const std::string sneaky = "x' OR 1=1 --";
  const std::string fts = "\"NEAR(a b)*\" OR ^c";
  document(sneaky, "Eins", "2026-01-01");
  document(fts, "Zwei", "2026-01-01");
  document("plain", "Drei", "2026-01-01");
  // The third id is not indexed and simply has no entry in the map; the two others come back with
  // their revision.
  EXPECT_EQ(reads::indexedRevisions(connection(), {sneaky, fts, "'; DROP TABLE indexed_documents; --"}),
            (std::map<std::string, std::string>{{sneaky, "r1"}, {fts, "r1"}}));
  EXPECT_EQ(reads::ownerOfBlock(connection(), "' OR '1'='1"), std::nullopt);
  EXPECT_TRUE(reads::backlinksForDocument(connection(), sneaky).empty());
  EXPECT_TRUE(reads::mentionsForDocument(connection(), sneaky, "' OR 1=1 --").empty());
  EXPECT_TRUE(reads::mentionsForTerm(connection(), "no-such-term").empty());
  const search_query::SearchMembership inProject(search_query::SearchCollectionKind::project, sneaky);
  EXPECT_TRUE(reads::documentIdsMatching(connection(), inProject).empty());
  // Asked last, to show that the table still stands with its three rows after the DROP TABLE text
  // was passed as an id.
  EXPECT_EQ(reads::documentIdsMatching(connection(), notesFilter()).size(), 3u);
}

// --- Freshness ------------------------------------------------------------------------------

TEST_F(ReadRows, HeadsMatchTable) {
  // Maps an object id to the set of its head hashes; the index matches only if objects and hashes
  // agree in both directions.
  const HeadHashes two{{"a", {"h1"}}, {"b", {"h2"}}};
  EXPECT_TRUE(reads::headsMatch(connection(), {}));  // two empty maps
  head("a", "h1");
  head("b", "h2");
  EXPECT_TRUE(reads::headsMatch(connection(), two));
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}}));                                // one less
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}, {"b", {"h2"}}, {"c", {"h3"}}}));  // one more
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}, {"b", {"h2", "h9"}}}));           // two vs one
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}, {"c", {"h2"}}}));  // other object
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}, {"b", {"h9"}}}));  // other hash
  // An asset row of version 3 leaves the answer unchanged.
  assetRow(std::string(64, 'a'), "ok");
  EXPECT_TRUE(reads::headsMatch(connection(), two));
  // The heads are still equal here, so the false that follows comes from this one row of version 2
  // alone. One outdated asset is enough, even beside a current one.
  assetRowOfVersion(std::string(64, 'b'), "ok", std::int64_t(2));
  EXPECT_FALSE(reads::headsMatch(connection(), two));
  EXPECT_FALSE(reads::headsMatch(connection(), {}));
}

TEST_F(ReadRows, AParserVersionStoredAsTextStillCountsAsThatVersion) {
  head("a", "h1");
  assetRowOfVersion(std::string(64, 'a'), "ok", std::string("3"));
  // The full-text column keeps the text; a plain comparison with the integer
  // would call it outdated, and every check would rebuild the index again.
  EXPECT_EQ(connection().queryInteger("SELECT count(*) FROM indexed_assets WHERE parser_version != 3"), 1);
  EXPECT_TRUE(reads::headsMatch(connection(), {{"a", {"h1"}}}));
  // Text is compared by its number, not waved through: "3" passes above, while "2" is still
  // outdated.
  assetRowOfVersion(std::string(64, 'b'), "ok", std::string("2"));
  EXPECT_FALSE(reads::headsMatch(connection(), {{"a", {"h1"}}}));
}

TEST_F(ReadRows, StaleCountAndIndexedRevisions) {
  document("same", "A", "2026-01-01", "r1");
  document("moved", "B", "2026-01-01", "r1");
  document("unasked", "C", "2026-01-01", "r1");
  // Traced: "same" has r1 on both sides and is current, "moved" has r1 in the index against r2,
  // and "absent" has no row, which counts as stale. "unasked" is indexed but not in the map, so it
  // is not counted: 2.
  EXPECT_EQ(reads::staleDocumentCount(connection(), {{"same", "r1"}, {"moved", "r2"}, {"absent", "r1"}}), 2);
  // An empty map has nothing to compare, so the answer is 0 although three documents are indexed.
  EXPECT_EQ(reads::staleDocumentCount(connection(), {}), 0);

  std::vector<std::string> ids;
  // One more than two full batches of 500, to force a last batch of a single id.
  for (int i = 0; i < 1001; ++i)
    ids.push_back("id-" + std::to_string(i));
  // The only id with a row sits in that last batch, so dropping the remainder would leave the map
  // empty.
  ids[1000] = "moved";
  {
    // The prefix keeps other statements on this connection out of the count, and the enclosing
    // block ends the trace before the next counter registers its own.
    StatementCount count(connection(), "SELECT document_id, revision_hash FROM indexed_documents WHERE");
    EXPECT_EQ(reads::indexedRevisions(connection(), ids),
              (std::map<std::string, std::string>{{"moved", "r1"}}));
    EXPECT_EQ(count.boundCounts(), (std::vector<int>{500, 500, 1}));
  }
  {
    StatementCount count(connection(), "SELECT document_id, revision_hash FROM indexed_documents WHERE");
    // An empty list is answered without running the query at all, so no IN list with nothing in it
    // is ever prepared.
    EXPECT_TRUE(reads::indexedRevisions(connection(), {}).empty());
    EXPECT_TRUE(count.boundCounts().empty());
  }
  // Far more values than SQLite binds in one statement by default. Duplicates fall together in the
  // map, leaving one entry.
  std::vector<std::string> many(100'000, "moved");
  EXPECT_EQ(reads::indexedRevisions(connection(), many).size(), 1u);
}

// --- Single facts ---------------------------------------------------------------------------

TEST_F(ReadRows, OwnerOfBlockAndAssetStatus) {
  connection().execute("INSERT INTO indexed_block_owners (block_id, document_id) VALUES ('b1', 'd1')");
  EXPECT_EQ(reads::ownerOfBlock(connection(), "b1"), std::optional<std::string>("d1"));
  EXPECT_EQ(reads::ownerOfBlock(connection(), "b2"), std::nullopt);
  // Two rows with the same hash, as when a file is used in more than one place, must still give a
  // single status.
  assetRow(std::string(64, 'c'), "ok");
  assetRow(std::string(64, 'c'), "ok");
  // Any stored status is passed on, not just "ok"; an unknown hash gives nullopt instead of a
  // status.
  assetRow(std::string(64, 'd'), "protected");
  EXPECT_EQ(reads::assetStatus(connection(), std::string(64, 'c')), std::optional<std::string>("ok"));
  EXPECT_EQ(reads::assetStatus(connection(), std::string(64, 'd')), std::optional<std::string>("protected"));
  EXPECT_EQ(reads::assetStatus(connection(), std::string(64, 'e')), std::nullopt);
}

// --- Backlinks and mentions of real documents ----------------------------------------------

TEST(ReadQueriesDocuments, EmbedsInlineReferencesAndOlderStates) {
  IndexedVault vault;
  for (const Json& term : ReadTerms{}.states)
    vault.commit(term);
  // The text holds one alias, CRM, and one term name, Zebra, which gives the two mentions expected
  // below.
  vault.commit(readDocumentState(readId(1), {paragraphBlock(readBlockId(1, 0), "Ziel mit CRM und Zebra")},
                                 "Ziel", {}, "2026-02-01T00:00:00.000Z"));
  // Two links to document 1 by different routes: an embed that names the document, and an inline
  // reference that names its block. The second is a backlink of the document only if the block is
  // traced to its owner.
  vault.commit(readDocumentState(
      readId(2),
      {blockWithRuns(
           readBlockId(2, 0), "reference_embed",
           Json::object({{"targetId", readId(1)}, {"targetKind", "document"}, {"fallbackLabel", "Z"}}),
           Json::array()),
       blockWithRuns(readBlockId(2, 1), "paragraph", Json::object(),
                     Json::array({textRun("Siehe "), testkit::referenceRun({.id = readId(90),
                                                                            .targetId = readBlockId(1, 0),
                                                                            .targetKind = "block"})}))},
      "Quelle", {}, "2026-02-01T00:00:00.000Z"));
  vault.open();
  search_index::SkippedDocuments skipped;
  vault.indexAll(skipped);
  // Stops here if a document was skipped, because the counts below would then fail for an
  // unrelated reason.
  ASSERT_EQ(skipped.count(), 0);
  for (const Json& term : ReadTerms{}.states)
    search_index::indexTerm(vault.connection(), term["id"].asString(), term);

  const std::vector<BacklinkHit> links = reads::backlinksForDocument(vault.connection(), readId(1));
  ASSERT_EQ(links.size(), 2u);
  // The embed stands in the first block and the inline reference in the second, and the links are
  // expected in that order.
  EXPECT_TRUE(links[0].isEmbed());
  EXPECT_EQ(links[0].sourceBlockId, readBlockId(2, 0));
  EXPECT_FALSE(links[1].isEmbed());
  // An inline link carries the id of its reference run, not of the block or the document it points
  // to.
  EXPECT_EQ(links[1].referenceId, readId(90));
  EXPECT_EQ(links[1].title, "Quelle");

  // mentionsForDocument answers for one revision, so the test takes the indexed one; another
  // revision gives an empty list, as checked further down.
  const std::string revision = reads::indexedRevisions(vault.connection(), {readId(1)}).at(readId(1));
  ASSERT_EQ(reads::mentionsForDocument(vault.connection(), readId(1), revision).size(), 2u);
  EXPECT_EQ(reads::mentionsForTerm(vault.connection(), readTermId(3)).size(), 1u);
  // A mention recorded for an older state of the document: neither query.
  vault.connection().execute("UPDATE indexed_mentions SET state_hash = 'older' WHERE term_id = '" +
                             readTermId(3) + "'");
  // Of the two mentions, Zebra now has a state hash that differs from its document's and is left
  // out, so CRM remains.
  const auto current = reads::mentionsForDocument(vault.connection(), readId(1), revision);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].termId, readTermId(1));
  EXPECT_EQ(current[0].aliasText, "CRM");
  EXPECT_EQ(current[0].termName, "Customer Relationship Management");
  EXPECT_TRUE(reads::mentionsForTerm(vault.connection(), readTermId(3)).empty());
  EXPECT_TRUE(reads::mentionsForDocument(vault.connection(), readId(1), "other").empty());
  // A source document that is not indexed is dropped by the join.
  vault.connection().execute("DELETE FROM indexed_documents WHERE document_id = '" + readId(2) + "'");
  EXPECT_TRUE(reads::backlinksForDocument(vault.connection(), readId(1)).empty());
}

// --- Term suggestions -----------------------------------------------------------------------

TEST_F(ReadRows, SuggestionsNeedALongFormOrThreeDocuments) {
  // Six documents exist, but the number that counts for a candidate is how many of them hold it.
  for (int i = 1; i <= 6; ++i)
    document("d" + std::to_string(i), "D" + std::to_string(i), "2026-01-01");
  // Two documents and no long form: below the threshold of three, so TWO is never suggested.
  candidate("d1", "TWO", "");
  candidate("d2", "TWO", "");
  // The 5 counts toward occurrences, not documents: THREE qualifies through its three rows, not
  // through its total.
  candidate("d1", "THREE", "", 5);
  candidate("d2", "THREE", "");
  candidate("d3", "THREE", "");
  candidate("d4", "ONCE", "One Nice Common Expression");
  // ONCE occurs in one document and THREE in three, yet ONCE comes first: a candidate with a long
  // form ranks ahead of one without.
  EXPECT_EQ(suggestedKeys(), (std::vector<std::string>{"ONCE", "THREE"}));
  EXPECT_EQ(suggestedKeys({"ONCE"}), (std::vector<std::string>{"THREE"}));
  // Dismissed keys are compared whole: a trailing newline or space makes another key, so nothing
  // is dismissed here.
  EXPECT_EQ(suggestedKeys({"ONCE\n", "", "THREE "}), (std::vector<std::string>{"ONCE", "THREE"}));
  std::set<std::string> many;
  // Line breaks inside the keys and a large set check that each key stays separate however the set
  // reaches the query; THREE, added last, must still be found.
  for (int i = 0; i < 100'000; ++i)
    many.insert("key\n" + std::to_string(i));
  many.insert("THREE");
  EXPECT_EQ(suggestedKeys(many), (std::vector<std::string>{"ONCE"}));
  const std::vector<TermSuggestion> all = reads::termSuggestions(connection(), {});
  EXPECT_EQ(all[1].documents, 3);
  // 5 + 1 + 1 = 7 occurrences over the three documents.
  EXPECT_EQ(all[1].occurrences, 7);
  // The empty long form in the rows comes back as no value, not as an empty string.
  EXPECT_EQ(all[1].longForm, std::nullopt);
  ASSERT_EQ(all[1].samples.size(), 3u);
  EXPECT_EQ(all[1].samples[0].documentId, "d1");  // most occurrences first
}

TEST_F(ReadRows, SuggestionsLeaveOutExistingAliasesAndNames) {
  document("d1", "D", "2026-01-01");
  // Pairs that differ in case show how each rule compares. All have a long form, so one document
  // is enough and a key can be absent only because of an alias or a name.
  for (const char* key : {"ZB", "zb", "Fold", "FOLD", "Eva", "EVA", "Neu"})
    candidate("d1", key, std::string("Long ") + key);
  termAlias("t1", "t1", "Zebra", "ZB", "exact");
  termAlias("t2", "t2", "Fold", "fold", "folded");
  entity("p1", "Eva");
  // The exact alias ZB removes ZB but not zb; the folded alias removes both Fold and FOLD; the
  // name Eva removes EVA too, so names are compared without case.
  EXPECT_EQ(suggestedKeys(), (std::vector<std::string>{"Neu", "zb"}));
}

TEST_F(ReadRows, SuggestionsKeepTheFirstHundredInOrder) {
  document("d1", "D", "2026-01-01");
  document("d2", "D", "2026-01-01");
  for (int i = 0; i < 150; ++i) {
    const std::string key = "K" + std::to_string(1000 + i);
    // Odd numbers have a long form in d1 and qualify with two documents; even ones have none and
    // fall short of three. That leaves 75 of 150.
    candidate("d1", key, i % 2 == 0 ? "" : "Long");
    // Varies the total from 1 to 3: K1001 has 1 + 1 = 2, K1003 has 1 + 0 = 1 and K1005 has 1 + 2 =
    // 3.
    candidate("d2", key, "", i % 3);
  }
  const std::vector<std::string> keys = suggestedKeys();
  ASSERT_EQ(keys.size(), 75u);  // only the written-out ones qualify with two documents
  for (int i = 0; i < 150; ++i) {
    // The C keys sort before the K keys but occur in one document each, so they must still come
    // after them.
    const std::string key = "C" + std::to_string(1000 + i);
    candidate("d1", key, "Long");
  }
  const std::vector<TermSuggestion> kept = reads::termSuggestions(connection(), {});
  // 75 + 150 = 225 candidates qualify, so the cap of 100 keeps all 75 K keys and the first 25 C
  // keys, C1000 to C1024.
  ASSERT_EQ(kept.size(), 100u);
  // Two documents before one; among equals more occurrences, then the key.
  EXPECT_EQ(kept[0].documents, 2);
  EXPECT_EQ(kept[74].documents, 2);
  EXPECT_EQ(kept[75].candidateKey, "C1000");
  EXPECT_EQ(kept[99].candidateKey, "C1024");
  // Starts at 1 to compare each entry with the one before it, and stops before the C keys, where
  // the document count changes.
  for (std::size_t i = 1; i < 75; ++i)
    EXPECT_GE(kept[i - 1].occurrences, kept[i].occurrences);
}

TEST_F(ReadRows, SuggestionsChooseTheLongFormAndItsTermAndSamples) {
  // The title key of d2 sorts before d1 and d3 to d6, so order by title differs from order by id.
  for (int i = 1; i <= 6; ++i)
    document("d" + std::to_string(i), i == 2 ? "a-title" : "D" + std::to_string(i), "2026-01-01");
  // Four documents against two: the long form found in more documents is chosen.
  for (int i = 1; i <= 4; ++i)
    candidate("d" + std::to_string(i), "MOST", "Most Often");
  candidate("d5", "MOST", "Mostly Other");
  candidate("d6", "MOST", "Mostly Other");
  // Three documents each, so the count cannot decide; the alphabetically first form wins, although
  // "Tie Beta" is inserted first.
  for (int i = 1; i <= 3; ++i)
    candidate("d" + std::to_string(i), "TIE", "Tie Beta");
  for (int i = 4; i <= 6; ++i)
    candidate("d" + std::to_string(i), "TIE", "Tie Alpha");
  candidate("d1", "FIVE", "");
  candidate("d2", "FIVE", "");
  candidate("d3", "FIVE", "Five Items Very Exact");
  candidate("d4", "FIVE", "");
  candidate("d5", "FIVE", "Five Items Very Exact");
  // No document row exists for this one. It still counts toward the documents, but cannot be a
  // sample because it has no title to show.
  candidate("gone", "FIVE", "Five Items Very Exact");
  // Both aliases match "Most Often" without regard to case. The one inserted second sorts first by
  // alias id, term id and name, so the expected term does not follow insertion order.
  termAlias("a2", "t2", "Zweiter", "Most Often", "folded");
  termAlias("a1", "t1", "Erster", "most often", "folded");
  termAlias("a3", "t0", "Genau", "Tie Alpha", "exact");
  const std::vector<TermSuggestion> all = reads::termSuggestions(connection(), {});
  // Looking up by key keeps these checks independent of the ranking.
  std::map<std::string, TermSuggestion> byKey;
  for (const TermSuggestion& suggestion : all)
    byKey.emplace(suggestion.candidateKey, suggestion);
  EXPECT_EQ(byKey.at("MOST").longForm, std::optional<std::string>("Most Often"));
  EXPECT_EQ(byKey.at("MOST").termId, std::optional<std::string>("t1"));
  EXPECT_EQ(byKey.at("MOST").termName, std::optional<std::string>("Erster"));
  EXPECT_EQ(byKey.at("TIE").longForm, std::optional<std::string>("Tie Alpha"));
  EXPECT_EQ(byKey.at("TIE").termId, std::nullopt);  // its only alias is exact
  const TermSuggestion& five = byKey.at("FIVE");
  // d1 to d5 and the one without a document row make six.
  EXPECT_EQ(five.documents, 6);
  ASSERT_EQ(five.samples.size(), 3u);
  EXPECT_EQ(five.samples[0].documentId, "d3");  // written out first, then by title key
  EXPECT_EQ(five.samples[1].documentId, "d5");
  EXPECT_EQ(five.samples[2].documentId, "d2");  // "a-title" sorts first of the rest
  EXPECT_EQ(five.samples[2].title, "a-title");
}

// --- Failures and the asynchronous forms -------------------------------------------------------

TEST(ReadQueriesFailures, DamagedOrForeignFilesPassTheirFailureOn) {
  testkit::ScratchDirectory scratch;
  const std::filesystem::path damaged = scratch / "damaged.sqlite";
  // These bytes carry no SQLite header, so the file exists but cannot be read as a database.
  index_test::writeBytes(damaged, std::string(4096, 'x'));
  // Constructing the index does not report the damage; it arrives with the answer to the first
  // query.
  search_index::SearchIndex index(damaged, db::OpenMode::existing,
                                  search_index::SearchIndex::InCallingThread{});
  // Empty until the callback runs, which tells a query that never answered from one that answered
  // with a failure.
  std::optional<worker::Outcome<std::vector<BacklinkHit>>> answer;
  // In the calling thread the callback runs before this call returns, so capturing by reference
  // and checking right after is enough.
  index.backlinksForDocument("d", [&](auto outcome) { answer = std::move(outcome); });
  ASSERT_TRUE(answer);
  EXPECT_THROW(answer->get(), search_index::UnusableIndex);

  // A valid SQLite file that lacks the index tables. It is made by a connection that closes before
  // the file is opened again.
  const std::filesystem::path foreign = scratch / "foreign.sqlite";
  { db::Connection(foreign, db::OpenMode::createIfMissing).execute("CREATE TABLE other (x)"); }
  db::Connection connection(foreign, db::OpenMode::existing);
  // The direct forms throw the SQLite error themselves, with no outcome in between.
  EXPECT_THROW(reads::backlinksForDocument(connection, "d"), db::SqliteError);
  EXPECT_THROW(reads::headsMatch(connection, {}), db::SqliteError);
  EXPECT_THROW(reads::termSuggestions(connection, {}), db::SqliteError);
  EXPECT_THROW(reads::browse(connection, notesFilter()), db::SqliteError);
}

TEST(ReadQueriesFailures, TheAsynchronousFormsAnswerThroughTheIndexObject) {
  index_test::FreshIndex fresh;
  std::optional<worker::Outcome<std::vector<SearchHit>>> browsed;
  // A null filter does not throw at the call; the failure is delivered through the callback and
  // rethrown by get().
  fresh.index.browse(nullptr, [&](auto outcome) { browsed = std::move(outcome); });
  ASSERT_TRUE(browsed);
  EXPECT_THROW(browsed->get(), ArgumentError);
  std::optional<worker::Outcome<bool>> heads;
  // No heads asked for and none indexed, which counts as a match.
  fresh.index.headsMatch({}, [&](auto outcome) { heads = std::move(outcome); });
  ASSERT_TRUE(heads);
  EXPECT_TRUE(heads->get());
  std::optional<worker::Outcome<std::set<std::string>>> ids;
  // The filter is passed as a shared pointer, so it can be kept for a query that runs after the
  // call has returned.
  fresh.index.documentIdsMatching(std::make_shared<search_query::SearchDocumentTypes>(notesFilter()),
                                  [&](auto outcome) { ids = std::move(outcome); });
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->get().empty());
  fresh.index.close();
  std::optional<worker::Outcome<std::vector<TermSuggestion>>> closed;
  // A closed index still answers: the callback receives the failure, so a caller waiting for it is
  // not left hanging.
  fresh.index.termSuggestions({}, [&](auto outcome) { closed = std::move(outcome); });
  ASSERT_TRUE(closed);
  EXPECT_THROW(closed->get(), std::logic_error);
}

TEST(ReadQueriesFailures, ABackgroundIndexAnswersOnTheCallersLoop) {
  // Loop and threads are declared outside the inner block so that they outlive the index, which
  // uses both.
  worker::EventLoop loop;
  worker::JobThreads threads;
  {
    index_test::FreshIndex fresh;
    fresh.index.connection().execute(
        "INSERT INTO indexed_block_owners (block_id, document_id) VALUES ('b1', 'd1')");
    // The row is written and the first index closed before the same file is opened again by the
    // background one.
    fresh.index.close();
    search_index::SearchIndex index(fresh.file, db::OpenMode::existing,
                                    search_index::SearchIndex::InBackground{loop.executor(), &threads});
    std::vector<std::optional<std::string>> owners;
    const std::thread::id caller = std::this_thread::get_id();
    // Both questions are sent before the loop runs, so two answers are outstanding at once.
    for (const char* block : {"b1", "b2"})
      index.ownerOfBlock(block, [&](worker::Outcome<std::optional<std::string>> outcome) {
        // The answer must arrive on the thread that runs the loop; that is also why the vector
        // needs no lock.
        EXPECT_EQ(std::this_thread::get_id(), caller);
        owners.push_back(outcome.get());
      });
    // Nothing is delivered until the loop is run, so the test pumps it until both answers are in.
    ASSERT_TRUE(loop.runUntil([&] { return owners.size() == 2; }));
    // Answers come in the order of the questions, and an unknown block gives an empty value, not a
    // failure.
    EXPECT_EQ(owners, (std::vector<std::optional<std::string>>{"d1", std::nullopt}));
    index.close();
  }
  // Joined after the index is closed and destroyed, so no job for it can still be waiting for a
  // thread.
  threads.stopAndJoin();
}

}  // namespace
}  // namespace vardle::read_queries_test
