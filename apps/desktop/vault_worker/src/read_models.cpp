/*
 * Builds the lists the vault is browsed by, such as live documents, trash, tags, children,
 * conflicts and the document tree, and keeps them current. readModelBaseOf computes everything in
 * one pass over the graph and also keeps the counters a later update needs. patchedReadModels
 * applies a small set of changes to such a base and returns nothing when only a full build gives
 * the right order. Finished parts are shared and immutable, so a change copies the part it
 * touches. withEqualPartsOf then puts earlier pointers back wherever the content is equal.
 */
#include "desktop_vault_worker/read_models.h"

#include "shared_values.h"

#include <algorithm>

#include "vardle_domain/text_case.h"
#include "vardle_domain/text_trim.h"
#include "vardle_domain/utf16.h"

namespace qavro::vault_worker {

namespace {

using vardle::Json;
using vardle::ObjectSummary;

using TagCounts = std::map<std::string, std::int64_t>;
using DeletionTimes = std::map<std::string, std::string>;

// Prefers the previous pointer when the contents are equal, so a consumer can detect a change by
// comparing pointers. `changed` is set but never reset, so one flag can collect the outcome of
// many calls.
template <typename T>
std::shared_ptr<const T> keepEqual(const std::shared_ptr<const T>& newer,
                                   const std::shared_ptr<const T>& previous, bool& changed) {
  if (sameShared(newer, previous)) return previous;
  changed = true;
  return newer;
}

// Each tag counts once per document: ["Work", "work"] gives ["work"]. Counting up and counting
// down both use this list, which keeps the tag counts balanced.
std::vector<std::string> distinctLowerTags(const ObjectSummary& summary) {
  std::vector<std::string> tags;
  for (const std::string& tag : summary.tags) {
    std::string lower = vardle::text::lowerCase(tag);
    if (std::find(tags.begin(), tags.end(), lower) == tags.end()) tags.push_back(std::move(lower));
  }
  return tags;
}

SharedIds sortedTags(const TagCounts& counts) {
  IdList tags;
  tags.reserve(counts.size());
  for (const auto& entry : counts)
    tags.push_back(entry.first);
  // The map orders its keys by bytes, which differs from UTF-16 order for characters outside the
  // basic plane, hence the second sort.
  std::sort(tags.begin(), tags.end(), vardle::utf16::less);
  return std::make_shared<const IdList>(std::move(tags));
}

std::optional<std::string> effectiveParent(const ObjectSummary& summary, const std::string& id) {
  // A document that names itself as parent is treated as having none, which keeps it out of its
  // own children list.
  if (!summary.parent || *summary.parent == id) return std::nullopt;
  return summary.parent;
}

std::string deletionTime(const ObjectSummary& summary, const vardle::RevisionStatePtr& head) {
  // Falls back to deletedAt in the state, and to an empty text when that is not a string. The
  // empty text sorts after all other times in the trash.
  if (summary.updated) return *summary.updated;
  const Json& at = head->state()["deletedAt"];
  return at.isString() ? at.asString() : std::string();
}

SharedIds trashOf(const DeletionTimes& deletedAt) {
  std::vector<std::pair<std::string, std::string>> entries;  // (time, id)
  entries.reserve(deletedAt.size());
  for (const auto& [id, time] : deletedAt)
    entries.emplace_back(time, id);
  std::sort(entries.begin(), entries.end(), trashedBefore);
  IdList ids;
  ids.reserve(entries.size());
  for (auto& entry : entries)
    ids.push_back(std::move(entry.second));
  return std::make_shared<const IdList>(std::move(ids));
}

const ObjectSummary* findSummary(const SharedSummaries& summaries, const std::string& id) {
  // A missing map counts as a map without entries.
  return summaries ? summaries->find(id) : nullptr;
}

bool isLiveDocument(const ObjectSummary* summary) {
  return summary && summary->kind == "document" && !summary->deleted;
}

// Copy-on-write of a map of id lists: the map and each inner list are copied
// the first time they change.
class ListMapWriter {
 public:
  explicit ListMapWriter(const SharedIdListMap& source) : source_(source) {}
  bool changed() const { return copy_ != nullptr; }
  // Shares the copy and does not duplicate it, so nothing may be written after the result is
  // handed out.
  SharedIdListMap result() const { return copy_ ? SharedIdListMap(copy_) : source_; }

