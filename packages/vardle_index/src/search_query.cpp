/*
 * Turns a JSON search query into SQL conditions with bound parameters. QueryNode::fromJson builds
 * an immutable tree of groups, texts and filters; compileQuery takes the text and the archive
 * switch from the top level and turns the rest into SearchFilter objects. SearchFilter::compile
 * then checks the owner column, and each filter's write appends its SQL and parameters in step, so
 * the order of the question marks matches the parameter list. Malformed queries throw FormatError
 * along the way, and days are handled as fixed-width text.
 */
#include "vardle_index/search_query.h"

#include <array>
#include <variant>

#include "vardle_domain/errors.h"
#include "vardle_domain/text_case.h"

namespace vardle::search_query {

// --- Nodes ---------------------------------------------------------------------

struct QueryNode::Node {
  // A node holds exactly one of these kinds. Groups contain nodes again, which is why the value
  // sits behind a pointer.
  std::variant<QueryGroup, QueryText, QueryFilter> value;
};

// The node is const and shared, so copying a QueryNode copies a pointer and subtrees can be used
// in several trees.
QueryNode::QueryNode(QueryGroup group) : node_(std::make_shared<const Node>(Node{std::move(group)})) {}
QueryNode::QueryNode(QueryText text) : node_(std::make_shared<const Node>(Node{std::move(text)})) {}
QueryNode::QueryNode(QueryFilter filter) : node_(std::make_shared<const Node>(Node{std::move(filter)})) {}

// Exactly one of the three accessors returns non-null for a node. The pointer stays valid only
// while some QueryNode still shares it.
const QueryGroup* QueryNode::group() const noexcept { return std::get_if<QueryGroup>(&node_->value); }
const QueryText* QueryNode::text() const noexcept { return std::get_if<QueryText>(&node_->value); }
const QueryFilter* QueryNode::filter() const noexcept { return std::get_if<QueryFilter>(&node_->value); }

bool operator==(const QueryGroup& a, const QueryGroup& b) {
  return a.mode == b.mode && a.children == b.children;
}

bool operator==(const QueryNode& a, const QueryNode& b) {
  // Copies of one node are equal without a walk; otherwise the values are compared, down through
  // the children of groups.
  return a.node_ == b.node_ || a.node_->value == b.node_->value;
}

// Reads a node and, for groups, its children recursively. It checks only the shape: fields,
// operators and filter values are judged later by the compile functions.
QueryNode QueryNode::fromJson(const Json& value) {
  if (!value.isObject()) throw FormatError("Query node must be an object");
  const Json& kind = value["kind"];
  const std::string_view name = kind.isString() ? std::string_view(kind.asString()) : std::string_view();
  if (kind.isString() && (name == "all" || name == "any")) {
    const Json& children = value["children"];
    if (!children.isArray()) throw FormatError("Query group needs children");
    QueryGroup group{name == "all" ? SearchGroupMode::all : SearchGroupMode::any, {}};
    group.children.reserve(children.size());
    for (const Json& child : children.asArray())
      group.children.push_back(fromJson(child));
    return group;
  }
  if (kind.isString() && name == "text") {
    const Json& text = value["text"];
    if (!text.isString()) throw FormatError("Query text must be a string");
    const Json& mode = value["mode"];
    // Any mode other than "expanded", including none at all, means literal text.
    return QueryText{text.asString(), mode.isString() && mode.asString() == "expanded"};
  }
  if (kind.isString() && name == "filter") {
    const Json& field = value["field"];
    const Json& op = value["operator"];
    if (!field.isString() || !op.isString()) throw FormatError("Query filter needs field and operator");
    return QueryFilter{field.asString(), op.asString(), value["value"]};
  }
  throw FormatError("Unknown query node");
}

// Writes the same kinds and keys that fromJson reads, so the result can be parsed again.
Json QueryNode::toJson() const {
  if (const auto* node = group()) {
    JsonArray children;
    children.reserve(node->children.size());
    for (const auto& child : node->children)
      children.push_back(child.toJson());
    return Json::object({{"kind", node->mode == SearchGroupMode::all ? "all" : "any"},
                         {"children", Json(std::move(children))}});
  }
  if (const auto* node = text())
    return Json::object(
        {{"kind", "text"}, {"text", node->text}, {"mode", node->expanded ? "expanded" : "literal"}});
  // A node that is neither group nor text must be a filter, so the pointer needs no check.
  const auto* node = filter();
  return Json::object(
      {{"kind", "filter"}, {"field", node->field}, {"operator", node->op}, {"value", node->value}});
}

// --- Days ----------------------------------------------------------------------

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By this rule 2024 and 2000 are leap years and 1900 is not. The month must be 1 to 12, because
  // it indexes the table.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Expects digits at all the given positions and checks nothing: two digits at 5 in "2026-12-31"
// give 12.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = value * 10 + (text[at + i] - '0');
  return value;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// Checks the shape first and the calendar second, so "2026-2-1" fails on its form and "2026-02-29"
// because 2026 has no such day. Accepted days have a fixed width with leading zeros, so comparing
// them as text compares them as dates.
std::string checkedDay(const Json& value) {
  const std::string_view day = value.isString() ? std::string_view(value.asString()) : std::string_view();
  const bool shaped = value.isString() && day.size() == 10 && day[4] == '-' && day[7] == '-' &&
                      isAsciiDigit(day[0]) && isAsciiDigit(day[1]) && isAsciiDigit(day[2]) &&
                      isAsciiDigit(day[3]) && isAsciiDigit(day[5]) && isAsciiDigit(day[6]) &&
                      isAsciiDigit(day[8]) && isAsciiDigit(day[9]);
  if (!shaped) throw FormatError("Date must look like 2026-12-31");
  const int year = digitsAt(day, 0, 4);
  const int month = digitsAt(day, 5, 2);
  const int dayOfMonth = digitsAt(day, 8, 2);
  // The month is tested first, since daysInMonth would read outside its table for month 0 or 13.
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > daysInMonth(year, month))
    throw FormatError("Date does not exist");
  return std::string(day);
}

