/*
 * Checks that the editor's labels and formatters are made for the interface language in force at
 * the moment of the call, and that lending them to a view replaces the strings it holds. The
 * current language is state shared by both tests: a scope guard switches it to English, and code
 * outside the guard relies on German. A language change is followed by a fresh call before the new
 * texts are expected.
 */
#include "desktop_document_area/editor_strings.h"

#include <gtest/gtest.h>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "vardle_domain/json.h"
#include "vardle_domain/json_reader.h"
#include "vardle_editor_core/controller.h"
#include "vardle_editor_core/document.h"
#include "vardle_editor_core/engine.h"
#include "vardle_editor_ui/block_row.h"

namespace qavro::document_area {
namespace {

// Sets the interface language for one test and gives German back.
struct InLanguage {
  // The destructor also runs when a test leaves its scope early, so later tests still start in
  // German. It sets German and not the previous language, so a nested guard would not give back
  // the outer one.
  explicit InLanguage(l10n::AppLanguage language) { l10n::setCurrentLanguage(language); }
  ~InLanguage() { l10n::setCurrentLanguage(l10n::AppLanguage::de); }
};

vardle::Json dueOn(const char* day) {
  vardle::JsonObject due;
  due.set("kind", vardle::Json(std::string("date")));
  due.set("date", vardle::Json(std::string(day)));
  return vardle::Json(std::move(due));
}

TEST(EditorStrings, FollowTheInterfaceLanguageAndTheWindowsDateStyle) {
  {
    const InLanguage english(l10n::AppLanguage::en);
    const vardle::editor::EditorStrings s = editorStringsFor();
    EXPECT_EQ(s.dueLabel, "Due");
    EXPECT_EQ(s.automaticLabel, "Automatic");
    EXPECT_EQ(s.statusLabels.at("in_progress"), "In progress");
    EXPECT_EQ(s.priorityLabels.at("high"), "High");
    EXPECT_EQ(s.imageLoading, "Loading image …");
    EXPECT_EQ(s.formatNumber(3), "Item 3");
    EXPECT_EQ(s.formatTask("Open", QStringLiteral("Mar 5")), "Task, Open, due Mar 5");
    EXPECT_EQ(s.formatPeople(2), "2 people");
    // 1536 / 1024 = 1.5; the German check below expects the same value with a decimal comma.
    EXPECT_EQ(s.formatBytes(1536), "1.5 KB");
    // Compared with formatIsoDay and not with a fixed text, so the check holds for whichever date
    // style is set on the machine.
    EXPECT_EQ(s.formatDue(dueOn("2025-03-05")).toStdString(), i18n::formatIsoDay("2025-03-05"));
    // A due value that holds no date object gives a placeholder.
    EXPECT_EQ(s.formatDue(vardle::Json()), "?");
    EXPECT_EQ(s.formatDate("2025-03-05").toStdString(), i18n::formatIsoDay("2025-03-05"));
  }
  const vardle::editor::EditorStrings german = editorStringsFor();
  const vardle::editor::EditorStrings source = vardle::editor::defaultEditorStrings();
  EXPECT_EQ(german.dueLabel, source.dueLabel);
  EXPECT_EQ(german.documentLabel, source.documentLabel);
  EXPECT_EQ(german.formatBytes(1536), "1,5 KB");
  EXPECT_EQ(german.formatTable(2, 3), "Tabelle, 2 Zeilen, 3 Spalten");
}

TEST(EditorStrings, AnEditorIsGivenTheStringsOfTheCurrentLanguageOnce) {
  vardle::editor::EditorEngine engine(vardle::editor::EditorDocument::fromStateData(vardle::json_reader::parse(
      R"({"rootBlockIds":["p"],"blocksById":{"p":{"id":"p","type":"paragraph","attrs":{},"runs":[],"children":[]}}})")));
  // Locals are destroyed in reverse order, so the view goes before the controller, timers and
  // engine it was built from.
  vardle::editor::EditorController controller(engine);
  vardle::editor::QtEditorTimers timers;
  const auto style = vardle::editor::EditorStyle::standard(vardle::editor::TextStyle{},
                                                           vardle::editor::Brightness::light, false);
  vardle::editor::BlockEditorView view(controller, timers, style);
  lendEditorStrings(view);
  EXPECT_EQ(view.strings().dueLabel, "Fällig");
  {
    const InLanguage english(l10n::AppLanguage::en);
    lendEditorStrings(view);
    EXPECT_EQ(view.strings().dueLabel, "Due");
    EXPECT_EQ(view.strings().documentLabel, "Document content");
  }
  lendEditorStrings(view);
  EXPECT_EQ(view.strings().dueLabel, "Fällig");
}

}  // namespace
}  // namespace qavro::document_area
