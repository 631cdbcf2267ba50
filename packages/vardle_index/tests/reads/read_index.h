/*
 * Commits term and document states to a vault, opens it and runs the indexer over it, so a test
 * can compare what the queries return with rows it reads back by plain SQL. One seeded generator
 * drives the contents, and a test can go on drawing from it. The id helpers give documents, terms
 * and blocks their own number ranges, so a reference can be aimed at a document or block that has
 * not been built yet. Vault and connection belong to the index object, so what is borrowed from it
 * must not outlive it.
 */
#pragma once

// Index contents for the tests of the read queries: a vault of terms and
// random documents (titles with equal keys, shared change times, tags,
// references to documents and blocks, embeds, abbreviations and mentions)
// indexed through the real document and term writers; and the plain rows
// of the tables the queries read, for oracles that scan them in memory.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "indexing/indexed_vault.h"
#include "vardle_index/entity_rows.h"

namespace vardle::read_queries_test {

using index_rows_test::IndexedVault;
using testkit::blockWithRuns;
using testkit::numberedId;
using testkit::paragraphBlock;
using testkit::textRun;

inline std::string readId(int n) { return numberedId(20000 + n); }
inline std::string readTermId(int n) { return numberedId(19000 + n); }
// Leaves ten numbers per document: block 2 of document 12 is 30122. Block indexes must stay below
// 10, and fewer than 1000 documents keep these ids clear of the reference ids that start at 40000.
inline std::string readBlockId(int document, int block) { return numberedId(30000 + document * 10 + block); }

inline Json readTermState(const std::string& id, const std::string& name, JsonArray aliases) {
  return testkit::aggregateEnvelope(
      id, "term",
      Json::object({{"name", name},
                    {"description", ""},
                    {"definitionDocumentId", nullptr},
                    {"scope", Json::object({{"projectIds", Json::array()}, {"topicIds", Json::array()}})},
                    {"aliases", Json(std::move(aliases))}}));
}

inline Json readAlias(const std::string& id, const std::string& text, const std::string& policy) {
  return Json::object(
      {{"id", id}, {"text", text}, {"matchPolicy", policy}, {"scope", nullptr}, {"expansion", nullptr}});
}

// A document state with these blocks as roots, title, tags and change time.
inline Json readDocumentState(const std::string& id, const std::vector<Json>& blocks,
                              const std::string& title, const std::vector<std::string>& tags,
                              const std::string& updatedAt) {
  // The root order follows the order of the vector, so a test sets block order by the order in
  // which it lists the blocks.
  std::vector<std::string> roots;
  for (const Json& block : blocks)
    roots.push_back(block["id"].asString());
  Json data = testkit::noteData(testkit::idArray(roots), testkit::blockMap(blocks));
  data.mutableObject().set("title", title);
  data.mutableObject().set("tags", testkit::idArray(tags));
  // The creation time is the same for all states built here; of the two times, a test can vary
  // just the change time.
  return testkit::aggregateEnvelope(id, "document", std::move(data), Json::object(),
                                    {.createdAt = "2026-01-01T00:00:00.000Z", .updatedAt = updatedAt});
}

// The terms every random index holds.
struct ReadTerms {
  // One term with a folded alias, one with an exact alias and one with none, so the texts below
  // meet both policies and a term that can match by its name alone.
  std::vector<Json> states{
      readTermState(readTermId(1), "Customer Relationship Management",
                    {readAlias(readTermId(11), "CRM", "folded")}),
      readTermState(readTermId(2), "Knowledge Base", {readAlias(readTermId(12), "KB", "exact")}),
      readTermState(readTermId(3), "Zebra", {}),
  };
};

// A vault of `documents` random documents and the terms above, indexed.
class RandomReadIndex {
 public:
  // The order matters: states are committed first, then the vault is opened and its documents
  // indexed, then terms and the project are added through their own writers.
  RandomReadIndex(std::uint32_t seed, int documents) : random_(seed) {
    for (const Json& term : ReadTerms{}.states)
      vault_.commit(term);
    // The total is passed along so that a block can refer to any document, itself and later ones
    // included.
    for (int document = 0; document < documents; ++document)
      vault_.commit(randomDocument(document, documents));
    vault_.open();
    search_index::SkippedDocuments skipped;
    vault_.indexAll(skipped);
    for (const Json& term : ReadTerms{}.states)
      search_index::indexTerm(vault_.connection(), term["id"].asString(), term);
    // ABC also occurs in one of the text pieces, so an existing name meets an abbreviation found
    // in documents.
    search_index::indexEntity(vault_.connection(), numberedId(18001),
                              testkit::aggregateEnvelope(
                                  numberedId(18001), "project",
                                  Json::object({{"name", "ABC"}, {"description", ""}, {"archived", false}})));
  }

