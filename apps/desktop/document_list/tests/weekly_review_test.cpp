/*
 * Opens the weekly review in a test window, presses its buttons by object name and checks which
 * widgets, texts and callbacks result. The fixture's inputs are lambdas that answer from its own
 * members, so a test first fills `tidy` and `report`, then calls `open()`. What the review sends
 * back lands in `failures`, `bulkCalls`, `opened` and `closed`. These recorders keep growing when
 * one test opens the review several times.
 */
#include "desktop_document_list/weekly_review.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "desktop_ui/buttons.h"
#include "desktop_ui_testing/harness.h"

namespace qavro::document_list {
namespace {

using week_review::WeekReport;
using week_review::WeekTaskEntry;

class WeeklyReviewTest : public ui::testing::UiTest {
 protected:
  WeeklyReviewTest() {
    // An id's first letter picks its kind: "p1" is a project, while an id without a leading "p" is
    // a topic.
    inputs.kindOf = [](const std::string& id) { return id.starts_with("p") ? "project" : "topic"; };
    inputs.entityName = [](const std::string& id) { return "Name " + id; };
    inputs.documentTitle = [](const std::string& id) { return "Titel " + id; };
    // Captures `this` and reads `tidy` when called, so data a test sets after construction still
    // counts.
    inputs.reviewData = [this] { return tidy; };
    inputs.weekReport = [this] { return device::AsyncResult<std::optional<WeekReport>>::completed(report); };
    inputs.reportFailed = [this](const std::string& message) { failures.push_back(message); };
    inputs.actions.bulkEntities = [this](const std::vector<std::string>& ids,
                                         const BulkEntityOptions& options) {
      bulkCalls.emplace_back(ids, options);
      return Done::completed(true);
    };
    inputs.openDocument = [this](const std::string& id, const std::optional<std::string>& block) {
      opened.emplace_back(id, block);
    };
  }

