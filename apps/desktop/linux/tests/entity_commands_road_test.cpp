// The meeting and entity commands of the palette in the real program: a
// meeting's date and start set from the palette, and its end taken from the
// end picker's preset, land on disk in the meeting's zone; its details fold
// and open again; "Neues Projekt" creates a project through its dialog, and
// "Versionen von Person, Projekt, Thema oder Begriff…" opens that project's
// version history through its picker; "Konflikt prüfen…" opens the
// inspection of the object in conflict chosen in its picker; a document's
// child opens through "Unterdokument öffnen…" and its parent again through
// "Übergeordnetes Dokument öffnen"; a term's alias reaches its expansion
// dialog through "Alias eines Begriffs einstellen…"; "Zu den
// Aufgabenfeldern" moves the focus from the caret's task to its fields. Screenshots in "road-artefacts", in
// German and in English.

#include <gtest/gtest.h>

#include <chrono>

#include "conflict_writes.h"
#include "program_home.h"
#include "reminder_states.h"
#include "stored_entities.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
using namespace std::chrono;

// The one head of every object of `kind` in `vault`.
std::vector<Json> storedOfKind(const std::string& vault, const std::string& kind) {
  // The vault is opened afresh from its directory, so the result is what the program wrote to
  // disk, not what the test's writer remembers.
  const auto graph = vardle::testkit::openGraph(vault);
  std::vector<Json> found;
  // An object with two heads, that is one in conflict, is skipped and not reported. Callers
  // therefore assert the size of the result before they take its front: a conflict left by the
  // program shows up as a missing object. The result keeps the order of bulkOrder.
  for (const std::string& id : graph->bulkOrder())
    if (const auto heads = graph->heads(id);
        heads.size() == 1 && heads.front()->state()["kind"] == Json(kind))
      found.push_back(heads.front()->state());
  return found;
}

// What differs between the two languages. The queries are typed into the palette as a user would
// type them, while the script then waits for the command's id, which is the same in both, so a
// translated title that no longer matches its query stops at that wait.
struct EntityCommandsRun {
  QString language;
  QString dateQuery;
  QString startQuery;
  QString projectQuery;
  QString historyQuery;
  // The text the status step expects after the save command, compared in the language of the run.
  QString saved;
  // Kept as a std::string because it is compared with the stored name; the script converts it to a
  // QString where it is typed and where the picker entry is awaited.
  std::string project;
};

