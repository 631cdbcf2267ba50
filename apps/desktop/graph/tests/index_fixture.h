/*
 * Gives graph tests a temporary SQLite file to fill with relation rows and the callbacks that turn
 * those rows into relations. Writes go through short-lived connections that are closed before the
 * call returns, so a reader that opens the file afterwards finds the rows. The callbacks take the
 * file path as an argument and hold nothing of the fixture, which lets a test point them at a path
 * that does not exist. Relation numbers 0 to 3 tie the parts together: they index the query arrays
 * and are handed to the receiver with each row.
 */
#pragma once

// A search index file with the graph relation tables of the real schema,
// and a relation reader over it with the queries the index's graph
// relation reader runs. Tests write rows, then read edges through it.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop_graph/index_edges.h"
#include "vardle_index/db/sqlite.h"
#include "vardle_index/index_schema.h"

namespace qavro::graph::testing {

// Owns its file: the constructor creates it and the destructor deletes it, so paths taken from
// path() are of use just while the fixture lives.
class IndexFixture {
 public:
  // The process id keeps test processes running side by side apart, the name keeps fixtures within
  // one process apart. Two live fixtures with the same name would delete each other's file.
  explicit IndexFixture(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              ("qavro-graph-" + name + "-" + std::to_string(::getpid()))) {
    // A file left by an earlier run with the same process id would make the table creation below
    // fail or bring old rows along.
    std::filesystem::remove(path_);
    namespace schema = vardle::search_index::schema;
    vardle::db::Connection db(path_, vardle::db::OpenMode::createIfMissing);
    for (const auto* entity : {&schema::indexedReferences(), &schema::indexedDocumentPeople(),
                               &schema::indexedMentions(), &schema::indexedWebLinks()})
      db.execute(entity->createStatement());
  }
  ~IndexFixture() { std::filesystem::remove(path_); }

  const std::filesystem::path& path() const { return path_; }

  void reference(const std::string& source, const std::string& target) {
    insert("indexed_references", {{"source_document_id", source}, {"target_id", target}});
  }
  // The default relation passes the reader's filter, while "participant" rows are stored but left
  // out by the queries.
  void person(const std::string& document, const std::string& person,
              const std::string& relation = "mentioned") {
    insert("indexed_document_people",
           {{"document_id", document}, {"person_id", person}, {"relation", relation}});
  }
  // The flag travels as text like the other values; insert() turns it into a number if the column
  // is an integer one.
  void mention(const std::string& document, const std::string& term, bool ignored = false) {
    insert("indexed_mentions",
           {{"document_id", document}, {"term_id", term}, {"ignored", ignored ? "1" : "0"}});
  }
  void webLink(const std::string& document, const std::string& site) {
    insert("indexed_web_links", {{"document_id", document}, {"site", site}});
  }
  // Deletes the rows that start at the document. Rows of other documents that point at it stay, so
  // its incoming relations survive.
  void clear(const std::string& document) {
    vardle::db::Connection db(path_, vardle::db::OpenMode::existing);
    db.prepare("DELETE FROM indexed_references WHERE source_document_id = ?1").bind(1, document).run();
    db.prepare("DELETE FROM indexed_document_people WHERE document_id = ?1").bind(1, document).run();
    db.prepare("DELETE FROM indexed_mentions WHERE document_id = ?1").bind(1, document).run();
    db.prepare("DELETE FROM indexed_web_links WHERE document_id = ?1").bind(1, document).run();
  }

