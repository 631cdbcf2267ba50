#pragma once

// Searches as query trees, and their compilation into SQL conditions over the
// index tables.
//
// A tree is the one form that every producer of a search shares: the typed
// search syntax (search_syntax.h), the global search's facets and saved views
// (saved_search_view.h, where the tree's JSON is a stored format that other
// replicas write too). Its nodes are groups (all / any), one free text and
// filters (field, operator, JSON value). Nodes are immutable values; copies
// share their children.
//
// `compileQuery` checks every field, operator and value of a tree and gives
// the free text and a tree of `SearchFilter`s, each of which writes one SQL
// condition with positional text parameters. Nothing of a tree reaches SQL
// but as a bound parameter: fields and operators only select code paths and
// are refused when unknown, and the owner expression a condition is written
// for must be a plain column reference of the caller's.
//
// Failures are vardle::FormatError with fixed English texts (named at each
// operation); nothing is partly read or compiled.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/json.h"

namespace vardle::search_query {

enum class SearchGroupMode { all, any };

class QueryNode;

struct QueryGroup {
  SearchGroupMode mode = SearchGroupMode::all;
  std::vector<QueryNode> children;
  friend bool operator==(const QueryGroup&, const QueryGroup&);
};

struct QueryText {
  std::string text;
  // False asks for literal matching only (the compiled search's
  // `literalOnly`).
  bool expanded = false;
  friend bool operator==(const QueryText&, const QueryText&) = default;
};

struct QueryFilter {
  std::string field;
  std::string op;  // the node's "operator"
  Json value;      // any JSON value, null included
  friend bool operator==(const QueryFilter&, const QueryFilter&) = default;
};

class QueryNode {
 public:
  QueryNode(QueryGroup group);
  QueryNode(QueryText text);
  QueryNode(QueryFilter filter);

  const QueryGroup* group() const noexcept;
  const QueryText* text() const noexcept;
  const QueryFilter* filter() const noexcept;

  // Reads one node and, for a group, all below it. FormatError: "Query node
  // must be an object", "Query group needs children", "Query text must be a
  // string", "Query filter needs field and operator", "Unknown query node".
  // Keys other than the node's own are ignored.
  static QueryNode fromJson(const Json& value);

  // {"kind": "all"|"any", "children": [...]}, {"kind": "text", "text": …,
  // "mode": "expanded"|"literal"}, {"kind": "filter", "field": …,
  // "operator": …, "value": …}, keys in this order.
  Json toJson() const;

  friend bool operator==(const QueryNode& a, const QueryNode& b);

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
};

// --- Compiled filters --------------------------------------------------------

// SQL text and its parameters, in order; every parameter is bound as text.
struct SqlCondition {
  std::string sql;
  std::vector<std::string> parameters;
};

class SearchFilter {
 public:
  virtual ~SearchFilter() = default;
  // The condition for the row whose id is `owner`, a column reference such
  // as "d.document_id" (lower-case letters, digits and underscores, an alias
  // other than "f" and "m", which the conditions use themselves). Throws
  // vardle::ArgumentError "Unsupported owner expression" for anything else.
  SqlCondition compile(std::string_view owner) const;

