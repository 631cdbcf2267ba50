// The weekly review in the real program: opened through its command over a
// vault with a task finished today, two changed notes and three projects and
// topics quiet for forty days. The tiles show the week's numbers, "Behalten"
// hides a quiet topic for the dialog's life, "Alle pausieren" pauses the
// other two in one commit; the vault on disk holds exactly that, and closing
// the dialog took the list's offer away. Screenshots in "road-artefacts"
// beside the test program, in German and in English.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <chrono>

#include "program_home.h"
#include "road_places.h"
#include "vardle_domain/iso8601.h"
#include "vardle_storage/graph/entity_structure.h"
#include "vardle_storage/graph/vault_graph_open.h"
#include "vardle_storage/writer/vault_writer.h"
#include "vardle_testkit/small_documents.h"
#include "vardle_testkit/writer_sources.h"

namespace qavro::host {
namespace {

using vardle::Json;
using vardle::testkit::numberedId;

// Gives the moment `ago` before now, so a larger value lies further back. Both sides are cut to
// whole milliseconds. The real clock is used because the program under test runs by it too.
std::string weeklyRoadStamp(std::chrono::system_clock::duration ago) {
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return vardle::iso8601::writeUtc(now - std::chrono::floor<std::chrono::milliseconds>(ago));
}

// A note filed under `place` (none: unfiled), last changed `updatedAt`, with
// an optional task finished at `completedAt`.
Json weeklyRoadNote(const std::string& id, const std::string& title, const std::string& place, bool project,
                    const std::string& updatedAt, const std::string& completedAt = {}) {
  // The block ids are the note's id with the first character replaced, by 9 for the paragraph and
  // by 8 for the task. They stay unique only while the notes' ids differ after their first
  // character, and `id` must not be empty.
  const std::string text = "9" + id.substr(1);
  const std::string task = "8" + id.substr(1);
  std::vector<Json> blocks{vardle::testkit::paragraphBlock(text, "Text")};
  std::vector<std::string> roots{text};
  // Without a completion time the note has just its paragraph, so it adds nothing to the number of
  // finished tasks.
  if (!completedAt.empty()) {
    blocks.push_back(vardle::testkit::blockWithRuns(
        task, "task", vardle::testkit::taskAttrs({.status = "done", .completedAt = Json(completedAt)}),
        Json::array({vardle::testkit::textRun("Angebot schicken")})));
    roots.push_back(task);
  }
  Json state = vardle::testkit::smallDocument(id, roots, blocks, title);
  Json data = state["data"];
  const Json places = place.empty() ? Json::array() : Json::array({place});
  // `project` decides which list receives the place. An empty `place` writes an empty list, which
  // is how a note is left unfiled.
  data = vardle::testkit::withMember(data, project ? "projectIds" : "topicIds", places);
  // Only a note that really has a project gets a primary one; an unfiled note must not point to an
  // empty id.
  if (project && !place.empty()) data = vardle::testkit::withMember(data, "primaryProjectId", Json(place));
  // `withMember` returns the changed value, so each result has to be assigned, and the finished
  // data goes back into the state before the time is set on it.
  state = vardle::testkit::withMember(state, "data", data);
  return vardle::testkit::withMember(state, "updatedAt", Json(updatedAt));
}

class WeeklyReviewRoadTest : public ::testing::Test {
 protected:
  WeeklyReviewRoadTest() : artefacts_(ProgramHome::roadArtefacts()) { home_.useUsualWindow(); }

  // Sets up the week the review is to report. Frisch and Lose are the two edited notes, and Frisch
  // holds the one finished task and gives Neu its progress. Alt, Kiste and Beet are the only notes
  // of Haus, Keller and Garten, so those three count as quiet.
  std::string fixtureVault() {
    vardle::VaultWriter writer = home_.rememberedVault("Woche");
    using namespace std::chrono;
    // 24 * 40 hours, forty days back.
    const std::string old = weeklyRoadStamp(hours(24 * 40));
    // Slightly in the past, so that no stamp lies ahead of the program's clock. The task is
    // finished one second later than this, still before now.
    const std::string today = weeklyRoadStamp(seconds(2));
    std::vector<Json> states{
        roadPlace(haus_, "project", "Haus"),
        roadPlace(keller_, "project", "Keller"),
        roadPlace(garten_, "topic", "Garten"),
        roadPlace(neu_, "project", "Neu"),
        weeklyRoadNote(alt_, "Alt", haus_, true, old),
        weeklyRoadNote(kiste_, "Kiste", keller_, true, old),
        weeklyRoadNote(beet_, "Beet", garten_, false, old),
        weeklyRoadNote(frisch_, "Frisch", neu_, true, today, weeklyRoadStamp(seconds(1))),
        weeklyRoadNote(lose_, "Lose", "", true, today),
    };
    // The notes' own times have to survive the commit. If it stamped them with the present, the
    // three old notes would count as edited and no place would be quiet.
    writer.beginWrite().commitSnapshots(states, {}, "create_document", {.keepUpdatedAt = true});
    // The writer ends with this function, before a script starts the program on the same vault;
    // only the path is passed on.
    return writer.vaultDirectory();
  }

