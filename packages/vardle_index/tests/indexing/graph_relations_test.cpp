#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "index_test_support.h"
#include "vardle_index/graph_relations.h"

namespace vardle::index_rows_test {
namespace {

using Relation = std::tuple<int, std::string, std::string>;

struct RelationsIndex {
  index_test::FreshIndex fresh;

  RelationsIndex() {
    db::Connection& connection = fresh.index.connection();
    connection.execute(
        "INSERT INTO indexed_references (source_document_id, source_block_id, reference_id, target_id, "
        "target_kind, "
        "source_excerpt) VALUES ('a', 'a1', 'r1', 'b', 'document', ''), ('c', 'c1', 'r2', 'a', 'document', "
        "''),"
        "('c', 'c2', 'r3', 'x', 'document', '');"
        "INSERT INTO indexed_document_people (document_id, person_id, relation) VALUES ('a', 'p1', "
        "'participant'),"
        "('a', 'p2', 'participant'), ('a', 'p2', 'assignee'), ('c', 'p3', 'mentioned');"
        "INSERT INTO indexed_mentions (document_id, block_id, term_id, alias_id, start_offset, end_offset, "
        "ambiguous, "
        "ignored, source_excerpt, state_hash, revision_hash) VALUES ('a', 'a1', 't1', 't1', 0, 3, 0, 0, '', "
        "'s', 'r'),"
        "('a', 'a1', 't2', 't2', 4, 6, 0, 1, '', 's', 'r');"
        "INSERT INTO indexed_web_links (document_id, site) VALUES ('a', 'example.org');");
  }

  std::vector<Relation> all() {
    std::vector<Relation> seen;
    const std::int64_t count = graph_relations::readGraphRelations(
        fresh.file, [&](int kind, const std::string& source, const std::string& target) {
          seen.emplace_back(kind, source, target);
        });
    EXPECT_EQ(count, static_cast<std::int64_t>(seen.size()));
    return seen;
  }

  std::vector<Relation> of(const std::vector<std::string>& ids, bool alsoIncoming) {
    std::vector<Relation> seen;
    const std::int64_t count = graph_relations::readGraphRelationsOf(
        fresh.file, ids,
        [&](int kind, const std::string& source, const std::string& target) {
          seen.emplace_back(kind, source, target);
        },
        alsoIncoming);
    EXPECT_EQ(count, static_cast<std::int64_t>(seen.size()));
    return seen;
  }
};

TEST(GraphRelations, AllRelationsComeKindByKind) {
  RelationsIndex index;
  EXPECT_EQ(index.all(), (std::vector<Relation>{{0, "a", "b"},
                                                {0, "c", "a"},
                                                {0, "c", "x"},
                                                {1, "a", "p2"},
                                                {1, "c", "p3"},
                                                {2, "a", "t1"},
                                                {3, "a", "web:example.org"}}));
}

TEST(GraphRelations, RelationsOfIdsReportIncomingOnceWithTheFlag) {
  RelationsIndex index;
  EXPECT_EQ(
      index.of({"a"}, false),
      (std::vector<Relation>{{0, "a", "b"}, {1, "a", "p2"}, {2, "a", "t1"}, {3, "a", "web:example.org"}}));
  // a -> b between two of the ids comes once, as outgoing; c -> a once, as incoming.
  EXPECT_EQ(index.of({"a", "b"}, true),
            (std::vector<Relation>{
                {0, "a", "b"}, {1, "a", "p2"}, {2, "a", "t1"}, {3, "a", "web:example.org"}, {0, "c", "a"}}));
  EXPECT_EQ(index.of({"p3", "t1"}, true), (std::vector<Relation>{{1, "c", "p3"}, {2, "a", "t1"}}));
}

TEST(GraphRelations, ManyIdsAreBoundInChunks) {
  RelationsIndex index;
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i)
    ids.push_back("none-" + std::to_string(i));
  ids.push_back("c");
  EXPECT_EQ(index.of(ids, false), (std::vector<Relation>{{0, "c", "a"}, {0, "c", "x"}, {1, "c", "p3"}}));
}

TEST(GraphRelations, MissingFileOrNoIdsReportNothing) {
  index_test::FreshIndex fresh;
  int calls = 0;
  const auto count = [&](int, const std::string&, const std::string&) { ++calls; };
  EXPECT_EQ(graph_relations::readGraphRelations(fresh.scratch / "missing.sqlite", count), 0);
  EXPECT_EQ(graph_relations::readGraphRelationsOf(fresh.scratch / "missing.sqlite", {"a"}, count, true), 0);
  // No file is opened for an empty list, not even a damaged one.
  index_test::writeBytes(fresh.scratch / "damaged.sqlite", "not a database at all, just text");
  EXPECT_EQ(graph_relations::readGraphRelationsOf(fresh.scratch / "damaged.sqlite", {}, count, true), 0);
  EXPECT_THROW(graph_relations::readGraphRelations(fresh.scratch / "damaged.sqlite", count), db::SqliteError);
  EXPECT_EQ(calls, 0);
}

TEST(GraphRelations, FailingCallbackEndsTheReadAfterWhatWasReported) {
  RelationsIndex index;
  int calls = 0;
  EXPECT_THROW(graph_relations::readGraphRelations(index.fresh.file,
                                                   [&](int, const std::string&, const std::string&) {
                                                     if (++calls == 2) throw std::runtime_error("graph full");
                                                   }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  // The file is closed again: a writer can take it at once.
  index.fresh.index.connection().execute("BEGIN EXCLUSIVE; COMMIT");
}

TEST(WebSiteOf, HostsPortsAndEverythingElse) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"https://WWW.Example.ORG./pfad?x=1#y", "example.org"},
      {"  http://example.org  ", "example.org"},
      {"https://example.org:443/", "example.org"},
      {"http://example.org:80", "example.org"},
      {"https://example.org:8443/a", "example.org:8443"},
      {"http://example.org:443", "example.org:443"},
      {"HTTPS://user:pass@Host.example/", "host.example"},
      {"https://a@b@evil.example/", "evil.example"},
      {"http://[2001:DB8::1]:8080/", "[2001:db8::1]:8080"},
      {"http://[::1]/", "[::1]"},
      {"http://[::1/", std::nullopt},
      {"https://www./", "www"},
      {"https://www.", "www"},
      {"https://ex%41mple.org/", "example.org"},
      {"https://ex%4mple.org/", std::nullopt},
      {"https://ex%2Fample.org/", std::nullopt},
      {"https://example.org:99999/", std::nullopt},
      {"https://example.org:8x/", std::nullopt},
      {"https://example.org:/", "example.org"},
      {"https:///pfad", std::nullopt},
      {"https://", std::nullopt},
      {"mailto:eva@example.org", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://example.org/", std::nullopt},
      {"/relative/path", std::nullopt},
      {"example.org", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.org/", std::nullopt},
  };
  for (const auto& [address, site] : cases)
    EXPECT_EQ(graph_relations::webSiteOf(std::string_view(address)), site) << address;
  EXPECT_EQ(graph_relations::webSiteOf(Json(5)), std::nullopt);
  EXPECT_EQ(graph_relations::webSiteOf(Json()), std::nullopt);
  EXPECT_EQ(graph_relations::webSiteOf(Json("https://example.org")), "example.org");
}

}  // namespace
}  // namespace vardle::index_rows_test
