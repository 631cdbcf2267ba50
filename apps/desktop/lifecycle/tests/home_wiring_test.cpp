// The lifecycle wired into a real home screen (its other subsystems faked):
// opening and closing reach the window's session holder and status line,
// and the start panel's buttons reach the lifecycle.

#include <QAbstractButton>

#include "desktop_home/home_fakes.h"
#include "desktop_lifecycle/home_lifecycle_host.h"
#include "lifecycle_fixture.h"

namespace qavro::lifecycle::testing {
namespace {

TEST_F(LifecycleTest, TheHomeScreenShowsWhatTheLifecycleOpensAndCloses) {
  home::HomeFakes fakes;
  make();
  auto dependencies = fakes.dependencies();
  dependencies.lifecycle = controller;
  QWidget window;
  auto* screen = new home::HomeScreen(std::move(dependencies), &window);
  int rebuilds = 0;
  HomeLifecycleHost homeHost(*screen, *fakes.container, fakes.documents, {}, [&] { ++rebuilds; });
  controller->attach(&homeHost);

  const auto folder = makeVault("a");
  StartPanel panel(startPanelActions(controller, homeHost));
  panel.present(startPanelState(*controller, screen->busyShown()));
  picked = folder;
  panel.findChild<QAbstractButton*>("start-open-vault")->click();

  ASSERT_TRUE(screen->vaultSession()) << screen->statusMessage();
  EXPECT_EQ(screen->root(), folder);
  EXPECT_FALSE(screen->vaultReadOnly());
  EXPECT_EQ(screen->statusMessage(), l10n::tr(texts::kReady));
  EXPECT_GT(rebuilds, 0);
  panel.present(startPanelState(*controller, screen->busyShown()));
  EXPECT_TRUE(panel.findChild<QAbstractButton*>(QString::fromStdString("recent-vault-" + folder)));

  controller->closeVault();
  EXPECT_FALSE(screen->vaultSession());
  EXPECT_EQ(screen->statusMessage(), "Kein Wissensordner geöffnet");

  controller->attach(nullptr);
  screen->tearDown();
  delete screen;
}

}  // namespace
}  // namespace qavro::lifecycle::testing