  QString shot(const QString& name) const { return "shot " + artefacts_ + "/" + name + ".png"; }
  QString q(const std::string& text) const { return QString::fromStdString(text); }

  ProgramHome home_;
  QString artefacts_;
  // Fixed ids, 901 to 904 for the places and 911 to 915 for the notes, because the script
  // addresses rows by them.
  const std::string haus_ = numberedId(901), keller_ = numberedId(902), garten_ = numberedId(903),
                    neu_ = numberedId(904);
  const std::string alt_ = numberedId(911), kiste_ = numberedId(912), beet_ = numberedId(913),
                    frisch_ = numberedId(914), lose_ = numberedId(915);
};

TEST_F(WeeklyReviewRoadTest, TheWeeksNumbersKeepOneQuietTopicAndPauseTheRestInOneCommit) {
  const std::string vault = fixtureVault();
  // The numbers are waited for first, so the rows are not touched before the review has loaded.
  // Garten is kept before the pause button is clicked, since that button acts on the quiet rows
  // still listed. The button itself must disappear once none are left.
  home_.runScript("weekly-review",
                  {
                      "wait " + q("structure-s:projects/p:" + haus_),
                      "command tasks.weeklyReview",
                      "wait review-stat-done-value=1",
                      "wait review-stat-meetings-value=0",
                      "wait review-stat-edited-value=2",
                      "wait " + q("review-row-progress-" + neu_),
                      "wait " + q("review-unfiled-" + lose_),
                      "wait " + q("review-row-quiet-" + haus_),
                      "wait " + q("review-row-quiet-" + keller_),
                      "wait " + q("review-row-quiet-" + garten_),
                      "gone review-week-loading",
                      shot("weekly-1-review-de"),
                      "click " + q("review-keep-quiet-" + garten_),
                      "gone " + q("review-row-quiet-" + garten_),
                      "click review-pause-all",
                      "gone " + q("review-row-quiet-" + haus_),
                      "gone " + q("review-row-quiet-" + keller_),
                      "gone review-pause-all",
                      shot("weekly-2-paused-de"),
                      "click review-close",
                      "gone review-scroll",
                      "wait status-idle",
                      "quit",
                  },
                  "de_DE.UTF-8", 120000);

  // Opened only after the script has quit the program, so it reads what was really written to
  // disk.
  const auto graph = vardle::testkit::openGraph(vault);
  const auto statusOf = [&](const std::string& id) {
    const auto heads = graph->heads(id);
    // An id with no head, or with several competing ones, yields an empty string. That matches
    // neither "paused" nor "active", so the expectations below fail instead of reading an
    // arbitrary head.
    return heads.size() == 1 ? vardle::entity_structure::entityStatusOf(heads.front()->state())
                             : std::string();
  };
  EXPECT_EQ(statusOf(haus_), "paused");
  EXPECT_EQ(statusOf(keller_), "paused");
  EXPECT_EQ(statusOf(garten_), "active") << "kept with Behalten";
  EXPECT_EQ(statusOf(neu_), "active");
  // The fixture's own commit is of the kind "create_document" and is not counted. Two separate
  // pauses would give 2 here, even though both statuses would look right.
  int pauses = 0;
  for (const auto& [transactionId, transaction] : graph->transactions())
    if (transaction["operation"]["kind"] == Json("structure_entities")) ++pauses;
  EXPECT_EQ(pauses, 1) << "both pauses in one commit";

  // In English: the kept topic is back after reopening, the paused ones are gone.
  home_.runScript("weekly-review-en",
                  {
                      "wait " + q("structure-s:projects/p:" + haus_),
                      "command tasks.weeklyReview",
                      "wait review-stat-done-value=1",
                      "wait " + q("review-row-quiet-" + garten_),
                      "gone " + q("review-row-quiet-" + haus_),
                      shot("weekly-3-review-en"),
                      "key Escape",
                      "gone review-scroll",
                      "quit",
                  },
                  "en_US.UTF-8", 120000);
}

}  // namespace
}  // namespace qavro::host
