/*
 * Compares, updates, loads and saves the orders in which ids and task rows are listed. Task rows
 * are sorted by title and then id, and the functions that look up or change rows in place depend
 * on that order. Orders are kept in cache files: loading reads them through a checked view, by the
 * same rules as the functions that take decoded JSON, and gives nothing when the content has the
 * wrong shape. Saving writes the shape that loading expects and passes over file system errors.
 */
#include "desktop_vault_worker/list_orders.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "shared_values.h"

#include "desktop_vault_worker/projection_cache.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"

namespace qavro::vault_worker {

namespace {

using vardle::Json;
using vardle::JsonObject;
using vardle::TaskProjection;

constexpr char kUnexpectedOrder[] = "unexpected content";

// All or nothing: `["a", 1]` gives no list at all, whereas `[]` gives an empty one, and callers
// treat the two differently.
std::optional<IdList> stringsOf(const Json& value) {
  if (!value.isArray()) return std::nullopt;
  IdList ids;
  ids.reserve(value.size());
  for (const Json& item : value.asArray()) {
    if (!item.isString()) return std::nullopt;
    ids.push_back(item.asString());
  }
  return ids;
}

using Node = vardle::binary_value::CheckedView::Node;

// `stringsOf` of a value read where it lies.
std::optional<IdList> stringsOf(const std::optional<Node>& value) {
  if (!value || value->kind() != vardle::JsonKind::Array) return std::nullopt;
  IdList ids;
  ids.reserve(value->count());
  bool allStrings = true;
  value->forEachItem([&](Node item) {
    // Returning from the callback ends only the current item's turn, so the flag makes the
    // remaining items pass without effect.
    if (!allStrings) return;
    if (item.kind() != vardle::JsonKind::String) {
      allStrings = false;
      return;
    }
    ids.emplace_back(item.asString());
  });
  if (!allStrings) return std::nullopt;
  return ids;
}

Json listOf(const IdList& ids) {
  vardle::JsonArray items;
  items.reserve(ids.size());
  for (const std::string& id : ids)
    items.emplace_back(id);
  return Json(std::move(items));
}

const IdList& idsOrEmpty(const SharedIds& ids) {
  // Static, so that the returned reference stays valid after the call.
  static const IdList empty;
  return ids ? *ids : empty;
}

// The position ties each key to a field: both readers fill `ListOrders` by index, and
// `saveListOrders` lists the fields in the same order. Changing one place alone would put ids
// under the wrong list.
constexpr const char* kListKeys[] = {"people", "projects", "topics", "terms", "savedViews"};

}  // namespace

// The ids break ties between equal keys, so the result is zero only when key and id both match.
int compareNames(std::string_view keyA, std::string_view idA, std::string_view keyB, std::string_view idB) {
  if (const int byKey = vardle::utf16::compare(keyA, keyB); byKey != 0) return byKey;
  return vardle::utf16::compare(idA, idB);
}

int compareTasks(const TaskProjection& a, const TaskProjection& b) {
  if (const int byTitle = vardle::utf16::compare(a.title, b.title); byTitle != 0) return byTitle;
  return vardle::utf16::compare(a.taskId, b.taskId);
}

// Needs `rows` sorted by `compareTasks`. Gives the first position whose row does not come before
// `row`, or `rows.size()` if there is none: for titles A and C, a row titled B gives 1.
std::size_t taskLowerBound(const std::vector<TaskProjection>& rows, const TaskProjection& row) {
  const auto found = std::lower_bound(
      rows.begin(), rows.end(), row,
      [](const TaskProjection& a, const TaskProjection& b) { return compareTasks(a, b) < 0; });
  return static_cast<std::size_t>(found - rows.begin());
}

// `rows` must be sorted by `compareTasks` and stays so. A removed row has to carry the title it
// has in `rows`, because the search goes by title and id.
void applyTaskDelta(std::vector<TaskProjection>& rows, const std::vector<TaskProjection>& removed,
                    const std::vector<TaskProjection>& added) {
  // Removals must come first. If a task keeps its title and id but changes otherwise, adding first
  // would put the new row in front of the old one, and the removal would then take out the new
  // one.
  for (const TaskProjection& row : removed) {
    const std::size_t at = taskLowerBound(rows, row);
    // The bound may be the end or a different task when the row is not there; nothing is erased
    // then.
    if (at < rows.size() && rows[at].taskId == row.taskId)
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (const TaskProjection& row : added)
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(taskLowerBound(rows, row)), row);
}

// Takes out rows that appear unchanged in both lists, pairing them one to one. With removed [x, x]
// and added [x], one x stays in removed and added ends up empty. The rows that stay keep their
// order.
void dropUnchangedRows(std::vector<TaskProjection>& removed, std::vector<TaskProjection>& added) {
  if (removed.empty() || added.empty()) return;
  // The keys are views into the ids of `removed`, so its rows must not move until the pairing is
  // done.
  std::unordered_multimap<std::string_view, std::size_t> removedById;
  for (std::size_t i = 0; i < removed.size(); ++i)
    removedById.emplace(removed[i].taskId, i);
  std::vector<bool> removedPaired(removed.size()), addedPaired(added.size());
  for (std::size_t i = 0; i < added.size(); ++i) {
    const auto [from, to] = removedById.equal_range(added[i].taskId);
    for (auto at = from; at != to; ++at) {
      // The same id is not enough: the whole row must be equal, so a retitled task stays in both
      // lists. A removed row that is already paired is not used again.
      if (removedPaired[at->second] || !(removed[at->second] == added[i])) continue;
      removedPaired[at->second] = addedPaired[i] = true;
      break;
    }
  }
  auto unpaired = [](std::vector<TaskProjection>& rows, const std::vector<bool>& paired) {
    std::vector<TaskProjection> kept;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!paired[i]) kept.push_back(std::move(rows[i]));
    rows = std::move(kept);
  };
  unpaired(removed, removedPaired);
  unpaired(added, addedPaired);
}

