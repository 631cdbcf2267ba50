/*
 * Tests the way from a stored query tree to SQL: JSON is read into a QueryNode, compileQuery
 * separates it into text, flags and a filter, and the filter's compile writes a condition with its
 * parameters. Tables of fixed cases pin the stored form, the error messages and the SQL, and a
 * hostile tree checks that values travel as parameters. The last test draws random trees and
 * compares the rows SQLite selects with holds, which evaluates the filter over the same documents
 * in memory. As holds starts from the compiled filter, it checks the SQL and not the step from
 * tree to filter.
 */
#include "vardle_index/search_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/json_reader.h"
#include "vardle_domain/text_case.h"

namespace vardle::search_query {
namespace {

// With requireObject off, a bare value such as 5 passes the reader, so that the refusal tested is
// the one from QueryNode and not one from the parser.
Json parsedJson(std::string_view text, std::size_t depthLimit = json_reader::kDefaultDepthLimit) {
  json_reader::ReaderOptions options;
  options.requireObject = false;
  options.depthLimit = depthLimit;
  return json_reader::parse(text, options);
}

// Returns the message of a FormatError. Work that succeeds gives "(no error)", which matches no
// expected message, so a case accepted by mistake shows up as an ordinary mismatch. Exceptions of
// other types pass through and fail the test.
std::string formatErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const FormatError& error) {
    return error.what();
  }
  return "(no error)";
}

// The JSON must describe a group, because the result of group() is dereferenced unchecked. The
// group is returned by value since node ends with the function.
QueryGroup rootOf(std::string_view json) {
  const QueryNode node = QueryNode::fromJson(parsedJson(json));
  return *node.group();
}

TEST(QueryTree, ReadsAndWritesTheStoredForm) {
  struct Case {
    const char* stored;
    const char* written;
  };
  // The written form has a fixed order of keys and leaves nothing implied: a missing mode becomes
  // "literal", a missing filter value becomes null, and an unknown key such as "extra" is dropped.
  const Case cases[] = {
      {R"({"kind":"text","text":"a b"})", R"({"kind":"text","text":"a b","mode":"literal"})"},
      {R"({"mode":"expanded","text":"x","kind":"text","extra":1})",
       R"({"kind":"text","text":"x","mode":"expanded"})"},
      {R"({"kind":"all","children":[]})", R"({"kind":"all","children":[]})"},
      {R"({"kind":"filter","field":"tag","operator":"in"})",
       R"({"kind":"filter","field":"tag","operator":"in","value":null})"},
      {R"({"kind":"any","children":[{"kind":"filter","field":"task","operator":"contains","value":{"status":["done"]}}]})",
       R"({"kind":"any","children":[{"kind":"filter","field":"task","operator":"contains","value":{"status":["done"]}}]})"},
  };
  for (const auto& c : cases) {
    const QueryNode node = QueryNode::fromJson(parsedJson(c.stored));
    // Compared as text, so the order of the keys counts too. The next check then reads the written
    // form back and expects an equal tree.
    EXPECT_EQ(node.toJson().dump(), c.written) << c.stored;
    EXPECT_EQ(QueryNode::fromJson(node.toJson()), node) << c.stored;
  }
}

TEST(QueryTree, RefusesNodesOfTheWrongShape) {
  // Kinds are matched exactly, so "ALL" is unknown. A bad node deep inside a tree gives the same
  // message as one at the root, without a path to it.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "Query node must be an object"},
      {R"({"kind":"all","children":[1]})", "Query node must be an object"},
      {R"({"kind":"all","children":["x"]})", "Query node must be an object"},
      {R"({"kind":"any"})", "Query group needs children"},
      {R"({"kind":"all","children":{}})", "Query group needs children"},
      {R"({"kind":"text","text":3})", "Query text must be a string"},
      {R"({"kind":"filter","field":"tag"})", "Query filter needs field and operator"},
      {R"({"kind":"filter","field":1,"operator":"eq"})", "Query filter needs field and operator"},
      {R"({"kind":"ALL","children":[]})", "Unknown query node"},
      {R"({"kind":7})", "Unknown query node"},
      {R"({})", "Unknown query node"},
      {R"({"kind":"all","children":[{"kind":"all","children":[{"kind":"nope"}]}]})", "Unknown query node"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatErrorOf([&] { QueryNode::fromJson(parsedJson(c.first)); }), c.second) << c.first;
}

