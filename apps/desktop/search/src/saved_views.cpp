/*
 * Builds the stored form of saved search views, checks it when it is read back, and turns a stored
 * query into search facets again. A new view goes from an accepted name through its default sort
 * and columns into a vault object; deleting only marks that object. On the way back the direct
 * children of the query are offered to the facets one by one. A condition that no facet can hold
 * exactly is kept as a leftover, so that restoring a view does not silently change its search.
 */
#include "desktop_search/saved_views.h"

#include <algorithm>
#include <chrono>

#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::search::saved_views {
namespace {

using vardle::Json;
using vardle::search_query::QueryFilter;
using vardle::search_query::QueryNode;
using vardle::search_query::SavedViewSortKey;

// A text value, or a list of texts, as the members of a facet; none for any
// other value.
std::optional<OrderedIds> savedFacetValues(const Json& value) {
  // A single text becomes a list of one. A list with one wrong entry is refused whole: ["a", 3]
  // gives none, not just "a".
  if (value.isString()) return OrderedIds{value.asString()};
  if (!value.isArray()) return std::nullopt;
  std::vector<std::string> values;
  for (const Json& entry : value.asArray()) {
    if (!entry.isString()) return std::nullopt;
    values.push_back(entry.asString());
  }
  return OrderedIds(values);
}

std::optional<std::chrono::year_month_day> savedRangeDay(const Json& value) {
  if (!value.isString()) return std::nullopt;
  // A plain date is tried first; a full instant is cut to its day. Rounding down instead of
  // towards zero keeps instants before 1970 on their own day too.
  if (auto day = vardle::iso8601::readDate(value.asString())) return day;
  const auto instant = vardle::iso8601::readLenientInstant(value.asString());
  if (!instant) return std::nullopt;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*instant));
}

// The project and topic group that facets without nesting write.
bool isSavedCollectionGroup(const QueryNode& node) {
  const auto* group = node.group();
  if (!group || group->children.empty()) return false;
  for (const QueryNode& child : group->children) {
    // One foreign child disqualifies the whole group, because taking only its projects and topics
    // would lose that condition.
    const QueryFilter* filter = child.filter();
    if (!filter || filter->op != "eq" || !filter->value.isString() ||
        (filter->field != "projectId" && filter->field != "topicId"))
      return false;
  }
  return true;
}

bool isSavedPersonField(const std::string& field) {
  return field == kAnyPersonField || field == "participantId" || field == "assigneeId" ||
         field == "mentionedId";
}