std::vector<TaskProjection> sortTasksWithHint(std::vector<TaskProjection> rows, const IdList* taskOrder) {
  return sortWithHint(
      std::move(rows), taskOrder, [](const TaskProjection& row) -> const std::string& { return row.taskId; },
      compareTasks);
}

bool sameOrders(const ListOrders& a, const ListOrders& b) {
  if (!sameShared(a.people, b.people) || !sameShared(a.projects, b.projects) ||
      !sameShared(a.topics, b.topics) || !sameShared(a.terms, b.terms) ||
      !sameShared(a.savedViews, b.savedViews))
    return false;
  // The same map, or none on both sides, is equal without comparing entries.
  if (a.byEntity == b.byEntity) return true;
  // No map and an empty map count as different.
  if (!a.byEntity || !b.byEntity) return false;
  return *a.byEntity == *b.byEntity;
}

// Gives orders only if all five lists and `byEntity` are well formed; one bad entry refuses the
// whole value, so no partial orders come back.
std::optional<ListOrders> listOrdersFromValue(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  SharedIds lists[5];
  for (int i = 0; i < 5; ++i) {
    auto ids = stringsOf(value[kListKeys[i]]);
    if (!ids) return std::nullopt;
    lists[i] = std::make_shared<const IdList>(std::move(*ids));
  }
  const Json& byEntity = value["byEntity"];
  if (!byEntity.isObject()) return std::nullopt;
  IdListMap members;
  for (const auto& [container, list] : byEntity.asObject()) {
    auto ids = stringsOf(list);
    if (!ids) return std::nullopt;
    members.insert_or_assign(container, std::move(*ids));
  }
  return ListOrders{lists[0], lists[1], lists[2],
                    lists[3], lists[4], std::make_shared<const IdListMap>(std::move(members))};
}

std::optional<IdList> taskOrderFromValue(const Json& value) {
  if (!value.isObject()) return std::nullopt;
  return stringsOf(value["order"]);
}

