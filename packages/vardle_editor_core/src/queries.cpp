/*
 * Answers questions about the document, namely which text blocks and marks a selection covers and
 * where a text occurs, and replaces all occurrences of a text. Matches and selections are UTF-16
 * offsets into a block's own text, so lower-cased text may be searched only while it lines up unit
 * for unit with the original. The search lower-cases the query once and picks the form to compare
 * for each block. replaceAll takes the matches in document order and applies them backwards within
 * one edit.
 */
#include "vardle_editor_core/queries.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "edit_steps.h"
#include "vardle_editor_core/operations.h"

namespace vardle::editor {

namespace {

// The bounds of the selection's part of one block.
std::pair<std::int64_t, std::int64_t> partOf(const Block& block, const DocPosition& start,
                                             const DocPosition& end) {
  // For a selection from offset 4 in A to offset 2 in C, with B between them, A gives 4 to its
  // end, B its whole length and C 0..2.
  return {block.id() == start.blockId ? start.offset : 0,
          block.id() == end.blockId ? end.offset : block.length()};
}

// A caret stop check that settles the common case, a boundary between two
// ASCII characters other than CR LF outside a reference, without the
// cluster rules.
bool matchBoundary(const Block& block, std::int64_t offset) {
  const std::u16string& text = block.text();
  if (offset <= 0 || offset >= static_cast<std::int64_t>(text.size())) return true;
  const char16_t before = text[static_cast<std::size_t>(offset - 1)];
  const char16_t after = text[static_cast<std::size_t>(offset)];
  // Two ASCII characters other than CR LF never share a cluster, so only an atomic run can still
  // rule the offset out.
  if (before < 0x80 && after < 0x80 && !(before == u'\r' && after == u'\n'))
    return !insideAtomicRun(block.runs().runs(), offset);
  return isCaretStop(block.runs(), offset);
}

void appendMatches(const Block& block, std::u16string_view query, std::u16string_view loweredQuery,
                   std::vector<DocSelection>& matches) {
  const std::u16string& text = block.text();
  const std::u16string lower = lowerCase(text);
  // Lower-casing can change the length: "İ" becomes two units, after which offsets in the
  // lower-cased text would miss the original. Such a block is searched with exact case instead.
  const bool caseless = lower.size() == text.size();
  const std::u16string_view haystack = caseless ? std::u16string_view(lower) : std::u16string_view(text);
  const std::u16string_view needle = caseless ? loweredQuery : query;
  const auto n = static_cast<std::int64_t>(needle.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t found = haystack.find(needle, from);
    if (found == std::u16string_view::npos) return;
    const auto start = static_cast<std::int64_t>(found);
    // Both ends must be caret stops, so a hit on part of a cluster or part of a reference's label
    // is left out.
    if (matchBoundary(block, start) && matchBoundary(block, start + n))
      matches.push_back({{block.id(), start}, {block.id(), start + n}});
    // The search resumes behind the hit, so matches do not overlap: "aa" occurs in "aaaa" at 0 and
    // 2. This needs a needle that is not empty, or the loop would not advance.
    from = found + needle.size();
  }
}

}  // namespace

std::u16string lowerCase(std::u16string_view text) {
  bool ascii = true;
  for (char16_t c : text)
    ascii = ascii && c < 0x80;
  if (ascii) {
    std::u16string lower(text);
    for (char16_t& c : lower)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    return lower;
  }
  // The false constructor argument makes this a read-only alias of the caller's text; toLower then
  // writes to a buffer of its own. The root locale keeps the result independent of the user's
  // language.
  icu::UnicodeString unicode(false, text.data(), static_cast<int32_t>(text.size()));
  unicode.toLower(icu::Locale::getRoot());
  return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

// The pointers lead into the engine's current document and should not be kept across an edit.
std::vector<const Block*> selectedTextBlocks(const EditorEngine& engine) {
  std::vector<const Block*> blocks;
  for (const std::string& id : steps::selectedBlocks(engine.document(), engine.selection())) {
    const Block& block = engine.document().block(id);
    if (block.acceptsText()) blocks.push_back(&block);
  }
  return blocks;
}

// For a caret, pending marks win over those of the text before it. For a range, the result is the
// marks that every run with text in it shares with an equal value.
Marks selectionMarks(const EditorEngine& engine) {
  if (!engine.selection()) return {};
  const DocSelection& selection = *engine.selection();
  const EditorDocument& document = engine.document();
  if (selection.isCollapsed()) {
    const Block* block = document.maybeBlock(selection.extent.blockId);
    if (block == nullptr || !block->acceptsText()) return {};
    if (engine.pendingMarks()) return *engine.pendingMarks();
    return marksBefore(block->runs().runs(), selection.extent.offset);
  }
  const auto [start, end] = orderedRange(document, selection);
  std::optional<Marks> shared;
  for (const Block* block : selectedTextBlocks(engine)) {
    const auto [a, b] = partOf(*block, start, end);
    // A selection that ends at the start of a block takes no text from it, so that block has no
    // say.
    if (a >= b) continue;
    // sliceRuns throws on a cut through an atomic run, so the bounds are first widened to caret
    // stops.
    const Runs slice = sliceRuns(block->runs().runs(), caretStopAtOrBefore(block->runs(), a),
                                 caretStopAtOrAfter(block->runs(), b));
    for (const RunPtr& run : slice) {
      // Runs without text are skipped, since their marks would shrink the shared set though
      // nothing of them is selected as text.
      if (run->text().empty()) continue;
      if (!shared) {
        shared = run->marks();
        continue;
      }
      // The first run sets the marks and each later one can only remove some: x and y followed by
      // a run with only x leaves x.
      Marks kept;
      for (const auto& [key, value] : *shared) {
        const Json* other = run->marks().find(key);
        if (other != nullptr && *other == value) kept.set(key, value);
      }
      shared = std::move(kept);
    }
  }
  return shared.value_or(Marks{});
}

// Matches come in document order and by rising offset within a block, which replaceAll depends on.
std::vector<DocSelection> find(const EditorDocument& document, std::u16string_view query) {
  std::vector<DocSelection> matches;
  if (query.empty()) return matches;
  const std::u16string lowered = lowerCase(query);
  for (const std::string& id : document.order()) {
    const Block& block = document.block(id);
    if (!block.acceptsText()) continue;
    appendMatches(block, query, lowered, matches);
  }
  return matches;
}

std::int64_t replaceAll(EditorEngine& engine, std::u16string_view query, std::u16string_view replacement) {
  const std::vector<DocSelection> matches = find(engine.document(), query);
  if (matches.empty()) return 0;
  const std::optional<DocSelection> before = engine.selection();
  engine.edit([&](TransactionBuilder& builder) -> std::optional<DocSelection> {
    // Going backwards keeps the remaining offsets valid. In "a-a" the matches are 0..1 and 2..3;
    // replacing 2..3 first leaves 0..1 where it was.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
      const Block& block = builder.document().block(match->anchor.blockId);
      Runs runs;
      // The new text takes the marks of the match's last character. An empty replacement leaves
      // the list empty and so deletes the match.
      if (!replacement.empty())
        runs.push_back(
            textRun(std::u16string(replacement), marksBefore(block.runs().runs(), match->extent.offset)));
      builder.add<ReplaceRuns>(block.id(), match->anchor.offset, match->extent.offset, std::move(runs));
    }
    // The old selection is resolved against the edited document, because its offsets may now lie
    // beyond the text or between stops.
    return before ? resolveSelection(builder.document(), *before) : std::nullopt;
  });
  return static_cast<std::int64_t>(matches.size());
}

}  // namespace vardle::editor