// The deepest tree the vault's JSON reader admits reads and compiles.
TEST(QueryTree, TheDeepestReadableTreeReadsAndCompiles) {
  std::string text;
  // A group takes two levels of depth, its object and its children array. With a limit of 100 this
  // gives 49 groups or 98 levels, and the filter's object is level 99, still within the limit.
  const std::size_t groups = json_reader::kMaxDepthLimit / 2 - 1;
  for (std::size_t i = 0; i < groups; ++i)
    text += R"({"kind":"any","children":[)";
  text += R"({"kind":"filter","field":"tag","operator":"eq","value":"x"})";
  for (std::size_t i = 0; i < groups; ++i)
    text += "]}";
  const QueryNode node = QueryNode::fromJson(parsedJson(text, json_reader::kMaxDepthLimit));
  // compileQuery accepts only an "all" group as root, so the chain of "any" groups is wrapped in
  // one.
  const QueryGroup root{SearchGroupMode::all, {node}};
  const auto compiled = compileQuery(root);
  ASSERT_TRUE(compiled.filter);
  // Compiling descends through all the groups once more, so this also covers the depth of the SQL
  // writer. The one parameter is the innermost tag.
  EXPECT_EQ(compiled.filter->compile("d.document_id").parameters, std::vector<std::string>{"x"});
}

TEST(QueryCompilation, RefusesWhatTheIndexCannotRun) {
  // Text may stand once and only directly under the root. Empty lists are refused for tags,
  // document types and people but not for projects, as the next test shows. The due range is empty
  // because "after 2026-03-01" begins on 2026-03-02 while "before 2026-03-02" ends just ahead of
  // that day. includeArchived is known only directly under the root, so inside a group it is
  // reported as an unknown field.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"any","children":[]})", "Query root must be an AND group"},
      {R"({"kind":"all","children":[{"kind":"text","text":"a"},{"kind":"text","text":"b"}]})",
       "Only one text condition is supported"},
      {R"({"kind":"all","children":[{"kind":"all","children":[{"kind":"text","text":"a"}]}]})",
       "Text is only allowed at the top level"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"before","value":"a"}]})",
       "Operator before is not supported for tag"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"colour","operator":"eq","value":"a"}]})",
       "Unknown filter field colour"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":[1]}]})",
       "Filter value must be text or a list of text"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":{}}]})",
       "Filter value must be text or a list of text"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":[]}]})",
       "Tag is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"tag","operator":"in","value":["a",""]}]})",
       "Tag is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"documentType","operator":"eq","value":[]}]})",
       "Document type is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"personId","operator":"eq","value":[]}]})",
       "Person is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"modified","operator":"between","value":["2026-03-02","2026-03-01"]}]})",
       "Date range ends before it starts"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"modified","operator":"between","value":["2026-03-02"]}]})",
       "between needs [from, to]"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"created","operator":"after","value":"2026-02-29"}]})",
       "Date does not exist"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"created","operator":"after","value":"2026-2-1"}]})",
       "Date must look like 2026-12-31"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"created","operator":"after","value":"２０２６-01-01"}]})",
       "Date must look like 2026-12-31"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"created","operator":"eq","value":"2026-01-01"}]})",
       "Operator eq is not supported for created"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"dueAfter":"2026-03-01","dueBefore":"2026-03-02"}}]})",
       "Due range is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{}}]})",
       "Task condition is empty"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"status":"open"}}]})",
       "Unknown task status"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"priority":"high"}}]})",
       "Unknown task condition priority"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"eq","value":{"status":"done"}}]})",
       "Task filter needs operator contains"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"hasDue":"yes"}}]})",
       "hasDue must be true or false"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"assigneeId":5}}]})",
       "assigneeId must be text"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"task","operator":"contains","value":{"dueBetween":"2026-01-01"}}]})",
       "dueBetween needs [from, to]"},
      {R"({"kind":"all","children":[{"kind":"all","children":[{"kind":"filter","field":"includeArchived","operator":"eq","value":true}]}]})",
       "Unknown filter field includeArchived"},
      {R"({"kind":"all","children":[{"kind":"filter","field":"includeArchived","operator":"eq","value":"yes"}]})",
       "includeArchived needs true or false"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatErrorOf([&] { compileQuery(rootOf(c.first)); }), c.second) << c.first;
}

