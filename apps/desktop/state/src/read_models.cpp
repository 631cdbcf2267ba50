/*
 * Derives from the open vault's contents what lists, trees and counters show: documents, tags,
 * conflicts, trash, open tasks, and the structure and activity of projects and topics. Where the
 * contents carry the worker's read models, the document holders take those, and otherwise they
 * walk the graph. Results kept between builds let a reload that changed nothing relevant return
 * the same shared object. Those memos have no lock and must stay on one thread. Only the offer of
 * entity models is guarded, because it is filled on the loading thread.
 */
#include "desktop_state/read_models.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "desktop_state/entity_models.h"
#include "vardle_domain/text_case.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/graph/vault_graph.h"
#include "vardle_storage/history/document_history.h"

namespace qavro::state::read_models {

namespace {

using vardle::ObjectSummary;
using vardle::VaultGraph;
using vault_worker::IdList;
using vault_worker::IdListMap;
using vault_worker::IdSet;
using Forest = std::map<std::optional<std::string>, std::vector<std::string>>;

// The static null pointer lets this return a reference even without contents. The reference is
// otherwise only good as long as `contents`.
const std::shared_ptr<const VaultGraph>& graphOf(const std::shared_ptr<const VaultContents>& contents) {
  static const std::shared_ptr<const VaultGraph> none;
  return contents ? contents->graph : none;
}

// A document that names itself as parent counts as having none, so it cannot become its own child.
// Whether the parent exists is not checked here.
std::optional<std::string> knownParent(const VaultGraph& graph, const std::string& id) {
  std::optional<ObjectSummary> computed;
  const ObjectSummary* summary = knownSummaryOf(graph, id, computed);
  if (!summary || !summary->parent || *summary->parent == id) return std::nullopt;
  return summary->parent;
}

// --- Memos (user-interface thread; replaced, never cleared) ------------------

struct CollectionsMemo {
  // `ids` and `unfiled` are the worker's own objects and serve as keys, compared by pointer.
  // `unfiled` is the set before the inbox was taken out, while `value` holds the result.
  SharedIds ids;
  SharedIdSet unfiled;
  std::optional<std::string> inbox;
  DocumentCollections value;
};
std::optional<CollectionsMemo>& collectionsMemo() {
  static std::optional<CollectionsMemo> memo;
  return memo;
}

// The last tree built with read models, with what it was built from. `children`, `ids` and
// `unfiled` tell whether it still holds, and `input` and `inputSet` are the starting point for an
// update. An entry with `strays` is not updated but built anew.
struct TreeCacheEntry {
  SharedIdListMap children;
  SharedIds ids;
  IdList input;
  IdSet inputSet;
  bool strays = false;
  SharedTree tree;
  SharedIdSet unfiled;
};
std::optional<TreeCacheEntry>& treeCache(bool inboxOnly) {
  // The full tree and the inbox tree have an entry each, so switching between them does not throw
  // the other one away.
  static std::optional<TreeCacheEntry> entries[2];
  return entries[inboxOnly ? 1 : 0];
}

struct StructureMemo {
  // Besides being a key, the old graph gives the generation from which changes are counted and the
  // earlier summaries to compare with.
  std::shared_ptr<const VaultGraph> graph;
  std::vector<std::string> projects, topics;
  SharedEntityStructure value;
};
std::optional<StructureMemo>& structureMemo() {
  static std::optional<StructureMemo> memo;
  return memo;
}

struct ActivityMemo {
  std::shared_ptr<const VaultGraph> graph;
  SharedActivity value;
};
std::optional<ActivityMemo>& activityMemo() {
  static std::optional<ActivityMemo> memo;
  return memo;
}

// The entity models offered for one contents object (entity_models.h):
// written from the loading thread, taken part by part on this one.
class EntityModelsOffer {
 public:
  // A new offer replaces the last one, including parts nobody took. The contents are held weakly,
  // so an offer does not keep a closed vault's data in memory.
  void offer(const std::shared_ptr<const VaultContents>& contents, EntityModels models) {
    std::lock_guard lock(mutex_);
    contents_ = contents;
    models_ = std::move(models);
  }
  SharedEntityStructure takeStructure(const std::shared_ptr<const VaultContents>& contents) {
    std::lock_guard lock(mutex_);
    if (!isFor(contents)) return nullptr;
    // Each part is handed out once. Later calls get null, and the caller then computes the
    // structure itself.
    return std::exchange(models_.structure, nullptr);
  }
  SharedActivity takeActivity(const std::shared_ptr<const VaultContents>& contents) {
    std::lock_guard lock(mutex_);
    if (!isFor(contents)) return nullptr;
    return std::exchange(models_.activity, nullptr);
  }

