#include <gtest/gtest.h>

#include "indexed_vault.h"
#include "vardle_index/entity_rows.h"

namespace vardle::index_rows_test {
namespace {

using testkit::idArray;
using testkit::numberedId;

std::string entityRowsId(int n) { return numberedId(7000 + n); }

Json personAggregate(const std::string& id, const std::string& name, Json role, Json team, Json email,
                     Json extensions = Json::object()) {
  return testkit::aggregateEnvelope(id, "person",
                                    Json::object({{"name", name},
                                                  {"role", std::move(role)},
                                                  {"team", std::move(team)},
                                                  {"email", std::move(email)},
                                                  {"descriptionDocumentId", nullptr},
                                                  {"archived", false}}),
                                    std::move(extensions));
}

Json collectionAggregate(const std::string& id, const std::string& kind, const std::string& name,
                         bool archived) {
  return testkit::aggregateEnvelope(
      id, kind, Json::object({{"name", name}, {"description", ""}, {"archived", archived}}));
}

TEST(EntityRows, FieldTokensStartAtEveryWord) {
  const std::vector<search_index::FieldToken> tokens = search_index::fieldTokens("Head of Sales");
  EXPECT_EQ(tokens,
            (std::vector<search_index::FieldToken>{{0, "head of sales"}, {5, "of sales"}, {8, "sales"}}));
  EXPECT_EQ(search_index::fieldTokens("eva.muster@example.org"),
            (std::vector<search_index::FieldToken>{
                {0, "eva.muster@example.org"}, {4, "muster@example.org"}, {11, "example.org"}, {19, "org"}}));
  // Offsets count UTF-16 units: the emoji takes two.
  EXPECT_EQ(search_index::fieldTokens("\xF0\x9F\x98\x80 Ärger"),
            (std::vector<search_index::FieldToken>{{0, "\xF0\x9F\x98\x80 ärger"}, {3, "ärger"}}));
  EXPECT_EQ(search_index::fieldTokens("(Lead)"),
            (std::vector<search_index::FieldToken>{{0, "(lead)"}, {1, "lead)"}}));
}

TEST(EntityRows, PersonFieldsAreTrimmedOrderedAndCompanyComesLast) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  const std::string person = entityRowsId(1);
  search_index::indexEntity(
      connection, person,
      personAggregate(person, "Eva Muster", " Head of Sales ", "   ", "eva@example.org",
                      Json::object({{"qavro.person", Json::object({{"company", " Acme "}})}})));
  EXPECT_EQ(queryRows(connection, "SELECT kind, name, name_key, archived FROM indexed_entities"),
            (std::vector<std::string>{"person|Eva Muster|eva muster|0"}));
  const std::vector<std::string> fields =
      queryRows(connection, "SELECT field, value, token_key, start_offset FROM indexed_entity_fields");
  EXPECT_EQ(fields,
            (std::vector<std::string>{"company|Acme|acme|0", "email|eva@example.org|eva@example.org|0",
                                      "email|eva@example.org|example.org|4", "email|eva@example.org|org|12",
                                      "role|Head of Sales|head of sales|0", "role|Head of Sales|of sales|5",
                                      "role|Head of Sales|sales|8"}));
  const auto ordered = search_index::entitySearchFields(
      personAggregate(person, "Eva", "Chefin", nullptr, "e@x.de",
                      Json::object({{"qavro.person", Json::object({{"company", "Acme"}})}})));
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].field, "email");
  EXPECT_EQ(ordered[1].field, "role");
  EXPECT_EQ(ordered[2].field, "company");
}

