/*
 * Supplies the editor's visible texts in the language of the app. editorStringsFor starts from the
 * editor's default strings, uses each listed text as its own translation key and installs
 * formatters for dates, counts and sizes. lendEditorStrings hands the set to an editor view and
 * notes the language on that view, so that calling it again without a language change costs
 * nothing.
 */
#include "desktop_document_area/editor_strings.h"

#include <QVariant>

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_ui/texts.h"
#include "vardle_editor_ui/block_row.h"
#include "vardle_editor_ui/style.h"

namespace qavro::document_area {

namespace {

using ui::trq;

// The editor remembers which language its strings are in.
constexpr char kStringsLanguage[] = "qavroStringsLanguage";

QString translated(const QString& german) { return trq(german.toStdString()); }

}  // namespace

vardle::editor::EditorStrings editorStringsFor() {
  vardle::editor::EditorStrings s = vardle::editor::defaultEditorStrings();
  // Translates in place through pointers to the members. A text missing from this list keeps the
  // editor's default wording.
  for (QString* text :
       {&s.protectedTitle, &s.protectedText,  &s.toggleDoneTooltip, &s.dueLabel,           &s.plannedLabel,
        &s.recurringLabel, &s.reminderLabel,  &s.targetUnavailable, &s.attachmentLabel,    &s.imageLabel,
        &s.imageLoading,   &s.imageNotLocal,  &s.documentLabel,     &s.bulletLabel,        &s.quoteLabel,
        &s.calloutLabel,   &s.automaticLabel, &s.plainTextLabel,    &s.changeCodeLanguage, &s.todoLabel,
        &s.openPointLabel, &s.openPointHint,  &s.dragHint,          &s.codeLabel})
    *text = translated(*text);
  // Only the labels are translated; the map keys stay as they are.
  for (auto* labels : {&s.statusLabels, &s.priorityLabels})
    for (auto& [key, label] : *labels)
      label = translated(label);
  s.formatDate = [](const std::string& isoDate) {
    return QString::fromStdString(i18n::formatIsoDay(isoDate));
  };
  // Gives "?" unless due is an object whose "date" is a string; find() is not called on anything
  // but an object.
  s.formatDue = [](const vardle::Json& due) {
    const vardle::Json* date = due.isObject() ? due.find("date") : nullptr;
    return date != nullptr && date->isString() ? QString::fromStdString(i18n::formatIsoDay(date->asString()))
                                               : QStringLiteral("?");
  };
  s.formatPeople = [](std::int64_t count) {
    return count == 1 ? trq("1 Person") : trq("{0} Personen", {count});
  };
  // Fixed when the strings are built, unlike the trq() calls in the formatters, which run at each
  // use. Every language other than en gets the German form.
  const bool german = l10n::currentLanguage() != l10n::AppLanguage::en;
  s.formatBytes = [german](std::int64_t bytes) { return vardle::editor::style::formatBytes(bytes, german); };
  s.formatTable = [](std::int64_t rows, std::int64_t columns) {
    return trq("Tabelle, {0} Zeilen, {1} Spalten", {rows, columns});
  };
  s.formatCell = [](std::int64_t row, std::int64_t column) {
    return trq("Zeile {0}, Spalte {1}", {row, column});
  };
  s.formatNumber = [](std::int64_t number) { return trq("Punkt {0}", {number}); };
  s.formatTask = [](const QString& status, const std::optional<QString>& due) {
    return due ? trq("Aufgabe, {0}, fällig {1}", {status.toStdString(), due->toStdString()})
               : trq("Aufgabe, {0}", {status.toStdString()});
  };
  s.formatOpen = [](const QString& text) { return trq("Öffnen: {0}", {text.toStdString()}); };
  return s;
}

void lendEditorStrings(vardle::editor::BlockEditorView& editor) {
  const int language = static_cast<int>(l10n::currentLanguage());
  const QVariant lent = editor.property(kStringsLanguage);
  // The validity check matters on the first call: an unset property reads as 0 through toInt() and
  // could pass for a language.
  if (lent.isValid() && lent.toInt() == language) return;
  editor.setStrings(editorStringsFor());
  editor.setProperty(kStringsLanguage, language);
}

}  // namespace qavro::document_area
