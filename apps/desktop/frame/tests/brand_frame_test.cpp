// The frame inside a home screen with faked subsystems: forms and collapse
// at the window's widths, the sidebar's selection and clicks, the status bar,
// found by key, geometry and pixel samples.

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "desktop_frame/brand_frame.h"
#include "desktop_home/home_fakes.h"
#include "desktop_home/home_screen.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/buttons.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/pressable.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui/tooltip.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::frame {
namespace {

// The fixture builds a BrandFrame on faked services, hands it to a HomeScreen and makes that
// screen the whole content of the test window. A test fills sections and afterPaint if it needs
// them, then calls start() once, since start() moves sections away and gives the window its
// layout. From there it acts by clicks, keys, new widths or changes to the fakes followed by
// setState(), and calls flush() where the widgets have to catch up. Results are read from widgets
// found by object name, from sampled pixels and from the fakes' event list, which keeps growing
// during a test.
class BrandFrameTest : public ui::testing::UiTest {
 protected:
  // This body runs before the members are destroyed, so the screen goes while the fakes it was
  // given still live. Deleting it also takes it out of its parent window, which then cannot delete
  // it a second time. Without a start() the pointer is null and nothing happens.
  ~BrandFrameTest() override { delete home; }

  // With vault false the frame comes up without an open vault, and the test may open one later.
  // Section screens and afterPaint must be set before the call, because the frame receives them
  // here.
  home::HomeScreen& start(int width, bool vault = true) {
    home::HomeDependencies deps = fakes.dependencies();
    // Registered before the frame is built, so that the toolbar's buttons find their commands at
    // the first refresh. Tests add or erase ids later and call setState() to have the change
    // noticed.
    fakes.commands->availableIds.insert(
        {"document.create", "document.createMeeting", "navigation.quickOpen", "commands.open"});
    // The only key binding in these tests is Ctrl+N for document.create; the test with a focused
    // control depends on it.
    auto catalogue = std::make_shared<const device::ShortcutCatalogue>(
        device::ShortcutCatalogue{{"document.create",
                                   "Neue Notiz",
                                   device::ShortcutScope::app,
                                   {{*device::logicalIdOfCharacter(U'n'), true, false, false}},
                                   std::nullopt}});
    // sections is moved from, so a screen added after this line never reaches the frame, while
    // afterPaint is copied. The preferences, commands and search passed here are the objects the
    // tests go on changing through fakes.
    deps.frame = std::make_shared<BrandFrame>(fakes.preferences, fakes.commands, fakes.search, catalogue,
                                              std::function<bool()>{}, StartContent{}, DocumentContent{},
                                              std::move(sections), TrashView::Actions{}, afterPaint);
    home = new home::HomeScreen(std::move(deps), &window());
    auto* layout = new QVBoxLayout(&window());
    // Without margins the screen is exactly as wide as the window, so a width given to start() or
    // resize() can be compared with the frame's limits to the pixel.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(home);
    window().resize(width, 760);
    showWindow();
    // The vault opens after the window is shown, so the frame meets it as a change of state, just
    // as when a test calls openVault() itself.
    if (vault) fakes.openVault(fakes.directory + "/vault");
    flush();
    flush();
    return *home;
  }
  void resize(int width) {
    window().resize(width, 760);
    flush();
  }
  // Copies the present values, changes the scale and writes the whole set back, so the other
  // preferences, such as the collapsed sidebar, keep their values.
  void setTextScale(double scale) {
    auto values = fakes.preferences->state().values();
    values.textScale = scale;
    (void)fakes.preferences->update(device::AppPreferences(values));
    flush();
  }
  // False for a missing widget as well as for one hidden by itself or by an ancestor. A check that
  // something is not shown therefore does not tell whether it was built.
  bool shown(const char* key) {
    QWidget* widget = window().findChild<QWidget*>(key);
    return widget && widget->isVisible();
  }
  // The text form is recognised by its class, as the object name is the same in both forms. The
  // widget is looked up afresh on each call, so no pointer from before a resize is used. A missing
  // widget also gives false, so a test has to make sure separately that the button is there.
  bool textForm(const char* key) {
    return dynamic_cast<ui::MButton*>(window().findChild<QWidget*>(key)) != nullptr;
  }
  // Searches all events since the fakes were made. An event once recorded stays found, so a check
  // that something did not run must come before the step that does run it.
  bool ran(const std::string& event) const {
    return std::find(fakes.events->begin(), fakes.events->end(), event) != fakes.events->end();
  }

