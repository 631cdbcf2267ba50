/*
 * Writes the index rows of people and other named entities, terms and redirects, and adds the
 * words of names to the vocabulary. The index functions take one aggregate each, check its data
 * map, and throw TypeError when a needed text is missing. They open no savepoint, so undoing a
 * half-written object is up to the caller. addNameVocabulary reads titles and names back from the
 * tables, so it has to run after the documents and entities are in place.
 */
#include "vardle_index/entity_rows.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"
#include "vardle_index/document_rows.h"
#include "vardle_index/search_words.h"
#include "vardle_storage/people/person_details.h"

namespace vardle::search_index {
namespace {

const std::string& entityText(const Json& value, const char* what) {
  if (!value.isString()) throw TypeError(what);
  return value.asString();
}

// The result refers into the aggregate, which must outlive it.
const Json& entityData(const Json& aggregate) {
  if (!aggregate.isObject() || !aggregate["data"].isObject())
    throw TypeError("The object's data is not a map");
  return aggregate["data"];
}

}  // namespace

// Gives the extra searchable fields of a person. Other kinds and malformed aggregates give an
// empty list instead of an error, so indexEntity can call it for any entity.
std::vector<EntityField> entitySearchFields(const Json& aggregate) {
  std::vector<EntityField> fields;
  if (!aggregate.isObject() || aggregate["kind"] != Json("person") || !aggregate["data"].isObject())
    return fields;
  const Json& data = aggregate["data"];
  for (const char* name : {"email", "role", "team"}) {
    const Json& value = data[name];
    if (!value.isString()) continue;
    const std::string_view trimmed = text::trimmed(value.asString());
    // Values are stored trimmed, and one made of blanks alone is left out.
    if (!trimmed.empty()) fields.push_back({name, std::string(trimmed)});
  }
  if (const std::optional<std::string> company = person_details::personCompanyOf(aggregate))
    fields.push_back({"company", std::string(text::trimmed(*company))});
  return fields;
}

// Makes one token per word start, each running to the end of the value, so that a prefix test on
// the key can match from any word. With words split at the space, Anna Lee gives anna lee at 0 and
// lee at 5.
std::vector<FieldToken> fieldTokens(const std::string& value) {
  std::vector<FieldToken> tokens{{0, text::lowerCase(value)}};
  for (const WordSpan& word : searchWordSpans(value)) {
    // Word spans count bytes, but stored offsets count UTF-16 units. In Zoë Lee the second word
    // begins at byte 5 and is stored as 4, because ë takes two bytes and one unit.
    const auto start =
        static_cast<std::int64_t>(utf16::length(std::string_view(value).substr(0, word.begin)));
    if (start == 0) continue;  // only the first word can start at 0
    tokens.push_back({start, text::lowerCase(std::string_view(value).substr(word.begin))});
  }
  return tokens;
}

void indexEntity(db::Connection& connection, const std::string& entityId, const Json& aggregate) {
  const Json& data = entityData(aggregate);
  const std::string& name = entityText(data["name"], "An entity's name is not a text");
  db::Statement entity = connection.prepare(
      "INSERT INTO indexed_entities (entity_id, kind, name, name_key, archived) VALUES (?, ?, ?, ?, ?)");
  // Only a literal true marks an entity as archived; a missing or other value is stored as 0.
  entity
      .bindAll(entityId, entityText(aggregate["kind"], "An entity's kind is not a text"), name,
               text::lowerCase(name), std::int64_t(data["archived"] == Json(true) ? 1 : 0))
      .run();
  const std::vector<EntityField> fields = entitySearchFields(aggregate);
  if (fields.empty()) return;
  db::Statement insert = connection.prepare(
      "INSERT OR IGNORE INTO indexed_entity_fields (entity_id, field, value, token_key, start_offset) "
      "VALUES (?, ?, ?, ?, ?)");
  for (const EntityField& field : fields)
    for (const FieldToken& token : fieldTokens(field.value)) {
      insert.reset();
      insert.bindAll(entityId, field.field, field.value, token.key, token.start).run();
    }
}

// Indexes a term under its name and its aliases, which share one table, so a lookup by alias key
// also finds the name.
void indexTerm(db::Connection& connection, const std::string& termId, const Json& aggregate) {
  const Json& data = entityData(aggregate);
  addMemberships(connection, termId, data, /*term=*/true);
  const Json& aliases = data["aliases"];
  if (!aliases.isArray()) throw TypeError("A term's aliases are not a list");
  const std::string& name = entityText(data["name"], "A term's name is not a text");
  db::Statement insert = connection.prepare(
      "INSERT INTO indexed_terms (alias_id, term_id, term_name, alias_text, alias_key, match_policy) "
      "VALUES (?, ?, ?, ?, ?, ?)");
  // The name acts as an alias whose id is the term's own id, with the folded policy. Real aliases
  // bring their own id and policy.
  insert.bindAll(termId, termId, name, name, text::lowerCase(name), "folded").run();
  for (const Json& alias : aliases.asArray()) {
    if (!alias.isObject()) throw TypeError("A term's alias is not a map");
    const std::string& text = entityText(alias["text"], "An alias text is not a text");
    insert.reset();
    insert
        .bindAll(entityText(alias["id"], "An alias id is not a text"), termId, name, text,
                 text::lowerCase(text),
                 entityText(alias["matchPolicy"], "An alias's match policy is not a text"))
        .run();
  }
}

void indexRedirect(db::Connection& connection, const std::string& redirectId, const Json& aggregate) {
  const Json& data = entityData(aggregate);
  db::Statement insert = connection.prepare(
      "INSERT INTO indexed_redirects (redirect_id, from_id, to_id, reason) VALUES (?, ?, ?, ?)");
  insert
      .bindAll(redirectId, entityText(data["fromId"], "A redirect's source is not a text"),
               entityText(data["toId"], "A redirect's target is not a text"),
               entityText(data["reason"], "A redirect's reason is not a text"))
      .run();
}

// Adds, for each word, the number of titles and names that contain it. The upsert adds to what is
// stored: a word at 4 that occurs in 2 names becomes 6. A second run over the same rows would
// count them again.
void addNameVocabulary(db::Connection& connection) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::int64_t> counts;
  for (const char* sql :
       {"SELECT title AS name FROM indexed_documents", "SELECT name FROM indexed_entities"}) {
    db::Statement names = connection.prepare(sql);
    while (names.step()) {
      std::unordered_set<std::string> inThisName;
      for (std::string& word : foldSearchWords(names.text(0))) {
        // A word counts once per name, so plan plan review adds 1 to plan and 1 to review.
        if (!inThisName.insert(word).second) continue;
        auto [place, added] = counts.try_emplace(word, 0);
        // The map has no stable order, so first-seen order is kept apart and the inserts follow
        // it.
        if (added) order.push_back(word);
        ++place->second;
      }
    }
  }
  if (order.empty()) return;
  db::Statement insert = connection.prepare(
      "INSERT INTO indexed_vocab (term, doc) VALUES (?, ?) ON CONFLICT(term) DO UPDATE SET doc = doc + "
      "excluded.doc");
  db::inBatch(connection, [&] {
    for (const std::string& word : order) {
      insert.reset();
      insert.bindAll(word, counts.at(word)).run();
    }
  });
}

}  // namespace vardle::search_index