  void open() {
    showWindow();
    showWeeklyReview(&window(), inputs, [this] { ++closed; });
    settle();
    flush();
  }
  // Tests that a widget with this name exists, not that it is visible: a hidden one counts as
  // shown too.
  bool shown(const QString& key) { return !window().findChildren<QWidget*>(key).isEmpty(); }
  void press(const QString& key) {
    auto* button = byKey<QAbstractButton>(key);
    // Ends only this helper when the button is missing; the calling test records the failure and
    // runs on.
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
    flush();
  }
  std::vector<QString> texts() {
    std::vector<QString> all;
    for (QLabel* label : window().findChildren<QLabel*>())
      all.push_back(label->text());
    return all;
  }
  // Matches a label's whole text, so a count such as "und 10 weitere" inside a longer label is not
  // found.
  bool hasText(const QString& text) {
    const auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // Ids count from zero: six tasks are "t0" to "t5", all in document "d".
  static std::vector<WeekTaskEntry> doneTasks(int count) {
    std::vector<WeekTaskEntry> tasks;
    for (int i = 0; i < count; ++i)
      tasks.push_back({"d", "t" + std::to_string(i), "Aufgabe " + std::to_string(i)});
    return tasks;
  }

  WeeklyReviewInputs inputs;
  document_structure::ReviewData tidy;
  // Holds an empty report rather than none, because tests write through `report->` without
  // checking it.
  std::optional<WeekReport> report = WeekReport{};
  std::vector<std::string> failures;
  std::vector<std::pair<std::vector<std::string>, BulkEntityOptions>> bulkCalls;
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;
  int closed = 0;
};

TEST_F(WeeklyReviewTest, AnEmptyWeekShowsItsNoteThreeZeroTilesAndNothingToTidy) {
  open();
  EXPECT_TRUE(hasText("Diese Woche ist noch nichts eingetragen. Auch das Aufräumen unten zählt."));
  for (const char* tile :
       {"review-stat-done-value", "review-stat-meetings-value", "review-stat-edited-value"})
    EXPECT_EQ(byKey<QLabel>(tile)->text(), "0") << tile;
  EXPECT_TRUE(shown("review-capture-done"));
  EXPECT_TRUE(shown("review-empty"));
  EXPECT_FALSE(shown("review-week-loading"));
}

TEST_F(WeeklyReviewTest, AFailedReportHidesTheWeekAndCaptureSectionsAndIsToldOnce) {
  inputs.weekReport = [] {
    return device::AsyncResult<std::optional<WeekReport>>::failed(
        std::make_exception_ptr(std::runtime_error("worker gone")));
  };
  // One quiet project gives the tidy section a row, which shows that it does not depend on the
  // week's report.
  tidy.quiet = {{"p1", 40}};
  open();
  EXPECT_FALSE(shown("review-week-loading"));
  EXPECT_FALSE(shown("review-week"));
  EXPECT_FALSE(shown("review-capture"));
  EXPECT_TRUE(shown("review-tidy"));
  EXPECT_TRUE(shown("review-row-quiet-p1"));
  // Comparing the whole list checks the message and that it was reported exactly once.
  EXPECT_EQ(failures, std::vector<std::string>{"worker gone"});
  // A request that throws is caught the same way.
  failures.clear();
  // Here the call itself throws, so no result object ever exists to carry the failure.
  inputs.weekReport = []() -> device::AsyncResult<std::optional<WeekReport>> {
    throw std::runtime_error("no");
  };
  press("review-close");
  open();
  EXPECT_FALSE(shown("review-week"));
  EXPECT_EQ(failures, std::vector<std::string>{"no"});
}

TEST_F(WeeklyReviewTest, FinishedTasksShowFiveUntilExpandedAndTheRestAsACount) {
  struct Case {
    int listed;
    std::size_t count;
    bool toggle;
    std::size_t expanded;
    QString more;
  };
  // Five tasks fit without a toggle, and six is the first number that needs one. With 50 listed of
  // 120, expanding ends at "t49" and the note counts 120 - 50 = 70.
  const Case cases[] = {{5, 5, false, 5, {}}, {6, 6, true, 6, {}}, {50, 120, true, 50, "und 70 weitere"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    report->doneTasks = doneTasks(c.listed);
    report->doneCount = c.count;
    open();
    EXPECT_TRUE(hasText(QString("Erledigte Aufgaben (%1)").arg(c.count)));
    EXPECT_TRUE(shown("review-done-t4"));
    EXPECT_FALSE(shown("review-done-t5"));
    EXPECT_EQ(shown("review-done-toggle"), c.toggle);
    if (c.toggle) {
      EXPECT_EQ(byKey<ui::MButton>("review-done-toggle")->label(), "Alle zeigen");
      press("review-done-toggle");
      EXPECT_EQ(byKey<ui::MButton>("review-done-toggle")->label(), "Weniger");
      EXPECT_TRUE(shown(QString("review-done-t%1").arg(c.expanded - 1)));
      if (!c.more.isEmpty()) EXPECT_TRUE(hasText(c.more));
    }
    // Closes the review before the next case opens it again; three cases make `closed` 3.
    press("review-close");
  }
  EXPECT_EQ(closed, 3);
}

TEST_F(WeeklyReviewTest, PauseAllPausesEveryQuietEntityAlsoBeyondTheFiftyShown) {
  // Sixty entries with falling values, 90 for "p0" down to 31 for "p59"; 50 get a row and 10 go
  // into the note.
  for (int i = 0; i < 60; ++i)
    tidy.quiet.emplace_back("p" + std::to_string(i), 90 - i);
  open();
  EXPECT_TRUE(shown("review-row-quiet-p49"));
  EXPECT_FALSE(shown("review-row-quiet-p50"));
  EXPECT_TRUE(hasText("und 10 weitere"));
  press("review-keep-quiet-p0");
  EXPECT_FALSE(shown("review-row-quiet-p0"));
  press("review-pause-all");
  ASSERT_EQ(bulkCalls.size(), 1u);
  // 60 minus the kept "p0" is 59, so the ten entries without a row are paused as well.
  EXPECT_EQ(bulkCalls[0].first.size(), 59u) << "all but the kept one";
  EXPECT_EQ(bulkCalls[0].first.front(), "p1");
  EXPECT_EQ(bulkCalls[0].second.status, std::optional<std::string>("paused"));
  EXPECT_FALSE(bulkCalls[0].second.archive);
}

TEST_F(WeeklyReviewTest, KeepingTheOnlyOverdueProjectLeavesNothingToTidyUntilReopened) {
  tidy.overdue = {{"p1", "2026-03-01"}};
  open();
  EXPECT_FALSE(shown("review-empty"));
  EXPECT_EQ(byKey("review-row-overdue-p1")->accessibleDescription(), "Fällig seit 2026-03-01");
  press("review-keep-overdue-p1");
  EXPECT_FALSE(shown("review-row-overdue-p1"));
  EXPECT_TRUE(shown("review-empty"));
  press("review-close");
  // `tidy` still holds the project, since keeping it only hid the row in the review that was open.
  open();
  EXPECT_TRUE(shown("review-row-overdue-p1"));
}

TEST_F(WeeklyReviewTest, AMeetingKeptAsItIsLeavesTheUnfiledListTooAndOpeningClosesFirst) {
  report->meetingCount = 1;
  report->meetingGaps = {{"2026-03-03", 7, "m1"}};
  // "m1" is both a meeting with gaps and an unfiled document, so one press on keep has to remove
  // two rows.
  report->unfiledDocuments = {"m1", "n1"};
  report->unfiledCount = 2;
  open();
  EXPECT_EQ(byKey("review-meeting-m1")->accessibleDescription(),
            "03.03.2026 · Mitschrift leer · keine Aufgaben · ohne Ablage");
  EXPECT_TRUE(shown("review-unfiled-m1"));
  press("review-keep-meeting-m1");
  EXPECT_FALSE(shown("review-meeting-m1"));
  EXPECT_FALSE(shown("review-unfiled-m1"));
  EXPECT_TRUE(shown("review-unfiled-n1"));
  press("review-open-unfiled-n1");
  // Nothing pressed "review-close" here: opening the document closed the review.
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"n1", std::nullopt}}));
}

TEST_F(WeeklyReviewTest, MoreNotesCountOnlyWhatLiesBeyondTheFiftyListed) {
  // Exactly 50 is the edge and gives an empty text; 51 is the first total with a note.
  EXPECT_EQ(moreThanListed(50), QString());
  EXPECT_EQ(moreThanListed(51), "und 1 weitere");
  EXPECT_EQ(moreThanListed(120), "und 70 weitere");
}

}  // namespace
}  // namespace qavro::document_list