  home::HomeFakes fakes;
  // Null until start(). The window is its parent, but the fixture deletes it first.
  home::HomeScreen* home = nullptr;
  SectionScreens sections;  // the screens the frame is given at the next start
  AfterPaint afterPaint;    // and the wait for a paint it is given
};

// One window goes through all the cases, so the buttons must change back from text to icon as well
// as forward: the meeting button is text at 1250 and an icon again in the next case.
TEST_F(BrandFrameTest, ToolbarFormsFollowTheEffectiveWidth) {
  start(1300);
  struct Case {
    int width;
    double scale;
    // True means that the button stands as text, false that it is an icon.
    bool note, meeting, commands;
  };
  // The limits apply to the width divided by the text scale. 1300 at 1.15 is about 1130, which is
  // enough for the note's 1050 but not for the meeting's 1150; 1300 at 1.3 is 1000, so all three
  // are icons.
  const Case cases[] = {
      {1049, 1.0, false, false, false}, {1050, 1.0, true, false, false},  {1150, 1.0, true, true, false},
      {1250, 1.0, true, true, true},    {1300, 1.15, true, false, false}, {1300, 1.3, false, false, false},
  };
  for (const Case& c : cases) {
    setTextScale(c.scale);
    resize(c.width);
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.scale));
    // Guards the checks below, since textForm() gives false for a missing button too and would
    // pass as an icon.
    ASSERT_TRUE(shown("action-new-note"));
    EXPECT_EQ(textForm("action-new-note"), c.note);
    EXPECT_EQ(textForm("action-new-meeting"), c.meeting);
    EXPECT_EQ(textForm("action-commands"), c.commands);
    EXPECT_TRUE(shown("toolbar-overflow"));
  }
  QWidget* toolbar = byKey<QWidget>("desktop-toolbar");
  // Measured after the last case, so at text scale 1.3: larger text must not make the toolbar
  // higher.
  EXPECT_EQ(toolbar->height(), kToolbarHeight);
}

TEST_F(BrandFrameTest, AReadOnlyVaultDisablesCreationButNotTheCommands) {
  start(1300);
  ASSERT_TRUE(home->vaultReadOnly());  // the fake vault has no writer
  EXPECT_FALSE(byKey<QWidget>("action-new-note")->isEnabled());
  EXPECT_FALSE(byKey<QWidget>("action-new-meeting")->isEnabled());
  // The click goes to the disabled button on purpose. The event list then proves that no command
  // ran, which the enabled flag alone would not.
  click(byKey<QWidget>("action-new-note"));
  click(byKey<QWidget>("action-commands"));
  EXPECT_FALSE(ran("command:document.create"));
  EXPECT_TRUE(ran("command:commands.open"));
  EXPECT_EQ(byKey<QWidget>("status-mode")->accessibleName().toStdString(), l10n::tr("Nur lesen"));
  EXPECT_EQ(byKey<QWidget>("section-title")->accessibleName().toStdString(), l10n::tr("Dokumente"));
}

