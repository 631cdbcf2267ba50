#pragma once

// Display orders of the vault worker's lists and their cache files.
//
// Every ordering of names and titles in the read models goes through
// `compareNames` (Unicode lower-casing, then UTF-16 code units, ties by id)
// or `compareTasks` (title, then task id, both by UTF-16 code units): sorts
// and bisections use the same comparison, so a row found by one is found by
// the other. Byte order of UTF-8 differs from code-unit order for characters
// above U+FFFF against U+E000..U+FFFF, which is why nothing here compares
// raw bytes.
//
// `sortWithHint` sorts a list given its previous order; the result always
// equals the full sort, the hint only saves work.
//
// The order files `list-order.bin` and `task-order.bin` are cache files
// (cache_file.h, kinds "list-order" and "task-order" at format version 1,
// payload one binary cache value) in the vault's graph cache folder: a
// missing file reads as none (no hint); a damaged, foreign or outdated one,
// or one whose value has another shape, reads as none too, is noted
// ("<file name> unusable: <reason>", projection_cache.h) and is written anew
// after the run, never a failure.
//
// Threads: pure functions, any thread; the file functions touch only the
// files named.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop_vault_worker/document_tree.h"
#include "desktop_vault_worker/projection_cache.h"
#include "vardle_storage/cache/cache_file.h"
#include "vardle_storage/file_system/file_system.h"
#include "vardle_storage/graph/task_projection.h"

namespace qavro::vault_worker {

using IdList = std::vector<std::string>;
using SharedIds = std::shared_ptr<const IdList>;
// Container or parent id -> ids; the same shape as the tree's children map.
using IdListMap = ChildrenMap;
using SharedIdListMap = std::shared_ptr<const IdListMap>;

// <0, 0, >0 for the lower-cased keys, then the ids.
int compareNames(std::string_view keyA, std::string_view idA, std::string_view keyB, std::string_view idB);
// Title, then task id, by UTF-16 code units.
int compareTasks(const vardle::TaskProjection& a, const vardle::TaskProjection& b);
// The first position whose row is not smaller than `row` under compareTasks.
std::size_t taskLowerBound(const std::vector<vardle::TaskProjection>& rows,
                           const vardle::TaskProjection& row);
// Removes each removed row found at its lower bound (same task id), then
// inserts each added row at its lower bound.
void applyTaskDelta(std::vector<vardle::TaskProjection>& rows,
                    const std::vector<vardle::TaskProjection>& removed,
                    const std::vector<vardle::TaskProjection>& added);
// Leaves out of both lists every row that one removes and the other adds
// unchanged (equal), pair by pair. Applying what is left to rows that hold
// every removed row gives the same rows as applying both lists whole.
void dropUnchangedRows(std::vector<vardle::TaskProjection>& removed,
                       std::vector<vardle::TaskProjection>& added);

// The items in the order of `compare` (<0 when a comes first). Without a
// hint (null or empty) the items are sorted in place and returned; otherwise
// items whose key the hint lists keep their hinted place while that run stays
// strictly ascending, the rest is sorted and merged in.
namespace sort_detail {

// Sorts the rest and merges it into the ascending kept run; equal items keep
// the kept one first.
template <typename Item, typename Compare>
std::vector<Item> mergeRest(std::vector<Item> kept, std::vector<Item> rest, Compare& compare) {
  if (rest.empty()) return kept;
  std::sort(rest.begin(), rest.end(), [&](const Item& a, const Item& b) { return compare(a, b) < 0; });
  std::vector<Item> merged;
  merged.reserve(kept.size() + rest.size());
  std::size_t k = 0;
  std::size_t r = 0;
  while (k < kept.size() && r < rest.size()) {
    if (compare(kept[k], rest[r]) > 0)
      merged.push_back(std::move(rest[r++]));
    else
      merged.push_back(std::move(kept[k++]));
  }
  for (; k < kept.size(); ++k)
    merged.push_back(std::move(kept[k]));
  for (; r < rest.size(); ++r)
    merged.push_back(std::move(rest[r]));
  return merged;
}

// Moves the items at `order` (positions into `items`, null for none) into a
// strictly ascending kept run; the others join the rest.
template <typename Item, typename Compare>
std::vector<Item> keepAscending(std::vector<Item>& items, const std::vector<std::size_t>& order,
                                std::vector<Item>& rest, Compare& compare) {
  std::vector<Item> kept;
  kept.reserve(order.size());
  for (std::size_t index : order) {
    if (kept.empty() || compare(kept.back(), items[index]) < 0)
      kept.push_back(std::move(items[index]));
    else
      rest.push_back(std::move(items[index]));
  }
  return kept;
}

// The common case of a list sorted last time: items that still sit at their
// hinted position stay where they are while they ascend; the others are
// sorted and merged in without a second copy of the list.
template <typename Item, typename Key, typename KeyOf, typename Compare>
std::vector<Item> keepInPlace(std::vector<Item> items, const std::vector<Key>& hint, KeyOf& keyOf,
                              Compare& compare) {
  const auto less = [&](const Item& a, const Item& b) { return compare(a, b) < 0; };
  std::vector<Item> rest;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool stays = i < hint.size() && keyOf(items[i]) == hint[i] &&
                       (kept == 0 || compare(items[kept - 1], items[i]) < 0);
    if (!stays) {
      rest.push_back(std::move(items[i]));
      continue;
    }
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  if (rest.empty()) return items;
  std::sort(rest.begin(), rest.end(), less);
  for (Item& item : rest)
    items.push_back(std::move(item));
  // Stable: of two equal items the kept one stays first.
  std::inplace_merge(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept), items.end(), less);
  return items;
}

}  // namespace sort_detail

