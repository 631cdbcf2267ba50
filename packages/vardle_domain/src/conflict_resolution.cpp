/*
 * Finds where variants of one record differ and composes a single record from the choices made for
 * each difference. Fields of `data` are compared by name, blocks by id with their children lists
 * set aside. Composing copies one variant, applies the field choices, and then passes each block
 * difference in tree order to a Composition, which edits its own block table and root list. These
 * are written back at the end, and the whole result is validated before it is returned. Composing
 * by fields alone takes the blocks of the first variant as they are.
 */
#include "vardle_domain/conflict_resolution.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vardle_domain/canonical_equality.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/utf16.h"
#include "vardle_domain/validation.h"

namespace vardle::conflict_resolution {
namespace {

using canonical::canonicallyEqual;

constexpr char kInvalidInput[] = "Invalid conflict resolution input";
constexpr char kInvalidFieldChoice[] = "Invalid field choice";
constexpr char kInvalidFieldText[] = "Invalid manual field text";
constexpr char kInvalidBlockText[] = "Invalid manual block text";
constexpr char kNoSuchBlock[] = "Chosen variant has no such block";

// Blocks deeper than this below a root are never compared or composed.
constexpr int kMaxWalkDepth = 64;

// These helpers return references into the variant, which must outlive them.
const JsonObject& dataOf(const Json& variant) { return variant["data"].asObject(); }
const JsonObject& blocksOf(const Json& variant) { return dataOf(variant).get("blocksById").asObject(); }
const JsonArray& rootsOf(const Json& variant) { return dataOf(variant).get("rootBlockIds").asArray(); }

// The block map of an id in a block table, or null when there is none.
const Json* blockIn(const JsonObject& table, std::string_view id) {
  // A missing entry and one that is no object look the same to callers, so a non-null result can
  // be read as an object at once.
  const Json* block = table.find(id);
  return block != nullptr && block->isObject() ? block : nullptr;
}

// Blocks are compared without their children, so adding or moving a child does not mark the parent
// as different.
Json withoutChildren(const Json& block) {
  Json copy = block;
  copy.mutableObject().erase("children");
  return copy;
}

// Appends to `order` the ids of one variant's tree that it lacks: depth
// first from the roots, at most `kMaxWalkDepth` levels below a root. A block
// met again is walked again only from a shallower depth, which is the only
// way a second walk could reach anything new.
void appendTreeOrder(const Json& variant, std::vector<std::string>& order,
                     std::unordered_map<std::string, bool>& seen) {
  const JsonObject& table = blocksOf(variant);
  // Kept per variant, unlike `seen`, because the same block can have other children in another
  // variant. The keys are views of id strings inside the variant, which does not change during the
  // walk.
  std::unordered_map<std::string_view, int> walkedAt;
  std::vector<std::pair<const Json*, int>> stack;
  const JsonArray& roots = rootsOf(variant);
  // Pushed in reverse so that the first root is popped first; children below are treated the same
  // way, which gives reading order.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it)
    stack.emplace_back(&*it, 0);
  while (!stack.empty()) {
    const auto [idValue, depth] = stack.back();
    stack.pop_back();
    // Malformed ids, excess depth and unknown blocks are skipped, not reported, so a damaged tree
    // still gives an order.
    if (!idValue->isString() || depth > kMaxWalkDepth) continue;
    const std::string& id = idValue->asString();
    const Json* block = blockIn(table, id);
    if (block == nullptr) continue;
    if (seen.emplace(id, true).second) order.push_back(id);
    const auto walked = walkedAt.find(id);
    // This also ends cycles: a block that lists itself comes back one level deeper and is not
    // walked again. A block first met at depth 60 and then at depth 2 is walked again, since its
    // lower descendants may now be within the limit.
    if (walked != walkedAt.end() && walked->second <= depth) continue;
    walkedAt[id] = depth;
    const Json& children = block->asObject().get("children");
    if (!children.isArray()) continue;
    const JsonArray& list = children.asArray();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      stack.emplace_back(&*it, depth + 1);
  }
}

// The first variant's order comes whole, followed by what later variants add. Trees a, b and a, c,
// b give a, b, c.
std::vector<std::string> combinedTreeOrder(const std::vector<Json>& variants) {
  std::vector<std::string> order;
  std::unordered_map<std::string, bool> seen;
  for (const Json& variant : variants)
    appendTreeOrder(variant, order, seen);
  return order;
}

// Sets the differing fields of `result` by the choices. With `ownTexts`, a
// choice of -3 takes the own text of a field whose values are all strings or
// null.
void applyFieldChoices(Json& result, const std::vector<Json>& variants, const Choices& choices,
                       const OwnTexts* ownTexts) {
  // Computed from the variants, so a choice for a field that does not differ is ignored. A
  // differing field without a choice keeps the value `result` came with.
  const std::vector<FieldDifference> differences = fieldDifferences(variants);
  JsonObject& data = result.mutableObject().findMutable("data")->mutableObject();
  const int variantCount = static_cast<int>(variants.size());
  for (const FieldDifference& difference : differences) {
    const auto choice = choices.find(difference.fieldName());
    if (choice == choices.end()) continue;
    const int k = choice->second;
    if (k == kOwnText && ownTexts != nullptr) {
      // The prefix keeps field names apart from block ids, which share this map under "block:".
      const auto text = ownTexts->find("field:" + difference.fieldName());
      const bool textual = std::all_of(difference.fieldValues().begin(), difference.fieldValues().end(),
                                       [](const Json& value) { return value.isNull() || value.isString(); });
      if (text == ownTexts->end() || !textual) throw FormatError(kInvalidFieldText);
      data.set(difference.fieldName(), Json(text->second));
      continue;
    }
    // An own-text choice also ends here when the caller passed no `ownTexts`, since its value is
    // negative.
    if (k < 0 || k >= variantCount) throw FormatError(kInvalidFieldChoice);
    const Json* chosen = dataOf(variants[static_cast<std::size_t>(k)]).find(difference.fieldName());
    if (chosen != nullptr) {
      data.set(difference.fieldName(), *chosen);
    } else {
      // Choosing a variant that lacks the field removes it from the result.
      data.erase(difference.fieldName());
    }
  }
}

// The block table and root list of the state being composed, with the edits
// the block choices make. Lists are always looked up afresh, so no reference
// outlives a change of the table.
class Composition {
 public:
  Composition(const std::vector<Json>& variants, int startIndex, const Json& start, IdSource newId)
      : variants_(variants),
        startIndex_(static_cast<std::size_t>(startIndex)),
        table_(dataOf(start).get("blocksById")),
        roots_(dataOf(start).get("rootBlockIds")),
        newId_(std::move(newId)) {
    // The returned values are dropped; the calls serve to stop on a start of the wrong shape
    // before any block is edited.
    table_.asObject();
    roots_.asArray();
  }