namespace {

// `listOrdersFromValue` of the value a checked view holds, decided alike: a
// map that stores a key twice keeps its last entry, as the decoded value
// would.
std::optional<ListOrders> listOrdersFromView(Node value) {
  if (value.kind() != vardle::JsonKind::Object) return std::nullopt;
  SharedIds lists[5];
  for (int i = 0; i < 5; ++i) {
    // A missing key refuses the whole view just as a list of the wrong type does.
    auto ids = stringsOf(value.find(kListKeys[i]));
    if (!ids) return std::nullopt;
    lists[i] = std::make_shared<const IdList>(std::move(*ids));
  }
  const std::optional<Node> byEntity = value.find("byEntity");
  if (!byEntity || byEntity->kind() != vardle::JsonKind::Object) return std::nullopt;
  IdListMap members;
  members.reserve(byEntity->count());
  // Containers whose last entry so far is not a list of strings.
  std::unordered_set<std::string_view> failing;
  // Entries are judged as they come, but the verdict waits until the walk ends, because a later
  // entry for the same container can replace a bad one.
  byEntity->forEachMember([&](std::string_view container, Node list) {
    auto ids = stringsOf(std::optional<Node>(list));
    if (!ids) {
      failing.insert(container);
      return;
    }
    // A good entry makes up for an earlier bad one. If c is stored as 5 and then as ["b"], c
    // leaves the set and holds ["b"]; in the opposite order it stays in the set and the view is
    // refused.
    if (!failing.empty()) failing.erase(container);
    members.insert_or_assign(std::string(container), std::move(*ids));
  });
  if (!failing.empty()) return std::nullopt;
  return ListOrders{lists[0], lists[1], lists[2],
                    lists[3], lists[4], std::make_shared<const IdListMap>(std::move(members))};
}

std::optional<IdList> taskOrderFromView(Node value) {
  if (value.kind() != vardle::JsonKind::Object) return std::nullopt;
  return stringsOf(value.find("order"));
}

// The file's value through `decode`; a file there that does not decode is
// noted like one that cannot be read.
template <typename Decode>
auto loadOrderFile(vardle::FileSystem& files, const std::string& path, const vardle::cache_file::Kind& kind,
                   CacheNotes* notes, Decode decode) -> decltype(decode(std::declval<Node>())) {
  // Kept outside the callback, so that the decoded value outlasts the view it was read from.
  decltype(decode(std::declval<Node>())) decoded;
  if (!readCacheView(files, path, kind, notes, [&](Node value) { decoded = decode(value); }))
    return std::nullopt;
  // Reached only when the file could be read, so this note covers content of the wrong shape.
  // `notes` may be null.
  if (!decoded && notes) notes->push_back(unusableNote(path, kUnexpectedOrder));
  return decoded;
}

}  // namespace

std::optional<ListOrders> loadListOrders(vardle::FileSystem& files, const std::string& cacheFolder,
                                         CacheNotes* notes) {
  return loadOrderFile(files, cacheFileIn(cacheFolder, kListOrderFile), kListOrderKind, notes,
                       listOrdersFromView);
}

std::optional<IdList> loadTaskOrder(vardle::FileSystem& files, const std::string& cacheFolder,
                                    CacheNotes* notes) {
  return loadOrderFile(files, cacheFileIn(cacheFolder, kTaskOrderFile), kTaskOrderKind, notes,
                       taskOrderFromView);
}

void saveListOrders(vardle::FileSystem& files, const std::string& cacheFolder, const ListOrders& orders,
                    std::int64_t nowMicros) {
  JsonObject map;
  const SharedIds* lists[] = {&orders.people, &orders.projects, &orders.topics, &orders.terms,
                              &orders.savedViews};
  // A list that is not set is written as an empty array, because loading refuses a file in which
  // one of the keys is missing.
  for (int i = 0; i < 5; ++i)
    map.set(kListKeys[i], listOf(idsOrEmpty(*lists[i])));
  JsonObject byEntity;
  if (orders.byEntity) {
    // Pointers are sorted rather than entries, which spares copying the id lists. Ordering by key
    // gives equal orders the same sequence of members, whatever order the map walks in.
    std::vector<const IdListMap::value_type*> entries;
    for (const auto& entry : *orders.byEntity)
      entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : entries)
      byEntity.set(entry->first, listOf(entry->second));
  }
  map.set("byEntity", Json(std::move(byEntity)));
  // A file system error ends here without word to the caller; other exceptions pass through.
  try {
    createFolders(files, cacheFolder);
    writeCacheValue(files, cacheFileIn(cacheFolder, kListOrderFile), kListOrderKind, Json(std::move(map)),
                    {kLegacyListOrderFile}, nowMicros);
  } catch (const vardle::FileSystemError&) {
  }
}

void saveTaskOrder(vardle::FileSystem& files, const std::string& cacheFolder, const IdList& order,
                   std::int64_t nowMicros) {
  JsonObject map;
  // `taskOrderFromView` expects the list under this key, inside an object.
  map.set("order", listOf(order));
  // The folder is created before the file is written into it, and file system errors are passed
  // over as in `saveListOrders`.
  try {
    createFolders(files, cacheFolder);
    writeCacheValue(files, cacheFileIn(cacheFolder, kTaskOrderFile), kTaskOrderKind, Json(std::move(map)),
                    {kLegacyTaskOrderFile}, nowMicros);
  } catch (const vardle::FileSystemError&) {
  }
}

}  // namespace qavro::vault_worker