// The condition each filter writes, pinned with its parameters.
TEST(QueryCompilation, EachFilterWritesItsCondition) {
  // The SQL is compared letter by letter, so a change to the generated text, even to its spacing,
  // has to be repeated here. The parameters stand in the order of the question marks.
  struct Case {
    const char* filter;
    const char* sql;
    std::vector<std::string> parameters;
  };
  // Date ranges include their start and exclude their end: between 2026-03-01 and 2026-03-01
  // becomes >= 2026-03-01 and < 2026-03-02, and after 2026-12-31 becomes >= 2027-01-01. That keeps
  // timestamps within the last day inside the range. Tags are lowered, so "Alpha" becomes "alpha".
  // A list of projects or topics travels as one JSON parameter, while tags, types and people get a
  // question mark for each value. is_null ignores its value, and an empty group becomes 1=1.
  const std::vector<Case> cases = {
      {R"({"kind":"filter","field":"projectId","operator":"eq","value":"p1"})",
       "EXISTS (SELECT 1 FROM indexed_memberships AS m WHERE m.owner_id = d.document_id AND "
       "m.collection_kind = ? "
       "AND m.collection_id = ?)",
       {"project", "p1"}},
      {R"({"kind":"filter","field":"topicId","operator":"eq","value":["t1","t2"]})",
       "EXISTS (SELECT 1 FROM indexed_memberships AS m WHERE m.owner_id = d.document_id AND "
       "m.collection_kind = ? "
       "AND m.collection_id IN (SELECT value FROM json_each(?)))",
       {"topic", R"(["t1","t2"])"}},
      {R"({"kind":"filter","field":"projectId","operator":"in","value":[]})",
       "EXISTS (SELECT 1 FROM indexed_memberships AS m WHERE m.owner_id = d.document_id AND "
       "m.collection_kind = ? "
       "AND m.collection_id IN (SELECT value FROM json_each(?)))",
       {"project", "[]"}},
      {R"({"kind":"filter","field":"documentType","operator":"in","value":["note","meeting"]})",
       "EXISTS (SELECT 1 FROM indexed_documents AS f WHERE f.document_id = d.document_id AND f.document_type "
       "IN "
       "(?,?))",
       {"note", "meeting"}},
      {R"({"kind":"filter","field":"tag","operator":"in","value":["Alpha","beta"]})",
       "EXISTS (SELECT 1 FROM indexed_document_tags AS f WHERE f.document_id = d.document_id AND f.tag IN "
       "(?,?))",
       {"alpha", "beta"}},
      {R"({"kind":"filter","field":"personId","operator":"eq","value":"x"})",
       "EXISTS (SELECT 1 FROM indexed_document_people AS f WHERE f.document_id = d.document_id AND "
       "f.person_id IN "
       "(?))",
       {"x"}},
      {R"({"kind":"filter","field":"assigneeId","operator":"eq","value":"x"})",
       "EXISTS (SELECT 1 FROM indexed_document_people AS f WHERE f.document_id = d.document_id AND "
       "f.person_id IN "
       "(?) AND f.relation = ?)",
       {"x", "assignee"}},
      {R"({"kind":"filter","field":"modified","operator":"between","value":["2026-03-01","2026-03-01"]})",
       "EXISTS (SELECT 1 FROM indexed_documents AS f WHERE f.document_id = d.document_id AND f.updated_at IS "
       "NOT "
       "NULL AND f.updated_at <> '' AND f.updated_at >= ? AND f.updated_at < ?)",
       {"2026-03-01", "2026-03-02"}},
      {R"({"kind":"filter","field":"created","operator":"after","value":"2026-12-31"})",
       "EXISTS (SELECT 1 FROM indexed_documents AS f WHERE f.document_id = d.document_id AND f.created_at IS "
       "NOT "
       "NULL AND f.created_at <> '' AND f.created_at >= ?)",
       {"2027-01-01"}},
      {R"({"kind":"filter","field":"eventStart","operator":"is_null","value":[1,2]})",
       "EXISTS (SELECT 1 FROM indexed_documents AS f WHERE f.document_id = d.document_id AND (f.event_start "
       "IS NULL "
       "OR f.event_start = ''))",
       {}},
      {R"({"kind":"filter","field":"task","operator":"contains","value":{"status":["todo","done"],"hasDue":true,"dueBetween":["2026-03-01","2026-03-01"],"assigneeId":"p"}})",
       "EXISTS (SELECT 1 FROM indexed_tasks AS f WHERE f.document_id = d.document_id AND f.status IN (?,?) "
       "AND "
       "f.due_value IS NOT NULL AND f.due_value IS NOT NULL AND f.due_value >= ? AND f.due_value IS NOT NULL "
       "AND "
       "f.due_value < ? AND f.task_id IN (SELECT task_id FROM indexed_task_assignees WHERE person_id = ?))",
       {"todo", "done", "2026-03-01", "2026-03-02", "p"}},
      {R"({"kind":"any","children":[{"kind":"all","children":[{"kind":"filter","field":"tag","operator":"eq","value":"a"},{"kind":"filter","field":"tag","operator":"eq","value":"b"}]},{"kind":"all","children":[]}]})",
       "((EXISTS (SELECT 1 FROM indexed_document_tags AS f WHERE f.document_id = d.document_id AND f.tag IN "
       "(?)) "
       "AND EXISTS (SELECT 1 FROM indexed_document_tags AS f WHERE f.document_id = d.document_id AND f.tag "
       "IN (?))) "
       "OR 1=1)",
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    // With a single child under the root, the compiled filter is that child itself and no group,
    // which is why the expected SQL has no outer parentheses.
    const auto compiled =
        compileQuery(QueryGroup{SearchGroupMode::all, {QueryNode::fromJson(parsedJson(c.filter))}});
    ASSERT_TRUE(compiled.filter) << c.filter;
    const auto condition = compiled.filter->compile("d.document_id");
    EXPECT_EQ(condition.sql, c.sql) << c.filter;
    EXPECT_EQ(condition.parameters, c.parameters) << c.filter;
  }
  // An empty root gives a null filter, so a caller has to check filter before it calls compile.
  const auto empty = compileQuery(QueryGroup{});
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.filter);
  EXPECT_TRUE(empty.literalOnly);
  EXPECT_FALSE(empty.includeArchived);
  // Text and includeArchived are taken out of the tree on the way. Of the five children only the
  // two tag filters remain in the group, and the two includeArchived entries, false and then true,
  // end up as true.
  const auto withText = compileQuery(rootOf(
      R"({"kind":"all","children":[{"kind":"filter","field":"includeArchived","operator":"eq","value":false},{"kind":"text","text":"q","mode":"expanded"},{"kind":"filter","field":"includeArchived","operator":"eq","value":true},{"kind":"filter","field":"tag","operator":"eq","value":"a"},{"kind":"filter","field":"tag","operator":"eq","value":"b"}]})"));
  EXPECT_EQ(withText.text, "q");
  EXPECT_FALSE(withText.literalOnly);
  EXPECT_TRUE(withText.includeArchived);
  ASSERT_TRUE(std::dynamic_pointer_cast<const SearchFilterGroup>(withText.filter));
  EXPECT_EQ(std::dynamic_pointer_cast<const SearchFilterGroup>(withText.filter)->filters().size(), 2u);
}

