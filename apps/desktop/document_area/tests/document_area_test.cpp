// The document area in a window beside a home screen with faked subsystems:
// the empty state and its command, panel geometry from the layout decision,
// the inspector's place and states, following a backlink, the find bar's
// keys, counter and replace status, and the width stored once per drag.

#include "desktop_document_area/document_area.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <stdexcept>

#include "desktop_document_area/find_bar.h"
#include "desktop_document_area/stand_ins.h"
#include "desktop_documents/document_editor.h"
#include "desktop_home/home_fakes.h"
#include "desktop_home/home_screen.h"
#include "desktop_ui/list.h"
#include "desktop_ui/panel_resizer.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_editor_ui/block_text.h"
#include "vardle_editor_ui/table_view.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::document_area {
namespace {

using state::DocumentSessionPtr;
using vardle::JsonObject;
using vardle::testkit::numberedId;
using vardle::testkit::paragraphBlock;

// Fixture that drives the area by hand. start() builds home screen and area and must come before
// open() or refresh(), which use both pointers. After a command or a change of inputs, refresh()
// brings the widgets up to date. Work the area defers past a frame waits in a queue until
// nextFrame() runs it, so a test can look at the state before and after.
class DocumentAreaTest : public ui::testing::UiTest {
 protected:
  // The area refers to the home screen, so it goes first. Both must go here: the members they use,
  // such as the fakes and the command table, are destroyed before the base class, so leaving the
  // area to a parent window there would be too late.
  ~DocumentAreaTest() override {
    delete area;
    delete home;
  }

  // Replaces the list, pane and afterFrame hooks of the argument, and passes the other hooks
  // through as the test set them. Call it once per test, because a second call would overwrite the
  // two owning pointers.
  DocumentArea& start(int width, DocumentAreaHooks extra = {}) {
    home = new home::HomeScreen(fakes.dependencies());
    extra.list = plainListFactory();
    extra.pane = editorPaneFactory();
    extra.afterFrame = [this](std::function<void()> task) { frame.push_back(std::move(task)); };
    area = new DocumentArea(*home, &table, fakes.preferences, std::move(extra), &window());
    window().resize(width, 600);
    area->resize(width, 600);
    showWindow();
    refresh();
    return *area;
  }
  // The order matters: pending events are delivered first, then the home screen finishes its
  // rebuild, and only then is the area presented from that state. The last flush handles the
  // events the presentation itself caused. The default kind is a structural refresh, not a
  // status-only one.
  void refresh(home::Refresh kind = {}) {
    flush();
    home->flushRebuild();
    area->present(kind);
    flush();
  }
  void nextFrame() {
    // The queue is emptied before the tasks run. A task that defers further work therefore adds it
    // to the following frame, and does not change the vector this loop walks through.
    auto tasks = std::move(frame);
    frame.clear();
    for (auto& task : tasks)
      task();
  }
  // Makes a new session the active one, with one paragraph per text. Block ids are the document id
  // and the index, so the second text of "d1" is block "d1-1"; the tests address blocks by these
  // ids.
  DocumentSessionPtr open(const std::string& id, const std::vector<std::string>& texts) {
    std::vector<std::string> roots;
    std::vector<vardle::Json> blocks;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      roots.push_back(id + "-" + std::to_string(i));
      blocks.push_back(paragraphBlock(roots.back(), texts[i]));
    }
    auto state = vardle::testkit::smallDocument(id, roots, blocks);
    auto session = std::make_shared<state::DocumentSession>(
        state, std::nullopt, "Notiz", std::make_shared<documents::DocumentEditor>(state), "h",
        vardle::worker::systemClock()->wallNow());
    // Activating returns the sessions it pushed out. They are disposed here, before the refresh,
    // so the area learns of the change only after the old session is gone.
    auto dropped =
        fakes.container->notifier(state::document_session::documentSessionsProvider).activate(session);
    for (auto& old : dropped)
      old->dispose();
    refresh();
    return session;
  }
  // An own session of a one-paragraph document "Zweites".
  static device::AsyncResult<SecondOpening> ownSecondSession(const std::string& id) {
    // The result is already completed when it is returned, so tests with an own second document
    // need no waiting for a load.
    auto state = vardle::testkit::smallDocument(id, {id + "-0"}, {paragraphBlock(id + "-0", "Zweites")});
    auto session = std::make_shared<state::DocumentSession>(
        state, std::nullopt, "Zweites", std::make_shared<documents::DocumentEditor>(state), "h2",
        vardle::worker::systemClock()->wallNow());
    return device::AsyncResult<SecondOpening>::completed(SecondOpening{session, std::nullopt});
  }
  // A missing widget counts as not visible, and so does one inside a hidden parent. A false result
  // therefore does not tell whether a panel was removed or only hidden.
  bool visible(const char* key) {
    QWidget* widget = window().findChild<QWidget*>(key);
    return widget && widget->isVisible();
  }
  // Selecting everything first makes the typed keys replace the old query instead of extending it.
  // Real key events are used so the field reacts as it does to a user.
  void typeQuery(const QString& text) {
    auto* field = byKey<ui::MTextField>("find-query");
    auto* line = qobject_cast<QLineEdit*>(field->editor());
    line->selectAll();
    QTest::keyClicks(line, text);
  }

