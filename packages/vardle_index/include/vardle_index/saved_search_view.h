#pragma once

// A search kept as a named view: the data of a vault object of kind
// "saved_view" (name, query tree, sort keys, columns). Views come from other
// replicas too; reading one also proves that its query still compiles, so a
// view the index can no longer run is refused whole and its object left as
// it is.

#include <string>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"
#include "vardle_index/search_query.h"

namespace vardle::search_query {

struct SavedViewSortKey {
  std::string field;
  std::string direction;
  friend bool operator==(const SavedViewSortKey&, const SavedViewSortKey&) = default;
};

class SavedSearchView {
 public:
  SavedSearchView(std::string name, QueryGroup query, std::vector<SavedViewSortKey> sort,
                  std::vector<std::string> columns);

  // FormatError: the query's reading errors, "Unsupported saved search
  // query" for a query that is not a group, "Saved view name must be text",
  // "Saved view sort key needs field and direction" for a sort element that
  // is not an object of two texts, "Saved view columns must be text", and
  // the compiler's errors. A "sort" or "columns" that is not an array reads
  // as an empty list.
  static SavedSearchView fromVaultData(const Json& data);

  // {"name", "query", "sort": [{"field", "direction"}…], "columns": […]},
  // keys in this order.
  Json toVaultData() const;

  // The text of the first text node among the root's children, or "".
  std::string text() const;

  const std::string& name() const noexcept { return name_; }
  const QueryGroup& query() const noexcept { return query_; }
  const std::vector<SavedViewSortKey>& sort() const noexcept { return sort_; }
  const std::vector<std::string>& columns() const noexcept { return columns_; }

  friend bool operator==(const SavedSearchView&, const SavedSearchView&) = default;

 private:
  std::string name_;
  QueryGroup query_;
  std::vector<SavedViewSortKey> sort_;
  std::vector<std::string> columns_;
};

}  // namespace vardle::search_query