TEST(EntityCommandsRoadTest, MeetingDateAndStartFromThePaletteANewProjectAndItsVersions) {
  const EntityCommandsRun runs[] = {
      {"de_DE.UTF-8", "meetingdatum", "meetingbeginn", "neues projekt", "versionen von",
       "Änderungen gespeichert", "Umzug"},
      {"en_US.UTF-8", "meeting date", "meeting start", "new project", "versions of", "Changes saved",
       "Relocation"},
  };
  for (const EntityCommandsRun& run : runs) {
    SCOPED_TRACE(run.language.toStdString());
    ProgramHome home;
    home.useUsualWindow();
    const QString artefacts = ProgramHome::roadArtefacts();
    const QString tag = run.language.left(2);
    vardle::VaultWriter writer = home.rememberedVault("Meetings");
    // Read once and in UTC, the meeting's zone. The seeded start and the expected 15th both come
    // from this value, so a run that passes midnight at the end of a month still compares the same
    // month.
    const year_month_day today(floor<days>(system_clock::now()));
    // Starts today at 09:30, so both the date and the time have to change before the stored start
    // can match the expected 14:45 on the 15th. Only on the 15th itself does the date step leave
    // the day as it was.
    const Json meeting = meetingNote(41, "Planungsrunde", sys_days(today) + hours(9) + minutes(30));
    std::vector<Json> states{meeting};
    writer.beginWrite().commitSnapshots(states, {}, "create_document");
    const std::string vault = writer.vaultDirectory();
    // Puts the language tag into the file name so that the second run doesn't overwrite the first:
    // shot("1-date") in the German run ends in "/entity-de-1-date.png".
    const auto shot = [&](const QString& name) {
      return "shot " + artefacts + "/entity-" + tag + "-" + name + ".png";
    };
    // The order of the steps matters. The start is set before the end because the end picker
    // derives its preset from the start, 14:45 giving 15:45. After a Return the script waits for
    // the panel or picker to be gone, so that the next keys reach the editor and not a closing
    // field. In the time picker Ctrl+A selects what a field holds before the typing, so 14 and 45
    // replace it. The save comes before the project is created, and the history picker can offer
    // the project only once its dialog has stored it.
    home.runScript(
        "entity-commands-" + tag,
        {"activate", "wait sidebar", "key Ctrl+P", "wait quick-query", "type Planungsrunde",
         "wait quick-icon-0", "key Return", "gone quick-open-panel", "wait document-title=Planungsrunde",
         "wait status-idle", "focused block-editor",
         // The date: the 15th of this month.
         "key Ctrl+Shift+P", "wait command-query", "type " + run.dateQuery, "wait command-meeting.setDate",
         "key Return", "gone command-query", "wait date-picker", shot("1-date"), "click date-picker-day-15",
         "gone date-picker",
         // The start: 14:45 in the meeting's zone.
         "key Ctrl+Shift+P", "wait command-query", "type " + run.startQuery, "wait command-meeting.setStart",
         "key Return", "gone command-query", "wait time-picker-hour", "pause 200", "key Ctrl+A", "type 14",
         "key Tab", "key Ctrl+A", "type 45", shot("2-start"), "key Return", "gone time-picker-hour",
         // The end picker starts an hour after the start: Enter takes 15:45.
         "command meeting.setEnd", "wait time-picker-hour", "pause 200", "key Return",
         "gone time-picker-hour", "wait meeting-remove-end",
         // The details fold and open again.
         "command view.toggleMeetingDetails", "gone meeting-remove-end", "command view.toggleMeetingDetails",
         "wait meeting-remove-end", "command document.saveNow", "status " + run.saved,
         shot("3-meeting-saved"),
         // A project from its dialog, then its versions.
         "key Ctrl+Shift+P", "wait command-query", "type " + run.projectQuery, "wait command-project.create",
         "key Return", "gone command-query", "wait entity-name", "pause 200",
         "type " + QString::fromStdString(run.project), shot("4-project"), "key Return", "gone entity-name",
         "wait status-idle", "key Ctrl+Shift+P", "wait command-query", "type " + run.historyQuery,
         "wait command-entity.history", "key Return", "gone command-query", "wait pick-query",
         "wait pick-0@" + QString::fromStdString(run.project), shot("5-history-picker"), "key Return",
         "wait history-dialog", shot("6-history"), "key Escape", "gone history-dialog", "quit"},
        run.language, 90000);

    // Meetings are stored under the kind "document" and told apart by their documentType, so the
    // list is narrowed before it is counted.
    std::vector<Json> meetings = storedOfKind(vault, "document");
    std::erase_if(meetings,
                  [](const Json& state) { return state["data"]["documentType"] != Json("meeting"); });
    ASSERT_EQ(meetings.size(), 1u);
    // A 15th exists in every month, so the date is valid whatever month the test runs in.
    const year_month_day fifteenth{today.year(), today.month(), day(15)};
    const Json& when = meetings.front()["data"]["meeting"]["when"];
    // With the meeting in UTC the wall clock time typed into the picker equals the stored instant,
    // so no offset enters here.
    EXPECT_EQ(when["startsAt"], Json(storedInstant(sys_days(fifteenth) + hours(14) + minutes(45))));
    // This hour was never typed: it comes from pressing Return on the preset, 14:45 plus one hour.
    EXPECT_EQ(when["endsAt"], Json(storedInstant(sys_days(fifteenth) + hours(15) + minutes(45))));
    // Setting the date, start and end must leave the zone of the meeting as it was seeded.
    EXPECT_EQ(when["timeZone"], Json("UTC"));
    // The vault was seeded with the meeting alone, so a single project can only be the one made in
    // the dialog; a dialog that stored it twice would fail the count.
    const std::vector<Json> projects = storedOfKind(vault, "project");
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects.front()["data"]["name"], Json(run.project));
  }
}

