/*
 * Builds the home screen's commands, as a whole list or for one id. A constant table holds id and
 * label of each row; ownConditions() adds when a row may run, and rowCommand() joins the two with
 * a CommandSnapshot taken at build time. The label, the shortcut and the second line are fixed
 * then, while the predicate and the action run later against the same snapshot and ask the host
 * again. A row needs both its condition and a registered operation to be enabled, and the action
 * leaves that test to its caller.
 */
#include "desktop_home/command_rows.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "command_snapshot.h"
#include "desktop_i18n/l10n.h"
#include "desktop_i18n/quick_inserts.h"
#include "vardle_domain/text_trim.h"

namespace qavro::home {
namespace {

using command_rows::CommandSnapshot;
using command_rows::RowCondition;
namespace shared = command_rows::shared;

// One row's fixed texts: its id, its German label and the German text that
// fills the label's "{0}" (empty when the label has none).
struct CommandRowText {
  // The views point at string literals, which lets the built functions keep an id without copying
  // it. The label is passed to l10n::tr, so a changed German text needs its translations changed
  // with it.
  std::string_view id;
  std::string_view label;
  std::string_view argument;
};

// The order here is the order of the built list and of commandTableIds(). Ids must be unique,
// because buildCommand() takes the first match while buildCommandTable() would show both. A new
// row also needs a spec in the catalogue, or commandSpecFor() returns null for it.
constexpr CommandRowText kCommandRowTexts[] = {
    {"document.create", "Neue Notiz", ""},
    {"document.createMeeting", "Neues Meeting", ""},
    {"document.newFromTemplate", "Neues Dokument aus Typ oder Vorlage", ""},
    {"document.changeType", "Dokumenttyp ändern", ""},
    {"document.saveTemplate", "Dokument als Vorlage speichern", ""},
    {"insert.date", "Einfügen: {0}", "Datum von heute"},
    {"insert.time", "Einfügen: {0}", "Uhrzeit"},
    {"insert.dateTime", "Einfügen: {0}", "Datum und Uhrzeit"},
    {"insert.weekday", "Einfügen: {0}", "Wochentag und Datum"},
    {"insert.tomorrow", "Einfügen: {0}", "Datum von morgen"},
    {"insert.yesterday", "Einfügen: {0}", "Datum von gestern"},
    {"insert.week", "Einfügen: {0}", "Kalenderwoche"},
    {"insert.timestamp", "Einfügen: {0}", "Zeitstempel (ISO 8601)"},
    {"insert.documentTitle", "Einfügen: {0}", "Titel dieses Dokuments"},
    {"graph.showDocument", "Im Graph zeigen", ""},
    {"document.history", "Versionsverlauf des Dokuments", ""},
    {"document.trash", "Dokument in den Papierkorb", ""},
    {"format.bold", "Fett", ""},
    {"format.italic", "Kursiv", ""},
    {"format.underline", "Unterstrichen", ""},
    {"format.strike", "Durchgestrichen", ""},
    {"format.code", "Code-Format", ""},
    {"format.highlight", "Hervorheben", ""},
    {"format.webLink", "Weblink…", ""},
    {"view.openSecond", "Dokument in zweiter Ansicht öffnen…", ""},
    {"edit.undo", "Rückgängig", ""},
    {"edit.redo", "Wiederholen", ""},
    {"edit.cut", "Ausschneiden", ""},
    {"edit.copy", "Kopieren", ""},
    {"edit.paste", "Einfügen", ""},
    {"attachment.add", "Anhang hinzufügen", ""},
    {"image.insert", "Bild einfügen", ""},
    {"format.style.paragraph", "Blocktyp: {0}", "Absatz"},
    {"format.style.heading1", "Blocktyp: {0}", "Überschrift 1"},
    {"format.style.heading2", "Blocktyp: {0}", "Überschrift 2"},
    {"format.style.heading3", "Blocktyp: {0}", "Überschrift 3"},
    {"format.style.bulleted_list", "Blocktyp: {0}", "Aufzählung"},
    {"format.style.numbered_list", "Blocktyp: {0}", "Nummerierung"},
    {"format.style.quote", "Blocktyp: {0}", "Zitat"},
    {"format.style.callout", "Blocktyp: {0}", "Hinweis"},
    {"format.style.code_block", "Blocktyp: {0}", "Codeblock"},
    {"format.style.todo_list", "Blocktyp: {0}", "Aufgabe"},
    {"block.insertDivider", "Trennlinie einfügen", ""},
    {"block.insertTable", "Tabelle einfügen", ""},
    {"link.insertWebCard", "Webseite als Karte einfügen…", ""},
    {"link.insertEmbed", "Als Referenz einfügen", ""},
    {"person.create", "Neue Person", ""},
    {"project.create", "Neues Projekt", ""},
    {"topic.create", "Neues Thema", ""},
    {"term.create", "Neuer Begriff", ""},
    {"task.createInbox", "Neue Aufgabe in der Inbox", ""},
    {"document.rename", "Titel bearbeiten", ""},
    {"document.assign", "Projekt und Themen zuordnen", ""},
    {"document.insertPlaceholder", "Einfügen (Datum, Uhrzeit, Vorlagenfeld)…", ""},
    {"view.toggleDocumentList", "Dokumentliste ein-/ausblenden", ""},
    {"view.revealInList", "Im Dokumentbaum zeigen", ""},
    {"view.inspector.details", "Inspektor: Details", ""},
    {"view.inspector.outline", "Inspektor: Gliederung", ""},
    {"view.inspector.links", "Inspektor: Rückverweise", ""},
    {"view.inspector.history", "Inspektor: Verlauf", ""},
    {"view.toggleDoneTasks", "Erledigte Aufgaben einklappen", ""},
    {"view.toggleNavigation", "Navigation ein-/ausklappen", ""},
    {"view.toggleInspector", "Inspektor ein-/ausblenden", ""},
    {"view.widenList", "Dokumentliste verbreitern", ""},
    {"view.narrowList", "Dokumentliste verschmälern", ""},
    {"view.widenInspector", "Inspektor verbreitern", ""},
    {"view.narrowInspector", "Inspektor verschmälern", ""},
    {"view.widenSecond", "Zweite Ansicht verbreitern", ""},
    {"view.narrowSecond", "Zweite Ansicht verschmälern", ""},
    {"view.closeSecond", "Zweite Ansicht schließen", ""},
    {"link.openInSecondView", "Verweis am Cursor in zweiter Ansicht öffnen", ""},
    {"person.merge", "Ausgewählte Person mit einer anderen zusammenführen…", ""},
    {"document.supersede", "Frühere Entscheidung oder Notiz als überholt markieren…", ""},
    {"document.unsupersede", "Markierung „überholt“ zurücknehmen", ""},
    {"document.print", "Drucken…", ""},
    {"document.exportPdf", "Als PDF sichern…", ""},
    {"document.exportMarkdown", "Notiz als Markdown exportieren…", ""},
    {"document.exportWord", "Notiz als Word-Dokument exportieren…", ""},
    {"document.share", "Notiz teilen (E-Mail …)…", ""},
    {"export.readable", "Lesbaren Export erstellen (HTML und Text)", ""},
    {"vault.backupSchedule", "Tägliche Sicherung einrichten…", ""},
    {"vault.backup", "Sicherung erstellen", ""},
    {"vault.restore", "Sicherung wiederherstellen", ""},
    {"import.text", "Textdatei importieren", ""},
    {"import.html", "HTML-Datei importieren", ""},
    {"import.document", "Markdown- oder Word-Datei importieren", ""},
    {"import.folder", "Ordner mit Text-, HTML-, Markdown- und Word-Dateien importieren", ""},
    {"vault.storage", "Speicher und Verlauf anzeigen", ""},
    {"settings.appearance", "Darstellung ändern (Design, Textgröße, Bewegung)", ""},
    {"vault.rescan", "Wissensordner neu einlesen", ""},
    {"app.cleanLocalData", "Lokale App-Daten bereinigen…", ""},
    {"vault.mirrorEdits", "Von Hand geänderte Dateien prüfen…", ""},
    {"app.licenses", "Lizenzen und Hinweise", ""},
    {"app.checkForUpdates", "Nach Updates suchen …", ""},
    {"diagnostics.export", "Diagnose exportieren (lokal, ohne Inhalte)", ""},
    {"capture.appointment", "Termin aus Freitext erfassen…", ""},
    {"settings.shortcuts", "Tastenkürzel anpassen…", ""},
    {"workspace.settings", "Einstellungen: Darstellung, Tastenkürzel und mehr", ""},
    {"help.features", "Hilfe: Funktionen und Tastenkürzel", ""},
    {"help.privacy", "Datenschutz & Speicherung", ""},
    {"vault.close", "Wissensordner schließen", ""},
    {"vault.reveal", "Wissensordner im Dateimanager zeigen", ""},
    {"vault.checkIntegrity", "Integrität des Wissensordners prüfen", ""},
    {"navigation.quickOpen", "Schnellöffnen", ""},
    {"search.global", "Im Wissensbestand suchen", ""},
    {"navigation.nextHeading", "Zur nächsten Überschrift", ""},
    {"navigation.previousHeading", "Zur vorherigen Überschrift", ""},
    {"search.inDocument", "Im Dokument suchen", ""},
    {"search.replaceInDocument", "Im Dokument ersetzen", ""},
    {"link.insert", "Internen Link einfügen", ""},
    {"term.expandAlias", "Abkürzung am Cursor erweitern", ""},
    {"link.openAtCursor", "Verweis am Cursor öffnen", ""},
    {"link.previewAtCursor", "Vorschau des Verweises am Cursor", ""},
    {"block.menu", "Blockmenü öffnen", ""},
    {"term.openAtCursor", "Begriff am Cursor öffnen", ""},
    {"link.copyBlock", "Link zum Block kopieren", ""},
    {"table.rowAbove", "Tabelle: Zeile oberhalb einfügen", ""},
    {"table.rowBelow", "Tabelle: Zeile unterhalb einfügen", ""},
    {"table.columnLeft", "Tabelle: Spalte links einfügen", ""},
    {"table.columnRight", "Tabelle: Spalte rechts einfügen", ""},
    {"table.deleteRow", "Tabelle: Zeile löschen", ""},
    {"table.deleteColumn", "Tabelle: Spalte löschen", ""},
    {"table.delete", "Tabelle löschen", ""},
    {"block.moveUp", "Block nach oben verschieben", ""},
    {"block.moveDown", "Block nach unten verschieben", ""},
    {"block.toggleTask", "Aufgabe umwandeln", ""},
    {"block.extractSelection", "Ausgewählte Absätze oder Aufgabe als Wissen ablegen", ""},
    {"task.toggleComplete", "Aufgabe abschließen oder wieder öffnen", ""},
    {"task.extractResult", "Aufgabenergebnis als Wissen ablegen", ""},
    {"knowledge.undoResult", "Letzte Wissensablage rückgängig", ""},
    {"knowledge.redoResult", "Wissensablage wiederholen", ""},
    {"task.addChild", "Unteraufgabe hinzufügen", ""},
    {"task.completeWithChildren", "Mit Unteraufgaben erledigen", ""},
    {"task.setDue", "Fälligkeit der Aufgabe setzen", ""},
    {"task.setRecurrence", "Wiederholung der Aufgabe ändern", ""},
    {"task.addReminder", "Erinnerung zur Aufgabe hinzufügen", ""},
    {"navigation.section0", "Bereich „Dokumente“ öffnen", ""},
    {"navigation.section1", "Bereich „Aufgaben“ öffnen", ""},
    {"navigation.section2", "Bereich „Konflikte“ öffnen", ""},
    {"navigation.section3", "Bereich „Personen“ öffnen", ""},
    {"navigation.section4", "Bereich „Projekte“ öffnen", ""},
    {"navigation.section5", "Bereich „Themen“ öffnen", ""},
    {"navigation.section6", "Bereich „Begriffe“ öffnen", ""},
    {"navigation.section7", "Bereich „Suche“ öffnen", ""},
    {"navigation.section8", "Bereich „Papierkorb“ öffnen", ""},
    {"navigation.section9", "Bereich „Graph“ öffnen", ""},
    {"focus.nextPane", "Nächster Bereich", ""},
    {"document.saveNow", "Jetzt speichern", ""},
    {"navigation.back", "Zurück", ""},
    {"navigation.forward", "Vorwärts", ""},
    {"vault.create", "Neuen Wissensordner anlegen…", ""},
    {"vault.open", "Vorhandenen Wissensordner öffnen…", ""},
    {"vault.openRecent", "Zuletzt verwendeten Wissensordner öffnen…", ""},
    {"help.gettingStarted", "Erste Schritte", ""},
    {"operation.cancel", "Vorgang abbrechen", ""},
    {"index.retry", "Suchindex erneut aufbauen", ""},
    {"document.exportDraft", "Entwurf exportieren…", ""},
    {"view.inboxOnly", "Nur Inbox anzeigen (ohne Projekt und Thema)", ""},
    {"vault.explainIncomplete", "Unvollständiger Wissensordner: was tun?", ""},
    {"notice.closeAll", "Hinweise schließen", ""},
    {"help.startTour", "Rundgang starten", ""},
    {"help.skipTour", "Rundgang überspringen", ""},
    {"search.filter", "Suche filtern…", ""},
    {"search.filterModified", "Suche nach Änderungsdatum filtern…", ""},
    {"search.toggleLiteral", "Suche: nur wörtliche Treffer", ""},
    {"search.toggleArchived", "Suche: archivierte einbeziehen", ""},
    {"search.toggleMatchAll", "Projekte/Themen: eine Bedingung genügt", ""},
    {"search.resetFilters", "Suchfilter zurücksetzen", ""},
    {"search.syntaxHelp", "Suchsyntax", ""},
    {"search.saveView", "Suche als Ansicht speichern…", ""},
    {"search.openView", "Gespeicherte Ansicht öffnen…", ""},
    {"search.deleteView", "Gespeicherte Ansicht löschen…", ""},
    {"search.findNext", "Nächster Treffer im Dokument", ""},
    {"search.findPrevious", "Vorheriger Treffer im Dokument", ""},
    {"search.replaceCurrent", "Treffer ersetzen", ""},
    {"search.replaceAll", "Alle Treffer ersetzen", ""},
    {"search.closeFind", "Suche im Dokument schließen", ""},
    {"tasks.view", "Aufgabenansicht wählen…", ""},
    {"tasks.group", "Aufgaben gruppieren…", ""},
    {"tasks.filter", "Aufgaben filtern…", ""},
    {"tasks.resetFilters", "Aufgabenfilter zurücksetzen", ""},
    {"tasks.bulkEdit", "Ausgewählte Aufgaben ändern…", ""},
    {"tasks.clearSelection", "Aufgabenauswahl aufheben", ""},
    {"code.setLanguage", "Sprache des Codeblocks wählen…", ""},
    {"task.setStatus", "Aufgabenstatus setzen…", ""},
    {"task.setPriority", "Priorität setzen…", ""},
    {"task.assign", "Zuständige Person hinzufügen oder entfernen…", ""},
    {"task.removeDue", "Fälligkeit entfernen", ""},
    {"task.removeReminder", "Erinnerung entfernen…", ""},
    {"task.toggleDetails", "Zu den Aufgabenfeldern", ""},
    {"meeting.setDate", "Meetingdatum ändern…", ""},
    {"meeting.setStart", "Meetingbeginn festlegen…", ""},
    {"meeting.setEnd", "Meetingende festlegen…", ""},
    {"meeting.removeEnd", "Meetingende entfernen", ""},
    {"meeting.addParticipant", "Teilnehmer hinzufügen…", ""},
    {"meeting.removeParticipant", "Teilnehmer entfernen…", ""},
    {"meeting.setTimeZone", "Zeitzone des Meetings ändern…", ""},
    {"view.toggleMeetingDetails", "Meetingdetails ein- oder ausklappen", ""},
    {"document.openParent", "Übergeordnetes Dokument öffnen", ""},
    {"document.openChild", "Unterdokument öffnen…", ""},
    {"document.openSupersession", "Ersetztes oder neueres Dokument öffnen…", ""},
    {"attachment.openAtCursor", "Anhang an der Einfügemarke öffnen oder ansehen…", ""},
    {"entity.edit", "Person, Projekt, Thema oder Begriff bearbeiten…", ""},
    {"entity.openNote", "Notiz zu Person, Projekt, Thema oder Begriff öffnen…", ""},
    {"entity.history", "Versionen von Person, Projekt, Thema oder Begriff…", ""},
    {"person.show", "Person anzeigen…", ""},
    {"person.setSelf", "Festlegen, wer ich bin…", ""},
    {"person.clearSelf", "„Das bin ich“ aufheben", ""},
    {"person.undoMerge", "Zusammenführung von Personen rückgängig machen…", ""},
    {"term.aliasSettings", "Alias eines Begriffs einstellen…", ""},
    {"term.mentions", "Erwähnungen eines Begriffs prüfen…", ""},
    {"trash.restore", "Aus dem Papierkorb wiederherstellen…", ""},
    {"trash.history", "Versionen eines gelöschten Dokuments…", ""},
    {"conflict.inspect", "Konflikt prüfen…", ""},
    {"tasks.weeklyReview", "Wochenrückblick", ""},
};

// Pairs a name with each shared condition so that sharedPredicates() can offer them for use
// outside the rows. The name is what a caller matches on and need not equal the function:
// clipboardAllowed stands for clipboardWrites.
const std::vector<std::pair<std::string_view, RowCondition>>& sharedConditions() {
  static const std::vector<std::pair<std::string_view, RowCondition>> conditions{
      {"always", shared::always},
      {"idle", shared::idle},
      {"vaultOpen", shared::vaultOpen},
      {"vaultIdle", shared::vaultIdle},
      {"vaultWritable", shared::vaultWritable},
      {"documentIdle", shared::documentIdle},
      {"documentWritable", shared::documentWritable},
      {"documentExportable", shared::documentExportable},
      {"documentShown", shared::documentShown},
      {"documentAttachable", shared::documentAttachable},
      {"editorShown", shared::editorShown},
      {"selectionPresent", shared::selectionPresent},
      {"selectionWritable", shared::selectionWritable},
      {"caretWritable", shared::caretWritable},
      {"tableAtSelection", shared::tableAtSelection},
      {"taskAtCaret", shared::taskAtCaret},
      {"quickInsertAllowed", shared::quickInsertAllowed},
      {"clipboardAllowed", shared::clipboardWrites},
  };
  return conditions;
}

// The global search rows: the vault as it was at build time, the search's
// own state when they are asked.
void addSearchConditions(std::unordered_map<std::string_view, RowCondition>& own) {
  // Answers for the moment the snapshot was taken: a vault closed afterwards does not change it,
  // so a fresh answer needs a newly built command.
  const RowCondition openAtBuild = [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); };
  // These six ask only for the vault and not for search facts, so their condition does not depend
  // on a search being shown.
  for (std::string_view id : {"search.filter", "search.filterModified", "search.toggleLiteral",
                              "search.toggleArchived", "search.toggleMatchAll", "search.syntaxHelp"})
    own.emplace(id, openAtBuild);
  own.emplace("search.resetFilters", [](const CommandSnapshot& s) {
    // Asked of the host on each call, so the answer follows the search after the build. Without
    // facts the row stays disabled; with them it also needs a facet to remove.
    const std::optional<SearchFacts> facts = s.host().searchFacts();
    return s.vaultOpenAtBuild() && facts && facts->hasFacets;
  });
  own.emplace("search.saveView", [](const CommandSnapshot& s) {
    const std::optional<SearchFacts> facts = s.host().searchFacts();
    // Saving writes to the vault, hence vaultWritable, and takes the search as it stands, so it
    // has to be shown and savable.
    return shared::vaultWritable(s) && facts && facts->shown && facts->savable;
  });
  own.emplace("search.openView", [](const CommandSnapshot& s) {
    const std::optional<SearchFacts> facts = s.host().searchFacts();
    // Opening changes nothing stored, so an open vault and a saved view are enough; the search
    // itself need not be shown.
    return s.vaultOpenAtBuild() && facts && facts->savedViews;
  });
  own.emplace("search.deleteView", [](const CommandSnapshot& s) {
    const std::optional<SearchFacts> facts = s.host().searchFacts();
    // Deleting writes, so unlike opening it needs a writable vault.
    return shared::vaultWritable(s) && facts && facts->savedViews;
  });
}

// The search switches name the change they make.
std::optional<std::string> searchRowLabel(const std::string& id, const CommandSnapshot& snapshot) {
  // Ids other than the three switches leave here, and rowLabel() goes on to the table's text.
  if (id != "search.toggleLiteral" && id != "search.toggleArchived" && id != "search.toggleMatchAll")
    return std::nullopt;
  const std::optional<SearchFacts> facts = snapshot.host().searchFacts();
  // The table's label then stands, which is the same text as for literalOnly off, includeArchived
  // off and matchAll on.
  if (!facts) return std::nullopt;
  if (id == "search.toggleLiteral")
    return l10n::tr(facts->literalOnly ? "Suche: auch Begriffe und Aliasse finden"
                                       : "Suche: nur wörtliche Treffer");
  if (id == "search.toggleArchived")
    return l10n::tr(facts->includeArchived ? "Suche: archivierte ausschließen"
                                           : "Suche: archivierte einbeziehen");
  return l10n::tr(facts->matchAll ? "Projekte/Themen: eine Bedingung genügt"
                                  : "Projekte/Themen: alle Bedingungen");
}

// The conditions of the rows this table states itself; every other row
// waits only for its screen to register the operation.
const std::unordered_map<std::string_view, RowCondition>& ownConditions() {
  // Built once and kept to the end of the program, so the keys, which are views, must refer to
  // constant text. The conditions hold no state of their own and read everything from the snapshot
  // they are given, which is why one map serves all builds.
  static const std::unordered_map<std::string_view, RowCondition> conditions = [] {
    // An id missing here gets shared::always in rowCommand() and then depends on its registration
    // alone. vault.create, vault.open and vault.restore ask for shared::idle instead of vaultIdle,
    // as they are needed without an open vault too.
    std::unordered_map<std::string_view, RowCondition> own{
        {"document.create", shared::vaultIdle},
        {"document.createMeeting", shared::vaultIdle},
        {"document.newFromTemplate", shared::vaultWritable},
        {"document.changeType", shared::documentWritable},
        {"document.saveTemplate", shared::documentIdle},
        {"insert.documentTitle",
         [](const CommandSnapshot& s) { return shared::quickInsertAllowed(s) && !s.title().empty(); }},
        {"graph.showDocument", shared::documentIdle},
        {"document.history", shared::documentIdle},
        {"document.trash", shared::documentWritable},
        {"task.toggleComplete",
         [](const CommandSnapshot& s) {
           // Goes by the tasks in the selection, not by the caret, since one run can change
           // several. The facts are tested before they are read because there may be none.
           return s.editorCurrent() && s.facts() && !s.facts()->selectedTaskIds.empty() && s.writable();
         }},
        {"task.extractResult",
         [](const CommandSnapshot& s) {
           // caretIsTask() has to stand before the read of facts(): they are not tested separately
           // here, and a caret in a task means that they exist. Without another child the row is
           // disabled.
           return s.editorCurrent() && s.caretIsTask() && s.facts()->caretTaskHasOtherChild && s.writable();
         }},
        {"knowledge.undoResult",
         [](const CommandSnapshot& s) { return s.writable() && s.host().knowledgeStepWaits(true); }},
        {"knowledge.redoResult",
         [](const CommandSnapshot& s) { return s.writable() && s.host().knowledgeStepWaits(false); }},
        {"task.addChild", shared::taskAtCaret},
        {"task.completeWithChildren",
         [](const CommandSnapshot& s) {
           // A task without open subtasks at any depth has nothing more to complete here, and
           // task.toggleComplete covers it.
           return s.editorCurrent() && s.caretIsTask() && s.facts()->caretTaskHasOpenDescendant &&
                  s.writable();
         }},
        {"task.setDue", shared::taskAtCaret},
        {"task.setRecurrence", shared::taskAtCaret},
        {"task.addReminder", shared::taskAtCaret},
        {"task.setStatus",
         [](const CommandSnapshot& s) {
           // Either a task at the caret or tasks in the selection will do, unlike
           // task.setPriority, which goes by the caret's task only.
           return s.editorCurrent() && s.facts() &&
                  (s.caretIsTask() || !s.facts()->selectedTaskIds.empty()) && s.writable();
         }},
        {"task.setPriority", shared::taskAtCaret},
        {"task.assign",
         [](const CommandSnapshot& s) { return shared::taskAtCaret(s) && s.host().peopleKnown(); }},
        {"task.removeDue",
         [](const CommandSnapshot& s) { return shared::taskAtCaret(s) && s.facts()->caretTaskHasDue; }},
        {"task.removeReminder",
         [](const CommandSnapshot& s) { return shared::taskAtCaret(s) && s.facts()->caretTaskHasReminders; }},
        {"focus.nextPane", shared::vaultOpen},
        {"tasks.weeklyReview", shared::vaultOpen},
        {"document.saveNow", shared::vaultIdle},
        {"navigation.back",
         [](const CommandSnapshot& s) { return s.host().canMove(HistoryDirection::back) && !s.busy(); }},
        {"navigation.forward",
         [](const CommandSnapshot& s) { return s.host().canMove(HistoryDirection::forward) && !s.busy(); }},
        // Printing, exports, backups, imports and the vault's operations.
        {"document.print", shared::documentExportable},
        {"document.exportPdf", shared::documentExportable},
        {"document.exportMarkdown", shared::documentExportable},
        {"document.exportWord", shared::documentExportable},
        {"document.share", shared::documentExportable},
        {"export.readable", shared::vaultIdle},
        {"vault.backupSchedule", shared::vaultIdle},
        {"vault.backup", shared::vaultIdle},
        {"vault.restore", shared::idle},
        {"import.text", shared::vaultWritable},
        {"import.html", shared::vaultWritable},
        {"import.document", shared::vaultWritable},
        {"import.folder", shared::vaultWritable},
        {"vault.storage", shared::vaultOpen},
        {"vault.rescan", shared::vaultIdle},
        {"app.cleanLocalData", shared::vaultIdle},
        {"vault.mirrorEdits", shared::vaultWritable},
        {"diagnostics.export", shared::idle},
        {"capture.appointment", shared::vaultWritable},
        {"vault.close", shared::vaultIdle},
        {"vault.reveal", shared::vaultOpen},
        {"vault.checkIntegrity", shared::vaultOpen},
        {"app.checkForUpdates", [](const CommandSnapshot& s) { return s.host().updaterConfigured(); }},
        // The more-commands rows read the vault state captured at build time.
        {"vault.create", shared::idle},
        {"vault.open", shared::idle},
        {"vault.openRecent",
         [](const CommandSnapshot& s) { return !s.busy() && s.host().recentVaultsKnown(); }},
        {"help.gettingStarted", shared::always},
        {"index.retry", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"document.exportDraft", [](const CommandSnapshot& s) { return s.host().unsavedAfterFailedSave(); }},
        {"view.inboxOnly", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"tasks.view", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"tasks.group", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"tasks.filter", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"tasks.resetFilters", [](const CommandSnapshot& s) { return s.vaultOpenAtBuild(); }},
        {"tasks.bulkEdit",
         [](const CommandSnapshot& s) { return shared::vaultWritable(s) && s.host().tasksSelected(); }},
        {"tasks.clearSelection", [](const CommandSnapshot& s) { return s.host().tasksSelected(); }},
        {"notice.closeAll", [](const CommandSnapshot& s) { return s.host().noticesShown(); }},
        {"vault.explainIncomplete", [](const CommandSnapshot& s) { return s.host().vaultIncomplete(); }},
        {"help.startTour", [](const CommandSnapshot& s) { return s.host().firstRunOfferShown(); }},
        {"help.skipTour", [](const CommandSnapshot& s) { return s.host().firstRunOfferShown(); }},
    };
    command_rows::addEditingConditions(own);
    addSearchConditions(own);
    command_rows::addEntityConditions(own);
    // emplace() leaves an existing entry alone, so insert.documentTitle keeps the stricter
    // condition given above, which also asks for a title. Run before that entry was made, this
    // loop could take its place.
    for (i18n::QuickInsert kind : i18n::allQuickInserts())
      own.emplace(i18n::quickInsertCommand(kind), shared::quickInsertAllowed);
    // Read from the table rather than listed, so a further section row gets its condition by
    // itself. The prefix alone decides here, whereas isSectionCommand() of the catalogue accepts
    // one digit only, so a navigation.section10 would get this condition but have no spec.
    for (const CommandRowText& row : kCommandRowTexts)
      if (row.id.starts_with("navigation.section")) own.emplace(row.id, shared::vaultIdle);
    return own;
  }();
  return conditions;
}

// The row's label at build time.
std::string rowLabel(const CommandRowText& row, const CommandSnapshot& snapshot) {
  // The first match wins, from the most particular source to the plain table text: the host's own
  // label, a count of tasks, the inbox switch, the editing and search rows, then the argument. A
  // label is not renewed later, so a selection that grows after the build keeps the old count.
  const std::string id(row.id);
  // The host is asked first for these; an empty answer falls through to the table's text.
  if (id == "graph.showDocument" || id.starts_with("navigation.section"))
    if (std::optional<std::string> label = snapshot.host().actionLabel(id)) return *label;
  // From two selected tasks on the label tells the number: three give "3 Aufgaben abschließen oder
  // wieder öffnen", while one keeps the table's singular text. The facts are tested first, as
  // there may be none.
  if (id == "task.toggleComplete" && snapshot.facts() && snapshot.facts()->selectedTaskIds.size() >= 2)
    return l10n::tr("{0} Aufgaben abschließen oder wieder öffnen",
                    {snapshot.facts()->selectedTaskIds.size()});
  // Same threshold as above: with one task, or with only the caret in a task, the singular label
  // stays.
  if (id == "task.setStatus" && snapshot.facts() && snapshot.facts()->selectedTaskIds.size() >= 2)
    return l10n::tr("Status von {0} Aufgaben setzen…", {snapshot.facts()->selectedTaskIds.size()});
  // While only the inbox is shown, the row names the way back to all documents.
  if (id == "view.inboxOnly" && snapshot.host().inboxOnly()) return l10n::tr("Alle Dokumente anzeigen");
  if (std::optional<std::string> label = command_rows::editingRowLabel(id, snapshot)) return *label;
  if (std::optional<std::string> label = searchRowLabel(id, snapshot)) return *label;
  // Label and argument are translated separately and then joined, so one "Blocktyp: {0}" serves
  // all ten block styles.
  if (!row.argument.empty()) return l10n::tr(row.label, {l10n::tr(row.argument)});
  return l10n::tr(row.label);
}

// Goes backwards from id to kind by comparing the id that each kind yields, so no second list has
// to be kept in step. Nothing comes back for an id that is no quick insert, and addDetail() then
// leaves the second line out.
std::optional<i18n::QuickInsert> quickInsertOf(std::string_view id) {
  for (i18n::QuickInsert kind : i18n::allQuickInserts())
    if (i18n::quickInsertCommand(kind) == id) return kind;
  return std::nullopt;
}

// What the second lines read: the caret task's text (when the caret is in a
// task) and the time the quick inserts preview.
struct DetailFacts {
  // Empty without a caret in a task, but present with an empty text when the task holds only
  // blanks; addDetail() has to rule out both.
  std::optional<std::string> taskText;
  i18n::DateTime now;
};

DetailFacts detailFactsOf(const CommandSnapshot& snapshot) {
  // The clock is read once for the whole list, so the previews of date, time and timestamp show
  // the same moment even when the build runs across midnight.
  DetailFacts facts{.taskText = std::nullopt, .now = snapshot.host().localNow()};
  // The guard also covers the read of facts(), which exist when the caret is in a task. The
  // trimmed text is copied into a string of its own, so it does not depend on the snapshot.
  if (snapshot.caretIsTask())
    facts.taskText = std::string(vardle::text::trimmed(snapshot.facts()->caretText));
  return facts;
}

// The second line of `command`: the caret task's text for the task rows, a
// preview for the quick inserts.
void addDetail(DesktopCommand& command, const DetailFacts& facts, const CommandSnapshot& snapshot) {
  // The dot in the prefix keeps tasks.view and the other list commands out: after "task" they have
  // an "s". task.createInbox is excluded because it makes a new task and does not act on the one
  // at the caret. A caret text of three blanks is trimmed to nothing and leaves the row without a
  // second line.
  if (command.id.starts_with("task.") && command.id != "task.createInbox" && facts.taskText &&
      !facts.taskText->empty()) {
    command.detail = *facts.taskText;
  } else if (const std::optional<i18n::QuickInsert> kind = quickInsertOf(command.id)) {
    // A preview for the moment of the build; by the time the command runs, the clock has moved on.
    command.detail = i18n::quickInsertText(*kind, facts.now, snapshot.title());
  }
}

// The command of `row`, its predicate and action bound to `snapshot`.
DesktopCommand rowCommand(const CommandRowText& row, const std::shared_ptr<const CommandSnapshot>& snapshot,
                          const CommandHost& host) {
  const auto& own = ownConditions();
  const auto found = own.find(row.id);
  // The condition is copied out, so the predicate does not look it up again.
  const RowCondition condition = found == own.end() ? shared::always : found->second;
  // The rows' functions keep the id as a view of the constant table.
  const std::string_view id = row.id;
  // Both functions share one snapshot, so the test and the run work from the same acting session,
  // and the snapshot lives as long as the command. The condition is asked before registered(), and
  // both are asked on each call, so an operation withdrawn after the build disables its row at the
  // next question. The palette draws no key label when the shortcut is empty.
  return DesktopCommand{
      .id = std::string(id),
      .label = rowLabel(row, *snapshot),
      .shortcut = host.shortcutLabel(std::string(id)),
      .enabled = [snapshot, condition,
                  id] { return condition(*snapshot) && snapshot->host().registered(std::string(id)); },
      .action =
          [snapshot, id, again = command_rows::selectsAgainFirst(id)] {
            // For the ids that selectsAgainFirst() names, the selection has to be back before the
            // run. When that fails the action ends without running, as the command would otherwise
            // act on another place.
            if (again && !snapshot->selectAgain()) return;
            // The acting session goes along so that the operation learns which document was meant.
            // enabled() is not tested here: CommandRegistry::run() and the palette do that just
            // before they call the action.
            snapshot->host().run(std::string(id), snapshot->acting());
          },
      .detail = std::nullopt,
  };
}

}  // namespace

