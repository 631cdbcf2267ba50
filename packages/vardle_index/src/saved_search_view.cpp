/*
 * Converts a saved search between its JSON form and an object with a name, a query group, sort
 * keys and column names. Reading checks the shape of the data and throws FormatError on a
 * mismatch, so a view is built only after all checks have passed.
 */
#include "vardle_index/saved_search_view.h"

#include "vardle_domain/errors.h"

namespace vardle::search_query {

SavedSearchView::SavedSearchView(std::string name, QueryGroup query, std::vector<SavedViewSortKey> sort,
                                 std::vector<std::string> columns)
    : name_(std::move(name)),
      query_(std::move(query)),
      sort_(std::move(sort)),
      columns_(std::move(columns)) {}

SavedSearchView SavedSearchView::fromVaultData(const Json& data) {
  if (!data.isObject()) throw FormatError("Saved view data must be an object");
  const QueryNode query = QueryNode::fromJson(data["query"]);
  // A node that parses but is not a group is refused, since a view stores a group at the top.
  if (query.group() == nullptr) throw FormatError("Unsupported saved search query");
  const Json& name = data["name"];
  if (!name.isString()) throw FormatError("Saved view name must be text");
  std::vector<SavedViewSortKey> sort;
  // Sort and columns are optional: a value that is not an array leaves the list empty, while a
  // wrong entry inside an array throws.
  if (const Json& stored = data["sort"]; stored.isArray()) {
    for (const Json& key : stored.asArray()) {
      if (!key.isObject() || !key["field"].isString() || !key["direction"].isString())
        throw FormatError("Saved view sort key needs field and direction");
      sort.push_back({key["field"].asString(), key["direction"].asString()});
    }
  }
  std::vector<std::string> columns;
  if (const Json& stored = data["columns"]; stored.isArray()) {
    for (const Json& column : stored.asArray()) {
      if (!column.isString()) throw FormatError("Saved view columns must be text");
      columns.push_back(column.asString());
    }
  }
  // The result is not used. If compiling throws, the exception leaves before a view exists.
  compileQuery(*query.group());
  return SavedSearchView(name.asString(), *query.group(), std::move(sort), std::move(columns));
}

Json SavedSearchView::toVaultData() const {
  JsonArray sort;
  for (const auto& key : sort_)
    sort.push_back(Json::object({{"field", key.field}, {"direction", key.direction}}));
  JsonArray columns(columns_.begin(), columns_.end());
  return Json::object({{"name", name_},
                       {"query", QueryNode(query_).toJson()},
                       {"sort", Json(std::move(sort))},
                       {"columns", Json(std::move(columns))}});
}

// Looks at the direct children only and returns the first text found; text in nested groups is not
// searched, and without a match the result is empty.
std::string SavedSearchView::text() const {
  for (const auto& child : query_.children)
    if (const auto* text = child.text()) return text->text;
  return {};
}

}  // namespace vardle::search_query
