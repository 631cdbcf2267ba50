/*
 * Drives a DocumentPane inside a test window and checks what users see and what the session
 * stores. The fixture puts the pane into a home screen built on fakes, replaces dialogs and
 * pickers by prepared answers, and records commands, errors and edits in members that the tests
 * compare. A test usually builds a session, shows it with open(), sends keys or calls pane
 * methods, turns the event loop and then looks at widgets, document or records. Services are
 * copied and replaced before the first open(), because the pane is created there and reused
 * afterwards. TaskInlineTest extends the fixture with the answers for task edits, and two plain
 * parts test the body start and the default keys.
 */
#include "desktop_document_pane/document_pane.h"

#include "desktop_editor_integration/editor_host.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <set>

#include "desktop_document_pane/editor_commands.h"
#include "desktop_document_pane/new_document.h"
#include "desktop_document_pane/offset_dialog.h"
#include "desktop_document_pane/task_dialogs.h"
#include "desktop_document_pane/task_pill_line.h"
#include "desktop_documents/document_editor.h"
#include "desktop_documents/task_field_commands.h"
#include "desktop_editor_integration/after_edit_hooks.h"
#include "desktop_editor_integration/editor_host.h"
#include "desktop_editor_integration/link_targets.h"
#include "desktop_home/home_fakes.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/help_content.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui_testing/harness.h"
#include "pane_test_support.h"
#include "vardle_editor_core/block_commands.h"
#include "vardle_editor_core/errors.h"
#include "vardle_editor_core/task_commands.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::pane {
namespace {

using namespace std::chrono;
using vardle::Json;
using vardle::JsonObject;
using vardle::editor::BlockEditorView;
using vardle::editor::EditorDocument;

// The window frame of the tests: it hands every rebuild of the home screen
// to the pane as the document area would.
class PaneFrame final : public home::WindowFrame {
 public:
  explicit PaneFrame(std::shared_ptr<home::WindowFrame> inner) : inner_(std::move(inner)) {}
  void build(home::HomeScreen& home, const Panes& panes) override { inner_->build(home, panes); }
  // The inner frame goes first, so the home screen is up to date when the pane follows.
  // reuseEditor is passed on unchanged: it tells the pane whether a status change may leave the
  // editor as it is.
  void refresh(home::HomeScreen& home, const home::Refresh& refresh) override {
    inner_->refresh(home, refresh);
    if (pane && session)
      pane->update({.session = session, .compact = compact, .reuseEditor = refresh.reuseEditor});
  }
  // Set by open(). Until then a refresh stops at the inner frame.
  DocumentPane* pane = nullptr;
  state::DocumentSessionPtr session;
  bool compact = false;

 private:
  std::shared_ptr<home::WindowFrame> inner_;
};

// The members the services write to are plain and public to the tests, and the lambdas read them
// at call time, so a test can change an answer between two steps.
class DocumentPaneTest : public ui::testing::UiTest {
 protected:
  DocumentPaneTest() {
    home::HomeDependencies deps = fakes.dependencies();
    // The frame wraps the one from the fakes and has to take its place before the dependencies are
    // moved into the home screen.
    frame = std::make_shared<PaneFrame>(deps.frame);
    deps.frame = frame;
    home = new home::HomeScreen(std::move(deps), &window());
    auto* layout = new QVBoxLayout(&window());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
    auto services = std::make_shared<PaneServices>();
    services->timers = &timers;
    services->editorHost = makeHost();
    services->run = [this](const std::string& id) { commands.push_back(id); };
    services->markDirty = [this](const home::ActingSession&) { ++dirtied; };
    services->error = [this](const std::string& message) { errors.push_back(message); };
    // Records what was offered and then answers at once with chosenOffset, or keeps the callback
    // when a test wants the question to stay open.
    services->chooseOffset = [this](QWidget*, const std::string& zone, std::vector<std::string> labels,
                                    std::function<void(std::optional<int>)> done) {
      offered = labels;
      offeredZone = zone;
      if (holdOffset) return void(heldOffset = std::move(done));
      done(chosenOffset);
    };
    services->slashCommands = [this](const home::ActingSession&) {
      return std::vector<SlashItem>{
          {"document.exportPdf", "Als PDF sichern", "", {"export"}, [this] { commands.push_back("pdf"); }},
      };
    };
    services->openWebLink = [this](const std::string& address) { commands.push_back("open " + address); };
    // The clock stands still at 09:00 UTC, which is 11:00 in Berlin, on the day summer time begins
    // there. Tests of gaps, "today" and reminder times count on this date.
    services->clock = std::make_shared<vardle::worker::ManualClock>(
        vardle::worker::Instant(sys_days(2026y / March / 29) + hours(9)));
    services->available = [this](const std::string& id) { return availableCommands.count(id) > 0; };
    services->systemZone = [this] { return deviceZone; };
    // Answers before it returns, so a test sets pickedDate first. An unset pickedDate plays a
    // dismissed picker; the recorded start dates show how often and with what it was opened.
    services->pickDate = [this](QWidget*, std::optional<QDate> initial,
                                std::function<void(std::optional<QDate>)> done) {
      pickerOpenedWith.push_back(initial);
      done(pickedDate);
    };
    // Stored as pointer to const: a test that needs other services copies the struct, changes the
    // copy and assigns it here before open().
    paneServices = services;
    // The window's after-edit hooks on the shown pane's editor.
    auto shownEditor = [this](const home::ActingSession&) -> documents::DocumentEditor* {
      return pane && pane->session() ? documents::editorOf(*pane->session()) : nullptr;
    };
    // Built before the after-edit hooks, which keep a reference to it. The sources are asked for
    // at each use, so a test can set triggerSources after construction.
    expansion = std::make_unique<editor_integration::AliasExpansion>(
        editor_integration::AliasExpansionSources{.vaultSources = [this] { return triggerSources; },
                                                  .aliasesAsLinks = [] { return false; },
                                                  .editorOf = shownEditor});
    // Deferred work runs when the event loop turns, not within the edit. That is why tests flush
    // after typing before they look at a converted block or an open menu.
    afterEdit = std::make_unique<editor_integration::AfterEditHooks>(
        editor_integration::AfterEditSources{
            .editorOf = shownEditor,
            .later = [this](std::function<void()> work) { QTimer::singleShot(0, home, std::move(work)); },
            .preferences =
                [this] {
                  return editor_integration::AfterEditPreferences{.typingShortcuts = typingShortcuts};
                },
            .openMenu =
                [this](const home::ActingSession&, const std::string& blockId, std::int64_t start,
                       editor_integration::InlineMenuKind kind) {
                  const InlineMenu menu =
                      kind == editor_integration::InlineMenuKind::links    ? InlineMenu::links
                      : kind == editor_integration::InlineMenuKind::people ? InlineMenu::people
                                                                           : InlineMenu::commands;
                  return pane && pane->openInlineMenu(blockId, start, menu);
                },
        },
        *expansion);
  }
  // The order matters. The hooks refer to the expansion and to the pane, so they go first. The
  // pane is a child widget inside the home screen: deleting the home screen first would delete the
  // pane with it, and the second delete would hit freed memory.
  ~DocumentPaneTest() override {
    afterEdit.reset();
    delete pane;
    delete home;
  }

  // Date, zone and ids are fixed, so two runs of a test produce the same document state.
  state::DocumentSessionPtr session(const NewDocumentRequest& request) {
    return sessionOf(
        newDocumentState(request, "Europe/Berlin", device::Instant(sys_days(2026y / March / 29)), ids));
  }
  // A note whose root blocks are the given (id, task status) pairs: an
  // empty status makes a paragraph holding the id as its text. With
  // `allFields` a task carries every task field, as the editor writes them.
  state::DocumentSessionPtr noteWith(const std::vector<std::pair<std::string, std::string>>& blocks,
                                     bool allFields = false) {
    // Starts from a regular new document and swaps its blocks, so everything else in the state is
    // what the application itself would write.
    Json state = newDocumentState({}, "Europe/Berlin", device::Instant(sys_days(2026y / March / 29)), ids);
    JsonObject byId;
    vardle::JsonArray roots;
    for (const auto& [id, status] : blocks) {
      JsonObject attrs;
      if (!status.empty() && allFields) {
        JsonObject fields = vardle::editor::newTaskFields();
        fields.set("status", Json(status));
        attrs.set("task", Json(std::move(fields)));
      } else if (!status.empty()) {
        attrs.set("task", Json(JsonObject{{"status", Json(status)}}));
      }
      vardle::JsonArray runs;
      runs.push_back(
          Json(JsonObject{{"kind", Json("text")}, {"text", Json(id)}, {"marks", Json(JsonObject{})}}));
      byId.set(id, Json(JsonObject{{"id", Json(id)},
                                   {"type", Json(status.empty() ? "paragraph" : "task")},
                                   {"attrs", Json(std::move(attrs))},
                                   {"runs", Json(std::move(runs))},
                                   {"children", Json(vardle::JsonArray{})}}));
      roots.push_back(Json(id));
    }
    // Both objects are copies. The changed data has to be set back into the root, or the replaced
    // blocks would be lost.
    JsonObject root = state.asObject();
    JsonObject data = root.get("data").asObject();
    data.set("rootBlockIds", Json(std::move(roots)));
    data.set("blocksById", Json(std::move(byId)));
    root.set("data", Json(std::move(data)));
    return sessionOf(Json(std::move(root)));
  }
  state::DocumentSessionPtr sessionOf(const Json& state) {
    auto editor = std::make_shared<documents::DocumentEditor>(state);
    // The after-edit hook of the window: every transaction marks the session
    // dirty through a status-only rebuild.
    editor->engine().addListener([this, raw = editor.get()](const vardle::editor::TransactionPtr& edit) {
      afterEdit->afterEdit(*raw, home::ActingSession::mainView(), edit);
      ++dirtied;
      home->setStatus("Änderungen offen", true);
    });
    // A draft exists just for documents with a meeting; the pane's meeting tests read and change
    // it through draftMeeting.
    const Json& data = state["data"];
    std::optional<Json> meeting;
    if (!data["meeting"].isNull()) meeting = data["meeting"];
    return std::make_shared<state::DocumentSession>(state, meeting, data["title"].asString(), editor,
                                                    std::nullopt, vardle::worker::systemClock()->wallNow());
  }

  // The first call creates the pane; every later one shows another session, or the same one in
  // another layout, in that same pane. A reference from an earlier call therefore stays valid, and
  // a test can check what a switch of documents leaves behind.
  DocumentPane& open(state::DocumentSessionPtr shown, bool compact = false, bool second = false) {
    if (!pane) {
      pane = new DocumentPane(*home, paneServices, {}, home->panes().document);
      home->panes().document->layout()->addWidget(pane);
    }
    // The frame learns about the session before the window is shown, so that a rebuild started by
    // the home screen updates the pane with this session and not with the previous one.
    frame->pane = pane;
    frame->session = shown;
    frame->compact = compact;
    pane->update({.session = shown, .compact = compact, .second = second});
    showWindow();
    flush();
    return *pane;
  }
  // Types into the shown editor key by key, the event loop turning between
  // the keys as it does between a user's key presses.
  void typeKeys(const char* keys) {
    for (const char* key = keys; *key; ++key) {
      // Each char becomes one QChar, so the text must be plain ASCII; an umlaut in UTF-8 would
      // arrive as two wrong characters.
      QTest::keyClicks(pane->editor(), QString(QChar(*key)));
      flush();
    }
  }
  // The editor's context menu as the menu key opens it at (40, 20).
  ui::MMenuRoute* openContextMenu(DocumentPane& pane) {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(40, 20),
                            pane.editor()->mapToGlobal(QPoint(40, 20)));
    QApplication::sendEvent(pane.editor(), &event);
    flush();
    return window().findChild<ui::MMenuRoute*>();
  }

  // Turns the loop three times, since work done in one turn can queue more work for the next, such
  // as a rebuild after a deferred edit.
  void refreshes() {
    for (int i = 0; i < 3; ++i)
      flush();
  }
  // The caret at the end of the first block, the focus in the editor.
  void caretAtEnd() {
    auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
    const std::string first = editor->document().rootBlockIds().front();
    // Offsets count UTF-16 units, as text() is a UTF-16 string: after "Text " the caret is at 5.
    editor->controller().select(vardle::editor::DocSelection::collapsed(
        {first, static_cast<std::int64_t>(editor->document().block(first).text().size())}));
    pane->editor()->setFocus();
    flush();
  }
  std::u16string firstText() {
    auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
    return editor->document().block(editor->document().rootBlockIds().front()).text();
  }

