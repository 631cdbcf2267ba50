/*
 * Stores a document as a tree of blocks and converts it from and to JSON state data. Blocks lie in
 * slots found by key, while separate child lists and a parent index describe the tree. Reading
 * fills the slots, builds the parent index and then validates. The reading order and its index are
 * built on first use and kept until touch() is called with structural set, so whoever changes
 * child lists must make that call afterwards.
 */
#include "vardle_editor_core/document.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "vardle_domain/block_members.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/ids.h"
#include "vardle_editor_core/errors.h"

namespace vardle::editor {

namespace {

// The position of an id in a child list. Ids of one list differ, and their
// last eight bytes, compared inline, settle almost every entry without a full
// comparison: lists of thousands of blocks are searched on every structural
// edit.
std::vector<std::string>::const_iterator findId(const std::vector<std::string>& list, std::string_view id) {
  const std::size_t size = id.size();
  // An id shorter than eight bytes has no full tail to load, so it takes the plain comparison.
  if (size < sizeof(std::uint64_t)) return std::find(list.begin(), list.end(), id);
  std::uint64_t tail;
  // memcpy is used because the last eight bytes of a string need not be aligned for a 64-bit read.
  std::memcpy(&tail, id.data() + size - sizeof tail, sizeof tail);
  return std::find_if(list.begin(), list.end(), [&](const std::string& entry) {
    if (entry.size() != size) return false;
    std::uint64_t other;
    std::memcpy(&other, entry.data() + size - sizeof other, sizeof other);
    // The tail is only a filter; the full comparison still decides, as two ids may share their
    // last eight bytes.
    return other == tail && entry == id;
  });
}

constexpr std::array<std::string_view, 8> kTextTypes = {
    "paragraph", "heading", "bullet_item", "numbered_item", "task", "quote", "callout", "code"};
constexpr std::array<std::string_view, 8> kOtherKnownTypes = {
    "divider", "table", "table_row", "table_cell", "image", "attachment", "reference_embed", "web_card"};

bool contains(const auto& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// --- ISO 8601 dates and date-times, as the capture records write them and
// as other writers commonly do: a date, optionally followed by "T" or a space,
// hh:mm, optional :ss with an optional fraction, and an optional zone.

class DateTimeReader {
 public:
  explicit DateTimeReader(std::string_view text) : text_(text) {}

  bool read() {
    int year = 0, month = 0, day = 0;
    if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day))
      return false;
    // The month is checked before daysIn() uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return false;
    if (atEnd()) return true;
    if (!literal('T') && !literal('t') && !literal(' ')) return false;
    return time() && zone() && atEnd();
  }

 private:
  static int daysIn(int year, int month) {
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 1900-02-29 is rejected, 2000-02-29
    // accepted.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
  }

  bool time() {
    int hour = 0, minute = 0, second = 0;
    if (!digits(2, hour) || !literal(':') || !digits(2, minute)) return false;
    if (hour > 23 || minute > 59) return false;
    // Without seconds the time ends here, and what follows, as the Z in 12:30Z, is left to zone().
    if (!literal(':')) return true;
    if (!digits(2, second) || second > 59) return false;
    if (literal('.') || literal(',')) {
      std::size_t count = 0;
      while (!atEnd() && isDigit(text_[at_]))
        ++at_, ++count;
      // A separator needs at least one digit after it, so 12:30:05. fails while 12:30:05.1 passes.
      return count > 0;
    }
    return true;
  }

