/*
 * Checks aggregates held as JSON against the contract and then against rules that span several
 * fields, above all the block tree of a document. The validateAggregate overloads run the contract
 * first and then the shared rules, and the first broken rule found there leaves as a FormatError.
 * One memo lets a document whose tree has already passed skip the walk, and another can be taught
 * the blocks of a validated document. Rules between aggregates, such as topic cycles and blocks
 * with two owners, are checked apart: states are added one by one and the hierarchy is judged at
 * the end.
 */
#include "vardle_domain/validation.h"

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "vardle_domain/block_members.h"
#include "vardle_domain/contract_schema.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_domain/iso8601.h"

namespace vardle::validation {
namespace {

// Callers count on this not returning: the code after a check reads the value as if the check had
// passed.
[[noreturn]] void fail(const char* message) { throw FormatError(message); }

bool isUuid(const Json& value) noexcept { return value.isString() && ids::isLowerUuid(value.asString()); }

bool isDigest(const Json& value) noexcept {
  return value.isString() && ids::isLowerHexDigest(value.asString());
}

bool isDate(const Json& value) noexcept {
  return value.isString() && iso8601::readDate(value.asString()).has_value();
}

// Meeting times read in the extended form (a date alone or a date-time, with
// or without offset) and order at the precision they were written.
std::optional<iso8601::LenientReading> meetingTime(const std::string& text) {
  return iso8601::readLenient(text, iso8601::kExtendedForms);
}

std::optional<iso8601::LenientReading> zonedDateTime(const Json& value) {
  if (!value.isString()) return std::nullopt;
  std::optional<iso8601::LenientReading> parsed = meetingTime(value.asString());
  // A time without an offset names no single instant, so it counts as unreadable here.
  if (!parsed || !parsed->utcOffset) return std::nullopt;
  return parsed;
}

bool isNonEmptyString(const Json& value) noexcept { return value.isString() && !value.asString().empty(); }

bool isStringIn(const Json& value, std::initializer_list<std::string_view> members) noexcept {
  if (!value.isString()) return false;
  for (std::string_view member : members) {
    if (value.asString() == member) return true;
  }
  return false;
}

// A type missing from this list is not refused; checkNesting uses the answer to let such types
// stand inside tables and rows.
bool isKnownBlockType(std::string_view type) noexcept {
  static constexpr std::array<std::string_view, 16> kKnown{
      "paragraph",       "heading", "bullet_item", "numbered_item", "task",       "quote", "callout",
      "divider",         "code",    "table",       "table_row",     "table_cell", "image", "attachment",
      "reference_embed", "web_card"};
  for (std::string_view known : kKnown) {
    if (type == known) return true;
  }
  return false;
}

bool isLeafBlockType(std::string_view type) noexcept {
  return type == "divider" || type == "image" || type == "attachment" || type == "reference_embed" ||
         type == "web_card" || type == "code";
}

// Checks one block against its parent's type, which is empty for a root, so a table_row among the
// roots fails. The table rules work in both directions: a row needs a table, and a table refuses
// other known types.
void checkNesting(std::string_view type, std::string_view parentType, bool hasChildren) {
  if (hasChildren && isLeafBlockType(type)) fail("Leaf block cannot have children");
  if (type == "table_row" && parentType != "table") fail("A table row belongs to a table");
  if (type == "table_cell" && parentType != "table_row") fail("A table cell belongs to a table row");
  if (parentType == "table" && isKnownBlockType(type) && type != "table_row")
    fail("A table contains only rows");
  if (parentType == "table_row" && isKnownBlockType(type) && type != "table_cell") {
    fail("A table row contains only cells");
  }
}

void checkTask(const Json& attrs) {
  const Json& task = attrs["task"];
  if (!task.isObject()) fail("Invalid inline task");
  if (!isStringIn(task["status"], {"todo", "in_progress", "blocked", "done", "cancelled"}) ||
      !isStringIn(task["priority"], {"none", "low", "normal", "high"})) {
    fail("Invalid inline task");
  }
  const Json& due = task["due"];
  // A task without a deadline is complete at this point.
  if (due.isNull()) return;
  // Both deadline kinds need a time zone, so it is checked before the kind is looked at.
  if (!due.isObject() || !isNonEmptyString(due["timeZone"])) fail("Invalid task due date");
  const Json& kind = due["kind"];
  if (kind.isString() && kind.asString() == "date") {
    if (!isDate(due["date"])) fail("Invalid date-only deadline");
  } else if (kind.isString() && kind.asString() == "instant") {
    if (!zonedDateTime(due["at"])) fail("Invalid instant deadline");
  } else {
    fail("Unknown deadline kind");
  }
}

// Each type test stands before the read that depends on it, so the order of the conditions
// matters. The runs must already be known to be an array, which walkBlocks sees to.
void checkAttachment(const Json& attrs, const Json& runs) {
  const Json& asset = attrs["asset"];
  const bool valid = asset.isObject() && isDigest(asset["hash"]) && asset["length"].isInt() &&
                     asset["length"].asInt() >= 0 && isNonEmptyString(asset["name"]) && runs.size() == 0;
  if (!valid) fail("Invalid attachment block");
}

void checkWebCard(const Json& attrs, const Json& runs) {
  const Json& url = attrs["url"];
  const bool validUrl =
      url.isString() && (url.asString().starts_with("https://") || url.asString().starts_with("http://"));
  const Json& snapshots = attrs["snapshots"];
  if (!validUrl || !attrs["title"].isString() || !snapshots.isArray() || runs.size() != 0) {
    fail("Invalid web card block");
  }
  // Holds views of the id strings inside attrs, so nothing is copied and the set must not outlive
  // the state.
  std::unordered_set<std::string_view> snapshotIds;
  for (const Json& snapshot : snapshots.asArray()) {
    if (!snapshot.isObject()) fail("Invalid web card snapshot");
    const Json& id = snapshot["id"];
    // The insert gives false for an id seen earlier in this card, so a repeated snapshot id fails
    // like a malformed one.
    if (!id.isString() || !snapshotIds.insert(id.asString()).second) fail("Invalid web card snapshot");
    const Json& asset = snapshot["asset"];
    if (!zonedDateTime(snapshot["capturedAt"]) || !asset.isObject() || !isDigest(asset["hash"]) ||
        !asset["length"].isInt()) {
      fail("Invalid web card snapshot");
    }
  }
  // Has to follow the loop, which gathers the ids. Null means that no snapshot is chosen; with
  // snapshots "a" and "b", a current of "c" fails.
  const Json& current = attrs["current"];
  if (!current.isNull() && !(current.isString() && snapshotIds.contains(current.asString()))) {
    fail("Web card shows an unknown snapshot");
  }
}

// The set of reference ids belongs to the whole walk, so an id used in one block cannot come back
// in another. Runs of a kind other than text and reference pass with no further check.
void checkRuns(const Json& runs, std::unordered_set<std::string_view>& referenceIds) {
  for (const Json& run : runs.asArray()) {
    if (!run.isObject() || !run["kind"].isString()) fail("Invalid rich-text run");
    const std::string& kind = run["kind"].asString();
    if (kind == "text") {
      if (!run["text"].isString()) fail("Invalid text run");
    } else if (kind == "reference") {
      const Json& id = run["id"];
      if (!isUuid(id) || !isUuid(run["targetId"]) || !referenceIds.insert(id.asString()).second) {
        fail("Invalid or duplicate reference ID");
      }
    }
  }
}

// One pending visit of the block walk. The pointers point into the state,
// which outlives the walk.
struct PendingBlock {
  // Taken straight from a list of ids and not yet checked: it may not even be a string.
  const Json* id;
  // 0 for roots, and one more than the parent for children.
  int depth;
  std::string_view parentType;  // empty for roots
};

// The blocks reached so far, by the address of their entry in `blocksById`:
// each key has exactly one entry, so equal addresses mean the same id, and
// hashing an address is far cheaper than hashing the id text.
class VisitedBlocks {
 public:
  // The slot count is a power of two, which the mask in place needs. Five expected blocks ask for
  // 12 slots and get 16, and a table built this way does not grow while it holds no more than the
  // expected number.
  explicit VisitedBlocks(std::size_t expected) : slots_(std::bit_ceil(expected * 2 + 2), nullptr) {}

