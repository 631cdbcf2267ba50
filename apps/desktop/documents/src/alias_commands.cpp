/*
 * Swaps a typed trigger for a label, either as plain text or as a reference run that points at a
 * term. The work runs in stages: find the trigger in the block, settle the marks the label takes,
 * build the new run, then replace the range in one edit. A check that fails along the way gives
 * false before the edit is reached, so the document stays as it was. Offsets count UTF-16 code
 * units, as the block text does.
 */
#include "desktop_documents/alias_commands.h"

#include <algorithm>

#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/position.h"
#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/transaction.h"

namespace qavro::documents {

namespace ed = vardle::editor;

// ASCII only: a letter such as "é" does not continue a trigger, so a trigger right after one still
// counts as delimited.
bool continuesTrigger(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'/' || c == u'@' || c == u'.';
}

namespace {

// A half-open range: `end` is the offset just after the trigger's last code unit.
struct TriggerRange {
  std::string blockId;
  std::int64_t start;
  std::int64_t end;
};

// Checks 1 to 6: the trigger's place in one writable text block, delimited.
std::optional<TriggerRange> triggerRange(const ed::EditorEngine& engine, std::u16string_view trigger) {
  const std::optional<ed::DocSelection>& selection = engine.selection();
  // A selection across two blocks has no single text to compare with the trigger.
  if (!selection || selection->anchor.blockId != selection->extent.blockId) return std::nullopt;
  const ed::Block* block = engine.document().maybeBlock(selection->anchor.blockId);
  if (block == nullptr || !block->acceptsText() || block->type() == "code") return std::nullopt;
  const std::int64_t later = std::max(selection->anchor.offset, selection->extent.offset);
  const std::int64_t earlier = std::min(selection->anchor.offset, selection->extent.offset);
  const auto length = static_cast<std::int64_t>(trigger.size());
  // A caret stands after the trigger, so a caret at 7 and a trigger of 3 units give start 4. A
  // selection brings its own start, whichever way it was drawn.
  const std::int64_t start = selection->isCollapsed() ? later - length : earlier;
  const std::u16string& text = block->text();
  // A caret nearer to the block's start than the trigger is long makes `start` negative. This must
  // come before the casts to size_t below, which would turn it into a huge offset.
  if (start < 0 || later > static_cast<std::int64_t>(text.size())) return std::nullopt;
  if (!ed::isCaretStop(block->runs(), start) || !ed::isCaretStop(block->runs(), later)) return std::nullopt;
  // For a selection this checks the length too: one that covers more or less than the trigger does
  // not match.
  if (std::u16string_view(text).substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(later - start)) != trigger)
    return std::nullopt;
  // With trigger "brb", the text "xbrb" is refused and "(brb" passes.
  if (start > 0 && continuesTrigger(text[static_cast<std::size_t>(start - 1)])) return std::nullopt;
  if (later < static_cast<std::int64_t>(text.size()) &&
      continuesTrigger(text[static_cast<std::size_t>(later)]))
    return std::nullopt;
  return TriggerRange{block->id(), start, later};
}

// Checks 7 to 9: the marks the label takes, none when the range is not
// uniform plain text or sits in inline code.
std::optional<ed::Marks> uniformMarks(const ed::Runs& runs, const TriggerRange& range) {
  const ed::Runs slice = ed::sliceRuns(runs, range.start, range.end);
  if (!std::all_of(slice.begin(), slice.end(),
                   [](const ed::RunPtr& run) { return run->kind() == ed::RunKind::text; }))
    return std::nullopt;
  // Runs without text have no say in the marks; the first one with text sets the standard the
  // others are held to.
  const auto firstWithText =
      std::find_if(slice.begin(), slice.end(), [](const ed::RunPtr& run) { return !run->text().empty(); });
  ed::Marks marks =
      firstWithText != slice.end() ? (*firstWithText)->marks() : ed::marksBefore(runs, range.start);
  if (const vardle::Json* code = marks.find("inline_code"); code != nullptr && *code == vardle::Json(true))
    return std::nullopt;
  // A trigger that is half bold is refused, because the single label run could carry only one of
  // the two sets of marks.
  for (const ed::RunPtr& run : slice)
    if (!run->text().empty() && !ed::marksEqual(run->marks(), marks)) return std::nullopt;
  return marks;
}

// The reference form takes an id from the engine, so it is built only after the checks have
// passed. The label goes into "fallbackLabel", while "label" itself stays null.
ed::RunPtr labelRun(const ed::EditorEngine& engine, bool reference, std::string_view label,
                    std::string_view termId, const ed::Marks& marks) {
  if (!reference) return ed::textRun(ed::toText(label), marks);
  vardle::JsonObject map;
  map.set("kind", "reference");
  map.set("id", engine.newId());
  map.set("targetId", std::string(termId));
  map.set("targetKind", "term");
  map.set("vaultId", nullptr);
  map.set("labelMode", "automatic");
  map.set("label", nullptr);
  map.set("fallbackLabel", std::string(label));
  map.set("marks", vardle::Json(marks));
  return ed::Run::fromJson(vardle::Json(std::move(map)));
}

}  // namespace

bool AliasCommands::expandAlias(ed::EditorEngine& engine, bool reference, std::string_view label,
                                std::string_view termId, std::u16string_view trigger) {
  if (trigger.empty() || label.empty()) return false;
  const std::optional<TriggerRange> range = triggerRange(engine, trigger);
  if (!range) return false;
  const std::optional<ed::Marks> marks =
      uniformMarks(engine.document().block(range->blockId).runs().runs(), *range);
  if (!marks) return false;
  const ed::RunPtr run = labelRun(engine, reference, label, termId, *marks);
  // Measured on the built run, not on `label`, because the caret goes behind the text the run has
  // in the document.
  const auto shown = static_cast<std::int64_t>(run->text().size());
  // Breaking the group before and after keeps the expansion apart from the typing around it in the
  // undo history.
  engine.history().breakGroup();
  const ed::TransactionPtr done =
      engine.edit([&](ed::TransactionBuilder& builder) -> std::optional<ed::DocSelection> {
        builder.add<ed::ReplaceRuns>(range->blockId, range->start, range->end, ed::Runs{run});
        return ed::DocSelection::collapsed(ed::DocPosition{range->blockId, range->start + shown});
      });
  engine.history().breakGroup();
  return done != nullptr;
}

}  // namespace qavro::documents
