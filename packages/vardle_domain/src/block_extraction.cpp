/*
 * Moves or copies chosen blocks with their subtrees out of one document into a new or an existing
 * one, and leaves a paragraph with a reference to the target in the source. A copy is a move with
 * a step before it: copyBlocks puts duplicates under new ids into the source, and extractBlocks
 * then moves those duplicates out. The entry points for one parent go through run, while
 * extractArbitraryBlocks does one step per chosen block and feeds the result of each into the
 * next. One Context serves all steps of a call, so renewed series ids agree between them.
 */
#include "vardle_domain/block_extraction.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"
#include "vardle_domain/text_trim.h"

namespace vardle::block_extraction {
namespace {

constexpr const char* kInvalidExtraction = "Invalid task result extraction";
constexpr const char* kInvalidCopy = "Invalid task result copy";

using IdMap = std::unordered_map<std::string, std::string>;

// Id and clock sources plus the state that one user-visible operation shares
// across its steps: copies of tasks of one series must stay one series.
struct Context {
  // makeContext fills both functions, with defaults where the caller gave none, so the steps call
  // them without a check.
  std::function<std::string()> newId;
  std::function<std::string()> now;
  IdMap seriesIds;
};

struct StepOptions {
  // When false, a given parent block must have the type "task". Without a parent the flag has no
  // effect.
  bool anyParent = false;
  // Borrowed map from old to new block ids, which must outlive the step. When set, it supplies the
  // ids of the copies and also decides where their references point; when null, copyBlocks draws
  // ids for its own subtrees.
  const IdMap* idRemap = nullptr;
};

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

Context makeContext(const Sources& sources) {
  Context context;
  context.newId = sources.newId ? sources.newId : [] { return ids::newVaultId(); };
  // The clock is captured by value because the function is used after this call has returned.
  context.now = [clock = sources.clock ? sources.clock : worker::systemClock()] {
    return iso8601::writeUtc(clock->wallNow());
  };
  return context;
}

// False for a value that is not a string, so callers can compare a member without testing its type
// first.
bool isText(const Json& value, std::string_view text) { return value.isString() && value.asString() == text; }

// A member that a validated state always has; its absence is a type fault.
Json& mutableMember(Json& object, std::string_view key) {
  Json* member = object.mutableObject().findMutable(key);
  if (member == nullptr) throw TypeError("Missing member " + std::string(key));
  return *member;
}

Json stringArray(const std::vector<std::string>& items) {
  JsonArray array;
  array.reserve(items.size());
  for (const auto& item : items)
    array.emplace_back(item);
  return Json(std::move(array));
}

// Checks the source, the parent and the selection, and returns the chosen
// ids in the order in which they stand among their siblings.
std::vector<std::string> checkedChoice(const Json& source, const std::optional<std::string>& parentId,
                                       const std::vector<std::string>& selected, bool anyParent,
                                       const char* message) {
  // The caller passes the message, so that the same faults are reported as a failed extraction or
  // as a failed copy.
  if (!source.isObject() || !isText(source["kind"], "document")) fail(message);
  const Json& data = source["data"];
  const Json& blocks = data["blocksById"];
  const Json* siblings = nullptr;
  if (parentId) {
    const Json* parent = blocks.find(*parentId);
    if (parent == nullptr || !parent->isObject()) fail(message);
    if (!anyParent && !isText((*parent)["type"], "task")) fail(message);
    siblings = parent->find("children");
  } else {
    siblings = data.find("rootBlockIds");
  }
  if (siblings == nullptr || !siblings->isArray()) fail(message);
  if (selected.empty()) fail(message);
  // The set is smaller than the list when an id was selected twice, which is refused here.
  const std::unordered_set<std::string> chosen(selected.begin(), selected.end());
  if (chosen.size() != selected.size()) fail(message);

  std::vector<std::string> ordered;
  ordered.reserve(selected.size());
  // The result takes its order from the siblings and not from the selection: siblings a, b, c with
  // the selection c, a give a, c.
  for (const Json& sibling : siblings->asArray()) {
    if (sibling.isString() && chosen.count(sibling.asString()) != 0) ordered.push_back(sibling.asString());
  }
  // An id that is not a direct child of the parent, or not a root when there is no parent, is
  // never collected and leaves the list too short. A sibling listed twice makes it too long. Both
  // fail.
  if (ordered.size() != chosen.size()) fail(message);
  return ordered;
}

// Visits the subtrees of `roots` depth first in `children` order, calling
// `visit(id, block)` for each block. A block met twice fails with "Block
// cycle", an id without a block with "Missing result block".
template <typename Visit>
void walkSubtrees(const JsonObject& blocks, const std::vector<std::string>& roots, Visit&& visit) {
  // Shared by all roots, so a block reached from two different roots fails in the same way as a
  // true cycle.
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack;
  for (const auto& root : roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      std::string id = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(id).second) fail("Block cycle");
      const Json* block = blocks.find(id);
      if (block == nullptr) fail("Missing result block");
      visit(id, *block);
      const JsonArray& children = (*block)["children"].asArray();
      // Pushed in reverse because the stack gives back the last entry first: for the children b, c
      // it takes b with its whole subtree and only then c.
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back(it->asString());
    }
  }
}