  // False when the block was reached before.
  bool insert(const Json* block) {
    // Keeps the table at most half full, so the search in place always meets an empty slot and
    // ends.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    std::size_t slot = place(block);
    if (slots_[slot] == block) return false;
    slots_[slot] = block;
    ++count_;
    return true;
  }
  std::size_t size() const noexcept { return count_; }

 private:
  // Gives the slot that holds the block, or the empty one where it belongs.
  std::size_t place(const Json* block) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    // The low four bits, which differ little between aligned addresses, are dropped before the
    // multiplication spreads the rest. The shift binds tighter than the mask, so the mask picks
    // from the shifted product.
    std::size_t slot = (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;
    while (slots_[slot] != nullptr && slots_[slot] != block)
      slot = (slot + 1) & mask;
    return slot;
  }
  void grow() {
    std::vector<const Json*> old(slots_.size() * 2, nullptr);
    // After the swap slots_ is the larger, empty table and old holds the former entries.
    old.swap(slots_);
    for (const Json* block : old) {
      // Each entry is placed anew because the wider mask can give it another slot; the count stays
      // as it was.
      if (block) slots_[place(block)] = block;
    }
  }

  // Null marks a free slot.
  std::vector<const Json*> slots_;
  std::size_t count_ = 0;
};

// Depth-first, in document order, with an explicit stack so that a deep or
// hostile tree cannot exhaust the call stack.
void walkBlocks(const JsonArray& rootIds, const JsonObject& blocksById) {
  VisitedBlocks visited(blocksById.size());
  std::unordered_set<std::string_view> referenceIds;
  std::vector<PendingBlock> stack;
  // Pushed last to first, so that the first root is popped first.
  for (auto root = rootIds.rbegin(); root != rootIds.rend(); ++root)
    stack.push_back({&*root, 0, {}});

  while (!stack.empty()) {
    const PendingBlock pending = stack.back();
    stack.pop_back();
    // A block exactly at the limit still passes.
    if (pending.depth > kMaxBlockDepth) fail("Block tree too deep");
    // An id that names no entry cannot have been reached before (its first
    // visit fails below), so only ids with an entry can repeat.
    const Json* block = pending.id->isString() ? blocksById.find(pending.id->asString()) : nullptr;
    // Catches an id listed twice, a block with two parents and a cycle alike: when A holds B and B
    // holds A, the second visit to A fails here. This is also what makes the walk end.
    if (block && !visited.insert(block)) fail("Duplicate or cyclic block owner");
    if (!isUuid(*pending.id)) fail("Invalid block ID");
    if (!block || !block->isObject()) fail("Invalid block");

    const BlockMembers fields = blockMembersOf(block->asObject());
    const Json& attrs = *fields.attrs;
    const Json& runs = *fields.runs;
    const Json& children = *fields.children;
    // The block must carry the same id as the key it is stored under. The type checks here also
    // allow the reads of runs, attrs and children below, including those in the helpers.
    if (!fields.id->isString() || fields.id->asString() != pending.id->asString() ||
        !fields.type->isString() || !attrs.isObject() || !fields.extensions->isObject() || !runs.isArray() ||
        !children.isArray()) {
      fail("Invalid block");
    }

    const std::string& typeName = fields.type->asString();
    // Runs for each type, while the checks that follow look into the attributes of four types
    // only.
    checkNesting(typeName, pending.parentType, children.size() > 0);
    if (typeName == "heading") {
      const Json& level = attrs["level"];
      if (!level.isInt() || level.asInt() < 1 || level.asInt() > 3) fail("Invalid heading level");
    } else if (typeName == "task") {
      checkTask(attrs);
    } else if (typeName == "attachment") {
      checkAttachment(attrs, runs);
    } else if (typeName == "web_card") {
      checkWebCard(attrs, runs);
    }
    checkRuns(runs, referenceIds);

    const JsonArray& childIds = children.asArray();
    // Reversed for the same reason as the roots: the first child comes off the stack next, and its
    // whole subtree is visited before its next sibling.
    for (auto child = childIds.rbegin(); child != childIds.rend(); ++child) {
      stack.push_back({&*child, pending.depth + 1, typeName});
    }
  }

  // Every reached block is an entry of `blocksById`, so equal counts mean
  // every block was reached, each exactly once.
  if (visited.size() != blocksById.size()) fail("Orphan or mismatched blocks");
}

void checkMeeting(const Json& meeting) {
  if (meeting.isNull()) return;
  if (!meeting.isObject()) fail("Invalid meeting metadata");
  const Json& when = meeting["when"];
  const Json& participants = meeting["participantIds"];
  // A null time is allowed and stands for a meeting with no date set.
  if (!(when.isNull() || when.isObject()) || !participants.isArray()) fail("Invalid meeting metadata");

  if (when.isObject()) {
    const Json& kind = when["kind"];
    if (kind.isString() && kind.asString() == "date") {
      if (!isDate(when["date"]) || !when["timeZone"].isString()) fail("Invalid meeting date");
    } else if (kind.isString() && kind.asString() == "timed") {
      const std::optional<iso8601::LenientReading> startsAt = zonedDateTime(when["startsAt"]);
      if (!startsAt) fail("Invalid meeting time span");
      const Json& endsAtValue = when["endsAt"];
      // An end that is not a date-time at all is left to the contract.
      const std::optional<iso8601::LenientReading> endsAt =
          endsAtValue.isString() ? meetingTime(endsAtValue.asString()) : std::nullopt;
      // An end that can be read must have an offset, as the start must, or the two could not be
      // compared as instants. Only an end before the start fails; equal times pass.
      if (endsAt && (!endsAt->utcOffset || compareInstants(*endsAt, *startsAt) < 0))
        fail("Invalid meeting time span");
      if (!when["timeZone"].isString()) fail("Invalid meeting time span");
    } else {
      fail("Unknown meeting time kind");
    }
  }
  for (const Json& participant : participants.asArray()) {
    if (!isUuid(participant)) fail("Invalid participant ID");
  }
}

bool isSchemaVersionOne(const Json& value) noexcept {
  // A JSON number may be held as an integer or as a double, so both 1 and 1.0 are accepted.
  return (value.isInt() && value.asInt() == 1) || (value.isDouble() && value.asDouble() == 1.0);
}

bool isKind(const Json& state, std::string_view kind) {
  const Json& value = state["kind"];
  return value.isString() && value.asString() == kind;
}

// Everything beyond the contract; the block rules of a tree that `trees`
// knows are taken as passed, and a tree walked is remembered there.
void checkAggregateRules(const Json& state, BlockTreeMemo* trees = nullptr) {
  // The envelope comes first because the code below reads the id as a string and looks into data
  // without testing them again.
  if (!state.isObject() || !isUuid(state["id"]) || !state["kind"].isString() ||
      !isSchemaVersionOne(state["schemaVersion"]) || !state["createdAt"].isString() ||
      !state["updatedAt"].isString() || !state["data"].isObject() || !state["extensions"].isObject()) {
    fail("Invalid aggregate envelope");
  }
  const Json& data = state["data"];
  if (isKind(state, "topic")) {
    const Json& parent = data["parentTopicId"];
    // Finds only a topic that names itself. Longer cycles need the other topics and are left to
    // validateTopicHierarchy.
    if (parent.isString() && parent.asString() == state["id"].asString()) fail("Topic cannot parent itself");
  }
  // Kinds other than topic and document have no rules here beyond the envelope.
  if (!isKind(state, "document")) return;

  const Json& rootIds = data["rootBlockIds"];
  const Json& blocksById = data["blocksById"];
  if (!data["title"].isString() || !data["documentType"].isString() || !rootIds.isArray() ||
      !blocksById.isObject()) {
    fail("Invalid document structure");
  }
  if (trees == nullptr || !trees->knows(rootIds, blocksById)) {
    walkBlocks(rootIds.asArray(), blocksById.asObject());
    // Reached only when the walk did not throw, so a failed tree is not remembered and the earlier
    // one stays.
    if (trees != nullptr) trees->remember(rootIds, blocksById);
  }
  // The meeting is not part of the remembered tree, so it is checked even when the walk was
  // skipped.
  checkMeeting(data["meeting"]);
}

// The document tree of a state shaped as a document, or none.
std::optional<std::pair<const Json*, const Json*>> documentTreeOf(const Json& state) {
  // A state of another shape gives none instead of an exception. The pointers lead into the state
  // and are good only as long as it lives unchanged.
  if (!state.isObject() || !isKind(state, "document")) return std::nullopt;
  const Json* data = state.find("data");
  if (data == nullptr || !data->isObject()) return std::nullopt;
  const Json* rootIds = data->find("rootBlockIds");
  const Json* blocksById = data->find("blocksById");
  if (rootIds == nullptr || !rootIds->isArray() || blocksById == nullptr || !blocksById->isObject())
    return std::nullopt;
  return std::make_pair(rootIds, blocksById);
}

// Two lists of the same ids in the same order.
bool sameIds(const JsonArray& a, const JsonArray& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Items with a shared representation need no comparison of their text.
    if (a[i].sameRep(b[i])) continue;
    if (!a[i].isString() || !b[i].isString() || a[i].asString() != b[i].asString()) return false;
  }
  return true;
}

}  // namespace