  // Carries out the choice for one block. No choice, or a wish for both versions that keepBoth
  // cannot meet, runs on to keepOrAdd, which leaves the start's block alone or adds one it lacks.
  void apply(const BlockDifference& difference, const Choices& choices, const OwnTexts& ownTexts) {
    const auto choice = choices.find(difference.blockId());
    const int k = choice == choices.end() ? kDefaultChoice : choice->second;
    if (k == kLeaveOut) return leaveOut(difference.blockId());
    if (k == kOwnText) return takeOwnText(difference, ownTexts);
    if (k >= 0) return takeVariant(difference, static_cast<std::size_t>(k));
    if (k == kBothVersions && keepBoth(difference)) return;
    keepOrAdd(difference);
  }

  // Moves the table and the root list out, so the composition is used up; the && makes the caller
  // say so.
  void writeInto(Json& result) && {
    JsonObject& data = result.mutableObject().findMutable("data")->mutableObject();
    data.set("blocksById", std::move(table_));
    data.set("rootBlockIds", std::move(roots_));
  }

 private:
  static constexpr int kDefaultChoice = -100;

  // Where an id is listed: among the roots, or in a block's children.
  struct Holder {
    // Names the list by its owner's id and not by a pointer, so a holder found before a table
    // change can still be resolved by listOf afterwards. For a root, `ownerId` stays empty.
    bool isRoot = false;
    std::string ownerId;
  };

  // Asks the start variant, not the table being edited, so earlier choices do not change the
  // answer. A block that is in the start's table but not reachable from its roots counts as
  // present.
  bool presentFromStart(const BlockDifference& difference) const {
    return !difference.blockVariants()[startIndex_].isNull();
  }