// The label stays null and the name of the target goes into fallbackLabel. The paragraph and its
// run need separate ids, both drawn by the caller.
Json referenceParagraph(const std::string& paragraphId, const std::string& runId, std::string_view targetId,
                        const std::string& label) {
  Json run = Json::object({{"kind", "reference"},
                           {"id", runId},
                           {"targetId", targetId},
                           {"targetKind", "document"},
                           {"vaultId", nullptr},
                           {"labelMode", "automatic"},
                           {"label", nullptr},
                           {"fallbackLabel", label},
                           {"marks", Json::object()}});
  return Json::object({{"id", paragraphId},
                       {"type", "paragraph"},
                       {"attrs", Json::object()},
                       {"runs", Json::array({std::move(run)})},
                       {"children", Json::array()},
                       {"extensions", Json::object()}});
}

Json relation(std::string id, std::string_view kind, std::string_view targetId) {
  return Json::object(
      {{"id", std::move(id)}, {"kind", kind}, {"targetId", targetId}, {"targetKind", "document"}});
}

// Lets the steps add a relation only once, however many moves run between the same two documents.
// Entries that are not objects are passed over.
bool hasRelation(const Json& relations, std::string_view kind, std::string_view targetId) {
  for (const Json& item : relations.asArray()) {
    if (item.isObject() && isText(item["kind"], kind) && isText(item["targetId"], targetId)) return true;
  }
  return false;
}

