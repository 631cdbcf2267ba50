/*
 * Commands for references, embeds, web cards, dividers and web links, with the lookups that go
 * with them. Each command checks its conditions first and returns null without an edit when they
 * do not hold; after that it makes its change in a single edit. Commands on selected text share
 * singleBlockRange, which confines them to one text block, and the ones that add a block share
 * insertAfterCaret, which picks the place and the new caret.
 */
#include "vardle_editor_core/reference_commands.h"

#include <set>

#include "edit_steps.h"
#include "vardle_domain/errors.h"
#include "vardle_domain/utf16.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/queries.h"

namespace vardle::editor {

namespace {

// The selection's range within one text block, widened to caret stops.
struct BlockRange {
  std::string blockId;
  std::int64_t start;
  std::int64_t end;
  // The runs between start and end, already cut to that range.
  Runs slice;
};

// Null without a selection, when it spans several blocks, or when its block is missing or takes no
// text.
std::optional<BlockRange> singleBlockRange(const EditorEngine& engine) {
  if (!engine.selection()) return std::nullopt;
  const EditorDocument& document = engine.document();
  const auto [start, end] = orderedRange(document, *engine.selection());
  if (start.blockId != end.blockId) return std::nullopt;
  const Block* block = document.maybeBlock(start.blockId);
  if (block == nullptr || !block->acceptsText()) return std::nullopt;
  // Slicing may not cut through an atomic run. If a reference covers 2..6, a selection of 3..5
  // widens to 2..6.
  const std::int64_t s = caretStopAtOrBefore(block->runs(), start.offset);
  const std::int64_t e = caretStopAtOrAfter(block->runs(), end.offset);
  return BlockRange{block->id(), s, e, sliceRuns(block->runs().runs(), s, e)};
}

// Adds a block after the one where the selection ends. With selectInserted the caret goes to the
// new block, otherwise into a paragraph behind it.
TransactionPtr insertAfterCaret(EditorEngine& engine, Block block, bool selectInserted) {
  if (!engine.selection()) return nullptr;
  const EditorDocument& document = engine.document();
  // Binding to a member of the returned pair keeps the whole temporary alive, so the id stays
  // valid for the rest of the function.
  const std::string& end = orderedRange(document, *engine.selection()).second.blockId;
  // Inside a table the table itself is the anchor, so the new block lands behind it and not in a
  // cell.
  const std::string anchor = document.tableOf(end).value_or(end);
  const Block& at = document.block(anchor);
  // An empty paragraph can serve as the line after the new block, which saves adding another.
  const bool empty = at.type() == "paragraph" && at.length() == 0 && !selectInserted;
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    const std::string inserted = block.id();
    // With an empty paragraph at index 3, the block goes in at 3 and pushes the paragraph to 4,
    // where the caret stays. Otherwise it goes in at 4.
    const std::size_t index = builder.document().indexOf(anchor) + (empty ? 0 : 1);
    // The block is moved out here, which is why its id was copied first and why the callback can
    // do its work only once.
    steps::insertBlock(builder, builder.document().parentOf(anchor), index, std::move(block));
    if (selectInserted) return DocSelection::collapsed({inserted, 0});
    if (empty) return DocSelection::collapsed({anchor, 0});
    Block paragraph = steps::newParagraph(engine);
    const DocPosition caret{paragraph.id(), 0};
    steps::insertAfter(builder, inserted, std::move(paragraph));
    return DocSelection::collapsed(caret);
  });
}

// Entries that are not objects or lack a string id are passed over, and repeated ids count once.
std::set<std::string> snapshotIds(const JsonObject& attrs) {
  std::set<std::string> ids;
  const Json& snapshots = attrs.get("snapshots");
  if (!snapshots.isArray()) return ids;
  for (const Json& snapshot : snapshots.asArray()) {
    if (snapshot.isObject() && snapshot["id"].isString()) ids.insert(snapshot["id"].asString());
  }
  return ids;
}

}  // namespace

// Replaces the selection with a reference. Selected text becomes its custom label; with no text
// selected, the fallback label is shown. Returns null when the range already holds a reference or
// its text has differing marks, since the new run carries just one set.
TransactionPtr insertReference(EditorEngine& engine, std::string_view fallbackLabel,
                               std::string_view targetId, std::string_view targetKind) {
  if (fallbackLabel.empty()) return nullptr;
  const std::optional<BlockRange> range = singleBlockRange(engine);
  if (!range) return nullptr;
  std::optional<Marks> marks;
  for (const RunPtr& run : range->slice) {
    if (run->kind() == RunKind::reference) return nullptr;
    if (!marks && !run->text().empty()) marks = run->marks();
  }
  const Block& block = engine.document().block(range->blockId);
  // With no text selected, the reference takes on the marks in force at that place.
  if (!marks) marks = marksBefore(block.runs().runs(), range->start);
  // A second pass, because the marks to compare with are known only after the first one.
  for (const RunPtr& run : range->slice) {
    if (!run->text().empty() && !marksEqual(run->marks(), *marks)) return nullptr;
  }
  const std::u16string text = runsText(range->slice);
  const bool custom = !text.empty();
  const RunPtr reference = Run::fromJson(Json::object({
      {"kind", Json("reference")},
      {"id", Json(engine.newId())},
      {"targetId", Json(targetId)},
      {"targetKind", Json(targetKind)},
      {"vaultId", Json()},
      {"labelMode", Json(custom ? "custom" : "automatic")},
      {"label", custom ? Json(utf16::toUtf8(text)) : Json()},
      {"fallbackLabel", Json(fallbackLabel)},
      {"marks", Json(*marks)},
  }));
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<ReplaceRuns>(range->blockId, range->start, range->end, Runs{reference});
    // The caret goes right behind the reference, measured by the text it shows: start 4 with the
    // label "Plan" gives 8.
    return DocSelection::collapsed(
        {range->blockId, range->start + static_cast<std::int64_t>(reference->text().size())});
  });
}