TEST(EntityCommandsRoadTest, TheConflictPickerOpensTheInspectionOfTheChosenObject) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter writer = home.rememberedVault("Reisen");
  const std::string note = vardle::testkit::numberedId(960);
  const std::string block = vardle::testkit::numberedId(961);
  // The note and block ids stay the same and only the title changes, so the results are versions
  // of one object and not separate documents.
  const auto plan = [&](const std::string& title) {
    return vardle::testkit::smallDocument(note, {block}, {vardle::testkit::paragraphBlock(block, "Zug")},
                                          title);
  };
  std::vector<Json> created{plan("Reiseplan")};
  writer.beginWrite().commitSnapshots(created, {}, "create_document");
  // Both edits are written side by side, so neither replaces the other and the note ends with two
  // heads.
  writeAtOnce(writer, plan("Reiseplan (Laptop)"), plan("Reiseplan (Telefon)"), "edit_document");
  const std::string vault = writer.vaultDirectory();
  // Precondition of the script: with a single head there would be no conflict, and the picker
  // would have nothing to offer.
  ASSERT_EQ(vardle::testkit::openGraph(vault)->heads(note).size(), 2u);
  // Waiting for pick-0 and for the absence of pick-1 pins the picker to exactly one entry, the
  // note in conflict. Return then opens its inspection, and Escape leaves it without choosing a
  // version.
  home.runScript("entity-conflict-de",
                 {"activate", "wait sidebar", "wait status-idle", "key Ctrl+Shift+P", "wait command-query",
                  "type konflikt prüfen", "wait command-conflict.inspect", "key Return", "gone command-query",
                  "wait pick-query", "wait pick-0", "gone pick-1",
                  "shot " + artefacts + "/entity-conflict-1-picker-de.png", "key Return",
                  "wait document-conflict-dialog", "shot " + artefacts + "/entity-conflict-2-dialog-de.png",
                  "key Escape", "gone document-conflict-dialog", "quit"},
                 "de_DE.UTF-8", 90000);
  // The graph is opened again after the program has quit, so a head written while the dialog was
  // open or closing would be seen.
  EXPECT_EQ(vardle::testkit::openGraph(vault)->heads(note).size(), 2u)
      << "closing the dialog decides nothing";
}

TEST(EntityCommandsRoadTest, TheChildOpensThroughItsPickerAndTheParentAgainFromThePalette) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter writer = home.rememberedVault("Buch");
  namespace tk = vardle::testkit;
  const std::string book = tk::numberedId(970);
  const std::string chapter = tk::numberedId(972);
  // The parent is seeded without any mention of its child; the relation is stored on the child
  // only.
  const Json parent = tk::smallDocument(book, {tk::numberedId(971)},
                                        {tk::paragraphBlock(tk::numberedId(971), "Inhalt")}, "Handbuch");
  // This one member carries the relation in both directions: the picker finds the chapter from the
  // open handbook through it, and the way back to the handbook reads it from the chapter.
  const Json child = tk::withDataMember(
      tk::smallDocument(chapter, {tk::numberedId(973)}, {tk::paragraphBlock(tk::numberedId(973), "Text")},
                        "Erstes Kapitel"),
      "parentDocumentId", Json(book));
  std::vector<Json> states{parent, child};
  writer.beginWrite().commitSnapshots(states, {}, "create_document");
  // The handbook is opened first because both commands work on the open document. Going down
  // passes through a picker, which holds just the one child, while going up has no picker step:
  // the title changes straight after the command. Nothing is read from disk afterwards, since the
  // script only navigates.
  home.runScript("entity-children-de",
                 {"activate",
                  "wait sidebar",
                  "key Ctrl+P",
                  "wait quick-query",
                  "type Handbuch",
                  "wait quick-icon-0",
                  "key Return",
                  "gone quick-open-panel",
                  "wait document-title=Handbuch",
                  "wait status-idle",
                  "focused block-editor",
                  "key Ctrl+Shift+P",
                  "wait command-query",
                  "type unterdokument",
                  "wait command-document.openChild",
                  "key Return",
                  "gone command-query",
                  "wait pick-0@Erstes Kapitel",
                  "gone pick-1",
                  "shot " + artefacts + "/entity-children-1-picker-de.png",
                  "key Return",
                  "wait document-title=Erstes Kapitel",
                  "wait status-idle",
                  "pause 200",
                  "key Ctrl+Shift+P",
                  "wait command-query",
                  "type übergeordnetes",
                  "wait command-document.openParent",
                  "key Return",
                  "gone command-query",
                  "wait document-title=Handbuch",
                  "shot " + artefacts + "/entity-children-2-parent-de.png",
                  "quit"},
                 "de_DE.UTF-8", 90000);
}

