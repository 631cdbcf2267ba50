/*
 * Gives read access to a block document held as JSON, where wrong or absent fields turn into
 * defaults instead of errors. The constructor takes the title, the block table and the root ids; a
 * caller goes from those ids through block() or BlockWalk::enter to a block, then passes it to the
 * static accessors and free helpers. Many results are pointers or views into the JSON, so it must
 * outlive them and stay unchanged.
 */
#include "document_formats/document_view.h"

namespace qavro::document_formats {

using vardle::Json;

// A missing key and a value that is no object both give the shared null, so lookups can be chained
// without checks between them.
const Json& memberOf(const Json& value, std::string_view key) noexcept {
  if (!value.isObject()) return Json::null();
  const Json* found = value.find(key);
  return found ? *found : Json::null();
}

std::string_view textOf(const Json& value) noexcept {
  return value.isString() ? std::string_view(value.asString()) : std::string_view();
}

// Unlike textOf, this tells an absent or non-string member (nullptr) from an empty string.
const std::string* stringMember(const Json& value, std::string_view key) noexcept {
  const Json& member = memberOf(value, key);
  return member.isString() ? &member.asString() : nullptr;
}

DocumentView::DocumentView(const Json& data) {
  title_ = std::string(textOf(memberOf(data, "title")));
  const Json& blocks = memberOf(data, "blocksById");
  // Only the address is kept, so data must outlive the view. Without an object here blocks_ stays
  // unset and block() finds nothing.
  if (blocks.isObject()) blocks_ = &blocks;
  const Json& roots = memberOf(data, "rootBlockIds");
  if (roots.isArray()) {
    for (const Json& id : roots.asArray())
      if (id.isString()) roots_.push_back(id.asString());
  }
}

const Json* DocumentView::block(std::string_view id) const noexcept {
  if (blocks_ == nullptr) return nullptr;
  const Json* found = blocks_->find(id);
  return found != nullptr && found->isObject() ? found : nullptr;
}

std::vector<std::string_view> DocumentView::children(const Json& block) {
  std::vector<std::string_view> ids;
  const Json& children = memberOf(block, "children");
  if (!children.isArray()) return ids;
  for (const Json& id : children.asArray())
    if (id.isString()) ids.push_back(id.asString());
  return ids;
}

std::vector<const Json*> DocumentView::runs(const Json& block) {
  std::vector<const Json*> out;
  const Json& runs = memberOf(block, "runs");
  if (!runs.isArray()) return out;
  for (const Json& run : runs.asArray())
    if (run.isObject()) out.push_back(&run);
  return out;
}

const Json& DocumentView::attrs(const Json& block) noexcept {
  // Static because a reference to it is returned.
  static const Json kNoAttrs = Json::object();
  const Json& attrs = memberOf(block, "attrs");
  return attrs.isObject() ? attrs : kNoAttrs;
}

std::string_view DocumentView::type(const Json& block) noexcept {
  const std::string* type = stringMember(block, "type");
  return type ? std::string_view(*type) : std::string_view("paragraph");
}

std::string DocumentView::plain(const Json& block, const NamesTable& names) {
  std::string out;
  for (const Json* run : runs(block))
    out.append(_runLabel(*run, names));
  return out;
}

const Json* BlockWalk::enter(std::string_view id, int depth) {
  // Tested before the insert, so a block refused for its depth is not marked and can still be
  // entered by a shorter path.
  if (depth > kMaxBlockDepth) return nullptr;
  const Json* block = document_.block(id);
  // A second visit to the same block gives nullptr, which ends cycles and keeps a block with two
  // parents from appearing twice.
  if (block == nullptr || !visited_.insert(block).second) return nullptr;
  return block;
}

// For a reference the order is own label, current name of the target, stored fallback, fixed word.
// An empty label still counts as present. The view may point into run or names.
std::string_view _runLabel(const Json& run, const NamesTable& names) {
  if (textOf(memberOf(run, "kind")) != "reference") return textOf(memberOf(run, "text"));
  if (const std::string* label = stringMember(run, "label")) return *label;
  if (const std::string* target = stringMember(run, "targetId")) {
    const auto name = names.find(*target);
    if (name != names.end()) return name->second;
  }
  if (const std::string* fallback = stringMember(run, "fallbackLabel")) return *fallback;
  return "Referenz";
}

const Json* _asset(const Json& block) noexcept {
  const Json& asset = memberOf(DocumentView::attrs(block), "asset");
  return asset.isObject() ? &asset : nullptr;
}

bool _isTask(const Json& block) noexcept {
  return DocumentView::type(block) == "task" || memberOf(DocumentView::attrs(block), "task").isObject();
}

bool _taskDone(const Json& block) noexcept {
  return textOf(memberOf(memberOf(DocumentView::attrs(block), "task"), "status")) == "done";
}

int headingLevel(const Json& block) noexcept {
  const Json& level = memberOf(DocumentView::attrs(block), "level");
  // Examples: no level gives 2, 0 gives 1, 2.7 gives 2 and 9 gives 6. The range is settled before
  // the cast, since converting a double that int cannot hold is undefined.
  if (!level.isNumber()) return 2;
  const double value = level.asNumber();
  // A level that is not a number (NaN) counts as the lowest.
  if (!(value >= 1)) return 1;
  return value > 6 ? 6 : static_cast<int>(value);
}

// Same order as _runLabel but without an own label, and read from the block's attrs.
std::string embedLabel(const Json& block, const NamesTable& names) {
  const Json& attrs = DocumentView::attrs(block);
  if (const std::string* target = stringMember(attrs, "targetId")) {
    const auto name = names.find(*target);
    if (name != names.end()) return name->second;
  }
  if (const std::string* fallback = stringMember(attrs, "fallbackLabel")) return *fallback;
  return "Referenz";
}

RunMarks marksOf(const Json& run) noexcept {
  RunMarks marks;
  const Json& all = memberOf(run, "marks");
  if (!all.isObject()) return marks;
  for (const auto& [key, value] : all.asObject()) {
    const bool on = value.isBool() && value.asBool();
    if (key == "bold")
      marks.bold = on;
    else if (key == "italic")
      marks.italic = on;
    else if (key == "underline")
      marks.underline = on;
    else if (key == "strike")
      marks.strike = on;
    else if (key == "inline_code")
      marks.inlineCode = on;
    else if (key == "highlight")
      marks.highlight = on || value.isString();
  }
  return marks;
}

}  // namespace qavro::document_formats