// Pass true only for a state that has already matched the contract; the other rules run either
// way.
void validateAggregate(const Json& state, bool contractChecked) {
  if (!contractChecked) contract_schema::validateContract("aggregate", state);
  checkAggregateRules(state);
}

// The memo serves the contract check alone, so the block tree is walked on each call.
void validateAggregate(const Json& state, contract_schema::MatchMemo& memo) {
  contract_schema::validateContract("aggregate", state, memo);
  checkAggregateRules(state);
}

// A document with the remembered tree skips the walk, but its envelope and meeting are still
// checked.
void validateAggregate(const Json& state, contract_schema::MatchMemo& memo, BlockTreeMemo& trees) {
  contract_schema::validateContract("aggregate", state, memo);
  checkAggregateRules(state, &trees);
}

// Compares with the one tree held, and answers no until a tree has been remembered. A no for a
// tree that is in fact equal costs just another walk, whereas a wrong yes would let unchecked
// blocks through.
bool BlockTreeMemo::knows(const Json& rootIds, const Json& blocksById) const noexcept {
  if (!rootIds_.isArray() || !rootIds.isArray() || !blocksById_.isObject() || !blocksById.isObject())
    return false;
  return (rootIds.sameRep(rootIds_) || sameIds(rootIds.asArray(), rootIds_.asArray())) &&
         (blocksById.sameRep(blocksById_) ||
          blocksById.asObject().sharesEveryMemberWith(blocksById_.asObject()));
}