  // The window's editor host over this fixture: the main view is the shown
  // pane's session; references and web links are recorded.
  std::shared_ptr<editor_integration::EditorHost> makeHost(editor_integration::EditorServices services = {}) {
    editor_integration::EditorHostSources sources;
    sources.resolve = [this](const home::ActingSession& acting) -> state::DocumentSessionPtr {
      // A bound acting session belongs to a particular view and resolves itself. The unbound one
      // means the main view, for which the shown pane's session is returned.
      if (acting.bound()) return acting.resolve(state::DocumentSessions());
      return pane ? pane->session() : nullptr;
    };
    sources.error = [this](const std::string& message) { errors.push_back(message); };
    sources.openReference = [this](const std::string& id) { commands.push_back("reference " + id); };
    sources.openWebLink = [this](const std::string& address) { commands.push_back("open " + address); };
    sources.taskField = [this](const home::ActingSession&, const std::string& blockId,
                               vardle::editor::TaskField field) {
      if (pane) pane->taskField(blockId, field);
    };
    sources.serves = [this](const std::string& id) { return servedCommands.count(id) > 0; };
    return std::make_shared<editor_integration::EditorHost>(std::move(sources), std::move(services));
  }

  home::HomeFakes fakes;
  std::shared_ptr<PaneFrame> frame;
  home::HomeScreen* home = nullptr;
  vardle::editor::QtEditorTimers timers;
  vardle::editor::EditorStyle style =
      vardle::editor::EditorStyle::standard({}, vardle::editor::Brightness::light, false);
  // Read once, when open() creates the pane. Replacing it later has no effect on that pane.
  std::shared_ptr<const PaneServices> paneServices;
  std::function<std::string()> ids = test::countingIds();
  DocumentPane* pane = nullptr;
  std::vector<std::string> commands, errors, offered;
  // The index into the offered labels, 0 for the first. Unset means the question was dismissed.
  std::optional<int> chosenOffset;
  std::string offeredZone;
  // The question stays open until the test answers `heldOffset`.
  bool holdOffset = false;
  std::function<void(std::optional<int>)> heldOffset;
  // Counts transactions and the pane's own calls to markDirty, such as title changes, so a test
  // can prove that an action edited nothing.
  int dirtied = 0;
  bool typingShortcuts = true;
  editor_integration::SharedVaultTriggerSources triggerSources;
  std::unique_ptr<editor_integration::AliasExpansion> expansion;
  std::unique_ptr<editor_integration::AfterEditHooks> afterEdit;
  // The commands the window reports as available, which decides what the context menu offers. It
  // is separate from servedCommands, which decides who handles a key.
  std::set<std::string> availableCommands;
  std::set<std::string> servedCommands;  // by the window's command table, for the key map
  // The device's zone as the services report it. Tests change it to show which edits depend on it.
  std::optional<std::string> deviceZone = "Europe/Berlin";
  std::optional<QDate> pickedDate;
  std::vector<std::optional<QDate>> pickerOpenedWith;
};

// Neighbouring closed tasks form one run, named after its first task. In this note t1 and t2 are
// one run, t4 is alone between the open t3 and the paragraph p2, and t5 and t6 are the third, so
// eight rows become six.
TEST_F(DocumentPaneTest, ClosedTasksFoldIntoChipsInTheEditorAndAChipShowsItsRun) {
  DocumentPane& shown = open(noteWith({{"p1", ""},
                                       {"t1", "done"},
                                       {"t2", "cancelled"},
                                       {"t3", "todo"},
                                       {"t4", "done"},
                                       {"p2", ""},
                                       {"t5", "cancelled"},
                                       {"t6", "cancelled"}}));
  BlockEditorView* editor = shown.editor();
  ASSERT_NE(editor, nullptr);
  const auto all = editor->rowKeys();
  // Checked with ASSERT, because the later comparison against all would mean little if rows were
  // missing from the start.
  ASSERT_EQ(all.size(), 8u);
  // The actions menu's entry runs "view.toggleDoneTasks" on the pane.
  shown.chooseAction("collapseDone");
  refreshes();
  EXPECT_TRUE(shown.folding().on());
  const auto run = [](const std::string& id) { return BlockEditorView::hiddenRunKey(id); };
  EXPECT_EQ(editor->rowKeys(), (std::vector<std::string>{"p1", run("t1"), "t3", run("t4"), "p2", run("t5")}));
  // The three runs cover the three wordings: mixed, one done task in the singular, and cancelled
  // tasks alone.
  struct Chip {
    std::string first;
    std::string label;
  };
  for (const Chip& chip : std::vector<Chip>{{"t1", "2 erledigte oder abgebrochene Aufgaben"},
                                            {"t4", "1 erledigte Aufgabe"},
                                            {"t5", "2 abgebrochene Aufgaben"}}) {
    auto* widget = byKey(QString::fromStdString("done-task-run-" + chip.first));
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->accessibleName().toStdString(), chip.label + ", eingeklappt. Einblenden");
  }
  // The chip stands between the rows around it.
  QWidget* chip = byKey("done-task-run-t1");
  // The row's rectangle is in document coordinates, so the scroll offset is subtracted before it
  // is compared with the chip's geometry.
  const auto rowTop = [&](const std::string& id) {
    return editor->registry().row(id)->globalRect().top() - editor->verticalScrollBar()->value();
  };
  EXPECT_GT(chip->geometry().top(), rowTop("p1"));
  EXPECT_LT(chip->geometry().bottom(), rowTop("t3"));
  // A click shows that run only; folding stays on.
  QTest::mouseClick(chip, Qt::LeftButton, Qt::NoModifier, chip->rect().center());
  refreshes();
  EXPECT_EQ(editor->rowKeys(),
            (std::vector<std::string>{"p1", "t1", "t2", "t3", run("t4"), "p2", run("t5")}));
  EXPECT_TRUE(shown.folding().on());
  EXPECT_TRUE(window().findChildren<QWidget*>("done-task-run-t1").isEmpty());
  // Switching folding off shows every task again; nothing was edited.
  const int dirtiedBefore = dirtied;
  shown.toggleDoneTasks();
  refreshes();
  EXPECT_EQ(editor->rowKeys(), all);
  EXPECT_EQ(dirtied, dirtiedBefore);
}

// Tells two counters apart: editorBuilds rises whenever the pane goes through its editor part,
// editorWidgets just when a new editor widget is made. Typing must raise neither, or the caret and
// the input state would be at risk at every key.
TEST_F(DocumentPaneTest, TypingIsAStatusOnlyRefreshThatNeverRebuildsTheEditor) {
  DocumentPane& shown = open(session({}));
  ASSERT_NE(shown.editor(), nullptr);
  refreshes();
  EXPECT_TRUE(byKey("editor-placeholder")->isVisible());
  const int builds = shown.editorBuilds();
  caretAtEnd();
  for (const char* keys : {"Hallo", " ", "Welt"}) {
    QTest::keyClicks(shown.editor(), keys);
    refreshes();
  }
  EXPECT_EQ(firstText(), u"Hallo Welt");
  EXPECT_FALSE(byKey("editor-placeholder")->isVisible());
  // "Hallo Welt" has ten characters and every typed one is at least one transaction.
  EXPECT_GE(dirtied, 10);
  EXPECT_EQ(shown.editorBuilds(), builds);
  EXPECT_EQ(shown.editorWidgets(), 1);
  // A full rebuild refreshes the header and the editor's settings only.
  home->setState();
  refreshes();
  EXPECT_EQ(shown.editorBuilds(), builds + 1);
  EXPECT_EQ(shown.editorWidgets(), 1);
  // Another session gets an editor of its own.
  open(session({.meeting = true}));
  // The count is of widgets made, not of widgets alive: the second session brings it from 1 to 2.
  EXPECT_EQ(shown.editorWidgets(), 2);
}

// Follows one menu through filtering, Enter, Tab and Escape. The menu has to take these keys
// before the editor does: Enter would otherwise split the block and Tab would indent it.
TEST_F(DocumentPaneTest, TheSlashMenuOpensFiltersAndEnterAppliesWithoutALineBreak) {
  DocumentPane& shown = open(session({.paragraphs = std::vector<std::string>{"Text "}}));
  caretAtEnd();
  typeKeys("/");
  ASSERT_TRUE(shown.slashMenu()->isOpen());
  EXPECT_TRUE(byKey("slash-menu")->isVisible());
  EXPECT_NE(byKey("slash-item-block.heading2"), nullptr);
  EXPECT_NE(byKey("slash-item-document.exportPdf"), nullptr);
  // The first entry shows whole at the top of the list; the list scrolls
  // with a thin bar of the menu's own, without a grey groove.
  {
    // Looks into the popup itself, since the layout of the list cannot be seen from the pane's
    // interface.
    auto* scroll = byKey("slash-menu")->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    // The first entry is mapped into the viewport; a negative y would mean that it is cut off at
    // the top.
    QWidget* first = scroll->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).front();
    EXPECT_GE(first->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 0);
    EXPECT_LE(scroll->verticalScrollBar()->width(), 8);
    const QImage image = grabWindow();
    const QRect bar(scroll->verticalScrollBar()->mapTo(&window(), QPoint(0, 0)),
                    scroll->verticalScrollBar()->size());
    // Scrolled to the top, the handle is at the top: the bar's bottom shows
    // the card, as the list beside it does.
    const QColor groove = image.pixelColor(bar.center().x(), bar.bottom() - 2);
    const QColor card = image.pixelColor(bar.left() - 4, bar.bottom() - 2);
    EXPECT_LE(std::abs(groove.lightness() - card.lightness()), 6)
        << "a grey groove beside the list: " << groove.name().toStdString() << " against "
        << card.name().toStdString();
  }
  // "zit" narrows the list to the quote entry. After Enter the typed "/zit" is gone from the text
  // and the block has become a quote.
  QTest::keyClicks(shown.editor(), "zit");
  EXPECT_EQ(shown.slashMenu()->shown().size(), 1u);
  QTest::keyClick(shown.editor(), Qt::Key_Return);
  EXPECT_FALSE(shown.slashMenu()->isOpen());
  EXPECT_FALSE(byKey("slash-menu")->isVisible());
  EXPECT_EQ(firstText(), u"Text ");
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  EXPECT_EQ(editor->document().rootBlockIds().size(), 1u);  // no line break went in
  EXPECT_EQ(editor->document().block(editor->document().rootBlockIds().front()).type(), "quote");
  // A command of the list runs its action; Tab chooses like Enter.
  typeKeys("/pdf");
  QTest::keyClick(shown.editor(), Qt::Key_Tab);
  // The action comes from the slashCommands service and runs through its own callback, so "pdf" is
  // recorded and not a command id.
  EXPECT_EQ(commands, std::vector<std::string>{"pdf"});
  EXPECT_EQ(firstText(), u"Text ");
  // Escape closes; with no menu open Enter splits as usual.
  typeKeys("/");
  QTest::keyClick(shown.editor(), Qt::Key_Escape);
  EXPECT_FALSE(shown.slashMenu()->isOpen());
  // With the menu closed by Escape the "/" stays as ordinary text, and Return belongs to the
  // editor again: one block becomes two.
  QTest::keyClick(shown.editor(), Qt::Key_Return);
  EXPECT_EQ(editor->document().rootBlockIds().size(), 2u);
}