// One snapshot and one set of detail facts serve all rows, so their labels, predicates and second
// lines start from the same state. Each call makes new commands, and a list kept from before does
// not learn of later changes to labels or shortcuts.
CommandList buildCommandTable(const std::shared_ptr<CommandHost>& host, const ActingSession& acting) {
  const auto snapshot = std::make_shared<const CommandSnapshot>(host, acting);
  const DetailFacts facts = detailFactsOf(*snapshot);
  CommandList commands;
  commands.reserve(std::size(kCommandRowTexts));
  for (const CommandRowText& row : kCommandRowTexts) {
    commands.push_back(rowCommand(row, snapshot, *host));
    addDetail(commands.back(), facts, *snapshot);
  }
  return commands;
}

// Takes the same steps as the whole list for a single row, so both ways give the same command for
// the same state; a change to one belongs in the other. The row is searched before the snapshot is
// made, so an unknown id costs only the search and gives nothing.
std::optional<DesktopCommand> buildCommand(const std::shared_ptr<CommandHost>& host,
                                           const ActingSession& acting, std::string_view commandId) {
  const auto row = std::find_if(std::begin(kCommandRowTexts), std::end(kCommandRowTexts),
                                [&](const CommandRowText& text) { return text.id == commandId; });
  if (row == std::end(kCommandRowTexts)) return std::nullopt;
  const auto snapshot = std::make_shared<const CommandSnapshot>(host, acting);
  DesktopCommand command = rowCommand(*row, snapshot, *host);
  addDetail(command, detailFactsOf(*snapshot), *snapshot);
  return command;
}

// Table order, independent of host and state, so it can be compared with the catalogue without a
// window. Unlike catalogueIds() it does contain the ids of sections and block styles.
const std::vector<std::string_view>& commandTableIds() {
  static const auto ids = [] {
    std::vector<std::string_view> all;
    for (const CommandRowText& row : kCommandRowTexts)
      all.push_back(row.id);
    return all;
  }();
  return ids;
}

// Binds each shared condition to one common snapshot for callers that need a predicate but no row.
// registered() is not asked here, so a true answer says only that the state allows it, not that an
// operation exists.
std::vector<std::pair<std::string_view, std::function<bool()>>> sharedPredicates(
    const std::shared_ptr<CommandHost>& host, const ActingSession& acting) {
  const auto snapshot = std::make_shared<const CommandSnapshot>(host, acting);
  // Each predicate owns a share of the snapshot, so the result may be kept after this call has
  // returned.
  std::vector<std::pair<std::string_view, std::function<bool()>>> predicates;
  for (const auto& [name, condition] : sharedConditions())
    predicates.emplace_back(name, [snapshot, condition = condition] { return condition(*snapshot); });
  return predicates;
}

}  // namespace qavro::home