  // The first variant with the block, and its entry.
  static std::pair<std::size_t, const Json*> firstEntry(const BlockDifference& difference) {
    // For differences made by blockDifferences some entry is non-null, because the id came from a
    // variant that has the block.
    const std::vector<Json>& entries = difference.blockVariants();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].isNull()) return {i, &entries[i]};
    }
    return {0, nullptr};
  }

  static bool listContains(const Json& list, const Json& id) {
    return list.isArray() &&
           std::find(list.asArray().begin(), list.asArray().end(), id) != list.asArray().end();
  }

  // The root list when it holds the id, else the children of the first block
  // of the table that lists it; none when nothing lists it.
  std::optional<Holder> holderOf(const std::string& id) const {
    const Json key(id);
    if (listContains(roots_, key)) return Holder{true, {}};
    for (const auto& [ownerId, block] : table_.asObject()) {
      if (block.isObject() && listContains(block.asObject().get("children"), key))
        return Holder{false, ownerId};
    }
    return std::nullopt;
  }

  // The holder must name a block still in the table, as the lookup is not checked. The reference
  // holds only until the table or the list changes.
  JsonArray& listOf(const Holder& holder) {
    if (holder.isRoot) return roots_.mutableArray();
    JsonObject& owner = table_.mutableObject().findMutable(holder.ownerId)->mutableObject();
    return owner.findMutable("children")->mutableArray();
  }

  // The content of `entry` with the children the composed block gets: those
  // of the result's block when the start has it, else none.
  Json withChildrenFor(const BlockDifference& difference, Json entry) const {
    // The children of a chosen variant are not taken over. Children the start lacks are
    // differences of their own and get placed when their turn comes, so copying the variant's list
    // could name blocks that are absent or listed elsewhere.
    Json children = Json::array();
    if (presentFromStart(difference)) {
      if (const Json* current = blockIn(table_.asObject(), difference.blockId())) {
        const Json* list = current->asObject().find("children");
        if (list != nullptr) children = *list;
      }
    }
    entry.mutableObject().set("children", std::move(children));
    return entry;
  }

  void store(const std::string& id, Json block) { table_.mutableObject().set(id, std::move(block)); }

  // Removes only this block: its children move to the end of the list that held it. With roots a,
  // x, b and c under x, leaving out x gives a, b, c.
  void leaveOut(const std::string& id) {
    // The holder and a copy of the block are taken first, because both the search and the children
    // list need the block's entry before it is erased.
    const std::optional<Holder> holder = holderOf(id);
    const Json* block = blockIn(table_.asObject(), id);
    const Json removed = block != nullptr ? *block : Json();
    if (holder) {
      JsonArray& list = listOf(*holder);
      list.erase(std::find(list.begin(), list.end(), Json(id)));
    }
    table_.mutableObject().erase(id);
    if (!holder || removed.isNull()) return;
    const Json& children = removed.asObject().get("children");
    if (!children.isArray()) return;
    // Fetched again, since erasing from the table may have invalidated the earlier reference.
    JsonArray& list = listOf(*holder);
    list.insert(list.end(), children.asArray().begin(), children.asArray().end());
  }

  void takeOwnText(const BlockDifference& difference, const OwnTexts& ownTexts) {
    const std::string& id = difference.blockId();
    const auto text = ownTexts.find("block:" + id);
    // The block as composed so far is the base; only when the table has none does the first
    // variant with the block supply type and attributes.
    const Json* source = blockIn(table_.asObject(), id);
    const auto [firstIndex, firstValue] = firstEntry(difference);
    if (source == nullptr) source = firstValue;
    if (text == ownTexts.end() || source == nullptr) throw FormatError(kInvalidBlockText);
    const Json& type = source->asObject().get("type");
    // Own text is refused for these two types.
    if (type.isString() && (type.asString() == "attachment" || type.asString() == "image"))
      throw FormatError(kInvalidBlockText);
    Json block = *source;
    Json runs = Json::array();
    // Empty text gives an empty list of runs, not a run with empty text. Otherwise one plain run
    // replaces all earlier runs and their marks.
    if (!text->second.empty())
      runs =
          Json::array({Json::object({{"kind", "text"}, {"text", text->second}, {"marks", Json::object()}})});
    block.mutableObject().set("runs", std::move(runs));
    const bool present = presentFromStart(difference);
    store(id, withChildrenFor(difference, std::move(block)));
    if (!present) placeByVariant(id, firstIndex);
  }

  void takeVariant(const BlockDifference& difference, std::size_t k) {
    if (k >= difference.blockVariants().size()) throw ArgumentError("Block choice names no variant");
    const Json& entry = difference.blockVariants()[k];
    // A variant without the block cannot be chosen; dropping a block has its own choice,
    // kLeaveOut.
    if (entry.isNull()) throw FormatError(kNoSuchBlock);
    store(difference.blockId(), withChildrenFor(difference, entry));
    if (!presentFromStart(difference)) placeByVariant(difference.blockId(), k);
  }

  // Adds the first version that differs from the start's after the block;
  // false (nothing done) when the start lacks the block or no version differs.
  bool keepBoth(const BlockDifference& difference) {
    if (!presentFromStart(difference)) return false;
    const Json& start = difference.blockVariants()[startIndex_];
    const auto other =
        std::find_if(difference.blockVariants().begin(), difference.blockVariants().end(),
                     [&](const Json& entry) { return !entry.isNull() && !canonicallyEqual(entry, start); });
    if (other == difference.blockVariants().end()) return false;
    // The second version needs an id of its own, as the table holds one block per id.
    const std::string copyId = newId_ ? newId_() : ids::newVaultId();
    Json copy = *other;
    JsonObject& members = copy.mutableObject();
    members.set("id", Json(copyId));
    // The children stay with the original block; listing them here too would put them in the tree
    // twice.
    members.set("children", Json::array());
    if (Json* runs = members.findMutable("runs"); runs != nullptr && runs->isArray()) {
      for (Json& run : runs->mutableArray()) {
        // Reference runs carry ids of their own, which must not be shared with the version they
        // were copied from.
        if (run.isObject() && run.asObject().get("kind") == Json("reference"))
          run.mutableObject().set("id", Json(newId_ ? newId_() : ids::newVaultId()));
      }
    }
    store(copyId, std::move(copy));
    if (const std::optional<Holder> holder = holderOf(difference.blockId())) {
      JsonArray& list = listOf(*holder);
      // The copy goes directly behind its original: a, b becomes a, b, copy when b is kept in both
      // versions.
      list.insert(std::find(list.begin(), list.end(), Json(difference.blockId())) + 1, Json(copyId));
    }
    return true;
  }

  // Without a choice, nothing is lost: a block the start has stays as it is, and one found only
  // elsewhere is added from the first variant that has it.
  void keepOrAdd(const BlockDifference& difference) {
    if (presentFromStart(difference)) return;
    const auto [index, entry] = firstEntry(difference);
    if (entry == nullptr) return;
    Json block = *entry;
    // Starts empty and fills up as child blocks the start lacks are placed under it.
    block.mutableObject().set("children", Json::array());
    store(difference.blockId(), std::move(block));
    placeByVariant(difference.blockId(), index);
  }

  // Puts a block the start lacks where variant k has it: after the same
  // predecessor, under the same parent when the result has that parent with
  // a children list, else among the roots; first when the predecessor is not
  // in the target list.
  void placeByVariant(const std::string& id, std::size_t k) {
    const Json key(id);
    std::optional<std::string> parent;
    Json predecessor;
    // Searches one list and, on success, notes the id just before the block. The predecessor stays
    // null when the block comes first.
    const auto locate = [&](const JsonArray& list) {
      const auto found = std::find(list.begin(), list.end(), key);
      if (found == list.end()) return false;
      if (found != list.begin()) predecessor = *(found - 1);
      return true;
    };
    // The roots are tried first; only if they lack the id are the children lists searched, so
    // `parent` stays empty for a root.
    if (!locate(rootsOf(variants_[k]))) {
      for (const auto& [ownerId, block] : blocksOf(variants_[k])) {
        if (!block.isObject()) continue;
        const Json& children = block.asObject().get("children");
        if (children.isArray() && locate(children.asArray())) {
          parent = ownerId;
          break;
        }
      }
    }
    JsonArray& target = targetList(parent);
    const auto after =
        predecessor.isNull() ? target.end() : std::find(target.begin(), target.end(), predecessor);
    // If the variant has a, x, b and the result has a, c, b, then x follows a and gives a, x, c,
    // b. If the result has only c, b, the predecessor is not found and x goes first.
    target.insert(after == target.end() ? target.begin() : after + 1, key);
  }

  // Falls back to the roots when, for example, an earlier choice left the parent out.
  JsonArray& targetList(const std::optional<std::string>& parent) {
    if (parent) {
      const Json* owner = blockIn(table_.asObject(), *parent);
      if (owner != nullptr && owner->asObject().get("children").isArray())
        return listOf(Holder{false, *parent});
    }
    return roots_.mutableArray();
  }

  // Held by reference, so the variants must outlive the composition; the table and roots below are
  // its own and can be edited freely.
  const std::vector<Json>& variants_;
  std::size_t startIndex_;
  Json table_;
  Json roots_;
  IdSource newId_;
};

}  // namespace

