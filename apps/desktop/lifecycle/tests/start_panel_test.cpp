/*
 * Drives the start panel and the banner for an incomplete vault through their real widgets: a test
 * presents a state, finds buttons by object name, clicks them and compares what the callbacks
 * recorded. PanelFixture supplies callbacks that append to `pressed` and `errors`, and builds the
 * panel at its first use, so a test that swaps a callback does so before that. The entrance tests
 * put the same panel in a test window, move time on in steps, and compare a picture taken midway
 * with one taken at the end. Checks that something is visible need the panel shown first, since a
 * child of a hidden widget is not visible.
 */
#include "desktop_lifecycle/start_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "desktop_i18n/l10n.h"
#include "desktop_lifecycle/lifecycle_texts.h"
#include "desktop_ui/menu.h"
#include "desktop_ui/tokens.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::lifecycle {
namespace {

using Strings = std::vector<std::string>;

// The callbacks capture `this`, so a fixture must stay where it was constructed; a copy or move
// would leave them writing to the old object. `built` is declared last and so destroyed first,
// while the callbacks and the lists they write to still exist.
struct PanelFixture {
  PanelFixture() {
    actions.createVault = [this] { pressed.push_back("create"); };
    actions.openVault = [this] { pressed.push_back("open"); };
    actions.restoreVault = [this] { pressed.push_back("restore"); };
    actions.showPrivacyNotice = [this] { pressed.push_back("privacy"); };
    actions.showGettingStarted = [this] { pressed.push_back("help"); };
    actions.chooseGettingStarted = [this](bool start) { pressed.push_back(start ? "tour" : "skip"); };
    // Action and name are joined into one string, so a single list shows both what was chosen and
    // for which vault, in order: "open" on v3 is recorded as "open:v3".
    actions.recent = [this](const device::RecentVault& entry, const std::string& action) {
      pressed.push_back(action + ":" + entry.displayName());
    };
    actions.onError = [this](std::exception_ptr failure) {
      // An exception_ptr has no message to read, so it is thrown again here to reach what(). A
      // failure not derived from std::exception would leave this callback uncaught.
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        errors.push_back(error.what());
      }
    };
  }
  // The panel is built from `actions` as they stand at the first call; `button` comes through here
  // too, so it can be the call that builds it.
  StartPanel& panel() {
    if (!built) built = std::make_unique<StartPanel>(actions);
    return *built;
  }
  // Yields null when no button has that name, which the tests use to tell that a row is absent; a
  // caller that dereferences the result relies on the button being there.
  QAbstractButton* button(const QString& key) { return panel().findChild<QAbstractButton*>(key); }

  StartPanelActions actions;
  Strings pressed;
  Strings errors;
  std::unique_ptr<StartPanel> built;
};

// Entry i is named "v<i>" and lies at "/vaults/v<i>", the path that the row's object name ends in.
// The id takes only the last digit of i to keep its length, so v0 and v10 share an id while their
// paths differ. The opening times are all equal.
std::vector<device::RecentVault> recentVaults(int count) {
  std::vector<device::RecentVault> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(device::RecentVault::create(
        "v" + std::to_string(i), device::Instant{}, "/vaults/v" + std::to_string(i),
        "00000000-0000-4000-8000-00000000000" + std::to_string(i % 10)));
  return entries;
}

TEST(StartPanel, ShowsTheEightNewestRecentVaultsWithTheirMenus) {
  PanelFixture fixture;
  auto& panel = fixture.panel();
  // Of twelve entries v0 to v7 get a row and v8 does not, which pins the limit at eight from both
  // sides. With equal opening times, the order of the list decides which ones count as newest.
  panel.present({false, recentVaults(12), false});
  EXPECT_TRUE(fixture.button("recent-vault-/vaults/v7"));
  EXPECT_FALSE(fixture.button("recent-vault-/vaults/v8"));
  auto* menuButton = panel.findChild<ui::MMenuButton*>("recent-vault-menu-/vaults/v0");
  ASSERT_TRUE(menuButton);
  EXPECT_EQ(menuButton->accessibleName().toStdString(), "Aktionen für v0");
  panel.show();
  ui::MMenuRoute* menu = menuButton->open();
  ASSERT_TRUE(menu);
  Strings labels;
  // Entries that are not items have no label and are written as "-", so the comparison also fixes
  // where the menu is divided.
  for (const ui::MMenuEntry& entry : menu->panel()->entries())
    labels.push_back(std::holds_alternative<ui::MMenuItem>(entry)
                         ? std::get<ui::MMenuItem>(entry).label.toStdString()
                         : std::string("-"));
  EXPECT_EQ(labels, (Strings{"Öffnen", "Anzeigename ändern…", "Im Dateimanager zeigen", "Pfad neu zuordnen…",
                             "Integrität prüfen", "-", "Aus Liste entfernen…"}));
  // Closing the menu with a value stands for choosing that entry, and the panel passes the value
  // on as the action for the menu's vault, here v0.
  menu->close(QStringLiteral("forget"));
  fixture.button("recent-vault-/vaults/v3")->click();
  EXPECT_EQ(fixture.pressed, (Strings{"forget:v0", "open:v3"}));

  panel.present({false, {}, false});
  EXPECT_FALSE(fixture.button("recent-vault-/vaults/v0"));
  panel.show();
  // The heading may remain a child of the panel when there are no rows, so it is its visibility
  // that is checked and not its existence.
  for (auto* heading : panel.findChildren<QLabel*>()) {
    if (heading->text() == "Zuletzt verwendet") {
      EXPECT_FALSE(heading->isVisible());
    }
  }
  EXPECT_TRUE(fixture.button("start-restore-vault")->isVisible());
}

