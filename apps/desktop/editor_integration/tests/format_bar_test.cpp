/*
 * Tests the editor's two formatting surfaces, the fixed format bar and the toolbar floating over a
 * selection, along with the plain functions beneath them. A selection set on the controller leads
 * to a refresh, which reads the style and active marks from the engine. A press goes back through
 * the hooks, which here record the command and really carry out only the strike. Writability is a
 * plain flag that announces nothing, so tests change the selection when they want it noticed. The
 * toolbar fixture adds a real editor view with focus and enough paragraphs to scroll.
 */
#include "desktop_editor_integration/format_bar.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QVBoxLayout>

#include "desktop_editor_integration/block_commands.h"
#include "desktop_editor_integration/slash_commands.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/select.h"
#include "desktop_ui_testing/harness.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_editor_view.h"
#include "vardle_testkit/domain_builders.h"

namespace qavro::editor_integration {
namespace {

using vardle::Json;
using vardle::editor::Block;
using vardle::editor::DocPosition;
using vardle::editor::DocSelection;
using vardle::editor::EditorController;
using vardle::editor::EditorDocument;
using vardle::editor::EditorEngine;
namespace tk = vardle::testkit;

TEST(SelectionToolbarPlace, KeepsTheToolbarInsideTheArea) {
  struct Case {
    const char* name;
    QSize area;
    QRect selection;
    // No value means that the toolbar is not shown at all.
    std::optional<QPoint> at;
  };
  // The toolbar goes 44 px above the selection if that fits: 200 - 44 = 156. Otherwise it goes 6
  // px under it: 10 + 20 + 6 = 36. A lower place is pulled up to stay inside, as 800 + 6 becomes
  // 562 in a 600 px area. Sideways the limit is the width less 300, so 760 becomes 500, and never
  // below 0. Both edges count as in view: a bottom at 0 or a top at 600 still shows it, a top at
  // 601 does not.
  const Case cases[] = {
      {"above the selection", {800, 600}, {100, 200, 50, 20}, QPoint(100, 156)},
      {"under a selection at the top", {800, 600}, {100, 10, 50, 20}, QPoint(100, 36)},
      {"exactly room above", {800, 600}, {100, 44, 50, 20}, QPoint(100, 0)},
      {"scrolled out above", {800, 600}, {100, -40, 50, 20}, std::nullopt},
      {"bottom just in view", {800, 600}, {100, -20, 50, 20}, QPoint(100, 6)},
      {"scrolled out below", {800, 600}, {100, 601, 50, 20}, std::nullopt},
      {"top edge at the bottom", {800, 600}, {100, 600, 50, 20}, QPoint(100, 556)},
      {"near the right edge", {800, 600}, {760, 200, 30, 20}, QPoint(500, 156)},
      {"left of the area", {800, 600}, {-30, 200, 30, 20}, QPoint(0, 156)},
      {"area of 300 px", {300, 600}, {120, 200, 30, 20}, QPoint(0, 156)},
      {"narrow area", {200, 600}, {120, 200, 30, 20}, QPoint(0, 156)},
      {"taller than the area", {800, 600}, {100, -100, 50, 900}, QPoint(100, 562)},
      {"low area", {800, 30}, {100, 5, 50, 20}, QPoint(100, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selectionToolbarPlace(c.area, c.selection), c.at) << c.name;
}

TEST(FormatBarRules, TheStyleOfEachBlockType) {
  // The block lives only for this call, which is enough because blockStyleId returns the id of a
  // style and the pointer is not used afterwards.
  const auto style = [](const char* type, Json attrs = Json::object()) {
    const Block block("b", type, std::move(attrs));
    return blockStyleId(&block);
  };
  EXPECT_EQ(style("heading"), "heading1");
  EXPECT_EQ(style("heading", Json::object({{"level", 2}})), "heading2");
  EXPECT_EQ(style("heading", Json::object({{"level", 3}})), "heading3");
  EXPECT_EQ(style("task"), "todo_list");
  EXPECT_EQ(style("bullet_item"), "bulleted_list");
  EXPECT_EQ(style("numbered_item"), "numbered_list");
  EXPECT_EQ(style("quote"), "quote");
  EXPECT_EQ(style("callout"), "callout");
  EXPECT_EQ(style("code"), "code_block");
  // A level stored as text is not read as a number, so it falls back to the first level just like
  // a missing one.
  EXPECT_EQ(style("heading", Json::object({{"level", "2"}})), "heading1");
  EXPECT_EQ(style("divider"), "paragraph");
  // A block of a type this program does not know (protected) shows as text.
  EXPECT_EQ(style("x_unknown_kind"), "paragraph");
  EXPECT_EQ(style("paragraph"), "paragraph");
  EXPECT_EQ(blockStyleId(nullptr), "paragraph");
  // Every style the select offers is one the block commands set.
  for (const BlockStyleChoice& choice : blockStyleChoices())
    EXPECT_TRUE(blockTypeOf(choice.value)) << choice.value;
  // Both totals are fixed, so adding or removing a button means changing them here; the second
  // counts only the buttons that toggle a mark.
  EXPECT_EQ(formatBarButtons().size(), 15u);
  EXPECT_EQ(std::count_if(formatBarButtons().begin(), formatBarButtons().end(),
                          [](const FormatButton& button) { return button.mark; }),
            6);
}

TEST(FormatBarRules, AListedCommandRunsOnlyWhileAvailable) {
  bool available = true;
  int ran = 0;
  std::vector<std::string> told;
  // The lambdas capture by reference, so changing `available` below takes effect without
  // rebuilding the table.
  home::CommandList table{home::DesktopCommand{
      .id = "format.bold", .label = "Fett", .enabled = [&] { return available; }, .action = [&] { ++ran; }}};
  const auto tell = [&](const std::string& label) { told.push_back(label); };
  // The result says whether the id is in the table, not whether the action ran. A disabled command
  // also gives true but passes its label to `tell`; an unlisted one gives false and tells nothing.
  EXPECT_TRUE(runListedCommand(table, "format.bold", tell));
  available = false;
  EXPECT_TRUE(runListedCommand(table, "format.bold", tell));
  EXPECT_FALSE(runListedCommand(table, "image.insert", tell));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(told, std::vector<std::string>{"Fett"});
}

TEST(FormatBarRules, TheFactsOfASelectionOverTenThousandBlocks) {
  // Only the first block is a quote and every run is bold, so the style shows which end was read,
  // and bold has to hold over the whole range.
  constexpr int kCount = 10001;
  std::vector<Json> blocks;
  std::vector<std::string> roots;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = "p" + std::to_string(i);
    blocks.push_back(tk::blockWithRuns(id, i == 0 ? "quote" : "paragraph", Json::object(),
                                       Json::array({tk::textRun("fett", Json::object({{"bold", true}}))})));
    roots.push_back(id);
  }
  // The root list sets the block order, which decides which end of a backward selection comes
  // first.
  EditorEngine engine(EditorDocument::fromStateData(Json::object(
                          {{"rootBlockIds", tk::idArray(roots)}, {"blocksById", tk::blockMap(blocks)}})),
                      vardle::editor::EngineSources{.newId = tk::countingIds()});
  // Selected from the end backwards: the style is that of the first block.
  engine.select(DocSelection{DocPosition{roots.back(), 4}, DocPosition{"p0", 0}});
  FormatFacts facts = formatFactsOf(engine);
  EXPECT_EQ(facts.style, "quote");
  EXPECT_TRUE(formatButtonActive("format.bold", facts));
  EXPECT_FALSE(formatButtonActive("format.italic", facts));
  EXPECT_FALSE(formatButtonActive("format.webLink", facts));
  // Inserting a table is an action and not a property of the selected text, so its button does not
  // light up.
  EXPECT_FALSE(formatButtonActive("block.insertTable", facts));
  // No selection: a paragraph, nothing active.
  engine.select(std::nullopt);
  facts = formatFactsOf(engine);
  EXPECT_EQ(facts.style, "paragraph");
  EXPECT_FALSE(formatButtonActive("format.bold", facts));
}

// Hands out ids but never runs a callback, so nothing timed in the editor view can change the
// state in the middle of a test.
class IdleEditorTimers final : public vardle::editor::EditorTimers {
 public:
  // Counting up before returning makes the first id 1, and no two timers share one.
  TimerId startSingleShot(std::chrono::milliseconds, std::function<void()>) override { return ++next_; }
  void cancel(TimerId) override {}

 private:
  TimerId next_ = 0;
};

// Three fixed blocks come first: "a" is long enough for partial selections, "h" is a heading
// without a level and "t" is a task. The extra paragraphs follow them, so "a" stays at the top of
// the document.
Json formatDocument(int extraParagraphs) {
  std::vector<Json> blocks{
      tk::paragraphBlock("a", "Hallo Welt"),
      tk::blockWithRuns("h", "heading", Json::object(), Json::array({tk::textRun("Titel")})),
      tk::blockWithRuns("t", "task", Json::object(), Json::array({tk::textRun("Tun")}))};
  std::vector<std::string> roots{"a", "h", "t"};
  for (int i = 0; i < extraParagraphs; ++i) {
    const std::string id = "p" + std::to_string(i);
    blocks.push_back(tk::paragraphBlock(id, "Zeile " + std::to_string(i)));
    roots.push_back(id);
  }
  return Json::object({{"rootBlockIds", tk::idArray(roots)}, {"blocksById", tk::blockMap(blocks)}});
}

class FormatBarTest : public ui::testing::UiTest {
 protected:
  explicit FormatBarTest(int extraParagraphs = 0)
      : engine(EditorDocument::fromStateData(formatDocument(extraParagraphs)),
               vardle::editor::EngineSources{.newId = tk::countingIds()}),
        controller(engine) {
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
  }

  // Runs the mark commands on the editor as the window's table does.
  FormatBarHooks hooks() {
    // `writable` is read on each call, so a test can turn the document read-only after the bar was
    // built.
    return FormatBarHooks{
        .life = life,
        .writable = [this] { return writable; },
        .run =
            [this](const std::string& command) {
              ran.push_back(command);
              // Only the strike reaches the document; the other commands are just recorded. The
              // mark is toggled under the name "strikethrough" but is found in the run under
              // "strike".
              if (command == "format.strike") toggleSelectedMark(controller, "strikethrough", {});
            },
        .formatBlock = [this](const std::string& style,
                              const std::optional<DocSelection>& at) { formatted.emplace_back(style, at); }};
  }

  void selectRange(const std::string& block, std::int64_t from, std::int64_t to) {
    controller.select(DocSelection{DocPosition{block, from}, DocPosition{block, to}});
  }

  // The engine must stay declared before the controller, which is constructed from it: members are
  // built in this order and destroyed in reverse.
  EditorEngine engine;
  EditorController controller;
  std::shared_ptr<const bool> life = std::make_shared<const bool>(true);
  bool writable = true;
  std::vector<std::string> ran;
  std::vector<std::pair<std::string, std::optional<DocSelection>>> formatted;
};

TEST_F(FormatBarTest, TheBarFollowsTheSelectionAndRunsItsCommands) {
  auto* bar = new EditorFormatBar(controller, hooks(), &window());
  window().setLayout(new QVBoxLayout);
  window().layout()->addWidget(bar);
  showWindow();
  // Without a selection nothing acts.
  EXPECT_FALSE(bar->barEnabled());
  EXPECT_FALSE(byKey("block-style")->isEnabled());

  // A heading without a level shows as "Überschrift 1".
  controller.select(DocSelection::collapsed(DocPosition{"h", 2}));
  auto* style = byKey<ui::MSelect>("block-style");
  EXPECT_TRUE(bar->barEnabled());
  EXPECT_EQ(style->currentLabel(), "Überschrift 1");
  EXPECT_TRUE(style->isEnabled());
  // The key is made from the German label, so the lookup depends on the language set in the
  // constructor.
  auto* task = byKey<ui::MIconButton>("format-Aufgabe umwandeln");
  EXPECT_FALSE(task->isActive());
  controller.select(DocSelection::collapsed(DocPosition{"t", 1}));
  // The button found before the selection moved is asked again, so a refresh has to update its
  // widgets in place; replacing them would leave this pointer dangling.
  EXPECT_TRUE(task->isActive());

  // Pressing "Durchgestrichen" strikes the selection; the button then shows it.
  selectRange("a", 0, 5);
  auto* strike = byKey<ui::MIconButton>("format-Durchgestrichen");
  EXPECT_FALSE(strike->isActive());
  // The click goes through the run hook to the controller, and the change it makes refreshes the
  // bar, which is why the button is active right afterwards.
  strike->click();
  EXPECT_EQ(ran, std::vector<std::string>{"format.strike"});
  EXPECT_TRUE(strike->isActive());
  EXPECT_FALSE(byKey<ui::MIconButton>("format-Fett")->isActive());

  // Choosing a style hands over the selection the bar was built with.
  Q_EMIT style->chosen(QString("quote"));
  ASSERT_EQ(formatted.size(), 1u);
  EXPECT_EQ(formatted[0].first, "quote");
  // The selection is handed over explicitly, so the style applies to the range the bar was
  // showing.
  EXPECT_EQ(formatted[0].second, engine.selection());
  // Every insert button runs its command by id.
  byKey<ui::MIconButton>("format-Trennlinie einfügen")->click();
  byKey<ui::MIconButton>("format-Link zum Block kopieren")->click();
  EXPECT_EQ(ran, (std::vector<std::string>{"format.strike", "block.insertDivider", "link.copyBlock"}));
}

TEST_F(FormatBarTest, NothingActsWhileTheDocumentMayNotBeWritten) {
  auto* bar = new EditorFormatBar(controller, hooks(), &window());
  showWindow();
  selectRange("a", 0, 5);
  EXPECT_TRUE(bar->barEnabled());
  // A button of a bar built while writable that fires after the vault turned
  // read-only changes nothing.
  auto* bold = byKey<ui::MIconButton>("format-Fett");
  // Setting the flag refreshes nothing, so the bar still looks enabled. Each handler has to ask
  // for writability again when it fires.
  writable = false;
  // Emitting the signal directly skips the widget's own enabled check, so only the handler's check
  // can stop the command.
  Q_EMIT bold->clicked();
  Q_EMIT byKey<ui::MSelect>("block-style")->chosen(QString("quote"));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(formatted.empty());
  // Rebuilt: the style still shows, nothing can be changed or pressed.
  controller.select(DocSelection::collapsed(DocPosition{"h", 0}));
  // The new selection brought the refresh that picks up the read-only state.
  EXPECT_FALSE(bar->barEnabled());
  EXPECT_EQ(byKey<ui::MSelect>("block-style")->currentLabel(), "Überschrift 1");
  EXPECT_FALSE(byKey("block-style")->isEnabled());
  for (const FormatButton& button : formatBarButtons())
    EXPECT_FALSE(byKey(QString("format-") + QString::fromStdString(l10n::tr(button.label)))->isEnabled())
        << button.label;
  // One refresh per notification of the controller.
  const int before = bar->refreshes();
  // Compared with a count taken just before, so refreshes from earlier steps do not matter. A
  // second one here would mean that the bar is notified twice.
  controller.select(DocSelection::collapsed(DocPosition{"a", 1}));
  EXPECT_EQ(bar->refreshes(), before + 1);
}

class SelectionToolbarTest : public FormatBarTest {
 protected:
  // The 120 extra paragraphs make the document taller than the window, which the scrolling test
  // needs.
  SelectionToolbarTest() : FormatBarTest(120) {}

  void SetUp() override {
    FormatBarTest::SetUp();
    window().setLayout(new QVBoxLayout);
    // Without margins the view fills the window, so the toolbar's position can be compared
    // directly with the window's size.
    window().layout()->setContentsMargins(0, 0, 0, 0);
    view = new vardle::editor::BlockEditorView(controller, timers, style, &window());
    window().layout()->addWidget(view);
    toolbar = new SelectionToolbar(*view, hooks(), &window());
    showWindow();
    // The toolbar shows only while the editor has the focus, so without this the tests would find
    // it hidden.
    view->setFocus(Qt::OtherFocusReason);
    flush();
  }

  // The editor view reads the engine until it goes: before the fixture's members.
  void TearDown() override {
    // The toolbar was built on the view and goes first. Deleting a child also takes it out of its
    // parent, so the window does not delete either of them again.
    delete toolbar;
    delete view;
    FormatBarTest::TearDown();
  }

  bool shown() {
    // Flushes first, so the visibility read is the one after pending updates and not a state from
    // before them.
    flush();
    return toolbar->isVisible();
  }

  IdleEditorTimers timers;
  vardle::editor::EditorStyle style = vardle::editor::EditorStyle::standard(
      vardle::editor::TextStyle{}, vardle::editor::Brightness::light, false);
  vardle::editor::BlockEditorView* view = nullptr;
  SelectionToolbar* toolbar = nullptr;
};

TEST_F(SelectionToolbarTest, ShowsOverAFocusedNonEmptySelectionOnly) {
  EXPECT_FALSE(shown());
  controller.select(DocSelection::collapsed(DocPosition{"a", 2}));
  EXPECT_FALSE(shown());
  selectRange("a", 0, 5);
  ASSERT_TRUE(shown());
  EXPECT_EQ(toolbar->height(), kSelectionToolbarHeight);
  EXPECT_GE(toolbar->x(), 0);
  EXPECT_LE(toolbar->x() + toolbar->width(), window().width());
  EXPECT_GE(toolbar->y(), 0);
  // The first block is at the top: the toolbar sits under the selection.
  const std::optional<QRectF> caret = view->caretRect();
  // Stops the test here if there is no caret, as the next lines dereference it.
  ASSERT_TRUE(caret);
  EXPECT_GT(toolbar->y(), int(caret->top()));
  // It starts where the selection starts, left of the caret at its end.
  EXPECT_LT(toolbar->x(), int(caret->left()));

  // The focus elsewhere removes it; back in the editor it returns.
  auto* other = new QWidget(&window());
  // A plain QWidget takes no focus by default; with this policy it can draw the focus away from
  // the editor.
  other->setFocusPolicy(Qt::StrongFocus);
  other->show();
  other->setFocus(Qt::OtherFocusReason);
  EXPECT_FALSE(shown());
  view->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(shown());

  // Read-only: no toolbar.
  writable = false;
  // The flag alone would not hide the toolbar; the changed range, 0 to 4 instead of 0 to 5, makes
  // it decide again. The same holds for the way back below.
  controller.select(DocSelection{DocPosition{"a", 0}, DocPosition{"a", 4}});
  EXPECT_FALSE(shown());
  writable = true;
  controller.select(DocSelection{DocPosition{"a", 0}, DocPosition{"a", 5}});
  EXPECT_TRUE(shown());

  // Scrolled out of view it goes; scrolled back it returns.
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  EXPECT_FALSE(shown());
  // The selection has not changed since, so scrolling alone must place and show the toolbar again.
  view->verticalScrollBar()->setValue(0);
  EXPECT_TRUE(shown());
}

TEST_F(SelectionToolbarTest, StrikeTogglesTheMarkAndShowsAsActive) {
  selectRange("a", 0, 5);
  ASSERT_TRUE(shown());
  auto* strike = byKey<ui::MIconButton>("selection-strike");
  EXPECT_FALSE(strike->isActive());
  strike->click();
  EXPECT_EQ(ran, std::vector<std::string>{"format.strike"});
  EXPECT_TRUE(shown());
  EXPECT_TRUE(strike->isActive());
  // The struck range starts at offset 0, so the first run is the one that carries the mark.
  const Json* marks = engine.document().block("a").runs()[0]->marks().find("strike");
  ASSERT_NE(marks, nullptr);
  // The toolbar's buttons keep the keyboard in the editor.
  EXPECT_TRUE(view->hasFocus());
  // The key suffix is not always the end of the command id: "weblink" runs format.webLink and
  // "link" runs link.insert.
  for (const char* name : {"bold", "italic", "underline", "highlight", "weblink", "link"}) {
    auto* button = byKey<ui::MIconButton>(QString("selection-") + name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
  }
  EXPECT_EQ(ran,
            (std::vector<std::string>{"format.strike", "format.bold", "format.italic", "format.underline",
                                      "format.highlight", "format.webLink", "link.insert"}));
  // A stale press after the vault turned read-only changes nothing.
  writable = false;
  Q_EMIT strike->clicked();
  // One strike and six other presses make seven; the press while read-only adds none.
  EXPECT_EQ(ran.size(), 7u);
}

}  // namespace
}  // namespace qavro::editor_integration