  void remove(const std::string& key, const std::string& id) {
    // Looks before copying, so removing an id that is not there leaves changed() false.
    const IdListMap& current = copy_ ? *copy_ : *source_;
    const auto found = current.find(key);
    if (found == current.end() ||
        std::find(found->second.begin(), found->second.end(), id) == found->second.end())
      return;
    // The list has to be looked up again: `found` may point into the source, which must not be
    // modified.
    IdList& list = writable().at(key);
    list.erase(std::find(list.begin(), list.end(), id));
    // A full build has no key with an empty list, so the patched map must not keep one either.
    if (list.empty()) copy_->erase(key);
  }
  void append(const std::string& key, const std::string& id) { writable()[key].push_back(id); }
  void insertSorted(const std::string& key, const std::string& id) {
    IdList& list = writable()[key];
    // Expects the list to be in UTF-16 order already, and does not check whether the id is there.
    list.insert(std::lower_bound(list.begin(), list.end(), id, vardle::utf16::less), id);
  }

 private:
  IdListMap& writable() {
    // The first write copies the whole map; later writes go to the same copy.
    if (!copy_) copy_ = std::make_shared<IdListMap>(*source_);
    return *copy_;
  }
  SharedIdListMap source_;
  std::shared_ptr<IdListMap> copy_;
};

}  // namespace

const SharedReadModels& VaultReadModels::empty() {
  // Built once, on first use. The document tree stays null, so code that reads models has to allow
  // for that.
  static const SharedReadModels instance = [] {
    auto models = std::make_shared<VaultReadModels>();
    models->documentIds = std::make_shared<const IdList>();
    models->unfiled = std::make_shared<const IdSet>();
    models->trashedIds = std::make_shared<const IdList>();
    models->conflicts = std::make_shared<const std::vector<ConflictEntry>>();
    models->tags = std::make_shared<const IdList>();
    models->children = std::make_shared<const IdListMap>();
    models->redirectIds = std::make_shared<const IdList>();
    models->supersededBy = std::make_shared<const IdListMap>();
    return SharedReadModels(std::move(models));
  }();
  return instance;
}

bool sameReadModels(const VaultReadModels& a, const VaultReadModels& b) {
  // The count is compared first because it costs nothing, and the && chain stops at the first
  // difference.
  return a.openTaskCount == b.openTaskCount && sameShared(a.documentIds, b.documentIds) &&
         sameShared(a.unfiled, b.unfiled) && sameShared(a.trashedIds, b.trashedIds) &&
         sameShared(a.conflicts, b.conflicts) && sameShared(a.tags, b.tags) &&
         sameShared(a.children, b.children) && sameShared(a.redirectIds, b.redirectIds) &&
         sameShared(a.supersededBy, b.supersededBy) && sameShared(a.documentTree, b.documentTree);
}

SharedReadModels withEqualPartsOf(const SharedReadModels& newer, const SharedReadModels& previous) {
  // With nothing to compare, or the same object on both sides, the newer models are returned as
  // they are.
  if (!previous || !newer || newer == previous) return newer;
  bool changed = newer->openTaskCount != previous->openTaskCount;
  auto result = std::make_shared<VaultReadModels>();
  result->openTaskCount = newer->openTaskCount;
  result->documentIds = keepEqual(newer->documentIds, previous->documentIds, changed);
  result->unfiled = keepEqual(newer->unfiled, previous->unfiled, changed);
  result->trashedIds = keepEqual(newer->trashedIds, previous->trashedIds, changed);
  result->conflicts = keepEqual(newer->conflicts, previous->conflicts, changed);
  result->tags = keepEqual(newer->tags, previous->tags, changed);
  result->children = keepEqual(newer->children, previous->children, changed);
  result->redirectIds = keepEqual(newer->redirectIds, previous->redirectIds, changed);
  result->supersededBy = keepEqual(newer->supersededBy, previous->supersededBy, changed);
  // Contents are compared only when both trees exist. If one is null, the pointers decide: two
  // nulls are no change, one null is.
  if (newer->documentTree && previous->documentTree)
    result->documentTree = keepEqual(newer->documentTree, previous->documentTree, changed);
  else {
    result->documentTree = newer->documentTree;
    changed = changed || newer->documentTree != previous->documentTree;
  }
  // When each part is equal the previous object itself is returned and the new one is dropped, so
  // the outer pointer stays stable too.
  return changed ? SharedReadModels(std::move(result)) : previous;
}

std::int64_t openTaskCount(const TaskRows& rows) {
  std::int64_t count = 0;
  for (const vardle::TaskProjection& row : rows) {
    // A row in conflict counts as open whatever its status says, and counts once.
    if (row.conflict) {
      ++count;
      continue;
    }
    if (!row.status.isString()) continue;
    const std::string& status = row.status.asString();
    if (status == "todo" || status == "in_progress" || status == "blocked" || status == "open_point") ++count;
  }
  return count;
}

bool trashedBefore(const std::pair<std::string, std::string>& a,
                   const std::pair<std::string, std::string>& b) {
  // The later time comes first, so "b" precedes "a"; equal times fall back to ascending ids, which
  // makes the order fixed.
  if (const int byTime = vardle::utf16::compare(a.first, b.first); byTime != 0) return byTime > 0;
  return vardle::utf16::less(a.second, b.second);
}

std::optional<std::string> conflictLabel(const Json& state) {
  const Json& data = state.isObject() ? state["data"] : Json::null();
  if (!data.isObject()) return std::nullopt;
  const Json* value = data.asObject().find("title");
  // The name is used when the title is missing or null. An empty title is neither, so it wins and
  // gives an empty label.
  if (!value || value->isNull()) value = data.asObject().find("name");
  if (!value || value->isNull()) return std::nullopt;
  const std::string text = value->isString() ? value->asString() : value->dump();
  return std::string(vardle::text::trimmed(text));
}

// The full build. Lists follow the order of graph.objectIds(), which patchedReadModels relies on
// when it appends new ids at the end. `knownHeads` may be empty or return null for an id; the
// graph is asked then.
ReadModelBase readModelBaseOf(vardle::VaultGraph& graph, const SharedSummaries& summaries,
                              const TaskRows& tasks, const KnownHeads& knownHeads) {
  IdList documentIds, redirectIds;
  IdSet unfiled;
  std::vector<ConflictEntry> conflicts;
  IdListMap children, supersededBy;
  TagCounts tagCounts;
  DeletionTimes deletedAt;
  std::unordered_map<std::string, std::string> parents;
  std::size_t objectCount = 0;
  for (const std::string& id : graph.objectIds()) {
    // Counts conflicted and headless objects too, since the number marks a position in
    // graph.objectIds() and not the size of a list.
    ++objectCount;
    std::vector<vardle::RevisionStatePtr> asked;
    const std::vector<vardle::RevisionStatePtr>* known = knownHeads ? knownHeads(id) : nullptr;
    if (!known) {
      asked = graph.heads(id);
      known = &asked;
    }
    const std::vector<vardle::RevisionStatePtr>& heads = *known;
    // An object with several heads has no single state to read, so it appears among the conflicts
    // and in none of the other lists.
    if (heads.size() > 1) {
      conflicts.push_back(
          ConflictEntry{id, conflictLabel(heads.front()->state()), static_cast<std::int64_t>(heads.size())});
      continue;
    }
    if (heads.empty()) continue;
    // Declared outside the branch because `summary` may refer to it until the end of this round.
    std::optional<ObjectSummary> computed;
    const ObjectSummary* attached = findSummary(summaries, id);
    if (!attached) computed = ObjectSummary::of(heads.front()->state());
    const ObjectSummary& summary = attached ? *attached : *computed;
    if (summary.kind == "link_redirect" && !summary.deleted) redirectIds.push_back(id);
    if (summary.kind != "document") continue;
    // Deleted documents go to the trash and skip the rest, so tags, children and relations come
    // from live documents.
    if (summary.deleted) {
      deletedAt.insert_or_assign(id, deletionTime(summary, heads.front()));
      continue;
    }
    documentIds.push_back(id);
    for (const auto& [kind, target] : summary.relations)
      if (kind == "supersedes") supersededBy[target].push_back(id);
    if (summary.unfiled) unfiled.insert(id);
    for (const std::string& tag : distinctLowerTags(summary))
      ++tagCounts[tag];
    // The parent need not be a live document: the child is listed under it all the same, and the
    // tree builder deals with parents it cannot place.
    if (auto parent = effectiveParent(summary, id)) {
      children[*parent].push_back(id);
      parents.emplace(id, *parent);
    }
  }
  // A document naming one target twice supersedes it once.
  for (auto& [target, list] : supersededBy) {
    std::sort(list.begin(), list.end(), vardle::utf16::less);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }

  // Must run before documentIds is moved away below.
  TreeWithStrays tree =
      documentTreeWithStrays(documentIds, [&](const std::string& id) -> std::optional<std::string> {
        const auto found = parents.find(id);
        if (found == parents.end()) return std::nullopt;
        return found->second;
      });
  auto models = std::make_shared<VaultReadModels>();
  models->documentIds = std::make_shared<const IdList>(std::move(documentIds));
  models->unfiled = std::make_shared<const IdSet>(std::move(unfiled));
  // The trash and the tags are derived here while deletedAt and tagCounts are still filled; both
  // maps are moved into the base further down.
  models->trashedIds = trashOf(deletedAt);
  models->conflicts = std::make_shared<const std::vector<ConflictEntry>>(std::move(conflicts));
  models->tags = sortedTags(tagCounts);
  models->children = std::make_shared<const IdListMap>(std::move(children));
  models->openTaskCount = openTaskCount(tasks);
  models->redirectIds = std::make_shared<const IdList>(std::move(redirectIds));
  models->supersededBy = std::make_shared<const IdListMap>(std::move(supersededBy));
  models->documentTree = tree.tree;

  ReadModelBase base;
  base.generation = graph.generation();
  base.models = std::move(models);
  base.summaries = summaries;
  base.tagCounts = std::make_shared<const TagCounts>(std::move(tagCounts));
  base.deletedAt = std::make_shared<const DeletionTimes>(std::move(deletedAt));
  // The next patch treats ids from this index on as new.
  base.objectCount = objectCount;
  base.hasStrays = tree.strays;
  return base;
}

// Brings `base` up to date for `changedIds`, or returns nothing when the caller has to do a full
// build. `base` stays untouched, as each changed part is a copy. `removedRows` and `addedRows` are
// the task rows before and after the change.
std::optional<ReadModelBase> patchedReadModels(const ReadModelBase& base, vardle::VaultGraph& graph,
                                               const SharedSummaries& summaries, const IdList& changedIds,
                                               const TaskRows& removedRows, const TaskRows& addedRows) {
  const VaultReadModels& previous = *base.models;
  // With 10 open tasks before, 3 open among the added rows and 2 among the removed ones, the count
  // becomes 11.
  const std::int64_t count = previous.openTaskCount + openTaskCount(addedRows) - openTaskCount(removedRows);
  ReadModelBase result = base;
  result.generation = graph.generation();
  result.summaries = summaries;
  if (changedIds.empty()) {
    // Without changed objects the count alone can differ; if it does not, the old models are
    // shared as they are.
    if (count != previous.openTaskCount) {
      auto models = std::make_shared<VaultReadModels>(previous);
      models->openTaskCount = count;
      result.models = std::move(models);
    }
    return result;
  }

  // Which changes the patch can follow.
  IdSet conflicted;
  for (const ConflictEntry& conflict : *previous.conflicts)
    conflicted.insert(conflict.id);
  IdSet newIds;
  std::vector<const std::string*> known;
  for (const std::string& id : changedIds) {
    // An object that was in conflict, or does not have exactly one head now, would change the
    // conflict list, which this patch leaves alone. Exactly one head also makes front() valid
    // further down.
    if (conflicted.contains(id) || graph.headCount(id) != 1) return std::nullopt;
    const ObjectSummary* now = findSummary(summaries, id);
    // Redirects feed redirectIds, which is not patched either, so a changed redirect calls for a
    // full build.
    if (!now || now->kind == "link_redirect") return std::nullopt;
    const ObjectSummary* old = findSummary(base.summaries, id);
    // An object of another kind would have to leave or join lists in the middle.
    if (old && old->kind != now->kind) return std::nullopt;
    if (old)
      known.push_back(&id);
    else
      newIds.insert(id);
  }
  const IdList& allIds = graph.objectIds();
  // The patch needs the earlier ids to keep their positions, with new ones behind them. Fewer ids
  // than before rules that out.
  if (allIds.size() < base.objectCount) return std::nullopt;
  std::vector<const std::string*> added;
  for (std::size_t i = base.objectCount; i < allIds.size(); ++i)
    if (newIds.contains(allIds[i])) added.push_back(&allIds[i]);
  // With a base of 5 objects and 7 now, positions 5 and 6 are searched. A new id found in neither
  // lies among the earlier ones, so it had no summary in the base and cannot simply be appended.
  if (added.size() != newIds.size()) return std::nullopt;
  // New ids come last and in graph order, so appending during the walk gives the order of a full
  // build. The pointers refer to changedIds and to the graph's own list, which must both stay
  // unchanged until the end.
  std::vector<const std::string*> walk = known;
  walk.insert(walk.end(), added.begin(), added.end());

  // Per document: tags, unfiled, live set, children, trash.
  auto tagCounts = std::make_shared<TagCounts>(*base.tagCounts);
  std::shared_ptr<DeletionTimes> deletedAt;
  std::shared_ptr<IdSet> unfiled;
  // Copies the set on the first real change; if it is never called, the previous set stays shared.
  auto writableUnfiled = [&]() -> IdSet& {
    if (!unfiled) unfiled = std::make_shared<IdSet>(*previous.unfiled);
    return *unfiled;
  };
  ListMapWriter children(previous.children);
  bool tagsChanged = false;
  bool trashChanged = false;
  IdSet removedLive;
  IdList addedLive;
  for (const std::string* idPointer : walk) {
    const std::string& id = *idPointer;
    const ObjectSummary& now = *findSummary(summaries, id);
    if (now.kind != "document") continue;
    const ObjectSummary* old = findSummary(base.summaries, id);
    const bool wasLive = old && !old->deleted;
    // A restored document belongs at its old position among the live ids, while this patch can
    // only append.
    if (old && old->deleted && !now.deleted) return std::nullopt;
    // Lists of children follow graph order as well, so a move to another parent cannot be done by
    // appending.
    if (wasLive && !now.deleted && effectiveParent(*old, id) != effectiveParent(now, id)) return std::nullopt;
    if (wasLive) {
      for (const std::string& tag : distinctLowerTags(*old)) {
        auto found = tagCounts->find(tag);
        if (found == tagCounts->end()) continue;
        // A tag held by this document alone drops from 1 to 0 and is erased, and is added again
        // below if the document still has it. tagsChanged is then set although the tags are the
        // same, which costs one more sort.
        if (--found->second == 0) {
          tagCounts->erase(found);
          tagsChanged = true;
        }
      }
      const bool unfiledNow = !now.deleted && now.unfiled;
      // Handles just the way out of the set; a document that becomes unfiled is added further
      // down.
      if (old->unfiled != unfiledNow && previous.unfiled->contains(id)) writableUnfiled().erase(id);
      if (now.deleted) {
        removedLive.insert(id);
        if (auto parent = effectiveParent(*old, id)) children.remove(*parent, id);
      }
    }
    if (now.deleted) {
      if (!deletedAt) deletedAt = std::make_shared<DeletionTimes>(*base.deletedAt);
      // An already deleted document that changed again passes here too, and its new time replaces
      // the old one.
      deletedAt->insert_or_assign(id, deletionTime(now, graph.heads(id).front()));
      trashChanged = true;
      continue;
    }
    for (const std::string& tag : distinctLowerTags(now)) {
      auto [entry, inserted] = tagCounts->try_emplace(tag, 0);
      ++entry->second;
      // Only a new key changes the tag list; a higher count of a known tag does not.
      tagsChanged = tagsChanged || inserted;
    }
    // Asks the copy if there is one, so a document already in the set causes no copy.
    if (now.unfiled && !(unfiled ? *unfiled : *previous.unfiled).contains(id)) writableUnfiled().insert(id);
    // Restored documents have been ruled out above, so this is a document without an earlier
    // summary.
    if (!wasLive) {
      addedLive.push_back(id);
      if (auto parent = effectiveParent(now, id)) children.append(*parent, id);
    }
  }

  // Supersession.
  ListMapWriter superseding(previous.supersededBy);
  // Takes out what the old relations added, then the next loop adds the current ones. A document
  // that moves from superseding "a" to superseding "b" leaves the list of "a" here and enters that
  // of "b" there.
  for (const std::string* id : walk) {
    const ObjectSummary* old = findSummary(base.summaries, *id);
    if (!isLiveDocument(old)) continue;
    for (const auto& [kind, target] : old->relations)
      if (kind == "supersedes") superseding.remove(target, *id);
  }
  for (const std::string* id : walk) {
    const ObjectSummary* now = findSummary(summaries, *id);
    if (!isLiveDocument(now)) continue;
    // The target need not exist or be a live document, as in the full build.
    for (const auto& [kind, target] : now->relations)
      if (kind == "supersedes") {
        superseding.remove(target, *id);  // a relation listed twice adds the id once
        superseding.insertSorted(target, *id);
      }
  }

  // Starts as a copy of the previous models, so parts not assigned below keep their old pointers.
  auto models = std::make_shared<VaultReadModels>(previous);
  models->openTaskCount = count;
  if (unfiled) models->unfiled = unfiled;
  models->children = children.result();
  models->supersededBy = superseding.result();
  if (!removedLive.empty() || !addedLive.empty()) {
    IdList ids;
    ids.reserve(previous.documentIds->size() + addedLive.size());
    // The survivors keep their order and the new ids follow in graph order, matching a full build.
    for (const std::string& id : *previous.documentIds)
      if (!removedLive.contains(id)) ids.push_back(id);
    ids.insert(ids.end(), addedLive.begin(), addedLive.end());
    models->documentIds = std::make_shared<const IdList>(std::move(ids));
  }

  // The tree: kept, patched or rebuilt.
  const bool sameIds = models->documentIds == previous.documentIds;
  // Both tests look at whether something was written, not at the contents, so they can report a
  // change where there is none but do not miss one.
  const bool sameChildren = !children.changed();
  bool strays = base.hasStrays;
  SharedTree tree;
  if (sameIds && sameChildren && previous.documentTree) {
    tree = previous.documentTree;
  } else {
    // A patched tree is tried only if no list of children changed and the old tree had no strays,
    // which leaves documents without a parent as the ones that came or went.
    if (previous.documentTree && !base.hasStrays && sameChildren) {
      const IdSet oldSet(previous.documentIds->begin(), previous.documentIds->end());
      tree = updatedDocumentTree(previous.documentTree, *previous.documentIds, oldSet, *models->documentIds,
                                 *models->children);
      strays = false;
    }
    // Reached when patching was not possible or gave no tree. Parents are read from the summaries
    // here, because the base keeps no parent map.
    if (!tree) {
      const auto& parentSummaries = summaries;
      TreeWithStrays rebuilt = documentTreeWithStrays(
          *models->documentIds, [&](const std::string& id) -> std::optional<std::string> {
            const ObjectSummary* summary = findSummary(parentSummaries, id);
            return summary ? effectiveParent(*summary, id) : std::nullopt;
          });
      tree = rebuilt.tree;
      strays = rebuilt.strays;
    }
  }
  models->documentTree = tree;
  // trashChanged is set only where deletedAt has been created, so the pointer is valid. This must
  // precede the move of deletedAt into the result.
  if (trashChanged) models->trashedIds = trashOf(*deletedAt);
  if (tagsChanged) models->tags = sortedTags(*tagCounts);

  result.models = std::move(models);
  result.tagCounts = std::move(tagCounts);
  if (deletedAt) result.deletedAt = std::move(deletedAt);
  // Moves the mark to the end of the current ids, so the next patch looks for new objects behind
  // them.
  result.objectCount = allIds.size();
  result.hasStrays = strays;
  return result;
}

}  // namespace qavro::vault_worker