// The items in the order of `compare` (<0 when a comes first). Without a
// hint (null or empty) the items are sorted in place and returned; otherwise
// items whose key the hint lists keep their hinted place while that run stays
// strictly ascending, the rest is sorted and merged in. Items that arrive in
// the hint's own order (the usual case: a list sorted last time) are matched
// position by position without a table of the hint.
template <typename Item, typename Key, typename KeyOf, typename Compare>
std::vector<Item> sortWithHint(std::vector<Item> items, const std::vector<Key>* hint, KeyOf keyOf,
                               Compare compare) {
  if (!hint || hint->empty()) {
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return compare(a, b) < 0; });
    return items;
  }
  // Position by position first; when more than one item in eight misses its
  // place, the items came in another order and the hint's table decides.
  const std::size_t common = std::min(items.size(), hint->size());
  std::size_t misses = items.size() - common;
  for (std::size_t i = 0; i < common && misses * 8 <= items.size(); ++i)
    if (!(keyOf(items[i]) == (*hint)[i])) ++misses;
  if (misses * 8 <= items.size()) return sort_detail::keepInPlace(std::move(items), *hint, keyOf, compare);
  std::vector<std::size_t> order;  // item positions in hint order
  std::vector<Item> rest;
  std::unordered_map<Key, std::size_t> positionOf;
  positionOf.reserve(hint->size());
  for (std::size_t i = 0; i < hint->size(); ++i)
    positionOf.insert_or_assign((*hint)[i], i);
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  std::vector<std::size_t> placed(hint->size(), kFree);
  std::vector<std::size_t> unplaced;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto found = positionOf.find(keyOf(items[i]));
    if (found != positionOf.end() && placed[found->second] == kFree)
      placed[found->second] = i;
    else
      unplaced.push_back(i);
  }
  for (std::size_t index : placed)
    if (index != kFree) order.push_back(index);
  for (std::size_t i : unplaced)
    rest.push_back(std::move(items[i]));
  std::vector<Item> kept = sort_detail::keepAscending(items, order, rest, compare);
  return sort_detail::mergeRest(std::move(kept), std::move(rest), compare);
}

// Task rows in task order, with the previous order of task ids as hint.
std::vector<vardle::TaskProjection> sortTasksWithHint(std::vector<vardle::TaskProjection> rows,
                                                      const IdList* taskOrder);

// The orders of the named lists, as the last projection made them.
struct ListOrders {
  SharedIds people, projects, topics, terms, savedViews;
  SharedIdListMap byEntity;
};
bool sameOrders(const ListOrders& a, const ListOrders& b);

inline constexpr char kListOrderFile[] = "list-order.bin";
inline constexpr char kTaskOrderFile[] = "task-order.bin";
inline constexpr vardle::cache_file::Kind kListOrderKind{"list-order", 1, kMaxCacheFileBytes};
inline constexpr vardle::cache_file::Kind kTaskOrderKind{"task-order", 1, kMaxCacheFileBytes};
inline constexpr char kLegacyListOrderFile[] = "list-order.json";
inline constexpr char kLegacyTaskOrderFile[] = "task-order.json";

// None for a missing, damaged or foreign file (another kind or format
// version, a list that is not all strings, a "byEntity" that is not a map of
// such lists); a file there but not used adds its note to `notes`.
std::optional<ListOrders> loadListOrders(vardle::FileSystem& files, const std::string& cacheFolder,
                                         CacheNotes* notes = nullptr);
std::optional<IdList> loadTaskOrder(vardle::FileSystem& files, const std::string& cacheFolder,
                                    CacheNotes* notes = nullptr);
// The decoders of the two files' payload values ("people", "projects",
// "topics", "terms", "savedViews", "byEntity"; "order"): null or foreign
// values give none.
std::optional<ListOrders> listOrdersFromValue(const vardle::Json& value);
std::optional<IdList> taskOrderFromValue(const vardle::Json& value);

// Write the file atomically (creating the folder) and delete the legacy JSON
// file; file-system failures are swallowed.
void saveListOrders(vardle::FileSystem& files, const std::string& cacheFolder, const ListOrders& orders,
                    std::int64_t nowMicros);
void saveTaskOrder(vardle::FileSystem& files, const std::string& cacheFolder, const IdList& order,
                   std::int64_t nowMicros);

}  // namespace qavro::vault_worker