// The moving step. `source` and `target` are working values (target null
// for a new note).
ExtractionResult extractBlocks(Json source, const std::optional<std::string>& parentId,
                               const std::vector<std::string>& selected, std::string_view targetId,
                               std::string_view title, const Filing& filing, Json target,
                               const StepOptions& options, Context& context) {
  // Everything that can be refused by rule is checked before the first change to source or target,
  // so the editing below works with known parents, ids and blocks.
  const std::vector<std::string> chosen =
      checkedChoice(source, parentId, selected, options.anyParent, kInvalidExtraction);
  const std::string cleanTitle(text::trimmed(title));
  // The title is needed only for a new note. With an existing target it is ignored, and the
  // target's own title serves as the label.
  if (target.isNull() && cleanTitle.empty()) fail(kInvalidExtraction);
  const std::string sourceId = source["id"].asString();
  if (sourceId == targetId) fail(kInvalidExtraction);

  // An existing target must be a document with the very id that the references will carry, and it
  // must not be marked as deleted.
  if (!target.isNull()) {
    if (!target.isObject() || !isText(target["kind"], "document") || !isText(target["id"], targetId) ||
        !target["deletedAt"].isNull()) {
      fail("Invalid target document");
    }
  }
  // Checked for an existing target as well, although the filing is written only into a new note.
  if (filing.primaryProjectId && std::find(filing.projectIds.begin(), filing.projectIds.end(),
                                           *filing.primaryProjectId) == filing.projectIds.end()) {
    fail("Primary project is not selected");
  }

  const JsonObject& sourceBlocks = source["data"]["blocksById"].asObject();
  // Holds copies of the blocks, since the map they are read from is replaced further down. The
  // list keeps the order of the walk, and the set of ids beside it serves the lookups.
  std::vector<std::pair<std::string, Json>> moved;
  walkSubtrees(sourceBlocks, chosen,
               [&](const std::string& id, const Json& block) { moved.emplace_back(id, block); });
  std::unordered_set<std::string> movedIds;
  for (const auto& entry : moved)
    movedIds.insert(entry.first);

  // Without this check the set call that adds the blocks to the target would replace a block the
  // target already has under the same id.
  if (!target.isNull()) {
    const JsonObject& targetBlocks = target["data"]["blocksById"].asObject();
    for (const auto& entry : moved) {
      if (targetBlocks.contains(entry.first)) fail("Target already owns a result block");
    }
  }

  // The source without the moved blocks and with the reference paragraph.
  JsonObject remaining;
  // The subtraction cannot wrap around, because the walk found each moved id once in this map. The
  // extra place is for the reference paragraph.
  remaining.reserve(sourceBlocks.size() - moved.size() + 1);
  for (const auto& [id, block] : sourceBlocks) {
    if (movedIds.count(id) == 0) remaining.insertNew(std::string(id), Json(block));
  }

  const std::string label = target.isNull() ? cleanTitle : target["data"]["title"].asString();
  const std::string paragraphId = context.newId();
  const std::string runId = context.newId();
  const std::unordered_set<std::string> chosenSet(chosen.begin(), chosen.end());
  // Puts one paragraph where the first chosen sibling stood and drops all chosen ones. Siblings a,
  // b, c, d with b and d chosen give first = 1 and kept = a, c, and so the list a, paragraph, c.
  auto replaceChosen = [&](JsonArray& siblings) {
    std::size_t first = siblings.size();
    JsonArray kept;
    kept.reserve(siblings.size() - chosen.size() + 1);
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].isString() && chosenSet.count(siblings[i].asString()) != 0) {
        first = std::min(first, i);
      } else {
        kept.push_back(siblings[i]);
      }
    }
    // Everything before the first chosen sibling was kept, so its old index is also the right
    // place in the shorter list.
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(first, kept.size())), Json(paragraphId));
    siblings = std::move(kept);
  };

  Json& data = mutableMember(source, "data");
  if (parentId) {
    // The parent is still there: checkedChoice found it, and it could be among the moved blocks
    // only if it stood below its own child, which the walk refuses as a cycle.
    Json* parent = remaining.findMutable(*parentId);
    replaceChosen(mutableMember(*parent, "children").mutableArray());
  } else {
    replaceChosen(mutableMember(data, "rootBlockIds").mutableArray());
  }
  remaining.set(paragraphId, referenceParagraph(paragraphId, runId, targetId, label));
  // This replaces the map that sourceBlocks refers to, so sourceBlocks must not be used after this
  // line.
  data.mutableObject().set("blocksById", Json(std::move(remaining)));

  Json& relations = mutableMember(data, "relations");
  // When several blocks go to the same target one after the other, the later steps find the
  // relation of the first and add none.
  if (!hasRelation(relations, "relates_to", targetId)) {
    relations.mutableArray().push_back(relation(context.newId(), "relates_to", targetId));
  }

  // A new note gets the chosen blocks as its roots in sibling order, the filing as given, the
  // source as its parent document and a derived_from relation back to it.
  if (target.isNull()) {
    JsonObject blocks;
    blocks.reserve(moved.size());
    for (auto& [id, block] : moved)
      blocks.insertNew(std::string(id), std::move(block));
    const std::string createdAt = context.now();
    Json targetData =
        document_templates::newDocumentData(cleanTitle, "note", stringArray(chosen), Json(std::move(blocks)));
    JsonObject& fields = targetData.mutableObject();
    // Without a primary project the field is written as null and not left out.
    fields.set("primaryProjectId", filing.primaryProjectId ? Json(*filing.primaryProjectId) : Json());
    fields.set("projectIds", stringArray(filing.projectIds));
    fields.set("topicIds", stringArray(filing.topicIds));
    fields.set("parentDocumentId", sourceId);
    fields.set("relations", Json::array({relation(context.newId(), "derived_from", sourceId)}));
    target =
        document_templates::newAggregate(std::string(targetId), "document", createdAt, std::move(targetData));
    // A new note keeps the schema version of the note it came from.
    target.mutableObject().set("schemaVersion", source["schemaVersion"]);
  } else {
    Json& targetData = mutableMember(target, "data");
    // In an existing target the chosen blocks go after its present roots, while the blocks below
    // them need only an entry in blocksById. Title and filing of the target stay as they are.
    JsonArray& roots = mutableMember(targetData, "rootBlockIds").mutableArray();
    for (const auto& id : chosen)
      roots.emplace_back(id);
    JsonObject& blocks = mutableMember(targetData, "blocksById").mutableObject();
    for (auto& [id, block] : moved)
      blocks.set(id, std::move(block));
    Json& targetRelations = mutableMember(targetData, "relations");
    if (!hasRelation(targetRelations, "derived_from", sourceId)) {
      targetRelations.mutableArray().push_back(relation(context.newId(), "derived_from", sourceId));
    }
  }
  return {std::move(source), std::move(target)};
}

