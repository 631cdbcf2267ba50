/*
 * Checks two steps of the start that need no window: picking a link and a vault folder out of the
 * command line, and merging preferences, desktop look and locale name into one frame. Both take
 * values and return a value, so the cases do not build on each other.
 */
#include <gtest/gtest.h>

#include "desktop_app/app_entry.h"
#include "desktop_device/app_preferences.h"

namespace qavro::app {
namespace {

// One command line with the results it must give; an empty optional means that nothing may be
// found.
struct LaunchCase {
  std::vector<std::string> arguments;
  std::optional<std::string> link;
  std::optional<std::string> vault;
};

TEST(LaunchArguments, TakeTheFirstLinkUnvalidatedAndTheFirstFolder) {
  const std::string valid =
      "vardle://vault/0b3e0f59-4a0c-4a53-9d5e-0d8c2f4bb1a1/object/5b1c7f0e-2d7a-4e38-a4a6-9d0f3c1e2b4a";
  const std::vector<LaunchCase> cases = {
      {{"--verbose", "vardle:broken", valid}, "vardle:broken", std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{"-x", "/home/me/Vault"}, std::nullopt, "/home/me/Vault"},
      {{"/a", valid, "/b"}, valid, "/a"},
      {{"VARDLE://vault/x"}, std::nullopt, "VARDLE://vault/x"},
  };
  for (const LaunchCase& c : cases) {
    const AppLaunch launch = launchFromArguments(c.arguments);
    EXPECT_EQ(launch.initialLink, c.link);
    EXPECT_EQ(launch.vaultFolder, c.vault);
  }
}

TEST(AppFrame, FollowsPreferencesAndTheDesktop) {
  using device::AppPreferences;
  using device::ThemeMode;
  // Starts from default preferences and sets just the four values that the cases vary.
  const auto with = [](ThemeMode mode, double scale, bool reduce, l10n::AppLanguage language) {
    return AppPreferences().copyWith([&](AppPreferences::Values& v) {
      v.themeMode = mode;
      v.textScale = scale;
      v.reduceMotion = reduce;
      v.language = language;
    });
  };
  const SystemLook darkDesktop{.dark = true};
  const SystemLook lightDesktop{};

  // With both settings on "system" the desktop decides: it is dark, and "de_CH.UTF-8" gives German
  // in spite of its region and encoding.
  AppFrame frame =
      frameFor(with(ThemeMode::system, 1.0, false, l10n::AppLanguage::system), darkDesktop, "de_CH.UTF-8");
  EXPECT_TRUE(frame.appearance.dark);
  EXPECT_EQ(frame.language, l10n::AppLanguage::de);
  // An explicit light theme beats the dark desktop, and a French locale falls back to English.
  frame = frameFor(with(ThemeMode::light, 1.0, false, l10n::AppLanguage::system), darkDesktop, "fr_FR");
  EXPECT_FALSE(frame.appearance.dark);
  EXPECT_EQ(frame.language, l10n::AppLanguage::en);
  // Explicit choices win in the other direction too: dark on a light desktop, German under
  // "en_US".
  frame = frameFor(with(ThemeMode::dark, 1.0, false, l10n::AppLanguage::de), lightDesktop, "en_US");
  EXPECT_TRUE(frame.appearance.dark);
  EXPECT_EQ(frame.language, l10n::AppLanguage::de);

  // Text scale: the desktop's scale times the preference, one factor.
  EXPECT_DOUBLE_EQ(
      frameFor(with(ThemeMode::system, 1.3, false, l10n::AppLanguage::de), lightDesktop, "").textScale, 1.3);
  EXPECT_DOUBLE_EQ(
      frameFor(with(ThemeMode::system, 1.3, false, l10n::AppLanguage::de), SystemLook{.textScale = 2.0}, "")
          .textScale,
      2.6);
  // The 13 px base times 1.3 is 16.9, rounded to 17.
  EXPECT_EQ(scaledBasePixelSize(1.3), 17);

  // Reduced motion when either side asks; high contrast only from the desktop.
  EXPECT_TRUE(frameFor(with(ThemeMode::system, 1.0, true, l10n::AppLanguage::de), lightDesktop, "")
                  .appearance.reducedMotion);
  EXPECT_TRUE(frameFor(with(ThemeMode::system, 1.0, false, l10n::AppLanguage::de),
                       SystemLook{.reducedMotion = true}, "")
                  .appearance.reducedMotion);
  EXPECT_TRUE(frameFor(with(ThemeMode::light, 1.0, false, l10n::AppLanguage::de),
                       SystemLook{.highContrast = true}, "")
                  .appearance.highContrast);

  // The locale follows from the language alone, so each language has one fixed region. A desktop
  // set to "de_CH" therefore gets "de_DE" as well.
  EXPECT_EQ(frameLocale(l10n::AppLanguage::en).name(), "en_US");
  EXPECT_EQ(frameLocale(l10n::AppLanguage::de).name(), "de_DE");
}

}  // namespace
}  // namespace qavro::app
