/*
 * Turns an entity structure and vault contents into display data for lists of entities of one
 * kind: nested rows with depths, sort orders, ancestor paths, status and plan texts, open tasks
 * and upcoming meetings. The free functions compute from their arguments and keep no state; the
 * two cache classes wrap the costlier ones and recompute only when their remembered inputs change.
 * Rows flow from collectionOutline through CollectionOutlineCache::outline into sorted, which
 * recognises unchanged rows by pointer. Sorting therefore relies on outline handing back the same
 * shared object for the same inputs.
 */
#include "desktop_people/collection_view_model.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_state/vault_session.h"
#include "desktop_structure/structure_lookups.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::people {

namespace {

constexpr std::string_view kSortPrefix = "sort:";

// Gives a day only for ten-character text with dashes at positions 4 and 7. The catch turns the
// exceptions std::stoi throws on non-numeric parts into nullopt, and ok() rejects days missing
// from the calendar, such as 2023-02-30.
std::optional<std::chrono::year_month_day> collectionIsoDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  try {
    const std::chrono::year_month_day day{std::chrono::year(std::stoi(text.substr(0, 4))),
                                          std::chrono::month(unsigned(std::stoi(text.substr(5, 2)))),
                                          std::chrono::day(unsigned(std::stoi(text.substr(8, 2))))};
    if (!day.ok()) return std::nullopt;
    return day;
  } catch (...) {
    return std::nullopt;
  }
}

// A status that is not a string, or is any other word, counts as not open.
bool collectionTaskOpen(const vardle::TaskProjection& task) {
  if (!task.status.isString()) return false;
  const std::string& status = task.status.asString();
  return status == "todo" || status == "in_progress" || status == "blocked";
}

bool collectionTaskInSubtree(const vardle::Json& ids, const std::unordered_set<std::string>& subtree) {
  if (!ids.isArray()) return false;
  for (const vardle::Json& id : ids.asArray())
    if (id.isString() && subtree.contains(id.asString())) return true;
  return false;
}

std::string collectionTrimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  // Blank text must leave here, because substr would throw std::out_of_range when given npos as
  // its start.
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// An entity with no recorded kind is treated as "topic", so it takes part in topic outlines.
std::string entityKindOf(const EntityStructure& structure, const std::string& id) {
  const auto found = structure.kinds.find(id);
  return found == structure.kinds.end() ? std::string("topic") : found->second;
}

OutlineRows collectionOutline(const EntityStructure& structure, const std::string& kind,
                              const std::vector<std::string>& ids) {
  const auto outline = document_structure::kindOutline(
      structure.forest, [&](const std::string& id) { return entityKindOf(structure, id); }, kind);
  OutlineRows rows;
  // When the outline and the id list differ in length, the nesting is dropped and the given ids
  // are shown flat, in their own order at depth 0. Only the counts are compared, not the ids
  // themselves.
  if (outline.size() != ids.size()) {
    rows.reserve(ids.size());
    for (const std::string& id : ids)
      rows.push_back({id, 0});
    return rows;
  }
  rows.reserve(outline.size());
  for (const auto& [id, depth] : outline)
    rows.push_back({id, depth});
  return rows;
}

int outlineIndent(int depth) { return kIndentPerLevel * std::clamp(depth, 0, kMaxIndentLevel); }

OutlineRows sortedOutline(const OutlineRows& rows, CollectionSort order, const EntityStructure& structure,
                          const IdText& nameOf, const IdText& activityOf) {
  // keys runs parallel to rows, so each case must push exactly one key per row. A new sort order
  // needs its own case here, or the keys would fall out of step.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  const std::set<std::string> pinned(structure.pinned.begin(), structure.pinned.end());
  for (const tree_sort::TreeRow& row : rows) {
    switch (order) {
      case CollectionSort::structure:
        // Pinned entities get "0" and the others "1", so this order separates siblings by pin
        // state alone.
        keys.push_back(pinned.contains(row.documentId) ? "0" : "1");
        break;
      case CollectionSort::name:
        keys.push_back(tree_sort::naturalKey(collectionTrimmed(nameOf ? nameOf(row.documentId) : "")));
        break;
      case CollectionSort::activity:
        keys.push_back(activityOf ? activityOf(row.documentId) : std::string());
        break;
    }
  }
  return tree_sort::sortTreeSiblings(rows, keys, order == CollectionSort::activity);
}