// Replaces the tree held before. Nothing is checked here: the caller vouches that the tree has
// passed the block rules.
void BlockTreeMemo::remember(const Json& rootIds, const Json& blocksById) {
  rootIds_ = rootIds;
  blocksById_ = blocksById;
}

// Meant for a state that is already validated; one that is not shaped as a document leaves the
// memo as it was.
void BlockTreeMemo::rememberTreeOf(const Json& state) {
  if (const auto tree = documentTreeOf(state)) remember(*tree->first, *tree->second);
}

namespace {

// The depths at which validating a document as an "aggregate" matches each
// of its blocks against the block definition: those at which a memo that
// validated a document of one block knows that block.
std::vector<int> blockMatchDepths(const contract_schema::Node* blockDefinition) {
  std::vector<int> depths;
  // An empty list makes learnValidatedBlocks do nothing, so without a definition the blocks are
  // simply matched as usual.
  if (blockDefinition == nullptr) return depths;
  // A new document of one empty paragraph, made as every new document is.
  const std::string blockId = "00000000-0000-4000-8000-000000000002";
  // Kept in a variable because the memo is asked about this same block after the probe has been
  // validated.
  const Json block = Json::object({{"id", Json(blockId)},
                                   {"type", Json("paragraph")},
                                   {"attrs", Json::object()},
                                   {"runs", Json::array()},
                                   {"children", Json::array()},
                                   {"extensions", Json::object()}});
  // The block id appears as root, as key and as the block's own id, as the walk demands; otherwise
  // the probe would fail.
  const Json probe = document_templates::newAggregate(
      "00000000-0000-4000-8000-000000000001", "document", "2024-01-01T00:00:00.000Z",
      document_templates::newDocumentData("", "note", Json::array({Json(blockId)}),
                                          Json::object({{blockId, block}})));
  // Starts empty, so what it knows afterwards comes from the probe alone.
  contract_schema::MatchMemo memo;
  try {
    validateAggregate(probe, memo);
  } catch (const FormatError&) {
    // A probe that does not pass turns the learning off instead of failing the caller's work.
    return depths;
  }
  for (int depth = 0; depth <= contract_schema::kMaxDepth + 1; ++depth)
    if (memo.knows(blockDefinition, block, depth)) depths.push_back(depth);
  return depths;
}

}  // namespace

