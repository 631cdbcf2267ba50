/*
 * Reacts to an edit by expanding an alias, applying a typing shortcut, linking an address or
 * opening an inline menu. `afterEdit` hands the transaction to four hooks, which first test
 * whether the edit concerns them and then put the change off through `sources_.later`. The
 * deferred part starts with a `Guard` check and then compares the text or the caret, because the
 * document may have changed meanwhile. A shortcut typed inside a composition waits in a controller
 * listener until the composition ends. `autoLinkBetween` works at once on a given range and is not
 * part of that path.
 */
#include "desktop_editor_integration/after_edit_hooks.h"

#include <algorithm>
#include <array>

#include "desktop_documents/document_editor.h"
#include "vardle_domain/white_space.h"
#include "vardle_editor_core/auto_links.h"
#include "vardle_editor_core/operations.h"
#include "vardle_editor_core/runs.h"
#include "vardle_editor_core/typing_shortcuts.h"

namespace qavro::editor_integration {

namespace {

namespace ed = vardle::editor;

// One ReplaceRuns of a transaction: its block, range and text.
struct TypedRun {
  std::string blockId;
  // Offsets count UTF-16 units in the block as it stood before the edit. With start == end nothing
  // was replaced, and the typed text now begins at start.
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::u16string text;
};

// The transaction's only operation when it is a ReplaceRuns.
std::optional<TypedRun> onlyReplaceRuns(const ed::Transaction& transaction) {
  // A transaction of several operations gives none, so a compound edit is not taken for a typed
  // character.
  if (transaction.operations.size() != 1) return std::nullopt;
  const auto* replace = dynamic_cast<const ed::ReplaceRuns*>(transaction.operations.front().get());
  if (!replace) return std::nullopt;
  return TypedRun{replace->blockId(), replace->start(), replace->end(), ed::runsText(replace->runs())};
}

// A single insertion: one ReplaceRuns that replaced nothing.
std::optional<TypedRun> singleInsertion(const ed::Transaction& transaction) {
  std::optional<TypedRun> typed = onlyReplaceRuns(transaction);
  if (!typed || typed->start != typed->end) return std::nullopt;
  return typed;
}

// True only for text of exactly one UTF-16 unit; an empty text or a pasted longer one does not
// match.
bool oneOf(const std::u16string& text, std::u16string_view characters) {
  return text.size() == 1 && characters.find(text.front()) != std::u16string_view::npos;
}

constexpr std::u16string_view kDelimiters = u" ,;:!?)";
constexpr std::u16string_view kShortcutCharacters = u" -`";
constexpr std::u16string_view kLinkEnds = u" \t\u00A0";
// Highest caret offset after the typed character at which a shortcut is tried: a space typed at
// offset 3 leaves the caret at 4 and counts, one typed at offset 4 does not.
constexpr std::int64_t kLastShortcutOffset = 4;
// Links are tried only when at least this many units stand before the end position in its block.
constexpr std::int64_t kShortestLinkEnd = 5;

bool composing(documents::DocumentEditor& editor) {
  return editor.controller().composingRegion().has_value();
}

// The block's text, none when it is gone.
std::optional<std::u16string> textOf(documents::DocumentEditor& editor, const std::string& blockId) {
  const ed::Block* block = editor.document().maybeBlock(blockId);
  if (!block) return std::nullopt;
  return block->text();
}

bool caretAt(documents::DocumentEditor& editor, const std::string& blockId, std::int64_t offset) {
  const std::optional<ed::DocSelection>& selection = editor.selection();
  return selection && selection->isCollapsed() && selection->extent.blockId == blockId &&
         selection->extent.offset == offset;
}

}  // namespace

// What a waiting hook checks before it acts: the hooks, the home screen and
// the editor are still there, and the editor is still the acting session's.
struct AfterEditHooks::Guard {
  // The two weak tokens stand for the lifetimes behind the raw pointers `self` and `editor`.
  std::weak_ptr<bool> hooks;
  std::weak_ptr<const bool> life;
  const AfterEditHooks* self;
  documents::DocumentEditor* editor;
  home::ActingSession acting;

