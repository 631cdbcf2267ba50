/*
 * Starts the application's root widget on a set of test services and checks what it shows and what
 * it tells the host. Each test calls start() once, then reads the outcome from the root, its
 * painted picture, the process-wide settings or the recorded menu calls. Preferences edited before
 * start() must shape the first frame; later edits and changes of the desktop look must reach the
 * root that already stands. Language, date style and appearance outlive a test, so the destructor
 * of the test class puts them back.
 */
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app_test_support.h"
#include "desktop_app/app_entry.h"
#include "desktop_i18n/date_format.h"
#include "desktop_state/app_providers.h"
#include "desktop_state/vault_commands.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::app {
namespace {

using device::AppPreferences;
using ui::testing::colorNear;

// A home content that counts the language changes it hears.
class CountingHome final : public QWidget {
 public:
  explicit CountingHome(QWidget* parent) : QWidget(parent) { setObjectName("counting-home"); }
  int languageChanges = 0;

 protected:
  // Counts first, then hands the event on, so that QWidget still does its own handling.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) ++languageChanges;
    QWidget::changeEvent(event);
  }
};

class AppRootTest : public ui::testing::UiTest {
 protected:
  // This body runs before the members and the base class go, so the root is deleted while the
  // services and the window still exist. The settings after it are shared by the whole process and
  // would otherwise leak into the next test.
  ~AppRootTest() override {
    delete root_;
    l10n::setCurrentLanguage(l10n::AppLanguage::de);
    i18n::setCurrentDateStyle(i18n::DateStyle::automatic);
    ui::setDefaultAppearance({});
  }

  // The fixed size keeps the pixel positions that the tests sample inside the root. An empty home
  // factory leaves the choice to the application, and the theme test then finds the placeholder
  // card.
  AppRoot& start(HomeFactory home = {}, AppLaunch launch = {}) {
    root_ = startApplication(fixture_.services(), std::move(launch), std::move(home), &window());
    root_->setGeometry(0, 0, 800, 600);
    showWindow();
    return *root_;
  }

  // The root as it paints now.
  QImage shot() {
    flush();
    return root_->grab().toImage();
  }

  // The menu titles the root sent, without the one-time "windowReady".
  std::vector<std::string> titleCalls() const {
    // "windowReady" depends on when the first frame is painted. Leaving it out lets the tests
    // compare the title calls as exact lists.
    std::vector<std::string> titles;
    for (const std::string& call : fixture_.menuCalls)
      if (call != "windowReady") titles.push_back(call);
    return titles;
  }

  testing::AppFixture fixture_;
  // Null until start(), so a test that stops earlier still ends cleanly: deleting null does
  // nothing.
  AppRoot* root_ = nullptr;
};

TEST_F(AppRootTest, OwnsOneContainerWithTheTwoOverrides) {
  AppRoot& root = start();
  // The address is kept to show further down that a new frame does not replace the container.
  state::Container* container = &root.container();
  EXPECT_NE(container->read(state::app_providers::appEnvironmentProvider), nullptr);
  EXPECT_NE(container->read(state::vault_commands::vaultCommandBusProvider), nullptr);
  EXPECT_EQ(root.frameBuilds(), 1);

  // One edit must cost exactly one more frame, from 1 to 2.
  fixture_.editPreferences([](AppPreferences::Values& v) { v.textScale = 1.15; });
  EXPECT_EQ(root.frameBuilds(), 2);
  EXPECT_EQ(&root.container(), container);
  EXPECT_TRUE(container->contains(state::vault_commands::vaultCommandBusProvider));
  // Neither the start nor the rebuild may send a command to the vault.
  EXPECT_TRUE(fixture_.worker->commands.empty());
}

TEST_F(AppRootTest, PaintsTheCanvasOfEachTheme) {
  AppRoot& root = start();
  QWidget* card = root.findChild<QWidget*>("home-placeholder-card");
  ASSERT_NE(card, nullptr);
  const QPoint canvas(4, 4);
  // The middle of the card's top row, where its border is drawn, mapped to root coordinates
  // because shot() pictures the root. The point is reused for later themes, so the card must not
  // move between them.
  const QPoint border = card->mapTo(&root, QPoint(card->width() / 2, 0));

  QImage light = shot();
  EXPECT_TRUE(colorNear(light.pixelColor(canvas), QColor(0xFA, 0xFB, 0xFE)));
  EXPECT_TRUE(colorNear(light.pixelColor(border), QColor(0xE1, 0xE5, 0xEE), 24));

  fixture_.editPreferences([](AppPreferences::Values& v) { v.themeMode = device::ThemeMode::dark; });
  QImage dark = shot();
  EXPECT_TRUE(colorNear(dark.pixelColor(canvas), QColor(0x15, 0x18, 0x21)));
  // The palette of the whole application has to turn dark too, not only the root's own canvas.
  // Lightness runs from 0 to 255.
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 64);
  EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 192);

  // "system" follows the desktop; the desktop asks for more contrast.
  fixture_.editPreferences([](AppPreferences::Values& v) { v.themeMode = device::ThemeMode::system; });
  fixture_.look->set(SystemLook{.dark = false, .highContrast = true});
  QImage contrast = shot();
  // The desktop is not dark here, so the canvas is the light one again and only the border becomes
  // darker.
  EXPECT_TRUE(colorNear(contrast.pixelColor(canvas), QColor(0xFA, 0xFB, 0xFE)));
  EXPECT_TRUE(colorNear(contrast.pixelColor(border), QColor(0x3D, 0x44, 0x54), 24));
  EXPECT_TRUE(root.frame().appearance.highContrast);

  // The theme mode is still "system" from the edit above, so a dark desktop alone is enough to
  // change the canvas.
  fixture_.look->set(SystemLook{.dark = true});
  EXPECT_TRUE(colorNear(shot().pixelColor(canvas), QColor(0x15, 0x18, 0x21)));
}