// In an empty note the first "/" hides the examples above the editor; the
// menu opens right under the caret all the same.
TEST_F(DocumentPaneTest, TheSlashMenuOfAnEmptyNoteOpensUnderTheCaret) {
  // Needs the additional turns of the loop: hiding the examples moves the editor upwards, and the
  // menu's place must be that of the caret after the move.
  DocumentPane& shown = open(session({}));
  caretAtEnd();
  typeKeys("/");
  refreshes();
  ASSERT_TRUE(shown.slashMenu()->isOpen());
  const std::optional<QRectF> caret = shown.editor()->caretRect();
  ASSERT_TRUE(caret.has_value());
  // The caret rectangle is in content coordinates. Subtracting the scroll value and mapping from
  // the viewport gives the point in the window, where the menu's position is measured as well.
  const QPoint bottom = shown.editor()->viewport()->mapTo(
      &window(),
      QPoint(int(caret->left()), int(caret->bottom()) - shown.editor()->verticalScrollBar()->value()));
  const int menuTop = byKey("slash-menu")->mapTo(&window(), QPoint(0, 0)).y();
  EXPECT_GE(menuTop, bottom.y());
  // Twelve pixels allow a small gap but would not hide a menu that stayed at the place the caret
  // had before.
  EXPECT_LE(menuTop, bottom.y() + 12);
}

// Typed key by key into an empty note, a prefix turns the block into its
// type right after the edit; with the preference off the text stays.
TEST_F(DocumentPaneTest, TypedPrefixesTurnTheBlockIntoTheirType) {
  struct Case {
    bool on;
    std::string typed;
    std::string type;
    std::u16string text;
  };
  // Each row names the preference, the keys typed, and the type and text expected afterwards. The
  // prefix itself disappears from the text: "## Titel" becomes a heading with "Titel", and the
  // three backticks leave an empty code block. A hyphen in the middle of a line is no prefix.
  for (const Case& example : {
           Case{true, "- Punkt", "bullet_item", u"Punkt"},
           Case{true, "1. Eins", "numbered_item", u"Eins"},
           Case{true, "## Titel", "heading", u"Titel"},
           Case{true, "[ ] Tun", "task", u"Tun"},
           Case{true, "> Zitat", "quote", u"Zitat"},
           Case{true, "```", "code", u""},
           Case{true, "Text - kein Punkt", "paragraph", u"Text - kein Punkt"},
           Case{false, "- Punkt", "paragraph", u"- Punkt"},
       }) {
    typingShortcuts = example.on;
    // A new session for every row, so that no block type is carried over from the one before.
    DocumentPane& shown = open(session({}));
    caretAtEnd();
    for (const char key : example.typed) {
      QTest::keyClicks(shown.editor(), QString(QChar(key)));
      flush();
    }
    auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
    const auto& block = editor->document().block(editor->document().rootBlockIds().front());
    EXPECT_EQ(block.type(), example.type) << example.typed;
    EXPECT_EQ(block.text(), example.text) << example.typed;
  }
}

// Input-method text goes through the same hooks as typed keys, and none of
// them acts on text that is still being composed.
TEST_F(DocumentPaneTest, TheHooksWaitForComposedTextToBeCommitted) {
  // Asks for the editor at each call, as every section below opens a session of its own.
  auto editorOfShown = [this] { return dynamic_cast<documents::DocumentEditor*>(&frame->session->editor()); };
  auto firstBlock = [&]() -> const vardle::editor::Block& {
    return editorOfShown()->document().block(editorOfShown()->document().rootBlockIds().front());
  };
  // Sends what an input method sends: preedit text that is still being composed, committed text,
  // or both. Two empty strings end a composition without a commit, which the tests use before
  // committing for real.
  auto compose = [this](const QString& preedit, const QString& commit) {
    QInputMethodEvent event(preedit, {});
    if (!commit.isEmpty()) event.setCommitString(commit);
    QApplication::sendEvent(pane->editor(), &event);
    flush();
  };
  {
    // "/" while composing opens no menu; committed alone, it does.
    DocumentPane& shown = open(session({}));
    caretAtEnd();
    compose("/", "");
    EXPECT_FALSE(shown.slashMenu()->isOpen());
    compose("", "");
    compose("", "/");
    EXPECT_TRUE(shown.slashMenu()->isOpen());
  }
  {
    // A composed space after "-" makes the bullet item once it is committed.
    open(session({}));
    caretAtEnd();
    typeKeys("-");
    compose(" ", "");
    // The composed space is not yet part of the input, so "- " does not count as a prefix. After
    // the commit the same characters do.
    EXPECT_EQ(firstBlock().type(), "paragraph");
    compose("", " ");
    EXPECT_EQ(firstBlock().type(), "bullet_item");
    EXPECT_EQ(firstBlock().text(), u"");
  }
  {
    // A delimiter expands the abbreviation when committed, never in preedit.
    const Json expansionMap =
        Json::object({{"trigger", "abk"}, {"enabled", true}, {"insertAsReference", false}});
    const Json scope = Json::object({{"projectIds", Json::array({})}, {"topicIds", Json::array({})}});
    const Json term = Json::object(
        {{"id", "t-abk"},
         {"kind", "term"},
         {"deletedAt", Json()},
         {"data",
          Json::object(
              {{"name", "Abkürzung"},
               {"scope", scope},
               {"aliases", Json::array({Json::object({{"text", "Abk"}, {"expansion", expansionMap}})})}})},
         {"extensions", Json::object()}});
    triggerSources = std::make_shared<const editor_integration::VaultTriggerSources>(
        editor_integration::VaultTriggerSources{
            1, std::make_shared<const typing::TermTriggerSources>(
                   typing::TermTriggerSources{typing::term_expansion::termTriggerSourceOf(term)})});
    open(session({}));
    caretAtEnd();
    typeKeys("abk");
    compose(",", "");
    // The block's text already contains the composed comma, so the hook cannot tell from the text
    // alone that typing is finished; here it must leave "abk" as it is. The committed comma then
    // expands the word and stays behind it.
    EXPECT_EQ(firstBlock().text(), u"abk,");
    compose("", "");
    compose("", ",");
    EXPECT_EQ(firstBlock().text(), u"Abkürzung,");
    triggerSources = nullptr;
  }
}

// The same session is shown three ways. The compact layout adds the button for the document list,
// and the second view drops the one for the links inspector.
TEST_F(DocumentPaneTest, TheToolbarFollowsTheViewAndTheActionsRunTheirCommands) {
  DocumentPane& shown = open(session({}));
  EXPECT_EQ(window().findChildren<QWidget*>("document-list-toggle").size(), 0);
  EXPECT_EQ(window().findChildren<QWidget*>("links-inspector-toggle").size(), 1);
  EXPECT_NE(byKey("document-actions"), nullptr);
  EXPECT_NE(byKey("document-assign"), nullptr);
  open(frame->session, true);
  refreshes();
  EXPECT_EQ(window().findChildren<QWidget*>("document-list-toggle").size(), 1);
  open(frame->session, true, true);
  refreshes();
  EXPECT_EQ(window().findChildren<QWidget*>("links-inspector-toggle").size(), 0);
  // Five values map to their commands. A value without a branch of its own, here "unknown", ends
  // at document.trash, so a new menu value needs its branch in chooseAction before it is offered.
  for (const char* value : {"pdf", "share", "markdown", "word", "history", "unknown"})
    shown.chooseAction(value);
  EXPECT_EQ(commands,
            (std::vector<std::string>{"document.exportPdf", "document.share", "document.exportMarkdown",
                                      "document.exportWord", "document.history", "document.trash"}));
  shown.chooseAction("collapseDone");
  EXPECT_TRUE(shown.folding().on());
  // Still six: folding is done by the pane itself and does not reach the window's commands.
  EXPECT_EQ(commands.size(), 6u);
}

// focusTitle(true) selects the whole title, so the first key replaces "Neue Notiz". Each of the
// four letters of "Plan" marks the session dirty once, and Return adds nothing to that.
TEST_F(DocumentPaneTest, TheTitleChangesTheSessionAndEnterMovesIntoTheBody) {
  DocumentPane& shown = open(session({}));
  shown.focusTitle(true);
  auto* title = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->selectedText(), "Neue Notiz");
  QTest::keyClicks(title, "Plan");
  EXPECT_EQ(shown.session()->title, "Plan");
  EXPECT_EQ(dirtied, 4);
  QTest::keyClick(title, Qt::Key_Return);
  EXPECT_EQ(QApplication::focusWidget(), shown.editor());
}

// Enter, Tab and Down from the title put the caret at the start of the body;
// what is typed next is the body's text, also in a note without any block.
TEST_F(DocumentPaneTest, TypingAfterTheTitleWritesTheBody) {
  const struct {
    const char* name;
    Qt::Key key;
    bool blocks;
  } cases[] = {{"Enter", Qt::Key_Return, true},
               {"Tab", Qt::Key_Tab, true},
               {"Down", Qt::Key_Down, true},
               {"Enter without blocks", Qt::Key_Return, false},
               {"Down without blocks", Qt::Key_Down, false}};
  for (const auto& given : cases) {
    SCOPED_TRACE(given.name);
    // noteWith({}) gives a note with no block at all. There the pane has to create one before the
    // caret can stand in the body, and firstText() would have nothing to read if it did not.
    DocumentPane& shown = open(given.blocks ? session({}) : noteWith({}));
    shown.focusTitle(true);
    auto* title = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(title, nullptr);
    QTest::keyClicks(title, "Plan");
    QTest::keyClick(title, given.key);
    ASSERT_EQ(QApplication::focusWidget(), shown.editor());
    QTest::keyClicks(shown.editor(), "Text");
    flush();
    EXPECT_EQ(shown.session()->title, "Plan");
    EXPECT_EQ(firstText(), u"Text");
  }
}

// Runs one meeting through the two days on which Berlin changes its clocks, and through setting
// and removing its end. Stored times are UTC, so the expected values show which offset was used.
TEST_F(DocumentPaneTest, MeetingTimesInAGapAreRefusedAndARepeatedHourAsks) {
  DocumentPane& shown = open(session({.meeting = true}));
  EXPECT_NE(byKey("meeting-header"), nullptr);
  EXPECT_NE(byKey("meeting-date"), nullptr);
  EXPECT_NE(byKey("meeting-add-start"), nullptr);
  // 29 March 2026: 02:30 does not exist in Berlin.
  shown.setMeetingStartTime(2, 30);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Diese Uhrzeit existiert in Europe/Berlin nicht. Bitte eine andere wählen."});
  // The refused time leaves the meeting as a date without a time.
  EXPECT_EQ((*shown.session()->draftMeeting)["when"]["kind"].asString(), "date");
  shown.setMeetingStartTime(10, 0);
  // At 10:00 summer time already applies, UTC+2, which gives 08:00 UTC.
  EXPECT_EQ((*shown.session()->draftMeeting)["when"]["startsAt"].asString(), "2026-03-29T08:00:00.000Z");
  EXPECT_NE(byKey("meeting-add-end"), nullptr);
  // The end: after "Ende ergänzen" the date shows the start's day; an end
  // date alone stores nothing; the time then stores both.
  shown.addEnd();
  EXPECT_NE(byKey("meeting-end-time"), nullptr);
  // The end date is held in the pane as pending, because an end without a time has no instant to
  // store. The time set next combines with it: 30 March 09:00 in Berlin is 07:00 UTC.
  shown.setMeetingEndDate(2026y / March / 30);
  EXPECT_TRUE((*shown.session()->draftMeeting)["when"]["endsAt"].isNull());
  shown.setMeetingEndTime(9, 0);
  EXPECT_EQ((*shown.session()->draftMeeting)["when"]["endsAt"].asString(), "2026-03-30T07:00:00.000Z");
  EXPECT_FALSE(shown.pendingEndDate());
  EXPECT_NE(byKey("meeting-remove-end"), nullptr);
  shown.removeMeetingEnd();
  EXPECT_TRUE((*shown.session()->draftMeeting)["when"]["endsAt"].isNull());
  EXPECT_NE(byKey("meeting-add-end"), nullptr);
  // 25 October 2026 02:30 happens twice: the user picks the second offset.
  shown.changeMeetingDate(2026y / October / 25);
  shown.setMeetingStartTime(2, 30);
  EXPECT_EQ(offered, (std::vector<std::string>{"UTC+02:00", "UTC+01:00"}));
  EXPECT_EQ((*shown.session()->draftMeeting)["when"]["startsAt"].asString(), "2026-10-25T09:00:00.000Z");
  chosenOffset = 1;
  shown.setMeetingStartTime(2, 30);
  // The second offset is UTC+1, so 02:30 becomes 01:30 UTC. The first, UTC+2, would have given
  // 00:30.
  EXPECT_EQ((*shown.session()->draftMeeting)["when"]["startsAt"].asString(), "2026-10-25T01:30:00.000Z");
  EXPECT_EQ(offeredZone, "Europe/Berlin");
}