// Tells the memo that the blocks of this document match the block definition, without checking
// them. The state must therefore have been validated before the call.
void learnValidatedBlocks(const Json& state, contract_schema::MatchMemo& memo) {
  static const contract_schema::Node* const blockDefinition = contract_schema::node("block");
  // Worked out once, on the first call, and kept for the life of the program. It must follow
  // blockDefinition, which it reads.
  static const std::vector<int> depths = blockMatchDepths(blockDefinition);
  if (depths.empty() || !state.isObject() || !isKind(state, "document")) return;
  const Json* data = state.find("data");
  const Json* blocks = data != nullptr && data->isObject() ? data->find("blocksById") : nullptr;
  if (blocks == nullptr || !blocks->isObject()) return;
  // The memo answers for one depth at a time, so the blocks are taught at each depth found by the
  // probe.
  for (const int depth : depths)
    memo.learnMembers(blockDefinition, blocks->asObject(), depth);
}

void validateTopicHierarchy(const TopicParents& topicParents) {
  // The walk (1-based) that first reached each topic. A topic reached by an
  // earlier walk that ended without a cycle leads to no cycle either, so
  // every topic is followed only once.
  std::unordered_map<std::string_view, std::size_t> reachedBy;
  reachedBy.reserve(topicParents.size());
  std::size_t walk = 0;
  for (const auto& start : topicParents) {
    ++walk;
    // Follows the parents upward. If A leads to B and B to C, walk 1 marks all three and a later
    // walk from B stops at once, since B carries 1. If A leads to B and B back to A, walk 1 meets
    // its own mark on A and fails.
    const std::string* current = &start.first;
    while (current) {
      const auto entry = topicParents.find(*current);
      // A parent that is not in the map ends the walk without an error.
      if (entry == topicParents.end()) break;
      // The key is a view of the map's own string, so topicParents must not change during the
      // check.
      const auto [reached, isNew] = reachedBy.emplace(entry->first, walk);
      if (!isNew) {
        if (reached->second == walk) fail("Topic hierarchy contains a cycle");
        break;
      }
      current = entry->second ? &*entry->second : nullptr;
    }
  }
}

