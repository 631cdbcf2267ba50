/*
 * Holds the wording that the lifecycle shows in status lines, dialogs, the start panel and the
 * guide, as compile-time character arrays with no logic. Neighbouring literals of one constant are
 * joined without anything between them, so the space at the end of a piece is what separates two
 * words there. Placeholders are numbered from zero, and the code that shows a text must hand over
 * its values in that numbering. Several texts quote a button or heading that is a constant of its
 * own here, so both have to be reworded together.
 */
#pragma once

// The German source texts of the vault lifecycle, each in one place. They
// pass through l10n::tr where they are shown; "{0}" marks an argument.

#include "desktop_home/home_texts.h"

namespace qavro::lifecycle::texts {

// Opening and activation.
inline constexpr char kOpenVaultTitle[] = "Wissensordner öffnen";
inline constexpr char kOtherVault[] = "Dieser Ordner gehört zu einem anderen Wissensbestand.";
// The argument ends the line, so the error description brings its own closing punctuation. The
// other "fehlgeschlagen: {0}" texts below are built the same way.
inline constexpr char kOpenFailed[] = "Öffnen fehlgeschlagen: {0}";
// Speaks of a vault that can still be read. kFormatUnsupported is the stricter case and says the
// folder was not opened at all, so the two cannot stand in for each other.
inline constexpr char kNeedsNewerApp[] = "Nur lesen: Dieser Wissensordner braucht eine neuere App-Version.";
// Blames a lock held on this machine, which ends when its holder lets go. Missing write permission
// has its own text, kReadOnlyFolder, because waiting does not help there.
inline constexpr char kReadOnlyLocked[] = "Schreibgeschützt: dieser Wissensordner ist lokal geöffnet";
// A vault folder this user may not write (its permissions, a read-only disk).
inline constexpr char kReadOnlyFolder[] =
    "Schreibgeschützt: in diesen Wissensordner darf dieses Benutzerkonto nicht schreiben";
inline constexpr char kFilesBlockWrites[] = "Schreibgeschützt: externe Dateien fehlen oder sind beschädigt";
inline constexpr char kReady[] = "Bereit";
// Concerns the lock of the vault that was open before the one now being opened. kLockNotReleased,
// further down, has no such reference to an earlier vault.
inline constexpr char kPreviousLockNotReleased[] =
    "Vorherige lokale Schreibsperre konnte nicht gelöst werden.";

// The format gate.
inline constexpr char kMigrationTitle[] = "Wissensordner aktualisieren?";
// {0} is the folder's format and {1} the one this program works with: 1 and 2 give "hat das Format
// 1; diese App-Version arbeitet mit Format 2". {2} follows the full stop directly, so a value for
// it must start with its own space, or be empty when nothing is resumed. The text also makes
// promises that a migration has to keep: a verified backup comes first, and existing files stay as
// they are.
inline constexpr char kMigrationText[] =
    "Dieser Wissensordner hat das Format {0}; diese App-Version arbeitet mit Format {1}. Vor der "
    "Aktualisierung wird eine geprüfte Sicherung an einem Ort Ihrer Wahl angelegt. Es werden nur neue "
    "Dateien geschrieben; bestehende Dateien bleiben unverändert.{2}";
// Written without a leading space. As the third argument of kMigrationText it would need one in
// front to stand apart from the sentence before it.
inline constexpr char kMigrationResumes[] = "Eine unterbrochene Aktualisierung wird fortgesetzt.";
inline constexpr char kMigrationLater[] = "Nicht jetzt";
inline constexpr char kMigrationStart[] = "Sicherung anlegen und aktualisieren";
inline constexpr char kMigrationBackupTitle[] = "Ort für die Sicherung vor der Aktualisierung wählen";
// Same order as in kMigrationText: first the folder's format, then the format this program knows.
// It states that nothing was opened or changed, so it fits only a refusal that comes before any
// write.
inline constexpr char kFormatUnsupported[] =
    "Dieser Wissensordner hat das Format {0} und braucht eine neuere App-Version (diese kennt Format {1}). "
    "Er "
    "wurde nicht geöffnet und nicht verändert.";
inline constexpr char kFormatDeclined[] = "Nicht aktualisiert; der Wissensordner bleibt unverändert.";
inline constexpr char kFormatRunning[] = "Sicherung und Aktualisierung laufen …";
// Here {0} is the format reached, not the old one as in kMigrationText, and {1} is the backup.
// After a step from 1 to 2 the first value is 2.
inline constexpr char kFormatMigrated[] = "Auf Format {0} aktualisiert. Sicherung: {1}";
// The reason stands in brackets inside the sentence, so a short one without a full stop reads
// best. The second half holds only if the refusal came before the folder was touched.
inline constexpr char kFormatRefused[] =
    "Aktualisierung nicht möglich ({0}); der Wissensordner bleibt unverändert.";

// Creating and closing.
inline constexpr char kCreateVaultTitle[] = "Wo soll der neue Wissensordner angelegt werden?";
inline constexpr char kCreateVaultPrompt[] = "Speicherort auswählen";
// For the case where the zone cannot be determined. A system that merely names no zone is a
// different case: by the contract of LifecycleServices::localTimeZone the caller then takes "UTC"
// and goes on.
inline constexpr char kNoLocalTimeZone[] = "Lokale Arbeitszeitzone ist nicht verfügbar.";
inline constexpr char kCreateFailed[] = "Erstellen fehlgeschlagen: {0}";
using home::texts::kNoVaultOpen;
inline constexpr char kLockNotReleased[] = "Lokale Schreibsperre konnte nicht gelöst werden.";

// Backups and restore.
inline constexpr char kBackupTargetTitle[] = "Lokales Ziel für Sicherung wählen";
inline constexpr char kBackupChecking[] = "Sicherung wird geprüft";
// For a backup that was verified while newer open edits exist. Showing kBackupDone instead would
// let the user believe those edits are in it.
inline constexpr char kBackupWithoutNewEdits[] =
    "Sicherung {0} geprüft; neue offene Änderungen nicht enthalten";
// Deliberately limited: the content was compared, but that the data has reached the disk for good
// is not confirmed. kRestoreDone carries the same limit, so keep both in step.
inline constexpr char kBackupDone[] =
    "Sicherung {0} geprüft – Inhalt verifiziert, dauerhaftes Schreiben auf den Datenträger nicht bestätigt";
inline constexpr char kBackupFailed[] = "Sicherung fehlgeschlagen: {0}";
inline constexpr char kRestoreSourceTitle[] = "Geprüfte Sicherung wählen";
inline constexpr char kRestoreTargetTitle[] = "Neues Ziel für Wiederherstellung wählen";
inline constexpr char kRestoreChecking[] = "Wiederherstellung wird geprüft";
inline constexpr char kRestoreDone[] =
    "Wiederherstellung geprüft – Inhalt verifiziert, dauerhaftes Schreiben auf den Datenträger nicht "
    "bestätigt";
inline constexpr char kRestoreFailed[] = "Wiederherstellung fehlgeschlagen: {0}";
inline constexpr char kEditorChangedDuringRestore[] = "Current editor changed during restore";
// Has no placeholder for a cause and states that no backup was made, so it belongs to a target
// found missing before copying starts. A failure during the run is kScheduleFailed, which names
// its cause.
inline constexpr char kScheduleUnreachable[] =
    "Geplante Sicherung nicht möglich: Das Sicherungsziel ist nicht erreichbar. Es wurde keine Sicherung "
    "erstellt.";
// "Jetzt sichern" of the schedule dialog when its target is gone.
inline constexpr char kBackupNowUnreachable[] =
    "Sicherung nicht möglich: Das Sicherungsziel ist nicht erreichbar. Es wurde keine Sicherung erstellt.";
inline constexpr char kScheduleFailed[] = "Geplante Sicherung fehlgeschlagen: {0}";
inline constexpr char kScheduleDone[] = "Geplante Sicherung {0} geprüft.";
inline constexpr char kScheduleSaved[] = "Tägliche Sicherung eingerichtet.";
inline constexpr char kScheduleOff[] = "Tägliche Sicherung ist ausgeschaltet.";
inline constexpr char kScheduleTitle[] = "Tägliche Sicherung";
inline constexpr char kScheduleIntro[] =
    "Solange die App läuft, wird höchstens einmal täglich eine geprüfte Sicherung in das gewählte Ziel "
    "geschrieben. Ist das Ziel nicht erreichbar, erscheint ein Hinweis und es entsteht keine Sicherung. "
    "Läuft "
    "die App nicht, gibt es auch keine geplante Sicherung.";
inline constexpr char kScheduleNoTarget[] = "Kein Ziel gewählt";
inline constexpr char kScheduleChoose[] = "Ziel wählen…";
inline constexpr char kScheduleTargetTitle[] = "Ziel für die tägliche Sicherung wählen";
inline constexpr char kScheduleEnable[] = "Täglich sichern, solange die App läuft";
inline constexpr char kScheduleKeep[] = "Letzte geprüfte Sicherungen behalten";
// A promise about LifecycleServices::pruneBackups, which keeps the newest verified backups and
// leaves unverifiable ones alone. It holds because the smallest number the dialog offers to keep
// is 1; offering 0 would make this text untrue.
inline constexpr char kSchedulePruneNote[] =
    "Nur ältere Sicherungsordner im Ziel werden gelöscht, nie die Versionshistorie des Wissensordners, und "
    "mindestens die letzte geprüfte Sicherung bleibt immer erhalten.";
inline constexpr char kScheduleNever[] = "Noch keine Sicherung geplant ausgeführt.";
// The argument is the time of the last success, which scheduleLastResult gives in local time as
// "yyyy-MM-dd HH:mm".
inline constexpr char kScheduleLastOk[] = "Letzte geprüfte Sicherung: {0}";
inline constexpr char kScheduleLastUnreachable[] = "Letzter Versuch: Ziel nicht erreichbar.";
inline constexpr char kScheduleLastFailed[] = "Letzter Versuch: fehlgeschlagen.";
inline constexpr char kScheduleNow[] = "Jetzt sichern";
inline constexpr char kSave[] = "Speichern";

// Long operations.
inline constexpr char kInterruptedTitle[] = "Unterbrochener Vorgang";
// The argument opens the sentence, so it must be a singular phrase with a capital article, like
// the filled kJob texts below. Filling takes two steps: kJobBackup with "/mnt/b" gives "Die
// Sicherung nach /mnt/b", and that value then yields "Die Sicherung nach /mnt/b wurde beim letzten
// Beenden nicht abgeschlossen."
inline constexpr char kInterruptedText[] =
    "{0} wurde beim letzten Beenden nicht abgeschlossen. Ein dabei entstandener Ordner ist unvollständig und "
    "kein geprüftes Ergebnis.";
inline constexpr char kInterruptedDiscard[] = "Verwerfen";
inline constexpr char kInterruptedRun[] = "Erneut ausführen";
inline constexpr char kJobBackup[] = "Die Sicherung nach {0}";
inline constexpr char kJobRestore[] = "Die Wiederherstellung aus {0}";
inline constexpr char kJobExport[] = "Der Export nach {0}";
// Stops a running operation, unlike kCancel, which only turns down a dialog.
inline constexpr char kCancelOperation[] = "Vorgang abbrechen";

// The integrity check.
inline constexpr char kIntegrityRunning[] = "Integrität wird geprüft…";
// The check itself could not run because the folder was unreadable. Single unreadable files inside
// a finished check are counted by kIntegrityUnreadableFiles instead.
inline constexpr char kIntegrityUnreadable[] = "Integritätsprüfung fehlgeschlagen: Ordner nicht lesbar.";
inline constexpr char kIntegrityIntact[] = "Integrität geprüft: keine Schäden gefunden";
inline constexpr char kIntegrityProblems[] = "Integrität geprüft: Probleme gefunden";
inline constexpr char kIntegrityTitleIntact[] = "Keine Schäden gefunden";
inline constexpr char kIntegrityTitleProblems[] = "Probleme gefunden";
inline constexpr char kIntegrityRead[] = "{0} Revisionen und {1} Einträge gelesen.";
// {0} counts the attachments checked and {1} the damaged ones: 12 and 3 give "12 Anhänge geprüft,
// 3 beschädigt."
inline constexpr char kIntegrityAssets[] = "{0} Anhänge geprüft, {1} beschädigt.";
inline constexpr char kIntegrityPending[] =
    "{0} Änderungen warten auf fehlende Dateien (z. B. noch nicht synchronisiert).";
inline constexpr char kIntegrityUnreadableFiles[] = "{0} Dateien konnten nicht gelesen werden.";
inline constexpr char kIntegrityConflicts[] =
    "{0} Einträge haben offene Konflikte; beide Fassungen bleiben erhalten.";
// Stale or missing copies lose nothing, because the history can write them again. Copies changed
// by hand are reported apart in kIntegrityEdited, since their content may exist nowhere else.
inline constexpr char kIntegrityStale[] =
    "{0} lesbare Dateien sind veraltet oder fehlen; die Versionsgeschichte ist vollständig und kann sie neu "
    "schreiben.";
inline constexpr char kIntegrityNothingChanged[] = "Es wurde nichts verändert oder gelöscht.";
inline constexpr char kIntegrityStaleHeading[] = "Veraltete oder fehlende Dateien";
inline constexpr char kIntegrityConflictHeading[] = "Konflikte";
// {0} is the number left out, not the total. A list shows at most 50 ids, so 53 ids end in "… und
// 3 weitere".
inline constexpr char kIntegrityMore[] = "… und {0} weitere";
inline constexpr char kIntegrityDamagedHeading[] = "Beschädigte Anhänge";
inline constexpr char kIntegrityDamagedNote[] =
    "Ein beschädigter Anhang lässt sich aus einer Sicherung wiederherstellen.";
inline constexpr char kIntegrityToConflicts[] = "Zu den Konflikten";
// kIntegrityKeptCopies quotes this label word for word, so a new label must be carried over there.
inline constexpr char kIntegrityRepair[] = "Dateien neu schreiben";
inline constexpr char kIntegrityRepaired[] = "{0} Dateien aus der Versionsgeschichte neu geschrieben.";
inline constexpr char kIntegrityRepairFailed[] = "Reparatur abgebrochen: {0}";
inline constexpr char kIntegrityEdited[] =
    "{0} lesbare Dateien wurden außerhalb der App geändert; solange sie so bleiben, lassen sich ihre "
    "Einträge nicht speichern.";
inline constexpr char kIntegrityEditedHeading[] = "Außerhalb der App geänderte Dateien";
// {0} is IntegrityQuestion::keptCopiesFolder, which is empty when no rewrite is offered. The
// sentence makes sense only together with the rewrite button.
inline constexpr char kIntegrityKeptCopies[] =
    "„Dateien neu schreiben“ schreibt sie aus der Versionsgeschichte neu; was eine Datei stattdessen "
    "enthielt, bleibt als Kopie in {0} erhalten.";
// The text sets the final full stop itself, so the list of issues passed in should end without
// one.
inline constexpr char kIntegrityUnnamedIssues[] =
    "Die Versionsgeschichte enthält Fehler, die keiner einzelnen Datei zuzuordnen sind: {0}.";
inline constexpr char kIntegrityUnreadableHeading[] = "Nicht lesbare Dateien der Versionsgeschichte";
inline constexpr char kIntegrityUnreadableNote[] =
    "Diese Dateien wurden nicht verändert. Ihre Änderungen lassen sich aus einer Sicherung wiederherstellen; "
    "kommen sie über einen Synchronisationsdienst, hilft es, die Synchronisation abzuwarten.";

// Deep links.
inline constexpr char kInvalidLink[] = "Ungültiger lokaler Link.";
inline constexpr char kLinkVaultTitle[] = "Wissensordner für diesen Link wählen";
// For a folder chosen to follow a link. kOtherVault and kRemapOtherVault report a similar mismatch
// in other situations, and the latter adds that nothing was changed.
inline constexpr char kNotLinkedVault[] = "Dieser Ordner gehört nicht zum verlinkten Wissensbestand.";
inline constexpr char kLinkedVaultFailed[] = "Der verlinkte Wissensbestand konnte nicht geöffnet werden.";

// Reloads and incomplete vaults.
inline constexpr char kRescanned[] = "Wissensordner neu eingelesen.";
inline constexpr char kRescanFailed[] = "Neu einlesen fehlgeschlagen: {0}";
// Has no full stop, as has kUnreadableFiles, so that either can fill kStaysReadOnly, which adds
// the stop and goes on with the next sentence.
inline constexpr char kPendingChanges[] = "{0} Änderungen warten auf noch fehlende Dateien";
inline constexpr char kUnreadableFiles[] = "{0} Dateien sind nicht lesbar";
// With kPendingChanges filled with 4 this reads "4 Änderungen warten auf noch fehlende Dateien.
// Betroffenes bleibt bis dahin schreibgeschützt."
inline constexpr char kStaysReadOnly[] = "{0}. Betroffenes bleibt bis dahin schreibgeschützt.";
inline constexpr char kOnlineOnly[] =
    "{0} Dateien liegen nur online beim Sync-Dienst. Für die Arbeit ohne Netz den Ordner „Immer auf diesem "
    "Gerät behalten“.";
inline constexpr char kBannerHelp[] = "Was tun?";
// kExplainText tells the user to choose this button by its wording, so change both together.
inline constexpr char kBannerRecheck[] = "Erneut prüfen";
inline constexpr char kExplainTitle[] = "Dateien fehlen noch";
// Names the sync tools people use on Linux.
inline constexpr char kExplainText[] =
    "Dein Sync-Dienst hat noch nicht alle Dateien dieses Wissensordners auf diesem Gerät abgelegt, oder "
    "einzelne "
    "Dateien sind nur online verfügbar.\n\n"
    "• Lass den Ordner im Dienst vollständig auf diesem Gerät ablegen: in Nextcloud „Immer auf diesem Gerät "
    "verfügbar machen“ statt virtueller Dateien, in Dropbox „Offline verfügbar“; Syncthing legt ohnehin alle "
    "Dateien ab.\n\n"
    "• Warte, bis die Synchronisierung abgeschlossen ist, und wähle dann „Erneut prüfen“.\n\n"
    "Bis dahin kannst du alles Vorhandene lesen und durchsuchen. Betroffene Einträge werden nicht verändert, "
    "damit "
    "nichts überschrieben wird. Netzlaufwerke und NAS sind keine unterstützte Ablage.";

// The start panel.
inline constexpr char kHeading[] = "Dein Arbeitswissen";
inline constexpr char kTagline[] = "Ein ruhiger Ort für Notizen, Meetings und Aufgaben.";
inline constexpr char kTourLine[] = "Lerne die wichtigsten Funktionen im Rundgang kennen.";
inline constexpr char kStartTour[] = "Rundgang starten";
inline constexpr char kSkipTour[] = "Überspringen";
inline constexpr char kHelp[] = "Hilfe";
inline constexpr char kCardHeading[] = "Wissensordner";
inline constexpr char kCardText[] =
    "Hier liegen deine Notizen und Aufgaben. Beim ersten Start wählst du den Speicherort für einen neuen "
    "Wissensordner.";
inline constexpr char kCreateButton[] = "Neuen Wissensordner erstellen";
inline constexpr char kOpenButton[] = "Vorhandenen öffnen";
// kForgetText quotes this heading.
inline constexpr char kRecentHeading[] = "Zuletzt verwendet";
inline constexpr char kRestoreButton[] = "Sicherung wiederherstellen";
inline constexpr char kFooter[] = "Lokal gespeichert · Keine Anmeldung";
inline constexpr char kRecentActions[] = "Aktionen für {0}";
inline constexpr char kRecentOpen[] = "Öffnen";
inline constexpr char kRecentRename[] = "Anzeigename ändern…";
inline constexpr char kRecentReveal[] = "Im Dateimanager zeigen";
inline constexpr char kRecentRemap[] = "Pfad neu zuordnen…";
inline constexpr char kRecentCheck[] = "Integrität prüfen";
inline constexpr char kRecentForget[] = "Aus Liste entfernen…";

// Recent vaults.
inline constexpr char kOpeningLast[] = "Letzter Wissensordner wird geöffnet …";
// Points the user to two row actions, kRecentRemap and kRecentForget. If either is dropped or
// renamed, this advice has to follow.
inline constexpr char kRecentMissing[] =
    "Wissensordner nicht gefunden. Pfad neu zuordnen oder aus der Liste entfernen.";
inline constexpr char kForgetTitle[] = "Aus der Liste entfernen?";
// The quotation marks around {0} belong to the text, so the name is passed without any. Forgetting
// must touch only the list for the second sentence to stay true.
inline constexpr char kForgetText[] =
    "„{0}“ verschwindet nur aus „Zuletzt verwendet“. Der Ordner und alle Dateien bleiben unverändert.";
inline constexpr char kCancel[] = "Abbrechen";
inline constexpr char kForgetConfirm[] = "Entfernen";
inline constexpr char kRemapTitle[] = "Neuen Ort des Wissensordners wählen";
inline constexpr char kNotReadableVault[] = "Der gewählte Ordner ist kein lesbarer Wissensordner.";
// Promises that nothing was changed, so the vault's identity has to be compared before the list
// entry is rewritten.
inline constexpr char kRemapOtherVault[] =
    "Der gewählte Ordner enthält einen anderen Wissensordner. Nichts geändert.";
inline constexpr char kRemapped[] = "Pfad neu zugeordnet.";
inline constexpr char kRenameTitle[] = "Anzeigename ändern";
inline constexpr char kRename[] = "Umbenennen";
inline constexpr char kRenameHelp[] = "Nur auf diesem Gerät; der Ordner bleibt unverändert.";
inline constexpr char kRevealFailed[] = "Ordner konnte nicht angezeigt werden.";

// First run and privacy.
inline constexpr char kGuideCreateVault[] = "Neuen Wissensordner erstellen";
inline constexpr char kGuideNewNote[] = "Neue Notiz";
inline constexpr char kGuideNewTask[] = "Neue Aufgabe";
inline constexpr char kGuideSearch[] = "Suche öffnen";
inline constexpr char kGuideShortcuts[] = "Tastenkürzel öffnen";
inline constexpr char kSettingNotSaved[] = "Einstellung nicht gespeichert: {0}";
// Title of the notice whose text follows. That text lists what is stored on the device and when
// the network is used, so a new kind of local data or connection has to be added to it.
inline constexpr char kPrivacyTitle[] = "Datenschutz & Speicherung";
// What the program really does on Linux: nothing leaves the machine unless
// the user allows update checks or page captures.
inline constexpr char kPrivacyText[] =
    "Deine Inhalte liegen als normale, unverschlüsselte JSON-Dateien und Anhänge in dem Wissensordner, den "
    "du "
    "gewählt hast. Wer Zugriff auf diesen Ordner hat, kann sie lesen.\n\n"
    "Zusätzlich speichert die App auf diesem Gerät einen Suchindex, Textauszüge aus Anhängen, "
    "Wiederherstellungsentwürfe und Diagnoseprotokolle. Index, Auszüge und Entwürfe können Inhalte "
    "enthalten; "
    "die Protokolle enthalten nur technische Angaben.\n\n"
    "Die App hat kein Konto und keinen Server. Sie geht nur ins Internet, wenn du es erlaubst: für die Suche "
    "nach Updates und zum Erfassen von Webseiten. Es gibt keine Ende-zu-Ende-Verschlüsselung. Wenn du den "
    "Ordner mit einem Dienst synchronisierst oder sicherst, gelten dessen Bedingungen. Für Schutz bei "
    "Verlust "
    "des Geräts nutze die Festplattenverschlüsselung deines Betriebssystems (LUKS).";

}  // namespace qavro::lifecycle::texts