  home::HomeFakes fakes;
  // Command ids that reach the table's callback. It is declared before the table so that it
  // outlives the callback writing to it.
  std::vector<std::string> unknown;
  home::CommandTable table{[this](const std::string& id) { unknown.push_back(id); }};
  home::HomeScreen* home = nullptr;
  DocumentArea* area = nullptr;
  std::vector<std::function<void()>> frame;
};

TEST_F(DocumentAreaTest, EmptyStateInvitesANewNote) {
  start(1200);
  EXPECT_TRUE(visible("editor-empty-state"));
  auto* title = byKey<QLabel>("empty-title");
  EXPECT_EQ(title->text(), "Dein nächster Gedanke");
  click(byKey("empty-new-note"));
  // Nothing in this setup handles the command, so the click shows up in the table's callback.
  EXPECT_EQ(unknown, std::vector<std::string>{"document.create"});
  // The list is shown without a document, even in the narrow layout.
  area->resize(700, 600);
  refresh();
  EXPECT_TRUE(visible("document-list-column"));
}

TEST_F(DocumentAreaTest, PanelGeometryFollowsTheLayoutDecision) {
  (void)fakes.preferences->update(fakes.preferences->state().copyWith([](auto& v) { v.listWidth = 460; }));
  start(900);
  // The stored 460 exceeds the share allowed to the list, so the width is 0.45 x 900 = 405.
  EXPECT_EQ(byKey("document-list-column")->width(), 405);
  EXPECT_DOUBLE_EQ(byKey<ui::PanelResizer>("resize-list")->panelWidth(), 405);
  EXPECT_EQ(byKey("editor-column")->x(), 405 + ui::PanelResizer::kWidth);
  // The inspector hides the list: editor | inspector, once the list's
  // column has closed.
  table.run("view.toggleInspector");
  refresh();
  // Without this the list column would still be closing and count as visible.
  settle();
  EXPECT_FALSE(visible("document-list-column"));
  EXPECT_TRUE(visible("links-inspector"));
  // QRect's right edge is x + width - 1, so 899 means flush with the edge of the 900 px window. At
  // 292 px the inspector starts at x 608.
  EXPECT_EQ(byKey("links-inspector")->geometry().right(), 899);
  EXPECT_EQ(byKey("links-inspector")->width(), 292);
  EXPECT_EQ(byKey("editor-column")->x(), 0);
}

// The list column opens and closes over 160 ms, clipped to its animated
// width while the list inside keeps its own; reduced motion switches at once.
class ListAnimationTest : public DocumentAreaTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ListAnimationTest, TheListColumnAnimatesItsWidthUnlessMotionIsReduced) {
  const bool reduced = GetParam();
  // Set before start() so the area already sees the motion setting when it is first presented.
  ui::setAppearance(&window(), ui::Appearance{.reducedMotion = reduced});
  start(1200);
  const int full = byKey("document-list-column")->width();
  ASSERT_EQ(full, 274);
  table.run("view.toggleInspector");
  refresh();
  if (!reduced) {
    // 48 of the 160 ms lands inside the animation. Only the open range between 0 and the full
    // width is checked, so the test does not depend on the easing curve.
    advance(std::chrono::milliseconds(48));
    const int midway = byKey("document-list-column")->width();
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, full);
    EXPECT_EQ(byKey("document-list")->width(), full) << "the list is clipped, not squeezed";
    // While the column moves, the editor starts right at its edge. The resize handle takes no
    // space between them, unlike in the settled layout.
    EXPECT_EQ(byKey("editor-column")->x(), midway);
  }
  // With reduced motion the refresh alone has already hidden the column; otherwise it is still on
  // its way.
  EXPECT_EQ(visible("document-list-column"), !reduced);
  // Together with the 48 ms above this passes the end of the animation.
  advance(std::chrono::milliseconds(160));
  EXPECT_FALSE(visible("document-list-column"));
  EXPECT_EQ(byKey("editor-column")->x(), 0);
  table.run("view.toggleInspector");
  refresh();
  // Reopening must give the full width at once here, so this check stands before settle(), which
  // would hide a running animation.
  if (reduced) {
    EXPECT_EQ(byKey("document-list-column")->width(), full);
  }
  settle();
  EXPECT_EQ(byKey("document-list-column")->width(), full);
}

INSTANTIATE_TEST_SUITE_P(Motion, ListAnimationTest, ::testing::Bool());