CurrentOwnersCheck::CurrentOwnersCheck(const std::unordered_set<std::string>& objectIds)
    : objectIds_(objectIds) {}

// Expects a validated state: the id and the blocks are read below without a test of their types.
void CurrentOwnersCheck::add(const Json& state) {
  // Deleted states own no blocks and take no part in the hierarchy, so a deleted topic ends the
  // chain of its children.
  if (!state["deletedAt"].isNull()) return;
  if (isKind(state, "topic")) {
    const Json& parent = state["data"]["parentTopicId"];
    // A topic added again replaces its earlier parent.
    topicParents_.insert_or_assign(state["id"].asString(), parent.isString()
                                                               ? std::optional<std::string>(parent.asString())
                                                               : std::nullopt);
  } else if (isKind(state, "document")) {
    const std::string& documentId = state["id"].asString();
    for (const auto& [blockId, block] : state["data"]["blocksById"].asObject()) {
      // Fails when the block id is among objectIds or already has an owner. The owner is not
      // compared, so adding a document with blocks twice fails as well.
      if (objectIds_.contains(blockId) || !blockOwners_.emplace(blockId, documentId).second) {
        fail("Block has multiple current owners");
      }
    }
  }
}

// The hierarchy has to wait until the last state is added, because a topic may come before its
// parent. Block owners were already checked in add.
void CurrentOwnersCheck::finish() const { validateTopicHierarchy(topicParents_); }

void validateCurrentOwnersStreaming(const std::unordered_set<std::string>& objectIds,
                                    const StateSource& nextState) {
  CurrentOwnersCheck check(objectIds);
  // Holds one state at a time and stops at the first empty result from the source.
  while (std::optional<Json> state = nextState())
    check.add(*state);
  check.finish();
}

}  // namespace vardle::validation