TEST(EntityCommandsRoadTest, TheAliasPickerOpensTheExpansionDialogOfTheChosenAlias) {
  ProgramHome home;
  home.useUsualWindow();
  const QString artefacts = ProgramHome::roadArtefacts();
  vardle::VaultWriter writer = home.rememberedVault("Begriffe");
  // The alias is stored as "ag#", yet the script waits for the picker entry "AG", so the entry
  // shows another spelling than the stored one.
  std::vector<Json> states{abbreviatedTerm(vardle::testkit::numberedId(980), "Arbeitsgruppe", "ag#",
                                           vardle::testkit::numberedId(981))};
  writer.beginWrite().commitSnapshots(states, {}, "create_term");
  // The query here is the command's id and not its title, so this run also covers finding a
  // command by id. The dialog is recognised by its save button and left with cancel, which keeps
  // the term as it was seeded.
  home.runScript(
      "entity-alias-en",
      {"activate", "wait sidebar", "wait status-idle", "key Ctrl+Shift+P", "wait command-query",
       "type term.aliasSettings", "wait command-term.aliasSettings", "key Return", "gone command-query",
       "wait pick-0@AG", "gone pick-1", "shot " + artefacts + "/entity-alias-1-picker-en.png", "key Return",
       "wait alias-expansion-save", "shot " + artefacts + "/entity-alias-2-dialog-en.png",
       "click alias-expansion-cancel", "gone alias-expansion-save", "quit"},
      "en_US.UTF-8", 90000);
}

TEST(EntityCommandsRoadTest, TheTaskFieldsCommandMovesTheFocusToTheCaretTasksFields) {
  ProgramHome home;
  home.useUsualWindow();
  namespace tk = vardle::testkit;
  vardle::VaultWriter writer = home.rememberedVault("Aufgaben");
  const std::string task = tk::numberedId(991);
  // The task is the only block of the document, so the caret is in it as soon as the editor has
  // the focus, and no step has to place it.
  const Json block = tk::blockWithRuns(task, "task", tk::taskAttrs(tk::TaskFields{}),
                                       Json::array({tk::textRun("Angebot prüfen")}));
  std::vector<Json> states{tk::smallDocument(tk::numberedId(990), {task}, {block}, "Wochenplan")};
  writer.beginWrite().commitSnapshots(states, {}, "create_document");
  // The command is run directly, without the palette. The awaited focus name ends in the task's
  // own id, so it checks that the fields belong to the task at the caret and not merely that some
  // status field took the focus.
  home.runScript("entity-task-fields-de",
                 {"activate", "wait sidebar", "key Ctrl+P", "wait quick-query", "type Wochenplan",
                  "wait quick-icon-0", "key Return", "gone quick-open-panel",
                  "wait document-title=Wochenplan", "wait status-idle", "focused block-editor",
                  "command task.toggleDetails", "focused task-status-" + QString::fromStdString(task),
                  "shot " + ProgramHome::roadArtefacts() + "/entity-task-fields-de.png", "quit"},
                 "de_DE.UTF-8", 90000);
}

}  // namespace
}  // namespace qavro::host