// The reference at the main editor's caret opens in the second view: a
// document by its id, a block in the document that holds it, at the block.
TEST_F(DocumentAreaTest, TheReferenceAtTheCaretOpensInTheSecondView) {
  std::vector<std::string> asked;
  DocumentAreaHooks hooks;
  // Names "d3" as the owner of whichever block is asked for, and records the question so the end
  // of the test can count the lookups.
  hooks.blockOwner = [&](const std::string& blockId) {
    asked.push_back(blockId);
    return device::AsyncResult<std::optional<std::string>>::completed(std::optional<std::string>("d3"));
  };
  start(1200, std::move(hooks));
  // Builds a reference run whose target is the number after its own, so reference(900) points at
  // numberedId(901), the id the cases expect.
  auto reference = [](int id, const char* kind) {
    JsonObject run;
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, vardle::Json>>{{"kind", vardle::Json("reference")},
                                                           {"id", vardle::Json(numberedId(id))},
                                                           {"targetId", vardle::Json(numberedId(id + 1))},
                                                           {"targetKind", vardle::Json(kind)},
                                                           {"vaultId", vardle::Json()},
                                                           {"labelMode", vardle::Json("automatic")},
                                                           {"label", vardle::Json()},
                                                           {"fallbackLabel", vardle::Json("Ziel")},
                                                           {"marks", vardle::Json::object()}})
      run.set(key, value);
    return vardle::Json(std::move(run));
  };
  struct Case {
    const char* kind;
    std::optional<std::string> document;
    std::optional<std::string> block;
  };
  // A document target opens by its own id with no block. A block target opens the owner "d3" at
  // that block. A person is neither, so the second view must stay unset.
  for (const Case& c : {Case{"document", numberedId(901), std::nullopt}, Case{"block", "d3", numberedId(901)},
                        Case{"person", std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.kind);
    // Clears the result of the previous case. Otherwise the person case would still find "d3" from
    // the block case and fail.
    home->setSecondPlace(std::nullopt, std::nullopt);
    vardle::Json block = paragraphBlock("d1-0", "");
    // The reference becomes the only run of the paragraph, so nothing else in the block could be
    // taken for the target.
    block.mutableObject().set("runs", vardle::Json(vardle::JsonArray{reference(900, c.kind)}));
    auto state = vardle::testkit::smallDocument("d1", {"d1-0"}, {block});
    auto session = std::make_shared<state::DocumentSession>(
        state, std::nullopt, "Notiz", std::make_shared<documents::DocumentEditor>(state), "h",
        vardle::worker::systemClock()->wallNow());
    for (auto& old :
         fakes.container->notifier(state::document_session::documentSessionsProvider).activate(session))
      old->dispose();
    refresh();
    // Looked up again in each case, because a new session makes the pane delete its editor and
    // build another one.
    auto& controller = area->mainPane()->editor()->controller();
    controller.select(vardle::editor::DocSelection::collapsed({"d1-0", 2}));
    table.run("link.openInSecondView");
    refresh();
    EXPECT_EQ(home->secondDocumentId(), c.document);
    EXPECT_EQ(home->secondBlockId(), c.block);
  }
  // One entry for three cases: only the block reference needs its owner looked up.
  EXPECT_EQ(asked, std::vector<std::string>{numberedId(901)});
}

// At 700 px the area is in its narrow form, where list or editor can give way. The steps go from
// the editor alone, to the list asked for by command, to the inspector covering everything, and
// back to the editor.
TEST_F(DocumentAreaTest, NarrowInspectorTakesTheEditorsPlace) {
  start(700);
  open("d1", {"Eins"});
  settle();
  EXPECT_FALSE(visible("document-list-column"));
  EXPECT_TRUE(visible("editor-column"));
  table.run("view.toggleDocumentList");
  refresh();
  settle();
  EXPECT_TRUE(visible("document-list-column"));
  table.run("view.inspector.outline");
  refresh();
  settle();
  EXPECT_FALSE(visible("document-list-column"));
  EXPECT_FALSE(visible("editor-column"));
  // The inspector fills the whole area, so there is no neighbour and no stored panel width in
  // play.
  EXPECT_EQ(byKey("links-inspector")->geometry(), QRect(0, 0, 700, 600));
  EXPECT_EQ(byKey<QLabel>("inspector-title")->text(), "Gliederung");
  click(byKey("inspector-close"));
  refresh();
  EXPECT_TRUE(visible("editor-column"));
  EXPECT_FALSE(visible("links-inspector"));
}

