#pragma once

// What the global search asks the index: the query tree of the search
// field's text and the chosen filters, the names of the search syntax
// resolved to ids, and the user's text for a syntax error.
//
// The tree is one `all` group of, in this order: the text's nodes (its
// syntax parsed, or one text node) with the literal switch deciding every
// text node's expansion; the project and topic group with the filters' mode
// (one condition per id, or with nesting one `any` group per id over its
// whole subtree); the type, tag and person conditions; the modified range
// as two day texts; the task statuses; the archive switch; and the
// conditions of an applied view, unchanged. Ids are in ascending order of
// their UTF-16 code units.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_search/global_search_state.h"
#include "desktop_state/read_models.h"
#include "vardle_index/search_query.h"
#include "vardle_index/search_syntax.h"

namespace qavro::search::global_query {

using vardle::search_query::QueryGroup;
using vardle::search_syntax::NameResolver;
using vardle::search_syntax::SearchNameKind;
using vardle::search_syntax::SearchSyntaxError;

// The root group for the trimmed `text` and `filters`; `structure` gives
// the subtrees of nested facets. Throws SearchSyntaxError when the text's
// syntax cannot be read or a name does not resolve.
QueryGroup globalQueryTree(std::string_view text, const GlobalSearchFilters& filters,
                           const NameResolver& resolve, const state::read_models::EntityStructure& structure);

// A name of the search syntax and the id it stands for.
struct NameCandidate {
  std::string id;
  std::string label;
};

// The one candidate whose label or id equals the trimmed name, ignoring
// case; none when no candidate or several do.
std::optional<std::string> resolveName(std::string_view name, const std::vector<NameCandidate>& candidates);

// The built-in document types, then the custom ones not among them.
std::vector<std::string> documentTypeIds(const std::vector<std::string>& customTypeIds);

// The user's text of a syntax error (translated), with its value.
std::string syntaxErrorText(const SearchSyntaxError& error);

// A day of a modified range as the index stores days ("2026-03-09").
std::string dayText(const std::chrono::year_month_day& day);

}  // namespace qavro::search::global_query
