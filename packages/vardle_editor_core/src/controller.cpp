/*
 * Routes changes of selection, composing region, active view and decorations to one set of
 * listeners. The setters store or forward the new state first and then call notify(), so a
 * listener reads the finished state. The engine listener only records the last transaction and
 * does not notify. dispose() drops both that registration and the listeners.
 */
#include "vardle_editor_core/controller.h"

#include <algorithm>

namespace vardle::editor {

EditorController::EditorController(EditorEngine& engine) : engine_(engine) {
  engineListener_ =
      engine_.addListener([this](const TransactionPtr& transaction) { lastTransaction_ = transaction; });
}

EditorController::~EditorController() { dispose(); }

void EditorController::dispose() {
  if (engineListener_) engine_.removeListener(*engineListener_);
  // The destructor runs dispose() again after an explicit call; the emptied id keeps the second
  // run from touching the engine.
  engineListener_.reset();
  listeners_.clear();
}

void EditorController::notify() {
  // Iterating over a copy lets a listener add or remove listeners while it runs. One removed
  // during a round is still called in that round.
  const std::vector<std::pair<ListenerId, Listener>> listeners = listeners_;
  for (const auto& [id, listener] : listeners)
    listener();
}

void EditorController::select(const std::optional<DocSelection>& selection, bool keepGroup) {
  engine_.select(selection, keepGroup);
  notify();
}

void EditorController::setComposing(const std::optional<std::string>& blockId,
                                    const std::optional<TextRange>& range) {
  std::optional<ComposingRegion> region;
  // A missing block, a missing range or an empty one such as 4..4 all mean that nothing is being
  // composed.
  if (blockId && range && range->start != range->end) region = ComposingRegion{*blockId, *range};
  if (region == composingRegion_) return;
  composingRegion_ = std::move(region);
  notify();
}

EditorController::DeactivationCallback EditorController::attachView(ViewId view,
                                                                    DeactivationCallback onDeactivate) {
  views_[view] = onDeactivate;
  return onDeactivate;
}

void EditorController::detachView(ViewId view) {
  views_.erase(view);
  if (activeView_ == view) activeView_ = nullptr;
}

void EditorController::activateView(ViewId view, const std::optional<DocSelection>& selection) {
  if (activeView_ == view) return;
  if (activeView_ != nullptr) {
    const auto found = views_.find(activeView_);
    // The outgoing view gets the selection as it stood before the new view's selection replaces it
    // below.
    if (found != views_.end() && found->second) found->second(engine_.selection());
  }
  activeView_ = view;
  composingRegion_.reset();
  if (selection) engine_.select(selection, false);
  notify();
}

void EditorController::refreshDecorations() {
  ++decorationRevision_;
  notify();
}

EditorController::ListenerId EditorController::addListener(Listener listener) {
  const ListenerId id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EditorController::removeListener(ListenerId id) {
  const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                  [&](const auto& entry) { return entry.first == id; });
  if (found != listeners_.end()) listeners_.erase(found);
}

}  // namespace vardle::editor
