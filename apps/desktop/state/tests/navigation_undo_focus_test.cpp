/*
 * Covers the view state around a vault: navigation and undo, which start over when the vault
 * folder changes, and the movement of keyboard focus between panes. The undo coordinator is also
 * tested on its own, with a fake editor for the steps inside a document. For focus, a fake tree
 * stands in for the window: the coordinator creates its pane markers in it, the fixture hangs
 * nodes below them, and the tree's focus listeners tell the coordinator which document view was
 * used last.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_state/focus_coordinator.h"
#include "desktop_state/navigation_state.h"
#include "desktop_state/undo_coordinator.h"
#include "desktop_state/vault_session.h"

namespace qavro::state {
namespace {

using navigation_state::navigationProvider;
using undo_coordinator::undoCoordinatorProvider;

// --- Navigation and undo start over with another vault -----------------------

VaultSessionPtr sessionAt(const std::string& folder) {
  // Each call gives a new session object with empty contents, so two sessions differ in nothing
  // that matters here but the folder.
  return std::make_shared<const VaultSession>(folder, nullptr, nullptr, nullptr,
                                              std::make_shared<const VaultContents>());
}

// Each call returns a new object, and the coordinator tells actions apart by pointer, so a test
// has to keep the pointer it recorded.
KnowledgeActionPtr action(int n) {
  auto made = std::make_shared<KnowledgeAction>();
  made->sourceId = "s" + std::to_string(n);
  return made;
}

TEST(VaultViewHolders, StartOverWhenTheVaultPathChangesButNotOnReload) {
  Container container;
  auto& vault = container.notifier(vault_session::vaultSessionProvider);
  vault.set(sessionAt("/v/one"));
  // Used again after the vault changed. Both holders are fetched from the container each time,
  // because one that started over may be a different instance.
  auto setUp = [&] {
    container.notifier(navigationProvider).update([](const NavigationState& s) {
      return s.copyWith({.section = section::kPeople, .personId = "p1"});
    });
    container.notifier(undoCoordinatorProvider).record(action(1));
  };
  setUp();
  // The folder is the same, so the person chosen and the recorded action must survive.
  vault.reloaded(std::make_shared<const VaultContents>());
  EXPECT_EQ(container.read(navigationProvider).personId, std::optional<std::string>("p1"));
  EXPECT_EQ(container.read(undoCoordinatorProvider).undo.size(), 1u);

  vault.set(sessionAt("/v/two"));
  EXPECT_EQ(container.read(navigationProvider), NavigationState{});
  EXPECT_EQ(container.read(undoCoordinatorProvider), UndoState{});

  setUp();
  // Closing counts as a change of vault too, from a folder to none.
  vault.close();
  EXPECT_EQ(container.read(navigationProvider), NavigationState{});
  EXPECT_EQ(container.read(undoCoordinatorProvider), UndoState{});
}

TEST(NavigationState, CopyWithKeepsLeftOutFieldsAndClearsGivenAbsentIds) {
  NavigationState start = NavigationState{}.copyWith({.section = section::kTerms,
                                                      .personId = "p",
                                                      .termId = "t",
                                                      .structureExpanded = std::set<std::string>{"x"},
                                                      .graphCenter = "g"});
  // For section and inboxOnly an empty optional means "left out", so the copy equals its source.
  NavigationState kept = start.copyWith({.section = std::nullopt, .inboxOnly = std::nullopt});
  EXPECT_EQ(kept, start);
  NavigationState cleared =
      start.copyWith({.personId = clearId, .graphCenter = std::optional<std::string>()});
  EXPECT_EQ(cleared.personId, std::nullopt);
  EXPECT_EQ(cleared.graphCenter, std::nullopt);
  EXPECT_EQ(cleared.termId, std::optional<std::string>("t"));
  EXPECT_EQ(cleared.section, section::kTerms);
  EXPECT_EQ(cleared.structureExpanded, std::set<std::string>{"x"});
}

TEST(UndoCoordinator, KeepsTheTwentyNewestAndEmptiesRedoOnRecord) {
  UndoCoordinator undo;
  std::vector<KnowledgeActionPtr> actions;
  // One more than the limit: action 0 falls out, so the front, which is the oldest entry, is
  // action 1 and the newest is action 20.
  for (int i = 0; i < 21; ++i) {
    actions.push_back(action(i));
    undo.record(actions.back());
  }
  ASSERT_EQ(undo.state().undo.size(), 20u);
  EXPECT_EQ(undo.state().undo.front(), actions[1]);
  // In next and applied, true stands for undo and false for redo.
  EXPECT_EQ(undo.next(true), actions[20]);
  undo.applied(actions[20], true);
  EXPECT_EQ(undo.next(false), actions[20]);
  // A new action cuts off what had been undone, so action 20 can no longer be redone.
  undo.record(action(99));
  EXPECT_TRUE(undo.state().redo.empty());
  EXPECT_EQ(undo.next(false), nullptr);
}

TEST(UndoCoordinator, AppliedMovesOnlyTheLastActionBackAndForth) {
  UndoCoordinator undo;
  auto first = action(1), second = action(2);
  undo.record(first);
  undo.record(second);
  undo.applied(first, true);  // not the last: nothing
  // The first list is undo, the second redo, each with its newest action at the end.
  EXPECT_EQ(undo.state(), (UndoState{{first, second}, {}}));
  undo.applied(std::make_shared<KnowledgeAction>(*second), true);  // an equal copy is another action
  EXPECT_EQ(undo.state(), (UndoState{{first, second}, {}}));
  undo.applied(second, true);
  // Undoing moves the action from the end of one list to the end of the other, and the call with
  // false moves it back.
  EXPECT_EQ(undo.state(), (UndoState{{first}, {second}}));
  undo.applied(second, false);
  EXPECT_EQ(undo.state(), (UndoState{{first, second}, {}}));
  undo.clear();
  EXPECT_EQ(undo.state(), UndoState{});
}

class FakeUndoableEditor : public UndoableEditor {
 public:
  bool undoable = true, redoable = false, stale = false;
  int steps = 0;
  bool canUndo() const override { return undoable; }
  bool canRedo() const override { return redoable; }
  // Ignores the direction and counts the call even when it reports stale, so steps shows whether
  // the coordinator called the editor at all.
  StepOutcome step(bool) override {
    ++steps;
    return stale ? StepOutcome::stale : StepOutcome::applied;
  }
};

TEST(UndoCoordinator, EditorStep) {
  FakeUndoableEditor editor;
  EXPECT_EQ(UndoCoordinator::editorStep(nullptr, false), EditorUndoResult::nothing);
  // Here true means redo, the opposite of next and applied: redoable is false, so nothing happens
  // and step is not called, while the call with false goes through undoable.
  EXPECT_EQ(UndoCoordinator::editorStep(&editor, true), EditorUndoResult::nothing);
  EXPECT_EQ(editor.steps, 0);
  EXPECT_EQ(UndoCoordinator::editorStep(&editor, false), EditorUndoResult::done);
  editor.stale = true;
  EXPECT_EQ(UndoCoordinator::editorStep(&editor, false), EditorUndoResult::stale);
  EXPECT_EQ(editorUndoResultText(EditorUndoResult::stale), "EditorUndoResult.stale");
}

// --- Focus -----------------------------------------------------------------

// A focus tree of plain nodes: parent links, traversal in creation order.
class FakeFocusTree : public FocusTree {
 public:
  struct Node : FocusNode {
    std::string label;
    Node* parent = nullptr;
    bool focusable = true;
    bool attached = true;
    bool disposed = false;
    std::map<ListenerId, std::function<void()>> listeners;
  };

  // Held through pointers, so the Node references handed out by add stay valid while the vector
  // grows.
  std::vector<std::shared_ptr<Node>> nodes;
  Node* focused = nullptr;
  // One counter serves all nodes, so an id is unique across the whole tree.
  ListenerId nextId = 1;

  Node& add(const std::string& label, FocusNode* parent, bool focusable = true) {
    auto node = std::make_shared<Node>();
    node->label = label;
    // The downcast relies on each FocusNode passed in having been created by this tree, which
    // holds for the coordinator's markers because they come from createGroup.
    node->parent = static_cast<Node*>(parent);
    node->focusable = focusable;
    nodes.push_back(node);
    return *node;
  }
  std::shared_ptr<FocusNode> createGroup(const std::string& label) override {
    // Groups start without a parent and cannot take focus. The tree keeps its own share of them,
    // so their state can be checked after the coordinator has let go.
    add(label, nullptr, false);
    return nodes.back();
  }
  void disposeNode(FocusNode& node) override { static_cast<Node&>(node).disposed = true; }
  FocusNode* primaryFocus() const override { return focused; }
  bool hasFocus(const FocusNode& node) const override { return focused == &node; }
  bool isDescendant(const FocusNode& node, const FocusNode& ancestor) const override {
    // The walk starts at the parent, so a node does not count as its own descendant.
    for (Node* up = static_cast<const Node&>(node).parent; up; up = up->parent) {
      if (up == &ancestor) return true;
    }
    return false;
  }
  bool isAttached(const FocusNode& node) const override { return static_cast<const Node&>(node).attached; }
  bool canRequestFocus(const FocusNode& node) const override {
    return static_cast<const Node&>(node).focusable;
  }
  std::vector<FocusNode*> traversalDescendants(const FocusNode& node) const override {
    std::vector<FocusNode*> found;
    for (const auto& candidate : nodes) {
      // Nodes that cannot take focus are included, nested pane markers among them; choosing a
      // usable one is left to the caller.
      if (isDescendant(*candidate, node)) found.push_back(candidate.get());
    }
    return found;
  }
  void requestFocus(FocusNode& node) override {
    Node* before = focused;
    // Focus moves before any listener runs, so a listener asking hasFocus sees the new state. Both
    // the node losing focus and the one gaining it are notified. The focusable flag is not checked
    // here, which the lone pane test uses.
    focused = static_cast<Node*>(&node);
    for (Node* changed : {before, focused}) {
      if (!changed) continue;
      // Iterates over a copy, since a listener may add or remove listeners on the same node, and
      // erasing from the map being walked would break the loop.
      auto listeners = changed->listeners;
      for (auto& [id, listener] : listeners)
        listener();
    }
  }
  ListenerId addFocusListener(FocusNode& node, std::function<void()> listener) override {
    static_cast<Node&>(node).listeners[nextId] = std::move(listener);
    return nextId++;
  }
  void removeFocusListener(FocusNode& node, ListenerId id) override {
    static_cast<Node&>(node).listeners.erase(id);
  }

  std::string focusedLabel() const { return focused ? focused->label : "-"; }
};

class FocusCoordinatorTest : public ::testing::Test {
 protected:
  // The order of these members matters: the coordinator needs the tree, and the nodes need the
  // coordinator's markers as parents.
  std::shared_ptr<FakeFocusTree> tree = std::make_shared<FakeFocusTree>();
  FocusCoordinator focus{tree};
  // The window: the document pane lies inside the content pane.
  FakeFocusTree::Node& toolbarButton = tree->add("toolbar button", &focus.marker(Pane::toolbar));
  FakeFocusTree::Node& sidebarList = tree->add("sidebar list", &focus.marker(Pane::sidebar));
  FakeFocusTree::Node& contentList = tree->add("content list", &focus.marker(Pane::content));
  FakeFocusTree::Node& documentPane = static_cast<FakeFocusTree::Node&>(focus.marker(Pane::document));
  FakeFocusTree::Node& mainEditor = tree->add("main editor", &documentPane);
  FakeFocusTree::Node& secondEditor = tree->add("second editor", &documentPane);

  void SetUp() override {
    // Markers are created side by side, so the nesting is set by hand. From here on the editors
    // are descendants of both the content and the document marker.
    documentPane.parent = static_cast<FakeFocusTree::Node*>(&focus.marker(Pane::content));
    focus.registerDocumentView(mainEditor);
    focus.registerDocumentView(secondEditor);
  }
};

TEST_F(FocusCoordinatorTest, MarkersAreLabelledGroups) {
  EXPECT_EQ(static_cast<FakeFocusTree::Node&>(focus.marker(Pane::sidebar)).label, "pane-sidebar");
  EXPECT_FALSE(tree->canRequestFocus(focus.marker(Pane::document)));
  EXPECT_EQ(paneText(Pane::document), "Pane.document");
}

TEST_F(FocusCoordinatorTest, TheInnermostPaneHoldsANode) {
  // The second editor lies in both the content and the document pane, and the inner one wins.
  EXPECT_EQ(focus.paneOf(&secondEditor), Pane::document);
  EXPECT_EQ(focus.paneOf(&contentList), Pane::content);
  EXPECT_EQ(focus.paneOf(&toolbarButton), Pane::toolbar);
  EXPECT_EQ(focus.paneOf(nullptr), std::nullopt);
  // A marker is not below itself, and the toolbar marker has no pane around it, so it belongs to
  // none.
  EXPECT_EQ(focus.paneOf(&focus.marker(Pane::toolbar)), std::nullopt);
}

TEST_F(FocusCoordinatorTest, NextPaneCyclesAndEntersTheLastDocumentView) {
  focus.nextPane();  // focus nowhere: the toolbar first
  EXPECT_EQ(tree->focusedLabel(), "toolbar button");
  // Focusing the editor once is enough for the coordinator to remember it, even after focus has
  // moved to the sidebar.
  tree->requestFocus(secondEditor);
  tree->requestFocus(sidebarList);
  focus.nextPane();
  EXPECT_EQ(tree->focusedLabel(), "content list");
  focus.nextPane();
  // The document pane is entered at the second editor, used last, not at the main editor, which
  // comes first in the tree. The next call wraps round to the toolbar.
  EXPECT_EQ(tree->focusedLabel(), "second editor");
  focus.nextPane();
  EXPECT_EQ(tree->focusedLabel(), "toolbar button");
}

TEST_F(FocusCoordinatorTest, DocumentTargetFallsBackToAUsableView) {
  EXPECT_EQ(focus.documentTarget(), &mainEditor);
  tree->requestFocus(secondEditor);
  EXPECT_EQ(focus.documentTarget(), &secondEditor);
  secondEditor.attached = false;
  EXPECT_EQ(focus.documentTarget(), &mainEditor);
  mainEditor.focusable = false;
  EXPECT_EQ(focus.documentTarget(), nullptr);
  // Attached again, the second editor would be usable, so the missing target below is due to the
  // unregistering alone.
  secondEditor.attached = true;
  focus.unregisterDocumentView(secondEditor);
  EXPECT_EQ(focus.documentTarget(), nullptr);
  EXPECT_TRUE(secondEditor.listeners.empty());
}

TEST_F(FocusCoordinatorTest, ALonePaneKeepsTheFocus) {
  for (auto* node : {&toolbarButton, &sidebarList, &contentList, &mainEditor, &secondEditor})
    node->focusable = false;
  tree->requestFocus(sidebarList);
  focus.nextPane();
  EXPECT_EQ(tree->focusedLabel(), "sidebar list");  // nothing focusable anywhere: nothing happens
  sidebarList.focusable = true;
  // The sidebar is now the only pane with a usable node, so the search goes all the way round and
  // ends where it began.
  focus.nextPane();
  EXPECT_EQ(tree->focusedLabel(), "sidebar list");
}

TEST_F(FocusCoordinatorTest, RegisteringTwiceAndDisposal) {
  // SetUp has already registered this view; a second listener would be left behind when the view
  // is unregistered once.
  focus.registerDocumentView(mainEditor);
  EXPECT_EQ(mainEditor.listeners.size(), 1u);
  focus.dispose();
  EXPECT_TRUE(mainEditor.listeners.empty());
  EXPECT_TRUE(documentPane.disposed);
  focus.dispose();
}

TEST(FocusCoordinatorHolder, IsDisposedWithTheContainer) {
  auto tree = std::make_shared<FakeFocusTree>();
  {
    Container container({focus_coordinator::focusTreeProvider.overrideWithValue(tree)});
    container.read(focus_coordinator::focusCoordinatorProvider);
    // Creating the coordinator makes one marker for each of the four panes, and nothing else has
    // been added to this tree.
    EXPECT_EQ(tree->nodes.size(), 4u);
  }
  for (const auto& node : tree->nodes)
    EXPECT_TRUE(node->disposed);
}

}  // namespace
}  // namespace qavro::state
