#pragma once

// The rows of persons, projects, topics, terms and link redirects, and the
// words of titles and names added to the spelling vocabulary.
//
// - An entity (person, project, topic): one `indexed_entities` row (the
//   name, lower-cased as key, archived 1 or 0) and, for a person, one
//   `indexed_entity_fields` row per token of each searchable field ("email",
//   "role", "team", then "company" from the person extension), values
//   trimmed, blank ones left out.
// - A live term: its memberships (from `scope`), the row of its own name
//   (policy "folded") and one row per alias with its stored policy.
// - A live link redirect: one `indexed_redirects` row.
// - The name vocabulary: each distinct folded search word of every document
//   title and entity name raises that word's `doc` in `indexed_vocab` by one
//   per title or name.
//
// Failures: a name, alias text, scope or id list of another type fails with
// TypeError; statement failures (a second row with one alias id among them)
// propagate as db::SqliteError. Threads: the caller's.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/db/sqlite.h"

namespace vardle::search_index {

struct EntityField {
  std::string field;
  std::string value;
  friend bool operator==(const EntityField&, const EntityField&) = default;
};

struct FieldToken {
  std::int64_t start = 0;  // UTF-16 code units
  std::string key;
  friend bool operator==(const FieldToken&, const FieldToken&) = default;
};

// A person's searchable fields in order; empty for other kinds or a `data`
// that is not a map.
std::vector<EntityField> entitySearchFields(const Json& aggregate);

// (0, the value lower-cased), then for each word (a run of letters and
// digits) at a new offset (its offset, the value from there lower-cased).
std::vector<FieldToken> fieldTokens(const std::string& value);

void indexEntity(db::Connection& connection, const std::string& entityId, const Json& aggregate);
void indexTerm(db::Connection& connection, const std::string& termId, const Json& aggregate);
void indexRedirect(db::Connection& connection, const std::string& redirectId, const Json& aggregate);

// Run once `indexed_vocab` holds the full-text vocabulary.
void addNameVocabulary(db::Connection& connection);

}  // namespace vardle::search_index
