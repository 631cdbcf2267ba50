/*
 * Runs a text search over an editor's document and keeps the hits as a list with a current index.
 * A search starts in setQuery() or refind(); stepping, selecting and replacing then work on that
 * list. A listener on the engine counts transactions, and comparing this count with the one noted
 * at the last search tells whether the hits are out of date. Attaching another controller empties
 * the list without searching again.
 */
#include "desktop_document_area/find_state.h"

#include <algorithm>

#include "desktop_i18n/l10n.h"
#include "vardle_editor_core/queries.h"
#include "vardle_editor_core/text_editing.h"

namespace qavro::document_area {

namespace ed = vardle::editor;

FindSession::~FindSession() { detach(); }

void FindSession::attach(ed::EditorController* controller) {
  if (controller == controller_) return;
  if (controller_ && listener_ != 0) controller_->engine().removeListener(listener_);
  listener_ = 0;
  controller_ = controller;
  matches_.clear();
  index_ = 0;
  // The listener holds the counter itself, not this session. An id of 0 stands for no listener.
  if (controller_)
    listener_ = controller_->engine().addListener(
        [counter = transactions_](const ed::TransactionPtr&) { ++*counter; });
  found_ = *transactions_;
}

// Lets go of the controller without calling into it, so unlike attach() it does not remove the
// listener.
void FindSession::forget() {
  controller_ = nullptr;
  listener_ = 0;
  matches_.clear();
  index_ = 0;
}

void FindSession::setQuery(std::u16string query) {
  query_ = std::move(query);
  refind();
}

void FindSession::refind() {
  matches_ =
      controller_ ? ed::find(controller_->engine().document(), query_) : std::vector<ed::DocSelection>{};
  found_ = *transactions_;
  // Keeps the place in the list where possible: with index 4 and 3 hits left it becomes 2.
  index_ = matches_.empty() ? 0 : std::min(index_, matches_.size() - 1);
}

void FindSession::clearMatches() { matches_.clear(); }

std::string FindSession::counterText() const {
  if (query_.empty()) return {};
  if (matches_.empty()) return l10n::tr("Keine Treffer");
  return l10n::tr("{0} von {1}",
                  {static_cast<std::int64_t>(index_ + 1), static_cast<std::int64_t>(matches_.size())});
}

void FindSession::step(int step) {
  if (matches_.empty()) return;
  const auto count = static_cast<std::int64_t>(matches_.size());
  // Adding count before the last modulo keeps the result from going negative: index 0, step -1,
  // count 3 gives (0 - 1 + 3) % 3 = 2.
  index_ = static_cast<std::size_t>((static_cast<std::int64_t>(index_) + step % count + count) % count);
}

std::optional<std::string> FindSession::selectCurrent() {
  if (!controller_ || matches_.empty()) return std::nullopt;
  const ed::DocSelection match = matches_[index_];
  // The list is not refreshed here, so the hit's block may have been deleted since the search.
  if (!controller_->engine().document().maybeBlock(match.anchor.blockId)) return std::nullopt;
  controller_->select(match);
  return match.anchor.blockId;
}

bool FindSession::replaceCurrent(std::u16string_view replacement) {
  if (!controller_ || controller_->engine().readOnly()) return false;
  // Matches found before an edit may point into text that moved.
  if (stale()) refind();
  if (matches_.empty()) return false;
  const ed::DocSelection match = matches_[index_];
  const std::u16string text(replacement);
  controller_->run([&](ed::EditorEngine& engine) { return ed::replaceText(engine, match, text); });
  // The index stays, so once the replaced hit is gone it points at the one that followed.
  refind();
  return true;
}

std::int64_t FindSession::replaceAll(std::u16string_view replacement) {
  if (!controller_ || controller_->engine().readOnly()) return 0;
  const std::u16string text(replacement);
  // Works from the query, not from matches_, so no staleness check is needed first.
  const std::int64_t replaced =
      controller_->run([&](ed::EditorEngine& engine) { return ed::replaceAll(engine, query_, text); });
  refind();
  return replaced;
}

void FindSession::collapseSelection() {
  if (!controller_) return;
  const auto& selection = controller_->engine().selection();
  if (!selection || selection->isCollapsed()) return;
  // The later end in document order, even when the selection was drawn backwards.
  const ed::DocPosition end = ed::orderedRange(controller_->engine().document(), *selection).second;
  controller_->select(ed::DocSelection::collapsed(end));
}

std::optional<std::u16string> FindSession::selectedText() const {
  if (!controller_) return std::nullopt;
  const auto& selection = controller_->engine().selection();
  if (!selection || selection->isCollapsed() || selection->anchor.blockId != selection->extent.blockId)
    return std::nullopt;
  const ed::Block* block = controller_->engine().document().maybeBlock(selection->anchor.blockId);
  if (!block) return std::nullopt;
  const std::u16string& text = block->text();
  // Offsets are limited to the text: anchor 9 and extent 4 in 7 characters become 7 and 4, giving
  // substr(4, 3).
  const auto clampOffset = [&](std::int64_t offset) {
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size())));
  };
  const std::size_t a = clampOffset(selection->anchor.offset);
  const std::size_t b = clampOffset(selection->extent.offset);
  return text.substr(std::min(a, b), std::max(a, b) - std::min(a, b));
}

}  // namespace qavro::document_area