// Expects a day that passed checkedDay. For "2026-12-31" the day becomes 32, which exceeds 31 and
// rolls to 1; month 13 rolls to 1 and the year rises, giving "2027-01-01".
std::string nextDay(std::string_view day) {
  int year = digitsAt(day, 0, 4);
  int month = digitsAt(day, 5, 2);
  int dayOfMonth = digitsAt(day, 8, 2) + 1;
  if (dayOfMonth > daysInMonth(year, month)) {
    dayOfMonth = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  std::string yearText = std::to_string(year);
  // Years below 1000 get their leading zeros back, which text comparison depends on.
  if (yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), '0');
  return yearText + "-" + twoDigits(month) + "-" + twoDigits(dayOfMonth);
}

// --- Filters -----------------------------------------------------------------

namespace {

bool isOwnerName(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part)
    if (!((c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '_')) return false;
  return true;
}

// Three values give "?,?,?" and none gives an empty string.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i)
    text += i ? ",?" : "?";
  return text;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& values) {
  to.insert(to.end(), values.begin(), values.end());
}

// "EXISTS (SELECT 1 FROM <table> AS f WHERE f.document_id = <owner> AND
// f.<column> IN (?,…)", the values as parameters; the caller closes it.
void openDocumentRowsIn(SqlCondition& out, std::string_view table, std::string_view column,
                        std::string_view owner, const std::vector<std::string>& values) {
  // Table, column and owner become part of the SQL text, so callers must pass only fixed names and
  // a checked owner. The values travel as parameters.
  out.sql += "EXISTS (SELECT 1 FROM ";
  out.sql += table;
  out.sql += " AS f WHERE f.document_id = ";
  out.sql += owner;
  out.sql += " AND f.";
  out.sql += column;
  out.sql += " IN (" + placeholders(values.size()) + ")";
  append(out.parameters, values);
}

// Rejects an empty list as well as an empty entry in it, with the same message for both.
void requireNonEmpty(const std::vector<std::string>& values, const char* message) {
  if (values.empty()) throw FormatError(message);
  for (const auto& value : values)
    if (value.empty()) throw FormatError(message);
}

}  // namespace