// 699 and 700 are the two sides of the limit. Below it the width decides alone, so the toggle has
// nothing to switch; from 700 on the stored preference decides.
TEST_F(BrandFrameTest, SidebarCollapsesBelow700AndTheToggleIsDisabled) {
  start(699);
  // The pointer is kept across the resize and the toggle, so the same widget must change its width
  // rather than be replaced.
  QWidget* sidebar = byKey<QWidget>("sidebar");
  EXPECT_EQ(sidebar->width(), kSidebarCollapsedWidth);
  EXPECT_FALSE(byKey<QWidget>("navigation-toggle")->isEnabled());
  resize(700);
  EXPECT_EQ(sidebar->width(), kSidebarWidth);
  EXPECT_TRUE(byKey<QWidget>("navigation-toggle")->isEnabled());
  // Group breaks: 10 px more space above "Personen" than above "Projekte".
  auto top = [&](const char* key) { return byKey<QWidget>(key)->mapTo(sidebar, QPoint()).y(); };
  // Each difference is one row's height plus the space above the lower row. With rows of equal
  // height, subtracting one from the other leaves only the extra space of the group break.
  const int gapPeople = top("nav-entry-3") - top("nav-entry-2");
  const int gapProjects = top("nav-entry-4") - top("nav-entry-3");
  EXPECT_EQ(gapPeople - gapProjects, 10);
  click(byKey<QWidget>("navigation-toggle"));
  flush();
  // The toggle has to write the preference, not just narrow the widget, and the sidebar's width
  // then follows from the stored value.
  EXPECT_TRUE(fakes.preferences->state().values().navCollapsed);
  EXPECT_EQ(sidebar->width(), kSidebarCollapsedWidth);
  // The sidebar's surface stands on the panel colour, the toolbar on the canvas.
  const ui::MTokens tokens = ui::MTokens::of(sidebar);
  // The point 80 px above the bottom has to hit bare surface. A row or label that moves there
  // would break this check without any change of colour.
  EXPECT_EQ(pixel(sidebar, QPoint(sidebar->width() / 2, sidebar->height() - 80)), tokens.panelColor());
  // The last pixel column belongs to the dividing line, so the line is part of the sidebar's own
  // width.
  EXPECT_EQ(pixel(sidebar, QPoint(sidebar->width() - 1, 5)), tokens.line());
}

// A window's layout keeps it from becoming narrower than its content's minimum. If the open
// sidebar or the text buttons counted in that minimum, the resize would stop above 690 and the
// collapse could never start.
TEST_F(BrandFrameTest, AWideWindowShrinksBelowTheCollapseWidth) {
  start(1300);
  resize(690);
  EXPECT_EQ(home->width(), 690);
  EXPECT_EQ(byKey<QWidget>("sidebar")->width(), kSidebarCollapsedWidth);
  EXPECT_FALSE(textForm("action-new-note"));
}

TEST_F(BrandFrameTest, SidebarEntriesSelectSectionsAndTheInbox) {
  int presented = 0;
  // The key 3 is the section's number and also the number in the name nav-entry-3. The screen is
  // built with the parent it is given, which owns it from then on.
  sections[3] = {.build =
                     [](home::HomeScreen&, QWidget* parent) {
                       auto* screen = new QLabel(QStringLiteral("Personen"), parent);
                       screen->setObjectName("people-screen");
                       return screen;
                     },
                 .present = [&presented](const home::Refresh&) { ++presented; }};
  // Section 7 gets a bare widget only so that its entry is enabled; without a screen the click
  // further down would not reach the search.
  sections[7] = {.build = [](home::HomeScreen&, QWidget* parent) { return new QWidget(parent); },
                 .present = {}};
  start(1300);
  // These are the entries 0 to 10. Saved views would add further rows, and this vault is expected
  // to have none.
  EXPECT_EQ(window().findChildren<ui::MPressable*>(QRegularExpression("^nav-entry-")).size(), 11);
  EXPECT_FALSE(shown("people-screen"));
  click(byKey<QWidget>("nav-entry-3"));
  flush();
  EXPECT_EQ(home->section(), 3);
  EXPECT_TRUE(shown("section-area"));
  EXPECT_TRUE(shown("people-screen")) << "the section shows its own screen";
  // How often a refresh presents the section is left open; once is enough.
  EXPECT_GT(presented, 0);
  EXPECT_FALSE(home->panes().document->isVisible());
  // The inbox has no section of its own: the entry selects section 0 and sets the inboxOnly
  // filter. That is why both row 0 and row 10 count as selected below.
  click(byKey<QWidget>("nav-entry-10"));
  flush();
  EXPECT_EQ(home->section(), 0);
  EXPECT_TRUE(home->navigation().inboxOnly);
  EXPECT_EQ(byKey<ui::MPressable>("nav-entry-0")->selected(), true);
  EXPECT_EQ(byKey<ui::MPressable>("nav-entry-10")->selected(), true);
  EXPECT_EQ(byKey<ui::MPressable>("nav-entry-3")->selected(), false);
  // The selected row's fill and its accent bar, in the light appearance.
  QWidget* inbox = byKey<QWidget>("nav-entry-10");
  const ui::MTokens tokens = ui::MTokens::of(inbox);
  const QRectF face = static_cast<ui::MPressable*>(inbox)->faceRect();
  // Right of the label (with its count), inside the row.
  const QPoint middle(int(face.right()) - 6, inbox->height() / 2);
  // The fill is written out as a literal, so a change to the light palette has to be repeated
  // here, while the accent bar follows the tokens.
  EXPECT_EQ(pixel(inbox, middle), QColor("#E3E8FF"));
  EXPECT_EQ(pixel(inbox, QPoint(int(face.left()) + 1, middle.y())), tokens.accent());
  EXPECT_TRUE(home->panes().document->isVisible());
  click(byKey<QWidget>("nav-entry-7"));
  EXPECT_TRUE(ran("openGlobalSearch"));
  click(byKey<QWidget>("action-close-vault"));
  EXPECT_TRUE(ran("command:vault.close"));
}