// Goes through the inspector's messages in order of precedence, then follows a link. The hook
// returns the local index by value, so changing it and refreshing is all it takes to reach the
// next state.
TEST_F(DocumentAreaTest, BacklinkStatesAndFollowingOne) {
  BacklinkInputs index;
  std::vector<std::pair<std::string, std::string>> opened;
  DocumentAreaHooks hooks;
  hooks.backlinks = [&](const std::string&) { return index; };
  bool failOpening = false;
  // Records the request before it decides whether to fail, so refused attempts are counted too. On
  // success it really opens the document through the fixture, because the inspector's closing
  // depends on the main document changing.
  hooks.openDocument = [&](const std::string& id, std::optional<std::string> block) {
    opened.emplace_back(id, block.value_or(""));
    if (failOpening)
      return device::AsyncResult<void>::failed(std::make_exception_ptr(std::runtime_error("refused")));
    open(id, {"Quelle"});
    return device::AsyncResult<void>::completed();
  };
  start(1200, std::move(hooks));
  table.run("view.toggleInspector");
  refresh();
  // Finds the message by elimination: the first visible, non-empty label without an object name.
  // The title has a name and is skipped. A new unnamed label placed before the message would be
  // picked up instead.
  auto bodyText = [&] {
    for (QLabel* label : byKey("links-inspector")->findChildren<QLabel*>())
      if (label->objectName().isEmpty() && label->isVisible() && !label->text().isEmpty())
        return label->text();
    return QString();
  };
  EXPECT_EQ(byKey<QLabel>("inspector-title")->text(), "Rückverweise");  // starts on "links"
  EXPECT_EQ(bodyText(), "Keine Notiz geöffnet.");
  open("d1", {"Ziel"});  // the inspector stays open
  EXPECT_EQ(bodyText(), "Suchindex nicht verfügbar.");
  index.indexRunning = true;
  refresh();
  EXPECT_EQ(bodyText(), "Rückverweise werden aktualisiert…");
  // The index still counts as running and now as swapping too, yet the failure text replaces the
  // progress message.
  index.indexSwapping = true;
  index.indexFailure = "Suchindex konnte nicht aufgebaut werden";
  refresh();
  EXPECT_EQ(bodyText(), "Suchindex konnte nicht aufgebaut werden");
  // The failure set above is still there, but an open index outranks it. From here on the snapshot
  // decides, and one without a result yet shows the spinner.
  index.indexOpen = true;
  refresh();
  EXPECT_TRUE(visible("backlinks-spinner"));
  // The exception's own text must not reach the panel, which shows a fixed sentence instead.
  const auto unreadable = std::make_exception_ptr(std::runtime_error("Index gesperrt"));
  index.snapshot = index.snapshot.failed(unreadable);
  refresh();
  EXPECT_EQ(bodyText(), "Rückverweise konnten nicht gelesen werden.");
  // A list delivered before a failure stays shown.
  index.snapshot = BacklinkSnapshot::data({}).failed(unreadable);
  refresh();
  EXPECT_EQ(bodyText(), "Noch keine Rückverweise.");
  std::vector<Backlink> links;
  // 120 links are more than the panel lists, so the row count below equals the limit. Link 0
  // repeats its block id "b0" in the third field and reads as embedded. The others differ there,
  // such as "b5" and "r5", and read as confirmed links. The row's key uses the third field, while
  // opening uses the block id.
  for (int i = 0; i < 120; ++i)
    links.push_back(
        {"src", "b" + std::to_string(i), i == 0 ? "b0" : "r" + std::to_string(i), "Quelle", "Auszug"});
  // A reload that still carries its earlier data keeps the rows on screen instead of going back to
  // the spinner.
  index.snapshot = BacklinkSnapshot::data(links).reloading();
  refresh();
  EXPECT_EQ(byKey("links-inspector")->findChildren<ui::MListRow*>().size(), kMaxBacklinks);
  EXPECT_EQ(backlinkSubtitle(links[0]), "Eingebettet · Auszug");
  EXPECT_EQ(backlinkSubtitle(links[1]), "Bestätigter Link · Auszug");
  failOpening = true;  // a refused opening leaves the inspector open
  click(byKey("backlink-r5"));
  refresh();
  EXPECT_TRUE(area->inspectorOpen());
  failOpening = false;
  click(byKey("backlink-r5"));
  // Two entries, because the refused click was recorded as well. Both ask for block "b5" of "src".
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{"src", "b5"}, {"src", "b5"}}));
  refresh();
  EXPECT_FALSE(area->inspectorOpen());  // another document was opened
}