TEST_F(AppRootTest, TextScaleAndReducedMotionFollowThePreferences) {
  AppRoot& root = start();
  EXPECT_EQ(root.font().pixelSize(), 13);
  // A duration above zero here makes the zero below evidence that the preference took effect.
  EXPECT_GT(ui::tokens::mMotion(root.home()).count(), 0);

  fixture_.editPreferences([](AppPreferences::Values& v) {
    v.textScale = 1.3;
    v.reduceMotion = true;
  });
  // 13 px times 1.3 is 16.9, which becomes 17 whole pixels.
  EXPECT_EQ(root.font().pixelSize(), 17);
  EXPECT_EQ(root.home()->font().pixelSize(), 17);
  EXPECT_EQ(ui::tokens::mMotion(root.home()).count(), 0);
}

TEST_F(AppRootTest, LanguageAndDateStyleAreSetBeforeTheHomeIsBuilt) {
  // Edited before start(), so no later change can bring the values in: the first frame must have
  // them already.
  fixture_.editPreferences([](AppPreferences::Values& v) {
    v.language = l10n::AppLanguage::en;
    v.dateStyle = i18n::DateStyle::iso;
  });
  std::string titleSeenByHome;
  CountingHome* home = nullptr;
  // The factory runs during the start. The German text is the lookup key, and tr() gives
  // "Settings" only if the language was set before the home was built.
  AppRoot& root = start([&](AppContext& context, QWidget* parent) {
    titleSeenByHome = l10n::tr("Einstellungen");
    EXPECT_NE(context.container().read(state::app_providers::appEnvironmentProvider), nullptr);
    EXPECT_EQ(context.frame().language, l10n::AppLanguage::en);
    return home = new CountingHome(parent);
  });
  EXPECT_EQ(titleSeenByHome, "Settings");
  EXPECT_EQ(i18n::currentDateStyle(), i18n::DateStyle::iso);
  EXPECT_EQ(root.locale().language(), QLocale::English);
  EXPECT_EQ(titleCalls(), (std::vector<std::string>{"helpTitle Qavro Help", "settingsTitle Settings…"}));

  // Cleared so that the next comparison holds only the calls caused by the language switch.
  fixture_.menuCalls.clear();
  fixture_.editPreferences([](AppPreferences::Values& v) { v.language = l10n::AppLanguage::de; });
  EXPECT_EQ(l10n::currentLanguage(), l10n::AppLanguage::de);
  EXPECT_EQ(root.locale().language(), QLocale::German);
  // The count begins when the home is built, so 1 also shows that the start itself sent it no
  // language change.
  EXPECT_EQ(home->languageChanges, 1);
  EXPECT_EQ(titleCalls(),
            (std::vector<std::string>{"helpTitle Qavro-Hilfe", "settingsTitle Einstellungen …"}));

  // Another change that keeps the language sends nothing to the host.
  fixture_.menuCalls.clear();
  fixture_.editPreferences([](AppPreferences::Values& v) { v.textScale = 0.9; });
  EXPECT_TRUE(titleCalls().empty());
  EXPECT_EQ(home->languageChanges, 1);
}

TEST_F(AppRootTest, TellsTheHostOnceAfterTheFirstFrame) {
  AppLaunch launch;
  launch.initialLink = "vardle:anything";
  // Stays empty if the factory never runs, which would make the comparison below fail.
  std::optional<std::string> linkSeen;
  start(
      [&](AppContext& context, QWidget* parent) {
        linkSeen = context.launch().initialLink;
        return placeholderHome(context, parent);
      },
      launch);
  EXPECT_EQ(linkSeen, "vardle:anything");
  shot();
  // Asks for a second paint, so that a root reporting on each paint would be caught.
  root_->update();
  shot();
  const auto windowReady = std::count(fixture_.menuCalls.begin(), fixture_.menuCalls.end(), "windowReady");
  EXPECT_EQ(windowReady, 1);
}

TEST_F(AppRootTest, RunsWithoutAnyHostHandler) {
  // Replaces the handler that the fixture installed with an empty one, so the menu calls of the
  // root meet nobody who answers.
  fixture_.host->setHostHandler(vardle::bridge::channels::kAppMenu, {});
  AppRoot& root = start();
  shot();
  EXPECT_NE(root.home(), nullptr);
}

}  // namespace
}  // namespace qavro::app
