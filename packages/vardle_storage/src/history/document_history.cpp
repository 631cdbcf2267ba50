#include "vardle_storage/history/document_history.h"

#include <algorithm>
#include <utility>

#include "vardle_domain/canonical.h"
#include "vardle_domain/canonical_equality.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/utf16.h"
#include "vardle_storage/vault_messages.h"

namespace vardle::document_history {
namespace {

using canonical::canonicallyEqual;

const JsonObject& emptyObject() {
  static const JsonObject kEmpty;
  return kEmpty;
}

// The object under `key`, or an empty one when it is missing or not an object.
const JsonObject& objectOr(const JsonObject& owner, std::string_view key) {
  const Json* value = owner.find(key);
  return value != nullptr && value->isObject() ? value->asObject() : emptyObject();
}

const JsonArray* arrayAt(const JsonObject& owner, std::string_view key) {
  const Json* value = owner.find(key);
  return value != nullptr && value->isArray() ? &value->asArray() : nullptr;
}

// The blocks of one document state in depth-first pre-order, each with the
// block that lists it. Views into the state, which outlives the comparison.
//
// In a tree the parent met on the walk is the only block that lists a child.
struct BlockTree {
  struct Entry {
    std::string_view id;
    const JsonObject* block;
    std::optional<std::string_view> parent;
  };

  const JsonObject* blocks;
  std::vector<Entry> order;

  explicit BlockTree(const JsonObject& data) : blocks(&objectOr(data, "blocksById")) {
    walk(arrayAt(data, "rootBlockIds"));
  }

  // The block map of an id, or null when the table holds none. A value that
  // is not an object throws TypeError.
  const JsonObject* blockOf(std::string_view id) const {
    const Json* block = blocks->find(id);
    return block == nullptr ? nullptr : &block->asObject();
  }

 private:
  struct Pending {
    const Json* id;
    std::optional<std::string_view> parent;
  };

  // Pre-order with an explicit stack; children are pushed in reverse so that
  // they come off in order. A tree lists each block once, so the walk stops
  // once it has listed as many blocks as the table holds: a state that is not
  // a tree (a block listed twice, a cycle) ends there instead of looping.
  void walk(const JsonArray* roots) {
    if (roots == nullptr) return;
    order.reserve(blocks->size());
    std::vector<Pending> stack;
    push(stack, *roots, std::nullopt);
    while (!stack.empty() && order.size() < blocks->size()) {
      const Pending next = stack.back();
      stack.pop_back();
      if (!next.id->isString()) continue;
      const std::string_view id = next.id->asString();
      const JsonObject* block = blockOf(id);
      if (block == nullptr) continue;
      order.push_back(Entry{id, block, next.parent});
      if (const JsonArray* children = arrayAt(*block, "children")) push(stack, *children, id);
    }
  }