// Asks the same question three times and answers it with Return, with a click and with Escape. The
// answers are the index of the offset, and none for Escape; the later offset is the default
// button.
TEST_F(DocumentPaneTest, TheRepeatedHourDialogNamesTheZoneAndEnterTakesTheLaterOffset) {
  showWindow();
  std::vector<std::optional<int>> answers;
  const auto ask = [&] {
    chooseRepeatedTimeOffset(&window(), "Europe/Berlin", {"UTC+02:00", "UTC+01:00"},
                             [&](std::optional<int> chosen) { answers.push_back(chosen); });
    settle();
  };
  ask();
  ASSERT_NE(byKey("repeated-time-dialog"), nullptr);
  EXPECT_EQ(byKey<ui::MButton>("offset-earlier")->label(), "Früher · UTC+02:00");
  EXPECT_EQ(byKey<ui::MButton>("offset-later")->label(), "Später · UTC+01:00");
  // The sentence is looked for in all labels of the window, so the test depends on its wording and
  // not on the dialog's structure.
  bool named = false;
  for (const QLabel* label : window().findChildren<QLabel*>())
    named = named || label->text().contains("in Europe/Berlin zweimal");
  EXPECT_TRUE(named);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  settle();
  ask();
  QTest::mouseClick(byKey<QAbstractButton>("offset-earlier"), Qt::LeftButton);
  settle();
  ask();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(answers, (std::vector<std::optional<int>>{1, 0, std::nullopt}));
}

// The answer to the offset question arrives later and must find the draft it was asked for.
// Comparing by content would not do, since two meetings can hold equal drafts; the test makes
// exactly that case.
TEST_F(DocumentPaneTest, AChosenOffsetLandsOnlyInTheDraftItWasAskedFor) {
  // Two meetings whose drafts are equal maps, each its own object.
  const state::DocumentSessionPtr first = session({.meeting = true});
  const state::DocumentSessionPtr second = session({.meeting = true});
  open(second).changeMeetingDate(2026y / October / 25);
  DocumentPane& shown = open(first);
  shown.changeMeetingDate(2026y / October / 25);
  // Equal in value but separate objects. Without both checks the test could pass for the wrong
  // reason.
  ASSERT_EQ(*first->draftMeeting, *second->draftMeeting);
  ASSERT_FALSE(first->draftMeeting->sameRep(*second->draftMeeting));
  const Json secondBefore = *second->draftMeeting;

  // The question is asked for the first meeting; the pane shows the second
  // when the answer comes.
  holdOffset = true;
  shown.setMeetingStartTime(2, 30);
  ASSERT_TRUE(heldOffset);
  open(second);
  // The callback is taken out before it is called, so heldOffset is empty again and the next
  // ASSERT_TRUE proves that a new question was asked.
  std::exchange(heldOffset, {})(1);
  EXPECT_EQ(*second->draftMeeting, secondBefore);
  // The late answer reaches neither meeting: the second is unchanged, and the first still has a
  // date without a time.
  EXPECT_EQ((*first->draftMeeting)["when"]["kind"].asString(), "date");

  // A changed draft of the same meeting drops the answer too.
  open(first);
  shown.setMeetingStartTime(2, 30);
  ASSERT_TRUE(heldOffset);
  // The edit replaces the draft, so the held answer belongs to a state that no longer exists,
  // although the meeting on screen is the same.
  shown.changeMeetingField("location", "Raum 4");
  std::exchange(heldOffset, {})(1);
  EXPECT_EQ((*first->draftMeeting)["when"]["kind"].asString(), "date");

  // Answered for the draft still shown, it lands.
  shown.setMeetingStartTime(2, 30);
  std::exchange(heldOffset, {})(1);
  EXPECT_EQ((*first->draftMeeting)["when"]["startsAt"].asString(), "2026-10-25T01:30:00.000Z");
}

// Both fields hold an address, but a button to open it appears only for the https one. The buttons
// are part of the header, so a rebuild is needed before they are counted.
TEST_F(DocumentPaneTest, MeetingLinksOpenOnlyThroughTheWebLinkCheck) {
  DocumentPane& shown = open(session({.meeting = true}));
  shown.changeMeetingField("url", "javascript:alert(1)");
  shown.changeMeetingField("location", "https://meet.example.org/raum");
  home->setState();
  refreshes();
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-url-open").size(), 0);
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-location-open").size(), 1);
}

// The flag is set before the first open(), so the pane is read-only from its first build. Besides
// disabling controls the pane must refuse direct calls, since commands can reach its methods
// without any button.
TEST_F(DocumentPaneTest, WhileTheVaultFilesBlockWritesNothingChangesTheDocument) {
  fakes.lifecycle->filesBlockWrites = true;
  DocumentPane& shown = open(session({.meeting = true}));
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  EXPECT_TRUE(editor->engine().readOnly());
  EXPECT_TRUE(byKey<QLineEdit>("document-title")->isReadOnly());
  EXPECT_FALSE(byKey("document-assign")->isEnabled());
  EXPECT_FALSE(byKey("meeting-add-start")->isEnabled());
  EXPECT_FALSE(byKey("editor-placeholder")->isVisible());
  const Json before = *shown.session()->draftMeeting;
  shown.setMeetingStartTime(10, 0);
  shown.changeMeetingField("location", "Raum 4");
  EXPECT_EQ(*shown.session()->draftMeeting, before);
  // Refused changes do not mark the session dirty either, or a save of nothing would be pending.
  EXPECT_EQ(dirtied, 0);
  fakes.lifecycle->filesBlockWrites = false;
  // Lifting the block is noticed at the next rebuild, which has to switch the same editor back to
  // writable.
  home->setState();
  refreshes();
  EXPECT_FALSE(editor->engine().readOnly());
  EXPECT_TRUE(byKey("document-assign")->isEnabled());
}

// The open menu belongs to a block of the first document. If it survived the switch, choosing an
// entry would edit a block that the new document does not have.
TEST_F(DocumentPaneTest, AnotherSessionDropsAnOpenMenuWithoutTouchingTheNewEditor) {
  DocumentPane& shown = open(session({}));
  caretAtEnd();
  typeKeys("/");
  ASSERT_TRUE(shown.slashMenu()->isOpen());
  const state::DocumentSessionPtr next = session({.paragraphs = std::vector<std::string>{"Anderes"}});
  open(next);
  EXPECT_FALSE(shown.slashMenu()->isOpen());
  EXPECT_FALSE(byKey("slash-menu")->isVisible());
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&next->editor());
  EXPECT_EQ(editor->document().block(editor->document().rootBlockIds().front()).text(), u"Anderes");
  // Whether the meeting details are open is remembered by the pane. Showing a note leaves it open;
  // showing a document as the second view folds it.
  EXPECT_EQ(shown.meetingDetailsOpen(), true);
  // The second view's pane starts with the meeting details folded.
  open(session({.meeting = true}), true, true);
  EXPECT_FALSE(shown.meetingDetailsOpen());
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 0);
}

// The factories record what they are given: the session, whether the acting session is bound to
// it, and the parent widget. Unbound means the main view, whose commands follow whatever it shows;
// the second view needs a bound one so that its toolbar edits its own document.
TEST_F(DocumentPaneTest, TheFormatBarShowsInTheMainViewAndTheToolbarInBothBoundToTheirPane) {
  struct Built {
    state::DocumentSessionPtr session;
    bool bound;
    QWidget* area;
  };
  std::vector<Built> bars;
  std::vector<Built> toolbars;
  auto services = std::make_shared<PaneServices>(*paneServices);
  // Both vectors are captured by reference and are locals of the test. They are filled when the
  // pane builds its editor part, within open().
  services->formatBar = [&bars](const state::DocumentSessionPtr& session, const home::ActingSession& acting,
                                QWidget* parent) {
    bars.push_back({session, acting.bound(), parent});
    auto* bar = new QWidget(parent);
    bar->setObjectName("test-format-bar");
    bar->setFixedHeight(40);
    return bar;
  };
  services->selectionToolbar = [&toolbars](const state::DocumentSessionPtr& session,
                                           const home::ActingSession& acting,
                                           vardle::editor::BlockEditorView* editor, QWidget* area) {
    EXPECT_NE(editor, nullptr);
    toolbars.push_back({session, acting.bound(), area});
    auto* toolbar = new QWidget(area);
    toolbar->setObjectName("test-selection-toolbar");
    return toolbar;
  };
  paneServices = services;
  const state::DocumentSessionPtr first = session({});
  DocumentPane& shown = open(first);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].session, first);
  EXPECT_FALSE(bars[0].bound);
  ASSERT_EQ(toolbars.size(), 1u);
  EXPECT_FALSE(toolbars[0].bound);
  // The toolbar floats over the whole pane; the bar sits above the editor.
  EXPECT_EQ(toolbars[0].area, &shown);
  EXPECT_NE(byKey("test-format-bar"), nullptr);
  EXPECT_LT(byKey("test-format-bar")->mapTo(&shown, QPoint(0, 0)).y(),
            shown.editor()->mapTo(&shown, QPoint(0, 0)).y());

  // The second view: no format bar, a toolbar bound to its session; the
  // first document's bars went with its editor.
  const state::DocumentSessionPtr second = session({.paragraphs = std::vector<std::string>{"Zweite"}});
  open(second, false, true);
  EXPECT_EQ(bars.size(), 1u);
  ASSERT_EQ(toolbars.size(), 2u);
  EXPECT_EQ(toolbars[1].session, second);
  EXPECT_TRUE(toolbars[1].bound);
  // The widgets are counted as well as the calls: the first document's bar and toolbar must be
  // deleted, not just left hidden behind the new ones.
  EXPECT_TRUE(window().findChildren<QWidget*>("test-format-bar").isEmpty());
  EXPECT_EQ(window().findChildren<QWidget*>("test-selection-toolbar").size(), 1);
}