// The owner is pasted into the SQL, so it must be two plain names joined by a dot, such as
// "d.document_id"; a second dot fails the name check. The names "f" and "m" are refused because
// the subqueries use them as aliases: an outer "f.document_id" would then refer to the inner row
// and compare it with itself.
SqlCondition SearchFilter::compile(std::string_view owner) const {
  const auto dot = owner.find('.');
  const bool plain = dot != std::string_view::npos && isOwnerName(owner.substr(0, dot)) &&
                     isOwnerName(owner.substr(dot + 1)) && owner.substr(0, dot) != "f" &&
                     owner.substr(0, dot) != "m";
  if (!plain) throw ArgumentError("Unsupported owner expression");
  SqlCondition condition;
  write(owner, condition);
  return condition;
}

SearchFilterGroup::SearchFilterGroup(SearchGroupMode mode, std::vector<SearchFilterPtr> filters)
    : mode_(mode), filters_(std::move(filters)) {}

void SearchFilterGroup::write(std::string_view owner, SqlCondition& out) const {
  // Keeps the SQL valid when there is nothing to join; an empty group matches every row in either
  // mode.
  if (filters_.empty()) {
    out.sql += "1=1";
    return;
  }
  // The parentheses keep an OR in this group from mixing with an AND around it.
  out.sql += "(";
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    if (i) out.sql += mode_ == SearchGroupMode::all ? " AND " : " OR ";
    filters_[i]->write(owner, out);
  }
  out.sql += ")";
}

std::string_view collectionKindName(SearchCollectionKind kind) noexcept {
  return kind == SearchCollectionKind::project ? "project" : "topic";
}

SearchMembership::SearchMembership(SearchCollectionKind kind, std::string collectionId)
    : kind_(kind), collectionId_(std::move(collectionId)) {}

// The kind is added before the id, matching the order of the two question marks.
void SearchMembership::write(std::string_view owner, SqlCondition& out) const {
  out.sql += "EXISTS (SELECT 1 FROM indexed_memberships AS m WHERE m.owner_id = ";
  out.sql += owner;
  out.sql += " AND m.collection_kind = ? AND m.collection_id = ?)";
  out.parameters.emplace_back(collectionKindName(kind_));
  out.parameters.push_back(collectionId_);
}

SearchMemberships::SearchMemberships(SearchCollectionKind kind, std::vector<std::string> collectionIds)
    : kind_(kind), collectionIds_(std::move(collectionIds)) {}

// All ids go in as one JSON array, so the condition has two parameters however long the list is.
// An empty list is allowed here and matches nothing.
void SearchMemberships::write(std::string_view owner, SqlCondition& out) const {
  out.sql += "EXISTS (SELECT 1 FROM indexed_memberships AS m WHERE m.owner_id = ";
  out.sql += owner;
  out.sql += " AND m.collection_kind = ? AND m.collection_id IN (SELECT value FROM json_each(?)))";
  out.parameters.emplace_back(collectionKindName(kind_));
  JsonArray ids;
  ids.reserve(collectionIds_.size());
  for (const auto& id : collectionIds_)
    ids.emplace_back(id);
  out.parameters.push_back(Json(std::move(ids)).dump());
}

SearchDocumentTypes::SearchDocumentTypes(std::vector<std::string> types) : types_(std::move(types)) {
  // The check reads the member, because the constructor argument has already been moved from.
  requireNonEmpty(types_, "Document type is empty");
}

void SearchDocumentTypes::write(std::string_view owner, SqlCondition& out) const {
  openDocumentRowsIn(out, "indexed_documents", "document_type", owner, types_);
  out.sql += ")";
}

// Tags are lower-cased before they are stored, so "Work" is searched as "work".
SearchTags::SearchTags(std::vector<std::string> tags) {
  tags_.reserve(tags.size());
  for (const auto& tag : tags)
    tags_.push_back(text::lowerCase(tag));
  requireNonEmpty(tags_, "Tag is empty");
}

void SearchTags::write(std::string_view owner, SqlCondition& out) const {
  openDocumentRowsIn(out, "indexed_document_tags", "tag", owner, tags_);
  out.sql += ")";
}

// Without a relation, a person matches in whatever role the row records.
SearchPeople::SearchPeople(std::vector<std::string> personIds, std::optional<std::string> relation)
    : personIds_(std::move(personIds)), relation_(std::move(relation)) {
  requireNonEmpty(personIds_, "Person is empty");
}

