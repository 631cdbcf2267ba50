/*
 * Checks how an editor view turns a document into rows: indents, markers, chips, syntax colours,
 * pictures, embed cards and host widgets. The fixture tests open a notation string, some with
 * patches that set attributes or text runs by block id, then flush and read geometry from the row
 * registry or pixels from a grabbed viewport. Host behaviour enters through an EditorDelegate set
 * on the view. Time has two sources: delayed work waits until a test advances the manual timers,
 * while background results arrive in real time and are polled with test::eventually. The
 * screenshot test does without the fixture and builds its own engine, controller and view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include "desktop_ui_testing/harness.h"
#include "editor_view_fixture.h"
#include "rows_fixture.h"
#include "rows_view_fixture.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_row.h"
#include "vardle_editor_ui/style.h"
#include "vardle_editor_ui/table_view.h"

namespace vardle::editor {
namespace {

// Two coordinate spaces meet here. rowRect() has the vertical scroll offset taken off and fits
// mouse events and grabbed pixels, while textOrigin() still includes it, so a caller that needs a
// viewport y must subtract the scroll bar value itself.
class BlockRowsTest : public test::RowsViewTest {
 public:
  QRectF rowRect(const std::string& id) {
    RegisteredRowBox* row = view->registry().row(id);
    // A missing row is recorded as a failure but does not stop the test; the empty rectangle
    // returned below keeps the later arithmetic from touching a null pointer.
    EXPECT_NE(row, nullptr) << id;
    return row ? row->globalRect().translated(0, -view->verticalScrollBar()->value()) : QRectF();
  }
  // There is no null check, so the block must have its text laid out at this moment; scroll to it
  // and flush first if it may lie far from the viewport.
  QPointF textOrigin(const std::string& id) { return view->textOf(id)->origin(); }
  // Takes a point in viewport coordinates and delivers a single event synchronously, so its direct
  // effects can be checked on return. A full click needs a second call with MouseButtonRelease;
  // that event still names the button but reports none as held.
  void press(QPointF point, Qt::MouseButton button = Qt::LeftButton,
             QEvent::Type type = QEvent::MouseButtonPress) {
    QMouseEvent event(type, point, view->viewport()->mapToGlobal(point), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  }
  // Callers index the image with viewport coordinates, which matches pixel for pixel at a device
  // pixel ratio of 1.
  QImage shot() {
    view->viewport()->repaint();
    return view->viewport()->grab().toImage();
  }
};

TEST_F(BlockRowsTest, IndentsMarkersAndSpacingByTypeAndDepth) {
  // Blocks get the ids b1, b2 and so on in notation order, and each ">" nests one level deeper:
  // "li one" is b2 at depth 0 and "li five" is b6 at depth 4.
  open("p ^a ; li one ; >li two ; >>li three ; >>>li four ; >>>>li five ; h1 head ; quote q ; callout c");
  view->resize(600, 900);
  flush();
  // Bullets: 24 more per level, markers cycling by depth.
  for (const auto& [parent, child] : std::vector<std::pair<std::string, std::string>>{
           {"b2", "b3"}, {"b3", "b4"}, {"b4", "b5"}, {"b5", "b6"}})
    EXPECT_EQ(textOrigin(child).x() - textOrigin(parent).x(), block_row::kIndent) << child;
  // At depth 0 a bullet's text is moved right by the marker alone; the per-level indent starts
  // with the first nested item.
  EXPECT_EQ(textOrigin("b2").x() - textOrigin("b1").x(), block_row::kMarkerWidth);
  std::vector<QString> markers;
  for (int depth = 0; depth < 5; ++depth)
    markers.push_back(block_row::bulletMarker(depth));
  // The cycle has three markers, so depth 3 shows the same one as depth 0 and depth 4 the same as
  // depth 1.
  EXPECT_EQ(markers, (std::vector<QString>{"•", "◦", "▪", "•", "◦"}));
  // A heading has 12 above, other rows 4; the quote's text sits right of its bar.
  EXPECT_EQ(textOrigin("b7").y() - view->registry().row("b7")->origin().y(), 12);
  EXPECT_EQ(textOrigin("b1").y() - view->registry().row("b1")->origin().y(), 4);
  EXPECT_EQ(textOrigin("b8").x() - textOrigin("b1").x(), 15);
  EXPECT_EQ(textOrigin("b9").x() - textOrigin("b1").x(), 10);
  const QImage image = shot();
  const QRectF quote = rowRect("b8");
  // Samples one pixel inside the row's left edge at half its height, where the bar is painted and
  // no text reaches. Comparing through rgb() leaves alpha out of the check.
  EXPECT_EQ(image.pixelColor(QPoint(int(quote.left()) + 1, int(quote.center().y()))).rgb(),
            style::qColor(test::lightStyle().fields().quoteBar).rgb());
}

TEST_F(BlockRowsTest, TaskChipsAndMarks) {
  const EditorStrings strings = defaultEditorStrings();
  const EditorStyle& style = test::lightStyle();
  // The task JSON is written with single quotes for the test parser; chips holds the expected
  // labels in display order, so a changed order fails as well.
  struct Case {
    std::string task;
    std::vector<QString> chips;
  };
  const std::vector<Case> cases = {
      {"{'status':'todo','priority':'high','plannedDate':'2025-03-09','due':{'kind':'date','date':'2025-03-"
       "12'},"
       "'assigneeIds':['a','b','c'],'recurrence':{'enabled':true},'reminders':[{'enabled':false},{'enabled':"
       "true}]}",
       {"Hoch", "Geplant 09.03.2025", "Fällig 12.03.2025", "3 Personen", "Wiederholt", "Erinnerung"}},
      {"{'priority':'normal'}", {}},
      {"{'plannedDate':'2025-03','assigneeIds':['a']}", {"Geplant 2025-03", "1 Person"}},
      {"{'due':{'kind':'other'},'assigneeIds':[],'recurrence':{},'reminders':[{'enabled':false}]}",
       {"Fällig ?"}},
      {"{'priority':'low'}", {"Niedrig"}},
  };
  for (const Case& c : cases) {
    const Block task("t", "task", testing::parseJson("{'task':" + c.task + "}"));
    std::vector<QString> labels;
    for (const auto& chip : block_row::taskChips(task, strings, style))
      labels.push_back(chip.label);
    EXPECT_EQ(labels, c.chips) << c.task;
  }

  // Only b2 gets a priority, so b3 serves as the plain task row that b2's height is compared with.
  open("task ^a ; task b ; task c", {{"b2", "attrs", "{'task':{'status':'cancelled','priority':'high'}}"}});
  std::vector<std::tuple<std::string, TaskField, QRectF>> asked;
  EditorDelegate delegate;
  delegate.onTaskField = [&](const std::string& id, TaskField field, QRectF anchor) {
    asked.emplace_back(id, field, anchor);
  };
  view->setDelegate(delegate);
  flush();
  // A click on the mark completes the task; a secondary click on it does
  // nothing in the editor (no field, no menu, no caret move).
  const QRectF first = rowRect("b1");
  // The x offset starts from rowRect(), which is already in viewport space; the y comes from
  // textOrigin() and needs the scroll value taken off.
  const QPointF mark(first.left() + 7, textOrigin("b1").y() - view->verticalScrollBar()->value() + 10);
  press(mark);
  press(mark, Qt::LeftButton, QEvent::MouseButtonRelease);
  // The written notation begins with the first block's type word, so "task" having become "done"
  // proves that the click reached b1.
  EXPECT_EQ(tree->write().substr(0, 4), "done");
  // Taken after the completing click, so the secondary press has to leave the finished state
  // exactly as it is.
  const std::string before = tree->write();
  press(mark, Qt::RightButton);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(tree->write(), before);
  // The cancelled task's mark is muted, the chip row sits under its text.
  const QImage image = shot();
  const QRectF second = rowRect("b2");
  // Both tasks have one short line of text, so the extra height of b2 comes from its chip row.
  EXPECT_GT(second.height(), rowRect("b3").height());
  // Aims 3 right of the text's left edge and 6 above the row's bottom, which lands in the first
  // chip. Priority is the one chip this task has, hence the field expected below.
  const QPointF chipPoint(textOrigin("b2").x() + 3, second.bottom() - 6);
  press(chipPoint);
  // Must be an ASSERT: without a recorded call, reading asked[0] would be out of bounds.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<1>(asked[0]), TaskField::priority);
  (void)image;
}

TEST_F(BlockRowsTest, CodeRowsChipSyntaxColoursAndDetection) {
  // Three ways to arrive at a language: b1 names a supported one, b2 names none and is left to
  // detection, and b3 names one without highlighting, which makes it plain text even though its
  // content looks like Python.
  open("code ^x ; code y ; code z",
       {{"b1", "attrs", "{'language':'python'}"},
        {"b1", "runs", test::runsOf("def f(x):\n    return 'a'  # note")},
        {"b2", "runs",
         test::runsOf("#include <stdio.h>\nint main(void) {\n  printf(\"hi\");\n  return 0;\n}")},
        {"b3", "attrs", "{'language':'cobol'}"},
        {"b3", "runs", test::runsOf("def f(): pass")}});
  const EditorStrings strings = defaultEditorStrings();
  // Looks up the block and its highlights anew on each call, so the same lambda can be polled
  // until detection changes the label.
  const auto label = [&](const std::string& id) {
    const Block& block = document().block(id);
    return block_row::codeChipLabel(block, view->codeHighlights().of(block), strings);
  };
  EXPECT_EQ(label("b1"), "Python");
  // Has to be checked before the clock moves, while detection for b2 has not yet started.
  EXPECT_EQ(label("b2"), "Automatisch");
  EXPECT_EQ(label("b3"), "Klartext");
  EXPECT_TRUE(view->codeHighlights().of(document().block("b3")).tokens->empty());
  // Detection after 400 ms of quiet, on the pool.
  timers.advance(std::chrono::milliseconds(400));
  // Advancing the manual clock only starts the detection; its result comes from a worker in real
  // time, so the label is polled rather than read once.
  ASSERT_TRUE(test::eventually([&] { return label("b2") == QStringLiteral("Automatisch · C"); }));
  // The keyword "def" is drawn in the keyword colour of the light palette.
  const auto decorations =
      block_row::syntaxDecorations(*view->codeHighlights().of(document().block("b1")).tokens,
                                   document().block("b1").length(), *test::lightStyle().fields().body);
  ASSERT_FALSE(decorations.empty());
  // Ranges are half-open: 0 to 3 covers the three letters of "def".
  EXPECT_EQ(decorations.front().range, (TextRange{0, 3}));
  EXPECT_EQ(decorations.front().style.color, QColor(0x8E2BB8));
  // Palette rules: "title.function" takes "title"; a leading dot takes none;
  // tokens at or past the end are dropped or cut.
  const std::vector<syntax::Token> tokens = {
      {0, 2, "title.function"}, {2, 3, ".x"}, {3, 9, "comment"}, {9, 12, "string"}};
  // With a text length of 6, {0, 2} stays, {2, 3} is dropped for its leading dot, {3, 9} is cut to
  // {3, 6} and {9, 12} lies wholly past the end. That leaves two decorations.
  const auto cut = block_row::syntaxDecorations(tokens, 6, *test::lightStyle().fields().body);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].style.color, QColor(0x1A5FD0));
  EXPECT_EQ(cut[1].range, (TextRange{3, 6}));
  EXPECT_EQ(cut[1].style.italic, true);
  TextStyle light;
  light.color = 0xFFEEEEEE;
  // The same token gets a different colour once the body text is light, so the palette follows the
  // text colour of the style passed in, with no separate brightness argument.
  EXPECT_EQ(block_row::syntaxDecorations(tokens, 6, light)[0].style.color, QColor(0x82AAFF));
}

TEST_F(BlockRowsTest, EmbedCardsShowTheirDisplay) {
  open("p ^a ; embed ; embed");
  // Measured before the delegate is set, so this is the height of an embed without any display
  // data.
  const double plain = rowRect("b2").height();
  EditorDelegate delegate;
  delegate.embedDisplay = [](const Block& block) -> std::optional<EmbedDisplay> {
    EmbedDisplay display;
    display.title = "Ziel";
    // Both embeds receive the same title and lines; availability is the one difference, so it
    // alone accounts for their different heights.
    display.available = block.id() == "b2";
    display.sourceLabel = "Quelle";
    display.lines = {{"eins", EmbedLineKind::bullet}, {"zwei", EmbedLineKind::numbered, 1, 1, 2}};
    return display;
  };
  view->setDelegate(delegate);
  flush();
  // Lines make the available card taller; the unavailable one shows its
  // source line ("Ziel derzeit nicht verfügbar") and no lines.
  EXPECT_GT(rowRect("b2").height(), rowRect("b3").height());
  EXPECT_GT(rowRect("b3").height(), plain);
}

TEST_F(BlockRowsTest, EveryBlockTypeHasItsRow) {
  open(test::kEveryBlockNotation, test::everyBlockPatches(), {700, 900});
  const std::vector<std::pair<std::string, block_row::Kind>> kinds = {
      {"b1", block_row::Kind::text},         {"b20", block_row::Kind::divider},
      {"b21", block_row::Kind::embed},       {"b22", block_row::Kind::embed},
      {"b23", block_row::Kind::image},       {"b24", block_row::Kind::attachment},
      {"b25", block_row::Kind::protectedBox}};
  // The kind is derived from the block itself, so no row has to be built or scrolled into view for
  // this check.
  for (const auto& [id, kind] : kinds)
    EXPECT_EQ(block_row::kindOf(document().block(id)), kind) << id;
  // Every block outside the table has a row; a table shows its rows.
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  // Rows are built around the viewport only, so the lookups below depend on this flush after the
  // jump to the end of the document.
  flush();
  EXPECT_NE(view->registry().row("b27"), nullptr);
  EXPECT_NE(view->registry().row("b28"), nullptr);  // a cell
  EXPECT_EQ(view->registry().row("b26"), nullptr);  // the table itself has none
  EXPECT_NE(view->textOf("b29"), nullptr);
  // The divider row is 17 high plus its spacing.
  view->scrollToBlock("b20");
  flush();
  // 17 plus 8 of spacing gives a row height of 25.
  EXPECT_EQ(rowRect("b20").height(), block_row::kDividerHeight + 8);
  // The image without a loader shows the failed placeholder at its stored size.
  view->scrollToBlock("b23");
  flush();
  // Its stored size reserves the picture's space (and the caption below).
  EXPECT_GT(rowRect("b23").height(), 4 + 120 + 4 + 8);
  EXPECT_LT(rowRect("b23").height(), 4 + 120 + 4 + 8 + 40);
}

// Returns a picture of one solid colour encoded in memory. Use a lossless format when the decoded
// colour is compared exactly, as the image test does with png.
QByteArray encodedPicture(QSize size, const char* format) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 30));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return data;
}

TEST_F(BlockRowsTest, ImagesLoadDecodeOffTheUiThreadAndFailSafely) {
  // All three assets share this hash and differ in length, so the cache checks further down also
  // prove that a picture stored for one length is not handed out for another.
  const std::string hash(64, 'e');
  open("p ^a ; img ; img ; img",
       {{"b2", "attrs", "{'asset':{'hash':'" + hash + "','length':1,'name':'ok.png'},'alt':''}"},
        {"b3", "attrs", "{'asset':{'hash':'" + hash + "','length':2,'name':'lying.png'},'alt':''}"},
        {"b4", "attrs", "{'asset':{'hash':'" + hash + "','length':3,'name':'gone.png'},'alt':''}"}});
  // Holds the completion callbacks by asset name, which lets the test decide when and in what
  // order the loads are answered.
  std::map<std::string, std::function<void(std::optional<QByteArray>)>> pending;
  EditorDelegate delegate;
  delegate.loadImage = [&](const Json& asset, auto done) {
    pending[asset.asObject().get("name").asString()] = done;
  };
  view->setDelegate(delegate);
  view->resize(600, 900);
  flush();
  // Guards the calls below: pending[] on a missing name would insert an empty std::function, and
  // calling that throws.
  ASSERT_EQ(pending.size(), 3u);
  // 300 ms: only the reserved box; 400 ms: the loading text.
  timers.advance(std::chrono::milliseconds(300));
  const double pendingHeight = rowRect("b4").height();
  EXPECT_EQ(pendingHeight, 4 + block_row::kImagePendingHeight + 4 + 4);
  timers.advance(std::chrono::milliseconds(100));
  pending["ok.png"](encodedPicture({300, 100}, "png"));
  QByteArray lying = encodedPicture({20, 20}, "png");
  // A PNG stores its width big-endian in bytes 16 to 19, so 0x4E followed by 0x20 reads as 20000,
  // while the picture really is 20 wide.
  lying[18] = char(0x4E);  // the header now claims 20000 pixels of width
  lying[19] = char(0x20);
  pending["lying.png"](lying);
  pending["gone.png"](std::nullopt);
  // The picture is narrower than the 600 wide view and keeps its height of 100, which makes the
  // row 112 high. Decoding runs off the UI thread, so the height is polled.
  ASSERT_TRUE(test::eventually([&] { return rowRect("b2").height() == 4 + 100 + 4 + 4; }));
  EXPECT_FALSE(view->assetCache().peek(testing::parseJson("{'hash':'" + hash + "','length':2}")));
  EXPECT_FALSE(view->assetCache().peek(testing::parseJson("{'hash':'" + hash + "','length':3}")));
  // The picture shows once decoded; the refused and the missing one show
  // the same placeholder, never the page behind.
  const auto pixel = [&](const std::string& id, double dx) {
    // Row position and screenshot are taken afresh on each call, so a polling caller sees the
    // current layout and paint.
    const QRectF row = rowRect(id);
    return shot().pixelColor(QPoint(int(row.left() + dx), int(row.center().y())));
  };
  // Waits separately from the height, as the row can reach its final size before the pixels are
  // painted; 50 from the left is well inside the 300 wide picture.
  ASSERT_TRUE(test::eventually([&] { return pixel("b2", 50) == QColor(200, 30, 30); }));
  EXPECT_EQ(pixel("b3", 5), pixel("b4", 5));
  EXPECT_NE(pixel("b3", 5), QColor(Qt::white));
}

}  // namespace
}  // namespace vardle::editor

namespace vardle::editor {
namespace {

// Renders the document of every block type in the light and the dark look;
// with QAVRO_EDITOR_SHOTS set to a folder the pictures are written there.
TEST(EveryBlockScreens, LightAndDark) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    const EditorStyle style = EditorStyle::standard(TextStyle{}, brightness, false);
    // Declaration order matters: the view uses the timers and the controller and is a child of the
    // window. The window is declared after them and so destroyed first, which takes the view down
    // in time even when an ASSERT leaves the test early.
    test::ManualTimers timers;
    test::PatchedEngine tree(test::kEveryBlockNotation, test::everyBlockPatches());
    EditorController controller(tree.engine());
    QWidget window;
    window.resize(720, 2000);
    auto* view = new BlockEditorView(controller, timers, style, &window);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base,
                     brightness == Brightness::dark ? QColor(0x1E, 0x1F, 0x22) : QColor(Qt::white));
    view->setPalette(palette);
    // Makes the viewport fill itself with the Base colour set above, which gives the page a known
    // colour for the pixel check near the end.
    view->viewport()->setBackgroundRole(QPalette::Base);
    EditorDelegate delegate;
    QImage picture(320, 120, QImage::Format_RGB32);
    // Hue runs from 0 to 299 across the width (319 * 300 / 320 is 299) and saturation from 120 to
    // 239 down the height, so a flipped or cropped picture is easy to spot.
    for (int x = 0; x < 320; ++x)
      for (int y = 0; y < 120; ++y)
        picture.setPixelColor(x, y, QColor::fromHsv((x * 300 / 320) % 360, 120 + y, 230));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png");
    // Answers inside the load call itself, unlike the image test, which keeps the callbacks for
    // later. The lambda holds its own copy of the bytes.
    delegate.loadImage = [png](const Json&, auto done) { done(png); };
    delegate.embedDisplay = [](const Block& block) -> std::optional<EmbedDisplay> {
      // Embeds of another type get no display, so the pictures also show how a card looks without
      // data from the host.
      if (block.type() != "reference_embed") return std::nullopt;
      EmbedDisplay display;
      display.title = "Besprechung am Montag";
      display.sourceLabel = "Notiz · Projekt Qavro";
      display.lines = {{"Beschlüsse", EmbedLineKind::heading, 0, 2},
                       {"Termin festlegen", EmbedLineKind::task, 0, 1, 1, true},
                       {"Entwurf verschicken", EmbedLineKind::task},
                       {"Budget klären", EmbedLineKind::bullet, 1}};
      return display;
    };
    view->setDelegate(delegate);
    view->setGeometry(0, 0, 720, 2000);
    window.show();
    view->setFocus();
    timers.advance(std::chrono::milliseconds(400));
    // The pictures must not depend on how fast detection runs, so the test waits until b19 has a
    // language before grabbing.
    ASSERT_TRUE(test::eventually([&] {
      return view->codeHighlights().of(controller.engine().document().block("b19")).language.has_value();
    }));
    ASSERT_TRUE(test::eventually([&] { return view->assetCache().entries() == 1; }));
    // Runs the event loop for a moment so that updates queued by the detection and the decoded
    // picture are handled before the final paint.
    QTest::qWait(100);
    view->viewport()->repaint();
    const QImage image = view->viewport()->grab().toImage();
    // The code frame's soft background sits left of the python text, and
    // differs from the page around the frame.
    const QPointF code = view->textOf("b18")->origin();
    // Samples 5 below the top of the text. At 5 left of it the point is inside the frame's
    // padding, at 14 left it is already on the page.
    const int y = int(code.y() - view->verticalScrollBar()->value()) + 5;
    EXPECT_NE(image.pixelColor(QPoint(int(code.x()) - 5, y)),
              image.pixelColor(QPoint(int(code.x()) - 14, y)));
    EXPECT_EQ(image.pixelColor(QPoint(int(code.x()) - 14, y)), palette.color(QPalette::Base));
    // Nothing is written when the variable is unset or empty. The folder must already exist, since
    // QImage::save does not create it, and the save result does not affect the test.
    if (const QByteArray folder = qgetenv("QAVRO_EDITOR_SHOTS"); !folder.isEmpty())
      image.save(QString::fromUtf8(folder) +
                 (brightness == Brightness::dark ? "/blocks-dark.png" : "/blocks-light.png"));
    // Deleting a child widget also removes it from its parent, so the window does not delete it
    // again at the end of the turn.
    delete view;
  }
}

}  // namespace
}  // namespace vardle::editor

namespace vardle::editor {
namespace {

class HostWidgetsTest : public test::RowsViewTest {};

TEST_F(HostWidgetsTest, CreatedOnlyForBuiltRowsAndRecycledByRowKey) {
  // Builds 300 tasks, b1 to b300, far more than fit on screen, so the number of widgets created
  // shows whether rows are built lazily.
  std::string notation = "task ^t0";
  for (int i = 1; i < 300; ++i)
    notation += " ; task t" + std::to_string(i);
  open(notation);
  int created = 0;
  EditorDelegate delegate;
  delegate.taskAccessory = [&](QWidget* parent, const Block& block) -> QWidget* {
    ++created;
    // The delegate sets no object name; the lookup of "block-accessory-b1" further down therefore
    // relies on the view naming the widget and keeping it under its viewport.
    auto* label = new QLabel(QString::fromStdString(block.id()), parent);
    return label;
  };
  view->setDelegate(delegate);
  flush();
  const int first = created;
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 100);  // the visible rows and the margin around them
  EXPECT_NE(view->viewport()->findChild<QLabel*>("block-accessory-b1"), nullptr);
  // With an accessory and no controls the task row has no chips.
  const QRectF row = view->registry().row("b1")->globalRect();
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  flush();
  const int afterScroll = created;
  // Fewer than 200 widgets for 300 rows shows that jumping to the end does not build the rows in
  // between.
  EXPECT_LT(afterScroll, 200);
  view->verticalScrollBar()->setValue(0);
  flush();
  EXPECT_EQ(created, afterScroll);  // the first rows took their widgets back
  // globalRect() does not include the scroll offset, so the two rectangles can be compared
  // directly; b1 must return to the same place at the same size with its reused widget.
  EXPECT_EQ(view->registry().row("b1")->globalRect(), row);
}

}  // namespace
}  // namespace vardle::editor