// The copy of one block under its new id, with references into the copied
// blocks retargeted and the identities of reminders and series renewed.
Json copiedBlock(const Json& original, const std::string& newId, const IdMap& subtreeIds,
                 const IdMap& retarget, Context& context) {
  Json block = original;
  JsonObject& fields = block.mutableObject();
  fields.set("id", newId);
  if (Json* children = fields.findMutable("children")) {
    // The walk that filled subtreeIds also visited each child, so the lookup succeeds. A child
    // missing from the map would throw out_of_range and not keep its old id, which would give one
    // block two parents.
    for (Json& child : children->mutableArray())
      child = Json(subtreeIds.at(child.asString()));
  }
  // A target outside the copied blocks keeps its id, so a copy still refers to the same outside
  // document or block as its original. A value that is not a string passes through unchanged.
  auto retargeted = [&](const Json& targetId) -> Json {
    if (!targetId.isString()) return targetId;
    const auto found = retarget.find(targetId.asString());
    return found == retarget.end() ? targetId : Json(found->second);
  };
  if (Json* runs = fields.findMutable("runs")) {
    for (Json& run : runs->mutableArray()) {
      // Only reference runs have an id renewed here; runs of other kinds are copied as they are.
      if (!run.isObject() || !isText(run["kind"], "reference")) continue;
      JsonObject& runFields = run.mutableObject();
      runFields.set("id", context.newId());
      runFields.set("targetId", retargeted(runFields.get("targetId")));
    }
  }
  const Json& type = fields.get("type");
  if (isText(type, "reference_embed")) {
    Json* attrs = fields.findMutable("attrs");
    if (attrs != nullptr && attrs->isObject() && attrs->find("targetId") != nullptr) {
      JsonObject& attrFields = attrs->mutableObject();
      attrFields.set("targetId", retargeted(attrFields.get("targetId")));
    }
  } else if (isText(type, "task")) {
    // A task block without attrs or without a task object ends in a TypeError, while reminders and
    // recurrence may be absent.
    Json& task = mutableMember(mutableMember(block, "attrs"), "task");
    JsonObject& taskFields = task.mutableObject();
    if (Json* reminders = taskFields.findMutable("reminders")) {
      for (Json& reminder : reminders->mutableArray())
        reminder.mutableObject().set("id", context.newId());
    }
    Json* recurrence = taskFields.findMutable("recurrence");
    if (recurrence != nullptr && recurrence->isObject()) {
      const std::string& oldSeries = (*recurrence)["seriesId"].asString();
      // The first task of a series draws the new series id and later ones find it: two copied
      // tasks with series s both get the same new id n. The map lives in the Context, so this also
      // holds across the steps of extractArbitraryBlocks.
      auto found = context.seriesIds.find(oldSeries);
      if (found == context.seriesIds.end())
        found = context.seriesIds.emplace(oldSeries, context.newId()).first;
      recurrence->mutableObject().set("seriesId", found->second);
    }
  }
  return block;
}

