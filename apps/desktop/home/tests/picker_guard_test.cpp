// The picker of the vault rows over a real home screen: a choice reaches its
// caller only while the screen still shows the vault it showed when the
// picker opened; after a switch to another vault, a closed vault or a closed
// screen the answer is none.

#include <QLineEdit>
#include <QTest>

#include "desktop_home/home_fakes.h"
#include "desktop_home/home_screen.h"
#include "desktop_home/pick_one.h"
#include "desktop_ui/text_field.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::home {
namespace {

class PickerGuardTest : public ui::testing::UiTest {
 protected:
  PickerGuardTest() {
    home = fakes.mountIn(window());
    showWindow();
    flush();
    fakes.openVault("/vaults/arbeit");
  }
  ~PickerGuardTest() override { delete home; }

  // Opens the picker; `between` runs while it is open, then Enter takes the first entry.
  std::optional<std::optional<std::string>> chooseAfter(const std::function<void()>& between) {
    auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
    const auto picked = pickInVault<std::string>(*home, "Person", {{"", "Anna Berg", "p-anna"}});
    picked.whenReady([picked, answer] { *answer = picked.get(); });
    settle();
    between();
    const QList<ui::MTextField*> fields = window().findChildren<ui::MTextField*>("pick-query");
    if (!fields.isEmpty())
      QTest::keyClick(qobject_cast<QLineEdit*>(fields.front()->editor()), Qt::Key_Return);
    settle();
    return *answer;
  }

  HomeFakes fakes;
  HomeScreen* home = nullptr;
};

TEST_F(PickerGuardTest, AChoiceReachesTheCallerOnlyInTheVaultItWasMadeFor) {
  EXPECT_EQ(chooseAfter([] {}), std::optional<std::optional<std::string>>("p-anna"));
  EXPECT_EQ(chooseAfter([this] { fakes.openVault("/vaults/privat"); }),
            std::optional<std::optional<std::string>>(std::in_place, std::nullopt))
      << "another vault opened while the picker was up";
  EXPECT_EQ(chooseAfter([this] { fakes.openVault("/vaults/privat"); }),
            std::optional<std::optional<std::string>>("p-anna"))
      << "the same vault again is fine";
}

TEST_F(PickerGuardTest, NoScreenOrNoPickerAnswersNone) {
  PickerGuard guard(*home);
  EXPECT_TRUE(guard.holds());
  EXPECT_EQ(guard.screen(), home);
  fakes.openVault("/vaults/privat");
  EXPECT_FALSE(guard.holds());
  EXPECT_EQ(guard.screen(), nullptr);
  PickerGuard later(*home);
  delete home;
  home = nullptr;
  EXPECT_FALSE(later.holds()) << "the screen is gone";
}

}  // namespace
}  // namespace qavro::home
