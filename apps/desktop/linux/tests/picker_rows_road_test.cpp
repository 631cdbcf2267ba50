// The meeting, person and code block rows of the palette in the real
// program, one start per language: the meeting's end is removed, a
// participant joins through the pane's menu and another leaves through
// "Teilnehmer entfernen", the zone changes through "Zeitzone" (found from
// the palette with keys), the code block's language is chosen in "Sprache des
// Codeblocks", and "Person anzeigen…" shows the chosen person in the people
// section. The meeting and the code note are read back from disk.
// Screenshots in "road-artefacts", in English and in German.

#include <gtest/gtest.h>

#include <chrono>

#include "program_home.h"
#include "reminder_states.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace picker_rows_road {

using vardle::Json;
using namespace std::chrono;
namespace kit = vardle::testkit;

const std::string kAnna = kit::numberedId(2011), kBruno = kit::numberedId(2012);
const std::string kScript = kit::numberedId(2021), kCodeBlock = kit::numberedId(2031);

Json rowPerson(const std::string& id, const std::string& name) {
  return kit::aggregateEnvelope(id, "person",
                                Json::object({{"name", name},
                                              {"role", "Redaktion"},
                                              {"team", "Web"},
                                              {"email", nullptr},
                                              {"descriptionDocumentId", nullptr},
                                              {"archived", false}}));
}

// "Planungsrunde" today 09:30 to 10:30 UTC with Anna.
Json plannedMeeting() {
  const sys_days today = floor<days>(system_clock::now());
  Json meeting = meetingNote(43, "Planungsrunde", today + hours(9) + minutes(30));
  Json facts = meeting["data"]["meeting"];
  Json when = facts["when"];
  when.mutableObject().set("endsAt", storedInstant(today + hours(10) + minutes(30)));
  facts.mutableObject().set("when", when);
  facts.mutableObject().set("participantIds", Json::array({kAnna}));
  return kit::withDataMember(meeting, "meeting", facts);
}

Json codeNote() {
  return kit::smallDocument(
      kScript, {kCodeBlock},
      {kit::blockWithRuns(kCodeBlock, "code", Json::object(), Json::array({kit::textRun("fn main() {}")}))},
      "Skript");
}

// The one head of `id` in `vault`.
Json storedHead(const std::string& vault, const std::string& id) {
  const auto heads = kit::openGraph(vault)->heads(id);
  return heads.size() == 1 ? heads.front()->state() : Json();
}

struct RowsRun {
  QString language;
  QString tag;
  QString zoneQuery;
  QString saved;
};

TEST(PickerRowsRoadTest, MeetingFieldsTheCodeLanguageAndAPersonThroughTheirPickers) {
  const RowsRun runs[] = {
      {"en_US.UTF-8", "en", "time zone", "Changes saved"},
      {"de_DE.UTF-8", "de", "zeitzone des", "Änderungen gespeichert"},
  };
  for (const RowsRun& run : runs) {
    SCOPED_TRACE(run.tag.toStdString());
    ProgramHome home;
    home.useUsualWindow();
    vardle::VaultWriter writer = home.rememberedVault("Runde");
    const Json meeting = plannedMeeting();
    const std::string meetingId = meeting["id"].asString();
    {
      std::vector<Json> states{rowPerson(kAnna, "Anna Berg"), rowPerson(kBruno, "Bruno Care"), meeting,
                               codeNote()};
      writer.beginWrite().commitSnapshots(states, {}, "create_document");
    }
    const std::string vault = writer.vaultDirectory();
    const QString artefacts = ProgramHome::roadArtefacts();
    const auto shot = [&](const QString& name) {
      return "shot " + artefacts + "/picker-rows-" + run.tag + "-" + name + ".png";
    };
    const QString bruno = QString::fromStdString(kBruno);
    const auto openByName = [](const QString& title) {
      return QStringList{
          "key Ctrl+P",          "wait quick-query",      "type " + title,    "wait quick-icon-0",
          "key Return",          "gone quick-open-panel", "wait status-idle", "wait document-title=" + title,
          "focused block-editor"};
    };
    QStringList script{"activate", "wait sidebar", "wait status-idle"};
    script << openByName("Planungsrunde");
    script << QStringList{
        // The end goes; the pane offers to add one again.
        "wait meeting-remove-end", "command meeting.removeEnd", "gone meeting-remove-end",
        // Bruno joins through the pane's menu, Anna leaves through the picker.
        "command meeting.addParticipant", "wait m-menu-rows", shot("1-add-participant"),
        "menu participant-" + bruno, "gone m-menu-rows", "wait meeting-participant-" + bruno,
        "command meeting.removeParticipant", "wait pick-query", "type Anna", "wait pick-0@Anna Berg",
        "gone pick-1", shot("2-remove-participant"), "key Return", "gone pick-query",
        "gone meeting-participant-" + QString::fromStdString(kAnna),
        // The zone, from the palette with keys.
        "wait status-idle", "key Ctrl+Shift+P", "wait command-query", "type " + run.zoneQuery,
        "wait command-meeting.setTimeZone", "key Return", "gone command-query", "wait pick-query",
        "type Europe/Berlin", "wait pick-0@Europe/Berlin", "gone pick-1", shot("3-zone"), "key Return",
        "gone pick-query", "command document.saveNow", "status " + run.saved};
    script << openByName("Skript");
    script << QStringList{"command code.setLanguage", "wait pick-query", "wait pick-0",
                          shot("4-code-language"), "type rust", "wait pick-0@Rust", "gone pick-1",
                          "key Return", "gone pick-query", "command document.saveNow", "status " + run.saved,
                          // A person from the picker, in the people section.
                          "command person.show", "wait pick-query", "type Bruno", "wait pick-0@Bruno Care",
                          "gone pick-1", "key Return", "gone pick-query",
                          "wait person-detail-name@Bruno Care", shot("5-person"), "quit"};
    home.runScript("picker-rows-" + run.tag, script, run.language, 90000);

    const Json stored = storedHead(vault, meetingId);
    const Json& facts = stored["data"]["meeting"];
    EXPECT_TRUE(facts["when"]["endsAt"].isNull()) << "the end is removed";
    EXPECT_EQ(facts["when"]["timeZone"], Json("Europe/Berlin"));
    EXPECT_EQ(facts["participantIds"], Json::array({kBruno}));
    EXPECT_EQ(storedHead(vault, kScript)["data"]["blocksById"][kCodeBlock]["attrs"]["language"],
              Json("rust"));
  }
}

}  // namespace picker_rows_road
}  // namespace qavro::host