bool BlockDifference::inEveryVariant() const noexcept {
  return std::none_of(blockVariants_.begin(), blockVariants_.end(),
                      [](const Json& entry) { return entry.isNull(); });
}

std::vector<FieldDifference> fieldDifferences(const std::vector<Json>& variants) {
  std::vector<std::string> names;
  std::unordered_map<std::string, bool> seen;
  for (const Json& variant : variants) {
    for (const auto& [key, value] : dataOf(variant)) {
      // The block table and root list are left out here because blockDifferences covers the
      // blocks.
      if (key != "blocksById" && key != "rootBlockIds" && seen.emplace(key, true).second)
        names.push_back(key);
    }
  }
  // Sorting makes the order of the differences independent of the order of the variants and of
  // their members.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return utf16::less(a, b); });
  std::vector<FieldDifference> differences;
  for (std::string& name : names) {
    std::vector<Json> values;
    values.reserve(variants.size());
    for (const Json& variant : variants)
      values.push_back(dataOf(variant).get(name));
    // Comparing each value with the first is enough to show that all agree. Equality is by
    // canonical text, so 1 and 1.0 do not differ.
    const bool same = std::all_of(values.begin(), values.end(),
                                  [&](const Json& value) { return canonicallyEqual(value, values.front()); });
    if (!same) differences.emplace_back(std::move(name), std::move(values));
  }
  return differences;
}