void SearchPeople::write(std::string_view owner, SqlCondition& out) const {
  openDocumentRowsIn(out, "indexed_document_people", "person_id", owner, personIds_);
  // The subquery is still open here, so person and relation must match in the same row.
  if (relation_) {
    out.sql += " AND f.relation = ?";
    out.parameters.push_back(*relation_);
  }
  out.sql += ")";
}

// The bounds form a half-open range, with the lower day included and the upper one left out. The
// column is pasted into the SQL, so only these three names pass.
SearchDateRange::SearchDateRange(std::string column, std::optional<std::string> lowerInclusive,
                                 std::optional<std::string> upperExclusive, bool missing)
    : column_(std::move(column)),
      lowerInclusive_(std::move(lowerInclusive)),
      upperExclusive_(std::move(upperExclusive)),
      missing_(missing) {
  if (column_ != "updated_at" && column_ != "created_at" && column_ != "event_start")
    throw FormatError("Unknown date column");
}

void SearchDateRange::write(std::string_view owner, SqlCondition& out) const {
  const std::string c = "f." + column_;
  out.sql += "EXISTS (SELECT 1 FROM indexed_documents AS f WHERE f.document_id = ";
  out.sql += owner;
  out.sql += " AND ";
  // Empty text counts as a missing date. It has to be excluded from ranges because it sorts before
  // every day and would otherwise satisfy an upper bound.
  out.sql += missing_ ? "(" + c + " IS NULL OR " + c + " = '')" : c + " IS NOT NULL AND " + c + " <> ''";
  if (lowerInclusive_) {
    out.sql += " AND " + c + " >= ?";
    out.parameters.push_back(*lowerInclusive_);
  }
  if (upperExclusive_) {
    out.sql += " AND " + c + " < ?";
    out.parameters.push_back(*upperExclusive_);
  }
  out.sql += ")";
}

SearchTaskCondition::SearchTaskCondition(std::vector<std::string> statuses,
                                         std::optional<std::string> dueFrom,
                                         std::optional<std::string> dueUntil, std::optional<bool> hasDue,
                                         std::optional<std::string> assigneeId)
    : statuses_(std::move(statuses)),
      dueFrom_(std::move(dueFrom)),
      dueUntil_(std::move(dueUntil)),
      hasDue_(hasDue),
      assigneeId_(std::move(assigneeId)) {
  for (const auto& status : statuses_)
    if (status != "todo" && status != "in_progress" && status != "blocked" && status != "done" &&
        status != "cancelled")
      throw FormatError("Unknown task status");
  // With no condition at all the SQL would match every document that has a task. A hasDue of false
  // counts as a condition, since only its presence is tested.
  if (statuses_.empty() && !dueFrom_ && !dueUntil_ && !hasDue_ && !assigneeId_)
    throw FormatError("Task condition is empty");
}

void SearchTaskCondition::write(std::string_view owner, SqlCondition& out) const {
  // All conditions share one subquery, so a single task has to meet them all; a blocked task and
  // another one due this week don't add up to a match.
  out.sql += "EXISTS (SELECT 1 FROM indexed_tasks AS f WHERE f.document_id = ";
  out.sql += owner;
  if (!statuses_.empty()) {
    out.sql += " AND f.status IN (" + placeholders(statuses_.size()) + ")";
    append(out.parameters, statuses_);
  }
  if (hasDue_) out.sql += *hasDue_ ? " AND f.due_value IS NOT NULL" : " AND f.due_value IS NULL";
  if (dueFrom_) {
    out.sql += " AND f.due_value IS NOT NULL AND f.due_value >= ?";
    out.parameters.push_back(*dueFrom_);
  }
  if (dueUntil_) {
    out.sql += " AND f.due_value IS NOT NULL AND f.due_value < ?";
    out.parameters.push_back(*dueUntil_);
  }
  if (assigneeId_) {
    // Assignees live in a table of their own, so they are matched through the task id.
    out.sql += " AND f.task_id IN (SELECT task_id FROM indexed_task_assignees WHERE person_id = ?)";
    out.parameters.push_back(*assigneeId_);
  }
  out.sql += ")";
}

// --- Compiling -----------------------------------------------------------------