// Given the wait for a paint, the frame builds no section's screen while no
// vault is shown; with a vault, the screen of the section shown at once, the
// others once the window has painted it (each once); a screen still waiting
// is built when its section is first chosen, and shows and is presented as
// one built with the frame.
TEST_F(BrandFrameTest, ScreensOfSectionsNotShownWaitForTheFirstVaultsPaint) {
  // Counts the builds of each section. A section that was never built has no key, so comparing
  // whole maps also shows that no other screen was built.
  std::map<int, int> builds;
  std::map<int, int> presents;
  for (const int section : {3, 4, 6}) {
    const std::string key = "section-screen-" + std::to_string(section);
    // The builder may run long after this loop, so section and key are captured by value, and only
    // the counters, which live for the whole test, by reference.
    sections[section] = {.build =
                             [&builds, section, key](home::HomeScreen&, QWidget* parent) {
                               ++builds[section];
                               auto* screen = new QLabel(QString::fromStdString(key), parent);
                               screen->setObjectName(QString::fromStdString(key));
                               return screen;
                             },
                         .present = [&presents, section](const home::Refresh&) { ++presents[section]; }};
  }
  // Stands in for the wait: tasks are stored instead of run, so the test decides when the window
  // counts as painted. The owner is held weakly and reads as null once it has been deleted.
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting;
  afterPaint = [&waiting](QObject* owner, std::function<void()> task) {
    waiting.emplace_back(owner, std::move(task));
  };
  start(1300, false);
  EXPECT_TRUE(builds.empty()) << "no vault shown: no screen built";
  EXPECT_TRUE(waiting.empty());
  fakes.openVault(fakes.directory + "/vault");
  flush();
  EXPECT_TRUE(builds.empty()) << "the documents are shown: every screen waits";
  // One task covers all three screens. The assertion must stop the test here, since front() on an
  // empty vector is undefined.
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting.front().first, nullptr);

  // Section 4 is chosen while the stored task is still pending, which is the case where a screen
  // could be built twice.
  click(byKey<QWidget>("nav-entry-4"));
  flush();
  EXPECT_EQ(builds, (std::map<int, int>{{4, 1}})) << "the chosen section's screen, built on the spot";
  EXPECT_TRUE(shown("section-screen-4"));
  EXPECT_GT(presents[4], 0);

  // Running the task plays the paint. It has to skip section 4, already built by the click, and
  // build 3 and 6. Clearing the list afterwards lets the last check notice a second request.
  waiting.front().second();
  waiting.clear();
  EXPECT_EQ(builds, (std::map<int, int>{{3, 1}, {4, 1}, {6, 1}})) << "the rest after the paint, each once";
  EXPECT_FALSE(shown("section-screen-3"));
  EXPECT_FALSE(shown("section-screen-6"));
  EXPECT_TRUE(shown("section-screen-4"));
  // Reading the missing key inserts a 0, so this holds exactly when section 3 was never presented.
  EXPECT_EQ(presents[3], 0) << "a section not shown is not presented";

  click(byKey<QWidget>("nav-entry-6"));
  flush();
  EXPECT_TRUE(shown("section-screen-6"));
  EXPECT_FALSE(shown("section-screen-4"));
  EXPECT_GT(presents[6], 0);
  click(byKey<QWidget>("nav-entry-0"));
  flush();
  EXPECT_FALSE(shown("section-screen-6"));
  EXPECT_TRUE(home->panes().document->isVisible());
  // The same counts as after the paint: moving between sections shows and hides the existing
  // screens and builds none anew.
  EXPECT_EQ(builds, (std::map<int, int>{{3, 1}, {4, 1}, {6, 1}}));
  EXPECT_TRUE(waiting.empty()) << "the wait is asked for once";
}

