#pragma once

// Keyboard focus across the panes of the main window. Each pane has a marker,
// a focus group node that cannot take focus itself and is skipped in
// traversal while its descendants can be focused; the screens put the
// marker above the pane's content. The coordinator also keeps the registered
// document views (main editor, second view) and which of them last had focus,
// so that commands know which document they act on and a key can move the
// focus to the next pane.
//
// The toolkit's focus tree is reached through FocusTree, so the rules run
// headless. Threads: user-interface thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_state/container.h"

namespace qavro::state {

// In focus-cycle order.
enum class Pane { toolbar, sidebar, content, document };
inline constexpr std::array<Pane, 4> kPaneOrder = {Pane::toolbar, Pane::sidebar, Pane::content,
                                                   Pane::document};
// "toolbar"; and the text form "Pane.toolbar".
std::string paneName(Pane pane);
std::string paneText(Pane pane);

// A node of the toolkit's focus tree; the tree owns what it stands for.
class FocusNode {
 public:
  virtual ~FocusNode() = default;
};

class FocusTree {
 public:
  using ListenerId = std::uint64_t;
  virtual ~FocusTree() = default;

  // A group node labelled `debugLabel` that cannot take focus itself and is
  // skipped in traversal, while its descendants can be focused and traversed.
  virtual std::shared_ptr<FocusNode> createGroup(const std::string& debugLabel) = 0;
  // Detaches a node made by createGroup from the tree and disposes it.
  virtual void disposeNode(FocusNode& node) = 0;

  virtual FocusNode* primaryFocus() const = 0;
  virtual bool hasFocus(const FocusNode& node) const = 0;
  // Whether `ancestor` lies above `node` (a node is not its own descendant).
  virtual bool isDescendant(const FocusNode& node, const FocusNode& ancestor) const = 0;
  virtual bool isAttached(const FocusNode& node) const = 0;
  virtual bool canRequestFocus(const FocusNode& node) const = 0;
  // The descendants of `node` in traversal order.
  virtual std::vector<FocusNode*> traversalDescendants(const FocusNode& node) const = 0;
  virtual void requestFocus(FocusNode& node) = 0;

  // Calls `listener` whenever the node's focus changes.
  virtual ListenerId addFocusListener(FocusNode& node, std::function<void()> listener) = 0;
  virtual void removeFocusListener(FocusNode& node, ListenerId id) = 0;
};

class FocusCoordinator {
 public:
  // Creates the four markers, labelled "pane-toolbar" and so on.
  explicit FocusCoordinator(std::shared_ptr<FocusTree> tree);
  FocusCoordinator(const FocusCoordinator&) = delete;
  FocusCoordinator& operator=(const FocusCoordinator&) = delete;
  ~FocusCoordinator() { dispose(); }

  FocusNode& marker(Pane pane) const;

  // Registers a document view's node (once; a second call changes nothing);
  // from then on it becomes the last document view whenever it has focus.
  void registerDocumentView(FocusNode& node);
  void unregisterDocumentView(FocusNode& node);

  // The document view commands act on: the one that last had focus while it
  // is attached and can take focus, else the first registered one that can,
  // else none.
  FocusNode* documentTarget() const;

  // The pane that holds `node` (the innermost: the document pane lies inside
  // the content pane), or none.
  std::optional<Pane> paneOf(const FocusNode* node) const;

  // Moves the keyboard focus to the next pane in cycle order that has a
  // focusable node; into the document pane it goes to `documentTarget`.
  void nextPane();

  // Removes the listeners, forgets the views and disposes the markers. Once.
  void dispose();

 private:
  bool focusDocumentTarget(FocusNode& documentMarker);
  bool focusFirstIn(FocusNode& paneMarker);
  bool usable(const FocusNode& node) const { return tree_->isAttached(node) && tree_->canRequestFocus(node); }

  std::shared_ptr<FocusTree> tree_;
  std::map<Pane, std::shared_ptr<FocusNode>> markers_;
  std::vector<FocusNode*> documentViews_;
  std::map<FocusNode*, FocusTree::ListenerId> listeners_;
  FocusNode* lastDocumentView_ = nullptr;
  bool disposed_ = false;
};

namespace focus_coordinator {
// The toolkit's focus tree; the application root overrides it. Without an
// override, reading it fails with StateError "focusTreeProvider must be
// overridden".
extern const Provider<std::shared_ptr<FocusTree>> focusTreeProvider;
// Created once per container and disposed with it.
extern const Provider<std::shared_ptr<FocusCoordinator>> focusCoordinatorProvider;
}  // namespace focus_coordinator

}  // namespace qavro::state