// Goes from typing "[[" to a reference run in the document and on to opening it. The menu gets its
// entries from a small vault that is filtered by the same linkMatches the application uses.
TEST_F(DocumentPaneTest, TheLinkMenuInsertsAReferenceThatOpensFromTheCaret) {
  auto services = std::make_shared<PaneServices>(*paneServices);
  services->linkMatches = [this](const std::string& query, bool peopleOnly, const std::string& openId) {
    std::vector<editor_integration::LinkTargetEntry> sorted;
    for (const auto& [id, kind, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"d-plan", "document", "Plan"},
             {frame->session->id(), "document", "Plantafel"},
             {"t-x", "topic", "Planung"},
             {"p-ada", "person", "Ada Plank"}})
      if (!peopleOnly || kind == "person")
        sorted.push_back({editor_integration::foldLinkName(std::string_view(name)), name, id, kind});
    std::vector<LinkTarget> shown;
    for (const auto& entry : editor_integration::linkMatches(sorted, query, openId))
      shown.push_back({entry.id, entry.kind, entry.name});
    return shown;
  };
  paneServices = services;
  DocumentPane& shown = open(session({.paragraphs = std::vector<std::string>{"Siehe "}}));
  caretAtEnd();
  typeKeys("[[pla");
  ASSERT_TRUE(shown.slashMenu()->isOpen());
  EXPECT_EQ(shown.slashMenu()->kind(), InlineMenu::links);
  std::vector<std::string> ids;
  for (const SlashItem& item : shown.slashMenu()->shown())
    ids.push_back(item.id);
  // "Plantafel" also matches "pla", but it is the open document and is not offered as a target of
  // its own links. "link.more" follows the matches.
  EXPECT_EQ(ids, (std::vector<std::string>{"link.d-plan", "link.t-x", "link.p-ada", "link.more"}));
  EXPECT_NE(byKey("slash-item-link.d-plan"), nullptr);
  QTest::keyClick(shown.editor(), Qt::Key_Return);
  EXPECT_FALSE(shown.slashMenu()->isOpen());
  // The typed "[[pla" is replaced, not completed: the block now has a text run "Siehe " and a
  // reference run that shows "Plan".
  EXPECT_EQ(firstText(), u"Siehe Plan");
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  const auto& runs = editor->document().block(editor->document().rootBlockIds().front()).runs();
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs[1]->kind(), vardle::editor::RunKind::reference);
  const Json& reference = static_cast<const vardle::editor::ReferenceRun&>(*runs[1]).json();
  EXPECT_EQ(reference["targetId"].asString(), "d-plan");
  EXPECT_EQ(reference["targetKind"].asString(), "document");
  // The caret stands right after the reference: Ctrl+Shift+Return opens it.
  QTest::keyClick(shown.editor(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(commands, std::vector<std::string>{"reference d-plan"});
  // Still one block, so the key opened the reference and did not fall through to the editor's
  // Return.
  EXPECT_EQ(editor->document().rootBlockIds().size(), 1u);
  // "@" offers people only.
  typeKeys(" @ad");
  ASSERT_TRUE(shown.slashMenu()->isOpen());
  // One entry: of the four names only "Ada Plank" belongs to a person, and no "link.more" is added
  // here.
  ASSERT_EQ(shown.slashMenu()->shown().size(), 1u);
  EXPECT_EQ(shown.slashMenu()->shown().front().id, "link.p-ada");
}

// Each entry of headerLines is a factory that is asked again whenever the header is built. It may
// return a widget, which then takes its place in the order of the list, or null for no line.
TEST_F(DocumentPaneTest, TheHeaderLinesStandBetweenTheToolbarAndTheTitleAndFollowEveryRebuild) {
  auto services = std::make_shared<PaneServices>(*paneServices);
  int built = 0;
  bool second = true;
  services->headerLines = {
      [&built](const state::DocumentSessionPtr& session, const home::ActingSession&, QWidget* parent) {
        ++built;
        auto* line = new QLabel(QString::fromStdString("first " + session->title), parent);
        line->setObjectName("header-line-first");
        return line;
      },
      [&second](const state::DocumentSessionPtr&, const home::ActingSession&, QWidget* parent) -> QWidget* {
        if (!second) return nullptr;
        auto* line = new QLabel("second", parent);
        line->setObjectName("header-line-second");
        return line;
      }};
  paneServices = services;
  DocumentPane& shown = open(session({}));
  auto* first = byKey<QLabel>("header-line-first");
  ASSERT_NE(first, nullptr);
  auto* lower = byKey<QLabel>("header-line-second");
  ASSERT_NE(lower, nullptr);
  // Heights are compared in window coordinates, because the widgets have different parents.
  const auto top = [](QWidget* widget) { return widget->mapTo(widget->window(), QPoint()).y(); };
  EXPECT_LT(top(byKey("document-toolbar")), top(first));
  EXPECT_LT(top(first), top(lower)) << "in the list's order";
  EXPECT_LT(top(lower), top(byKey("document-title")));
  const int before = built;
  // The factory captured this flag by reference, so the next build gets null from it. The line
  // from the earlier build must then be gone and not be kept.
  second = false;
  shown.update({.session = frame->session});
  flush();
  EXPECT_EQ(built, before + 1) << "built again with the header";
  EXPECT_EQ(window().findChild<QWidget*>("header-line-second"), nullptr) << "a line that gives none is gone";
  EXPECT_EQ(window().findChildren<QWidget*>("header-line-first").size(), 1);
}

// The test clock is moved by hand. Six seconds bring the second example, the button the third; a
// click on the button thus works alongside the timer.
TEST_F(DocumentPaneTest, AnEmptyNoteShowsExamplesThatMoveOnEverySixSeconds) {
  auto services = std::make_shared<PaneServices>(*paneServices);
  services->showHelp = [this] { commands.push_back("help"); };
  paneServices = services;
  DocumentPane& shown = open(session({}));
  auto* examples = byKey<ui::EmptyNoteExamples>("empty-note-examples");
  ASSERT_NE(examples, nullptr);
  EXPECT_TRUE(examples->isVisible());
  EXPECT_EQ(examples->index(), 0);
  advance(seconds(6));
  EXPECT_EQ(examples->index(), 1);
  click(byKey("empty-note-next-example"));
  EXPECT_EQ(examples->index(), 2);
  click(byKey("empty-note-help"));
  EXPECT_EQ(commands, std::vector<std::string>{"help"});
  caretAtEnd();
  QTest::keyClicks(shown.editor(), "x");
  // Typing a character hides the examples, and the timer must stop with them: twelve more seconds
  // would otherwise be two more steps.
  EXPECT_FALSE(examples->isVisible());
  advance(seconds(12));
  EXPECT_EQ(examples->index(), 2);  // a note with text keeps its example still
}

// Thirteen seconds would be enough for two changes of the example, so an index of 0 shows that the
// timer does not run at all. The fold is checked right after the click, without moving the clock.
TEST_F(DocumentPaneTest, UnderReducedMotionTheExamplesStayAndTheMeetingDetailsFoldAtOnce) {
  useAppearance({.reducedMotion = true});
  open(session({}));
  auto* examples = byKey<ui::EmptyNoteExamples>("empty-note-examples");
  advance(seconds(13));
  EXPECT_EQ(examples->index(), 0);
  open(session({.meeting = true}));
  ASSERT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 1);
  click(byKey("meeting-details-toggle"));
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 0);
  // A read-only vault shows no examples.
  fakes.lifecycle->filesBlockWrites = true;
  // A new session is shown and then rebuilt, so that the placeholder would have had every chance
  // to appear.
  open(session({}));
  home->setState();
  refreshes();
  EXPECT_FALSE(byKey("empty-note-examples")->isVisible());
}

// Each motion starts on a fresh clock: the tests' animation driver counts
// from the clock's origin.
TEST_F(DocumentPaneTest, TheMeetingDetailsFoldOverTheirMotion) {
  open(session({.meeting = true}));
  QWidget* slot = byKey("meeting-slot");
  const int full = slot->height();
  ASSERT_GT(full, 0);
  click(byKey("meeting-details-toggle"));
  // 80 milliseconds are somewhere in the middle of the motion, 200 more are past its end. In the
  // middle the height is limited to a value between nothing and the full height.
  advance(milliseconds(80));
  EXPECT_GT(slot->maximumHeight(), 0);
  EXPECT_LT(slot->maximumHeight(), full);
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 1);  // still shown while folding
  advance(milliseconds(200));
  flush();
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 0);
  // The limit has to be lifted after the motion, or the slot could not grow when the details are
  // opened again.
  EXPECT_EQ(slot->maximumHeight(), QWIDGETSIZE_MAX);
}

// The counterpart of folding: the header must exist from the start of the motion, as its size hint
// gives the height the slot grows to. At the end the slot has that height without a limit.
TEST_F(DocumentPaneTest, TheMeetingDetailsUnfoldOverTheirMotion) {
  open(session({.meeting = true}), true, true);  // the second view starts folded
  QWidget* slot = byKey("meeting-slot");
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 0);
  click(byKey("meeting-details-toggle"));
  EXPECT_EQ(window().findChildren<QWidget*>("meeting-header").size(), 1);
  const int full = byKey("meeting-header")->sizeHint().height();
  advance(milliseconds(80));
  EXPECT_GT(slot->maximumHeight(), 0);
  EXPECT_LT(slot->maximumHeight(), full);
  advance(milliseconds(200));
  EXPECT_EQ(slot->maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_EQ(slot->height(), full);
}

// Adding the same person twice is ignored without a message, while an id that the people service
// does not list is refused with one. Nothing else is reported, which the comparison of the whole
// error list shows.
TEST_F(DocumentPaneTest, ThePickerAddsLivePeopleOnceAndTheHeaderRemovesThem) {
  auto services = std::make_shared<PaneServices>(*paneServices);
  services->people = [] { return std::vector<PersonChoice>{{"p1", "Ada", ""}, {"p2", "Bob", "CTO"}}; };
  services->personName = [](const std::string& id) { return id == "p1" ? "Ada" : "Bob"; };
  paneServices = services;
  DocumentPane& shown = open(session({.meeting = true}));
  auto participants = [&] {
    std::vector<std::string> ids;
    for (const Json& id : (*shown.session()->draftMeeting)["participantIds"].asArray())
      ids.push_back(id.asString());
    return ids;
  };
  shown.addMeetingParticipant("p1");
  shown.addMeetingParticipant("p1");
  shown.addMeetingParticipant("gone");
  EXPECT_EQ(participants(), std::vector<std::string>{"p1"});
  EXPECT_EQ(errors, std::vector<std::string>{"Person ist nicht mehr verfügbar."});
  flush();
  click(byKey("meeting-add-participant"));
  auto* picker = window().findChild<ui::MMenuRoute*>();
  ASSERT_NE(picker, nullptr);
  // Closing the route with a value is what choosing that entry does, and spares the test the
  // search for the row on screen.
  picker->close(QVariant(QString("p2")));
  settle();
  EXPECT_EQ(participants(), (std::vector<std::string>{"p1", "p2"}));
  flush();
  // The participant's chip is its own remove button; p2 stays.
  click(byKey("meeting-participant-p1"));
  EXPECT_EQ(participants(), std::vector<std::string>{"p2"});
}

// Blocks are numbered from b1 in the order given. An empty or blank paragraph right after the
// heading is where writing goes on; if that paragraph already has text, the caret goes to the
// heading itself. Blocks without text, such as dividers and images, are skipped, and a document
// made of them alone has no start.
TEST(BodyStartAfterTitle, FindsWhereWritingContinues) {
  const auto document = [](std::vector<std::pair<std::string, std::string>> blocks) {
    vardle::JsonArray roots;
    JsonObject byId;
    int n = 0;
    for (const auto& [type, text] : blocks) {
      const std::string id = "b" + std::to_string(++n);
      roots.push_back(Json(id));
      JsonObject attrs;
      if (type == "heading") attrs.set("level", Json(2));
      vardle::JsonArray runs;
      // A block without text gets no run at all, which is different from a run holding an empty
      // string.
      if (!text.empty())
        runs.push_back(
            Json(JsonObject{{"kind", Json("text")}, {"text", Json(text)}, {"marks", Json(JsonObject{})}}));
      byId.set(id, Json(JsonObject{{"id", Json(id)},
                                   {"type", Json(type)},
                                   {"attrs", Json(std::move(attrs))},
                                   {"runs", Json(std::move(runs))},
                                   {"children", Json(vardle::JsonArray{})}}));
    }
    return EditorDocument::fromStateData(
        Json(JsonObject{{"rootBlockIds", Json(roots)}, {"blocksById", Json(byId)}}));
  };
  EXPECT_EQ(bodyStartAfterTitle(document({{"heading", "Titel"}, {"paragraph", " "}})), "b2");
  EXPECT_EQ(bodyStartAfterTitle(document({{"heading", "Titel"}, {"paragraph", "Text"}})), "b1");
  EXPECT_EQ(bodyStartAfterTitle(document({{"divider", ""}, {"image", ""}})), std::nullopt);
  EXPECT_EQ(bodyStartAfterTitle(document({{"divider", ""}, {"heading", "Nur"}})), "b2");
}

// The menu the pane shows: its item values in order, dividers as "-".
std::vector<std::string> menuValues(ui::MMenuRoute& route) {
  std::vector<std::string> values;
  for (const ui::MMenuEntry& entry : route.panel()->entries()) {
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry))
      values.push_back(item->value.toString().toStdString());
    else
      values.push_back("-");
  }
  return values;
}

