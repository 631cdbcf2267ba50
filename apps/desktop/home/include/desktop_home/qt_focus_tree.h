#pragma once

// The toolkit's focus tree as the focus coordinator sees it, over Qt
// widgets. A node stands for one widget; group nodes (the pane markers) are
// plain container widgets that take no focus themselves, and the screens put
// each pane's content inside its marker's widget (`widgetOf`). Traversal
// follows the window's tab chain.
//
// Threads: user-interface thread only.

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "desktop_state/focus_coordinator.h"

namespace qavro::home {

class QtFocusTree final : public state::FocusTree {
 public:
  QtFocusTree();
  ~QtFocusTree() override;

  // The node of `widget`, made on first request and forgotten when the
  // widget goes away.
  state::FocusNode& nodeOf(QWidget* widget);
  // The widget of a node; null once it went away.
  static QWidget* widgetOf(const state::FocusNode& node);

  std::shared_ptr<state::FocusNode> createGroup(const std::string& debugLabel) override;
  void disposeNode(state::FocusNode& node) override;
  state::FocusNode* primaryFocus() const override;
  bool hasFocus(const state::FocusNode& node) const override;
  bool isDescendant(const state::FocusNode& node, const state::FocusNode& ancestor) const override;
  bool isAttached(const state::FocusNode& node) const override;
  bool canRequestFocus(const state::FocusNode& node) const override;
  std::vector<state::FocusNode*> traversalDescendants(const state::FocusNode& node) const override;
  void requestFocus(state::FocusNode& node) override;
  ListenerId addFocusListener(state::FocusNode& node, std::function<void()> listener) override;
  void removeFocusListener(state::FocusNode& node, ListenerId id) override;

 private:
  struct Node;
  using Nodes = std::map<QWidget*, std::shared_ptr<Node>>;
  // Shared with the widgets' destruction handlers, which may run after the
  // tree is gone.
  std::shared_ptr<Nodes> nodes_;
  std::map<ListenerId, QMetaObject::Connection> listeners_;
  ListenerId nextListener_ = 1;
};

}  // namespace qavro::home
