/*
 * Checks the compiled German to English table against its JSON source and against rules that each
 * row must keep. The tests read the rows through translationRows() and look texts up through
 * englishFor(), so both the stored data and the search over it are covered. Most tests walk the
 * whole table and name the offending text on failure, while a few pin row counts and exact
 * wordings. Those pinned numbers have to move together with the data when rows are added or
 * removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "desktop_i18n/l10n.h"
#include "language_guard.h"
#include "vardle_domain/json_reader.h"

namespace qavro::l10n {
namespace {

// The placeholders "{digits}" of a text, in order.
std::vector<std::string> placeholdersOf(std::string_view text) {
  std::vector<std::string> found;
  // The search resumes one byte after the brace just seen, not after its closing brace, so in
  // "{{0}" the second brace still yields "{0}".
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
      ++end;
    // At least one digit and a closing brace are required, so "{}", "{name}" and an unclosed "{1"
    // are skipped. For "{0}", at is 0 and end is 2, which gives a length of 3.
    if (end > at + 1 && end < text.size() && text[end] == '}')
      found.emplace_back(text.substr(at, end + 1 - at));
  }
  return found;
}

TEST(TranslationTable, ShapeAndOrder) {
  const auto rows = translationRows();
  // An assertion rather than an expectation, because front(), back() and the fixed index below
  // need a table of at least that size.
  ASSERT_EQ(rows.size(), 2120u);
  EXPECT_EQ(rows.front().german, "Tabelle: Zeile oberhalb einfügen");
  EXPECT_EQ(rows[13].german, "Ziehen, um den Block zu verschieben");
  EXPECT_EQ(rows.back().german, "zusammengeführt in „{0}“");
}

// Every row, in order, as the table's source file lists it: the compiled
// table neither drops, reorders nor alters a row.
TEST(TranslationTable, EveryRowInTheOrderOfTheSourceFile) {
  // Binary mode keeps line endings as they are, so the parser sees the bytes on disk.
  std::ifstream file(std::string(QAVRO_SOURCE_DIR) + "/apps/desktop/i18n/data/translations.json",
                     std::ios::binary);
  ASSERT_TRUE(file);
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  // The top level of the source is an array of [German, English] pairs, hence no object is
  // required.
  const vardle::Json source = vardle::json_reader::parse(text, {.requireObject = false});
  const auto rows = translationRows();
  // Must stop the test on a mismatch, since the loop uses one index for both sides.
  ASSERT_EQ(rows.size(), source.asArray().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].german, source[i][0].asString()) << "row " << i;
    EXPECT_EQ(rows[i].english, source[i][1].asString()) << "row " << i;
  }
}

TEST(TranslationTable, KeysAreUniqueAndValuesPresent) {
  std::set<std::string_view> keys;
  for (const TranslationRow& row : translationRows()) {
    // The set holds views into the table's text and copies nothing; insert() reports false in its
    // second member when the key was already there.
    EXPECT_TRUE(keys.insert(row.german).second) << "twice: " << row.german;
    EXPECT_FALSE(row.german.empty());
    // An English text made only of spaces and line breaks counts as missing, just like an empty
    // one.
    EXPECT_NE(row.english.find_first_not_of(" \n"), std::string_view::npos) << row.german;
  }
}

TEST(TranslationTable, BothColumnsHoldTheSamePlaceholdersAndLineBreaks) {
  std::size_t withPlaceholders = 0;
  for (const TranslationRow& row : translationRows()) {
    const auto german = placeholdersOf(row.german);
    // Compares the lists in order and with repeats: a translation that swaps "{0}" and "{1}"
    // fails, even though it uses the same placeholders.
    EXPECT_EQ(german, placeholdersOf(row.english)) << row.german;
    EXPECT_EQ(std::count(row.german.begin(), row.german.end(), '\n'),
              std::count(row.english.begin(), row.english.end(), '\n'))
        << row.german;
    // Counts rows, not placeholders, so "{0}, wird {1}" adds one.
    if (!german.empty()) ++withPlaceholders;
  }
  EXPECT_EQ(withPlaceholders, 357u);
}

TEST(TranslationTable, ParagraphKeysUseTheOneSeparator) {
  std::size_t paragraphKeys = 0;
  for (const TranslationRow& row : translationRows()) {
    if (row.german.find('\n') == std::string_view::npos) continue;
    ++paragraphKeys;
    // No single line breaks and no empty paragraphs: only the separator.
    std::string_view rest = row.german;
    // Each pass looks for the first line break in what is left, then cuts off everything up to the
    // end of that separator, until one last paragraph without a break remains.
    for (std::size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n')) {
      // Has to end the test on a mismatch: substr() shortens a separator cut off at the end of the
      // text, and remove_prefix() below must not go past that end.
      ASSERT_EQ(rest.substr(at, kParagraphSeparator.size()), kParagraphSeparator) << row.german;
      rest.remove_prefix(at + kParagraphSeparator.size());
      // An empty rest means the key ends in a separator; a leading line break means an extra one
      // follows it. The emptiness check comes first because front() needs a character.
      EXPECT_FALSE(rest.empty() || rest.front() == '\n') << row.german;
    }
  }
  EXPECT_EQ(paragraphKeys, 4u);
  // Adjacent literals merge, so this list has four paragraphs. The lookup succeeds only if
  // joinParagraphs builds the stored key byte for byte.
  EXPECT_TRUE(
      englishFor(joinParagraphs({"1. Zuerst wird eine geprüfte Sicherung erstellt.",
                                 "2. Danach entsteht ein neuer Wissensordner mit dem aktuellen Stand und "
                                 "einer neuen Kennung. Ältere Versionen sind dort nicht enthalten; Links, "
                                 "Aufgaben und Papierkorb bleiben.",
                                 "3. Der bisherige Ordner bleibt unverändert. Kopien auf anderen Geräten "
                                 "gehören weiter zum alten Bestand und werden nicht in den neuen übernommen. "
                                 "Den neuen Ordner bei Bedarf selbst für die Synchronisierung einrichten.",
                                 "Vorher müssen alle Konflikte gelöst und alle Dateien vollständig "
                                 "vorhanden sein."})));
}

// Pins exact wordings, including typographic quotes and ellipses, so rewording either column of
// one of these rows means changing it here too.
TEST(TranslationTable, FixedEnglishTexts) {
  const TranslationRow fixed[] = {
      {"Tabelle: Zeile oberhalb einfügen", "Table: insert row above"},
      {"Tabelle löschen", "Delete table"},
      {"Ziehen, um den Block zu verschieben", "Drag to move the block"},
      {"Einfügen: {0}", "Insert: {0}"},
      {"Datum von heute", "Today's date"},
      {"Zeitstempel (ISO 8601)", "Timestamp (ISO 8601)"},
      {"Einfügen (Datum, Uhrzeit, Vorlagenfeld)…", "Insert (date, time, template field)…"},
      {"Keine offenen Punkte. „/todo“ markiert im Text eine Stelle, an der noch etwas fehlt – auch ohne "
       "Text.",
       "No open points. “/todo” marks a place in the text where something is still missing – with or without "
       "text."},
      {"Offener Punkt in {0}", "Open point in {0}"},
      {"Abgeschlossen, nicht archiviert ({0})", "Done, not archived ({0})"},
      {"{0}, wird {1}", "{0}, turns {1}"},
      {"in {0} Tagen", "in {0} days"},
      {"Einstellungen …", "Settings…"},
      {"Qavro-Hilfe", "Qavro Help"},
      {"Was Qavro kann", "What Qavro can do"},
      {"In Qavro", "In Qavro"},
      {"Bereit", "Ready"},
      {"Kein Wissensordner geöffnet", "No knowledge folder open"},
      {"Änderungen offen", "Changes open"},
      {"Änderungen gespeichert", "Changes saved"},
      {"Speichern fehlgeschlagen; Entwurf bleibt geöffnet: {0}", "Saving failed; the draft stays open: {0}"},
      {"Lokalen Entwurf wiederhergestellt", "Local draft restored"},
      {"Schreibgeschützt: dieser Wissensordner ist lokal geöffnet",
       "Read only: this knowledge folder is open locally"},
      {"Nur lesen: Dieser Wissensordner braucht eine neuere App-Version.",
       "Read only: this knowledge folder needs a newer app version."},
      {"Ungültiger lokaler Link.", "Invalid local link."},
      {"Wissensordner für diesen Link wählen", "Choose the knowledge folder for this link"},
      {"Undo nicht möglich: ein Dokument hat mehrere Fassungen.",
       "Undo not possible: a document has several versions."},
      {"Neuere Änderungen bleiben geschützt; Undo passt nicht mehr.",
       "Newer changes stay protected; undo no longer fits."},
      {"Notiz", "Note"},
      {"Wissen", "Knowledge"},
      {"Entscheidung", "Decision"},
      {"Projekt", "Project"},
      {"Thema", "Topic"},
      {"Begriff", "Term"},
      {"Personen", "People"},
      {"Papierkorb", "Trash"},
      {"Aufgabe schnell erfassen", "Quick capture a task"},
      {"Tastenkürzel gespeichert.", "Shortcuts saved."},
      // The shortcut service of a Linux desktop, in place of the Mac's.
      {"Die Arbeitsumgebung konnte mindestens ein Kürzel nicht reservieren.",
       "The desktop environment could not reserve at least one shortcut."},
      {"Update auf Version {0} verfügbar", "Update to version {0} available"},
      {"Mai", "May"},
      {"z. B. 17.05.1990 oder 17.05.", "e.g. 17.05.1990 or 17.05."},
      {"z. B. 5/17/1990 oder 5/17", "e.g. 5/17/1990 or 5/17"},
      {"Geburtstag nicht erkannt. Beispiel: 17.05.1990 oder 17.05.",
       "Birthday not recognised. Example: 5/17/1990 or 5/17"},
  };
  for (const TranslationRow& row : fixed) {
    // A key that is not found gives an empty optional, which never equals a text, so a missing row
    // fails here as well.
    EXPECT_EQ(englishFor(row.german), row.english) << row.german;
  }
}

TEST(TranslationTable, NoMacOnlyWording) {
  for (const TranslationRow& row : translationRows()) {
    // These are case-sensitive substring searches. The spaces around " Mac " keep it from matching
    // inside longer words, but also mean that it matches only between two spaces.
    for (std::string_view word :
         {"⌘", "⌥", "⌃", "Finder", "macOS", " Mac ", "iCloud", "FileVault", "AirDrop"}) {
      EXPECT_EQ(row.german.find(word), std::string_view::npos) << row.german;
      EXPECT_EQ(row.english.find(word), std::string_view::npos) << row.english;
    }
  }
}

TEST(TranslationTable, LookupFindsEveryRowAndNothingElse) {
  for (const TranslationRow& row : translationRows()) {
    const auto english = englishFor(row.german);
    // Guards the dereference of the optional on the next line.
    ASSERT_TRUE(english.has_value()) << row.german;
    // Compares addresses, not characters: the lookup must return the text held by this very row,
    // not an equal copy.
    EXPECT_EQ(english->data(), row.english.data()) << row.german;
    // A near miss: one byte longer.
    EXPECT_FALSE(englishFor(std::string(row.german) + " ").has_value()) << row.german;
  }
  EXPECT_FALSE(englishFor("").has_value());
}

}  // namespace
}  // namespace qavro::l10n
