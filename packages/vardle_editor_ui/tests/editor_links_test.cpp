// What the editor opens for the user: references, web links, embeds and
// assets, from the caret (Ctrl+Shift+Return) or a click, through the host's
// delegate.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "block_tree_notation.h"
#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "vardle_editor_core/reference_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace vardle::editor {
namespace {

// The view over a notation document with a delegate that writes down what
// it was asked to open.
class EditorLinksTest : public qavro::ui::testing::UiTest {
 public:
  // Can be called several times in a test. The old view goes first and the controller next,
  // because the view refers to the controller and the controller to the tree's engine; building
  // runs the other way round. The more callback is applied after the default recorders, so a test
  // can add to them or replace them. What was already recorded in opened stays.
  void open(std::string_view notation, const std::function<void(EditorDelegate&)>& more = {}) {
    delete view;
    controller.reset();
    tree = std::make_unique<testing::TreeEngine>(notation);
    controller = std::make_unique<EditorController>(tree->engine());
    view = new BlockEditorView(*controller, timers, test::lightStyle(), &window());
    EditorDelegate delegate;
    // Id and kind are joined by a space, so an empty kind leaves a trailing one, as in "reference
    // target ".
    delegate.openReference = [this](const std::string& id, const std::string& kind) {
      opened.push_back("reference " + id + " " + kind);
    };
    delegate.openWebLink = [this](const std::string& url) { opened.push_back("link " + url); };
    delegate.openWebCard = [this](const Block& block) { opened.push_back("card " + block.id()); };
    delegate.openAsset = [this](const Json& asset) { opened.push_back("asset " + asset["name"].asString()); };
    if (more) more(delegate);
    view->setDelegate(std::move(delegate));
    view->setGeometry(0, 0, 600, 400);
    showWindow();
    view->setFocus();
    flush();
  }
  ~EditorLinksTest() override {
    // The view is also a child of the window, but leaving its deletion to the window would let it
    // outlive the controller it refers to.
    delete view;
    controller.reset();
  }

  void mouse(QEvent::Type type, QPointF point, qint64 time, Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
    // The tests set the gap between taps through this time stamp, so it does not depend on how
    // fast the machine runs them.
    event.setTimestamp(static_cast<quint64>(time));
    QApplication::sendEvent(view->viewport(), &event);
  }
  // A press at `at` released at `at` + `moved`.
  void tap(QPointF at, qint64 time, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPointF moved = {}) {
    mouse(QEvent::MouseButtonPress, at, time, modifiers);
    mouse(QEvent::MouseButtonRelease, at + moved, time + 50, modifiers);
  }
  QPointF pointOf(const std::string& id, std::int64_t offset) {
    RenderBlockText* text = view->textOf(id);
    EXPECT_NE(text, nullptr) << id;
    // caretRect is relative to the text and origin places it in the document; subtracting the
    // scroll value gives viewport coordinates. The extra pixel moves the point off the boundary
    // into the character after the offset. The block needs a built row.
    const QRectF caret = text->caretRect(offset).translated(text->origin());
    return QPointF(caret.center().x() + 1, caret.center().y() - view->verticalScrollBar()->value());
  }

  test::ManualTimers timers;
  std::unique_ptr<testing::TreeEngine> tree;
  std::unique_ptr<EditorController> controller;
  BlockEditorView* view = nullptr;
  std::vector<std::string> opened;
};

TEST_F(EditorLinksTest, CtrlShiftReturnOpensWhatTheCaretStandsOn) {
  struct Case {
    const char* notation;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"p see |@Ann^| now", {"reference target "}},      // right after a reference
      {"p see |@A^nn| now", {"reference target "}},      // inside it
      {"p ^see |@Ann| now", {}},                         // nowhere near one
      {"p before ; embed ^", {"reference t document"}},  // a reference embed
      {"p before ; img ^", {"asset a.png"}},             // an image's asset
      {"p ^plain", {}},
  };
  for (const Case& c : cases) {
    open(c.notation);
    // The recorded calls survive open(), so those of the previous case have to go.
    opened.clear();
    const std::string before = tree->write();
    QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(opened, c.opened) << c.notation;
    EXPECT_EQ(tree->write(), before) << "no line break went in: " << c.notation;
  }
}