TEST(StartPanel, WhileBusyOnlyTheVaultButtonsAreDisabled) {
  PanelFixture fixture;
  fixture.panel().present({true, recentVaults(1), false});
  for (const char* key : {"start-create-vault", "start-open-vault", "start-restore-vault"})
    EXPECT_FALSE(fixture.button(key)->isEnabled()) << key;
  for (const char* key : {"start-help", "privacy-notice"})
    EXPECT_TRUE(fixture.button(key)->isEnabled()) << key;
  // Busy blocks opening the vault by its row, while the row's menu stays within reach.
  EXPECT_FALSE(fixture.button("recent-vault-/vaults/v0")->isEnabled());
  EXPECT_TRUE(fixture.button("recent-vault-menu-/vaults/v0")->isEnabled());
}

TEST(StartPanel, TheTourOfferReplacesTheHelpButton) {
  PanelFixture fixture;
  auto& panel = fixture.panel();
  panel.present({false, {}, true});
  panel.show();
  EXPECT_TRUE(fixture.button("start-tour")->isVisible());
  EXPECT_TRUE(fixture.button("start-skip-tour")->isVisible());
  EXPECT_FALSE(fixture.button("start-help")->isVisible());
  fixture.button("start-tour")->click();
  fixture.button("start-skip-tour")->click();
  panel.present({false, {}, false});
  // The tour button is hidden but still exists after the offer ends; the lookup would otherwise
  // give null here.
  EXPECT_FALSE(fixture.button("start-tour")->isVisible());
  fixture.button("start-help")->click();
  fixture.button("privacy-notice")->click();
  fixture.button("start-create-vault")->click();
  fixture.button("start-open-vault")->click();
  EXPECT_EQ(fixture.pressed, (Strings{"tour", "skip", "help", "privacy", "create", "open"}));
}

