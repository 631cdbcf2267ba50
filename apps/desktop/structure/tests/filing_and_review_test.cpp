/*
 * Checks how a filing change rewrites a document's project, topic and primary fields, and how the
 * review week and its due time follow local time. The filing cases run from one table through
 * withFiling. The week tests build their moments with localAt, using real zones so that offsets
 * and clock changes take part, and compare against keys written out in UTC.
 */
#include <gtest/gtest.h>

#include "desktop_structure/filing_changes.h"
#include "desktop_structure/week_review.h"
#include "vardle_domain/errors.h"

namespace qavro {
namespace {

using vardle::Json;
using vardle::JsonArray;

Json list(std::initializer_list<const char*> ids) {
  JsonArray out;
  for (const char* id : ids)
    out.push_back(Json(id));
  return Json(std::move(out));
}

// Builds the smallest document the filing cases need. The three filing fields are taken as raw
// Json so that a case can also pass values of the wrong type.
Json documentFiledAt(Json projects, Json topics, Json primary) {
  return Json::object({{"id", Json("d")},
                       {"kind", Json("document")},
                       {"data", Json::object({{"title", Json("T")},
                                              {"projectIds", std::move(projects)},
                                              {"topicIds", std::move(topics)},
                                              {"primaryProjectId", std::move(primary)}})}});
}

// One row of the table: the stored fields, the change to apply, and the fields expected
// afterwards. The name is printed when an expectation fails.
struct FilingCase {
  const char* name;
  Json projects, topics, primary;
  filing_changes::FilingChange change;
  Json wantProjects, wantTopics, wantPrimary;
};

TEST(FilingChanges, ATableOfChanges) {
  // The primary follows the project list. Removing p1, the only project, leaves it empty, and
  // adding p2 where there was none makes p2 primary. With addedProjectBecomesPrimary off, adding
  // p2 beside p7 sorts the list to p2, p7 but picks p7, which was there before. The last case
  // applies an empty change and still expects cleaned fields: the number 3 is dropped, missing
  // topics become an empty list, and the primary 7 gives way to p1.
  const FilingCase cases[] = {
      {"move from a project to a topic",
       list({"p1"}),
       list({}),
       Json("p1"),
       {.remove = "p1", .add = "t1", .addKind = "topic"},
       list({}),
       list({"t1"}),
       Json()},
      {"an added project becomes primary when there is none",
       list({}),
       list({"t1"}),
       Json(),
       {.add = "p2", .addKind = "project"},
       list({"p2"}),
       list({"t1"}),
       Json("p2")},
      {"added projects are sorted, the primary stays",
       list({"p9"}),
       list({}),
       Json("p9"),
       {.add = "p1", .addKind = "project"},
       list({"p1", "p9"}),
       list({}),
       Json("p9")},
      {"removing the primary falls back to the first project as stored",
       list({"p9", "p1", "p5"}),
       list({}),
       Json("p9"),
       {.remove = "p9"},
       list({"p1", "p5"}),
       list({}),
       Json("p1")},
      {"primary joins the list",
       list({"p1"}),
       list({}),
       Json("p1"),
       {.primary = "p0"},
       list({"p0", "p1"}),
       list({}),
       Json("p0")},
      {"a batch does not make its target primary",
       list({"p7"}),
       list({}),
       Json(),
       {.add = "p2", .addKind = "project", .addedProjectBecomesPrimary = false},
       list({"p2", "p7"}),
       list({}),
       Json("p7")},
      {"an unknown kind adds nothing, a present one not twice",
       list({"p1"}),
       list({"t1"}),
       Json("p1"),
       {.add = "t1", .addKind = "topic"},
       list({"p1"}),
       list({"t1"}),
       Json("p1")},
      {"only the first occurrence goes",
       list({"x", "x"}),
       list({}),
       Json(),
       {.remove = "x"},
       list({"x"}),
       list({}),
       Json("x")},
      {"entries that are not texts are dropped",
       Json(JsonArray{Json(3), Json("p1")}),
       Json(),
       Json(7),
       {},
       list({"p1"}),
       list({}),
       Json("p1")},
  };
  for (const FilingCase& c : cases) {
    const Json out = filing_changes::withFiling(documentFiledAt(c.projects, c.topics, c.primary), c.change);
    EXPECT_EQ(out["data"]["projectIds"], c.wantProjects) << c.name;
    EXPECT_EQ(out["data"]["topicIds"], c.wantTopics) << c.name;
    EXPECT_EQ(out["data"]["primaryProjectId"], c.wantPrimary) << c.name;
    // The title is not part of filing and has to come through unchanged.
    EXPECT_EQ(out["data"]["title"], Json("T")) << c.name;
  }
  // A document without a data object is rejected with an exception rather than given one.
  EXPECT_THROW(filing_changes::withFiling(Json::object({{"id", Json("d")}}), {}), vardle::TypeError);
}

// The reading of `zone` at the given local time (away from any change of
// offset: the offset an hour earlier is the one in force).
i18n::DateTime localAt(const i18n::LocalZone& zone, std::chrono::year_month_day day, int hour,
                       int minute = 0) {
  using namespace std::chrono;
  const auto fields = local_days(day) + hours(hour) + minutes(minute);
  // The local reading less one hour is taken as if it were UTC, just to look up an offset. For
  // Berlin in winter that is the exact instant; elsewhere it is some hours off, which is why the
  // time must not be close to a clock change.
  const seconds offset = zone.offsetAt(sys_seconds(fields.time_since_epoch() - hours(1)));
  // Subtracting the offset gives the true instant, and toLocal then yields the reading that the
  // tested functions receive.
  return zone.toLocal(sys_time<milliseconds>(fields.time_since_epoch() - offset));
}

TEST(WeekReview, DueFromFridayNoonUntilReviewed) {
  using namespace std::chrono;
  const i18n::IanaZone berlin = i18n::ianaZone("Europe/Berlin");
  // The week of Monday 4 March 2024 (UTC+1): its key is Sunday 23:00 UTC.
  const std::string key = "2024-03-03T23:00:00.000Z";
  struct Case {
    year_month_day day;
    int hour, minute;
    bool due;
  };
  // The cases sit on both sides of the limit: Friday 8 March is not due at 11:59 and due at 12:00,
  // and the review stays due until the last minute of Sunday.
  const Case cases[] = {
      {2024y / 3 / 4, 0, 0, false}, {2024y / 3 / 7, 23, 59, false}, {2024y / 3 / 8, 11, 59, false},
      {2024y / 3 / 8, 12, 0, true}, {2024y / 3 / 9, 8, 0, true},    {2024y / 3 / 10, 23, 59, true},
  };
  for (const Case& c : cases) {
    const i18n::DateTime now = localAt(berlin, c.day, c.hour, c.minute);
    EXPECT_EQ(week_review::reviewWeekKey(now, berlin), key) << c.hour;
    EXPECT_EQ(week_review::reviewDue(now, berlin, std::nullopt), c.due) << c.hour;
    // This is the key of the week before, Monday 26 February. An older review must count the same
    // as none.
    EXPECT_EQ(week_review::reviewDue(now, berlin, "2024-02-25T23:00:00.000Z"), c.due) << c.hour;
    // Once this week's own key is stored, the review is not due at any of these times.
    EXPECT_FALSE(week_review::reviewDue(now, berlin, key)) << c.hour;
  }
  // The next Monday starts a new week.
  EXPECT_EQ(week_review::reviewWeekKey(localAt(berlin, 2024y / 3 / 11, 0), berlin),
            "2024-03-10T23:00:00.000Z");
}

TEST(WeekReview, SummerTimeDuringTheWeekKeepsItsKey) {
  using namespace std::chrono;
  const i18n::IanaZone berlin = i18n::ianaZone("Europe/Berlin");
  // Clocks go forward on Sunday 31 March 2024 at 02:00; the week began
  // Monday 25 March at UTC+1.
  const std::string key = "2024-03-24T23:00:00.000Z";
  const i18n::DateTime friday = localAt(berlin, 2024y / 3 / 29, 15);
  const i18n::DateTime sundayEvening = localAt(berlin, 2024y / 3 / 31, 20);
  // Guards the test itself: if both moments had the same offset, the week would contain no clock
  // change and the checks below would prove nothing.
  ASSERT_NE(friday.utcOffset(), sundayEvening.utcOffset());
  EXPECT_EQ(week_review::reviewWeekKey(friday, berlin), key);
  // Seen from Sunday evening the first guess is UTC+2, which puts Monday's midnight at 22:00 UTC.
  // The offset in force there is UTC+1, so the result is 23:00 UTC, the same key as on Friday.
  EXPECT_EQ(week_review::reviewWeekKey(sundayEvening, berlin), key);
  // A review done on Friday must still count on Sunday evening, after the clocks have changed.
  EXPECT_FALSE(week_review::reviewDue(sundayEvening, berlin, week_review::reviewWeekKey(friday, berlin)));
}

TEST(WeekReview, TheReviewWeekReachesBackAcrossMonthAndYearEnds) {
  using namespace std::chrono;
  const i18n::IanaZone berlin = i18n::ianaZone("Europe/Berlin");
  const i18n::IanaZone tokyo = i18n::ianaZone("Asia/Tokyo");
  struct Case {
    const char* name;
    // Held by reference because LocalZone is the interface and the zones are IanaZone objects;
    // they are declared above the table and so outlive it.
    const i18n::LocalZone& zone;
    year_month_day day;
    int hour, minute;
    week_review::ReviewWeek week;
  };
  // Each expected week lists Monday's date, its midnight in UTC and today's date. The UTC part
  // shows the offset used: Berlin is at UTC+2 on 30 September, giving 22:00 the day before, and at
  // UTC+1 in December, giving 23:00. Tokyo at UTC+9 gives 15:00 on Sunday.
  const Case cases[] = {
      {"a Sunday belongs to the Monday six days before",
       berlin,
       2024y / 3 / 10,
       23,
       30,
       {"2024-03-04", "2024-03-03T23:00:00.000Z", "2024-03-10"}},
      {"Monday midnight starts the week",
       berlin,
       2024y / 3 / 11,
       0,
       0,
       {"2024-03-11", "2024-03-10T23:00:00.000Z", "2024-03-11"}},
      {"a Wednesday the 2nd reaches into the previous month",
       berlin,
       2024y / 10 / 2,
       9,
       0,
       {"2024-09-30", "2024-09-29T22:00:00.000Z", "2024-10-02"}},
      {"a Thursday 1 January reaches into the previous year",
       berlin,
       2026y / 1 / 1,
       9,
       0,
       {"2025-12-29", "2025-12-28T23:00:00.000Z", "2026-01-01"}},
      {"east of UTC the week starts on the Sunday before in UTC",
       tokyo,
       2026y / 3 / 6,
       15,
       0,
       {"2026-03-02", "2026-03-01T15:00:00.000Z", "2026-03-06"}},
  };
  for (const Case& c : cases) {
    const i18n::DateTime now = localAt(c.zone, c.day, c.hour, c.minute);
    EXPECT_EQ(week_review::reviewWeekOf(now, c.zone), c.week) << c.name;
    // The key has to stay identical to weekStartInstant, since it is what reviewDue compares.
    EXPECT_EQ(week_review::reviewWeekKey(now, c.zone), c.week.weekStartInstant) << c.name;
  }
}

}  // namespace
}  // namespace qavro
