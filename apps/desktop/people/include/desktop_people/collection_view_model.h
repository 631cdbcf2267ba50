#pragma once

// What the projects and topics sections show, as plain functions and
// caches over the entity structure and the vault contents: the outline of
// one kind with its flat fallback, the three orders, the structure line, the
// plan line, the entries inside and the open tasks and next meetings of an
// entry's subtree.
//
// Nothing here fails on broken data: an id missing from `kinds` is a topic,
// a parent cycle (possible between replicas) ends every upward walk, and a
// depth past kMaxIndentLevel is drawn at that level.
//
// Caches compare their inputs by identity (the same shared object), never by
// content; a new forest, graph or row list always recomputes.
//
// Threads: any thread; one cache object is used by one thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_device/app_preferences.h"
#include "desktop_state/read_models.h"
#include "desktop_structure/tree_sort.h"
#include "vardle_domain/json.h"
#include "vardle_storage/graph/task_projection.h"

namespace qavro::state {
struct VaultContents;
}

namespace qavro::people {

using CollectionSort = device::CollectionSort;
// One row of the entry list: (entity id, depth), depth 0 at the top.
using OutlineRows = tree_sort::TreeRows;
using SharedOutline = std::shared_ptr<const OutlineRows>;
using EntityStructure = state::read_models::EntityStructure;
using IdText = std::function<std::string(const std::string& id)>;

inline constexpr int kIndentPerLevel = 14;
inline constexpr int kMaxIndentLevel = 6;
inline constexpr std::size_t kChildrenShown = 60;
inline constexpr std::size_t kActivityShown = 5;

// "project" or "topic"; an id without a kind is a topic.
std::string entityKindOf(const EntityStructure& structure, const std::string& id);

// The entries of `kind` depth first in the forest's order, depths counted
// over that kind only. When the number of rows differs from `ids` (the
// section's live entries), one row per id of `ids` at depth 0 instead.
OutlineRows collectionOutline(const EntityStructure& structure, const std::string& kind,
                              const std::vector<std::string>& ids);

// The left indent of a row: 14 px per level, levels clamped to 0..6.
int outlineIndent(int depth);

// `rows` in `order`: `structure` puts pinned siblings first and keeps the
// forest's order otherwise; `name` orders siblings by the folded name
// (tree_sort::naturalKey), ascending; `activity` by `activityOf` (ISO text,
// empty when unknown), newest first. Equal keys keep their order; every
// subtree moves with its root.
OutlineRows sortedOutline(const OutlineRows& rows, CollectionSort order, const EntityStructure& structure,
                          const IdText& nameOf, const IdText& activityOf);

// The order named by a menu value "sort:<name>"; none for anything else.
std::optional<CollectionSort> sortFromMenuValue(std::string_view value);
std::string_view collectionSortName(CollectionSort order);

// The outline and its order, recomputed only when the forest, the id list,
// the graph or the order is another object or value.
class CollectionOutlineCache {
 public:
  SharedOutline outline(const state::read_models::SharedEntityStructure& structure, const std::string& kind,
                        const std::shared_ptr<const std::vector<std::string>>& ids);
  // `graph` is the identity the names and activity keys were read from.
  SharedOutline sorted(const SharedOutline& rows, CollectionSort order, const void* graph,
                       const EntityStructure& structure, const IdText& nameOf, const IdText& activityOf);
  std::size_t outlineComputations() const { return outlineComputations_; }
  std::size_t sortComputations() const { return sortComputations_; }

 private:
  state::read_models::SharedEntityStructure structure_;
  std::string kind_;
  std::shared_ptr<const std::vector<std::string>> ids_;
  SharedOutline outline_;
  SharedOutline sortedInput_;
  CollectionSort order_ = CollectionSort::structure;
  const void* graph_ = nullptr;
  SharedOutline sorted_;
  std::size_t outlineComputations_ = 0;
  std::size_t sortComputations_ = 0;
};

// The ancestors of `id` from the top-level one down to the direct parent;
// a cycle ends the walk at the first id seen twice.
std::vector<std::string> ancestorPath(const std::string& id, const EntityStructure& structure);
// "Abgeschlossen", "Pausiert" or none (untranslated).
std::optional<std::string> entityStatusLabel(const std::string& id, const EntityStructure& structure);
bool entityPinned(const std::string& id, const EntityStructure& structure);

// The plan line of an entry's state, translated; none when there is neither
// a goal nor a part.
struct PlanLine {
  std::string goal;   // empty when none
  std::string text;   // the parts joined by " · "; empty when none
  bool late = false;  // the due day has begun (today or before)
};
// `today` is the device's local calendar day; `nameOf` names the owner.
std::optional<PlanLine> planLine(const vardle::Json& state, std::chrono::year_month_day today,
                                 const IdText& nameOf);

// The entry's open tasks ("todo", "in_progress", "blocked") of its subtree in
// the vault's task order, and the meetings of the subtree's filed documents
// dated `today` (YYYY-MM-DD) or later, ascending, each document once.
struct CollectionActivity {
  std::vector<std::pair<std::string, std::string>> meetings;  // (document id, YYYY-MM-DD)
  std::vector<const vardle::TaskProjection*> tasks;           // valid while the contents live
};
CollectionActivity collectionActivity(const state::VaultContents& contents, const EntityStructure& structure,
                                      const std::string& id, std::string_view today);

// `collectionActivity` kept per entry, day and identity of the contents'
// task list and filing map and of the structure.
class CollectionActivityCache {
 public:
  const CollectionActivity& activity(const std::shared_ptr<const state::VaultContents>& contents,
                                     const state::read_models::SharedEntityStructure& structure,
                                     const std::string& id, const std::string& today);
  std::size_t computations() const { return computations_; }

 private:
  std::shared_ptr<const state::VaultContents> contents_;
  state::read_models::SharedEntityStructure structure_;
  std::string id_;
  std::string today_;
  CollectionActivity result_;
  bool filled_ = false;
  std::size_t computations_ = 0;
};

}  // namespace qavro::people