// The state shown presented again keeps the rows the widgets they are; any
// change of the state (busy, an entry's key or opening time, the tour offer)
// builds them anew and shows it.
TEST(StartPanel, OnlyAChangedStateRebuildsTheRows) {
  // `change` edits a copy of the state already shown, and `rebuilt` says whether presenting that
  // copy must replace the row widgets.
  struct Case {
    const char* name;
    std::function<void(StartPanelState&)> change;
    bool rebuilt;
  };
  const std::vector<device::RecentVault> entries = recentVaults(3);
  // Only the name changes. The path stays, so the new row is found under the same object name as
  // the old one.
  const auto renamed = [&entries](StartPanelState& state) {
    state.recentVaults[1] = entries[1].copyWith({.displayName = std::string("renamed")});
  };
  const auto reopened = [&entries](StartPanelState& state) {
    state.recentVaults[1] =
        entries[1].copyWith({.openedAt = device::Instant{} + std::chrono::microseconds(1000)});
  };
  const Case cases[] = {
      {"the same state", [](StartPanelState&) {}, false},
      {"busy", [](StartPanelState& state) { state.busy = true; }, true},
      {"an entry renamed", renamed, true},
      {"an entry opened again", reopened, true},
      {"an entry fewer", [](StartPanelState& state) { state.recentVaults.pop_back(); }, true},
      {"the tour offered", [](StartPanelState& state) { state.offerGuide = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelFixture fixture;
    auto& panel = fixture.panel();
    const StartPanelState shown{false, entries, false};
    panel.present(shown);
    panel.show();
    // A QPointer becomes null when its widget is destroyed, which tells a rebuilt row from a kept
    // one even though both have the same object name. The old row must be gone by the time
    // `present` returns, as the check follows directly.
    const QPointer<QAbstractButton> row = fixture.button("recent-vault-/vaults/v1");
    ASSERT_TRUE(row);
    StartPanelState next = shown;
    c.change(next);
    panel.present(next);
    EXPECT_EQ(row.isNull(), c.rebuilt);
    // What shows is the presented state, however it came about.
    QAbstractButton* now = fixture.button("recent-vault-/vaults/v1");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->isEnabled(), !next.busy);
    EXPECT_EQ(fixture.button("start-create-vault")->isEnabled(), !next.busy);
    EXPECT_EQ(fixture.button("start-tour")->isVisible(), next.offerGuide);
    // Dropping the last of three entries leaves two, so v2 must have no row; in the other cases
    // the size is 3 and the row must be there.
    EXPECT_EQ(static_cast<bool>(fixture.button("recent-vault-/vaults/v2")), next.recentVaults.size() > 2);
    // A disabled button ignores click(), so nothing would be recorded while busy. For the renamed
    // entry the click must give "open:renamed", which shows that the row carries the new entry and
    // not the old one.
    if (!next.busy) {
      now->click();
      EXPECT_EQ(fixture.pressed, (Strings{"open:" + next.recentVaults[1].displayName()}));
    }
  }
}

TEST(StartPanel, BlocksStandSideBySideFrom760) {
  PanelFixture fixture;
  auto& panel = fixture.panel();
  // Raises the width limit well above the tested sizes, so that the resizes below take effect as
  // given.
  panel.setMaximumWidth(2000);
  panel.resize(760, 600);
  panel.show();
  EXPECT_TRUE(panel.sideBySide());
  panel.resize(759, 600);
  EXPECT_FALSE(panel.sideBySide());
}

// Shown, the blocks come in over 160 ms: transparent and 10 px low at first,
// eased out, in their place and without an effect at the end; with reduced
// motion they stand at once. Shown again (after a vault closed), they come
// in again.
class StartPanelEntrance : public ui::testing::UiTest {
 protected:
  QWidget& blocks() { return *fixture.panel().findChild<QWidget*>("start-panel-blocks"); }
  int blocksTop() { return blocks().geometry().top(); }
  // A curtain that does not exist counts the same as a hidden one: no entrance is being drawn.
  bool faded() {
    const auto* curtain = fixture.panel().findChild<QWidget*>("start-panel-entrance");
    return curtain && curtain->isVisible();
  }
  // The panel as it is drawn, and the canvas colour under it.
  QImage picture() { return fixture.panel().grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QColor canvas() { return ui::MTokens::of(&fixture.panel()).canvas(); }
  // The first row, in panel coordinates, where anything of the blocks is
  // drawn over the canvas; -1 when nothing is.
  int drawnTop(const QImage& image) {
    // The blocks' area is mapped into the panel's coordinates and then used to index pixels of the
    // picture, which agrees only at a device pixel ratio of 1.
    const QRect area(blocks().mapTo(&fixture.panel(), QPoint(0, 0)), blocks().size());
    // Both sides are opaque, the picture by its RGB32 format and the colour by rgb(), so whole
    // pixel values can be compared without masking alpha.
    const QRgb plain = canvas().rgb();
    for (int y = 0; y < image.height(); ++y)
      for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
        if (image.pixel(x, y) != plain) return y;
    return -1;
  }
  // Of the pixels compared (every third in each direction), those of
  // `coming` that are not the pixel of `standing` the entrance's drop above,
  // at opacity `progress` over the canvas.
  int pixelsNotDrawnAsStanding(const QImage& coming, double progress, const QImage& standing) {
    // The drop shrinks from 10 px to 0 as progress goes from 0 to 1, rounded to whole pixels: at
    // 0.72 it is 2.8, so 3.
    const int drop = static_cast<int>(std::lround((1 - progress) * 10));
    const QRect area(blocks().mapTo(&fixture.panel(), QPoint(0, 0)), blocks().size());
    const QColor under = canvas();
    // At progress 0.75, a channel of 40 over a canvas of 240 should come out as 30 + 60 = 90.
    const auto blend = [&](int over, int below) { return progress * over + (1 - progress) * below; };
    int compared = 0;
    int off = 0;
    // Both bounds include the drop, because the pixel read from `coming` lies that much lower than
    // the one read from `standing`.
    for (int y = area.top(); y + drop <= area.bottom() && y + drop < coming.height(); y += 3)
      for (int x = area.left(); x <= area.right() && x < coming.width(); x += 3) {
        const QColor was(standing.pixel(x, y));
        const QColor now(coming.pixel(x, y + drop));
        ++compared;
        // A difference of up to 3 per channel is let through for rounding in the blending; a pixel
        // counts once, however many channels differ.
        if (std::abs(now.red() - blend(was.red(), under.red())) > 3 ||
            std::abs(now.green() - blend(was.green(), under.green())) > 3 ||
            std::abs(now.blue() - blend(was.blue(), under.blue())) > 3)
          ++off;
      }
    // Without this, blocks of no size would give 0 differing pixels and pass. An area of 300 by 30
    // with no drop gives 100 × 10 = 1000 samples, just too few.
    EXPECT_GT(compared, 1000);
    return off;
  }
  // Shows the panel, lets its entrance run one frame, makes `change`, and
  // counts the pixels of the frame 112 ms later that are not drawn as the
  // blocks stand once the entrance is over.
  int pixelsOffAfterChangeUnderEntrance(const std::function<void()>& change) {
    auto* layout = new QVBoxLayout(&window());
    // The layout makes the window the panel's parent while the fixture's unique_ptr still owns it,
    // so the panel has to be destroyed before the window, or it would be deleted twice.
    layout->addWidget(&fixture.panel());
    showWindow();
    advance(std::chrono::milliseconds(16));
    EXPECT_TRUE(faded());
    change();
    // The picture is taken at 16 + 112 = 128 ms, inside the 160 ms entrance. A control's 80 ms
    // fade that starts with the frame at 32 ms is over at 112 ms, so the change must be fully
    // drawn by then.
    advance(std::chrono::milliseconds(112));
    EXPECT_TRUE(faded());
    const QImage coming = picture();
    // Read before `settle`, which takes the entrance to its end; the value has to belong to the
    // moment of the picture.
    const double progress = fixture.panel().entrance();
    settle();
    return pixelsNotDrawnAsStanding(coming, progress, picture());
  }
  PanelFixture fixture;
};

TEST_F(StartPanelEntrance, TheBlocksFadeInAndSettleUnlessMotionIsReduced) {
  auto* layout = new QVBoxLayout(&window());
  layout->addWidget(&fixture.panel());
  showWindow();
  EXPECT_LT(fixture.panel().entrance(), 0.5);
  EXPECT_TRUE(faded());
  advance(std::chrono::milliseconds(48));
  const double early = fixture.panel().entrance();
  // A straight line would be at 0.3 after 48 ms.
  EXPECT_GT(early, 48.0 / 160.0) << "eased out: ahead of a straight line";
  EXPECT_LT(early, 1.0);
  const QImage coming = picture();
  settle();
  EXPECT_DOUBLE_EQ(fixture.panel().entrance(), 1.0);
  EXPECT_FALSE(faded());
  const int placed = blocksTop();
  const QImage standing = picture();
  const int top = drawnTop(standing);
  ASSERT_GE(top, 0);

  // On the way in, every pixel of the blocks is drawn the entrance's drop
  // below its place, at the entrance's opacity over the canvas.
  const int drop = static_cast<int>(std::lround((1 - early) * 10));
  // Were `early` 0.66, the drop would be 3.4 rounded to 3, and the first drawn row would lie 3 px
  // below its final one.
  EXPECT_EQ(drawnTop(coming), top + drop);
  EXPECT_EQ(pixelsNotDrawnAsStanding(coming, early, standing), 0);

  fixture.panel().hide();
  fixture.panel().show();
  flush();
  EXPECT_LT(fixture.panel().entrance(), 0.5) << "shown again, it comes in again";
  EXPECT_TRUE(faded());
  // The drop exists in the drawing alone. The layout position is already final, so pointer
  // positions match the blocks' resting place.
  EXPECT_EQ(blocksTop(), placed) << "the blocks stand in their place under the entrance";
  settle();
  EXPECT_EQ(drawnTop(picture()), top);

  // Starts from the window's current appearance so that reduced motion is the sole difference, and
  // is set before the panel is shown again, when the entrance would start.
  ui::Appearance still = ui::appearanceAt(&window());
  still.reducedMotion = true;
  useAppearance(still);
  fixture.panel().hide();
  fixture.panel().show();
  flush();
  EXPECT_DOUBLE_EQ(fixture.panel().entrance(), 1.0);
  EXPECT_FALSE(faded());
  EXPECT_EQ(drawnTop(picture()), top);
}

// While the blocks come in, the curtain lets pointer events through to them,
// and a change of the panel, with the controls' own fades (80 ms from their
// next frame, within the entrance's 160 ms), is drawn before the entrance
// ends.
TEST_F(StartPanelEntrance, UnderTheEntranceTheBlocksTakeClicksAndShowChanges) {
  const int off = pixelsOffAfterChangeUnderEntrance([&] {
    auto* create = fixture.button("start-create-vault");
    const QPoint centre = create->mapTo(&window(), create->rect().center());
    // childAt passes over widgets that are transparent for mouse events, so it finds what a press
    // would reach. That may be a child inside the button, hence the ancestor check.
    QWidget* hit = window().childAt(centre);
    EXPECT_TRUE(hit == create || create->isAncestorOf(hit)) << "a press there reaches the button";
    create->click();
    EXPECT_EQ(fixture.pressed, Strings{"create"});
    fixture.panel().present({.busy = true, .recentVaults = {}, .offerGuide = false});
  });
  EXPECT_EQ(off, 0) << "the disabled buttons are drawn under the entrance";
}

// Rows of other names in the same place: only the new state tells.
TEST_F(StartPanelEntrance, RecentRowsRenamedUnderTheEntranceAreDrawnSo) {
  // Presented before the window is shown, so the rows under the first names are what the entrance
  // begins with.
  fixture.panel().present({.recentVaults = recentVaults(3)});
  const int off = pixelsOffAfterChangeUnderEntrance([&] {
    std::vector<device::RecentVault> renamed;
    for (const auto& entry : recentVaults(3))
      renamed.push_back(entry.copyWith({.displayName = "w" + entry.displayName()}));
    // "v0" becomes "wv0" while path and id stay the same.
    fixture.panel().present({.recentVaults = renamed});
  });
  EXPECT_EQ(off, 0) << "the renamed rows are drawn under the entrance";
}

TEST_F(StartPanelEntrance, AControlTakingTheFocusUnderTheEntranceIsDrawnSo) {
  // Taking the focus goes through no `present`, so the new look has to reach the entrance's
  // picture from the control's own repaint.
  const int off = pixelsOffAfterChangeUnderEntrance(
      [&] { fixture.button("start-open-vault")->setFocus(Qt::TabFocusReason); });
  // Confirms that the focus was really taken; otherwise a count of 0 would say nothing about a
  // focused button.
  EXPECT_TRUE(fixture.button("start-open-vault")->hasFocus());
  EXPECT_EQ(off, 0) << "the focused button is drawn under the entrance";
}

TEST(StartPanel, AFailingActionIsReportedAndTheProgramGoesOn) {
  PanelFixture fixture;
  // Replaced before the first call of `panel`, which builds the panel from the callbacks.
  fixture.actions.createVault = [] { throw std::runtime_error("disk gone"); };
  fixture.panel().present({});
  // The exception must not leave click(): the test goes on to the next line only if the panel
  // catches it and hands it to `onError`.
  fixture.button("start-create-vault")->click();
  EXPECT_EQ(fixture.errors, Strings{"disk gone"});
}

TEST(IncompleteVaultBanner, ShowsOnlyWithATextAndRecheckFollowsBusy) {
  Strings pressed;
  // The third callback is left empty, since no step here sets it off. The other two write to
  // `pressed`, which is declared first and so outlives the banner.
  IncompleteVaultBanner banner(
      {[&] { pressed.push_back("explain"); }, [&] { pressed.push_back("recheck"); }, {}});
  banner.present("", false);
  // isHidden asks about the banner's own state and not that of a parent.
  EXPECT_TRUE(banner.isHidden());
  banner.present("2 Änderungen warten", true);
  EXPECT_FALSE(banner.isHidden());
  auto* recheck = banner.findChild<QAbstractButton*>("incomplete-vault-recheck");
  EXPECT_FALSE(recheck->isEnabled());
  // Help still answers while the banner is busy and the recheck button is disabled.
  banner.findChild<QAbstractButton*>("incomplete-vault-help")->click();
  EXPECT_EQ(pressed, Strings{"explain"});
  const std::string explanation = texts::kExplainText;
  EXPECT_NE(explanation.find("Nextcloud"), std::string::npos);
  EXPECT_NE(explanation.find("Syncthing"), std::string::npos);
  // Here npos is the expected result: the explanation must not mention this service, unlike the
  // two above.
  EXPECT_EQ(explanation.find("iCloud"), std::string::npos);
}

}  // namespace
}  // namespace qavro::lifecycle
