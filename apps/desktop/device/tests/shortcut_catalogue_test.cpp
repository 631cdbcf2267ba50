/*
 * Checks the catalogue of shortcut actions and the profiles built on it. The catalogue fixes the
 * ids, their order, scopes and default key combinations; a profile binds it to the Linux or the
 * Mac way of writing keys and lays stored overrides over the defaults. Labels are what users see,
 * so they are compared as complete German texts.
 */
#include "desktop_device/shortcut_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "device_files.h"

namespace qavro::device {
namespace {

TEST(ShortcutCatalogue, HoldsTheFortyThreeActionsInTheirOrderWithUniqueIds) {
  const auto catalogue = shortcutActions();
  ASSERT_EQ(catalogue->size(), 43u);
  std::set<std::string> ids;
  for (const auto& action : *catalogue)
    ids.insert(action.id);
  EXPECT_EQ(ids.size(), 43u);
  EXPECT_EQ(catalogue->front().id, "navigation.back");
  EXPECT_EQ((*catalogue)[40].id, "navigation.section8");
  EXPECT_EQ((*catalogue)[41].id, "graph.showDocument") << "between the eighth and the ninth section";
  EXPECT_EQ(catalogue->back().id, "navigation.section9");
  // Compares the pointers, not the content, so a catalogue built anew for each call would fail
  // here.
  EXPECT_EQ(shortcutActions(), catalogue) << "built once";
}

TEST(ShortcutCatalogue, TheLinuxProfileShowsControlTextsAndKeepsTheDefaults) {
  // The flag false picks the Linux texts, true the Mac ones.
  const ShortcutProfile profile(shortcutActions(), false);
  struct Case {
    const char* id;
    const char* label;
  };
  // An action without a default combination has an empty label. The sixth section sits on digit 7,
  // so section number and digit must not be equated.
  for (const Case& c : {Case{"navigation.quickOpen", "Strg+P"}, Case{"help.features", "Strg+?"},
                        Case{"task.toggleComplete", "Strg+Enter"}, Case{"focus.nextPane", "F6"},
                        Case{"navigation.back", "Alt+←"}, Case{"format.webLink", ""},
                        Case{"navigation.section6", "Strg+7"}, Case{"workspace.settings", "Strg+,"}})
    EXPECT_EQ(profile.label(c.id), c.label) << c.id;
  EXPECT_EQ(profile.action("link.openInSecondView").label, "Verweis am Cursor in zweiter Ansicht öffnen");
  EXPECT_EQ(profile.action("search.inDocument").scope, ShortcutScope::editor);
}

TEST(ShortcutCatalogue, TheMacDesignBindsItsAlternativesForHistoryOnly) {
  const ShortcutProfile mac(shortcutActions(), true);
  EXPECT_EQ(mac.combos("navigation.back").size(), 2u);
  // The action has two combinations here, but the label names just one of them.
  EXPECT_EQ(mac.label("navigation.back"), "⌘[");
  EXPECT_EQ(mac.label("help.features"), "⌘?");
}

TEST(ShortcutCatalogue, AnOlderProfileIdBindsToItsCatalogueAction) {
  // The stored id document.save is looked up under its present name document.saveNow, so older
  // files keep their bindings. An id with an empty list differs from one that is missing: the
  // first unbinds the action, the second keeps its defaults.
  const auto profile = ShortcutProfile::fromJson(
      files::parseJson(R"({"formatId": "vardle/shortcuts", "formatVersion": 1, "overrides": {
          "document.save": [{"keyId": 119, "primary": true, "shift": true, "alt": false}],
          "format.bold": []}})"),
      shortcutActions(), false);
  EXPECT_EQ(profile.label("document.saveNow"), "Strg+Umschalt+W");
  EXPECT_TRUE(profile.combos("format.bold").empty()) << "an empty override removes the defaults";
}

}  // namespace
}  // namespace qavro::device