  db::Connection& connection() { return vault_.connection(); }
  IndexedVault& vault() { return vault_; }
  // Handed out by reference: draws made by a test continue the sequence that built the documents.
  std::mt19937& random() { return random_; }
  // Both ends are inclusive, hence count - 1; count must be at least 1, or the distribution's
  // range would be reversed.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

 private:
  Json randomBlock(int document, int block, int documents) {
    // Each piece ends in a space, so joined runs do not merge words. Some abbreviations come both
    // with their long form, as in "Knowledge Base System (KBS)", and alone.
    static const char* const kPieces[] = {
        "Das CRM hilft. ",     "Customer Relationship Management (CRM) zuerst. ",
        "Ein KB und ein kb. ", "Zebra im Zoo. ",
        "Das KBS bleibt. ",    "Knowledge Base System (KBS) steht. ",
        "Der ABC Plan. ",      "Die XYZ Sache. ",
        "Ohne Kürzel. ",       "Mit Kürzel (MK). ",
        "Mit Kürzel MK. ",
    };
    const std::string id = readBlockId(document, block);
    // About one block in seven is an embed with no text runs.
    if (pick(7) == 0) {
      const int target = pick(documents);
      return blockWithRuns(
          id, "reference_embed",
          Json::object({{"targetId", pick(2) == 0 ? readId(target) : readBlockId(target, pick(3))},
                        {"targetKind", "document"},
                        {"fallbackLabel", "Plan"}}),
          Json::array());
    }
    JsonArray runs;
    const int pieces = 1 + pick(4);
    for (int piece = 0; piece < pieces; ++piece)
      runs.push_back(textRun(kPieces[pick(int(std::size(kPieces)))]));
    if (pick(3) == 0) {
      // A target block is drawn from 0 to 2, but a document may have just one block, so some
      // references point at block ids that do not exist.
      const int target = pick(documents);
      const bool toBlock = pick(2) == 0;
      // At most one reference per block, so document and block number are enough to make its id
      // unique.
      runs.push_back(
          testkit::referenceRun({.id = numberedId(40000 + document * 10 + block),
                                 .targetId = toBlock ? readBlockId(target, pick(3)) : readId(target),
                                 .targetKind = toBlock ? "block" : "document"}));
    }
    return blockWithRuns(id, "paragraph", Json::object(), Json(std::move(runs)));
  }

  Json randomDocument(int document, int documents) {
    static const char* const kTitles[] = {"Alpha", "alpha", "Beta", "Gamma", "", "Ärger", "zeta"};
    static const char* const kTags[] = {"rot", "Grün", "blau"};
    // With 20 documents and three times, at least seven share one, so ordering by change time
    // alone cannot decide.
    static const char* const kTimes[] = {"2026-02-01T00:00:00.000Z", "2026-02-02T00:00:00.000Z",
                                         "2026-02-03T00:00:00.000Z"};
    std::vector<Json> blocks;
    const int count = 1 + pick(3);
    for (int block = 0; block < count; ++block)
      blocks.push_back(randomBlock(document, block, documents));
    std::vector<std::string> tags;
    // Every tag is drawn on its own, giving zero to three tags in table order.
    for (const char* tag : kTags)
      if (pick(2) == 0) tags.push_back(tag);
    return readDocumentState(readId(document), blocks, kTitles[pick(int(std::size(kTitles)))], tags,
                             kTimes[pick(int(std::size(kTimes)))]);
  }

  std::mt19937 random_;
  IndexedVault vault_;
};

// --- Plain rows -------------------------------------------------------------------------------

// Every row of a query, each column as text (NULL as "").
inline std::vector<std::vector<std::string>> plainRows(db::Connection& connection, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  // The SQL runs as given, with nothing bound; rows have a dependable order only if it has an
  // ORDER BY.
  db::Statement statement = connection.prepare(sql);
  while (statement.step()) {
    std::vector<std::string> row;
    for (int column = 0; column < statement.columnCount(); ++column)
      row.push_back(statement.isNull(column) ? "" : statement.text(column));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vardle::read_queries_test