std::string_view collectionSortName(CollectionSort order) {
  switch (order) {
    case CollectionSort::name:
      return "name";
    case CollectionSort::activity:
      return "activity";
    case CollectionSort::structure:
      // The structure order shares the fallback return below, so a sort order without its own case
      // would also be named "structure".
      break;
  }
  return "structure";
}

std::optional<CollectionSort> sortFromMenuValue(std::string_view value) {
  if (!value.starts_with(kSortPrefix)) return std::nullopt;
  value.remove_prefix(kSortPrefix.size());
  // Reads names back through collectionSortName, so both directions stay in step: "sort:name"
  // loses its prefix and matches "name". A new sort order must be added to this list to be
  // selectable.
  for (const CollectionSort order :
       {CollectionSort::structure, CollectionSort::name, CollectionSort::activity})
    if (collectionSortName(order) == value) return order;
  return std::nullopt;
}

SharedOutline CollectionOutlineCache::outline(const state::read_models::SharedEntityStructure& structure,
                                              const std::string& kind,
                                              const std::shared_ptr<const std::vector<std::string>>& ids) {
  // ids is compared by pointer, not by content: an equal list in a new object causes a recompute,
  // while a list altered in place would go unnoticed. A null outline_ means nothing has been
  // computed yet.
  if (outline_ && structure == structure_ && kind == kind_ && ids == ids_) return outline_;
  ++outlineComputations_;
  static const EntityStructure kNoStructure;
  static const std::vector<std::string> kNoIds;
  outline_ = std::make_shared<const OutlineRows>(
      collectionOutline(structure ? *structure : kNoStructure, kind, ids ? *ids : kNoIds));
  structure_ = structure;
  kind_ = kind;
  ids_ = ids;
  return outline_;
}

SharedOutline CollectionOutlineCache::sorted(const SharedOutline& rows, CollectionSort order,
                                             const void* graph, const EntityStructure& structure,
                                             const IdText& nameOf, const IdText& activityOf) {
  // The structure and both callbacks are not part of the comparison. A changed structure is
  // noticed through the new rows pointer from outline(), and changed names or activity only
  // through a different graph pointer. The graph pointer is compared, never dereferenced.
  if (sorted_ && rows == sortedInput_ && order == order_ && graph == graph_) return sorted_;
  ++sortComputations_;
  sorted_ = std::make_shared<const OutlineRows>(
      sortedOutline(rows ? *rows : OutlineRows{}, order, structure, nameOf, activityOf));
  sortedInput_ = rows;
  order_ = order;
  graph_ = graph;
  return sorted_;
}

