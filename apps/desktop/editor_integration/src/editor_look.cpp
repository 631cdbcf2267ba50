/*
 * Turns the window's theme into the editor's colours and text styles, supplies its translated
 * labels and formatters, and splits the default shortcuts between window and editor. appearanceOf
 * takes a comparable snapshot of the theme, and buildEditorStyle works from that snapshot alone,
 * so equal snapshots can share one style. editorKeyMap sorts each default binding into one of two
 * lists, and EditorKeyMap::routed searches only the window's list.
 */
#include "desktop_editor_integration/editor_look.h"

#include "desktop_i18n/date_format.h"
#include "desktop_i18n/l10n.h"
#include "desktop_tasks/task_labels.h"
#include "desktop_ui/texts.h"
#include "desktop_ui/tokens.h"
#include "vardle_domain/byte_count.h"

namespace qavro::editor_integration {

namespace ed = vardle::editor;
using ui::trq;

namespace {

ed::Color argbOf(const QColor& color) { return static_cast<ed::Color>(color.rgba()); }

// Scales the existing alpha and keeps the colour bits, rounding to the nearest step. For
// 0xFF336699 at 0.22, 255 * 0.22 = 56.1 becomes 56, giving 0x38336699. The opacity has to stay
// within 0 to 1, or the alpha would not fit its eight bits.
ed::Color withOpacity(ed::Color color, double opacity) {
  const double alpha = static_cast<double>((color >> 24) & 0xFFu) * opacity;
  return (static_cast<ed::Color>(alpha + 0.5) << 24) | (color & 0x00FFFFFFu);
}

ed::TextStylePtr shared(ed::TextStyle style) {
  return std::make_shared<const ed::TextStyle>(std::move(style));
}

}  // namespace

// dark and paletteDark get the same value here but steer different things: dark selects the
// standard style's brightness, paletteDark the strength of the callout tint.
EditorAppearance appearanceOf(const QWidget* place) {
  const ui::MTokens tokens = ui::MTokens::of(place);
  EditorAppearance appearance;
  appearance.dark = tokens.palette().dark;
  appearance.highContrast = tokens.palette().highContrast;
  appearance.bodyText = argbOf(tokens.text());
  appearance.mutedText = argbOf(tokens.muted());
  appearance.hairline = argbOf(tokens.line());
  appearance.paletteDark = tokens.palette().dark;
  appearance.primary = argbOf(tokens.accent());
  appearance.surface = argbOf(tokens.panelColor());
  return appearance;
}

// Starts from the library's standard style so that fields not set below keep its defaults,
// including its handling of high contrast.
ed::EditorStyle buildEditorStyle(const EditorAppearance& appearance) {
  ed::TextStyle base;
  base.color = appearance.bodyText;
  base.fontSize = 14;
  base.height = 1.5;
  const ed::EditorStyle standard = ed::EditorStyle::standard(
      base, appearance.dark ? ed::Brightness::dark : ed::Brightness::light, appearance.highContrast);
  ed::EditorStyleFields fields = standard.fields();
  // Refers to the style that fields.body owns, so fields.body must not be replaced while body is
  // still read for the headings and the code text.
  const ed::TextStyle& body = *fields.body;
  // Indexed by heading level from zero: level 0 gets 20, level 1 gets 17, level 2 gets 15. A
  // further level in fields.headings needs a further entry here.
  constexpr double kHeadingSizes[] = {20, 17, 15};
  for (std::size_t level = 0; level < fields.headings.size(); ++level) {
    // Built from an empty style, so of the body only the font family carries over.
    ed::TextStyle heading;
    heading.fontFamily = body.fontFamily;
    heading.fontSize = kHeadingSizes[level];
    heading.height = 1.35;
    heading.fontWeight = 600;
    heading.color = appearance.bodyText;
    fields.headings[level] = shared(std::move(heading));
  }
  // Copied from the body, unlike the headings, so code keeps its colour and line height.
  ed::TextStyle code = body;
  code.fontFamily = "monospace";
  code.fontSize = 14;
  fields.codeText = shared(std::move(code));
  fields.selection = withOpacity(appearance.primary, 0.22);
  fields.accent = appearance.primary;
  fields.muted = appearance.mutedText;
  fields.linkColor = appearance.primary;
  fields.referenceColor = appearance.primary;
  fields.surface = appearance.surface;
  fields.quoteBar = appearance.hairline;
  // The tint is stronger on a dark palette: an opaque primary gets alpha 31 there (30.6 rounded)
  // and 18 on a light one (17.85 rounded).
  fields.calloutBackground = withOpacity(appearance.primary, appearance.paletteDark ? 0.12 : 0.07);
  fields.border = appearance.hairline;
  return ed::EditorStyle(std::move(fields));
}

QString editorByteSize(std::int64_t bytes, bool german) {
  return QString::fromStdString(
      vardle::formatByteCountOneDecimal(bytes, german ? ',' : '.', vardle::ByteUnit::gigabyte));
}

// Plain labels are translated now and stay fixed, while the lambdas translate when called. A
// language change therefore needs a new table, or old labels would stand beside new texts.
ed::EditorStrings editorStringsFor(bool german) {
  ed::EditorStrings s;
  s.protectedTitle = trq("Geschützter Inhalt");
  s.protectedText = trq("Dieser Inhalt stammt aus einer neueren Version und bleibt unverändert.");
  s.statusLabels = {{"todo", trq("Offen")},
                    {"in_progress", trq("In Arbeit")},
                    {"blocked", trq("Blockiert")},
                    {"done", trq("Erledigt")},
                    {"cancelled", trq("Abgebrochen")}};
  s.priorityLabels = {{"low", trq("Niedrig")}, {"normal", trq("Normal")}, {"high", trq("Hoch")}};
  s.toggleDoneTooltip = trq("Aufgabe erledigen oder wieder öffnen");
  s.dueLabel = trq("Fällig");
  s.plannedLabel = trq("Geplant");
  s.recurringLabel = trq("Wiederholt");
  s.reminderLabel = trq("Erinnerung");
  s.targetUnavailable = trq("Ziel derzeit nicht verfügbar");
  s.formatDate = [](const std::string& isoDate) {
    return QString::fromStdString(i18n::formatIsoDay(isoDate));
  };
  // A due value without a label still shows a question mark, so the field does not look empty.
  s.formatDue = [](const vardle::Json& due) {
    const std::optional<std::string> label = tasks::taskDueLabel(due);
    return label ? QString::fromStdString(*label) : QStringLiteral("?");
  };
  // Only exactly 1 takes the singular; 0 reads "0 Personen".
  s.formatPeople = [](std::int64_t count) {
    return count == 1 ? trq("1 Person") : trq("{0} Personen", {count});
  };
  s.attachmentLabel = trq("Anhang");
  s.imageLabel = trq("Bild");
  s.imageLoading = trq("Bild wird geladen …");
  s.imageNotLocal = trq("Bild nicht lokal verfügbar");
  // The flag is captured by value, so the decimal separator stays the one chosen when the table
  // was built.
  s.formatBytes = [german](std::int64_t bytes) { return editorByteSize(bytes, german); };
  s.formatTable = [](std::int64_t rows, std::int64_t columns) {
    return trq("Tabelle, {0} Zeilen, {1} Spalten", {rows, columns});
  };
  s.formatCell = [](std::int64_t row, std::int64_t column) {
    return trq("Zeile {0}, Spalte {1}", {row, column});
  };
  s.documentLabel = trq("Dokumentinhalt");
  s.bulletLabel = trq("Aufzählungspunkt");
  s.formatNumber = [](std::int64_t number) { return trq("Punkt {0}", {number}); };
  s.quoteLabel = trq("Zitat");
  s.calloutLabel = trq("Hinweis");
  s.automaticLabel = trq("Automatisch");
  s.plainTextLabel = trq("Klartext");
  s.changeCodeLanguage = trq("Sprache des Codeblocks ändern");
  s.todoLabel = trq("TODO");
  s.openPointLabel = trq("Offener Punkt, noch auszufüllen");
  s.openPointHint = trq("Hier fehlt noch etwas");
  s.dragHint = trq("Ziehen, um den Block zu verschieben");
  s.codeLabel = trq("Code");
  s.formatTask = [](const QString& status, const std::optional<QString>& due) {
    return due ? trq("Aufgabe, {0}, fällig {1}", {status.toStdString(), due->toStdString()})
               : trq("Aufgabe, {0}", {status.toStdString()});
  };
  s.formatOpen = [](const QString& text) { return trq("Öffnen: {0}", {text.toStdString()}); };
  return s;
}

// --- Key map ---------------------------------------------------------------------------

const std::vector<EditorKeyBinding>& editorDefaultKeys() {
  const auto ctrl = Qt::ControlModifier;
  const auto shift = Qt::ShiftModifier;
  const auto alt = Qt::AltModifier;
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid. An empty command id marks a key that remains with the editor, as for Tab and Backtab,
  // the key Qt reports for Shift+Tab.
  static const std::vector<EditorKeyBinding> keys = {
      {QKeyCombination(ctrl, Qt::Key_B), "format.bold"},
      {QKeyCombination(ctrl, Qt::Key_I), "format.italic"},
      {QKeyCombination(ctrl, Qt::Key_U), "format.underline"},
      {QKeyCombination(ctrl | shift, Qt::Key_S), "format.strike"},
      {QKeyCombination(ctrl | shift, Qt::Key_H), "format.highlight"},
      {QKeyCombination(ctrl, Qt::Key_E), "format.code"},
      {QKeyCombination(ctrl | alt, Qt::Key_0), "format.style.paragraph"},
      {QKeyCombination(ctrl | alt, Qt::Key_1), "format.style.heading1"},
      {QKeyCombination(ctrl | alt, Qt::Key_2), "format.style.heading2"},
      {QKeyCombination(ctrl | alt, Qt::Key_3), "format.style.heading3"},
      {QKeyCombination(ctrl | shift, Qt::Key_8), "format.style.bulleted_list"},
      {QKeyCombination(ctrl | shift, Qt::Key_7), "format.style.numbered_list"},
      {QKeyCombination(ctrl | shift, Qt::Key_9), "format.style.quote"},
      {QKeyCombination(ctrl | alt, Qt::Key_C), "format.style.code_block"},
      {QKeyCombination(ctrl | shift, Qt::Key_Up), "block.moveUp"},
      {QKeyCombination(ctrl | shift, Qt::Key_Down), "block.moveDown"},
      {QKeyCombination(ctrl | shift, Qt::Key_K), "block.toggleTask"},
      {QKeyCombination(Qt::NoModifier, Qt::Key_Tab), ""},
      {QKeyCombination(shift, Qt::Key_Backtab), ""},
      {QKeyCombination(ctrl, Qt::Key_Return), "task.toggleComplete"},
      {QKeyCombination(ctrl | shift, Qt::Key_Return), "link.openAtCursor"},
      // The caret would otherwise only move within the paragraph.
      {QKeyCombination(ctrl | alt, Qt::Key_Down), "navigation.nextHeading"},
      {QKeyCombination(ctrl | alt, Qt::Key_Up), "navigation.previousHeading"},
  };
  return keys;
}

// Returns a pointer into windowKeys, or null when the key is not the window's. It is valid only
// while this map lives unchanged, so the map must be kept in a variable while the result is used.
const EditorKeyBinding* EditorKeyMap::routed(QKeyCombination pressed) const {
  // The keypad and group switch flags say where a key came from, and leaving them in would defeat
  // the exact comparison. Ctrl with the keypad's Enter arrives as Control, Keypad and Key_Enter,
  // becomes Ctrl+Return, and so finds "task.toggleComplete" if the window serves it.
  const auto modifiers = pressed.keyboardModifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  Qt::Key key = pressed.key();
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  const QKeyCombination plain(modifiers, key);
  for (const EditorKeyBinding& binding : windowKeys)
    if (binding.keys == plain) return &binding;
  return nullptr;
}

// Every default binding lands in exactly one list, in its original order. Without a serves
// function all of them stay with the editor.
EditorKeyMap editorKeyMap(const std::function<bool(const std::string& commandId)>& serves) {
  EditorKeyMap map;
  for (const EditorKeyBinding& binding : editorDefaultKeys()) {
    // The empty id is tested first, so serves is never asked about a key that has no command.
    const bool window = !binding.commandId.empty() && serves && serves(binding.commandId);
    (window ? map.windowKeys : map.editorKeys).push_back(binding);
  }
  return map;
}

}  // namespace qavro::editor_integration