 private:
  // The caller must hold `mutex_`. Locking the weak pointer first means that new contents at the
  // address of freed ones are not taken for the old.
  bool isFor(const std::shared_ptr<const VaultContents>& contents) {
    const auto offered = contents_.lock();
    if (offered && offered == contents) return true;
    if (!offered) models_ = {};  // its contents are gone: nobody can take it
    return false;
  }

  std::mutex mutex_;
  std::weak_ptr<const VaultContents> contents_;
  EntityModels models_;
};
EntityModelsOffer& entityModelsOffer() {
  static EntityModelsOffer offer;
  return offer;
}

// --- The roads -----------------------------------------------------------------

DocumentCollections collectionsFromGraph(const VaultGraph& graph, const std::optional<std::string>& inbox) {
  // The ids keep the graph's order. Deleted documents are left out of both results.
  IdList ids;
  IdSet unfiled;
  for (const std::string& id : graph.objectIds()) {
    const auto summary = graph.summary(id);
    if (!summary || summary->kind != "document" || summary->deleted) continue;
    ids.push_back(id);
    // The inbox document stays in the full list but is not counted as unfiled. Without an inbox
    // the comparison is true for each id.
    if (summary->unfiled && id != inbox) unfiled.insert(id);
  }
  return {std::make_shared<const IdList>(std::move(ids)), std::make_shared<const IdSet>(std::move(unfiled))};
}

DocumentCollections collectionsFromModels(const SharedReadModels& models,
                                          const std::optional<std::string>& inbox) {
  auto& memo = collectionsMemo();
  // Returning the memo keeps the pointer of the reduced `unfiled` set stable. `treeFor` compares
  // that pointer, so a new copy on each call would make its cache miss.
  if (memo && memo->ids == models->documentIds && memo->unfiled == models->unfiled && memo->inbox == inbox)
    return memo->value;
  SharedIdSet unfiled = models->unfiled;
  if (inbox && unfiled->contains(*inbox)) {
    // The worker's set is shared and constant, so the inbox is removed from a copy, made only when
    // the set contains it.
    auto without = std::make_shared<IdSet>(*unfiled);
    without->erase(*inbox);
    unfiled = std::move(without);
  }
  DocumentCollections value{models->documentIds, std::move(unfiled)};
  memo = CollectionsMemo{models->documentIds, models->unfiled, inbox, value};
  return value;
}

SharedTree treeFor(bool inboxOnly, const VaultGraph& graph, const DocumentCollections& collections,
                   const SharedReadModels& models) {
  // From cheapest to dearest: the worker's finished tree, the cached tree, an update of the cached
  // tree, and a full build.
  if (models && !inboxOnly && models->documentTree) return models->documentTree;
  auto& entry = treeCache(inboxOnly);
  // Pointer comparison is enough because these shared objects are constant and get replaced, not
  // edited. The cache is used only with read models, as a graph walk makes new collections each
  // time.
  if (models && entry && entry->ids == collections.ids && entry->unfiled == collections.unfiled &&
      entry->children == models->children)
    return entry->tree;

  IdList input;
  for (const std::string& id : *collections.ids)
    if (!inboxOnly || collections.unfiled->contains(id)) input.push_back(id);
  const auto parentOf = [&graph](const std::string& id) { return knownParent(graph, id); };
  // This road neither reads nor fills the cache, so an entry made with read models survives it.
  if (!models) return vault_worker::documentTree(input, parentOf);
  SharedTree tree;
  bool strays = false;
  // An update can start from the old tree only if the parent-child map is the same object, so that
  // just the set of shown ids differs.
  if (entry && !entry->strays && entry->children == models->children)
    tree = vault_worker::updatedDocumentTree(entry->tree, entry->input, entry->inputSet, input,
                                             *models->children);
  // No tree yet means that no update was possible or that the update gave none, so the whole tree
  // is built.
  if (!tree) {
    auto built = vault_worker::documentTreeWithStrays(input, parentOf);
    tree = built.tree;
    strays = built.strays;
  }
  // Must be filled before the next statement moves `input` away.
  IdSet inputSet(input.begin(), input.end());
  entry =
      TreeCacheEntry{models->children,   collections.ids, std::move(input), std::move(inputSet), strays, tree,
                     collections.unfiled};
  return tree;
}

// Projects and topics as a structure, with `lookup` (id, storage for a
// computed summary) -> the object's summary or null.
template <typename Lookup>
SharedEntityStructure structureWith(const std::vector<std::string>& projects,
                                    const std::vector<std::string>& topics, Lookup&& lookup) {
  // An id without a summary still gets a kind and a place in the forest. It sorts under an empty
  // name and has no parent, status or pin.
  auto value = std::make_shared<EntityStructure>();
  std::map<std::string, std::string> sortNames, rawParents;
  std::map<std::string, bool> pinned;
  std::vector<std::string> ids;
  const auto take = [&](const std::vector<std::string>& list, const char* kind) {
    for (const std::string& id : list) {
      ids.push_back(id);
      value->kinds[id] = kind;
      // `summary` may point into `computed`, so it is used only within this round of the loop.
      std::optional<ObjectSummary> computed;
      const ObjectSummary* summary = lookup(id, computed);
      sortNames[id] = summary && summary->name ? vardle::text::lowerCase(*summary->name) : std::string();
      if (!summary) continue;
      if (summary->parentEntity) rawParents[id] = *summary->parentEntity;
      if (summary->status == "done") value->done.insert(id);
      if (summary->status == "paused") value->paused.insert(id);
      pinned[id] = summary->pinned;
    }
  };
  take(projects, "project");
  take(topics, "topic");
  std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    // `take` has stored a name for each id, so the lookups in the comparison insert nothing. The
    // ids are passed along with the names, so that equal names can still be told apart.
    return vault_worker::compareNames(sortNames[a], a, sortNames[b], b) < 0;
  });
  // Runs after the sort, so the pinned entries come in the same order as the list.
  for (const std::string& id : ids)
    if (pinned[id]) value->pinned.push_back(id);
  value->forest = entityForest(ids, rawParents);
  value->parents = forestParents(value->forest);
  return value;
}