  // Builds the two callbacks: readAll for a full read, readOf for the rows of given ids,
  // optionally with the rows that point at them.
  static IndexRelations relations() {
    IndexRelations relations;
    // Delivers rows grouped by relation number, in rising order. A missing file counts as an index
    // without rows, not as an error.
    relations.readAll = [](const std::filesystem::path& file, const RelationCallback& deliver) {
      if (!std::filesystem::exists(file)) return;
      vardle::db::Connection db(file, vardle::db::OpenMode::readOnly);
      for (int kind = 0; kind < 4; ++kind) {
        auto statement = db.prepare(kOutgoing[kind]);
        while (statement.step())
          deliver(kind, statement.text(0), statement.text(1));
      }
    };
    relations.readOf = [](const std::filesystem::path& file, const std::vector<std::string>& ids,
                          const RelationCallback& deliver, bool targets) {
      // The check for an empty list also saves opening the database when there is nothing to ask
      // for.
      if (ids.empty() || !std::filesystem::exists(file)) return;
      vardle::db::Connection db(file, vardle::db::OpenMode::readOnly);
      // Holds the ids whose outgoing rows the first pass delivers, so the incoming pass can leave
      // those rows out. It stays empty when incoming rows are not wanted.
      const std::set<std::string> skip =
          targets ? std::set<std::string>(ids.begin(), ids.end()) : std::set<std::string>();
      const auto read = [&](int kind, const char* sql, bool byTarget) {
        // SQLite limits the number of parameters of a statement, so long lists are split: 900 ids
        // give batches of 400, 400 and 100.
        for (std::size_t first = 0; first < ids.size(); first += 400) {
          const std::size_t last = std::min(ids.size(), first + 400);
          std::string marks;
          for (std::size_t i = first; i < last; ++i)
            marks += i == first ? "?" : ",?";
          // Replaces the placeholder by one mark per id, so three ids turn it into (?,?,?). A
          // query without the exact text "(?)" would make replace() throw, as find() then returns
          // npos.
          std::string query(sql);
          query.replace(query.find("(?)"), 3, "(" + marks + ")");
          auto statement = db.prepare(query);
          // SQLite numbers parameters from 1, and the count starts anew in each batch: ids[400] is
          // parameter 1 of the second one.
          for (std::size_t i = first; i < last; ++i)
            statement.bind(int(i - first + 1), ids[i]);
          while (statement.step()) {
            // With "n" and "m" both listed, a row from "n" to "m" was delivered as outgoing from
            // "n"; delivering it here again would double the edge.
            if (byTarget && skip.contains(statement.text(0))) continue;
            deliver(kind, statement.text(0), statement.text(1));
          }
        }
      };
      for (int kind = 0; kind < 4; ++kind)
        read(kind, kOutgoingOf[kind], false);
      // Stops at 3 because web links have no incoming query.
      if (targets)
        for (int kind = 0; kind < 3; ++kind)
          read(kind, kIncoming[kind], true);
    };
    return relations;
  }

 private:
  // The position is the relation number given to the receiver, so the three arrays must keep the
  // same order: references, people, mentions, web links. The "web:" prefix makes a site name into
  // an id that differs from the plain ids.
  static constexpr const char* kOutgoing[4] = {
      "SELECT source_document_id, target_id FROM indexed_references",
      "SELECT document_id, person_id FROM indexed_document_people WHERE relation <> 'participant'",
      "SELECT document_id, term_id FROM indexed_mentions WHERE ignored = 0",
      "SELECT document_id, 'web:' || site FROM indexed_web_links"};
  // The same filters as in the full read; if they differed, a patch would bring in edges that a
  // full read leaves out.
  static constexpr const char* kOutgoingOf[4] = {
      "SELECT source_document_id, target_id FROM indexed_references WHERE source_document_id IN (?)",
      ("SELECT document_id, person_id FROM indexed_document_people WHERE document_id IN (?) AND relation <> "
       "'participant'"),
      "SELECT document_id, term_id FROM indexed_mentions WHERE document_id IN (?) AND ignored = 0",
      "SELECT document_id, 'web:' || site FROM indexed_web_links WHERE document_id IN (?)"};
  static constexpr const char* kIncoming[3] = {
      "SELECT source_document_id, target_id FROM indexed_references WHERE target_id IN (?)",
      ("SELECT document_id, person_id FROM indexed_document_people WHERE person_id IN (?) AND relation <> "
       "'participant'"),
      "SELECT document_id, term_id FROM indexed_mentions WHERE term_id IN (?) AND ignored = 0"};

  // Fills every column of the table: the given values, else 0 or a text of
  // its own (so that unique keys over other columns never clash).
  void insert(const std::string& table, const std::map<std::string, std::string>& values) {
    // Walks the columns of the schema rather than the given values, so a new column gets a filler
    // without a change here. A key that names no column is dropped silently.
    const auto& entity = vardle::search_index::schemaEntity(table);
    std::string names, marks;
    std::vector<std::string> row;
    for (const auto& column : entity.columns) {
      names += (names.empty() ? "" : ", ") + std::string(column.name);
      marks += marks.empty() ? "?" : ", ?";
      const auto given = values.find(std::string(column.name));
      // Fillers read "f1", "f2" and so on. Integer columns get 0 instead, so the counter moves on
      // for text alone.
      row.push_back(given != values.end()      ? given->second
                    : column.type == "INTEGER" ? "0"
                                               : "f" + std::to_string(++rows_));
    }
    vardle::db::Connection db(path_, vardle::db::OpenMode::existing);
    auto statement = db.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Binds with the column's own type, so that a filter such as ignored = 0 compares numbers. A
      // value given for an integer column must be numeric text, otherwise stoll throws.
      if (entity.columns[i].type == "INTEGER")
        statement.bind(int(i + 1), std::int64_t(std::stoll(row[i])));
      else
        statement.bind(int(i + 1), row[i]);
    }
    statement.run();
  }

  std::filesystem::path path_;
  // Counts the filler texts handed out, not the rows, and runs on across the tables.
  int rows_ = 0;
};

}  // namespace qavro::graph::testing