// Finds the reference at a caret position. One that contains the position or ends there wins over
// one that starts there: with references at 0..3 and 3..5, position 3 gives the first.
std::shared_ptr<const ReferenceRun> referenceAt(const EditorDocument& document, const DocPosition& position) {
  const Block* block = document.maybeBlock(position.blockId);
  if (block == nullptr) return nullptr;
  std::shared_ptr<const ReferenceRun> candidate;
  std::int64_t s = 0;
  for (const RunPtr& run : block->runs()) {
    const std::int64_t t = s + static_cast<std::int64_t>(run->text().size());
    if (run->kind() == RunKind::reference) {
      auto reference = std::static_pointer_cast<const ReferenceRun>(run);
      if ((s < position.offset && position.offset < t) || position.offset == t) return reference;
      // Only a fallback, returned when no reference contains or ends at the position.
      if (position.offset == s && !candidate) candidate = reference;
    }
    s = t;
  }
  return candidate;
}

TransactionPtr insertEmbed(EditorEngine& engine, std::string_view fallbackLabel, std::string_view targetId,
                           std::string_view targetKind) {
  JsonObject attrs;
  attrs.set("targetId", Json(targetId));
  attrs.set("targetKind", Json(targetKind));
  attrs.set("fallbackLabel", Json(fallbackLabel));
  return insertAfterCaret(engine, Block(engine.newId(), "reference_embed", std::move(attrs)), true);
}

TransactionPtr insertWebCard(EditorEngine& engine, std::string_view title, std::string_view url) {
  JsonObject attrs;
  attrs.set("url", Json(url));
  attrs.set("title", Json(title));
  // A new card starts without snapshots and with a null current value; updateWebCard requires that
  // snapshots added later are carried along.
  attrs.set("snapshots", Json::array());
  attrs.set("current", Json());
  return insertAfterCaret(engine, Block(engine.newId(), "web_card", std::move(attrs)), true);
}

TransactionPtr insertDivider(EditorEngine& engine) {
  return insertAfterCaret(engine, Block(engine.newId(), "divider"), false);
}

// Replaces the card's attributes as a whole. A missing, protected or different block and invalid
// attributes give null, while dropping a snapshot throws.
TransactionPtr updateWebCard(EditorEngine& engine, std::string_view blockId, const JsonObject& attrs) {
  const Block* block = engine.document().maybeBlock(blockId);
  if (block == nullptr || block->type() != "web_card" || block->isProtected() || !validWebCardAttrs(attrs))
    return nullptr;
  const std::set<std::string> kept = snapshotIds(attrs);
  // The new ids must include all the old ones. A card with s1 and s2 accepts s1, s2 and s3, but
  // throws on s1 alone.
  for (const std::string& id : snapshotIds(block->attrs())) {
    if (!kept.contains(id)) throw StateError("A web card update must keep every snapshot");
  }
  const std::string id(blockId);
  const std::optional<DocSelection> selection = engine.selection();
  return engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    builder.add<SetBlock>(id, "web_card", attrs);
    return selection ? selection : DocSelection::collapsed({id, 0});
  });
}

// Gives the address of the first link in document order that the selection touches, or null.
std::optional<std::string> selectionLinkUrl(const EditorEngine& engine) {
  if (!engine.selection()) return std::nullopt;
  const auto [start, end] = orderedRange(engine.document(), *engine.selection());
  for (const Block* block : selectedTextBlocks(engine)) {
    const std::int64_t a = block->id() == start.blockId ? start.offset : 0;
    const std::int64_t b = block->id() == end.blockId ? end.offset : block->length();
    std::int64_t s = 0;
    for (const RunPtr& run : block->runs()) {
      const std::int64_t t = s + static_cast<std::int64_t>(run->text().size());
      // A caret must stand strictly inside the link, while a range must cover at least one unit of
      // it. For a link at 2..6, caret 2 and range 0..2 miss it; caret 3 and range 0..3 hit it.
      if (run->kind() == RunKind::link && (a == b ? (s < a && a < t) : (s < b && a < t)))
        return static_cast<const LinkRun&>(*run).url();
      s = t;
    }
  }
  return std::nullopt;
}

// Turns the selected text into a link, or back into plain text when the address is null. Text and
// marks of each run are kept; a run of another kind stops the command before any edit.
TransactionPtr setWebLink(EditorEngine& engine, const std::optional<std::string>& url) {
  if (!engine.selection() || engine.selection()->isCollapsed()) return nullptr;
  const std::optional<BlockRange> range = singleBlockRange(engine);
  if (!range) return nullptr;
  Runs relinked;
  for (const RunPtr& run : range->slice) {
    if (run->kind() != RunKind::text && run->kind() != RunKind::link) return nullptr;
    if (run->text().empty()) continue;
    relinked.push_back(url ? linkRun(run->text(), *url, run->marks()) : textRun(run->text(), run->marks()));
  }
  return steps::editKeepingSelection(engine, [&](TransactionBuilder& builder) {
    builder.add<ReplaceRuns>(range->blockId, range->start, range->end, relinked);
  });
}

}  // namespace vardle::editor