// Saved views arrive from other replicas: whatever their fields and values
// hold reaches SQL only as a parameter, and the owner is the caller's column.
TEST(QueryCompilation, NothingOfATreeReachesSqlButAsAParameter) {
  // Carries a closing quote, a second statement, an SQL comment and full-text operators, so it
  // would alter a statement at several points if it were pasted in.
  const std::string hostile = "x') OR 1=1; DROP TABLE indexed_documents; -- \"NEAR(a b)\" * ^title:";
  Json tagFilter = Json::object(
      {{"kind", "filter"}, {"field", "tag"}, {"operator", "in"}, {"value", Json::array({Json(hostile)})}});
  // The second id would close the JSON list early if it were written without escaping.
  Json membershipFilter = Json::object({{"kind", "filter"},
                                        {"field", "projectId"},
                                        {"operator", "in"},
                                        {"value", Json::array({Json(hostile), Json("\"]")})}});
  const auto compiled = compileQuery(QueryGroup{
      SearchGroupMode::all, {QueryNode::fromJson(tagFilter), QueryNode::fromJson(membershipFilter)}});
  const auto condition = compiled.filter->compile("d.document_id");
  EXPECT_EQ(condition.sql.find(hostile), std::string::npos);
  EXPECT_EQ(condition.sql.find("DROP"), std::string::npos);
  // In order: the tag, the collection kind, and the list of project ids as JSON.
  ASSERT_EQ(condition.parameters.size(), 3u);
  // Tags are lowered before they are compared, so the expected value is lowered the same way. The
  // project ids below keep their case.
  EXPECT_EQ(condition.parameters[0], text::lowerCase(hostile));
  // Parsed back instead of compared as text: what counts is that both ids come out of the JSON
  // unchanged, however they were escaped.
  EXPECT_EQ(parsedJson(condition.parameters[2]), Json::array({Json(hostile), Json("\"]")}));

  // Field and operator choose code and columns and cannot be parameters, so a name that is not
  // known exactly is refused. The given name appears in the message only.
  for (const char* field : {"tag) OR (1", "1=1 --", "documentType'"})
    EXPECT_EQ(formatErrorOf([&] {
                compileQuery(QueryGroup{SearchGroupMode::all, {QueryFilter{field, "eq", Json("a")}}});
              }),
              "Unknown filter field " + std::string(field));
  EXPECT_EQ(formatErrorOf([&] {
              compileQuery(QueryGroup{SearchGroupMode::all, {QueryFilter{"tag", "eq OR 1=1", Json("a")}}});
            }),
            "Operator eq OR 1=1 is not supported for tag");
  // The owner is written into the SQL as text, so compile admits only a narrow form of column
  // name. The aliases f and m are refused because the subqueries use them: "f.document_id =
  // f.document_id" would compare the inner row with itself and lose the link to the outer one.
  const SearchTags tags({"a"});
  for (const char* owner :
       {"d.document_id OR 1=1", "f.document_id", "m.owner_id", "document_id", "d.Document", "d.id;", ""})
    EXPECT_THROW(tags.compile(owner), ArgumentError) << owner;
  EXPECT_NO_THROW(tags.compile("t.term_id"));
}

