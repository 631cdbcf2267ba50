/*
 * Moves the keyboard focus between the four panes and remembers which document view had it last.
 * Each pane has a marker group in the focus tree, and a node belongs to the pane whose marker it
 * sits under. `nextPane` goes round the panes from the current one and stops at the first with a
 * usable node, where the document pane prefers its last focused view. Views are held as plain
 * pointers, so they must be unregistered before they are destroyed.
 */
#include "desktop_state/focus_coordinator.h"

#include <algorithm>

namespace qavro::state {

std::string paneName(Pane pane) {
  switch (pane) {
    case Pane::toolbar:
      return "toolbar";
    case Pane::sidebar:
      return "sidebar";
    case Pane::content:
      return "content";
    case Pane::document:
      return "document";
  }
  // Reached only by a value outside the enumeration.
  return "toolbar";
}

std::string paneText(Pane pane) { return "Pane." + paneName(pane); }

FocusCoordinator::FocusCoordinator(std::shared_ptr<FocusTree> tree) : tree_(std::move(tree)) {
  if (!tree_) throw vardle::ArgumentError("Focus coordinator needs a focus tree");
  for (Pane pane : kPaneOrder)
    markers_[pane] = tree_->createGroup("pane-" + paneName(pane));
}

FocusNode& FocusCoordinator::marker(Pane pane) const {
  if (disposed_) throw vardle::StateError("Focus coordinator is disposed");
  return *markers_.at(pane);
}

void FocusCoordinator::registerDocumentView(FocusNode& node) {
  // A second registration would add another listener and overwrite the id needed to remove the
  // first.
  if (listeners_.count(&node)) return;
  FocusNode* view = &node;
  listeners_[view] = tree_->addFocusListener(node, [this, view] {
    // Losing the focus changes nothing here, so the view is still remembered while another pane
    // has the focus.
    if (tree_->hasFocus(*view)) lastDocumentView_ = view;
  });
  documentViews_.push_back(view);
}

void FocusCoordinator::unregisterDocumentView(FocusNode& node) {
  auto listener = listeners_.find(&node);
  if (listener != listeners_.end()) {
    tree_->removeFocusListener(node, listener->second);
    listeners_.erase(listener);
  }
  std::erase(documentViews_, &node);
  // Without this reset, `documentTarget` would follow a pointer to a view that may be gone.
  if (lastDocumentView_ == &node) lastDocumentView_ = nullptr;
}

// When the last focused view is not usable, the first usable one in order of registration is
// taken.
FocusNode* FocusCoordinator::documentTarget() const {
  if (lastDocumentView_ && usable(*lastDocumentView_)) return lastDocumentView_;
  for (FocusNode* view : documentViews_) {
    if (usable(*view)) return view;
  }
  return nullptr;
}

std::optional<Pane> FocusCoordinator::paneOf(const FocusNode* node) const {
  if (!node || disposed_) return std::nullopt;
  std::optional<Pane> found;
  for (Pane pane : kPaneOrder) {
    // The loop goes on after a match, so if markers are nested, the later one in `kPaneOrder`
    // decides.
    if (tree_->isDescendant(*node, *markers_.at(pane))) found = pane;
  }
  return found;
}

bool FocusCoordinator::focusDocumentTarget(FocusNode& documentMarker) {
  FocusNode* focused = tree_->primaryFocus();
  bool alreadyThere =
      focused && (focused == &documentMarker || tree_->isDescendant(*focused, documentMarker));
  FocusNode* target = documentTarget();
  // False when the focus is already in this pane or no view is usable. `nextPane` then tries the
  // first usable node under the marker.
  if (alreadyThere || !target) return false;
  tree_->requestFocus(*target);
  return true;
}

bool FocusCoordinator::focusFirstIn(FocusNode& paneMarker) {
  for (FocusNode* node : tree_->traversalDescendants(paneMarker)) {
    if (usable(*node)) {
      tree_->requestFocus(*node);
      return true;
    }
  }
  return false;
}

void FocusCoordinator::nextPane() {
  if (disposed_) return;
  std::optional<Pane> current = paneOf(tree_->primaryFocus());
  int index = current ? static_cast<int>(*current) : -1;
  // With i = 4 the candidate is the current pane itself, so a lone focusable
  // pane keeps (or regains) the focus on its first node.
  for (int i = 1; i <= 4; ++i) {
    // With no current pane the index is -1, so i = 1 gives (-1 + 1 + 4) % 4 = 0, the first pane.
    // From the last, (3 + 1 + 4) % 4 = 0 wraps round. This needs the `Pane` values to equal their
    // positions in `kPaneOrder`.
    Pane candidate = kPaneOrder[static_cast<std::size_t>((index + i + 4) % 4)];
    FocusNode& paneMarker = *markers_.at(candidate);
    if (candidate == Pane::document && focusDocumentTarget(paneMarker)) return;
    if (focusFirstIn(paneMarker)) return;
  }
}

void FocusCoordinator::dispose() {
  if (disposed_) return;
  disposed_ = true;
  for (const auto& [node, id] : listeners_)
    tree_->removeFocusListener(*node, id);
  listeners_.clear();
  documentViews_.clear();
  lastDocumentView_ = nullptr;
  for (auto& [pane, node] : markers_)
    tree_->disposeNode(*node);
  markers_.clear();
}

namespace focus_coordinator {

const Provider<std::shared_ptr<FocusTree>> focusTreeProvider(
    "focusTreeProvider", Provider<std::shared_ptr<FocusTree>>::mustBeOverridden("focusTreeProvider"));

const Provider<std::shared_ptr<FocusCoordinator>> focusCoordinatorProvider(
    "focusCoordinatorProvider", [](BuildContext& context) {
      auto coordinator = std::make_shared<FocusCoordinator>(context.read(focusTreeProvider));
      // The container drops its instance before it runs disposers, so the callback holds a shared
      // pointer of its own.
      context.onDispose([coordinator] { coordinator->dispose(); });
      return coordinator;
    });

}  // namespace focus_coordinator
}  // namespace qavro::state