TEST_F(DocumentPaneTest, ATableFromTheSlashMenuGrowsThroughTheContextMenuAndTheCommandList) {
  DocumentPane& shown = open(session({.paragraphs = std::vector<std::string>{"Text "}}));
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  const EditorDocument& document = editor->document();
  // Rows and columns of the table around the caret, the columns counted in the first row. {0, 0}
  // means that the caret is in no table, so the helper also proves that the caret stayed inside
  // after an edit.
  auto grid = [&]() -> std::pair<std::size_t, std::size_t> {
    const auto table = document.tableOf(editor->engine().selection()->extent.blockId);
    if (!table) return {0, 0};
    const auto& rows = document.block(*table).children();
    return {rows.size(), document.block(rows.front()).children().size()};
  };
  caretAtEnd();
  typeKeys("/tabelle");
  ASSERT_EQ(shown.slashMenu()->shown().size(), 1u);
  QTest::keyClick(shown.editor(), Qt::Key_Return);
  // A new table has two rows and two columns and the caret inside it. The paragraph before it
  // keeps its text without the typed "/tabelle".
  EXPECT_EQ(grid(), std::make_pair(std::size_t{2}, std::size_t{2}));
  EXPECT_EQ(firstText(), u"Text ");
  EXPECT_TRUE(shown.editor()->hasFocus());

  // The context menu inside the table: the window serves copying only.
  availableCommands = {"edit.copy"};
  auto openMenu = [&] { return openContextMenu(shown); };
  ui::MMenuRoute* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuValues(*menu),
            (std::vector<std::string>{"edit.copy", "-", "table.rowAbove", "table.rowBelow",
                                      "table.columnLeft", "table.columnRight", "-", "table.deleteRow",
                                      "table.deleteColumn", "table.delete"}));
  // Index 2, because the copy entry and a divider stand before it.
  const auto* rowAbove = std::get_if<ui::MMenuItem>(&menu->panel()->entries()[2]);
  EXPECT_EQ(rowAbove->label, "Zeile oberhalb einfügen");
  menu->close(QVariant(QString("table.columnRight")));
  settle();
  EXPECT_EQ(grid(), std::make_pair(std::size_t{2}, std::size_t{3}));

  // The table commands of the "/" menu come from the window's command list
  // (the wiring's catalogue entries); the pane runs them on its editor.
  EXPECT_TRUE(shown.runEditorCommand("table.rowBelow"));
  EXPECT_EQ(grid(), std::make_pair(std::size_t{3}, std::size_t{3}));

  // The window's command list reaches the same edits.
  EXPECT_TRUE(shown.runEditorCommand("table.deleteColumn"));
  EXPECT_EQ(grid(), std::make_pair(std::size_t{3}, std::size_t{2}));
  // An unknown command is refused and not passed on, so the caller can look for another handler.
  EXPECT_FALSE(shown.runEditorCommand("document.exportPdf"));

  // A command of the window runs through the command table.
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  menu->close(QVariant(QString("edit.copy")));
  settle();
  EXPECT_EQ(commands, std::vector<std::string>{"edit.copy"});

  // Outside a table the table entries are gone.
  caretAtEnd();
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // The same menu key outside the table: the dividers disappear with the groups they separated.
  EXPECT_EQ(menuValues(*menu), std::vector<std::string>{"edit.copy"});
  menu->close();
  settle();
  EXPECT_FALSE(shown.slashMenu()->isOpen());
}

// Lists the full menu with all its groups and dividers in order. Any change of the order or
// grouping shows up in this comparison.
TEST_F(DocumentPaneTest, TheContextMenuShowsThisPlatformsKeysAndOnlyCopyingWhileNothingMayBeWritten) {
  DocumentPane& shown = open(session({.paragraphs = std::vector<std::string>{"Text "}}));
  caretAtEnd();
  typeKeys("/tabelle");
  QTest::keyClick(shown.editor(), Qt::Key_Return);
  availableCommands = {"edit.cut",       "edit.copy",    "edit.paste",
                       "link.copyBlock", "block.moveUp", "block.moveDown"};
  auto openMenu = [&] { return openContextMenu(shown); };
  ui::MMenuRoute* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuValues(*menu),
            (std::vector<std::string>{"edit.cut", "edit.copy", "edit.paste", "-", "link.copyBlock", "-",
                                      "table.rowAbove", "table.rowBelow", "table.columnLeft",
                                      "table.columnRight", "-", "table.deleteRow", "table.deleteColumn",
                                      "table.delete", "-", "block.moveUp", "block.moveDown"}));
  const std::vector<QString> hints = [&] {
    // Dividers have no detail and are skipped, so the first three hints belong to cut, copy and
    // paste.
    std::vector<QString> shownHints;
    for (const auto& entry : menu->panel()->entries())
      if (const auto* item = std::get_if<ui::MMenuItem>(&entry)) shownHints.push_back(item->detail);
    return shownHints;
  }();
  ASSERT_GE(hints.size(), 3u);
  // This platform's keys in the interface language, never the other platform's glyphs.
  const QString ctrl = QString::fromStdString(l10n::tr("Strg"));
  EXPECT_EQ(hints[0], ctrl + "+X");
  EXPECT_EQ(hints[1], ctrl + "+C");
  EXPECT_EQ(hints[2], ctrl + "+V");
  for (const QString& hint : hints)
    EXPECT_FALSE(hint.contains(QChar(0x2318))) << hint.toStdString();
  menu->close();
  settle();

  // While the vault's files block writes: copying only.
  fakes.lifecycle->filesBlockWrites = true;
  home->setState();
  refreshes();
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // availableCommands still contains cutting, pasting and moving. The pane itself drops them,
  // together with the table entries, because they would write.
  EXPECT_EQ(menuValues(*menu), (std::vector<std::string>{"edit.copy", "-", "link.copyBlock"}));
  menu->close(QVariant(QString("link.copyBlock")));
  settle();
  EXPECT_EQ(commands, std::vector<std::string>{"link.copyBlock"});
}

// Covers both ways to a due date, the chip at a task and the command for the task at the caret,
// and then the inputs that must be refused.
TEST_F(DocumentPaneTest, TheDueChipAndTheCommandSetTheDueDateOfTheTaskAtTheCaret) {
  DocumentPane& shown = open(session({.paragraphs = std::vector<std::string>{"Text", "Fotos sortieren"}}));
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  const std::string paragraph = editor->document().rootBlockIds().front();
  const std::string task = editor->document().rootBlockIds().back();
  editor->controller().select(vardle::editor::DocSelection::collapsed({task, 3}));
  editor->controller().run(vardle::editor::toggleTaskBlocks);
  ASSERT_EQ(editor->document().block(task).type(), "task");
  // Reads the field from the document at each call, so it shows the state after the latest edit.
  auto due = [&] { return vardle::editor::taskOf(editor->document(), task)->get("due"); };

  // The caret elsewhere: the chip's field selects the task first.
  editor->controller().select(vardle::editor::DocSelection::collapsed({paragraph, 0}));
  pickedDate = QDate(2026, 4, 2);
  shown.editor()->delegate().onTaskField(task, vardle::editor::TaskField::due, {});
  EXPECT_EQ(pickerOpenedWith, std::vector<std::optional<QDate>>{std::nullopt});
  EXPECT_EQ(due(),
            Json(JsonObject{
                {"kind", Json("date")}, {"date", Json("2026-04-02")}, {"timeZone", Json("Europe/Berlin")}}));
  // The caret was in the paragraph before. It now stands at the start of the task, which shows
  // that the chip acts on its own task and not on the one at the caret.
  EXPECT_EQ(editor->engine().selection()->extent, (vardle::editor::DocPosition{task, 0}));
  EXPECT_TRUE(errors.empty());

  // Again through the command list: the picker starts at the due date and
  // the due keeps its zone whatever the device's is now.
  deviceZone = "UTC";
  pickedDate = QDate(2026, 5, 1);
  EXPECT_TRUE(shown.runEditorCommand(kSetDueCommand));
  EXPECT_EQ(pickerOpenedWith.back(), QDate(2026, 4, 2));
  EXPECT_EQ(due()["date"].asString(), "2026-05-01");
  EXPECT_EQ(due()["timeZone"].asString(), "Europe/Berlin");

  // A dismissed picker and a year beyond 9999 change nothing; the failure
  // is reported.
  const Json before = due();
  pickedDate.reset();
  shown.runEditorCommand(kSetDueCommand);
  pickedDate = QDate(10000, 1, 1);
  shown.runEditorCommand(kSetDueCommand);
  EXPECT_EQ(due(), before);
  // One error for two attempts: dismissing the picker is no failure and must stay silent.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors.front().starts_with("Fälligkeit konnte nicht geändert werden: ")) << errors.front();
  // The edit itself refuses such a date and an empty zone.
  for (const auto& [date, zone] : std::vector<std::pair<QDate, std::string>>{
           {QDate(10000, 1, 1), "UTC"}, {QDate(0, 1, 1), "UTC"}, {QDate(2026, 1, 1), ""}}) {
    try {
      documents::AppTaskCommands::setTaskDueDate(editor->engine(), task, calendarDayOf(date), zone);
      ADD_FAILURE() << date.toString(Qt::ISODate).toStdString() << " " << zone;
    } catch (const vardle::FormatError& error) {
      EXPECT_EQ(std::string(error.what()), "Invalid task deadline");
    }
  }
  EXPECT_EQ(due(), before);

  // A task without a due in a place whose zone is unknown fails to get one.
  editor->controller().select(vardle::editor::DocSelection::collapsed({paragraph, 0}));
  // Turns the paragraph into a task without a due, so the zone has to come from the device, and
  // that one does not exist.
  editor->controller().run(vardle::editor::toggleTaskBlocks);
  deviceZone = "Mars/Olympus";
  pickedDate = QDate(2026, 6, 1);
  shown.runEditorCommand(kSetDueCommand);
  EXPECT_TRUE(vardle::editor::taskOf(editor->document(), paragraph)->get("due").isNull());
  EXPECT_EQ(errors.size(), 2u);
  // Back to a paragraph, because the last part needs a block that is no task.
  editor->controller().run(vardle::editor::toggleTaskBlocks);

  // No task at the caret: no picker.
  const std::size_t opened = pickerOpenedWith.size();
  editor->controller().select(vardle::editor::DocSelection::collapsed({paragraph, 0}));
  shown.runEditorCommand(kSetDueCommand);
  EXPECT_EQ(pickerOpenedWith.size(), opened);
}

}  // namespace
}  // namespace qavro::pane

namespace qavro::pane::key_map_tests {
namespace {

using vardle::Json;
namespace ed = vardle::editor;

// One default key of the editor, the keys pressed before it and what the
// document shows afterwards (the second of the blocks "p1" and "p2"
// selected whole, or the first with `inFirst`).
struct KeyCase {
  const char* name;
  std::vector<QKeyCombination> before;
  QKeyCombination keys;
  std::function<bool(const ed::EditorDocument&)> effect;
  bool inFirst = false;
};

bool marked(const ed::EditorDocument& document, const char* mark) {
  // Looking at the first run is enough: the whole text is selected when the key is pressed, so a
  // mark covers all of it.
  const ed::RunList& runs = document.block("p2").runs();
  return !runs.empty() && runs[0]->marks().find(mark) != nullptr;
}
std::function<bool(const ed::EditorDocument&)> hasMark(const char* mark) {
  return [mark](const ed::EditorDocument& document) { return marked(document, mark); };
}
// Without a level just the type is compared; the heading cases pass one to tell the three keys
// apart.
std::function<bool(const ed::EditorDocument&)> isType(const char* type, std::optional<int> level = {}) {
  return [type, level](const ed::EditorDocument& document) {
    const ed::Block& block = document.block("p2");
    return block.type() == type && (!level || block.attrs().get("level") == Json(*level));
  };
}

void press(QWidget* target, QKeyCombination keys) {
  QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
}

const auto ctrl = Qt::ControlModifier;
const auto shift = Qt::ShiftModifier;
const auto alt = Qt::AltModifier;

// Some keys can show an effect only after another one: a paragraph is first made a heading,
// outdenting needs an indented block, and completing needs a task. "move down" starts in the first
// block, so both moves end in the same order. Shift+Tab is written as Key_Backtab, which is how Qt
// reports it.
std::vector<KeyCase> keyCases() {
  return {
      {"bold", {}, QKeyCombination(ctrl, Qt::Key_B), hasMark("bold")},
      {"italic", {}, QKeyCombination(ctrl, Qt::Key_I), hasMark("italic")},
      {"underline", {}, QKeyCombination(ctrl, Qt::Key_U), hasMark("underline")},
      {"strike", {}, QKeyCombination(ctrl | shift, Qt::Key_S), hasMark("strike")},
      {"highlight", {}, QKeyCombination(ctrl | shift, Qt::Key_H), hasMark("highlight")},
      {"inline code", {}, QKeyCombination(ctrl, Qt::Key_E), hasMark("inline_code")},
      {"heading 1", {}, QKeyCombination(ctrl | alt, Qt::Key_1), isType("heading", 1)},
      {"heading 2", {}, QKeyCombination(ctrl | alt, Qt::Key_2), isType("heading", 2)},
      {"heading 3", {}, QKeyCombination(ctrl | alt, Qt::Key_3), isType("heading", 3)},
      {"paragraph",
       {QKeyCombination(ctrl | alt, Qt::Key_1)},
       QKeyCombination(ctrl | alt, Qt::Key_0),
       isType("paragraph")},
      {"bullet", {}, QKeyCombination(ctrl | shift, Qt::Key_8), isType("bullet_item")},
      {"numbered", {}, QKeyCombination(ctrl | shift, Qt::Key_7), isType("numbered_item")},
      {"quote", {}, QKeyCombination(ctrl | shift, Qt::Key_9), isType("quote")},
      {"code", {}, QKeyCombination(ctrl | alt, Qt::Key_C), isType("code")},
      {"task", {}, QKeyCombination(ctrl | shift, Qt::Key_K), isType("task")},
      {"move up",
       {},
       QKeyCombination(ctrl | shift, Qt::Key_Up),
       [](const ed::EditorDocument& d) {
         return d.rootBlockIds() == std::vector<std::string>{"p2", "p1"};
       }},
      {"move down",
       {},
       QKeyCombination(ctrl | shift, Qt::Key_Down),
       [](const ed::EditorDocument& d) {
         return d.rootBlockIds() == std::vector<std::string>{"p2", "p1"};
       },
       true},
      {"indent",
       {},
       QKeyCombination(Qt::Key_Tab),
       [](const ed::EditorDocument& d) {
         return d.block("p1").children() == std::vector<std::string>{"p2"};
       }},
      {"outdent",
       {QKeyCombination(Qt::Key_Tab)},
       QKeyCombination(shift, Qt::Key_Backtab),
       [](const ed::EditorDocument& d) {
         return d.rootBlockIds().size() == 2 && d.block("p1").children().empty();
       }},
      {"complete a task",
       {QKeyCombination(ctrl | shift, Qt::Key_K)},
       QKeyCombination(ctrl, Qt::Key_Return),
       [](const ed::EditorDocument& d) {
         return d.block("p2").attrs().get("task").asObject().get("status") == Json("done");
       }},
  };
}

}  // namespace
}  // namespace qavro::pane::key_map_tests