// The copying step: adds copies of the chosen subtrees after the last chosen
// block, then moves the copies out with the moving step.
ExtractionResult copyBlocks(Json source, const std::optional<std::string>& parentId,
                            const std::vector<std::string>& selected, std::string_view targetId,
                            std::string_view title, const Filing& filing, Json target,
                            const StepOptions& options, Context& context) {
  const std::vector<std::string> chosen =
      checkedChoice(source, parentId, selected, options.anyParent, kInvalidCopy);

  const JsonObject& original = source["data"]["blocksById"].asObject();
  // Keeps the pairs in the order of the walk, which the hash map does not. The copies are made in
  // this order, and so new ids for runs, reminders and series are drawn in it too.
  std::vector<std::pair<std::string, std::string>> drawn;
  IdMap subtreeIds;
  walkSubtrees(original, chosen, [&](const std::string& id, const Json&) {
    std::string newId;
    // A given map has priority. An id that is missing there, or mapped to an empty string, gets a
    // fresh one.
    if (options.idRemap != nullptr) {
      if (const auto found = options.idRemap->find(id); found != options.idRemap->end())
        newId = found->second;
    }
    if (newId.empty()) newId = context.newId();
    subtreeIds.emplace(id, newId);
    drawn.emplace_back(id, std::move(newId));
  });
  // The given map can cover more subtrees than this step copies, so references into a block copied
  // by another step are retargeted too. Child links use subtreeIds instead, as children belong to
  // the same subtree.
  const IdMap& retarget = options.idRemap != nullptr ? *options.idRemap : subtreeIds;

  // All copies are finished before the first is inserted, because original refers to the same map
  // that the insertion changes.
  std::vector<std::pair<std::string, Json>> copies;
  copies.reserve(drawn.size());
  for (const auto& [oldId, newId] : drawn) {
    copies.emplace_back(newId, copiedBlock(*original.find(oldId), newId, subtreeIds, retarget, context));
  }

  std::vector<std::string> newChosen;
  newChosen.reserve(chosen.size());
  for (const auto& id : chosen)
    newChosen.push_back(subtreeIds.at(id));

  // The copies stand in the source only for a moment, as the moving step at the end takes them out
  // again.
  Json& data = mutableMember(source, "data");
  JsonObject& blocks = mutableMember(data, "blocksById").mutableObject();
  for (auto& [id, block] : copies)
    blocks.set(id, std::move(block));
  Json& siblingsValue = parentId ? mutableMember(*blocks.findMutable(*parentId), "children")
                                 : mutableMember(data, "rootBlockIds");
  JsonArray& siblings = siblingsValue.mutableArray();
  // chosen is in sibling order, so its last entry is the furthest one. With siblings a, b, c and
  // a, b chosen the list becomes a, b, a', b', c, and the moving step then leaves a, b, paragraph,
  // c.
  const std::string& last = chosen.back();
  std::size_t lastIndex = 0;
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (isText(siblings[i], last)) lastIndex = i;
  }
  JsonArray inserted;
  for (const auto& id : newChosen)
    inserted.emplace_back(id);
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(lastIndex + 1), inserted.begin(),
                  inserted.end());

  // The id map is not handed on, since the moving step keeps the ids that the blocks have by now.
  StepOptions moveOptions;
  moveOptions.anyParent = options.anyParent;
  return extractBlocks(std::move(source), parentId, newChosen, targetId, title, filing, std::move(target),
                       moveOptions, context);
}

// Shared path of the entry points with a single parent or none. Each call gets a new Context, so
// copies from two separate calls do not share a series id.
ExtractionResult run(bool copy, const Json& source, std::optional<std::string> parentId,
                     const std::vector<std::string>& selected, std::string_view targetId,
                     std::string_view title, const Filing& filing, const Json& target, bool anyParent,
                     const Sources& sources) {
  Context context = makeContext(sources);
  StepOptions options;
  options.anyParent = anyParent;
  return copy ? copyBlocks(source, parentId, selected, targetId, title, filing, target, options, context)
              : extractBlocks(source, parentId, selected, targetId, title, filing, target, options, context);
}

}  // namespace

// Moves direct children of a task; a parent of another type is refused.
ExtractionResult extractTaskResults(const Json& source, std::string_view taskBlockId,
                                    const std::vector<std::string>& selectedIds, std::string_view targetId,
                                    std::string_view title, const Filing& filing, const Json& target,
                                    const Sources& sources) {
  return run(false, source, std::string(taskBlockId), selectedIds, targetId, title, filing, target, false,
             sources);
}

// As extractTaskResults, but the originals stay in the task and the target gets duplicates with
// new ids.
ExtractionResult copyTaskResults(const Json& source, std::string_view taskBlockId,
                                 const std::vector<std::string>& selectedIds, std::string_view targetId,
                                 std::string_view title, const Filing& filing, const Json& target,
                                 const Sources& sources) {
  return run(true, source, std::string(taskBlockId), selectedIds, targetId, title, filing, target, false,
             sources);
}

// Accepts a parent block of any type, which is the one difference from extractTaskResults.
ExtractionResult extractChildBlocks(const Json& source, std::string_view parentBlockId,
                                    const std::vector<std::string>& selectedIds, std::string_view targetId,
                                    std::string_view title, const Filing& filing, const Json& target,
                                    const Sources& sources) {
  return run(false, source, std::string(parentBlockId), selectedIds, targetId, title, filing, target, true,
             sources);
}

// The copying form of extractChildBlocks, again without a demand on the parent's type.
ExtractionResult copyChildBlocks(const Json& source, std::string_view parentBlockId,
                                 const std::vector<std::string>& selectedIds, std::string_view targetId,
                                 std::string_view title, const Filing& filing, const Json& target,
                                 const Sources& sources) {
  return run(true, source, std::string(parentBlockId), selectedIds, targetId, title, filing, target, true,
             sources);
}

