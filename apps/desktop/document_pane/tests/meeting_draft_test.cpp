/*
 * Exercises the pure functions behind a meeting's date and time fields. Wall-clock readings are
 * resolved to instants in a zone, a meeting's JSON is turned into a view for display, and the
 * with... functions take a meeting and give back a MeetingChange. That change holds the new JSON,
 * a refusal text in German or NoChange, and the tests pick the expected alternative out of it.
 * Stored times are UTC texts, so the expected local values below follow from the zone's offset on
 * that day.
 */
#include "desktop_document_pane/meeting_draft.h"

#include <gtest/gtest.h>

namespace qavro::pane {
namespace {

using namespace std::chrono;
using vardle::JsonObject;

constexpr char kBerlin[] = "Europe/Berlin";

// Adds the time of day to midnight UTC without checking ranges, so an hour of 24 or more would run
// on into the next day.
i18n::Instant utc(int y, unsigned m, unsigned d, int h, int min) {
  return i18n::Instant(sys_days(year_month_day(year(y), month(m), day(d))) + hours(h) + minutes(min));
}

Json timed(const char* start, const char* end = nullptr, const char* zone = kBerlin) {
  JsonObject when{{"kind", Json("timed")}, {"startsAt", Json(start)}, {"timeZone", Json(zone)}};
  // Without an end the key is left out altogether, not stored as null.
  if (end) when.set("endsAt", Json(end));
  return Json(JsonObject{{"when", Json(std::move(when))}, {"participantIds", Json(vardle::JsonArray{})}});
}

// std::get throws when the change is a refusal or NoChange, which fails the calling test. The
// result refers into the change, so keep that in a named variable while reading from it.
const Json& when(const MeetingChange& change) { return std::get<Json>(change)["when"]; }

TEST(MeetingTimes, ADaylightSavingGapIsRefusedWithTheZoneNamed) {
  // 2026-03-29: Berlin skips from 02:00 to 03:00.
  const Resolved gap = resolveMeetingTime(2026y / March / 29, 2, 30, kBerlin);
  EXPECT_TRUE(gap.instants.empty());
  EXPECT_EQ(gap.refusal, "Diese Uhrzeit existiert in Europe/Berlin nicht. Bitte eine andere wählen.");
  // The first hour after the gap resolves to one instant: 03:30 at UTC+2 is 01:30 UTC.
  const Resolved after = resolveMeetingTime(2026y / March / 29, 3, 30, kBerlin);
  ASSERT_EQ(after.instants.size(), 1u);
  EXPECT_EQ(after.instants[0], utc(2026, 3, 29, 1, 30));
}

TEST(MeetingTimes, TheEndIsOnThePickedDayElseOnTheLocalEndOrStart) {
  // 2026-06-01 22:30 to 2026-06-02 00:15 in Berlin (UTC+2).
  const MeetingView view = meetingView(timed("2026-06-01T20:30:00.000Z", "2026-06-01T22:15:00.000Z"));
  ASSERT_TRUE(view.localStart && view.localEnd);
  EXPECT_EQ(hourMinute(*view.localStart), std::make_pair(22, 30));
  EXPECT_EQ(hourMinute(*view.localEnd), std::make_pair(0, 15));
  // With no day picked the end's own local day counts, here 2 June, although the meeting starts on
  // 1 June. A picked day outranks it, and without an end the start's day is used.
  EXPECT_EQ(endDay(view, std::nullopt), 2026y / June / 2);
  EXPECT_EQ(endDay(view, 2026y / June / 5), 2026y / June / 5);
  const MeetingView open = meetingView(timed("2026-06-01T20:30:00.000Z"));
  EXPECT_EQ(endDay(open, std::nullopt), 2026y / June / 1);
}

TEST(MeetingTimes, ARepeatedHourAsksBetweenItsTwoOffsets) {
  // 2026-10-25: Berlin goes from 03:00 back to 02:00.
  const Resolved repeated = resolveMeetingTime(2026y / October / 25, 2, 30, kBerlin);
  ASSERT_TRUE(repeated.ask());
  EXPECT_EQ(repeated.instants[0], utc(2026, 10, 25, 0, 30));
  EXPECT_EQ(repeated.instants[1], utc(2026, 10, 25, 1, 30));
  EXPECT_EQ(utcOffsetLabel(repeated.instants[0], kBerlin), "UTC+02:00");
  EXPECT_EQ(utcOffsetLabel(repeated.instants[1], kBerlin), "UTC+01:00");
  // A zone west of UTC with a half-hour offset checks both the sign and the minutes of the label.
  EXPECT_EQ(utcOffsetLabel(utc(2026, 1, 1, 12, 0), "America/St_Johns"), "UTC-03:30");
}

TEST(MeetingDraft, ShowsHeadingDatesAndLocalTimesInTheZone) {
  const MeetingView none = meetingView(Json(JsonObject{{"participantIds", Json(vardle::JsonArray{})}}));
  EXPECT_EQ(none.heading(), "Kein Datum");
  EXPECT_FALSE(none.zoneValid);
  const MeetingView dated = meetingView(Json(JsonObject{
      {"when", Json(JsonObject{
                   {"kind", Json("date")}, {"date", Json("2026-05-04")}, {"timeZone", Json(kBerlin)}})}}));
  EXPECT_EQ(dated.heading(), "Datum");
  EXPECT_EQ(dated.shownDate, 2026y / May / 4);
  // Only yyyy-mm-dd naming a real day shows as a day.
  for (const char* malformed : {"2026-5-041", " 2026-5-04", "2026-02-30", "2026-05-04T"}) {
    const MeetingView odd = meetingView(Json(JsonObject{
        {"when",
         Json(JsonObject{{"kind", Json("date")}, {"date", Json(malformed)}, {"timeZone", Json(kBerlin)}})}}));
    EXPECT_EQ(odd.shownDate, std::nullopt) << malformed;
  }
  const MeetingView slot = meetingView(timed("2026-05-04T22:30:00.000Z", "2026-05-04T23:30:00.000Z"));
  EXPECT_EQ(slot.heading(), "Termin");
  // 00:30 on the next day in Berlin (summer time).
  EXPECT_EQ(slot.shownDate, 2026y / May / 5);
  // 23:30 UTC is 01:30 in Berlin, so the local end falls on 5 May as well.
  EXPECT_EQ(slot.localEnd->reading(), local_days(2026y / May / 5) + hours(1) + minutes(30));
  // An unknown zone name does not make the view fail; it is reported through zoneValid.
  EXPECT_FALSE(meetingView(timed("2026-05-04T10:00:00.000Z", nullptr, "Mars/Olympus")).zoneValid);
}

TEST(MeetingDraft, StartTimeKeepsTheDurationAndMakesADateOnlyMeetingTimed) {
  const Json withEndAt = timed("2026-05-04T08:00:00.000Z", "2026-05-04T09:30:00.000Z");
  // The meeting lasts 90 minutes, so a start moved to 10:00 carries the end to 11:30.
  const MeetingChange moved = withStartTime(withEndAt, utc(2026, 5, 4, 10, 0));
  EXPECT_EQ(when(moved)["startsAt"].asString(), "2026-05-04T10:00:00.000Z");
  EXPECT_EQ(when(moved)["endsAt"].asString(), "2026-05-04T11:30:00.000Z");
  const Json dateOnly(JsonObject{
      {"when",
       Json(JsonObject{{"kind", Json("date")}, {"date", Json("2026-05-04")}, {"timeZone", Json(kBerlin)}})}});
  // A date-only meeting has no duration to carry over, so it becomes timed without an end and
  // keeps its zone.
  const MeetingChange timedNow = withStartTime(dateOnly, utc(2026, 5, 4, 7, 0));
  EXPECT_EQ(when(timedNow)["kind"].asString(), "timed");
  EXPECT_TRUE(when(timedNow)["endsAt"].isNull());
  EXPECT_EQ(when(timedNow)["timeZone"].asString(), kBerlin);
  // Moving to another day keeps the duration too.
  const MeetingChange nextDay = withMovedStart(withEndAt, utc(2026, 5, 5, 8, 0));
  EXPECT_EQ(when(nextDay)["endsAt"].asString(), "2026-05-05T09:30:00.000Z");
}

TEST(MeetingDraft, EndsBeforeTheStartAreRefusedAndTheEndCanBeRemoved) {
  const Json meeting = timed("2026-05-04T08:00:00.000Z");
  // 07:00 is an hour before the start. The refusal comes back as text in place of a changed
  // meeting.
  EXPECT_EQ(std::get<std::string>(withEnd(meeting, utc(2026, 5, 4, 7, 0))),
            "Ende liegt vor dem Beginn. Wähle bei Bedarf den Folgetag.");
  const MeetingChange ended = withEnd(meeting, utc(2026, 5, 4, 9, 0));
  EXPECT_EQ(when(ended)["endsAt"].asString(), "2026-05-04T09:00:00.000Z");
  const MeetingChange removed = withoutEnd(std::get<Json>(ended));
  EXPECT_TRUE(when(removed)["endsAt"].isNull());
  EXPECT_EQ(when(removed)["startsAt"].asString(), "2026-05-04T08:00:00.000Z");
  // Removing an end that is not there is NoChange, not an equal copy of the meeting.
  EXPECT_TRUE(std::holds_alternative<NoChange>(withoutEnd(meeting)));
  // A date-only meeting has no end to set.
  EXPECT_TRUE(std::holds_alternative<NoChange>(withEnd(Json(JsonObject{}), utc(2026, 5, 4, 9, 0))));
}

TEST(MeetingDraft, ZonesDatesAndTextFields) {
  // In Berlin this is already 00:30 on 1 January 2027, so a date taken from the UTC day would show
  // up as wrong below.
  const i18n::Instant now = utc(2026, 12, 31, 23, 30);
  EXPECT_EQ(std::get<std::string>(withZone(Json(JsonObject{}), "Nowhere/Atlantis", now)),
            "Diese Zeitzone ist lokal nicht verfügbar.");
  // Without "when" a zone gives a date-only meeting today in that zone.
  const MeetingChange zoned = withZone(Json(JsonObject{}), kBerlin, now);
  EXPECT_EQ(when(zoned)["date"].asString(), "2027-01-01");
  EXPECT_EQ(when(zoned)["kind"].asString(), "date");
  // A new zone keeps the instant and not the wall clock: 08:00 UTC was 10:00 in Berlin and now
  // reads 17:00 in Tokyo.
  const MeetingChange moved = withZone(timed("2026-05-04T08:00:00.000Z"), "Asia/Tokyo", now);
  EXPECT_EQ(when(moved)["startsAt"].asString(), "2026-05-04T08:00:00.000Z");
  EXPECT_EQ(when(moved)["timeZone"].asString(), "Asia/Tokyo");
  // Without a zone a date is refused, so the zone has to be set first.
  EXPECT_EQ(std::get<std::string>(withDate(Json(JsonObject{}), 2026y / May / 4, now)),
            "Bitte zuerst eine Zeitzone auswählen.");
  const MeetingChange located = withField(Json(JsonObject{}), "location", "Raum 4");
  EXPECT_EQ(std::get<Json>(located)["location"].asString(), "Raum 4");
  // An empty text clears the field, which then reads as null, and setting the text it already has
  // is NoChange.
  EXPECT_TRUE(std::get<Json>(withField(std::get<Json>(located), "location", ""))["location"].isNull());
  EXPECT_TRUE(std::holds_alternative<NoChange>(withField(std::get<Json>(located), "location", "Raum 4")));
}

}  // namespace
}  // namespace qavro::pane