SharedEntityStructure structureOf(const VaultGraph& graph, const std::vector<std::string>& projects,
                                  const std::vector<std::string>& topics) {
  return structureWith(projects, topics,
                       [&graph](const std::string& id, std::optional<ObjectSummary>& computed) {
                         return knownSummaryOf(graph, id, computed);
                       });
}

bool isEntity(const ObjectSummary* summary) {
  return summary && (summary->kind == "project" || summary->kind == "topic");
}

// Project or topic id -> the latest `updated` of its documents, with
// `lookup` as for structureWith.
template <typename Members, typename Lookup>
SharedActivity activityWith(const Members& members, Lookup&& lookup) {
  auto activity = std::make_shared<std::map<std::string, std::string>>();
  for (const auto& [entity, ids] : members) {
    std::string latest;
    for (const std::string& id : ids) {
      std::optional<ObjectSummary> computed;
      const ObjectSummary* summary = lookup(id, computed);
      // Times are compared as text, starting from the empty string. The first non-empty one
      // replaces it, and later ones only if they sort higher.
      if (summary && summary->updated && vardle::utf16::less(latest, *summary->updated))
        latest = *summary->updated;
    }
    // An entity whose documents have no time gets no entry at all, not an empty one.
    if (!latest.empty()) activity->insert_or_assign(entity, latest);
  }
  return activity;
}

