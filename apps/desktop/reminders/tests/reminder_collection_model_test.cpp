// Random tasks, meetings and people collected by the collector and by a
// plain oracle that follows the rules one by one with the date library's
// own zone conversion: equal lists and equal signatures.

#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "desktop_reminders/reminder_collection.h"
#include "reminder_fixtures.h"
#include "vardle_domain/canonical.h"
#include "vardle_storage/graph/vault_graph.h"

namespace qavro::reminders {
namespace {

using namespace test;
using namespace std::chrono;
using vardle::person_details::Birthday;
using vardle::testkit::Rng;

// The last entry is a zone the database does not know. Its place matters: the test leaves the last
// entry out when it picks the zone for a collection.
const std::vector<std::string> kZones = {
    "Europe/Berlin", "UTC", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Mars/Olympus"};

std::string pickZone(Rng& rng) { return kZones[rng.below(kZones.size())]; }

std::string dayText(sys_days day) { return vardle::iso8601::writeDate(year_month_day(day)); }

// --- The oracle ---------------------------------------------------------------

std::optional<Instant> oracleMorning(const std::string& day, const std::string& zone) {
  const date::time_zone* tz = nullptr;
  try {
    // An unknown name makes the lookup throw, which becomes "no instant" here, just as an
    // unreadable day does below.
    tz = date::locate_zone(zone == "UTC" ? "Etc/UTC" : zone);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  const auto ymd = vardle::iso8601::readDate(day);
  if (!ymd) return std::nullopt;
  const auto local =
      date::local_days(date::year_month_day(date::year(int(ymd->year())), date::month(unsigned(ymd->month())),
                                            date::day(unsigned(ymd->day())))) +
      hours(9);
  // Nine o'clock local becomes UTC with the offset of that very day: in Berlin 2024-03-30 gives
  // 08:00Z and 2024-03-31 gives 07:00Z. With an explicit choice the conversion does not throw on
  // ambiguous or skipped local times.
  return Instant(time_point_cast<microseconds>(tz->to_sys(local, date::choose::earliest)));
}

std::optional<Instant> oracleInstant(const Json& text) {
  return text.isString() ? vardle::iso8601::readLenientInstant(text.asString()) : std::nullopt;
}

ReminderOccurrence occurrence(std::string at, std::string id, Instant instant, bool meeting,
                              std::string target, std::string title) {
  return ReminderOccurrence{std::move(at), std::move(id),     instant,
                            meeting,       std::move(target), std::move(title)};
}

void oracleTask(const vardle::TaskProjection& row, const std::string& zone, Instant now,
                std::vector<ReminderOccurrence>& out) {
  const std::string status = row.status.asString();
  if (row.conflict || status == "done" || status == "cancelled") return;
  // Instants of the enabled own reminders. They suppress an automatic reminder at the same instant
  // further down, so disabled ones must not get in.
  std::vector<Instant> own;
  for (const Json& reminder : row.reminders.asArray()) {
    if (!reminder["enabled"].asBool()) continue;
    const auto instant = oracleInstant(reminder["at"]);
    // Dereferenced unchecked: the oracle expects readable own reminders, and the generator writes
    // them with writeUtc. Own reminders have no age limit, unlike the automatic ones.
    own.push_back(*instant);
    out.push_back(occurrence(reminder["at"].asString(), reminder["id"].asString(), *instant, false,
                             row.taskId, row.title));
  }
  std::optional<Instant> due;
  if (row.due.isObject())
    due = row.due["kind"].asString() == "instant"
              ? oracleInstant(row.due["at"])
              : oracleMorning(row.due["date"].asString(), row.due["timeZone"].asString());
  std::optional<Instant> planned;
  // The planned day has no zone of its own and takes the collection's zone, while a due date
  // brings its own. The same day can therefore give two different instants.
  if (row.plannedDate.isString()) planned = oracleMorning(row.plannedDate.asString(), zone);
  // The limit is inclusive: an automatic reminder exactly 24 hours old still counts.
  if (planned && std::find(own.begin(), own.end(), *planned) == own.end() && *planned >= now - hours(24))
    out.push_back(occurrence(vardle::iso8601::writeUtc(*planned), "automatic:" + row.taskId, *planned, false,
                             row.taskId, row.title));
  // Comparing the optionals covers both cases: without a planned instant the due one always
  // differs, and when both are equal the planned branch has already dealt with that instant.
  if (due && due != planned && std::find(own.begin(), own.end(), *due) == own.end() &&
      *due >= now - hours(24))
    out.push_back(occurrence(vardle::iso8601::writeUtc(*due), "automatic:" + row.taskId, *due, false,
                             row.taskId, row.title));
}

// What the oracle needs to know of a meeting, kept beside the stored state so that it never reads
// the vault.
struct MeetingModel {
  std::string id, title, type;
  Json when;
  Instant created;
};

void oracleMeeting(const MeetingModel& meeting, const std::set<std::string>& types, Instant now,
                   std::vector<ReminderOccurrence>& out) {
  if (!types.contains(meeting.type)) return;
  const std::optional<Instant> start =
      meeting.when["kind"].asString() == "timed"
          ? oracleInstant(meeting.when["startsAt"])
          : oracleMorning(meeting.when["date"].asString(), meeting.when["timeZone"].asString());
  if (!start || *start < now - hours(24)) return;
  // A note written after its meeting began gives nothing once the start has passed. With start
  // 08:00 and creation 09:30, a collection at 07:00 lists the meeting and one at 10:00 does not.
  if (*start <= now && *start < meeting.created) return;
  out.push_back(occurrence(vardle::iso8601::writeUtc(*start), "automatic:" + meeting.id, *start, true,
                           meeting.id, meeting.title));
}

struct PersonModel {
  std::string id, name;
  Birthday birthday;
  int daysBefore;
  bool enabled;
};

void oraclePerson(const PersonModel& person, const std::string& zone, Instant now,
                  std::vector<ReminderOccurrence>& out) {
  // Must come before the lookup, which throws for the unknown zone and is not caught here.
  if (!person.enabled || zone == "Mars/Olympus") return;
  const auto* tz = date::locate_zone(zone == "UTC" ? "Etc/UTC" : zone);
  const auto local = tz->to_local(now);
  // Starts one day early so that yesterday's reminder is still found. With 3 days before and a
  // local today of 10 May, the walk begins on 12 May; a birthday on that day gives the reminder of
  // 9 May. On 11 May it begins on 13 May and runs on to the next year.
  sys_days day(floor<days>(local.time_since_epoch()) + days(person.daysBefore - 1));
  // Walk day by day to the next birthday (29 February on the 28th in other years).
  for (;; day += days(1)) {
    const year_month_day ymd(day);
    unsigned wantedDay = unsigned(person.birthday.day);
    if (person.birthday.month == 2 && wantedDay == 29 && !ymd.year().is_leap()) wantedDay = 28;
    if (unsigned(ymd.month()) == unsigned(person.birthday.month) && unsigned(ymd.day()) == wantedDay) break;
  }
  // The age uses the year of the birthday, not of the reminder: for 2 January with 3 days' notice
  // the reminder falls in December, but the new year counts.
  const int year = int(year_month_day(day).year());
  const Instant instant = *oracleMorning(dayText(day - days(person.daysBefore)), zone);
  const std::string title = person.birthday.year ? "Geburtstag: " + person.name + " (" +
                                                       std::to_string(year - *person.birthday.year) + ")"
                                                 : "Geburtstag: " + person.name;
  out.push_back(occurrence(vardle::iso8601::writeUtc(instant), "birthday:" + person.id, instant, false,
                           person.id, title));
}

// Compares enough fields to line up two independently built lists, even where several occurrences
// share an instant. The tuple holds references, so it must not outlive its argument.
auto ordering(const ReminderOccurrence& o) { return std::tie(o.instant, o.id, o.target, o.at, o.title); }

// --- The random vault ---------------------------------------------------------

std::string randomInstant(Rng& rng, Instant now) {
  // The test collects at whole minutes, so these instants can fall exactly on a limit such as now
  // minus 24 hours, and the extra millisecond puts some just past it.
  return vardle::iso8601::writeUtc(now + minutes(rng.between(-3 * 24 * 60, 4 * 24 * 60)) -
                                   minutes(rng.between(0, 1)) + milliseconds(rng.chance(10) ? 1 : 0));
}

std::string randomDay(Rng& rng, Instant now) { return dayText(floor<days>(now) + days(rng.between(-3, 4))); }

vardle::TaskProjection randomTask(Rng& rng, int n, Instant now) {
  static const std::vector<std::string> kStatuses = {"todo", "in_progress", "blocked", "done", "cancelled"};
  RowFields fields{.taskId = "task-" + std::to_string(n),
                   .title = "Aufgabe " + std::to_string(n),
                   .status = kStatuses[rng.below(kStatuses.size())],
                   .conflict = rng.chance(5)};
  // Planned day and due value are drawn independently, so some tasks have both on one day, some
  // only one and some neither.
  if (rng.chance(50)) fields.plannedDate = Json(randomDay(rng, now));
  if (rng.chance(35))
    fields.due = dueDate(randomDay(rng, now), pickZone(rng));
  else if (rng.chance(50))
    fields.due = dueInstant(randomInstant(rng, now));
  const int count = rng.between(0, 3);
  for (int i = 0; i < count; ++i) {
    // Some own reminders sit exactly on the due instant.
    const std::string when =
        fields.due.isObject() && fields.due["kind"].asString() == "instant" && rng.chance(30)
            ? fields.due["at"].asString()
            : randomInstant(rng, now);
    fields.reminders.push_back(
        ownReminder("r-" + std::to_string(n) + "-" + std::to_string(i), when, rng.chance(80)));
  }
  return taskRow(fields);
}

// Each seed builds one vault of meetings and people plus a list of task rows, then collects
// several times at changing times, zones and meeting types. The models filled alongside the states
// feed the oracle.
TEST(CollectionModelTest, RandomVaultsAgreeWithThePlainOracle) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    Rng rng(seed * 7919);
    // The base lies between 28 March 2024 and 22 January 2025, so the days around it can cross
    // clock changes in both directions.
    const Instant base = at("2024-03-28T11:00:00Z") + days(rng.between(0, 300));
    vardle::testkit::TemporaryVault vault;
    std::vector<Json> states;
    std::vector<MeetingModel> meetings;
    std::vector<PersonModel> people;
    for (int i = 0; i < 12; ++i) {
      static const std::vector<std::string> kTypes = {"meeting", "standup", "note"};
      // An all-day meeting gets UTC only when the unknown zone is drawn, otherwise Berlin. The
      // unknown zone thus reaches the collector through due dates of tasks alone.
      const Json when = rng.chance(40) ? dayWhen(randomDay(rng, base),
                                                 pickZone(rng) == "Mars/Olympus" ? "UTC" : "Europe/Berlin")
                                       : timedWhen(randomInstant(rng, base));
      const std::string created = randomInstant(rng, base);
      const std::string type = kTypes[rng.below(kTypes.size())];
      const std::string title = "Termin " + std::to_string(i);
      // Meetings use the numbers seed * 100 + 0 to 11 and people + 50 to 61, so the two never
      // share a number within a vault: for seed 1, 100 to 111 and 150 to 161.
      Json state = meetingState(seed * 100 + i, when, created, type, title);
      meetings.push_back({idOf(state), title, type, when, at(created)});
      states.push_back(std::move(state));
    }
    for (int i = 0; i < 12; ++i) {
      const int month = rng.between(1, 12);
      // Up to 28 every day exists in every month; February is narrowed to 27 to 29 so that the
      // leap day rule comes up often.
      const int day = month == 2 ? rng.between(27, 29) : rng.between(1, 28);
      Birthday birthday{.day = day, .month = month};
      if (rng.chance(60)) birthday.year = rng.between(1950, 2000);
      // A birthday on 29 February needs a year that has that day, and 1996 is a leap year.
      if (month == 2 && day == 29 && birthday.year) birthday.year = 1996;
      static const std::vector<int> kDaysBefore = {0, 1, 3, 7};
      const int daysBefore = kDaysBefore[rng.below(kDaysBefore.size())];
      const bool enabled = rng.chance(80);
      const std::string name = "Person " + std::to_string(i);
      Json state = personState(seed * 100 + 50 + i, name, birthday, daysBefore, enabled);
      people.push_back({idOf(state), name, birthday, daysBefore, enabled});
      states.push_back(std::move(state));
    }
    commitNew(vault, states);
    const auto graph = vault.graph();
    std::vector<vardle::TaskProjection> rows;
    for (int i = 0; i < 60; ++i)
      rows.push_back(randomTask(rng, i, base));

    // One collector serves all steps, so anything it keeps from an earlier time, zone or type set
    // would show up as a difference from the oracle, which starts from nothing each time.
    ReminderCollector collector;
    for (int step = 0; step < 6; ++step) {
      // Time may also jump backwards between steps, so occurrences that had left the list have to
      // come back.
      const Instant now = base + hours(rng.between(-30, 60)) + minutes(rng.between(0, 59));
      const std::string zone = kZones[rng.below(kZones.size() - 1)];
      const std::set<std::string> types =
          rng.chance(50) ? std::set<std::string>{"meeting"} : std::set<std::string>{"meeting", "standup"};
      std::vector<ReminderOccurrence> expected;
      for (const auto& row : rows)
        oracleTask(row, zone, now, expected);
      for (const auto& meeting : meetings)
        oracleMeeting(meeting, types, now, expected);
      for (const auto& person : people)
        oraclePerson(person, zone, now, expected);
      std::sort(expected.begin(), expected.end(),
                [](const auto& a, const auto& b) { return ordering(a) < ordering(b); });

      const ReminderCollection collected = collector.collect(*graph, rows, zone, now, types);
      std::vector<ReminderOccurrence> actual;
      for (const OccurrencePtr& o : *collected.occurrences)
        actual.push_back(*o);
      // The collector's own order is checked before sorting. Afterwards both lists are put into
      // the test's ordering, so the comparison does not depend on how the collector breaks ties.
      ASSERT_TRUE(std::is_sorted(actual.begin(), actual.end(), [](const auto& a, const auto& b) {
        return compareReminderOccurrences(a, b);
      }));
      std::vector<ReminderOccurrence> sortedActual = actual;
      std::sort(sortedActual.begin(), sortedActual.end(),
                [](const auto& a, const auto& b) { return ordering(a) < ordering(b); });
      // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(sortedActual.size(), expected.size())
          << "seed " << seed << " step " << step << " zone " << zone;
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(sortedActual[i], expected[i])
            << "seed " << seed << " step " << step << " #" << i << " " << expected[i].id << " "
            << expected[i].at << " vs " << sortedActual[i].id << " " << sortedActual[i].at;
      // Built from the list in the collector's order, not the sorted copy, since the hash depends
      // on the order. The title is not part of it.
      vardle::JsonArray signature;
      for (const auto& o : actual)
        signature.push_back(Json::array({Json(o.id), Json(o.target), Json(o.at), Json(o.meeting)}));
      EXPECT_EQ(collected.signature, vardle::canonical::jsonHash(Json(std::move(signature))));

      // Repeating the call with equal inputs must give back the very same list object, not merely
      // an equal one.
      const ReminderCollection again = collector.collect(*graph, rows, zone, now, types);
      EXPECT_EQ(again.occurrences.get(), collected.occurrences.get());
      EXPECT_EQ(again.signature, collected.signature);
    }
  }
}

}  // namespace
}  // namespace qavro::reminders