namespace qavro::pane {
namespace {

// Opens a new note for every key, so that the cases do not build on each other. No command may be
// recorded, since servedCommands is empty and the editor has to do the work itself.
TEST_F(DocumentPaneTest, EveryDefaultEditorKeyKeepsItsEffectWhileNoWindowCommandServesIt) {
  for (const key_map_tests::KeyCase& c : key_map_tests::keyCases()) {
    SCOPED_TRACE(c.name);
    DocumentPane& shown = open(noteWith({{"p1", ""}, {"p2", ""}}));
    auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
    const std::string block = c.inFirst ? "p1" : "p2";
    // A block's text is its own id, "p1" or "p2", so the offsets 0 to 2 select all of it.
    editor->setSelection(vardle::editor::DocSelection{{block, 0}, {block, 2}});
    shown.editor()->setFocus();
    for (const QKeyCombination& keys : c.before)
      key_map_tests::press(shown.editor(), keys);
    key_map_tests::press(shown.editor(), c.keys);
    EXPECT_TRUE(c.effect(editor->document()));
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(DocumentPaneTest, AnEditorKeyWhoseCommandTheWindowServesRunsThatCommand) {
  servedCommands = {"format.bold", "block.moveUp"};
  DocumentPane& shown = open(noteWith({{"p1", ""}, {"p2", ""}}));
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  editor->setSelection(vardle::editor::DocSelection{{"p2", 0}, {"p2", 2}});
  shown.editor()->setFocus();
  key_map_tests::press(shown.editor(), QKeyCombination(Qt::ControlModifier, Qt::Key_B));
  key_map_tests::press(shown.editor(), QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Up));
  key_map_tests::press(shown.editor(), QKeyCombination(Qt::ControlModifier, Qt::Key_I));
  EXPECT_EQ(commands, (std::vector<std::string>{"format.bold", "block.moveUp"}));
  EXPECT_FALSE(key_map_tests::marked(editor->document(), "bold"));
  EXPECT_TRUE(key_map_tests::marked(editor->document(), "italic"));
  EXPECT_EQ(editor->document().rootBlockIds(), (std::vector<std::string>{"p1", "p2"}));
}

// The accessory here is a plain box with one button, which is enough to see where the focus goes.
// Escape in a paragraph leaves the focus in the editor, and in a task it moves to the first
// control that can take it.
TEST_F(DocumentPaneTest, EscapeInATaskMovesTheFocusToItsControls) {
  editor_integration::EditorServices accessory;
  accessory.taskAccessory = [](const home::ActingSession&, QWidget* parent, const vardle::editor::Block&) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    auto* button = new QPushButton("Status", box);
    button->setObjectName("task-status");
    layout->addWidget(button);
    return box;
  };
  auto services = std::make_shared<PaneServices>(*paneServices);
  services->editorHost = makeHost(std::move(accessory));
  paneServices = services;
  DocumentPane& shown = open(noteWith({{"t1", "todo"}, {"p1", ""}}));
  auto* editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
  editor->setSelection(vardle::editor::DocSelection::collapsed({"p1", 0}));
  shown.editor()->setFocus();
  flush();
  QTest::keyClick(shown.editor(), Qt::Key_Escape);
  EXPECT_TRUE(shown.editor()->hasFocus()) << "a paragraph has no task controls";
  editor->setSelection(vardle::editor::DocSelection::collapsed({"t1", 0}));
  flush();
  QTest::keyClick(shown.editor(), Qt::Key_Escape);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "task-status");
}

// The colours are read from the style of the editor that is already open, so the test fails if a
// change of appearance reaches just editors opened later.
TEST_F(DocumentPaneTest, TheOpenEditorFollowsTheAppearanceAndTheLanguage) {
  DocumentPane& shown = open(noteWith({{"p1", ""}}));
  const auto bodyColour = [&] { return *shown.editor()->editorStyle().fields().body->color; };
  const vardle::editor::Color light = bodyColour();
  EXPECT_EQ(shown.editor()->editorStyle().fields().headings[0]->fontSize, 20);
  useAppearance({.dark = true});
  flush();
  const vardle::editor::Color dark = bodyColour();
  EXPECT_NE(dark, light);
  EXPECT_EQ(dark, static_cast<vardle::editor::Color>(ui::MTokens::of(shown.editor()).text().rgba()));
  useAppearance({.dark = true, .highContrast = true});
  flush();
  EXPECT_EQ(bodyColour(), 0xFFFFFFFFu);
  // Going back to the default appearance must give the first colour again, so nothing from the
  // high contrast style is left over.
  useAppearance({});
  flush();
  EXPECT_EQ(bodyColour(), light);
  EXPECT_EQ(shown.editor()->strings().imageLabel, "Bild");
  l10n::setCurrentLanguage(l10n::AppLanguage::en);
  QEvent change(QEvent::LanguageChange);
  // The event is sent to the pane by hand. The pane takes its strings from the current language
  // when it arrives, so the language has to be set first.
  QApplication::sendEvent(&shown, &change);
  EXPECT_EQ(shown.editor()->strings().imageLabel, "Image");
  // Sets the language back, which also keeps the tests that run afterwards from seeing English
  // texts.
  l10n::setCurrentLanguage(l10n::AppLanguage::de);
  QApplication::sendEvent(&shown, &change);
  EXPECT_EQ(shown.editor()->strings().imageLabel, "Bild");
}

// --- The pill line's edits

class TaskInlineTest : public DocumentPaneTest {
 protected:
  static constexpr char kAnna[] = "00000000-0000-4000-8000-0000000000aa";
  static constexpr char kBen[] = "00000000-0000-4000-8000-0000000000bb";
  TaskInlineTest() {
    auto services = std::make_shared<PaneServices>(*paneServices);
    // Lists Ben before Anna although Anna's id is the smaller one, so an order taken from this
    // list could not pass for a sorted one.
    services->people = [] {
      return std::vector<PersonChoice>{{kBen, "Ben Berg", ""}, {kAnna, "Anna Alt", ""}};
    };
    services->confirmCompleteWithChildren = [this](QWidget*, std::function<void(bool)> done) {
      // Both questions share one callback type. For the yes or no question any string stands for
      // yes and an empty optional for no.
      held = [done](std::optional<std::string> yes) { done(yes.has_value()); };
      if (!hold) held(confirm ? std::optional<std::string>("yes") : std::nullopt);
    };
    services->askSubtaskTitle = [this](QWidget*, std::function<void(std::optional<std::string>)> done) {
      held = done;
      if (!hold) held(title);
    };
    // Keeps the zone and the proposed start, which is how the test sees what the dialog would have
    // shown.
    services->askReminderInstant = [this](QWidget*, const std::string& zone, const i18n::WallClock& initial,
                                          std::function<void(std::optional<i18n::Instant>)> done) {
      reminderZone = zone;
      reminderStart = initial;
      done(reminderAt);
    };
    services->askRecurrence = [this](QWidget*, RecurrenceDialogInput input,
                                     std::function<void(std::optional<RecurrenceChoice>)> done) {
      recurrenceInput = input;
      done(recurrenceChoice);
    };
    services->allowNativeReminders = [](std::function<void(bool)> done) { done(true); };
    services->statusChangeTimed = [this](std::chrono::microseconds took) {
      EXPECT_GE(took.count(), 0);
      ++timed;
    };
    paneServices = services;
  }
  DocumentPane& openTasks() {
    // All task fields are present, as the editor writes them, so a comparison with the earlier
    // state after undo is exact.
    DocumentPane& shown = open(noteWith({{"t1", "todo"}, {"t2", "todo"}, {"p1", ""}}, true));
    editor = dynamic_cast<documents::DocumentEditor*>(&frame->session->editor());
    // t2 becomes a subtask of t1.
    editor->setSelection(vardle::editor::DocSelection::collapsed({"t2", 0}));
    // Indenting puts t2 below its upper neighbour t1, which then has one open subtask.
    editor->controller().run(vardle::editor::indent);
    return shown;
  }
  // Returns a copy, so a value kept in a test shows the task as it was at that time.
  Json task(const std::string& id = "t1") { return Json(*vardle::editor::taskOf(editor->document(), id)); }
  void undo() {
    editor->controller().run([](vardle::editor::EditorEngine& engine) { return engine.undo(); });
  }

  documents::DocumentEditor* editor = nullptr;
  bool hold = false, confirm = true;
  int timed = 0;
  std::function<void(std::optional<std::string>)> held;
  std::optional<std::string> title;
  std::optional<i18n::Instant> reminderAt;
  std::string reminderZone;
  std::optional<i18n::WallClock> reminderStart;
  std::optional<RecurrenceDialogInput> recurrenceInput;
  std::optional<RecurrenceChoice> recurrenceChoice;
};

// Uses the callbacks the pill line would use. The accessory is fetched once and its callbacks go
// on working after the task has changed under them.
TEST_F(TaskInlineTest, StatusPriorityDueAndPeopleAreOneUndoStepEach) {
  DocumentPane& shown = openTasks();
  ASSERT_EQ(editor->document().block("t1").children(), std::vector<std::string>{"t2"});
  const Json before = task();
  TaskAccessory accessory = shown.taskAccessoryFor("t1");
  EXPECT_EQ(accessory.openSubtasks, 1);
  accessory.onStatus("in_progress");
  accessory.onPriority("high");
  accessory.onDue("2026-04-02");
  accessory.onAssignees({kBen, kAnna});
  EXPECT_TRUE(errors.empty()) << errors.front();
  const Json after = task();
  EXPECT_EQ(after["status"], Json("in_progress"));
  EXPECT_EQ(after["priority"], Json("high"));
  EXPECT_EQ(after["due"],
            Json::object({{"kind", "date"}, {"date", "2026-04-02"}, {"timeZone", "Europe/Berlin"}}));
  EXPECT_EQ(after["assigneeIds"], Json::array({kAnna, kBen})) << "sorted";
  // Each status change that ran is timed once the loop turns.
  EXPECT_EQ(timed, 0);
  flush();
  EXPECT_EQ(timed, 1);
  // The same status again makes no step; four undos restore the task.
  accessory.onStatus("in_progress");
  for (int i = 0; i < 4; ++i)
    undo();
  EXPECT_EQ(task(), before);

  // Refusals: a person no longer in the vault, an unknown priority, a year
  // out of range.
  shown.setInlineTaskAssignees("t1", {"00000000-0000-4000-8000-0000000000cc"});
  shown.setInlineTaskPriority("t1", "urgent");
  shown.setInlineTaskDueDate("t1", "10000-01-01", "Europe/Berlin");
  shown.setInlineTaskDueDate("t1", "2026-04-02", "Mars/Olympus");
  shown.setInlineTaskStatus("gone", "done");
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "Person ist nicht mehr verfügbar.");
  EXPECT_EQ(errors[1].rfind("Priorität konnte nicht geändert werden: ", 0), 0u) << errors[1];
  // The full text is compared where the reason is fixed; the entries next to it check the
  // beginning only, as the rest is the text of the caught error.
  EXPECT_EQ(errors[2], "Fälligkeit konnte nicht geändert werden: Invalid task deadline");
  EXPECT_EQ(errors[3].rfind("Fälligkeit konnte nicht geändert werden: ", 0), 0u) << errors[3];
  EXPECT_EQ(errors[4], "Aufgabe ist nicht mehr in diesem Dokument vorhanden.");
  EXPECT_EQ(task(), before);
}