SharedActivity activityInFull(const VaultGraph& graph, const vault_worker::IdListMap& members) {
  return activityWith(members, [&graph](const std::string& id, std::optional<ObjectSummary>& computed) {
    return knownSummaryOf(graph, id, computed);
  });
}

// Brings earlier activity up to date from the changed documents alone, without visiting the other
// members. The map is copied at the first time that rises. If none does, `previous` itself is
// returned, and holders see the same pointer.
SharedActivity raisedActivity(const VaultGraph& graph, const vardle::ObjectIdSet& changed,
                              const SharedActivity& previous) {
  std::shared_ptr<std::map<std::string, std::string>> copy;
  for (const std::string& id : changed) {
    std::optional<ObjectSummary> computed;
    const ObjectSummary* summary = knownSummaryOf(graph, id, computed);
    if (!summary || !summary->updated || summary->kind != "document") continue;
    std::vector<std::string> entities = summary->projects;
    entities.insert(entities.end(), summary->topics.begin(), summary->topics.end());
    for (const std::string& entity : entities) {
      // Chosen anew for each entity because the copy may have been made in the round before.
      // Reading `previous` then would miss times already raised by another changed document.
      const auto& current = copy ? *copy : *previous;
      const auto found = current.find(entity);
      const std::string& now = found == current.end() ? std::string() : found->second;
      if (!vardle::utf16::less(now, *summary->updated)) continue;
      if (!copy) copy = std::make_shared<std::map<std::string, std::string>>(*previous);
      (*copy)[entity] = *summary->updated;
    }
  }
  return copy ? SharedActivity(std::move(copy)) : previous;
}

}  // namespace

// Prefers the summary attached to the graph and computes one only when there is none. A computed
// summary lives in the caller's `computed`, so the returned pointer is valid only until that is
// reassigned or destroyed.
const ObjectSummary* knownSummaryOf(const VaultGraph& graph, std::string_view id,
                                    std::optional<ObjectSummary>& computed) {
  if (const ObjectSummary* attached = graph.attachedSummary(id)) return attached;
  computed = graph.summary(id);
  return computed ? &*computed : nullptr;
}

const Provider<std::shared_ptr<const VaultContents>> vaultContentsProvider(
    "vaultContentsProvider", [](BuildContext& context) -> std::shared_ptr<const VaultContents> {
      const VaultSessionPtr& session = context.watch(vault_session::vaultSessionProvider);
      return session ? session->sharedContents() : nullptr;
    });

// The parts of the contents that holders watch on their own.
const Provider<std::shared_ptr<const VaultGraph>> selectedGraphProvider(
    "selectedGraphProvider",
    [](BuildContext& context) { return graphOf(context.watch(vaultContentsProvider)); });

// The worker's read models the contents carry, or null.
SharedReadModels workerReadModelsOf(const std::shared_ptr<const VaultContents>& contents) {
  // The shared empty models stand for "nothing built yet". Treating them as null makes the holders
  // walk the graph instead of showing an empty vault.
  if (!contents || !contents->readModels || contents->readModels == vault_worker::VaultReadModels::empty())
    return nullptr;
  return contents->readModels;
}

const Provider<SharedReadModels> workerReadModelsProvider("workerReadModelsProvider",
                                                          [](BuildContext& context) {
                                                            return workerReadModelsOf(
                                                                context.watch(vaultContentsProvider));
                                                          });