// The query matches without regard to case: twice in the first paragraph and once in the third, so
// three in total.
TEST_F(DocumentAreaTest, FindBarCounterKeysAndReplace) {
  start(1200);
  open("d1", {"Apfel und Apfel", "Birne", "apfel"});
  auto* editor = area->mainPane()->editor();
  ASSERT_NE(editor, nullptr);
  table.run("search.inDocument");
  nextFrame();
  flush();
  ASSERT_TRUE(visible("find-bar"));
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "");
  // An empty query has no matches, so there is nothing to step to and the counter stays blank,
  // unlike the text shown for a query that finds nothing.
  EXPECT_FALSE(byKey("find-next")->isEnabled());
  typeQuery("apfel");
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "1 von 3");
  EXPECT_EQ(editor->findHighlightCount(), 3u);
  auto* line = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("find-query")->editor());
  // Shift and Return step backwards. From match 1 this wraps to 3, and the plain Return after it
  // wraps forward to 1 again.
  QTest::keyClick(line, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "3 von 3");
  QTest::keyClick(line, Qt::Key_Return);
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "1 von 3");
  typeQuery("kiwi");
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "Keine Treffer");
  typeQuery("apfel");
  click(byKey("find-open-replace"));
  ASSERT_TRUE(visible("find-replacement"));
  auto* replacement = qobject_cast<QLineEdit*>(byKey<ui::MTextField>("find-replacement")->editor());
  QTest::keyClicks(replacement, "Kiwi");
  click(byKey("find-replace-all"));
  home->flushRebuild();
  EXPECT_EQ(home->statusMessage(), "3 Treffer ersetzt");
  // The search runs again after the replacement. "Kiwi" does not contain the query, so no match is
  // left.
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "Keine Treffer");
  // No match is current: the selection of the first one does not stay on
  // its replacement.
  const auto& selection = editor->controller().engine().selection();
  ASSERT_TRUE(selection.has_value());
  EXPECT_TRUE(selection->isCollapsed()) << selection->toString();
  // Escape closes the bar, clears the highlights and returns to the editor,
  // also when the window binds Escape to a shortcut of its own.
  QAction windowEscape(&window());
  // Qt gives a window shortcut precedence over a plain key press unless the focused widget claims
  // the key first. The counter staying at 0 shows that the find bar does claim it.
  windowEscape.setShortcut(Qt::Key_Escape);
  window().addAction(&windowEscape);
  int windowEscapes = 0;
  QObject::connect(&windowEscape, &QAction::triggered, [&] { ++windowEscapes; });
  line->setFocus();
  QTest::keyClick(line, Qt::Key_Escape);
  EXPECT_EQ(windowEscapes, 0);
  flush();
  EXPECT_FALSE(visible("find-bar"));
  EXPECT_EQ(editor->findHighlightCount(), 0u);
  EXPECT_EQ(QApplication::focusWidget(), editor);
  // Reopening shows the previous query again (with no text selected).
  editor->controller().select(vardle::editor::DocSelection::collapsed({"d1-1", 0}));
  table.run("search.inDocument");
  EXPECT_EQ(byKey<ui::MTextField>("find-query")->text(), "apfel");
}

TEST_F(DocumentAreaTest, SharedSecondViewBesideTheHighlightedEditorAndTheInspector) {
  start(1400);
  open("d1", {"Der Apfel fällt nicht weit vom Stamm.", "Birnen und Äpfel", "Noch ein Apfel am Ende."});
  // The id is that of the main document, so the second view shares its session instead of opening
  // one of its own.
  area->secondView().show("d1");
  table.run("view.toggleInspector");
  refresh();
  table.run("search.inDocument");
  nextFrame();
  typeQuery("apfel");
  refresh();
  ASSERT_TRUE(visible("second-view"));
  EXPECT_EQ(byKey<QLabel>("second-subtitle")->text(), "Zweite Ansicht · dasselbe Dokument, bearbeitbar");
  EXPECT_FALSE(visible("second-open-main"));
  // editor | second view | inspector, the second view at its stored width.
  EXPECT_EQ(byKey("second-view")->width(), 360);
  EXPECT_LT(byKey("editor-column")->geometry().right(), byKey("second-view")->x());
  EXPECT_LT(byKey("second-view")->geometry().right(), byKey("links-inspector")->x());
  // Both views edit one document: the second editor sits on the main controller.
  auto* second = byKey<vardle::editor::BlockEditorView>("second-shared-editor");
  EXPECT_EQ(&second->controller(), &area->mainPane()->editor()->controller());
  EXPECT_EQ(second->findHighlightCount(), 0u);  // the second view shows no find highlights
  const QImage image = grabWindow();
  // The picture is stored only when the variable names a directory. No check depends on the saved
  // file.
  if (const char* keep = std::getenv("QAVRO_KEEP_SCREENSHOTS"))
    image.save(QString(keep) + "/document-area.png");
  // The matches' warm highlights in the main editor, none in the second one.
  auto warmPixels = [&](QWidget* view) {
    // The image shows the whole window, so the view's rectangle is mapped to window coordinates
    // first. A pixel counts as warm when its red exceeds its blue by more than 30, which leaves
    // out greys, black and white.
    const QRect box(view->mapTo(&window(), QPoint(0, 0)), view->size());
    int warm = 0;
    for (int x = box.left(); x <= box.right(); ++x)
      for (int y = box.top(); y <= box.bottom(); ++y)
        warm += image.pixelColor(x, y).red() - image.pixelColor(x, y).blue() > 30 ? 1 : 0;
    return warm;
  };
  // A lower bound rather than an exact count, since the number of highlighted pixels varies with
  // the font. The second view must have none at all.
  EXPECT_GT(warmPixels(area->mainPane()->editor()->viewport()), 200);
  EXPECT_EQ(warmPixels(second->viewport()), 0);
  // Closing the view (nothing unsaved) removes the panel.
  click(byKey("second-close"));
  refresh();
  EXPECT_FALSE(visible("second-view"));
}

