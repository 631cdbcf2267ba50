#pragma once

// The German source texts of the vault lifecycle, each in one place. They
// pass through l10n::tr where they are shown; "{0}" marks an argument.

namespace qavro::lifecycle::texts {

// Opening and activation.
inline constexpr char kOpenVaultTitle[] = "Wissensordner öffnen";
inline constexpr char kOtherVault[] = "Dieser Ordner gehört zu einem anderen Wissensbestand.";
inline constexpr char kOpenFailed[] = "Öffnen fehlgeschlagen: {0}";
inline constexpr char kNeedsNewerApp[] = "Nur lesen: Dieser Wissensordner braucht eine neuere App-Version.";
inline constexpr char kReadOnlyLocked[] = "Schreibgeschützt: dieser Wissensordner ist lokal geöffnet";
inline constexpr char kFilesBlockWrites[] = "Schreibgeschützt: externe Dateien fehlen oder sind beschädigt";
inline constexpr char kReady[] = "Bereit";
inline constexpr char kPreviousLockNotReleased[] =
    "Vorherige lokale Schreibsperre konnte nicht gelöst werden.";

// The format gate.
inline constexpr char kMigrationTitle[] = "Wissensordner aktualisieren?";
inline constexpr char kMigrationText[] =
    "Dieser Wissensordner hat das Format {0}; diese App-Version arbeitet mit Format {1}. Vor der "
    "Aktualisierung wird eine geprüfte Sicherung an einem Ort Ihrer Wahl angelegt. Es werden nur neue "
    "Dateien geschrieben; bestehende Dateien bleiben unverändert.{2}";
inline constexpr char kMigrationResumes[] = "Eine unterbrochene Aktualisierung wird fortgesetzt.";
inline constexpr char kMigrationLater[] = "Nicht jetzt";
inline constexpr char kMigrationStart[] = "Sicherung anlegen und aktualisieren";
inline constexpr char kMigrationBackupTitle[] = "Ort für die Sicherung vor der Aktualisierung wählen";
inline constexpr char kFormatUnsupported[] =
    "Dieser Wissensordner hat das Format {0} und braucht eine neuere App-Version (diese kennt Format {1}). "
    "Er "
    "wurde nicht geöffnet und nicht verändert.";
inline constexpr char kFormatDeclined[] = "Nicht aktualisiert; der Wissensordner bleibt unverändert.";
inline constexpr char kFormatRunning[] = "Sicherung und Aktualisierung laufen …";
inline constexpr char kFormatMigrated[] = "Auf Format {0} aktualisiert. Sicherung: {1}";
inline constexpr char kFormatRefused[] =
    "Aktualisierung nicht möglich ({0}); der Wissensordner bleibt unverändert.";

// Creating and closing.
inline constexpr char kCreateVaultTitle[] = "Wo soll der neue Wissensordner angelegt werden?";
inline constexpr char kCreateVaultPrompt[] = "Speicherort auswählen";
inline constexpr char kNoLocalTimeZone[] = "Lokale Arbeitszeitzone ist nicht verfügbar.";
inline constexpr char kCreateFailed[] = "Erstellen fehlgeschlagen: {0}";
inline constexpr char kNoVaultOpen[] = "Kein Wissensordner geöffnet";
inline constexpr char kLockNotReleased[] = "Lokale Schreibsperre konnte nicht gelöst werden.";

// Backups and restore.
inline constexpr char kBackupTargetTitle[] = "Lokales Ziel für Sicherung wählen";
inline constexpr char kBackupChecking[] = "Sicherung wird geprüft";
inline constexpr char kBackupWithoutNewEdits[] =
    "Sicherung {0} geprüft; neue offene Änderungen nicht enthalten";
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
inline constexpr char kScheduleUnreachable[] =
    "Geplante Sicherung nicht möglich: Das Sicherungsziel ist nicht erreichbar. Es wurde keine Sicherung "
    "erstellt.";
inline constexpr char kScheduleFailed[] = "Geplante Sicherung fehlgeschlagen: {0}";
inline constexpr char kScheduleDone[] = "Geplante Sicherung {0} geprüft.";

// Deep links.
inline constexpr char kInvalidLink[] = "Ungültiger lokaler Link.";
inline constexpr char kLinkVaultTitle[] = "Wissensordner für diesen Link wählen";
inline constexpr char kNotLinkedVault[] = "Dieser Ordner gehört nicht zum verlinkten Wissensbestand.";
inline constexpr char kLinkedVaultFailed[] = "Der verlinkte Wissensbestand konnte nicht geöffnet werden.";

// Reloads and incomplete vaults.
inline constexpr char kRescanned[] = "Wissensordner neu eingelesen.";
inline constexpr char kRescanFailed[] = "Neu einlesen fehlgeschlagen: {0}";
inline constexpr char kPendingChanges[] = "{0} Änderungen warten auf noch fehlende Dateien";
inline constexpr char kUnreadableFiles[] = "{0} Dateien sind nicht lesbar";
inline constexpr char kStaysReadOnly[] = "{0}. Betroffenes bleibt bis dahin schreibgeschützt.";
inline constexpr char kOnlineOnly[] =
    "{0} Dateien liegen nur online beim Sync-Dienst. Für die Arbeit ohne Netz den Ordner „Immer auf diesem "
    "Gerät behalten“.";
inline constexpr char kBannerHelp[] = "Was tun?";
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
inline constexpr char kRecentMissing[] =
    "Wissensordner nicht gefunden. Pfad neu zuordnen oder aus der Liste entfernen.";
inline constexpr char kForgetTitle[] = "Aus der Liste entfernen?";
inline constexpr char kForgetText[] =
    "„{0}“ verschwindet nur aus „Zuletzt verwendet“. Der Ordner und alle Dateien bleiben unverändert.";
inline constexpr char kCancel[] = "Abbrechen";
inline constexpr char kForgetConfirm[] = "Entfernen";
inline constexpr char kRemapTitle[] = "Neuen Ort des Wissensordners wählen";
inline constexpr char kNotReadableVault[] = "Der gewählte Ordner ist kein lesbarer Wissensordner.";
inline constexpr char kRemapOtherVault[] =
    "Der gewählte Ordner enthält einen anderen Wissensordner. Nichts geändert.";
inline constexpr char kRemapped[] = "Pfad neu zugeordnet.";
inline constexpr char kRenameTitle[] = "Anzeigename ändern";
inline constexpr char kRename[] = "Umbenennen";
inline constexpr char kRenameHelp[] = "Nur auf diesem Gerät; der Ordner bleibt unverändert.";
inline constexpr char kRevealFailed[] = "Ordner konnte nicht angezeigt werden.";

// First run and privacy.
inline constexpr char kSettingNotSaved[] = "Einstellung nicht gespeichert: {0}";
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
