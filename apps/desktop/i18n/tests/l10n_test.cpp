/*
 * Checks how the desktop interface looks up its texts and picks its language. The German text is
 * itself the key: tr looks up a row for the current language, then fills the numbered
 * placeholders. The current language is state shared by the tests, so tests that need English hold
 * a LanguageGuard, and those without one count on German being in force when they start.
 */
#include "desktop_i18n/l10n.h"

#include <gtest/gtest.h>

#include <optional>

#include "language_guard.h"

namespace qavro::l10n {
namespace {

using testing::LanguageGuard;

TEST(Tr, FillsPlaceholdersInBothLanguages) {
  EXPECT_EQ(tr("Offener Punkt in {0}", {"Plan"}), "Offener Punkt in Plan");
  // The guard holds until the test ends, so the German check has to stand before it.
  LanguageGuard english(AppLanguage::en);
  EXPECT_EQ(tr("Offener Punkt in {0}", {"Plan"}), "Open point in Plan");
}

TEST(Tr, PlaceholderCases) {
  struct Case {
    const char* text;
    std::vector<TrArgument> arguments;
    const char* expected;
  };
  // A placeholder is digits directly between braces; leading zeros are allowed, so {01} means
  // argument 1. A number with no argument behind it, or one too large to be an index, stays in the
  // text as written. Braces have no escape form: in {{0}} the inner part is filled and the outer
  // pair remains.
  const Case cases[] = {
      {"Einfügen: {0}", {}, "Einfügen: {0}"},
      {"{1} vor {0}", {"x"}, "{1} vor x"},
      {"{0} und {0}", {"a"}, "a und a"},
      {"{0}{1}", {"{1}", "b"}, "{1}b"},  // replaced text is not looked at again
      {"{00} {01}", {"a", "b"}, "a b"},
      {"{99999999999999999999999} {0}", {"a"}, "{99999999999999999999999} a"},
      {"{} {x} {-1} { 0} {0", {"a"}, "{} {x} {-1} { 0} {0"},
      {"{{0}}", {"a"}, "{a}"},
      {"{0}", {std::nullopt}, "null"},
      {"{0} {1} {2} {3}", {42, -7L, true, 2.5}, "42 -7 true 2.5"},
      {"{0}", {std::optional<int>{}}, "null"},
      {"{0}", {std::optional<int>{3}}, "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr(c.text, std::span<const TrArgument>(c.arguments)), c.expected) << c.text;
  }
}

TEST(Tr, EnglishKeepsTextsWithoutRow) {
  LanguageGuard english(AppLanguage::en);
  // Without a row the German text is the fallback, and its placeholders are still filled.
  EXPECT_EQ(tr("Gibt es nicht in der Tabelle {0}", {1}), "Gibt es nicht in der Tabelle 1");
  EXPECT_EQ(tr("Einfügen: {0}"), "Insert: {0}");
  EXPECT_EQ(tr("Mai"), "May");
  // Exact comparison: case, spacing and punctuation matter.
  EXPECT_EQ(tr("mai"), "mai");
  EXPECT_EQ(tr("Mai "), "Mai ");
  EXPECT_EQ(tr("Einstellungen …"), "Settings…");
  EXPECT_EQ(tr("Einstellungen…"), "Einstellungen…");
}

TEST(Tr, SystemIsNotALanguageOfItsOwn) {
  // This leaves German in force, so no guard is needed to restore it.
  setCurrentLanguage(AppLanguage::system);
  EXPECT_EQ(currentLanguage(), AppLanguage::de);
  EXPECT_EQ(tr("Mai"), "Mai");
}

TEST(ResolveLanguage, FromSystemLocales) {
  struct Case {
    AppLanguage preference;
    const char* locale;
    AppLanguage expected;
  };
  // An explicit preference wins over the locale. With system, only the language part counts,
  // whatever its case, separator, region or encoding; empty or malformed locales end at English,
  // not German.
  const Case cases[] = {
      {AppLanguage::system, "de_CH.UTF-8", AppLanguage::de},
      {AppLanguage::system, "de-CH", AppLanguage::de},
      {AppLanguage::system, "de_AT", AppLanguage::de},
      {AppLanguage::system, "de_DE.UTF-8@euro", AppLanguage::de},
      {AppLanguage::system, "DE_de", AppLanguage::de},
      {AppLanguage::system, "de-Latn-DE", AppLanguage::de},
      {AppLanguage::system, "deu_DE", AppLanguage::de},  // three-letter code, canonicalised
      {AppLanguage::system, "fr_FR.UTF-8", AppLanguage::en},
      {AppLanguage::system, "en_US", AppLanguage::en},
      {AppLanguage::system, "iw_IL", AppLanguage::en},
      {AppLanguage::system, "C", AppLanguage::en},
      {AppLanguage::system, "", AppLanguage::en},
      {AppLanguage::system, "@@@", AppLanguage::en},
      {AppLanguage::de, "en_GB", AppLanguage::de},
      {AppLanguage::en, "de_DE", AppLanguage::en},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveLanguage(c.preference, c.locale), c.expected) << c.locale;
  }
}

TEST(AppLanguageNames, RoundTrip) {
  for (AppLanguage language : {AppLanguage::system, AppLanguage::de, AppLanguage::en}) {
    EXPECT_EQ(appLanguageFromName(appLanguageName(language)), language);
  }
  EXPECT_EQ(appLanguageText(AppLanguage::en), "AppLanguage.en");
  EXPECT_EQ(appLanguageFromName("English"), std::nullopt);
}

}  // namespace
}  // namespace qavro::l10n