// Walks from the entity up through its parents, then reverses, so the result starts at the topmost
// ancestor and leaves out the entity itself. With c under b under a, asking for c gives a, b.
std::vector<std::string> ancestorPath(const std::string& id, const EntityStructure& structure) {
  std::vector<std::string> path;
  std::unordered_set<std::string> seen{id};
  std::string at = id;
  for (;;) {
    const auto parent = structure.parents.find(at);
    // seen holds the start id and each parent visited, so a cycle in the parent links ends the
    // walk instead of looping forever.
    if (parent == structure.parents.end() || !seen.insert(parent->second).second) break;
    path.push_back(parent->second);
    at = parent->second;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::optional<std::string> entityStatusLabel(const std::string& id, const EntityStructure& structure) {
  // Done is tested first and wins when an entity is also marked paused.
  if (structure.done.contains(id)) return "Abgeschlossen";
  if (structure.paused.contains(id)) return "Pausiert";
  return std::nullopt;
}

bool entityPinned(const std::string& id, const EntityStructure& structure) {
  return std::find(structure.pinned.begin(), structure.pinned.end(), id) != structure.pinned.end();
}

std::optional<PlanLine> planLine(const vardle::Json& state, std::chrono::year_month_day today,
                                 const IdText& nameOf) {
  const vardle::entity_structure::EntityPlan plan = vardle::entity_structure::entityPlanOf(state);
  std::vector<std::string> parts;
  PlanLine line;
  line.goal = collectionTrimmed(plan.goal);
  if (plan.start) parts.push_back(l10n::tr("Beginn {0}", {i18n::formatIsoDay(*plan.start)}));
  if (plan.due)
    if (const auto due = collectionIsoDay(*plan.due)) {
      // Signed day difference: due 2024-05-10 with today 2024-05-13 gives -3, shown negated as 3
      // days overdue. A due date today gives 0, which takes the remaining-days wording yet still
      // sets late.
      const int days = int((std::chrono::sys_days(*due) - std::chrono::sys_days(today)).count());
      const std::string shown = i18n::formatIsoDay(*plan.due);
      parts.push_back(days < 0 ? l10n::tr("Fällig seit {0} ({1} Tage)", {shown, std::to_string(-days)})
                               : l10n::tr("Fällig {0} (noch {1} Tage)", {shown, std::to_string(days)}));
      line.late = days <= 0;
    }
  if (plan.ownerId)
    parts.push_back(l10n::tr("Verantwortlich: {0}", {nameOf ? nameOf(*plan.ownerId) : std::string()}));
  // A goal of only whitespace was trimmed to empty above, so it does not produce a line by itself.
  if (line.goal.empty() && parts.empty()) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i)
    line.text += (i ? " · " : "") + parts[i];
  return line;
}

CollectionActivity collectionActivity(const state::VaultContents& contents, const EntityStructure& structure,
                                      const std::string& id, std::string_view today) {
  CollectionActivity activity;
  const std::unordered_set<std::string> subtree = document_structure::subtreeOf(id, structure.forest);
  for (const vardle::TaskProjection& task : contents.tasks)
    if (collectionTaskOpen(task) && (collectionTaskInSubtree(task.projectIds, subtree) ||
                                     collectionTaskInSubtree(task.topicIds, subtree)))
      activity.tasks.push_back(&task);
  if (!contents.graph) return activity;
  std::unordered_set<std::string> seen;
  for (const std::string& entity : subtree) {
    const auto filed = contents.documentIdsByEntity.find(entity);
    if (filed == contents.documentIdsByEntity.end()) continue;
    for (const std::string& document : filed->second) {
      // A document filed under several entities of the subtree is listed once.
      if (!seen.insert(document).second) continue;
      const std::optional<vardle::ObjectSummary> summary = contents.graph->summary(document);
      if (!summary || !summary->when.isObject()) continue;
      const vardle::Json& when = summary->when;
      std::string date;
      if (when["kind"].isString() && when["kind"].asString() == "date") {
        if (!when["date"].isString()) continue;
        date = when["date"].asString();
      } else {
        if (!when["startsAt"].isString() || when["startsAt"].asString().size() < 10) continue;
        // Keeps the day part of the timestamp: "2024-05-10T09:00" becomes "2024-05-10".
        date = when["startsAt"].asString().substr(0, 10);
      }
      // Plain string comparison orders ISO days correctly because year, month and day have fixed
      // widths. Meetings dated today are kept.
      if (date >= today) activity.meetings.emplace_back(document, date);
    }
  }
  std::stable_sort(activity.meetings.begin(), activity.meetings.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return activity;
}

const CollectionActivity& CollectionActivityCache::activity(
    const std::shared_ptr<const state::VaultContents>& contents,
    const state::read_models::SharedEntityStructure& structure, const std::string& id,
    const std::string& today) {
  // filled_ is needed because result_ is a plain value, and null or empty arguments could
  // otherwise match the initial members before anything was computed. Including today makes the
  // result refresh when the day changes.
  if (filled_ && contents == contents_ && structure == structure_ && id == id_ && today == today_)
    return result_;
  ++computations_;
  result_ =
      contents && structure ? collectionActivity(*contents, *structure, id, today) : CollectionActivity{};
  // Holding the shared contents keeps the task pointers inside result_ valid. The returned
  // reference points at result_ itself, so the next recompute overwrites what a caller sees
  // through it.
  contents_ = contents;
  structure_ = structure;
  id_ = id;
  today_ = today;
  filled_ = true;
  return result_;
}

}  // namespace qavro::people
