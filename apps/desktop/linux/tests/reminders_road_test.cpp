// Reminders in the real program: a vault with a task reminder, a meeting
// and a birthday that are due opens, and each shows its notice "Erinnerung"
// with "Öffnen" and "In 10 Minuten". The test snoozes the task on this device
// and opens the meeting, then checks the device's receipts and its snooze
// record on disk; a later start shows only what became due since, in
// English. Screenshots go to "road-artefacts" beside the test program.

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <filesystem>

#include "desktop_device/local_device_store.h"
#include "program_home.h"
#include "reminder_states.h"
#include "vardle_domain/canonical.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/people/person_details.h"
#include "vardle_testkit/domain_builders.h"
#include "vardle_testkit/generators.h"
#include "vardle_testkit/small_documents.h"

namespace qavro::host {
namespace {

namespace fs = std::filesystem;
using vardle::Json;
using namespace std::chrono;

// The instant is stored exactly as given. Callers use the same string again for the notice key and
// the receipt's hash, so it has to be in the form that storedInstant writes.
Json taskNote(const std::string& id, const std::string& blockId, const std::string& text,
              const std::string& reminderId, const std::string& when, const std::string& title = "Aufgaben") {
  vardle::testkit::TaskFields task;
  task.reminders =
      Json::array({Json::object({{"id", Json(reminderId)}, {"at", Json(when)}, {"enabled", true}})});
  const Json block = vardle::testkit::blockWithRuns(blockId, "task", vardle::testkit::taskAttrs(task),
                                                    Json::array({vardle::testkit::textRun(text)}));
  return vardle::testkit::smallDocument(id, {blockId}, {block}, title);
}

// Holds one program home for the length of a test. Every start through play shares it, which is
// how a later start meets the receipts of an earlier one; gtest builds a new fixture for each
// test, so nothing passes between tests.
class RemindersRoadTest : public ::testing::Test {
 protected:
  RemindersRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // Returns a step for a script; the picture is taken when play reaches it.
  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }

  QStringList play(const QString& name, const QStringList& steps, const QString& language) {
    return home_.runScript(name, steps, language);
  }

  // Asks a store that is given the home's folders as its environment, so the path is the one under
  // the test's home and not the real user's.
  std::string deviceFolder(const vardle::VaultWriter& vault) const {
    device::LocalDeviceStore store(
        device::DeviceStoreSeams{.environment = {{"HOME", home_.path().toStdString()},
                                                 {"XDG_DATA_HOME", home_.filePath("data").toStdString()}}});
    return store.vaultState(vault.vaultId(), vault.vaultDirectory());
  }

  // Does not descend into subfolders, so the files under "snoozes" are not counted with the
  // receipts beside them. A folder that does not exist gives an empty list, where the iterator
  // would throw. The order of the names is not defined.
  static std::vector<std::string> jsonFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().extension() == ".json")
        names.push_back(entry.path().filename());
    return names;
  }

  ProgramHome home_;
  QString artefacts_;
};