  bool holds() const {
    // The tokens come first: `self` and `editor` may be dereferenced or compared only once both
    // lifetimes are known to go on.
    const std::shared_ptr<bool> alive = hooks.lock();
    if (!alive || !*alive || life.expired()) return false;
    return self->mounted() && self->sources_.editorOf(acting) == editor;
  }
};

// A listener that waits for a composition to end. `waiting_` owns it, while the listener itself
// holds only a weak pointer to it.
struct AfterEditHooks::Waiting {
  std::weak_ptr<const bool> life;
  ed::EditorController* controller = nullptr;
  ed::EditorController::ListenerId id = 0;
  void stop() {
    // With the editor gone `controller` dangles, so it is not touched then. Clearing the id makes
    // a second call do nothing.
    if (id != 0 && !life.expired()) controller->removeListener(id);
    id = 0;
  }
};

AfterEditHooks::AfterEditHooks(AfterEditSources sources, AliasExpansion& expansion)
    : sources_(std::move(sources)), expansion_(expansion) {}

AfterEditHooks::~AfterEditHooks() {
  *alive_ = false;
  // The waiting listeners capture `this`, so they are taken off the controllers here; the cleared
  // flag above stops the callbacks still queued in `later`.
  for (const std::shared_ptr<Waiting>& waiting : waiting_)
    waiting->stop();
}

AfterEditHooks::Guard AfterEditHooks::guard(documents::DocumentEditor& editor,
                                            const home::ActingSession& acting) const {
  return Guard{alive_, editor.lifeToken(), this, &editor, acting};
}

// A source that is not set counts as not busy and not read-only.
bool AfterEditHooks::writable() const {
  return !(sources_.busy && sources_.busy()) && !(sources_.vaultReadOnly && sources_.vaultReadOnly());
}

bool AfterEditHooks::mounted() const { return !sources_.mounted || sources_.mounted(); }

AfterEditPreferences AfterEditHooks::preferences() const {
  return sources_.preferences ? sources_.preferences() : AfterEditPreferences{};
}

// The four hooks see the same transaction, and more than one may act on it: a typed space can end
// an alias, a shortcut and an address. If one of them has changed the block by the time the
// deferred link or alias step runs, that step finds another text and gives up.
void AfterEditHooks::afterEdit(documents::DocumentEditor& editor, const home::ActingSession& acting,
                               const ed::TransactionPtr& transaction) {
  if (!transaction) return;
  expandOnDelimiter(editor, acting, *transaction);
  typingShortcut(editor, acting, transaction);
  autoLinkAfterTyping(editor, acting, *transaction);
  slashAtParagraphStart(editor, acting, *transaction);
}

// --- Expansion after a delimiter ------------------------------------------------------

void AfterEditHooks::expandOnDelimiter(documents::DocumentEditor& editor, const home::ActingSession& acting,
                                       const ed::Transaction& transaction) {
  if (!preferences().expandAliases || transaction.grouping == ed::UndoGrouping::composing) return;
  if (composing(editor) || !writable() || sources_.editorOf(acting) != &editor) return;
  const std::optional<TypedRun> typed = singleInsertion(transaction);
  if (!typed || !oneOf(typed->text, kDelimiters)) return;
  const std::optional<std::u16string> text = textOf(editor, typed->blockId);
  if (!text) return;
  // The delimiter's own offset is the end of the word before it: a space typed after "abc" at the
  // block's start gives 3, and candidates must end there.
  const std::int64_t at = typed->start;
  auto candidates = expansion_.candidatesEndingAt(acting, *text, static_cast<std::size_t>(at));
  if (candidates.empty()) return;
  const Guard waited = guard(editor, acting);
  sources_.later([this, waited, blockId = typed->blockId, at, text = *text,
                  candidates = std::move(candidates)]() mutable {
    // Checked when the deferred call starts and again when the choice arrives, since a chooser may
    // stay open for a while. The offsets of the candidates hold only for exactly this text; a
    // removed block compares unequal too.
    auto unchanged = [waited, blockId, text] {
      return waited.holds() && !composing(*waited.editor) && textOf(*waited.editor, blockId) == text;
    };
    if (!unchanged()) return;
    expansion_.choose(std::move(candidates),
                      [waited, unchanged, blockId, at](std::optional<typing::TriggerMatch> chosen) {
                        if (!chosen || !unchanged()) return;
                        documents::DocumentEditor& editor = *waited.editor;
                        // The caret goes in front of the delimiter for the expansion and behind it
                        // afterwards. If the expansion of "abc" leaves the caret at 12, it ends at
                        // 13; if nothing was expanded, `end` is still 3 and the caret returns to
                        // 4.
                        editor.setSelection(ed::DocSelection::collapsed({blockId, at}));
                        const bool expanded = AliasExpansion::apply(editor, *chosen);
                        const std::optional<ed::DocSelection>& after = editor.selection();
                        const std::int64_t end = expanded && after ? after->extent.offset : at;
                        editor.setSelection(ed::DocSelection::collapsed({blockId, end + 1}));
                      });
  });
}

// --- Typing shortcut ------------------------------------------------------------------

void AfterEditHooks::typingShortcut(documents::DocumentEditor& editor, const home::ActingSession& acting,
                                    const ed::TransactionPtr& transaction) {
  // Edits without undo grouping are left alone. Composing edits go on, unlike in the alias and
  // link hooks, because a shortcut character may arrive as part of a composition.
  if (!preferences().typingShortcuts || transaction->grouping == ed::UndoGrouping::none) return;
  if (!writable()) return;
  const bool inComposition = transaction->grouping == ed::UndoGrouping::composing;
  const std::optional<TypedRun> typed = onlyReplaceRuns(*transaction);
  if (!typed || !oneOf(typed->text, kShortcutCharacters)) return;
  // A composition may rewrite its own text, so a replaced range is accepted there; outside it only
  // a pure insertion counts as typing.
  if (typed->start != typed->end && !inComposition) return;
  // The typed text is one unit long, so this is the caret position right behind it.
  const std::int64_t caret = typed->start + 1;
  if (caret > kLastShortcutOffset) return;
  const Guard waited = guard(editor, acting);
  sources_.later([this, waited, inComposition, blockId = typed->blockId, caret] {
    if (!waited.holds()) return;
    documents::DocumentEditor& editor = *waited.editor;
    // A composition that has ended by now needs no waiting. One still open is followed from the
    // controller's latest transaction, which identifies it later by its group key.
    if (!inComposition || !composing(editor)) return applyShortcut(editor, blockId, caret);
    awaitComposition(editor, waited.acting, blockId, caret, editor.controller().lastTransaction());
  });
}

// Applies the shortcut once the composition that `seen` belongs to is over. Changing the text
// while it is still open is ruled out by `applyShortcut`, which refuses during a composition.
void AfterEditHooks::awaitComposition(documents::DocumentEditor& editor, const home::ActingSession& acting,
                                      const std::string& blockId, std::int64_t caret,
                                      ed::TransactionPtr seen) {
  auto waiting = std::make_shared<Waiting>();
  waiting->life = editor.lifeToken();
  waiting->controller = &editor.controller();
  waiting_.push_back(waiting);
  const Guard waited = guard(editor, acting);
  const std::weak_ptr<Waiting> weak = waiting;
  waiting->id = editor.controller().addListener([this, waited, weak, blockId, caret, seen] {
    const std::shared_ptr<Waiting> self = weak.lock();
    if (!self || !waited.holds()) return;
    documents::DocumentEditor& editor = *waited.editor;
    // The edits of the same composition (its commit included) continue it;
    // any other edit cancels the shortcut.
    const ed::TransactionPtr& last = editor.controller().lastTransaction();
    const bool sameComposition =
        last == seen ||
        (last && seen && last->grouping == ed::UndoGrouping::composing && last->groupKey == seen->groupKey);
    // Still the same composition and still open: the listener stays for the next notification. In
    // the other cases the wait is over, and the shortcut follows only if no foreign edit came
    // between.
    if (sameComposition && composing(editor)) return;
    self->stop();
    std::erase(waiting_, self);
    if (sameComposition) applyShortcut(editor, blockId, caret);
  });
}

void AfterEditHooks::applyShortcut(documents::DocumentEditor& editor, const std::string& blockId,
                                   std::int64_t caret) {
  // The caret must stand exactly behind the shortcut character. If another character was typed or
  // the caret was moved elsewhere, the shortcut is dropped.
  if (!mounted() || composing(editor) || !caretAt(editor, blockId, caret)) return;
  editor.controller().run(
      [&](ed::EditorEngine& engine) { return ed::applyTypingShortcut(engine, blockId, caret); });
}

// --- Links ----------------------------------------------------------------------------

void AfterEditHooks::autoLinkAfterTyping(documents::DocumentEditor& editor, const home::ActingSession& acting,
                                         const ed::Transaction& transaction) {
  if (transaction.grouping == ed::UndoGrouping::none || transaction.grouping == ed::UndoGrouping::composing)
    return;
  if (!writable()) return;
  std::optional<ed::DocPosition> end;
  if (const std::optional<TypedRun> typed = singleInsertion(transaction)) {
    if (!oneOf(typed->text, kLinkEnds)) return;
    // The address ends where the separator was inserted, so the separator itself is left out.
    end = ed::DocPosition{typed->blockId, typed->start};
  } else {
    // Without a single insertion, only a paragraph split counts: a subtree was inserted and the
    // caret went from a collapsed position to offset 0 of another block. Return at offset 20 of
    // block A therefore gives A:20 as the end, the old caret and not the new one.
    const bool split = std::any_of(transaction.operations.begin(), transaction.operations.end(),
                                   [](const ed::OperationPtr& operation) {
                                     return operation->kind() == ed::OperationKind::insertSubtree;
                                   });
    const auto& before = transaction.selectionBefore;
    const auto& after = transaction.selectionAfter;
    if (!split || !before || !before->isCollapsed() || !after || after->extent.offset != 0 ||
        after->extent.blockId == before->extent.blockId)
      return;
    end = before->extent;
  }
  if (end->offset < kShortestLinkEnd) return;
  const std::optional<std::u16string> text = textOf(editor, end->blockId);
  if (!text) return;
  const Guard waited = guard(editor, acting);
  sources_.later([waited, end = *end, text = *text] {
    // The position is valid only for the text it was taken from, so a block that was changed or
    // removed since then gets no link.
    if (!waited.holds() || composing(*waited.editor) || textOf(*waited.editor, end.blockId) != text) return;
    waited.editor->controller().run(
        [&](ed::EditorEngine& engine) { return ed::autoLink(engine, end.blockId, end.offset, end.offset); });
  });
}

// Links addresses between two positions, across blocks if needed. Nothing happens when either
// block is missing or the end block comes before the start block.
void AfterEditHooks::autoLinkBetween(documents::DocumentEditor& editor, const ed::DocPosition& start,
                                     const ed::DocPosition& end) {
  if (!writable()) return;
  const std::vector<std::string>& order = editor.document().order();
  const auto first = std::find(order.begin(), order.end(), start.blockId);
  const auto last = std::find(order.begin(), order.end(), end.blockId);
  if (first == order.end() || last == order.end() || last < first) return;
  // The ids are copied because `order` refers to the document's own list, and the run below edits
  // that document.
  const std::vector<std::string> blocks(first, last + 1);
  editor.controller().run([&](ed::EditorEngine& engine) {
    for (const std::string& id : blocks) {
      const ed::Block* block = engine.document().maybeBlock(id);
      if (!block || !block->acceptsText()) continue;
      // Only the outer blocks are cut: from A:4 to C:7 the ranges are A from 4 to its length, the
      // whole of B, and C from 0 to 7. A range within one block uses both offsets.
      const std::int64_t from = id == start.blockId ? start.offset : 0;
      const std::int64_t to = id == end.blockId ? end.offset : block->length();
      ed::autoLink(engine, id, from, to);
    }
  });
}

// --- Inline menus ---------------------------------------------------------------------

void AfterEditHooks::slashAtParagraphStart(documents::DocumentEditor& editor,
                                           const home::ActingSession& acting,
                                           const ed::Transaction& transaction) {
  // Opens a menu for "/", "@" or a doubled "[", at the start of the block or after white space.
  // Code blocks and blocks without text are left out.
  if (!writable() || composing(editor)) return;
  const std::optional<TypedRun> typed = singleInsertion(transaction);
  if (!typed || !oneOf(typed->text, u"/[@")) return;
  const ed::Block* block = editor.document().maybeBlock(typed->blockId);
  if (!block || !block->acceptsText() || block->type() == "code") return;
  const std::u16string& text = block->text();
  const std::int64_t at = typed->start;
  std::int64_t start = at;
  InlineMenuKind kind = InlineMenuKind::commands;
  if (typed->text == u"[") {
    // A first "[" opens nothing. The second moves the start back to include the first: in "see [["
    // it is typed at 5, so the menu starts at 4 and the space at 3 is what the next check looks
    // at.
    if (at == 0 || text[static_cast<std::size_t>(at - 1)] != u'[') return;
    start = at - 1;
    kind = InlineMenuKind::links;
  } else if (typed->text == u"@") {
    kind = InlineMenuKind::people;
  }
  // A trigger inside a word is ordinary text, so the slash in "a/b" opens no menu.
  if (start > 0 && !vardle::text::isWhiteSpace(text[static_cast<std::size_t>(start - 1)])) return;
  const Guard waited = guard(editor, acting);
  sources_.later([this, waited, blockId = typed->blockId, at, start, kind] {
    if (!waited.holds() || composing(*waited.editor)) return;
    const std::optional<ed::DocSelection>& selection = waited.editor->selection();
    // The caret must still be directly behind the trigger, at + 1; for "[[" that is two units
    // after `start`.
    if (!selection || selection->extent.blockId != blockId || selection->extent.offset != at + 1) return;
    if (sources_.openMenu) sources_.openMenu(waited.acting, blockId, start, kind);
  });
}

}  // namespace qavro::editor_integration