TEST_F(DocumentAreaTest, DroppedFilesGoToTheAttachmentsOnceInDropOrder) {
  std::vector<std::vector<std::string>> attached;
  DocumentAreaHooks hooks;
  hooks.attachFiles = [&](std::vector<std::string> paths) { attached.push_back(std::move(paths)); };
  start(1200, std::move(hooks));
  // The events only point to this object and do not own it, so it has to outlive both of them.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/c.pdf"), QUrl::fromLocalFile("/tmp/a.png"),
                QUrl::fromLocalFile("/tmp/b.txt")});
  QWidget* target = byKey("file-drop-area");
  ASSERT_NE(target, nullptr);
  QDragEnterEvent enter(QPoint(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // Entering with files raises the overlay over the whole area, list included. The drop must take
  // it away again.
  EXPECT_TRUE(visible("drop-overlay"));
  EXPECT_EQ(byKey("drop-overlay")->geometry(), area->rect());
  QDropEvent drop(QPointF(600, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_FALSE(visible("drop-overlay"));
  // One call with all three paths, not one call per file. The order c, a, b is that of the drop,
  // so sorting them would fail here.
  EXPECT_EQ(attached, (std::vector<std::vector<std::string>>{{"/tmp/c.pdf", "/tmp/a.png", "/tmp/b.txt"}}));
}

TEST_F(DocumentAreaTest, FindFollowsTheMainEditorAcrossDocuments) {
  start(1200);
  open("d1", {"Apfel"});
  table.run("search.inDocument");
  typeQuery("a");
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "1 von 1");
  // The first document's session, editor and controller go away; its
  // matches close with the bar, and the focus is left where it was.
  auto* list = new QLineEdit(&window());
  // Stands for any other widget that has the focus. Closing the bar with Escape moves the focus to
  // the editor, but closing it through a change of document must not.
  list->show();
  list->setFocus();
  open("d2", {"Banane", "Ananas"});
  EXPECT_FALSE(visible("find-bar"));
  EXPECT_EQ(area->mainPane()->editor()->findHighlightCount(), 0u);
  EXPECT_EQ(QApplication::focusWidget(), list);
  // Opened again, it finds in the second document with the query kept.
  table.run("search.inDocument");
  EXPECT_EQ(byKey<ui::MTextField>("find-query")->text(), "a");
  typeQuery("an");
  // "an" occurs twice in "Banane" and twice in "Ananas", where the capital counts as well, so four
  // in all.
  EXPECT_EQ(byKey<QLabel>("find-counter")->text(), "1 von 4");
  EXPECT_EQ(area->mainPane()->editor()->findHighlightCount(), 4u);
}

TEST_F(DocumentAreaTest, AnotherVaultStartsWithoutPanelsOrSecondView) {
  start(1200);
  table.run("view.toggleInspector");
  home->setSecondPlace("gone", std::nullopt);
  refresh();
  EXPECT_TRUE(area->inspectorOpen());
  // Both the open inspector and the second place belong to the vault that was open before, so
  // neither may carry over to the next one.
  fakes.openVault(fakes.directory + "/other");
  refresh();
  refresh();
  EXPECT_FALSE(area->inspectorOpen());
  EXPECT_EQ(home->secondDocumentId(), std::nullopt);
  EXPECT_FALSE(visible("second-view"));
}

// A table wider than the second view stays inside the panel and scrolls
// sideways there, to its last column.
TEST_F(DocumentAreaTest, AWideTableScrollsSidewaysInTheSecondView) {
  start(1400);
  // Builds a table of two rows and four columns by hand. Cell "c01" holds paragraph "p01", since
  // dropping the first letter leaves the row and column digits. Rows collect their cells and the
  // table collects the rows; only the paragraph and the table are roots of the document.
  std::vector<vardle::Json> blocks{paragraphBlock("d1-0", "Vorher")};
  std::vector<std::string> rows;
  for (int r = 0; r < 2; ++r) {
    std::vector<std::string> cells;
    for (int c = 0; c < 4; ++c) {
      const std::string cell = "c" + std::to_string(r) + std::to_string(c);
      blocks.push_back(paragraphBlock("p" + cell.substr(1), "Spalte " + std::to_string(c + 1)));
      blocks.push_back(vardle::testkit::blockWithRuns(cell, "table_cell", vardle::Json::object(),
                                                      vardle::Json::array(), {"p" + cell.substr(1)}));
      cells.push_back(cell);
    }
    rows.push_back("r" + std::to_string(r));
    blocks.push_back(vardle::testkit::blockWithRuns(rows.back(), "table_row", vardle::Json::object(),
                                                    vardle::Json::array(), cells));
  }
  blocks.push_back(
      vardle::testkit::blockWithRuns("t", "table", vardle::Json::object(), vardle::Json::array(), rows));
  auto state = vardle::testkit::smallDocument("d1", {"d1-0", "t"}, blocks);
  auto session = std::make_shared<state::DocumentSession>(state, std::nullopt, "Notiz",
                                                          std::make_shared<documents::DocumentEditor>(state),
                                                          "h", vardle::worker::systemClock()->wallNow());
  fakes.container->notifier(state::document_session::documentSessionsProvider).activate(session);
  refresh();
  area->secondView().show("d1");
  refresh();
  nextFrame();
  refresh();
  auto* panel = byKey("second-view");
  auto* second = byKey<vardle::editor::BlockEditorView>("second-shared-editor");
  ASSERT_NE(second, nullptr);
  // The editor need not be a direct child of the panel, so its rectangle is mapped into the panel
  // before the right edges are compared.
  const QRect inPanel(second->mapTo(panel, QPoint(0, 0)), second->size());
  EXPECT_LE(inPanel.right(), panel->rect().right()) << "the editor reaches past its panel";
  EXPECT_EQ(second->tableOffset("t"), 0.0);
  // Sideways over the table, as a trackpad or Shift and the wheel do.
  vardle::editor::RenderBlockText* cell = second->textOf("p00");
  ASSERT_NE(cell, nullptr);
  // The cell's origin is in document coordinates, so the vertical scroll is subtracted to get a
  // point in the viewport. The extra 4 px put the pointer inside the row, because only a wheel
  // over the table should scroll it.
  const QPointF over(second->viewport()->width() / 2.0,
                     cell->origin().y() + 4 - second->verticalScrollBar()->value());
  for (int i = 0; i < 20; ++i) {
    // Purely horizontal steps with no vertical part. Twenty of them ask for 2400 px, so the table
    // is expected to come to rest at its end.
    QWheelEvent wheel(over, second->viewport()->mapToGlobal(over), QPoint(-120, 0), QPoint(-120, 0),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(second->viewport(), &wheel);
  }
  refresh();
  const double content = 4 * vardle::editor::table_layout::kDefaultColumnWidth;
  // The offset plus the visible width is the right edge of what can be seen. It has to reach the
  // full width of the four columns.
  EXPECT_GE(second->tableOffset("t") + second->viewport()->width(), content)
      << "the last column stays cut off";
  // Back at the start, Tab from cell to cell brings the caret's column into view.
  second->scrollTable("t", -content);
  // Moves back by the whole content width, which is at least as far as the table was scrolled, so
  // the first column can be clicked.
  second->setFocus();
  const QPointF first(cell->origin().x() + 4, cell->origin().y() + 4 - second->verticalScrollBar()->value());
  QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, first.toPoint());
  // Three tabs go from p00 over p01 and p02 to p03, the last column of the first row.
  for (int i = 0; i < 3; ++i)
    QTest::keyClick(second, Qt::Key_Tab);
  QTest::keyClicks(second, "x");
  refresh();
  nextFrame();
  refresh();
  EXPECT_EQ(second->controller().engine().selection()->extent.blockId, "p03");
  EXPECT_GT(second->tableOffset("t"), 0.0) << "the caret's column stays cut off";
}

// The jump to a block is deferred. Right after the refresh the second editor still starts at the
// top, and it moves only when the frame's tasks run. The main editor shares the document but keeps
// its own scroll position.
TEST_F(DocumentAreaTest, SecondViewScrollsToItsBlockAfterTheFrame) {
  start(1400);
  open("d1", std::vector<std::string>(200, "Zeile"));
  area->secondView().show("d1", "d1-150");
  refresh();
  auto* second = byKey<vardle::editor::BlockEditorView>("second-shared-editor");
  EXPECT_EQ(second->firstVisibleBlockId(), "d1-0");
  nextFrame();
  EXPECT_EQ(second->firstVisibleBlockId(), "d1-150");
  EXPECT_EQ(area->mainPane()->editor()->firstVisibleBlockId(), "d1-0");
}

// A second view with a different document gets a session, a controller and a pane of its own.
// Opening it in the main view then moves it over and closes the panel.
TEST_F(DocumentAreaTest, OwnSecondViewHasItsPaneAndOpensInTheMainView) {
  std::vector<std::string> openedInMain;
  DocumentAreaHooks hooks;
  hooks.openSecondSession = ownSecondSession;
  hooks.openDocument = [&](const std::string& id, std::optional<std::string>) {
    openedInMain.push_back(id);
    // Hands the second view's document over to the main view. The hook opens no session itself, so
    // "d2" being active below comes from this call.
    area->secondView().handOverToMain();
    return device::AsyncResult<void>::completed();
  };
  start(1400, std::move(hooks));
  open("d1", {"Erstes"});
  area->secondView().show("d2");
  refresh();
  EXPECT_EQ(byKey<QLabel>("second-subtitle")->text(), "Zweite Ansicht · eigenes Dokument, bearbeitbar");
  auto* ownEditor = byKey<vardle::editor::BlockEditorView>("second-pane-editor");
  ASSERT_NE(ownEditor, nullptr);
  EXPECT_NE(&ownEditor->controller(), &area->mainPane()->editor()->controller());
  ASSERT_TRUE(visible("second-open-main"));
  click(byKey("second-open-main"));
  refresh();
  EXPECT_EQ(openedInMain, std::vector<std::string>{"d2"});
  EXPECT_EQ(home->documentSessions().active()->id(), "d2");
  EXPECT_FALSE(visible("second-view"));  // the main view shows it now: the second view closes
}

TEST_F(DocumentAreaTest, StatusOnlyRefreshesReuseTheEditor) {
  start(1200);
  open("d1", {"Eins"});
  // Kept to compare addresses: a status-only refresh must leave the very same widget in place, as
  // replacing it would lose the caret and scroll position.
  auto* editor = area->mainPane()->editor();
  refresh(home::Refresh{.reuseEditor = true});
  EXPECT_TRUE(area->editorReuse());
  EXPECT_EQ(area->mainPane()->editor(), editor);
  refresh();
  EXPECT_FALSE(area->editorReuse());
}

TEST_F(DocumentAreaTest, WidthIsStoredOnceAtTheEndOfADrag) {
  start(1200);
  int stores = 0;
  // The callback refers to a local counter, while the preferences live as long as the fixture.
  // That is why it is removed at the end of the test.
  const std::size_t watch = fakes.preferences->watch([&](const device::AppPreferences&) { ++stores; });
  auto* handle = byKey<ui::PanelResizer>("resize-list");
  const QPoint start = handle->rect().center();
  QTest::mousePress(handle, Qt::LeftButton, {}, start);
  // The handle follows the pointer, so each step is 10 px right of it.
  for (int step = 0; step < 6; ++step)
    QTest::mouseMove(handle, start + QPoint(10, 0));
  EXPECT_EQ(stores, 0);
  // Six steps of 10 px widen the list from 274 to 334. The tolerance of 1 allows for rounding of
  // the pointer position. The column follows during the drag although nothing has been stored yet.
  EXPECT_NEAR(byKey("document-list-column")->width(), 334, 1);
  QTest::mouseRelease(handle, Qt::LeftButton, {}, start);
  flush();
  EXPECT_EQ(stores, 1);
  EXPECT_NEAR(fakes.preferences->state().values().listWidth, 334, 1);
  EXPECT_NEAR(byKey("document-list-column")->width(), 334, 1);
  fakes.preferences->unwatch(watch);
}

// The inspector describes the document of the view the keyboard went into
// last: the second view's own document while its editor has the focus, the
// main one again once the main editor has it; an outline click reveals in
// the editor of that view. A shared second view shows the main session, so
// the inspector keeps describing it, revealed in the focused second editor.
TEST_F(DocumentAreaTest, TheInspectorFollowsTheFocusedView) {
  std::vector<std::string> described;
  DocumentAreaHooks hooks;
  hooks.openSecondSession = ownSecondSession;
  // Notes which document the inspector asks a body for and supplies no widget, so the last entry
  // tells what is being described.
  hooks.inspectorBody = [&](const std::string&, const std::string& documentId, QWidget*) -> QWidget* {
    described.push_back(documentId);
    return nullptr;
  };
  start(1600, std::move(hooks));
  const DocumentSessionPtr main = open("d1", {"Erstes"});
  area->secondView().show("d2");
  refresh();
  area->openInspector("details");
  refresh();
  ASSERT_FALSE(described.empty());
  EXPECT_EQ(described.back(), "d1");
  EXPECT_EQ(area->inspectedSession(), main);

  auto* ownEditor = byKey<vardle::editor::BlockEditorView>("second-pane-editor");
  // No refresh follows, only a flush. The checks below therefore show that the change of focus is
  // enough by itself.
  ownEditor->setFocus(Qt::MouseFocusReason);
  flush();
  const DocumentSessionPtr second = home->documentSessions().second();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(area->inspectedSession(), second);
  EXPECT_EQ(described.back(), "d2") << "the focus change alone re-presents the inspector";
  EXPECT_EQ(area->editorShowing(second), ownEditor);
  EXPECT_EQ(area->editorShowing(main), area->mainPane()->editor());
  refresh();
  EXPECT_EQ(described.back(), "d2") << "and a later refresh keeps it";

  area->mainPane()->editor()->setFocus(Qt::MouseFocusReason);
  flush();
  EXPECT_EQ(area->inspectedSession(), main);
  EXPECT_EQ(described.back(), "d1");

  // The shared form: the main session in both views.
  area->secondView().show("d1");
  refresh();
  ASSERT_EQ(area->secondView().form(), SecondForm::shared);
  nextFrame();
  auto* sharedEditor = byKey<vardle::editor::BlockEditorView>("second-shared-editor");
  sharedEditor->setFocus(Qt::MouseFocusReason);
  flush();
  // Here the inspected session and the editor part ways: the session is still the main one, but
  // revealing goes to the second editor because it had the focus last.
  EXPECT_EQ(area->inspectedSession(), main);
  EXPECT_EQ(area->editorShowing(main), sharedEditor);
  // The local pointer keeps the dropped session alive, so it can still be asked about after the
  // second view let go of it.
  EXPECT_EQ(area->editorShowing(second), nullptr) << "a dropped session shows nowhere";

  // The shared editor was the last one focused. Once the view is closed, that memory must not lead
  // an outline click to it, so the main editor answers again.
  area->secondView().close();
  refresh();
  EXPECT_EQ(area->editorShowing(main), area->mainPane()->editor()) << "a closed second view reveals nothing";
}

}  // namespace
}  // namespace qavro::document_area