std::vector<BlockDifference> blockDifferences(const std::vector<Json>& variants) {
  std::vector<BlockDifference> differences;
  for (std::string& id : combinedTreeOrder(variants)) {
    std::vector<Json> entries;
    entries.reserve(variants.size());
    for (const Json& variant : variants) {
      const Json* block = blockIn(blocksOf(variant), id);
      entries.push_back(block != nullptr ? withoutChildren(*block) : Json());
    }
    const bool same = std::all_of(entries.begin(), entries.end(), [&](const Json& entry) {
      // A variant without the block makes a difference by itself, so the null test comes before
      // the comparison.
      return !entry.isNull() && canonicallyEqual(entry, entries.front());
    });
    if (!same) differences.emplace_back(std::move(id), std::move(entries));
  }
  return differences;
}

// Block choices are keyed by block id and field choices by field name; `startIndex` picks the
// variant that supplies everything left unchosen.
Json composeBlockResolution(const std::vector<Json>& variants, const Choices& blockChoices,
                            const OwnTexts& ownTexts, const Choices& fieldChoices, int startIndex,
                            const IdSource& newId) {
  if (variants.size() < 2 || startIndex < 0 || startIndex >= static_cast<int>(variants.size()))
    throw FormatError(kInvalidInput);
  const Json& start = variants[static_cast<std::size_t>(startIndex)];
  Json result = start;
  applyFieldChoices(result, variants, fieldChoices, &ownTexts);
  Composition composition(variants, startIndex, start, newId);
  // Tree order puts a parent ahead of the blocks first met beneath it, so a newly added parent is
  // in the table when its children are placed.
  for (const BlockDifference& difference : blockDifferences(variants))
    composition.apply(difference, blockChoices, ownTexts);
  std::move(composition).writeInto(result);
  // Comes last because only the finished record shows whether the separate choices fit together.
  validation::validateAggregate(result);
  return result;
}

Json composeFieldResolution(const std::vector<Json>& variants, const Choices& fieldChoices) {
  // Needs at least two variants that agree on id and kind; anything else about them may differ.
  const bool sameObject =
      variants.size() >= 2 && std::all_of(variants.begin(), variants.end(), [&](const Json& variant) {
        return canonicallyEqual(variant["id"], variants.front()["id"]) &&
               canonicallyEqual(variant["kind"], variants.front()["kind"]);
      });
  if (!sameObject) throw FormatError(kInvalidInput);
  Json result = variants.front();
  // Passing no own texts makes an own-text choice fail as an invalid field choice.
  applyFieldChoices(result, variants, fieldChoices, nullptr);
  validation::validateAggregate(result);
  return result;
}

}  // namespace vardle::conflict_resolution