  static void push(std::vector<Pending>& stack, const JsonArray& ids,
                   std::optional<std::string_view> parent) {
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      stack.push_back(Pending{&*it, parent});
  }
};

void sortByCodeUnits(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
}

// The task parts of two `attrs` values: "task" when only one side has a
// task (or they are not both objects and differ), else "task.<key>" per
// differing key in code-unit order.
void appendTaskParts(const Json& olderAttrs, const Json& newerAttrs, std::vector<std::string>& parts) {
  const Json& olderTask = olderAttrs.isObject() ? olderAttrs.asObject().get("task") : Json::null();
  const Json& newerTask = newerAttrs.isObject() ? newerAttrs.asObject().get("task") : Json::null();
  if (olderTask.isNull() && newerTask.isNull()) return;
  if (olderTask.isNull() || newerTask.isNull()) {
    parts.emplace_back("task");
    return;
  }
  if (!olderTask.isObject() || !newerTask.isObject()) {
    if (!canonicallyEqual(olderTask, newerTask)) parts.emplace_back("task");
    return;
  }
  const JsonObject& before = olderTask.asObject();
  const JsonObject& after = newerTask.asObject();
  std::vector<std::string> keys;
  for (const auto& [key, value] : before) {
    if (!canonicallyEqual(value, after.get(key))) keys.push_back("task." + key);
  }
  for (const auto& [key, value] : after) {
    if (!before.contains(key) && !canonicallyEqual(Json::null(), value)) keys.push_back("task." + key);
  }
  sortByCodeUnits(keys);
  parts.insert(parts.end(), keys.begin(), keys.end());
}

Json withoutTask(const Json& attrs) {
  if (!attrs.isObject() || !attrs.asObject().contains("task")) return attrs;
  Json copy = attrs;
  copy.mutableObject().erase("task");
  return copy;
}

std::string plainTextOf(const JsonObject& block) {
  std::string text;
  const JsonArray* runs = arrayAt(block, "runs");
  if (runs == nullptr) return text;
  for (const Json& run : *runs) {
    if (!run.isObject()) continue;
    const Json& runText = run.asObject().get("text");
    if (runText.isString()) text += runText.asString();
  }
  return text;
}

std::vector<std::string> changedPartsOf(const JsonObject& older, const JsonObject& newer) {
  std::vector<std::string> parts;
  if (!canonicallyEqual(older.get("type"), newer.get("type"))) parts.emplace_back("type");
  if (!canonicallyEqual(older.get("runs"), newer.get("runs"))) {
    parts.emplace_back(plainTextOf(older) == plainTextOf(newer) ? "format" : "text");
  }
  const Json& olderAttrs = older.get("attrs");
  const Json& newerAttrs = newer.get("attrs");
  if (!olderAttrs.sameRep(newerAttrs)) {
    appendTaskParts(olderAttrs, newerAttrs, parts);
    if (!canonicallyEqual(withoutTask(olderAttrs), withoutTask(newerAttrs))) parts.emplace_back("attrs");
  }
  return parts;
}

std::vector<std::string> changedFieldsOf(const Json& older, const Json& newer, const JsonObject& a,
                                         const JsonObject& b, std::string_view titleKey) {
  const auto skipped = [titleKey](std::string_view key) {
    return key == titleKey || key == "rootBlockIds" || key == "blocksById";
  };
  std::vector<std::string> fields;
  for (const auto& [key, value] : a) {
    if (!skipped(key) && !canonicallyEqual(value, b.get(key))) fields.push_back(key);
  }
  for (const auto& [key, value] : b) {
    if (!skipped(key) && !a.contains(key) && !canonicallyEqual(Json::null(), value)) fields.push_back(key);
  }
  sortByCodeUnits(fields);
  if (!canonicallyEqual(older["deletedAt"], newer["deletedAt"])) fields.emplace_back("deletedAt");
  return fields;
}

std::vector<BlockChange> blockChangesOf(const JsonObject& a, const JsonObject& b) {
  const BlockTree before(a);
  const BlockTree after(b);
  std::vector<BlockChange> changes;
  std::vector<const JsonObject*> moved;
  for (std::size_t position = 0; position < after.order.size(); ++position) {
    const BlockTree::Entry& entry = after.order[position];
    const JsonObject& newer = *entry.block;
    // Most blocks keep their position, which spares looking them up.
    const bool samePosition = position < before.order.size() && before.order[position].id == entry.id;
    const JsonObject* older = samePosition ? before.order[position].block : before.blockOf(entry.id);
    if (older == nullptr) {
      changes.emplace_back(BlockChangeKind::added, std::nullopt, plainTextOf(newer));
      continue;
    }
    // An unchanged block (often shared by both states) can only have moved.
    std::vector<std::string> parts =
        canonicallyEqual(*older, newer) ? std::vector<std::string>() : changedPartsOf(*older, newer);
    if (!parts.empty()) {
      changes.emplace_back(BlockChangeKind::changed, plainTextOf(*older), plainTextOf(newer),
                           std::move(parts));
      continue;
    }
    // Positions are unique, so the block kept its index exactly when the
    // older order holds it at the same position.
    if (!samePosition || before.order[position].parent != entry.parent) moved.push_back(&newer);
  }
  for (std::size_t position = 0; position < before.order.size(); ++position) {
    const BlockTree::Entry& entry = before.order[position];
    const bool samePosition = position < after.order.size() && after.order[position].id == entry.id;
    if (!samePosition && !after.blocks->contains(entry.id))
      changes.emplace_back(BlockChangeKind::removed, plainTextOf(*entry.block), std::nullopt);
  }
  // Moves are worth showing only when nothing else changed; an inserted
  // block shifts every later one.
  if (changes.empty()) {
    for (const JsonObject* block : moved)
      changes.emplace_back(BlockChangeKind::moved, std::nullopt, plainTextOf(*block));
  }
  return changes;
}

std::optional<std::string> titleOf(const JsonObject& data, std::string_view titleKey) {
  const Json& title = data.get(titleKey);
  if (!title.isString()) return std::nullopt;
  return title.asString();
}

// A copy of the state with envelope members replaced.
Json withMembers(const Json& state, std::initializer_list<std::pair<std::string_view, Json>> members) {
  Json copy = state;
  JsonObject& object = copy.mutableObject();
  for (const auto& [key, value] : members)
    object.set(key, value);
  return copy;
}

}  // namespace

std::string_view toString(BlockChangeKind kind) noexcept {
  switch (kind) {
    case BlockChangeKind::added:
      return "BlockChangeKind.added";
    case BlockChangeKind::removed:
      return "BlockChangeKind.removed";
    case BlockChangeKind::changed:
      return "BlockChangeKind.changed";
    case BlockChangeKind::moved:
      return "BlockChangeKind.moved";
  }
  return "BlockChangeKind.unknown";
}

std::vector<RevisionStatePtr> objectHistory(const VaultGraph& graph, std::string_view objectId) {
  // Each record read once (a lean graph decodes it), with its time beside it.
  std::vector<std::pair<Json, RevisionStatePtr>> timed;
  for (const ObjectRevision& revision : graph.revisionsOf(objectId))
    timed.emplace_back(revision.state->revision()["authoredAt"], revision.state);
  const auto authoredAt = [](const Json& at) -> std::string_view {
    return at.isString() ? std::string_view(at.asString()) : std::string_view();
  };
  std::stable_sort(timed.begin(), timed.end(), [&](const auto& a, const auto& b) {
    const int byTime = utf16::compare(authoredAt(a.first), authoredAt(b.first));
    if (byTime != 0) return byTime < 0;
    return utf16::less(a.second->revisionHash(), b.second->revisionHash());
  });
  std::vector<RevisionStatePtr> history;
  history.reserve(timed.size());
  for (auto& entry : timed)
    history.push_back(std::move(entry.second));
  return history;
}

DocumentDiff diffDocumentStates(const Json& older, const Json& newer) {
  const JsonObject& a = older["data"].asObject();
  const JsonObject& b = newer["data"].asObject();
  const std::string_view titleKey = a.contains("title") || b.contains("title") ? "title" : "name";
  std::vector<std::string> fields = changedFieldsOf(older, newer, a, b, titleKey);
  std::vector<BlockChange> blocks = blockChangesOf(a, b);
  return DocumentDiff(titleOf(a, titleKey), titleOf(b, titleKey), std::move(fields), std::move(blocks));
}

std::string blockPlainText(const Json& block) { return plainTextOf(block.asObject()); }

Json restoredState(const Json& state, worker::Instant now) {
  if (state["deletedAt"].isNull()) throw StateError(vault_messages::kObjectNotDeleted);
  return withMembers(state, {{"deletedAt", Json()}, {"updatedAt", Json(iso8601::writeUtc(now))}});
}

Json revertedState(const Json& current, const Json& older, worker::Instant now) {
  if (!canonicallyEqual(current["id"], older["id"]))
    throw ArgumentError(vault_messages::kVersionsOfDifferentObjects);
  return withMembers(older, {{"createdAt", current["createdAt"]},
                             {"deletedAt", Json()},
                             {"updatedAt", Json(iso8601::writeUtc(now))}});
}

Json tombstoneState(const Json& state, worker::Instant now) {
  if (!state["deletedAt"].isNull()) throw StateError(vault_messages::kObjectAlreadyDeleted);
  const Json at(iso8601::writeUtc(now));
  return withMembers(state, {{"deletedAt", at}, {"updatedAt", at}});
}

std::vector<RevisionStatePtr> trashedDocuments(const VaultGraph& graph) {
  struct Entry {
    std::string key;
    RevisionStatePtr head;
  };
  std::vector<Entry> entries;
  for (const std::string& objectId : graph.objectIds()) {
    std::vector<RevisionStatePtr> heads = graph.heads(objectId);
    if (heads.size() != 1) continue;
    const std::optional<ObjectSummary> summary = graph.summary(objectId);
    if (!summary || summary->kind != "document" || !summary->deleted) continue;
    std::string key;
    if (summary->updated) {
      key = *summary->updated;
    } else {
      const Json deletedAt = heads.front()->state()["deletedAt"];
      if (deletedAt.isString()) key = deletedAt.asString();
    }
    entries.push_back(Entry{std::move(key), std::move(heads.front())});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    const int byKey = utf16::compare(x.key, y.key);
    if (byKey != 0) return byKey > 0;
    return utf16::less(x.head->objectId(), y.head->objectId());
  });
  std::vector<RevisionStatePtr> heads;
  heads.reserve(entries.size());
  for (Entry& entry : entries)
    heads.push_back(std::move(entry.head));
  return heads;
}

}  // namespace vardle::document_history
