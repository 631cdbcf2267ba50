/*
 * Supplies the wording for the storage dialog, for its status sentence about history thinning, and
 * for the confirmations and results of lowering the retention, retiring a device, pruning packed
 * files and compacting a vault. The texts are plain constants without logic: callers choose one by
 * state or outcome and fill {0}, {1} and {2} by number, so a rewording must keep each number's
 * meaning even where the order in the sentence changes. Each maintenance operation has its own
 * group, running from title and explanation through the confirm button to the result texts.
 */
#pragma once

// The German source texts of the history storage dialog and its
// operations. They pass through l10n::tr where they are shown.

namespace qavro::lifecycle::texts {

inline constexpr char kStorageTitle[] = "Speicher & Verlauf";
inline constexpr char kStorageTotal[] = "Gesamt {0} · {1} Objekte · {2} Versionen";
inline constexpr char kStorageRow[] = "{0} · {1} Dateien";
// The five labels from here on follow the row order of the dialog: "transactions", "packs",
// "assets", "current", "other".
inline constexpr char kStorageTransactions[] = "Verlauf (einzelne Dateien)";
inline constexpr char kStoragePacks[] = "Verlauf (gepackt)";
inline constexpr char kStorageAssets[] = "Anhänge und Bilder";
inline constexpr char kStorageCurrent[] = "Aktueller Stand (lesbare Kopie)";
inline constexpr char kStorageOther[] = "Sonstiges";
// The compiler joins the quoted pieces without adding anything between them, so the space that
// ends a piece is the only gap: without it "unten" and "ausgedünnt" would run together.
inline constexpr char kStorageNote[] =
    "Packen verringert nur die Anzahl der Dateien. Alte Versionen werden nach der Einstellung unten "
    "ausgedünnt. Wer den Verlauf ganz kürzen will, erstellt einen neuen, kompakten Wissensordner; der "
    "bisherige bleibt unverändert.";
inline constexpr char kRetentionLabel[] = "Alte Versionen ausdünnen";
inline constexpr char kRetentionOff[] = "Aus";
// Plural only, which fits because the smallest choice above 0 is 7 days; a choice of 1 would read
// "nach 1 Tagen".
inline constexpr char kRetentionDays[] = "nach {0} Tagen";
// Worked example with 30 days: five versions of one object from a single day 40 days ago shrink to
// one, but only once each device with this vault has them.
inline constexpr char kRetentionExplained[] =
    "Versionen, die älter sind, werden auf einen Stand pro Tag reduziert, aber nur solche, die jedes Gerät "
    "mit diesem Wissensordner schon hat. Ein Gerät, das länger offline ist, hält das Ausdünnen zurück, bis "
    "es wieder abgeglichen hat. Der aktuelle Stand und ungelöste Konflikte bleiben immer vollständig.";
// Stands for the absent result, before the window has had its first thinning reply.
inline constexpr char kThinningNotChecked[] = "In dieser Sitzung noch nicht geprüft.";
inline constexpr char kThinningOff[] = "Ausgeschaltet; der ganze Verlauf bleibt erhalten.";
inline constexpr char kThinningThinned[] = "Zuletzt {0} alte Versionen entfernt, {1} frei.";
inline constexpr char kThinningNothing[] = "Nichts auszudünnen.";
// Introduces the list of waiting devices, so it ends without naming any; waitingDevices yields ids
// for the status "unconfirmed" alone.
inline constexpr char kThinningUnconfirmed[] =
    "Wartet auf diese Geräte: Sie bestätigen ihren Stand, sobald die App dort den Wissensordner "
    "vollständig geöffnet hat.";
inline constexpr char kThinningIncomplete[] = "Wartet, bis der Verlauf vollständig angekommen ist.";
inline constexpr char kThinningFailed[] = "Nicht ausgedünnt; nächster Versuch beim nächsten Start.";
inline constexpr char kWaitingDevice[] = "Gerät {0}";
// The ellipsis announces that a question follows; kRetireConfirm, which carries the action out,
// has none.
inline constexpr char kRetireButton[] = "Ausmustern…";
inline constexpr char kPruneButton[] = "Gepackte Einzeldateien entfernen…";
inline constexpr char kCompactButton[] = "Verlauf kürzen…";
inline constexpr char kStorageClose[] = "Schließen";
inline constexpr char kStorageNotMeasured[] = "Speicher nicht ermittelt: {0}";
// A lowered retention makes older versions thinnable at once: asked first.
inline constexpr char kRetentionLowerTitle[] = "Alte Versionen früher ausdünnen?";
// {0} is the new, smaller number. Going from 90 to 30 days exposes the versions between 30 and 90
// days old, and their removal is final, hence the question.
inline constexpr char kRetentionLowerText[] =
    "Versionen, die älter als {0} Tage sind, werden beim nächsten Ausdünnen auf einen Stand pro Tag "
    "reduziert. Entfernte Versionen lassen sich nicht zurückholen.";
inline constexpr char kRetentionLowerConfirm[] = "Übernehmen";
inline constexpr char kRetireTitle[] = "Gerät {0} ausmustern?";
inline constexpr char kRetireText[] =
    "Das Gerät hält das Ausdünnen dann nicht mehr zurück. Nur ausmustern, wenn es diesen Wissensordner nicht "
    "mehr abgleicht. Kommt es später doch zurück, können seine Änderungen auf ausgedünnten Versionen "
    "aufbauen; "
    "sie bleiben dann sichtbar ausstehend, statt verloren zu gehen.";
inline constexpr char kRetireConfirm[] = "Ausmustern";
inline constexpr char kRetired[] = "Gerät ausgemustert.";
inline constexpr char kNotRetired[] = "Gerät nicht ausgemustert; später erneut versuchen.";
inline constexpr char kPruneTitle[] = "Gepackte Einzeldateien entfernen";
// Promises an order that the operation has to keep: verified backup first, deletion after it, and
// no deletion if the folder changes in between.
inline constexpr char kPruneText[] =
    "Einzelne Verlaufsdateien, die schon vollständig in geprüften Paketen stehen, werden entfernt. Vorher "
    "entsteht eine geprüfte Sicherung am gewählten Ort; ändert sich der Ordner währenddessen, wird nichts "
    "gelöscht.";
inline constexpr char kPruneConfirm[] = "Sicherung wählen und bereinigen";
inline constexpr char kPruneTarget[] = "Lokales Ziel für Sicherung wählen";
// Fits only a run that removed files; otherwise there is no backup to name in {1}, and
// kNothingPruned takes its place.
inline constexpr char kPruned[] = "{0} Einzeldateien entfernt; Sicherung {1} geprüft.";
// Nothing stood in verified packs: the store made no backup either.
inline constexpr char kNothingPruned[] =
    "Keine gepackten Einzeldateien zu entfernen; keine Sicherung angelegt.";
inline constexpr char kPruneFailed[] = "Bereinigung abgebrochen: {0}";
inline constexpr char kCompactTitle[] = "Verlauf kürzen";
// The numbered paragraphs, separated by \n\n, mirror the sequence of the operation, so a change to
// its steps needs a change here. The last paragraph gives the preconditions: no open conflicts and
// no missing files.
inline constexpr char kCompactText[] =
    "1. Zuerst wird eine geprüfte Sicherung erstellt.\n\n2. Danach entsteht ein neuer Wissensordner mit dem "
    "aktuellen Stand und einer neuen Kennung. Ältere Versionen sind dort nicht enthalten; Links, Aufgaben "
    "und "
    "Papierkorb bleiben.\n\n3. Der bisherige Ordner bleibt unverändert. Kopien auf anderen Geräten gehören "
    "weiter zum alten Bestand und werden nicht in den neuen übernommen. Den neuen Ordner bei Bedarf selbst "
    "für "
    "die Synchronisierung einrichten.\n\nVorher müssen alle Konflikte gelöst und alle Dateien vollständig "
    "vorhanden sein.";
inline constexpr char kCompactStart[] = "Sicherung und neuen Ordner erstellen";
inline constexpr char kCompactBackupTarget[] = "Ziel für die Sicherung vor dem Kürzen wählen";
inline constexpr char kCompactPlace[] = "Ort für den neuen, kompakten Wissensordner wählen";
// Covers stopping between the two steps: the backup already exists and stays, while no new vault
// has been started.
inline constexpr char kCompactNoPlace[] = "Sicherung erstellt; kein neuer Ordner angelegt.";
inline constexpr char kCompactChecking[] = "Kompakter Ordner wird geprüft";
inline constexpr char kCompactDoneTitle[] = "Neuer Wissensordner erstellt";
inline constexpr char kCompactDoneText[] =
    "{0} Objekte und {1} Anhänge wurden übernommen und geprüft. Der bisherige Ordner ist unverändert.";
inline constexpr char kCompactLater[] = "Später";
inline constexpr char kCompactOpen[] = "Neuen Ordner öffnen";
inline constexpr char kCompactConflicts[] = "Verlauf nicht gekürzt: Bitte zuerst alle Konflikte lösen.";
inline constexpr char kCompactFailed[] = "Verlauf nicht gekürzt: {0}";
// The store's refusal of a vault with conflicts.
inline constexpr char kResolveConflictsFirst[] = "Resolve conflicts before compacting";
inline constexpr char kRetentionKept[] = "Die Einstellung zum Ausdünnen bleibt unverändert.";

}  // namespace qavro::lifecycle::texts