// A section the frame has no screen for cannot be chosen: its entry is
// disabled and says why; the documents, the trash and the inbox always can.
TEST_F(BrandFrameTest, EntriesOfSectionsWithoutAScreenAreDisabledWithTheirReason) {
  start(1300);
  // No section screens were set before start(), so these eight entries have nothing to show. 0, 8
  // and 10 are left out because they work without one.
  for (int section : {1, 2, 3, 4, 5, 6, 7, 9}) {
    auto* entry = byKey<ui::MPressable>(("nav-entry-" + std::to_string(section)).c_str());
    ASSERT_NE(entry, nullptr) << section;
    EXPECT_FALSE(entry->isEnabled()) << section;
    ASSERT_NE(ui::MTooltip::of(entry), nullptr) << section;
    EXPECT_TRUE(ui::MTooltip::of(entry)->message().endsWith(": gerade nicht verfügbar")) << section;
    EXPECT_FALSE(home->sectionHasScreen(section)) << section;
  }
  // The reason shows on the disabled entry under the pointer.
  QWidget* tasks = byKey<QWidget>("nav-entry-1");
  QTest::mouseMove(tasks, tasks->rect().center());
  flush();
  // The flush before this delivers the pointer's move, so the tooltip's wait has begun when the
  // clock goes on by kWait.
  advance(ui::MTooltip::kWait);
  flush();
  EXPECT_EQ(ui::MTooltip::shownMessage(), QStringLiteral("Aufgaben: gerade nicht verfügbar"));
  for (int section : {0, 8, 10})
    EXPECT_TRUE(byKey<ui::MPressable>(("nav-entry-" + std::to_string(section)).c_str())->isEnabled())
        << section;
  click(byKey<QWidget>("nav-entry-2"));
  flush();
  EXPECT_EQ(home->section(), 0) << "a disabled entry does nothing";
  // The same click opens the global search once section 7 has a screen, so it is the missing
  // screen that stops it here.
  click(byKey<QWidget>("nav-entry-7"));
  EXPECT_FALSE(ran("openGlobalSearch"));
  click(byKey<QWidget>("nav-entry-8"));
  flush();
  EXPECT_EQ(home->section(), 8);
}

TEST_F(BrandFrameTest, StatusBarShowsModeAndMarker) {
  start(1300);
  QWidget* bar = byKey<QWidget>("status-bar");
  // The bar spans the content pane rather than the whole window, which also holds the sidebar.
  EXPECT_EQ(bar->width(), home->panes().content->width());
  EXPECT_TRUE(shown("status-mode"));
  // Only asks that the widget exists; whether it is visible is left open.
  EXPECT_TRUE(window().findChild<QWidget*>("status-idle"));
  const ui::MTokens tokens = ui::MTokens::of(bar);
  EXPECT_EQ(pixel(bar, QPoint(bar->width() / 2, 0)), tokens.line());
}

// "Änderungen gespeichert" after "Änderungen offen" waits 2 s before it
// shows; a failure message after it shows at once.
TEST_F(BrandFrameTest, AnImprovingSaveStatusSettlesButAMessageShowsAtOnce) {
  start(1300);
  auto* text = byKey<QWidget>("status-text");
  auto shownText = [&] { return text->accessibleName().toStdString(); };
  home->setStatus(l10n::tr("Änderungen offen"), true);
  flush();
  EXPECT_EQ(shownText(), l10n::tr("Änderungen offen"));
  home->setStatus(l10n::tr("Änderungen gespeichert"), true);
  flush();
  EXPECT_EQ(shownText(), l10n::tr("Änderungen offen"));
  // 100 ms more than the wait of 2 s, so the check does not sit on the limit itself.
  advance(std::chrono::milliseconds(2100));
  flush();
  EXPECT_EQ(shownText(), l10n::tr("Änderungen gespeichert"));
  // Going back to open edits needs no advance of the clock: only the change to the better state is
  // held back.
  home->setStatus(l10n::tr("Änderungen offen"), true);
  flush();
  home->error("Speichern fehlgeschlagen; Entwurf bleibt geöffnet: voll");
  flush();
  EXPECT_EQ(shownText(), "Speichern fehlgeschlagen; Entwurf bleibt geöffnet: voll");
}

