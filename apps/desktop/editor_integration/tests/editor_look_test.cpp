/*
 * Checks what the host gives the editor for its appearance: texts, style and key map. Texts and
 * styles are fetched through an EditorHost, whose build counters show when a cached object was
 * reused, while byte sizes, style fields and key maps are also computed directly from their
 * inputs. The interface language is global state, so tests that depend on it switch it inside a
 * LanguageScope.
 */
#include "desktop_editor_integration/editor_look.h"

#include <gtest/gtest.h>

#include <set>

#include "desktop_editor_integration/editor_host.h"
#include "desktop_i18n/l10n.h"
#include "vardle_editor_ui/block_editor_view.h"

namespace qavro::editor_integration {
namespace {

namespace ed = vardle::editor;
using vardle::Json;

// Restores the interface language a test switched.
struct LanguageScope {
  // The member initialiser runs before the constructor body, so it captures the language as it was
  // before the switch.
  l10n::AppLanguage before = l10n::currentLanguage();
  explicit LanguageScope(l10n::AppLanguage language) { l10n::setCurrentLanguage(language); }
  ~LanguageScope() { l10n::setCurrentLanguage(before); }
};

TEST(EditorLook, ByteSizesKeepOneDecimalUpToGigabytes) {
  struct Case {
    std::int64_t bytes;
    const char* german;
    const char* english;
  };
  // Units step by 1024: 1536 / 1024 = 1.5 KB and 1,572,864 / 1,048,576 = 1.5 MB. Plain bytes have
  // no decimal. GB is the largest unit, so 2^40 bytes stay 1024.0 GB.
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {1023, "1023 B", "1023 B"},
      {1024, "1,0 KB", "1.0 KB"},
      {1536, "1,5 KB", "1.5 KB"},
      {10 * 1024, "10,0 KB", "10.0 KB"},
      {1'572'864, "1,5 MB", "1.5 MB"},
      {std::int64_t{1} << 30, "1,0 GB", "1.0 GB"},
      {std::int64_t{1} << 40, "1024,0 GB", "1024.0 GB"},
  };
  for (const Case& c : cases) {
    // The flag selects the German decimal comma; false gives a point.
    EXPECT_EQ(editorByteSize(c.bytes, true).toStdString(), c.german) << c.bytes;
    EXPECT_EQ(editorByteSize(c.bytes, false).toStdString(), c.english) << c.bytes;
  }
}

TEST(EditorLook, TextsFollowTheLanguageAndAreCachedWithinIt) {
  l10n::AppLanguage language = l10n::AppLanguage::de;
  EditorHostSources sources;
  // Captured by reference, so assigning `language` later changes what the host reads at its next
  // call.
  sources.language = [&language] { return language; };
  EditorHost host(std::move(sources), {});
  std::shared_ptr<const ed::EditorStrings> german;
  {
    LanguageScope scope(l10n::AppLanguage::de);
    german = host.editorStrings();
    EXPECT_EQ(host.editorStrings(), german);
    EXPECT_EQ(german->imageLabel.toStdString(), "Bild");
    EXPECT_EQ(german->formatBytes(1024).toStdString(), "1,0 KB");
    EXPECT_EQ(german->formatPeople(1).toStdString(), "1 Person");
    EXPECT_EQ(german->formatPeople(3).toStdString(), "3 Personen");
    // A due value that cannot be read gives "?", whether it is an object of unknown kind or a bare
    // string.
    EXPECT_EQ(german->formatDue(Json::object({{"kind", "someday"}})).toStdString(), "?");
    EXPECT_EQ(german->formatDue(Json("2024-05-07")).toStdString(), "?");
    // An incomplete date is returned as it came; only a full year, month and day is rearranged.
    EXPECT_EQ(german->formatDate("2024-05").toStdString(), "2024-05");
    EXPECT_EQ(german->formatDate("2024-05-07").toStdString(), "07.05.2024");
    EXPECT_EQ(german->formatTask("Offen", std::nullopt).toStdString(), "Aufgabe, Offen");
    EXPECT_EQ(german->formatTask("Offen", QString("morgen")).toStdString(), "Aufgabe, Offen, fällig morgen");
    EXPECT_EQ(german->formatTable(2, 3).toStdString(), "Tabelle, 2 Zeilen, 3 Spalten");
    EXPECT_EQ(german->statusLabels.at("in_progress").toStdString(), "In Arbeit");
    // "none" has no label entry, so a caller must not look it up with at().
    EXPECT_EQ(german->priorityLabels.count("none"), 0u);
  }
  {
    LanguageScope scope(l10n::AppLanguage::en);
    // The host's own language source is switched along with the global one from the scope, so both
    // agree when the texts are built.
    language = l10n::AppLanguage::en;
    const auto english = host.editorStrings();
    // `german` still owns the first object, so different pointers really mean a new build.
    EXPECT_NE(english, german);
    EXPECT_EQ(english->formatBytes(1024).toStdString(), "1.0 KB");
    EXPECT_EQ(english->imageLabel.toStdString(), "Image");
    // Three calls but two builds, one for each language.
    EXPECT_EQ(host.stringBuilds(), 2);
  }
}

TEST(EditorLook, TheStyleIsCachedPerAppearanceRecord) {
  EditorHost host(EditorHostSources{}, {});
  const EditorAppearance light;
  EditorAppearance dark;
  dark.dark = dark.paletteDark = true;
  dark.bodyText = 0xFFF2F4FA;
  EditorAppearance contrast;
  contrast.highContrast = true;
  // Light, dark and high contrast each cost one build, and repeating the appearance just used
  // costs none, which gives the count of 3.
  const auto first = host.editorStyle(light);
  EXPECT_EQ(host.editorStyle(light), first);
  EXPECT_NE(host.editorStyle(dark), first);
  EXPECT_NE(host.editorStyle(contrast), first);
  EXPECT_EQ(host.styleBuilds(), 3);
  EXPECT_EQ(host.editorStyle(contrast), host.editorStyle(contrast));
  EXPECT_EQ(host.styleBuilds(), 3);
}

TEST(EditorLook, TheStyleTakesSizesAndColoursFromTheAppearance) {
  EditorAppearance appearance;
  appearance.primary = 0xFF102030;
  appearance.hairline = 0xFF445566;
  appearance.surface = 0xFF778899;
  const ed::EditorStyleFields light = buildEditorStyle(appearance).fields();
  EXPECT_EQ(light.body->fontSize, 14);
  EXPECT_EQ(light.body->height, 1.5);
  EXPECT_EQ(light.body->color, appearance.bodyText);
  EXPECT_EQ(light.headings[0]->fontSize, 20);
  EXPECT_EQ(light.headings[1]->fontSize, 17);
  EXPECT_EQ(light.headings[2]->fontSize, 15);
  EXPECT_EQ(light.headings[2]->fontWeight, 600);
  EXPECT_EQ(light.headings[2]->height, 1.35);
  EXPECT_EQ(light.codeText->fontFamily, "monospace");
  EXPECT_EQ(light.codeText->fontSize, 14);
  // The alpha is the share of 255, rounded, set before the primary colour: 22 % is 56.1, so 0x38;
  // 7 % is 17.85, so 0x12; in the dark case below 12 % is 30.6, so 0x1F.
  EXPECT_EQ(light.selection, 0x38102030u);          // 22 %
  EXPECT_EQ(light.calloutBackground, 0x12102030u);  // 7 %
  EXPECT_EQ(light.linkColor, appearance.primary);
  EXPECT_EQ(light.quoteBar, appearance.hairline);
  EXPECT_EQ(light.surface, appearance.surface);
  appearance.paletteDark = appearance.dark = true;
  EXPECT_EQ(buildEditorStyle(appearance).fields().calloutBackground, 0x1F102030u);  // 12 %
  const ed::EditorStyleFields standard =
      ed::EditorStyle::standard(ed::TextStyle{}, ed::Brightness::light, false).fields();
  // Fields the appearance does not govern keep the values of the editor's standard style.
  EXPECT_EQ(light.indent, standard.indent);
  EXPECT_EQ(light.imageMaxHeight, standard.imageMaxHeight);
}

TEST(EditorLook, TheKeyMapShrinksOnlyForServedCommands) {
  // Every key of the view's own map is accounted for.
  std::set<std::pair<int, int>> listed;
  // Modifiers and key are stored as plain integers because a std::set needs an ordering.
  for (const EditorKeyBinding& binding : editorDefaultKeys())
    listed.emplace(binding.keys.keyboardModifiers().toInt(), binding.keys.key());
  // A shortcut known to the view but absent from editorDefaultKeys() would escape the split
  // between editor and window, so this loop fails when one is added on one side only.
  for (const auto& [keys, command] : ed::BlockEditorView::defaultShortcuts())
    EXPECT_TRUE(listed.contains({keys.keyboardModifiers().toInt(), keys.key()})) << keys.key();

  // An empty predicate counts as serving nothing: the editor keeps all its keys and none is routed
  // to the window.
  const EditorKeyMap nothingServed = editorKeyMap({});
  EXPECT_EQ(nothingServed.editorKeys.size(), editorDefaultKeys().size());
  EXPECT_TRUE(nothingServed.windowKeys.empty());
  EXPECT_EQ(nothingServed.routed(QKeyCombination(Qt::ControlModifier, Qt::Key_B)), nullptr);

  const EditorKeyMap boldServed = editorKeyMap([](const std::string& id) { return id == "format.bold"; });
  const EditorKeyBinding* bold = boldServed.routed(QKeyCombination(Qt::ControlModifier, Qt::Key_B));
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->commandId, "format.bold");
  EXPECT_EQ(boldServed.routed(QKeyCombination(Qt::ControlModifier, Qt::Key_I)), nullptr);

  const EditorKeyMap allServed = editorKeyMap([](const std::string&) { return true; });
  // Even with all commands served three keys remain: the two in `editorKeys` and Escape in
  // `taskControls`, which size() counts as well.
  ASSERT_EQ(allServed.size(), 3u);
  EXPECT_EQ(allServed.editorKeys[0].keys, QKeyCombination(Qt::Key_Tab));
  // Qt reports Shift+Tab as Key_Backtab, not as Key_Tab with Shift.
  EXPECT_EQ(allServed.editorKeys[1].keys, QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab));
  EXPECT_EQ(allServed.taskControls, QKeyCombination(Qt::Key_Escape));
  // Qt gives the numeric keypad's Enter its own key code and modifier, apart from Key_Return, so
  // it needs its own binding to be routed.
  EXPECT_NE(allServed.routed(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter)),
            nullptr);
}

}  // namespace
}  // namespace qavro::editor_integration