namespace {

// A single text becomes a list of one. An empty array gives an empty list, which the receiving
// filter accepts or rejects.
std::vector<std::string> textsOf(const Json& value) {
  if (value.isString()) return {value.asString()};
  if (!value.isArray()) throw FormatError("Filter value must be text or a list of text");
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const Json& item : value.asArray()) {
    if (!item.isString()) throw FormatError("Filter value must be text or a list of text");
    texts.push_back(item.asString());
  }
  return texts;
}

[[noreturn]] void unsupportedOperator(const QueryFilter& filter) {
  throw FormatError("Operator " + filter.op + " is not supported for " + filter.field);
}

// Translates inclusive days into a half-open range. With "between" 2026-03-01 and 2026-03-31 the
// condition is >= 2026-03-01 and < 2026-04-01, so a value like 2026-03-31T18:00 on the last day
// still matches. For the same reason "after" starts at the following day, while "before" uses its
// day unchanged.
SearchFilterPtr compileDateRange(const QueryFilter& filter, std::string column) {
  if (filter.op == "before")
    return std::make_shared<SearchDateRange>(std::move(column), std::nullopt, checkedDay(filter.value));
  if (filter.op == "after")
    return std::make_shared<SearchDateRange>(std::move(column), nextDay(checkedDay(filter.value)),
                                             std::nullopt);
  if (filter.op == "between") {
    if (!filter.value.isArray() || filter.value.size() != 2) throw FormatError("between needs [from, to]");
    const std::string from = checkedDay(filter.value[0]);
    const std::string to = checkedDay(filter.value[1]);
    // Equal days pass and select that one day.
    if (from > to) throw FormatError("Date range ends before it starts");
    return std::make_shared<SearchDateRange>(std::move(column), from, nextDay(to));
  }
  if (filter.op == "is_null")
    return std::make_shared<SearchDateRange>(std::move(column), std::nullopt, std::nullopt, true);
  // This call never returns, so the function needs no value here.
  unsupportedOperator(filter);
}

SearchFilterPtr compileFilter(const QueryFilter& filter) {
  const std::string& field = filter.field;
  // Dates and tasks have operators of their own and must be sorted out before the eq and in check.
  if (field == "modified") return compileDateRange(filter, "updated_at");
  if (field == "created") return compileDateRange(filter, "created_at");
  if (field == "eventStart") return compileDateRange(filter, "event_start");
  if (field == "task") return SearchTaskCondition::fromJson(filter.op, filter.value);
  // From here on both operators act alike: eq with a list matches any of its entries.
  if (filter.op != "eq" && filter.op != "in") unsupportedOperator(filter);
  if (field == "projectId" || field == "topicId") {
    const auto kind = field == "projectId" ? SearchCollectionKind::project : SearchCollectionKind::topic;
    auto ids = textsOf(filter.value);
    // One id gets the plain comparison; several ids, or none, take the list form.
    if (ids.size() == 1) return std::make_shared<SearchMembership>(kind, std::move(ids.front()));
    return std::make_shared<SearchMemberships>(kind, std::move(ids));
  }
  if (field == "documentType") return std::make_shared<SearchDocumentTypes>(textsOf(filter.value));
  if (field == "tag") return std::make_shared<SearchTags>(textsOf(filter.value));
  if (field == "personId") return std::make_shared<SearchPeople>(textsOf(filter.value), std::nullopt);
  if (field == "participantId") return std::make_shared<SearchPeople>(textsOf(filter.value), "participant");
  if (field == "assigneeId") return std::make_shared<SearchPeople>(textsOf(filter.value), "assignee");
  if (field == "mentionedId") return std::make_shared<SearchPeople>(textsOf(filter.value), "mentioned");
  throw FormatError("Unknown filter field " + field);
}

// Compiles a subtree into one filter and refuses text anywhere in it. An includeArchived filter
// inside a group isn't recognised either and fails in compileFilter, because compileQuery handles
// it only directly below the root.
SearchFilterPtr compileBelowRoot(const QueryNode& node) {
  if (node.text()) throw FormatError("Text is only allowed at the top level");
  if (const auto* group = node.group()) {
    std::vector<SearchFilterPtr> filters;
    filters.reserve(group->children.size());
    for (const auto& child : group->children)
      filters.push_back(compileBelowRoot(child));
    return std::make_shared<SearchFilterGroup>(group->mode, std::move(filters));
  }
  return compileFilter(*node.filter());
}

}  // namespace