TEST_F(EditorLinksTest, AClickOpensAReferenceAndCtrlClickAWebLink) {
  // The reference takes offsets 4 to 7, as "see " has four units; adding " and " puts docs at 12.
  // Offset 5 below is inside the reference and 13 inside the link.
  open("p see |@Ann| and ^docs here");
  // The word "docs" (offsets 12..16) becomes a web link.
  controller->select(DocSelection{{"b1", 12}, {"b1", 16}});
  controller->run(
      [](EditorEngine& engine) { return setWebLink(engine, std::string("https://example.org")); });
  flush();
  const QPointF reference = pointOf("b1", 5);
  const QPointF link = pointOf("b1", 13);

  // Releasing 19 px away no longer counts as a click, 10 px still does. The taps are a second
  // apart so that no two form a double click.
  tap(reference, 1000, Qt::NoModifier, QPointF(19, 0));  // released too far away
  EXPECT_TRUE(opened.empty());
  tap(reference, 2000, Qt::NoModifier, QPointF(10, 0));
  EXPECT_EQ(opened, std::vector<std::string>{"reference target "});
  opened.clear();
  tap(reference, 3000, Qt::ShiftModifier);  // Shift extends and opens nothing
  tap(link, 4000);                          // a plain click only places the caret
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(controller->engine().selection()->extent, (DocPosition{"b1", 13}));
  tap(link, 5000, Qt::ControlModifier);
  EXPECT_EQ(opened, std::vector<std::string>{"link https://example.org"});
}

TEST_F(EditorLinksTest, DecorationsAreReportedOnHoverAndTap) {
  open("p ^hello world", [this](EditorDelegate& delegate) {
    InlineDecoration decoration;
    decoration.range = {6, 11};
    decoration.data = Json("term");
    // Captured by value: the delegate keeps this function after the local decoration is gone.
    delegate.inlineDecorations = [decoration](const Block&) {
      return std::optional<std::vector<InlineDecoration>>(std::vector<InlineDecoration>{decoration});
    };
    delegate.onDecorationTap = [this](const Block& block, const InlineDecoration& tapped,
                                      Qt::KeyboardModifiers modifiers) {
      opened.push_back("tap " + block.id() + " " + tapped.data.asString() +
                       (modifiers & Qt::ControlModifier ? " ctrl" : ""));
    };
    delegate.onDecorationHover = [this](const Block* block, const InlineDecoration* hovered, QPointF) {
      opened.push_back(block && hovered ? "hover " + hovered->data.asString() : "hover none");
    };
  });
  auto move = [&](QPointF point) {
    QMouseEvent event(QEvent::MouseMove, point, view->viewport()->mapToGlobal(point), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  };
  // Only changes are reported. The first point lies outside 6 to 11 with nothing hovered before,
  // so it adds no entry; 7 enters, 9 stays inside, 2 leaves, 8 enters again, and the Leave event
  // ends the hover: four entries from six events.
  move(pointOf("b1", 2));
  move(pointOf("b1", 7));
  move(pointOf("b1", 9));  // within the same decoration: reported once
  move(pointOf("b1", 2));
  move(pointOf("b1", 8));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(view, &leave);
  EXPECT_EQ(opened, (std::vector<std::string>{"hover term", "hover none", "hover term", "hover none"}));
  opened.clear();
  tap(pointOf("b1", 8), 1000);
  tap(pointOf("b1", 8), 3000, Qt::ControlModifier);
  EXPECT_EQ(opened, (std::vector<std::string>{"tap b1 term", "tap b1 term ctrl"}));
}

TEST_F(EditorLinksTest, AHostClipboardTakesCopyCutAndPasteOver) {
  open("p he[ll]o", [this](EditorDelegate& delegate) {
    delegate.onCopy = [this](bool cut) { opened.push_back(cut ? "cut" : "copy"); };
    delegate.onPaste = [this] { opened.push_back("paste"); };
  });
  for (const QKeySequence::StandardKey key : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste}) {
    // Takes the platform's own binding for each action and presses its first chord, instead of
    // assuming particular keys.
    const QKeySequence sequence(key);
    QTest::keyClick(view, sequence[0].key(), sequence[0].keyboardModifiers());
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"copy", "cut", "paste"}));
  EXPECT_EQ(tree->write(), "p he[ll]o");  // the host cuts, not the editor
}

TEST_F(EditorLinksTest, ADoubleClickOnAnImageOpensItsAsset) {
  open("p ^text ; img");
  view->ensurePolished();
  flush();
  // Walks down the column at x 40 in steps of 2 px until the registry names b2, which gives a
  // point on the image row without knowing where it starts; -1 means none was found. The view is
  // not scrolled, so document and viewport coordinates agree.
  const auto rect = [&] {
    for (int y = 0; y < 400; y += 2)
      if (auto hit = view->registry().rowAt(QPointF(40, y)); hit && *hit == "b2") return y;
    return -1;
  }();
  ASSERT_GE(rect, 0);
  tap(QPointF(40, rect), 1000);
  EXPECT_TRUE(opened.empty()) << tree->write();
  // Comes 100 ms after the first tap at the same spot: two presses in quick succession make the
  // double click here, with no double-click event sent.
  tap(QPointF(40, rect), 1100);
  EXPECT_EQ(opened, std::vector<std::string>{"asset a.png"}) << tree->write();
}

}  // namespace
}  // namespace vardle::editor