  // Accepts nothing at all, Z, +05, +0530 and +05:30. After a colon the minutes are required, so
  // +05: fails in digits().
  bool zone() {
    if (atEnd()) return true;
    if (literal('Z') || literal('z')) return true;
    if (!literal('+') && !literal('-')) return false;
    int hours = 0, minutes = 0;
    if (!digits(2, hours) || hours > 23) return false;
    if (atEnd()) return true;
    literal(':');
    return digits(2, minutes) && minutes <= 59;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  bool atEnd() const { return at_ == text_.size(); }
  bool literal(char c) {
    if (atEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // Reads exactly count digits. On failure the position may already have moved, which does no harm
  // because every caller gives up at the first false.
  bool digits(std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at_) {
      if (atEnd() || !isDigit(text_[at_])) return false;
      value = value * 10 + (text_[at_] - '0');
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool isIsoDateOrDateTime(std::string_view text) { return DateTimeReader(text).read(); }

bool validAsset(const Json& asset) {
  if (!asset.isObject()) return false;
  const Json& hash = asset["hash"];
  const Json& length = asset["length"];
  return hash.isString() && ids::isLowerHexDigest(hash.asString()) && length.isInt() && length.asInt() >= 0 &&
         asset["name"].isString();
}

bool hasString(const JsonObject& map, std::string_view key) { return map.get(key).isString(); }

const Json& emptyObject() {
  // One shared static object, so that the functions returning references have something to refer
  // to that outlives the call.
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// An object value; null counts as an empty object.
const Json& objectOrEmpty(const Json& value, const char* what) {
  // The result refers either to the argument or to the shared empty object, so the argument must
  // outlive it.
  if (value.isNull()) return emptyObject();
  if (!value.isObject()) throw TypeError(std::string(what) + " is not an object");
  return value;
}

const Json& objectMember(const Json& json, std::string_view key, const char* what) {
  return objectOrEmpty(json[key], what);
}

Json objectOrEmpty(Json value) {
  // The Block constructor and setAttrs() pass their values through here, so a null given for
  // attributes, extensions or extra members is stored as an empty object.
  if (value.isNull()) return emptyObject();
  value.asObject();  // a TypeError unless an object
  return value;
}

// A list value; null counts as an empty list.
const JsonArray& listOrEmpty(const Json& value, const char* what) {
  static const JsonArray kEmpty;
  if (value.isNull()) return kEmpty;
  if (!value.isArray()) throw TypeError(std::string(what) + " is not a list");
  return value.asArray();
}

const JsonArray& listMember(const Json& json, std::string_view key, const char* what) {
  return listOrEmpty(json[key], what);
}

std::vector<std::string> stringList(const JsonArray& items, const char* what) {
  std::vector<std::string> result;
  result.reserve(items.size());
  for (const Json& item : items) {
    if (!item.isString()) throw TypeError(std::string(what) + " is not a string");
    result.push_back(item.asString());
  }
  return result;
}

Json idList(const std::vector<std::string>& ids) {
  JsonArray items;
  items.reserve(ids.size());
  for (const std::string& id : ids)
    items.emplace_back(id);
  return Json(std::move(items));
}

// The members of state data that the editor carries through untouched.
JsonObject withoutBlockMembers(const Json& data) {
  JsonObject result;
  // toStateData() writes these two keys anew from the tree, so the old values must not be carried
  // along.
  for (const auto& [key, value] : data.asObject()) {
    if (key != "rootBlockIds" && key != "blocksById") result.set(key, value);
  }
  return result;
}

[[noreturn]] void unknownBlock(std::string_view id) {
  throw DocumentInvariantError("Unknown block " + std::string(id));
}

[[noreturn]] void notInTree(std::string_view id) {
  throw DocumentInvariantError("Block " + std::string(id) + " is not in the tree");
}

}  // namespace

bool isTextType(std::string_view type) noexcept { return contains(kTextTypes, type); }

bool isKnownType(std::string_view type) noexcept {
  return isTextType(type) || contains(kOtherKnownTypes, type);
}

// Requires distinct snapshot ids, each snapshot with a readable date and a valid asset, and a
// current value that is null or the id of one of the snapshots.
bool validWebCardAttrs(const JsonObject& attrs) {
  if (!hasString(attrs, "url") || !hasString(attrs, "title") || !attrs.get("snapshots").isArray())
    return false;
  const Json& current = attrs.get("current");
  if (!current.isNull() && !current.isString()) return false;
  // The views point into strings owned by attrs, which stays unchanged while the set lives.
  std::unordered_set<std::string_view> snapshotIds;
  for (const Json& snapshot : attrs.get("snapshots").asArray()) {
    if (!snapshot.isObject()) return false;
    const Json& id = snapshot["id"];
    const Json& capturedAt = snapshot["capturedAt"];
    if (!id.isString() || !snapshotIds.insert(id.asString()).second) return false;
    if (!capturedAt.isString() || !isIsoDateOrDateTime(capturedAt.asString())) return false;
    if (!validAsset(snapshot["asset"])) return false;
  }
  // Checked after the loop because current may name any snapshot, including the last.
  return current.isNull() || snapshotIds.contains(current.asString());
}

JsonObject newTaskFields() {
  return JsonObject{{"status", Json("todo")},       {"priority", Json("none")},
                    {"plannedDate", Json()},        {"due", Json()},
                    {"assigneeIds", Json::array()}, {"completedAt", Json()},
                    {"reminders", Json::array()},   {"recurrence", Json()}};
}

// --- blocks

Block::Block(std::string id, std::string type, Json attrs, RunList runs, std::vector<std::string> children,
             Json extensions, Json extra)
    : id_(std::move(id)),
      type_(std::move(type)),
      attrs_(objectOrEmpty(std::move(attrs))),
      runs_(std::move(runs)),
      children_(std::move(children)),
      extensions_(objectOrEmpty(std::move(extensions))),
      extra_(objectOrEmpty(std::move(extra))) {}

void Block::setAttrs(Json attrs) { attrs_ = objectOrEmpty(std::move(attrs)); }

Block Block::fromJson(const Json& json) {
  // The known members are picked out, the rest kept.
  JsonObject extra;
  // Members without a field of their own land in extra, and toJson() writes them back, so data
  // that this code does not know survives a round trip.
  const auto [id, type, attrs, storedRuns, children, extensions] = blockMembersOf(json.asObject(), &extra);
  if (!id->isString()) throw TypeError("Block id is not a string");
  if (!type->isString()) throw TypeError("Block type is not a string");
  Runs runs;
  const JsonArray& runList = listOrEmpty(*storedRuns, "Block runs");
  runs.reserve(runList.size());
  for (const Json& run : runList) {
    if (!run.isObject()) throw TypeError("Run is not an object");
    runs.push_back(Run::fromJson(run));
  }
  return Block(id->asString(), type->asString(), objectOrEmpty(*attrs, "Block attrs"),
               freezeRuns(std::move(runs)), stringList(listOrEmpty(*children, "Block children"), "Child id"),
               objectOrEmpty(*extensions, "Block extensions"),
               extra.empty() ? Json() : Json(std::move(extra)));
}

Json Block::toJson() const {
  // Starts from the preserved extra members and then adds the block's own fields.
  JsonObject json = extra();
  json.set("id", Json(id_));
  json.set("type", Json(type_));
  json.set("attrs", attrs_);
  JsonArray runs;
  runs.reserve(runs_.size());
  for (const RunPtr& run : runs_)
    runs.push_back(run->toJson());
  json.set("runs", Json(std::move(runs)));
  json.set("children", idList(children_));
  json.set("extensions", extensions_);
  return Json(std::move(json));
}

// Checks the attributes and content that a type demands. Types without a rule here, unknown ones
// included, pass; isProtected() catches unknown types separately.
bool Block::wellFormed() const {
  const bool leaf = runs_.empty() && children_.empty();
  // A reference may have children but no runs, whereas images, attachments and web cards may have
  // neither.
  if (type_ == "reference_embed") {
    return hasString(attrs(), "targetId") && hasString(attrs(), "targetKind") &&
           hasString(attrs(), "fallbackLabel") && runs_.empty();
  }
  if (type_ == "task") return attrs().get("task").isObject();
  if (type_ == "image") return validAsset(attrs().get("asset")) && hasString(attrs(), "alt") && leaf;
  if (type_ == "attachment") return validAsset(attrs().get("asset")) && leaf;
  if (type_ == "web_card") return validWebCardAttrs(attrs()) && leaf;
  if (type_ == "table" || type_ == "table_row" || type_ == "table_cell") return runs_.empty();
  return true;
}

// A block is protected when its type is unknown, a run is opaque or its data is malformed. A task
// without a task object is one example. Range deletion in the edit steps relies on this to leave
// such blocks standing.
bool Block::isProtected() const {
  if (!isKnown()) return true;
  for (const RunPtr& run : runs_) {
    if (run->kind() == RunKind::opaque) return true;
  }
  return !wellFormed();
}

bool Block::isBlockStop() const {
  // Rows and cells are ruled out first, so even a protected one is no stop, while the table around
  // them is.
  if (type_ == "table_row" || type_ == "table_cell") return false;
  return !isText() || isProtected();
}

// --- building and writing

namespace {

std::uint64_t nextOrderStamp() noexcept {
  static std::atomic<std::uint64_t> last{0};
  // fetch_add returns the old value, so the first stamp is 1. Relaxed ordering is enough because
  // only the uniqueness of the number matters, not its order against other memory.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

EditorDocument::EditorDocument() : orderStamp_(nextOrderStamp()) {}
EditorDocument::~EditorDocument() = default;

EditorDocument EditorDocument::fromStateData(const Json& data) {
  data.asObject();  // a TypeError unless the data is an object
  EditorDocument document;
  const JsonObject& stored = objectMember(data, "blocksById", "blocksById").asObject();
  document.slots_.reserve(stored.size());
  document.slotByKey_.reserve(stored.size());
  for (const auto& [key, value] : stored) {
    if (!value.isObject()) throw TypeError("Block is not an object");
    Block block = Block::fromJson(value);
    // Taken before the push, size() is the index the new slot is about to get. The slot goes by
    // the JSON key, which validate() later compares with the block's own id.
    document.slotByKey_.emplace(key, document.slots_.size());
    // Each block sits behind its own pointer, so its address stays the same when the slot vector
    // grows or is compacted.
    document.slots_.push_back(Slot{key, std::make_unique<Block>(std::move(block))});
  }
  document.blockCount_ = document.slots_.size();
  document.rootBlockIds_ = stringList(listMember(data, "rootBlockIds", "rootBlockIds"), "Root block id");
  // This must run after the slots and the root list are filled, since it reads both.
  document.reindexParents();
  std::vector<std::string> problems = document.validate();
  // Only the first problem goes into the message. Blocks that no root leads to are not among the
  // problems and remain stored.
  if (!problems.empty()) throw FormatError("Invalid document tree: " + problems.front());
  return document;
}

Json EditorDocument::toStateData(const Json& data) const {
  std::vector<JsonObject::Member> members;
  members.reserve(blockCount_);
  // Slots are walked in storage order, and the empty ones left by eraseBlock() are skipped.
  for (const Slot& slot : slots_) {
    if (slot.block) members.emplace_back(slot.key, slot.block->toJson());
  }
  JsonObject result = withoutBlockMembers(data);
  result.set("rootBlockIds", idList(rootBlockIds_));
  result.set("blocksById", Json(JsonObject::fromUniqueMembers(std::move(members))));
  return Json(std::move(result));
}

Json EditorDocument::toStateData(const Json& data, const std::vector<std::string>& onlyBlocks) const {
  JsonObject blocks;
  for (const std::string& id : onlyBlocks) {
    // An id without a stored block, such as one just erased, is passed over. The root list is
    // still written in full.
    if (const Block* block = maybeBlock(id)) blocks.set(id, block->toJson());
  }
  JsonObject result = withoutBlockMembers(data);
  result.set("rootBlockIds", idList(rootBlockIds_));
  result.set("blocksById", Json(std::move(blocks)));
  return Json(std::move(result));
}

// Walks the tree depth first with its own stack, so deep nesting cannot exhaust the call stack.
// Problems are collected and the walk goes on, except into a branch that is missing or was already
// visited.
std::vector<std::string> EditorDocument::validate() const {
  std::vector<std::string> problems;
  // Every id visited so far, and whether it lies on the path being walked.
  std::unordered_map<std::string_view, bool, IdHash> visited;
  visited.reserve(blockCount_);
  struct Frame {
    // Points at the flag inside the visited map. Entries of an unordered_map keep their address
    // when it grows, so the pointer holds for the whole walk.
    bool* onPath;
    const std::vector<std::string>* children;
    std::size_t next;
  };
  std::vector<Frame> stack;

  // Visits one id; opens a frame for its children when the branch goes on.
  auto visit = [&](const std::string& id) {
    const Block* found = maybeBlock(id);
    if (found == nullptr) return problems.push_back("Missing block " + id);
    // With root A, child B and A again under B, the second visit to A finds its flag still true: a
    // cycle. With roots A and B and B also under A, the flag of B is already false by the second
    // visit: it appears twice.
    auto [entry, first] = visited.try_emplace(id, true);
    if (!first && entry->second) return problems.push_back("Cycle at " + id);
    if (!first) return problems.push_back("Block " + id + " appears twice");
    // Lookups go by key but the parent index records the block's own id, so the two have to agree.
    if (found->id() != id) problems.push_back("Block key " + id + " holds " + found->id());
    stack.push_back(Frame{&entry->second, &found->children(), 0});
  };

  for (const std::string& rootId : rootBlockIds_) {
    visit(rootId);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.children->size()) {
        *top.onPath = false;
        stack.pop_back();
        continue;
      }
      // The child is picked and the counter advanced before visit() runs. Its push may move the
      // stack's memory, so top must not be used after this call.
      visit((*top.children)[top.next++]);
    }
  }
  return problems;
}

void EditorDocument::reindexParents() {
  parents_.clear();
  parents_.reserve(blockCount_ + rootBlockIds_.size());
  for (const std::string& id : rootBlockIds_)
    parents_.insert_or_assign(id, std::nullopt);
  // Goes through the slots instead of descending from the roots, so it also ends on a tree with a
  // cycle, which has not been ruled out when fromStateData() calls this.
  for (const Slot& slot : slots_) {
    if (!slot.block) continue;
    for (const std::string& child : slot.block->children())
      parents_.insert_or_assign(child, slot.block->id());
  }
}

// --- lookups

const Block* EditorDocument::maybeBlock(std::string_view id) const noexcept {
  auto found = slotByKey_.find(id);
  // eraseBlock() removes the map entry together with the block, so an index found here leads to a
  // slot that still holds one.
  return found == slotByKey_.end() ? nullptr : slots_[found->second].block.get();
}

Block* EditorDocument::maybeBlock(std::string_view id) noexcept {
  auto found = slotByKey_.find(id);
  return found == slotByKey_.end() ? nullptr : slots_[found->second].block.get();
}

const Block& EditorDocument::block(std::string_view id) const {
  const Block* found = maybeBlock(id);
  if (found == nullptr) unknownBlock(id);
  return *found;
}

Block& EditorDocument::block(std::string_view id) {
  Block* found = maybeBlock(id);
  if (found == nullptr) unknownBlock(id);
  return *found;
}

// Returns the blocks in storage order, not reading order, including those that are stored but not
// attached to the tree.
std::vector<const Block*> EditorDocument::blocks() const {
  std::vector<const Block*> result;
  result.reserve(blockCount_);
  for (const Slot& slot : slots_) {
    if (slot.block) result.push_back(slot.block.get());
  }
  return result;
}

const std::optional<std::string>* EditorDocument::parentEntry(std::string_view id) const noexcept {
  // The index tells three cases apart: no entry means not in the tree, an entry without a value
  // means a root block, and a value names the parent.
  auto found = parents_.find(id);
  return found == parents_.end() ? nullptr : &found->second;
}

bool EditorDocument::isInTree(std::string_view id) const noexcept { return parentEntry(id) != nullptr; }

std::optional<std::string> EditorDocument::parentOf(std::string_view id) const {
  const std::optional<std::string>* entry = parentEntry(id);
  if (entry == nullptr) notInTree(id);
  return *entry;
}

// Without an id this is the list of root blocks. The reference is to the live list, so it shows
// later changes and its iterators do not survive them.
const std::vector<std::string>& EditorDocument::childrenOf(std::optional<std::string_view> id) const {
  return id ? block(*id).children() : rootBlockIds_;
}

std::vector<std::string>& EditorDocument::mutableChildrenOf(std::optional<std::string_view> id) {
  return id ? block(*id).children_ : rootBlockIds_;
}

// The list includes the block itself.
const std::vector<std::string>& EditorDocument::siblingsOf(std::string_view id) const {
  const std::optional<std::string>* entry = parentEntry(id);
  if (entry == nullptr) notInTree(id);
  return *entry ? block(**entry).children() : rootBlockIds_;
}

std::size_t EditorDocument::indexOf(std::string_view id) const {
  const std::vector<std::string>& siblings = siblingsOf(id);
  auto found = findId(siblings, id);
  if (found == siblings.end()) {
    throw DocumentInvariantError("Block " + std::string(id) + " missing from its parent");
  }
  return static_cast<std::size_t>(found - siblings.begin());
}

// Counts the steps up to the root list: a root block has depth 0, its child 1, its grandchild 2.
std::size_t EditorDocument::depthOf(std::string_view id) const {
  const std::optional<std::string>* entry = parentEntry(id);
  if (entry == nullptr) notInTree(id);
  std::size_t depth = 0;
  while (entry != nullptr && entry->has_value()) {
    ++depth;
    entry = parentEntry(**entry);
  }
  return depth;
}

// Lists the block and its descendants in reading order, each parent before its children.
std::vector<std::string> EditorDocument::subtree(std::string_view id) const {
  std::vector<std::string> result;
  std::vector<std::string_view> pending{id};
  while (!pending.empty()) {
    std::string_view current = pending.back();
    pending.pop_back();
    const Block& found = block(current);
    result.emplace_back(current);
    const std::vector<std::string>& children = found.children();
    // Children are pushed last to first so that the first one is popped next. For A with children
    // B and C, and D under B, the stack yields A, B, D, C.
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending.push_back(*child);
  }
  return result;
}

bool EditorDocument::isAncestorOrSelf(std::string_view ancestor, std::string_view id) const {
  std::string_view current = id;
  while (true) {
    if (current == ancestor) return true;
    const std::optional<std::string>* entry = parentEntry(current);
    // Reaching a root block, or one outside the tree, without a match ends the search.
    if (entry == nullptr || !entry->has_value()) return false;
    current = **entry;
  }
}

const std::vector<std::string>& EditorDocument::order() const {
  // The returned reference holds until dropCaches() runs, so an edit that needs the ids while
  // changing the tree must copy them first.
  if (order_) return *order_;
  auto order = std::make_unique<std::vector<std::string>>();
  order->reserve(blockCount_);
  std::vector<std::string_view> pending(rootBlockIds_.rbegin(), rootBlockIds_.rend());
  while (!pending.empty()) {
    std::string_view current = pending.back();
    pending.pop_back();
    const std::vector<std::string>& children = block(current).children();
    order->emplace_back(current);
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending.push_back(*child);
  }
  // Stored only once complete: if block() throws on an unknown id, no partial order is left in the
  // cache.
  order_ = std::move(order);
  return *order_;
}

std::int64_t EditorDocument::orderIndexOf(std::string_view id) const {
  if (!orderIndex_) {
    const std::vector<std::string>& ids = order();
    auto index = std::make_unique<std::unordered_map<std::string_view, std::int64_t, IdHash>>();
    // The keys are views into the strings of the cached order, so this index must never outlive
    // that list; dropCaches() resets both together.
    index->reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
      index->emplace(ids[i], static_cast<std::int64_t>(i));
    orderIndex_ = std::move(index);
  }
  auto found = orderIndex_->find(id);
  // Minus one stands for an id that is not reached from the root blocks.
  return found == orderIndex_->end() ? -1 : found->second;
}

std::optional<std::string> EditorDocument::tableOf(std::string_view id) const {
  // The search starts at the block itself, so a table is its own answer. With nested tables the
  // innermost one wins.
  std::optional<std::string_view> current = id;
  while (current) {
    const Block* found = maybeBlock(*current);
    if (found != nullptr && found->type() == "table") return std::string(*current);
    const std::optional<std::string>* entry = parentEntry(*current);
    current =
        entry != nullptr && entry->has_value() ? std::optional<std::string_view>(**entry) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> EditorDocument::cellOf(std::string_view id) const {
  // Unlike tableOf(), this starts at the parent: for a cell it gives the cell around its table, or
  // nothing.
  const std::optional<std::string>* entry = parentEntry(id);
  std::optional<std::string_view> current =
      entry != nullptr && entry->has_value() ? std::optional<std::string_view>(**entry) : std::nullopt;
  while (current) {
    const Block* found = maybeBlock(*current);
    if (found != nullptr && found->type() == "table_cell") return std::string(*current);
    entry = parentEntry(*current);
    current =
        entry != nullptr && entry->has_value() ? std::optional<std::string_view>(**entry) : std::nullopt;
  }
  return std::nullopt;
}

// Gives one pointer per row to that row's list of cell ids, or nothing when the table is not a
// regular grid: 1 to 100 rows, equally many cells in each, 1 to 50 per row, and in every cell at
// least one child, all of them text. The pointers refer to the live lists, so they are good only
// until the rows change.
std::optional<std::vector<const std::vector<std::string>*>> EditorDocument::tableGrid(
    std::string_view tableId) const {
  auto isBare = [&](const Block* found, std::string_view type) {
    return found != nullptr && found->type() == type && found->runs().empty();
  };
  const Block* table = maybeBlock(tableId);
  if (!isBare(table, "table")) return std::nullopt;
  const std::vector<std::string>& rows = table->children();
  if (rows.empty() || rows.size() > 100) return std::nullopt;
  std::vector<const std::vector<std::string>*> grid;
  grid.reserve(rows.size());
  for (const std::string& rowId : rows) {
    const Block* row = maybeBlock(rowId);
    if (!isBare(row, "table_row")) return std::nullopt;
    const std::vector<std::string>& cells = row->children();
    if (cells.empty() || cells.size() > 50) return std::nullopt;
    // The first row sets the width: rows of 3, 3 and 2 cells fail at the third.
    if (!grid.empty() && cells.size() != grid.front()->size()) return std::nullopt;
    for (const std::string& cellId : cells) {
      const Block* cell = maybeBlock(cellId);
      if (!isBare(cell, "table_cell") || cell->children().empty()) return std::nullopt;
      for (const std::string& childId : cell->children()) {
        const Block* child = maybeBlock(childId);
        if (child == nullptr || !child->isText()) return std::nullopt;
      }
    }
    grid.push_back(&cells);
  }
  return grid;
}

// --- changing

void EditorDocument::attach(std::string_view id, std::optional<std::string_view> parent, std::int64_t index) {
  block(id);  // an unknown id fails before anything changes
  // An unknown parent also throws here, still before any change.
  std::vector<std::string>& list = mutableChildrenOf(parent);
  // An index equal to the size appends, so a list of three accepts 0 to 3.
  if (index < 0 || index > static_cast<std::int64_t>(list.size())) {
    throw DocumentInvariantError("Index " + std::to_string(index) + " outside 0.." +
                                 std::to_string(list.size()));
  }
  // Nothing here removes the id from an earlier place; a block being moved has to be detached
  // first.
  list.insert(list.begin() + index, std::string(id));
  parents_.insert_or_assign(std::string(id),
                            parent ? std::optional<std::string>(std::string(*parent)) : std::nullopt);
  // Descendants of a block newly stored by putBlock() have no parent entry until this call gives
  // them one.
  reparentSubtree(id);
}

void EditorDocument::reparentSubtree(std::string_view id) {
  std::vector<std::string_view> pending{id};
  while (!pending.empty()) {
    std::string_view current = pending.back();
    pending.pop_back();
    const Block& found = block(current);
    for (const std::string& child : found.children()) {
      parents_.insert_or_assign(child, found.id());
      pending.push_back(child);
    }
  }
}

// Takes the block out of its parent's list and drops its own parent entry. The block stays stored
// with its child list intact, so attach() can put the whole subtree elsewhere.
void EditorDocument::detach(std::string_view id) {
  const std::optional<std::string>* entry = parentEntry(id);
  if (entry == nullptr) notInTree(id);
  std::vector<std::string>& list =
      mutableChildrenOf(*entry ? std::optional<std::string_view>(**entry) : std::nullopt);
  auto found = findId(list, id);
  if (found == list.end())
    throw DocumentInvariantError("Block " + std::string(id) + " missing from its parent");
  list.erase(found);
  parents_.erase(parents_.find(id));
}

// Every change raises the revision; one that is more than text also raises the structure revision.
// Only structural drops the cached order, so it must be set whenever a child list changed, or
// order() keeps returning the old sequence.
void EditorDocument::touch(bool structural, bool textOnly) {
  ++revision_;
  if (!textOnly) ++structureRevision_;
  if (structural) dropCaches();
}

void EditorDocument::dropCaches() noexcept {
  orderIndex_.reset();
  order_.reset();
  // Stamps come from one counter shared by all documents, so a new one differs from any handed out
  // before, by this document or another.
  orderStamp_ = nextOrderStamp();
}

// Stores or replaces a block by its id. The parent index is left alone; attaching is a separate
// step.
void EditorDocument::putBlock(Block block) {
  auto found = slotByKey_.find(block.id());
  // A replaced block keeps its slot and its address, so its storage position does not change and
  // pointers to it see the new content.
  if (found != slotByKey_.end() && slots_[found->second].block) {
    *slots_[found->second].block = std::move(block);
    return;
  }
  // The id is copied before the block is moved from, and the map takes its own copy before the
  // slot takes the key.
  std::string key = block.id();
  slotByKey_.insert_or_assign(key, slots_.size());
  slots_.push_back(Slot{std::move(key), std::make_unique<Block>(std::move(block))});
  ++blockCount_;
}

// Removes the block and its parent entry, but not the mention of the id in its parent's child
// list; detach() does that.
void EditorDocument::eraseBlock(std::string_view id) {
  if (auto parent = parents_.find(id); parent != parents_.end()) parents_.erase(parent);
  auto found = slotByKey_.find(id);
  if (found == slotByKey_.end()) return;
  // The slot is left empty instead of being removed, so the indexes of the later slots stay right.
  slots_[found->second].block.reset();
  slotByKey_.erase(found);
  --blockCount_;
  // Erased slots keep the insertion order cheap to maintain; compact them
  // once they are the majority.
  if (slots_.size() > 64 && blockCount_ * 2 < slots_.size()) {
    // With 65 slots, 33 live blocks double to 66 and nothing happens, while 32 double to 64 and
    // the slots are compacted. The survivors keep their relative order.
    std::vector<Slot> kept;
    kept.reserve(blockCount_);
    for (Slot& slot : slots_) {
      if (slot.block) kept.push_back(std::move(slot));
    }
    slots_ = std::move(kept);
    // The slots have shifted, so each index in the map is written again. Only pointers were moved;
    // the blocks stay where they were in memory.
    for (std::size_t i = 0; i < slots_.size(); ++i)
      slotByKey_[slots_[i].key] = i;
  }
}

}  // namespace vardle::editor