TEST(EntityRows, CollectionsHaveNoFieldRowsAndKeepTheirArchivedFlag) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  search_index::indexEntity(connection, entityRowsId(2),
                            collectionAggregate(entityRowsId(2), "project", "Alt", true));
  search_index::indexEntity(connection, entityRowsId(3),
                            collectionAggregate(entityRowsId(3), "topic", "Thema", false));
  EXPECT_EQ(queryRows(connection, "SELECT kind, name, archived FROM indexed_entities"),
            (std::vector<std::string>{"project|Alt|1", "topic|Thema|0"}));
  EXPECT_EQ(connection.queryInteger("SELECT count(*) FROM indexed_entity_fields"), 0);
  EXPECT_TRUE(
      search_index::entitySearchFields(collectionAggregate(entityRowsId(2), "project", "Alt", true)).empty());
}

TEST(EntityRows, TermRowsHoldTheNameAndEachAliasWithItsPolicy) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  const std::string term = entityRowsId(4);
  const Json aggregate = testkit::aggregateEnvelope(
      term, "term",
      Json::object(
          {{"name", "Zebra"},
           {"description", ""},
           {"definitionDocumentId", nullptr},
           {"scope", Json::object({{"projectIds", idArray({entityRowsId(20)})},
                                   {"topicIds", idArray({entityRowsId(21)})}})},
           {"aliases",
            Json::array(
                {Json::object({{"id", entityRowsId(5)}, {"text", "ZB"}, {"matchPolicy", "exact"}}),
                 Json::object({{"id", entityRowsId(6)}, {"text", "Zebras"}, {"matchPolicy", "folded"}})})}}));
  search_index::indexTerm(connection, term, aggregate);
  EXPECT_EQ(
      queryRows(connection,
                "SELECT alias_id, term_name, alias_text, alias_key, match_policy FROM indexed_terms"),
      (std::vector<std::string>{term + "|Zebra|Zebra|zebra|folded", entityRowsId(5) + "|Zebra|ZB|zb|exact",
                                entityRowsId(6) + "|Zebra|Zebras|zebras|folded"}));
  EXPECT_EQ(
      queryRows(connection, "SELECT owner_id, collection_kind, collection_id FROM indexed_memberships"),
      (std::vector<std::string>{term + "|project|" + entityRowsId(20), term + "|topic|" + entityRowsId(21)}));
  // A second row under one alias id is a statement failure.
  EXPECT_THROW(search_index::indexTerm(connection, term, aggregate), db::SqliteError);
  EXPECT_THROW(search_index::indexTerm(connection, entityRowsId(9),
                                       testkit::withDataMember(aggregate, "aliases", Json("keine Liste"))),
               TypeError);
}

TEST(EntityRows, RedirectRowCopiesItsThreeFields) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  search_index::indexRedirect(
      connection, entityRowsId(7),
      testkit::aggregateEnvelope(
          entityRowsId(7), "link_redirect",
          Json::object({{"fromId", entityRowsId(8)}, {"toId", entityRowsId(9)}, {"reason", "merge"}})));
  EXPECT_EQ(
      queryRows(connection, "SELECT redirect_id, from_id, to_id, reason FROM indexed_redirects"),
      (std::vector<std::string>{entityRowsId(7) + "|" + entityRowsId(8) + "|" + entityRowsId(9) + "|merge"}));
}

TEST(EntityRows, NameVocabularyCountsEachTitleOrNameOncePerWord) {
  index_test::FreshIndex fresh;
  db::Connection& connection = fresh.index.connection();
  connection.execute(
      "INSERT INTO indexed_vocab (term, doc) VALUES ('plan', 10);"
      "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, state_hash, "
      "revision_hash) VALUES ('d1', 'v', 'Plan Plan B', 'plan plan b', 'note', 's', 'r'),"
      "('d2', 'v', 'Der Plan', 'der plan', 'note', 's', 'r');"
      "INSERT INTO indexed_entities (entity_id, kind, name, name_key) VALUES ('p1', 'person', 'Plan Über', "
      "'plan über')");
  search_index::addNameVocabulary(connection);
  EXPECT_EQ(queryRows(connection, "SELECT term, doc FROM indexed_vocab"),
            (std::vector<std::string>{"b|1", "der|1", "plan|13", "uber|1"}));
}

}  // namespace
}  // namespace vardle::index_rows_test
