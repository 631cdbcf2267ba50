/*
 * Turns a short prefix at the start of a block, such as "# " or "[x] ", into a block type.
 * applyTypingShortcut checks the block and the prefix, targetFor maps the prefix to a target, and
 * attrsFor prepares the attributes for it. The edit then removes the prefix and either retypes the
 * block or puts a divider in front of it, as an undo step of its own.
 */
#include "vardle_editor_core/typing_shortcuts.h"

#include <optional>
#include <string>

#include "edit_steps.h"
#include "vardle_domain/document_templates.h"
#include "vardle_domain/iso8601.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

// level is set for headings alone; divider marks the one target that adds a block rather than
// retyping the present one.
struct Target {
  bool divider = false;
  bool done = false;
  std::optional<std::int64_t> level;
  std::string type;
};

Target targetOf(std::string type, bool done = false, std::optional<std::int64_t> level = std::nullopt,
                bool divider = false) {
  return Target{divider, done, level, std::move(type)};
}

// One or two (at most three) ASCII digits, "." or ")", one space, nothing else.
bool isNumberedPrefix(std::u16string_view prefix) {
  std::size_t digits = 0;
  while (digits < prefix.size() && prefix[digits] >= u'0' && prefix[digits] <= u'9')
    ++digits;
  // The size test comes before the indexing and keeps it in range. For "12. ", digits is 2 and the
  // size is 4.
  return digits >= 1 && digits <= 3 && prefix.size() == digits + 2 &&
         (prefix[digits] == u'.' || prefix[digits] == u')') && prefix[digits + 1] == u' ';
}

// whole tells that the prefix is the block's entire text; the dashes and backticks need it, as no
// closing space marks their end. A bullet item accepts only the task boxes, so "- " followed by "[
// ] " leads from paragraph to bullet to task.
std::optional<Target> targetFor(std::u16string_view prefix, std::string_view type, bool whole) {
  const bool open = prefix == u"[] " || prefix == u"[ ] ";
  const bool done = prefix == u"[x] " || prefix == u"[X] ";
  if (type == "bullet_item") {
    if (open) return targetOf("task");
    if (done) return targetOf("task", true);
    return std::nullopt;
  }
  if (type != "paragraph") return std::nullopt;
  if (prefix == u"- " || prefix == u"* ") return targetOf("bullet_item");
  if (open) return targetOf("task");
  if (done) return targetOf("task", true);
  if (prefix == u"# ") return targetOf("heading", false, 1);
  if (prefix == u"## ") return targetOf("heading", false, 2);
  if (prefix == u"### ") return targetOf("heading", false, 3);
  if (prefix == u"> ") return targetOf("quote");
  if (prefix == u"---" && whole) return targetOf("divider", false, std::nullopt, true);
  if (prefix == u"```" && whole) return targetOf("code");
  if (isNumberedPrefix(prefix)) return targetOf("numbered_item");
  return std::nullopt;
}

JsonObject attrsFor(const EditorEngine& engine, const Block& block, const Target& target) {
  JsonObject attrs = block.attrs();
  // Both keys depend on the block type, so they are dropped first and set again only when the new
  // type needs them.
  attrs.erase("task");
  attrs.erase("level");
  if (target.type == "task") {
    JsonObject task = newTaskFields();
    if (target.done) {
      task.set("status", Json("done"));
      task.set("completedAt", Json(iso8601::writeUtc(engine.now())));
    }
    attrs.set("task", Json(std::move(task)));
  }
  if (target.type == "heading") attrs.set("level", Json(static_cast<long long>(*target.level)));
  return attrs;
}

}  // namespace

bool applyTypingShortcut(EditorEngine& engine, std::string_view blockId, std::int64_t prefixLength) {
  const EditorDocument& document = engine.document();
  const Block* block = document.maybeBlock(blockId);
  if (block == nullptr || !block->acceptsText() || prefixLength < 1 || prefixLength > 4 ||
      block->length() < prefixLength || document.cellOf(blockId))
    return false;
  for (const RunPtr& run : sliceRuns(block->runs().runs(), 0, prefixLength)) {
    if (!steps::isPlainTextRun(*run)) return false;
  }
  const std::u16string_view prefix =
      std::u16string_view(block->text()).substr(0, static_cast<std::size_t>(prefixLength));
  const std::optional<Target> target = targetFor(prefix, block->type(), prefixLength == block->length());
  if (!target || (target->divider && !block->children().empty())) return false;

  const std::string id(blockId);
  JsonObject attrs = target->divider ? JsonObject{} : attrsFor(engine, *block, *target);
  // Closing the group before and after keeps the change apart from the typing around it, so a
  // single undo can bring back the typed prefix.
  engine.history().breakGroup();
  engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<ReplaceRuns>(id, 0, prefixLength, Runs{});
    if (target->divider) {
      EditorDocument& changed = builder.document();
      // The divider takes the block's index and pushes the emptied paragraph behind it, where the
      // caret stays.
      steps::insertBlock(builder, changed.parentOf(id), changed.indexOf(id),
                         Block(engine.newId(), "divider"));
    } else {
      builder.add<SetBlock>(id, target->type, std::move(attrs));
    }
    return DocSelection::collapsed({id, 0});
  });
  engine.history().breakGroup();
  return true;
}

}  // namespace vardle::editor
