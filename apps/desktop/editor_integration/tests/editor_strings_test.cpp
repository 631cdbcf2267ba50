/*
 * Checks the texts handed to the block editor: fixed labels against literal wording, and the
 * formatting callbacks with sample numbers, sizes and dates. The language is shared state behind
 * l10n, so each English set is built only after a scope guard has switched it. German results are
 * compared with the editor's own default strings, which also serve as the reference for spotting
 * texts left untranslated.
 */
#include <gtest/gtest.h>

#include "desktop_editor_integration/editor_look.h"
#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/json.h"
#include "vardle_editor_ui/block_row.h"

namespace qavro::editor_integration::strings_tests {
namespace {

// Sets the interface language for one test and gives German back.
struct InLanguage {
  explicit InLanguage(l10n::AppLanguage language) { l10n::setCurrentLanguage(language); }
  ~InLanguage() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
};

// Builds the object form of a due value that formatDue reads; the day is passed on unchecked.
vardle::Json dueOn(const char* day) {
  vardle::JsonObject due;
  due.set("kind", vardle::Json(std::string("date")));
  due.set("date", vardle::Json(std::string(day)));
  return vardle::Json(std::move(due));
}

TEST(EditorStrings, FollowTheInterfaceLanguageAndTheWindowsDateStyle) {
  {
    // Declared before the strings are built, because they are made for the language current at
    // that moment. The inner scope ends the guard before the German half starts.
    const InLanguage english(l10n::AppLanguage::en);
    const vardle::editor::EditorStrings s = editorStringsFor(false);
    EXPECT_EQ(s.dueLabel, "Due");
    EXPECT_EQ(s.automaticLabel, "Automatic");
    EXPECT_EQ(s.statusLabels.at("in_progress"), "In progress");
    EXPECT_EQ(s.priorityLabels.at("high"), "High");
    EXPECT_EQ(s.imageLoading, "Loading image …");
    EXPECT_EQ(s.formatNumber(3), "Item 3");
    EXPECT_EQ(s.formatTask("Open", QStringLiteral("Mar 5")), "Task, Open, due Mar 5");
    EXPECT_EQ(s.formatPeople(2), "2 people");
    // 1536 / 1024 = 1.5, so the size moves to KB with one decimal, while 1023 is still below the
    // step and stays in bytes.
    EXPECT_EQ(s.formatBytes(1536), "1.5 KB");
    EXPECT_EQ(s.formatBytes(1023), "1023 B");
    // The expectation comes from the day formatter, not from a literal, so it holds under whatever
    // date style the machine uses.
    EXPECT_EQ(s.formatDue(dueOn("2025-03-05")).toStdString(), i18n::formatIsoDay("2025-03-05"));
    // A null value and an object of an unknown kind both end in "?" rather than in an error or an
    // empty text.
    EXPECT_EQ(s.formatDue(vardle::Json()), "?");
    EXPECT_EQ(s.formatDue(vardle::Json::object({{"kind", "sometime"}})), "?");
    EXPECT_EQ(s.formatDate("2025-03-05").toStdString(), i18n::formatIsoDay("2025-03-05"));
  }
  const vardle::editor::EditorStrings german = editorStringsFor(true);
  const vardle::editor::EditorStrings source = vardle::editor::defaultEditorStrings();
  EXPECT_EQ(german.dueLabel, source.dueLabel);
  EXPECT_EQ(german.documentLabel, source.documentLabel);
  EXPECT_EQ(german.formatBytes(1536), "1,5 KB");
  EXPECT_EQ(german.formatTable(2, 3), "Tabelle, 2 Zeilen, 3 Spalten");
}

// Every text of the editor's own German defaults is there, translated.
TEST(EditorStrings, EveryTextOfTheEditorIsFilled) {
  const InLanguage english(l10n::AppLanguage::en);
  const vardle::editor::EditorStrings s = editorStringsFor(false);
  const vardle::editor::EditorStrings source = vardle::editor::defaultEditorStrings();
  // The vector is a temporary that lives for the whole loop, so the bound references stay valid. A
  // text that fell back to German would pass the emptiness check, hence the second comparison.
  for (const auto& [filled, german] :
       std::vector<std::pair<QString, QString>>{{s.protectedTitle, source.protectedTitle},
                                                {s.protectedText, source.protectedText},
                                                {s.toggleDoneTooltip, source.toggleDoneTooltip},
                                                {s.targetUnavailable, source.targetUnavailable},
                                                {s.imageNotLocal, source.imageNotLocal},
                                                {s.openPointLabel, source.openPointLabel},
                                                {s.openPointHint, source.openPointHint},
                                                {s.dragHint, source.dragHint},
                                                {s.changeCodeLanguage, source.changeCodeLanguage},
                                                {s.calloutLabel, source.calloutLabel}}) {
    EXPECT_FALSE(filled.isEmpty()) << german.toStdString();
    EXPECT_NE(filled, german) << german.toStdString();
  }
  EXPECT_EQ(s.formatCell(1, 2), "Row 1, column 2");
  EXPECT_EQ(s.formatOpen("Plan"), "Open: Plan");
}

}  // namespace
}  // namespace qavro::editor_integration::strings_tests
