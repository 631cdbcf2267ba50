/*
 * Builds the table of the app's keyboard actions, each with an id, a label, a scope and its
 * default keys. The rows are made by catalogueRow(), which looks up the label, and their combos by
 * namedCombo() and characterCombo(), which get key ids from the shortcut key functions.
 * shortcutActions() builds the table on its first call and hands out the same constant object from
 * then on. The labels are looked up during that first call, so the language has to be set before
 * it; a later change does not reach them.
 */
#include "desktop_device/shortcut_catalogue.h"

#include "desktop_i18n/l10n.h"

namespace qavro::device {

namespace {

// All modifiers are off by default, so {} means the key alone, as for F6 in focus.nextPane. The
// constants and rows fill the fields by position: {false, false, true} is alt alone, and
// reordering the fields would change shortcuts without an error.
struct ComboFlags {
  bool primary = false;
  bool shift = false;
  bool alt = false;
};

// For keys that produce no character. The values go into KeyCombo by position, so its fields must
// stay in the order id, primary, shift, alt.
KeyCombo namedCombo(NamedKey key, ComboFlags flags) {
  return {logicalIdOf(key), flags.primary, flags.shift, flags.alt};
}

// Takes the character the key gives without shift: primary, shift and N is written as U'n' with
// kPrimaryShift. logicalIdOfCharacter() gives none for a capital such as U'N', and its result is
// dereferenced unchecked, so a row may pass only characters which that function accepts.
KeyCombo characterCombo(char32_t unshifted, ComboFlags flags) {
  return {*logicalIdOfCharacter(unshifted), flags.primary, flags.shift, flags.alt};
}

// The modifier sets that rows share. Others are written out in the row, such as alt alone for the
// arrow keys of navigation.back.
constexpr ComboFlags kPrimary{true, false, false};
constexpr ComboFlags kPrimaryShift{true, true, false};
constexpr ComboFlags kPrimaryAlt{true, false, true};

ShortcutAction catalogueRow(const char* id, const char* label, ShortcutScope scope,
                            std::vector<KeyCombo> keys,
                            std::optional<std::vector<KeyCombo>> macKeys = std::nullopt) {
  return {id, l10n::tr(label), scope, std::move(keys), std::move(macKeys)};
}

// No default combo occurs twice, not even once in the app scope and once in the editor scope.
// Nothing here checks this, so compare a new row with the whole table before adding it.
ShortcutCatalogue buildCatalogue() {
  constexpr auto app = ShortcutScope::app;
  constexpr auto editor = ShortcutScope::editor;
  // An action may have no default key: format.webLink has an empty list but is still part of the
  // catalogue. The section rows follow the digit keys, one ahead of their number: section0 is on
  // 1, section8 on 9, and section9 wraps round to 0.
  ShortcutCatalogue catalogue{
      catalogueRow("navigation.back", "Zurück", app, {namedCombo(NamedKey::arrowLeft, {false, false, true})},
                   std::vector<KeyCombo>{characterCombo(U'[', kPrimary),
                                         namedCombo(NamedKey::arrowLeft, kPrimaryAlt)}),
      catalogueRow("navigation.forward", "Vorwärts", app,
                   {namedCombo(NamedKey::arrowRight, {false, false, true})},
                   std::vector<KeyCombo>{characterCombo(U']', kPrimary),
                                         namedCombo(NamedKey::arrowRight, kPrimaryAlt)}),
      catalogueRow("document.create", "Neue Notiz", app, {characterCombo(U'n', kPrimary)}),
      catalogueRow("document.createMeeting", "Neues Meeting", app, {characterCombo(U'n', kPrimaryShift)}),
      catalogueRow("document.saveNow", "Jetzt speichern", app, {characterCombo(U's', kPrimary)}),
      catalogueRow("navigation.quickOpen", "Schnellöffnen", app, {characterCombo(U'p', kPrimary)}),
      catalogueRow("commands.open", "Befehlspalette", app, {characterCombo(U'p', kPrimaryShift)}),
      catalogueRow("search.global", "Im Wissensbestand suchen", app, {characterCombo(U'f', kPrimaryShift)}),
      catalogueRow("search.inDocument", "Im Dokument suchen", editor, {characterCombo(U'f', kPrimary)}),
      catalogueRow("navigation.nextHeading", "Zur nächsten Überschrift", editor,
                   {namedCombo(NamedKey::arrowDown, kPrimaryAlt)}),
      catalogueRow("navigation.previousHeading", "Zur vorherigen Überschrift", editor,
                   {namedCombo(NamedKey::arrowUp, kPrimaryAlt)}),
      catalogueRow("search.replaceInDocument", "Im Dokument ersetzen", editor,
                   {characterCombo(U'f', kPrimaryAlt)}),
      catalogueRow("link.insert", "Internen Link einfügen", app, {characterCombo(U'k', kPrimary)}),
      catalogueRow("block.toggleTask", "Aufgabe umwandeln", app, {characterCombo(U'k', kPrimaryShift)}),
      catalogueRow("task.toggleComplete", "Aufgabe abschließen oder wieder öffnen", editor,
                   {namedCombo(NamedKey::enter, kPrimary)}),
      catalogueRow("task.setDue", "Fälligkeit der Aufgabe setzen", editor,
                   {characterCombo(U'd', kPrimaryShift)}),
      catalogueRow("link.openAtCursor", "Verweis am Cursor öffnen", editor,
                   {namedCombo(NamedKey::enter, kPrimaryShift)}),
      // Not looked up: the German label in every language.
      ShortcutAction{"link.openInSecondView",
                     "Verweis am Cursor in zweiter Ansicht öffnen",
                     editor,
                     {namedCombo(NamedKey::enter, kPrimaryAlt)},
                     std::nullopt},
      catalogueRow("help.features", "Hilfe: Funktionen und Tastenkürzel", app,
                   {characterCombo(U'/', kPrimaryShift)}),
      catalogueRow("workspace.settings", "Einstellungen", app, {characterCombo(U',', kPrimary)}),
      catalogueRow("view.toggleInspector", "Inspektor ein-/ausblenden", app,
                   {characterCombo(U'i', kPrimaryAlt)}),
      catalogueRow("view.revealInList", "Im Dokumentbaum zeigen", app, {characterCombo(U'l', kPrimaryAlt)}),
      catalogueRow("focus.nextPane", "Nächster Bereich", app, {namedCombo(NamedKey::f6, {})}),
      catalogueRow("format.bold", "Fett", editor, {characterCombo(U'b', kPrimary)}),
      catalogueRow("format.italic", "Kursiv", editor, {characterCombo(U'i', kPrimary)}),
      catalogueRow("format.underline", "Unterstrichen", editor, {characterCombo(U'u', kPrimary)}),
      catalogueRow("format.strike", "Durchgestrichen", editor, {characterCombo(U's', kPrimaryShift)}),
      catalogueRow("format.highlight", "Hervorheben", editor, {characterCombo(U'h', kPrimaryShift)}),
      catalogueRow("format.code", "Code-Format", editor, {characterCombo(U'e', kPrimary)}),
      catalogueRow("format.webLink", "Weblink…", editor, {}),
      catalogueRow("block.menu", "Blockmenü öffnen", editor, {characterCombo(U'b', kPrimaryAlt)}),
      catalogueRow("term.openAtCursor", "Begriff am Cursor öffnen", editor,
                   {characterCombo(U'j', kPrimaryShift)}),
      catalogueRow("navigation.section0", "Bereich „Dokumente“ öffnen", app,
                   {characterCombo(U'1', kPrimary)}),
      catalogueRow("navigation.section1", "Bereich „Aufgaben“ öffnen", app, {characterCombo(U'2', kPrimary)}),
      catalogueRow("navigation.section2", "Bereich „Konflikte“ öffnen", app,
                   {characterCombo(U'3', kPrimary)}),
      catalogueRow("navigation.section3", "Bereich „Personen“ öffnen", app, {characterCombo(U'4', kPrimary)}),
      catalogueRow("navigation.section4", "Bereich „Projekte“ öffnen", app, {characterCombo(U'5', kPrimary)}),
      catalogueRow("navigation.section5", "Bereich „Themen“ öffnen", app, {characterCombo(U'6', kPrimary)}),
      catalogueRow("navigation.section6", "Bereich „Begriffe“ öffnen", app, {characterCombo(U'7', kPrimary)}),
      catalogueRow("navigation.section7", "Bereich „Suche“ öffnen", app, {characterCombo(U'8', kPrimary)}),
      catalogueRow("navigation.section8", "Bereich „Papierkorb“ öffnen", app,
                   {characterCombo(U'9', kPrimary)}),
      catalogueRow("graph.showDocument", "Im Graph zeigen", app, {characterCombo(U'g', kPrimaryShift)}),
      catalogueRow("navigation.section9", "Bereich „Graph“ öffnen", app, {characterCombo(U'0', kPrimary)}),
  };
  return catalogue;
}

}  // namespace

std::shared_ptr<const ShortcutCatalogue> shortcutActions() {
  // A local static is initialised once even if several threads make the first call together, and
  // the others wait for it. If building throws, the next call tries again. As the catalogue is
  // const, callers can read it from several threads without a lock, and the shared pointer keeps
  // it alive for them.
  static const auto catalogue = std::make_shared<const ShortcutCatalogue>(buildCatalogue());
  return catalogue;
}

}  // namespace qavro::device