// Applies one filter child to `into`; false when no facet takes it.
bool restoreSavedFilter(const QueryFilter& filter, GlobalSearchFilters::Change& into) {
  if (filter.field == "includeArchived") {
    // A value that is not a boolean counts as false, and the filter is still taken, so it does not
    // end up among the leftovers.
    into.includeArchived = filter.value.isBool() && filter.value.asBool();
    return true;
  }
  // A facet is filled once. With two tag filters, a and then b, the first fills the facet and the
  // second is refused and becomes a leftover; merging them into one list could change what the
  // query means.
  auto setOnce = [&](std::optional<OrderedIds>& facet) {
    if (facet) return false;
    auto values = savedFacetValues(filter.value);
    if (!values) return false;
    facet = std::move(values);
    return true;
  };
  if (filter.field == "documentType") return setOnce(into.types);
  if (filter.field == "tag") return setOnce(into.tags);
  if (isSavedPersonField(filter.field)) {
    // The values are set first, so a second person filter is refused before it can change the
    // field of the first.
    if (!setOnce(into.persons)) return false;
    into.personField =
        filter.field == kAnyPersonField ? std::nullopt : std::optional<std::string>(filter.field);
    return true;
  }
  if (filter.field == "modified" && filter.op == "between" && !into.modifiedRange) {
    // A range needs exactly two readable ends; if one fails, the filter is refused and nothing is
    // set.
    if (!filter.value.isArray() || filter.value.asArray().size() != 2) return false;
    const auto start = savedRangeDay(filter.value.asArray()[0]);
    const auto end = savedRangeDay(filter.value.asArray()[1]);
    if (!start || !end) return false;
    into.modifiedRange = std::optional<DayRange>(DayRange{*start, *end});
    return true;
  }
  if (filter.field == "task" && !into.taskStatuses) {
    // The facet can hold statuses only. An object with a further member is refused, as that member
    // would be lost.
    if (!filter.value.isObject() || filter.value.asObject().size() != 1) return false;
    const Json* statuses = filter.value.find("status");
    if (!statuses || !statuses->isArray()) return false;
    auto values = savedFacetValues(*statuses);
    if (!values) return false;
    into.taskStatuses = std::move(values);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> acceptedName(std::string_view typed) {
  const std::string_view name = vardle::text::trimmed(typed);
  // Measured after trimming and in UTF-16 units, so a character outside the basic plane, such as
  // most emoji, counts as two.
  if (name.empty() || vardle::utf16::length(name) > kMaxNameLength) return std::nullopt;
  if (name.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

SavedSearchView newSavedView(std::string name, QueryGroup query) {
  return SavedSearchView(std::move(name), std::move(query), {SavedViewSortKey{"relevance", "desc"}},
                         {"title", "reason", "excerpt"});
}

// A new object gets the same time for creation and update, and a null deletedAt, which
// isLiveSavedView() reads as live.
Json savedViewObject(const std::string& id, const SavedSearchView& view, const std::string& now) {
  return Json::object({{"id", Json(id)},
                       {"kind", Json(kSavedViewKind)},
                       {"schemaVersion", Json(1)},
                       {"createdAt", Json(now)},
                       {"updatedAt", Json(now)},
                       {"deletedAt", Json()},
                       {"data", view.toVaultData()},
                       {"extensions", Json::object()}});
}

// Deleting keeps the object and its data; the time in deletedAt is what makes isLiveSavedView()
// answer false.
Json deletedViewState(const Json& state, const std::string& now) {
  Json copy = state;
  copy.mutableObject().set("updatedAt", Json(now));
  copy.mutableObject().set("deletedAt", Json(now));
  return copy;
}

bool isLiveSavedView(const Json& state) {
  if (!state.isObject()) return false;
  const Json* kind = state.find("kind");
  const Json* deleted = state.find("deletedAt");
  // A missing deletedAt counts as live, just like a null one.
  return kind && kind->isString() && kind->asString() == kSavedViewKind && (!deleted || deleted->isNull());
}

SavedSearchView readSavedView(const Json& data) {
  if (!data.isObject()) throw vardle::FormatError("Saved view data must be an object");
  const Json* name = data.find("name");
  if (!name || !name->isString()) throw vardle::FormatError("Saved view name must be text");
  SavedSearchView view = SavedSearchView::fromVaultData(data);
  // Task statuses feed the facet as texts; a stored list of anything else
  // would turn into conditions nobody chose.
  for (const QueryNode& child : view.query().children) {
    // Only direct children are checked, as restoreFacets() fills the task facet from those alone.
    // A task filter without a status member passes here and later becomes a leftover.
    const QueryFilter* filter = child.filter();
    if (!filter || filter->field != "task" || !filter->value.isObject()) continue;
    const Json* statuses = filter->value.find("status");
    if (!statuses) continue;
    if (!statuses->isArray()) throw vardle::FormatError("Saved view task statuses must be text");
    for (const Json& status : statuses->asArray())
      if (!status.isString()) throw vardle::FormatError("Saved view task statuses must be text");
  }
  return view;
}

RestoredFacets restoreFacets(const QueryGroup& root) {
  RestoredFacets restored;
  GlobalSearchFilters::Change& fields = restored.fields;
  // These defaults stand when the query has no collection group or no text; a missing group thus
  // reads as mode any, and missing text as literal only.
  fields.mode = vardle::search_query::SearchGroupMode::any;
  fields.literalOnly = true;
  bool collectionsTaken = false;
  for (const QueryNode& child : root.children) {
    if (const auto* text = child.text()) {
      // The text node itself is not kept here, only whether it was expanded; with several, the
      // last one decides.
      fields.literalOnly = !text->expanded;
      continue;
    }
    // Only the first such group fills the facets; a second one becomes a leftover, since one mode
    // cannot describe both.
    if (!collectionsTaken && isSavedCollectionGroup(child)) {
      collectionsTaken = true;
      const QueryGroup& group = *child.group();
      fields.mode = group.mode;
      std::vector<std::string> projects;
      std::vector<std::string> topics;
      // The group check has made sure that each member is a filter with a text value, so the
      // pointers need no test here. Members p1, t1, p2 are split into projects p1, p2 and topics
      // t1.
      for (const QueryNode& member : group.children)
        (member.filter()->field == "projectId" ? projects : topics)
            .push_back(member.filter()->value.asString());
      fields.projects = OrderedIds(projects);
      fields.topics = OrderedIds(topics);
      continue;
    }
    if (const QueryFilter* filter = child.filter(); filter && restoreSavedFilter(*filter, fields)) continue;
    restored.leftovers.push_back(child);
  }
  return restored;
}

std::optional<GlobalSearchFilters> restoredFilters(const QueryGroup& root,
                                                   const std::vector<std::string>& projects,
                                                   const std::vector<std::string>& topics) {
  RestoredFacets restored = restoreFacets(root);
  // A facet that was not set passes. One unknown id rejects the whole restoration, because
  // dropping it would quietly search for something else.
  auto listed = [](const std::optional<OrderedIds>& chosen, const std::vector<std::string>& known) {
    if (!chosen) return true;
    for (const std::string& id : chosen->inOrder())
      if (std::find(known.begin(), known.end(), id) == known.end()) return false;
    return true;
  };
  if (!listed(restored.fields.projects, projects) || !listed(restored.fields.topics, topics))
    return std::nullopt;
  // The group read above is the form written without nesting, so the restored filters must say so
  // too.
  restored.fields.nested = false;
  return GlobalSearchFilters::restored(restored.fields, std::move(restored.leftovers));
}

}  // namespace qavro::search::saved_views