TEST_F(RemindersRoadTest, DueRemindersShowOnceAsNoticesASnoozeAndAnOpenAreRecordedOnThisDevice) {
  vardle::VaultWriter vault = home_.rememberedVault("Notizen");
  // Read once; every instant of the first run is derived from it, so that the seeded times and the
  // expected notice keys agree to the millisecond.
  const auto now = vardle::worker::systemClock()->wallNow();
  const std::string taskWhen = storedInstant(now - minutes(2));
  const std::string noteId = vardle::testkit::numberedId(501);
  const std::string reminderId = vardle::testkit::numberedId(502);
  const Json note =
      taskNote(noteId, vardle::testkit::numberedId(503), "Steuerberater anrufen", reminderId, taskWhen);

  // Started half an hour ago, so it is due as soon as the vault opens. Its id comes from the
  // generator and is read back for the notice key.
  Json meeting = meetingNote(77, "Planungsrunde", now - minutes(30));
  const std::string meetingId = meeting["id"].asString();
  // Puts the note's creation two days back, well before the meeting's start.
  meeting.mutableObject().set("createdAt", Json(storedInstant(now - hours(48))));

  // Born yesterday, forty years ago: yesterday's 09:00 is due however late it is.
  const year_month_day yesterday(floor<days>(now) - days(1));
  // Name and archived flag are set explicitly, so neither depends on what the seed produces; the
  // name is looked for in the notice.
  Json person = vardle::testkit::aggregate("person", 5);
  person = vardle::testkit::withDataMember(vardle::testkit::withDataMember(person, "name", Json("Ida Berg")),
                                           "archived", false);
  // The birth year is yesterday's year less 40, which makes the notice read "Ida Berg (40)": with
  // yesterday in 2026 the year is 1986.
  person = vardle::person_details::withPersonDetails(
      person,
      vardle::person_details::Birthday{.day = static_cast<int>(unsigned(yesterday.day())),
                                       .month = static_cast<int>(unsigned(yesterday.month())),
                                       .year = int(yesterday.year()) - 40},
      false, "", 0, true);
  std::vector<Json> states{note, meeting, person};
  vault.beginWrite().commitSnapshots(states, {}, "create_document", {.keepUpdatedAt = true});

  // A notice key is the vault's id, the source and the due instant, joined by bars. A task
  // reminder's source is its plain id; birthdays and meetings put "birthday:" or "automatic:"
  // before the id of the person or note.
  const std::string taskNotice = vault.vaultId() + "|" + reminderId + "|" + taskWhen;
  // Midnight UTC of yesterday plus nine hours; that is at least 15 hours ago whatever the time of
  // day, so the notice is due in every run.
  const std::string birthdayNotice = vault.vaultId() + "|birthday:" + person["id"].asString() + "|" +
                                     storedInstant(std::chrono::sys_days(yesterday) + hours(9));
  const std::string meetingNotice =
      vault.vaultId() + "|automatic:" + meetingId + "|" + storedInstant(now - minutes(30));
  // All three notices have to be up before the first click. Action 1 snoozes and action 0 opens;
  // the snoozed and the opened birthday notice must then disappear.
  play("first",
       {
           "wait action-new-note",
           "wait notice-" + QString::fromStdString(taskNotice),
           "wait notice-" + QString::fromStdString(meetingNotice),
           "wait @Geburtstag: Ida Berg (40)",
           "wait @Steuerberater anrufen",
           shot("1-three-notices"),
           "click notice-action-1-" + QString::fromStdString(taskNotice),
           "status Erinnerung auf diesem Gerät um 10 Minuten verschoben.",
           "gone notice-" + QString::fromStdString(taskNotice),
           "click notice-action-0-" + QString::fromStdString(meetingNotice),
           "wait document-title=Planungsrunde",
           shot("2-meeting-opened"),
           "click notice-action-0-" + QString::fromStdString(birthdayNotice),
           "gone notice-" + QString::fromStdString(birthdayNotice),
           shot("2b-person-opened"),
           "quit",
       },
       "de_DE.UTF-8");

  const std::string device = deviceFolder(vault);
  // One receipt for each of the three notices, the snoozed one included; the snooze record itself
  // lies deeper and is not counted.
  EXPECT_EQ(jsonFilesIn(device + "/reminders").size(), 3u);
  // The hash covers the reminder's id together with its instant, so the same reminder at another
  // time gets other files. It names both the snooze folder and the receipt.
  const std::string hash = vardle::canonical::jsonHash(Json::array({Json(reminderId), Json(taskWhen)}));
  const auto snoozes = jsonFilesIn(device + "/reminders/snoozes/" + hash);
  // Stops here if there is no record, since the next line reads the first name. That name starts
  // with a padded number, 1 for the first snooze; what follows the dash is left open.
  ASSERT_EQ(snoozes.size(), 1u);
  EXPECT_TRUE(snoozes[0].starts_with("000000000001-"));
  EXPECT_TRUE(fs::exists(device + "/reminders/" + hash + ".json"));

  // A later start: what was delivered stays quiet, a new reminder shows, in English.
  const std::string laterWhen = storedInstant(vardle::worker::systemClock()->wallNow() - seconds(5));
  // New ids and a new note keep this reminder apart from the ones already delivered, while the
  // vault and the device folder stay the same.
  const std::string laterId = vardle::testkit::numberedId(602);
  std::vector<Json> later{taskNote(vardle::testkit::numberedId(601), vardle::testkit::numberedId(603),
                                   "Pay the invoice", laterId, laterWhen, "Invoices")};
  vault.beginWrite().commitSnapshots(later, {}, "create_document");
  const std::string laterNotice = vault.vaultId() + "|" + laterId + "|" + laterWhen;
  // The old notices are checked for absence after the new one is up; at an earlier moment they
  // could be missing simply because nothing was shown yet. The snoozed task is not asked about.
  play("second",
       {
           "wait action-new-note",
           "wait notice-" + QString::fromStdString(laterNotice),
           "wait @Reminder",
           "wait notice-action-1-" + QString::fromStdString(laterNotice) + "@In 10 minutes",
           "gone notice-" + QString::fromStdString(meetingNotice),
           "gone @Ida Berg",
           shot("3-english-notice"),
           "click notice-action-0-" + QString::fromStdString(laterNotice),
           "wait document-title=Invoices",
           shot("4-task-opened"),
           "quit",
       },
       "en_US.UTF-8");
  // The three receipts of the first start remain and the new notice adds one; an old reminder
  // delivered again under another key would raise the number further.
  EXPECT_EQ(jsonFilesIn(device + "/reminders").size(), 4u);
}

}  // namespace
}  // namespace qavro::host