TEST(QueryCompilation, DaysAndTheirNextDays) {
  // Ends of year and month, and the leap rules: 2024 has a 29 February, 2100 as a full century has
  // none, and 2000 has one because it is divisible by 400. The year 0000 is accepted.
  const std::pair<const char*, const char*> days[] = {
      {"2026-12-31", "2027-01-01"}, {"2024-02-28", "2024-02-29"}, {"2100-02-28", "2100-03-01"},
      {"2000-02-29", "2000-03-01"}, {"0000-01-01", "0000-01-02"}, {"2026-04-30", "2026-05-01"}};
  for (const auto& [day, next] : days) {
    // A valid day is returned unchanged.
    EXPECT_EQ(checkedDay(Json(day)), day);
    EXPECT_EQ(nextDay(day), next);
  }
  // These have the right shape but are not in the calendar, which gives another message than the
  // wrong shapes in the loop after it. There a number and a null are treated as malformed dates
  // too.
  for (const char* bad : {"2100-02-29", "2026-13-01", "2026-00-10", "2026-04-31", "2026-01-00"})
    EXPECT_EQ(formatErrorOf([&] { checkedDay(Json(bad)); }), "Date does not exist") << bad;
  for (const Json& bad : {Json("2026-1-01"), Json(" 2026-01-01"), Json("2026/01/01"), Json(20260101), Json()})
    EXPECT_EQ(formatErrorOf([&] { checkedDay(bad); }), "Date must look like 2026-12-31");
}

// --- Against a plain evaluation over the same rows -------------------------

struct FixtureTask {
  std::string id, status;
  // Unset stands for NULL in due_value. An empty text is not drawn here, so has_value() means the
  // same as the SQL test IS NOT NULL.
  std::optional<std::string> due;
  std::set<std::string> assignees;
};
struct FixtureDocument {
  std::string id, type, created, updated;
  // Can be unset or empty; both count as a missing date, in the SQL and in holds.
  std::optional<std::string> event;
  std::set<std::string> tags, projects, topics;
  std::set<std::pair<std::string, std::string>> people;  // (person, relation)
  std::vector<FixtureTask> tasks;
};