// With no parent id the selection is checked against the root list of the document, so a nested
// block is refused here.
ExtractionResult extractRootBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                   std::string_view targetId, std::string_view title, const Filing& filing,
                                   const Json& target, const Sources& sources) {
  return run(false, source, std::nullopt, selectedIds, targetId, title, filing, target, false, sources);
}

// As extractRootBlocks, but the reference paragraph goes after the last chosen root, since the
// originals keep their places.
ExtractionResult copyRootBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                std::string_view targetId, std::string_view title, const Filing& filing,
                                const Json& target, const Sources& sources) {
  return run(true, source, std::nullopt, selectedIds, targetId, title, filing, target, false, sources);
}

// The chosen blocks may stand under different parents, so the whole tree is indexed first and the
// blocks are then handled one by one. The source gets one reference paragraph per chosen block.
ExtractionResult extractArbitraryBlocks(const Json& source, const std::vector<std::string>& selectedIds,
                                        std::string_view targetId, std::string_view title,
                                        const Filing& filing, bool copy, const Json& target,
                                        const Sources& sources) {
  Context context = makeContext(sources);

  // Every block's parent (nullopt for roots) and its position in a depth
  // first walk of the tree.
  const JsonObject& blocks = source["data"]["blocksById"].asObject();
  std::unordered_map<std::string, std::optional<std::string>> parents;
  std::unordered_map<std::string, std::size_t> visitIndex;
  std::vector<std::pair<std::string, std::optional<std::string>>> stack;
  const JsonArray& roots = source["data"]["rootBlockIds"].asArray();
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.emplace_back(it->asString(), std::nullopt);
  while (!stack.empty()) {
    auto [id, parent] = std::move(stack.back());
    stack.pop_back();
    // The walk covers the entire document, so a block owned twice stops the operation even when it
    // is far from the selection.
    if (visitIndex.count(id) != 0) fail("Duplicate or cyclic block ownership");
    const Json* block = blocks.find(id);
    if (block == nullptr) fail("Missing source block");
    // The size is read before the entry is added, which numbers the blocks 0, 1, 2 in reading
    // order.
    visitIndex.emplace(id, visitIndex.size());
    parents.emplace(id, parent);
    const JsonArray& children = (*block)["children"].asArray();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.emplace_back(it->asString(), id);
  }

  const std::unordered_set<std::string> chosen(selectedIds.begin(), selectedIds.end());
  if (selectedIds.empty() || chosen.size() != selectedIds.size()) fail("Invalid selected blocks");
  // A block that exists in the map but is not reachable from a root has no index and is refused.
  for (const auto& id : selectedIds) {
    if (visitIndex.count(id) == 0) fail("Invalid selected blocks");
  }
  // Climbs from each chosen block to its root. If a and its grandchild c are both chosen, the
  // climb from c meets a and fails; otherwise moving a would take c along, and the later step for
  // c would not find it.
  for (const auto& id : selectedIds) {
    for (auto parent = parents.at(id); parent; parent = parents.at(*parent)) {
      if (chosen.count(*parent) != 0) fail("Overlapping selected block subtrees");
    }
  }
  // Reading order decides the order in the target, as each step appends its block to the roots.
  std::vector<std::string> ordered = selectedIds;
  std::sort(ordered.begin(), ordered.end(),
            [&](const std::string& a, const std::string& b) { return visitIndex.at(a) < visitIndex.at(b); });

  // New ids for all chosen subtrees up front, so that references from one
  // chosen subtree into another follow the copies.
  IdMap remap;
  // If chosen block A refers to chosen block B, a map made in the step for A alone would not know
  // B, and the copy of A would still point to the original.
  if (copy) {
    walkSubtrees(blocks, ordered,
                 [&](const std::string& id, const Json&) { remap.emplace(id, context.newId()); });
  }

  StepOptions options;
  options.anyParent = true;
  options.idRemap = copy ? &remap : nullptr;
  // With a null target the first step creates the note from title and filing, and the following
  // steps find it here and add to it.
  ExtractionResult working{source, target};
  for (const auto& id : ordered) {
    const std::vector<std::string> single{id};
    // The parents found at the start stay valid throughout: a step takes away only one chosen
    // subtree or its copy, and no other chosen block or its parent lies within that subtree.
    working = copy ? copyBlocks(std::move(working.source), parents.at(id), single, targetId, title, filing,
                                std::move(working.target), options, context)
                   : extractBlocks(std::move(working.source), parents.at(id), single, targetId, title, filing,
                                   std::move(working.target), options, context);
  }
  return working;
}

}  // namespace vardle::block_extraction
