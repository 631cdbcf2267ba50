/*
 * Implements the focus tree interface on top of Qt widgets. Each widget asked about gets a node,
 * created on demand and cached by its address, and queries go through that node back to the widget
 * and Qt's own focus state. Nodes hold guarded pointers, so a node that outlives its widget
 * answers false or does nothing. Listeners hang on the application's focus signal and are tracked
 * by id.
 */
#include "desktop_home/qt_focus_tree.h"

#include <QApplication>

namespace qavro::home {

struct QtFocusTree::Node final : state::FocusNode {
  explicit Node(QWidget* w) : widget(w) {}
  QPointer<QWidget> widget;
};

QtFocusTree::QtFocusTree() : nodes_(std::make_shared<Nodes>()) {}

QtFocusTree::~QtFocusTree() {
  // The connections have the application as their context, so they would outlive this tree if not
  // cut here.
  for (auto& [id, connection] : listeners_)
    QObject::disconnect(connection);
}

state::FocusNode& QtFocusTree::nodeOf(QWidget* widget) {
  auto found = nodes_->find(widget);
  // An entry whose widget is gone is not reused, since a new widget can be given the same address.
  if (found != nodes_->end() && found->second->widget) return *found->second;
  auto node = std::make_shared<Node>(widget);
  (*nodes_)[widget] = node;
  // Held weakly because the widget may be destroyed after the tree, when there is no map left to
  // clean.
  std::weak_ptr<Nodes> nodes = nodes_;
  QObject::connect(widget, &QObject::destroyed, widget, [nodes, widget] {
    if (auto alive = nodes.lock()) alive->erase(widget);
  });
  return *node;
}

QWidget* QtFocusTree::widgetOf(const state::FocusNode& node) {
  return static_cast<const Node&>(node).widget.data();
}

std::shared_ptr<state::FocusNode> QtFocusTree::createGroup(const std::string& debugLabel) {
  auto* widget = new QWidget();
  widget->setObjectName(QString::fromStdString(debugLabel));
  widget->setFocusPolicy(Qt::NoFocus);
  auto node = std::make_shared<Node>(widget);
  (*nodes_)[widget] = node;
  return node;
}

void QtFocusTree::disposeNode(state::FocusNode& node) {
  // Fetched before the erase below, which may free the node itself if the map held the last
  // reference.
  QWidget* widget = widgetOf(node);
  if (!widget) return;
  nodes_->erase(widget);
  // A marker placed in a window belongs to that window; one never placed is ours.
  if (!widget->parent()) delete widget;
}

state::FocusNode* QtFocusTree::primaryFocus() const {
  QWidget* focused = QApplication::focusWidget();
  if (!focused) return nullptr;
  // Nodes are created lazily, so even this const query may add to the cache.
  return &const_cast<QtFocusTree*>(this)->nodeOf(focused);
}

bool QtFocusTree::hasFocus(const state::FocusNode& node) const {
  QWidget* widget = widgetOf(node);
  return widget && QApplication::focusWidget() == widget;
}

// Strict: a widget is not its own descendant, and a node without a widget gives false.
bool QtFocusTree::isDescendant(const state::FocusNode& node, const state::FocusNode& ancestor) const {
  QWidget* widget = widgetOf(node);
  QWidget* above = widgetOf(ancestor);
  return widget && above && widget != above && above->isAncestorOf(widget);
}

bool QtFocusTree::isAttached(const state::FocusNode& node) const {
  QWidget* widget = widgetOf(node);
  return widget && widget->isVisible();
}

bool QtFocusTree::canRequestFocus(const state::FocusNode& node) const {
  QWidget* widget = widgetOf(node);
  // Tests the Tab bit of the policy, so a widget that takes focus by click alone does not qualify.
  return widget && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0;
}

std::vector<state::FocusNode*> QtFocusTree::traversalDescendants(const state::FocusNode& node) const {
  std::vector<state::FocusNode*> found;
  QWidget* root = widgetOf(node);
  if (!root) return found;
  QWidget* window = root->window();
  QWidget* next = window;
  // The focus chain is a ring, so one lap from the window back to itself visits its widgets in Tab
  // order. The root itself, hidden widgets and those outside the root are left out.
  do {
    next = next->nextInFocusChain();
    if (next != root && root->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isVisible())
      found.push_back(&const_cast<QtFocusTree*>(this)->nodeOf(next));
  } while (next && next != window);
  return found;
}

void QtFocusTree::requestFocus(state::FocusNode& node) {
  if (QWidget* widget = widgetOf(node)) widget->setFocus(Qt::OtherFocusReason);
}

state::FocusTree::ListenerId QtFocusTree::addFocusListener(state::FocusNode& node,
                                                           std::function<void()> listener) {
  QPointer<QWidget> widget = widgetOf(node);
  ListenerId id = nextListener_++;
  listeners_[id] = QObject::connect(qApp, &QApplication::focusChanged, qApp,
                                    [widget, listener = std::move(listener)](QWidget* old, QWidget* now) {
                                      // Runs on both gain and loss: when focus goes from A to B,
                                      // listeners of A and of B are called, and one of C is not.
                                      if (widget && (old == widget || now == widget)) listener();
                                    });
  return id;
}

// The id alone identifies the listener; an unknown or already removed id is ignored.
void QtFocusTree::removeFocusListener(state::FocusNode&, ListenerId id) {
  auto found = listeners_.find(id);
  if (found == listeners_.end()) return;
  QObject::disconnect(found->second);
  listeners_.erase(found);
}

}  // namespace qavro::home