// Graph, inbox and read models are taken from the one contents value, here
// and in every holder below that reads both: the holders derived from it are
// rebuilt one after another when the contents change, and watching them
// apart would build each holder once with the new graph beside the old
// (absent) read models, a walk over every object's heads (tags, conflicts,
// trash, children, trees) whose result is replaced at once.
const Provider<DocumentCollections> documentCollectionsProvider(
    "documentCollectionsProvider", [](BuildContext& context) -> DocumentCollections {
      const auto& contents = context.watch(vaultContentsProvider);
      const auto& graph = graphOf(contents);
      // With no graph, the worker's shared empty lists are returned, so repeated builds give the
      // same pointers.
      if (!graph) {
        const auto& empty = vault_worker::VaultReadModels::empty();
        return {empty->documentIds, empty->unfiled};
      }
      const SharedReadModels models = workerReadModelsOf(contents);
      if (!models) return collectionsFromGraph(*graph, contents->taskInboxId);
      return collectionsFromModels(models, contents->taskInboxId);
    });

const Provider<SharedIdListMap> documentChildrenProvider(
    "documentChildrenProvider", [](BuildContext& context) -> SharedIdListMap {
      const auto& contents = context.watch(vaultContentsProvider);
      const auto& graph = graphOf(contents);
      const auto& collections = context.watch(documentCollectionsProvider);
      const SharedReadModels models = workerReadModelsOf(contents);
      if (!graph) return vault_worker::VaultReadModels::empty()->children;
      if (models) return models->children;
      // Children come in the order of `collections.ids`, and deleted documents are missing because
      // the collections leave them out. A key can be an id that is not in the list itself.
      auto children = std::make_shared<IdListMap>();
      for (const std::string& id : *collections.ids)
        if (auto parent = knownParent(*graph, id)) (*children)[*parent].push_back(id);
      return children;
    });

const Provider<SharedIds> knownTagsProvider("knownTagsProvider", [](BuildContext& context) -> SharedIds {
  const auto& contents = context.watch(vaultContentsProvider);
  const auto& graph = graphOf(contents);
  const SharedReadModels models = workerReadModelsOf(contents);
  if (!graph) return vault_worker::VaultReadModels::empty()->tags;
  if (models) return models->tags;
  // Tags are lowercased before they are collected, so "Home" and "home" become one entry. The set
  // has no order of its own, hence the sort below.
  std::unordered_set<std::string> tags;
  for (const std::string& id : graph->objectIds()) {
    const auto summary = graph->summary(id);
    if (!summary || summary->kind != "document" || summary->deleted) continue;
    for (const std::string& tag : summary->tags)
      tags.insert(vardle::text::lowerCase(tag));
  }
  IdList sorted(tags.begin(), tags.end());
  std::sort(sorted.begin(), sorted.end(), vardle::utf16::less);
  return std::make_shared<const IdList>(std::move(sorted));
});

const Provider<SharedConflicts> conflictsProvider(
    "conflictsProvider", [](BuildContext& context) -> SharedConflicts {
      const auto& contents = context.watch(vaultContentsProvider);
      const auto& graph = graphOf(contents);
      const SharedReadModels models = workerReadModelsOf(contents);
      if (!graph) return vault_worker::VaultReadModels::empty()->conflicts;
      if (models) return models->conflicts;
      auto conflicts = std::make_shared<std::vector<vault_worker::ConflictEntry>>();
      for (const std::string& id : graph->objectIds()) {
        const auto heads = graph->heads(id);
        // An object is in conflict when it has two or more heads. The label comes from the first
        // head, and the entry also carries their number.
        if (heads.size() < 2) continue;
        conflicts->push_back({id, vault_worker::conflictLabel(heads.front()->state()),
                              static_cast<std::int64_t>(heads.size())});
      }
      return conflicts;
    });

const Provider<SharedTrash> trashedDocumentsProvider(
    "trashedDocumentsProvider", [](BuildContext& context) -> SharedTrash {
      const auto& contents = context.watch(vaultContentsProvider);
      const auto& graph = graphOf(contents);
      const SharedReadModels models = workerReadModelsOf(contents);
      auto trash = std::make_shared<std::vector<vardle::RevisionStatePtr>>();
      if (!graph) return trash;
      if (!models) {
        *trash = vardle::document_history::trashedDocuments(*graph);
        return trash;
      }
      for (const std::string& id : *models->trashedIds) {
        // The worker names only the ids. The states come from the graph, so they belong to the
        // same contents as everything else shown.
        const auto heads = graph->heads(id);
        if (heads.size() == 1)
          trash->push_back(heads.front());  // the two sides agree; a stray id is left out
      }
      return trash;
    });

