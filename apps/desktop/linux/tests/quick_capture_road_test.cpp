// Quick capture in the real program, driven by a scripted run of keys and
// pointer: the command "Neue Aufgabe in der Inbox" opens the capture dialog,
// the typed line is previewed under the field, "Erstellen" stores it as the
// last block of the task inbox document; "Termin aus Freitext erfassen…"
// makes a meeting note with the captured time. Checked in the vault on disk,
// in German and in English; screenshots in "road-artefacts".

#include <gtest/gtest.h>

#include <QDir>
#include <chrono>

#include "desktop_i18n/meeting_time.h"
#include "program_home.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/maintenance/vault_integrity.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;

// The UTC instant of `days` days after today at `hour`:00 in `zone`.
std::string captureRoadInstant(const std::string& zone, int days, int hour) {
  const i18n::WallClock now = i18n::meetingLocalTime(vardle::worker::systemClock()->wallNow(), zone);
  const auto day = std::chrono::floor<std::chrono::days>(now.reading()) + std::chrono::days(days);
  const i18n::WallClock reading(std::chrono::year_month_day(day), std::chrono::hours(hour),
                                std::chrono::minutes(0));
  const auto instants = i18n::meetingInstantsForLocal(reading, zone);
  return instants.size() == 1 ? vardle::iso8601::writeUtc(instants.front())
                              : std::string("no single instant");
}

struct CaptureRoadLanguage {
  const char* name;
  const char* locale;
};

class QuickCaptureRoad : public ::testing::TestWithParam<CaptureRoadLanguage> {
 protected:
  QuickCaptureRoad() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }
  QString shot(const QString& name) const {
    return "shot " + artefacts_ + "/" + GetParam().name + "-" + name + ".png";
  }

  ProgramHome home_;
  QString artefacts_;
};

TEST_P(QuickCaptureRoad, ATypedLineBecomesTheLastTaskOfTheInboxAndAMeeting) {
  const vardle::VaultWriter created = home_.rememberedVault("Wissen");
  const std::string vault = created.vaultDirectory();
  // A new vault's one document is its task inbox.
  const std::string inboxId = vardle::testkit::openGraph(vault)->currentDocumentHeads().keys().front();
  const QStringList steps = {
      "activate",
      "wait action-new-note",
      "command task.createInbox",
      "wait new-task-title",
      "wait text-capture-example",
      "disabled text-capture-create",
      shot("1-task-dialog"),
      "click new-task-title",
      "type Angebot prüfen morgen um 14 Uhr",
      "wait text-capture-message@Angebot prüfen · ",
      "gone text-capture-example",
      shot("2-task-preview"),
      "click text-capture-create",
      "gone text-capture-dialog",
      "command capture.appointment",
      "wait new-appointment-title",
      "click new-appointment-title",
      "type Projekt besprechen",
      "wait text-capture-message",
      "disabled text-capture-create",
      shot("3-appointment-without-time"),
      "type  übermorgen um 15 Uhr",
      "wait text-capture-message@Projekt besprechen · ",
      shot("4-appointment-preview"),
      "key Return",
      "gone text-capture-dialog",
      shot("5-created"),
      "quit",
  };
  home_.runScript(QString("capture-") + GetParam().name, steps, GetParam().locale);

  const auto graph = vardle::testkit::openGraph(vault);
  const auto inboxHeads = graph->heads(inboxId);
  ASSERT_EQ(inboxHeads.size(), 1u);
  const Json& data = inboxHeads.front()->state()["data"];
  ASSERT_FALSE(data["rootBlockIds"].asArray().empty());
  const Json& task = data["blocksById"][data["rootBlockIds"].asArray().back().asString()];
  EXPECT_EQ(task["type"].asString(), "task");
  EXPECT_EQ(task["runs"][0]["text"].asString(), "Angebot prüfen");
  const Json& due = task["attrs"]["task"]["due"];
  ASSERT_TRUE(due.isObject()) << task.dump();
  EXPECT_EQ(due["kind"].asString(), "instant");
  EXPECT_EQ(due["at"].asString(), captureRoadInstant(due["timeZone"].asString(), 1, 14));

  std::optional<Json> meeting;
  for (const auto& id : graph->currentDocumentHeads().keys())
    if (id != inboxId) meeting = graph->heads(id).front()->state();
  ASSERT_TRUE(meeting) << "a meeting note was made";
  EXPECT_EQ((*meeting)["data"]["title"].asString(), "Projekt besprechen");
  const Json& when = (*meeting)["data"]["meeting"]["when"];
  EXPECT_EQ(when["kind"].asString(), "timed");
  EXPECT_EQ(when["startsAt"].asString(), captureRoadInstant(when["timeZone"].asString(), 2, 15));
  const auto report = vardle::vault_integrity::checkVaultIntegrity(vault, vardle::FileSystem::posix());
  EXPECT_TRUE(report.intact());
  EXPECT_EQ(report.conflicts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, QuickCaptureRoad,
                         ::testing::Values(CaptureRoadLanguage{"German", "de_DE.UTF-8"},
                                           CaptureRoadLanguage{"English", "en_US.UTF-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qavro::host