// Completing asks first, and a refusal changes nothing. After a yes both tasks are done in one
// step, which a single undo takes back.
TEST_F(TaskInlineTest, CompletingWithSubtasksAsksAndANewSubtaskNeedsTheSameDocument) {
  DocumentPane& shown = openTasks();
  confirm = false;
  shown.completeTaskAndChildren("t1");
  EXPECT_EQ(task()["status"], Json("todo"));
  confirm = true;
  shown.completeTaskAndChildren("t1");
  EXPECT_EQ(task()["status"], Json("done"));
  EXPECT_EQ(task("t2")["status"], Json("done"));
  undo();
  EXPECT_EQ(task()["status"], Json("todo"));
  EXPECT_EQ(task("t2")["status"], Json("todo"));

  title = "Angebot prüfen";
  shown.addInlineSubtask("t1");
  const auto children = editor->document().block("t1").children();
  ASSERT_EQ(children.size(), 2u);
  // The new task becomes the last child, after t2.
  EXPECT_EQ(editor->document().block(children.back()).text(), u"Angebot prüfen");

  // The document changes while the dialog is open: the answer does nothing.
  hold = true;
  shown.addInlineSubtask("t1");
  // The session has to be kept alive by the test: editor still points into it, while the frame and
  // the pane move on to the next one.
  const auto kept = frame->session;
  open(noteWith({{"p9", ""}}));
  // The answer names a parent in a document that is no longer shown. It is dropped without an
  // error, as the user has simply gone elsewhere.
  held(std::optional<std::string>("Zu spät"));
  EXPECT_EQ(editor->document().block("t1").children().size(), 2u);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// The proposed time is one hour after the clock, shown in the zone of the task's due: 10:00 UTC is
// 06:00 in New York, where UTC-4 applies on that day. The device's zone, Berlin, would have given
// 12:00.
TEST_F(TaskInlineTest, RemindersStartAnHourAheadInTheTasksZoneAndOnlyForOpenTasks) {
  DocumentPane& shown = openTasks();
  // The clock stands at 29 March 2026 09:00 UTC, the day Berlin moves on.
  shown.setInlineTaskDueDate("t1", "2026-03-30", "America/New_York");
  reminderAt = i18n::Instant(sys_days(2026y / March / 30) + hours(13));
  shown.addInlineTaskReminder("t1");
  EXPECT_EQ(reminderZone, "America/New_York");
  EXPECT_EQ(reminderStart, i18n::WallClock(2026y / March / 29, hours(6), minutes(0)));
  ASSERT_EQ(task()["reminders"].size(), 1u);
  EXPECT_EQ(task()["reminders"][0]["at"], Json("2026-03-30T13:00:00.000Z"));
  const std::string id = task()["reminders"][0]["id"].asString();
  // An unknown id removes nothing, as can happen when the reminder was deleted while the menu
  // stood open.
  shown.removeInlineTaskReminder("t1", "not-there");
  EXPECT_EQ(task()["reminders"].size(), 1u);
  shown.removeInlineTaskReminder("t1", id);
  EXPECT_EQ(task()["reminders"].size(), 0u);
  undo();
  EXPECT_EQ(task()["reminders"].size(), 1u);

  shown.setInlineTaskStatus("t1", "done");
  // Cleared, so that a zone left from the first dialog cannot hide a second one.
  reminderZone.clear();
  shown.addInlineTaskReminder("t1");
  EXPECT_TRUE(reminderZone.empty()) << "no dialog for a done task";
  EXPECT_EQ(errors.back(), "Erinnerungen können nur für offene Aufgaben gesetzt werden.");
}

// Checks what the dialog is given in each state: the defaults for a task without a rule, the
// stored rule for one that has it, and no dialog at all where a rule cannot be computed or would
// not fit.
TEST_F(TaskInlineTest, RecurrenceStartsStopsAndRefusesInstantDues) {
  DocumentPane& shown = openTasks();
  recurrenceChoice = RecurrenceChoice{true, "monthly", 1, "2026-01-31"};
  shown.editInlineTaskRecurrence("t1");
  ASSERT_TRUE(recurrenceInput);
  EXPECT_EQ(recurrenceInput->frequency, "weekly");
  EXPECT_EQ(recurrenceInput->interval, "1");
  EXPECT_EQ(recurrenceInput->anchor, QDate(2026, 3, 29)) << "today in the workspace zone";
  EXPECT_FALSE(recurrenceInput->canStop);
  const Json rule = task()["recurrence"];
  EXPECT_EQ(rule["frequency"], Json("monthly"));
  EXPECT_EQ(rule["enabled"], Json(true));
  EXPECT_EQ(task()["plannedDate"], Json("2026-01-31")) << "no due and no planned date: planned at the anchor";

  recurrenceInput.reset();
  // The choice carries no frequency or date. Stopping must not write these empty values over the
  // rule, so the series and its frequency are still there afterwards and the dialog starts with
  // "monthly" at the next opening.
  recurrenceChoice = RecurrenceChoice{.enabled = false};
  shown.editInlineTaskRecurrence("t1");
  ASSERT_TRUE(recurrenceInput);
  EXPECT_TRUE(recurrenceInput->canStop);
  EXPECT_EQ(recurrenceInput->frequency, "monthly");
  EXPECT_EQ(task()["recurrence"]["enabled"], Json(false));
  EXPECT_EQ(task()["recurrence"]["seriesId"], rule["seriesId"]);
  EXPECT_EQ(task()["plannedDate"], Json("2026-01-31"));

  // A rule whose occurrence has no date: said, and no dialog.
  editor->controller().run([](vardle::editor::EditorEngine& engine) {
    // Writes the fields through the engine directly, because the pane would not store such a rule.
    return vardle::editor::updateTask(engine, "t2", [](JsonObject fields) {
      fields.set("recurrence", Json::object({{"seriesId", "s"}, {"frequency", "hourly"}, {"enabled", true}}));
      return fields;
    });
  });
  recurrenceInput.reset();
  shown.editInlineTaskRecurrence("t2");
  EXPECT_FALSE(recurrenceInput);
  EXPECT_EQ(errors.back(), "Wiederholung konnte nicht gespeichert werden.");

  editor->controller().run([](vardle::editor::EditorEngine& engine) {
    return vardle::editor::updateTask(engine, "t2", [](JsonObject fields) {
      fields.set("recurrence", Json());
      fields.set("due", Json::object(
                            {{"kind", "instant"}, {"at", "2026-04-01T10:00:00.000Z"}, {"timeZone", "UTC"}}));
      return fields;
    });
  });
  // The old rule was removed in the same edit, so the refusal can come just from the due being an
  // instant.
  shown.editInlineTaskRecurrence("t2");
  EXPECT_FALSE(recurrenceInput);
  EXPECT_EQ(errors.back(), "Zeitgenaue Fälligkeiten können hier nicht kalendarisch wiederholt werden.");
}

// Connects the editor host to the pane's own accessory, so that a real pill line stands below each
// task. The row is found by the object names that the line gives its chips.
TEST_F(TaskInlineTest, ThePaneBuildsAPillLineThatFollowsItsTask) {
  auto services = std::make_shared<PaneServices>(*paneServices);
  editor_integration::EditorServices lines;
  lines.taskAccessory = [this](const home::ActingSession&, QWidget* parent,
                               const vardle::editor::Block& block) {
    return pane ? pane->taskAccessory(parent, block) : nullptr;
  };
  services->editorHost = makeHost(std::move(lines));
  paneServices = services;
  DocumentPane& shown = openTasks();
  refreshes();
  auto* status = shown.editor()->viewport()->findChild<QWidget*>("task-status-t1");
  ASSERT_NE(status, nullptr);
  // openTasks() creates tasks without a high priority, and the line has a pill for that priority
  // alone. Setting it and undoing it must bring the pill and take it away again.
  EXPECT_EQ(shown.editor()->viewport()->findChild<QWidget*>("task-priority-t1"), nullptr);
  shown.setInlineTaskPriority("t1", "high");
  refreshes();
  EXPECT_NE(shown.editor()->viewport()->findChild<QWidget*>("task-priority-t1"), nullptr);
  undo();
  refreshes();
  EXPECT_EQ(shown.editor()->viewport()->findChild<QWidget*>("task-priority-t1"), nullptr);
}

TEST_F(TaskInlineTest, TogglingCompletionAndTurningTasksIntoText) {
  DocumentPane& shown = openTasks();
  using vardle::editor::DocSelection;
  // Sets a status without the pane, so each step starts from a known state whatever the toggle did
  // before.
  auto setStatus = [&](const std::string& id, const char* status) {
    editor->controller().run([&](vardle::editor::EditorEngine& engine) {
      return vardle::editor::updateTask(engine, id, [status](JsonObject fields) {
        fields.set("status", Json(status));
        return fields;
      });
    });
  };
  setStatus("t1", "cancelled");
  editor->setSelection(DocSelection::collapsed({"t1", 1}));
  shown.toggleSelectedTaskCompletion();
  EXPECT_EQ(task()["status"], Json("todo"));
  setStatus("t1", "blocked");
  shown.toggleSelectedTaskCompletion();
  EXPECT_EQ(task()["status"], Json("done"));
  // Two selected, one done and one open: both done; then both open again.
  editor->setSelection(DocSelection{{"t1", 0}, {"t2", 1}});
  shown.toggleSelectedTaskCompletion();
  EXPECT_EQ(task("t2")["status"], Json("done"));
  EXPECT_EQ(task()["status"], Json("done"));
  shown.toggleSelectedTaskCompletion();
  EXPECT_EQ(task()["status"], Json("todo"));
  EXPECT_EQ(task("t2")["status"], Json("todo"));

  // Plain tasks become text without a question.
  editor->setSelection(DocSelection::collapsed({"t2", 0}));
  // t2 carries nothing beyond its status, so no information is lost and the change needs no
  // confirmation.
  shown.toggleSelectedTask();
  EXPECT_EQ(editor->document().block("t2").type(), "paragraph");
  // A task with a due asks first; "Abbrechen" keeps it.
  shown.setInlineTaskDueDate("t1", "2026-04-02", std::nullopt);
  editor->setSelection(DocSelection::collapsed({"t1", 0}));
  shown.toggleSelectedTask();
  settle();
  auto* question = window().findChild<QWidget*>("task-to-text-dialog");
  ASSERT_NE(question, nullptr);
  const auto texts = question->findChildren<QLabel*>();
  // Searches the labels of the dialog for the sentence that names what would be lost. Only the due
  // was set, so it must be the one thing listed.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* label) {
    return label->text().startsWith("Dabei gehen verloren: Fälligkeit.");
  }));
  click(window().findChild<QWidget*>("task-to-text-cancel"));
  settle();
  // The dialog only asks. Until it is confirmed the block remains a task, and the question has to
  // appear again at the next attempt.
  EXPECT_EQ(editor->document().block("t1").type(), "task");
  shown.toggleSelectedTask();
  settle();
  click(window().findChild<QWidget*>("task-to-text-confirm"));
  settle();
  EXPECT_EQ(editor->document().block("t1").type(), "paragraph");
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace qavro::pane