// A container finds slots by the provider's address, so each flag needs one lasting object. A
// provider made per call would get a new slot each time.
const Provider<SharedTree>& documentTreeProvider(bool inboxOnly) {
  static const auto make = [](bool flag) {
    return [flag](BuildContext& context) -> SharedTree {
      const auto& contents = context.watch(vaultContentsProvider);
      const auto& graph = graphOf(contents);
      const auto& collections = context.watch(documentCollectionsProvider);
      const SharedReadModels models = workerReadModelsOf(contents);
      if (!graph) return std::make_shared<const vault_worker::DocumentTree>();
      return treeFor(flag, *graph, collections, models);
    };
  };
  static const Provider<SharedTree> all("documentTreeProvider(false)", make(false));
  static const Provider<SharedTree> inbox("documentTreeProvider(true)", make(true));
  return inboxOnly ? inbox : all;
}

const Provider<std::int64_t> openTaskCountProvider("openTaskCountProvider",
                                                   [](BuildContext& context) -> std::int64_t {
                                                     const auto& contents =
                                                         context.watch(vaultContentsProvider);
                                                     const SharedReadModels models =
                                                         workerReadModelsOf(contents);
                                                     // The worker's count goes first, as it saves a pass
                                                     // over the tasks.
                                                     if (models) return models->openTaskCount;
                                                     if (!contents) return 0;
                                                     return vault_worker::openTaskCount(contents->tasks);
                                                   });

const Provider<SharedEntityStructure> entityStructureProvider(
    "entityStructureProvider", [](BuildContext& context) -> SharedEntityStructure {
      const auto& contents = context.watch(vaultContentsProvider);
      // A single shared empty structure gives each build without a graph the same pointer.
      static const SharedEntityStructure empty = std::make_shared<const EntityStructure>();
      if (!contents || !contents->graph) return empty;
      const auto& graph = contents->graph;
      auto& memo = structureMemo();
      // The id lists are compared by value, as each set of contents has its own copies. Equal
      // lists still need the check below, because a name, parent, status or pin may have changed.
      if (memo && memo->projects == contents->projects && memo->topics == contents->topics) {
        if (memo->graph == graph) return memo->value;
        const auto changed = graph->changedSince(memo->graph->generation());
        // When the graph cannot tell what changed, the structure is not kept.
        bool keep = changed.has_value();
        for (const std::string& id : changed ? *changed : vardle::ObjectIdSet{}) {
          const ObjectSummary* now = graph->attachedSummary(id);
          // A changed object without an attached summary could be anything, so it ends the reuse.
          // The old graph is asked too, to catch a project or topic that has since become
          // something else. If only documents changed, the structure stays.
          if (!now || isEntity(now) || isEntity(memo->graph->attachedSummary(id))) {
            keep = false;
            break;
          }
        }
        if (keep) {
          // Moving the memo to the new graph lets the next reload count changes from here and
          // releases the old graph.
          memo->graph = graph;
          return memo->value;
        }
      }
      // Taken only when the memo did not help. If the loading thread offered nothing for these
      // contents, the structure is computed here.
      SharedEntityStructure value = entityModelsOffer().takeStructure(contents);
      if (!value) value = structureOf(*graph, contents->projects, contents->topics);
      memo = StructureMemo{graph, contents->projects, contents->topics, value};
      return value;
    });