// The toolbar and its overflow offer only what a screen runs: a button of an
// unregistered command is disabled, so is its overflow row.
TEST_F(BrandFrameTest, ControlsOfCommandsNoScreenRunsAreDisabled) {
  // Gives the overflow menu one row whose command exists, as the counterpart to vault.storage,
  // which is not registered.
  fakes.commands->availableIds.insert("document.saveNow");
  start(1300);
  // Erased only after the start, so the button must be disabled by the refresh and not merely be
  // built that way.
  fakes.commands->availableIds.erase("commands.open");
  home->setState();
  flush();
  EXPECT_FALSE(byKey<QWidget>("action-commands")->isEnabled());
  EXPECT_TRUE(byKey<QWidget>("action-new-note")->isEnabled() || home->vaultReadOnly());
  auto* overflow = byKey<ui::MMenuButton>("toolbar-overflow");
  ASSERT_NE(overflow, nullptr);
  ui::MMenuRoute* menu = overflow->open();
  ASSERT_NE(menu, nullptr);
  flush();
  // Empty optionals tell a missing row from a disabled one: if the menu had no vault.storage row,
  // storage would stay empty and the comparison with false would fail.
  std::optional<bool> save, storage;
  for (const ui::MMenuEntry& entry : menu->panel()->entries())
    if (const auto* item = std::get_if<ui::MMenuItem>(&entry)) {
      if (item->value == QVariant("document.saveNow")) save = item->enabled;
      if (item->value == QVariant("vault.storage")) storage = item->enabled;
    }
  EXPECT_EQ(save, true);
  EXPECT_EQ(storage, false);
  menu->close();
}

// Tasks, trash and inbox show their counts, also when they are 0.
TEST_F(BrandFrameTest, SidebarEntriesCountTasksTrashAndInbox) {
  start(1300);
  auto label = [&](const char* key) { return byKey<QWidget>(key)->accessibleName().toStdString(); };
  // The first ten characters are "Aufgaben (", so the label has to carry a bracketed count, but
  // its number is left open.
  EXPECT_TRUE(label("nav-entry-1").starts_with(l10n::tr("Aufgaben ({0})", {"0"}).substr(0, 10)))
      << label("nav-entry-1");
  EXPECT_NE(label("nav-entry-1").find('('), std::string::npos) << label("nav-entry-1");
  EXPECT_NE(label("nav-entry-8").find('('), std::string::npos) << label("nav-entry-8");
  EXPECT_NE(label("nav-entry-10").find('('), std::string::npos) << label("nav-entry-10");
}