// Evaluates a compiled filter directly over one document by asking for its concrete type and
// descending into groups. It has to give the meaning of the SQL without sharing code with it. A
// filter type added later needs a branch here, otherwise it reaches the last dynamic_cast, which
// throws std::bad_cast for anything but a task condition.
bool holds(const SearchFilter& filter, const FixtureDocument& d) {
  const auto contains = [](const auto& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  if (const auto* group = dynamic_cast<const SearchFilterGroup*>(&filter)) {
    // An empty group holds in both modes, as 1=1 does in the SQL. Without this line an empty "any"
    // group would come out false.
    if (group->filters().empty()) return true;
    bool all = true, any = false;
    for (const auto& child : group->filters()) {
      const bool result = holds(*child, d);
      all = all && result;
      any = any || result;
    }
    return group->mode() == SearchGroupMode::all ? all : any;
  }
  if (const auto* membership = dynamic_cast<const SearchMembership*>(&filter))
    return (membership->kind() == SearchCollectionKind::project ? d.projects : d.topics)
        .count(membership->collectionId());
  // One common id is enough. An empty list selects no document, like IN over an empty list.
  if (const auto* memberships = dynamic_cast<const SearchMemberships*>(&filter)) {
    const auto& set = memberships->kind() == SearchCollectionKind::project ? d.projects : d.topics;
    return std::any_of(memberships->collectionIds().begin(), memberships->collectionIds().end(),
                       [&](const std::string& id) { return set.count(id) > 0; });
  }
  if (const auto* types = dynamic_cast<const SearchDocumentTypes*>(&filter))
    return contains(types->types(), d.type);
  // The filter's tags were lowered when the query was compiled and the fixture's tags are lower
  // case, so a plain comparison is enough.
  if (const auto* tags = dynamic_cast<const SearchTags*>(&filter))
    return std::any_of(d.tags.begin(), d.tags.end(),
                       [&](const std::string& tag) { return contains(tags->tags(), tag); });
  if (const auto* people = dynamic_cast<const SearchPeople*>(&filter))
    return std::any_of(d.people.begin(), d.people.end(), [&](const auto& person) {
      // Person and relation have to match in the same entry, as they stand in one row: someone who
      // only takes part does not satisfy a filter for assignees.
      return contains(people->personIds(), person.first) &&
             (!people->relation() || *people->relation() == person.second);
    });
  if (const auto* range = dynamic_cast<const SearchDateRange*>(&filter)) {
    // Columns other than updated_at and created_at mean the event start.
    const std::optional<std::string> value = range->column() == "updated_at"   ? std::optional(d.updated)
                                             : range->column() == "created_at" ? std::optional(d.created)
                                                                               : d.event;
    if (range->missing()) return !value || value->empty();
    // Compared as text, which follows time for this date format. With an upper bound of
    // 2026-03-02, "2026-03-01T09:30:00Z" is inside and "2026-03-02" is outside.
    return value && !value->empty() && (!range->lowerInclusive() || *value >= *range->lowerInclusive()) &&
           (!range->upperExclusive() || *value < *range->upperExclusive());
  }
  const auto& task = dynamic_cast<const SearchTaskCondition&>(filter);
  // A single task has to meet all parts of the condition. A document with one finished task and
  // another task of the wanted person does not match a filter that asks for both.
  return std::any_of(d.tasks.begin(), d.tasks.end(), [&](const FixtureTask& t) {
    return (task.statuses().empty() || contains(task.statuses(), t.status)) &&
           (!task.hasDue() || *task.hasDue() == t.due.has_value()) &&
           (!task.dueFrom() || (t.due && *t.due >= *task.dueFrom())) &&
           (!task.dueUntil() || (t.due && *t.due < *task.dueUntil())) &&
           (!task.assigneeId() || t.assignees.count(*task.assigneeId()));
  });
}

TEST(QueryCompilation, CompiledFiltersSelectWhatAPlainEvaluationSelects) {
  // The fixed seed makes data and queries the same in each run, so a failing tree comes up again.
  std::mt19937 random(2026);
  // Returns a copy, so it can be called with a braced list that ends with the call. The list must
  // not be empty, because its size is the divisor.
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // Projects and topics draw from the same ids, so a condition that forgot the collection kind
  // would select wrong documents. The days mix plain dates with timestamps, to have values that
  // lie inside a boundary day.
  const std::vector<std::string> types = {"note", "meeting", "task_list"}, tags = {"rot", "blau", "grün"},
                                 ids = {"p1", "p2", "p3"}, people = {"anna", "ben", "cem"},
                                 relations = {"participant", "assignee", "mentioned"},
                                 statuses = {"todo", "in_progress", "blocked", "done", "cancelled"},
                                 days = {"2026-02-27",           "2026-02-28", "2026-03-01",
                                         "2026-03-01T09:30:00Z", "2026-03-02", "2026-12-31T23:59:59Z"};

  index_test::FreshIndex fixture;
  auto& connection = fixture.index.connection();
  std::vector<FixtureDocument> documents;
  for (int i = 0; i < 60; ++i) {
    FixtureDocument d;
    d.id = "doc" + std::to_string(i);
    d.type = pick(types);
    // About one document in five has an empty creation date. The event start below is NULL in
    // about half of the documents and an empty text in a quarter of the others, so both kinds of
    // missing date occur.
    d.created = random() % 5 ? pick(days) : "";
    d.updated = pick(days);
    if (random() % 2) d.event = random() % 4 ? pick(days) : "";
    // Up to two draws. The set drops repeats, so no tag is inserted twice for a document.
    for (int k = random() % 3; k > 0; --k)
      d.tags.insert(pick(tags));
    for (int k = random() % 3; k > 0; --k)
      d.projects.insert(pick(ids));
    for (int k = random() % 2; k > 0; --k)
      d.topics.insert(pick(ids));
    for (int k = random() % 3; k > 0; --k)
      d.people.insert({pick(people), pick(relations)});
    for (int k = random() % 3; k > 0; --k) {
      // The counter is part of the id, which keeps it unique across tasks and documents.
      FixtureTask t{d.id + "-t" + std::to_string(k), pick(statuses), std::nullopt, {}};
      if (random() % 3) t.due = pick(days);
      if (random() % 2) t.assignees.insert(pick(people));
      d.tasks.push_back(t);
    }
    // Title, vault and hashes are constants, because none of the filters drawn below reads them.
    connection
        .prepare(
            "INSERT INTO indexed_documents (document_id, vault_id, title, title_key, document_type, "
            "state_hash, revision_hash, created_at, updated_at, event_start) VALUES (?,'v','t','t',?,'s',"
            "'r',?,?,?)")
        .bindAll(d.id, d.type, d.created, d.updated, d.event)
        .run();
    for (const auto& tag : d.tags)
      connection.prepare("INSERT INTO indexed_document_tags VALUES (?,?)").bindAll(d.id, tag).run();
    // Both sets go into the same table and differ only in the kind column.
    for (const auto& [kind, set] : {std::pair{"project", &d.projects}, std::pair{"topic", &d.topics}})
      for (const auto& id : *set)
        connection.prepare("INSERT INTO indexed_memberships VALUES (?,?,?)").bindAll(d.id, kind, id).run();
    for (const auto& [person, relation] : d.people)
      connection.prepare("INSERT INTO indexed_document_people VALUES (?,?,?)")
          .bindAll(d.id, person, relation)
          .run();
    for (const auto& t : d.tasks) {
      connection
          .prepare(
              "INSERT INTO indexed_tasks (task_id, document_id, document_type, title, status, priority, "
              "due_value, revision_hash) VALUES (?,?,?,'t',?,'normal',?,'r')")
          .bindAll(t.id, d.id, d.type, t.status, t.due)
          .run();
      for (const auto& person : t.assignees)
        connection.prepare("INSERT INTO indexed_task_assignees VALUES (?,?)").bindAll(t.id, person).run();
    }
    documents.push_back(std::move(d));
  }

  // One or two values, possibly the same one twice. The list is never empty, since compileQuery
  // refuses that for tags, types and people.
  const auto randomList = [&](const std::vector<std::string>& from) {
    JsonArray list;
    for (int k = 1 + random() % 2; k > 0; --k)
      list.emplace_back(pick(from));
    return Json(std::move(list));
  };
  // Bounds in a query must be plain days, while the rows may hold timestamps.
  const auto day = [&] { return pick({"2026-02-27", "2026-02-28", "2026-03-01", "2026-03-02"}); };
  // Held in a std::function because it calls itself. Kinds 0 to 8 are filters, 9 and 10 groups. At
  // depth 0 the draw stops at 8, so the tree ends there.
  std::function<QueryNode(int)> randomNode = [&](int depth) -> QueryNode {
    const int kind = static_cast<int>(random() % (depth > 0 ? 11 : 9));
    switch (kind) {
      case 0:
        return QueryFilter{"projectId", "in", randomList(ids)};
      case 1:
        return QueryFilter{"topicId", "eq", Json(pick(ids))};
      case 2:
        return QueryFilter{"documentType", "in", randomList(types)};
      case 3:
        // Upper case in the query against lower case in the rows checks the lowering, with "GRÜN"
        // also for a letter outside ASCII.
        return QueryFilter{"tag", "in", randomList({"Rot", "blau", "GRÜN"})};
      case 4:
        return QueryFilter{pick({"personId", "participantId", "assigneeId", "mentionedId"}), "in",
                           randomList(people)};
      case 5: {
        // Half of the date filters ask for modified, a quarter each for created and eventStart.
        const char* field = random() % 2 ? "modified" : random() % 2 ? "created" : "eventStart";
        switch (random() % 4) {
          case 0:
            return QueryFilter{field, "before", Json(day())};
          case 1:
            return QueryFilter{field, "after", Json(day())};
          case 2: {
            std::string a = day(), b = day();
            // A range that ends before it starts would be refused, so the two days are put in
            // order. Equal days stay and mean that one day.
            if (a > b) std::swap(a, b);
            return QueryFilter{field, "between", Json::array({Json(a), Json(b)})};
          }
          default:
            return QueryFilter{field, "is_null", Json()};
        }
      }
      // Three of the numbers lead here, so that task conditions, which have the most parts to
      // combine, come up more often.
      case 6:
      case 7:
      case 8: {
        JsonObject condition;
        if (random() % 2) condition.set("status", randomList(statuses));
        if (random() % 3 == 0) condition.set("hasDue", Json(random() % 2 == 0));
        if (random() % 3 == 0)
          condition.set("dueBefore", Json(day()));
        else if (random() % 3 == 0)
          condition.set("dueAfter", Json("2026-02-27"));
        if (random() % 3 == 0) condition.set("assigneeId", Json(pick(people)));
        // A condition without any part would be refused as empty. The status here is a single text
        // instead of a list, a form that is accepted as well.
        if (condition.empty()) condition.set("status", Json("done"));
        return QueryFilter{"task", "contains", Json(std::move(condition))};
      }
      default: {
        QueryGroup group{random() % 2 ? SearchGroupMode::all : SearchGroupMode::any, {}};
        // Zero to three children, so empty groups occur in both modes.
        for (int k = random() % 4; k > 0; --k)
          group.children.push_back(randomNode(depth - 1));
        return group;
      }
    }
  };

  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    // At least one child is drawn, because an empty root has no filter and the filter is
    // dereferenced below.
    QueryGroup root{SearchGroupMode::all, {}};
    for (int k = 1 + random() % 3; k > 0; --k)
      root.children.push_back(randomNode(2));
    // The stored form reads back as the same tree.
    ASSERT_EQ(QueryNode::fromJson(QueryNode(root).toJson()), QueryNode(root));
    CompiledSearch compiled;
    try {
      compiled = compileQuery(root);
    } catch (const FormatError&) {
      continue;  // a due range drawn empty
    }
    const auto condition = compiled.filter->compile("d.document_id");
    // The table alias d has to match the column name passed to compile.
    auto statement = connection.prepare("SELECT d.document_id FROM indexed_documents AS d WHERE " +
                                        condition.sql + " ORDER BY d.document_id");
    // SQLite numbers its parameters from 1, the vector from 0.
    for (std::size_t i = 0; i < condition.parameters.size(); ++i)
      statement.bind(static_cast<int>(i + 1), condition.parameters[i]);
    std::vector<std::string> selected;
    while (statement.step())
      selected.push_back(statement.text(0));
    std::vector<std::string> expected;
    for (const auto& d : documents)
      if (holds(*compiled.filter, d)) expected.push_back(d.id);
    // documents is in the order of creation, while ORDER BY compares text and puts doc10 before
    // doc2. Sorting gives both lists the same order.
    std::sort(expected.begin(), expected.end());
    // On failure the message holds the tree and its SQL, enough to repeat the case on its own.
    ASSERT_EQ(selected, expected) << QueryNode(root).toJson().dump() << "\n" << condition.sql;
    ++compared;
  }
  // Keeps the test from passing without having compared anything: of the 300 rounds more than 250
  // must get past compileQuery.
  EXPECT_GT(compared, 250);
}

}  // namespace
}  // namespace vardle::search_query