// Reads the value of a task filter. Date keys must hold valid days when present, while a null
// hasDue or assigneeId counts as not given.
std::shared_ptr<const SearchTaskCondition> SearchTaskCondition::fromJson(std::string_view op,
                                                                         const Json& value) {
  if (op != "contains" || !value.isObject()) throw FormatError("Task filter needs operator contains");
  // Unknown keys are refused, since ignoring a mistyped one would silently widen the search.
  for (const auto& member : value.asObject()) {
    const std::string_view key = member.first;
    if (key != "status" && key != "dueAfter" && key != "dueBefore" && key != "dueBetween" &&
        key != "hasDue" && key != "assigneeId")
      throw FormatError("Unknown task condition " + std::string(key));
  }
  std::optional<std::string> dueFrom, dueUntil;
  // The named day itself is excluded: dueAfter 2026-03-10 sets the lower bound to 2026-03-11.
  if (const Json* after = value.find("dueAfter")) dueFrom = nextDay(checkedDay(*after));
  if (const Json* before = value.find("dueBefore")) dueUntil = checkedDay(*before);
  // Includes both days, and replaces the bounds from dueAfter and dueBefore if those are given
  // too.
  if (const Json* between = value.find("dueBetween")) {
    if (!between->isArray() || between->size() != 2) throw FormatError("dueBetween needs [from, to]");
    dueFrom = checkedDay((*between)[0]);
    dueUntil = nextDay(checkedDay((*between)[1]));
  }
  // Catches a reversed dueBetween and also gaps without a day: after 2026-03-10 and before
  // 2026-03-11 gives 2026-03-11 for both bounds.
  if (dueFrom && dueUntil && !(*dueFrom < *dueUntil)) throw FormatError("Due range is empty");
  std::optional<bool> hasDue;
  if (const Json* due = value.find("hasDue"); due && !due->isNull()) {
    if (!due->isBool()) throw FormatError("hasDue must be true or false");
    hasDue = due->asBool();
  }
  std::optional<std::string> assigneeId;
  if (const Json* assignee = value.find("assigneeId"); assignee && !assignee->isNull()) {
    if (!assignee->isString()) throw FormatError("assigneeId must be text");
    assigneeId = assignee->asString();
  }
  std::vector<std::string> statuses;
  if (const Json* status = value.find("status")) statuses = textsOf(*status);
  // The constructor checks the status names and refuses a condition in which nothing was set, so
  // an empty object fails there.
  return std::make_shared<SearchTaskCondition>(std::move(statuses), std::move(dueFrom), std::move(dueUntil),
                                               hasDue, std::move(assigneeId));
}

// Splits the top level into text, archive switch and filters. The root must be an AND group,
// because the text and the filters are kept apart and an OR between them couldn't be expressed.
CompiledSearch compileQuery(const QueryGroup& root) {
  if (root.mode != SearchGroupMode::all) throw FormatError("Query root must be an AND group");
  CompiledSearch compiled;
  bool sawText = false;
  bool expanded = false;
  std::vector<SearchFilterPtr> filters;
  for (const auto& child : root.children) {
    // Taken out before the general path, which doesn't know this field. If it occurs more than
    // once, the last value counts.
    if (const auto* filter = child.filter(); filter && filter->field == "includeArchived") {
      if (filter->op != "eq" || !filter->value.isBool())
        throw FormatError("includeArchived needs true or false");
      compiled.includeArchived = filter->value.asBool();
      continue;
    }
    if (const auto* text = child.text()) {
      // A flag is used instead of looking at the stored text, so an empty first text still blocks
      // a second one.
      if (sawText) throw FormatError("Only one text condition is supported");
      sawText = true;
      compiled.text = text->text;
      expanded = text->expanded;
      continue;
    }
    filters.push_back(compileBelowRoot(child));
  }
  // A query without text also ends up as literal only.
  compiled.literalOnly = !expanded;
  // A single filter is used as it is, without a group around it. With none, the filter stays
  // unset.
  if (filters.size() == 1)
    compiled.filter = std::move(filters.front());
  else if (filters.size() > 1)
    compiled.filter = std::make_shared<SearchFilterGroup>(SearchGroupMode::all, std::move(filters));
  return compiled;
}

}  // namespace vardle::search_query