const Provider<SharedActivity> entityActivityProvider(
    "entityActivityProvider", [](BuildContext& context) -> SharedActivity {
      const auto& contents = context.watch(vaultContentsProvider);
      static const SharedActivity empty = std::make_shared<const std::map<std::string, std::string>>();
      if (!contents || !contents->graph) return empty;
      const auto& graph = contents->graph;
      auto& memo = activityMemo();
      if (memo && memo->graph == graph) return memo->value;
      std::optional<vardle::ObjectIdSet> changed;
      // Stays empty without a memo, and also when the graph cannot list the changes since the
      // memo's generation. Both lead to the offered or fully computed activity.
      if (memo) changed = graph->changedSince(memo->graph->generation());
      SharedActivity value;
      if (changed) {
        value = raisedActivity(*graph, *changed, memo->value);
      } else {
        value = entityModelsOffer().takeActivity(contents);
        if (!value) value = activityInFull(*graph, contents->documentIdsByEntity);
      }
      // The graph is stored even when the value is unchanged, so the next change set starts from
      // this generation.
      memo = ActivityMemo{graph, value};
      return value;
    });

// Computes both entity models from a summary map alone, without a graph, so it suits the loading
// thread. One id missing from the map voids the whole result, since a blank name or a missing time
// would otherwise be shown as real.
std::optional<EntityModels> entityModelsOf(const vardle::SummaryMap& summaries,
                                           const std::vector<std::string>& projects,
                                           const std::vector<std::string>& topics,
                                           const vault_worker::IdListMap& members) {
  bool complete = true;
  const auto lookup = [&summaries, &complete](const std::string& id,
                                              std::optional<ObjectSummary>&) -> const ObjectSummary* {
    const ObjectSummary* summary = summaries.find(id);
    if (!summary) complete = false;
    return summary;
  };
  EntityModels models{structureWith(projects, topics, lookup), activityWith(members, lookup)};
  // `complete` is set by the lookups of both models, so it can be read only after both have been
  // built.
  if (!complete) return std::nullopt;
  return models;
}

void offerEntityModels(const std::shared_ptr<const VaultContents>& contents, EntityModels models) {
  entityModelsOffer().offer(contents, std::move(models));
}

// Groups the ids by parent, with roots under the empty key. Ids are added in the order of
// `sortedIds`, so siblings keep that order, and each id given ends up in the forest even if its
// parent link is broken.
Forest entityForest(const std::vector<std::string>& sortedIds,
                    const std::map<std::string, std::string>& rawParents) {
  const std::unordered_set<std::string> known(sortedIds.begin(), sortedIds.end());
  // A parent that is missing, the entity itself or unknown makes a root.
  std::map<std::string, std::string> parents;
  for (const std::string& id : sortedIds) {
    const auto found = rawParents.find(id);
    if (found != rawParents.end() && found->second != id && known.contains(found->second))
      parents.emplace(id, found->second);
  }
  // An entity on a parent cycle is a root.
  std::unordered_set<std::string> onCycle;
  // Follows the parents upward from each id and marks it if the walk comes back to it. With A
  // under B, B under A and C under A, both A and B are marked and become roots. C reaches A, B and
  // then A again, never C, so it stays a child of A.
  for (const std::string& start : sortedIds) {
    std::unordered_set<std::string> seen{start};
    for (auto step = parents.find(start); step != parents.end(); step = parents.find(step->second)) {
      if (step->second == start) {
        onCycle.insert(start);
        break;
      }
      // Stops a walk that has entered a cycle its start is not part of, which would otherwise go
      // on forever.
      if (!seen.insert(step->second).second) break;
    }
  }
  Forest forest;
  for (const std::string& id : sortedIds) {
    const auto parent = parents.find(id);
    if (parent == parents.end() || onCycle.contains(id))
      forest[std::nullopt].push_back(id);
    else
      forest[parent->second].push_back(id);
  }
  return forest;
}

// Turns the forest round into child to parent. Roots get no entry, so the links that
// `entityForest` rejected, such as those on a cycle, do not come back here.
std::map<std::string, std::string> forestParents(const Forest& forest) {
  std::map<std::string, std::string> parents;
  for (const auto& [parent, children] : forest)
    if (parent)
      for (const std::string& child : children)
        parents.insert_or_assign(child, *parent);
  return parents;
}

}  // namespace qavro::state::read_models
