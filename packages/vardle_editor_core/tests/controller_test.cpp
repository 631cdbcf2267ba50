/*
 * Checks EditorController over a two-paragraph document: when its listeners are told, how the
 * composing region changes, and how two views hand the selection over. The fixture counts
 * notifications in one running total, so the expected numbers depend on the calls made earlier in
 * the same test. Some checks go through the controller and others edit the engine directly, to
 * show what the controller picks up by itself.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "block_tree_notation.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/text_editing.h"

namespace vardle::editor {
namespace {

using testing::TreeEngine;

class Controller : public ::testing::Test {
 protected:
  Controller() {
    controller.addListener([this] { ++notified; });
  }

  // The controller is built from this tree's engine, so the tree must be declared first; it is
  // then also destroyed last.
  TreeEngine tree{"p ab^ ; p cd"};
  EditorController controller{tree.engine()};
  int notified = 0;
};

TEST_F(Controller, RunNotifiesOnceEvenWhenNothingChanged) {
  EXPECT_EQ(controller.run([](EditorEngine& e) { return leaveAtDocumentEdge(e, true); }), nullptr);
  EXPECT_EQ(notified, 1);
  const TransactionPtr typed = controller.run([](EditorEngine& e) { return insertText(e, u"x"); });
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(controller.lastTransaction(), typed);
  // An exception passes through run to the caller and notifies nobody, so the count stays at 2.
  EXPECT_THROW(controller.run([](EditorEngine&) -> int { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(notified, 2);
}

TEST_F(Controller, ComposingRegionNotifiesOnlyOnChange) {
  // An empty range means no region; as none was set before, nothing changes.
  controller.setComposing("b1", TextRange{0, 0});
  EXPECT_EQ(notified, 0);
  controller.setComposing("b1", TextRange{0, 2});
  controller.setComposing("b1", TextRange{0, 2});
  EXPECT_EQ(notified, 1);
  ASSERT_TRUE(controller.composingRegion());
  // Without a block id the region is cleared, whatever the range says.
  controller.setComposing(std::nullopt, TextRange{0, 2});
  EXPECT_EQ(controller.composingRegion(), std::nullopt);
  EXPECT_EQ(notified, 2);
}

TEST_F(Controller, TwoViewsHandTheSelectionOver) {
  std::optional<DocSelection> keptByA, keptByB;
  int viewA = 0, viewB = 0;
  controller.attachView(&viewA, [&](const std::optional<DocSelection>& s) { keptByA = s; });
  controller.attachView(&viewB, [&](const std::optional<DocSelection>& s) { keptByB = s; });
  const DocSelection s1 = DocSelection::collapsed({"b1", 1});
  const DocSelection s2 = DocSelection::collapsed({"b2", 2});
  controller.activateView(&viewA, s1);
  EXPECT_EQ(notified, 1);
  // View A is already active, so s2 is ignored and the engine keeps s1.
  controller.activateView(&viewA, s2);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(tree.engine().selection(), s1);

  controller.setComposing("b1", TextRange{0, 1});
  // On the switch, view A's callback receives the engine's selection s1, the composing region is
  // dropped, and s2 becomes the engine's selection.
  controller.activateView(&viewB, s2);
  EXPECT_EQ(keptByA, s1);
  EXPECT_EQ(keptByB, std::nullopt);
  EXPECT_EQ(controller.activeView(), &viewB);
  EXPECT_EQ(controller.composingRegion(), std::nullopt);
  EXPECT_EQ(tree.engine().selection(), s2);

  // Activating without a selection leaves the engine's s2 in place, while view B is still given it
  // to keep.
  controller.activateView(&viewA, std::nullopt);
  EXPECT_EQ(keptByB, s2);
  EXPECT_EQ(tree.engine().selection(), s2);

  // With no active view left, the next activation has nobody to hand the old selection to.
  controller.detachView(&viewA);
  EXPECT_EQ(controller.activeView(), nullptr);
  keptByA.reset();
  keptByB.reset();
  controller.activateView(&viewB, s1);
  EXPECT_EQ(keptByA, std::nullopt);
  EXPECT_EQ(keptByB, std::nullopt);
}

TEST_F(Controller, EngineEditsUpdateTheLastTransactionUntilDisposed) {
  // An edit made past the controller is recorded as the last transaction but does not notify its
  // listeners.
  const TransactionPtr direct = insertText(tree.engine(), u"x");
  EXPECT_EQ(controller.lastTransaction(), direct);
  EXPECT_EQ(notified, 0);
  controller.refreshDecorations();
  EXPECT_EQ(controller.decorationRevision(), 1);
  controller.dispose();
  insertText(tree.engine(), u"y");
  EXPECT_EQ(controller.lastTransaction(), direct);
}

}  // namespace
}  // namespace vardle::editor