 protected:
  virtual void write(std::string_view owner, SqlCondition& out) const = 0;
  friend class SearchFilterGroup;
};

using SearchFilterPtr = std::shared_ptr<const SearchFilter>;

class SearchFilterGroup final : public SearchFilter {
 public:
  SearchFilterGroup(SearchGroupMode mode, std::vector<SearchFilterPtr> filters);
  SearchGroupMode mode() const noexcept { return mode_; }
  const std::vector<SearchFilterPtr>& filters() const noexcept { return filters_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  SearchGroupMode mode_;
  std::vector<SearchFilterPtr> filters_;
};

enum class SearchCollectionKind { project, topic };
std::string_view collectionKindName(SearchCollectionKind kind) noexcept;

class SearchMembership final : public SearchFilter {
 public:
  SearchMembership(SearchCollectionKind kind, std::string collectionId);
  SearchCollectionKind kind() const noexcept { return kind_; }
  const std::string& collectionId() const noexcept { return collectionId_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  SearchCollectionKind kind_;
  std::string collectionId_;
};

class SearchMemberships final : public SearchFilter {
 public:
  SearchMemberships(SearchCollectionKind kind, std::vector<std::string> collectionIds);
  SearchCollectionKind kind() const noexcept { return kind_; }
  const std::vector<std::string>& collectionIds() const noexcept { return collectionIds_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  SearchCollectionKind kind_;
  std::vector<std::string> collectionIds_;
};

// FormatError "Document type is empty" for no types or an empty one.
class SearchDocumentTypes final : public SearchFilter {
 public:
  explicit SearchDocumentTypes(std::vector<std::string> types);
  const std::vector<std::string>& types() const noexcept { return types_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  std::vector<std::string> types_;
};

// The tags are lower-cased. FormatError "Tag is empty" for no tags or an
// empty one.
class SearchTags final : public SearchFilter {
 public:
  explicit SearchTags(std::vector<std::string> tags);
  const std::vector<std::string>& tags() const noexcept { return tags_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  std::vector<std::string> tags_;
};

// FormatError "Person is empty" for no ids or an empty one.
class SearchPeople final : public SearchFilter {
 public:
  SearchPeople(std::vector<std::string> personIds, std::optional<std::string> relation);
  const std::vector<std::string>& personIds() const noexcept { return personIds_; }
  const std::optional<std::string>& relation() const noexcept { return relation_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  std::vector<std::string> personIds_;
  std::optional<std::string> relation_;
};

// Bounds are day texts compared as text against the stored column.
// FormatError "Unknown date column" for a column other than "updated_at",
// "created_at" and "event_start".
class SearchDateRange final : public SearchFilter {
 public:
  SearchDateRange(std::string column, std::optional<std::string> lowerInclusive,
                  std::optional<std::string> upperExclusive, bool missing = false);
  const std::string& column() const noexcept { return column_; }
  const std::optional<std::string>& lowerInclusive() const noexcept { return lowerInclusive_; }
  const std::optional<std::string>& upperExclusive() const noexcept { return upperExclusive_; }
  bool missing() const noexcept { return missing_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  std::string column_;
  std::optional<std::string> lowerInclusive_;
  std::optional<std::string> upperExclusive_;
  bool missing_;
};

// A document passes when one of its tasks meets every given part.
class SearchTaskCondition final : public SearchFilter {
 public:
  // FormatError "Unknown task status" for a status outside "todo",
  // "in_progress", "blocked", "done", "cancelled"; "Task condition is empty"
  // when nothing is given.
  SearchTaskCondition(std::vector<std::string> statuses, std::optional<std::string> dueFrom,
                      std::optional<std::string> dueUntil, std::optional<bool> hasDue,
                      std::optional<std::string> assigneeId);

  // From a "task" filter node. FormatError: "Task filter needs operator
  // contains", "Unknown task condition <key>", the date texts, "dueBetween
  // needs [from, to]", "Due range is empty", "hasDue must be true or false",
  // "assigneeId must be text", "Filter value must be text or a list of text"
  // (for "status"), and the constructor's.
  static std::shared_ptr<const SearchTaskCondition> fromJson(std::string_view op, const Json& value);

  const std::vector<std::string>& statuses() const noexcept { return statuses_; }
  const std::optional<std::string>& dueFrom() const noexcept { return dueFrom_; }
  const std::optional<std::string>& dueUntil() const noexcept { return dueUntil_; }
  const std::optional<bool>& hasDue() const noexcept { return hasDue_; }
  const std::optional<std::string>& assigneeId() const noexcept { return assigneeId_; }

 private:
  void write(std::string_view owner, SqlCondition& out) const override;
  std::vector<std::string> statuses_;
  std::optional<std::string> dueFrom_;
  std::optional<std::string> dueUntil_;
  std::optional<bool> hasDue_;
  std::optional<std::string> assigneeId_;
};

// --- Compiling a tree ----------------------------------------------------------

struct CompiledSearch {
  std::string text;
  SearchFilterPtr filter;  // none, the one filter, or an `all` group of several
  bool literalOnly = true;
  bool includeArchived = false;
};

// FormatError: "Query root must be an AND group", "includeArchived needs
// true or false", "Only one text condition is supported", "Text is only
// allowed at the top level", "Operator <op> is not supported for <field>",
// "Unknown filter field <field>", "Filter value must be text or a list of
// text", "Date must look like 2026-12-31", "Date does not exist", "between
// needs [from, to]", "Date range ends before it starts", and the filters'.
CompiledSearch compileQuery(const QueryGroup& root);

// Day texts: four digits, two, two, joined by hyphens, naming a calendar
// day. FormatError "Date must look like 2026-12-31" or "Date does not
// exist"; `nextDay` gives the calendar day after a valid day.
std::string checkedDay(const Json& value);
std::string nextDay(std::string_view day);

}  // namespace vardle::search_query