TEST_F(BrandFrameTest, AKeyBindingRunsItsCommandFromAFocusedControl) {
  start(1300);
  // The event goes straight to a sidebar entry that has the focus, so the binding must be found
  // although no text field or toolbar button received the key.
  QWidget* entry = byKey<QWidget>("nav-entry-0");
  entry->setFocus();
  QTest::keyClick(entry, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(ran("command:document.create"));
}

// The frame's one-line texts, in each language: the mode stands whole, the
// sidebar's vault label names the vault's folder in its tooltip, and a
// status too long for the bar keeps its whole text in the tooltip.
class FrameTextsTest : public BrandFrameTest, public ::testing::WithParamInterface<l10n::AppLanguage> {
 protected:
  // The language is global to the process. It is put back here rather than at the end of the test
  // body, because a failed ASSERT leaves the body early and later tests compare German texts.
  ~FrameTextsTest() override { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
};

TEST_P(FrameTextsTest, StandWholeOrCarryTheirWholeTextInTheTooltip) {
  // Set before start(), so that the frame is built in the tested language and needs no switch
  // while it is running.
  l10n::setCurrentLanguage(GetParam());
  start(900);
  for (const char* key : {"status-mode", "sidebar-vault-label"}) {
    auto* text = byKey<QWidget>(key);
    ASSERT_TRUE(text && text->isVisible()) << key;
    const QString whole = text->accessibleName();
    // elidedText() returns the text unchanged when it fits the given width, so a different result
    // means that the label is showing a shortened text.
    const bool cut = QFontMetrics(text->font()).elidedText(whole, Qt::ElideRight, text->width()) != whole;
    // The mode has the width it needs; the vault label shares the sidebar's
    // bottom row with its buttons, and its tooltip names the vault's folder.
    if (std::string_view(key) == "status-mode")
      EXPECT_FALSE(cut) << whole.toStdString();
    else if (cut)
      EXPECT_TRUE(text->toolTip().startsWith(whole + "\n")) << text->toolTip().toStdString();
  }
  // The vault label tells where the open vault lies.
  EXPECT_TRUE(byKey<QWidget>("sidebar-vault-label")
                  ->toolTip()
                  .endsWith(QString::fromStdString(l10n::tr("Wissensordner: {0}", {*home->root()}))));
  // The type scale: the sidebar's labels are not larger than the body's 13 px.
  for (const char* key : {"nav-entry-0", "sidebar-vault-label", "status-text"}) {
    const QFont font = byKey<QWidget>(key)->font();
    // pixelSize() is -1 for a font sized in points, so a positive value shows that the size was
    // set in pixels.
    EXPECT_GT(font.pixelSize(), 0) << key << " is sized in pixels";
    EXPECT_LE(font.pixelSize(), 13) << key;
  }
  // 300 characters without a space are far too long for the bar at this width, so the text must be
  // cut and the tooltip has to carry it.
  const std::string failure(300, 'x');
  home->setStatus(l10n::tr("Speichern fehlgeschlagen; Entwurf bleibt geöffnet: {0}", {failure}), true);
  flush();
  EXPECT_NE(byKey<QWidget>("status-text")->toolTip().toStdString().find(failure), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Languages, FrameTextsTest,
                         ::testing::Values(l10n::AppLanguage::de, l10n::AppLanguage::en));

TEST_F(BrandFrameTest, RetryAndDraftExportShowOnlyAfterAFailedSaveWithOpenEdits) {
  start(1300);
  state::DocumentSessionPtr session = fakes.openDocument("doc-1");
  struct Case {
    bool failed, dirty, shown;
  };
  // Each flag is first set alone and must show nothing. The case with both comes last, because the
  // clicks after the loop need the buttons visible.
  for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
    // The session is changed inside the callback, so the screen refreshes after both flags have
    // their new values.
    home->setState([&] {
      session->saveFailed = c.failed;
      session->dirty = c.dirty;
    });
    flush();
    EXPECT_EQ(shown("save-retry"), c.shown) << c.failed << c.dirty;
    EXPECT_EQ(shown("draft-export"), c.shown) << c.failed << c.dirty;
  }
  click(byKey<QWidget>("save-retry"));
  click(byKey<QWidget>("draft-export"));
  EXPECT_TRUE(ran("command:document.saveNow"));
  EXPECT_TRUE(ran("command:document.exportDraft"));
}

TEST_F(BrandFrameTest, TheIndexStatusSlotShowsTheFirstMatchingCase) {
  using Shown = home::IndexIndicator::Shown;
  struct Case {
    const char* name;
    home::IndexIndicator indicator;
    bool busy;    // "index-busy" shown
    bool status;  // "index-status" shown
    QString label;
  };
  // The published flag decides between the texts for building and for updating. Without a progress
  // value the percentage is left off; 0.427 is rounded down to 42 %.
  const Case cases[] = {
      {"nothing", {}, false, false, {}},
      {"placeholder", {.shown = Shown::placeholder}, true, false, {}},
      {"first build, count unknown",
       {.shown = Shown::running},
       true,
       true,
       "Volltextindex wird aufgebaut · Suche eingeschränkt"},
      {"update at 42.7 %",
       {.shown = Shown::running, .published = true, .progress = 0.427},
       true,
       true,
       "Volltextindex wird aktualisiert · Treffer können veraltet sein · 42 %"},
      {"failed", {.shown = Shown::failed}, false, true, "Volltextindex fehlgeschlagen · erneut versuchen"},
  };
  home::HomeScreen& screen = start(1200);
  for (const Case& c : cases) {
    fakes.search->indicator = c.indicator;
    screen.setState();
    flush();
    EXPECT_EQ(shown("index-busy"), c.busy) << c.name;
    EXPECT_EQ(shown("index-status"), c.status) << c.name;
    // The widget may be missing in the cases without a status, so it is looked up by a call that
    // allows null, and the label is compared only where one is expected.
    if (auto* status = window().findChild<ui::MPressable*>("index-status"); status && c.status)
      EXPECT_EQ(status->accessibleName(), c.label) << c.name;
  }
  // The failure's button asks for a new run; the running control explains itself.
  fakes.search->indicator = {.shown = Shown::failed};
  screen.setState();
  flush();
  QTest::mouseClick(window().findChild<QWidget*>("index-status"), Qt::LeftButton);
  EXPECT_TRUE(ran("scheduleIndex"));
  // published stays false, so the message speaks of building the index, and 0.5 becomes 50 %. In
  // this state the click leaves an explanation in the status message.
  fakes.search->indicator = {.shown = Shown::running, .progress = 0.5};
  screen.setState();
  flush();
  QTest::mouseClick(window().findChild<QWidget*>("index-status"), Qt::LeftButton);
  flush();
  EXPECT_EQ(screen.statusMessage(),
            "Volltextindex wird aufgebaut. Suche ist vorübergehend eingeschränkt. · 50 %");
}

TEST_F(BrandFrameTest, TheSemanticSyncShowsInTheSlotAfterItsWait) {
  using Shown = home::IndexIndicator::Shown;
  home::HomeScreen& screen = start(1200);
  // A third is 33.33 %, shown as 33 % further down. While waiting, only the busy mark is visible,
  // without text to click.
  fakes.search->indicator = {.shown = Shown::semanticWaiting, .progress = 1.0 / 3};
  screen.setState();
  flush();
  EXPECT_TRUE(shown("semantic-busy"));
  EXPECT_FALSE(shown("semantic-status"));
  EXPECT_FALSE(shown("index-busy"));
  // The wait is not timed here: the test moves the fake from waiting to running by hand and checks
  // what each state shows.
  fakes.search->indicator = {.shown = Shown::semanticRunning, .progress = 1.0 / 3};
  screen.setState();
  flush();
  auto* status = window().findChild<ui::MPressable*>("semantic-status");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_EQ(status->accessibleName(), "Ähnliche Inhalte werden indexiert · 33 %");
  QTest::mouseClick(status, Qt::LeftButton);
  flush();
  EXPECT_EQ(
      screen.statusMessage(),
      "Ähnliche Inhalte werden indexiert. Die wörtliche Suche ist vollständig; Ähnlichkeitstreffer fehlen "
      "noch für einen Teil der Dokumente. · 33 %");
}

TEST_F(BrandFrameTest, WithoutAVaultOnlyTheBodyShows) {
  // No vault is opened, so these checks see the frame as it stands before the first one.
  start(1300, false);
  EXPECT_FALSE(shown("sidebar"));
  EXPECT_FALSE(shown("desktop-toolbar"));
  EXPECT_TRUE(shown("start-panel"));
  EXPECT_FALSE(shown("status-mode"));
}

TEST_F(BrandFrameTest, TheSidebarOpensTheGuideAndTheStatusBarCancelsOnlyWhileACancelCommandExists) {
  start(1300);
  ASSERT_TRUE(shown("help-getting-started"));
  click(window().findChild<QWidget*>("help-getting-started"));
  EXPECT_TRUE(ran("command:help.gettingStarted"));
  EXPECT_FALSE(shown("operation-cancel"));
  // The button comes with the command: it was hidden while the id was missing and has to appear
  // after a refresh, without a new start.
  fakes.commands->availableIds.insert("operation.cancel");
  home->setState();
  flush();
  ASSERT_TRUE(shown("operation-cancel"));
  click(window().findChild<QWidget*>("operation-cancel"));
  EXPECT_TRUE(ran("command:operation.cancel"));
  // 690 is below the limit of 700, so the sidebar is collapsed for the checks that follow.
  resize(690);
  EXPECT_TRUE(shown("help-getting-started")) << "the collapsed sidebar keeps the guide";
  EXPECT_FALSE(shown("update-available")) << "no updater: no hint";
}

}  // namespace
}  // namespace qavro::frame
